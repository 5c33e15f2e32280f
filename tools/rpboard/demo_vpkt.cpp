// The packet driver once vpktdrv is in: the start switch, punted traffic on
// queues of the three priority groups taken off the rings by the diagnostic
// receive, a diagnostic transmit, an injection from the punt module, and the
// ring, scheduler and policer reports.
#include <cstdio>
#include <string>

#include "hw/machine.h"
#include "hw/vatek_asic.h"
#include "shell.h"

namespace {

const std::string SYS = "/sys/dev/char/tbpktdrv/";

long write_text(Shell &sh, const std::string &path, const std::string &text) { return sh.p.write_file(path, text); }

// A read command of /dev/vpktdrv: its big-endian record.
std::string record(Shell &sh, unsigned cmd, size_t len) {
  std::string rec(len, '\0');
  long fd = sh.p.open("/dev/vpktdrv", PPC_O_RDWR);
  if (fd >= 0) {
    std::vector<uint8_t> buf(len);
    if (sh.p.ioctl_rec((int)fd, cmd, buf.data(), len) == 0) rec.assign(buf.begin(), buf.end());
    sh.p.close((int)fd);
  }
  return rec;
}

uint32_t be32(const std::string &r, size_t at) {
  const auto *p = (const unsigned char *)r.data() + at;
  return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint64_t be64(const std::string &r, size_t at) { return (uint64_t)be32(r, at) << 32 | be32(r, at + 4); }

void demo_vpkt(Shell &sh) {
  hw::Machine *m = sim_machine();
  auto *asic = static_cast<hw::VatekAsic *>(m->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, 0));
  std::printf("--- packet driver\n");
  if (!asic) {
    std::printf("rpboard: no forwarding ASIC on this board\n");
    return;
  }
  std::printf("rpboard: tbpkt_start: %s", sh.cat(SYS + "tbpkt_start").c_str());
  write_text(sh, SYS + "tbpkt_start", "1\n");
  sim_settle();
  std::printf("rpboard: tbpkt_start: %s", sh.cat(SYS + "tbpkt_start").c_str());

  // Punted traffic: expedite queue 21, high queue 3, low queue 8.
  unsigned punted = 0;
  punted += asic->traffic({.queue = 21, .len = 120, .count = 20});
  punted += asic->traffic({.queue = 3, .len = 700, .count = 8});
  punted += asic->traffic({.queue = 8, .len = 64, .count = 8});
  sim_settle();
  std::string sched = record(sh, 0x40044C2D, 32);
  std::printf("rpboard: ASIC 0 punted %u packets; scheduler served expedite %llu, high %llu, low %llu\n", punted,
              (unsigned long long)be64(sched, 0), (unsigned long long)be64(sched, 8),
              (unsigned long long)be64(sched, 16));
  std::string rx = record(sh, 0x40044C22, 24);
  std::printf("rpboard: %u packets wait in the rings; tbif-rx took the rest (no fix-up manager yet: dropped)\n",
              be32(rx, 16));
  std::printf("--- %sasic0/rx_3\n%s", SYS.c_str(), sh.cat(SYS + "asic0/rx_3").c_str());

  // A diagnostic transmit on queue 1, and an injection from the punt module.
  asic->clear_sent();
  write_text(sh, SYS + "asic0/test_tx_asic0", "1");
  sim_settle();
  std::printf("rpboard: the ASIC took %zu packet(s) off its transmit rings\n", asic->sent().size());
  std::printf("--- %sasic0/tx_1\n%s", SYS.c_str(), sh.cat(SYS + "asic0/tx_1").c_str());
  write_text(sh, "/proc/dravi", "inject 0 1 100,200");
  std::printf("--- /proc/dravi (the injected packet's buffers came back: no fix-up manager)\n%s",
              sh.cat("/proc/dravi").c_str());

  std::string pp = record(sh, 0x40044C2E, 512);
  std::printf("--- punt policer (queue rate/burst)\n");
  for (unsigned q = 0; q < 32; q++)
    std::printf("q%-2u %4u/%-5u%s", be32(pp, 16 * q), be32(pp, 16 * q + 4), be32(pp, 16 * q + 8),
                q % 8 == 7 ? "\n" : "  ");
  std::printf("--- %sasic0/rx_asic0_stat\n%s", SYS.c_str(), sh.cat(SYS + "asic0/rx_asic0_stat").c_str());
  demo_fixup_road(sh, asic);
}

}  // namespace

RPBOARD_DEMO(vpkt, "vpktdrv", demo_vpkt);
