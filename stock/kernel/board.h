#pragma once
// The board's threads, shared by the scheduler's files: membership
// (board.cpp), the settle (settle.cpp), sleeping (sched.cpp) and the
// discrete-event clock (discrete_clock.cpp). Not for modules.
#include <atomic>

#include "kernel/host/host.h"
#include "linux/sched.h"

// Threads counted as running: a thread joins when it first runs a task and
// counts as running except while it sleeps in schedule(). A settle and the
// discrete-event clock wait until none runs.
extern std::atomic<int> board_running;

// The discrete-event clock's moves: one board thread at a time. A thread
// going to sleep or leaving the board checks for an idle board and changes
// the running count in one step under it.
extern struct host_mutex des_lock;

extern "C" {
// The calling thread is on the board (it runs a task and is not asleep).
int board_member_in(void);
// A task gives up (0) or takes (1) its CPU's slot; the idle task and the
// tasks of helper threads have none.
void task_slot(struct task_struct *t, int running);
// Tells the threads in sim_settle and sim_wait_asleep to look again, whoever
// they wait for.
void board_watchers_wake(void);
// Wakes every sleeping task (the task table's part of board_wake_all).
void tasks_wake_all(void);
}
