// The repository window's "Backups…" entries open the backups dialog of its worktree; a copy made
// and restored there opens in the window when the user asks for it.

#include "page_fixture.h"

#include "features/git_workflow/presentation/backup_cleanup_dialog.h"
#include "features/git_workflow/presentation/backups_dialog.h"
#include "features/git_workflow/presentation/recovery_destination_dialog.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace backups_entry_tests {
namespace {

// The first visible backups dialog, or null. A dialog that is hidden but not yet deleted does not
// count, so this also tells when one has been closed.
BackupsDialog *shownBackupsDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<BackupsDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Polls until a button with this object name is visible and enabled, then clicks it. The search
// starts over on each poll, as the dialog may replace its buttons while it updates. A failed
// assertion leaves this helper but not the calling test.
void clickWhenReady(QObject *in, const QString &key)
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

TEST(BackupsEntry, TheMenusOpenTheDialogWhoseRecoveredCopyOpensInTheWindow)
{
    TempDir outside;  // outlives the window that opens the copy
    PageFixture f;
    f.settle();
    // Written before the backup is made, so the working tree holds this content when the copy is
    // taken.
    f.repo.write(u"a.txt"_s, "changed\n");

    // The host's "Repository" menu sends "backups" to the page.
    f.page()->commands().trigger(WindowCommand::backups);
    BackupsDialog *dialog = nullptr;
    // The predicate also stores the dialog it found, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownBackupsDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), u"Backups · "_s + f.model().repository().name());
    // The overview is null until the listing has been read, and the lines below dereference it.
    ASSERT_TRUE(waitUntil([&] { return dialog->data().overview != nullptr; }));
    EXPECT_TRUE(dialog->data().overview->listing.backups.isEmpty());

    clickWhenReady(dialog, u"create-backup"_s);
    // Checked with no wait in between: the click itself has to mark the session as working.
    EXPECT_TRUE(f.session->bloc().working);  // the window counts as working while the dialog acts
    ASSERT_TRUE(waitUntil([&] { return !dialog->data().busy; }));
    EXPECT_FALSE(f.session->bloc().working);
    // The error text is read only if the assertion fails, which is when the optional holds a
    // value.
    ASSERT_FALSE(dialog->data().error) << dialog->data().error->toStdString();
    ASSERT_EQ(dialog->data().overview->listing.backups.size(), 1);
    // The restore button of each backup carries its id in the object name, so the id has to be
    // taken from the fresh listing.
    const QString id = dialog->data().overview->listing.backups.first().id();

    const QString target = outside.file(u"recovered"_s);
    clickWhenReady(dialog, u"restore-"_s + id);
    RecoveryDestinationDialog *prompt = nullptr;
    // The prompt is searched among the dialog's children, and must be visible before text is typed
    // into it.
    ASSERT_TRUE(waitUntil([&] {
        prompt = dialog->findChild<RecoveryDestinationDialog *>();
        return prompt && prompt->isVisible();
    }));
    QTest::keyClicks(prompt->field(), target);
    clickWhenReady(prompt, u"recovery-destination-restore"_s);
    // Ends on an error too, so that a failed restore is reported with its message by the next
    // assertion instead of running into the time limit.
    ASSERT_TRUE(waitUntil([&] { return dialog->data().restoredPath.has_value() || dialog->data().error; }));
    ASSERT_FALSE(dialog->data().error) << dialog->data().error->toStdString();
    clickWhenReady(dialog, u"open-recovered-copy"_s);
    // Opening the copy moves the same session to the new folder, and the dialog has to be gone by
    // then.
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path == target; }));
    EXPECT_EQ(shownBackupsDialog(), nullptr);
}

// Here the dialog is left without any action, so the window must still be at the path it started
// with.
TEST(BackupsEntry, TheRepositoryActionsMenuOpensItToo)
{
    PageFixture f;
    f.settle();
    f.page()->commands().trigger(WindowCommand::backups);
    BackupsDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownBackupsDialog()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return dialog->data().overview != nullptr; }));
    clickWhenReady(dialog, u"backups-close"_s);
    ASSERT_TRUE(waitUntil([&] { return shownBackupsDialog() == nullptr; }));
    EXPECT_EQ(f.session->current().path, f.path);
}

}  // namespace
}  // namespace backups_entry_tests
