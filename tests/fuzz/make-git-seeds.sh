#!/usr/bin/env bash
# Writes the seed corpora of the Git output parsers (status, references, worktrees, log,
# commit_changes) from the real git run in temporary repositories. Each seed is one mode byte
# (0: Git's output as read; 1: a NUL-separated list of fields the target writes Git's output from;
# references: the first byte splits the rest into fetch refspecs and references) and the bytes.
#
#   tests/fuzz/make-git-seeds.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export GIT_AUTHOR_NAME="Ada Lovelace" GIT_AUTHOR_EMAIL=ada@example.com GIT_AUTHOR_DATE="2026-01-02T03:04:05+01:00"
export GIT_COMMITTER_NAME="Ada Lovelace" GIT_COMMITTER_EMAIL=ada@example.com GIT_COMMITTER_DATE="2026-01-02T03:04:05+01:00"
export GIT_CONFIG_NOSYSTEM=1 HOME=$scratch/home
mkdir -p "$HOME"
git config --global init.defaultBranch main
git config --global core.quotePath false

seed() {  # seed <target> <name> <mode byte in octal> <file of output>
  mkdir -p "$here/$1/seeds"
  { printf "\\$3"; cat "$4"; } >"$here/$1/seeds/$2"
}
status_of() { git -C "$1" status --porcelain=v2 --branch -z --untracked-files=all >"$scratch/out"; }

# ---- status ----
repo=$scratch/repo
git init -q "$repo"
cd "$repo"
printf 'one\n' >a.txt
printf 'two\n' >"with space.txt"
mkdir -p src/deep
printf 'int main;\n' >src/deep/main.c
printf 'caf\n' >"café.md"
git add -A && git commit -qm "First commit"
git -C "$repo" status --porcelain=v2 --branch -z --untracked-files=all >/dev/null
status_of "$repo" && seed status clean 0 "$scratch/out"
printf 'changed\n' >>a.txt
git mv "with space.txt" "renamed space.txt"
printf 'new\n' >staged-new.txt && git add staged-new.txt
printf 'more\n' >>staged-new.txt
rm src/deep/main.c
printf 'x\n' >"$(printf 'bin\377ary')"
printf 'y\n' >"line
break.txt"
printf 'z\n' >"untracked 😀.txt"
status_of "$repo" && seed status changes 0 "$scratch/out"
git ls-files -z --others --cached >"$scratch/paths"
seed status written-paths 1 "$scratch/paths"
git add -A && git commit -qm "Second commit"
git checkout -q -b topic
printf 'topic\n' >a.txt && git commit -qam "Topic side"
git checkout -q main
printf 'main\n' >a.txt && git commit -qam "Main side"
git merge -q topic >/dev/null 2>&1 || true
status_of "$repo" && seed status conflict 0 "$scratch/out"
git merge --abort
git checkout -q --detach HEAD~1
status_of "$repo" && seed status detached 0 "$scratch/out"
git checkout -q main
empty=$scratch/empty
git init -q "$empty" && printf 'a\n' >"$empty/first"
status_of "$empty" && seed status no-commits 0 "$scratch/out"

# ---- log and a commit's changes ----
git -C "$repo" log --topo-order --all --date=iso-strict '--format=%H%x00%P%x00%an%x00%aI%x00%s' -z >"$scratch/out"
seed log all 0 "$scratch/out"
git -C "$repo" checkout -q topic && git -C "$repo" merge -q main -X ours -m "Merge main into topic"
git -C "$repo" log --topo-order -3 --date=iso-strict '--format=%H%x00%P%x00%an%x00%aI%x00%s' -z >"$scratch/out"
seed log merge 0 "$scratch/out"
git -C "$repo" checkout -q main
printf 'Caf\303\251 \342\200\224 sp\303\244t\000Grace Hopper\0002026-01-02T03:04:05+01:00\000' >"$scratch/fields"
git -C "$repo" log --date=iso-strict '--format=%H%x00%P%x00%an%x00%aI%x00%s' -z >>"$scratch/fields"
seed log written-fields 1 "$scratch/fields"

second=$(git -C "$repo" rev-parse main~1)
git -C "$repo" diff --name-status -z -M "$second~1" "$second" >"$scratch/out"
seed commit_changes renames 2 "$scratch/out"
git -C "$repo" diff-tree --root --no-commit-id -r --name-status -z -M "$(git -C "$repo" rev-list --max-parents=0 main)" >"$scratch/out"
seed commit_changes root 0 "$scratch/out"
git -C "$repo" mv a.txt b.txt && cp "$repo/café.md" "$repo/copy.md" && git -C "$repo" add -A
git -C "$repo" commit -qm "Copy and move"
git -C "$repo" diff --name-status -z -M -C --find-copies-harder HEAD~1 HEAD >"$scratch/out"
seed commit_changes copies 2 "$scratch/out"
seed commit_changes written-paths 1 "$scratch/paths"

# ---- references ----
clone=$scratch/clone
git clone -q "$repo" "$clone"
cd "$clone"
git tag -a v1 -m "Version 1" HEAD~1
git tag light
git checkout -q -b ahead origin/topic
printf 'ahead\n' >ahead.txt && git add ahead.txt && git commit -qm "Ahead"
git branch -q behind origin/main~1 && git branch -q --set-upstream-to=origin/main behind
git branch -q gone origin/topic && git branch -q --set-upstream-to=origin/topic gone
git config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
git config --add remote.origin.fetch '^refs/heads/skip'
git remote add mirror "$repo" && git config remote.mirror.fetch '+refs/heads/*:refs/remotes/mirror/*'
git fetch -q mirror
git -C "$repo" branch -q -D topic 2>/dev/null || true
git fetch -q --prune origin
git for-each-ref '--format=%(refname)%00%(HEAD)%00%(objectname)%00%(*objectname)%00%(symref)%00%(upstream)%00%(upstream:track)%00' refs/heads refs/remotes refs/tags >"$scratch/refs"
git config --null --get-regexp '^remote\..*\.fetch$' >"$scratch/fetch"
# The split byte: the first floor(byte * size / 256) bytes of the rest are the fetch refspecs.
python3 - "$scratch/fetch" "$scratch/refs" "$here/references/seeds" <<'EOF'
import os, sys
fetch, refs = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
rest = fetch + refs
split = next(b for b in range(256) if b * len(rest) // 256 >= len(fetch))
assert split * len(rest) // 256 == len(fetch), "no split byte for these sizes"
os.makedirs(sys.argv[3], exist_ok=True)
open(os.path.join(sys.argv[3], 'remotes-tags-tracking'), 'wb').write(bytes([split]) + rest)
open(os.path.join(sys.argv[3], 'no-remotes'), 'wb').write(bytes([0]) + refs)
EOF
git branch --format='%(refname:short)' | tr '\n' '\0' >"$scratch/names"
seed references written-names 1 "$scratch/names"

# ---- worktrees ----
cd "$repo"
git worktree add -q "$scratch/linked one" -b linked
git worktree add -q --detach "$scratch/detached" HEAD~1
git worktree add -q "$scratch/$(printf 'locked\377')" -b locked && git worktree lock --reason "on a stick" "$scratch/$(printf 'locked\377')"
git worktree add -q "$scratch/gone" -b gone && rm -rf "$scratch/gone"
git worktree list --porcelain -z >"$scratch/out"
seed worktrees four 0 "$scratch/out"
git -C "$clone" worktree list --porcelain -z >"$scratch/out"
seed worktrees main-only 0 "$scratch/out"
git worktree list --porcelain -z | tr '\0' '\n' | sed -n 's/^worktree //p' | tr '\n' '\0' >"$scratch/out"
seed worktrees written-paths 1 "$scratch/out"
