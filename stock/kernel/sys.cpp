// Identity and process-control system calls: the ids of the caller, and prctl.
#include <mutex>

#include "asm/uaccess.h"
#include "kernel/internal.h"
#include "kernel/process.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "linux/string.h"

#define PR_GET_DUMPABLE 3
#define PR_SET_DUMPABLE 4
#define PR_SET_NAME 15
#define PR_GET_NAME 16

extern "C" {

long sys_getpid(void) { return current->tgid; }
long sys_gettid(void) { return current->pid; }

long sys_getppid(void) {
  std::lock_guard<std::mutex> g(tasklist_lock());
  struct task_struct *p = current->group_leader->real_parent;
  return p ? p->tgid : 0;
}

long sys_getuid(void) { return current->cred->uid; }
long sys_geteuid(void) { return current->cred->euid; }
long sys_getgid(void) { return current->cred->gid; }
long sys_getegid(void) { return current->cred->egid; }

long sys_sched_yield(void) {
  yield();
  return 0;
}

long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5) {
  syscall_scope sc;
  struct task_struct *me = current;
  switch (option) {
    case PR_SET_NAME: {
      char comm[TASK_COMM_LEN];
      comm[sizeof(comm) - 1] = 0;
      if (strncpy_from_user(comm, (const char __user *)arg2, sizeof(comm) - 1) < 0) return -EFAULT;
      set_task_comm(me, comm);
      return 0;
    }
    case PR_GET_NAME: {
      char comm[TASK_COMM_LEN];
      get_task_comm(comm, me);
      if (copy_to_user((void __user *)arg2, comm, sizeof comm)) return -EFAULT;
      return 0;
    }
    case PR_GET_DUMPABLE:
      return me->mm ? me->mm->dumpable : 0;
    case PR_SET_DUMPABLE:
      if (arg2 > 1) return -EINVAL;
      if (me->mm) me->mm->dumpable = (int)arg2;
      return 0;
    default:
      return -EINVAL;
  }
}

}  // extern "C"
