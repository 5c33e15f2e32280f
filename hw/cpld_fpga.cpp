/*
 * Keeps two sets of 32-bit registers, one behind BAR 0 of a PCI function and one behind a small
 * separate MMIO window, and derives interrupt outputs from the first. Bus writes and the
 * model-side setters change the registers under lock_. Those that can move an output then let go
 * of lock_ and call update_irq, which takes it again, compares the wanted levels with the ones it
 * last recorded, and drives the PHY line and MSI. That order is needed because the mutex is not
 * recursive. The second window has its own register file, and a write there can call a callback
 * with the resulting value.
 */
#include "hw/cpld_fpga.h"

#include <cstdio>

#include "hw/board.h"
#include "hw/machine.h"

namespace hw {

namespace {

using namespace cpld;

// The register file: {name, offset, reset, read-only mask, write-1-to-clear mask, flags}.
// Resets that depend on the board (version, reset reason, status, board type,
// fan speed) are loaded from the board description after the table's.
constexpr u32 ALL = 0xffffffffu;
// A field left out of a row is zero, so a row with just a name and an offset resets to 0 and has
// no read-only or write-1-to-clear bits. In cc_cp_interrupt_status the two masks split the word:
// bit 1 is cleared by writing 2, the other 31 bits are read-only.
constexpr RegDef kCpldRegs[] = {
    {.name = "cp_version", .offset = CP_VERSION, .ro_mask = ALL},
    {.name = "cp_reset_reason", .offset = CP_RESET_REASON, .ro_mask = ALL},
    {.name = "cp_magic_cookie", .offset = CP_MAGIC_COOKIE},
    {.name = "cp_status", .offset = CP_STATUS, .ro_mask = ALL},
    {.name = "cp_reset_control", .offset = CP_RESET_CONTROL, .reset = 0x00000001},
    {.name = "cp_led_control", .offset = CP_LED_CONTROL},
    {.name = "cp_debug_control", .offset = CP_DEBUG_CONTROL},
    {.name = "rp_reset_control", .offset = RP_RESET_CONTROL},
    {.name = "rp_led_control", .offset = RP_LED_CONTROL},
    {.name = "rp_locint_status", .offset = RP_LOCINT_STATUS, .w1c_mask = ALL},
    {.name = "rp_locint_mask", .offset = RP_LOCINT_MASK, .reset = ALL},
    {.name = "rp_chasint_status", .offset = RP_CHASINT_STATUS, .w1c_mask = ALL},
    {.name = "rp_chasint_mask", .offset = RP_CHASINT_MASK, .reset = ALL},
    {.name = "rp_cardint_status", .offset = RP_CARDINT_STATUS, .w1c_mask = ALL},
    {.name = "rp_cardint_mask", .offset = RP_CARDINT_MASK, .reset = 0x00020007},
    {.name = "rp_prylint_status", .offset = RP_PRYLINT_STATUS, .ro_mask = PRYL_PEER_DRIVEN, .w1c_mask = PRYL_CAUSES},
    {.name = "rp_prylint_mask", .offset = RP_PRYLINT_MASK, .reset = 0x0000003D},
    {.name = "rp_chasmgmt_control", .offset = RP_CHASMGMT_CONTROL},
    {.name = "rp_alarm_control", .offset = RP_ALARM_CONTROL},
    {.name = "rp_control_0", .offset = RP_CONTROL_0},
    {.name = "rp_control_1", .offset = RP_CONTROL_1},
    {.name = "rp_dorvak_evfc_test", .offset = RP_DORVAK_EVFC_TEST, .ro_mask = ALL},
    {.name = "rp_control_3", .offset = RP_CONTROL_3},
    {.name = "cp_bootrom_sel", .offset = CP_BOOTROM_SEL},
    {.name = "cp_board_type", .offset = CP_BOARD_TYPE, .ro_mask = ALL},
    {.name = "rp_hotplug_control", .offset = RP_HOTPLUG_CONTROL},
    {.name = "cc_cp_reset_control", .offset = CC_CP_RESET_CONTROL},
    {.name = "cc_cp_interrupt_status", .offset = CC_CP_INTERRUPT_STATUS, .ro_mask = ~2u, .w1c_mask = 2u},
    {.name = "cc_cp_interrupt_mask", .offset = CC_CP_INTERRUPT_MASK, .reset = 0x00000002},
    {.name = "fp_cp_reset_control", .offset = FP_CP_RESET_CONTROL},
    {.name = "fp_cp_interrupt_status", .offset = FP_CP_INTERRUPT_STATUS, .ro_mask = ~2u, .w1c_mask = 2u},
    {.name = "fp_cp_interrupt_mask", .offset = FP_CP_INTERRUPT_MASK, .reset = 0x00000002},
    {.name = "fp_reset_control", .offset = FP_RESET_CONTROL},
    {.name = "zarlink_cfg", .offset = ZARLINK_CFG},
    {.name = "zarlink_sts", .offset = ZARLINK_STS, .ro_mask = ALL},
    {.name = "vatek_pps_ctrl", .offset = VATEK_PPS_CTRL},
    {.name = "phy10g_squelch_cntrl", .offset = PHY10G_SQUELCH_CNTRL},
    {.name = "fan_control", .offset = FAN_CONTROL},
    {.name = "fan_speed_0", .offset = FAN_SPEED_0, .flags = REG_WO},
    {.name = "fan_speed_1", .offset = FAN_SPEED_1, .flags = REG_WO},
    {.name = "fan_speed_2", .offset = FAN_SPEED_2, .flags = REG_WO},
    {.name = "sel_cntrl", .offset = SEL_CNTRL},
    {.name = "summary", .offset = SUMMARY},
    {.name = "chassis_interrupt_status", .offset = CHASSIS_INTERRUPT_STATUS, .w1c_mask = ALL},
    {.name = "chassis_interrupt_mask", .offset = CHASSIS_INTERRUPT_MASK, .reset = ALL},
    {.name = "chassis_status", .offset = CHASSIS_STATUS, .ro_mask = ALL},
    {.name = "misc_ovr", .offset = MISC_OVR},
    {.name = "misc_pending_intr", .offset = MISC_PENDING_INTR, .ro_mask = ALL},
    {.name = "reg_701c", .offset = REG_701C, .flags = REG_WO},
};

constexpr RegDef kWindowBRegs[] = {
    {.name = "cp_i2c_mux_reset", .offset = CP_I2C_MUX_RESET},
};

// Codes 1 and 2 of the colour field (bits 2-3) trade places on the way back.
constexpr u32 led_readback(u32 v) {
  // XOR with 3 turns 1 into 2 and 2 into 1; codes 0 and 3 must skip it, or they would swap too.
  // For 0x4 the code is 1, becomes 2, and goes back as 0x8.
  u32 code = (v >> 2) & 3;
  if (code == 1 || code == 2) code ^= 3;
  return (v & ~0xcu) | (code << 2);
}
static_assert(led_readback(0x4) == 0x8 && led_readback(0x8) == 0x4 && led_readback(0xd) == 0xd);

// Registers answer to whole aligned words only: four bytes at 0x6 fail because 6 & 3 is 2.
bool word_access(u64 off, unsigned size) { return size == 4 && !(off & 3); }

}  // namespace

CpldWindowB::CpldWindowB(const Clock *clock) : regs_("cpld-b", kWindowBRegs, clock) {}

u64 CpldWindowB::mmio_read(u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  // All ones is what a refused access returns, since bus_read is then not called.
  u32 v = 0xffffffffu;
  if (word_access(off, size)) regs_.bus_read((u32)off, &v);
  else std::fprintf(stderr, "hw: cpld-b: %u-byte read at 0x%llx\n", size, (unsigned long long)off);
  return v;
}

void CpldWindowB::mmio_write(u64 off, u64 val, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (!word_access(off, size)) {
    std::fprintf(stderr, "hw: cpld-b: %u-byte write at 0x%llx\n", size, (unsigned long long)off);
    return;
  }
  // The callback gets the value the register holds after the write, not the raw bus value. It runs
  // with lock_ held, so it must not access this window again.
  if (regs_.bus_write((u32)off, (u32)val) && off == CP_I2C_MUX_RESET && out_) out_(regs_.get(CP_I2C_MUX_RESET));
}

CpldFpga::CpldFpga(const CpldDesc &desc, const Clock *clock)
    : PciFunction(FPGA_VENDOR_ID, FPGA_DEVICE_ID, 0x058000, 1), regs_("cpld", kCpldRegs, clock) {
  declare_bar(0, CPLD_WINDOW_A_SIZE);
  add_msi_capability();
  // These four are read-only to the bus, so their board values have to be loaded here.
  regs_.set(CP_VERSION, desc.version);
  regs_.set(CP_RESET_REASON, desc.reset_reason);
  regs_.set(CP_STATUS, desc.status);
  regs_.set(CP_BOARD_TYPE, desc.board_type);
  // The speed sits from bit 8 up: 0x40 is stored as 0x4000.
  regs_.set(FAN_CONTROL, desc.fan_speed << 8);
}

// The caller holds lock_. A mask bit of 1 silences its source: status 0x5 with mask 0xfffffffe
// leaves 0x1, so the output is high. Both masks reset to all ones, which keeps it low until
// software unmasks something. The card and prylint registers play no part.
bool CpldFpga::output_locked() const {
  u32 chassis = regs_.get(CHASSIS_INTERRUPT_STATUS) & ~regs_.get(CHASSIS_INTERRUPT_MASK);
  u32 local = regs_.get(RP_LOCINT_STATUS) & ~regs_.get(RP_LOCINT_MASK);
  return chassis || local;
}

bool CpldFpga::irq_output() {
  std::lock_guard<std::mutex> g(lock_);
  return output_locked();
}

// The one place where the interrupt output is derived. A message goes out on a
// rising output; one that MSI could not carry (MSI off) is tried again at the
// next change. The message is sent without the model's lock: its handler runs
// on this thread and reads the registers again.
void CpldFpga::update_irq() {
  bool send;
  IrqLine phy_line;  // set when the PHY output moved
  bool phy_level = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The PHY output follows the input's present level, not the latched status bit, so clearing
    // that bit does not lower it; masking LOCINT_PHY does.
    phy_level = phy_in_ && !(regs_.get(RP_LOCINT_MASK) & LOCINT_PHY);
    if (phy_level != phy_out_) {
      phy_out_ = phy_level;
      phy_line = phy_line_;
    }
    bool level = output_locked();
    // irq_out_ records that the current high period already has its message. A second cause
    // arriving while the output is high sends nothing; the output must first go low, by clearing
    // or masking every cause. It is set before the lock is dropped so that another thread does not
    // send the same edge twice.
    send = level && !irq_out_;
    if (!level) irq_out_ = false;
    if (send) irq_out_ = true;
  }
  phy_line.set(phy_level);
  if (!send) return;
  if (raise_msi()) {
    std::lock_guard<std::mutex> g(lock_);
    msi_sent_++;
  } else {
    std::lock_guard<std::mutex> g(lock_);
    // Forgetting the edge lets the next update_irq see a rising output again and retry.
    irq_out_ = false;
  }
}

void CpldFpga::set_bits(u32 off, u32 bits) {
  {
    std::lock_guard<std::mutex> g(lock_);
    regs_.set(off, regs_.get(off) | bits);
  }
  // Called after the inner scope has released lock_, which update_irq takes itself.
  update_irq();
}

void CpldFpga::set(u32 off, u32 val) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // An offset missing from the table is reported, but the call carries on.
    if (!regs_.find(off)) std::fprintf(stderr, "hw: cpld: set of unmodelled register 0x%x\n", off);
    regs_.set(off, val);
  }
  update_irq();
}

u32 CpldFpga::get(u32 off) {
  std::lock_guard<std::mutex> g(lock_);
  return regs_.get(off);
}

void CpldFpga::power_fail() {
  IrqLine line;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The line is copied under the lock and pulsed outside it, so that whatever the pulse runs can
    // take lock_.
    line = power_fail_line_;
  }
  line.pulse();
}

void CpldFpga::connect_power_fail(IrqLine line) {
  std::lock_guard<std::mutex> g(lock_);
  power_fail_line_ = line;
}

void CpldFpga::set_phy_int(bool asserted) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The status bit is latched only when the input goes from low to high. Once software clears
    // it, it stays clear while the input remains asserted, and dropping the input does not clear
    // it.
    if (asserted && !phy_in_) regs_.set_bits(RP_LOCINT_STATUS, LOCINT_PHY);
    phy_in_ = asserted;
  }
  update_irq();
}

void CpldFpga::connect_phy_irq(IrqLine line) {
  std::lock_guard<std::mutex> g(lock_);
  phy_line_ = line;
  // The new line is taken to be low, so if the PHY is asserting and unmasked the next update_irq
  // sees a difference and raises it.
  phy_out_ = false;
}

void CpldFpga::set_peer_state(unsigned state) {
  std::lock_guard<std::mutex> g(lock_);
  // Replaces the two-bit field and keeps the rest; a state of 5 is cut to 1. No update_irq is
  // needed, as this register does not feed the output.
  u32 v = regs_.get(RP_PRYLINT_STATUS) & ~(3u << PRYL_PEER_STATE_SHIFT);
  regs_.set(RP_PRYLINT_STATUS, v | ((state & 3) << PRYL_PEER_STATE_SHIFT));
}

void CpldFpga::set_peer_lock(bool held) {
  std::lock_guard<std::mutex> g(lock_);
  u32 v = regs_.get(RP_PRYLINT_STATUS);
  regs_.set(RP_PRYLINT_STATUS, held ? v | PRYL_PEER_LOCK : v & ~PRYL_PEER_LOCK);
}

std::vector<RegWrite> CpldFpga::writes_to(u32 off) const {
  std::vector<RegWrite> out;
  for (const RegWrite &w : regs_.writes())
    if (w.offset == off) out.push_back(w);
  return out;
}

u64 CpldFpga::bar_read(unsigned bar, u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (bar != 0 || !word_access(off, size)) {
    std::fprintf(stderr, "hw: cpld: %u-byte read at 0x%llx\n", size, (unsigned long long)off);
    // All ones at the access width, so a 2-byte read gives 0xffff. Eight bytes are handled apart
    // because shifting a 64-bit value by 64 is undefined.
    return size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
  }
  u32 v;
  regs_.bus_read((u32)off, &v);
  // Only the value returned is swapped; the register keeps what was written.
  if (off == RP_LED_CONTROL) v = led_readback(v);
  return v;
}

void CpldFpga::bar_write(unsigned bar, u64 off, u64 val, unsigned size) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (bar != 0 || !word_access(off, size)) {
      std::fprintf(stderr, "hw: cpld: %u-byte write of 0x%llx at 0x%llx\n", size, (unsigned long long)val,
                   (unsigned long long)off);
      return;
    }
    u32 old = 0;
    regs_.bus_write((u32)off, (u32)val, &old);
    // When race_lock_ is armed, the first write that takes PRYL_LOCK from clear to set finds the
    // peer holding its lock too, as if both had claimed at once. The flag is dropped first, so
    // this happens once per arming. old is the value from before the write, which is how a fresh
    // claim is told from a repeated one.
    if (off == RP_PRYLINT_STATUS && race_lock_ && !(old & PRYL_LOCK) && (val & PRYL_LOCK)) {
      race_lock_ = false;
      regs_.set_bits(RP_PRYLINT_STATUS, PRYL_PEER_LOCK);
    }
  }
  // A write may have cleared a status or changed a mask, so the outputs are derived again after
  // every accepted access.
  update_irq();
}

}  // namespace hw
