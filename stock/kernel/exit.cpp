// A task's end and its parent's wait. Exit releases the address space and
// the files and leaves a zombie holding only its wait status until the parent
// reaps it (wait4); a thread, or the child of a parent that does not want to
// wait, is reaped at once. The last thread of a group to end reports the
// group's end to the parent with SIGCHLD; children of an ending process go to
// init, which reaps them.
#include <atomic>

#include "asm/uaccess.h"
#include "linux/mm.h"
#include "asm/exception.h"
#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/nsproxy.h"
#include "linux/fs_struct.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "platform/syspage.h"
#include "sim/sim.h"
#include "linux/wait.h"
#include "asm/signal.h"

extern struct task_struct *init_process;

namespace {

// The task that reaps orphans: init, or the idle task before init exists.
struct task_struct *child_reaper(void) { return init_process ? init_process : &init_task; }

void exit_mm(struct task_struct *t) {
  struct mm_struct *mm;
  struct core_state *core_state = NULL;
  mm_release(t, t->mm);
  {
    // Readers of another task's mm (procfs) take it under siglock; a core
    // dump counts the threads holding it under the same lock.
    siglock_guard g(t);
    mm = t->mm;
    if (mm && mm->core_state && mm->core_state->dumper.task->tgid == t->tgid) {
      core_state = mm->core_state;
    } else {
      t->mm = NULL;
      t->active_mm = NULL;
    }
  }
  if (core_state) {
    // Parked with the address space until the dump has been written.
    exit_mm_core_park(t, core_state);
    siglock_guard g(t);
    t->mm = NULL;
    t->active_mm = NULL;
  }
  if (mm) mmput(mm);
}

void exit_files(struct task_struct *t) {
  struct files_struct *files = t->files;
  if (!files) return;
  t->files = NULL;
  put_files_struct(files);
}

// Returns the handlers to put once the task's siglock is let go.
struct sighand_struct *put_signal_state(struct task_struct *t) {
  struct sighand_struct *sh = t->sighand;
  // Lockers of the task's siglock see it go (lock_task_sighand).
  __atomic_store_n(&t->sighand, (struct sighand_struct *)NULL, __ATOMIC_RELEASE);
  if (t->signal && atomic_dec_and_test(&t->signal->count)) kfree(t->signal);
  t->signal = NULL;
  return sh;
}

// Whether a parent asked to reap nothing of its children: it ignores SIGCHLD
// or set SA_NOCLDWAIT. siglock held.
bool ignoring_children(struct task_struct *parent) {
  const struct k_sigaction *ka = &parent->sighand->action[SIGCHLD - 1];
  return ka->handler == SIG_IGN || (ka->flags & SA_NOCLDWAIT);
}

bool thread_group_empty(struct task_struct *p) { return list_empty(&p->group_leader->thread_group); }

// Every thread of the process has ended.
bool group_dead(struct task_struct *leader) {
  struct task_struct *t;
  list_for_each_entry(t, &leader->thread_group, thread_group) {
    if (!t->exit_state) return false;
  }
  return true;
}

// Moves the children of an ending task to init; a zombie among them is reaped.
// Returns the zombies to release once the lock is gone. tasklist_lock held.
void forget_original_parent(struct task_struct *father, struct list_head *dead) {
  exit_ptrace(father, dead);
  struct task_struct *reaper = child_reaper();
  // Another thread of the group inherits them while the group lives.
  if (!thread_group_empty(father)) {
    struct task_struct *t;
    list_for_each_entry(t, &father->group_leader->thread_group, thread_group) {
      if (t != father && !(__atomic_load_n(&t->flags, __ATOMIC_RELAXED) & PF_EXITING)) {
        reaper = t;
        break;
      }
    }
    if (reaper == child_reaper() && father != father->group_leader &&
        !(__atomic_load_n(&father->group_leader->flags, __ATOMIC_RELAXED) & PF_EXITING))
      reaper = father->group_leader;
  }
  struct task_struct *p, *n;
  list_for_each_entry_safe(p, n, &father->children, sibling) {
    // Its parent ends: the child gets the signal it asked for, whoever
    // takes it on.
    if (__atomic_load_n(&p->pdeath_signal, __ATOMIC_RELAXED)) send_pdeath_signal(p, father);
    list_del(&p->sibling);
    // A traced child stays its tracer's until the tracer lets it go.
    p->real_parent = reaper;
    if (!p->ptrace) p->parent = reaper;
    list_add_tail(&p->sibling, &reaper->children);
    // A child that outlives its parent's process tells its new parent of its
    // end with SIGCHLD, whatever its exit signal was.
    if (p->exit_signal != -1 && reaper->tgid != father->tgid) p->exit_signal = SIGCHLD;
    if (p->exit_state == EXIT_ZOMBIE && !p->ptrace && (reaper == child_reaper())) {
      set_task_exit_state(p, EXIT_DEAD);
      list_move_tail(&p->sibling, dead);
    }
  }
}

// The end of a task's life in the tree: a zombie for its parent, or gone.
// tasklist_lock held; true when the task is to be released now.
bool exit_notify(struct task_struct *tsk, struct list_head *dead) {
  forget_original_parent(tsk, dead);
  if (tsk->exit_signal == -1) {
    // A thread. If it ends the group and the leader is a zombie waiting for
    // it, the leader's end is reported now.
    struct task_struct *leader = tsk->group_leader;
    bool last = true;
    struct task_struct *t;
    list_for_each_entry(t, &leader->thread_group, thread_group) {
      if (t != tsk && !t->exit_state) last = false;
    }
    if (last && leader != tsk && leader->exit_state == EXIT_ZOMBIE) {
      if (leader->ptrace) {
        do_notify_parent(leader, SIGCHLD);  // its tracer reaps it first
      } else if (do_notify_parent(leader, leader->exit_signal)) {
        set_task_exit_state(leader, EXIT_DEAD);
        list_move_tail(&leader->sibling, dead);
      }
    }
    if (tsk->ptrace) {
      // A traced thread is a zombie until its tracer has seen its end.
      set_task_exit_state(tsk, EXIT_ZOMBIE);
      do_notify_parent(tsk, SIGCHLD);
      return false;
    }
    set_task_exit_state(tsk, EXIT_DEAD);
    return true;
  }
  // An exit signal of its own goes to the program that made the child: not
  // once that program has exec'd, nor once the child has.
  struct task_struct *rp = tsk->real_parent;
  if (tsk->exit_signal != SIGCHLD && rp &&
      (tsk->parent_exec_id != __atomic_load_n(&rp->self_exec_id, __ATOMIC_RELAXED) ||
       __atomic_load_n(&tsk->self_exec_id, __ATOMIC_RELAXED) != tsk->parent_exec_id))
    tsk->exit_signal = SIGCHLD;
  set_task_exit_state(tsk, EXIT_ZOMBIE);
  if (tsk->ptrace) {
    // The tracer hears of the end first; the real parent once it lets go.
    do_notify_parent(tsk, SIGCHLD);
    return false;
  }
  // A leader with live threads stays a silent zombie until the last one ends.
  bool others = false;
  struct task_struct *t;
  list_for_each_entry(t, &tsk->thread_group, thread_group) {
    if (!t->exit_state) others = true;
  }
  if (others) return false;
  if (do_notify_parent(tsk, tsk->exit_signal)) {
    set_task_exit_state(tsk, EXIT_DEAD);
    return true;
  }
  return false;
}

void release_list(struct list_head *dead) {
  struct task_struct *p, *n;
  list_for_each_entry_safe(p, n, dead, sibling) {
    list_del_init(&p->sibling);
    release_task(p);
  }
}

}  // namespace

extern "C" {

// Tells the parent of a process (its tracer while traced) that it has ended,
// with sig when that is a signal (an exit signal out of range is none). True
// when the parent asked to reap nothing of its children (the child is to be
// released now); it decides that under the lock its handlers change under.
// tasklist_lock held.
bool do_notify_parent(struct task_struct *tsk, int sig) {
  struct task_struct *parent = tsk->parent;
  // init (and the idle task) reap whatever is left to them.
  if (!parent || !parent->sighand) return true;
  struct siginfo info = {};
  info.si_signo = sig;
  info._pid = tsk->pid;
  info._uid = tsk->cred->uid;
  int status = tsk->exit_code;
  if (status & 0x7f) {
    info.si_code = (status & 0x80) ? CLD_DUMPED : CLD_KILLED;
    info._status = status & 0x7f;
  } else {
    info.si_code = CLD_EXITED;
    info._status = (status >> 8) & 0xff;
  }
  bool reap = false;
  {
    siglock_guard g(parent);
    if (!tsk->ptrace && sig == SIGCHLD && ignoring_children(parent)) {
      reap = true;
      if (parent->sighand->action[SIGCHLD - 1].handler == SIG_IGN) sig = 0;
    }
    // Queued for the parent's process; any of its threads may take it.
    if (sig > 0 && sig <= _NSIG && parent->sighand->action[sig - 1].handler != SIG_IGN) {
      struct sigpending *sp = &parent->signal->shared_pending;
      if (!sigismember_k(&sp->signal, sig)) {
        sp->info[sig - 1] = info;
        sp->signal.sig |= sigmask_k(sig);
      }
      recalc_sigpending_tsk(parent);
      signal_wake_up(parent, 0);
    }
  }
  if (parent->signal) wake_up_interruptible(&parent->signal->wait_chldexit);
  return reap;
}

// Drops a finished task: out of the table, the tree and its group.
void release_task(struct task_struct *p) {
  {
    tasklist_write_guard g;
    if (!list_empty(&p->sibling)) list_del_init(&p->sibling);
    {
      // A group's kill and stop walk the thread list under the signal lock
      // alone: the list changes under both locks, as a new thread joins it.
      siglock_guard s(p);
      if (p->group_leader != p || !list_empty(&p->thread_group)) list_del_init(&p->thread_group);
    }
    if (!list_empty(&p->ptrace_entry)) list_del_init(&p->ptrace_entry);
  }
  task_unregister(p);
  struct sighand_struct *sh;
  {
    siglock_guard g(p);
    sh = put_signal_state(p);
  }
  if (sh) sighand_put(sh);
  process_count(-1);
  if (p->user) atomic_dec(&p->user->processes);
  put_task_struct(p);
}

// Everything but the thread's own end: resources, accounting, the zombie.
void do_exit_task(struct task_struct *t, long code) {
  if (t->flags & PF_EXITPIDONE) return;
  // The task's CPU-time slot in the syspage is free again before it exits.
  stop_export_task_ustime(t);
  // Other threads of the group read the flags (the orphans' new parent).
  __atomic_or_fetch(&t->flags, PF_EXITING, __ATOMIC_RELAXED);
  bool group_stopped = false;
  if (t->signal) {
    siglock_guard g(t);
    struct signal_struct *s = t->signal;
    // The tick of an exporting thread reads the totals without the lock;
    // the task's own counts are charged by the tick on whichever thread
    // moves the clock, up to its end.
    __atomic_add_fetch(&s->utime, __atomic_load_n(&t->utime, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    __atomic_add_fetch(&s->stime, __atomic_load_n(&t->stime, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    // The count and the exec's wake-up are one step: an exec waiting for
    // the other threads to end is woken by whichever ends last.
    s->nr_threads--;
    if (s->group_exit_task && s->nr_threads == s->notify_count) wake_up_process(s->group_exit_task);
    // A group stop that waited for this thread, and for none other, is
    // complete: the group is stopped and its parent hears of it.
    if (s->group_stop_count > 0 && t->group_stop && !--s->group_stop_count && !(s->flags & SIGNAL_GROUP_EXIT) &&
        !(s->flags & SIGNAL_STOP_STOPPED)) {
      s->flags = (s->flags & ~SIGNAL_STOP_CONTINUED) | SIGNAL_STOP_STOPPED;
      group_stopped = true;
    }
    t->group_stop = 0;
  }
  if (group_stopped) notify_group_stopped(t);
  exit_mm(t);
  exit_files(t);
  exit_fs(t);
  exit_task_namespaces(t);
  t->exit_code = (int)code;
  LIST_HEAD(dead);
  bool release;
  {
    tasklist_write_guard g;
    if (t->sighand) {
      // A process the kernel created without a parent's signal state is
      // reaped like a thread.
      release = exit_notify(t, &dead);
    } else {
      forget_original_parent(t, &dead);
      set_task_exit_state(t, EXIT_ZOMBIE);
      release = false;
    }
  }
  release_list(&dead);
  __atomic_or_fetch(&t->flags, PF_EXITPIDONE, __ATOMIC_RELAXED);
  __atomic_store_n(&t->state, TASK_DEAD, __ATOMIC_SEQ_CST);
  if (release) release_task(t);
}

void task_exit_resources(struct task_struct *t, int code) { do_exit_task(t, code); }

EXPORT_SYMBOL(do_exit);
void do_exit(long code) {
  struct task_struct *t = current;
  if (t == &init_task || t == init_process) panic("Attempted to kill init!");
  do_exit_task(t, code);
  sim_exception_unwind();
}

// Ends every thread of the process with the code (a wait status).
void do_group_exit(int exit_code) {
  struct task_struct *t = current;
  struct signal_struct *s = t->signal;
  if (s) {
    siglock_guard g(t);
    if (signal_group_exit(s)) {
      // Ending already (or an exec is ending the other threads): this one goes with the group's code.
      if (s->flags & SIGNAL_GROUP_EXIT) exit_code = s->group_exit_code;
    } else {
      s->group_exit_code = exit_code;
      s->flags = SIGNAL_GROUP_EXIT;
      zap_other_threads(t);
    }
  }
  do_exit(exit_code);
}

int thread_group_leader(struct task_struct *p) { return p->group_leader == p; }

bool ptrace_zombie_released(struct task_struct *tracer, struct task_struct *p) {
  if (p->exit_signal == -1) return true;  // a thread: nobody else waits for it
  if (!group_dead(p)) return false;       // the group's last thread reports it
  // A tracer of the parent's own process has been told already.
  struct task_struct *rp = p->real_parent;
  if (!rp || !tracer || rp->tgid != tracer->tgid) return do_notify_parent(p, p->exit_signal);
  if (!rp->sighand) return true;
  siglock_guard g(rp);
  return ignoring_children(rp);
}

long sys_exit(int error_code) {
  do_exit((error_code & 0xff) << 8);
}

long sys_exit_group(int error_code) {
  do_group_exit((error_code & 0xff) << 8);
}

// struct rusage of the board (18 longs after two timevals).
struct user_rusage {
  compat_long_t ru_utime_sec, ru_utime_usec, ru_stime_sec, ru_stime_usec;
  compat_long_t rest[14];
};
static_assert(sizeof(struct user_rusage) == 72, "struct rusage is 72 bytes on ppc32");

// Whether a child is one this wait4 asks about.
static bool eligible_child(pid_t pid, int options, struct task_struct *p) {
  if (pid > 0 && p->pid != pid) return false;
  if (pid < -1 || pid == 0) {
    // No process groups on this board: every child is in the caller's.
  }
  if (!(options & __WALL) && ((p->exit_signal != SIGCHLD) ^ !!(options & __WCLONE))) return false;
  return true;
}

long sys_wait4(pid_t pid, int __user *stat_addr, int options, void __user *ru) {
  if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL)) return -EINVAL;
  struct task_struct *me = current;
  if (!me->signal) return -ECHILD;
  DEFINE_WAIT(wait);
  long ret;
  for (;;) {
    prepare_to_wait(&me->signal->wait_chldexit, &wait, TASK_INTERRUPTIBLE);
    struct task_struct *found = NULL;
    int status = 0;
    bool any = false;
    u64 ut = 0, st = 0;
    {
      tasklist_write_guard g;
      // The children of every thread of the caller's process, then the tasks
      // each of them traces. A traced child is its tracer's to report.
      struct task_struct *leader = me->group_leader;
      auto scan = [&](struct task_struct *parent) {
        struct task_struct *p;
        list_for_each_entry(p, &parent->children, sibling) {
          if (found || !eligible_child(pid, options, p)) continue;
          any = true;
          if (p->ptrace) continue;
          if (p->exit_state == EXIT_ZOMBIE && group_dead(p)) {
            found = p;
            status = p->exit_code;
            if (p->signal) {
              ut = p->signal->utime;
              st = p->signal->stime;
            }
            set_task_exit_state(p, EXIT_DEAD);
            return;
          }
          if (p->exit_state || !p->signal) continue;
          siglock_guard s(p);
          if ((options & WUNTRACED) && (p->signal->flags & SIGNAL_STOP_STOPPED) && p->signal->group_exit_code) {
            found = p;
            status = (p->signal->group_exit_code << 8) | 0x7f;
            p->signal->group_exit_code = 0;
          } else if ((options & WCONTINUED) && (p->signal->flags & SIGNAL_STOP_CONTINUED)) {
            found = p;
            status = 0xffff;
            p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
          }
        }
        if (found) return;
        list_for_each_entry(p, &parent->ptraced, ptrace_entry) {
          if (!eligible_child(pid, options, p)) continue;
          any = true;
          if (p->exit_state == EXIT_ZOMBIE && (!thread_group_leader(p) || group_dead(p))) {
            found = p;
            status = p->exit_code;
            if (p->real_parent == p->parent) {
              // Its parent traces it: reaped as a child.
              set_task_exit_state(p, EXIT_DEAD);
            } else {
              // Its end goes on to the real parent, whose zombie it stays.
              __ptrace_unlink(p);
              if (ptrace_zombie_released(parent, p)) set_task_exit_state(p, EXIT_DEAD);
            }
            return;
          }
          if (p->exit_state) continue;
          siglock_guard s(p);
          long state = __atomic_load_n(&p->state, __ATOMIC_SEQ_CST);
          if ((state == TASK_TRACED || state == TASK_STOPPED) && p->exit_code) {
            found = p;
            status = (p->exit_code << 8) | 0x7f;
            p->exit_code = 0;
            return;
          }
        }
      };
      scan(leader);
      if (!(options & __WNOTHREAD)) {
        struct task_struct *t;
        list_for_each_entry(t, &leader->thread_group, thread_group) {
          if (!found) scan(t);
        }
      }
    }
    if (found) {
      pid_t got = found->pid;
      bool reap = task_exit_state(found) == EXIT_DEAD;
      if (reap) release_task(found);
      finish_wait(&me->signal->wait_chldexit, &wait);
      if (stat_addr && put_user(status, stat_addr)) return -EFAULT;
      if (ru) {
        struct user_rusage r = {};
        r.ru_utime_sec = (long)(ut * 4 / 1000);
        r.ru_utime_usec = (long)(ut * 4 % 1000 * 1000);
        r.ru_stime_sec = (long)(st * 4 / 1000);
        r.ru_stime_usec = (long)(st * 4 % 1000 * 1000);
        if (copy_to_user(ru, &r, sizeof r)) return -EFAULT;
      }
      return got;
    }
    if (!any) {
      ret = -ECHILD;
      break;
    }
    if (options & WNOHANG) {
      ret = 0;
      break;
    }
    if (signal_pending(me)) {
      ret = -ERESTARTSYS;
      break;
    }
    schedule();
  }
  finish_wait(&me->signal->wait_chldexit, &wait);
  return ret;
}

long sys_waitpid(pid_t pid, int __user *stat_addr, int options) { return sys_wait4(pid, stat_addr, options, NULL); }

}  // extern "C"
