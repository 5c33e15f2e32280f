// panic() and the board's stop. The panic prints its message, stops the
// other CPU, runs the panic notifiers, hands over to a crash kernel when one
// is loaded, and otherwise restarts the board after panic_timeout seconds
// (through the machine's restart, a hard reset of the SoC), or stays halted
// when panic_timeout is 0. The core that panicked spins for good, as the real
// one does with interrupts off; here every board thread parks with it (as it
// next sleeps or enters the kernel), the clock stays, and the test or the
// runner that drove the board gets control back: a system call it had in
// progress returns -EIO, as does every later one, and sim_board_panicked()
// gives the message. A reset of the machine (the restart, a watchdog's reset,
// the crash kernel's entry) stops the board the same way; the next board
// boots in a process of its own (init/restart.cpp). The host process lives on.
#include <atomic>
#include <cstdarg>

#include "kernel/cpu.h"
#include "kernel/sched.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/kexec.h"
#include "linux/notifier.h"
#include "linux/reboot.h"
#include "linux/smp.h"
#include "sim/sim.h"

EXPORT_SYMBOL(panic_notifier_list);
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

extern "C" {
EXPORT_SYMBOL(panic_timeout);
int panic_timeout = 1;
void (*panic_blink)(char state);
}

namespace {

void (*sim_panic_handler)(const char *msg);
char panic_msg[1024];
std::atomic<bool> panicking{false};
std::atomic<bool> panicked{false};  // set once panic_msg is complete
std::atomic<int> reset_cause{-1};   // the machine's reset that stopped the board
thread_local bool panic_thread;     // this thread panicked

// The panicking thread stops here: a board thread parks, holding its CPU as
// the stopped core; a test's thread in a system call leaves it, the CPU let
// go; one outside any call (a test calling in directly) spins as the core does.
[[noreturn]] void stop_here(void) {
  if (!sched_board_thread()) cpu_abandon();
  board_park();
  for (;;) pause();
}

}  // namespace

void panic_stop_here(void) { stop_here(); }

int panic_on_this_thread(void) { return panic_thread; }

SIM_API void sim_set_panic_handler(void (*fn)(const char *msg)) { sim_panic_handler = fn; }

SIM_API int sim_board_panicked(void) { return panicked.load(); }

SIM_API const char *sim_panic_message(void) { return panicked.load() ? panic_msg : NULL; }

SIM_API int sim_board_reset_cause(void) { return reset_cause.load(); }

int board_stopped(void) {
  return panicked.load(std::memory_order_relaxed) || reset_cause.load(std::memory_order_relaxed) >= 0;
}

// The machine reset: the board stops where it is.
void board_reset_stop(int cause) {
  int none = -1;
  if (!reset_cause.compare_exchange_strong(none, cause)) return;
  board_wake_all();
}

// Keeps the board's own threads from taking a CPU that never answers (the
// console lock and the like are not taken again on the panic path).
EXPORT_SYMBOL(bust_spinlocks);
void bust_spinlocks(int yes) {
  if (yes) {
    ++oops_in_progress;
  } else {
    if (--oops_in_progress == 0) {
      // The stock unblank of the console: nothing to do here.
    }
  }
}

EXPORT_SYMBOL(panic);
void panic(const char *fmt, ...) {
  // A second panic (from a notifier, or another CPU) only stops its thread.
  if (panicking.exchange(true)) stop_here();
  panic_thread = true;
  bust_spinlocks(1);
  va_list args;
  va_start(args, fmt);
  vscnprintf(panic_msg, sizeof panic_msg, fmt, args);
  va_end(args);
  printk(KERN_EMERG "Kernel panic - not syncing: %s\n", panic_msg);
  smp_send_stop();
  // The other CPU is told to stop: the board's threads park from here on.
  panicked.store(true);
  board_wake_all();
  atomic_notifier_call_chain(&panic_notifier_list, 0, panic_msg);
  if (sim_panic_handler) sim_panic_handler(panic_msg);
  bust_spinlocks(0);
  // After the notifiers, so that the board has left its redundancy group
  // before the crash kernel starts.
  crash_kexec(NULL);
  if (panic_timeout > 0) {
    // The board restarts: the core spins out panic_timeout seconds in
    // 1 ms steps (board time; nothing else runs on a stopped board).
    printk(KERN_EMERG "Rebooting in %d seconds..", panic_timeout);
    for (long i = 0; i < (long)panic_timeout * 1000; i++) {
      if (panic_blink) panic_blink((char)((i / 250) & 1));
      panic_spin_ms(1);
    }
    emergency_restart();
  }
  stop_here();
}
