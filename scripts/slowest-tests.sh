#!/usr/bin/env bash
# Prints the slowest tests of the last ctest run in a build folder, slowest first, then the slowest
# test processes (a process runs a group of tests of one suite):
# slowest-tests.sh <build folder> [count, default 10]. Reads Testing/Temporary/LastTest.log, which
# ctest writes for every run; a test or process that did not pass is marked with how it ended.
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
count=${2:-10}
if [ ! -f "$log" ]; then
  echo "  no test run in $1"
  exit 0
fi
# The log holds, for each process, its "<n>/<total> Test: <name>" line, then "Test time = <s> sec"
# and a line saying how it ended; the process's own output comes between, inside "Output:" ...
# "<end of output>", with GoogleTest's "[       OK ] Suite.Test (<ms> ms)" line for each test.
list() {
  sort -t $'\t' -k1,1 -g -r |
    # awk reads to the end, so sort never writes into a closed pipe (head would end it with SIGPIPE).
    awk -F '\t' -v count="$count" 'NR <= count { printf "  %8.2f s  %s%s\n", $1, $2, ($3 == "Passed" ? "" : "  (" $3 ")") }'
}
awk '
  /^Output:$/ { inOutput = 1; next }
  /^<end of output>$/ { inOutput = 0; next }
  inOutput && /^\[ +(OK|FAILED) +\] [^ ]+ \([0-9]+ ms\)$/ {
    status = ($0 ~ /^\[ +OK/) ? "Passed" : "Failed"
    test = $0; sub(/^\[[^]]*\] /, "", test); sub(/ \([0-9]+ ms\)$/, "", test)
    ms = $0; sub(/^.*\(/, "", ms); sub(/ ms\)$/, "", ms)
    printf "%.3f\t%s\t%s\n", ms / 1000, test, status
  }
' "$log" | list
echo "Slowest test processes:"
awk '
  /^Output:$/ { inOutput = 1; next }
  /^<end of output>$/ { inOutput = 0; next }
  inOutput { next }
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; seconds = ""; next }
  /^Test time = / { seconds = $4; next }
  /^Test (Passed|Failed|Not Run)/ || /^Test .*(Timeout|Exception|Skipped)/ {
    if (name != "" && seconds != "") {
      status = $0
      sub(/^Test /, "", status)
      sub(/\.$/, "", status)
      printf "%s\t%s\t%s\n", seconds, name, status
    }
    name = ""
  }
' "$log" | list
