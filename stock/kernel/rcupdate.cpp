// Read-copy update on the simulated CPUs. A reader runs with preemption off,
// so it holds one CPU from rcu_read_lock to rcu_read_unlock and cannot move.
// Taking each CPU in turn, in atomic context, therefore waits out every reader
// that was running when the grace period began: that is synchronize_rcu.
// Callbacks queued by call_rcu run in order, a batch at a time, after a grace
// period, on the "rcu" kernel thread with bottom halves off (as they run in
// the RCU softirq on the board).
#include "kernel/cpu.h"
#include "linux/completion.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/kernel.h"
#include "linux/kthread.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"
#include "linux/spinlock.h"
#include "linux/wait.h"

namespace {

DEFINE_SPINLOCK(rcu_lock);
// The callbacks waiting for the thread, oldest first.
struct rcu_head *rcu_queue;
struct rcu_head **rcu_tail = &rcu_queue;
DECLARE_WAIT_QUEUE_HEAD(rcu_wq);
struct task_struct *rcu_task;

bool rcu_queue_pending(void) {
  unsigned long flags;
  spin_lock_irqsave(&rcu_lock, flags);
  bool pending = rcu_queue != NULL;
  spin_unlock_irqrestore(&rcu_lock, flags);
  return pending;
}

void rcu_run_batch(struct rcu_head *list) {
  while (list) {
    struct rcu_head *next = list->next;
    local_bh_disable();
    list->func(list);
    local_bh_enable();
    list = next;
  }
}

int rcu_thread(void *) {
  for (;;) {
    wait_event_interruptible(rcu_wq, rcu_queue_pending() || kthread_should_stop());
    if (kthread_should_stop()) break;
    unsigned long flags;
    spin_lock_irqsave(&rcu_lock, flags);
    struct rcu_head *batch = rcu_queue;
    rcu_queue = NULL;
    rcu_tail = &rcu_queue;
    spin_unlock_irqrestore(&rcu_lock, flags);
    synchronize_rcu();
    rcu_run_batch(batch);
  }
  return 0;
}

struct rcu_barrier_head {
  struct rcu_head head;
  struct completion done;
};

void rcu_barrier_callback(struct rcu_head *head) {
  complete(&container_of(head, struct rcu_barrier_head, head)->done);
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(__rcu_read_lock);
void __rcu_read_lock(void) { preempt_disable(); }
EXPORT_SYMBOL(__rcu_read_unlock);
void __rcu_read_unlock(void) { preempt_enable(); }

EXPORT_SYMBOL(rcu_read_lock_held);
int rcu_read_lock_held(void) { return cpu_atomic_ctx(); }

// Every CPU, taken once in atomic context: each reader that held one when
// this began has left its read-side section by the time we get it.
EXPORT_SYMBOL_GPL(synchronize_sched);
void synchronize_sched(void) {
  might_sleep();
  int bound = cpu_bound_cpu();
  for (int cpu = 0; cpu < NR_CPUS; cpu++) {
    cpu_bind_thread(cpu);
    preempt_disable();
    preempt_enable();
  }
  cpu_bind_thread(bound);
}

EXPORT_SYMBOL_GPL(synchronize_rcu);
void synchronize_rcu(void) { synchronize_sched(); }
EXPORT_SYMBOL_GPL(synchronize_rcu_bh);
void synchronize_rcu_bh(void) { synchronize_sched(); }
EXPORT_SYMBOL(synchronize_net);
void synchronize_net(void) {
  might_sleep();
  synchronize_rcu();
}

EXPORT_SYMBOL_GPL(call_rcu);
void call_rcu(struct rcu_head *head, void (*func)(struct rcu_head *head)) {
  head->func = func;
  head->next = NULL;
  unsigned long flags;
  spin_lock_irqsave(&rcu_lock, flags);
  *rcu_tail = head;
  rcu_tail = &head->next;
  spin_unlock_irqrestore(&rcu_lock, flags);
  wake_up(&rcu_wq);
}
EXPORT_SYMBOL_GPL(call_rcu_bh);
void call_rcu_bh(struct rcu_head *head, void (*func)(struct rcu_head *head)) { call_rcu(head, func); }

// Callbacks run in the order queued, so the one queued here runs after every
// one queued before it.
EXPORT_SYMBOL_GPL(rcu_barrier);
void rcu_barrier(void) {
  might_sleep();
  struct rcu_barrier_head b;
  init_completion(&b.done);
  call_rcu(&b.head, rcu_barrier_callback);
  wait_for_completion(&b.done);
}
EXPORT_SYMBOL_GPL(rcu_barrier_bh);
void rcu_barrier_bh(void) { rcu_barrier(); }

// Before the initcalls: the thread that runs the callbacks.
void rcu_init(void) {
  struct task_struct *t = kthread_run(rcu_thread, NULL, "rcu");
  if (IS_ERR(t)) panic("rcu: cannot start the callback thread");
  rcu_task = t;
}

}  // extern "C"
