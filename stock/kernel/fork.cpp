// Process and thread creation. fork copies the address space (copy-on-write),
// the file table, the credentials and the signal handlers; clone with
// CLONE_VM | CLONE_SIGHAND | CLONE_THREAD makes a thread of the caller's
// process that shares them. The new task starts on a host thread of its own,
// returning to user mode with the caller's registers and 0 as its result.
#include <atomic>

#include "asm/uaccess.h"
#include "kernel/sched.h"
#include "linux/mm.h"
#include "linux/completion.h"
#include "linux/err.h"
#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "linux/export.h"
#include "linux/fs_struct.h"
#include "linux/kernel.h"
#include "linux/nsproxy.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/sysctl.h"
#include "sim/sim.h"

// The kernel stack of a task on this CPU (two pages).
#define THREAD_SIZE 8192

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
    sig->oom_adj = current->signal->oom_adj;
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
  exit_fs(p);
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

// The most tasks the processes may have, as fork_init sizes it: their kernel
// stacks (8 KiB each) may take at most an eighth of memory, and at least 20
// are allowed. kernel.threads-max reads and sets it.
int max_threads;

static struct ctl_table fork_sysctl_table[] = {
    {.ctl_name = CTL_UNNUMBERED, .procname = "threads-max", .data = &max_threads, .maxlen = sizeof(int),
     .mode = 0644, .proc_handler = proc_dointvec},
    {},
};
static struct ctl_table fork_sysctl_root[] = {
    {.ctl_name = CTL_KERN, .procname = "kernel", .mode = 0555, .child = fork_sysctl_table},
    {},
};

void fork_init(unsigned long mempages) {
  max_threads = (int)(mempages / (8 * THREAD_SIZE / PAGE_SIZE));
  if (max_threads < 20) max_threads = 20;
  register_sysctl_table(fork_sysctl_root);
}

// A new task copied from the current one. It is in the task tree but not
// yet running.
struct task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, struct pt_regs *regs,
                                 unsigned long stack_size, int __user *child_tidptr) {
  struct task_struct *cur = current;
  if ((clone_flags & CLONE_THREAD) && !(clone_flags & CLONE_SIGHAND)) return (struct task_struct *)ERR_PTR(-EINVAL);
  if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM)) return (struct task_struct *)ERR_PTR(-EINVAL);
  if ((clone_flags & (CLONE_NEWNS | CLONE_FS)) == (CLONE_NEWNS | CLONE_FS)) return (struct task_struct *)ERR_PTR(-EINVAL);
  if (sim_fault_should_fail(SIM_FAULT_ALLOC)) return (struct task_struct *)ERR_PTR(-ENOMEM);
  struct task_struct *p = task_new(cur->comm);
  if (!p) return (struct task_struct *)ERR_PTR(-ENOMEM);
  p->cred_store = cur->cred_store;
  p->cpu = cur->cpu;
  p->program = cur->program;
  p->flags = PF_FORKNOEXEC;
  p->blocked = cur->blocked;
  p->fault_notify_flag = READ_ONCE(cur->fault_notify_flag);
  // Any exit signal is kept as given; the parent's end hears of it only when
  // it is a signal (do_notify_parent).
  p->exit_signal = (clone_flags & CLONE_THREAD) ? -1 : (int)(clone_flags & CSIGNAL);
  p->self_exec_id = __atomic_load_n(&cur->self_exec_id, __ATOMIC_RELAXED);
  p->parent_exec_id = (clone_flags & (CLONE_PARENT | CLONE_THREAD)) ? cur->parent_exec_id : p->self_exec_id;
  if (clone_flags & CLONE_CHILD_CLEARTID) p->clear_child_tid = (unsigned long)(uintptr_t)child_tidptr;
  // The user registers: the caller's, with 0 as the system call's result.
  p->thread.regs = thread_user_regs(&p->thread);
  if (regs) *thread_user_regs(&p->thread) = *regs;
  thread_user_regs(&p->thread)->gpr[3] = 0;
  thread_user_regs(&p->thread)->result = 0;
  thread_user_regs(&p->thread)->ccr = (unsigned long)thread_user_regs(&p->thread)->ccr & ~CCR_SO_K;
  if (stack_start) thread_user_regs(&p->thread)->gpr[1] = stack_start;

  int err;
  p->user = alloc_uid(p->cred_store.uid);
  if (!p->user) {
    err = -ENOMEM;
    goto bad_files;
  }
  // The copies are taken with the address space's map lock held for writing,
  // so that no other thread's system call is half way through a record.
  if ((err = copy_files(clone_flags, p))) goto bad_files;
  if ((err = copy_fs(clone_flags, p))) goto bad;
  if ((err = copy_sighand(clone_flags, p))) goto bad;
  if ((err = copy_signal(clone_flags, p))) goto bad;
  if ((err = copy_mm(clone_flags, p))) goto bad;
  if ((err = copy_namespaces(clone_flags, p))) goto bad;

  {
    tasklist_write_guard g;
    siglock_guard s(cur);
    // A fatal signal or a group exit that came first wins: no new task.
    if (cur->signal && (signal_group_exit(cur->signal) || sigismember_k(&cur->pending.signal, SIGKILL))) {
      err = -ERESTARTNOINTR;
      goto bad_locked;
    }
    // The limits on tasks: all of them, and the user's own (root, and a
    // caller with CAP_SYS_ADMIN or CAP_SYS_RESOURCE, are held to the first
    // only). Checked and counted under the lock, so racing forks stop at
    // the limit exactly.
    if ((int)sim_processes_alive() >= __atomic_load_n(&max_threads, __ATOMIC_RELAXED)) {
      err = -EAGAIN;
      goto bad_locked;
    }
    if (cur->signal && (unsigned long)atomic_read(&p->user->processes) >= cur->signal->rlim[RLIMIT_NPROC].rlim_cur &&
        !capable(CAP_SYS_ADMIN) && !capable(CAP_SYS_RESOURCE) && p->user->uid != 0) {
      err = -EAGAIN;
      goto bad_locked;
    }
    // The host thread is the last thing that can fail: once the task is in
    // the tree it starts for sure (do_fork lets it run).
    if ((err = user_thread_create(p))) goto bad_locked;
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
    process_count(1);
    atomic_inc(&p->user->processes);
  }
  task_register(p);
  atomic_inc(&p->usage);  // the caller's, until it has let the task run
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

// The task lets go of its address space (exec, exit): a vfork parent waiting
// for that goes on.
void mm_release(struct task_struct *tsk, struct mm_struct *mm) {
  (void)mm;
  struct completion *vfork_done = tsk->vfork_done;
  if (vfork_done) {
    tsk->vfork_done = NULL;
    complete(vfork_done);
  }
}

long do_fork(unsigned long clone_flags, unsigned long stack_start, struct pt_regs *regs, unsigned long stack_size,
             int __user *parent_tidptr, int __user *child_tidptr) {
  struct task_struct *p = copy_process(clone_flags, stack_start, regs, stack_size, child_tidptr);
  if (IS_ERR(p)) return PTR_ERR(p);
  pid_t nr = p->pid;
  // The child has not started yet: it finds the completion as it execs or ends.
  struct completion vfork;
  if (clone_flags & CLONE_VFORK) {
    init_completion(&vfork);
    p->vfork_done = &vfork;
  }
  if (clone_flags & CLONE_PARENT_SETTID) put_user(nr, parent_tidptr);
  if (clone_flags & CLONE_CHILD_SETTID) {
    struct task_struct *old = sim_set_current(p);
    put_user(nr, child_tidptr);
    sim_set_current(old);
  }
  if (clone_flags & CLONE_STOPPED) __atomic_store_n(&p->state, TASK_STOPPED, __ATOMIC_SEQ_CST);
  user_thread_go(p);
  // The vfork parent sleeps, uninterruptibly, until the child has let go of
  // the address space they share.
  if (clone_flags & CLONE_VFORK) wait_for_completion(&vfork);
  put_task_struct(p);
  return nr;
}

long sys_fork(void) {
  return do_fork(SIGCHLD, 0, current->thread.regs, 0, NULL, NULL);
}

// vfork's child borrows its parent's address space; the parent waits until
// the child has exec'd or ended.
long sys_vfork(void) {
  return do_fork(CLONE_VFORK | CLONE_VM | SIGCHLD, 0, current->thread.regs, 0, NULL, NULL);
}

// unshare: the calling task leaves the namespaces it shares for new ones.
// Only namespaces are unshared here; a request to unshare what this kernel
// cannot (a thread group, a shared address space or signal handlers) fails
// as 2.6.32's does when they are shared.
long sys_unshare(unsigned long unshare_flags) {
  struct task_struct *cur = current;
  if (unshare_flags & ~(CLONE_THREAD | CLONE_FS | CLONE_NEWNS | CLONE_SIGHAND | CLONE_VM | CLONE_FILES |
                        CLONE_SYSVSEM | CLONE_NEWNET))
    return -EINVAL;
  // Unsharing the mount namespace unshares the filesystem context with it.
  if (unshare_flags & CLONE_NEWNS) unshare_flags |= CLONE_FS;
  if (unshare_flags & CLONE_THREAD) return -EINVAL;
  if ((unshare_flags & CLONE_VM) && cur->mm && atomic_read(&cur->mm->mm_users) > 1) return -EINVAL;
  if ((unshare_flags & CLONE_SIGHAND) && cur->sighand && atomic_read(&cur->sighand->count) > 1) return -EINVAL;

  struct nsproxy *new_nsproxy = NULL;
  int err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, NULL);
  if (err) return err;
  if (new_nsproxy) switch_task_namespaces(cur, new_nsproxy);
  // A file-system context shared with other tasks becomes the caller's own copy.
  struct fs_struct *old_fs = cur->fs;
  if ((unshare_flags & CLONE_FS) && old_fs && READ_ONCE(old_fs->users) > 1 && !copy_fs(0, cur)) {
    put_fs_struct(old_fs);
  }
  return 0;
}

long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr, int __user *child_tidptr) {
  return do_fork(clone_flags & ~CLONE_STOPPED, newsp, current->thread.regs, 0, parent_tidptr,
                 child_tidptr);
}

}  // extern "C"
