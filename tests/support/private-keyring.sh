#!/bin/sh
# Runs a command on a private session bus that has an unlocked keyring of its own, in a temporary
# home, so that the user's own bus and keyring are never touched. The command finds the bus in
# QUORL_TEST_SESSION_BUS. With --locked first, the keyring is locked before the command starts and
# QUORL_TEST_KEYRING_LOCKED is 1. Exits with 77 (skipped) when the bus or the keyring cannot be
# started.
#   private-keyring.sh [--locked] command [argument...]
set -u

locked=0
if [ "${1-}" = --locked ]; then
  locked=1
  shift
fi

for tool in dbus-run-session dbus-daemon gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "Skipped: $tool is not installed (scripts/setup-deps.sh installs it)."
    exit 77
  fi
done

home=$(mktemp -d "${TMPDIR:-/tmp}/quorl-keyring-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
trap 'exit 1' INT TERM
mkdir -m 700 -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
# No display: a prompt to unlock the keyring fails at once instead of waiting for someone.
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL QUORL_TEST_SESSION_BUS DISPLAY WAYLAND_DISPLAY
QUORL_TEST_KEYRING_LOCKED=$locked
export QUORL_TEST_KEYRING_LOCKED

dbus-run-session -- sh -c '
  if ! printf "quorl-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    echo "Skipped: gnome-keyring-daemon did not start on the private session bus."
    exit 77
  fi
  if [ "$QUORL_TEST_KEYRING_LOCKED" = 1 ] && ! gdbus call --session --dest org.freedesktop.secrets \
      --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock \
      "[\"/org/freedesktop/secrets/collection/login\"]" >/dev/null; then
    echo "Skipped: the private keyring could not be locked."
    exit 77
  fi
  QUORL_TEST_SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS
  export QUORL_TEST_SESSION_BUS
  exec "$@"
' sh "$@"
