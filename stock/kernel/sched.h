#pragma once
// Tasks and the board's threads: the scheduler's internal interface
// (kernel/pid.cpp, user.cpp, board.cpp, settle.cpp, sched.cpp). Not for
// modules.
#include "linux/sched.h"

extern "C" {
void sched_init(void);
struct task_struct *task_alloc(const char *comm, struct task_struct *parent);
// 0, or -ENOMEM when no count could be made for the user.
int task_set_creds(struct task_struct *t, uid_t uid, gid_t gid, u64 caps);
// A user's count of tasks (referenced; dropped with free_uid), or NULL.
struct user_struct *alloc_uid(uid_t uid);
void free_uid(struct user_struct *up);
int user_processes(uid_t uid);  // tasks of the user not yet reaped
void kthreadd_init(void);
pid_t alloc_pid(void);
// The board's threads: every thread that runs a task counts as running except
// while it sleeps in schedule().
int board_idle(int self);  // every board thread but `self` of them waits
void board_activity(void);  // a board thread went to sleep or let a CPU go
// The threads in sim_settle and sim_wait_asleep (atomic): while there are
// none, board_activity has nobody to tell.
extern int board_watched;
void board_report_stuck(void);
// A panic stopped the board (kernel/panic.cpp): its threads park as they next
// sleep or enter the kernel.
int board_stopped(void);
// Wakes every sleeping task so that it sees the board stopped.
void board_wake_all(void);
// The calling thread stops for good on a stopped board: a thread of the board
// parks (and no longer counts as running); a thread of the test or the runner
// inside a system call leaves the call instead. Returns only to a thread of
// the test or the runner outside any call.
void board_park(void);
int sched_board_thread(void);  // the calling thread was made by the board (a kernel thread, a program's)
unsigned long sched_user_wakes(void);  // wakes of tasks other than kernel threads so far
void syscall_enter(void);
void syscall_exit(void);
}

// A system call of the current task, for the tick's user/system split.
struct syscall_scope {
  syscall_scope() { syscall_enter(); }
  ~syscall_scope() { syscall_exit(); }
  syscall_scope(const syscall_scope &) = delete;
  syscall_scope &operator=(const syscall_scope &) = delete;
};
