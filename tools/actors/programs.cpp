/*
 * Runs two resident loops, one answering fix-up requests and the other receiving and injecting
 * packets, both steered by signals. The handlers only set flags; the loops act on them between
 * pieces of work and sleep in poll once nothing is left to do. When told to stop, a loop closes
 * its devices and writes its figures as text that parse_report can read back. Each program draws
 * all its random choices from one seeded generator, so adding or moving a draw changes the ones
 * after it.
 */
#include "programs.h"

#include <functional>
#include <random>
#include <sstream>

#include "fixup_manager.h"
#include "uapi/asm/errno.h"
#include "user/ulib.h"
#include "vpkt/vkif.h"

namespace rpactors {

namespace {

// What the signal handlers saw; a program is one thread, which runs its handlers.
thread_local int t_stop, t_inject, t_hold;

void on_signal(int sig, uint32_t, uint32_t) {
  if (sig == SIGNAL_STOP) t_stop = 1;
  if (sig == SIGNAL_INJECT) t_inject = 1;
  // Holds are counted because the second one has a meaning of its own. The other two are plain
  // flags, so several inject signals seen together make one batch.
  if (sig == SIGNAL_HOLD) t_hold++;
}

void catch_signals() {
  // The flags are cleared before the handlers go in; the other way round, a signal arriving in
  // between would be wiped out.
  t_stop = t_inject = t_hold = 0;
  for (int sig : {SIGNAL_STOP, SIGNAL_INJECT, SIGNAL_HOLD}) ulib::sigaction(sig, on_signal);
}

// "--name value" and "--flag" arguments.
struct Args {
  std::map<std::string, std::string> v;
  explicit Args(const std::vector<std::string> &argv) {
    for (size_t i = 1; i < argv.size(); i++) {
      if (argv[i].rfind("--", 0) != 0) continue;
      std::string key = argv[i].substr(2);
      // A word that itself starts with \"--\" is not taken as a value: \"--short-reads --report
      // f\" gives short-reads \"1\" and report \"f\".
      bool has_value = i + 1 < argv.size() && argv[i + 1].rfind("--", 0) != 0;
      v[key] = has_value ? argv[++i] : "1";
    }
  }
  std::string str(const char *k, const char *def = "") const {
    auto it = v.find(k);
    return it == v.end() ? def : it->second;
  }
  unsigned num(const char *k, unsigned def = 0) const {
    auto it = v.find(k);
    return it == v.end() ? def : (unsigned)std::stoul(it->second);
  }
};

long write_report(Sys &sys, const std::string &path, const std::map<std::string, uint64_t> &figures) {
  // Without a path there is nothing to write, and that counts as success.
  if (path.empty()) return 0;
  std::ostringstream out;
  for (auto &[name, value] : figures) out << name << " " << value << "\n";
  std::string text = out.str();
  long fd = sys.open(path, PPC_O_WRONLY | PPC_O_CREAT | PPC_O_TRUNC);
  if (fd < 0) return fd;
  uint32_t buf = sys.alloc(text.size());
  long r = buf ? 0 : -ENOMEM;
  if (buf) {
    sys.poke(buf, text.data(), text.size());
    r = sys.write((int)fd, buf, text.size());
  }
  sys.close((int)fd);
  return r < 0 ? r : 0;
}

// ---- the fix-up manager ----

using Rng = std::mt19937;

FixupManager::Policy policy_named(const std::string &name, Rng &rng) {
  // The lambda holds a reference to rng, and the soak policy keeps a copy of the lambda, so the
  // generator must outlive the returned policy.
  auto pick = [&rng](unsigned n) { return (unsigned)(rng() % n); };
  if (name == "demo")
    return [](FixupManager::Dev dev, const FixupRequest &req) {
      FixupAnswer a;
      if (dev == FixupManager::TX) {
        a.queue = 1;
        a.dest = VKIF_SRC_ASIC;
        a.asic_hdr.assign(VKIF_ASIC_HDR_LEN, 0);
        return a;
      }
      a.queue = req.queue();
      a.dest = req.queue() == 21 ? VKIF_SRC_GARND : req.queue() == 3 ? VKIF_SRC_PTP : VKIF_SRC_PYREND;
      if (req.queue() == 3) a.asic_hdr = req.asic_hdr;
      // These two rules come last and override the choice by queue. Request 4 goes to Linux, 6 is
      // dropped, and 34 meets both, as 34 % 5 is 4 and 34 % 7 is 6.
      if (req.seq % 5 == 4) a.dest = VKIF_SRC_LINUX;
      a.drop = req.seq % 7 == 6;
      return a;
    };
  if (name == "soak")
    return [pick](FixupManager::Dev, const FixupRequest &req) {
      // The ASIC stands twice in the list, so it is drawn two times in seven.
      static const uint32_t dests[] = {VKIF_SRC_GARND, VKIF_SRC_PTP, VKIF_SRC_PYREND, VKIF_SRC_ASIC,
                                       VKIF_SRC_ASIC, VKIF_SRC_LINUX, 9};
      FixupAnswer a;
      a.queue = pick(4);
      a.dest = dests[pick(7)];
      // A packet for the ASIC gets a new header every time, others one time in four. The second
      // draw is made only for those others, so the number of draws per request varies.
      if (a.dest == VKIF_SRC_ASIC || pick(4) == 0) a.asic_hdr.assign(VKIF_ASIC_HDR_LEN, (uint8_t)req.seq);
      a.drop = pick(16) == 0;
      return a;
    };
  // Any name not matched above ends here, \"deliver\" included.
  return [](FixupManager::Dev dev, const FixupRequest &req) {
    FixupAnswer a;
    a.queue = req.queue();
    a.dest = dev == FixupManager::TX ? VKIF_SRC_ASIC : VKIF_SRC_GARND;
    if (dev == FixupManager::TX) a.asic_hdr.assign(VKIF_ASIC_HDR_LEN, 0x11);
    return a;
  };
}

// Reads the waiting punted requests without answering them, then closes both
// devices: the last close frees every packet still in their rings. Returns
// the packets so given up (the board is quiet while the manager holds).
uint64_t purge(FixupManager &mgr) {
  uint64_t n = 0;
  FixupRequest req;
  while (mgr.read_request(FixupManager::RX, &req) > 0) n++;
  // The statistics need an open descriptor, so they are taken before the close.
  std::vector<uint32_t> st = mgr.stats();
  // Each ring adds the difference of two of its counters to the requests read above. The
  // subtraction is unsigned, so it stays right when a counter wraps: 2 - 4294967295 gives 3.
  if (st.size() == TBIF_STATS_WORDS)
    n += (st[TBIF_ST_RING_RX_TO + 3] - st[TBIF_ST_RING_RX_TO + 4]) +
         (st[TBIF_ST_RING_TX_TO + 3] - st[TBIF_ST_RING_TX_TO + 4]);
  mgr.close();
  return n;
}

int tebo_mgr_main(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  Args args(argv);
  Sys sys;
  FixupManager mgr(sys);
  if (mgr.open()) return 1;
  catch_signals();
  Rng rng(args.num("seed", 1));
  FixupManager::Policy policy = policy_named(args.str("policy", "deliver"), rng);
  bool short_reads = args.v.count("short-reads");
  uint64_t answered = 0, purged = 0, holds = 0;
  while (!t_stop) {
    if (t_hold) {
      // Held until the next SIGUSR2, then the purge.
      holds++;
      while (t_hold < 2 && !t_stop) ulib::pause();
      // A stop during a hold skips the purge, so that hold is counted but adds nothing to the
      // purged figure.
      if (t_stop) break;
      // Reset before the purge, so a signal that comes during it starts a new hold.
      t_hold = 0;
      purged += purge(mgr);
      if (mgr.open()) return 1;
      continue;
    }
    // About one round in eight tries a read with room for only 40 bytes. Its result is ignored,
    // and the null request keeps the record from being parsed.
    if (short_reads && rng() % 8 == 0)
      mgr.read_request(rng() % 2 ? FixupManager::RX : FixupManager::TX, nullptr, 40);
    unsigned n = mgr.serve(policy);
    answered += n;
    // Sleeping is allowed only after a round that answered nothing and saw no signal.
    if (n || t_stop || t_hold) continue;
    // Nothing between this check and the poll enters the kernel: a signal
    // sent meanwhile is still pending there and ends the poll.
    std::vector<ppc_pollfd> fds = {{mgr.fd(FixupManager::RX), PPC_POLLIN, 0}, {mgr.fd(FixupManager::TX), PPC_POLLIN, 0}};
    sys.poll(fds, -1);
  }
  mgr.close();
  return write_report(sys, args.str("report"), {{"answered", answered}, {"purged", purged}, {"holds", holds}}) ? 1 : 0;
}

// ---- the punt consumer ----

// A packet to inject: a 16-byte QRX header announcing the payload, which is
// spread over one to three fragments.
std::vector<std::vector<uint8_t>> random_packet(Rng &rng) {
  unsigned frags = 1 + rng() % 3;
  std::vector<std::vector<uint8_t>> v;
  size_t payload = 0;
  for (unsigned i = 0; i < frags; i++) {
    std::vector<uint8_t> f(1 + rng() % 400);
    for (auto &b : f) b = (uint8_t)rng();
    payload += f.size();
    v.push_back(std::move(f));
  }
  std::vector<uint8_t> qrx(16, 0xA5);
  size_t total = payload + qrx.size();
  // Both lengths go in high byte first: a payload of 300 is stored as 1, 44 and the total of 316
  // as 1, 60.
  qrx[6] = (uint8_t)(payload >> 8), qrx[7] = (uint8_t)payload, qrx[8] = (uint8_t)(total >> 8), qrx[9] = (uint8_t)total;
  // The header joins the first fragment instead of forming its own, so that fragment can reach 416
  // bytes.
  v[0].insert(v[0].begin(), qrx.begin(), qrx.end());
  return v;
}

int punt_consumer_main(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  Args args(argv);
  Sys sys;
  PuntConsumer consumer(sys);
  if (consumer.open()) return 1;
  long out = -1;
  if (!args.str("out").empty()) {
    out = sys.open(args.str("out"), PPC_O_WRONLY | PPC_O_CREAT | PPC_O_TRUNC);
    if (out < 0) return 1;
  }
  catch_signals();
  Rng rng(args.num("seed", 1));
  unsigned batch = args.num("batch", 0);
  uint64_t delivered = 0, injected = 0, refused = 0, by_instance[5] = {};
  uint32_t rec = 0;
  for (;;) {
    if (t_inject) {
      // Cleared before the batch, so a signal that arrives while injecting brings another batch.
      t_inject = 0;
      unsigned k = batch ? batch : 1 + rng() % 8;
      for (unsigned i = 0; i < k; i++) {
        // The instance is 0, 2 or 4, the same three that the report names.
        uint32_t instance = 2 * (rng() % 3), queue = rng() % 4;
        if (consumer.inject(instance, queue, random_packet(rng)) > 0)
          injected++;
        else
          refused++;
      }
      continue;
    }
    Delivered d;
    if (consumer.receive(&d)) {
      delivered++;
      // The instance comes from the record read, so it is checked against the array's five entries
      // before use.
      if (d.instance < 5) by_instance[d.instance]++;
      if (out >= 0) {
        // A saved record is the instance and the length, both high byte first, then the packet.
        // For instance 2 and 92 bytes that is 0 0 0 2, 0 0 0 92 and the data, 100 bytes in all.
        std::vector<uint8_t> r = {(uint8_t)(d.instance >> 24), (uint8_t)(d.instance >> 16), (uint8_t)(d.instance >> 8),
                                  (uint8_t)d.instance};
        uint32_t len = (uint32_t)d.bytes.size();
        for (int s = 24; s >= 0; s -= 8) r.push_back((uint8_t)(len >> s));
        r.insert(r.end(), d.bytes.begin(), d.bytes.end());
        // Mapped on first use and then kept, so saving many packets does not map memory each time.
        if (!rec) rec = sys.alloc(1 << 16);
        if (rec && r.size() <= (1u << 16)) {
          sys.poke(rec, r.data(), r.size());
          sys.write((int)out, rec, r.size());
        }
      }
      continue;
    }
    // Stop is looked at only after a receive found nothing, so packets already waiting are still
    // read and counted. The soak's comparison of delivered packets relies on this.
    if (t_stop) break;
    // Catches an inject signal that came during the receive, which would otherwise be left waiting
    // behind the poll.
    if (t_inject) continue;
    // As in the manager: no system call between the checks and the poll.
    std::vector<ppc_pollfd> fds = {{consumer.fd(), PPC_POLLIN, 0}};
    sys.poll(fds, -1);
  }
  if (out >= 0) sys.close((int)out);
  consumer.close();
  return write_report(sys, args.str("report"),
                      {{"delivered", delivered}, {"injected", injected}, {"refused", refused},
                       {"garnd", by_instance[0]}, {"ptp", by_instance[2]}, {"pyrend", by_instance[4]}})
             ? 1
             : 0;
}

}  // namespace

void register_programs() {
  ulib::register_program("tebo_mgr", tebo_mgr_main);
  ulib::register_program("punt_consumer", punt_consumer_main);
}

std::map<std::string, uint64_t> parse_report(const std::string &text) {
  // Reading ends at the first pair that does not parse, and a repeated name keeps its last value.
  std::map<std::string, uint64_t> m;
  std::istringstream in(text);
  std::string name;
  uint64_t value;
  while (in >> name >> value) m[name] = value;
  return m;
}

}  // namespace rpactors
