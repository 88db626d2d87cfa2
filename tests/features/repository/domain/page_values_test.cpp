/*
 * Checks the pure functions that turn a repository read and the window's UI state into what the
 * page shows: commit readiness, the listed changes, the selected change, the current branch and
 * the breadcrumbs. Each test builds a small GitSnapshot by hand, changes a WindowUi or an input
 * struct step by step and compares the returned values. State carries over between the steps of a
 * test, so an expectation can depend on flags set several lines earlier.
 */
#include "features/repository/domain/page_values.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Builds a change with just the fields these tests compare. The default status serves tracked
// files; the untracked case passes its own.
GitChange valueChange(QString path, ChangeScope scope, QString status = u"M"_s)
{
    GitChange made;
    made.path = std::move(path);
    made.scope = scope;
    made.status = std::move(status);
    // Changes of a commit alone get an afterRef, so they differ from working tree changes in more
    // than their scope.
    if (scope == ChangeScope::commit)
        made.afterRef = u"abc"_s;
    return made;
}

TEST(PageValues, CommitMessageReadyFollowsTheTrimmedFirstLine)
{
    struct Case {
        QString text;
        bool ready;
    };
    // The fourth column of the first row and its neighbour have text further down, yet are not
    // ready: an empty first line is not skipped in favour of the body. A leading no-break space
    // does not spoil a line with other text.
    const Case cases[] = {
        {u""_s, false},        {u"   "_s, false},           {u"\n\nbody"_s, false},    {u" \t\nbody"_s, false},
        {u"Fix"_s, true},      {u"  Fix it  "_s, true},     {u"Fix\n\nbody"_s, true}, {u"\u00a0x"_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(commitMessageReady(c.text), c.ready);
    }
}

TEST(PageValues, ListedChangesNarrowByGroupAndKindOnly)
{
    GitSnapshot read;
    read.changes = {valueChange(u"a.txt"_s, ChangeScope::staged), valueChange(u"b.txt"_s, ChangeScope::unstaged),
                    valueChange(u"c.png"_s, ChangeScope::untracked, u"?"_s)};
    const QList<GitChange> commitFiles{valueChange(u"x.txt"_s, ChangeScope::commit)};
    WindowUi ui;
    ui.filter = u"zzz"_s;  // the text plays no part here
    // Two of the three files are no images, and all three are still listed, so this flag narrows
    // nothing here either.
    ui.imagesOnly = true;
    EXPECT_EQ(listedChanges(ui, read, commitFiles).size(), 3);
    ui.changeGroup = ChangeGroup::staged;
    EXPECT_EQ(listedChanges(ui, read, commitFiles), QList<GitChange>{read.changes[0]});
    // Untracked files belong to the unstaged group. The group leaves b.txt and c.png, and the kind
    // then leaves c.png alone.
    ui.changeGroup = ChangeGroup::unstaged;
    ui.changeKinds = {ChangeKind::untracked};
    EXPECT_EQ(listedChanges(ui, read, commitFiles), QList<GitChange>{read.changes[2]});
    ui.changeKinds = {};
    ui.history = true;
    EXPECT_EQ(listedChanges(ui, read, commitFiles), commitFiles) << "history ignores the group";
    ui.history = false;
    // The commit's files are still passed in, but outside the history they never stand in for a
    // read that has not arrived.
    EXPECT_TRUE(listedChanges(ui, std::nullopt, commitFiles).isEmpty());
}

TEST(PageValues, SelectedChangeIsLookedUpAgain)
{
    GitSnapshot read;
    GitChange staged = valueChange(u"a.txt"_s, ChangeScope::staged);
    read.changes = {staged};
    const GitChange gone = valueChange(u"gone.txt"_s, ChangeScope::unstaged);
    const GitChange ofCommit = valueChange(u"old.txt"_s, ChangeScope::commit);
    const WindowContext repository = WindowContext::repository(u"w"_s, u"/r"_s);

    WindowUi ui;
    ui.selected = staged;
    EXPECT_EQ(selectedChange(repository, ui, read), staged);
    // The UI keeps a copy of the change; the result depends on finding it in the current read,
    // where gone.txt is absent.
    ui.selected = gone;
    EXPECT_EQ(selectedChange(repository, ui, read), std::nullopt) << "committed or discarded meanwhile";
    ui.history = true;
    // The read does not hold old.txt, so this selection cannot come from a lookup in the working
    // tree changes.
    ui.historySelected = ofCommit;
    EXPECT_EQ(selectedChange(repository, ui, read), ofCommit) << "a commit's change stays";
    // History and its selection stay set, so this flag has to win over both.
    ui.sessions = true;
    EXPECT_EQ(selectedChange(repository, ui, read), std::nullopt) << "outside the repository area";
    // The context carries the change itself, which is returned although the history and sessions
    // flags are still on.
    const WindowContext single{u"w"_s, u"/r"_s, staged};
    EXPECT_EQ(selectedChange(single, ui, read), staged) << "a single-change window shows its own";
}

TEST(PageValues, CurrentBranchAndUpstream)
{
    GitSnapshot read;
    GitBranch other{u"dev"_s};
    GitBranch head{u"main"_s, true};
    head.upstream = u"refs/remotes/origin/main"_s;
    // The head branch stands second, so taking the first entry would fail.
    read.branches = {other, head};
    EXPECT_EQ(currentBranch(read)->name, u"main"_s);
    EXPECT_TRUE(hasUpstreamData(currentBranch(read)));
    // The upstream name is still there; a gone upstream counts as having no data all the same.
    read.branches[1].gone = true;
    EXPECT_FALSE(hasUpstreamData(currentBranch(read)));
    read.branches[1].gone = false;
    read.branches[1].upstream.reset();
    EXPECT_FALSE(hasUpstreamData(currentBranch(read)));
    EXPECT_EQ(currentBranch(std::nullopt), std::nullopt);
}

TEST(PageValues, Breadcrumbs)
{
    GitSnapshot read;
    read.branch = u"main"_s;
    read.worktrees = {GitWorktree{u"/src/tool"_s, u"main"_s, false, false, {}, {}, true}};
    struct Case {
        const char *name;
        CrumbInputs in;
        QStringList labels;
    };
    // The inputs point at the read above, which must outlive them. Without a read there is no
    // branch crumb. In the last row project name and folder are empty, so the label "tool" comes
    // from the path /src/tool.
    const Case cases[] = {
        {"Home", {u"Work"_s}, {u"Work"_s}},
        {"ProjectBeforeTheRead", {u"Work"_s, u"/src/tool"_s, u"Tool"_s, u"/src/tool"_s}, {u"Work"_s, u"Tool"_s, u"main worktree"_s}},
        {"LinkedWorktree", {u"Work"_s, u"/src/tool-fix"_s, u"Tool"_s, u"/src/tool"_s, &read},
         {u"Work"_s, u"Tool"_s, u"tool-fix"_s, u"main"_s}},
        {"MainByTheRead", {u"Work"_s, u"/src/tool"_s, {}, {}, &read}, {u"Work"_s, u"tool"_s, u"main worktree"_s, u"main"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList labels;
        for (const WorkbenchCrumb &crumb : breadcrumbs(c.in))
            labels << crumb.label;
        EXPECT_EQ(labels, c.labels);
    }
    // Takes the linked worktree's row by position, the one whose worktree folder and project
    // folder differ and so give different tooltips.
    const QList<WorkbenchCrumb> crumbs = breadcrumbs(cases[2].in);
    EXPECT_EQ(crumbs[0].tooltip, u"Workspace: Work"_s);
    EXPECT_EQ(crumbs[1].tooltip, u"/src/tool"_s);
    EXPECT_EQ(crumbs[2].tooltip, u"/src/tool-fix"_s);
    EXPECT_EQ(crumbs[3].tooltip, u"Current branch: main"_s);
}

}  // namespace
