// The forwarding ASICs once vatek_pci is in: the nodes it made, the ASIC's
// temperature through the master cache, and a learned MAC address that travels
// from the ASIC's learning cache through the kiro interrupt to a reader.
#include <cstdio>
#include <cstring>
#include <string>

#include "hw/machine.h"
#include "hw/vatek_asic.h"
#include "shell.h"

namespace {

bool node_exists(Shell &sh, const std::string &path) {
  long fd = sh.p.open(path, PPC_O_RDONLY);
  if (fd >= 0) sh.p.close((int)fd);
  return fd >= 0;
}

void demo_asic(Shell &sh) {
  hw::Machine *m = sim_machine();
  std::printf("--- forwarding ASICs\n");
  int asics = 0;
  for (int i = 0; i < 4; i++)
    if (node_exists(sh, "/dev/vatekpci" + std::to_string(i))) {
      std::printf("rpboard: /dev/vatekpci%d\n", i);
      asics++;
    }
  std::printf("rpboard: %d ASIC(s) driven, /dev/vatekmem %s\n", asics,
              node_exists(sh, "/dev/vatekmem") ? "present" : "absent");
  if (!asics) return;
  std::printf("rpboard: ASIC 0 temperature register: %s",
              sh.cat("/sys/bus/pci/devices/0000:03:00.0/temp_reg").c_str());

  auto *asic = static_cast<hw::VatekAsic *>(m->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, 0));
  long fd = sh.p.open("/dev/vatekmem", PPC_O_RDWR);
  if (fd < 0 || sh.p.ioctl((int)fd, 20, 0) || sh.p.ioctl((int)fd, 10, 0)) {
    std::printf("rpboard: cannot start the MAC-learning FIFO\n");
    return;
  }
  unsigned before = asic->msis();
  asic->learn_mac(0, {0x0000a0b1, 0xc2d3e4f5, 0x00000064, 0, 0, 0, 0, 1});
  sim_settle();
  std::string fifo;
  long n = sh.p.read((int)fd, &fifo, 256);
  uint8_t e[8] = {};
  if (n >= 8) memcpy(e, fifo.data(), sizeof e);
  std::printf("rpboard: kiro interrupt served (%u MSI), read %ld bytes of MAC learning: "
              "%02x%02x%02x%02x %02x%02x%02x%02x ...\n",
              asic->msis() - before, n, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]);
  sh.p.close((int)fd);
}

}  // namespace

RPBOARD_DEMO(asic, "vatek_pci", demo_asic);
