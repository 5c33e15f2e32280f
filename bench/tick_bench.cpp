// The tick with exporting tasks against the tick without, in one run: the
// clock moves one jiffy at a time while a process is current on the bench's
// thread, first one that exports nothing, then (with all 127 CPU-time slots of
// the syspage claimed) one that exports its times. The difference is the
// slot refresh of update_process_times.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sim/sim.h"
#include "user/process.h"

using namespace boardtest;

namespace {

struct Board {
  std::unique_ptr<UserProcess> plain;
  std::vector<std::unique_ptr<UserProcess>> exporters;
};

Board *board() {
  static Board *b = [] {
    boot();
    sim_clock_discrete(0);
    auto *b = new Board;
    b->plain = std::make_unique<UserProcess>("plain");
    for (int i = 0; i < 127; i++) {
      b->exporters.push_back(std::make_unique<UserProcess>("exporter"));
      if (b->exporters.back()->call([] { return ulib::prctl(PPC_PR_EXPORT_TASK_USTIME); }) != i + 1) return (Board *)nullptr;
    }
    return b;
  }();
  return b;
}

// The share of ticks charged to the process shows that the tick ran its
// accounting (and, for the exporter, the slot refresh) for it.
uint64_t charged_ticks(UserProcess &p) {
  u64 utime, stime;
  sim_task_times(p.task(), &utime, &stime);
  return utime + stime;
}

void tick(benchmark::State &state, UserProcess &p) {
  AsTask as(p.task());
  const uint64_t before = charged_ticks(p);
  for (auto _ : state) sim_clock_advance_jiffies(1);
  const uint64_t charged = charged_ticks(p) - before;
  state.counters["ticks"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["charged"] = (double)charged / (double)state.iterations();
}

void BM_TickNoExporter(benchmark::State &state) {
  Board *b = board();
  if (!b) return state.SkipWithError("no board");
  tick(state, *b->plain);
}

void BM_TickExporter(benchmark::State &state) {
  Board *b = board();
  if (!b) return state.SkipWithError("no board");
  tick(state, *b->exporters[0]);
}

}  // namespace

BENCHMARK(BM_TickNoExporter);
BENCHMARK(BM_TickExporter);
BENCHMARK_MAIN();
