// Boards with forwarding ASICs, and the modules they load, shared by the tests
// of the ASIC drivers.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "hw/board.h"
#include "hw/vatek_asic.h"
#include "user/process.h"

namespace boardtest {

constexpr uint32_t ASIC_BAR0 = 0xd0000000, ASIC_BAR1 = 0xe0000000;

// The board subtype as the CPLD's board-type register encodes it: bits 31-24
// hold the subtype's high part, bits 3-0 its low part, bits 7-4 the class.
inline hw::BoardDesc asic_board(uint32_t subtype, std::vector<uint32_t> bars) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.cpld.board_type = ((subtype >> 4) << 24) | 0x10 | (subtype & 0xf);
  d.asic_bars = std::move(bars);
  return d;
}

inline hw::VatekAsic *asic(unsigned n) {
  return static_cast<hw::VatekAsic *>(sim_machine()->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, n));
}

// The load order of the board: cpldhvn corrects the board identity from the
// CPLD at its FPGA probe, and vatek_pci reads the subtype at load.
inline void load_vatek(UserProcess &p) {
  ASSERT_EQ(p.insmod("hasync"), 0);
  ASSERT_EQ(p.insmod("cpldhvn"), 0);
  ASSERT_EQ(p.insmod("vatek_pci"), 0);
}

inline bool exists(UserProcess &p, const std::string &path) {
  long fd = p.open(path, PPC_O_RDONLY);
  if (fd >= 0) p.close((int)fd);
  return fd >= 0;
}

}  // namespace boardtest
