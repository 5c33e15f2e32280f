// The kernel's execution core alone, against a bare baseline measured in the
// same run: entering and leaving atomic context (an interrupt-off section, a
// spinlock nobody else takes, a preemption-off section) by one thread that
// nobody contends with, beside a pair of atomic exchanges on a word of its own.
#include <benchmark/benchmark.h>

#include <atomic>

#include "hw/board.h"
#include "linux/irqflags.h"
#include "linux/preempt.h"
#include "linux/sched.h"
#include "linux/spinlock.h"
#include "sim/sim.h"

namespace {

bool booted() {
  static int rc = sim_boot(hw::BoardDesc::route_processor());
  if (!rc) sim_settle();
  return rc == 0;
}

void BM_AtomicExchangePair(benchmark::State &state) {
  std::atomic<int> word{0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(word.exchange(1, std::memory_order_acquire));
    benchmark::DoNotOptimize(word.exchange(0, std::memory_order_release));
  }
}

void BM_IrqSaveRestore(benchmark::State &state) {
  if (!booted()) return state.SkipWithError("no board");
  for (auto _ : state) {
    unsigned long flags;
    local_irq_save(flags);
    local_irq_restore(flags);
  }
}

void BM_SpinLockUnlock(benchmark::State &state) {
  if (!booted()) return state.SkipWithError("no board");
  DEFINE_SPINLOCK(lock);
  for (auto _ : state) {
    spin_lock(&lock);
    spin_unlock(&lock);
  }
}

void BM_PreemptDisableEnable(benchmark::State &state) {
  if (!booted()) return state.SkipWithError("no board");
  for (auto _ : state) {
    preempt_disable();
    preempt_enable();
  }
}

void BM_WakeRunningTask(benchmark::State &state) {
  if (!booted()) return state.SkipWithError("no board");
  struct task_struct *self = current;
  for (auto _ : state) benchmark::DoNotOptimize(wake_up_process(self));
}

BENCHMARK(BM_AtomicExchangePair);
BENCHMARK(BM_IrqSaveRestore);
BENCHMARK(BM_SpinLockUnlock);
BENCHMARK(BM_PreemptDisableEnable);
BENCHMARK(BM_WakeRunningTask);

}  // namespace

BENCHMARK_MAIN();
