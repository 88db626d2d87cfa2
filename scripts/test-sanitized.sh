#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test under
# them, in build-sanitize/ (QUORL_SANITIZE_BUILD_DIR names another folder); arguments go to ctest,
# for example -L core or -R <pattern>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
QUORL_SANITIZE=1 QUORL_BUILD_DIR=${QUORL_SANITIZE_BUILD_DIR:-$root/build-sanitize} exec "$root/scripts/test.sh" "$@"
