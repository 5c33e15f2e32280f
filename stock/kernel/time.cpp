// Time: the per-CPU tick, jiffies and the time base, the wall clock. The
// discrete-event clock's jumps are in discrete_clock.cpp. Timers are in timer.cpp, softirqs in softirq.cpp.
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
// Discrete-event mode (the default; discrete_clock.cpp): when every thread of
// the board waits and a timer or a device's machine event is due, the clock
// jumps straight to the first, so a timeout expires instead of hanging; a board
// that waits with no timer due, or only for timers that re-arm themselves, is
// reported as stuck.

#include <atomic>

#include "arch/machine.h"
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

void xtime_update(void) {
  u64 ns = (u64)((s64)machine_time_ns() + __atomic_load_n(&wall_offset_ns, __ATOMIC_SEQ_CST));
  __atomic_add_fetch(&xtime_seq, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&xtime.tv_sec, (time_t)(ns / NSEC_PER_SEC_), __ATOMIC_RELAXED);
  __atomic_store_n(&xtime.tv_nsec, (long)(ns % NSEC_PER_SEC_), __ATOMIC_RELAXED);
  __atomic_add_fetch(&xtime_seq, 1, __ATOMIC_SEQ_CST);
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

}  // namespace

extern "C" {

// Moves the clock to `target`: the machine fires what is due on the way, in
// board-time order, the CPUs' decrementers among them. No lock is held while
// the CPUs take their ticks.
// A board stopped by a panic keeps its time.
void clock_advance_to(u64 target) {
  if (board_stopped()) return;
  machine_run_until(target);
}

static void clock_advance(u64 ns) { clock_advance_to(machine_time_ns() + ns); }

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
    next_tick_ns = machine_time_ns() / TICK_NS * TICK_NS + TICK_NS;
    xtime_update();
  }
  // Each CPU's decrementer, loaded with a jiffy's time-base ticks and
  // auto-reload, expires on the same tick boundaries.
  machine_decrementer_vector(decrementer_exception);
  for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) machine_decrementer_start(cpu, next_tick_ns, TICK_NS);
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
  u64 ns = machine_time_ns();
  // Split to stay within 64 bits on a 32-bit core.
  return ns / 1000000000u * ppc_tb_freq + ns % 1000000000u * ppc_tb_freq / 1000000000u;
}

void generic_calibrate_decr(void) {}

// ---- the wall clock ----

EXPORT_SYMBOL(getnstimeofday);
void getnstimeofday(struct timespec *ts) {
  u64 ns = (u64)((s64)machine_time_ns() + __atomic_load_n(&wall_offset_ns, __ATOMIC_SEQ_CST));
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
    __atomic_store_n(&wall_offset_ns, ns - (s64)machine_time_ns(), __ATOMIC_SEQ_CST);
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
u64 sim_clock_ns(void) { return machine_time_ns(); }

// The first tick boundary `ahead` jiffies on: where the clock jumps to reach
// a timer that expires then.
u64 clock_jiffies_ahead_ns(long ahead) {
  host_mutex_guard c(&clock_lock);
  return next_tick_ns + (ahead > 1 ? (u64)(ahead - 1) * TICK_NS : 0);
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
EXPORT_SYMBOL(mdelay);
void mdelay(unsigned long msecs) { clock_advance((u64)msecs * 1000000); }

}  // extern "C"
