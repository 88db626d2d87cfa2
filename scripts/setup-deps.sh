#!/usr/bin/env bash
# Installs the Debian packages that quorl's build and tests need, when any is missing, then builds
# the newer Git that the make-lighter tests run against (scripts/newer-git.sh, once per machine).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libssl-dev zlib1g-dev libvterm-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsecret-1-dev
  librsvg2-dev qt6-image-formats-plugins
  openssh-client openssh-server lsof xvfb xauth fonts-dejavu-core
  dbus dbus-bin gnome-keyring libglib2.0-bin
  fonts-inter fonts-jetbrains-mono fonts-material-design-icons-iconfont
  dpkg-dev debian-archive-keyring
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The newer Git is optional for a developer (its tests skip without it) and required in CI.
newer_git() {
  if ! "$here/newer-git.sh" >/dev/null; then
    if [ "${QUORL_NEWER_GIT:-}" = required ]; then
      echo "Could not build the newer Git that the make-lighter tests need." >&2
      exit 1
    fi
    echo "Could not build the newer Git; the make-lighter tests will be skipped." >&2
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  newer_git
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# The package manager's locks; another apt-get or dpkg holding one makes apt-get fail at once.
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
lock_wait=${QUORL_APT_LOCK_WAIT:-600}

# Prints "<lock> (held by process <pid> <name>)" for the first lock someone holds.
held_lock() {
  local lock inode pid
  for lock in "${locks[@]}"; do
    inode=$(stat -c %i "$lock" 2>/dev/null) || continue
    pid=$(awk -v inode="$inode" '{ n = split($6, id, ":"); if (id[n] == inode) { print $5; exit } }' /proc/locks)
    if [ -n "$pid" ]; then
      echo "$lock (held by process $pid $(cat "/proc/$pid/comm" 2>/dev/null || echo '?'))"
      return 0
    fi
  done
  return 1
}

wait_for_locks() {
  local waited=0 holder
  while holder=$(held_lock); do
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "The package manager is still busy after ${lock_wait} s: $holder" >&2
      return 0
    fi
    if [ $((waited % 30)) -eq 0 ]; then
      echo "Waiting for the package manager's lock $holder to be released (${waited} s so far)"
    fi
    sleep 2
    waited=$((waited + 2))
  done
}

# apt waits for the dpkg lock itself too, in case another run takes it between the check and the start.
apt_get() {
  wait_for_locks
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
newer_git
