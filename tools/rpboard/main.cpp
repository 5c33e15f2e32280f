// rpboard: the board runner. Boots the default route-processor board, prints the
// console as the kernel writes it, loads the modules that are built, in their
// order, and shows what a user process then sees.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/board.h"
#include "hw/machine.h"

#include "sim/sim.h"
#include "shell.h"

std::vector<Demo> &demos() {
  static std::vector<Demo> d;
  return d;
}

namespace {

void console(const char *line, size_t len, void *) {
  u64 ns = sim_clock_ns();
  std::printf("[%5llu.%06llu] %.*s\n", (unsigned long long)(ns / 1000000000ull),
              (unsigned long long)(ns / 1000ull % 1000000ull), (int)len, line);
}

bool module_built(const std::string &dir, const char *name) {
  return access((dir + "/" + name + ".so").c_str(), R_OK) == 0;
}

// The PHYs on the MDIO bus and the links the PHY state machine finds once
// both interfaces are up, with a 1000 Mb/s partner on the management port.
void show_ethernet(Shell &sh) {
  std::printf("--- Ethernet PHYs (/sys/bus/mdio_bus/devices/*/phy_id)\n");
  for (unsigned addr = 0; addr < 32; addr++) {
    char dir[64];
    std::snprintf(dir, sizeof dir, "/sys/bus/mdio_bus/devices/mdio@ffe24520:%02x/", addr);
    std::string id = sh.cat(std::string(dir) + "phy_id");
    if (!id.empty()) std::printf("mdio@ffe24520:%02x: %s", addr, id.c_str());
  }
  if (hw::MarvellPhy *phy = sim_machine()->phy(1)) phy->set_partner(true, 1000, true);
  for (const char *eth : {"eth0", "eth1"}) sh.write(std::string("/sys/class/net/") + eth + "/flags", "0x1003");
  for (int s = 0; s < 3; s++) {
    sim_clock_advance_ns(1000000000ull);
    sim_settle();
  }
  std::printf("--- links (/sys/class/net/eth*/)\n");
  for (const char *eth : {"eth0", "eth1"}) {
    std::string dir = std::string("/sys/class/net/") + eth + "/";
    auto line = [&](const char *f) {
      std::string v = sh.cat(dir + f);
      if (!v.empty() && v.back() == '\n') v.pop_back();
      return v.empty() ? std::string("-") : v;
    };
    std::printf("%s: carrier %s operstate %s speed %s duplex %s\n", eth, line("carrier").c_str(),
                line("operstate").c_str(), line("speed").c_str(), line("duplex").c_str());
  }
  // Down again: a running PHY state machine is a timer every second, which
  // would keep the discrete-event clock moving under the demos that follow.
  for (const char *eth : {"eth0", "eth1"}) sh.write(std::string("/sys/class/net/") + eth + "/flags", "0x1002");
}

}  // namespace

int main(int argc, char **argv) {
  std::string moddir = RPBOARD_MODULE_DIR;
  hw::BoardDesc desc = hw::BoardDesc::route_processor();
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--modules") && i + 1 < argc) {
      moddir = argv[++i];
    } else if (!std::strcmp(argv[i], "--ram") && i + 1 < argc) {
      // The board's memory in MiB: a smaller board runs out of it sooner.
      // The packet driver's pools need a quarter of the default.
      unsigned long mib = std::strtoul(argv[++i], nullptr, 0);
      if (mib < 256 || mib > 512) {
        std::printf("rpboard: --ram takes 256 to 512 (MiB)\n");
        return 2;
      }
      desc.ram_size = (u32)(mib << 20);
    } else if (!std::strcmp(argv[i], "--help")) {
      std::printf("usage: rpboard [--modules DIR] [--ram MIB (256-512, the default)]\n");
      return 0;
    }
  }
  // A reservation for the crash kernel, which the boot monitor passes on.
  desc.crashkernel_base = 32u << 20;
  desc.crashkernel_size = 16u << 20;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  sim_set_module_dir(moddir.c_str());
  // The next board (the crash kernel's) boots in a standby process, forked
  // before this board has a thread.
  long standby = sim_restart_standby();
  if (standby == 0) {
    sim_console_set_sink(console, nullptr);
    int rc = crash_kernel_boot(desc);
    std::fflush(stdout);
    _exit(rc);
  }
  std::printf("rpboard: booting the default route-processor board\n");
  sim_console_set_sink(console, nullptr);
  int err = sim_boot(desc);
  if (err) {
    std::printf("rpboard: the kernel did not come up (%d)\n", err);
    return 1;
  }
  sim_clock_advance_ns(1000000000ull);

  Shell sh("rpboard");
  std::printf("\nrpboard: kernel up; user space sees:\n");
  std::printf("--- /proc/modules (before loading)\n%s", sh.cat("/proc/modules").c_str());
  std::printf("--- /proc/mtd\n%s", sh.cat("/proc/mtd").c_str());
  std::printf("--- I2C buses (/sys/class/i2c-adapter/*/name)\n");
  for (int bus = 0; bus < 32; bus++) {
    std::string name = sh.cat("/sys/class/i2c-adapter/i2c-" + std::to_string(bus) + "/name");
    if (!name.empty()) std::printf("i2c-%d: %s", bus, name.c_str());
  }
  std::printf("--- /sys/class/rtc/rtc0: %s", sh.cat("/sys/class/rtc/rtc0/date").c_str());
  show_ethernet(sh);

  // The load order of the system: hasync before cpldhvn, cpldhvn before
  // vatek_pci (which reads the corrected board subtype), dravi and vatek_pci
  // before vpktdrv.
  const char *order[] = {"hasync", "cpldhvn", "vatek_pci", "dravi", "vpktdrv"};
  for (const char *m : order) {
    if (!module_built(moddir, m)) continue;
    long r = sh.insmod(m, "");
    std::printf("rpboard: insmod %s: %s\n", m, r ? std::strerror((int)-r) : "ok");
  }
  sim_clock_advance_ns(1000000000ull);
  sim_settle();
  std::printf("--- /proc/modules\n%s", sh.cat("/proc/modules").c_str());
  // What each driver's users see, once its modules are in.
  for (const Demo &d : demos())
    if (module_built(moddir, d.needs)) d.run(sh);
  demo_syspage(sh);
  demo_core(sh);
  demo_net(sh);
  sh.stop_resident();
  demo_oom(sh);
  demo_watchdog(sh);
  if (standby > 0 && demo_crash(sh, desc.crashkernel_base)) {
    std::fflush(stdout);
    int err = sim_restart_handover();
    int rc = err ? err : sim_restart_wait();
    std::printf("rpboard: the crash kernel's board ended (%d)\n", rc);
    std::fflush(stdout);
    _exit(rc ? 1 : 0);
  }
  std::printf("rpboard: %llu ms of board time; done\n", (unsigned long long)(sim_clock_ns() / 1000000));
  if (const char *msg = sim_panic_message()) {
    // A panic stopped the board and every step after it came back at once.
    std::printf("rpboard: the board panicked: %s\n", msg);
    std::fflush(stdout);
    _exit(70);
  }
  std::fflush(stdout);
  // The board keeps running threads; leave without tearing the kernel down.
  _exit(0);
}
