// The packet road end to end: the fix-up manager and a punt consumer run as
// programs of their own beside the chassis process (tools/actors/programs.h);
// the ASIC punts, the consumer injects when told, the manager answers every
// request, and the summary counts each packet once. At the end both are
// stopped with SIGTERM and leave their figures in a report file.
#include <cstdio>
#include <string>

#include "fixup_manager.h"
#include "hw/vatek_asic.h"
#include "programs.h"
#include "shell.h"
#include "vpkt/vkif.h"

void demo_fixup_road(Shell &sh, hw::VatekAsic *asic) {
  std::printf("--- the packet road: fix-up manager and punt consumer\n");
  rpactors::register_programs();
  // The figures of the fix-up half come through a short-lived opener of its
  // device: counted from here on.
  boardtest::UserProcess stats_proc("rpboard-stats");
  rpactors::FixupManager probe(stats_proc);
  if (!probe.open()) probe.clear_stats();
  probe.close();
  const std::string mgr_report = "/rpboard-tebo_mgr.report", con_report = "/rpboard-punt_consumer.report";
  long mgr = sh.spawn("tebo_mgr", {"--policy", "demo", "--report", mgr_report});
  long con = sh.spawn("punt_consumer", {"--batch", "10", "--report", con_report});
  if (mgr < 0 || con < 0) {
    std::printf("rpboard: cannot start the fix-up manager and the punt consumer (%ld, %ld)\n", mgr, con);
    return;
  }
  for (long pid : {mgr, con}) sh.wait_asleep(pid);
  sh.keep(mgr);
  sh.keep(con);
  sh.show_resident();
  asic->clear_sent();
  u64 punted_before = asic->rx_punted();

  // The consumer injects ten packets; the ASIC punts on three queues.
  sh.kill(con, rpactors::SIGNAL_INJECT);
  asic->traffic({.queue = 21, .len = 120, .count = 20});
  asic->traffic({.queue = 3, .len = 700, .count = 8});
  asic->traffic({.queue = 8, .len = 64, .count = 8});
  sim_settle();
  u64 punted = asic->rx_punted() - punted_before;
  size_t transmitted = asic->sent().size();

  sh.stop(mgr);
  sh.stop(con);
  auto m = rpactors::parse_report(sh.cat(mgr_report)), c = rpactors::parse_report(sh.cat(con_report));

  std::vector<uint32_t> st;
  if (!probe.open()) st = probe.stats();
  probe.close();
  if (st.size() != TBIF_STATS_WORDS) return;
  std::printf("rpboard: punted %llu, answered %llu; delivered garnd %llu, PTP %llu, pyrend %llu\n",
              (unsigned long long)punted, (unsigned long long)m["answered"], (unsigned long long)c["garnd"],
              (unsigned long long)c["ptp"], (unsigned long long)c["pyrend"]);
  std::printf("rpboard: injected %llu, transmitted %zu\n", (unsigned long long)c["injected"], transmitted);
  std::printf("rpboard: dropped: by the manager %u, to Linux %u, receive %u, transmit %u, requests %u, "
              "transmit handler %u\n",
              st[TBIF_ST_MGR_DROPS], st[TBIF_ST_TO_LINUX], st[TBIF_ST_RX_DROPS], st[TBIF_ST_TX_DROPS],
              st[TBIF_ST_NM_DROPS], st[TBIF_ST_TBPD_ERR_DROPS]);
  std::printf("rpboard: particles free %u of %u (the rings hold the rest)\n", st[TBIF_ST_FREE], st[TBIF_ST_PARTICLES]);
}
