#!/usr/bin/env bash
# Builds the system and runs the board runner: boots the default board, loads
# the modules that are built and shows the board at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRPBOARD_TESTS=OFF >/dev/null
ninja -C build-run rpboard rpboard_modules >/dev/null
exec build-run/tools/rpboard/rpboard "$@"
