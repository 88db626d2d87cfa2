# Sourced by the build scripts: `stage <name> <command...>` runs the command and says how long it took.
# With QUORL_STAGE_LOG naming a file, each stage also appends "<name><tab><seconds>" to it (.ci/run
# prints them together at the end).
stage() {
  local name=$1
  shift
  local started
  started=$(date +%s.%N)
  "$@"
  local seconds
  seconds=$(awk -v from="$started" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }')
  echo "== $name: $seconds s"
  if [ -n "${QUORL_STAGE_LOG:-}" ]; then
    printf '%s\t%s\n' "$name" "$seconds" >>"$QUORL_STAGE_LOG"
  fi
}
