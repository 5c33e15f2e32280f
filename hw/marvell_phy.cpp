/*
 * Models an Ethernet PHY as a register file reached over MDIO, with a simulated link partner.
 * Register writes and set_partner both end in update_link_locked, which derives link, speed and
 * duplex afresh and latches interrupt events for what changed. mdio_read and mdio_write do not
 * touch the interrupt line; they report through int_changed that its level is out of date, and
 * drive_int passes the new level on. lock_ guards the state, and the methods ending in _locked,
 * like slot, expect it to be held.
 */
#include "hw/marvell_phy.h"

namespace hw {

using namespace mii;

namespace {
// IEEE abilities: 10/100 half and full, auto-negotiation, extended status.
constexpr u16 BMSR_ABILITIES = 0x7949;
constexpr u16 LPA_10HALF = 0x0020, LPA_10FULL = 0x0040, LPA_100HALF = 0x0080, LPA_100FULL = 0x0100,
              LPA_PAUSE = 0x0400, LPA_ACK = 0x4000;
constexpr u16 LPA_1000HALF = 0x0400, LPA_1000FULL = 0x0800;  // register 10
constexpr u16 ADV_1000HALF = 0x0100, ADV_1000FULL = 0x0200;  // register 9
}  // namespace

MarvellPhy::MarvellPhy(u32 id) {
  regs_[BMCR] = BMCR_ANENABLE | BMCR_FULLDPLX | BMCR_SPEED1000;
  regs_[BMSR] = BMSR_ABILITIES;
  regs_[PHYSID1] = (u16)(id >> 16);
  regs_[PHYSID2] = (u16)id;
  // The four 10/100 modes (0x0020 + 0x0040 + 0x0080 + 0x0100 = 0x01e0) plus selector value 1.
  regs_[ADVERTISE] = 0x01e1;
  regs_[CTRL1000] = ADV_1000HALF | ADV_1000FULL;
  regs_[ESTATUS] = 0x3000;
  regs_[M_LED] = 0x4100;
  regs_[M_EXT_SR] = 0x848b;
  paged_[0][M_SCR - 0x10] = 0x0068;
}

// Registers 0x10 to 0x15 exist once per page, picked by the low two bits of M_PAGE; the others are
// shared by all pages.
u16 &MarvellPhy::slot(u8 reg) {
  if (reg >= 0x10 && reg <= 0x15) return paged_[regs_[M_PAGE] & 3][reg - 0x10];
  return regs_[reg & 31];
}

bool MarvellPhy::int_level_locked() const {
  // An event latched while its enable bit is clear stays in M_ISR, so enabling it later raises the
  // interrupt.
  return (paged_[0][M_ISR - 0x10] & paged_[0][M_IEN - 0x10]) != 0;
}

// The link follows the partner, the power and the negotiated (or forced) mode.
void MarvellPhy::update_link_locked() {
  u16 bmcr = regs_[BMCR];
  bool up = partner_up_ && !(bmcr & (BMCR_PDOWN | BMCR_ISOLATE));
  unsigned speed = 0;
  bool full = false;
  if (up && (bmcr & BMCR_ANENABLE)) {
    u16 adv = regs_[ADVERTISE], adv1000 = regs_[CTRL1000];
    bool ok;
    // The partner offers one mode, and the link comes up just when that mode is advertised here: a
    // partner at 1000 full against CTRL1000 = 0x0100 (half only) leaves it down.
    switch (partner_speed_) {
      case 1000: ok = adv1000 & (partner_full_ ? ADV_1000FULL : ADV_1000HALF); break;
      case 100: ok = adv & (partner_full_ ? LPA_100FULL : LPA_100HALF); break;
      default: ok = adv & (partner_full_ ? LPA_10FULL : LPA_10HALF); break;
    }
    up = ok;
    speed = partner_speed_;
    full = partner_full_;
  } else if (up) {
    speed = (bmcr & BMCR_SPEED1000) ? 1000 : (bmcr & BMCR_SPEED100) ? 100 : 10;
    full = bmcr & BMCR_FULLDPLX;
  }
  // The partner's abilities as auto-negotiation reports them.
  regs_[LPA] = 0;
  regs_[STAT1000] = 0;
  if (partner_up_ && (bmcr & BMCR_ANENABLE) && up) {
    switch (partner_speed_) {
      case 1000: regs_[STAT1000] = partner_full_ ? LPA_1000FULL : LPA_1000HALF; break;
      case 100: regs_[LPA] = partner_full_ ? LPA_100FULL : LPA_100HALF; break;
      default: regs_[LPA] = partner_full_ ? LPA_10FULL : LPA_10HALF; break;
    }
    // A partner at 100 full gives 0x0100 | 0x4000 | 0x0400 | 0x0001 = 0x4501.
    regs_[LPA] |= LPA_ACK | LPA_PAUSE | 0x0001;
  }
  u16 events = 0;
  // Events come from comparing with the previous result, so this must run before link_, speed_ and
  // full_ are updated.
  if (up != link_) events |= M_INT_LINK | (up ? M_INT_ANEG : 0);
  if (up && speed != speed_) events |= M_INT_SPEED;
  if (up && full != full_) events |= M_INT_DUPLEX;
  if (link_ && !up) link_latched_low_ = true;
  link_ = up;
  // Speed and duplex outlive a link loss, so a link that returns in the same mode raises no speed
  // or duplex event.
  if (up) {
    speed_ = speed;
    full_ = full;
  }
  regs_[BMSR] = BMSR_ABILITIES | (up ? BMSR_LSTATUS : 0) | (up && (bmcr & BMCR_ANENABLE) ? BMSR_ANEGCOMPLETE : 0);
  u16 st = 0;
  if (up) {
    st = M_STATUS_RESOLVED | M_STATUS_LINK | (full ? M_STATUS_FULL : 0) |
         (speed == 1000 ? M_STATUS_1000 : speed == 100 ? M_STATUS_100 : 0);
  }
  paged_[0][M_STATUS - 0x10] = st;
  paged_[0][M_ISR - 0x10] |= events;
}

u16 MarvellPhy::mdio_read(u8 reg, bool *int_changed) {
  std::lock_guard<std::mutex> g(lock_);
  reg &= 31;
  u16 v;
  if (reg == BMSR) {
    v = regs_[BMSR];
    // A lost link shows as down in one BMSR read even if it has come back since; the next read
    // gives the present state.
    if (link_latched_low_) v &= (u16)~BMSR_LSTATUS;
    link_latched_low_ = false;
  } else if (reg == M_ISR && (regs_[M_PAGE] & 3) == 0) {
    // Reading M_ISR on page 0 clears it, which can drop the interrupt level.
    v = paged_[0][M_ISR - 0x10];
    paged_[0][M_ISR - 0x10] = 0;
  } else {
    v = slot(reg);
  }
  *int_changed = int_level_locked() != int_out_;
  return v;
}

void MarvellPhy::mdio_write(u8 reg, u16 value, bool *int_changed) {
  std::lock_guard<std::mutex> g(lock_);
  reg &= 31;
  // Logged before the write takes effect: a write to M_PAGE carries the old page, and writes to
  // read-only registers are recorded too.
  log_.push_back({.page = regs_[M_PAGE] & 3u, .reg = reg, .value = value});
  switch (reg) {
    case BMSR: case PHYSID1: case PHYSID2: case LPA: case STAT1000: case ESTATUS:
      break;  // read-only
    case BMCR:
      // Reset and restart complete at once and read back clear.
      regs_[BMCR] = value & (u16)~(BMCR_RESET | BMCR_ANRESTART);
      break;
    default:
      if (reg == M_STATUS && (regs_[M_PAGE] & 3) == 0) break;
      if (reg == M_ISR && (regs_[M_PAGE] & 3) == 0) break;
      slot(reg) = value;
      break;
  }
  update_link_locked();
  *int_changed = int_level_locked() != int_out_;
}

// Settles level and line under the lock but calls the line after releasing it, so the receiver may
// call back into the PHY without deadlocking on the non-recursive mutex. An unchanged level is not
// sent again.
void MarvellPhy::drive_int() {
  IrqLine line;
  bool level;
  {
    std::lock_guard<std::mutex> g(lock_);
    level = int_level_locked();
    if (level == int_out_) return;
    int_out_ = level;
    line = int_line_;
  }
  line.set(level);
}

void MarvellPhy::connect_int(IrqLine line) {
  std::lock_guard<std::mutex> g(lock_);
  // The current level is not sent to the new line; drive_int reaches it at the next change.
  int_line_ = line;
}

void MarvellPhy::set_partner(bool up, unsigned speed, bool full) {
  {
    std::lock_guard<std::mutex> g(lock_);
    partner_up_ = up;
    partner_speed_ = speed;
    partner_full_ = full;
    update_link_locked();
  }
  drive_int();
}

u16 MarvellPhy::reg(u8 r, unsigned page) const {
  std::lock_guard<std::mutex> g(lock_);
  r &= 31;
  if (r >= 0x10 && r <= 0x15) return paged_[page & 3][r - 0x10];
  return regs_[r];
}

bool MarvellPhy::powered_down() const {
  std::lock_guard<std::mutex> g(lock_);
  return regs_[BMCR] & BMCR_PDOWN;
}

bool MarvellPhy::link_up() const {
  std::lock_guard<std::mutex> g(lock_);
  return link_;
}

bool MarvellPhy::int_asserted() const {
  std::lock_guard<std::mutex> g(lock_);
  return int_out_;
}

std::vector<PhyWrite> MarvellPhy::writes() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

void MarvellPhy::clear_log() {
  std::lock_guard<std::mutex> g(lock_);
  log_.clear();
}

}  // namespace hw
