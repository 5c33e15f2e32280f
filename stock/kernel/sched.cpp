// Sleeping. A task sleeps in schedule() on a host condition variable until
// another context makes it runnable again; wait queues (wait.cpp), sleeping
// locks (mutex.cpp) and completions are built on that, as in the kernel. The
// task table is in pid.cpp, the board's threads in board.cpp, the settle in
// settle.cpp, the discrete-event clock in discrete_clock.cpp, signals in
// signal.cpp, kernel threads in kthread.cpp, the stuck report in stuck.cpp.

#include <atomic>

#include "kernel/board.h"
#include "kernel/cpu.h"
#include "kernel/process.h"
#include "kernel/sched.h"
#include "kernel/sched_internal.h"
#include "kernel/time.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/sched.h"
#include "linux/timer.h"
#include "sim/sim.h"

extern "C" {

void sim_task_times(struct task_struct *t, u64 *utime, u64 *stime) {
  *utime = __atomic_load_n(&t->utime, __ATOMIC_RELAXED);
  *stime = __atomic_load_n(&t->stime, __ATOMIC_RELAXED);
}

void syscall_enter(void) { __atomic_add_fetch(&current->in_syscall, 1, __ATOMIC_RELAXED); }
void syscall_exit(void) { __atomic_sub_fetch(&current->in_syscall, 1, __ATOMIC_RELAXED); }

EXPORT_SYMBOL(__set_current_state);
void __set_current_state(long state) { __atomic_store_n(&current->state, state, __ATOMIC_SEQ_CST); }

// The task going to sleep has been woken since it last looked: it runs
// again, or its interruptible sleep has a signal to take.
static bool task_woken(struct task_struct *t) {
  long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
  return s == TASK_RUNNING || (s == TASK_INTERRUPTIBLE && signal_pending(t));
}

// A sleeping task gives up its CPU slot and stops counting as running. The
// last board thread to go to sleep moves the clock in discrete-event mode.
EXPORT_SYMBOL(schedule);
void schedule(void) {
  struct task_struct *t = current;
  void *wchan = __builtin_return_address(0);
  if (board_stopped()) board_park();
  bool atomic = in_atomic();
  if (atomic) {
    printk(KERN_ERR "BUG: scheduling while atomic: %s/%d\n", t->comm, t->pid);
    dump_stack();
  }
  int held = cpu_release_for_sleep();
  int depth;
  bkl_release_for_sleep(t, &depth);
  task_slot(t, 0);
  {
    host_mutex_lock(&t->host->m);
    for (;;) {
      long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
      if (s == TASK_RUNNING) break;
      if (s == TASK_INTERRUPTIBLE && signal_pending(t)) break;
      if (board_stopped()) break;
      if (!t->host->asleep && board_member_in()) {
        // The last board thread to go to sleep moves the clock in
        // discrete-event mode; it counts as running while it does.
        host_mutex_unlock(&t->host->m);
        {
          host_mutex_guard d(&des_lock);
          int moved = 0;
          t->host->wchan = wchan;
          // Its state is looked at again under the clock's lock: a wake that
          // came after the look above, from a thread that has left the board
          // or gone to sleep since (each under this lock), would leave the
          // count at this thread alone while it is about to run on. It waits
          // for nothing then, and the board is not idle.
          if (!atomic && clock_discrete_mode() && !task_woken(t) && board_idle(1)) moved = clock_board_idle();
          host_mutex_guard h(&t->host->m);
          if (!moved && !task_woken(t)) {
            t->host->asleep = true;
            board_running.fetch_sub(1);
          }
        }
        board_activity();
        host_mutex_lock(&t->host->m);
        continue;
      }
      host_cond_wait(&t->host->cv, &t->host->m);
    }
    if (t->host->asleep) {
      t->host->asleep = false;
      board_running.fetch_add(1);
    }
    __atomic_store_n(&t->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
    host_mutex_unlock(&t->host->m);
  }
  if (board_stopped()) board_park();
  task_slot(t, 1);
  bkl_reacquire_after_sleep(t, depth);
  cpu_retake_after_sleep(held);
}

EXPORT_SYMBOL(wake_up_state);
int wake_up_state(struct task_struct *p, unsigned int state) {
  // A task that is not in one of those states (one that runs, say) is left
  // alone without its lock: it sets its state before it looks at what it
  // waits for, and the waker made that visible before looking at its state.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (!(__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) & (long)state)) return 0;
  host_mutex_guard g(&p->host->m);
  long s = __atomic_load_n(&p->state, __ATOMIC_SEQ_CST);
  if (!(s & (long)state)) return 0;
  __atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  sched_mark_woken(p);
  host_cond_broadcast(&p->host->cv);
  return 1;
}

EXPORT_SYMBOL(wake_up_process);
int wake_up_process(struct task_struct *p) { return wake_up_state(p, TASK_NORMAL); }

static void process_timeout(unsigned long data) { wake_up_process((struct task_struct *)data); }

EXPORT_SYMBOL(schedule_timeout);
long schedule_timeout(long timeout) {
  if (timeout == MAX_SCHEDULE_TIMEOUT) {
    schedule();
    return timeout;
  }
  if (timeout < 0) {
    printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", timeout);
    __set_current_state(TASK_RUNNING);
    return 0;
  }
  unsigned long expire = timeout + jiffies;
  struct timer_list timer;
  setup_timer(&timer, process_timeout, (unsigned long)current);
  mod_timer(&timer, expire);
  schedule();
  del_timer_sync(&timer);
  long left = (long)(expire - jiffies);
  return left < 0 ? 0 : left;
}

EXPORT_SYMBOL(schedule_timeout_interruptible);
long schedule_timeout_interruptible(long timeout) {
  __set_current_state(TASK_INTERRUPTIBLE);
  return schedule_timeout(timeout);
}

EXPORT_SYMBOL(schedule_timeout_uninterruptible);
long schedule_timeout_uninterruptible(long timeout) {
  __set_current_state(TASK_UNINTERRUPTIBLE);
  return schedule_timeout(timeout);
}

EXPORT_SYMBOL(msleep);
void msleep(unsigned int msecs) {
  long timeout = (long)msecs_to_jiffies(msecs) + 1;
  while (timeout) timeout = schedule_timeout_uninterruptible(timeout);
}

EXPORT_SYMBOL(msleep_interruptible);
unsigned long msleep_interruptible(unsigned int msecs) {
  long timeout = (long)msecs_to_jiffies(msecs) + 1;
  while (timeout && !signal_pending(current)) timeout = schedule_timeout_interruptible(timeout);
  return jiffies_to_msecs(timeout);
}

EXPORT_SYMBOL(ssleep);
void ssleep(unsigned int seconds) { msleep(seconds * 1000); }

EXPORT_SYMBOL(yield);
void yield(void) { host_yield(); }

EXPORT_SYMBOL(cond_resched);
int cond_resched(void) {
  host_yield();
  return 0;
}

EXPORT_SYMBOL(get_task_comm);
char *get_task_comm(char *buf, struct task_struct *tsk) {
  strlcpy(buf, tsk->comm, TASK_COMM_LEN);
  return buf;
}

EXPORT_SYMBOL(set_task_comm);
void set_task_comm(struct task_struct *tsk, const char *from) { strlcpy(tsk->comm, from, sizeof tsk->comm); }

EXPORT_SYMBOL(capable);
int capable(int cap) {
  if (cap < 0 || cap > CAP_LAST_CAP) return 0;
  return (current->cred->cap_effective >> cap) & 1;
}

}  // extern "C"
