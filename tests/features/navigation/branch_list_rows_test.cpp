/*
 * Checks the rows, details, menus and permission answers that a BranchIndex derives from a
 * GitSnapshot, using data built in memory instead of a real repository. Small builders make
 * branches and worktrees; each test puts them into snapshots, builds an index from a snapshot and
 * the path /repo, and compares the answers with expected values. That path matters, because a
 * worktree at /repo does not count as another owner of its branch. The inspected reference and the
 * busy flag arrive with each query through a context, so one index can answer for both idle and
 * busy states.
 */
#include "features/navigation/domain/branch_list_rows.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Every local branch gets the same hash, which is what lets "Copy commit hash" be enabled for it.
// The upstream stays unset, so a test that assigns none should expect "No upstream" in the
// details.
GitBranch local(const QString &name, bool head = false)
{
    GitBranch branch;
    branch.name = name;
    branch.isHead = head;
    branch.fullRef = u"refs/heads/"_s + name;
    branch.oid = u"1111111111111111111111111111111111111111"_s;
    return branch;
}

// No hash is set here, so tests expect a disabled "Copy commit hash" and a tooltip without a hash
// line. Passing nullopt as the remote puts the branch under "Unassigned remote refs".
GitBranch remote(const QString &name, std::optional<QString> remoteName)
{
    GitBranch branch;
    branch.name = name;
    branch.isRemote = true;
    branch.fullRef = u"refs/remotes/"_s + name;
    branch.remote = std::move(remoteName);
    return branch;
}

GitWorktree worktree(const QString &path, const QString &branch, bool prunable = false, bool locked = false)
{
    GitWorktree tree;
    tree.path = path;
    tree.branch = branch;
    tree.branchRef = u"refs/heads/"_s + branch;
    tree.prunable = prunable;
    tree.locked = locked;
    return tree;
}

// Keeps the order of the rows, so comparing the result with a list checks sorting and grouping as
// well as content.
QStringList texts(const QList<BranchListRow> &rows, BranchListRow::Kind kind)
{
    QStringList out;
    for (const BranchListRow &row : rows) {
        if (row.kind == kind)
            out << row.text;
    }
    return out;
}

qsizetype countOf(const QList<BranchListRow> &rows, BranchListRow::Kind kind) { return texts(rows, kind).size(); }

TEST(BranchIndex, SectionsCountFilterAndCap)
{
    GitSnapshot few;
    // Only feature/api-0, feature/api-1 and feature/api-2 contain "api", which gives the "3 of 40"
    // heading once the query is applied.
    for (int i = 0; i < 40; ++i)
        few.branches << local(i < 3 ? u"feature/api-%1"_s.arg(i) : u"topic-%1"_s.arg(i));
    GitSnapshot many;
    // Pads the number to three digits, b000 to b249, so that order by character code is also
    // numeric order.
    for (int i = 0; i < 250; ++i)
        many.branches << local(u"b%1"_s.arg(i, 3, 10, QChar(u'0')));
    for (int i = 0; i < 150; ++i)
        many.branches << remote(u"origin/r%1"_s.arg(i), u"origin"_s);
    // With the 150 under origin and the one under zeta this makes 251 remote branches. A section
    // shows at most 200, so origin takes 150 and upstream the remaining 50; zeta gets no row, and
    // therefore no group heading either.
    for (int i = 0; i < 100; ++i)
        many.branches << remote(u"upstream/r%1"_s.arg(i), u"upstream"_s);
    many.branches << remote(u"zeta/r"_s, u"zeta"_s);
    GitSnapshot unassigned;
    unassigned.branches << remote(u"origin/main"_s, u"origin"_s) << remote(u"mirror/main"_s, std::nullopt);

    // The notes hold the remainder after the cap: 250 - 200 = 50 local and 251 - 200 = 51 remote,
    // leaving 400 branch rows. With a query, headings change to "shown of total" and empty
    // sections say "match" instead of "yet".
    struct Case {
        const char *name;
        const GitSnapshot *snapshot;
        // Matching ignores case and surrounding spaces, as "  API " shows. It also looks at the
        // remote's part of the name: "upstream/r9" finds r9 and r90 to r99, eleven rows.
        QString query;
        QStringList headings;
        QStringList groups;
        QStringList notes;
        qsizetype branchRows;
    };
    const GitSnapshot empty;
    const QList<Case> cases{
        {"nothing", &empty, u""_s, {u"LOCAL · 0"_s, u"REMOTES · 0"_s}, {},
         {u"No local branches yet"_s, u"No remote-tracking branches"_s}, 0},
        {"3 of 40", &few, u"  API "_s, {u"LOCAL · 3 of 40"_s, u"REMOTES · 0 of 0"_s}, {},
         {u"No remote-tracking branches match"_s}, 3},
        {"no match", &few, u"nope"_s, {u"LOCAL · 0 of 40"_s, u"REMOTES · 0 of 0"_s}, {},
         {u"No local branches match"_s, u"No remote-tracking branches match"_s}, 0},
        {"caps", &many, u""_s, {u"LOCAL · 250"_s, u"REMOTES · 251"_s}, {u"origin"_s, u"upstream"_s},
         {u"50 more · refine the search"_s, u"51 more · refine the search"_s}, 400},
        {"remote name matches", &many, u"upstream/r9"_s, {u"LOCAL · 0 of 250"_s, u"REMOTES · 11 of 251"_s},
         {u"upstream"_s}, {u"No local branches match"_s}, 11},
        {"unassigned first", &unassigned, u""_s, {u"LOCAL · 0"_s, u"REMOTES · 2"_s},
         {u"Unassigned remote refs"_s, u"origin"_s}, {u"No local branches yet"_s}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BranchIndex index(*c.snapshot, u"/repo"_s);
        const QList<BranchListRow> rows = index.rows(c.query, {});
        EXPECT_EQ(texts(rows, BranchListRow::Kind::heading), c.headings);
        EXPECT_EQ(texts(rows, BranchListRow::Kind::groupHeading), c.groups);
        EXPECT_EQ(texts(rows, BranchListRow::Kind::note), c.notes);
        EXPECT_EQ(countOf(rows, BranchListRow::Kind::branch), c.branchRows);
    }
}

// Capitals come before small letters in character code, Z being 90 and a being 97, so Zed precedes
// alpha. Remote rows drop the "origin/" prefix from their text.
TEST(BranchIndex, LocalBranchesSortByCharacterCodeAndRemoteRowsShowTheirShortName)
{
    GitSnapshot snapshot;
    snapshot.branches << local(u"beta"_s) << local(u"Zed"_s) << local(u"alpha"_s)
                      << remote(u"origin/b"_s, u"origin"_s) << remote(u"origin/a"_s, u"origin"_s);
    const QList<BranchListRow> rows = BranchIndex(snapshot, u"/repo"_s).rows({}, {});
    EXPECT_EQ(texts(rows, BranchListRow::Kind::branch),
              (QStringList{u"Zed"_s, u"alpha"_s, u"beta"_s, u"a"_s, u"b"_s}));
    // Row 0 is the LOCAL heading, so the first branch is at 1. Its key is "branch-" followed by
    // the full reference, which keeps a local and a remote branch with the same short name apart.
    EXPECT_EQ(rows[1].key, u"branch-refs/heads/Zed"_s);
}

TEST(BranchIndex, DetailsTooltipsAndMenusFollowTheBranchState)
{
    GitBranch current = local(u"main"_s, true);
    current.upstream = u"refs/remotes/origin/main"_s;
    GitBranch ahead = local(u"ahead"_s);
    ahead.upstream = u"refs/remotes/origin/ahead"_s;
    ahead.ahead = 2;
    ahead.behind = 1;
    // The ahead count is set on purpose: a vanished upstream must replace the counts, so the
    // details read "Upstream gone" and not "Ahead 3".
    GitBranch gone = local(u"gone"_s);
    gone.upstream = u"refs/remotes/origin/gone"_s;
    gone.ahead = 3;
    gone.gone = true;
    const GitBranch owned = local(u"owned"_s);
    const GitBranch prunable = local(u"stale"_s);
    GitBranch tracking = remote(u"origin/main"_s, u"origin"_s);
    GitSnapshot snapshot;
    snapshot.branches << current << ahead << gone << owned << prunable << tracking;
    // "owned" is checked out in two other worktrees, the first of them locked, to show that the
    // first in snapshot order is reported. The entry for main sits at /repo itself and must not
    // make main look owned elsewhere.
    snapshot.worktrees << worktree(u"/repo"_s, u"main"_s) << worktree(u"/wt/owned"_s, u"owned"_s, false, true)
                       << worktree(u"/wt/stale"_s, u"stale"_s, true) << worktree(u"/wt/again"_s, u"owned"_s);
    const BranchIndex index(snapshot, u"/repo"_s);
    // The second value is the inspected reference, which adds "Inspected" to the details of that
    // branch alone; the third is the busy flag.
    const BranchListContext idle{u"/repo"_s, u"refs/heads/ahead"_s, false};
    const BranchListContext busy{u"/repo"_s, std::nullopt, true};

    struct Case {
        const char *name;
        GitBranch branch;
        QString details;
        QStringList menu;  // labels; "-" for a divider, "!" before an enabled entry
        // Labels still enabled while busy. Only copying survives, since it changes nothing in the
        // repository, and a remote branch without a hash keeps just the reference.
        QStringList busyEnabled;
    };
    const QString copyHashKnown = u"!Copy commit hash"_s;
    const QList<Case> cases{
        {"current", current, u"Current · Up to date"_s,
         {u"!Inspect history"_s, u"!Copy full reference"_s, copyHashKnown, u"Compare with HEAD"_s, u"-"_s,
          u"!Rename…"_s, u"!Change upstream…"_s},
         {u"Copy full reference"_s, u"Copy commit hash"_s}},
        {"ahead and behind, inspected", ahead, u"Inspected · Ahead 2 · Behind 1"_s,
         {u"!Inspect history"_s, u"!Copy full reference"_s, copyHashKnown, u"!Compare with HEAD"_s, u"-"_s,
          u"!Switch branch…"_s, u"-"_s, u"!Rename…"_s, u"!Change upstream…"_s, u"!Delete…"_s},
         {u"Copy full reference"_s, u"Copy commit hash"_s}},
        {"gone", gone, u"Upstream gone"_s, {}, {}},
        {"owned", owned, u"In another worktree · No upstream"_s,
         {u"!Inspect history"_s, u"!Copy full reference"_s, copyHashKnown, u"!Compare with HEAD"_s, u"-"_s,
          u"!Open owning worktree"_s, u"-"_s, u"!Set upstream…"_s},
         {}},
        {"prunable", prunable, u"Prunable worktree · No upstream"_s, {}, {}},
        {"remote", tracking, u"Remote-tracking branch"_s,
         {u"!Inspect history"_s, u"!Copy full reference"_s, u"Copy commit hash"_s, u"!Compare with HEAD"_s,
          u"!Create tracking branch…"_s},
         {u"Copy full reference"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.details(c.branch, idle), c.details);
        // An empty menu means that only the details are checked for this case, not that the branch
        // has no menu.
        if (c.menu.isEmpty())
            continue;
        QStringList labels;
        // An entry without an action is a divider. Folding the enabled state into the label lets
        // one list comparison cover order, dividers and state together.
        for (const BranchMenuItem &item : index.menu(c.branch, idle))
            labels << (item.action ? (item.enabled ? u"!"_s : u""_s) + item.label : u"-"_s);
        EXPECT_EQ(labels, c.menu);
        QStringList enabledWhileBusy;
        for (const BranchMenuItem &item : index.menu(c.branch, busy)) {
            if (item.action && item.enabled)
                enabledWhileBusy << item.label;
        }
        // An empty list skips this check, so the "owned" case makes no statement about the busy
        // menu.
        if (!c.busyEnabled.isEmpty()) {
            EXPECT_EQ(enabledWhileBusy, c.busyEnabled);
        }
    }

    EXPECT_EQ(index.owner(owned)->path, u"/wt/owned"_s);  // the first other worktree with it
    EXPECT_EQ(index.owner(current), nullptr);              // checked out here only
    // Lines run from the reference through details, worktree path and lock notice to the hash. The
    // adjacent literals join into one UTF-16 string before the _s suffix applies.
    EXPECT_EQ(index.tooltip(owned, idle),
              u"refs/heads/owned\nIn another worktree · No upstream\nWorktree: /wt/owned\n"
              "Worktree is locked against removal\n1111111111111111111111111111111111111111"_s);
    EXPECT_EQ(index.tooltip(tracking, idle), u"refs/remotes/origin/main\nRemote-tracking branch"_s);
}

// A menu may be chosen from after the state behind it has changed, so allows() has to give its own
// answer for an action and branch instead of relying on what the menu offered.
TEST(BranchIndex, ActionsAreRecheckedWhenChosen)
{
    GitSnapshot snapshot;
    const GitBranch current = local(u"main"_s, true);
    const GitBranch owned = local(u"owned"_s);
    const GitBranch tracking = remote(u"origin/main"_s, u"origin"_s);
    snapshot.branches << current << owned << tracking;
    snapshot.worktrees << worktree(u"/wt/owned"_s, u"owned"_s);
    const BranchIndex index(snapshot, u"/repo"_s);
    const BranchListContext idle{u"/repo"_s, std::nullopt, false};
    const BranchListContext busy{u"/repo"_s, std::nullopt, true};
    // Being checked out elsewhere blocks switching, renaming and deleting "owned", yet setting its
    // upstream stays allowed. The current branch can be renamed but not deleted, switched to or
    // compared with itself.
    struct Case {
        BranchAction action;
        const GitBranch *branch;
        bool allowed;
        bool allowedBusy;
    };
    const QList<Case> cases{
        {BranchAction::inspect, &current, true, false},      {BranchAction::copyRef, &tracking, true, true},
        {BranchAction::copyHash, &tracking, false, false},   {BranchAction::copyHash, &owned, true, true},
        {BranchAction::switchBranch, &current, false, false}, {BranchAction::switchBranch, &owned, false, false},
        {BranchAction::openWorktree, &owned, true, false},   {BranchAction::openWorktree, &current, false, false},
        {BranchAction::rename, &current, true, false},       {BranchAction::rename, &owned, false, false},
        {BranchAction::upstream, &owned, true, false},       {BranchAction::upstream, &tracking, false, false},
        {BranchAction::deleteBranch, &current, false, false}, {BranchAction::deleteBranch, &owned, false, false},
        {BranchAction::compare, &current, false, false},     {BranchAction::compare, &tracking, true, false},
        {BranchAction::track, &tracking, true, false},       {BranchAction::track, &owned, false, false},
    };
    for (const Case &c : cases) {
        // Both traces are printed on failure, since the same action appears with several branches;
        // the action shows as its enum number.
        SCOPED_TRACE(int(c.action));
        SCOPED_TRACE(c.branch->name.toStdString());
        EXPECT_EQ(index.allows(c.action, *c.branch, idle), c.allowed);
        EXPECT_EQ(index.allows(c.action, *c.branch, busy), c.allowedBusy);
    }
}

}  // namespace
