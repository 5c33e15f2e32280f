// Shared set-up of the CPLD driver's tests: a booted board with hasync and
// cpldhvn loaded, a chassis process holding "cpld" open, and the FPGA model.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "cpldhvn/cpld_ioctl.h"
#include "hw/cpld_fpga.h"
#include "user/process.h"

namespace cpldtest {

using namespace boardtest;
namespace reg = hw::cpld;

constexpr uint32_t kBoardRp16 = 0x01000010;  // class 16, subtype 16
// Board-type words of the route processors whose chassis bits move (subtypes 26-28).
constexpr uint32_t board_type_for_subtype(unsigned st) { return ((st >> 4) << 24) | 0x10 | (st & 0xF); }

inline hw::BoardDesc board(uint32_t board_type = kBoardRp16) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.cpld.board_type = board_type;
  return d;
}

struct CpldBoard {
  hw::Machine *m = nullptr;
  hw::CpldFpga *fpga = nullptr;
  std::unique_ptr<UserProcess> chassis;
  int fd = -1;

  explicit CpldBoard(uint32_t board_type = kBoardRp16, bool load = true) {
    m = &boot(board(board_type));
    fpga = m->cpld();
    chassis = std::make_unique<UserProcess>("chassis");
    if (load) {
      EXPECT_EQ(chassis->insmod("hasync"), 0);
      EXPECT_EQ(chassis->insmod("cpldhvn"), 0);
      fd = (int)chassis->open("/dev/cpld");
      EXPECT_GE(fd, 0);
    }
    // Threads the boot started (the I2C mux's adapter thread) may still hold a
    // CPU on their way out, and an interrupt sent to a held CPU is taken by its
    // holder when it lets interrupts in again, not by the test that raised it.
    // The tests act as the hardware from a board at rest.
    sim_settle();
  }
  long cmd(unsigned c, unsigned long arg = 0) { return chassis->ioctl(fd, c, arg); }
  // A read command: its record of n bytes.
  long get(unsigned c, std::vector<uint8_t> *out, size_t n) {
    out->assign(n, 0xEE);
    return chassis->ioctl_rec(fd, c, out->data(), n);
  }
  std::vector<uint8_t> rec(unsigned c, size_t n) {
    std::vector<uint8_t> v;
    EXPECT_EQ(get(c, &v, n), 0) << std::hex << c;
    return v;
  }
  // The head event's group as the irq-status command reports it (0 when empty).
  int irq_type() {
    auto r = rec(CPLD_IOCGRPIRQSTATUS, 4);
    for (int i = 0; i < 4; i++)
      if (r[i]) return i + 1;
    return 0;
  }
  bool cpld_readable() {
    std::vector<ppc_pollfd> fds{{fd, 0x41, 0}};
    return chassis->poll(fds, 0) == 1 && fds[0].revents == 0x41;
  }
  uint32_t r(uint32_t off) { return fpga->get(off); }
};

}  // namespace cpldtest
