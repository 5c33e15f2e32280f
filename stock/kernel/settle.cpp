// The settle: a test or the runner waits until every other thread of the
// board waits (sim_settle), or until one task sleeps (sim_wait_asleep),
// following the board's threads (board.cpp) rather than real time.

#include <atomic>

#include "kernel/board.h"
#include "kernel/sched.h"
#include "kernel/sched_internal.h"
#include "linux/sched.h"
#include "sim/sim.h"

namespace {

// Threads waiting in sim_settle (for the board to go idle) and in
// sim_wait_asleep (for one task to sleep).
std::atomic<int> board_watchers{0};
std::atomic<int> asleep_watchers{0};
struct host_mutex board_lock = HOST_MUTEX_INIT;
struct host_cond board_cv;

int task_asleep(struct task_struct *t) {
  host_mutex_guard h(&t->host->m);
  return t->host->asleep;
}

}  // namespace

extern "C" {

int board_watched;

void board_watchers_wake(void) {
  host_mutex_guard g(&board_lock);
  host_cond_broadcast(&board_cv);
}

void board_wake_all(void) {
  tasks_wake_all();
  board_watchers_wake();
}

// A settle waits for at most one running thread (itself): while two or more
// run, the board cannot be idle for any settle, and whichever thread brings
// the count down calls here again. Skipping those wakes keeps a settle from
// being woken at every CPU hand-over of the threads it waits for.
void board_activity(void) {
  if (!asleep_watchers.load() && (!board_watchers.load() || board_running.load() > 1)) return;
  host_mutex_guard g(&board_lock);
  host_cond_broadcast(&board_cv);
}

// Waits until every other thread of the board waits: none runs, no CPU is
// held, no interrupt or softirq waits to be taken. It cannot pass early: a
// thread counts as running from the moment it is woken.
void sim_settle(void) {
  int self = board_member_in() ? 1 : 0;
  board_watchers.fetch_add(1);
  __atomic_add_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  {
    host_mutex_guard g(&board_lock);
    while (!board_idle(self) && !board_stopped()) host_cond_wait(&board_cv, &board_lock);
  }
  __atomic_sub_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  board_watchers.fetch_sub(1);
}

int sim_task_sleeping(struct task_struct *t) { return task_asleep(t); }

// Waits until the task sleeps in the kernel (a thread about to make a blocking
// system call gets there): no real-time wait, it follows the board's threads.
void sim_wait_asleep(struct task_struct *t) {
  asleep_watchers.fetch_add(1);
  __atomic_add_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  {
    host_mutex_guard g(&board_lock);
    while (!task_asleep(t) && !board_stopped()) host_cond_wait(&board_cv, &board_lock);
  }
  __atomic_sub_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  asleep_watchers.fetch_sub(1);
}

}  // extern "C"
