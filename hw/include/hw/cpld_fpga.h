// The board's system CPLD and the PCIe FPGA that carries it.
//
// The FPGA (PCI E7A1:005F) decodes its BAR0 (1 MiB) as the CPLD's register
// file: 32-bit big-endian words at byte offsets, one table below. The boot
// monitor puts BAR0 at 0xF0000000, so the kernel image's fixed CPLD window and
// the FPGA driver's BAR0 mapping reach the same registers. A second, small CPLD
// window sits at 0xFC000000 (the I2C multiplexer reset); it does not alias BAR0.
//
// Interrupts: the FPGA sends its MSI when the CPLD's interrupt output rises, the
// output being "a chassis or local status bit is set and not masked"
// (chassis_interrupt_status & ~chassis_interrupt_mask, rp_locint_status &
// ~rp_locint_mask). Masking or clearing drops the output; unmasking a bit that
// is still pending raises it again and so sends a new message. The power-fail
// line is MPIC hardware source 1.
//
// Decisions of this model where the register descriptions leave a choice:
// - rp_prylint_status: the hand-shake cause bits (0, 2-5, 30) are
//   write-1-to-clear, the fields of the other route processor (bits 18-20) and
//   the reported-only bits (13, 16-17, 26, 31) are driven by the peer and
//   read-only here, the rest (link state 8-11, state 24-25, locks 27 and 28)
//   are plain read/write. A read-modify-write of the word must therefore write
//   0 in the cause bits it does not mean to clear.
// - rp_led_control: the two-bit colour field in bits 2-3 reads back with the
//   codes 1 and 2 exchanged (a write stores the code as written), so software
//   that changes the register turns the field it read back into the written
//   code before writing it again.
// - Word 1 of BAR0 is both cp_reset_reason and what the FPGA's own register
//   view calls its scratch word (the FPGA's version and scratch words are the
//   first two words of BAR0, read little-endian); it is read-only, so a scratch
//   store does not stick.
#pragma once
#include <functional>
#include <mutex>
#include <vector>
#include "hw/base.h"
#include "hw/clock.h"
#include "hw/irq_line.h"
#include "hw/pci.h"
#include "hw/regbank.h"

namespace hw {

constexpr u16 FPGA_VENDOR_ID = 0xE7A1;
constexpr u16 FPGA_DEVICE_ID = 0x005F;
constexpr u32 CPLD_WINDOW_A = 0xF0000000u;
constexpr u32 CPLD_WINDOW_A_SIZE = 0x100000u;
constexpr u32 CPLD_WINDOW_B = 0xFC000000u;
constexpr u32 CPLD_WINDOW_B_SIZE = 0x8000u;
constexpr unsigned POWER_FAIL_SOURCE = 1;
// The Ethernet PHY's interrupt, passed on by the CPLD while unmasked.
constexpr unsigned PHY_IRQ_SOURCE = 3;

// Register offsets of the CPLD register file (window A).
namespace cpld {
constexpr u32 CP_VERSION = 0x000;
constexpr u32 CP_RESET_REASON = 0x004;
constexpr u32 CP_MAGIC_COOKIE = 0x008;
constexpr u32 CP_STATUS = 0x00C;
constexpr u32 CP_RESET_CONTROL = 0x010;
constexpr u32 CP_LED_CONTROL = 0x014;
constexpr u32 CP_DEBUG_CONTROL = 0x018;
constexpr u32 RP_RESET_CONTROL = 0x01C;
constexpr u32 RP_LED_CONTROL = 0x020;
constexpr u32 RP_LOCINT_STATUS = 0x024;
constexpr u32 RP_LOCINT_MASK = 0x028;
constexpr u32 RP_CHASINT_STATUS = 0x02C;
constexpr u32 RP_CHASINT_MASK = 0x030;
constexpr u32 RP_CARDINT_STATUS = 0x034;
constexpr u32 RP_CARDINT_MASK = 0x038;
constexpr u32 RP_PRYLINT_STATUS = 0x03C;
constexpr u32 RP_PRYLINT_MASK = 0x040;
constexpr u32 RP_CHASMGMT_CONTROL = 0x044;
constexpr u32 RP_ALARM_CONTROL = 0x048;
constexpr u32 RP_CONTROL_0 = 0x058;
constexpr u32 RP_CONTROL_1 = 0x05C;
constexpr u32 RP_DORVAK_EVFC_TEST = 0x060;
constexpr u32 RP_CONTROL_3 = 0x064;
constexpr u32 CP_BOOTROM_SEL = 0x078;
constexpr u32 CP_BOARD_TYPE = 0x080;
constexpr u32 RP_HOTPLUG_CONTROL = 0x0B4;
constexpr u32 CC_CP_RESET_CONTROL = 0x404;
constexpr u32 CC_CP_INTERRUPT_STATUS = 0x408;
constexpr u32 CC_CP_INTERRUPT_MASK = 0x40C;
constexpr u32 FP_CP_RESET_CONTROL = 0x604;
constexpr u32 FP_CP_INTERRUPT_STATUS = 0x608;
constexpr u32 FP_CP_INTERRUPT_MASK = 0x60C;
constexpr u32 FP_RESET_CONTROL = 0x610;
constexpr u32 ZARLINK_CFG = 0x101C;
constexpr u32 ZARLINK_STS = 0x1020;
constexpr u32 VATEK_PPS_CTRL = 0x1048;
constexpr u32 PHY10G_SQUELCH_CNTRL = 0x1054;
constexpr u32 FAN_CONTROL = 0x1104;
constexpr u32 FAN_SPEED_0 = 0x1108;
constexpr u32 FAN_SPEED_1 = 0x110C;
constexpr u32 FAN_SPEED_2 = 0x112C;
constexpr u32 SEL_CNTRL = 0x1614;
constexpr u32 SUMMARY = 0x1640;
constexpr u32 CHASSIS_INTERRUPT_STATUS = 0x1644;
constexpr u32 CHASSIS_INTERRUPT_MASK = 0x1648;
constexpr u32 CHASSIS_STATUS = 0x1650;
constexpr u32 MISC_OVR = 0x1654;
constexpr u32 MISC_PENDING_INTR = 0x1658;
constexpr u32 REG_701C = 0x701C;
// Window B.
constexpr u32 CP_I2C_MUX_RESET = 0x0B8;

// rp_prylint_status fields.
constexpr u32 PRYL_CAUSES = 0x4000003Du;       // bits 0, 2-5, 30: write 1 to clear
constexpr u32 PRYL_PEER_STATE_SHIFT = 18;      // bits 18-19
constexpr u32 PRYL_PEER_LOCK = 1u << 20;
constexpr u32 PRYL_PEER_DRIVEN = 0x841F2000u;  // bits 13, 16-20, 26, 31
constexpr u32 PRYL_LOCK = 1u << 28;
// rp_locint_status / rp_locint_mask: the Ethernet PHY's interrupt.
constexpr u32 LOCINT_PHY = 1u << 20;
}  // namespace cpld

struct CpldDesc;

// Window B: only the multiplexer reset register is decoded; its bits drive the
// muxes' reset inputs (see hw/peripherals.h).
class CpldWindowB : public MmioDevice {
 public:
  explicit CpldWindowB(const Clock *clock);
  RegBank &regs() { return regs_; }
  // The board's wiring of cp_i2c_mux_reset, called with the register after each write.
  void on_write(std::function<void(u32)> fn) {
    std::lock_guard<std::mutex> g(lock_);
    out_ = std::move(fn);
  }
  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "cpld-b"; }

 private:
  std::mutex lock_;
  RegBank regs_;
  std::function<void(u32)> out_;
};

class CpldFpga : public PciFunction {
 public:
  CpldFpga(const CpldDesc &desc, const Clock *clock);

  // ---- wires (the test or runner acting as the board) ----
  // Hardware sets status bits (write-1-to-clear registers, or any register).
  void raise_chassis(u32 bits) { set_bits(cpld::CHASSIS_INTERRUPT_STATUS, bits); }
  void raise_local(u32 bits) { set_bits(cpld::RP_LOCINT_STATUS, bits); }
  void set_bits(u32 off, u32 bits);
  // Sets a register as the hardware drives it (read-only inputs included).
  void set(u32 off, u32 val);
  u32 get(u32 off);
  // The power-fail line (MPIC source 1) pulses once.
  void power_fail();
  void connect_power_fail(IrqLine line);
  // The Ethernet PHY's interrupt output: a rising edge latches rp_locint_status
  // bit 20; the level goes on to the SoC (PHY_IRQ_SOURCE) while
  // rp_locint_mask bit 20 is clear.
  void set_phy_int(bool asserted);
  IrqLine phy_int_input() {
    return IrqLine([](void *cpld, unsigned, bool a) { static_cast<CpldFpga *>(cpld)->set_phy_int(a); }, this, 0);
  }
  // The PHY's interrupt as it leaves the CPLD for the SoC.
  void connect_phy_irq(IrqLine line);

  // ---- the peer route processor's side of the hand-shake ----
  void set_peer_state(unsigned state);  // 0 Negotiate .. 3 Nonparticipate
  void set_peer_lock(bool held);
  // The next write that raises this board's lock bit (28) also raises the
  // peer's (20) before anything can read the word back: both took it at once.
  void race_peer_lock_on_next_take() { std::lock_guard<std::mutex> g(lock_); race_lock_ = true; }

  // ---- observation ----
  std::vector<RegWrite> writes() const { return regs_.writes(); }
  std::vector<RegWrite> writes_to(u32 off) const;
  void clear_log() { regs_.clear_log(); }
  unsigned msi_sent() const { return msi_sent_; }
  bool irq_output();
  unsigned unmodelled_accesses() const { return regs_.unmodelled_accesses(); }

  u64 bar_read(unsigned bar, u64 off, unsigned size) override;
  void bar_write(unsigned bar, u64 off, u64 val, unsigned size) override;
  const char *name() const override { return "cpld-fpga"; }

 private:
  bool output_locked() const;
  void update_irq();
  mutable std::mutex lock_;
  RegBank regs_;
  bool irq_out_ = false;
  bool phy_in_ = false, phy_out_ = false;
  IrqLine phy_line_, power_fail_line_;
  bool race_lock_ = false;
  unsigned msi_sent_ = 0;
};

}  // namespace hw
