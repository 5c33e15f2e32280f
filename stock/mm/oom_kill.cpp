// The out-of-memory killer. When a user page cannot be had, the process with
// the highest badness (its virtual size, half that of each child with an
// address space of its own, scaled down for CPU time used and privilege and
// shifted by its oom_adj) is sent SIGKILL and marked TIF_MEMDIE. Until that
// victim has exited, later allocations wait for it instead of killing
// again. init and kernel threads are never chosen.
#include "kernel/process.h"
#include "linux/capability.h"
#include "linux/err.h"
#include "linux/interrupt.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/oom.h"
#include "linux/sched.h"
#include "linux/spinlock.h"
#include "platform/oom_stats.h"
#include "sim/sim.h"

extern struct task_struct *init_process;

namespace {

// HZ is 250: CPU time counts in units of 2^(SHIFT_HZ + 3) ticks, about 8 s.
constexpr int SHIFT_HZ = 8;

int is_global_init(struct task_struct *p) { return init_process && p->tgid == init_process->tgid; }

int has_capability_noaudit(struct task_struct *p, int cap) {
  return (p->cred->cap_effective >> cap) & 1;
}

unsigned long int_sqrt(unsigned long x) {
  unsigned long op = x, res = 0, one = 1UL << (BITS_PER_LONG - 2);
  while (one > op) one >>= 2;
  while (one != 0) {
    if (op >= res + one) {
      op = op - (res + one);
      res = res + 2 * one;
    }
    res >>= 1;
    one >>= 2;
  }
  return res;
}

// The CPU time of p's whole thread group, in ticks. siglock held.
u64 thread_group_cputime(struct task_struct *p) {
  u64 total = p->signal ? p->signal->utime + p->signal->stime : 0;
  struct task_struct *leader = p->group_leader, *t = leader;
  do {
    if (!(t->flags & PF_EXITING)) {
      u64 u, s;
      sim_task_times(t, &u, &s);
      total += u + s;
    }
    t = list_entry(t->thread_group.next, struct task_struct, thread_group);
  } while (t != leader);
  return total;
}

int task_oom_adj(struct task_struct *p) {
  siglock_guard g(p);
  return p->signal ? p->signal->oom_adj : 0;
}

// The address space of t, read under its siglock (exit_mm and exec change
// it under that lock).
struct mm_struct *task_mm(struct task_struct *t) {
  siglock_guard g(t);
  return t->mm;
}

// A thread of process p that still has its address space: the leader, or
// once the leader has ended, another thread. NULL when the process has
// released its memory. tasklist_lock held.
struct task_struct *find_task_mm(struct task_struct *p) {
  struct task_struct *t = p;
  do {
    if (task_mm(t)) return t;
    t = list_entry(t->thread_group.next, struct task_struct, thread_group);
  } while (t != p);
  return NULL;
}

// A thread of process p is a victim of the killer still on its way out: it
// holds its memory yet. (One past exit_mm has released what it could.)
// tasklist_lock held.
bool process_memdie(struct task_struct *p) {
  struct task_struct *t = p;
  do {
    if (test_tsk_thread_flag(t, TIF_MEMDIE) && task_mm(t)) return true;
    t = list_entry(t->thread_group.next, struct task_struct, thread_group);
  } while (t != p);
  return false;
}

}  // namespace

// tasklist_lock held. The task's address space is read under its siglock,
// the lock exit_mm and exec change it under.
unsigned long badness(struct task_struct *p, unsigned long uptime) {
  (void)uptime;  // no start time is kept for a task: run time plays no part
  int oom_adj = task_oom_adj(p);
  if (oom_adj == OOM_DISABLE) return 0;

  unsigned long points;
  u64 cputime;
  struct task_struct *t = find_task_mm(p);
  if (!t) return 0;
  struct mm_struct *mm;
  {
    siglock_guard g(t);
    mm = t->mm;
    if (!mm) return 0;
    // The memory size of the process is the basis for the badness.
    points = READ_ONCE(mm->total_vm);
    cputime = thread_group_cputime(t);
  }

  // A child with its own address space adds half its size: a server that
  // forks a lot is a good choice, but a single child eating most of memory
  // remains the better candidate itself.
  struct task_struct *child;
  list_for_each_entry(child, &p->children, sibling) {
    siglock_guard g(child);
    struct mm_struct *cmm = child->mm;
    if (cmm && cmm != mm) points += READ_ONCE(cmm->total_vm) / 2 + 1;
  }

  unsigned long cpu_time = (unsigned long)(cputime >> (SHIFT_HZ + 3));
  if (cpu_time) points /= int_sqrt(cpu_time);

  // Superuser processes are usually more important; a process with direct
  // hardware access even more so.
  if (has_capability_noaudit(p, CAP_SYS_ADMIN) || has_capability_noaudit(p, CAP_SYS_RESOURCE)) points /= 4;
  if (has_capability_noaudit(p, CAP_SYS_RAWIO)) points /= 4;

  if (oom_adj) {
    if (oom_adj > 0) {
      if (!points) points = 1;
      points <<= oom_adj;
    } else {
      points >>= -oom_adj;
    }
  }
  return points;
}

namespace {

// The process to kill, with its badness in *ppoints; ERR_PTR(-1) when a
// victim is still on its way out (wait for it); NULL when none can be
// killed. tasklist_lock held.
struct task_struct *select_bad_process(unsigned long *ppoints) {
  struct task_struct *chosen = NULL;
  *ppoints = 0;
  unsigned long uptime = (jiffies - INITIAL_JIFFIES) / HZ;
  for (pid_t next = 1;;) {
    struct task_struct *p = find_task_next_get(next);
    if (!p) break;
    next = p->pid + 1;
    // Processes only (their leaders), and not those already reaped; kernel
    // threads and processes that have released their memory have no mm in
    // any thread.
    struct task_struct *t = NULL;
    if (p->group_leader == p && task_exit_state(p) != EXIT_DEAD && !is_global_init(p)) t = find_task_mm(p);
    if (!t) {
      put_task_struct(p);
      continue;
    }
    // A process the killer chose before is still exiting, or the process
    // is ending as a whole and its last threads still hold its memory: let
    // no other process die for the same shortage.
    bool leaving;
    {
      siglock_guard g(t);
      leaving = t->signal && signal_group_exit(t->signal);
    }
    if (process_memdie(p) || leaving) {
      put_task_struct(p);
      return (struct task_struct *)ERR_PTR(-1L);
    }
    // Releasing its memory already: wait for it, unless it is the caller,
    // which is then let through to exit.
    if (t->flags & PF_EXITING) {
      if (t != current) {
        put_task_struct(p);
        return (struct task_struct *)ERR_PTR(-1L);
      }
      chosen = p;
      *ppoints = ULONG_MAX;
    }
    if (task_oom_adj(p) != OOM_DISABLE) {
      unsigned long points = badness(p, uptime);
      if (points > *ppoints || !chosen) {
        chosen = p;
        *ppoints = points;
      }
    }
    put_task_struct(p);
  }
  // The tasklist_lock held by the caller keeps the chosen task from being reaped.
  return chosen;
}

void __oom_kill_task(struct task_struct *p, int verbose) {
  if (is_global_init(p)) {
    WARN_ON(1);
    printk(KERN_WARNING "tried to kill init!\n");
    return;
  }
  {
    siglock_guard g(p);
    if (!p->mm) {
      WARN_ON(1);
      printk(KERN_WARNING "tried to kill an mm-less task %d (%s)!\n", task_pid_nr(p), p->comm);
      return;
    }
  }
  if (verbose) printk(KERN_ERR "Killed process %d (%s)\n", task_pid_nr(p), p->comm);

  oom_stats_record(p);

  // The victim may use the memory that is left, so that it can exit and
  // release its memory quickly.
  set_tsk_thread_flag(p, TIF_MEMDIE);
  force_sig(SIGKILL, p);
}

// Kills process p through the thread that holds its memory.
int oom_kill_task(struct task_struct *p) {
  struct task_struct *t = find_task_mm(p);
  if (!t || task_oom_adj(p) == OOM_DISABLE) return 1;
  __oom_kill_task(t, 1);
  return 0;
}

void dump_header(struct task_struct *p, gfp_t gfp_mask, int order) {
  (void)p;
  printk(KERN_WARNING "%s invoked oom-killer: gfp_mask=0x%x, order=%d, oom_adj=%d\n", current->comm, gfp_mask, order,
         task_oom_adj(current));
}

int oom_kill_process(struct task_struct *p, gfp_t gfp_mask, int order, unsigned long points, const char *message) {
  if (printk_ratelimit()) dump_header(p, gfp_mask, order);

  // Already exiting: no need to alarm anyone or kill its children; let it
  // have the memory it needs to finish.
  struct task_struct *t = find_task_mm(p);
  if (t && (t->flags & PF_EXITING)) {
    __oom_kill_task(t, 0);
    return 0;
  }
  printk(KERN_ERR "%s: kill process %d (%s) score %li or a child\n", message, task_pid_nr(p), p->comm,
         (long)points);

  // A child process with an address space of its own goes first. The
  // threads of a child are on the list too: each child process is taken
  // once, by its leader.
  struct task_struct *c;
  struct mm_struct *mm = task_mm(p);
  list_for_each_entry(c, &p->children, sibling) {
    if (!thread_group_leader(c) || task_mm(c) == mm) continue;
    if (!oom_kill_task(c)) return 0;
  }
  return oom_kill_task(p);
}

// tasklist_lock held for reading.
void __out_of_memory(gfp_t gfp_mask, int order) {
  for (;;) {
    unsigned long points;
    struct task_struct *p = select_bad_process(&points);
    if (PTR_ERR(p) == -1L) return;
    // Nothing is left to kill: hanging for good is no better than a panic.
    if (!p) {
      read_unlock(&tasklist_lock);
      panic("Out of memory and no killable processes...\n");
    }
    if (!oom_kill_process(p, gfp_mask, order, points, "Out of memory")) return;
  }
}

}  // namespace

// The board has one memory zone: one flag for it.
static DEFINE_SPINLOCK(zone_scan_lock);
static int zone_oom_locked;

int try_set_zone_oom(void) {
  int ret = 1;
  spin_lock(&zone_scan_lock);
  if (zone_oom_locked)
    ret = 0;
  else
    zone_oom_locked = 1;
  spin_unlock(&zone_scan_lock);
  return ret;
}

void clear_zonelist_oom(void) {
  spin_lock(&zone_scan_lock);
  zone_oom_locked = 0;
  spin_unlock(&zone_scan_lock);
}

void out_of_memory(gfp_t gfp_mask, int order) {
  read_lock(&tasklist_lock);
  __out_of_memory(gfp_mask, order);
  read_unlock(&tasklist_lock);

  // Give the victim a chance to exit before the allocation is tried again.
  if (!test_tsk_thread_flag(current, TIF_MEMDIE)) schedule_timeout_uninterruptible(1);
}

void pagefault_out_of_memory(void) {
  // A task already being killed only has to return to take its SIGKILL;
  // choosing again while its memory is being released would kill a second,
  // innocent process.
  if (test_tsk_thread_flag(current, TIF_MEMDIE) || fatal_signal_pending(current)) return;
  read_lock(&tasklist_lock);
  __out_of_memory(0, 0);  // mask and order unknown
  read_unlock(&tasklist_lock);

  if (!test_tsk_thread_flag(current, TIF_MEMDIE)) schedule_timeout_uninterruptible(1);
}
