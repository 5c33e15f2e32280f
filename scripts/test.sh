#!/usr/bin/env bash
# Builds and runs every test: on the host with AddressSanitizer and
# UndefinedBehaviorSanitizer (built by gcc, then by clang with the fuzz targets,
# each run for a few seconds), with ThreadSanitizer (the concurrency tests and a
# sample), then for the board's ABI (32-bit big-endian
# PowerPC) under qemu-user. Set RPBOARD_SKIP_TARGET=1 to run the host half only.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/deps.sh

echo "== host build (ASan + UBSan)"
cmake -S . -B build-host -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRPBOARD_SANITIZE=ON >/dev/null
ninja -C build-host
ctest --test-dir build-host --output-on-failure -j "$jobs"

echo "== host build by clang (ASan + UBSan, fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRPBOARD_SANITIZE=ON \
  -DRPBOARD_FUZZ=ON >/dev/null
ninja -C build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs"

echo "== host build with ThreadSanitizer (the concurrency tests and a sample of the stand-in's thread tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRPBOARD_TSAN=ON >/dev/null
ninja -C build-tsan stress_test workqueue_test pci_msi_test cpu_test time_test vkif_test vkif_coalesce_test soak_test \
  process_chaos_test
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'concurrency|tsan-sample'

if [ "${RPBOARD_SKIP_TARGET:-0}" != 1 ]; then
  echo "== target build (powerpc-linux-gnu, qemu-user)"
  cmake -S . -B build-ppc -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE=cmake/ppc32-toolchain.cmake -DTARGET_LIBS_PREFIX="$PWD/build-target-libs" >/dev/null
  ninja -C build-ppc
  ctest --test-dir build-ppc --output-on-failure -j "$jobs"
fi
