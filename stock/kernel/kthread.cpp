// Kernel threads: each is a host thread with a task of its own, created asleep
// and started by wake_up_process, as kthread_create's threads are.
#include <stdarg.h>

#include "kernel/sched_internal.h"
#include "kernel/cpu.h"
#include "kernel/sched.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/kthread.h"
#include "linux/sched.h"
#include "sim/sim.h"

extern "C" {

static struct task_struct *kthreadd_task;

static void kthread_main(void *arg) {
  struct task_struct *t = (struct task_struct *)arg;
  sched_kthread_begin(t);
  schedule();  // created asleep: wake_up_process starts it
  cpu_bind_thread(t->host->bound_cpu);
  int ret = -EINTR;
  if (!__atomic_load_n(&t->host->should_stop, __ATOMIC_ACQUIRE)) ret = t->host->threadfn(t->host->data);
  host_mutex_guard g(&t->host->m);
  t->host->result = ret;
  t->host->exited = true;
  __atomic_store_n(&t->state, TASK_DEAD, __ATOMIC_SEQ_CST);
  // A thread that ends by itself is reaped as it exits: nobody joins it.
  if (!t->host->should_stop) {
    host_thread_detach(t->host->thread);
    t->host->thread = NULL;
    t->host->detached = true;
  }
  host_cond_broadcast(&t->host->cv);
}

EXPORT_SYMBOL(kthread_create);
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...) {
  char name[TASK_COMM_LEN];
  va_list args;
  va_start(args, namefmt);
  vsnprintf(name, sizeof name, namefmt, args);
  va_end(args);
  if (sim_fault_should_fail(SIM_FAULT_THREAD)) return (struct task_struct *)ERR_PTR(-ENOMEM);
  struct task_struct *t = task_alloc(name, kthreadd_task ? kthreadd_task : &init_task);
  if (!t) return (struct task_struct *)ERR_PTR(-ENOMEM);
  t->flags |= PF_KTHREAD;
  task_set_creds(t, 0, 0, CAP_FULL_SET);
  t->host->threadfn = threadfn;
  t->host->data = data;
  __atomic_store_n(&t->state, TASK_UNINTERRUPTIBLE, __ATOMIC_SEQ_CST);  // others read it from the task table
  sched_kthread_created();
  // The thread waits in schedule() for its start: it reads nothing of this yet.
  host_mutex_lock(&t->host->m);
  t->host->thread = host_thread_start(kthread_main, t);
  host_mutex_unlock(&t->host->m);
  BUG_ON(!t->host->thread);
  return t;
}

// Before the thread starts: it runs on that CPU only.
EXPORT_SYMBOL(kthread_bind);
void kthread_bind(struct task_struct *k, unsigned int cpu) {
  if (cpu >= NR_CPUS) return;
  k->host->bound_cpu = (int)cpu;
  __atomic_store_n(&k->cpu, (int)cpu, __ATOMIC_RELAXED);
}

EXPORT_SYMBOL(kthread_should_stop);
int kthread_should_stop(void) { return __atomic_load_n(&current->host->should_stop, __ATOMIC_ACQUIRE); }

EXPORT_SYMBOL(kthread_stop);
int kthread_stop(struct task_struct *k) {
  {
    host_mutex_guard g(&k->host->m);
    __atomic_store_n(&k->host->should_stop, true, __ATOMIC_RELEASE);
  }
  wake_up_process(k);
  bool detached;
  {
    host_mutex_guard g(&k->host->m);
    detached = k->host->detached;
  }
  if (!detached && k->host->thread) {
    host_thread_join(k->host->thread);
    k->host->thread = NULL;
  }
  host_mutex_guard g(&k->host->m);
  return k->host->result;
}

static int kthreadd_fn(void *) {
  while (!kthread_should_stop()) {
    __set_current_state(TASK_INTERRUPTIBLE);
    schedule();
  }
  return 0;
}

void kthreadd_init(void) {
  kthreadd_task = kthread_create(kthreadd_fn, NULL, "kthreadd");
  wake_up_process(kthreadd_task);
}

}  // extern "C"
