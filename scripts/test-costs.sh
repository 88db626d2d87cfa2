#!/usr/bin/env bash
# Writes tests/test-costs.cmake, the time each test took in the last ctest run of a build folder:
# test-costs.sh <build folder>. The test groups are packed from these times (cmake/TestGroups.cmake),
# so a group's process stays short; run it after a whole run when tests were added or grew slower.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=$1/Testing/Temporary/LastTest.log
if [ ! -f "$log" ]; then
  echo "test-costs: no test run in $1" >&2
  exit 1
fi
out=$root/tests/test-costs.cmake
{
  echo "# Milliseconds each test took in a whole sanitized run (scripts/test-costs.sh writes this file)."
  awk '
    /^Output:$/ { inOutput = 1; next }
    /^<end of output>$/ { inOutput = 0; next }
    inOutput && /^\[ +OK +\] [^ ]+ \([0-9]+ ms\)$/ {
      test = $0; sub(/^\[[^]]*\] /, "", test); sub(/ \([0-9]+ ms\)$/, "", test)
      ms = $0; sub(/^.*\(/, "", ms); sub(/ ms\)$/, "", ms)
      print "set(cost_" test " " ms ")"
    }
  ' "$log" | LC_ALL=C sort -u
} > "$out.new"
mv "$out.new" "$out"
echo "test-costs: $(($(wc -l < "$out") - 1)) tests in $out"
