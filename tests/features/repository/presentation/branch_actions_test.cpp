// Switching, new branches and worktrees and the branch actions of a repository window, reached from
// the history's badges and commit menu, the header's branch crumb and the repository menu, over a
// repository with local, remote-tracking, merged and unmerged branches; checked with the real Git.

#include "../../../app/windows/windows_fixture.h"
#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"
#include "features/git_workflow/presentation/comparison_dialog.h"
#include "features/git_workflow/presentation/workflow_prompts.h"
#include "features/navigation/presentation/branch_list.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "features/workbench/domain/commit_menu.h"
#include "features/workbench/presentation/history_panel.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace branch_actions_tests {
namespace {

// main: First, Second, Third; "merged" at Second, "topic" at First plus one commit of its own;
// origin/main at Third and origin/feature/deep at topic; made once and copied per case.
const TestRepo &branchSource()
{
    // Shared by all cases as the source of their copies and never changed after it is built.
    static TestRepo source;
    // Initialising a static local runs the lambda once, at the first call, so later callers get
    // the finished repository without running Git again.
    static const bool built = [] {
        source.commitFile(u"a.txt"_s, "a\n", u"First"_s);
        // Branched off before Second, so topic lacks the later commits of main; with its own
        // commit added below it counts as unmerged.
        source.git({u"branch"_s, u"topic"_s});
        source.commitFile(u"a.txt"_s, "b\n", u"Second"_s);
        // Stays at Second, an ancestor of main, and so counts as merged.
        source.git({u"branch"_s, u"merged"_s});
        source.commitFile(u"a.txt"_s, "c\n", u"Third"_s);
        source.git({u"switch"_s, u"-q"_s, u"topic"_s});
        source.commitFile(u"t.txt"_s, "t\n", u"Topic"_s);
        source.git({u"switch"_s, u"-q"_s, u"main"_s});
        // The remote's folder does not exist. The remote-tracking branches are written directly by
        // the next two commands, with no fetch.
        source.git({u"remote"_s, u"add"_s, u"origin"_s, u"/nonexistent/origin.git"_s});
        source.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, u"main"_s});
        source.git({u"update-ref"_s, u"refs/remotes/origin/feature/deep"_s, u"topic"_s});
        // Stored in the repository's own configuration, so commits made in the copies do not
        // depend on the machine's Git identity.
        source.git({u"config"_s, u"user.name"_s, u"Page Tester"_s});
        source.git({u"config"_s, u"user.email"_s, u"page@example.com"_s});
        return true;
    }();
    (void)built;
    return source;
}

// A base class of its own so that the repository is constructed before the desktop fixture and
// destroyed after it: bases are built in the order they are listed, and the windows work on this
// folder to the end.
struct BranchRepository {
    TestRepo repo{TestRepo::CopyOf{branchSource()}};
};

struct BranchWindow : BranchRepository, DesktopFixture {
    // Opens a copy of the source repository in a window and returns once the first snapshot is
    // there, so tests can use model() and commitOf() at once.
    explicit BranchWindow(bool backups = true)
    {
        // Switched off before the repository is opened, so the window starts with this setting.
        if (!backups)
            runTask(workspace->setBackupsEnabled(false));
        OpenRepositoryModel *opened = runTask(workspace->open(repo.path(), home()));
        // The path as the model reports it, which tests compare with, rather than the one passed
        // to open.
        path = opened->repository().path;
        session = runTask(coordinator.open(WindowContext::repository(home(), path)));
        window = windows.windows().first();
        // Wide enough for the wide workbench layout, which begins at 1200.
        window->resize(1440, 900);
        // An ASSERT macro cannot be used in a constructor because it returns, hence EXPECT. The
        // page is tested first, since the model is reached only after it.
        EXPECT_TRUE(waitUntil([&] { return page() && model().snapshot().has_value(); }));
        page()->render();
    }

    RepositoryPage *page() const { return window->app()->page(); }
    // Goes through the session's current model on each call, so it follows the window when that
    // opens another repository. The session must have a live repository model at that moment.
    RepositoryModel &model() const { return qobject_cast<LiveRepositoryModel *>(session->bloc().model())->model(); }
    // Takes in changes a test made with Git behind the window's back: reads the repository again,
    // then renders so that the widgets see the new snapshot.
    void reread()
    {
        // runTask takes a coroutine task, so the future is awaited inside a small one.
        auto reading = [](Future<void> done) -> QCoro::Task<> { co_await done; };
        runTask(reading(model().refresh()));
        page()->render();
    }
    // The page and the model each have their own busy state and both must be at rest. Tests
    // combine this with a check of the Git result, because a ref can already have moved while the
    // action is still finishing.
    bool idle() const { return page() && !page()->page().page().working && !model().busy(); }
    // No message and an empty message both read as an empty string, which tests take as success.
    QString message() const { return page()->page().page().message.value_or(QString()); }
    QString git(const QStringList &arguments) { return repo.gitText(arguments); }
    // Git prints nothing here on a detached HEAD, so an empty string means detached.
    QString headBranch() { return git({u"branch"_s, u"--show-current"_s}); }
    // Looks the commit up in the snapshot's history, so commits made outside need a reread()
    // first. An unknown id marks the test as failed and returns an empty commit, since a function
    // with a return value cannot use ASSERT.
    GitCommit commitOf(const QString &oid) const
    {
        for (const GitCommit &commit : model().snapshot()->history)
            if (commit.oid == oid)
                return commit;
        ADD_FAILURE() << "no commit " << oid.toStdString();
        return {};
    }
    // The history panel, shown.
    HistoryPanel *history()
    {
        // Sends the change through the session's bloc, as the interface would, rather than showing
        // the panel directly.
        session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.history = true}));
        HistoryPanel *panel = nullptr;
        // Renders on each poll, because the panel and its rows appear only as state reaches the
        // page. Callers need at least one row, as they ask the graph for commit menus.
        waitUntil([&] {
            page()->render();
            panel = page()->historyPanel();
            return panel && panel->hasFeature() && !panel->graph()->rows().isEmpty();
        });
        return panel;
    }

    // The two pointers are borrowed: the fixture's coordinator and window list hand them out, and
    // nothing here deletes them.
    QString path;
    WindowSession *session = nullptr;
    DesktopWindow *window = nullptr;
};

// The first visible top-level widget of the given type, or null. A base type such as QDialog
// matches every dialog, which tests use to wait until none is left open.
template<typename D>
D *shown()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<D *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Waits for a visible dialog of the type. The name may be its object name or its window title, and
// an empty name accepts whichever dialog of that type is found.
template<typename D>
D *waitShown(const QString &name = {})
{
    D *dialog = nullptr;
    waitUntil([&] {
        dialog = shown<D>();
        return dialog && (name.isEmpty() || dialog->objectName() == name || dialog->windowTitle() == name);
    });
    return dialog;
}

// A missing label gives a marker with its key, so the comparison fails with a readable text
// instead of a null pointer being used.
QString textOf(QWidget *dialog, const QString &key)
{
    auto *label = dialog->findChild<QLabel *>(key);
    return label ? label->text() : u"<no "_s + key + u'>';
}

// Expects the button to be there and enabled now, without waiting, so the dialog has to be
// complete before the call. As in other helpers, a failed ASSERT returns from here and the test
// itself goes on.
void click(QWidget *dialog, const QString &key)
{
    auto *button = dialog->findChild<QPushButton *>(key);
    ASSERT_TRUE(button) << key.toStdString();
    ASSERT_TRUE(button->isEnabled()) << key.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the whole text, including any suggested name, in one step.
void type(QWidget *dialog, const QString &key, const QString &text)
{
    auto *field = dialog->findChild<QLineEdit *>(key);
    ASSERT_TRUE(field) << key.toStdString();
    field->setText(text);
}

// Follows a branch badge from its menu entry to the finished switch, with backups on and a clean
// working tree.
TEST(BranchWindow, ABadgeOfferSwitchesAfterTheConfirmation)
{
    BranchWindow f;
    HistoryPanel *panel = f.history();
    ASSERT_TRUE(panel);
    const QString merged = f.git({u"rev-parse"_s, u"merged"_s});
    const GitCommit commit = f.commitOf(merged);
    std::optional<CommitChoice> offer;
    // Menu entries are a variant that also holds kinds other than items, so those are passed over.
    // The wanted offer is picked by action and label together, as a commit can have several
    // offers.
    for (const AppMenuEntry<CommitChoice> &entry : panel->graph()->menuItems(commit))
        if (const auto *item = std::get_if<AppMenuItem<CommitChoice>>(&entry);
            item && item->value.action == CommitAction::offer && item->label == u"Switch to merged…")
            offer = item->value;
    ASSERT_TRUE(offer);
    panel->graph()->act(*offer, commit);
    auto *dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u"Switch to merged?"_s);
    EXPECT_EQ(textOf(dialog, u"switch-summary"_s), u"main to merged"_s);
    EXPECT_EQ(textOf(dialog, u"switch-changes"_s), u"The working tree is clean."_s);
    EXPECT_EQ(textOf(dialog, u"switch-backups"_s), u"Local changes will be backed up before switching."_s);
    // HEAD is on a branch, so no commits would be left behind and the dialog has no reason to
    // offer a new branch for them.
    EXPECT_FALSE(dialog->findChild<QPushButton *>(u"switch-branch-first"_s));
    click(dialog, u"confirm-switch"_s);
    ASSERT_TRUE(waitUntil([&] { return f.headBranch() == u"merged" && f.idle(); })) << f.message().toStdString();
    EXPECT_EQ(f.message(), QString());
}

TEST(BranchWindow, ABranchInAnotherWorktreeOpensThatWorktreeFromItsBadge)
{
    BranchWindow f;
    const QString elsewhere = f.dir.path() + u"/topic-worktree"_s;
    // Git allows a branch to be checked out in one worktree at a time, so the badge of topic now
    // has to offer opening that worktree instead of switching.
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, elsewhere, u"topic"_s});
    f.reread();
    const GitCommit topic = f.commitOf(f.git({u"rev-parse"_s, u"topic"_s}));
    std::optional<CommitChoice> open;
    // The history takes the new worktree in once it has read the repository again.
    ASSERT_TRUE(waitUntil([&] {
        // Asks for the history anew on each poll, which renders the page and thus picks up the
        // badges of the latest read.
        for (const AppMenuEntry<CommitChoice> &entry : f.history()->graph()->menuItems(topic))
            if (const auto *item = std::get_if<AppMenuItem<CommitChoice>>(&entry);
                item && item->value.action == CommitAction::offer && item->value.badge
                && item->value.badge->offer == RefOffer::openWorktree)
                open = item->value;
        return open.has_value();
    }));
    f.history()->graph()->act(*open, topic);
    ASSERT_TRUE(waitUntil([&] {
        // Compared as directories, so a different spelling of the same path does not matter. The
        // page and its model are tested for null because the window changes repositories
        // meanwhile.
        return f.page() && f.page()->model() && QDir(f.page()->model()->repository().path) == QDir(elsewhere);
    }));
}

// With backups off, nothing would keep a commit that no branch reaches, so the switch is blocked
// until a branch holds it.
TEST(BranchWindow, CommitsOnlyADetachedHeadHoldsAreBranchedFirstWhenBackupsAreOff)
{
    BranchWindow f(false);
    f.repo.git({u"switch"_s, u"-q"_s, u"--detach"_s, u"main"_s});
    // Committed on the detached HEAD, which makes it reachable from HEAD alone. The returned id is
    // compared with refs further down.
    const QString lonely = f.repo.commitFile(u"lonely.txt"_s, "x\n", u"Lonely"_s);
    f.reread();
    ASSERT_TRUE(f.model().snapshot()->detached());

    // The argument is an action and a full ref joined by a colon, the same form the entries of the
    // branch menu use.
    f.page()->branchMenu(u"switch:refs/heads/main"_s);
    auto *dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(textOf(dialog, u"switch-backups"_s), u"Automatic backups are turned off."_s);
    EXPECT_EQ(textOf(dialog, u"switch-detached-commits"_s),
              u"1 commit only this detached HEAD reaches would be left behind, and automatic backups are off. Create "
              u"a branch for them first."_s);
    // The switch that would strand the commit cannot be confirmed.
    EXPECT_FALSE(dialog->findChild<QPushButton *>(u"confirm-switch"_s)->isEnabled());
    click(dialog, u"switch-branch-first"_s);
    // The title carries the first ten characters of the commit's id.
    auto *naming = waitShown<WorkflowPromptDialog>(u"Branch at "_s + lonely.left(10));
    ASSERT_TRUE(naming);
    EXPECT_EQ(naming->findChild<QPushButton *>(u"confirm-branch-name"_s)->text(), u"Create and switch"_s);
    // A name a branch has already: nothing is created and the checkout stays where it is.
    type(naming, u"branch-name"_s, u"topic"_s);
    click(naming, u"confirm-branch-name"_s);
    ASSERT_TRUE(waitUntil([&] { return f.idle() && f.message().contains(u"already exists"_s); }))
        << f.message().toStdString();
    // HEAD must still be at the lonely commit, and the existing topic must not have been moved to
    // it.
    EXPECT_EQ(f.git({u"rev-parse"_s, u"HEAD"_s}), lonely);
    EXPECT_NE(f.git({u"rev-parse"_s, u"topic"_s}), lonely);

    // The failed attempt ended the whole action, so the switch is started from the beginning.
    f.page()->branchMenu(u"switch:refs/heads/main"_s);
    dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    click(dialog, u"switch-branch-first"_s);
    naming = waitShown<WorkflowPromptDialog>(u"Branch at "_s + lonely.left(10));
    ASSERT_TRUE(naming);
    type(naming, u"branch-name"_s, u"keep"_s);
    click(naming, u"confirm-branch-name"_s);
    // The naming step belongs to the switch asked for at first: the new branch gets the commit,
    // and the window then ends on main, not on keep.
    ASSERT_TRUE(waitUntil([&] { return f.headBranch() == u"main" && f.idle(); })) << f.message().toStdString();
    EXPECT_EQ(f.git({u"rev-parse"_s, u"keep"_s}), lonely);
}

TEST(BranchWindow, WithBackupsOnTheNoticeSaysARecoveryCopyKeepsTheCommits)
{
    BranchWindow f;
    f.repo.git({u"switch"_s, u"-q"_s, u"--detach"_s, u"main"_s});
    f.repo.commitFile(u"lonely.txt"_s, "x\n", u"Lonely"_s);
    f.reread();
    f.page()->branchMenu(u"switch:refs/heads/main"_s);
    auto *dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(textOf(dialog, u"switch-detached-commits"_s)
                    .startsWith(u"1 commit only this detached HEAD reaches will be kept by a recovery copy"_s));
    // The branch is still offered, but as a choice. The switch can be confirmed right away because
    // the recovery copy keeps the commit.
    EXPECT_TRUE(dialog->findChild<QPushButton *>(u"switch-branch-first"_s));
    click(dialog, u"confirm-switch"_s);
    ASSERT_TRUE(waitUntil([&] { return f.headBranch() == u"main" && f.idle(); })) << f.message().toStdString();
    EXPECT_EQ(f.message(), QString());
}

TEST(BranchWindow, ADetachedSwitchIsOfferedAWorktreeInsteadAndARelativeFolderIsRefused)
{
    BranchWindow f;
    HistoryPanel *panel = f.history();
    ASSERT_TRUE(panel);
    // The commit that merged points to. It is used by id here, so the result is a detached HEAD
    // and not that branch.
    const QString second = f.git({u"rev-parse"_s, u"merged"_s});
    const GitCommit commit = f.commitOf(second);

    // No badge is given, so the choice concerns the commit itself.
    panel->graph()->act(CommitChoice{CommitAction::switchCommit, std::nullopt}, commit);
    auto *dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u"Switch to "_s + second.left(10) + u" (detached HEAD)?"_s);
    EXPECT_TRUE(textOf(dialog, u"switch-note"_s).startsWith(u"On a detached HEAD, new commits belong to no branch"_s));
    // Leaves the switch and asks for a worktree folder for the same commit instead.
    click(dialog, u"switch-alternative"_s);
    auto *folder = waitShown<WorkflowPromptDialog>(u"New worktree at "_s + second.left(8));
    ASSERT_TRUE(folder);
    // The suggested folder lies beside the repository: its path, a hyphen and the first eight
    // characters of the id.
    EXPECT_EQ(folder->findChild<QLineEdit *>(u"worktree-folder"_s)->text(), f.path + u'-' + second.left(8));
    type(folder, u"worktree-folder"_s, u"relative/place"_s);
    click(folder, u"confirm-worktree-folder"_s);
    ASSERT_TRUE(waitUntil([&] { return f.message() == u"Give the worktree folder as an absolute path."; }));
    // The porcelain format has one line starting with "worktree " for each worktree, so a count of
    // 1 means that only the main one exists.
    EXPECT_EQ(f.git({u"worktree"_s, u"list"_s, u"--porcelain"_s}).count(u"worktree "_s), 1);
    EXPECT_EQ(f.headBranch(), u"main"_s);

    panel->graph()->act(CommitChoice{CommitAction::switchCommit, std::nullopt}, commit);
    dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    click(dialog, u"confirm-switch"_s);
    ASSERT_TRUE(waitUntil([&] {
        return f.git({u"rev-parse"_s, u"HEAD"_s}) == second && f.idle();
    })) << f.message().toStdString();
    // The empty name shows that HEAD is detached, although the branch merged points to the same
    // commit.
    EXPECT_EQ(f.headBranch(), QString());

    // A worktree at a commit, at an absolute folder, opens in the window.
    const QString place = f.dir.path() + u"/at-commit"_s;
    // HEAD has moved since the panel was fetched, so the snapshot is read again and the history
    // asked for anew.
    f.reread();
    f.history()->graph()->act(CommitChoice{CommitAction::worktreeAt, std::nullopt}, f.commitOf(second));
    folder = waitShown<WorkflowPromptDialog>(u"New worktree at "_s + second.left(8));
    ASSERT_TRUE(folder);
    type(folder, u"worktree-folder"_s, place);
    click(folder, u"confirm-worktree-folder"_s);
    // Git lists the worktree before it has checked it out.
    ASSERT_TRUE(waitUntil([&] {
        return f.git({u"worktree"_s, u"list"_s}).contains(place)
               && tryGit(place, {u"rev-parse"_s, u"HEAD"_s}).out.trimmed() == second.toUtf8();
    }));
}

// The wording depends on whether main contains the branch. The unmerged branch is cancelled and
// must survive; the merged one is deleted.
TEST(BranchWindow, DeletionWordsMergedAndUnmergedBranchesApart)
{
    BranchWindow f;
    f.page()->branchMenu(u"delete:refs/heads/topic"_s);
    auto *unmerged = waitShown<ConfirmActionDialog>();
    ASSERT_TRUE(unmerged);
    EXPECT_EQ(unmerged->windowTitle(), u"Delete unmerged topic?"_s);
    EXPECT_EQ(unmerged->confirmButton()->text(), u"Delete unmerged branch"_s);
    EXPECT_EQ(unmerged->confirmButton()->objectName(), u"confirm-delete-branch"_s);
    EXPECT_EQ(textOf(unmerged, u"delete-branch-head"_s), u"Not merged into main."_s);
    EXPECT_TRUE(
        textOf(unmerged, u"delete-branch-note"_s).startsWith(u"Commits only on this branch stay in the reflog"_s));
    // Waiting for the dialog to close matters here, because the next waitShown looks for the same
    // type and could find this one again.
    unmerged->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shown<ConfirmActionDialog>() == nullptr; }));
    // Git prints the id of an existing ref, so a non-empty answer shows that topic is still there.
    EXPECT_FALSE(f.git({u"rev-parse"_s, u"--verify"_s, u"topic"_s}).isEmpty());

    f.page()->branchMenu(u"delete:refs/heads/merged"_s);
    auto *merged = waitShown<ConfirmActionDialog>();
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->windowTitle(), u"Delete merged?"_s);
    EXPECT_EQ(merged->confirmButton()->text(), u"Delete branch"_s);
    EXPECT_EQ(textOf(merged, u"delete-branch-head"_s), u"Merged into main."_s);
    EXPECT_EQ(textOf(merged, u"delete-branch-note"_s),
              u"Working files do not change. Remote branches are not deleted."_s);
    merged->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        // The lookup is meant to fail once the branch is gone, so tryGit is used, and its exit
        // code is the result.
        return f.repo.tryGit({u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"refs/heads/merged"_s}).exitCode != 0
               && f.idle();
    })) << f.message().toStdString();
}

// The dialog opens for the current branch as well; the refusal comes after it has been confirmed.
TEST(BranchWindow, TheCurrentBranchIsNotDeleted)
{
    BranchWindow f;
    f.page()->branchMenu(u"delete:refs/heads/main"_s);
    auto *current = waitShown<ConfirmActionDialog>();
    ASSERT_TRUE(current);
    current->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.message() == u"Switch to another branch before deleting main."; }));
}

// The rename has to apply to the branch as it was when the dialog opened, so a branch that moved
// since is refused and must be looked at again.
TEST(BranchWindow, ARenameRefusesABranchThatMovedWhileItsDialogWasOpen)
{
    BranchWindow f;
    f.page()->branchMenu(u"rename:refs/heads/merged"_s);
    auto *dialog = waitShown<WorkflowPromptDialog>(u"Rename merged"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit *>(u"branch-rename-name"_s)->text(), u"merged"_s);
    type(dialog, u"branch-rename-name"_s, u"renamed"_s);
    // Moves merged from Second to the commit of topic while the dialog is open. Git permits the
    // forced move because the branch is not checked out.
    f.repo.git({u"branch"_s, u"-f"_s, u"merged"_s, u"topic"_s});
    click(dialog, u"confirm-rename-branch"_s);
    ASSERT_TRUE(waitUntil([&] { return f.message() == u"The target reference changed. Review it again."; }))
        << f.message().toStdString();
    // The old name must still exist, so the refused rename did nothing.
    EXPECT_FALSE(f.git({u"rev-parse"_s, u"--verify"_s, u"merged"_s}).isEmpty());

    // Opened after the move, this dialog starts from the new position and goes through.
    f.page()->branchMenu(u"rename:refs/heads/merged"_s);
    dialog = waitShown<WorkflowPromptDialog>(u"Rename merged"_s);
    ASSERT_TRUE(dialog);
    auto *field = dialog->findChild<QLineEdit *>(u"branch-rename-name"_s);
    field->setText(u"renamed"_s);
    // The Return key in the field has to confirm just as the button does.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return !f.git({u"branch"_s, u"--list"_s, u"renamed"_s}).isEmpty() && f.idle();
    })) << f.message().toStdString();
}

TEST(BranchWindow, TheUpstreamIsSetAndRemovedFromItsDialog)
{
    BranchWindow f;
    f.page()->branchMenu(u"upstream:refs/heads/topic"_s);
    auto *dialog = waitShown<WorkflowPromptDialog>(u"Set upstream for topic"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(textOf(dialog, u"upstream-state"_s), u"No upstream is configured."_s);
    auto *select = dialog->findChild<AppSelect<QString> *>(u"branch-upstream"_s);
    ASSERT_TRUE(select);
    // The entry for no upstream comes first, followed by the two remote-tracking branches by full
    // ref, with feature/deep before main.
    EXPECT_EQ(select->rowKeys(),
              (QStringList{u"upstream-none"_s, u"refs/remotes/origin/feature/deep"_s, u"refs/remotes/origin/main"_s}));
    EXPECT_EQ(select->displayText(), u"No upstream"_s);
    auto *save = dialog->findChild<QPushButton *>(u"confirm-upstream"_s);
    // Nothing differs from the stored state yet, so there is nothing to save.
    EXPECT_FALSE(save->isEnabled());
    select->openPopup();
    ASSERT_TRUE(select->isPopupOpen());
    // One step down from "No upstream" reaches origin/feature/deep, the second row.
    QTest::keyClick(select->popup(), Qt::Key_Down);
    QTest::keyClick(select->popup(), Qt::Key_Return);
    EXPECT_EQ(select->displayText(), u"origin/feature/deep"_s);
    ASSERT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        // Git stores the branch's name as it is on the remote, so the value starts with
        // refs/heads/ and not with refs/remotes/origin/.
        return f.idle() && f.repo.tryGit({u"config"_s, u"branch.topic.merge"_s}).out == "refs/heads/feature/deep\n";
    })) << f.message().toStdString();
    // The dialog builds its title and state from the snapshot, which has to contain the new
    // upstream before the second round.
    f.reread();

    f.page()->branchMenu(u"upstream:refs/heads/topic"_s);
    dialog = waitShown<WorkflowPromptDialog>(u"Change upstream for topic"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(textOf(dialog, u"upstream-state"_s), u"Current upstream: refs/remotes/origin/feature/deep"_s);
    select = dialog->findChild<AppSelect<QString> *>(u"branch-upstream"_s);
    select->openPopup();
    // The selection starts at the current upstream, so one step up lands on the entry for none.
    QTest::keyClick(select->popup(), Qt::Key_Up);
    QTest::keyClick(select->popup(), Qt::Key_Return);
    click(dialog, u"confirm-upstream"_s);
    ASSERT_TRUE(waitUntil([&] {
        // Git exits with a non-zero code for a key that is not set, which is how the removal
        // shows.
        return f.idle() && f.repo.tryGit({u"config"_s, u"branch.topic.merge"_s}).exitCode != 0;
    })) << f.message().toStdString();
}

TEST(BranchWindow, ARemoteBranchIsTrackedUnderItsWholeNameAfterTheReview)
{
    BranchWindow f;
    // A name a local branch has already is refused before the review.
    f.page()->branchMenu(u"track:refs/remotes/origin/main"_s);
    auto *naming = waitShown<WorkflowPromptDialog>(u"Track origin/main"_s);
    ASSERT_TRUE(naming);
    // The suggested name drops the remote's name in front, so origin/main becomes main, which is
    // taken.
    EXPECT_EQ(naming->findChild<QLineEdit *>(u"branch-name"_s)->text(), u"main"_s);
    click(naming, u"confirm-branch-name"_s);
    ASSERT_TRUE(
        waitUntil([&] { return f.message() == u"A local branch named main already exists. Choose another name."; }));

    f.page()->branchMenu(u"track:refs/remotes/origin/feature/deep"_s);
    naming = waitShown<WorkflowPromptDialog>(u"Track origin/feature/deep"_s);
    ASSERT_TRUE(naming);
    // Only the first part is dropped. origin/feature/deep has to become feature/deep, not deep.
    EXPECT_EQ(naming->findChild<QLineEdit *>(u"branch-name"_s)->text(), u"feature/deep"_s);
    click(naming, u"confirm-branch-name"_s);
    auto *review = waitShown<ConfirmActionDialog>();
    ASSERT_TRUE(review);
    EXPECT_EQ(review->windowTitle(), u"Create feature/deep tracking origin/feature/deep and switch to it"_s);
    const QString reviewText = textOf(review, u"workflow-review"_s);
    // The review names the ref together with the commit it points to; origin/feature/deep was set
    // to the commit of topic.
    EXPECT_TRUE(reviewText.contains(u"refs/remotes/origin/feature/deep → "_s + f.git({u"rev-parse"_s, u"topic"_s})));
    EXPECT_TRUE(reviewText.endsWith(u"Git stops if switching would overwrite them."_s));
    click(review, u"confirm-workflow"_s);
    ASSERT_TRUE(waitUntil([&] { return f.headBranch() == u"feature/deep" && f.idle(); })) << f.message().toStdString();
    // Asks Git itself for the upstream, so the tracking configuration is checked and not just the
    // branch.
    EXPECT_EQ(f.git({u"rev-parse"_s, u"--abbrev-ref"_s, u"feature/deep@{upstream}"_s}), u"origin/feature/deep"_s);
}

TEST(BranchWindow, ComparingABranchShowsItsFilesAgainstHead)
{
    BranchWindow f;
    f.page()->branchMenu(u"compare:refs/heads/topic"_s);
    auto *dialog = waitShown<ComparisonDialog>();
    ASSERT_TRUE(dialog);
    // topic still has the first a.txt and adds t.txt, while main has the third a.txt and no t.txt.
    // Both files differ, which makes 2. A comparison with the common ancestor would show t.txt
    // alone.
    EXPECT_EQ(dialog->title()->text(), u"Compare · 2 changed files"_s);
    dialog->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shown<ComparisonDialog>() == nullptr; }));
}

TEST(BranchWindow, TheBranchCrumbAndTheRepositoryMenuCreateBranchesAndWorktrees)
{
    BranchWindow f;
    // The crumbs appear when the page renders with its data, so the wait renders each time before
    // it looks.
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return !f.page()->findChildren<QWidget *>(u"workbench-crumb"_s).isEmpty();
    }));
    // The branch is the last crumb in the path.
    QWidget *crumb = f.page()->findChildren<QWidget *>(u"workbench-crumb"_s).last();
    QTest::mouseClick(crumb, Qt::LeftButton);
    AppMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = shown<AppMenu>()) != nullptr; }));
    QAction *create = menu->findChild<QAction *>(u"branch-menu:branch"_s);
    ASSERT_TRUE(create);
    EXPECT_TRUE(menu->findChild<QMenu *>() != nullptr);  // the branches' submenus
    // A branch's entries sit in its submenu.
    QAction *switching = menu->findChild<QAction *>(u"branch-menu:switch:refs/heads/merged"_s);
    ASSERT_TRUE(switching);
    EXPECT_EQ(switching->text(), u"Switch to merged…"_s);
    // main is checked out already, so switching to it is shown but cannot be chosen.
    EXPECT_FALSE(menu->findChild<QAction *>(u"branch-menu:switch:refs/heads/main"_s)->isEnabled());
    // Triggering the action in code does not close the menu as a click would, so it is hidden by
    // hand. Otherwise the next search for a menu could find this one.
    switching->trigger();
    menu->hide();
    auto *confirmation = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->windowTitle(), u"Switch to merged?"_s);
    confirmation->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shown<WorkflowPromptDialog>() == nullptr; }));
    EXPECT_EQ(f.headBranch(), u"main"_s);

    QTest::mouseClick(crumb, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (menu = shown<AppMenu>()) != nullptr; }));
    // Looked up in the menu that is open now; the action found earlier belongs to the first
    // opening.
    create = menu->findChild<QAction *>(u"branch-menu:branch"_s);
    ASSERT_TRUE(create);
    create->trigger();
    menu->hide();
    auto *dialog = waitShown<WorkflowPromptDialog>(u"Create and switch branch"_s);
    ASSERT_TRUE(dialog);
    // A name that Git would read as an option is refused as a branch name.
    type(dialog, u"new-branch-name"_s, u"-f"_s);
    // The refusal appears as a message after the confirmation, and it must leave the checkout and
    // the branches as they were.
    click(dialog, u"confirm-create-branch"_s);
    ASSERT_TRUE(waitUntil([&] { return f.idle() && !f.message().isEmpty(); }));
    EXPECT_EQ(f.headBranch(), u"main"_s);
    // The double hyphen makes Git take -f as a pattern to list and not as an option of its own.
    EXPECT_EQ(f.git({u"branch"_s, u"--list"_s, u"--"_s, u"-f"_s}), QString());

    // The repository menu's command has to lead to the same dialog as the crumb's entry.
    f.page()->commands().trigger(WindowCommand::branch);
    dialog = waitShown<WorkflowPromptDialog>(u"Create and switch branch"_s);
    ASSERT_TRUE(dialog);
    type(dialog, u"new-branch-name"_s, u"fresh"_s);
    click(dialog, u"confirm-create-branch"_s);
    ASSERT_TRUE(waitUntil([&] { return f.headBranch() == u"fresh" && f.idle(); })) << f.message().toStdString();

    f.page()->commands().trigger(WindowCommand::worktree);
    dialog = waitShown<WorkflowPromptDialog>(u"Create worktree"_s);
    ASSERT_TRUE(dialog);
    // A relative folder is refused by this dialog too, with the same message as in the prompt for
    // a worktree at a commit.
    type(dialog, u"worktree-dialog-folder"_s, u"side"_s);
    type(dialog, u"worktree-dialog-branch"_s, u"side"_s);
    click(dialog, u"confirm-create-worktree"_s);
    ASSERT_TRUE(waitUntil([&] { return f.message() == u"Give the worktree folder as an absolute path."; }));
    EXPECT_EQ(f.git({u"worktree"_s, u"list"_s, u"--porcelain"_s}).count(u"worktree "_s), 1);

    const QString place = f.dir.path() + u"/side"_s;
    f.page()->commands().trigger(WindowCommand::worktree);
    dialog = waitShown<WorkflowPromptDialog>(u"Create worktree"_s);
    ASSERT_TRUE(dialog);
    type(dialog, u"worktree-dialog-folder"_s, place);
    type(dialog, u"worktree-dialog-branch"_s, u"side"_s);
    // Creating the branch is preselected, which this case needs as side does not exist yet.
    EXPECT_TRUE(dialog->findChild<QCheckBox *>(u"worktree-dialog-create"_s)->isChecked());
    click(dialog, u"confirm-create-worktree"_s);
    ASSERT_TRUE(waitUntil([&] {
        // The listing alone is not enough, because Git lists the worktree before its checkout is
        // done. Asking inside the new folder shows that it is usable and on the new branch.
        return f.git({u"worktree"_s, u"list"_s}).contains(place)
               && tryGit(place, {u"branch"_s, u"--show-current"_s}).out.trimmed() == "side";
    }));
}

TEST(BranchWindow, ASwitchIsRefusedWhenTheBranchMovedWhileItsConfirmationWasOpen)
{
    BranchWindow f;
    f.page()->branchMenu(u"switch:refs/heads/merged"_s);
    auto *dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    // Adds a commit to main, the current branch, while the target merged stays where it was. The
    // confirmation was given for the old state, so the switch must not run.
    const QString moved = f.repo.commitFile(u"elsewhere.txt"_s, "x\n", u"Elsewhere"_s);
    click(dialog, u"confirm-switch"_s);
    ASSERT_TRUE(waitUntil([&] {
        return f.idle()
               && f.message() == u"The current branch changed while confirmation was open. Review it and try again.";
    })) << f.message().toStdString();
    EXPECT_EQ(f.headBranch(), u"main"_s);
    // HEAD is still at the new commit, so the refusal neither switched nor took the commit back.
    EXPECT_EQ(f.git({u"rev-parse"_s, u"HEAD"_s}), moved);
}

// The index of the branch with this full reference in the sidebar's list, or -1.
int branchIndex(const BranchList &list, const QString &fullRef)
{
    // Menus and actions of the list take a position, not a name. The position holds for the
    // present list only, so callers look it up again right before each use.
    const QList<GitBranch> &branches = list.index().branches();
    for (int i = 0; i < branches.size(); ++i)
        if (branches[i].fullRef == fullRef)
            return i;
    return -1;
}

// The list has to lead to the same prompts as the menus. First the entries are checked, then each
// prompt is opened and left, and at last one switch is carried out.
TEST(BranchWindow, TheSidebarsBranchListOffersEveryBranchAction)
{
    BranchWindow f;
    BranchList *list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        list = f.page()->findChild<BranchList *>();
        return list && branchIndex(*list, u"refs/heads/topic"_s) >= 0;
    }));
    // One local and one remote-tracking branch, as the two kinds have different actions.
    for (const QString &reference : {u"refs/heads/topic"_s, u"refs/remotes/origin/feature/deep"_s}) {
        for (const BranchMenuItem &item : list->menuOf(branchIndex(*list, reference))) {
            // Items without an action do nothing when chosen, so their state is not judged.
            if (item.action) {
                EXPECT_TRUE(item.enabled) << reference.toStdString() << ": " << item.label.toStdString();
            }
        }
    }
    // Each action opens its own prompt, and leaving it changes nothing.
    const struct {
        // Each row uses a branch for which its action makes sense: track needs a remote-tracking
        // one, and switchBranch one that is not checked out.
        BranchAction action;
        QString branch;
        QString title;
    } cases[] = {
        {BranchAction::compare, u"refs/heads/topic"_s, u"Compare · 2 changed files"_s},
        {BranchAction::track, u"refs/remotes/origin/feature/deep"_s, u"Track origin/feature/deep"_s},
        {BranchAction::rename, u"refs/heads/topic"_s, u"Rename topic"_s},
        {BranchAction::upstream, u"refs/heads/topic"_s, u"Set upstream for topic"_s},
        {BranchAction::deleteBranch, u"refs/heads/topic"_s, u"Delete unmerged topic?"_s},
        {BranchAction::switchBranch, u"refs/heads/merged"_s, u"Switch to merged?"_s},
    };
    // Lists every ref with its commit, so comparing it before and after reveals a ref that was
    // added, removed or moved.
    const QString branches = f.git({u"for-each-ref"_s});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The list takes the page's idle state at its next render.
        ASSERT_TRUE(waitUntil([&] {
            // An action asked for while the list still holds the page's busy state might not be
            // taken, and an open dialog of the previous row could be mistaken for the new one.
            // Hence all three conditions.
            f.page()->render();
            return f.idle() && !list->context().busy && shown<QDialog>() == nullptr;
        }));
        ASSERT_TRUE(list->act(c.action, branchIndex(*list, c.branch)));
        // Waits by title and not just by type, since the rows open dialogs of different classes.
        auto *dialog = waitShown<QDialog>(c.title);
        ASSERT_TRUE(dialog);
        // Leaves the prompt as Escape would, without confirming.
        dialog->reject();
    }
    // The last row's action has to end before the refs are compared.
    ASSERT_TRUE(waitUntil([&] { return f.idle() && shown<QDialog>() == nullptr; }));
    EXPECT_EQ(f.git({u"for-each-ref"_s}), branches);
    EXPECT_EQ(f.headBranch(), u"main"_s);
    EXPECT_EQ(f.message(), QString());

    // The page being idle is not enough: the list learns of it when the page renders.
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return !list->context().busy;
    }));
    ASSERT_TRUE(list->act(BranchAction::switchBranch, branchIndex(*list, u"refs/heads/merged"_s)));
    auto *dialog = waitShown<WorkflowPromptDialog>(u"switch-dialog"_s);
    ASSERT_TRUE(dialog);
    click(dialog, u"confirm-switch"_s);
    ASSERT_TRUE(waitUntil([&] { return f.headBranch() == u"merged" && f.idle(); })) << f.message().toStdString();
}

// Pictures of every prompt of the branch actions and of the comparison, light and dark, for
// scripts/screenshots.sh; the detached HEAD holds a commit no branch has, with backups off.
TEST(BranchWindowShots, ThePromptsAndTheComparisonLightAndDark)
{
    // The pictures are made only when a target directory is set, so normal runs skip the whole
    // case.
    if (qEnvironmentVariable("QUORL_SHOTS_DIR").isEmpty())
        GTEST_SKIP() << "pictures only";
    for (const ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        const QString suffix = theme == ThemePreference::light ? u"-light"_s : u"-dark"_s;
        // A new window and repository copy for each theme, because the end of the loop detaches
        // HEAD and adds a commit.
        BranchWindow f(false);
        runTask(f.workspace->setTheme(theme));
        f.page()->render();
        // Opens a prompt, pictures it and leaves it.
        const auto picture = [&](const std::function<void()> &open, const QString &title, const QString &name) {
            // Waits for the previous prompt to be gone and its action to end, so the picture
            // cannot show the wrong dialog.
            ASSERT_TRUE(waitUntil([&] { return f.idle() && shown<QDialog>() == nullptr; }));
            open();
            // The title may also be an object name, which is how the two switch confirmations are
            // found below.
            QDialog *dialog = waitShown<QDialog>(title);
            ASSERT_TRUE(dialog) << title.toStdString();
            saveShot(dialog, name + suffix, 200);
            dialog->reject();
        };
        picture([&] { f.page()->branchMenu(u"compare:refs/heads/topic"_s); }, u"Compare · 2 changed files"_s,
                u"comparison-dialog"_s);
        picture([&] { f.page()->branchMenu(u"delete:refs/heads/topic"_s); }, u"Delete unmerged topic?"_s,
                u"delete-branch-confirmation"_s);
        picture([&] { f.page()->branchMenu(u"rename:refs/heads/topic"_s); }, u"Rename topic"_s,
                u"rename-branch-dialog"_s);
        picture([&] { f.page()->branchMenu(u"upstream:refs/heads/topic"_s); }, u"Set upstream for topic"_s,
                u"upstream-dialog"_s);
        picture([&] { f.page()->commands().trigger(WindowCommand::branch); }, u"Create and switch branch"_s,
                u"create-branch-dialog"_s);
        picture([&] { f.page()->commands().trigger(WindowCommand::worktree); }, u"Create worktree"_s,
                u"create-worktree-dialog"_s);
        picture([&] { f.page()->branchMenu(u"track:refs/remotes/origin/feature/deep"_s); },
                u"Track origin/feature/deep"_s, u"branch-name-prompt"_s);
        // The review comes second, so opening it includes confirming the name prompt first. The
        // picture is then taken of the dialog with the review's title.
        picture(
            [&] {
                f.page()->branchMenu(u"track:refs/remotes/origin/feature/deep"_s);
                auto *naming = waitShown<WorkflowPromptDialog>(u"Track origin/feature/deep"_s);
                ASSERT_TRUE(naming);
                click(naming, u"confirm-branch-name"_s);
            },
            u"Create feature/deep tracking origin/feature/deep and switch to it"_s, u"workflow-review"_s);
        // Fetched before HEAD is detached, then used again for the last picture.
        const GitCommit merged = f.commitOf(f.git({u"rev-parse"_s, u"merged"_s}));
        picture(
            [&] {
                f.history()->graph()->act(CommitChoice{CommitAction::worktreeAt, std::nullopt}, merged);
            },
            u"New worktree at "_s + merged.oid.left(8), u"worktree-folder-prompt"_s);

        // Done after the other pictures, because those show prompts with main checked out. The new
        // commit belongs to no branch, which brings up the detached notice.
        f.repo.git({u"switch"_s, u"-q"_s, u"--detach"_s, u"main"_s});
        f.repo.commitFile(u"lonely.txt"_s, "x\n", u"Lonely"_s);
        // Without this read the page would not know of the detached HEAD and would treat main as
        // the current branch.
        f.reread();
        picture([&] { f.page()->branchMenu(u"switch:refs/heads/main"_s); }, u"switch-dialog"_s,
                u"switch-confirmation-detached"_s);
        picture(
            [&] {
                f.history()->graph()->act(CommitChoice{CommitAction::switchCommit, std::nullopt}, merged);
            },
            u"switch-dialog"_s, u"switch-commit-confirmation"_s);
    }
}

}  // namespace
}  // namespace branch_actions_tests
