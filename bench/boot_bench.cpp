// Booting the default board, alone and with every module loaded: wall time and
// the peak memory of the process. Each iteration boots in a child process (one
// board per process).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "user/process.h"
#include "hw/board.h"
#include "sim/sim.h"

static void boot_in_children(benchmark::State &state, const std::function<bool()> &boot) {
  long peak_kb = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(boot() ? 0 : 1);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("boot failed");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (ru.ru_maxrss > peak_kb) peak_kb = ru.ru_maxrss;
  }
  state.counters["peak_rss_kb"] = (double)peak_kb;
}

static void BM_BootDefaultBoard(benchmark::State &state) {
  boot_in_children(state, [] { return sim_boot(hw::BoardDesc::route_processor()) == 0; });
}
BENCHMARK(BM_BootDefaultBoard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The modules in their order, as the runner loads them.
static void BM_BootAllModules(benchmark::State &state) {
  boot_in_children(state, [] {
    if (sim_boot(hw::BoardDesc::route_processor())) return false;
    boardtest::UserProcess p("insmod");
    for (const char *m : {"hasync", "cpldhvn", "vatek_pci", "dravi", "vpktdrv"})
      if (p.insmod(m)) return false;
    return true;
  });
}
BENCHMARK(BM_BootAllModules)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
