// Process and thread creation. fork copies the address space (copy-on-write),
// the file table, the credentials and the signal handlers; clone with
// CLONE_VM | CLONE_SIGHAND | CLONE_THREAD makes a thread of the caller's
// process that shares them. The new task starts on a host thread of its own,
// returning to user mode with the caller's registers and 0 as its result.
#include <atomic>

#include "asm/uaccess.h"
#include "kernel/internal.h"
#include "linux/err.h"
#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "sim/sim.h"

namespace {

int copy_sighand(unsigned long clone_flags, struct task_struct *tsk) {
  struct sighand_struct *cur = current->sighand;
  if ((clone_flags & CLONE_SIGHAND) && cur) {
    atomic_inc(&cur->count);
    tsk->sighand = cur;
    return 0;
  }
  struct sighand_struct *sig = sighand_alloc();
  if (!sig) return -ENOMEM;
  if (cur) {
    siglock_guard g(current);
    memcpy(sig->action, cur->action, sizeof sig->action);
  }
  tsk->sighand = sig;
  return 0;
}

int copy_signal(unsigned long clone_flags, struct task_struct *tsk) {
  if ((clone_flags & CLONE_THREAD) && current->signal) {
    atomic_inc(&current->signal->count);
    tsk->signal = current->signal;
    return 0;
  }
  struct signal_struct *sig = (struct signal_struct *)kzalloc(sizeof(*sig), GFP_KERNEL);
  if (!sig) return -ENOMEM;
  atomic_set(&sig->count, 1);
  init_waitqueue_head(&sig->wait_chldexit);
  if (current->signal) {
    siglock_guard g(current);
    memcpy(sig->rlim, current->signal->rlim, sizeof sig->rlim);
  } else {
    rlimits_init(sig->rlim);
  }
  tsk->signal = sig;
  return 0;
}

int copy_files(unsigned long clone_flags, struct task_struct *tsk) {
  struct files_struct *old = current->files;
  if (!old) return 0;
  if (clone_flags & CLONE_FILES) {
    get_files_struct(old);
    tsk->files = old;
    return 0;
  }
  int err = 0;
  tsk->files = dup_fd(old, &err);
  return tsk->files ? 0 : err;
}

int copy_mm(unsigned long clone_flags, struct task_struct *tsk) {
  struct mm_struct *old = current->mm;
  if (!old) return 0;
  if (clone_flags & CLONE_VM) {
    atomic_inc(&old->mm_users);
    tsk->mm = tsk->active_mm = old;
    return 0;
  }
  tsk->mm = tsk->active_mm = dup_mm(tsk);
  return tsk->mm ? 0 : -ENOMEM;
}

void undo_copies(struct task_struct *p) {
  if (p->mm) mmput(p->mm);
  if (p->files) put_files_struct(p->files);
  struct sighand_struct *sh;
  {
    siglock_guard g(p);
    sh = p->sighand;
    if (p->signal && atomic_dec_and_test(&p->signal->count)) kfree(p->signal);
  }
  if (sh) sighand_put(sh);
}

}  // namespace

extern "C" {

// A new task copied from the current one. It is in the task tree but not
// yet running.
struct task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, struct pt_regs *regs,
                                 unsigned long stack_size, int __user *child_tidptr) {
  struct task_struct *cur = current;
  if ((clone_flags & CLONE_THREAD) && !(clone_flags & CLONE_SIGHAND)) return (struct task_struct *)ERR_PTR(-EINVAL);
  if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM)) return (struct task_struct *)ERR_PTR(-EINVAL);
  if (sim_fault_should_fail(SIM_FAULT_ALLOC)) return (struct task_struct *)ERR_PTR(-ENOMEM);
  struct task_struct *p = task_new(cur->comm);
  if (!p) return (struct task_struct *)ERR_PTR(-ENOMEM);
  p->cred_store = cur->cred_store;
  p->cpu = cur->cpu;
  p->program = cur->program;
  p->flags = PF_FORKNOEXEC;
  p->blocked = cur->blocked;
  p->exit_signal = (clone_flags & CLONE_THREAD) ? -1 : (int)(clone_flags & CSIGNAL);
  if (clone_flags & CLONE_CHILD_CLEARTID) p->clear_child_tid = (unsigned long)(uintptr_t)child_tidptr;
  // The user registers: the caller's, with 0 as the system call's result.
  p->thread.regs = thread_user_regs(&p->thread);
  if (regs) *thread_user_regs(&p->thread) = *regs;
  thread_user_regs(&p->thread)->gpr[3] = 0;
  thread_user_regs(&p->thread)->result = 0;
  thread_user_regs(&p->thread)->ccr = (unsigned long)thread_user_regs(&p->thread)->ccr & ~CCR_SO_K;
  if (stack_start) thread_user_regs(&p->thread)->gpr[1] = stack_start;

  int err;
  // The copies are taken with the address space's map lock held for writing,
  // so that no other thread's system call is half way through a record.
  if ((err = copy_files(clone_flags, p))) goto bad_files;
  if ((err = copy_sighand(clone_flags, p))) goto bad;
  if ((err = copy_signal(clone_flags, p))) goto bad;
  if ((err = copy_mm(clone_flags, p))) goto bad;

  {
    tasklist_write_guard g;
    siglock_guard s(cur);
    // A fatal signal or a group exit that came first wins: no new task.
    if (cur->signal && ((cur->signal->flags & SIGNAL_GROUP_EXIT) || sigismember_k(&cur->pending.signal, SIGKILL))) {
      err = -ERESTARTNOINTR;
      goto bad_locked;
    }
    if (clone_flags & CLONE_THREAD) {
      p->tgid = cur->tgid;
      p->group_leader = cur->group_leader;
      list_add_tail(&p->thread_group, &cur->group_leader->thread_group);
    }
    if (clone_flags & (CLONE_PARENT | CLONE_THREAD))
      p->real_parent = cur->real_parent;
    else
      p->real_parent = cur;
    p->parent = p->real_parent;
    if (p->real_parent) list_add_tail(&p->sibling, &p->real_parent->children);
    p->signal->nr_threads++;
    recalc_sigpending_tsk(p);
  }
  process_count(1);
  task_register(p);
  atomic_inc(&p->usage);  // the caller's, until it has started the task
  return p;

bad_locked:
  // The locks are dropped by the scope; undo after.
  ;
bad:
  undo_copies(p);
bad_files:
  task_free(p);
  return (struct task_struct *)ERR_PTR(err);
}

long do_fork(unsigned long clone_flags, unsigned long stack_start, struct pt_regs *regs, unsigned long stack_size,
             int __user *parent_tidptr, int __user *child_tidptr) {
  struct task_struct *p = copy_process(clone_flags, stack_start, regs, stack_size, child_tidptr);
  if (IS_ERR(p)) return PTR_ERR(p);
  pid_t nr = p->pid;
  if (clone_flags & CLONE_PARENT_SETTID) put_user(nr, parent_tidptr);
  if (clone_flags & CLONE_CHILD_SETTID) {
    struct task_struct *old = sim_set_current(p);
    put_user(nr, child_tidptr);
    sim_set_current(old);
  }
  if (clone_flags & CLONE_STOPPED) __atomic_store_n(&p->state, TASK_STOPPED, __ATOMIC_SEQ_CST);
  int err = user_thread_start(p);
  put_task_struct(p);
  if (err) {
    // No thread for it: it ends at once.
    do_exit_task(p, SIGKILL);
    return err;
  }
  return nr;
}

long sys_fork(void) {
  syscall_scope sc;
  return do_fork(SIGCHLD, 0, current->thread.regs, 0, NULL, NULL);
}

// vfork's child shares nothing here: it is a fork whose parent goes on at once.
long sys_vfork(void) {
  syscall_scope sc;
  return do_fork(SIGCHLD, 0, current->thread.regs, 0, NULL, NULL);
}

long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr, int __user *child_tidptr) {
  syscall_scope sc;
  return do_fork(clone_flags & ~(CLONE_STOPPED | CLONE_VFORK), newsp, current->thread.regs, 0, parent_tidptr,
                 child_tidptr);
}

}  // extern "C"
