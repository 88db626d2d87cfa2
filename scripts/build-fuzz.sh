#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz_<target>) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder (default: build-fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_FUZZ_BUILD_DIR:-$root/build-fuzz}
if [ ! -f "$build/build.ninja" ]; then
  CC=${QUORL_FUZZ_CC:-clang-14} CXX=${QUORL_FUZZ_CXX:-clang++-14} \
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORL_FUZZ=ON \
    -DQUORL_BUILD_TESTS=OFF -DQUORL_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "${QUORL_JOBS:-$(nproc)}" --target quorl-fuzzers
