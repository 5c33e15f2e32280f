// A Marvell gigabit Ethernet PHY of the 88E1111 family as its MDIO registers
// show it: the IEEE registers 0-15, the PHY-specific registers 16-30 (registers
// 16-21 banked by the page in register 22), the link to a partner at the other
// end of the cable, and the interrupt output.
//
// Decisions of this model:
// - Auto-negotiation completes at once: the link comes up at the best mode both
//   ends advertise (the partner advertises exactly the mode it is set to); with
//   auto-negotiation off the link takes the speed and duplex of BMCR.
// - Power-down (BMCR bit 11) drops the link; so does an isolated PHY.
// - BMSR's link bit latches low: after a drop it reads 0 once even when the link
//   is up again.
// - The interrupt status register (19) clears on read; the output is asserted
//   while a latched status bit is enabled in register 18.
#pragma once
#include <functional>
#include <mutex>
#include <vector>
#include "hw/base.h"
#include "hw/irq_line.h"

namespace hw {

namespace mii {
constexpr u8 BMCR = 0x00, BMSR = 0x01, PHYSID1 = 0x02, PHYSID2 = 0x03, ADVERTISE = 0x04, LPA = 0x05,
             CTRL1000 = 0x09, STAT1000 = 0x0a, ESTATUS = 0x0f;
constexpr u16 BMCR_RESET = 0x8000, BMCR_SPEED100 = 0x2000, BMCR_ANENABLE = 0x1000, BMCR_PDOWN = 0x0800,
              BMCR_ISOLATE = 0x0400, BMCR_ANRESTART = 0x0200, BMCR_FULLDPLX = 0x0100, BMCR_SPEED1000 = 0x0040;
constexpr u16 BMSR_ANEGCOMPLETE = 0x0020, BMSR_LSTATUS = 0x0004;
// Marvell PHY-specific registers.
constexpr u8 M_SCR = 0x10, M_STATUS = 0x11, M_IEN = 0x12, M_ISR = 0x13, M_PAGE = 0x16, M_LED = 0x18,
             M_EXT_SR = 0x1b;
constexpr u16 M_STATUS_1000 = 0x8000, M_STATUS_100 = 0x4000, M_STATUS_FULL = 0x2000, M_STATUS_RESOLVED = 0x0800,
              M_STATUS_LINK = 0x0400;
constexpr u16 M_INT_SPEED = 0x4000, M_INT_DUPLEX = 0x2000, M_INT_ANEG = 0x0800, M_INT_LINK = 0x0400;
}  // namespace mii

// Product ids (register 2 << 16 | register 3) of the models the board carries.
constexpr u32 PHY_ID_88E1111 = 0x01410cc2;
constexpr u32 PHY_ID_88E1112 = 0x01410c92;

struct PhyWrite {
  unsigned page;  // the page selected when the write came (matters for registers 16-21)
  u8 reg;
  u16 value;
};

class MarvellPhy {
 public:
  explicit MarvellPhy(u32 id);

  // ---- MDIO frames (the management interface's side) ----
  // Each returns whether the interrupt output changed; the caller passes the
  // new level on with drive_int() once it holds no lock.
  u16 mdio_read(u8 reg, bool *int_changed);
  void mdio_write(u8 reg, u16 value, bool *int_changed);
  void drive_int();
  // The INT pin's wire (active while the pin is asserted).
  void connect_int(IrqLine line);

  // ---- wires: the cable ----
  // A partner at the far end: link up at this speed (10/100/1000) and duplex,
  // or no partner (cable pulled).
  void set_partner(bool up, unsigned speed = 1000, bool full = true);

  // ---- observation ----
  u16 reg(u8 r, unsigned page = 0) const;
  bool powered_down() const;
  bool link_up() const;
  bool int_asserted() const;
  std::vector<PhyWrite> writes() const;
  void clear_log();

 private:
  u16 &slot(u8 reg);
  void update_link_locked();
  bool int_level_locked() const;
  mutable std::mutex lock_;
  u16 regs_[32] = {};
  u16 paged_[4][6] = {};  // registers 16-21 of pages 0-3
  bool partner_up_ = false;
  unsigned partner_speed_ = 1000;
  bool partner_full_ = true;
  bool link_ = false;
  bool link_latched_low_ = false;
  unsigned speed_ = 0;
  bool full_ = false;
  bool int_out_ = false;
  IrqLine int_line_;
  std::vector<PhyWrite> log_;
};

}  // namespace hw
