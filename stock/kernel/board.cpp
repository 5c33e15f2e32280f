// The board's threads: which task each runs (`current`), which of them count
// as running, and the list of members the stuck report reads. A thread joins
// when it first runs a task and counts as running except while it sleeps in
// schedule() (sched.cpp); a settle (settle.cpp) and the discrete-event clock
// (discrete_clock.cpp) wait until none runs.

#include <atomic>

#include "kernel/board.h"
#include "kernel/cpu.h"
#include "kernel/process.h"
#include "kernel/sched.h"
#include "kernel/sched_internal.h"
#include "kernel/softirq.h"
#include "kernel/time.h"
#include "arch/traps.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/sched.h"
#include "sim/sim.h"

std::atomic<int> board_running{0};

namespace {

// In the static TLS block (the kernel library is loaded with the program):
// `current` is read on every system call and wait.
thread_local struct task_struct *tls_current __attribute__((tls_model("initial-exec")));

// Threads counted as running from their creation that have not started yet.
std::atomic<int> board_starting{0};

// A task has a slot on its CPU (the tick charges it) when it is a process or a
// kernel thread; the idle task and the tasks of helper threads have none.
bool takes_slot(struct task_struct *t) { return t && (t->mm || (t->flags & PF_KTHREAD)); }

// The calling thread leaves the board (its task is taken away, or its thread
// ends): when every other thread waits it is the last to stop, and in
// discrete-event mode it moves the clock as the last to sleep would. The check
// and the count's decrement are one step under the clock's lock, as a sleep's
// are: of two threads leaving together, the second sees the first gone.
void board_leaving(bool move_clock) {
  {
    host_mutex_guard d(&des_lock);
    if (move_clock && !in_atomic() && clock_discrete_mode() && board_idle(1)) clock_board_idle();
    board_running.fetch_sub(1);
  }
  board_activity();
}

// The threads that count as board members, for the stuck report: each with
// the task it runs (its `current`), so that a report can say which thread
// was not waiting when the count said every one was.
struct board_member;
struct host_mutex members_lock = HOST_MUTEX_INIT;
struct board_member *members;  // members_lock

struct board_member {
  // Read by other threads only for the stuck report.
  std::atomic<bool> in{false};
  std::atomic<struct task_struct *> task{nullptr};
  // A thread goes on the list the first time it joins and stays there until
  // it ends, so that joining and leaving (at every system call of a thread
  // that acts as a task) take no lock.
  bool listed = false;
  board_member *prev = nullptr, *next = nullptr;  // members_lock
  static void arm_end();
  void join() {
    in.store(true, std::memory_order_relaxed);
    if (listed) return;
    listed = true;
    arm_end();
    host_mutex_guard g(&members_lock);
    prev = nullptr;
    next = members;
    if (members) members->prev = this;
    members = this;
  }
  void leave() { in.store(false, std::memory_order_relaxed); }
  // As the thread ends: off the board if it was on, and off the list.
  void end() {
    if (in.load(std::memory_order_relaxed)) {
      leave();
      task_slot(tls_current, 0);
      // The process's own main thread ends only as the process exits: the
      // board ends with it, and its clock stays.
      board_leaving(!host_is_main_thread());
    }
    host_mutex_guard g(&members_lock);
    if (prev) prev->next = next;
    else members = next;
    if (next) next->prev = prev;
  }
};
// Trivially destroyed, so that reaching it needs no check of whether the
// thread's destructors were set up; the one that takes the thread off the
// board as it ends is set up as the thread first joins.
__attribute__((tls_model("initial-exec"))) thread_local board_member tls_member;
struct member_end {
  bool armed;
  ~member_end() {
    if (armed) tls_member.end();
  }
};
thread_local member_end tls_member_end;
void board_member::arm_end() { tls_member_end.armed = true; }
// Threads the board made (kernel threads, programs' threads), as against the
// test's or the runner's threads that act as tasks.
__attribute__((tls_model("initial-exec"))) thread_local bool tls_board_thread;

// Wakes of tasks other than kernel threads: the clock's idle jumps tell a
// board that makes progress from one that only polls.
std::atomic<unsigned long> user_wakes;

}  // namespace

extern "C" {

void task_slot(struct task_struct *t, int running) {
  if (t && (!running || takes_slot(t))) cpu_task_running(t, running);
}

int board_member_in(void) { return tls_member.in; }

// A thread with no task of its own (a test's device-model thread, say) gets a
// kernel task the first time it needs one.
EXPORT_SYMBOL(get_current);
struct task_struct *get_current(void) {
  if (!tls_current) {
    // Not a kernel thread of the board: it runs whenever its host thread does.
    struct task_struct *t = task_alloc("host", &init_task);
    BUG_ON(!t);
    t->cred_store.cap_effective = t->cred_store.cap_permitted = CAP_FULL_SET;
    sched_switch_task(t);
  }
  return tls_current;
}

struct task_struct *sched_current_or_null(void) { return tls_current; }

void sched_switch_task(struct task_struct *t) {
  struct task_struct *old = tls_current;
  if (old == t) return;
  cpu_task_switch(old, takes_slot(t) ? t : NULL);
  tls_current = t;
  cpu_set_task(t);
  tls_member.task.store(t, std::memory_order_relaxed);
  if (!old && t) {
    tls_member.join();
    board_running.fetch_add(1);
  } else if (old && !t) {
    tls_member.leave();
    board_leaving(true);
  }
}

// A kernel thread counts as running from its creation, before its host thread
// even starts, so that a settle cannot pass before it has run.
void sched_kthread_created(void) {
  board_starting.fetch_add(1);
  board_running.fetch_add(1);
}

// The thread is created asleep: it takes its CPU's slot only when
// wake_up_process starts it, on the CPU kthread_bind chose by then.
void sched_kthread_begin(struct task_struct *t) {
  tls_current = t;
  cpu_set_task(t);
  tls_member.task.store(t, std::memory_order_relaxed);
  tls_member.join();
  board_starting.fetch_sub(1);
  tls_board_thread = true;
}

void sched_user_running(struct task_struct *t) { task_slot(t, 1); }

int sched_board_thread(void) { return tls_board_thread; }

void board_park(void) {
  if (!tls_board_thread) {
    if (exit_frame_open()) sim_exception_unwind();
    return;
  }
  if (tls_member.in) {
    tls_member.leave();
    board_running.fetch_sub(1);
    board_watchers_wake();
  }
  // A parked thread waits for good: on a word nobody changes.
  static unsigned int never = 0;
  for (;;) host_futex_wait(&never, 0);
}

struct task_struct *sim_set_current(struct task_struct *t) {
  struct task_struct *old = tls_current;
  sched_switch_task(t);
  return old;
}

void sim_task_set_cpu(struct task_struct *t, int cpu) {
  if (cpu < 0 || cpu >= NR_CPUS) return;
  bool mine = t == tls_current;
  if (mine) task_slot(t, 0);
  __atomic_store_n(&t->cpu, cpu, __ATOMIC_RELAXED);
  if (mine) task_slot(t, 1);
}

int board_idle(int self) { return board_running.load() == self && cpus_idle() && softirqs_idle(); }

void sched_board_counts(int *running, int *starting, int *going_to_sleep) {
  *running = board_running.load();
  *starting = board_starting.load();
  *going_to_sleep = tls_member.in;
}

void sched_each_awake_member(void (*fn)(void *ctx, struct task_struct *t), void *ctx) {
  host_mutex_guard g(&members_lock);
  for (board_member *m = members; m; m = m->next) {
    struct task_struct *t = m->task.load(std::memory_order_relaxed);
    if (!m->in.load(std::memory_order_relaxed) || !t || m == &tls_member) continue;
    host_mutex_guard h(&t->host->m);
    if (t->host->asleep) continue;
    fn(ctx, t);
  }
}

unsigned long sched_user_wakes(void) { return user_wakes.load(std::memory_order_relaxed); }

void sched_mark_woken(struct task_struct *p) {
  if (p->host->asleep) {
    p->host->asleep = false;
    board_running.fetch_add(1);
    if (!(p->flags & PF_KTHREAD)) user_wakes.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // extern "C"
