#!/usr/bin/env bash
# Builds quorl and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_BUILD_DIR:-$root/build}
source "$root/scripts/stage.sh"
stage set-up "$root/scripts/setup-deps.sh"
stage configure env QUORL_BUILD_DIR="$build" "$root/scripts/configure.sh"
jobs=${QUORL_JOBS:-$(nproc)}
stage build cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
stage tests ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
