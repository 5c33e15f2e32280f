// The discrete-event clock (the default mode): when every thread of the board
// waits and a timer or a device's machine event is due, the clock jumps
// straight to the first, so a timeout expires instead of hanging; a board that
// waits with no timer due, or only for timers that re-arm themselves, is
// reported as stuck (stuck.cpp). The last board thread to go to sleep
// (sched.cpp) or to leave the board (board.cpp) makes the jump, under des_lock.

#include <atomic>

#include "arch/machine.h"
#include "kernel/board.h"
#include "kernel/sched.h"
#include "kernel/sched_internal.h"
#include "kernel/time.h"
#include "kernel/timer.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "sim/sim.h"

struct host_mutex des_lock = HOST_MUTEX_INIT;

namespace {

int clock_discrete = 1;

}  // namespace

extern "C" {

int sim_clock_discrete(int on) { return __atomic_exchange_n(&clock_discrete, on, __ATOMIC_SEQ_CST); }

int clock_discrete_mode(void) { return __atomic_load_n(&clock_discrete, __ATOMIC_SEQ_CST); }

// Every thread of the board waits (the caller is the last to go to sleep):
// jump to the first kernel timer or machine event that is due, or report the
// board stuck. A board kept moving only by timers that re-arm themselves (a
// PHY polled every second) with no task woken between the jumps is stuck too:
// after STUCK_JUMPS such jumps in a row it is reported once and the clock
// stays. 1 when the clock moved.
int clock_board_idle(void) {
  constexpr unsigned STUCK_JUMPS = 32;
  static unsigned idle_jumps;           // guarded by des_lock, as every caller
  static unsigned long wakes_seen;
  for (int moved = 0;; moved = 1) {
    if (board_stopped()) return moved;
    unsigned long expires = 0;
    int only_repeating = 1;
    bool have = timer_next_expiry(&expires, &only_repeating);
    u64 event_ns = 0;
    bool event = machine_next_event(&event_ns, 1);
    unsigned long now = jiffies;
    if (!have && !event) {
      board_report_stuck();
      return moved;
    }
    unsigned long wakes = sched_user_wakes();
    if (event || !only_repeating || wakes != wakes_seen) idle_jumps = 0;
    wakes_seen = wakes;
    if (idle_jumps >= STUCK_JUMPS) return moved;
    if (++idle_jumps == STUCK_JUMPS) {
      printk(KERN_ERR "sim: only timers that re-arm themselves are due and they wake no task\n");
      board_report_stuck();
      return moved;
    }
    u64 target = ~0ull;
    if (have) target = clock_jiffies_ahead_ns((long)(expires - now));
    bool to_event = event && event_ns < target;
    if (to_event) target = event_ns;
    clock_advance_to(target);
    // The caller itself woken by what fired is a task woken too.
    // (A thread leaving the board has no task by now.)
    struct task_struct *self = sched_current_or_null();
    bool woken = self && __atomic_load_n(&self->state, __ATOMIC_SEQ_CST) == TASK_RUNNING;
    if (woken && !(self->flags & PF_KTHREAD)) idle_jumps = 0;
    // A device's event that woke nobody leaves the board as idle as it was:
    // on to the next one (the caller may be a thread leaving the board, which
    // does not come back here).
    if (!to_event || woken || !board_idle(1)) return 1;
  }
}

}  // extern "C"
