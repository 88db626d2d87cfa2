// The backups dialog, its clean-up dialog and the recovery destination prompt on a real backup
// store, driven through their widgets; Git and the disk then show what each action did.

#include "core/backups/backup_fixture.h"

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "core/storage/no_follow.h"
#include "features/git_workflow/bloc/backups_dialog_data.h"
#include "features/git_workflow/presentation/backup_cleanup_dialog.h"
#include "features/git_workflow/presentation/backups_dialog.h"
#include "features/git_workflow/presentation/recovery_destination_dialog.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/format_bytes.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/shots.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace backups_dialog_tests {
namespace {

void shot(QWidget *widget, const QString &name) { test::saveShot(widget, name, 150); }

struct BackupsFixture {
    BackupsFixture()
    {
        static const bool fonts = loadAppFonts();
        (void)fonts;
        repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
        workspace = std::make_unique<GitWorkspace>(&core.git(), &store, dir.file(u"settings.secure"_s));
        runTask(workspace->load());
        repository = runTask(core.git().open(repo.path()));
    }
    ~BackupsFixture()
    {
        delete dialog.data();
        window.reset();
        runTask(workspace->shutdown());
    }

    BackupsDialogInputs inputs()
    {
        BackupsDialogInputs in;
        in.workspace = workspace.get();
        in.repository = repository;
        in.busy = [this](bool value) { busy.append(value); };
        in.pickFolder = [this](QString confirmText) -> QCoro::Task<std::optional<QString>> {
            pickTexts.append(confirmText);
            co_return picked;
        };
        in.openFolder = [this](QString path) -> QCoro::Task<> {
            openedFolders.append(path);
            co_return;
        };
        in.clock = [this] { return now; };
        return in;
    }

    BackupsDialog &open(Brightness brightness = Brightness::light)
    {
        delete dialog.data();
        window = std::make_unique<QWidget>();
        applyAppTheme(window.get(), buildAppTheme(brightness, AppThemeContrast::standard));
        window->resize(1000, 800);
        window->show();
        dialog = new BackupsDialog(inputs(), window.get());
        dialog->open();
        EXPECT_TRUE(waitUntil([&] { return dialog->data().overview || dialog->data().error; }));
        return *dialog;
    }
    // Waits for the next action to start and end, with the read after it.
    void idle()
    {
        ASSERT_TRUE(waitUntil([&] { return busy.size() >= settled + 2 && !busy.last() && !dialog->data().busy; }));
        settled = busy.size();
        QCoreApplication::processEvents();
    }

    template<typename T = QPushButton>
    T *child(QObject *in, const QString &key)
    {
        T *found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (T *candidate : in->findChildren<T *>(key))
                if (candidate->isVisible())
                    found = candidate;
            return found != nullptr;
        })) << key.toStdString();
        return found;
    }
    template<typename T = QPushButton>
    T *child(const QString &key)
    {
        return child<T>(dialog.data(), key);
    }
    void click(QObject *in, const QString &key)
    {
        QPushButton *button = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QPushButton *candidate : in->findChildren<QPushButton *>(key))
                if (candidate->isVisible() && candidate->isEnabled())
                    button = candidate;
            return button != nullptr;
        })) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void click(const QString &key) { click(dialog.data(), key); }
    QString text(const QString &key)
    {
        QLabel *label = child<QLabel>(key);
        return label ? label->text() : QString();
    }
    // The dialog of type T shown over the backups dialog.
    template<typename T>
    T *shown()
    {
        T *found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (T *candidate : dialog->findChildren<T *>())
                if (candidate->isVisible())
                    found = candidate;
            return found != nullptr;
        }));
        return found;
    }
    void answer(ConfirmActionDialog *confirm, bool yes)
    {
        ASSERT_TRUE(confirm);
        QTest::mouseClick(yes ? confirm->confirmButton() : confirm->cancelButton(), Qt::LeftButton);
    }
    RepositoryBackup take() { return runTask(store.create(repository)); }
    QList<RepositoryBackup> listed() const
    {
        return dialog && dialog->data().overview ? dialog->data().overview->listing.backups : QList<RepositoryBackup>();
    }
    QString root() const { return RepositoryBackups::defaultRoot(repository); }

    TestRepo repo;
    TempDir dir;
    CoreServices core;
    RepositoryBackups &store = core.backups();
    std::unique_ptr<GitWorkspace> workspace;
    GitRepository repository;
    QList<bool> busy;
    qsizetype settled = 0;  // the busy reports idle() has seen
    std::optional<QString> picked;
    QStringList pickTexts;
    QStringList openedFolders;
    Micros now = nowMicros();
    std::unique_ptr<QWidget> window;
    QPointer<BackupsDialog> dialog;
};

TEST(BackupsDialog, ListsACopyAndRestoresItIntoANewFolderThatOpens)
{
    BackupsFixture f;
    f.repo.write(u"a.txt"_s, "changed\n");
    f.repo.write(u"new.txt"_s, "new\n");
    const RepositoryBackup copy = f.take();
    BackupsDialog &dialog = f.open();
    ASSERT_EQ(f.listed().size(), 1);
    const QString id = copy.id();

    EXPECT_EQ(f.text(u"backup-location"_s), u"Stored in "_s + f.repository.name() + u"/.git/quorl/backups"_s);
    EXPECT_TRUE(f.text(u"backup-usage"_s).endsWith(u" on disk for all worktrees · kept until you delete them"_s));
    EXPECT_EQ(f.text(u"backup-title-"_s + id), u"Manual backup"_s);
    EXPECT_EQ(f.text(u"backup-created-"_s + id),
              backup_texts::created(*copy.created()) + u" · "_s + formatBytes(copy.bytes()));
    EXPECT_EQ(f.text(u"backup-contents-"_s + id), u"2 files · Base "_s + f.repo.head().left(8));
    EXPECT_FALSE(dialog.findChild<QLabel *>(u"backups-loading"_s)->isVisible());
    // The explanation names the place copies are kept now and the older ones still read.
    QTest::mouseClick(f.child<QToolButton>(u"backup-contents-toggle"_s), Qt::LeftButton);
    const QString storage = f.text(u"backup-contents-storage"_s);
    EXPECT_TRUE(storage.contains(u"quorl/backups inside the repository's Git folder (.git/quorl/backups"_s));
    EXPECT_TRUE(storage.contains(u".quorl/backups in the main worktree or in .git/quorl-backups"_s));

    // A path of blanks keeps the button off; a relative one is refused by the restore.
    f.click(u"restore-"_s + id);
    RecoveryDestinationDialog *prompt = f.shown<RecoveryDestinationDialog>();
    ASSERT_TRUE(prompt);
    QPushButton *restore = f.child(prompt, u"recovery-destination-restore"_s);
    QTest::keyClicks(prompt->field(), u"   "_s);
    EXPECT_FALSE(restore->isEnabled());
    prompt->field()->setText(u"relative/copy"_s);
    QTest::keyClick(prompt->field(), Qt::Key_Return);  // Return does nothing
    EXPECT_TRUE(prompt->isVisible());
    QTest::mouseClick(restore, Qt::LeftButton);
    f.idle();
    EXPECT_EQ(dialog.data().error,
              u"Choose an absolute path to a new folder. Existing folders are never overwritten."_s);
    EXPECT_FALSE(dialog.data().restoredPath);

    const QString target = f.dir.file(u"recovered"_s);
    f.click(u"restore-"_s + id);
    prompt = f.shown<RecoveryDestinationDialog>();
    ASSERT_TRUE(prompt);
    QTest::keyClicks(prompt->field(), target);
    f.click(prompt, u"recovery-destination-restore"_s);
    f.idle();
    ASSERT_FALSE(dialog.data().error) << dialog.data().error->toStdString();
    EXPECT_EQ(f.busy, (QList<bool>{true, false, true, false}));
    EXPECT_EQ(f.text(u"backup-restored-path"_s), target);
    EXPECT_EQ(QProcess::execute(
                  u"git"_s, {u"-C"_s, target, u"rev-parse"_s, u"-q"_s, u"--verify"_s, u"refs/heads/quorl-recovery"_s}),
              0);
    QFile restored(target + u"/a.txt"_s);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), QByteArray("changed\n"));
    QFile added(target + u"/new.txt"_s);
    ASSERT_TRUE(added.open(QIODevice::ReadOnly));
    EXPECT_EQ(added.readAll(), QByteArray("new\n"));

    f.click(u"open-recovered-copy"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.opened(), target);
}

TEST(BackupsDialog, ExportsACopyAndImportsItOnceIntoAnotherClone)
{
    BackupsFixture f;
    f.repo.write(u"a.txt"_s, "exported\n");
    const RepositoryBackup copy = f.take();
    BackupsDialog &dialog = f.open();

    // A cancelled panel changes nothing and marks nothing busy.
    f.picked.reset();
    f.click(u"export-"_s + copy.id());
    ASSERT_TRUE(waitUntil([&] { return f.pickTexts.size() == 1; }));
    EXPECT_EQ(f.pickTexts.last(), u"Export here"_s);
    EXPECT_TRUE(f.busy.isEmpty());

    TempDir out;
    f.picked = out.path();
    f.click(u"export-"_s + copy.id());
    f.idle();
    ASSERT_FALSE(dialog.data().error) << dialog.data().error->toStdString();
    const QString exported = out.path() + u"/quorl-backup-"_s + copy.id();
    EXPECT_EQ(dialog.data().notice, u"Exported to "_s + exported
                                        + u". Move this folder to the other computer and use Import backup… there."_s);
    EXPECT_TRUE(QDir(exported).exists());

    // Back into the same repository: it is already listed.
    f.picked = exported;
    f.click(u"import-backup"_s);
    f.idle();
    EXPECT_EQ(f.pickTexts.last(), u"Import backup"_s);
    EXPECT_EQ(dialog.data().notice, u"This backup is already in the list."_s);
    EXPECT_FALSE(dialog.data().error);

    // Into another clone it arrives as an imported copy of that worktree.
    BackupsFixture other;
    other.picked = exported;
    BackupsDialog &second = other.open();
    EXPECT_TRUE(other.child<QLabel>(u"backups-empty"_s));
    other.click(u"import-backup"_s);
    other.idle();
    ASSERT_FALSE(second.data().error) << second.data().error->toStdString();
    EXPECT_EQ(second.data().notice, u"Imported “Manual backup”. Restore it into a new folder to use its files."_s);
    ASSERT_EQ(other.listed().size(), 1);
    const QString id = other.listed().first().id();
    EXPECT_EQ(id, copy.id());
    EXPECT_EQ(other.text(u"backup-title-"_s + id), u"Manual backup · Imported"_s);
    EXPECT_TRUE(other.text(u"backup-origin-"_s + id).startsWith(u"From "_s + f.repository.path + u" · created "_s));
    // An imported copy restores like any other.
    const QString target = other.dir.file(u"from-import"_s);
    other.click(u"restore-"_s + id);
    RecoveryDestinationDialog *prompt = other.shown<RecoveryDestinationDialog>();
    ASSERT_TRUE(prompt);
    QTest::keyClicks(prompt->field(), target);
    other.click(prompt, u"recovery-destination-restore"_s);
    other.idle();
    ASSERT_FALSE(second.data().error) << second.data().error->toStdString();
    QFile restored(target + u"/a.txt"_s);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), QByteArray("exported\n"));
}

TEST(BackupsDialog, VerifyAndDeleteWithItsConfirmation)
{
    BackupsFixture f;
    f.repo.write(u"a.txt"_s, "one\n");
    const RepositoryBackup copy = f.take();
    BackupsDialog &dialog = f.open();
    // A read that finds nothing new keeps the overview the cards were built from.
    const std::shared_ptr<const BackupOverview> held = dialog.data().overview;
    runTask(dialog.refresh());
    EXPECT_EQ(dialog.data().overview, held);
    f.click(u"verify-"_s + copy.id());
    f.idle();
    EXPECT_EQ(dialog.data().notice, u"Backup verified: Manual backup"_s);

    f.click(u"delete-"_s + copy.id());
    ConfirmActionDialog *confirm = f.shown<ConfirmActionDialog>();
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(f.child(confirm, u"confirm-delete-backup"_s));
    f.answer(confirm, false);
    QTest::qWait(20);
    EXPECT_TRUE(QDir(copy.folder()).exists());
    EXPECT_EQ(dialog.data().notice, u"Backup verified: Manual backup"_s);  // a declined one clears nothing

    f.click(u"delete-"_s + copy.id());
    f.answer(f.shown<ConfirmActionDialog>(), true);
    f.idle();
    EXPECT_FALSE(dialog.data().notice);
    EXPECT_FALSE(QDir(copy.folder()).exists());
    EXPECT_TRUE(f.listed().isEmpty());
    EXPECT_TRUE(f.child<QLabel>(u"backups-empty"_s));
    EXPECT_NE(f.repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, copy.pin()}).exitCode, 0);
}

TEST(BackupsDialog, TheSwitchAsksBeforeTurningBackupsOff)
{
    BackupsFixture f;
    BackupsDialog &dialog = f.open();
    AppSwitch *toggle = f.child<AppSwitch>(u"automatic-backups"_s);
    ASSERT_TRUE(toggle && toggle->value());

    QTest::mouseClick(toggle, Qt::LeftButton);
    f.answer(f.shown<ConfirmActionDialog>(), false);
    QTest::qWait(20);
    EXPECT_TRUE(f.store.backupsEnabled);
    EXPECT_TRUE(f.busy.isEmpty());

    QTest::mouseClick(toggle, Qt::LeftButton);
    ConfirmActionDialog *confirm = f.shown<ConfirmActionDialog>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->confirmButton()->text(), u"Turn off"_s);
    f.answer(confirm, true);
    ASSERT_TRUE(waitUntil([&] { return !f.store.backupsEnabled && !dialog.data().busy; }));
    EXPECT_FALSE(f.workspace->backupSettings().enabled);
    EXPECT_FALSE(toggle->value());

    // Turning it on asks nothing.
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.store.backupsEnabled && !dialog.data().busy; }));
    EXPECT_TRUE(toggle->value());
}

TEST(BackupsDialog, StorageSettingsRefuseLettersAndSaveTheRetention)
{
    BackupsFixture f;
    f.open();
    f.click(u"backup-storage-settings"_s);
    QDialog *settings = f.child<QDialog>(u"backup-storage-dialog"_s);
    ASSERT_TRUE(settings);
    QLineEdit *count = f.child<QLineEdit>(settings, u"backup-keep-count"_s);
    QLineEdit *days = f.child<QLineEdit>(settings, u"backup-keep-days"_s);
    ASSERT_TRUE(count && days);
    EXPECT_EQ(count->text(), u"0"_s);
    count->setText(u"5a"_s);
    f.click(settings, u"backup-storage-save"_s);
    QLabel *error = f.child<QLabel>(settings, u"backup-storage-error"_s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), u"“5a” is not a whole number."_s);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(f.store.backupKeepCount, 0);

    count->setText(u"5"_s);
    f.click(settings, u"backup-storage-save"_s);
    // The dialog deletes itself once it has closed.
    const QPointer<QDialog> closing(settings);
    ASSERT_TRUE(waitUntil([&] { return !closing || !closing->isVisible(); }));
    EXPECT_EQ(f.store.backupKeepCount, 5);
    EXPECT_EQ(f.workspace->backupSettings().keepCount, 5);
    ASSERT_TRUE(waitUntil([&] { return f.text(u"backup-usage"_s).endsWith(u"retention: newest 5 per worktree"_s); }));

    f.click(u"backup-storage-settings"_s);
    settings = f.shown<QDialog>();
    f.child<QLineEdit>(settings, u"backup-keep-days"_s)->setText(u"30"_s);
    f.click(settings, u"backup-storage-save"_s);
    ASSERT_TRUE(waitUntil(
        [&] { return f.text(u"backup-usage"_s).endsWith(u"retention: newest 5 per worktree, up to 30 days"_s); }));
}

TEST(BackupsDialog, CopiesInTheOlderGitFolderPlaceAreNamedAndMovedHere)
{
    BackupsFixture f;
    const QString legacy = RepositoryBackups::legacyRoot(f.repository);
    const QString id = u"1767322800000000-1"_s;
    writeBackupWith(legacy, f.repository, id, u"2026-01-02T03:00:00.000Z"_s, {"old contents\n"});
    BackupsDialog &dialog = f.open();
    ASSERT_EQ(f.listed().size(), 1);
    EXPECT_EQ(f.text(u"backup-title-"_s + id), u"Manual backup · In .git/quorl-backups"_s);
    const QString elsewhere = f.text(u"backups-elsewhere"_s);
    EXPECT_TRUE(elsewhere.startsWith(u"1 copy ("_s)) << elsewhere.toStdString();
    EXPECT_TRUE(elsewhere.endsWith(u") still inside .git/quorl-backups, where earlier versions kept them."_s));
    EXPECT_EQ(f.child(u"move-backups"_s)->text(), u"Move to the Git folder"_s);

    f.click(u"move-backups"_s);
    f.idle();
    ASSERT_FALSE(dialog.data().error) << dialog.data().error->toStdString();
    EXPECT_EQ(dialog.data().notice, u"Moved 1 copy to "_s + f.repository.name() + u"/.git/quorl/backups."_s);
    EXPECT_TRUE(QDir(f.root() + u'/' + id).exists());
    EXPECT_EQ(f.text(u"backup-title-"_s + id), u"Manual backup"_s);
    EXPECT_FALSE(dialog.findChild<QWidget *>(u"backups-elsewhere-row"_s)->isVisible());
}

// A few dozen copies written as the store lays them out: this worktree's, a removed worktree's,
// some sharing contents. Returns the folders newest first.
QStringList writeCopies(BackupsFixture &f, int count)
{
    QStringList folders;
    const Micros base = f.now - std::chrono::hours(24 * 60);
    for (int i = 0; i < count; ++i) {
        const Micros created = base + std::chrono::hours(24 * 2 * i);
        const QString id = QString::number(toEpochMicros(created)) + u"-a"_s + QString::number(i, 16);
        Json manifest = manifestWithFiles(f.repository, id, backups::createdText(created),
                                          {"shared\n", "own " + QByteArray::number(i) + '\n'});
        if (i % 7 == 3)
            manifest["repositoryPath"] = toStd(f.dir.file(u"removed-worktree"_s));
        manifest["reason"] = toStd(i % 3 == 0   ? u"Before switch"_s
                                   : i % 3 == 1 ? u"Before merge"_s
                                                : u"Manual backup"_s);
        for (const QByteArray &content : {QByteArray("shared\n"), "own " + QByteArray::number(i) + '\n'})
            storeContent(f.root(), content);
        writeBackupFolder(f.root() + u'/' + id, manifest);
        folders.prepend(f.root() + u'/' + id);
    }
    return folders;
}

TEST(BackupsDialog, CleanUpTicksByQuickSetsAndReportsWhatItRemoved)
{
    BackupsFixture f;
    const QStringList folders = writeCopies(f, 30);
    f.open();
    ASSERT_EQ(f.listed().size(), 30);
    // Every card keeps its height; the list scrolls instead.
    {
        auto *scroll = f.dialog->findChild<QScrollArea *>(u"backups-scroll"_s);
        ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        for (const RepositoryBackup &copy : f.listed()) {
            QWidget *card = f.child<QWidget>(u"backup-card-"_s + copy.id());
            ASSERT_TRUE(card);
            EXPECT_GE(card->height(), card->minimumSizeHint().height()) << copy.id().toStdString();
        }
    }
    shot(f.dialog.data(), u"backups-dialog-light"_s);
    if (!qEnvironmentVariable("QUORL_SHOTS_DIR").isEmpty())
        shot(&f.open(Brightness::dark), u"backups-dialog-dark"_s);

    BackupsDialog &dialog = *f.dialog;
    f.click(u"clean-up-backups"_s);
    auto *cleanup = f.shown<BackupCleanupDialog>();
    ASSERT_TRUE(cleanup);
    QLabel *summary = f.child<QLabel>(cleanup, u"backup-cleanup-summary"_s);
    EXPECT_EQ(summary->text(), u"0 of 30 copies ticked · frees 0 bytes"_s);
    QCheckBox *all = f.child<QCheckBox>(cleanup, u"backup-cleanup-all"_s);
    QPushButton *start = f.child(cleanup, u"backup-cleanup-start"_s);
    EXPECT_EQ(start->text(), u"Delete…"_s);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(cleanup->findChild<QPushButton *>(u"backup-cleanup-retention"_s));  // no limit set

    // Older than 30 days: created strictly before now minus 30 days.
    const BackupCleanupLists lists = cleanup->lists();
    f.click(cleanup, u"backup-cleanup-older"_s);
    EXPECT_EQ(cleanup->data().selected.size(), lists.older.size());
    EXPECT_EQ(lists.older.size(), 15);
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(all->checkState(), Qt::Checked);
    EXPECT_EQ(cleanup->data().selected.size(), 30);
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    EXPECT_TRUE(cleanup->data().selected.isEmpty());

    f.click(cleanup, u"backup-cleanup-removed"_s);
    EXPECT_EQ(cleanup->data().selected.size(), lists.removed.size());
    EXPECT_EQ(lists.removed.size(), 4);
    // Two more by their boxes.
    const QString first = folders[0];
    const QString second = folders[1];
    for (const QString &folder : {first, second}) {
        const QString id = lastSegmentOf(folder);
        QTest::mouseClick(f.child<QCheckBox>(cleanup, u"backup-cleanup-box-"_s + id), Qt::LeftButton);
    }
    ASSERT_EQ(cleanup->data().selected.size(), 6);
    shot(cleanup, u"backup-cleanup-dark"_s);
    const qint64 estimate = dialog.data().overview->freedBy(
        QStringList(cleanup->data().selected.cbegin(), cleanup->data().selected.cend()));
    EXPECT_EQ(summary->text(), u"6 of 30 copies ticked · frees "_s + formatBytes(estimate));
    EXPECT_EQ(start->text(), u"Delete 6 copies…"_s);

    // Declining keeps the clean-up open with its choice.
    QTest::mouseClick(start, Qt::LeftButton);
    ConfirmActionDialog *confirm = f.child<ConfirmActionDialog>(cleanup, u"confirm-action-dialog"_s);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(f.child<QLabel>(confirm, u"confirm-title"_s)->text(), u"Delete 6 copies?"_s);
    EXPECT_EQ(f.child<QLabel>(confirm, u"confirm-message"_s)->text(),
              u"Frees "_s + formatBytes(estimate)
                  + u". Deleted copies cannot be restored; original files and recovered folders stay in place."_s);
    f.answer(confirm, false);
    QTest::qWait(20);
    EXPECT_TRUE(cleanup->isVisible());
    EXPECT_EQ(cleanup->data().selected.size(), 6);

    // Content that no copy names appears after the estimate was read: the clean-up removes it too,
    // and the notice says what was really freed.
    const QByteArray stray(1000, 'x');
    storeContent(f.root(), stray);
    const qint64 before = treeBytes(f.root());
    QTest::mouseClick(start, Qt::LeftButton);
    f.answer(f.child<ConfirmActionDialog>(cleanup, u"confirm-action-dialog"_s), true);
    const QPointer<QWidget> cleanupGone(cleanup);
    ASSERT_TRUE(waitUntil([&] { return !cleanupGone || !cleanupGone->isVisible(); }));
    f.idle();
    ASSERT_FALSE(dialog.data().error) << dialog.data().error->toStdString();
    const qint64 freed = before - treeBytes(f.root());
    EXPECT_EQ(freed, estimate + stray.size());
    EXPECT_EQ(dialog.data().notice, u"Deleted 6 copies and freed "_s + formatBytes(freed) + u'.');
    EXPECT_EQ(f.listed().size(), 24);
    EXPECT_FALSE(QDir(first).exists());
}

TEST(BackupsDialog, CleanUpOfReferencesAloneAndTheSavedPullsCopy)
{
    BackupsFixture f;
    f.repo.write(u"a.txt"_s, "kept\n");
    const RepositoryBackup kept = f.take();
    f.repo.write(u"a.txt"_s, "gone\n");
    const RepositoryBackup gone = f.take();
    // Deleted outside quorl: its pin is left behind.
    ASSERT_TRUE(removeTreeNoFollow(gone.folder()));
    f.store.backupKeepCount = 1;
    BackupsDialog &dialog = f.open();
    ASSERT_EQ(f.listed().size(), 1);
    ASSERT_EQ(dialog.data().overview->orphanPins, QStringList{gone.id()});

    // The copy a saved pull needs is shown but can never be ticked.
    {
        BackupOverview pinned = *dialog.data().overview;
        pinned.savedPullBackupId = kept.id();
        BackupCleanupDialog held(
            &f.store, f.repository, std::make_shared<const BackupOverview>(pinned),
            [&f] { return f.now + std::chrono::hours(24 * 365); }, &dialog);
        held.show();
        EXPECT_EQ(f.child<QLabel>(&held, u"backup-cleanup-summary"_s)->text(), u"No copies to delete."_s);
        EXPECT_FALSE(held.findChild<QCheckBox *>(u"backup-cleanup-all"_s));
        QCheckBox *box = f.child<QCheckBox>(&held, u"backup-cleanup-box-"_s + kept.id());
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(f.child(&held, u"backup-cleanup-older"_s)->isEnabled());
        EXPECT_FALSE(f.child(&held, u"backup-cleanup-retention"_s)->isEnabled());
        EXPECT_TRUE(held.lists().selectable.isEmpty());
        QWidget *row = f.child<QWidget>(&held, u"backup-cleanup-row-"_s + kept.id());
        bool explained = false;
        for (QLabel *label : row->findChildren<QLabel *>())
            explained = explained || label->text() == u"Kept for the saved pull until you review it"_s;
        EXPECT_TRUE(explained);
    }

    f.click(u"clean-up-backups"_s);
    auto *cleanup = f.shown<BackupCleanupDialog>();
    ASSERT_TRUE(cleanup);
    QPushButton *start = f.child(cleanup, u"backup-cleanup-start"_s);
    EXPECT_FALSE(start->isEnabled());
    QCheckBox *pins = f.child<QCheckBox>(cleanup, u"backup-cleanup-pins"_s);
    EXPECT_EQ(pins->text(), u"Remove 1 Git reference left by deleted copies"_s);
    QTest::mouseClick(pins, Qt::LeftButton);
    EXPECT_EQ(start->text(), u"Remove references…"_s);
    QTest::mouseClick(start, Qt::LeftButton);
    ConfirmActionDialog *confirm = f.child<ConfirmActionDialog>(cleanup, u"confirm-action-dialog"_s);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(f.child<QLabel>(confirm, u"confirm-title"_s)->text(), u"Remove 1 Git reference?"_s);
    EXPECT_EQ(confirm->confirmButton()->text(), u"Remove references"_s);
    EXPECT_EQ(f.child<QLabel>(confirm, u"confirm-message"_s)->text(),
              u"Git may then remove the commits that 1 Git reference kept for copies that are gone."_s);
    f.answer(confirm, true);
    f.idle();
    EXPECT_EQ(dialog.data().notice, u"Removed the Git references of copies that are gone."_s);
    EXPECT_NE(f.repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, gone.pin()}).exitCode, 0);
    EXPECT_EQ(f.repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, kept.pin()}).exitCode, 0);
}

TEST(BackupTexts, CountsPlacesAndRetention)
{
    EXPECT_EQ(backup_texts::copies(0), u"0 copies"_s);
    EXPECT_EQ(backup_texts::copies(1), u"1 copy"_s);
    EXPECT_EQ(backup_texts::references(2), u"2 Git references"_s);
    EXPECT_EQ(backup_texts::retention(0, 0), u"kept until you delete them"_s);
    EXPECT_EQ(backup_texts::retention(5, 0), u"retention: newest 5 per worktree"_s);
    EXPECT_EQ(backup_texts::retention(0, 9), u"retention: up to 9 days"_s);
    EXPECT_EQ(backup_texts::importedCreated(u"2026-01-02T03:04:05.123Z"_s), u"2026-01-02 03:04:05"_s);
    EXPECT_EQ(backup_texts::place(nullptr), u"the backup folder"_s);
    BackupOverview custom;
    custom.root = u"/srv/backups/0123"_s;
    EXPECT_EQ(backup_texts::place(&custom), u"/srv/backups/0123"_s);
    const QString text = backup_texts::created(fromEpochMicros(1'767'322'800'123'456));
    EXPECT_EQ(text.size(), 19);
    EXPECT_FALSE(text.contains(u'.'));
}

}  // namespace
}  // namespace backups_dialog_tests
