// The e500 cores as the kernel sees them beyond their identity: the
// machine-check syndrome and address registers, the machine-check exception
// itself (raised at a physical address, in user or kernel mode), the boot-page
// translation of the local-access block, the coherency module's boot hold-off,
// the second core's spin loop on its spin-table entry, and each core's
// decrementer (a machine event in board time), and each core's Book-E timer
// registers with the watchdog on the time base (hw/booke_timer.cpp).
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
// The Book-E timer registers: status, control, the time base's write halves and
// the scratch register SPRG3.
constexpr unsigned SPR_TSR = 336;
constexpr unsigned SPR_TCR = 340;
constexpr unsigned SPR_TBL_W = 284;
constexpr unsigned SPR_TBU_W = 285;
constexpr unsigned SPR_SPRG3 = 275;
// TCR: watchdog period (WP, with its extension WPEXT), reset control, interrupt enable.
constexpr u32 TCR_WP = 0xc0000000, TCR_WRC = 0x30000000, TCR_WIE = 0x08000000, TCR_WPEXT = 0x001e0000;
// TSR (bits clear by writing 1): next watchdog time-out enabled, watchdog
// interrupt status, the watchdog reset status (what WRC held at the last
// watchdog reset; kept across that reset).
constexpr u32 TSR_ENW = 0x80000000, TSR_WIS = 0x40000000, TSR_WRS = 0x30000000;
// The six-bit period field WPEXT:WP of a TCR value: the watchdog times out each
// time time-base bit (63 - field), counted from the least significant, goes
// from 0 to 1, so every 2^(64 - field) ticks; field 0 never in practice.
constexpr unsigned tcr_wdt_field(u32 tcr) { return ((tcr & TCR_WP) >> 30) | ((tcr & TCR_WPEXT) >> 15); }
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

  // ---- Book-E timer and watchdog ----
  // The core's critical input from its watchdog (TSR[WIS] set with TCR[WIE]):
  // the kernel's vector, run on the thread that moves the clock past the time-out.
  using WatchdogFn = void (*)(unsigned cpu);
  void set_watchdog_vector(WatchdogFn fn) { wdt_vector_.store(fn); }
  // The watchdog's reset output: a time-out with ENW and WIS both set and
  // TCR[WRC] non-zero; TSR[WRS] has taken WRC.
  using WatchdogResetFn = std::function<void(unsigned cpu, u32 wrc)>;
  void connect_watchdog_reset(WatchdogResetFn fn) { wdt_reset_ = std::move(fn); }
  // The time base of a core (ticks of the machine's time-base frequency),
  // which software may rewrite (mtspr TBL/TBU).
  u64 time_base(unsigned cpu) const;
  unsigned watchdog_timeouts(unsigned cpu) const;
  // A reset of the whole SoC: every core's timer registers go to their reset
  // values but TSR[WRS], which keeps what the last watchdog reset set; the
  // watchdogs and decrementers stop.
  void hard_reset();
  // Power-on after a reset: TSR[WRS] as the last watchdog reset left it.
  void set_reset_status(unsigned cpu, u32 wrs);
  // DEVDISR's core bits: a disabled core runs nothing more (no decrementer,
  // no watchdog, no interrupt taken) until the next reset.
  void set_disabled(unsigned cpu, bool off);
  // Told (outside the lock) each time a core is disabled or the SoC resets.
  void connect_halted(std::function<void()> fn) { halted_ = std::move(fn); }
  bool disabled(unsigned cpu) const;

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
  struct Watchdog {
    Cores *c;
    unsigned cpu;
    s64 tb_offset = 0;       // time base = clock ticks + offset
    EventQueue::Id event = 0;
    u64 due_ns = 0;  // of the event
    unsigned timeouts = 0;
    bool disabled = false;
  };
  static void decrementer_expired(void *cookie, u64 due_ns);
  static void watchdog_expired(void *cookie, u64 due_ns);
  u64 tb_at(const Watchdog &w, u64 ns) const;
  void schedule_watchdog_locked(unsigned cpu);
  void hard_reset_locked();
  u32 tcr_write(unsigned cpu, u32 val);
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
  mutable std::mutex wdt_lock_;  // TCR, TSR and the time base of every core
  Watchdog wdt_[NR_CORES];
  std::atomic<WatchdogFn> wdt_vector_{nullptr};
  WatchdogResetFn wdt_reset_;
  std::function<void()> halted_;
  const Clock *clock_;
  u32 tb_freq_ = 1;
 public:
  void set_tb_freq(u32 f) { tb_freq_ = f ? f : 1; }
};

}  // namespace hw
