#pragma once
// Interfaces between the files of the process life cycle (fork.cpp, exit.cpp,
// signal.cpp, ptrace.cpp, fs/exec.cpp, arch/entry.cpp). Not for modules.
#include "asm/ptrace.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "linux/spinlock.h"

// tasklist_lock: the task tree (parents, children, thread groups, the tracer
// links); read_lock to look, write_lock with interrupts off to change it. siglock: the signal
// state of a process (pending sets, blocked masks, handlers, group exit and
// stop), its sighand's, taken with interrupts off; a task with no signal
// handlers (a kernel thread, a helper task, a task released) has the one lock
// of such tasks. tasklist_lock is taken before siglock, one process's siglock
// at a time; neither is held across a sleep, and the scheduler's own locks
// nest inside both.
extern "C" rwlock_t tasklist_lock;

extern "C" {
// lock_task_sighand: the lock of t's process, held with interrupts off (flags
// has their state before), the one it is still under once held.
spinlock_t *lock_task_sighand(struct task_struct *t, unsigned long *flags);
void unlock_task_sighand(spinlock_t *lock, unsigned long flags);
// A process's signal handlers, with their lock ready (count 1); put outside
// every siglock.
struct sighand_struct *sighand_alloc(void);
void sighand_put(struct sighand_struct *sh);
}

// siglock of a task's process for a scope; unlock/lock in between.
class siglock_guard {
 public:
  explicit siglock_guard(struct task_struct *t) : t_(t) { lock(); }
  ~siglock_guard() {
    if (lock_) unlock();
  }
  siglock_guard(const siglock_guard &) = delete;
  siglock_guard &operator=(const siglock_guard &) = delete;
  void lock() { lock_ = lock_task_sighand(t_, &flags_); }
  void unlock() {
    unlock_task_sighand(lock_, flags_);
    lock_ = nullptr;
  }

 private:
  struct task_struct *t_;
  spinlock_t *lock_ = nullptr;
  unsigned long flags_ = 0;
};

// tasklist_lock for a scope: read_lock, or write_lock with interrupts off.
struct tasklist_read_guard {
  tasklist_read_guard() { read_lock(&tasklist_lock); }
  ~tasklist_read_guard() { read_unlock(&tasklist_lock); }
  tasklist_read_guard(const tasklist_read_guard &) = delete;
  tasklist_read_guard &operator=(const tasklist_read_guard &) = delete;
};
// (irqsave: a thread's task is made the first time it is asked for, which
// may be with interrupts off.)
struct tasklist_write_guard {
  tasklist_write_guard() { write_lock_irqsave(&tasklist_lock, flags); }
  ~tasklist_write_guard() { write_unlock_irqrestore(&tasklist_lock, flags); }
  tasklist_write_guard(const tasklist_write_guard &) = delete;
  tasklist_write_guard &operator=(const tasklist_write_guard &) = delete;
  unsigned long flags;
};

// A program registered by name: `start` runs in user mode on each new thread
// of a process running it (after exec, fork and clone).
struct user_program {
  char name[64];
  void (*start)(void *arg);
  void *arg;
};
const struct user_program *find_user_program(const char *name);

extern "C" {
// ---- signals ----
void recalc_sigpending_tsk(struct task_struct *t);  // siglock held
void signal_wake_up(struct task_struct *t, int resume);
// Dequeues the next signal to act on; runs stops and default actions. 0 when
// none is left for a handler; else the signal, with its information and action.
int get_signal_to_deliver(struct siginfo *info, struct k_sigaction *return_ka, struct pt_regs *regs);
void zap_other_threads(struct task_struct *p);  // siglock held
// An ending thread was the last one a group stop waited for: the group's
// parent (or the thread's tracer) hears that it stopped. No lock held.
void notify_group_stopped(struct task_struct *t);
// The signal p asked for (prctl PR_SET_PDEATHSIG) as its parent `father`
// ends, sent to p's process as from father. tasklist_lock held.
void send_pdeath_signal(struct task_struct *p, struct task_struct *father);
// Tells the parent (the tracer while traced) of tsk's end with sig, if sig is
// a signal; true when the parent reaps nothing of it. tasklist_lock held.
bool do_notify_parent(struct task_struct *tsk, int sig);
void flush_signal_handlers(struct task_struct *t, int force_default);
int sig_kernel_ignore(int sig);
// A signal frame for sig could not be written: SIGSEGV, with the handler
// reset to the default when sig was SIGSEGV.
int force_sigsegv(int sig, struct task_struct *p);
// The core-dump driver (fs/coredump.cpp): stops the other threads, writes the
// core file of the current process; 1 when one was written, 0 when not, or a
// negative error.
int do_coredump(long signr, int exit_code, struct pt_regs *regs);
// An exiting thread of a process being dumped parks until the dump is written.
void exit_mm_core_park(struct task_struct *tsk, struct core_state *core_state);

// ---- ptrace ----
// Ends the tracing of child: it is its real parent's again and leaves a trace
// stop. tasklist_lock held.
void __ptrace_unlink(struct task_struct *child);
// A tracer's end: it lets every tracee go; zombies nobody is to reap go on
// `dead` (linked by sibling). tasklist_lock held.
void exit_ptrace(struct task_struct *tracer, struct list_head *dead);
// A zombie its tracer has let go: its real parent hears of its end now. True
// when nobody is to reap it (release it). tasklist_lock held.
bool ptrace_zombie_released(struct task_struct *tracer, struct task_struct *p);

// ---- tasks ----
// The task lets go of its address space (exec, exit): its vfork parent goes on.
void mm_release(struct task_struct *tsk, struct mm_struct *mm);
struct task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, struct pt_regs *regs,
                                 unsigned long stack_size, int __user *child_tidptr);
long do_fork(unsigned long clone_flags, unsigned long stack_start, struct pt_regs *regs, unsigned long stack_size,
             int __user *parent_tidptr, int __user *child_tidptr);
// Ends the task without leaving the caller (the task's thread goes on to its end).
void do_exit_task(struct task_struct *t, long code);
void release_task(struct task_struct *p);
// The task table (kernel/pid.cpp).
void task_register(struct task_struct *t);
void task_unregister(struct task_struct *t);
struct task_struct *task_new(const char *comm);  // a fresh task, not yet in the table
void task_free(struct task_struct *t);
struct task_struct *find_task_get(pid_t pid);  // referenced, or NULL
// The task with the lowest pid at or above `pid` (referenced), or NULL.
struct task_struct *find_task_next_get(pid_t pid);
void process_count(int delta);  // processes' tasks alive

// The task limit (kernel.threads-max), sized from memory at boot.
extern int max_threads;
void fork_init(unsigned long mempages);

// ---- user threads (arch/entry.cpp) ----
// Makes the host thread of a new user task, held until user_thread_go: then it
// returns to user mode, or first runs the exec its spawn request names.
// -EAGAIN when no thread can be made.
int user_thread_create(struct task_struct *t);
void user_thread_go(struct task_struct *t);
// exec (fs/exec.cpp): replaces the current process's program. argv and envp
// are kernel strings when `kernel_args`, else user pointer arrays.
long do_execve(const char *name, const char *const *argv, const char *const *envp, int kernel_args,
               struct pt_regs *regs);

// ---- memory (mm/mmap.cpp, mm/memory.cpp, mm/mprotect.cpp) ----
struct mm_struct *dup_mm(struct task_struct *tsk);
long sys_mprotect(unsigned long start, size_t len, unsigned long prot);
// User addresses of the program's arguments and environment (exec).
void mm_set_args(struct mm_struct *mm, unsigned long arg_start, unsigned long arg_end, unsigned long env_start,
                 unsigned long env_end);
// A new anonymous mapping in mm at a fixed address (exec's text and stack): 0 or -errno.
long mm_map_fixed(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags);
// Copies of mm's mappings in address order, each file referenced (release
// with mm_vmas_put): a kmalloc'd array with *count entries, NULL when there
// are none, or ERR_PTR(-ENOMEM).
struct vm_area_struct *mm_vmas_get(struct mm_struct *mm, int *count);
void mm_vmas_put(struct vm_area_struct *vmas, int count);
// The page frames of the n pages from addr as the page table holds them,
// without faulting any in: the frame number, or ~0UL where none is mapped.
void mm_page_frames(struct mm_struct *mm, unsigned long addr, size_t n, unsigned long *pfns);

// ---- files (fs/file.cpp) ----
struct files_struct *dup_fd(struct files_struct *old, int *errorp);
void get_files_struct(struct files_struct *files);
void put_files_struct(struct files_struct *files);

// ---- task exit (kernel/exit.cpp) ----
// Releases the task's files and address space and marks it dead with the code.
void task_exit_resources(struct task_struct *t, int code);
}
