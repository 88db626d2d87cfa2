#!/usr/bin/env bash
# Builds quorl and saves pictures into build/shots/: the control gallery in every palette preset,
# light and dark, at 1440x900 and 1000x700 (offscreen), the workbench chrome page (header, rail,
# tabs, panels, status glyphs, provider marks, a tooltip and the Git prompt dialog) in the quorl
# preset, the appearance dialog and the palette editor light and dark, the image comparison view in
# each mode light and dark, the conflict dialog over each kind of conflict, the Pipelines run pane and
# the artifact dialog, the pull dialogs and the saved-pull banner, the backups dialog and its clean-up
# dialog, every tab of the Git actions dialog and the partial-stage dialog, then of the running app: a repository window, the workspace home, and the home after a folder that could not be opened; and
# the workbench panels over a sample repository. Under Xvfb when it is installed, else on Qt's
# offscreen platform. Nothing outside a temporary folder is read or written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORL_BUILD_DIR:-$root/build}
"$root/scripts/setup-deps.sh"
QUORL_BUILD_DIR=$build "$root/scripts/configure.sh"
cmake --build "$build" -j 4 --target quorl quorl-gallery quorl-appearance-shots quorl-panel-shots quorl-image-shots \
  quorl-conflict-shots test_features_repository_presentation test_features_git_workflow test_features_navigation \
  test_features_pipelines test_features_reviews
shots=$build/shots
mkdir -p "$shots"

# The gallery and the chrome page; preset ids given to this script narrow them (scripts/screenshots.sh quorl nord).
QT_QPA_PLATFORM=offscreen "$build/tests/quorl-gallery" "$shots" "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
export QUORL_SETTINGS=$work/settings.secure
unset QUORL_REPOSITORY

# The appearance dialog and the palette editor, light and dark, over a settings file of their own.
(unset DBUS_SESSION_BUS_ADDRESS; QT_QPA_PLATFORM=offscreen "$build/tests/quorl-appearance-shots" "$shots")

# The image comparison view in each of its modes, light and dark, over a drawn pair.
QT_QPA_PLATFORM=offscreen "$build/tests/quorl-image-shots" "$shots"

# A small repository with a staged, an unstaged and an untracked change, and two changed images.
repo=$work/sample-repository
images=$root/tests/fixtures/difference-badges
git init -q -b main "$repo"
git -C "$repo" -c user.name=quorl -c user.email=quorl@localhost.invalid commit -q --allow-empty -m "First commit"
printf 'one\n' >"$repo/README.md"
mkdir -p "$repo/img"
cp "$images/icon-before.png" "$repo/img/icon.png"
cp "$images/banner-before.png" "$repo/img/banner.png"
git -C "$repo" add README.md img
git -C "$repo" -c user.name=quorl -c user.email=quorl@localhost.invalid commit -q -m "Add the read-me"
printf 'two\n' >>"$repo/README.md"
printf 'staged\n' >"$repo/notes.txt"
git -C "$repo" add notes.txt
printf 'new\n' >"$repo/draft.txt"
cp "$images/icon-after.png" "$repo/img/icon.png"
cp "$images/banner-after.png" "$repo/img/banner.png"

run() {  # name, then the app's arguments
  local name=$1
  shift
  rm -rf "$work/shots"
  if command -v xvfb-run >/dev/null 2>&1; then
    QT_QPA_PLATFORM=xcb QUORL_SHOTS=$work/shots xvfb-run -a -s "-screen 0 1440x960x24" "$build/src/host/quorl" "$@"
  else
    QT_QPA_PLATFORM=offscreen QUORL_SHOTS=$work/shots "$build/src/host/quorl" "$@"
  fi
  cp "$work/shots/window-1.png" "$shots/$name.png"
  echo "$shots/$name.png: $(cut -f1 "$work/shots/windows.txt")"
  for variant in "$work"/shots/window-1-*.png; do
    [ -e "$variant" ] || continue
    cp "$variant" "$shots/$name-${variant##*/window-1-}"
    echo "$shots/$name-${variant##*/window-1-}"
  done
}

# The Pipelines panel's run pane, a job's artifacts and the artifact dialog (golden failures and
# files against a comparison ZIP), driven by their widget test against the loopback CI stand-in.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_repository_presentation" \
  --gtest_filter='PipelinesArtifacts.*' >/dev/null)
# The Pipelines panel's set-up card, connected, empty and failure states, and the run details wide
# and narrow with the job log, the linked pipelines and the steps dialog.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_repository_presentation" \
  --gtest_filter='PipelinesPanel.*' >/dev/null)
# The worktree removal confirmation, the prune dialog with a stranded head, the clone dialog and the
# make-lighter dialog in each phase, driven by their widget tests.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_git_workflow" \
  --gtest_filter='MakeLighterDialog.*:PruneWorktreesDialog.*' >/dev/null)
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_repository_presentation" \
  --gtest_filter='WorktreeActions.*' >/dev/null)
# The switch confirmations, the branch and worktree prompts, the branch dialogs, the reviewed
# workflow confirmation and the comparison dialog in a repository window, light and dark.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_repository_presentation" \
  --gtest_filter='BranchWindowShots.*' >/dev/null)
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_pipelines" \
  --gtest_filter='PipelinesRunDetails.*' >/dev/null)
# The review panel's request list, the diff with drafts, the overview and the file preview.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_reviews" \
  --gtest_filter='ReviewPanelEndToEnd.*' >/dev/null)

# The pull dialogs, the saved-pull banner and the backups dialog the review opens, in the repository
# window light and dark, driven by their widget tests against a clone with a file:// origin.
pull_shots='PullFlow.SaveAndPull*:StopPoints/PullFlowStop.*/WhileSaving:PullFlow.FailedPreparation*:PullFlow.Killed*:PullFlow.TheReviewLeads*'
for theme in light dark; do
  (cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots QUORL_SHOTS_THEME=$theme \
    "$build/tests/test_features_repository_presentation" --gtest_filter="$pull_shots" >/dev/null)
done

# The backups dialog over thirty copies, light and dark, and its clean-up dialog, from their widget
# test on a real backup store.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_git_workflow" \
  --gtest_filter='BackupsDialog.CleanUpTicksByQuickSetsAndReportsWhatItRemoved' >/dev/null)

# Every tab of the Git actions dialog and the partial-stage dialog, from their widget tests.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_git_workflow" \
  --gtest_filter='WorkflowDialogTest.*:Operations/OperationTest.*/MergeAborted' >/dev/null)
# The workspace bar, the workspace manager in its shapes, wide and narrow, and the name dialog, from
# their widget tests; then the bar and the manager in a repository window.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_navigation" \
  --gtest_filter='ManagerFixture.*:NameDialogFixture.*:BarFixture.*' >/dev/null)
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_repository_presentation" \
  --gtest_filter='WorkspaceHome.TheSidebarsWorkspaceBar*' >/dev/null)
# The workspace sidebar in the window's column and in the drawer, light and dark; alone with its
# agent rows and with a missing project's block.
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_repository_presentation" \
  --gtest_filter='PageSidebar.Pictures*' >/dev/null)
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_navigation" \
  --gtest_filter='SidebarFixture.AgentRows*:SidebarFixture.Discovers*' >/dev/null)

# The workbench panels (history, diff) over the same repository, light and dark.
QT_QPA_PLATFORM=offscreen "$build/tests/quorl-panel-shots" "$shots" "$repo"

# A merge stopped on a conflict of each kind, for the conflict dialog: a text with three blocks,
# diff3 markers, an image, a binary file, a submodule, a file ours deleted and a symbolic link.
conflicts=$work/conflict-repository
git init -q -b main "$conflicts"
cg() { git -C "$conflicts" -c user.name=quorl -c user.email=quorl@localhost.invalid "$@"; }
conflict_side() {  # 0 base, 1 ours, 2 theirs
  local n=$1 suffix=$1 part line
  [ "$n" = 0 ] && suffix=
  : >"$conflicts/text.txt"
  for part in a b c; do
    for line in 1 2 3 4 5; do echo "keep $part$line" >>"$conflicts/text.txt"; done
    echo "changed $part$suffix" >>"$conflicts/text.txt"
  done
  printf 'p\nq%s\nr\n' "$suffix" >"$conflicts/diff3.txt"
  cp "$images/$(case $n in 0) echo icon-before;; 1) echo banner-before;; *) echo icon-after;; esac).png" "$conflicts/image.png"
  printf '\0bin%s' "$n" >"$conflicts/data.bin"
  rm -f "$conflicts/link"
  ln -s "v$n" "$conflicts/link"
  if [ "$n" = 1 ]; then rm -f "$conflicts/gone.txt"; else echo "gone $n" >"$conflicts/gone.txt"; fi
  cg add -A
  local letters=abc
  cg update-index --add --cacheinfo "160000,$(printf '%040d' 0 | tr 0 "${letters:$n:1}"),sub"
  cg commit -q -m "side $n"
}
conflict_side 0
cg switch -q -c topic
conflict_side 2
cg switch -q main
conflict_side 1
cg merge -q --no-edit topic >/dev/null 2>&1 || true
cg checkout --conflict=diff3 -- diff3.txt
QT_QPA_PLATFORM=offscreen "$build/tests/quorl-conflict-shots" "$shots" "$conflicts"

# The repository window light and dark, wide (1440x900), roomy (1000x700) and narrow (720x640),
# its history section wide with a selected commit and a commit's menu, its main and theme menus,
# the Open-repository dialog and the saved-windows dialog.
QUORL_SHOTS_VARIANTS=1 run app-repository "$repo"
# The home of a new installation light and dark at three sizes, and a home with twelve projects
# and agents that need the user, light and dark, wide and narrow (from its widget test).
QUORL_SETTINGS=$work/new-installation.secure QUORL_SHOTS_VARIANTS=1 run app-home
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_repository_presentation" \
  --gtest_filter='WorkspaceHome.TwelveProjects*' >/dev/null)
run app-could-not-open "$work/no-such-folder"

# The workspace manager's projects and accounts pages, light and dark, wide and narrow, and the
# account dialog, from their widget test on a real settings store.
cmake --build "$build" -j 4 --target test_features_navigation
(cd "$work" && QT_QPA_PLATFORM=offscreen QUORL_SHOTS_DIR=$shots "$build/tests/test_features_navigation" \
  --gtest_filter='WorkspaceManagerShots.*' >/dev/null)
