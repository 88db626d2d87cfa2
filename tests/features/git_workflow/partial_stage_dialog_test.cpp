// The partial-stage dialog over real diffs: which rows can be ticked, hunk selection, the apply
// button, a refused apply, an apply without the Git service and unstaging lines of a staged change.

#include "workflow_dialog_fixture.h"

#include "core/workflows/git_workflow.h"
#include "features/git_workflow/presentation/partial_stage_dialog.h"
#include "support/qt_printers.h"

#include <QListView>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace partial_stage_dialog_tests {
namespace {

// Drives the dialog that picks single lines of a diff against a real repository, then asks git
// what reached the index. twoHunks makes the change and refreshes the model; openPicker looks that
// change up in the model's snapshot, reads a plan and a diff for it and shows the dialog; indexOf
// turns a line number into a row. They must run in that order, since each uses what the one before
// left behind. picker is shared by all steps and is a QPointer, because the dialog may be gone
// once an apply succeeds.
struct PartialStageTest : ::testing::Test, WorkflowDialogFixture {
    // Two hunks in other.txt: its first line changed and a line added far below.
    void twoHunks(bool stage)
    {
        QByteArray before;
        for (int line = 1; line <= 20; ++line)
            before += "line " + QByteArray::number(line) + '\n';
        repo.commitFile(u"other.txt"_s, before, u"Twenty lines"_s);
        QByteArray after = before;
        after.replace("line 1\n", "LINE 1\n");
        after += "line 21\n";
        repo.write(u"other.txt"_s, after);
        // With the file added, the index and the working tree agree, so the change shows up
        // between HEAD and the index.
        if (stage)
            repo.git({u"add"_s, u"other.txt"_s});
        // openPicker searches the model's snapshot, which does not know this edit until it is read
        // again.
        reread();
    }
    // git: what the dialog applies with (none: the fixture's open service).
    PartialStageDialog *openPicker(ChangeScope scope, std::optional<WorkflowGit> git = std::nullopt)
    {
        GitChange change;
        // A path can be listed once for each scope, so both must match. Without a match, change
        // stays default-constructed.
        for (const GitChange &c : model->snapshot()->changes)
            if (c.path == u"other.txt" && c.scope == scope)
                change = c;
        // The plan and the diff are both read before the dialog exists, so a file written after
        // openPicker is newer than either. The refused apply depends on this.
        const WorkflowPlan plan = runTask(GitWorkflow::prepareWorkflow(service, repository));
        const QString diff = runTask(service.diff(repository, change));
        // An empty WorkflowGit passed by the caller still counts as a value here, so value_or does
        // not replace it with the fixture's service.
        picker =
            new PartialStageDialog(git.value_or(WorkflowGit(&service, repository)), change, diff, plan, {}, &window);
        // Detached, so that the test can work the dialog while it is open.
        detach(openPartialStageDialog(picker));
        EXPECT_TRUE(waitUntil([&] { return picker->isVisible(); }));
        return picker;
    }
    int indexOf(DiffLineKind kind, int number) const
    {
        for (int index = 0; index < picker->lines().size(); ++index) {
            const DiffLine &line = picker->lines()[index];
            if (line.kind == kind && (kind == DiffLineKind::added ? line.newLine : line.oldLine) == number)
                return index;
        }
        return -1;
    }
    QPointer<PartialStageDialog> picker;
};

TEST_F(PartialStageTest, OnlyAddedAndRemovedRowsTickAndHunksAddTheirLines)
{
    twoHunks(false);
    openPicker(ChangeScope::unstaged);
    EXPECT_EQ(picker->windowTitle(), u"Stage parts · other.txt"_s);
    for (int index = 0; index < picker->lines().size(); ++index) {
        const DiffLine &line = picker->lines()[index];
        const QModelIndex row = picker->lineIndex(index);
        SCOPED_TRACE(line.text.toStdString());
        const bool changed = line.kind == DiffLineKind::added || line.kind == DiffLineKind::removed;
        // Hunk headers are left out because neither expectation is meant for them; of the other
        // rows, the changed ones are enabled and context is not.
        if (line.kind != DiffLineKind::hunk) {
            EXPECT_EQ(row.flags().testFlag(Qt::ItemIsEnabled), changed);
            // Unchecked is 0, which is also what toInt gives for missing data, so a context row
            // without a tick box passes too.
            EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
        }
        if (changed) {
            EXPECT_EQ(row.data(Qt::AccessibleDescriptionRole).toString(), PartialStageDialog::lineDescription(line));
        }
    }
    EXPECT_EQ(PartialStageDialog::lineDescription(picker->lines()[indexOf(DiffLineKind::removed, 1)]),
              u"Before 1 · After –"_s);
    EXPECT_EQ(picker->applyButton()->text(), u"Apply 0 selected lines"_s);
    EXPECT_FALSE(picker->applyButton()->isEnabled());
    // Context rows refuse a tick.
    picker->setLineSelected(indexOf(DiffLineKind::context, 2), true);
    // The request went through the setter, not the mouse, so the refusal holds for calls from code
    // as well.
    EXPECT_TRUE(picker->data().selected.isEmpty());

    // The first hunk with its removal ticked: Select hunk adds its addition and keeps the tick.
    const int removed = indexOf(DiffLineKind::removed, 1);
    // Both rows carry number 1, one on each side of the diff, so the kind tells them apart.
    const int added = indexOf(DiffLineKind::added, 1);
    picker->setLineSelected(removed, true);
    int hunk = removed;
    // The button is named after the row of its hunk header, so walk up from the removal until that
    // header is reached.
    while (picker->lines()[hunk].kind != DiffLineKind::hunk)
        --hunk;
    QPushButton *select = picker->findChild<QPushButton *>(u"select-hunk-"_s + QString::number(hunk));
    ASSERT_TRUE(select);
    QTest::mouseClick(select, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return picker->data().selected.size() == 2; }));
    EXPECT_EQ(picker->data().selected, (QSet<int>{removed, added}));
    EXPECT_EQ(picker->lineIndex(added).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(picker->applyButton()->text(), u"Apply 2 selected lines"_s);
    EXPECT_TRUE(picker->applyButton()->isEnabled());

    QTest::mouseClick(picker->applyButton(), Qt::LeftButton);
    // After success the dialog may be hidden or already deleted, and the QPointer is null in the
    // second case.
    ASSERT_TRUE(waitUntil([&] { return !picker || !picker->isVisible(); }));
    // Only the first hunk reached the index.
    const QByteArray staged = repo.git({u"show"_s, u":other.txt"_s});
    // The colon before the path makes git show the copy in the index, not the file on disk.
    EXPECT_TRUE(staged.startsWith("LINE 1\n"));
    EXPECT_FALSE(staged.contains("line 21"));
}

TEST_F(PartialStageTest, ARefusedApplyKeepsTheTicksAndShowsWhy)
{
    twoHunks(false);
    openPicker(ChangeScope::unstaged);
    const int added = indexOf(DiffLineKind::added, 21);
    picker->setLineSelected(added, true);
    // The diff in the dialog no longer fits the file, which is what the apply has to notice.
    repo.write(u"other.txt"_s, "moved on\n");
    QTest::mouseClick(picker->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return picker->data().error.has_value(); }));
    EXPECT_EQ(*picker->data().error, u"Changes moved since this review. Open the selection again."_s);
    EXPECT_TRUE(picker->errorLabel()->isVisible());
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->data().selected, QSet<int>{added});
    EXPECT_FALSE(picker->data().busy);
}

TEST_F(PartialStageTest, AnApplyWithoutTheGitServiceShowsWhyAndChangesNothing)
{
    twoHunks(false);
    // This WorkflowGit holds no service, yet the plan and the diff still come from the fixture's
    // open one, so the dialog itself opens normally.
    openPicker(ChangeScope::unstaged, WorkflowGit());
    const int added = indexOf(DiffLineKind::added, 21);
    picker->setLineSelected(added, true);
    QTest::mouseClick(picker->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return picker->data().error.has_value(); }));
    EXPECT_EQ(*picker->data().error, u"The Git service was closed before the action could run."_s);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->data().selected, QSet<int>{added});
    EXPECT_FALSE(picker->data().busy);
    // An index equal to HEAD shows that nothing was staged.
    EXPECT_EQ(repo.git({u"show"_s, u":other.txt"_s}), repo.git({u"show"_s, u"HEAD:other.txt"_s}));
}

TEST_F(PartialStageTest, LinesOfAStagedChangeLeaveTheIndex)
{
    twoHunks(true);
    openPicker(ChangeScope::staged);
    EXPECT_TRUE(picker->windowTitle().startsWith(u"Unstage parts · "_s));
    picker->setLineSelected(indexOf(DiffLineKind::added, 21), true);
    picker->apply();
    ASSERT_TRUE(waitUntil([&] { return !picker || !picker->isVisible(); }));
    const QByteArray staged = repo.git({u"show"_s, u":other.txt"_s});
    EXPECT_TRUE(staged.startsWith("LINE 1\n"));
    EXPECT_FALSE(staged.contains("line 21"));
}

}  // namespace
}  // namespace partial_stage_dialog_tests
