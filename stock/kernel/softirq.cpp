// Softirqs and tasklets. Each subsystem registers its handler in the vector
// with open_softirq; a softirq is raised on the CPU that raises it and runs
// there on interrupt exit, at local_bh_enable, or in that CPU's ksoftirqd.
// Tasklets are the HI and TASKLET softirqs over per-CPU lists.
#include "kernel/cpu.h"
#include "kernel/softirq.h"
#include "linux/bitops.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/kthread.h"
#include "linux/sched.h"

unsigned long softirq_bits[NR_CPUS];

namespace {

// Re-runs of the vector in one __do_softirq before the rest is left to ksoftirqd.
constexpr int MAX_SOFTIRQ_RESTART = 10;

struct softirq_action softirq_vec[NR_SOFTIRQS];
struct task_struct *ksoftirqd[NR_CPUS];

// Per-CPU tasklet lists: only their own CPU touches them, with interrupts off.
struct tasklet_head {
  struct tasklet_struct *head;
  struct tasklet_struct **tail;
};
tasklet_head tasklet_vec[NR_CPUS];
tasklet_head tasklet_hi_vec[NR_CPUS];

unsigned long cpu_softirqs(int cpu) { return __atomic_load_n(&softirq_bits[cpu], __ATOMIC_SEQ_CST); }

void wakeup_softirqd(int cpu) {
  if (ksoftirqd[cpu]) wake_up_process(ksoftirqd[cpu]);
}

void tasklet_append(tasklet_head *l, struct tasklet_struct *t) {
  if (!l->tail) l->tail = &l->head;
  t->next = NULL;
  *l->tail = t;
  l->tail = &t->next;
}

void tasklet_run_list(tasklet_head *vec, int nr) {
  int cpu = smp_processor_id();
  local_irq_disable();
  struct tasklet_struct *list = vec[cpu].head;
  vec[cpu].head = NULL;
  vec[cpu].tail = &vec[cpu].head;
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
    tasklet_append(&vec[cpu], t);
    raise_softirq_irqoff(nr);
    local_irq_enable();
  }
}

void tasklet_action(struct softirq_action *) { tasklet_run_list(tasklet_vec, TASKLET_SOFTIRQ); }
void tasklet_hi_action(struct softirq_action *) { tasklet_run_list(tasklet_hi_vec, HI_SOFTIRQ); }

void tasklet_queue(struct tasklet_struct *t, tasklet_head *vec, int nr) {
  if (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) return;
  unsigned long flags;
  local_irq_save(flags);
  tasklet_append(&vec[smp_processor_id()], t);
  raise_softirq_irqoff(nr);
  local_irq_restore(flags);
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

}  // namespace

extern "C" {

EXPORT_SYMBOL(open_softirq);
void open_softirq(int nr, void (*action)(struct softirq_action *)) { softirq_vec[nr].action = action; }

// Called with interrupts off (the CPU held). Outside an interrupt nobody runs
// it on the way out: ksoftirqd does.
EXPORT_SYMBOL(raise_softirq_irqoff);
void raise_softirq_irqoff(unsigned int nr) {
  int cpu = smp_processor_id();
  __atomic_fetch_or(&softirq_bits[cpu], 1UL << nr, __ATOMIC_SEQ_CST);
  if (!in_interrupt()) wakeup_softirqd(cpu);
}

EXPORT_SYMBOL(raise_softirq);
void raise_softirq(unsigned int nr) {
  unsigned long flags;
  local_irq_save(flags);
  raise_softirq_irqoff(nr);
  local_irq_restore(flags);
}

// Softirqs pending on the CPU this thread runs on.
int softirq_pending(void) { return cpu_softirqs(raw_smp_processor_id()) != 0; }

int cpu_softirqs_pending(int cpu) { return cpu_softirqs(cpu) != 0; }

void softirq_wake(int cpu) { wakeup_softirqd(cpu); }

int softirqs_idle(void) {
  for (int cpu = 0; cpu < NR_CPUS; cpu++)
    if (cpu_softirqs(cpu)) {
      wakeup_softirqd(cpu);
      return 0;
    }
  return 1;
}

// __do_softirq: the pending bits are taken with interrupts off and their
// handlers run, in the vector's order, with interrupts on.
void do_softirq(void) {
  if (in_interrupt()) return;
  unsigned long flags;
  local_irq_save(flags);
  int cpu = smp_processor_id();
  if (cpu_softirqs(cpu)) {
    softirq_enter();
    for (int restart = 0; restart < MAX_SOFTIRQ_RESTART && cpu_softirqs(cpu); restart++) {
      unsigned long pending = __atomic_exchange_n(&softirq_bits[cpu], 0, __ATOMIC_SEQ_CST);
      local_irq_enable();
      for (struct softirq_action *h = softirq_vec; pending; h++, pending >>= 1)
        if ((pending & 1) && h->action) h->action(h);
      local_irq_disable();
    }
    softirq_exit();
    if (cpu_softirqs(cpu)) wakeup_softirqd(cpu);
  }
  local_irq_restore(flags);
}

void softirq_init(void) {
  open_softirq(TASKLET_SOFTIRQ, tasklet_action);
  open_softirq(HI_SOFTIRQ, tasklet_hi_action);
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
void tasklet_schedule(struct tasklet_struct *t) { tasklet_queue(t, tasklet_vec, TASKLET_SOFTIRQ); }

EXPORT_SYMBOL(tasklet_hi_schedule);
void tasklet_hi_schedule(struct tasklet_struct *t) { tasklet_queue(t, tasklet_hi_vec, HI_SOFTIRQ); }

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
