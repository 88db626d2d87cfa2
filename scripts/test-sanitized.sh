#!/usr/bin/env bash
# Builds the code without screens with AddressSanitizer and UndefinedBehaviorSanitizer and runs its tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_SANITIZE_BUILD_DIR:-$root/build-sanitize}
source "$root/scripts/stage.sh"
stage "sanitizer set-up" "$root/scripts/setup-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  stage "sanitizer configure" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORL_SANITIZE=ON \
    -DQUORL_BUILD_BENCH=OFF
fi
jobs=${QUORL_JOBS:-$(nproc)}
stage "sanitizer build" cmake --build "$build" -j "$jobs" --target quorl-core-tests
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0}
stage "sanitizer tests" ctest --test-dir "$build" -L core --output-on-failure -j "$jobs" --timeout 600 "$@"
