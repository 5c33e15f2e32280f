#pragma once
// Tasks: user processes and kernel threads. A user process is a task with an
// address space (mm) and a file table; the thread that acts for it sets it as
// `current` while it is inside a system call.
#include "asm/atomic.h"
#include "linux/capability.h"
#include "linux/jiffies.h"
#include "linux/list.h"
#include "linux/smp.h"
#include "linux/wait.h"

#define TASK_COMM_LEN 16
#define MAX_SCHEDULE_TIMEOUT LONG_MAX
#define PF_EXITING 0x00000004
#define PF_KTHREAD 0x00200000

struct mm_struct;
struct files_struct;
struct task_host;

struct cred {
  uid_t uid, euid, suid, fsuid;
  gid_t gid, egid, sgid, fsgid;
  u64 cap_effective;
  u64 cap_permitted;
};

typedef struct { unsigned long sig[2]; } sigset_t_k;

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
  struct task_struct *parent;
  struct list_head children;
  struct list_head sibling;
  struct list_head tasks;
  struct mm_struct *mm;
  struct mm_struct *active_mm;
  struct files_struct *files;
  unsigned long pending_signals;  // bit n-1 for signal n
  unsigned long blocked;
  int exit_code;
  int exit_signal;
  int last_fault_signo, last_fault_code;  // the last signal forced by a fault, and its code
  unsigned long last_fault_addr;
  u64 utime, stime;  // in ticks of 4 ms, charged by the CPU's tick
  int cpu;          // the CPU it runs on (its slot there: see kernel/cpu.cpp)
  int in_syscall;   // nesting of system calls: the tick charges system time
  atomic_t usage;
  struct task_host *host;  // the host-side scheduling object
};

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
struct task_struct *find_task_by_vpid(pid_t nr);
int send_sig(int sig, struct task_struct *p, int priv);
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
