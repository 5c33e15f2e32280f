// Core dumps. A thread that takes a signal whose default action dumps core
// first stops every other thread of its process: each gets SIGKILL and parks
// in exit (exit_mm) with its registers final, so that the dump sees the
// memory and every thread's registers at rest. The executable format's core
// writer then runs, and the parked threads go on to their end.

#include "kernel/host/host.h"
#include "kernel/process.h"
#include "linux/binfmts.h"
#include "linux/completion.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/resource.h"
#include "linux/sched.h"

namespace {

// The executable formats the kernel knows. Every program here is of the same
// format; the first registered one writes the cores.
DEFINE_RWLOCK(binfmt_lock);
LIST_HEAD(formats);

struct linux_binfmt *core_binfmt(void) {
  read_lock(&binfmt_lock);
  struct linux_binfmt *fmt = list_empty(&formats) ? NULL : list_first_entry(&formats, struct linux_binfmt, lh);
  read_unlock(&binfmt_lock);
  return fmt;
}

// Every other thread that still has the address space gets SIGKILL; returns
// how many. siglock held.
int zap_process(struct task_struct *start) {
  struct task_struct *leader = start->group_leader, *t = leader;
  int nr = 0;
  start->signal->flags = SIGNAL_GROUP_EXIT;
  start->signal->group_stop_count = 0;
  do {
    if (t != current && t->mm) {
      t->pending.signal.sig |= sigmask_k(SIGKILL);
      recalc_sigpending_tsk(t);
      signal_wake_up(t, 1);
      nr++;
    }
    t = list_entry(t->thread_group.next, struct task_struct, thread_group);
  } while (t != leader);
  return nr;
}

// -EAGAIN when a group exit or an exec is under way already (its threads
// cannot be stopped for a dump), else the number of threads to wait for.
int zap_threads(struct task_struct *tsk, struct mm_struct *mm, struct core_state *core_state, int exit_code) {
  siglock_guard g(tsk);
  if (signal_group_exit(tsk->signal)) return -EAGAIN;
  tsk->signal->group_exit_code = exit_code;
  int nr = zap_process(tsk);
  // Set with the count, under the lock exit_mm reads it with.
  atomic_set(&core_state->nr_threads, nr);
  mm->core_state = core_state;
  return nr;
}

int coredump_wait(int exit_code, struct core_state *core_state) {
  struct task_struct *tsk = current;
  init_completion(&core_state->startup);
  core_state->dumper.task = tsk;
  core_state->dumper.next = NULL;
  int core_waiters = zap_threads(tsk, tsk->mm, core_state, exit_code);
  if (core_waiters > 0) wait_for_completion(&core_state->startup);
  return core_waiters;
}

// The parked threads go on to their end.
void coredump_finish(struct mm_struct *mm) {
  struct core_thread *curr, *next;
  next = __atomic_load_n(&mm->core_state->dumper.next, __ATOMIC_SEQ_CST);
  while ((curr = next) != NULL) {
    next = curr->next;
    struct task_struct *task = curr->task;
    // Once task is cleared the thread may leave and its record with it.
    get_task_struct(task);
    __atomic_store_n(&curr->task, (struct task_struct *)NULL, __ATOMIC_SEQ_CST);
    wake_up_process(task);
    put_task_struct(task);
  }
  siglock_guard g(current);
  mm->core_state = NULL;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(register_binfmt);
int register_binfmt(struct linux_binfmt *fmt) {
  if (!fmt) return -EINVAL;
  write_lock(&binfmt_lock);
  list_add_tail(&fmt->lh, &formats);
  write_unlock(&binfmt_lock);
  return 0;
}

EXPORT_SYMBOL(unregister_binfmt);
void unregister_binfmt(struct linux_binfmt *fmt) {
  write_lock(&binfmt_lock);
  list_del_init(&fmt->lh);
  write_unlock(&binfmt_lock);
}

// A thread of a process whose core is being dumped parks on its way out,
// before it lets go of the address space. tsk is the exiting task.
void exit_mm_core_park(struct task_struct *tsk, struct core_state *core_state) {
  if (tsk != current) {
    // Ended on its behalf (it never ran): nothing to park, only to count.
    if (atomic_dec_and_test(&core_state->nr_threads)) complete(&core_state->startup);
    return;
  }
  struct core_thread self = {.task = tsk, .next = NULL};
  self.next = __atomic_exchange_n(&core_state->dumper.next, &self, __ATOMIC_SEQ_CST);
  if (atomic_dec_and_test(&core_state->nr_threads)) complete(&core_state->startup);
  for (;;) {
    __set_current_state(TASK_UNINTERRUPTIBLE);
    if (!__atomic_load_n(&self.task, __ATOMIC_SEQ_CST)) break;
    schedule();
  }
  __set_current_state(TASK_RUNNING);
}

// Writes the core of the current process for signal signr. exit_code is the
// group's exit code while its threads are stopped. Returns 1 when the writer
// wrote, 0 when there was nothing to write (no writer, another dump of the
// process under way, not dumpable, a core limit below the writer's minimum),
// or a negative error: -EAGAIN when a group exit is already under way.
int do_coredump(long signr, int exit_code, struct pt_regs *regs) {
  struct task_struct *tsk = current;
  struct mm_struct *mm = tsk->mm;
  struct linux_binfmt *binfmt = core_binfmt();
  struct core_state core_state;
  unsigned long core_limit;
  int retval;

  if (!mm || !binfmt || !binfmt->core_dump) return 0;
  {
    siglock_guard g(tsk);
    core_limit = tsk->signal->rlim[RLIMIT_CORE].rlim_cur;
    // Another thread got here first, or no core may be written.
    if (mm->core_state || !mm->dumpable) return 0;
  }
  retval = coredump_wait(exit_code, &core_state);
  if (retval < 0) return retval;
  // The writer's sleeps are not cut short by the group's SIGKILL.
  __atomic_store_n(&tsk->sigpending_flag, 0, __ATOMIC_SEQ_CST);

  retval = 0;
  if (core_limit < binfmt->min_coredump) goto fail_unlock;
  // The core file (its name, creation and checks) is opened here once this
  // board writes core files; until then the writer is handed none.
  retval = binfmt->core_dump(signr, regs, NULL, core_limit);
  if (retval) {
    siglock_guard g(tsk);
    tsk->signal->group_exit_code |= 0x80;
  }
fail_unlock:
  coredump_finish(mm);
  return retval;
}

}  // extern "C"
