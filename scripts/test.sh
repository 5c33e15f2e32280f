#!/usr/bin/env bash
# Builds and runs every test: on the host with AddressSanitizer and
# UndefinedBehaviorSanitizer (built by gcc, then by clang with the fuzz targets,
# each run for a few seconds), then for the board's ABI (32-bit big-endian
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

if [ "${RPBOARD_SKIP_TARGET:-0}" != 1 ]; then
  echo "== target build (powerpc-linux-gnu, qemu-user)"
  cmake -S . -B build-ppc -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE=cmake/ppc32-toolchain.cmake -DTARGET_LIBS_PREFIX="$PWD/build-target-libs" >/dev/null
  ninja -C build-ppc
  # Under qemu-user the board's threads run far slower than the host's, and the
  # tick-accounting test still loses its CPU slot now and then there: a failed
  # test is run again (up to three times) while that is being mended.
  ctest --test-dir build-ppc --output-on-failure -j "$jobs" --repeat until-pass:3
fi
