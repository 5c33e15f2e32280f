// The e500 cores as the kernel sees them beyond their identity: the
// machine-check syndrome and address registers, the machine-check exception
// itself (raised at a physical address, in user or kernel mode), the boot-page
// translation of the local-access block, the coherency module's boot hold-off,
// the second core's spin loop on its spin-table entry, and each core's
// decrementer (a machine event in board time).
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include "hw/base.h"
#include "hw/events.h"
#include "hw/regbank.h"

namespace hw {

class Machine;

// SPR numbers of the machine-check registers.
constexpr unsigned SPR_MCARU = 569;
constexpr unsigned SPR_MCSR = 572;
constexpr unsigned SPR_MCAR = 573;
// MCSR causes the models raise.
constexpr u32 MCSR_MCP_INPUT = 0x80000000;      // external machine-check input
constexpr u32 MCSR_READ_ADDR_ERR = 0x00000040; // read error on the bus
constexpr u32 MCSR_WRITE_ADDR_ERR = 0x00000020; // write error on the bus
// MSR bits of the saved state.
constexpr u32 MSRB_CE = 0x00020000, MSRB_EE = 0x00008000, MSRB_PR = 0x00004000, MSRB_ME = 0x00001000;

// What the core saves when it takes a machine check.
struct MachineCheckEntry {
  unsigned cpu;
  u32 nip;  // the interrupted instruction
  u32 msr;  // the interrupted MSR
};

constexpr unsigned NR_CORES = 2;

// The local-access block at CCSR + 0: only BPTR is modelled.
constexpr u32 LAW_BLOCK_OFFSET = 0x0;
constexpr u32 BPTR = 0x20;
constexpr u32 BPTR_EN = 0x80000000;
// The e500 coherency module at CCSR + 0x1000: EEBPCR holds the cores' boot hold-off.
constexpr u32 ECM_OFFSET = 0x1000;
constexpr u32 EEBPCR = 0x10;
constexpr u32 EEBPCR_CPU_EN(unsigned hw_cpu) { return 0x01000000u << hw_cpu; }
// The boot page the cores start from after a reset, translated by BPTR.
constexpr u32 BOOT_PAGE = 0xfffff000;
constexpr u32 BOOT_PAGE_SPIN = 0x180;  // the monitor's spin entries in its boot page

// Spin-table entry (big endian, 0x20 bytes).
namespace spin {
constexpr u32 ADDR_HI = 0x00, ADDR_LO = 0x04, R3_HI = 0x08, R3_LO = 0x0c, PIR = 0x14, SIZE = 0x20;
}

class Cores {
 public:
  // A core released from a spin entry starts at `entry`; `pir` and `r3` are what
  // the releasing code left in the entry.
  using StartFn = std::function<void(unsigned cpu, u32 entry, u32 pir, u64 r3)>;
  using MachineCheckFn = std::function<void(const MachineCheckEntry &)>;

  Cores(Machine *m, const Clock *clock);

  // ---- machine check ----
  u32 mfspr(unsigned cpu, unsigned spr);
  void mtspr(unsigned cpu, unsigned spr, u32 val);
  // The vector the kernel installs.
  void set_machine_check_vector(MachineCheckFn fn) { mchk_vector_ = std::move(fn); }
  // Wire: an access of the core at physical address pa failed; the core latches
  // the address and the cause and takes the machine check at once.
  void machine_check(unsigned cpu, u64 pa, bool user, u32 nip, u32 cause = MCSR_READ_ADDR_ERR);

  // ---- decrementer ----
  // The decrementer exception's vector the kernel installs (run on the thread
  // that moves the clock past the expiry).
  using DecrementerFn = void (*)(unsigned cpu);
  void set_decrementer_vector(DecrementerFn fn) { dec_vector_.store(fn); }
  // DEC loaded with auto-reload on (TCR[ARE], DECAR = the period): the core's
  // decrementer expires at first_ns and every period_ns after it.
  void start_decrementer(unsigned cpu, u64 first_ns, u64 period_ns);
  void stop_decrementer(unsigned cpu);

  // ---- secondary cores ----
  void set_start(StartFn fn) { start_ = std::move(fn); }
  // The boot monitor's hand-off: core n spins on the entry at pa.
  void spin_on(unsigned cpu, u32 pa);
  // RAM written by a bus cycle: a spinning core sees its entry change.
  void ram_written(u64 pa, unsigned size);
  // Reset of a core (through the MPIC): back to the boot page's spin loop.
  void reset_core(unsigned cpu);
  bool running(unsigned cpu) const;
  unsigned starts(unsigned cpu) const;

  RegBank &law() { return law_; }
  RegBank &ecm() { return ecm_; }
  MmioDevice *law_block() { return &law_dev_; }
  MmioDevice *ecm_block() { return &ecm_dev_; }

 private:
  struct Block : MmioDevice {
    Cores *c;
    RegBank *bank;
    const char *nm;
    Block(Cores *c, RegBank *b, const char *n) : c(c), bank(b), nm(n) {}
    u64 mmio_read(u64 off, unsigned size) override;
    void mmio_write(u64 off, u64 val, unsigned size) override;
    const char *mmio_name() const override { return nm; }
  };
  struct BootPageWindow : MmioDevice {
    Cores *c;
    explicit BootPageWindow(Cores *c) : c(c) {}
    u64 mmio_read(u64 off, unsigned size) override;
    void mmio_write(u64 off, u64 val, unsigned size) override;
    const char *mmio_name() const override { return "boot-page"; }
  };
  struct Core {
    u32 spin_pa = 0;  // 0: not spinning
    bool running = false;
    unsigned starts = 0;
  };
  struct Decrementer {
    Cores *c;
    unsigned cpu;
    u64 period_ns = 0;  // 0: stopped
    EventQueue::Id event = 0;
  };
  static void decrementer_expired(void *cookie, u64 due_ns);
  void bptr_written(u32 old);
  void check_entry(unsigned cpu);
  void set_spin(unsigned cpu, u32 pa);
  Machine *m_;
  RegBank spr_[NR_CORES];
  RegBank law_, ecm_;
  Block law_dev_, ecm_dev_;
  BootPageWindow boot_page_;
  mutable std::recursive_mutex lock_;
  Core core_[NR_CORES];
  std::atomic<unsigned> spinning_{0};  // cores with a spin_pa, set under lock_
  StartFn start_;
  MachineCheckFn mchk_vector_;
  std::mutex dec_lock_;
  Decrementer dec_[NR_CORES];
  std::atomic<DecrementerFn> dec_vector_{nullptr};
};

}  // namespace hw
