/*
 * Drives the BranchList widget against a real Git repository with thousands of branches, checking
 * filtering, clicks, row data and refused actions. The repository and its snapshot are built once
 * and shared, while each test gets a new widget whose callbacks record what they were given in
 * string lists. Tests find rows by key in the model, turn them into rectangles through the view
 * and send mouse clicks there, or call act() directly. Because the snapshot is shared, tests must
 * leave the repository as they found it.
 */
#include "features/navigation/presentation/branch_list.h"

#include "core/git/git_service.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// One repository with 5,000 local branches, 300 remote-tracking ones under origin and a second
// worktree, made once for the program.
struct ManyBranches {
    TestRepo repo;
    TempDir folders;
    QString other;
    GitSnapshot snapshot;

    // The order matters: the commit supplies the hash that the references point to, b0001 must
    // exist before a worktree can check it out, and the snapshot comes last so that it sees all of
    // this. The commit's own branch makes the local total 5001.
    ManyBranches()
    {
        const QString tip = repo.commitFile(u"a.txt"_s, "a\n", u"a"_s);
        // Adding a remote only records its name and address without contacting it, so the path
        // need not exist.
        repo.git({u"remote"_s, u"add"_s, u"origin"_s, u"/nonexistent/origin"_s});
        // Collects one "create" command per reference and feeds them to a single update-ref
        // process, which is far quicker than starting Git 5,300 times.
        QByteArray updates;
        for (int i = 0; i < 5000; ++i)
            updates += "create refs/heads/b" + QByteArray::number(i).rightJustified(4, '0') + ' ' + tip.toUtf8() + '\n';
        for (int i = 0; i < 300; ++i)
            updates += "create refs/remotes/origin/r" + QByteArray::number(i).rightJustified(3, '0') + ' '
                       + tip.toUtf8() + '\n';
        repo.git({u"update-ref"_s, u"--stdin"_s}, updates);
        other = folders.path() + u"/other"_s;
        repo.git({u"worktree"_s, u"add"_s, u"-q"_s, other, u"b0001"_s});
        GitService service;
        const GitRepository repository = runTask(service.open(repo.path()));
        snapshot = runTask(service.snapshot(repository));
        runTask(service.dispose());
    }
};

// The repository is built on the first call, and later calls return the same object.
ManyBranches &shared()
{
    static ManyBranches *many = new ManyBranches;
    return *many;
}

struct BranchListFixture : ::testing::Test {
    QStringList inspected;
    QStringList opened;
    QStringList switched;
    // Declared last so that it is destroyed first, while the string lists its callbacks write to
    // still exist.
    std::unique_ptr<BranchList> list;

    void SetUp() override
    {
        // Only three callbacks are set. Leaving the rename one empty is what a later test relies
        // on to see that entry disabled.
        BranchListActions actions;
        actions.inspect = [this](const QString &ref) { inspected << ref; };
        actions.openWorktree = [this](const QString &path) { opened << path; };
        actions.switchBranch = [this](const GitBranch &branch) { switched << branch.name; };
        list = std::make_unique<BranchList>(actions);
        // The size settles where rows and their buttons lie, which the click tests depend on.
        list->resize(260, 600);
        list->show();
        list->setSnapshot(shared().snapshot, shared().repo.path());
    }

    // Gives -1 when no row has the key, which includes branches filtered out or beyond the cap, so
    // set a query that lists the branch first.
    int rowOf(const QString &key) const
    {
        const QList<BranchListRow> &rows = list->model()->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].key == key)
                return i;
        }
        return -1;
    }
    QRect rectOf(const QString &key) const { return list->view()->visualRect(list->model()->index(rowOf(key))); }
    QStringList visibleTexts(BranchListRow::Kind kind) const
    {
        QStringList out;
        for (const BranchListRow &row : list->model()->rows()) {
            if (row.kind == kind)
                out << row.text;
        }
        return out;
    }
};

TEST_F(BranchListFixture, ShowsTheCappedSectionsAndFiltersAsTheUserTypesWithoutAReset)
{
    EXPECT_EQ(visibleTexts(BranchListRow::Kind::heading), (QStringList{u"LOCAL · 5001"_s, u"REMOTES · 300"_s}));
    EXPECT_EQ(visibleTexts(BranchListRow::Kind::note),
              (QStringList{u"4801 more · refine the search"_s, u"100 more · refine the search"_s}));
    EXPECT_EQ(visibleTexts(BranchListRow::Kind::groupHeading), QStringList{u"origin"_s});
    // Two headings, 200 local and 200 remote branches, two "more" notes and one group heading: 405
    // rows.
    EXPECT_EQ(list->model()->rowCount(), 2 + 400 + 2 + 1);

    // Starts counting after the fixture has loaded the snapshot, so only changes caused by the
    // queries are seen.
    QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
    struct Step {
        QString query;
        QString localHeading;
        qsizetype branchRows;
    };
    // Each typed digit divides the matches by ten from "b4" on: 1000, 100, 10, 1. The repeated
    // "b499" stands for a deletion, so rows must also be inserted again, and the empty query
    // brings back the remote section. No remote name contains "b", hence 200 rows and not 400 for
    // the first step.
    const QList<Step> typing{
        {u"b"_s, u"LOCAL · 5000 of 5001"_s, 200},  {u"b4"_s, u"LOCAL · 1000 of 5001"_s, 200},
        {u"b49"_s, u"LOCAL · 100 of 5001"_s, 100}, {u"b499"_s, u"LOCAL · 10 of 5001"_s, 10},
        {u"b4999"_s, u"LOCAL · 1 of 5001"_s, 1},   {u"b499"_s, u"LOCAL · 10 of 5001"_s, 10},
        {u""_s, u"LOCAL · 5001"_s, 400},
    };
    for (const Step &step : typing) {
        SCOPED_TRACE(step.query.toStdString());
        list->setQuery(step.query);
        EXPECT_EQ(visibleTexts(BranchListRow::Kind::heading).value(0), step.localHeading);
        EXPECT_EQ(visibleTexts(BranchListRow::Kind::branch).size(), step.branchRows);
        // The model is updated in place, so it is compared with a list computed afresh for the
        // same query; a wrongly inserted, removed or stale row would show here.
        EXPECT_EQ(list->model()->rows(), list->index().rows(step.query, list->context()));
    }
    EXPECT_EQ(resets.size(), 0);
    // The query matches the name with its remote, although the rows show only the short part.
    list->setQuery(u"origin/r29"_s);
    EXPECT_EQ(visibleTexts(BranchListRow::Kind::branch),
              (QStringList{u"r290"_s, u"r291"_s, u"r292"_s, u"r293"_s, u"r294"_s, u"r295"_s, u"r296"_s,
                           u"r297"_s, u"r298"_s, u"r299"_s}));
}

TEST_F(BranchListFixture, ClicksInspectSwitchOrOpenTheOwnerAndDoNothingWhileBusy)
{
    // Leaves just b0000 to b0009, which keeps the rows to be clicked near the top of the view.
    list->setQuery(u"b000"_s);
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, rectOf(u"branch-refs/heads/b0002"_s).center());
    EXPECT_EQ(inspected, QStringList{u"refs/heads/b0002"_s});

    // The quick button sits left of the menu button at the row's right end.
    const QRect owned = rectOf(u"branch-refs/heads/b0001"_s);
    // This lands 41 pixels in from the row's right edge, so it must follow any change to the row's
    // button layout.
    const QPoint quick(owned.right() - 6 - 22 - 2 - 11, owned.center().y());
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, quick);
    EXPECT_EQ(opened, QStringList{shared().other});
    const QRect free = rectOf(u"branch-refs/heads/b0003"_s);
    // The same spot does a different thing here: b0003 is in no worktree, so the quick button
    // switches to it instead of opening an owner.
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, QPoint(quick.x(), free.center().y()));
    EXPECT_EQ(switched, QStringList{u"b0003"_s});

    list->setBusy(true);
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, rectOf(u"branch-refs/heads/b0004"_s).center());
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, QPoint(quick.x(), free.center().y()));
    // Still one entry each from the clicks made before the list became busy.
    EXPECT_EQ(inspected.size(), 1);
    EXPECT_EQ(switched.size(), 1);
}

TEST_F(BranchListFixture, RowsCarryTheirDetailsAndAStaleActionIsRefused)
{
    list->setInspectedRef(u"refs/heads/b0002"_s);
    list->setQuery(u"b000"_s);
    // Takes a copy, so the row stays usable however the model changes later.
    const BranchListRow owned = list->model()->row(rowOf(u"branch-refs/heads/b0001"_s));
    EXPECT_EQ(owned.details, u"In another worktree · No upstream"_s);
    EXPECT_TRUE(owned.tooltip.startsWith(u"refs/heads/b0001\nIn another worktree · No upstream\nWorktree: "_s));
    const BranchListRow inspectedRow = list->model()->row(rowOf(u"branch-refs/heads/b0002"_s));
    EXPECT_TRUE(inspectedRow.inspected);
    EXPECT_EQ(inspectedRow.details, u"Inspected · No upstream"_s);
    EXPECT_EQ(list->model()->data(list->model()->index(rowOf(u"branch-refs/heads/b0002"_s)), Qt::AccessibleTextRole),
              u"b0002, Inspected · No upstream"_s);

    QStringList labels;
    for (const BranchMenuItem &item : list->menuOf(owned.branch))
        labels << item.label;
    EXPECT_TRUE(labels.contains(u"Open owning worktree"_s));
    EXPECT_FALSE(labels.contains(u"Rename…"_s));
    EXPECT_FALSE(labels.contains(u"Delete…"_s));
    // A menu opened before the worktree took the branch would still offer switching: refused.
    EXPECT_FALSE(list->act(BranchAction::switchBranch, owned.branch));
    // A refusal must also leave the callback uncalled, not merely return false.
    EXPECT_TRUE(switched.isEmpty());

    // The window offers no renaming here: the entry is there, disabled, and says why.
    const BranchListRow free = list->model()->row(rowOf(u"branch-refs/heads/b0003"_s));
    for (const BranchMenuItem &item : list->menuOf(free.branch)) {
        if (item.action == BranchAction::rename) {
            EXPECT_FALSE(item.enabled);
            EXPECT_EQ(item.tooltip, u"Not available from this window yet."_s);
        }
    }
    EXPECT_FALSE(list->act(BranchAction::rename, free.branch));

    // Copying needs no callback from the window: the list writes the full reference to the
    // clipboard itself.
    EXPECT_TRUE(list->act(BranchAction::copyRef, owned.branch));
    EXPECT_EQ(QApplication::clipboard()->text(), u"refs/heads/b0001"_s);
    // Opening the owner is otherwise allowed for this branch, so the busy flag alone causes the
    // refusal.
    list->setBusy(true);
    EXPECT_FALSE(list->act(BranchAction::openWorktree, owned.branch));
    EXPECT_TRUE(opened.isEmpty());
}

}  // namespace
