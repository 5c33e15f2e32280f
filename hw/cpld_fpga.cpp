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
constexpr RegDef kCpldRegs[] = {
    {"cp_version", CP_VERSION, 0, ALL, 0, REG_RW},
    {"cp_reset_reason", CP_RESET_REASON, 0, ALL, 0, REG_RW},
    {"cp_magic_cookie", CP_MAGIC_COOKIE, 0, 0, 0, REG_RW},
    {"cp_status", CP_STATUS, 0, ALL, 0, REG_RW},
    {"cp_reset_control", CP_RESET_CONTROL, 0x00000001, 0, 0, REG_RW},
    {"cp_led_control", CP_LED_CONTROL, 0, 0, 0, REG_RW},
    {"cp_debug_control", CP_DEBUG_CONTROL, 0, 0, 0, REG_RW},
    {"rp_reset_control", RP_RESET_CONTROL, 0, 0, 0, REG_RW},
    {"rp_led_control", RP_LED_CONTROL, 0, 0, 0, REG_RW},
    {"rp_locint_status", RP_LOCINT_STATUS, 0, 0, ALL, REG_RW},
    {"rp_locint_mask", RP_LOCINT_MASK, ALL, 0, 0, REG_RW},
    {"rp_chasint_status", RP_CHASINT_STATUS, 0, 0, ALL, REG_RW},
    {"rp_chasint_mask", RP_CHASINT_MASK, ALL, 0, 0, REG_RW},
    {"rp_cardint_status", RP_CARDINT_STATUS, 0, 0, ALL, REG_RW},
    {"rp_cardint_mask", RP_CARDINT_MASK, 0x00020007, 0, 0, REG_RW},
    {"rp_prylint_status", RP_PRYLINT_STATUS, 0, PRYL_PEER_DRIVEN, PRYL_CAUSES, REG_RW},
    {"rp_prylint_mask", RP_PRYLINT_MASK, 0x0000003D, 0, 0, REG_RW},
    {"rp_chasmgmt_control", RP_CHASMGMT_CONTROL, 0, 0, 0, REG_RW},
    {"rp_alarm_control", RP_ALARM_CONTROL, 0, 0, 0, REG_RW},
    {"rp_control_0", RP_CONTROL_0, 0, 0, 0, REG_RW},
    {"rp_control_1", RP_CONTROL_1, 0, 0, 0, REG_RW},
    {"rp_dorvak_evfc_test", RP_DORVAK_EVFC_TEST, 0, ALL, 0, REG_RW},
    {"rp_control_3", RP_CONTROL_3, 0, 0, 0, REG_RW},
    {"cp_bootrom_sel", CP_BOOTROM_SEL, 0, 0, 0, REG_RW},
    {"cp_board_type", CP_BOARD_TYPE, 0, ALL, 0, REG_RW},
    {"rp_hotplug_control", RP_HOTPLUG_CONTROL, 0, 0, 0, REG_RW},
    {"cc_cp_reset_control", CC_CP_RESET_CONTROL, 0, 0, 0, REG_RW},
    {"cc_cp_interrupt_status", CC_CP_INTERRUPT_STATUS, 0, ~2u, 2u, REG_RW},
    {"cc_cp_interrupt_mask", CC_CP_INTERRUPT_MASK, 0x00000002, 0, 0, REG_RW},
    {"fp_cp_reset_control", FP_CP_RESET_CONTROL, 0, 0, 0, REG_RW},
    {"fp_cp_interrupt_status", FP_CP_INTERRUPT_STATUS, 0, ~2u, 2u, REG_RW},
    {"fp_cp_interrupt_mask", FP_CP_INTERRUPT_MASK, 0x00000002, 0, 0, REG_RW},
    {"fp_reset_control", FP_RESET_CONTROL, 0, 0, 0, REG_RW},
    {"zarlink_cfg", ZARLINK_CFG, 0, 0, 0, REG_RW},
    {"zarlink_sts", ZARLINK_STS, 0, ALL, 0, REG_RW},
    {"vatek_pps_ctrl", VATEK_PPS_CTRL, 0, 0, 0, REG_RW},
    {"phy10g_squelch_cntrl", PHY10G_SQUELCH_CNTRL, 0, 0, 0, REG_RW},
    {"fan_control", FAN_CONTROL, 0, 0, 0, REG_RW},
    {"fan_speed_0", FAN_SPEED_0, 0, 0, 0, REG_WO},
    {"fan_speed_1", FAN_SPEED_1, 0, 0, 0, REG_WO},
    {"fan_speed_2", FAN_SPEED_2, 0, 0, 0, REG_WO},
    {"sel_cntrl", SEL_CNTRL, 0, 0, 0, REG_RW},
    {"summary", SUMMARY, 0, 0, 0, REG_RW},
    {"chassis_interrupt_status", CHASSIS_INTERRUPT_STATUS, 0, 0, ALL, REG_RW},
    {"chassis_interrupt_mask", CHASSIS_INTERRUPT_MASK, ALL, 0, 0, REG_RW},
    {"chassis_status", CHASSIS_STATUS, 0, ALL, 0, REG_RW},
    {"misc_ovr", MISC_OVR, 0, 0, 0, REG_RW},
    {"misc_pending_intr", MISC_PENDING_INTR, 0, ALL, 0, REG_RW},
    {"reg_701c", REG_701C, 0, 0, 0, REG_WO},
};

constexpr RegDef kWindowBRegs[] = {
    {"cp_i2c_mux_reset", CP_I2C_MUX_RESET, 0, 0, 0, REG_RW},
};

// Codes 1 and 2 of the colour field (bits 2-3) trade places on the way back.
constexpr u32 led_readback(u32 v) {
  u32 code = (v >> 2) & 3;
  if (code == 1 || code == 2) code ^= 3;
  return (v & ~0xcu) | (code << 2);
}
static_assert(led_readback(0x4) == 0x8 && led_readback(0x8) == 0x4 && led_readback(0xd) == 0xd);

bool word_access(u64 off, unsigned size) { return size == 4 && !(off & 3); }

}  // namespace

CpldWindowB::CpldWindowB(const Clock *clock) : regs_("cpld-b", kWindowBRegs, clock) {}

u64 CpldWindowB::mmio_read(u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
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
  if (regs_.bus_write((u32)off, (u32)val) && off == CP_I2C_MUX_RESET && out_) out_(regs_.get(CP_I2C_MUX_RESET));
}

CpldFpga::CpldFpga(const CpldDesc &desc, const Clock *clock)
    : PciFunction(FPGA_VENDOR_ID, FPGA_DEVICE_ID, 0x058000, 1), regs_("cpld", kCpldRegs, clock) {
  declare_bar(0, CPLD_WINDOW_A_SIZE);
  add_msi_capability();
  regs_.set(CP_VERSION, desc.version);
  regs_.set(CP_RESET_REASON, desc.reset_reason);
  regs_.set(CP_STATUS, desc.status);
  regs_.set(CP_BOARD_TYPE, desc.board_type);
  regs_.set(FAN_CONTROL, desc.fan_speed << 8);
}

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
  {
    std::lock_guard<std::mutex> g(lock_);
    bool level = output_locked();
    send = level && !irq_out_;
    if (!level) irq_out_ = false;
    if (send) irq_out_ = true;
  }
  if (!send) return;
  if (raise_msi()) {
    std::lock_guard<std::mutex> g(lock_);
    msi_sent_++;
  } else {
    std::lock_guard<std::mutex> g(lock_);
    irq_out_ = false;
  }
}

void CpldFpga::set_bits(u32 off, u32 bits) {
  {
    std::lock_guard<std::mutex> g(lock_);
    regs_.set(off, regs_.get(off) | bits);
  }
  update_irq();
}

void CpldFpga::set(u32 off, u32 val) {
  {
    std::lock_guard<std::mutex> g(lock_);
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
  if (Machine *m = machine()) m->mpic().pulse(POWER_FAIL_SOURCE);
}

void CpldFpga::set_peer_state(unsigned state) {
  std::lock_guard<std::mutex> g(lock_);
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
    return size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
  }
  u32 v;
  regs_.bus_read((u32)off, &v);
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
    if (off == RP_PRYLINT_STATUS && race_lock_ && !(old & PRYL_LOCK) && (val & PRYL_LOCK)) {
      race_lock_ = false;
      regs_.set_bits(RP_PRYLINT_STATUS, PRYL_PEER_LOCK);
    }
  }
  update_irq();
}

}  // namespace hw
