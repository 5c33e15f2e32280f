// The board's watchdog and crash path as its user space meets them: a process
// arms the watchdog and stops stroking it (the first interrupt absorbed, the
// second a TIMEHOG), then loads a crash kernel and writes a reason to
// /proc/sysrq-crash; the board hands over, and the crash kernel's board boots
// in the runner's standby process from what the hardware kept.
#include <cstdio>
#include <cstring>
#include <string>

#include "hw/machine.h"

#include "shell.h"
#include "uapi/asm/unistd.h"
#include "uapi/linux/kexec.h"
#include "uapi/linux/watchdog.h"

namespace {

// The log lines since `from` that contain `what`.
void show_log(size_t from, const char *what) {
  std::string log = boardtest::klog();
  for (size_t at = from; at < log.size();) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos) nl = log.size();
    std::string line = log.substr(at, nl - at);
    if (line.find(what) != std::string::npos) std::printf("  %s\n", line.c_str());
    at = nl + 1;
  }
}

}  // namespace

void demo_watchdog(Shell &sh) {
  std::printf("\n--- a process arms the watchdog and stops stroking it\n");
  boardtest::UserProcess &p = sh.p;
  uint32_t buf = p.alloc(4096);
  long fd = p.open("/dev/watchdog", PPC_O_WRONLY);
  if (fd < 0) {
    std::printf("watchdog: cannot open /dev/watchdog: %ld\n", fd);
    return;
  }
  p.poke32(buf, 2);  // seconds: the smallest period that covers them, 2^28 ticks
  p.ioctl((int)fd, PPC_WDIOC_SETTIMEOUT, buf);
  p.ioctl((int)fd, PPC_WDIOC_GETTIMEOUT, buf);
  std::printf("watchdog: WDIOC_GETTIMEOUT gives time-base bit %u\n", p.peek32(buf));
  p.write((int)fd, "V");
  size_t from = boardtest::klog().size();
  hw::Cores &cores = sim_machine()->cores();
  for (int i = 0; i < 30 && !boardtest::klog_has("TIMEHOG"); i++) {
    sim_clock_advance_ns(1000000000ull);
    sim_settle();
  }
  show_log(from, "mode");
  show_log(from, "TIMEHOG");
  std::printf("watchdog: TCR of core 0 now 0x%08x (index 35, interrupt off)\n", cores.mfspr(0, hw::SPR_TCR));
  p.close((int)fd);
  p.munmap(buf, 4096);
}

// True when the board handed over to the crash kernel.
bool demo_crash(Shell &sh, uint32_t crash_base) {
  std::printf("\n--- a crash kernel is loaded and a process writes \"disk full\" to /proc/sysrq-crash\n");
  boardtest::UserProcess &p = sh.p;
  uint32_t image = p.alloc(4096), segs = p.alloc(4096);
  p.poke(image, "rpboard crash kernel", 21);
  ppc_kexec_segment s{};
  s.buf = boardtest::uptr(image);
  s.bufsz = 21;
  s.mem = crash_base;
  s.memsz = 4096;
  p.put(segs, s);
  long r = p.sys(PPC_NR_kexec_load, crash_base, 1, segs, PPC_KEXEC_ON_CRASH);
  std::printf("crash: kexec_load of the crash image at 0x%x: %s\n", crash_base, r ? std::strerror((int)-r) : "ok");
  if (r) return false;
  long fd = p.open("/proc/sysrq-crash", PPC_O_WRONLY);
  if (fd < 0) return false;
  r = p.write((int)fd, "disk full");
  const hw::ResetRecord rec = sim_machine()->reset_record();
  std::printf("crash: the write came back %ld; the crash kernel is entered at 0x%x with r3 0x%x (device tree), "
              "r4 0x%x (board-information block)\n",
              r, rec.entry, rec.r3, rec.r4);
  return sim_board_reset_cause() == (int)hw::ResetCause::CRASH_KERNEL;
}

// The standby's board: the crash kernel's boot, as its console shows it.
int crash_kernel_boot(const hw::BoardDesc &desc) {
  std::printf("\nrpboard: the crash kernel boots on the memory the first kernel left\n");
  int err = sim_boot(desc);
  if (err) {
    std::printf("rpboard: the crash kernel did not come up (%d)\n", err);
    return 1;
  }
  const hw::ResetRecord &r = sim_machine()->what_reset();
  std::printf("rpboard: crash kernel up (reset cause: %s), device tree at 0x%x\n",
              hw::reset_cause_name((hw::ResetCause)r.cause), sim_machine()->fdt_phys());
  Shell sh("rpboard");
  std::printf("--- the first kernel's crash image, still in memory: \"%s\"\n",
              (const char *)sim_machine()->ram() + r.entry);
  return 0;
}
