#!/usr/bin/env bash
# Builds quorl and runs every test.
# With QUORL_SANITIZE=1 everything is built with AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-sanitize/ unless QUORL_BUILD_DIR names another folder, and every test runs under them: this
# is what CI runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/stage.sh"
configure_args=()
if [ "${QUORL_SANITIZE:-0}" = 1 ]; then
  build=${QUORL_BUILD_DIR:-$root/build-sanitize}
  # Benchmarks measure nothing under the sanitizers: the plain build builds them.
  configure_args=(-DQUORL_SANITIZE=ON -DQUORL_BUILD_BENCH=OFF)
  # Leaks are looked for in the code without screens (tests/CMakeLists.txt turns it off for the
  # screens' tests).
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0}
else
  build=${QUORL_BUILD_DIR:-$root/build}
fi
stage set-up "$root/scripts/setup-deps.sh"
stage configure env QUORL_BUILD_DIR="$build" "$root/scripts/configure.sh" "${configure_args[@]}"
jobs=${QUORL_JOBS:-$(nproc)}
stage build cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
stage tests ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
