// Time: the per-CPU tick, jiffies and the time base, the wall clock and the
// discrete-event clock. Timers are in timer.cpp, softirqs in softirq.cpp.
//
// Virtual time belongs to the machine and moves only when the test or the
// runner advances the clock, or a CPU busy-waits (udelay and friends); the
// machine fires its events on the way (hw/events.h). Each 4 ms of it (HZ 250)
// the decrementers of both CPUs expire, as machine events: jiffies and the wall
// clock move at once (the boot CPU's do_timer), each CPU's tick charges the task
// running on it as update_process_times does, and each CPU takes its tick
// interrupt as it takes any other (kernel/cpu.cpp), running the timers on the
// way out. Softirqs and tasklets belong to the CPU that raised them and run on
// interrupt exit, at local_bh_enable, or in that CPU's ksoftirqd.
//
// Discrete-event mode (the default): when every thread of the board waits and a
// timer or a device's machine event is due, the clock jumps straight to the
// first, so a timeout expires instead of hanging; a board that waits with no
// timer due, or only for timers that re-arm themselves, is reported as stuck.

#include "hw/machine.h"

#include "asm/time.h"
#include "kernel/host/host.h"
#include "kernel/cpu.h"
#include "kernel/sched.h"
#include "kernel/sched_internal.h"
#include "kernel/time.h"
#include "kernel/timer.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/err.h"
#include "linux/kthread.h"
#include "linux/sched.h"
#include "linux/time.h"
#include "linux/timer.h"
#include "platform/syspage.h"
#include "sim/sim.h"
#include "tova/devices.h"

// This file keeps jiffies: it reaches the word by its own name, storing it
// under clock_lock and reading it with explicit atomics where unlocked.
#undef jiffies

extern "C" {

EXPORT_SYMBOL(jiffies);
volatile unsigned long jiffies = INITIAL_JIFFIES;
EXPORT_SYMBOL(jiffies_64);
u64 jiffies_64 = (u64)INITIAL_JIFFIES;
EXPORT_SYMBOL(ppc_tb_freq);
unsigned long ppc_tb_freq;
EXPORT_SYMBOL(tb_ticks_per_jiffy);
unsigned long tb_ticks_per_jiffy;
EXPORT_SYMBOL(xtime);
struct timespec xtime;

// Hooks run on every tick of the boot CPU after jiffies moved (the kernel image adds its own).
void (*tick_hooks[4])(void);

}  // extern "C"

namespace {

constexpr u64 TICK_NS = 1000000000ull / HZ;
constexpr u64 NSEC_PER_SEC_ = 1000000000ull;
struct host_mutex clock_lock = HOST_MUTEX_INIT;
u64 next_tick_ns = TICK_NS;      // guarded by clock_lock
s64 wall_offset_ns;              // wall clock minus the machine clock, in ns
unsigned xtime_seq;              // odd while xtime is being written
int clock_discrete = 1;

hw::Clock &machine_clock() { return hw::Machine::instance()->clock(); }

void xtime_update(void) {
  u64 ns = (u64)((s64)machine_clock().now_ns() + __atomic_load_n(&wall_offset_ns, __ATOMIC_SEQ_CST));
  __atomic_add_fetch(&xtime_seq, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&xtime.tv_sec, (time_t)(ns / NSEC_PER_SEC_), __ATOMIC_RELAXED);
  __atomic_store_n(&xtime.tv_nsec, (long)(ns % NSEC_PER_SEC_), __ATOMIC_RELAXED);
  __atomic_add_fetch(&xtime_seq, 1, __ATOMIC_SEQ_CST);
}

// Moves the clock to `target`: the machine fires what is due on the way, in
// board-time order, the CPUs' decrementers among them. No lock is held while
// the CPUs take their ticks.
// A board stopped by a panic keeps its time.
void clock_advance_to(u64 target) {
  if (board_stopped()) return;
  hw::Machine::instance()->events().run_until(target);
}

// The decrementer exception of a CPU (its expiry reloads it: one every tick).
// The boot CPU's keeps the time first (do_timer: jiffies, the wall clock);
// each CPU then takes its tick interrupt as it takes any other.
// do_timer, under clock_lock: jiffies and the wall time move, then the
// board's uptime in the syspage follows.
void do_timer(unsigned long ticks) {
  // Other CPUs read jiffies without a lock: one word, stored whole.
  __atomic_store_n(&jiffies_64, jiffies_64 + ticks, __ATOMIC_RELAXED);
  __atomic_store_n(&jiffies, jiffies + ticks, __ATOMIC_RELAXED);
  xtime_update();
  syspage_update_uptime(jiffies_64);
}

void decrementer_exception(unsigned cpu) {
  if (cpu == 0) {
    host_mutex_guard g(&clock_lock);
    next_tick_ns += TICK_NS;
    do_timer(1);
  }
  cpu_tick_signal((int)cpu);
}

void clock_advance(u64 ns) { clock_advance_to(machine_clock().now_ns() + ns); }

}  // namespace

extern "C" {

int tick_hook_register(void (*fn)(void)) {
  for (auto &h : tick_hooks)
    if (!h) {
      h = fn;
      return 0;
    }
  return -ENOSPC;
}

void time_init(void) {
  tb_ticks_per_jiffy = ppc_tb_freq / HZ;
  {
    host_mutex_guard g(&clock_lock);
    next_tick_ns = machine_clock().now_ns() / TICK_NS * TICK_NS + TICK_NS;
    xtime_update();
  }
  // Each CPU's decrementer, loaded with a jiffy's time-base ticks and
  // auto-reload, expires on the same tick boundaries.
  hw::Cores &cores = hw::Machine::instance()->cores();
  cores.set_decrementer_vector(decrementer_exception);
  for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) cores.start_decrementer(cpu, next_tick_ns, TICK_NS);
}

// The decrementer interrupt of the CPU this thread holds.
void timer_interrupt(int cpu) {
  unsigned long flags = arch_local_irq_save();
  irq_enter();
  if (cpu == 0)
    for (auto h : tick_hooks)
      if (h) h();
  raise_softirq_irqoff(TIMER_SOFTIRQ);
  irq_exit();
  arch_local_irq_restore(flags);
}

// update_process_times: a tick of user time, or of system time (in the
// kernel, or in a system call).
// An exporting task's slot in the syspage follows at once.
void account_tick(struct task_struct *p, int user) {
  __atomic_fetch_add(user ? &p->utime : &p->stime, 1, __ATOMIC_RELAXED);
  update_export_task_ustime(p);
}

EXPORT_SYMBOL(get_tb);
u64 get_tb(void) {
  u64 ns = machine_clock().now_ns();
  // Split to stay within 64 bits on a 32-bit core.
  return ns / 1000000000u * ppc_tb_freq + ns % 1000000000u * ppc_tb_freq / 1000000000u;
}

void generic_calibrate_decr(void) {}

// ---- the wall clock ----

EXPORT_SYMBOL(getnstimeofday);
void getnstimeofday(struct timespec *ts) {
  u64 ns = (u64)((s64)machine_clock().now_ns() + __atomic_load_n(&wall_offset_ns, __ATOMIC_SEQ_CST));
  ts->tv_sec = (time_t)(ns / NSEC_PER_SEC_);
  ts->tv_nsec = (long)(ns % NSEC_PER_SEC_);
}

EXPORT_SYMBOL(do_gettimeofday);
void do_gettimeofday(struct timeval *tv) {
  struct timespec ts;
  getnstimeofday(&ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
}

EXPORT_SYMBOL(do_settimeofday);
int do_settimeofday(struct timespec *tv) {
  if (tv->tv_sec < 0 || tv->tv_nsec < 0 || (u64)tv->tv_nsec >= NSEC_PER_SEC_) return -EINVAL;
  {
    host_mutex_guard g(&clock_lock);
    s64 ns = (s64)tv->tv_sec * (s64)NSEC_PER_SEC_ + tv->tv_nsec;
    __atomic_store_n(&wall_offset_ns, ns - (s64)machine_clock().now_ns(), __ATOMIC_SEQ_CST);
    xtime_update();
  }
  // The board writes every new time to its RTC.
  qel_rtc_time_was_set();
  return 0;
}

// The wall clock as of the last tick.
EXPORT_SYMBOL(current_kernel_time);
struct timespec current_kernel_time(void) {
  struct timespec ts;
  unsigned seq;
  do {
    while ((seq = __atomic_load_n(&xtime_seq, __ATOMIC_SEQ_CST)) & 1) {}
    ts.tv_sec = __atomic_load_n(&xtime.tv_sec, __ATOMIC_RELAXED);
    ts.tv_nsec = __atomic_load_n(&xtime.tv_nsec, __ATOMIC_RELAXED);
  } while (__atomic_load_n(&xtime_seq, __ATOMIC_SEQ_CST) != seq);
  return ts;
}

EXPORT_SYMBOL(get_seconds);
unsigned long get_seconds(void) { return (unsigned long)current_kernel_time().tv_sec; }

void sim_wall_clock_set(u64 epoch_ns) {
  struct timespec ts = {.tv_sec = (time_t)(epoch_ns / NSEC_PER_SEC_), .tv_nsec = (long)(epoch_ns % NSEC_PER_SEC_)};
  do_settimeofday(&ts);
}

// ---- the clock, from outside ----

void sim_clock_advance_ns(u64 ns) { clock_advance(ns); }
void sim_clock_advance_jiffies(unsigned long n) { clock_advance((u64)n * TICK_NS); }
u64 sim_clock_ns(void) { return machine_clock().now_ns(); }

int sim_clock_discrete(int on) { return __atomic_exchange_n(&clock_discrete, on, __ATOMIC_SEQ_CST); }

int clock_discrete_mode(void) { return __atomic_load_n(&clock_discrete, __ATOMIC_SEQ_CST); }

// Every thread of the board waits (the caller is the last to go to sleep):
// jump to the first kernel timer or machine event that is due, or report the
// board stuck. A board kept moving only by timers that re-arm themselves (a
// PHY polled every second) with no task woken between the jumps is stuck too:
// after STUCK_JUMPS such jumps in a row it is reported once and the clock
// stays. 1 when the clock moved.
int clock_board_idle(void) {
  constexpr unsigned STUCK_JUMPS = 32;
  static unsigned idle_jumps;           // guarded by des_lock(), as every caller
  static unsigned long wakes_seen;
  for (int moved = 0;; moved = 1) {
    if (board_stopped()) return moved;
    unsigned long expires = 0;
    int only_repeating = 1;
    bool have = timer_next_expiry(&expires, &only_repeating);
    hw::u64 event_ns = 0;
    bool event = hw::Machine::instance()->events().next_due(&event_ns, true);
    unsigned long now = __atomic_load_n(&jiffies, __ATOMIC_RELAXED);
    if (!have && !event) {
      board_report_stuck();
      return moved;
    }
    unsigned long wakes = sched_user_wakes();
    if (event || !only_repeating || wakes != wakes_seen) idle_jumps = 0;
    wakes_seen = wakes;
    if (idle_jumps >= STUCK_JUMPS) return moved;
    if (++idle_jumps == STUCK_JUMPS) {
      printk(KERN_ERR "sim: only timers that re-arm themselves are due and they wake no task\n");
      board_report_stuck();
      return moved;
    }
    u64 target = ~0ull;
    if (have) {
      host_mutex_guard c(&clock_lock);
      long ahead = (long)(expires - now);
      target = next_tick_ns + (ahead > 1 ? (u64)(ahead - 1) * TICK_NS : 0);
    }
    bool to_event = event && event_ns < target;
    if (to_event) target = event_ns;
    clock_advance_to(target);
    // The caller itself woken by what fired is a task woken too.
    // (A thread leaving the board has no task by now.)
    struct task_struct *self = sched_current_or_null();
    bool woken = self && __atomic_load_n(&self->state, __ATOMIC_SEQ_CST) == TASK_RUNNING;
    if (woken && !(self->flags & PF_KTHREAD)) idle_jumps = 0;
    // A device's event that woke nobody leaves the board as idle as it was:
    // on to the next one (the caller may be a thread leaving the board, which
    // does not come back here).
    if (!to_event || woken || !board_idle(1)) return 1;
  }
}

EXPORT_SYMBOL(msecs_to_jiffies);
unsigned long msecs_to_jiffies(unsigned int m) { return (m + (1000 / HZ) - 1) / (1000 / HZ); }
EXPORT_SYMBOL(usecs_to_jiffies);
unsigned long usecs_to_jiffies(unsigned int u) { return (u + (1000000 / HZ) - 1) / (1000000 / HZ); }
EXPORT_SYMBOL(jiffies_to_msecs);
unsigned int jiffies_to_msecs(unsigned long j) { return (unsigned int)(j * (1000 / HZ)); }
EXPORT_SYMBOL(jiffies_to_usecs);
unsigned int jiffies_to_usecs(unsigned long j) { return (unsigned int)(j * (1000000 / HZ)); }
EXPORT_SYMBOL(get_jiffies_64);
u64 get_jiffies_64(void) { return __atomic_load_n(&jiffies_64, __ATOMIC_RELAXED); }

// A CPU that busy-waits lets time pass, ticks included.
EXPORT_SYMBOL(udelay);
void udelay(unsigned long usecs) { clock_advance((u64)usecs * 1000); }
EXPORT_SYMBOL(ndelay);
void ndelay(unsigned long nsecs) { clock_advance(nsecs); }
// The panicking core's wait: the board is stopped, so nothing is fired on
// the way; the time still passes.
void panic_spin_ms(unsigned long ms) { machine_clock().spin((u64)ms * 1000000); }

EXPORT_SYMBOL(mdelay);
void mdelay(unsigned long msecs) { clock_advance((u64)msecs * 1000000); }

}  // extern "C"
