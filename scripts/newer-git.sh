#!/usr/bin/env bash
# Builds a newer Git than Debian 12's for the tests that need Git 2.44 or newer, from Debian's own
# source package of the next release, once per machine. The app itself keeps using the git on PATH.
# Installs into ${XDG_CACHE_HOME:-$HOME/.cache}/quorl-git-<version> and prints that folder.
# QUORL_NEWER_GIT_SUITE picks the release (default trixie); QUORL_NEWER_GIT=off skips the step
# (=required makes scripts/setup-deps.sh fail when the build fails, as CI wants).
set -euo pipefail
cache=${XDG_CACHE_HOME:-$HOME/.cache}
suite=${QUORL_NEWER_GIT_SUITE:-trixie}
mkdir -p "$cache"

# A finished build carries the file ".complete"; the newest one wins.
cached() {
  local folder
  for folder in $(ls -d "$cache"/quorl-git-[0-9]* 2>/dev/null | sort -V -r); do
    if [ -f "$folder/.complete" ] && [ -x "$folder/bin/git" ]; then
      echo "$folder"
      return 0
    fi
  done
  return 1
}

if [ "${QUORL_NEWER_GIT:-}" = off ]; then exit 0; fi
if cached; then exit 0; fi

# One build at a time on this machine; a second caller waits and then finds the first one's result.
exec 9>"$cache/quorl-git.lock"
flock 9
if cached; then exit 0; fi

work=$(mktemp -d "$cache/quorl-git-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A private package index with only the source entry, so the system's own lists stay as they are.
# apt checks the release signature and every file's hash against it.
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
  >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=$(id -un)")
echo "Fetching Debian's $suite source package of git" >&2
apt-get "${apt_options[@]}" -q update >&2
(cd "$work" && apt-get "${apt_options[@]}" -q source --download-only git >&2)
dsc=$(ls "$work"/git_*.dsc | head -n 1)
dpkg-source --no-check -x "$dsc" "$work/src" >&2
version=$(sed -n 's/^Version: \([0-9]*:\)\{0,1\}\([0-9.]*\).*/\2/p' "$dsc" | head -n 1)
prefix="$cache/quorl-git-$version"
rm -rf "$prefix"

# Only the core programs: no Tcl/Tk, translations, Perl, Python, HTTP transport or documentation.
options=(prefix="$prefix" NO_TCLTK=1 NO_GETTEXT=1 NO_PERL=1 NO_PYTHON=1 NO_CURL=1 NO_EXPAT=1
  NO_INSTALL_HARDLINKS=1 INSTALL_SYMLINKS=1 SKIP_DASHED_BUILT_INS=1 CFLAGS=-O2)
echo "Building git $version into $prefix" >&2
make -C "$work/src" -j"$(nproc)" "${options[@]}" all >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }
make -C "$work/src" "${options[@]}" install >>"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }
"$prefix/bin/git" version >&2
touch "$prefix/.complete"
echo "$prefix"
