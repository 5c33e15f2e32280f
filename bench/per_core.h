// What the throughput benchmarks share: the process's CPU time (every thread),
// and each case's figure per core-second, kept by row and size for the table
// a benchmark prints at the end.
#pragma once
#include <benchmark/benchmark.h>
#include <time.h>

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

}  // namespace bench
