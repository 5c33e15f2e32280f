// Time: the tick, jiffies and timers, softirqs and tasklets.
//
// Virtual time belongs to the machine. The decrementer interrupt that drives the
// tick fires every 4 ms of it (HZ 250), delivered when the test or the runner
// advances the clock; the tick runs as a hard interrupt of CPU 0 and its
// softirqs (timers, tasklets) run on the way out, as in the kernel. Tasklets
// scheduled from process context are run by ksoftirqd.
#include <mutex>

#include "hw/machine.h"

#include "asm/time.h"
#include "kernel/internal.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/bitops.h"
#include "linux/kthread.h"
#include "linux/timer.h"
#include "sim/sim.h"

extern "C" {

EXPORT_SYMBOL(jiffies);
volatile unsigned long jiffies = INITIAL_JIFFIES;
EXPORT_SYMBOL(jiffies_64);
u64 jiffies_64 = (u64)INITIAL_JIFFIES;
EXPORT_SYMBOL(ppc_tb_freq);
unsigned long ppc_tb_freq;
EXPORT_SYMBOL(tb_ticks_per_jiffy);
unsigned long tb_ticks_per_jiffy;

// Hooks run on every tick after jiffies moved (the kernel image adds its own).
void (*tick_hooks[4])(void);

}  // extern "C"

namespace {

constexpr u64 TICK_NS = 1000000000ull / HZ;
enum { HI_SOFTIRQ, TIMER_SOFTIRQ, TASKLET_SOFTIRQ, NR_SOFTIRQS };

unsigned long softirq_bits;
DEFINE_SPINLOCK(timer_lock);
LIST_HEAD(timer_list_head);
struct timer_list *running_timer;
int timers_running;

DEFINE_SPINLOCK(tasklet_lock);
struct tasklet_struct *tasklet_head, **tasklet_tail = &tasklet_head;
struct task_struct *ksoftirqd;
int ksoftirqd_busy;

std::mutex &clock_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
u64 next_tick_ns = TICK_NS;

hw::Clock &machine_clock() { return hw::Machine::instance()->clock(); }

void raise_softirq(int nr) { __atomic_fetch_or(&softirq_bits, 1UL << nr, __ATOMIC_SEQ_CST); }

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
    if (time_before(jiffies, t->expires)) break;
    list_del_init(&t->entry);
    t->pending = 0;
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

void run_tasklets(void) {
  unsigned long flags;
  spin_lock_irqsave(&tasklet_lock, flags);
  struct tasklet_struct *list = tasklet_head;
  tasklet_head = NULL;
  tasklet_tail = &tasklet_head;
  spin_unlock_irqrestore(&tasklet_lock, flags);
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
    // Running elsewhere or disabled: queue it again.
    spin_lock_irqsave(&tasklet_lock, flags);
    t->next = NULL;
    *tasklet_tail = t;
    tasklet_tail = &t->next;
    raise_softirq(TASKLET_SOFTIRQ);
    spin_unlock_irqrestore(&tasklet_lock, flags);
  }
}

int ksoftirqd_fn(void *) {
  while (!kthread_should_stop()) {
    __set_current_state(TASK_INTERRUPTIBLE);
    if (!softirq_pending()) {
      __atomic_store_n(&ksoftirqd_busy, 0, __ATOMIC_SEQ_CST);
      schedule();
    }
    __set_current_state(TASK_RUNNING);
    __atomic_store_n(&ksoftirqd_busy, 1, __ATOMIC_SEQ_CST);
    do_softirq();
  }
  return 0;
}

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

int softirq_pending(void) { return __atomic_load_n(&softirq_bits, __ATOMIC_SEQ_CST) != 0; }

void do_softirq(void) {
  if (in_interrupt()) return;
  softirq_enter();
  for (int restart = 0; restart < 10 && softirq_pending(); restart++) {
    unsigned long pending = __atomic_exchange_n(&softirq_bits, 0, __ATOMIC_SEQ_CST);
    if (pending & (1UL << TIMER_SOFTIRQ)) run_timers();
    if (pending & ((1UL << TASKLET_SOFTIRQ) | (1UL << HI_SOFTIRQ))) run_tasklets();
  }
  softirq_exit();
  if (softirq_pending() && ksoftirqd) wake_up_process(ksoftirqd);
}

void softirq_init(void) {}

void init_timers(void) {}

void time_init(void) {
  tb_ticks_per_jiffy = ppc_tb_freq / HZ;
  next_tick_ns = machine_clock().now_ns() / TICK_NS * TICK_NS + TICK_NS;
}

void ksoftirqd_init(void) {
  ksoftirqd = kthread_create(ksoftirqd_fn, NULL, "ksoftirqd/0");
  wake_up_process(ksoftirqd);
}

// The decrementer interrupt of CPU 0.
void timer_tick(void) {
  unsigned long flags = arch_local_irq_save();
  irq_enter();
  // Other CPUs read jiffies without a lock: one word, stored whole.
  __atomic_store_n(&jiffies_64, jiffies_64 + 1, __ATOMIC_RELAXED);
  __atomic_store_n(&jiffies, jiffies + 1, __ATOMIC_RELAXED);
  for (auto h : tick_hooks)
    if (h) h();
  struct task_struct *t = current;
  if (t) t->stime++;
  raise_softirq(TIMER_SOFTIRQ);
  irq_exit();
  arch_local_irq_restore(flags);
}

EXPORT_SYMBOL(get_tb);
u64 get_tb(void) {
  u64 ns = machine_clock().now_ns();
  // Split to stay within 64 bits on a 32-bit core.
  return ns / 1000000000u * ppc_tb_freq + ns % 1000000000u * ppc_tb_freq / 1000000000u;
}

void generic_calibrate_decr(void) {}

void sim_clock_advance_ns(u64 ns) {
  std::lock_guard<std::mutex> g(clock_lock());
  hw::Clock &c = machine_clock();
  u64 target = c.now_ns() + ns;
  while (next_tick_ns <= target) {
    c.set_at_least(next_tick_ns);
    next_tick_ns += TICK_NS;
    timer_tick();
  }
  c.set_at_least(target);
}

void sim_clock_advance_jiffies(unsigned long n) { sim_clock_advance_ns((u64)n * TICK_NS); }
u64 sim_clock_ns(void) { return machine_clock().now_ns(); }

// Idle: no softirq pending and every kernel thread asleep, seen twice in a row
// (a thread that was just woken may not have run yet).
void sim_settle(void) {
  int quiet = 0;
  for (int i = 0; i < 200000 && quiet < 2; i++) {
    if (!softirq_pending() && !__atomic_load_n(&ksoftirqd_busy, __ATOMIC_SEQ_CST) && kthreads_idle()) {
      quiet++;
    } else {
      quiet = 0;
      if (softirq_pending() && ksoftirqd) wake_up_process(ksoftirqd);
    }
    yield();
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
u64 get_jiffies_64(void) { return jiffies_64; }

EXPORT_SYMBOL(udelay);
void udelay(unsigned long usecs) { machine_clock().spin((u64)usecs * 1000); }
EXPORT_SYMBOL(ndelay);
void ndelay(unsigned long nsecs) { machine_clock().spin(nsecs); }
EXPORT_SYMBOL(mdelay);
void mdelay(unsigned long msecs) { machine_clock().spin((u64)msecs * 1000000); }

// ---- timers ----

EXPORT_SYMBOL(init_timer);
void init_timer(struct timer_list *timer) {
  INIT_LIST_HEAD(&timer->entry);
  timer->pending = 0;
}

EXPORT_SYMBOL(setup_timer);
void setup_timer(struct timer_list *timer, void (*function)(unsigned long), unsigned long data) {
  init_timer(timer);
  timer->function = function;
  timer->data = data;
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
    yield();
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

EXPORT_SYMBOL(tasklet_schedule);
void tasklet_schedule(struct tasklet_struct *t) {
  if (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) return;
  unsigned long flags;
  spin_lock_irqsave(&tasklet_lock, flags);
  t->next = NULL;
  *tasklet_tail = t;
  tasklet_tail = &t->next;
  raise_softirq(TASKLET_SOFTIRQ);
  spin_unlock_irqrestore(&tasklet_lock, flags);
  if (!in_interrupt() && ksoftirqd) wake_up_process(ksoftirqd);
}

EXPORT_SYMBOL(tasklet_hi_schedule);
void tasklet_hi_schedule(struct tasklet_struct *t) { tasklet_schedule(t); }

EXPORT_SYMBOL(tasklet_kill);
void tasklet_kill(struct tasklet_struct *t) {
  if (in_interrupt()) printk(KERN_ERR "Attempt to kill tasklet from interrupt\n");
  while (test_bit(TASKLET_STATE_SCHED, &t->state)) {
    if (ksoftirqd) wake_up_process(ksoftirqd);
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
