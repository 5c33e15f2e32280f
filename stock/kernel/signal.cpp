// Signals: a pending set per thread and one shared by the threads of a
// process, blocked masks, handlers per process, and the default actions
// (terminate, dump core, stop, continue, ignore). Sending wakes an
// interruptible sleep (SIGKILL wakes any sleep); delivery happens as the
// thread returns to user mode (arch/entry.cpp, arch/signal.cpp).
#include <atomic>

#include "asm/uaccess.h"
#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "linux/slab.h"
#include "platform/fault_notify.h"
#include "sim/sim.h"
#include "linux/compat.h"
#include "asm/signal.h"

namespace {

// The siglock of the tasks without signal handlers.
DEFINE_SPINLOCK(nosighand_lock);
// Held for reading from reading a task's sighand pointer until its lock is
// held, and for writing once before the last reference to one is freed: the
// lock a locker spins on stays there until it has seen the task move on.
DEFINE_RWLOCK(sighand_free_lock);

const u64 kStopMask = sigmask_k(SIGSTOP) | sigmask_k(SIGTSTP) | sigmask_k(SIGTTIN) | sigmask_k(SIGTTOU);
const u64 kIgnoreMask = sigmask_k(SIGCHLD) | sigmask_k(SIGCONT) | sigmask_k(SIGURG) | sigmask_k(SIGWINCH);
const u64 kCoreMask = sigmask_k(SIGQUIT) | sigmask_k(SIGILL) | sigmask_k(SIGTRAP) | sigmask_k(SIGABRT) |
                      sigmask_k(SIGBUS) | sigmask_k(SIGFPE) | sigmask_k(SIGSEGV) | sigmask_k(SIGALRM) | sigmask_k(SIGXCPU) |
                      sigmask_k(SIGXFSZ) | sigmask_k(SIGSYS);
// Faults are taken before anything else pending.
const u64 kSyncMask = sigmask_k(SIGSEGV) | sigmask_k(SIGBUS) | sigmask_k(SIGILL) | sigmask_k(SIGTRAP) |
                      sigmask_k(SIGFPE) | sigmask_k(SIGSYS);
const u64 kUnblockable = sigmask_k(SIGKILL) | sigmask_k(SIGSTOP);

bool valid_signal(int sig) { return sig > 0 && sig <= _NSIG; }

bool sig_kernel_stop(int sig) { return sig <= 32 && (sigmask_k(sig) & kStopMask); }
bool sig_kernel_coredump(int sig) { return sig <= 32 && (sigmask_k(sig) & kCoreMask); }

bool sig_handler_ignored(struct task_struct *t, int sig) {
  unsigned long h = t->sighand->action[sig - 1].handler;
  return h == SIG_IGN || (h == SIG_DFL && sig_kernel_ignore(sig));
}

// A signal nobody would see: ignored, not blocked, not traced.
bool sig_ignored(struct task_struct *t, int sig) {
  if (!t->sighand) return false;
  if (sigismember_k(&t->blocked, sig)) return false;
  if (t->ptrace & PT_PTRACED) return false;
  return sig_handler_ignored(t, sig);
}

void sigpending_del(struct sigpending *p, u64 mask) { p->signal.sig &= ~mask; }

template <class Fn>
void for_each_thread(struct task_struct *p, Fn fn) {
  struct task_struct *leader = p->group_leader;
  fn(leader);
  struct task_struct *t;
  list_for_each_entry(t, &leader->thread_group, thread_group) fn(t);
}

// SIGCONT and the stop signals cancel each other; SIGKILL ends a stop.
// Returns false when the signal is to be dropped.
bool prepare_signal(int sig, struct task_struct *p) {
  struct signal_struct *sig_s = p->signal;
  if (sig_s && (sig_s->flags & SIGNAL_GROUP_EXIT)) return sig == SIGKILL;
  if (sig_kernel_stop(sig)) {
    for_each_thread(p, [](struct task_struct *t) { sigpending_del(&t->pending, sigmask_k(SIGCONT)); });
    if (sig_s) sigpending_del(&sig_s->shared_pending, sigmask_k(SIGCONT));
  } else if (sig == SIGCONT || sig == SIGKILL) {
    if (sig == SIGCONT) {
      for_each_thread(p, [](struct task_struct *t) { sigpending_del(&t->pending, kStopMask); });
      if (sig_s) sigpending_del(&sig_s->shared_pending, kStopMask);
    }
    if (sig_s) {
      bool was_stopped = sig_s->flags & SIGNAL_STOP_STOPPED;
      sig_s->group_stop_count = 0;
      for_each_thread(p, [](struct task_struct *t) {
        t->group_stop = 0;
        wake_up_state(t, TASK_STOPPED);
      });
      if (sig == SIGCONT && was_stopped) {
        sig_s->flags = (sig_s->flags & ~(SIGNAL_STOP_STOPPED | SIGNAL_STOP_DEQUEUED)) | SIGNAL_STOP_CONTINUED;
        sig_s->group_exit_task_pending = CLD_CONTINUED;  // told to the parent after the lock
      } else {
        sig_s->flags &= ~(SIGNAL_STOP_STOPPED | SIGNAL_STOP_DEQUEUED);
      }
    }
  }
  return !sig_ignored(p, sig);
}

// Picks a thread to take a signal for the group and wakes it; a fatal signal
// ends the whole group at once.
void complete_signal(int sig, struct task_struct *p, int group) {
  struct task_struct *t = p;
  if (group && sigismember_k(&p->blocked, sig)) {
    struct task_struct *found = NULL;
    for_each_thread(p, [&](struct task_struct *c) {
      if (!found && !task_exit_state(c) && !sigismember_k(&c->blocked, sig)) found = c;
    });
    if (!found) return;  // every thread blocks it: it waits in the shared set
    t = found;
  }
  struct signal_struct *s = p->signal;
  if (s && sig == SIGKILL && !(s->flags & SIGNAL_GROUP_EXIT) && group) {
    s->flags = SIGNAL_GROUP_EXIT;
    s->group_exit_code = sig;
    s->group_stop_count = 0;
    for_each_thread(p, [&](struct task_struct *c) {
      c->pending.signal.sig |= sigmask_k(SIGKILL);
      recalc_sigpending_tsk(c);
      signal_wake_up(c, 1);
    });
    return;
  }
  recalc_sigpending_tsk(t);
  signal_wake_up(t, sig == SIGKILL);
}

int __send_signal(int sig, struct siginfo *info, struct task_struct *t, int group) {
  if (!prepare_signal(sig, t)) return 0;
  struct sigpending *pending = group && t->signal ? &t->signal->shared_pending : &t->pending;
  if (!sigismember_k(&pending->signal, sig)) {
    struct siginfo *slot = &pending->info[sig - 1];
    if (info) {
      *slot = *info;
    } else {
      *slot = siginfo{};
      slot->si_signo = sig;
      slot->si_code = SI_KERNEL;
    }
    pending->signal.sig |= sigmask_k(sig);
  }
  complete_signal(sig, t, group);
  return 0;
}

// Tells the parent what its child's group stop or continue did, or the tracer
// of a traced task that it has stopped. tasklist_lock held; takes the child's
// siglock, then the parent's.
void notify_parent_cldstop(struct task_struct *tsk, int why) {
  struct task_struct *parent;
  if (tsk->ptrace & PT_PTRACED) {
    parent = tsk->parent;
  } else {
    tsk = tsk->group_leader;
    parent = tsk->real_parent;
  }
  if (!parent || !parent->sighand) return;
  struct siginfo info = {};
  info.si_signo = SIGCHLD;
  info.si_code = why;
  info._pid = tsk->pid;
  info._uid = tsk->cred->uid;
  {
    siglock_guard g(tsk);
    switch (why) {
      case CLD_CONTINUED: info._status = SIGCONT; break;
      case CLD_STOPPED: info._status = tsk->signal->group_exit_code & 0x7f; break;
      default: info._status = tsk->exit_code & 0x7f; break;
    }
  }
  siglock_guard g(parent);
  if (!parent->sighand) return;
  const struct k_sigaction *ka = &parent->sighand->action[SIGCHLD - 1];
  if (ka->handler != SIG_IGN && !(ka->flags & SA_NOCLDSTOP)) __send_signal(SIGCHLD, &info, parent, 1);
  wake_up_interruptible(&parent->signal->wait_chldexit);
}

int send_signal_checked(int sig, struct siginfo *info, struct task_struct *p, int group) {
  if (!valid_signal(sig)) return -EINVAL;
  int why = 0;
  int ret;
  {
    siglock_guard g(p);
    if (!p->sighand) {
      // A task without a process's signal state (a kernel thread, a helper):
      // the signal only interrupts its sleep.
      p->pending.signal.sig |= sigmask_k(sig);
      recalc_sigpending_tsk(p);
      signal_wake_up(p, sig == SIGKILL);
      return 0;
    }
    if (task_exit_state(p)) return 0;
    ret = __send_signal(sig, info, p, group);
    if (p->signal) {
      why = p->signal->group_exit_task_pending;
      p->signal->group_exit_task_pending = 0;
    }
  }
  if (why) {
    tasklist_read_guard t;
    notify_parent_cldstop(p, why);
  }
  return ret;
}

// Lowest-numbered first, faults before everything else.
int next_signal(const struct sigpending *pending, const sigset_t_k *mask) {
  u64 x = pending->signal.sig & ~mask->sig;
  if (!x) return 0;
  if (x & kSyncMask) x &= kSyncMask;
  return __builtin_ctzll(x) + 1;
}

int dequeue_from(struct sigpending *pending, const sigset_t_k *mask, struct siginfo *info) {
  int sig = next_signal(pending, mask);
  if (!sig) return 0;
  *info = pending->info[sig - 1];
  pending->signal.sig &= ~sigmask_k(sig);
  return sig;
}

// Takes part in a group stop; returns with siglock released, after being continued or killed.
void do_signal_stop(struct task_struct *t, siglock_guard &l, int signr) {
  struct signal_struct *s = t->signal;
  if (signr) {
    // This thread starts the stop: every other live thread joins.
    s->group_exit_code = signr;
    s->flags |= SIGNAL_STOP_DEQUEUED;
    s->group_stop_count = 0;
    for_each_thread(t, [&](struct task_struct *c) {
      if (c == t || task_exit_state(c) || (__atomic_load_n(&c->flags, __ATOMIC_RELAXED) & PF_EXITING)) return;
      c->group_stop = 1;
      s->group_stop_count++;
      recalc_sigpending_tsk(c);
      signal_wake_up(c, 0);
    });
  } else {
    t->group_stop = 0;
    if (s->group_stop_count > 0) s->group_stop_count--;
  }
  bool notify = false;
  if (s->group_stop_count == 0 && !(s->flags & SIGNAL_STOP_STOPPED)) {
    s->flags = (s->flags & ~SIGNAL_STOP_CONTINUED) | SIGNAL_STOP_STOPPED;
    notify = true;
  }
  // A traced thread tells its tracer of its own stop.
  if (t->ptrace & PT_PTRACED) notify = true;
  t->exit_code = s->group_exit_code;
  __set_current_state(TASK_STOPPED);
  l.unlock();
  if (notify) {
    tasklist_read_guard tl;
    notify_parent_cldstop(t, CLD_STOPPED);
  }
  // The state was set under siglock, so SIGCONT and SIGKILL, which wake
  // stopped threads under it, cannot be missed; a SIGKILL already here ends
  // the stop at once. The stop holds this thread even while other threads
  // have still to join it (the group is not yet marked stopped then): the
  // thread that started it must not run on.
  {
    siglock_guard g(t);
    if (sigismember_k(&t->pending.signal, SIGKILL) || (s->flags & SIGNAL_GROUP_EXIT))
      __set_current_state(TASK_RUNNING);
  }
  schedule();
  siglock_guard g(t);
  t->exit_code = 0;
}

// Stops the current task, which is traced, for its tracer with exit_code (the
// signal it is about to take) and returns when the tracer resumes it, with
// siglock held again; the tracer's choice is in exit_code then. A task with
// SIGKILL pending, or whose tracer is already gone, does not stop. *tracer_pid
// and *tracer_uid tell who the tracer was.
void ptrace_stop(struct task_struct *t, siglock_guard &l, int exit_code, pid_t *tracer_pid,
                 uid_t *tracer_uid) {
  struct signal_struct *s = t->signal;
  t->exit_code = exit_code;
  if (sigismember_k(&t->pending.signal, SIGKILL) || (s->flags & SIGNAL_GROUP_EXIT)) return;
  // A group stop under way counts this thread as stopped.
  if (t->group_stop) {
    t->group_stop = 0;
    if (s->group_stop_count > 0) s->group_stop_count--;
  }
  __set_current_state(TASK_TRACED);
  l.unlock();
  bool stop;
  {
    tasklist_read_guard tl;
    stop = t->ptrace & PT_PTRACED;
    *tracer_pid = t->parent ? t->parent->tgid : 0;
    *tracer_uid = t->parent ? t->parent->cred->uid : 0;
    if (stop) notify_parent_cldstop(t, CLD_TRAPPED);
  }
  if (stop)
    schedule();
  else
    __set_current_state(TASK_RUNNING);
  l.lock();
  recalc_sigpending_tsk(t);
}

}  // namespace

extern "C" {

spinlock_t *lock_task_sighand(struct task_struct *t, unsigned long *flags) {
  for (;;) {
    local_irq_save(*flags);
    read_lock(&sighand_free_lock);
    struct sighand_struct *sh = __atomic_load_n(&t->sighand, __ATOMIC_ACQUIRE);
    spinlock_t *lock = sh ? &sh->siglock : &nosighand_lock;
    spin_lock(lock);
    read_unlock(&sighand_free_lock);
    // Released (or given its handlers) meanwhile: the lock it is under now.
    if (__atomic_load_n(&t->sighand, __ATOMIC_RELAXED) == sh) return lock;
    spin_unlock(lock);
    local_irq_restore(*flags);
  }
}

void unlock_task_sighand(spinlock_t *lock, unsigned long flags) { spin_unlock_irqrestore(lock, flags); }

struct sighand_struct *sighand_alloc(void) {
  struct sighand_struct *sh = (struct sighand_struct *)kzalloc(sizeof(*sh), GFP_KERNEL);
  if (!sh) return NULL;
  atomic_set(&sh->count, 1);
  spin_lock_init(&sh->siglock);
  return sh;
}

// Not under any siglock: the last reference waits for the lockers.
void sighand_put(struct sighand_struct *sh) {
  if (!atomic_dec_and_test(&sh->count)) return;
  unsigned long flags;
  write_lock_irqsave(&sighand_free_lock, flags);
  write_unlock_irqrestore(&sighand_free_lock, flags);
  kfree(sh);
}

int sig_kernel_ignore(int sig) { return sig <= 32 && (sigmask_k(sig) & kIgnoreMask); }

void recalc_sigpending_tsk(struct task_struct *t) {
  u64 pend = t->pending.signal.sig;
  if (t->signal) pend |= t->signal->shared_pending.signal.sig;
  bool any = (pend & ~t->blocked.sig) || (pend & sigmask_k(SIGKILL)) || t->group_stop ||
             (t->signal && (t->signal->flags & SIGNAL_GROUP_EXIT));
  __atomic_store_n(&t->sigpending_flag, any ? 1 : 0, __ATOMIC_SEQ_CST);
}

void signal_wake_up(struct task_struct *t, int resume) {
  host_mutex_guard g(&t->host->m);
  long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
  bool wake = s == TASK_INTERRUPTIBLE || (resume && s != TASK_RUNNING && s != TASK_DEAD);
  if (wake) {
    __atomic_store_n(&t->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
    sched_mark_woken(t);
  }
  host_cond_broadcast(&t->host->cv);
}

EXPORT_SYMBOL(signal_pending);
int signal_pending(struct task_struct *p) { return __atomic_load_n(&p->sigpending_flag, __ATOMIC_SEQ_CST); }

EXPORT_SYMBOL(fatal_signal_pending);
int fatal_signal_pending(struct task_struct *p) {
  siglock_guard g(p);
  return sigismember_k(&p->pending.signal, SIGKILL) ||
         (p->signal && sigismember_k(&p->signal->shared_pending.signal, SIGKILL));
}

EXPORT_SYMBOL(flush_signals);
void flush_signals(struct task_struct *t) {
  siglock_guard g(t);
  t->pending.signal.sig = 0;
  if (t->signal) t->signal->shared_pending.signal.sig = 0;
  recalc_sigpending_tsk(t);
}

EXPORT_SYMBOL(send_sig_info);
int send_sig_info(int sig, struct siginfo *info, struct task_struct *p) {
  return send_signal_checked(sig, info, p, 0);
}

EXPORT_SYMBOL(send_sig);
int send_sig(int sig, struct task_struct *p, int priv) {
  struct siginfo info = {};
  info.si_signo = sig;
  info.si_code = priv ? SI_KERNEL : SI_USER;
  // A signal from the current task names its process and user; one from
  // the kernel names nobody. (A host thread without a task stays nameless
  // rather than being given one here.)
  struct task_struct *me = sched_current_or_null();
  if (!priv && me) {
    info._pid = me->tgid;
    info._uid = me->cred->uid;
  }
  return send_sig_info(sig, &info, p);
}

EXPORT_SYMBOL(group_send_sig_info);
int group_send_sig_info(int sig, struct siginfo *info, struct task_struct *p) {
  return send_signal_checked(sig, info, p, 1);
}

// A fault's signal: it cannot be blocked or ignored, and the task keeps its
// information. A handler the signal is blocked or ignored for goes back to the
// default action: a fault inside the handler of that fault ends the process
// rather than running the handler again.
EXPORT_SYMBOL(force_sig_info);
int force_sig_info(int sig, struct siginfo *info, struct task_struct *t) {
  if (!valid_signal(sig)) return -EINVAL;
  {
    siglock_guard g(t);
    bool blocked = sigismember_k(&t->blocked, sig);
    if (t->sighand) {
      struct k_sigaction *action = &t->sighand->action[sig - 1];
      if (blocked || action->handler == SIG_IGN) action->handler = SIG_DFL;
    }
    if (blocked) {
      t->blocked.sig &= ~sigmask_k(sig);
      recalc_sigpending_tsk(t);
    }
    t->last_fault_signo = info ? info->si_signo : sig;
    t->last_fault_code = info ? info->si_code : 0;
    t->last_fault_addr = info ? info->_addr : 0;
  }
  return send_signal_checked(sig, info, t, 0);
}

EXPORT_SYMBOL(force_sig);
int force_sig(int sig, struct task_struct *p) {
  struct siginfo info = {};
  info.si_signo = sig;
  info.si_code = SI_KERNEL;
  return force_sig_info(sig, &info, p);
}

// A signal frame that could not be written: the process dies of SIGSEGV,
// whatever handler it has for it when the signal was SIGSEGV itself.
int force_sigsegv(int sig, struct task_struct *p) {
  if (sig == SIGSEGV && p->sighand) {
    siglock_guard g(p);
    p->sighand->action[sig - 1].handler = SIG_DFL;
  }
  return force_sig(SIGSEGV, p);
}

int kill_pid_info(int sig, struct siginfo *info, pid_t pid) {
  struct task_struct *p = find_task_by_vpid(pid);
  if (!p || task_exit_state(p) || !p->sighand) return -ESRCH;
  return group_send_sig_info(sig, info, p);
}

void zap_other_threads(struct task_struct *p) {
  p->signal->group_stop_count = 0;
  for_each_thread(p, [&](struct task_struct *t) {
    if (t == p || task_exit_state(t)) return;
    t->pending.signal.sig |= sigmask_k(SIGKILL);
    recalc_sigpending_tsk(t);
    signal_wake_up(t, 1);
  });
}

void notify_group_stopped(struct task_struct *t) {
  tasklist_read_guard tl;
  notify_parent_cldstop(t, CLD_STOPPED);
}

void send_pdeath_signal(struct task_struct *p, struct task_struct *father) {
  int sig = __atomic_load_n(&p->pdeath_signal, __ATOMIC_RELAXED);
  if (!valid_signal(sig)) return;
  struct siginfo info = {};
  info.si_signo = sig;
  info.si_code = SI_USER;
  info._pid = father->tgid;
  info._uid = father->cred->uid;
  int why = 0;
  {
    siglock_guard g(p);
    if (!p->sighand || task_exit_state(p)) return;
    __send_signal(sig, &info, p, 1);
    why = p->signal->group_exit_task_pending;
    p->signal->group_exit_task_pending = 0;
  }
  if (why) notify_parent_cldstop(p, why);
}

void flush_signal_handlers(struct task_struct *t, int force_default) {
  for (int i = 0; i < _NSIG; i++) {
    struct k_sigaction *ka = &t->sighand->action[i];
    if (force_default || ka->handler != SIG_IGN) ka->handler = SIG_DFL;
    ka->flags = 0;
    ka->restorer = 0;
    ka->mask.sig = 0;
  }
}

int sim_signal(struct task_struct *t, int sig) { return send_sig(sig, t, 1); }

int get_signal_to_deliver(struct siginfo *info, struct k_sigaction *return_ka, struct pt_regs *regs) {
  struct task_struct *t = current;
  for (;;) {
    siglock_guard l(t);
    struct signal_struct *s = t->signal;
    if (t->group_stop && !(s->flags & SIGNAL_GROUP_EXIT) && !sigismember_k(&t->pending.signal, SIGKILL)) {
      do_signal_stop(t, l, 0);
      continue;
    }
    int signr = dequeue_from(&t->pending, &t->blocked, info);
    if (!signr) signr = dequeue_from(&s->shared_pending, &t->blocked, info);
    if (!signr && ((t->pending.signal.sig | s->shared_pending.signal.sig) & sigmask_k(SIGKILL))) {
      // SIGKILL is taken even while blocked.
      sigset_t_k none = {0};
      signr = dequeue_from(&t->pending, &none, info);
      if (signr != SIGKILL) signr = dequeue_from(&s->shared_pending, &none, info);
    }
    if (!signr && (s->flags & SIGNAL_GROUP_EXIT)) {
      info->si_signo = signr = SIGKILL;
    }
    if (!signr) {
      recalc_sigpending_tsk(t);
      return 0;
    }
    if (sig_kernel_stop(signr)) s->flags |= SIGNAL_STOP_DEQUEUED;
    recalc_sigpending_tsk(t);
    if ((t->ptrace & PT_PTRACED) && signr != SIGKILL) {
      // The tracer sees the signal first and says which one is taken, if any.
      pid_t tracer_pid = 0;
      uid_t tracer_uid = 0;
      ptrace_stop(t, l, signr, &tracer_pid, &tracer_uid);
      signr = t->exit_code;
      t->exit_code = 0;
      if (!signr) continue;
      if (signr != info->si_signo) {
        *info = siginfo{};
        info->si_signo = signr;
        info->si_code = SI_USER;
        info->_pid = tracer_pid;
        info->_uid = tracer_uid;
      }
      // Blocked now: it waits in the thread's pending set.
      if (sigismember_k(&t->blocked, signr)) {
        __send_signal(signr, info, t, 0);
        continue;
      }
    }
    struct k_sigaction *ka = &t->sighand->action[signr - 1];
    if (ka->handler == SIG_IGN && signr != SIGKILL && signr != SIGSTOP) continue;
    if (ka->handler != SIG_DFL && signr != SIGKILL && signr != SIGSTOP) {
      *return_ka = *ka;
      if (ka->flags & SA_RESETHAND) ka->handler = SIG_DFL;
      return signr;
    }
    // The default action.
    if (signr <= 32 && (sigmask_k(signr) & kIgnoreMask)) continue;
    if (sig_kernel_stop(signr)) {
      // A SIGCONT since the stop signal was dequeued cancels it.
      if ((s->flags & SIGNAL_GROUP_EXIT) || !(s->flags & SIGNAL_STOP_DEQUEUED)) continue;
      do_signal_stop(t, l, signr);
      continue;
    }
    l.unlock();
    // Anything else kills the process.
    __atomic_or_fetch(&t->flags, PF_SIGNALED, __ATOMIC_RELAXED);
    // A parent that asked for it hears of the death before any core is written.
    fault_notify_parent(signr);
    // A dump stops the other threads first and leaves the group's exit code
    // (with 0x80 when a core was written) for the group exit below.
    if (sig_kernel_coredump(signr)) do_coredump(signr, signr, regs);
    do_group_exit(signr);
  }
}

// ---- system calls ----

// A process's task that has not ended: what kill and tkill reach.
static bool signal_target(struct task_struct *p) {
  siglock_guard g(p);
  return p->sighand && !task_exit_state(p);
}

// Whether the current task may send sig to t: a signal from the kernel
// always; from a user process only to a process of the same user (real or
// effective id against the target's real or saved one) or with CAP_KILL. The
// board keeps no sessions, so SIGCONT has no exception for the caller's own.
static int check_kill_permission(int sig, const struct siginfo *info, struct task_struct *t) {
  if (!valid_signal(sig) && sig) return -EINVAL;
  if (info && info->si_code > 0) return 0;
  const struct cred *cred = current->cred, *tcred = t->cred;
  if (cred->euid != tcred->suid && cred->euid != tcred->uid && cred->uid != tcred->suid &&
      cred->uid != tcred->uid && !capable(CAP_KILL))
    return -EPERM;
  return 0;
}

long sys_kill(pid_t pid, int sig) {
  struct siginfo info = {};
  info.si_signo = sig;
  info.si_code = SI_USER;
  info._pid = current->tgid;
  info._uid = current->cred->uid;
  if (sig < 0 || sig > _NSIG) return -EINVAL;
  if (pid <= 0) return -EINVAL;  // no process groups on this board
  struct task_struct *p = find_task_get(pid);
  if (!p) return -ESRCH;
  long ret = -ESRCH;
  if (signal_target(p) && p->pid == p->tgid) {
    ret = check_kill_permission(sig, &info, p);
    // The null signal only asks whether the process exists and may be signalled.
    if (!ret && sig) ret = group_send_sig_info(sig, &info, p);
  }
  put_task_struct(p);
  return ret;
}

// A signal to one thread, checked as kill checks it.
static long do_tkill(pid_t tgid, pid_t pid, int sig) {
  if (sig < 0 || sig > _NSIG) return -EINVAL;
  struct siginfo info = {};
  info.si_signo = sig;
  info.si_code = SI_TKILL;
  info._pid = current->tgid;
  info._uid = current->cred->uid;
  struct task_struct *p = find_task_get(pid);
  if (!p) return -ESRCH;
  long ret = -ESRCH;
  if (signal_target(p) && (tgid <= 0 || p->tgid == tgid)) {
    ret = check_kill_permission(sig, &info, p);
    if (!ret && sig) ret = send_sig_info(sig, &info, p);
  }
  put_task_struct(p);
  return ret;
}

long sys_tgkill(pid_t tgid, pid_t pid, int sig) {
  if (pid <= 0 || tgid <= 0) return -EINVAL;
  return do_tkill(tgid, pid, sig);
}

long sys_tkill(pid_t pid, int sig) {
  if (pid <= 0) return -EINVAL;
  return do_tkill(0, pid, sig);
}

static int get_user_sigset(sigset_t_k *to, const void __user *from) {
  compat_sigset_t u;
  if (copy_from_user(&u, from, sizeof u)) return -EFAULT;
  to->sig = (u64)(u32)u.sig[0] | ((u64)(u32)u.sig[1] << 32);
  return 0;
}

static int put_user_sigset(void __user *to, const sigset_t_k *from) {
  compat_sigset_t u;
  u.sig[0] = (u32)from->sig;
  u.sig[1] = (u32)(from->sig >> 32);
  return copy_to_user(to, &u, sizeof u) ? -EFAULT : 0;
}

int sigprocmask(int how, sigset_t_k *set, sigset_t_k *oldset) {
  struct task_struct *t = current;
  siglock_guard g(t);
  if (oldset) *oldset = t->blocked;
  if (!set) return 0;
  u64 m = set->sig & ~kUnblockable;
  switch (how) {
    case SIG_BLOCK: t->blocked.sig |= m; break;
    case SIG_UNBLOCK: t->blocked.sig &= ~m; break;
    case SIG_SETMASK: t->blocked.sig = m; break;
    default: return -EINVAL;
  }
  recalc_sigpending_tsk(t);
  return 0;
}

long sys_rt_sigprocmask(int how, void __user *set, void __user *oset, size_t sigsetsize) {
  if (sigsetsize != 8) return -EINVAL;
  sigset_t_k n, old;
  if (set) {
    if (get_user_sigset(&n, set)) return -EFAULT;
    if (how != SIG_BLOCK && how != SIG_UNBLOCK && how != SIG_SETMASK) return -EINVAL;
  }
  int err = sigprocmask(how, set ? &n : NULL, &old);
  if (err) return err;
  if (oset && put_user_sigset(oset, &old)) return -EFAULT;
  return 0;
}

long sys_rt_sigpending(void __user *set, size_t sigsetsize) {
  if (sigsetsize != 8) return -EINVAL;
  sigset_t_k p;
  {
    siglock_guard g(current);
    p.sig = (current->pending.signal.sig | current->signal->shared_pending.signal.sig) & current->blocked.sig;
  }
  return put_user_sigset(set, &p);
}

int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact) {
  struct task_struct *t = current;
  if (!valid_signal(sig) || (act && (sig == SIGKILL || sig == SIGSTOP))) return -EINVAL;
  siglock_guard g(t);
  struct k_sigaction *k = &t->sighand->action[sig - 1];
  if (oact) *oact = *k;
  if (act) {
    act->mask.sig &= ~kUnblockable;
    *k = *act;
    // Setting a signal to be ignored drops what is pending of it.
    if (sig_handler_ignored(t, sig)) {
      for_each_thread(t, [&](struct task_struct *c) {
        sigpending_del(&c->pending, sigmask_k(sig));
        recalc_sigpending_tsk(c);
      });
      sigpending_del(&t->signal->shared_pending, sigmask_k(sig));
    }
  }
  return 0;
}

long sys_rt_sigaction(int sig, const void __user *act, void __user *oact, size_t sigsetsize) {
  if (sigsetsize != 8) return -EINVAL;
  struct k_sigaction n = {}, old = {};
  if (act) {
    struct compat_sigaction u;
    if (copy_from_user(&u, act, sizeof u)) return -EFAULT;
    n.handler = (u32)u.handler;
    n.flags = (u32)u.flags;
    n.restorer = (u32)u.restorer;
    n.mask.sig = (u64)(u32)u.mask.sig[0] | ((u64)(u32)u.mask.sig[1] << 32);
  }
  int err = do_sigaction(sig, act ? &n : NULL, oact ? &old : NULL);
  if (err) return err;
  if (oact) {
    struct compat_sigaction u = {};
    u.handler = (u32)old.handler;
    u.flags = (u32)old.flags;
    u.restorer = (u32)old.restorer;
    u.mask.sig[0] = (u32)old.mask.sig;
    u.mask.sig[1] = (u32)(old.mask.sig >> 32);
    if (copy_to_user(oact, &u, sizeof u)) return -EFAULT;
  }
  return 0;
}

// Waits for a signal with the mask replaced; the old one comes back after delivery.
long sys_rt_sigsuspend(void __user *unewset, size_t sigsetsize) {
  if (sigsetsize != 8) return -EINVAL;
  sigset_t_k n;
  if (get_user_sigset(&n, unewset)) return -EFAULT;
  struct task_struct *t = current;
  {
    siglock_guard g(t);
    t->saved_sigmask = t->blocked;
    t->restore_sigmask = 1;
    t->blocked.sig = n.sig & ~kUnblockable;
    recalc_sigpending_tsk(t);
  }
  while (!signal_pending(t)) {
    __set_current_state(TASK_INTERRUPTIBLE);
    schedule();
  }
  return -ERESTARTNOHAND;
}

long sys_pause(void) {
  while (!signal_pending(current)) {
    __set_current_state(TASK_INTERRUPTIBLE);
    schedule();
  }
  return -ERESTARTNOHAND;
}

}  // extern "C"
