// ptrace: attach to a process (it stops), read its memory and registers
// while it is stopped, detach (it goes on). Access is checked as the kernel
// checks it: the same user, or CAP_SYS_PTRACE.
#include <mutex>

#include "asm/uaccess.h"
#include "kernel/internal.h"
#include "kernel/process.h"
#include "linux/capability.h"
#include "linux/kernel.h"
#include "linux/sched.h"

#define PTRACE_PEEKTEXT 1
#define PTRACE_PEEKDATA 2
#define PTRACE_PEEKUSR 3
#define PTRACE_CONT 7
#define PTRACE_KILL 8
#define PTRACE_GETREGS 12
#define PTRACE_ATTACH 16
#define PTRACE_DETACH 17

extern "C" {

int ptrace_may_access(struct task_struct *task, unsigned int mode) {
  const struct cred *c = current->cred, *tc = task->cred;
  if (task->tgid == current->tgid) return 1;
  bool same = c->uid == tc->euid && c->uid == tc->suid && c->uid == tc->uid && c->gid == tc->egid &&
              c->gid == tc->sgid && c->gid == tc->gid;
  if (!same && !capable(CAP_SYS_PTRACE)) return 0;
  if (task->mm && !task->mm->dumpable && !capable(CAP_SYS_PTRACE)) return 0;
  return 1;
}

static bool task_stopped(struct task_struct *t) {
  return __atomic_load_n(&t->state, __ATOMIC_SEQ_CST) == TASK_STOPPED;
}

long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data) {
  syscall_scope sc;
  struct task_struct *child = find_task_by_vpid((pid_t)pid);
  if (!child || child->exit_state || !child->sighand) return -ESRCH;
  if (request == PTRACE_ATTACH) {
    if (child->flags & PF_KTHREAD || child->tgid == current->tgid) return -EPERM;
    if (!ptrace_may_access(child, PTRACE_MODE_ATTACH)) return -EPERM;
    {
      std::lock_guard<std::mutex> g(tasklist_lock());
      if (child->ptrace & PT_PTRACED) return -EPERM;
      child->ptrace = PT_PTRACED;
      child->parent = current;
      list_add_tail(&child->ptrace_entry, &current->ptraced);
    }
    return send_sig(SIGSTOP, child, 1);
  }
  if (!(child->ptrace & PT_PTRACED) || child->parent != current) return -ESRCH;
  switch (request) {
    case PTRACE_DETACH: {
      {
        std::lock_guard<std::mutex> g(tasklist_lock());
        child->ptrace = 0;
        child->parent = child->real_parent;
        list_del_init(&child->ptrace_entry);
      }
      return send_sig(SIGCONT, child, 1);
    }
    case PTRACE_KILL:
      return send_sig(SIGKILL, child, 1);
    case PTRACE_CONT:
      if (data > NSIG_K) return -EIO;
      if (data) send_sig((int)data, child, 1);
      return send_sig(SIGCONT, child, 1);
    default:
      break;
  }
  if (!task_stopped(child)) return -ESRCH;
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
    default:
      return -EIO;
  }
}

}  // extern "C"
