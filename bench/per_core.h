// What the throughput benchmarks share: the process's CPU time (every thread),
// and each case's figure per core-second, kept by row and size for the table
// a benchmark prints at the end.
#pragma once
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <string>

namespace bench {

inline double cpu_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Figures per core-second: row -> size (the case's first argument) -> figure.
inline std::map<std::string, std::map<int, double>> &per_core_results() {
  static std::map<std::string, std::map<int, double>> r;
  return r;
}

// Records `count` units done in `cpu` seconds of the process's CPU: counters
// "<unit>_per_core" and "<unit>" (a rate), and the row's figure for the table.
inline void report_per_core(benchmark::State &state, const char *unit, const char *row, double count,
                            double cpu) {
  double per_core = cpu > 0 ? count / cpu : 0;
  state.counters[std::string(unit) + "_per_core"] = per_core;
  state.counters[unit] = benchmark::Counter(count, benchmark::Counter::kIsRate);
  per_core_results()[row][(int)state.range(0)] = per_core;
}

// Each row's figures against the baseline row's of the same size.
inline void print_against(const char *baseline, const char *unit) {
  auto &r = per_core_results();
  if (!r.count(baseline)) return;
  std::printf("\n%-10s %6s %16s %16s %8s\n", "row", "bytes", (std::string(unit) + "/core").c_str(), baseline,
              "ratio");
  for (auto &[row, by_len] : r) {
    if (row == baseline) continue;
    for (auto &[len, figure] : by_len) {
      double base = r[baseline][len];
      std::printf("%-10s %6d %16.0f %16.0f %8.3f\n", row.c_str(), len, figure, base, base > 0 ? figure / base : 0);
    }
  }
}

// A throughput benchmark's main: the cases the command line selects, then the
// table of each row against the baseline row.
inline int run_against(int argc, char **argv, const char *baseline, const char *unit) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_against(baseline, unit);
  return 0;
}

}  // namespace bench
