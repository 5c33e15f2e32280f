// Time: the per-CPU tick, jiffies and the time base, the wall clock, timers,
// softirqs and tasklets.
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

#include <mutex>

#include "hw/machine.h"

#include "asm/time.h"
#include "kernel/internal.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/bitops.h"
#include "linux/err.h"
#include "linux/kthread.h"
#include "linux/sched.h"
#include "linux/time.h"
#include "linux/timer.h"
#include "sim/sim.h"
#include "tova/devices.h"

// This file keeps jiffies: it reaches the word by its own name, storing it
// under clock_lock() and reading it with explicit atomics where unlocked.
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
enum { HI_SOFTIRQ, TIMER_SOFTIRQ, TASKLET_SOFTIRQ, NR_SOFTIRQS };

unsigned long softirq_bits[NR_CPUS];
DEFINE_SPINLOCK(timer_lock);
LIST_HEAD(timer_list_head);
struct timer_list *running_timer;
int timers_running;

// Per-CPU tasklet lists: only their own CPU touches them, with interrupts off.
struct tasklet_list {
  struct tasklet_struct *head;
  struct tasklet_struct **tail;
};
tasklet_list tasklet_vec[NR_CPUS];
struct task_struct *ksoftirqd[NR_CPUS];

std::mutex &clock_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
u64 next_tick_ns = TICK_NS;      // guarded by clock_lock()
s64 wall_offset_ns;              // wall clock minus the machine clock, in ns
unsigned xtime_seq;              // odd while xtime is being written
int clock_discrete = 1;

hw::Clock &machine_clock() { return hw::Machine::instance()->clock(); }

void tasklet_append(tasklet_list *l, struct tasklet_struct *t) {
  if (!l->tail) l->tail = &l->head;
  t->next = NULL;
  *l->tail = t;
  l->tail = &t->next;
}

void raise_softirq_irqoff(int nr) {
  int cpu = smp_processor_id();
  __atomic_fetch_or(&softirq_bits[cpu], 1UL << nr, __ATOMIC_SEQ_CST);
  // Outside an interrupt nobody runs it on the way out: ksoftirqd does.
  if (!in_interrupt() && ksoftirqd[cpu]) wake_up_process(ksoftirqd[cpu]);
}

unsigned long cpu_softirqs(int cpu) { return __atomic_load_n(&softirq_bits[cpu], __ATOMIC_SEQ_CST); }

void run_timers(void) {
  unsigned long flags;
  spin_lock_irqsave(&timer_lock, flags);
  if (timers_running) {
    spin_unlock_irqrestore(&timer_lock, flags);
    return;
  }
  timers_running = 1;
  while (!list_empty(&timer_list_head)) {
    struct timer_list *t = list_first_entry(&timer_list_head, struct timer_list, entry);
    if (time_before(__atomic_load_n(&jiffies, __ATOMIC_RELAXED), t->expires)) break;
    list_del_init(&t->entry);
    t->pending = 0;
    t->fired = 1;
    running_timer = t;
    void (*fn)(unsigned long) = t->function;
    unsigned long data = t->data;
    spin_unlock_irqrestore(&timer_lock, flags);
    fn(data);
    spin_lock_irqsave(&timer_lock, flags);
    running_timer = NULL;
  }
  timers_running = 0;
  spin_unlock_irqrestore(&timer_lock, flags);
}

void run_tasklets(int cpu) {
  local_irq_disable();
  struct tasklet_struct *list = tasklet_vec[cpu].head;
  tasklet_vec[cpu].head = NULL;
  tasklet_vec[cpu].tail = &tasklet_vec[cpu].head;
  local_irq_enable();
  while (list) {
    struct tasklet_struct *t = list;
    list = list->next;
    if (!test_and_set_bit(TASKLET_STATE_RUN, &t->state)) {
      if (!atomic_read(&t->count)) {
        if (!test_and_clear_bit(TASKLET_STATE_SCHED, &t->state)) BUG();
        t->func(t->data);
        clear_bit(TASKLET_STATE_RUN, &t->state);
        continue;
      }
      clear_bit(TASKLET_STATE_RUN, &t->state);
    }
    // Running on the other CPU, or disabled: queue it again.
    local_irq_disable();
    tasklet_append(&tasklet_vec[cpu], t);
    raise_softirq_irqoff(TASKLET_SOFTIRQ);
    local_irq_enable();
  }
}

int ksoftirqd_fn(void *data) {
  int cpu = (int)(long)data;
  while (!kthread_should_stop()) {
    __set_current_state(TASK_INTERRUPTIBLE);
    if (!cpu_softirqs(cpu)) schedule();
    __set_current_state(TASK_RUNNING);
    do_softirq();
  }
  return 0;
}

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
void decrementer_exception(unsigned cpu) {
  if (cpu == 0) {
    std::lock_guard<std::mutex> g(clock_lock());
    next_tick_ns += TICK_NS;
    // Other CPUs read jiffies without a lock: one word, stored whole.
    __atomic_store_n(&jiffies_64, jiffies_64 + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&jiffies, jiffies + 1, __ATOMIC_RELAXED);
    xtime_update();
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

// Softirqs pending on the CPU this thread runs on.
int softirq_pending(void) { return cpu_softirqs(raw_smp_processor_id()) != 0; }

int cpu_softirqs_pending(int cpu) { return cpu_softirqs(cpu) != 0; }

void softirq_wake(int cpu) {
  if (ksoftirqd[cpu]) wake_up_process(ksoftirqd[cpu]);
}

int softirqs_idle(void) {
  for (int cpu = 0; cpu < NR_CPUS; cpu++)
    if (cpu_softirqs(cpu)) {
      if (ksoftirqd[cpu]) wake_up_process(ksoftirqd[cpu]);
      return 0;
    }
  return 1;
}

void do_softirq(void) {
  if (in_interrupt()) return;
  unsigned long flags = arch_local_irq_save();
  int cpu = smp_processor_id();
  if (cpu_softirqs(cpu)) {
    softirq_enter();
    for (int restart = 0; restart < 10 && cpu_softirqs(cpu); restart++) {
      unsigned long pending = __atomic_exchange_n(&softirq_bits[cpu], 0, __ATOMIC_SEQ_CST);
      local_irq_enable();
      if (pending & (1UL << TIMER_SOFTIRQ)) run_timers();
      if (pending & ((1UL << TASKLET_SOFTIRQ) | (1UL << HI_SOFTIRQ))) run_tasklets(cpu);
      local_irq_disable();
    }
    softirq_exit();
    if (cpu_softirqs(cpu) && ksoftirqd[cpu]) wake_up_process(ksoftirqd[cpu]);
  }
  arch_local_irq_restore(flags);
}

void softirq_init(void) {}

void init_timers(void) {}

void time_init(void) {
  tb_ticks_per_jiffy = ppc_tb_freq / HZ;
  {
    std::lock_guard<std::mutex> g(clock_lock());
    next_tick_ns = machine_clock().now_ns() / TICK_NS * TICK_NS + TICK_NS;
    xtime_update();
  }
  // Each CPU's decrementer, loaded with a jiffy's time-base ticks and
  // auto-reload, expires on the same tick boundaries.
  hw::Cores &cores = hw::Machine::instance()->cores();
  cores.set_decrementer_vector(decrementer_exception);
  for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) cores.start_decrementer(cpu, next_tick_ns, TICK_NS);
}

void ksoftirqd_init(void) {
  for (long cpu = 0; cpu < NR_CPUS; cpu++) {
    struct task_struct *t = kthread_create(ksoftirqd_fn, (void *)cpu, "ksoftirqd/%ld", cpu);
    BUG_ON(IS_ERR(t));
    kthread_bind(t, (unsigned)cpu);
    ksoftirqd[cpu] = t;
    wake_up_process(t);
  }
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
void account_tick(struct task_struct *p, int user) {
  __atomic_fetch_add(user ? &p->utime : &p->stime, 1, __ATOMIC_RELAXED);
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
    std::lock_guard<std::mutex> g(clock_lock());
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
    unsigned long flags;
    spin_lock_irqsave(&timer_lock, flags);
    bool have = false, only_repeating = true;
    unsigned long expires = 0;
    struct timer_list *t;
    list_for_each_entry(t, &timer_list_head, entry) {
      if (t->deferrable) continue;
      if (!have) expires = t->expires;
      have = true;
      if (!t->fired) only_repeating = false;
    }
    spin_unlock_irqrestore(&timer_lock, flags);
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
      std::lock_guard<std::mutex> c(clock_lock());
      long ahead = (long)(expires - now);
      target = next_tick_ns + (ahead > 1 ? (u64)(ahead - 1) * TICK_NS : 0);
    }
    bool to_event = event && event_ns < target;
    if (to_event) target = event_ns;
    clock_advance_to(target);
    // The caller itself woken by what fired is a task woken too.
    bool woken = __atomic_load_n(&current->state, __ATOMIC_SEQ_CST) == TASK_RUNNING;
    if (woken && !(current->flags & PF_KTHREAD)) idle_jumps = 0;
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
EXPORT_SYMBOL(mdelay);
void mdelay(unsigned long msecs) { clock_advance((u64)msecs * 1000000); }

// ---- timers ----

EXPORT_SYMBOL(init_timer);
void init_timer(struct timer_list *timer) {
  INIT_LIST_HEAD(&timer->entry);
  timer->pending = 0;
  timer->deferrable = 0;
  timer->fired = 0;
}

EXPORT_SYMBOL(setup_timer);
void setup_timer(struct timer_list *timer, void (*function)(unsigned long), unsigned long data) {
  init_timer(timer);
  timer->function = function;
  timer->data = data;
}

EXPORT_SYMBOL(init_timer_deferrable);
void init_timer_deferrable(struct timer_list *timer) {
  init_timer(timer);
  timer->deferrable = 1;
}

static void enqueue_timer_locked(struct timer_list *timer) {
  struct list_head *pos;
  list_for_each(pos, &timer_list_head) {
    struct timer_list *t = list_entry(pos, struct timer_list, entry);
    if (time_before(timer->expires, t->expires)) break;
  }
  list_add_tail(&timer->entry, pos);
  timer->pending = 1;
}

EXPORT_SYMBOL(mod_timer);
int mod_timer(struct timer_list *timer, unsigned long expires) {
  unsigned long flags;
  spin_lock_irqsave(&timer_lock, flags);
  int was = timer->pending;
  if (was) list_del_init(&timer->entry);
  timer->expires = expires;
  enqueue_timer_locked(timer);
  spin_unlock_irqrestore(&timer_lock, flags);
  return was;
}

EXPORT_SYMBOL(add_timer);
void add_timer(struct timer_list *timer) {
  BUG_ON(timer->pending);
  mod_timer(timer, timer->expires);
}

EXPORT_SYMBOL(del_timer);
int del_timer(struct timer_list *timer) {
  unsigned long flags;
  spin_lock_irqsave(&timer_lock, flags);
  int was = timer->pending;
  if (was) {
    list_del_init(&timer->entry);
    timer->pending = 0;
  }
  spin_unlock_irqrestore(&timer_lock, flags);
  return was;
}

EXPORT_SYMBOL(del_timer_sync);
int del_timer_sync(struct timer_list *timer) {
  for (;;) {
    int ret = del_timer(timer);
    unsigned long flags;
    spin_lock_irqsave(&timer_lock, flags);
    bool running = running_timer == timer;
    spin_unlock_irqrestore(&timer_lock, flags);
    if (!running) return ret;
    cond_resched();
  }
}

EXPORT_SYMBOL(timer_pending);
int timer_pending(const struct timer_list *timer) { return timer->pending; }

// ---- tasklets ----

EXPORT_SYMBOL(tasklet_init);
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data) {
  t->next = NULL;
  t->state = 0;
  atomic_set(&t->count, 0);
  t->func = func;
  t->data = data;
}

// The tasklet runs on the CPU that scheduled it.
EXPORT_SYMBOL(tasklet_schedule);
void tasklet_schedule(struct tasklet_struct *t) {
  if (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) return;
  unsigned long flags = arch_local_irq_save();
  tasklet_append(&tasklet_vec[smp_processor_id()], t);
  raise_softirq_irqoff(TASKLET_SOFTIRQ);
  arch_local_irq_restore(flags);
}

EXPORT_SYMBOL(tasklet_hi_schedule);
void tasklet_hi_schedule(struct tasklet_struct *t) { tasklet_schedule(t); }

EXPORT_SYMBOL(tasklet_kill);
void tasklet_kill(struct tasklet_struct *t) {
  if (in_interrupt()) printk(KERN_ERR "Attempt to kill tasklet from interrupt\n");
  while (test_bit(TASKLET_STATE_SCHED, &t->state)) {
    softirqs_idle();
    yield();
  }
  while (test_bit(TASKLET_STATE_RUN, &t->state)) yield();
}

EXPORT_SYMBOL(tasklet_disable);
void tasklet_disable(struct tasklet_struct *t) {
  atomic_inc(&t->count);
  while (test_bit(TASKLET_STATE_RUN, &t->state)) yield();
}

EXPORT_SYMBOL(tasklet_enable);
void tasklet_enable(struct tasklet_struct *t) { atomic_dec(&t->count); }

}  // extern "C"
