// The e500 core's Book-E timer facilities beside the decrementer: the time
// base a core may rewrite, TCR and TSR, and the watchdog that times out on a
// time-base bit.
//
// At each time-out (the selected bit going from 0 to 1):
//   ENW clear          -> ENW set (the next time-out is "enabled");
//   ENW set, WIS clear -> WIS set; with TCR[WIE] the core takes its
//                         watchdog (critical) interrupt;
//   ENW and WIS set    -> with TCR[WRC] non-zero, TSR[WRS] takes WRC and the
//                         reset output fires; with WRC zero nothing happens.
// Software clears ENW and WIS by writing ones to TSR (a stroke). TCR[WRC] can
// be set by software but not cleared: once non-zero, only a reset clears it,
// so a watchdog once armed for a reset keeps that action whatever is written
// to TCR later.
#include <cstdio>

#include "hw/e500.h"
#include "hw/machine.h"

namespace hw {

namespace {
constexpr u64 kNsPerSec = 1000000000u;
}  // namespace

// The clock's ticks at ns: ns * freq / 1e9 without a 128-bit product (the
// board's 32-bit cores have none), split at whole seconds.
u64 Cores::tb_at(const Watchdog &w, u64 ns) const {
  const u64 ticks = (ns / kNsPerSec) * tb_freq_ + (ns % kNsPerSec) * tb_freq_ / kNsPerSec;
  return ticks + (u64)w.tb_offset;
}

u64 Cores::time_base(unsigned cpu) const {
  if (cpu >= NR_CORES) return 0;
  std::lock_guard<std::mutex> g(wdt_lock_);
  return tb_at(wdt_[cpu], clock_->now_ns());
}

unsigned Cores::watchdog_timeouts(unsigned cpu) const {
  if (cpu >= NR_CORES) return 0;
  std::lock_guard<std::mutex> g(wdt_lock_);
  return wdt_[cpu].timeouts;
}

// WRC can only go from zero to a value; every other field takes what is written.
u32 Cores::tcr_write(unsigned cpu, u32 val) {
  u32 old = spr_[cpu].get(SPR_TCR);
  if (old & TCR_WRC) val = (val & ~TCR_WRC) | (old & TCR_WRC);
  return val;
}

// The next time-out of the core's watchdog, from the time base's current
// value and the period in TCR.
void Cores::schedule_watchdog_locked(unsigned cpu) {
  Watchdog &w = wdt_[cpu];
  if (w.event) m_->events().cancel(w.event);
  w.event = 0;
  const unsigned field = tcr_wdt_field(spr_[cpu].get(SPR_TCR));
  if (w.disabled || field == 0) return;  // bit 63 of the time base: not in this board's life
  const unsigned bit = 64 - field;       // period 2^bit ticks
  const u64 now = clock_->now_ns(), tb = tb_at(w, now);
  // The next multiple of the period above tb; past 2^64 it never comes.
  const u64 periods = (tb >> bit) + 1;
  if (periods > (~0ull >> bit)) return;
  const u64 next_tb = periods << bit;
  // The first nanosecond at which the clock's ticks reach next_tb (the time
  // base is the clock's ticks plus the core's offset).
  u64 due = now;
  if (w.tb_offset < 0 || next_tb > (u64)w.tb_offset) {
    const u64 back = w.tb_offset < 0 ? (u64)0 - (u64)w.tb_offset : 0;
    if (w.tb_offset < 0 && next_tb > ~0ull - back) return;
    const u64 clock_ticks = w.tb_offset < 0 ? next_tb + back : next_tb - (u64)w.tb_offset;
    const u64 secs = clock_ticks / tb_freq_, rest = clock_ticks % tb_freq_;
    if (secs > (~0ull / 2) / kNsPerSec) return;
    due = secs * kNsPerSec + (rest * kNsPerSec + tb_freq_ - 1) / tb_freq_;
  }
  if (due < now) due = now;
  if (due > ~0ull / 2) return;
  w.due_ns = due;
  w.event = m_->events().schedule(due, watchdog_expired, &w);
}

void Cores::watchdog_expired(void *cookie, u64 due_ns) {
  Watchdog &w = *static_cast<Watchdog *>(cookie);
  Cores *c = w.c;
  bool interrupt = false, reset = false;
  u32 wrc = 0;
  {
    std::lock_guard<std::mutex> g(c->wdt_lock_);
    w.event = 0;
    if (w.disabled) return;
    RegBank &r = c->spr_[w.cpu];
    const u32 tsr = r.get(SPR_TSR), tcr = r.get(SPR_TCR);
    w.timeouts++;
    if (!(tsr & TSR_ENW)) {
      r.set(SPR_TSR, tsr | TSR_ENW);
    } else if (!(tsr & TSR_WIS)) {
      r.set(SPR_TSR, tsr | TSR_WIS);
      interrupt = tcr & TCR_WIE;
    } else if (tcr & TCR_WRC) {
      wrc = (tcr & TCR_WRC) >> 28;
      r.set(SPR_TSR, (tsr & ~TSR_WRS) | (tcr & TCR_WRC));
      reset = true;
      // A core whose watchdog times out into its reset at the same instant
      // records it too: the cores count the same time base.
      for (Watchdog &o : c->wdt_) {
        if (&o == &w || !o.event || o.disabled || o.due_ns != due_ns) continue;
        RegBank &ro = c->spr_[o.cpu];
        const u32 otsr = ro.get(SPR_TSR), otcr = ro.get(SPR_TCR);
        if ((otsr & TSR_ENW) && (otsr & TSR_WIS) && (otcr & TCR_WRC))
          ro.set(SPR_TSR, (otsr & ~TSR_WRS) | (otcr & TCR_WRC));
      }
    }
    if (!reset) c->schedule_watchdog_locked(w.cpu);
  }
  if (reset) {
    if (c->wdt_reset_) c->wdt_reset_(w.cpu, wrc);
    return;
  }
  if (interrupt)
    if (WatchdogFn fn = c->wdt_vector_.load()) fn(w.cpu);
}

void Cores::hard_reset() {
  for (unsigned n = 0; n < NR_CORES; n++) stop_decrementer(n);
  hard_reset_locked();
  if (halted_) halted_();
}

void Cores::hard_reset_locked() {
  std::lock_guard<std::mutex> g(wdt_lock_);
  for (unsigned n = 0; n < NR_CORES; n++) {
    Watchdog &w = wdt_[n];
    if (w.event) m_->events().cancel(w.event);
    w.event = 0;
    w.tb_offset = 0;
    w.disabled = true;  // held in reset until the next power-on
    const u32 wrs = spr_[n].get(SPR_TSR) & TSR_WRS;
    spr_[n].set(SPR_TCR, 0);
    spr_[n].set(SPR_TSR, wrs);
  }
}

void Cores::set_reset_status(unsigned cpu, u32 wrs) {
  if (cpu >= NR_CORES) return;
  std::lock_guard<std::mutex> g(wdt_lock_);
  spr_[cpu].set(SPR_TSR, (spr_[cpu].get(SPR_TSR) & ~TSR_WRS) | (wrs & TSR_WRS));
}

void Cores::set_disabled(unsigned cpu, bool off) {
  if (cpu >= NR_CORES) return;
  if (off) stop_decrementer(cpu);
  {
    std::lock_guard<std::mutex> g(wdt_lock_);
    wdt_[cpu].disabled = off;
    schedule_watchdog_locked(cpu);
  }
  if (off && halted_) halted_();
}

bool Cores::disabled(unsigned cpu) const {
  if (cpu >= NR_CORES) return true;
  std::lock_guard<std::mutex> g(wdt_lock_);
  return wdt_[cpu].disabled;
}

}  // namespace hw
