// Fault injection in the style of fail-nth: a test arms "the nth next operation
// of this kind fails", runs the operation, and loops n upward until it succeeds.
// The counter is one-shot: after the failure the kind is disarmed.
#include "sim/sim.h"

namespace {
int fail_nth[SIM_FAULT_NR];
}

SIM_API void sim_fail_nth(enum sim_fault kind, int nth) {
  if ((unsigned)kind >= SIM_FAULT_NR) return;
  __atomic_store_n(&fail_nth[kind], nth > 0 ? nth : 0, __ATOMIC_SEQ_CST);
}

SIM_API int sim_fault_should_fail(enum sim_fault kind) {
  if ((unsigned)kind >= SIM_FAULT_NR) return 0;
  int n = __atomic_load_n(&fail_nth[kind], __ATOMIC_RELAXED);
  while (n > 0) {
    if (__atomic_compare_exchange_n(&fail_nth[kind], &n, n - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      return n == 1;
  }
  return 0;
}
