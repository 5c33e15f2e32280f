#!/usr/bin/env bash
# Builds and runs the smoke test for the target ABI under qemu-user.
#   scripts/target-smoke/run.sh [BUILD_DIR]      (default build-target-smoke in the current directory)
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${1:-build-target-smoke}
cmake -S "$HERE" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/../../cmake/ppc32-toolchain.cmake"
ninja -C "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure
