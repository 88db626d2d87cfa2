#!/usr/bin/env bash
# Runs each fuzz target for a bounded time and reports its executions and findings. Not part of CI.
#
#   scripts/fuzz.sh [-t seconds] [-j parallel] [target...]
#
# -t: time per target (default 60, or QUORL_FUZZ_SECONDS); -j: targets run at once (default 1).
# Targets default to every fuzz_<target> built by scripts/build-fuzz.sh (QUORL_FUZZ_BUILD_DIR,
# default build-fuzz; it is built first). Each target grows its corpus in <build>/corpus/<target>,
# starting from tests/fuzz/<target>/{seeds,regressions}; what crashes, hangs, leaks or runs out of
# memory lands in <build>/findings/<target>/. Extra libFuzzer flags come from QUORL_FUZZ_ARGS.
# A finding, once fixed, belongs in tests/fuzz/<target>/regressions/ (the normal tests replay it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${QUORL_FUZZ_SECONDS:-60}
parallel=1
while getopts "t:j:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-j parallel] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# QUORL_FUZZ_NO_BUILD=1 runs what is built already.
[ -n "${QUORL_FUZZ_NO_BUILD:-}" ] || QUORL_FUZZ_BUILD_DIR=$build "$root/scripts/build-fuzz.sh" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/tests/fuzz/fuzz_*; do
    targets+=("$(basename "$program" | sed 's/^fuzz_//')")
  done
fi

run_one() {
  local target=$1
  local program=$build/tests/fuzz/fuzz_$target
  local corpus=$build/corpus/$target findings=$build/findings/$target log=$build/logs/$target.log
  if [ ! -x "$program" ]; then
    echo "no fuzz target $target" >&2
    return 1
  fi
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local sources=()
  for kind in seeds regressions; do
    [ -d "$root/tests/fuzz/$target/$kind" ] && sources+=("$root/tests/fuzz/$target/$kind")
  done
  # The first folder receives new inputs; the others only seed it. A run stops at its first finding.
  # shellcheck disable=SC2086
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" ${QUORL_FUZZ_ARGS:-} "$corpus" "${sources[@]}" >"$log" 2>&1 || true
}

report() {
  local target=$1 log=$build/logs/$1.log
  local executions found seconds
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  found=$(find "$build/findings/$target" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
  printf '%-20s %6ss %14s executions %4s findings  (%s)\n' "$target" "${seconds:-?}" "${executions:-?}" "$found" \
    "$log"
}

# The same leak suppressions as the sanitizer test run (system libraries' state kept until exit).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0}

running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for target in "${targets[@]}"; do
  report "$target"
  if [ -n "$(find "$build/findings/$target" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \))" ]; then
    status=1
  fi
done
exit $status
