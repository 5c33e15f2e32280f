#pragma once
// Tasks: user processes and kernel threads. A user process is a task with an
// address space (mm) and a file table; the thread that acts for it sets it as
// `current` while it is inside a system call.
#include "uapi/linux/sched.h"
#include "asm/atomic.h"
#include "linux/capability.h"
#include "linux/jiffies.h"
#include "linux/list.h"
#include "linux/resource.h"
#include "linux/smp.h"
#include "linux/wait.h"

#define TASK_COMM_LEN 16
#define MAX_SCHEDULE_TIMEOUT LONG_MAX
#define PF_EXITING 0x00000004
#define PF_EXITPIDONE 0x00000008
#define PF_FORKNOEXEC 0x00000040
#define PF_DUMPCORE 0x00000200  // dumped core
#define PF_SIGNALED 0x00000400
#define PF_KTHREAD 0x00200000

// exit_state
#define EXIT_ZOMBIE 16
#define EXIT_DEAD 32

// Clone flags (the host C library's <sched.h>, which a file may have seen
// first, has the same values).
#ifndef CSIGNAL
#define CSIGNAL PPC_CSIGNAL
#endif
#ifndef CLONE_VM
#define CLONE_VM PPC_CLONE_VM
#endif
#ifndef CLONE_FS
#define CLONE_FS PPC_CLONE_FS
#endif
#ifndef CLONE_FILES
#define CLONE_FILES PPC_CLONE_FILES
#endif
#ifndef CLONE_SIGHAND
#define CLONE_SIGHAND PPC_CLONE_SIGHAND
#endif
#ifndef CLONE_PTRACE
#define CLONE_PTRACE PPC_CLONE_PTRACE
#endif
#ifndef CLONE_VFORK
#define CLONE_VFORK PPC_CLONE_VFORK
#endif
#ifndef CLONE_PARENT
#define CLONE_PARENT PPC_CLONE_PARENT
#endif
#ifndef CLONE_THREAD
#define CLONE_THREAD PPC_CLONE_THREAD
#endif
#ifndef CLONE_SETTLS
#define CLONE_SETTLS PPC_CLONE_SETTLS
#endif
#ifndef CLONE_PARENT_SETTID
#define CLONE_PARENT_SETTID PPC_CLONE_PARENT_SETTID
#endif
#ifndef CLONE_CHILD_CLEARTID
#define CLONE_CHILD_CLEARTID PPC_CLONE_CHILD_CLEARTID
#endif
#ifndef CLONE_CHILD_SETTID
#define CLONE_CHILD_SETTID PPC_CLONE_CHILD_SETTID
#endif
#ifndef CLONE_STOPPED
#define CLONE_STOPPED PPC_CLONE_STOPPED
#endif
#ifndef CLONE_NEWNS
#define CLONE_NEWNS PPC_CLONE_NEWNS
#endif
#ifndef CLONE_NEWNET
#define CLONE_NEWNET PPC_CLONE_NEWNET
#endif
#define CLONE_SYSVSEM 0x00040000
static_assert(CLONE_SYSVSEM == PPC_CLONE_SYSVSEM, "the kernel's clone flags are the board's");
static_assert(CLONE_NEWNS == PPC_CLONE_NEWNS && CLONE_NEWNET == PPC_CLONE_NEWNET, "namespace flags are the board's");
static_assert(CSIGNAL == PPC_CSIGNAL && CLONE_VM == PPC_CLONE_VM && CLONE_FS == PPC_CLONE_FS &&
              CLONE_FILES == PPC_CLONE_FILES && CLONE_SIGHAND == PPC_CLONE_SIGHAND && CLONE_PTRACE == PPC_CLONE_PTRACE &&
              CLONE_VFORK == PPC_CLONE_VFORK && CLONE_PARENT == PPC_CLONE_PARENT && CLONE_THREAD == PPC_CLONE_THREAD &&
              CLONE_SETTLS == PPC_CLONE_SETTLS && CLONE_PARENT_SETTID == PPC_CLONE_PARENT_SETTID && CLONE_CHILD_CLEARTID == PPC_CLONE_CHILD_CLEARTID &&
              CLONE_CHILD_SETTID == PPC_CLONE_CHILD_SETTID && CLONE_STOPPED == PPC_CLONE_STOPPED,
              "clone flags are the board's");

// signal_struct flags
#define SIGNAL_STOP_STOPPED 0x00000001  // the group is stopped
#define SIGNAL_STOP_CONTINUED 0x00000002  // SIGCONT since the last wait report
#define SIGNAL_GROUP_EXIT 0x00000004  // the group is exiting
#define SIGNAL_STOP_DEQUEUED 0x00000008  // a stop signal was dequeued

struct mm_struct;
struct files_struct;
struct task_host;
struct user_program;

// A user's count of tasks, for RLIMIT_NPROC.
struct user_struct {
  atomic_t __count;    // references: the tasks running as the user
  atomic_t processes;  // tasks of the user not yet reaped
  uid_t uid;
  struct list_head list;
};

struct cred {
  uid_t uid, euid, suid, fsuid;
  gid_t gid, egid, sgid, fsgid;
  u64 cap_effective;
  u64 cap_permitted;
};

#include "linux/signal.h"

// The threads of a process share it: the shared pending set, the group's
// exit and stop state, the totals of its threads that have ended.
struct signal_struct {
  atomic_t count;         // tasks that point at it
  int nr_threads;         // live threads of the group
  wait_queue_head_t wait_chldexit;  // a parent waiting in wait4
  struct sigpending shared_pending;
  int group_exit_code;
  unsigned int flags;     // SIGNAL_*
  int group_stop_count;   // threads still to stop for a group stop
  int group_exit_task_pending;
  // An exec waits here for the other threads to end: woken when nr_threads
  // comes down to notify_count (siglock).
  struct task_struct *group_exit_task;
  int notify_count;
  u64 utime, stime;       // ticks of the group's threads that have ended
  struct rlimit rlim[RLIM_NLIMITS];  // the process's resource limits
  int oom_adj;            // the out-of-memory killer's adjustment, OOM_DISABLE to 15
};

// The process is ending as a whole, or an exec is ending its other threads.
static inline int signal_group_exit(const struct signal_struct *sig) {
  return (sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task != NULL;
}

// The signal handlers of a process (shared by its threads).
struct sighand_struct {
  atomic_t count;
  spinlock_t siglock;  // the process's signal state, taken with interrupts off
  struct k_sigaction action[PPC_NSIG];
};

// The architecture's per-thread state: the user registers saved on entry to
// the kernel (struct pt_regs of asm/ptrace.h, 44 words, kept here as bytes so
// that this header does not need its definition).
struct pt_regs;
struct thread_struct {
  struct pt_regs *regs;  // NULL for kernel threads; else the registers below
  u32 user_regs_store[44];
  unsigned long addr_limit;  // get_fs/set_fs: 0 user addresses only, 1 kernel buffers too
};

struct completion;

struct task_struct {
  volatile long state;
  unsigned int flags;
  int lock_depth;  // big kernel lock nesting; -1 when not held
  pid_t pid;
  pid_t tgid;
  char comm[TASK_COMM_LEN];
  struct cred cred_store;
  const struct cred *cred;
  struct task_struct *real_parent;
  struct task_struct *parent;  // the tracer while traced, else real_parent (tasklist_lock)
  struct list_head children;
  struct list_head sibling;
  struct list_head tasks;
  struct task_struct *group_leader;
  struct list_head thread_group;
  struct list_head ptraced;     // the tasks this one traces
  struct list_head ptrace_entry;
  unsigned int ptrace;          // PT_PTRACED while traced
  struct mm_struct *mm;
  struct mm_struct *active_mm;
  struct files_struct *files;
  struct fs_struct *fs;         // umask and working directory; NULL: init_fs
  struct signal_struct *signal;
  struct sighand_struct *sighand;
  struct nsproxy *nsproxy;      // its namespaces (task_nsproxy); NULL once it has exited
  struct sigpending pending;    // this thread's own pending signals
  sigset_t_k blocked;
  sigset_t_k saved_sigmask;
  int restore_sigmask;          // saved_sigmask comes back after the next delivery
  int sigpending_flag;          // TIF_SIGPENDING: a deliverable signal waits
  int exit_code;                // the wait status once it has ended; while stopped, the stop signal
  int exit_state;               // EXIT_ZOMBIE, EXIT_DEAD
  int exit_signal;              // sent to the parent at the end; -1 for a thread
  int group_stop;               // this thread takes part in a group stop
  int pdeath_signal;            // sent to it when its parent ends (prctl PR_SET_PDEATHSIG); 0: none
  struct completion *vfork_done;  // a vfork parent waits on it until this child execs or ends
  unsigned long clear_child_tid;
  // Execs of the parent when this task was made, and of this task since: an
  // exit signal other than SIGCHLD goes only to the program that asked for it.
  u32 parent_exec_id, self_exec_id;
  struct user_struct *user;  // the user its process counts against (RLIMIT_NPROC)
  struct thread_struct thread;
  const struct user_program *program;  // what it runs in user mode
  int last_fault_signo, last_fault_code;  // the last signal forced by a fault, and its code
  unsigned long last_fault_addr;
  u64 utime, stime;  // in ticks of 4 ms, charged by the CPU's tick
  int cpu;          // the CPU it runs on (its slot there: see kernel/cpu.cpp)
  int slots;        // the CPU slots it holds or waits for (kernel/cpu.cpp)
  int in_syscall;   // nesting of system calls: the tick charges system time
  s16 ustime_index;       // the task's CPU-time slot in the syspage, 1 to 127; 0 for none
  u8 fault_notify_flag;   // send SIGUSR1 to this task when a child dies of a fatal signal
  atomic_t usage;
  struct task_host *host;  // the host-side scheduling object
  unsigned long thread_flags;  // TIF_* bits of the thread (its thread_info flags)
};

// Thread flags.
#define TIF_MEMDIE 5  // killed by the out-of-memory killer, is to exit
static inline void set_tsk_thread_flag(struct task_struct *t, int flag) {
  __atomic_fetch_or(&t->thread_flags, 1UL << flag, __ATOMIC_SEQ_CST);
}
static inline void clear_tsk_thread_flag(struct task_struct *t, int flag) {
  __atomic_fetch_and(&t->thread_flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}
static inline int test_tsk_thread_flag(const struct task_struct *t, int flag) {
  return (__atomic_load_n(&t->thread_flags, __ATOMIC_SEQ_CST) >> flag) & 1;
}

// A task's exit_state changes under tasklist_lock; readers without that lock
// (signal senders, procfs) read it with this.
static inline int task_exit_state(const struct task_struct *t) {
  return __atomic_load_n(&t->exit_state, __ATOMIC_ACQUIRE);
}
static inline void set_task_exit_state(struct task_struct *t, int state) {
  __atomic_store_n(&t->exit_state, state, __ATOMIC_RELEASE);
}

#ifdef __cplusplus
extern "C" {
#endif
extern struct task_struct init_task;
#define current get_current()
int wake_up_process(struct task_struct *tsk);
int wake_up_state(struct task_struct *tsk, unsigned int state);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
void yield(void);
int cond_resched(void);
void get_task_struct(struct task_struct *t);
void put_task_struct(struct task_struct *t);
struct mm_struct *mm_alloc(void);
void mmput(struct mm_struct *mm);
struct task_struct *find_task_by_vpid(pid_t nr);
int send_sig(int sig, struct task_struct *p, int priv);
int send_sig_info(int sig, struct siginfo *info, struct task_struct *p);
int kill_pid_info(int sig, struct siginfo *info, pid_t pid);
int group_send_sig_info(int sig, struct siginfo *info, struct task_struct *p);
int force_sig(int sig, struct task_struct *p);
void do_group_exit(int exit_code) __attribute__((noreturn));
int thread_group_leader(struct task_struct *p);
int ptrace_may_access(struct task_struct *task, unsigned int mode);
#define PTRACE_MODE_READ 1
#define PTRACE_MODE_ATTACH 2
#define PT_PTRACED 0x00000001
// Ends the current task with the exit code; does not return to its caller.
void do_exit(long code) __attribute__((noreturn));
int fatal_signal_pending(struct task_struct *p);
void flush_signals(struct task_struct *t);
char *get_task_comm(char *buf, struct task_struct *tsk);
void set_task_comm(struct task_struct *tsk, const char *from);
int in_interrupt_ctx(void);
unsigned long msleep_interruptible(unsigned int msecs);
void msleep(unsigned int msecs);
#ifdef __cplusplus
}
#endif

#define set_current_state(s) __set_current_state(s)
#define current_uid() (current->cred->uid)
#define current_euid() (current->cred->euid)
#define current_fsuid() (current->cred->fsuid)
#define current_gid() (current->cred->gid)
#define task_pid_nr(t) ((t)->pid)
#define task_tgid_nr(t) ((t)->tgid)
#define task_pt_regs(t) ((t)->thread.regs)
