// Identity and process-control system calls: the ids of the caller, prctl,
// and the process's resource limits.
#include <atomic>

#include "asm/uaccess.h"
#include "kernel/process.h"
#include "linux/kernel.h"
#include "asm/page.h"
#include "linux/mm.h"
#include "linux/resource.h"
#include "linux/sched.h"
#include "linux/string.h"
#include "platform/syspage.h"
#include "platform/fault_notify.h"

#include "linux/prctl.h"
#include "asm/signal.h"

extern "C" {

long sys_getpid(void) { return current->tgid; }
long sys_gettid(void) { return current->pid; }

long sys_getppid(void) {
  tasklist_read_guard g;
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
  struct task_struct *me = current;
  switch (option) {
    case PR_SET_PDEATHSIG:
      if (arg2 > _NSIG) return -EINVAL;
      __atomic_store_n(&me->pdeath_signal, (int)arg2, __ATOMIC_RELAXED);
      return 0;
    case PR_GET_PDEATHSIG:
      return put_user(__atomic_load_n(&me->pdeath_signal, __ATOMIC_RELAXED), (int __user *)arg2);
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
    case PR_EXPORT_TASK_USTIME:
      return start_export_task_ustime();
    case PR_SET_FAULT_NOTIFY:
      return prctl_set_fault_notify();
    default:
      return -EINVAL;
  }
}

// The limits the first process starts with; every other inherits its parent's.
void rlimits_init(struct rlimit *rlim) {
  // As many processes and pending signals as fork would allow threads: one
  // per 8 thread stacks' worth of memory, at least 20.
  unsigned long max_threads = totalram_pages / (8 * 8192 / PAGE_SIZE);
  if (max_threads < 20) max_threads = 20;
  for (int i = 0; i < RLIM_NLIMITS; i++) rlim[i] = {RLIM_INFINITY, RLIM_INFINITY};
  rlim[RLIMIT_STACK] = {_STK_LIM, _STK_LIM_MAX};
  rlim[RLIMIT_CORE] = {0, RLIM_INFINITY};
  rlim[RLIMIT_NPROC] = {max_threads / 2, max_threads / 2};
  rlim[RLIMIT_NOFILE] = {1024, 1024};
  rlim[RLIMIT_MEMLOCK] = {64 * 1024, 64 * 1024};
  rlim[RLIMIT_SIGPENDING] = {max_threads / 2, max_threads / 2};
  rlim[RLIMIT_MSGQUEUE] = {819200, 819200};
  rlim[RLIMIT_NICE] = {0, 0};
  rlim[RLIMIT_RTPRIO] = {0, 0};
}

// struct rlimit as the board's user space holds it. RLIM_INFINITY there is
// the all-ones 32-bit word; it stands for the kernel's RLIM_INFINITY.
struct user_rlimit {
  compat_ulong_t rlim_cur;
  compat_ulong_t rlim_max;
};
static_assert(sizeof(struct user_rlimit) == 8, "struct rlimit is two words on ppc32");

static unsigned long rlim_from_user(unsigned long v) { return v == COMPAT_RLIM_INFINITY ? RLIM_INFINITY : v; }
static unsigned long rlim_to_user(unsigned long v, unsigned long max) { return v > max ? max : v; }

static long getrlimit_clamped(unsigned int resource, void __user *rlim, unsigned long max) {
  if (resource >= RLIM_NLIMITS) return -EINVAL;
  struct rlimit value;
  {
    siglock_guard g(current);
    value = current->signal->rlim[resource];
  }
  struct user_rlimit u;
  u.rlim_cur = rlim_to_user(value.rlim_cur, max);
  u.rlim_max = rlim_to_user(value.rlim_max, max);
  return copy_to_user(rlim, &u, sizeof u) ? -EFAULT : 0;
}

// ugetrlimit: the limits as they are.
long sys_getrlimit(unsigned int resource, void __user *rlim) {
  return getrlimit_clamped(resource, rlim, COMPAT_RLIM_INFINITY);
}

// The old getrlimit of 32-bit user space: limits above the largest signed
// word read as that word.
long sys_old_getrlimit(unsigned int resource, void __user *rlim) {
  return getrlimit_clamped(resource, rlim, 0x7fffffffUL);
}

long sys_setrlimit(unsigned int resource, void __user *rlim) {
  if (resource >= RLIM_NLIMITS) return -EINVAL;
  struct user_rlimit u;
  if (copy_from_user(&u, rlim, sizeof u)) return -EFAULT;
  struct rlimit new_rlim = {rlim_from_user(u.rlim_cur), rlim_from_user(u.rlim_max)};
  if (new_rlim.rlim_cur > new_rlim.rlim_max) return -EINVAL;
  // The open-file limit goes no higher than the kernel's nr_open.
  if (resource == RLIMIT_NOFILE && new_rlim.rlim_max > 1024 * 1024) return -EPERM;
  // A CPU limit of 0 cannot expire at once: it is one second.
  if (resource == RLIMIT_CPU && new_rlim.rlim_cur == 0) new_rlim.rlim_cur = 1;
  siglock_guard g(current);
  struct rlimit *old_rlim = &current->signal->rlim[resource];
  if (new_rlim.rlim_max > old_rlim->rlim_max && !capable(CAP_SYS_RESOURCE)) return -EPERM;
  *old_rlim = new_rlim;
  return 0;
}

}  // extern "C"
