#!/usr/bin/env bash
# Checks that the C++ lines changed since a base commit follow .clang-format (clang-format 14).
# Only changed and added lines are checked (a moved file only for what changed in it): most of the
# tree was written before .clang-format and is not reformatted wholesale. The base is
# QUORL_FORMAT_BASE, else the merge base with main (on main itself: only the uncommitted changes).
# Prints each file's wanted reformatting and fails when any is due; passes with a note when
# clang-format 14 is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang-format-14 >/dev/null; then
  echo "check-format: clang-format 14 is not installed; nothing checked"
  exit 0
fi
if [ -n "${QUORL_FORMAT_BASE:-}" ]; then
  base=$QUORL_FORMAT_BASE
elif git rev-parse --verify -q main >/dev/null; then
  base=$(git merge-base HEAD main)
else
  base=HEAD
fi
# The changed lines of the working tree against the base, renames followed, as "file start end".
ranges=$(git diff -U0 -M --no-color --diff-filter=AMR "$base" -- src tests bench | awk '
  /^\+\+\+ / { file = substr($0, 7); next }
  /^@@ / {
    if (file !~ /\.(cpp|h)$/) next
    split($3, added, ",")
    start = substr(added[1], 2)
    count = (length(added) > 1) ? added[2] : 1
    if (count > 0) print file, start, start + count - 1
  }')
# Files git does not know yet count as added whole.
untracked=$(git ls-files --others --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
for file in $untracked; do
  ranges+=$'\n'"$file 1 $(wc -l <"$file")"
done
failed=0
for file in $(echo "$ranges" | awk 'NF == 3 { print $1 }' | sort -u); do
  [ -f "$file" ] || continue
  lines=()
  while read -r name start end; do
    [ "$name" = "$file" ] && lines+=("--lines=$start:$end")
  done <<<"$ranges"
  if ! wanted=$(clang-format-14 --style=file "${lines[@]}" "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -); then
    echo "$wanted"
    failed=1
  fi
done
if [ "$failed" = 1 ]; then
  echo "check-format: the lines above want reformatting (clang-format-14 -i --lines=... formats them)"
  exit 1
fi
echo "check-format: the lines changed since $(git rev-parse --short "$base") are formatted"
