#include "soak.h"

#include <random>
#include <sstream>

#include "fixup_manager.h"
#include "hw/machine.h"
#include "hw/vatek_asic.h"
#include "sim/sim.h"
#include "vpkt/vkif.h"

namespace rpactors {

namespace {

constexpr uint32_t kPool = 16384, kRxDescs = 4736, kCoalesceBuffers = 8192;
constexpr unsigned kQueues[] = {3, 4, 8, 21};

std::vector<uint8_t> qrx_packet(size_t payload, uint8_t fill) {
  std::vector<uint8_t> v(16 + payload, fill);
  uint16_t total = (uint16_t)(16 + payload);
  v[6] = (uint8_t)(payload >> 8), v[7] = (uint8_t)payload, v[8] = (uint8_t)(total >> 8), v[9] = (uint8_t)total;
  return v;
}

long dravi_outstanding(rptest::UserProcess &p) {
  std::string d = p.read_file("/proc/dravi");
  return std::stol(d.substr(d.find(' ') + 1));
}

}  // namespace

SoakResult soak(uint64_t packets, unsigned seed) {
  SoakResult res;
  std::ostringstream out;
  rptest::UserProcess p("tebo_mgr");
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

  std::mt19937 rng(seed);
  auto pick = [&](unsigned n) { return (unsigned)(rng() % n); };
  FixupManager mgr(p);
  PuntConsumer consumer(p);
  if (mgr.open() || consumer.open()) {
    res.report = "cannot open the fix-up devices";
    return res;
  }
  mgr.clear_stats();
  uint64_t purged = 0, delivered = 0, sent = 0, entered = 0;
  // Answers chosen at random: each destination, the drop bit, a new header.
  auto policy = [&](FixupManager::Dev dev, const FixupRequest &req) {
    FixupAnswer a;
    a.queue = pick(4);
    a.asic = 0;
    static const uint32_t dests[] = {VKIF_SRC_GARND, VKIF_SRC_PTP, VKIF_SRC_PYREND, VKIF_SRC_ASIC,
                                     VKIF_SRC_ASIC, VKIF_SRC_LINUX, 9};
    a.dest = dests[pick(7)];
    if (a.dest == VKIF_SRC_ASIC || pick(4) == 0) a.asic_hdr.assign(VKIF_ASIC_HDR_LEN, (uint8_t)req.seq);
    a.drop = pick(16) == 0;
    return a;
  };
  auto drain = [&] {
    Delivered d;
    while (consumer.receive(&d)) delivered++;
    sent += asic->sent().size();
    asic->clear_sent();
  };
  while (entered < packets) {
    unsigned k = 1 + pick(16);
    for (unsigned i = 0; i < k; i++) {
      if (pick(2))
        asic->traffic({.queue = kQueues[pick(4)], .len = 30 + pick(700), .count = 1});
      else
        consumer.inject(pick(3) * 2, pick(4), {qrx_packet(1 + pick(400), (uint8_t)i)});
    }
    sim_settle();
    // Now and then a read with a buffer too short for the request.
    if (pick(8) == 0) mgr.read_request(pick(2) ? FixupManager::RX : FixupManager::TX, nullptr, 40);
    if (pick(64) == 0) {
      // Requests read but never answered, and some left unread: the close purges them.
      FixupRequest req;
      while (mgr.read_request(FixupManager::RX, &req) > 0) purged++;
      std::vector<uint32_t> st = mgr.stats();
      purged += (st[TBIF_ST_RING_RX_TO + 3] - st[TBIF_ST_RING_RX_TO + 4]) +
                (st[TBIF_ST_RING_TX_TO + 3] - st[TBIF_ST_RING_TX_TO + 4]);
      mgr.close();
      sim_settle();
      if (mgr.open()) break;
    }
    mgr.serve(policy);
    sim_settle();
    drain();
    std::vector<uint32_t> st = mgr.stats();
    entered = (uint64_t)st[TBIF_ST_FROM_ASIC] + st[TBIF_ST_FROM_GARND] + st[TBIF_ST_FROM_PTP] + st[TBIF_ST_FROM_PYREND];
  }
  for (int round = 0; round < 4; round++) {
    sim_settle();
    mgr.serve(policy);
  }
  sim_settle();
  drain();

  std::vector<uint32_t> st = mgr.stats();
  uint64_t in = (uint64_t)st[TBIF_ST_FROM_ASIC] + st[TBIF_ST_FROM_GARND] + st[TBIF_ST_FROM_PTP] + st[TBIF_ST_FROM_PYREND];
  uint64_t to_dravi = (uint64_t)st[TBIF_ST_TO_GARND] + st[TBIF_ST_TO_PTP] + st[TBIF_ST_TO_PYREND];
  uint64_t dropped = (uint64_t)st[TBIF_ST_TO_LINUX] + st[TBIF_ST_RX_DROPS] + st[TBIF_ST_TBPD_ERR_DROPS] +
                     st[TBIF_ST_TX_DROPS] + st[TBIF_ST_NM_DROPS] + st[TBIF_ST_MGR_DROPS];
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
  auto check = [&](bool cond, const std::string &what) {
    if (!cond) out << "NOT ADDING UP: " << what << "\n";
    ok = ok && cond;
  };
  check(in == out_total, "in " + std::to_string(in) + " != out " + std::to_string(out_total));
  check(delivered == to_dravi, "consumer read " + std::to_string(delivered));
  check(sent == st[TBIF_ST_TO_ASIC], "sent " + std::to_string(sent));
  mgr.close();
  consumer.close();
  sim_settle();
  // The devices closed: the statistics come through a fresh opener.
  FixupManager probe(p);
  probe.open();
  st = probe.stats();
  probe.close();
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
