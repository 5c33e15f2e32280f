// The forwarding ASIC on PCI Express (e7a1:005e): one 128 MiB memory BAR of which
// only the register blocks the driver uses are backed, one MSI for all of its
// interrupt sources, and the master cache through which the internal blocks
// (top block, forwarding-engine block) are reached.
//
// Interrupts: the pending word (0x200) holds one bit per source; the mask word
// (0x204) is changed through mask-set (0x208) and mask-clear (0x20C). The ASIC
// sends its MSI whenever a source becomes pending, enabled and unmasked that was
// not before: a new event on an unmasked source, or unmasking a pending source.
// Source 22 (kiro) is not latched: it follows the forwarding engine's interrupt
// tree (learning caches A and B, the EOAM table).
#pragma once
#include <array>
#include <mutex>
#include <vector>
#include "hw/pci.h"
#include "hw/regbank.h"

namespace hw {

namespace vatek {
constexpr u16 VENDOR = 0xe7a1;
constexpr u16 DEVICE = 0x005e;
constexpr u64 BAR_SIZE = 128ull << 20;
constexpr u32 DEVICE_ID = 0x03ba;

// BAR0 registers.
constexpr u32 ID = 0x0000;
constexpr u32 VERSION = 0x0004;
constexpr u32 PATH_DISABLE = 0x108;
constexpr u32 PATH_ENABLE = 0x10c;
constexpr u32 PENDING = 0x200;
constexpr u32 MASK = 0x204;
constexpr u32 MASK_SET = 0x208;
constexpr u32 MASK_CLR = 0x20c;
constexpr u32 PATH_CTL0 = 0x240;  // bit 0 holds the interrupt path
constexpr u32 PATH_START = 0x300;
constexpr u32 RESET_CTL = 0x310;
constexpr u32 SCRATCH = 0x20104;
constexpr u32 MC_DATA = 0x86000;
constexpr u32 MC_DATA_SIZE = 0x800;
constexpr u32 MC_CONFIG = 0x87800;
constexpr u32 MC_ADDR = 0x87804;
constexpr u32 MC_CMD = 0x87808;
constexpr u32 MC_ERROR = 0x10000000;
constexpr u32 MC_START = 0x80000000;

constexpr u32 KIRO_BIT = 22;

// Internal blocks.
constexpr unsigned BLOCK_FE = 3;
constexpr unsigned BLOCK_TOP = 4;
constexpr u32 TOP_TEMP = 0x20;

// Forwarding-engine block.
constexpr u32 FE_TOP_EN = 0x000010;
constexpr u32 FE_TOP_PEND = 0x000018;
constexpr u32 FE_TOP_CAUSE = 0x00001c;
constexpr u32 FE_B_EN = 0x800010;
constexpr u32 FE_B_PEND = 0x800018;
constexpr u32 FE_B_CAUSE = 0x80001c;
constexpr u32 FE_A_EN = 0xa00010;
constexpr u32 FE_A_EN_CLR = 0xa00014;
constexpr u32 FE_A_PEND = 0xa00018;
constexpr u32 FE_A_CAUSE = 0xa0001c;
constexpr u32 FE_A_PEND_EOAM = 0x2000;
constexpr u32 FE_A_PEND_LEARN = 0x00200000;
constexpr u32 FE_B_PEND_LEARN = 0x8;
constexpr u32 CACHE_A_VALID = 0xa80048;
constexpr u32 CACHE_A_ACK = 0xa80068;
constexpr u32 CACHE_A_INT_EN = 0xa8006c;
constexpr u32 CACHE_A_INT_DIS = 0xa80070;
constexpr u32 CACHE_A_ENTRIES = 0xa90000;
constexpr u32 CACHE_B_VALID = 0x9c0064;
constexpr u32 CACHE_B_ACK = 0x9c0038;
constexpr u32 CACHE_B_INT_EN = 0x9c003c;
constexpr u32 CACHE_B_INT_DIS = 0x9c0040;
constexpr u32 CACHE_B_ENTRIES = 0x9c8000;
constexpr unsigned CACHE_ENTRIES = 128;
constexpr unsigned CACHE_ENTRY_WORDS = 8;
constexpr u32 EOAM_VALID = 0x30000200;
constexpr u32 EOAM_ACK_CTL = 0x30000208;
constexpr u32 EOAM_ACK_MASK = 0x3000020c;
constexpr u32 EOAM_TABLE = 0x30004800;
constexpr unsigned EOAM_ENTRIES = 32;
}  // namespace vatek

// One access to BAR0 as the ASIC saw it, with the virtual time.
struct VatekAccess {
  u64 t_ns;
  u32 offset;
  u32 value;
  bool write;
};

class VatekAsic : public PciFunction {
 public:
  explicit VatekAsic(u64 bar_size = vatek::BAR_SIZE);

  u64 bar_read(unsigned bar, u64 off, unsigned size) override;
  void bar_write(unsigned bar, u64 off, u64 val, unsigned size) override;
  const char *name() const override { return "vatek-asic"; }

  // Wires: what happens inside the chip.
  void raise_irq(u32 bits);  // sources become pending (bit 22 is not latched)
  void lower_irq(u32 bits);
  // A learning cache (0: A, 1: B) takes an entry; false when it has no free slot.
  bool learn_mac(unsigned cache, const std::array<u32, vatek::CACHE_ENTRY_WORDS> &entry);
  // The EOAM table takes an event word; false when it is full.
  bool eoam_event(u32 word);
  void set_temperature(u32 v);
  void set_device_id(u32 v);
  // Master-cache errors: bit 28 set now with this failing address, or set by the
  // next data access of a transfer.
  void inject_mc_error(u32 addr);
  void fail_next_mc_transfer();

  // State as the chip holds it.
  u32 reg(u32 off);        // a BAR0 register
  u32 top_reg(u32 addr);   // top block
  u32 fe_reg(u32 addr);    // forwarding-engine block
  unsigned cache_used(unsigned cache);
  unsigned eoam_used();
  bool path_enabled();
  unsigned msis() const;
  unsigned unmodelled() const;
  std::vector<VatekAccess> log() const;
  std::vector<VatekAccess> writes() const;
  void clear_log();

 private:
  u32 read_locked(u32 off);
  bool write_locked(u32 off, u32 val);
  u32 block_read(unsigned block, u32 addr);
  void block_write(unsigned block, u32 addr, u32 val);
  u32 fe_read(u32 addr);
  void fe_write(u32 addr, u32 val);
  u32 kiro_level() const;
  u32 pending_word() const;
  // Recomputes the interrupt output; true when the MSI must be sent.
  bool update_irq();
  void send(bool fire);
  u64 now() const;

  struct Cache {
    u32 valid_reg, entries_reg, int_en_reg, int_dis_reg, ack_reg;
    u32 pend_reg, pend_bit;
    bool int_en = false;
    std::array<std::array<u32, vatek::CACHE_ENTRY_WORDS>, vatek::CACHE_ENTRIES> e{};
  };
  void learned(Cache &c);

  mutable std::mutex lock_;
  RegBank regs_, top_, fe_;
  Cache caches_[2];
  std::array<u32, vatek::EOAM_ENTRIES> eoam_{};
  u32 active_ = 0;  // pending & unmasked sources while the path is enabled
  bool path_on_ = false;
  // The transfer set up by the last master-cache command.
  bool mc_active_ = false;
  unsigned mc_block_ = 0, mc_count_ = 0;
  u32 mc_addr_ = 0;
  bool mc_fail_next_ = false;
  unsigned msis_ = 0, unmodelled_ = 0;
  std::vector<VatekAccess> log_;
};

}  // namespace hw
