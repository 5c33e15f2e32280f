#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a given time or number of inputs,
# from its seed corpus in fuzz/corpus/<target>; inputs that add coverage are kept
# in <build>/fuzz-corpus/<target>, crashes in <build>/fuzz-crashes/<target>.
# An input may take up to 120 s (a busy machine slows a boot down, it does not
# make it a hang); each target has its own largest input (-max_len), and the
# targets that run their inputs in forked workers let inputs grow to it at once
# (-len_control=0: they run too few inputs for the gradual growth to start) and
# use the plain power schedule (-entropic=0: every input reaches a whole boot's
# coverage, and the entropic schedule's bookkeeping of it took half the time).
#
#   bash scripts/fuzz.sh [--build DIR] [--time SECONDS | --runs N] [--seed N] [--parallel] [target...]
#
# The build is a clang build with -DRPBOARD_FUZZ=ON -DRPBOARD_SANITIZE=ON (made in
# DIR, build-fuzz by default, when it is not there yet).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
limit=(-max_total_time=60)
parallel=0
seed=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --seed) seed=(-seed="$2"); shift 2 ;;
    --parallel) parallel=1; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DRPBOARD_SANITIZE=ON -DRPBOARD_FUZZ=ON >/dev/null
  ninja -C "$build"
fi
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# No leak check at exit: a target keeps the board it booted for its whole run
# and its workers end by _exit, so everything a board holds would be reported
# (the suite's own tests run with the leak check). Options given in
# ASAN_OPTIONS come last and win.
user_asan="${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

# The largest input of each target (what its input format can use), and its
# extra options.
target_opts() {
  case "$1" in
    modparam_fuzz) echo -max_len=2048 -len_control=0 -entropic=0 ;;
    handover_fuzz) echo -max_len=16384 -len_control=0 -entropic=0 ;;
    handover_parse_fuzz) echo -max_len=16384 ;;
    *) echo -max_len=4096 ;;
  esac
}

# The sanitizers' options of each target, beside the common ones. The hand-over
# boots a whole board per input in a fresh worker, and recording the stack of
# each of its allocations and frees was a fifth of its time: its runs record
# none (a report still shows where the fault happened; running the target on
# the crash file, without this script, shows where the memory was allocated
# and freed).
target_asan() {
  case "$1" in
    handover_fuzz) echo malloc_context_size=0 ;;
  esac
}

run_one() {
  local t=$1 work="$build/fuzz-corpus/$1" crashes="$build/fuzz-crashes/$1"
  mkdir -p "$work" "$crashes"
  # shellcheck disable=SC2046
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:$(target_asan "$t"):$user_asan" "$build/fuzz/$t" "$work" "$root/fuzz/corpus/$t" "${limit[@]}" "${seed[@]}" $(target_opts "$t") -timeout=120 \
    -rss_limit_mb=6144 -artifact_prefix="$crashes/" -print_final_stats=1 >"$build/fuzz-$t.log" 2>&1
}

failed=0
if [ $parallel = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
  for i in "${!targets[@]}"; do
    if ! wait "${pids[$i]}"; then echo "FAIL ${targets[$i]} (see $build/fuzz-${targets[$i]}.log)"; failed=1; fi
  done
else
  for t in "${targets[@]}"; do
    if ! run_one "$t"; then echo "FAIL $t (see $build/fuzz-$t.log)"; tail -40 "$build/fuzz-$t.log"; failed=1; fi
  done
fi
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$t.log" | grep -o '[0-9]*$' || echo "?")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$build/fuzz-$t.log" | grep -o '[0-9]*$' || echo "?")
  [ "$rate" != 0 ] || rate="over $runs"  # libFuzzer says 0 for a run shorter than a second
  echo "$t: $runs inputs, $rate per second"
done
exit $failed
