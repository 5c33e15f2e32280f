/*
 * Pushes random traffic through the packet driver and then checks that every packet is accounted
 * for and every buffer is back. soak loads the modules, starts the driver, spawns the manager and
 * the consumer, and repeats rounds of signals and traffic until the driver has counted enough
 * packets. It then stops both children and compares three sources: the driver's counters, the
 * packets the ASIC sent, and the children's reports. The order matters, since a report is complete
 * only once its program has exited.
 */
#include "soak.h"

#include <map>
#include <random>
#include <sstream>

#include "fixup_manager.h"
#include "programs.h"
#include "hw/machine.h"
#include "hw/vatek_asic.h"
#include "sim/sim.h"
#include "vpkt/vkif.h"

namespace rpactors {

namespace {

// With the actors gone, 16384 - 4736 = 11648 particles must be free, and the punt module must show
// the other 4736 as outstanding.
constexpr uint32_t kPool = 16384, kRxDescs = 4736, kCoalesceBuffers = 8192;
// The policer set-up and the traffic both use this list, so a queue added here gets its policer
// setting as well.
constexpr unsigned kQueues[] = {3, 4, 8, 21};

std::vector<uint8_t> qrx_packet(size_t payload, uint8_t fill) {
  std::vector<uint8_t> v(16 + payload, fill);
  uint16_t total = (uint16_t)(16 + payload);
  v[6] = (uint8_t)(payload >> 8), v[7] = (uint8_t)payload, v[8] = (uint8_t)(total >> 8), v[9] = (uint8_t)total;
  return v;
}

long dravi_outstanding(boardtest::UserProcess &p) {
  // Takes the number after the first space of the text; stol stops at the first character that is
  // not a digit.
  std::string d = p.read_file("/proc/dravi");
  return std::stol(d.substr(d.find(' ') + 1));
}

}  // namespace

SoakResult soak(uint64_t packets, unsigned seed) {
  SoakResult res;
  std::ostringstream out;
  boardtest::UserProcess p("soak");
  // Loading goes in list order and ends at the first module that fails, whose name goes into the
  // report.
  for (const char *m : {"hasync", "cpldhvn", "vatek_pci", "dravi", "vpktdrv"}) {
    if (p.insmod(m)) {
      res.report = std::string("cannot load ") + m;
      return res;
    }
  }
  hw::VatekAsic *asic = static_cast<hw::VatekAsic *>(sim_machine()->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, 0));
  if (!asic || p.write_file("/sys/dev/char/tbpktdrv/tbpkt_start", "1\n") <= 0) {
    res.report = "cannot start the packet driver";
    return res;
  }
  p.write_file("/sys/dev/char/tbpktdrv/tbpkt_set_tx_intr_dis_cnt", "0");
  // The punt policer lets the soak's queues through once refilled.
  long vfd = p.open("/dev/vpktdrv");
  for (unsigned q : kQueues) {
    uint8_t pp[16] = {0, 0, 0, (uint8_t)q, 0x3b, 0x9a, 0xca, 0x00, 0x77, 0x35, 0x94, 0x00, 0, 0, 0, 1};
    if (vfd >= 0) p.ioctl_rec((int)vfd, 0x80044C2B, pp, sizeof pp);
  }
  if (vfd >= 0) p.close((int)vfd);
  sim_clock_advance_jiffies(500);
  sim_settle();

  // The fix-up manager and the punt consumer are programs of their own,
  // children of this process; it drives the ASIC and tells the consumer when
  // to inject. Their devices are theirs alone: statistics come through a
  // short-lived opener of /dev/vkif_rx, which never is the last to close.
  register_programs();
  std::mt19937 rng(seed);
  auto pick = [&](unsigned n) { return (unsigned)(rng() % n); };
  const std::string mgr_report = "/soak-tebo_mgr." + std::to_string(seed), con_report = "/soak-consumer." + std::to_string(seed);
  // The manager gets the soak's own seed and the consumer the next one, each for a generator of
  // its own, so one number fixes all three.
  long mgr = p.spawn("tebo_mgr", {"--policy", "soak", "--seed", std::to_string(seed), "--short-reads", "--report", mgr_report});
  long con = p.spawn("punt_consumer", {"--seed", std::to_string(seed + 1), "--report", con_report});
  if (mgr < 0 || con < 0) {
    res.report = "cannot start the fix-up manager and the punt consumer";
    return res;
  }
  // A program asleep has opened its devices and installed its handlers. A SIGUSR1 or SIGUSR2 sent
  // before that would meet the default action and end it.
  for (long pid : {mgr, con}) sim_wait_pid_asleep((pid_t)pid);
  FixupManager probe(p);
  // The result is empty when the open fails, so each caller checks the size before using an index.
  auto stats = [&] {
    std::vector<uint32_t> st;
    if (!probe.open()) st = probe.stats();
    probe.close();
    return st;
  };
  // The totals are compared with counts that start at zero here, so whatever the driver counted
  // earlier must go first.
  if (!probe.open()) probe.clear_stats();
  probe.close();
  uint64_t sent = 0, entered = 0;
  // The limit is a lower bound: entered is refreshed once per round, so the last round may go past
  // it.
  while (entered < packets) {
    // Now and then the manager is held while packets arrive, then purges
    // them: reads some without answering and closes its devices.
    bool purge = pick(64) == 0;
    if (purge) {
      p.kill(mgr, SIGNAL_HOLD);
      // Lets the manager reach its hold before traffic starts, so that the packets pile up for the
      // purge.
      sim_settle();
    }
    if (pick(2)) p.kill(con, SIGNAL_INJECT);
    // Sends 0 to 8 packets of 30 to 729 bytes, one per call, so each gets a queue and length of
    // its own.
    for (unsigned i = pick(9); i; i--) asic->traffic({.queue = kQueues[pick(4)], .len = 30 + pick(700), .count = 1});
    sim_settle();
    if (purge) {
      p.kill(mgr, SIGNAL_HOLD);
      sim_settle();
    }
    // The ASIC's list is counted and emptied every round, which keeps it from growing over
    // millions of packets.
    sent += asic->sent().size();
    asic->clear_sent();
    std::vector<uint32_t> st = stats();
    if (st.size() != TBIF_STATS_WORDS) break;
    // The first operand is widened so that the sum of 32-bit counters cannot wrap.
    entered = (uint64_t)st[TBIF_ST_FROM_ASIC] + st[TBIF_ST_FROM_GARND] + st[TBIF_ST_FROM_PTP] + st[TBIF_ST_FROM_PYREND];
  }
  // Packets still on their way have to arrive before the final count and before the children are
  // told to stop.
  sim_settle();
  sent += asic->sent().size();
  asic->clear_sent();
  int mgr_status = -1, con_status = -1;
  p.kill(mgr, SIGNAL_STOP);
  p.kill(con, SIGNAL_STOP);
  p.wait(mgr, &mgr_status);
  p.wait(con, &con_status);
  std::map<std::string, uint64_t> mrep, crep;
  std::string text;
  // If a report cannot be read its map stays empty and its figures come out as 0, which then shows
  // up in the checks below.
  if (!p.try_read_file(mgr_report, &text)) mrep = parse_report(text);
  if (!p.try_read_file(con_report, &text)) crep = parse_report(text);
  uint64_t purged = mrep["purged"], delivered = crep["delivered"];
  sim_settle();

  std::vector<uint32_t> st = stats();
  if (st.size() != TBIF_STATS_WORDS) {
    res.report = "no statistics";
    return res;
  }
  uint64_t in = (uint64_t)st[TBIF_ST_FROM_ASIC] + st[TBIF_ST_FROM_GARND] + st[TBIF_ST_FROM_PTP] + st[TBIF_ST_FROM_PYREND];
  uint64_t to_dravi = (uint64_t)st[TBIF_ST_TO_GARND] + st[TBIF_ST_TO_PTP] + st[TBIF_ST_TO_PYREND];
  uint64_t dropped = (uint64_t)st[TBIF_ST_TO_LINUX] + st[TBIF_ST_RX_DROPS] + st[TBIF_ST_TBPD_ERR_DROPS] +
                     st[TBIF_ST_TX_DROPS] + st[TBIF_ST_NM_DROPS] + st[TBIF_ST_MGR_DROPS];
  // Each packet that entered must have left in exactly one of these ways: 100 in could be 60
  // delivered, 25 to the ASIC, 10 dropped and 5 purged.
  uint64_t out_total = to_dravi + st[TBIF_ST_TO_ASIC] + dropped + purged;
  res.packets = in;
  out << "in " << in << " (ASIC " << st[TBIF_ST_FROM_ASIC] << ", injected "
      << (uint64_t)st[TBIF_ST_FROM_GARND] + st[TBIF_ST_FROM_PTP] + st[TBIF_ST_FROM_PYREND] << ")\n"
      << "delivered " << to_dravi << " (consumer read " << delivered << "), to the ASIC " << st[TBIF_ST_TO_ASIC]
      << " (sent " << sent << ")\n"
      << "dropped: Linux " << st[TBIF_ST_TO_LINUX] << ", receive " << st[TBIF_ST_RX_DROPS] << ", transmit "
      << st[TBIF_ST_TX_DROPS] << ", TBPD " << st[TBIF_ST_TBPD_ERR_DROPS] << ", to the manager " << st[TBIF_ST_NM_DROPS]
      << ", by the manager " << st[TBIF_ST_MGR_DROPS] << ", purged " << purged << "\n";
  bool ok = true;
  // A failed check adds a line and the rest still run, so one report shows every mismatch; ok
  // never turns true again.
  auto check = [&](bool cond, const std::string &what) {
    if (!cond) out << "NOT ADDING UP: " << what << "\n";
    ok = ok && cond;
  };
  check(boardtest::exited(mgr_status) && boardtest::exit_status(mgr_status) == 0, "the manager ended with status " + std::to_string(mgr_status));
  check(boardtest::exited(con_status) && boardtest::exit_status(con_status) == 0, "the consumer ended with status " + std::to_string(con_status));
  check(in == out_total, "in " + std::to_string(in) + " != out " + std::to_string(out_total));
  check(delivered == to_dravi, "consumer read " + std::to_string(delivered));
  check(sent == st[TBIF_ST_TO_ASIC], "sent " + std::to_string(sent));
  // The actors gone: what is back.
  st = stats();
  // Taken afresh because the pool figures below are meant to show the state after both children
  // have exited.
  check(st.size() == TBIF_STATS_WORDS, "statistics");
  if (st.size() == TBIF_STATS_WORDS) {
    check(st[TBIF_ST_FREE] == kPool - kRxDescs, "free particles " + std::to_string(st[TBIF_ST_FREE]));
    check(st[TBIF_ST_DEAD] == 0, "dead particles");
    check(st[TBIF_ST_COAL_FREE] == kCoalesceBuffers, "free coalescing buffers " + std::to_string(st[TBIF_ST_COAL_FREE]));
  }
  long held = dravi_outstanding(p);
  check(held == (long)kRxDescs, "punt-module buffers outstanding " + std::to_string(held));
  res.ok = ok;
  res.report = out.str();
  return res;
}

}  // namespace rpactors
