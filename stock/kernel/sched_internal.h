#pragma once
// The host side of a task, shared by the scheduler's files (pid.cpp,
// board.cpp, settle.cpp, sched.cpp, signal.cpp, kthread.cpp). Not for modules.
#include <atomic>

#include "kernel/host/host.h"
#include "sim/sim.h"

extern "C" {
// Makes t the calling thread's task (it joins the board's threads).
void sched_switch_task(struct task_struct *t);
// A kernel thread's host thread is about to start / starts running its task.
void sched_kthread_created(void);
void sched_kthread_begin(struct task_struct *t);
// A user task's thread starts running it: it is charged from its first
// instruction (it takes its CPU's slot now, as a task that wakes does).
// Again after an exec that gave a task its first address space.
void sched_user_running(struct task_struct *t);
// Called with p->host->m held as p is made runnable: it counts as running
// from then on, before its thread even wakes.
void sched_mark_woken(struct task_struct *p);
// The calling thread's task, or NULL when it has none yet (none is made for it).
struct task_struct *sched_current_or_null(void);
// For the stuck report (stuck.cpp). Each task that sleeps, and the
// caller's, with where it sleeps (under the task table's lock); the count of
// threads running and of those created and not started, and whether the caller
// is on the board (going to sleep) rather than leaving it; each other thread on
// the board whose task is not asleep (under the members' and the task's locks).
void sched_each_task_wait(void (*fn)(void *ctx, struct task_struct *t, void *wchan), void *ctx);
void sched_board_counts(int *running, int *starting, int *going_to_sleep);
void sched_each_awake_member(void (*fn)(void *ctx, struct task_struct *t), void *ctx);
}

struct spawn_request;
struct task_host {
  struct host_mutex m = HOST_MUTEX_INIT;
  struct spawn_request *spawn = nullptr;  // the exec a spawned process's thread runs first
  bool go = false;          // a new user task's thread may run (user_thread_go)
  struct host_cond cv = {};
  struct host_thread *thread = nullptr;  // until joined or detached
  int (*threadfn)(void *) = nullptr;
  void *data = nullptr;
  bool should_stop = false;
  bool exited = false;
  bool detached = false;    // ended by itself: reaped, not joined
  int result = 0;
  int bound_cpu = -1;       // kthread_bind
  bool asleep = false;      // blocked in schedule(), not counted as running
  void *wchan = nullptr;    // where it sleeps
  // Fault injection armed for this task only: the nth next operation of each kind fails.
  std::atomic<int> fail_nth[SIM_FAULT_NR] = {};
};
