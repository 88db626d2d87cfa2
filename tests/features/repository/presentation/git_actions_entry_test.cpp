// The repository window's "Git actions…" entries open the Git actions dialog of its worktree; the
// window counts as working while the dialog's Git work runs, and the Worktrees tab removes and
// prunes through the window's own actions.

#include "page_fixture.h"

#include "features/git_workflow/presentation/workflow_dialog.h"
#include "shared/kit/confirm_action.h"
#include "support/qt_printers.h"
#include "support/shots.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace git_actions_entry_tests {
namespace {

// Returns the first visible dialog among the application's top-level widgets, or null. A dialog
// that exists but is hidden counts as absent, so the tests can poll this both for opening and for
// closing.
WorkflowDialog *shownWorkflowDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<WorkflowDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Searches afresh on each poll, so a button that is created, shown or enabled late is still found.
// When the wait runs out the result is null, which callers must check before clicking. If several
// buttons share the key, the last usable one is returned.
QPushButton *readyButton(QObject *in, const QString &key)
{
    QPushButton *button = nullptr;
    waitUntil([&] {
        for (QPushButton *candidate : in->findChildren<QPushButton *>(key))
            if (candidate->isVisible() && candidate->isEnabled())
                button = candidate;
        return button != nullptr;
    });
    return button;
}

TEST(GitActionsEntry, TheMenusOpenTheDialogWhoseWorkMarksTheWindowBusy)
{
    PageFixture f;
    f.settle();
    // The host's "Repository" menu sends "git-actions" to the page.
    f.page()->commands().trigger(WindowCommand::gitActions);
    WorkflowDialog *dialog = nullptr;
    // The predicate also stores the dialog, so the pointer is set exactly when the wait succeeds.
    // The fatal assertion keeps a null pointer from reaching the lines below.
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownWorkflowDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), u"Git actions · "_s + f.model().repository().name());
    ASSERT_TRUE(waitUntil([&] { return dialog->data().loaded; }));
    saveShot(f.window, u"git-actions-window"_s);

    QPushButton *branch = readyButton(dialog, u"branch-from-commit"_s);
    ASSERT_TRUE(branch);
    auto *name = dialog->findChild<QLineEdit *>(u"branch-name-field"_s);
    QTest::keyClicks(name, u"from-window"_s);
    QTest::mouseClick(branch, Qt::LeftButton);
    ConfirmActionDialog *asked = nullptr;
    // The confirmation is looked for among the top-level widgets, since it is a window of its own,
    // and it must be visible to count.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *candidate = qobject_cast<ConfirmActionDialog *>(widget); candidate && candidate->isVisible())
                asked = candidate;
        return asked != nullptr;
    }));
    // An open confirmation keeps nothing of the window busy.
    EXPECT_FALSE(f.session->bloc().working);
    QTest::mouseClick(asked->confirmButton(), Qt::LeftButton);
    // The branch is made while the window counts as working.
    bool sawWorking = false;
    // The working flag is up only while the command runs, so it is sampled on every poll. Reading
    // it after the wait would be too late: by then it must be down again, which is checked below.
    ASSERT_TRUE(waitUntil([&] {
        sawWorking = sawWorking || f.session->bloc().working;
        return !dialog->data().busy;
    }));
    EXPECT_TRUE(sawWorking);
    EXPECT_FALSE(f.session->bloc().working);
    // The streamed text is evaluated only when the assertion fails, that is, when the issue holds
    // a value to dereference.
    ASSERT_FALSE(dialog->data().issue) << dialog->data().issue->toStdString();
    EXPECT_FALSE(f.repo.gitText({u"rev-parse"_s, u"refs/heads/from-window"_s}).isEmpty());
    dialog->reject();
    // The first dialog must be gone before the second trigger, or the next wait would be met by
    // the old one.
    ASSERT_TRUE(waitUntil([] { return shownWorkflowDialog() == nullptr; }));

    // The repository actions menu opens it too.
    f.page()->commands().trigger(WindowCommand::gitActions);
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownWorkflowDialog()) != nullptr; }));
    dialog->reject();
    ASSERT_TRUE(waitUntil([] { return shownWorkflowDialog() == nullptr; }));
}

TEST(GitActionsEntry, TheWorktreesTabRemovesAndPrunesThroughTheWindow)
{
    // Declared before the fixture and so destroyed after it: the linked worktree's folder outlasts
    // the window that shows it.
    TempDir outside;
    PageFixture f;
    const QString linked = outside.file(u"linked"_s);
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"linked"_s, linked});
    f.settle();
    // The worktree was added by Git behind the model's back, so a new read brings it into the
    // snapshot.
    f.reread();
    f.page()->commands().trigger(WindowCommand::gitActions);
    WorkflowDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownWorkflowDialog()) != nullptr; }));
    // The tab has to be in front before its buttons are looked up, because readyButton accepts
    // visible ones only.
    dialog->showTab(4);
    // The key uses the path with symbolic links resolved. It is built while the folder exists,
    // since canonicalFilePath gives an empty string for a missing file, and it is used again after
    // the removal.
    const QString key = u"remove-worktree-"_s + QFileInfo(linked).canonicalFilePath();
    QPushButton *remove = readyButton(dialog, key);
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The window's own removal asks, then removes the folder; the tab follows the model.
    QPushButton *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *asked = qobject_cast<ConfirmActionDialog *>(widget); asked && asked->isVisible())
                confirm = asked->confirmButton();
        return confirm != nullptr;
    }));
    EXPECT_EQ(confirm->objectName(), u"confirm-remove-worktree"_s);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(linked); }));
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QPushButton *>(key) == nullptr; }));

    QPushButton *prune = readyButton(dialog, u"prune-worktrees"_s);
    ASSERT_TRUE(prune);
    QTest::mouseClick(prune, Qt::LeftButton);
    // The removal took Git's record away together with the folder, so pruning finds nothing and
    // only leaves a message on the page.
    ASSERT_TRUE(waitUntil([&] { return f.page()->page().page().message.has_value(); }));
    EXPECT_EQ(f.page()->page().page().message, u"No stale worktree metadata to prune."_s);
    dialog->reject();
}

}  // namespace
}  // namespace git_actions_entry_tests
