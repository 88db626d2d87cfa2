#!/usr/bin/env bash
# Builds quorl and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_BUILD_DIR:-$root/build}
"$root/scripts/setup-deps.sh"
QUORL_BUILD_DIR=$build "$root/scripts/configure.sh"
jobs=${QUORL_JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
