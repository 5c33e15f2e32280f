// ptrace: a tracer attaches to a process (PTRACE_ATTACH, which stops it with
// SIGSTOP), or a child asks its parent to trace it (PTRACE_TRACEME). A traced
// task stops in TASK_TRACED at every signal it is about to take (except
// SIGKILL); its tracer hears of the stop through SIGCHLD and wait4, reads its
// memory and registers, and resumes it with the signal to deliver (or none),
// kills it or lets it go. Access is checked as the kernel checks it: the same
// user, or CAP_SYS_PTRACE.
#include <atomic>

#include "asm/uaccess.h"
#include "linux/mm.h"
#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "linux/capability.h"
#include "linux/kernel.h"
#include "linux/sched.h"

#include "linux/ptrace.h"
#include "asm/signal.h"

namespace {

bool valid_signal(unsigned long sig) { return sig <= _NSIG; }

long task_state(struct task_struct *t) { return __atomic_load_n(&t->state, __ATOMIC_SEQ_CST); }

// Moves a sleeping task from one stopped state to the other; it stays asleep.
void switch_stop_state(struct task_struct *t, long from, long to) {
  host_mutex_guard g(&t->host->m);
  long s = from;
  __atomic_compare_exchange_n(&t->state, &s, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// The tracer link changes under tasklist_lock (held) and siglock, which
// signal delivery reads it under.
void __ptrace_link(struct task_struct *child, struct task_struct *new_parent) {
  list_add(&child->ptrace_entry, &new_parent->ptraced);
  siglock_guard s(child);
  child->ptrace = PT_PTRACED;
  child->parent = new_parent;
}

// A task in a trace stop that loses its tracer goes back to the group stop it
// was part of, or runs on. siglock held.
void ptrace_untrace(struct task_struct *child) {
  if (task_state(child) != TASK_TRACED) return;
  if (child->signal && (child->signal->flags & SIGNAL_STOP_STOPPED))
    switch_stop_state(child, TASK_TRACED, TASK_STOPPED);
  else
    signal_wake_up(child, 1);
}

int ptrace_traceme(void) {
  struct task_struct *me = current;
  tasklist_write_guard g;
  if (me->ptrace || !me->real_parent) return -EPERM;
  // The parent gains no capabilities through its child.
  const struct cred *pc = me->real_parent->cred;
  if ((me->cred->cap_permitted & ~pc->cap_permitted) && !((pc->cap_effective >> CAP_SYS_PTRACE) & 1)) return -EPERM;
  __ptrace_link(me, me->real_parent);
  return 0;
}

int ptrace_attach(struct task_struct *task) {
  if (task->flags & PF_KTHREAD) return -EPERM;
  if (task->tgid == current->tgid) return -EPERM;
  if (!ptrace_may_access(task, PTRACE_MODE_ATTACH)) return -EPERM;
  {
    tasklist_write_guard g;
    if (task->exit_state || task->ptrace) return -EPERM;
    __ptrace_link(task, current);
  }
  // Stopped by SIGSTOP: the tracer's wait sees the stop.
  send_sig(SIGSTOP, task, 1);
  return 0;
}

// The requests other than attach need the task traced by the caller and
// stopped for it (a task in a group stop is taken over as traced); PTRACE_KILL
// only needs it traced.
int ptrace_check_attach(struct task_struct *child, bool kill) {
  tasklist_read_guard g;
  if (!(child->ptrace & PT_PTRACED) || child->parent != current) return -ESRCH;
  siglock_guard s(child);
  if (task_state(child) == TASK_STOPPED) switch_stop_state(child, TASK_STOPPED, TASK_TRACED);
  if (task_state(child) != TASK_TRACED && !kill) return -ESRCH;
  return 0;
}

// Resumes a task in a trace stop with `data` as the signal it takes (0: none).
int ptrace_resume(struct task_struct *child, unsigned long data) {
  if (!valid_signal(data)) return -EIO;
  siglock_guard s(child);
  child->exit_code = (int)data;
  wake_up_state(child, TASK_TRACED);
  return 0;
}

int ptrace_detach(struct task_struct *child, unsigned long data) {
  if (!valid_signal(data)) return -EIO;
  bool dead = false;
  {
    tasklist_write_guard g;
    if (child->ptrace) {
      {
        siglock_guard s(child);
        child->exit_code = (int)data;
      }
      __ptrace_unlink(child);
      if (child->exit_state == EXIT_ZOMBIE && ptrace_zombie_released(current, child)) {
        set_task_exit_state(child, EXIT_DEAD);
        dead = true;
      }
    }
  }
  if (dead) release_task(child);
  return 0;
}

long arch_ptrace(struct task_struct *child, long request, unsigned long addr, unsigned long data) {
  switch (request) {
    case PTRACE_PEEKTEXT:
    case PTRACE_PEEKDATA: {
      compat_u32 word;
      if (!child->mm || mm_access(child->mm, addr, &word, sizeof word, 0, 1)) return -EIO;
      return copy_to_user((void __user *)data, &word, sizeof word) ? -EFAULT : 0;
    }
    case PTRACE_PEEKUSR: {
      if ((addr & 3) || addr >= sizeof(struct pt_regs) || !child->thread.regs) return -EIO;
      compat_ulong_t v = ((compat_ulong_t *)child->thread.regs)[addr / 4];
      return copy_to_user((void __user *)data, &v, sizeof v) ? -EFAULT : 0;
    }
    case PTRACE_GETREGS:
      if (!child->thread.regs) return -EIO;
      return copy_to_user((void __user *)data, child->thread.regs, sizeof(struct pt_regs)) ? -EFAULT : 0;
    case PTRACE_CONT:
      return ptrace_resume(child, data);
    case PTRACE_KILL:
      if (task_exit_state(child)) return 0;
      return ptrace_resume(child, SIGKILL);
    case PTRACE_DETACH:
      return ptrace_detach(child, data);
    default:
      return -EIO;
  }
}

}  // namespace

extern "C" {

int ptrace_may_access(struct task_struct *task, unsigned int mode) {
  const struct cred *c = current->cred, *tc = task->cred;
  if (task->tgid == current->tgid) return 1;
  bool same = c->uid == tc->euid && c->uid == tc->suid && c->uid == tc->uid && c->gid == tc->egid &&
              c->gid == tc->sgid && c->gid == tc->gid;
  if (!same && !capable(CAP_SYS_PTRACE)) return 0;
  if (task->mm && !task->mm->dumpable && !capable(CAP_SYS_PTRACE)) return 0;
  // Nor may it gain capabilities through the task: the task's must be among its own.
  if ((tc->cap_permitted & ~c->cap_permitted) && !capable(CAP_SYS_PTRACE)) return 0;
  return 1;
}

void __ptrace_unlink(struct task_struct *child) {
  list_del_init(&child->ptrace_entry);
  siglock_guard s(child);
  child->ptrace = 0;
  child->parent = child->real_parent;
  ptrace_untrace(child);
}

void exit_ptrace(struct task_struct *tracer, struct list_head *dead) {
  struct task_struct *p, *n;
  list_for_each_entry_safe(p, n, &tracer->ptraced, ptrace_entry) {
    __ptrace_unlink(p);
    if (p->exit_state == EXIT_ZOMBIE && ptrace_zombie_released(tracer, p)) {
      set_task_exit_state(p, EXIT_DEAD);
      list_move_tail(&p->sibling, dead);
    }
  }
}

long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data) {
  if (request == PTRACE_TRACEME) return ptrace_traceme();
  struct task_struct *child = find_task_get((pid_t)pid);
  if (!child) return -ESRCH;
  long ret;
  if (!child->sighand)
    ret = -ESRCH;
  else if (request == PTRACE_ATTACH)
    ret = ptrace_attach(child);
  else if (!(ret = ptrace_check_attach(child, request == PTRACE_KILL)))
    ret = arch_ptrace(child, request, addr, data);
  put_task_struct(child);
  return ret;
}

}  // extern "C"
