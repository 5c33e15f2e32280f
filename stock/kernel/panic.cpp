// panic(): the notifiers, then the board stops. The core that panicked spins
// for good, as the real one does with interrupts off; here every board thread
// parks with it (as it next sleeps or enters the kernel), the clock stays, and
// the test or the runner that drove the board gets control back: a system
// call it had in progress returns -EIO, as does every later one, and
// sim_board_panicked() gives the message. The host process lives on.
#include <atomic>
#include <cstdarg>


#include "kernel/sched.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/notifier.h"
#include "sim/sim.h"

EXPORT_SYMBOL(panic_notifier_list);
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

namespace {

void (*sim_panic_handler)(const char *msg);
char panic_msg[1024];
std::atomic<bool> panicking{false};
std::atomic<bool> panicked{false};  // set once panic_msg is complete

// The panicking thread stops here: a board thread parks, a test's thread in a
// system call leaves it; one outside any call (a test calling in directly)
// spins as the core does.
[[noreturn]] void stop_here(void) {
  board_park();
  for (;;) pause();
}

}  // namespace

SIM_API void sim_set_panic_handler(void (*fn)(const char *msg)) { sim_panic_handler = fn; }

SIM_API int sim_board_panicked(void) { return panicked.load(); }

SIM_API const char *sim_panic_message(void) { return panicked.load() ? panic_msg : NULL; }

int board_stopped(void) { return panicked.load(std::memory_order_relaxed); }

EXPORT_SYMBOL(panic);
void panic(const char *fmt, ...) {
  // A second panic (from a notifier, or another CPU) only stops its thread.
  if (panicking.exchange(true)) stop_here();
  va_list args;
  va_start(args, fmt);
  vscnprintf(panic_msg, sizeof panic_msg, fmt, args);
  va_end(args);
  printk(KERN_EMERG "Kernel panic - not syncing: %s\n", panic_msg);
  atomic_notifier_call_chain(&panic_notifier_list, 0, panic_msg);
  panicked.store(true);
  board_wake_all();
  if (sim_panic_handler) sim_panic_handler(panic_msg);
  stop_here();
}
