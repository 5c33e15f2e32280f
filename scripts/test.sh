#!/usr/bin/env bash
# Builds and runs every test: on the host with AddressSanitizer and
# UndefinedBehaviorSanitizer (built by gcc, with the whole suite; then by clang,
# everything built and the fuzz targets run for a fixed number of inputs each),
# with ThreadSanitizer (the concurrency tests and a sample), then for the
# board's ABI (32-bit big-endian PowerPC) under qemu-user with the whole suite.
# Set RPBOARD_SKIP_TARGET=1 to run the host half only.
#
# Every compile goes through ccache when it is there (scripts/deps.sh installs
# it): the cache is in ~/.ccache (CCACHE_DIR), which a CI machine keeps between
# runs, and paths are taken relative to the checkout, so that a new clone in
# another folder hits what an earlier one stored. No stage depends on how busy
# the machine is: the fuzz targets run a number of inputs, not a time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each stage's wall time, printed as it ends.
stage_start=$SECONDS
stage() {
  if [ -n "${stage_name:-}" ]; then echo "== $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "packages"
bash scripts/deps.sh

cache=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}"
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=1  # debug builds: the build folder's path is not part of the key
  # The tests' precompiled headers are made in the same build, just before use.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  ccache -z >/dev/null
fi

stage "host build (ASan + UBSan)"
cmake -S . -B build-host -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRPBOARD_SANITIZE=ON "${cache[@]}" >/dev/null
ninja -C build-host
ctest --test-dir build-host --output-on-failure -j "$jobs"

stage "host build by clang (ASan + UBSan): everything builds; the fuzz targets run"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRPBOARD_SANITIZE=ON \
  -DRPBOARD_FUZZ=ON "${cache[@]}" >/dev/null
ninja -C build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs" -L fuzz
for f in build-clang/fuzz-*_fuzz.log; do
  t=$(basename "$f" .log)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$f" | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$f" | grep -o '[0-9]*$')
  [ "$rate" != 0 ] || rate="over $runs"  # libFuzzer says 0 for a run shorter than a second
  echo "${t#fuzz-}: $runs inputs, $rate per second"
done

stage "host build with ThreadSanitizer (the concurrency tests and a sample of the stand-in's thread tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRPBOARD_TSAN=ON "${cache[@]}" >/dev/null
ninja -C build-tsan stress_test netdev_test workqueue_test pci_msi_test cpu_test time_test vkif_test vkif_coalesce_test soak_test \
  process_chaos_test oom_test rcu_test socket_test udp_test ustime_test fault_notify_test coredump_test hw_lock_test \
  fdtable_test board_phy_test procfs_test watchdog_test crash_test
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'concurrency|tsan-sample'

if [ "${RPBOARD_SKIP_TARGET:-0}" != 1 ]; then
  stage "target build (powerpc-linux-gnu, qemu-user)"
  # The target's C libraries are built once per recipe (the script and the
  # toolchain file) and kept beside the compiler cache for later clones.
  recipe=$(cat scripts/target-libs.sh cmake/ppc32-toolchain.cmake | sha1sum | cut -c1-12)
  target_libs="${RPBOARD_TARGET_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/rpboard/target-libs-$recipe}"
  cmake -S . -B build-ppc -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE=cmake/ppc32-toolchain.cmake -DTARGET_LIBS_PREFIX="$target_libs" \
    "${cache[@]}" >/dev/null
  ninja -C build-ppc
  ctest --test-dir build-ppc --output-on-failure -j "$jobs"
fi
stage ""
if [ ${#cache[@]} -gt 0 ]; then ccache -s | grep -iE 'hits|misses' || true; fi
