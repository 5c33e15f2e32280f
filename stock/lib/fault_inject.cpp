// Fault injection in the style of fail-nth: a test arms "the nth next operation
// of this kind fails", runs the operation, and loops n upward until it succeeds.
// The counter is one-shot: after the failure the kind is disarmed.
#include "kernel/sched_internal.h"
#include "linux/sched.h"
#include "sim/sim.h"

namespace {
int fail_nth[SIM_FAULT_NR];
void arm() {
  if (!__atomic_load_n(&sim_fault_armed, __ATOMIC_RELAXED)) __atomic_store_n(&sim_fault_armed, 1, __ATOMIC_SEQ_CST);
}
}

// Set once anything was armed: until then no operation looks further.
SIM_API int sim_fault_armed;

SIM_API void sim_fail_nth(enum sim_fault kind, int nth) {
  if ((unsigned)kind >= SIM_FAULT_NR) return;
  if (nth > 0) arm();
  __atomic_store_n(&fail_nth[kind], nth > 0 ? nth : 0, __ATOMIC_SEQ_CST);
}

SIM_API void sim_task_fail_nth(struct task_struct *t, enum sim_fault kind, int nth) {
  if ((unsigned)kind >= SIM_FAULT_NR || !t || !t->host) return;
  if (nth > 0) arm();
  t->host->fail_nth[kind].store(nth > 0 ? nth : 0);
}

SIM_API int sim_task_fail_pending(struct task_struct *t, enum sim_fault kind) {
  if ((unsigned)kind >= SIM_FAULT_NR || !t || !t->host) return 0;
  return t->host->fail_nth[kind].load();
}

namespace {
// Counts one operation down; true when it is the one to fail.
bool count_down(int *nth) {
  int n = __atomic_load_n(nth, __ATOMIC_RELAXED);
  while (n > 0) {
    if (__atomic_compare_exchange_n(nth, &n, n - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return n == 1;
  }
  return false;
}
bool count_down(std::atomic<int> *nth) {
  int n = nth->load(std::memory_order_relaxed);
  while (n > 0) {
    if (nth->compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}
}  // namespace

namespace {
struct fault_hook {
  void (*fn)(enum sim_fault kind, void *ctx);
  void *ctx;
};
std::atomic<const fault_hook *> hook;
fault_hook hook_slot;

int fires(enum sim_fault kind) {
  const fault_hook *h = hook.load();
  if (h) h->fn(kind, h->ctx);
  return 1;
}
}  // namespace

SIM_API void sim_fault_set_hook(void (*fn)(enum sim_fault kind, void *ctx), void *ctx) {
  hook.store(nullptr);
  if (!fn) return;
  hook_slot = {.fn = fn, .ctx = ctx};
  hook.store(&hook_slot);
}

SIM_API int sim_fault_check(enum sim_fault kind) {
  if ((unsigned)kind >= SIM_FAULT_NR) return 0;
  struct task_struct *t = sched_current_or_null();
  if (t && t->host && count_down(&t->host->fail_nth[kind])) return fires(kind);
  return count_down(&fail_nth[kind]) ? fires(kind) : 0;
}
