// The packet road end to end: the fix-up manager holds /dev/vkif_rx and
// /dev/vkif_tx, a punt consumer holds the punt module's packet file; the ASIC
// punts, the consumer injects, the manager answers every request, and the
// summary counts each packet once.
#include <cstdio>
#include <string>

#include "fixup_manager.h"
#include "hw/vatek_asic.h"
#include "shell.h"
#include "vpkt/vkif.h"

using rpactors::FixupAnswer;
using rpactors::FixupManager;
using rpactors::FixupRequest;

namespace {

// The manager's decisions: punted packets by queue (expedite queue 21 to
// garnd, queue 3 to PTP under a new header, queue 8 to pyrend, every fifth to
// Linux, every seventh dropped); injected packets to the ASIC under a new header.
FixupAnswer decide(FixupManager::Dev dev, const FixupRequest &req) {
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
  if (req.seq % 5 == 4) a.dest = VKIF_SRC_LINUX;
  a.drop = req.seq % 7 == 6;
  return a;
}

}  // namespace

void demo_fixup_road(hw::VatekAsic *asic) {
  std::printf("--- the packet road: fix-up manager and punt consumer\n");
  rptest::UserProcess mgr_proc("tebo_mgr"), consumer_proc("garnd");
  FixupManager mgr(mgr_proc);
  rpactors::PuntConsumer consumer(consumer_proc);
  if (mgr.open() || consumer.open()) {
    std::printf("rpboard: cannot open the fix-up devices\n");
    return;
  }
  mgr.clear_stats();
  asic->clear_sent();
  u64 punted_before = asic->rx_punted();

  // Injected packets: a 24-byte QRX header and two more fragments.
  unsigned injected = 0;
  for (unsigned i = 0; i < 10; i++) {
    std::vector<uint8_t> f0(64, (uint8_t)i), f1(200, 0x40), f2(100, 0x80);
    uint16_t payload = (uint16_t)(f0.size() - 24 + f1.size() + f2.size()), total = (uint16_t)(payload + 24);
    f0[6] = (uint8_t)(payload >> 8), f0[7] = (uint8_t)payload, f0[8] = (uint8_t)(total >> 8), f0[9] = (uint8_t)total;
    if (consumer.inject(0, 1, {f0, f1, f2}) > 0) injected++;
  }
  asic->traffic({.queue = 21, .len = 120, .count = 20});
  asic->traffic({.queue = 3, .len = 700, .count = 8});
  asic->traffic({.queue = 8, .len = 64, .count = 8});
  unsigned answered = 0;
  for (int round = 0; round < 50; round++) {
    sim_settle();
    unsigned n = mgr.serve(decide);
    answered += n;
    if (!n && round > 2) break;
  }
  sim_settle();
  unsigned delivered[5] = {};
  rpactors::Delivered d;
  while (consumer.receive(&d))
    if (d.instance < 5) delivered[d.instance]++;

  std::vector<uint32_t> st = mgr.stats();
  if (st.size() != TBIF_STATS_WORDS) return;
  std::printf("rpboard: punted %llu, answered %u; delivered garnd %u, PTP %u, pyrend %u\n",
              (unsigned long long)(asic->rx_punted() - punted_before), answered, delivered[0], delivered[2],
              delivered[4]);
  std::printf("rpboard: injected %u, transmitted %zu\n", injected, asic->sent().size());
  std::printf("rpboard: dropped: by the manager %u, to Linux %u, receive %u, transmit %u, requests %u, "
              "transmit handler %u\n",
              st[TBIF_ST_MGR_DROPS], st[TBIF_ST_TO_LINUX], st[TBIF_ST_RX_DROPS], st[TBIF_ST_TX_DROPS],
              st[TBIF_ST_NM_DROPS], st[TBIF_ST_TBPD_ERR_DROPS]);
  std::printf("rpboard: particles free %u of %u (the rings hold the rest)\n", st[TBIF_ST_FREE], st[TBIF_ST_PARTICLES]);
}
