#!/usr/bin/env bash
# Builds quorl and starts the desktop app.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_BUILD_DIR:-$root/build}
"$root/scripts/setup-deps.sh"
QUORL_BUILD_DIR=$build "$root/scripts/configure.sh"
cmake --build "$build" -j "$(nproc)" --target quorl
exec "$build/src/host/quorl" "$@"
