// A process reads the syspage with plain loads: the uptime, the chassis type
// the runner set, and its own CPU-time slot once it has asked for one.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "user/ulib.h"
#include "shell.h"

namespace {

constexpr uint32_t SYSPAGE = 0xbfffe000u;

int syspage_reader(const std::vector<std::string> &, const std::vector<std::string> &) {
  long slot = ulib::prctl(PPC_PR_EXPORT_TASK_USTIME);
  // Some user time for the tick to charge.
  for (int i = 0; i < 2000; i++) ulib::user_point();
  uint32_t hi, lo;
  do {
    hi = ulib::load32(SYSPAGE + 8);
    lo = ulib::load32(SYSPAGE + 12);
  } while (ulib::load32(SYSPAGE + 8) != hi);
  std::printf("syspage: magic 0x%08x, uptime %llu ms, chassis type %u, time base %u Hz\n", ulib::load32(SYSPAGE),
              ((unsigned long long)hi << 32) | lo, ulib::load8(SYSPAGE + 6), ulib::load32(SYSPAGE + 0x10));
  if (slot >= 1) {
    uint32_t s = SYSPAGE + 0x18 + 12 * (uint32_t)slot;
    std::printf("syspage: slot %ld: pid %u, user %u ms, system %u ms\n", slot, ulib::load32(s), ulib::load32(s + 4),
                ulib::load32(s + 8));
  } else {
    std::printf("syspage: no CPU-time slot (%ld)\n", slot);
  }
  return 0;
}

}  // namespace

void demo_syspage(Shell &sh) {
  std::printf("\n--- a process reads the syspage\n");
  ulib::register_program("syspage_reader", syspage_reader);
  sh.write("/proc/sys/vm/syspage_chassis_type", "3");
  long pid = sh.spawn("syspage_reader");
  if (pid < 0) {
    std::printf("syspage: cannot start: %ld\n", pid);
    return;
  }
  sh.wait(pid);
}
