#!/usr/bin/env bash
# Configures the build folder (default: build) once; later calls reuse it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QUORL_BUILD_TYPE:-Debug} "$@"
fi
