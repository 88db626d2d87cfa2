// The Pull button of a repository window on a clone with a file:// origin that has a new commit:
// the clean fast-forward, the choice over local changes, save-and-pull with its stops, the review
// of what it left and a run killed half way, all through the window's widgets and checked with git.

#include "pull_window_fixture.h"

#include "core/git/saved_pull.h"
#include "features/git_workflow/presentation/backup_cleanup_dialog.h"
#include "features/git_workflow/presentation/backups_dialog.h"
#include "features/git_workflow/presentation/recovery_destination_dialog.h"
#include "shared/kit/confirm_action.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <signal.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Staged and unstaged edits of one file, a deletion, a staged new file and an untracked one: four
// changed files.
void makeLocalWork(const QString &path)
{
    const auto write = [&](const QString &relative, const QByteArray &bytes) {
        QDir(path).mkpath(QFileInfo(path + u'/' + relative).path());
        QFile file(path + u'/' + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(u"a.txt"_s, "a staged\n");
    write(u"added.txt"_s, "added\n");
    git(path, {u"add"_s, u"a.txt"_s, u"added.txt"_s});
    write(u"a.txt"_s, "a staged\nand unstaged\n");
    QFile::remove(path + u"/b.txt"_s);
    write(u"notes/todo.txt"_s, "todo\n");
}

// The local work as git reports it: status with the index's ids, the unstaged diff and the
// untracked files' bytes.
QByteArray localWork(const QString &path)
{
    QByteArray work = git(path, {u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s});
    // Status gives no id for working tree contents, so the diff between index and working tree
    // adds them: here the second line of a.txt and the deletion of b.txt.
    work += git(path, {u"diff"_s, u"--binary"_s});
    for (const QByteArray &name :
         git(path, {u"ls-files"_s, u"--others"_s, u"--exclude-standard"_s, u"-z"_s}).split('\0')) {
        if (name.isEmpty())
            continue;
        QFile file(path + u'/' + QString::fromUtf8(name));
        if (file.open(QIODevice::ReadOnly))
            work += name + ": " + file.readAll();
    }
    return work;
}

// Ending of the record's message when backups are off. With backups on, the sentence names both
// the stash and the backup instead.
const QString stashOnly = u"The stash is retained. No file backup was created."_s;

}  // namespace

// HEAD must become the origin's new commit itself; a merge commit would have another id, and the
// wait would time out. HEAD can move before the window has finished its run, so waitIdle comes
// before the checks that no message, choice dialog or journal was left.
TEST(PullFlow, CleanCheckoutPullsByFastForward)
{
    PullWindow f;
    f.pressPull();
    ASSERT_TRUE(waitUntil([&] { return f.git({u"rev-parse"_s, u"HEAD"_s}) == f.target; }));
    f.waitIdle();
    EXPECT_EQ(f.message(), std::nullopt);
    EXPECT_TRUE(f.noneShown<DirtyPullDialog>());
    EXPECT_FALSE(f.journal());
}

TEST(PullFlow, CleanPullWithoutUpstreamShowsTheRefusal)
{
    PullWindow f;
    // The upstream is removed with plain git behind the window's back, so the window has to reread
    // the repository before the button is pressed.
    f.git({u"branch"_s, u"--unset-upstream"_s});
    f.reread();
    f.pressPull();
    ASSERT_TRUE(waitUntil([&] { return f.message().has_value(); }));
    f.waitIdle();
    EXPECT_EQ(f.git({u"rev-parse"_s, u"HEAD"_s}), f.base);
    // Only the presence of a sentence is checked here, not its wording. Reading through the
    // optional relies on the wait above having seen a value.
    EXPECT_FALSE(f.message()->isEmpty());
}

// Cancel, review and fetch leave the files as they were; only fetch moves the remote branch. The
// page is idle while the choice waits, so the app may quit meanwhile.
struct PullFlowChoice : ::testing::TestWithParam<const char *> {};

// The parameter is the object name of the button to press. It also picks the expectations: just
// "dirty-pull-fetch" may move origin/main from base to target, and just "dirty-pull-review" may
// change what the window shows.
TEST_P(PullFlowChoice, LeavesTheLocalFilesAsTheyWere)
{
    const QString choice = QString::fromLatin1(GetParam());
    PullWindow f;
    makeLocalWork(f.path);
    const QByteArray before = localWork(f.path);
    f.reread();
    // Puts the window into a state that differs from what review leads to, with a filter set and
    // the history open. Review must undo both, while cancel and fetch must keep both; with an
    // empty filter and no history the outcomes would look alike.
    f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.filter = u"zzz"_s, .history = true}));
    ASSERT_TRUE(waitUntil([&] { return f.session->bloc().ui().history; }));
    f.pressPull();
    DirtyPullDialog *dialog = f.shown<DirtyPullDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u"Local changes before pull"_s);
    EXPECT_EQ(PullWindow::textOf(dialog, u"dirty-pull-summary"_s), u"4 changed files on main."_s);
    EXPECT_EQ(PullWindow::textOf(dialog, u"dirty-pull-backup"_s),
              u"Automatic backups are OFF. Only the Git stash will hold saved changes. Ignored files are excluded "
              u"and cannot be overwritten."_s);
    EXPECT_EQ(PullWindow::textOf(dialog, u"dirty-pull-problem"_s), QString());
    EXPECT_TRUE(PullWindow::button(dialog, u"dirty-pull-save"_s)->isEnabled());
    // Waiting for the user keeps nothing busy: closing and quitting are allowed.
    EXPECT_FALSE(f.working());
    // Runs to its end while the dialog is open and must answer true. The same dialog is used right
    // afterwards, so asking about quitting must not close it.
    EXPECT_TRUE(runTask(f.coordinator.prepareQuit()));

    f.press(dialog, choice);
    ASSERT_TRUE(waitUntil([&] { return f.noneShown<DirtyPullDialog>(); }));
    f.waitIdle();
    EXPECT_EQ(f.message(), std::nullopt);
    EXPECT_EQ(localWork(f.path), before);
    EXPECT_EQ(f.git({u"rev-parse"_s, u"HEAD"_s}), f.base);
    const bool fetched = choice == u"dirty-pull-fetch";
    EXPECT_EQ(f.git({u"rev-parse"_s, u"refs/remotes/origin/main"_s}), fetched ? f.target : f.base);
    const bool reviewed = choice == u"dirty-pull-review";
    // One condition serves all three choices: after review the history must be closed (false !=
    // true), after cancel or fetch it must still be open (true != false). It is waited for because
    // the view may change after the dialog has gone.
    ASSERT_TRUE(waitUntil([&] { return f.session->bloc().ui().history != reviewed; }));
    EXPECT_EQ(f.session->bloc().ui().filter, reviewed ? QString() : u"zzz"_s);
    if (reviewed) {
        // The filter is held by the bloc and also shown in a text field, so the field is checked
        // as well as the state.
        EXPECT_EQ(f.page()->filterText()->text(), QString());
    }
    EXPECT_FALSE(f.journal());
}

INSTANTIATE_TEST_SUITE_P(Choices, PullFlowChoice,
                         ::testing::Values("dirty-pull-cancel", "dirty-pull-review", "dirty-pull-fetch"));

// The same missing upstream as in the clean case, but with local changes the reason appears inside
// the choice dialog instead of as the page's message. Saving is disabled and the backup line is
// empty, while review and fetch stay usable.
TEST(PullFlow, FailedPreparationLeavesOnlyReviewAndFetch)
{
    PullWindow f;
    makeLocalWork(f.path);
    f.git({u"branch"_s, u"--unset-upstream"_s});
    f.reread();
    f.pressPull();
    DirtyPullDialog *dialog = f.shown<DirtyPullDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(PullWindow::textOf(dialog, u"dirty-pull-problem"_s),
              u"Save and pull unavailable: Set a single upstream branch before saving changes for pull."_s);
    EXPECT_EQ(PullWindow::textOf(dialog, u"dirty-pull-backup"_s), QString());
    EXPECT_FALSE(PullWindow::button(dialog, u"dirty-pull-save"_s)->isEnabled());
    EXPECT_TRUE(PullWindow::button(dialog, u"dirty-pull-review"_s)->isEnabled());
    EXPECT_TRUE(PullWindow::button(dialog, u"dirty-pull-fetch"_s)->isEnabled());
    PullWindow::shot(dialog, u"pull-dirty-unavailable"_s);
    f.press(dialog, u"dirty-pull-cancel"_s);
    ASSERT_TRUE(waitUntil([&] { return f.noneShown<DirtyPullDialog>(); }));
}

TEST(PullDialogs, CountAndStepTexts)
{
    // The singular is used for exactly one file, so zero takes the plural like two does.
    EXPECT_EQ(dirtyPullSummary(1, u"main"_s), u"1 changed file on main."_s);
    EXPECT_EQ(dirtyPullSummary(0, u"main"_s), u"0 changed files on main."_s);
    EXPECT_EQ(dirtyPullSummary(2, u"dev"_s), u"2 changed files on dev."_s);
    GitChange staged;
    staged.path = u"a.txt"_s;
    staged.scope = ChangeScope::staged;
    GitChange unstaged = staged;
    unstaged.scope = ChangeScope::unstaged;
    GitChange other = staged;
    other.path = u"b.txt"_s;
    // Counts paths, not entries: a.txt appears as staged and as unstaged but is one file, so three
    // entries give 2.
    EXPECT_EQ(distinctChangedPaths({staged, unstaged, other}), 2);
    EXPECT_EQ(savedPullStepTitle(SavedPullStep::backingUp), u"Checking and backing up local changes…"_s);

    // A plan prepared with backups on promises the verified backup.
    SavedPullPlan plan;
    plan.branch = u"main"_s;
    plan.backupsEnabled = true;
    // Built directly from a plan, without a window or a repository. The empty last argument means
    // that there is no problem to report, so the save button must be enabled.
    DirtyPullDialog dialog(u"main"_s, 1, plan, std::nullopt);
    EXPECT_EQ(PullWindow::textOf(&dialog, u"dirty-pull-summary"_s), u"1 changed file on main."_s);
    EXPECT_EQ(PullWindow::textOf(&dialog, u"dirty-pull-backup"_s),
              u"A verified backup will be created first. Ignored files are excluded and cannot be overwritten. The "
              u"stash and backup stay available after pull."_s);
    EXPECT_TRUE(dialog.saveButton()->isEnabled());
}

// Save-and-pull: every change comes back on the pulled commit; the review shows
// the finished record and the banner goes once it is done.
TEST(PullFlow, SaveAndPullBringsEveryChangeBack)
{
    PullWindow f;
    makeLocalWork(f.path);
    const QByteArray before = localWork(f.path);
    f.reread();
    // Restoring cannot be stopped even when no stop was asked for.
    std::optional<bool> stoppable;
    // The hook runs inside the pull at its named steps, so the button is read exactly when "apply"
    // is reached. The optional stays empty if that step or the progress dialog was never seen, and
    // the later comparison with false then fails too, so a skipped hook cannot pass as a disabled
    // button.
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *) {
        if (auto *progress = f.visible<SavedPullProgressDialog>(); progress && step == u"apply")
            stoppable = progress->stopButton()->isEnabled();
    };
    f.pressPull();
    DirtyPullDialog *dialog = f.shown<DirtyPullDialog>();
    ASSERT_TRUE(dialog);
    PullWindow::shot(dialog, u"pull-dirty-choice"_s);
    f.press(dialog, u"dirty-pull-save"_s);

    PullRecoveryDialog *review = f.shown<PullRecoveryDialog>();
    ASSERT_TRUE(review);
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-title"_s), u"Pull review"_s);
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-message"_s),
              u"Pulled updates and restored local changes, including staging. "_s + stashOnly);
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-backup"_s), u"No file backup was created."_s);
    EXPECT_TRUE(PullWindow::textOf(review, u"pull-recovery-stash"_s).startsWith(u"Saved stash: "_s));
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-restore-note"_s), QString());
    // Both buttons depend on the record: the finished phase leaves nothing to restore, and without
    // a backup there is none to open.
    EXPECT_TRUE(PullWindow::button(review, u"pull-recovery-restore"_s)->isHidden());
    EXPECT_TRUE(PullWindow::button(review, u"pull-recovery-backups"_s)->isHidden());
    EXPECT_EQ(PullWindow::button(review, u"pull-recovery-done"_s)->text(), u"Done"_s);
    PullWindow::shot(review, u"pull-review-done"_s);
    EXPECT_EQ(stoppable, false);
    EXPECT_EQ(f.git({u"rev-parse"_s, u"HEAD"_s}), f.target);
    // Equal bytes mean more than equal files: the status part also holds the index ids, so staging
    // must have come back as it was. It holds HEAD's ids of the changed files too, so the
    // comparison across the pull works only while the incoming commit leaves those files alone.
    EXPECT_EQ(localWork(f.path), before);
    EXPECT_FALSE(f.session->bloc().working);
    // Rendered by hand because the notice's text is read straight afterwards, without a wait,
    // while the review is still open.
    f.page()->render();
    EXPECT_EQ(f.page()->pullNotice()->text(), u"Saved pull finished. Review the result."_s);

    // A record in phase "done" is finished without the question.
    f.press(review, u"pull-recovery-done"_s);
    ASSERT_TRUE(waitUntil([&] { return f.noneShown<PullRecoveryDialog>(); }));
    EXPECT_FALSE(f.journal());
    // Done removes the journal, and rereading lets the page notice that. The banner's text then
    // becomes empty and its widget hidden.
    f.reread();
    ASSERT_TRUE(waitUntil([&] { return !f.page()->pullNotice()->text(); }));
    EXPECT_TRUE(f.page()->pullNotice()->isHidden());
    EXPECT_EQ(localWork(f.path), before);
}

// The stop button at each point where save-and-pull looks at it: before the journal exists the
// changes stay in place and the page says so; once they were saved away they come back and the
// review opens over the banner.
namespace {

// One stop point and the ending it must have. The record flag chooses which half of the test runs:
// the review dialog with a journal left behind, or a sentence on the page with no journal. In both
// halves HEAD and the local work must be unchanged.
struct PullStopCase {
    const char *name;
    QString step;     // the step at which the stop button is pressed
    QString message;  // the page's sentence, or the record's when one is left
    bool record;

    // Found by GoogleTest through argument-dependent lookup; failures then print the case's name
    // instead of the struct's raw bytes.
    friend void PrintTo(const PullStopCase &c, std::ostream *out) { *out << c.name; }
};

// Built during static initialisation. It uses stashOnly, which must stay above it in this file,
// since objects of one translation unit are initialised in the order of their definitions.
const std::vector<PullStopCase> pullStopCases{
    {"during the fetch", u"fetch"_s, u"Fetch finished; pull cancelled. Local changes stayed in place."_s, false},
    {"during the backup", u"backup"_s, u"Pull cancelled. Local changes stayed in place."_s, false},
    {"while saving", u"stash"_s, u"Pull cancelled. Local changes and staging were restored. "_s + stashOnly, true},
    {"before the fast-forward", u"fast-forward"_s,
     u"Pull cancelled. Local changes and staging were restored. "_s + stashOnly, true},
};

}  // namespace

struct PullFlowStop : ::testing::TestWithParam<PullStopCase> {};

TEST_P(PullFlowStop, KeepsEveryChange)
{
    const PullStopCase &c = GetParam();
    PullWindow f;
    makeLocalWork(f.path);
    const QByteArray before = localWork(f.path);
    f.reread();
    QStringList explanations;
    bool restoringDisabled = false;
    // Pressing the button from within the hook puts the stop at the chosen step each time, where a
    // timer would race with git. The hook captures locals by reference, so they must live until
    // the run is over.
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *) {
        auto *progress = f.visible<SavedPullProgressDialog>();
        if (!progress)
            return;
        if (step == c.step) {
            if (step == u"stash")
                PullWindow::shot(progress, u"pull-progress"_s, false);
            progress->stopButton()->click();
            if (step == u"stash")
                PullWindow::shot(progress, u"pull-progress-stopping"_s, false);
            // Collected here and compared after the run with a list of exactly one sentence. A
            // step that is not reached leaves the list empty and a step that comes twice gives two
            // entries, so both fail the test.
            explanations.append(PullWindow::textOf(progress, u"saved-pull-explanation"_s));
            EXPECT_FALSE(progress->stopButton()->isEnabled());
            // Escape and closing are refused while the run goes on.
            progress->reject();
            EXPECT_TRUE(progress->isVisible());
        }
        // Putting saved changes back passes through "apply" even after a stop. The flag starts as
        // false, so the check for it also fails if the restore was never reached.
        if (step == u"apply")
            restoringDisabled = !progress->stopButton()->isEnabled();
    };
    f.pressPull();
    DirtyPullDialog *dialog = f.shown<DirtyPullDialog>();
    ASSERT_TRUE(dialog);
    f.press(dialog, u"dirty-pull-save"_s);
    ASSERT_TRUE(f.shown<SavedPullProgressDialog>());
    if (c.record) {
        PullRecoveryDialog *review = f.shown<PullRecoveryDialog>();
        ASSERT_TRUE(review);
        EXPECT_TRUE(restoringDisabled);
        EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-message"_s), c.message);
        EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-backup"_s), u"No file backup was created."_s);
        EXPECT_TRUE(PullWindow::button(review, u"pull-recovery-backups"_s)->isHidden());
        f.press(review, u"pull-recovery-close"_s);
        ASSERT_TRUE(waitUntil([&] { return f.noneShown<PullRecoveryDialog>(); }));
        f.reread();
        ASSERT_TRUE(waitUntil([&] { return f.page()->pullNotice()->text().has_value(); }));
        // A cancelled pull whose changes are back gets the same banner as a completed one: nothing
        // is left to restore, and only the review remains.
        EXPECT_EQ(f.page()->pullNotice()->text(), u"Saved pull finished. Review the result."_s);
        // Once: the banner's picture, and a pull while the record exists opens its review and
        // fetches nothing.
        if (c.step == u"stash") {
            PullWindow::shot(f.window, u"pull-window-banner-finished"_s);
            // Moves the remote branch back to base so that a fetch would be visible: it would set
            // the branch to target again. Finding base afterwards shows that the second press
            // opened the review and did not contact the origin.
            f.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, f.base});
            f.pressPull();
            PullRecoveryDialog *again = f.shown<PullRecoveryDialog>();
            ASSERT_TRUE(again);
            EXPECT_TRUE(f.noneShown<DirtyPullDialog>());
            EXPECT_EQ(f.git({u"rev-parse"_s, u"refs/remotes/origin/main"_s}), f.base);
            f.press(again, u"pull-recovery-close"_s);
            ASSERT_TRUE(waitUntil([&] { return f.noneShown<PullRecoveryDialog>(); }));
        }
    } else {
        ASSERT_TRUE(waitUntil([&] { return f.message().has_value(); }));
        EXPECT_EQ(f.message(), c.message);
        EXPECT_FALSE(f.journal());
    }
    f.waitIdle();
    EXPECT_EQ(explanations,
              QStringList{u"Stopping after the current step. Saved changes will be restored when safe."_s});
    // Holds for the "fast-forward" case too, because the hook runs before that step moves the
    // branch.
    EXPECT_EQ(f.git({u"rev-parse"_s, u"HEAD"_s}), f.base);
    EXPECT_EQ(localWork(f.path), before);
}

INSTANTIATE_TEST_SUITE_P(StopPoints, PullFlowStop, ::testing::ValuesIn(pullStopCases),
                         [](const auto &info) { return caseName(info.param.name); });

// With backups on, a stopped run leaves a verified backup: its review names it, and "Backups…" opens
// the window's backups dialog, which lists it, keeps it out of the clean-up while the pull awaits
// review, restores it into a new folder and opens that in the window.
TEST(PullFlow, TheReviewLeadsToTheBackupThatHoldsTheWork)
{
    TempDir outside;  // outlives the window that opens the recovered copy
    PullWindow f(std::nullopt, true);
    makeLocalWork(f.path);
    const QByteArray before = localWork(f.path);
    f.reread();
    // Stopping this late means that the backup and the stash already exist, so the record left
    // behind names a backup that the rest of the test can follow.
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *) {
        if (auto *progress = f.visible<SavedPullProgressDialog>(); progress && step == u"fast-forward")
            progress->stopButton()->click();
    };
    f.pressPull();
    DirtyPullDialog *dialog = f.shown<DirtyPullDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(PullWindow::textOf(dialog, u"dirty-pull-backup"_s),
              u"A verified backup will be created first. Ignored files are excluded and cannot be overwritten. The "
              u"stash and backup stay available after pull."_s);
    PullWindow::shot(dialog, u"pull-dirty-choice-backup"_s);
    f.press(dialog, u"dirty-pull-save"_s);

    PullRecoveryDialog *review = f.shown<PullRecoveryDialog>();
    ASSERT_TRUE(review);
    const std::optional<SavedPullRecord> record = f.journal();
    // Both the record and its backup id must exist before the id is read. The id is also part of
    // widget names further down, such as "restore-" followed by the id.
    ASSERT_TRUE(record && record->backupId());
    const QString id = *record->backupId();
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-message"_s),
              u"Pull cancelled. Local changes and staging were restored. The stash and backup are retained."_s);
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-backup"_s), u"Verified backup: "_s + id);
    PullWindow::shot(review, u"pull-review-backup"_s);
    f.press(review, u"pull-recovery-backups"_s);

    BackupsDialog *backups = f.shown<BackupsDialog>();
    ASSERT_TRUE(backups);
    EXPECT_TRUE(f.noneShown<PullRecoveryDialog>());
    // The dialog opens before its list has been read, so the overview pointer is null at first and
    // must be waited for before it is used.
    ASSERT_TRUE(waitUntil([&] { return backups->data().overview != nullptr; }));
    ASSERT_EQ(backups->data().overview->listing.backups.size(), 1);
    EXPECT_EQ(backups->data().overview->savedPullBackupId, id);
    EXPECT_EQ(PullWindow::textOf(backups, u"backup-title-"_s + id), u"Before pull on main"_s);
    EXPECT_EQ(PullWindow::textOf(backups, u"backup-location"_s),
              u"Stored in "_s + f.repository.name() + u"/.git/quorl/backups"_s);
    // Waiting in the dialog keeps nothing busy.
    EXPECT_FALSE(f.working());
    PullWindow::shot(backups, u"backups-dialog-pull"_s);

    // The copy the saved pull still needs is listed in the clean-up but cannot be ticked.
    PullWindow::button(backups, u"clean-up-backups"_s)->click();
    BackupCleanupDialog *cleanup = nullptr;
    // The clean-up dialog may appear only some time after the click, so each poll searches for it
    // again and stores what it finds. The pointer is used only after the wait has seen it visible.
    ASSERT_TRUE(
        waitUntil([&] { return (cleanup = backups->findChild<BackupCleanupDialog *>()) && cleanup->isVisible(); }));
    EXPECT_EQ(PullWindow::textOf(cleanup, u"backup-cleanup-summary"_s), u"No copies to delete."_s);
    EXPECT_FALSE(cleanup->findChild<QCheckBox *>(u"backup-cleanup-box-"_s + id)->isEnabled());
    PullWindow::shot(cleanup, u"backup-cleanup-pinned"_s);
    PullWindow::button(cleanup, u"backup-cleanup-cancel"_s)->click();
    // A closed dialog may be deleted or merely hidden. QPointer becomes null on deletion, so the
    // wait accepts either ending without touching a dead widget.
    const QPointer<QWidget> cleanupGone(cleanup);
    ASSERT_TRUE(waitUntil([&] { return !cleanupGone || !cleanupGone->isVisible(); }));

    const QString target = outside.file(u"recovered"_s);
    PullWindow::button(backups, u"restore-"_s + id)->click();
    RecoveryDestinationDialog *prompt = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (prompt = backups->findChild<RecoveryDestinationDialog *>()) && prompt->isVisible(); }));
    QTest::keyClicks(prompt->field(), target);
    PullWindow::shot(prompt, u"backups-recovery-destination"_s);
    f.press(prompt, u"recovery-destination-restore"_s);
    // Ends on success or on an error, so a failed restore is reported with its own text by the
    // next line instead of as a timeout.
    ASSERT_TRUE(waitUntil([&] { return backups->data().restoredPath || backups->data().error; }));
    ASSERT_FALSE(backups->data().error) << backups->data().error->toStdString();
    // The copy must hold the working files, not the staged versions: a.txt has both lines,
    // although the index held only the first. The untracked file is included, and b.txt must be
    // absent because the local work had deleted it.
    for (const auto &[name, bytes] :
         {std::pair{u"a.txt"_s, QByteArray("a staged\nand unstaged\n")},
          std::pair{u"added.txt"_s, QByteArray("added\n")}, std::pair{u"notes/todo.txt"_s, QByteArray("todo\n")}}) {
        QFile restored(target + u'/' + name);
        ASSERT_TRUE(restored.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(restored.readAll(), bytes) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(target + u"/b.txt"_s));
    EXPECT_EQ(localWork(f.path), before);
    // The restored path can be set while the dialog is still busy, so its button is pressed only
    // once the work has ended.
    ASSERT_TRUE(waitUntil([&] { return !backups->data().busy; }));
    f.press(backups, u"open-recovered-copy"_s);
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path == target; }));
    // Restoring a copy and opening it does not finish the review: the original repository keeps
    // its journal.
    EXPECT_TRUE(f.journal());
}

// Asks for the review twice: first with no journal, which gives a plain sentence and no banner,
// then with a file that cannot be parsed, which shows the banner but must neither open a review
// nor delete the file.
TEST(PullFlow, ReviewWithoutRecordAndWithAnUnreadableJournal)
{
    PullWindow f;
    f.page()->commands().trigger(WindowCommand::pullRecovery);
    ASSERT_TRUE(waitUntil([&] { return f.message().has_value(); }));
    EXPECT_EQ(f.message(), u"No saved pull needs review."_s);
    EXPECT_TRUE(f.page()->pullNotice()->isHidden());

    QFile journal(SavedPullJournal::path(f.repository));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("{ not json");
    journal.close();
    f.reread();
    ASSERT_TRUE(waitUntil([&] { return f.page()->pullNotice()->text().has_value(); }));
    EXPECT_EQ(f.page()->pullNotice()->text(), u"Saved pull needs attention. Recovery data has been retained."_s);
    auto *review = f.page()->pullNotice()->findChild<QPushButton *>(u"saved-pull-banner-review"_s);
    ASSERT_TRUE(review && review->isEnabled());
    review->click();
    // The first sentence may still be showing, so the wait asks for a different one. The second
    // half is needed because an empty optional also compares as different from the sentence.
    ASSERT_TRUE(waitUntil([&] { return f.message() != u"No saved pull needs review."_s && f.message(); }));
    EXPECT_EQ(f.message(),
              u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s);
    EXPECT_TRUE(f.noneShown<PullRecoveryDialog>());
    // The journal is left as it was.
    EXPECT_TRUE(QFile::exists(SavedPullJournal::path(f.repository)));
}

// ---- a run killed half way ----

namespace {

// Names of the environment variables through which the parent test hands the clone's path and the
// mark file's path to its child process.
const char *const childFolder = "QUORL_PULL_WINDOW_REPO";
const char *const childMark = "QUORL_PULL_WINDOW_MARK";

}  // namespace

// Run only as the child of the kill test: a window on QUORL_PULL_WINDOW_REPO whose save-and-pull,
// started from the Pull button, writes QUORL_PULL_WINDOW_MARK before the fast-forward and waits to
// be killed there.
TEST(PullFlowKillChild, DISABLED_PullsUntilKilled)
{
    const QString folder = qEnvironmentVariable(childFolder);
    const QString mark = qEnvironmentVariable(childMark);
    // If the disabled test is run by hand without its variables, it fails here instead of opening
    // a window on an empty path.
    ASSERT_FALSE(folder.isEmpty() || mark.isEmpty());
    PullWindow f(folder);
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *) {
        if (step != u"fast-forward")
            return;
        QFile file(mark);
        if (file.open(QIODevice::WriteOnly))
            file.write("reached\n");
        file.close();
        // pause() returns after a handled signal, hence the loop. The hook never returns, so the
        // fast-forward does not start and the journal stays as it was written before this step.
        for (;;)
            ::pause();
    };
    f.pressPull();
    DirtyPullDialog *dialog = f.shown<DirtyPullDialog>();
    ASSERT_TRUE(dialog);
    f.press(dialog, u"dirty-pull-save"_s);
    // The condition is never true: the wait only keeps events running so that the pull can reach
    // the hook. Sixty seconds is the limit if it never gets there.
    waitUntil([] { return false; }, std::chrono::seconds(60));
}

// The app is killed with the journal in "updating"; the next window shows the banner, whose review
// restores the saved changes and then finishes the review.
TEST(PullFlow, KilledSaveAndPullIsRestoredFromTheBanner)
{
    // The folders belong to this test and not to a window, so the same clone can be used first by
    // the child and then by the window opened after the kill.
    PullFolders folders(PullFolders::standard());
    const QString path = folders.repo.path();
    makeLocalWork(path);
    const QByteArray before = localWork(path);
    TempDir scratch;
    // Kept outside the clone, where the mark would count as an untracked file and change the local
    // work being compared.
    const QString mark = scratch.file(u"reached"_s);

    QProcess child;
    // Starts from the current environment so that the child keeps settings such as PATH, and adds
    // only the two variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childFolder), path);
    environment.insert(QString::fromLatin1(childMark), mark);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs this same test program again, limited to the one child test. The second flag is needed
    // because the DISABLED_ prefix would otherwise skip it.
    child.start(
        QCoreApplication::applicationFilePath(),
        {u"--gtest_filter=PullFlowKillChild.DISABLED_PullsUntilKilled"_s, u"--gtest_also_run_disabled_tests"_s});
    ASSERT_TRUE(child.waitForStarted());
    // Also ends when the child exits early, so a failure there shows at once, together with its
    // output, instead of after the full 18 seconds.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(mark) || child.state() == QProcess::NotRunning; },
                          std::chrono::seconds(18)));
    ASSERT_TRUE(QFile::exists(mark)) << child.readAllStandardOutput().toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so no destructor or clean-up of the child runs. Waiting here makes
    // sure that the process is gone before another window opens the clone.
    child.waitForFinished();

    PullWindow f(path);
    ASSERT_TRUE(f.journal());
    // The phase was written before the hook at "fast-forward" ran, so it tells the next window
    // that the run was cut off at the update.
    EXPECT_EQ(f.journal()->phase(), u"updating"_s);
    ASSERT_TRUE(waitUntil([&] { return f.page()->pullNotice()->text().has_value(); }));
    EXPECT_EQ(f.page()->pullNotice()->text(), u"Saved pull needs attention. Recovery data has been retained."_s);
    PullWindow::shot(f.window, u"pull-window-banner-attention"_s);
    f.page()->pullNotice()->findChild<QPushButton *>(u"saved-pull-banner-review"_s)->click();
    PullRecoveryDialog *review = f.shown<PullRecoveryDialog>();
    ASSERT_TRUE(review);
    PullWindow::shot(review, u"pull-review-attention"_s);
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-title"_s), u"Saved pull needs attention"_s);
    EXPECT_FALSE(PullWindow::textOf(review, u"pull-recovery-restore-note"_s).isEmpty());
    EXPECT_EQ(PullWindow::button(review, u"pull-recovery-done"_s)->text(), u"Finish review…"_s);
    // Finishing before the restore asks first; cancelling keeps the record.
    f.press(review, u"pull-recovery-done"_s);
    ConfirmActionDialog *question = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Only a visible dialog counts, since the window may also own hidden ones. The pointer is
        // set inside the wait and used after it.
        for (auto *dialog : f.window->findChildren<ConfirmActionDialog *>())
            if (dialog->isVisible())
                question = dialog;
        return question != nullptr;
    }));
    EXPECT_EQ(question->windowTitle(), u"Finish reviewing this pull?"_s);
    EXPECT_EQ(PullWindow::button(question, u"pull-recovery-confirm-finish"_s)->text(), u"I have reviewed the files"_s);
    question->cancelButton()->click();
    const QPointer<QWidget> questionGone(question);
    ASSERT_TRUE(waitUntil([&] { return !questionGone || !questionGone->isVisible(); }));
    // Something that must not happen cannot be waited for, so a late reaction gets 50 ms to show
    // itself before the review and the record are checked.
    nothingMoreWithin(std::chrono::milliseconds(50));
    EXPECT_TRUE(review->isVisible());
    EXPECT_TRUE(f.journal());

    // A checkout with local work refuses the restore: the dialog says why and keeps its record.
    {
        QFile stray(path + u"/stray.txt"_s);
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("in the way\n");
    }
    f.press(review, u"pull-recovery-restore"_s);
    ASSERT_TRUE(waitUntil([&] { return !PullWindow::textOf(review, u"pull-recovery-error"_s).isEmpty(); }));
    // The error text may appear before the dialog accepts input again. The button has to be
    // enabled by then, because it is pressed a second time below.
    ASSERT_TRUE(waitUntil([&] { return PullWindow::button(review, u"pull-recovery-restore"_s)->isEnabled(); }));
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-title"_s), u"Saved pull needs attention"_s);
    EXPECT_TRUE(review->isVisible());
    EXPECT_FALSE(f.session->bloc().working);
    // Besides blocking the restore, the stray file would be listed as untracked and make the final
    // comparison of the local work fail.
    ASSERT_TRUE(QFile::remove(path + u"/stray.txt"_s));

    f.press(review, u"pull-recovery-restore"_s);
    // The same dialog stays open and changes its form once the record is done, so its title is
    // what shows that the restore has ended.
    ASSERT_TRUE(waitUntil([&] { return PullWindow::textOf(review, u"pull-recovery-title"_s) == u"Pull review"_s; }));
    EXPECT_TRUE(review->isVisible());
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-message"_s),
              u"Saved changes and staging restored. "_s + stashOnly);
    EXPECT_EQ(PullWindow::textOf(review, u"pull-recovery-error"_s), QString());
    EXPECT_EQ(localWork(path), before);
    EXPECT_FALSE(f.session->bloc().working);
    // The record is finished now, so this press closes the review and removes the journal without
    // the question that was asked before the restore.
    f.press(review, u"pull-recovery-done"_s);
    ASSERT_TRUE(waitUntil([&] { return f.noneShown<PullRecoveryDialog>(); }));
    EXPECT_FALSE(f.journal());
    EXPECT_EQ(localWork(path), before);
}

// ---- the recovery dialog's forms ----

namespace {

// Builds a record from journal data in memory, without a file or a git run. The base, target and
// stash ids are 40 repeated letters each, so a mixed-up field is easy to see. A missing backup or
// stash is written as null, with the key still present.
SavedPullRecord pullRecord(const QString &phase, bool backup, bool stash)
{
    Json data = Json::object();
    data["schema"] = 1;
    data["id"] = "1767225660000000-0a1b2c3d";
    data["repository"] = "/work/repository";
    data["branch"] = "main";
    data["base"] = std::string(40, 'a');
    data["target"] = std::string(40, 'b');
    data["backupId"] = backup ? Json("1767225660000000-backup") : Json(nullptr);
    data["stash"] = stash ? Json(std::string(40, 'c')) : Json(nullptr);
    data["phase"] = toStd(phase);
    data["message"] = "What the journal said last.";
    return SavedPullRecord(std::move(data));
}

}  // namespace

// Opens the dialog on three records and checks that its parts follow the data: the phase decides
// the title, the restore controls and the main button, while the backup and stash ids decide their
// own texts and buttons.
TEST(PullRecoveryDialogForms, ShowWhatTheRecordHolds)
{
    struct Case {
        const char *name;
        QString phase;
        bool backup;
        bool stash;
        QString title;
        QString backupText;
        QString stashText;
        QString primary;
    };
    const QString marker = u"The stash will be located by this operation’s unique marker when restoring."_s;
    const std::vector<Case> cases{
        {"attention without backup or stash", u"attention"_s, false, false, u"Saved pull needs attention"_s,
         u"No file backup was created."_s, marker, u"Finish review…"_s},
        {"saving with both", u"saving"_s, true, true, u"Saved pull needs attention"_s,
         u"Verified backup: 1767225660000000-backup"_s, u"Saved stash: "_s + QString(40, u'c'), u"Finish review…"_s},
        {"done with both", u"done"_s, true, true, u"Pull review"_s, u"Verified backup: 1767225660000000-backup"_s,
         u"Saved stash: "_s + QString(40, u'c'), u"Done"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        host.show();
        int backupsAsked = 0;
        bool busyReported = false;
        // Gets a null first argument and a default repository, which is enough because the test
        // presses only the copy, backups and review buttons. The callback records whether one of
        // them reports itself as busy, which must not happen.
        auto *dialog = new PullRecoveryDialog(
            nullptr, GitRepository{}, pullRecord(c.phase, c.backup, c.stash), [&](bool) { busyReported = true; },
            &host);
        QObject::connect(dialog, &PullRecoveryDialog::backupsRequested, [&] { ++backupsAsked; });
        // open() returns at once, unlike exec(), so the checks below can run while the dialog is
        // showing.
        dialog->open();
        const bool done = c.phase == u"done";
        EXPECT_EQ(PullWindow::textOf(dialog, u"pull-recovery-title"_s), c.title);
        EXPECT_EQ(PullWindow::textOf(dialog, u"pull-recovery-message"_s), u"What the journal said last."_s);
        EXPECT_EQ(PullWindow::textOf(dialog, u"pull-recovery-branch"_s), u"Branch: main"_s);
        EXPECT_EQ(PullWindow::textOf(dialog, u"pull-recovery-backup"_s), c.backupText);
        EXPECT_EQ(PullWindow::textOf(dialog, u"pull-recovery-stash"_s), c.stashText);
        // Compared with a flag so that one line covers both forms: a done record has an empty note
        // and a hidden restore button, the other phases have both. isHidden() tells whether the
        // button itself was hidden, whatever the state of its parents.
        EXPECT_EQ(PullWindow::textOf(dialog, u"pull-recovery-restore-note"_s).isEmpty(), done);
        EXPECT_EQ(PullWindow::button(dialog, u"pull-recovery-restore"_s)->isHidden(), done);
        EXPECT_EQ(PullWindow::button(dialog, u"pull-recovery-backups"_s)->isHidden(), !c.backup);
        EXPECT_EQ(PullWindow::button(dialog, u"pull-recovery-copy-stash"_s)->isHidden(), !c.stash);
        EXPECT_EQ(PullWindow::button(dialog, u"pull-recovery-done"_s)->text(), c.primary);
        if (c.stash) {
            PullWindow::button(dialog, u"pull-recovery-copy-stash"_s)->click();
            // The clipboard must hold the bare 40-character id, without the "Saved stash: " label
            // shown in the dialog.
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(40, u'c'));
        }
        // Each case leaves by one button: the two with a backup through "Backups…", which must
        // also emit its signal once, and the first through review. Both ways close the dialog and
        // leave an answer for the caller.
        if (c.backup) {
            PullWindow::button(dialog, u"pull-recovery-backups"_s)->click();
            EXPECT_EQ(backupsAsked, 1);
            EXPECT_EQ(dialog->answer(), u"backups"_s);
        } else {
            PullWindow::button(dialog, u"pull-recovery-review"_s)->click();
            EXPECT_EQ(dialog->answer(), u"review"_s);
        }
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(busyReported);
        // Deleted by hand before the host and the captured locals go out of scope, as the dialog
        // is a child of the one and its callbacks refer to the others.
        delete dialog;
    }
}
