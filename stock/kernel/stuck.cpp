// The stuck report: what the board waits on when every thread sleeps and no
// timer is due (the discrete-event clock calls it), each sleeping task by the
// function it sleeps in, the count the verdict rested on, and each CPU.
#include <atomic>
#include <vector>

#include "kernel/sched_internal.h"
#include "kernel/cpu.h"
#include "kernel/sched.h"
#include "linux/kernel.h"
#include "linux/sched.h"

namespace {

// Each sleeping task, by the function it sleeps in.
void board_report_waits(void) {
  sched_each_task_wait(
      [](void *, struct task_struct *t, void *wchan) {
        char where[96] = "?";
        // Each wait by the function it sleeps in, exported or not.
        host_symbol_name(wchan, where, sizeof where);
        // The reporting thread is the last to go to sleep (listed with the wait it
        // is entering) or is leaving the board (not a wait: left out).
        long st = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
        if (t == sched_current_or_null() && st == TASK_RUNNING) return;
        char state = st == TASK_INTERRUPTIBLE ? 'S' : 'D';
        printk(KERN_ERR "sim:   %s/%d %c in %s\n", t->comm, t->pid, state, where);
        // An interruptible sleep with a signal pending should have been woken by it.
        if (st == TASK_INTERRUPTIBLE && signal_pending(t))
          printk(KERN_ERR "sim:     %s/%d sleeps with a signal pending\n", t->comm, t->pid);
      },
      nullptr);
}

// What the idle verdict rested on: the count of running threads against the
// board's threads as they are, and each CPU.
void board_report_threads(void) {
  struct task_struct *self = sched_current_or_null();
  int running, starting, going_to_sleep;
  sched_board_counts(&running, &starting, &going_to_sleep);
  printk(KERN_ERR "sim:   %d thread(s) counted as running, %d of them created and not started; the reporter %s\n",
         running, starting, going_to_sleep ? "is going to sleep" : "is leaving the board");
  if (self)
    printk(KERN_ERR "sim:   the reporter runs %s/%d (state %ld)\n", self->comm, self->pid,
           __atomic_load_n(&self->state, __ATOMIC_SEQ_CST));
  // A member that is not asleep while the count says only the reporter runs
  // is a thread the idle check missed.
  // Gathered first, printed after: printk may wait for a CPU, and a CPU's
  // holder may wait for a task's lock.
  struct awake {
    char comm[TASK_COMM_LEN];
    pid_t pid;
    long state;
  };
  std::vector<awake> seen;
  sched_each_awake_member(
      [](void *ctx, struct task_struct *t) {
        awake a = {};
        strlcpy(a.comm, t->comm, sizeof a.comm);
        a.pid = t->pid;
        a.state = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
        ((std::vector<awake> *)ctx)->push_back(a);
      },
      &seen);
  for (const awake &a : seen)
    printk(KERN_ERR "sim:   a thread running %s/%d is not asleep (state %ld)\n", a.comm, a.pid, a.state);
}

}  // namespace

void board_report_stuck(void) {
  printk(KERN_ERR "sim: board stuck: every thread waits and no timer is due\n");
  board_report_waits();
  board_report_threads();
  cpu_report();
}
