/*
 * Runs the change list against a real git repository, from the worktree's state to rows, menus,
 * dialogs and buttons. The fixture reads the repository into a RepositoryModel and connects the
 * pane's staging signals to a ChangeActionRunner and the others to lists that record them. A test
 * sends an action through the pane, waits in settle(), then looks at the model, the disk or those
 * lists. Filter and folder changes go in a loop: the pane signals them, the fixture stores them in
 * inputs and hands inputs back. The tests without the fixture feed made-up changes to the row
 * model or the pane.
 */
#include "features/workbench/presentation/change_action_runner.h"
#include "features/workbench/presentation/change_list_pane.h"

#include "core/composition/core_services.h"
#include "core/platform/path_codec.h"
#include "shared/kit/confirm_action.h"
#include "shared/theme/app_theme_builder.h"

#include "history_repo.h"
#include "support/git_repo.h"
#include "support/run_task.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace quorl {
namespace {

using namespace quorl::test;

// Entries that are not items give null from get_if and are skipped, so the expected lists hold
// labels only, in menu order.
QStringList labelsOf(const std::vector<AppMenuEntry<ChangeMenuAction>> &entries, bool enabledOnly = false)
{
    QStringList labels;
    for (const auto &entry : entries)
        if (const auto *item = std::get_if<AppMenuItem<ChangeMenuAction>>(&entry))
            if (!enabledOnly || item->enabled)
                labels << item->label;
    return labels;
}

// A repository with every kind of change: staged and unstaged of one path, a staged rename, a
// conflict, an untracked file and a name that is not UTF-8.
class ChangeListTest : public ::testing::Test {
protected:
    // The merge has to come before the staged changes, since git refuses to merge while the index
    // differs from HEAD. The model is read only after the worktree is complete, and the pane is
    // filled last because update() needs both model and runner.
    void SetUp() override
    {
        repo.git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Ann")});
        repo.git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("ann@example.com")});
        repo.write(QStringLiteral("both.txt"), "1\n");
        // Moved with its content unchanged further down, so git can pair the two names as a
        // rename.
        repo.write(QStringLiteral("old/name.txt"), "rename me\nplease\n");
        repo.write(QStringLiteral("clash.txt"), "base\n");
        repo.commitAll(QStringLiteral("base"));
        repo.git({QStringLiteral("switch"), QStringLiteral("-qc"), QStringLiteral("side")});
        repo.commitFile(QStringLiteral("clash.txt"), "side\n", QStringLiteral("side"));
        repo.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("main")});
        repo.commitFile(QStringLiteral("clash.txt"), "main\n", QStringLiteral("main"));
        // Both branches changed the one line of clash.txt, so the merge stops with a conflict and
        // a nonzero exit. It is left unfinished to keep clash.txt in conflict.
        repo.tryGit({QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("side")});
        // both.txt ends up with three contents: 1 in HEAD, 2 in the index and 3 in the worktree.
        // That gives a staged change from 1 to 2 and an unstaged one from 2 to 3.
        repo.write(QStringLiteral("both.txt"), "2\n");
        repo.git({QStringLiteral("add"), QStringLiteral("both.txt")});
        repo.write(QStringLiteral("both.txt"), "3\n");
        // git mv does not create the target folder.
        QDir(repo.path()).mkpath(QStringLiteral("new"));
        repo.git({QStringLiteral("mv"), QStringLiteral("old/name.txt"), QStringLiteral("new/name.txt")});
        repo.write(QStringLiteral("fresh.txt"), "new\n");
        // The byte E9 followed by a dot is not valid UTF-8, so this name tests that paths survive
        // the way through QString and back.
        const QByteArray latin1 = QByteArray("caf\xe9.txt");
        std::FILE *raw = std::fopen((encodePath(repo.path()) + '/' + latin1).constData(), "w");
        // A fatal failure here ends SetUp and skips the test body, yet TearDown still runs. It
        // copes, since pane is null and both pointers are empty at this point.
        ASSERT_TRUE(raw);
        std::fputs("latin-1 name\n", raw);
        std::fclose(raw);
        repository = runTask(services.git().open(repo.path()));
        model = std::make_unique<RepositoryModel>(&services.git(), repository, false);
        refresh();
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(500, 700);
        // The backup setting is passed as a callable that reads it from the service, so a test can
        // switch it off after SetUp.
        runner = std::make_unique<ChangeActionRunner>(model.get(), &window,
                                                      [this] { return services.backups().backupsEnabled; });
        // A report without a message is stored as an empty string. An empty last entry therefore
        // means that something was reported, without a complaint.
        QObject::connect(runner.get(), &ChangeActionRunner::reported,
                         [this](std::optional<QString> message) { messages << message.value_or(QString()); });
        pane = new ChangeListPane(&window);
        QObject::connect(pane, &ChangeListPane::stageRequested, runner.get(), &ChangeActionRunner::stage);
        QObject::connect(pane, &ChangeListPane::unstageRequested, runner.get(), &ChangeActionRunner::unstage);
        QObject::connect(pane, &ChangeListPane::discardRequested, runner.get(), &ChangeActionRunner::discard);
        // Paths to open or reveal are only recorded, so these tests start no other program.
        QObject::connect(pane, &ChangeListPane::openFileRequested, [this](const QString &path) { opened << path; });
        QObject::connect(pane, &ChangeListPane::revealRequested, [this](const QString &path) { revealed << path; });
        QObject::connect(pane, &ChangeListPane::reviewRequested,
                         [this](const GitChange &change) { reviewed << change.id(); });
        QObject::connect(pane, &ChangeListPane::openWindowRequested,
                         [this](const GitChange &change) { windows << change.id(); });
        // The tests read the collapsed folders from inputs, so the signal is stored there before
        // the pane gets the whole set again.
        QObject::connect(pane, &ChangeListPane::collapsedChanged, [this](const QSet<QString> &folders) {
            inputs.collapsed = folders;
            pane->setInputs(inputs);
        });
        QObject::connect(pane, &ChangeListPane::filterChanged, [this](const ChangeFilter &filter) {
            inputs.filter = filter;
            pane->setInputs(inputs);
        });
        pane->resize(500, 700);
        window.show();
        update();
    }
    // The runner holds a plain pointer to the model and one to the window, so it goes before the
    // model and before the window member is destroyed. Deleting the pane by hand also takes it off
    // the window's children, so the window does not delete it again.
    void TearDown() override
    {
        delete pane;
        runner.reset();
        model.reset();
    }
    void refresh() { refreshModel(*model); }
    // Copies the model's present snapshot into inputs. The pane works on that copy, so a test has
    // to call this, or settle(), after the model has changed.
    void update()
    {
        inputs.changes = model->snapshot()->changes;
        inputs.repositoryPath = repository.path;
        inputs.busy = runner->working() || model->busy();
        pane->setInputs(inputs);
    }
    // Path and scope are compared together because both.txt appears once as staged and once as
    // unstaged. A miss fails the test without stopping it and returns an empty change.
    GitChange find(const QString &path, ChangeScope scope)
    {
        for (const GitChange &change : model->snapshot()->changes)
            if (change.path == path && change.scope == scope)
                return change;
        ADD_FAILURE() << "no change " << path.toStdString();
        return {};
    }
    // Unlike find(), a miss here is not a failure, so a test can also expect a change to be gone.
    bool has(const QString &path, ChangeScope scope)
    {
        for (const GitChange &change : model->snapshot()->changes)
            if (change.path == path && change.scope == scope)
                return true;
        return false;
    }
    // Waits for the runner and the model, as either can still be at work after an action, then
    // refills the pane. If the wait runs out, the assertion leaves only this function: update() is
    // skipped and the calling test goes on.
    void settle()
    {
        ASSERT_TRUE(waitUntil([&] { return !runner->working() && !model->busy(); }));
        update();
    }
    // Polls the top-level widgets for a visible confirmation. The result is null when none shows
    // up in time, so callers assert it before use.
    ConfirmActionDialog *dialog()
    {
        ConfirmActionDialog *found = nullptr;
        waitUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<ConfirmActionDialog *>(widget); d && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    // Counts the stored backups of this repository; the tests compare it before and after a
    // discard.
    int backups() { return int(runTask(services.backups().list(repository)).backups.size()); }

    TestRepo repo;
    // Declared before the model, which keeps a pointer to services.git(), so the services are
    // destroyed after it.
    CoreServices services;
    GitRepository repository;
    std::unique_ptr<RepositoryModel> model;
    std::unique_ptr<ChangeActionRunner> runner;
    QWidget window;
    ChangeListPane *pane = nullptr;
    ChangeListInputs inputs;
    QStringList messages;
    QStringList opened;
    QStringList revealed;
    QStringList reviewed;
    QStringList windows;
};

TEST_F(ChangeListTest, EveryTargetKindOffersWhatItsScopeAllows)
{
    const QString cafe = decodePath(QByteArray("caf\xe9.txt"));
    // Both lines of both.txt are listed because the scope decides the menu: the staged one offers
    // unstaging, the unstaged one staging and discarding. The conflict can be staged but not
    // discarded, and only the rename has an old path to copy.
    const struct {
        QString path;
        ChangeScope scope;
        QStringList entries;
    } cases[] = {
        {QStringLiteral("both.txt"), ChangeScope::staged,
         {"Review diff", "Open diff in separate window", "Unstage file", "Open working file", "Show in file manager",
          "Copy relative path", "Copy absolute path"}},
        {QStringLiteral("both.txt"), ChangeScope::unstaged,
         {"Review diff", "Open diff in separate window", "Stage file", "Discard changes…", "Open working file",
          "Show in file manager", "Copy relative path", "Copy absolute path"}},
        {QStringLiteral("new/name.txt"), ChangeScope::staged,
         {"Review diff", "Open diff in separate window", "Unstage file", "Open working file", "Show in file manager",
          "Copy relative path", "Copy absolute path", "Copy old path"}},
        {QStringLiteral("clash.txt"), ChangeScope::conflict,
         {"Review diff", "Open diff in separate window", "Stage file", "Open working file", "Show in file manager",
          "Copy relative path", "Copy absolute path"}},
        {QStringLiteral("fresh.txt"), ChangeScope::untracked,
         {"Review diff", "Open diff in separate window", "Stage file", "Discard changes…", "Open working file",
          "Show in file manager", "Copy relative path", "Copy absolute path"}},
        {cafe, ChangeScope::untracked,
         {"Review diff", "Open diff in separate window", "Stage file", "Discard changes…", "Open working file",
          "Show in file manager", "Copy relative path", "Copy absolute path"}},
    };
    for (const auto &c : cases) {
        const ChangeMenuTarget target = ChangeMenuTarget::file(find(c.path, c.scope));
        EXPECT_EQ(labelsOf(changeMenuItems(target, false, false, false)), c.entries) << c.path.toStdString();
        // While busy the stage, unstage and discard entries are disabled; the rest still work.
        const QStringList enabled = labelsOf(changeMenuItems(target, true, false, false), true);
        EXPECT_FALSE(enabled.contains(u"Stage file"_qs) || enabled.contains(u"Unstage file"_qs)
                     || enabled.contains(u"Discard changes…"_qs));
        EXPECT_TRUE(enabled.contains(u"Copy relative path"_qs));
    }
    // A scope header: group labels over the shown changes only.
    const ChangeMenuTarget untracked = ChangeMenuTarget::ofScope(ChangeScope::untracked, pane->shown());
    // The two are fresh.txt and the Latin-1 name.
    EXPECT_EQ(untracked.stageLabel(), QStringLiteral("Stage group changes (2)"));
    EXPECT_EQ(untracked.discardLabel(), QStringLiteral("Discard changes (2)…"));
    inputs.filter.text = QStringLiteral("fresh");
    pane->setInputs(inputs);
    // shown() is read again after the filter changed; of the two untracked files only fresh.txt
    // matches.
    EXPECT_EQ(ChangeMenuTarget::ofScope(ChangeScope::untracked, pane->shown()).stageLabel(),
              QStringLiteral("Stage group changes (1)"));
    // A folder under the staged header offers only its unstage entry.
    const ChangeFolderRow folder{ChangeScope::staged, QStringLiteral("new"), QStringLiteral("new"), 0, 1};
    // Gets every change of the repository and has to pick those of the folder and scope itself:
    // new/name.txt alone, hence the count of 1.
    const ChangeMenuTarget staged = ChangeMenuTarget::ofFolder(folder, model->snapshot()->changes);
    EXPECT_EQ(labelsOf(changeMenuItems(staged, false, true, false)),
              (QStringList{"Unstage folder changes (1)", "Show in file manager", "Collapse folder", "Copy relative path",
                           "Copy absolute path"}));
}

// The change is filled in by hand and gone.txt is not in the repository, so the menu has to follow
// from the fields alone. The commit scope removes staging and discarding, and afterAbsent removes
// the entry that opens the working file.
TEST_F(ChangeListTest, ACommitFileHasNoStagingAndADeletedOneNoWorkingFile)
{
    GitChange deleted;
    deleted.path = QStringLiteral("gone.txt");
    deleted.scope = ChangeScope::commit;
    deleted.status = QStringLiteral("D");
    deleted.afterAbsent = true;
    EXPECT_EQ(labelsOf(changeMenuItems(ChangeMenuTarget::file(deleted), false, false, false)),
              (QStringList{"Review diff", "Open diff in separate window", "Show in file manager", "Copy relative path",
                           "Copy absolute path"}));
}

TEST_F(ChangeListTest, StageAndUnstageRunThroughTheModel)
{
    // act() only starts the work through the pane's signal; the model shows the result once
    // settle() returns.
    pane->act(ChangeMenuAction::stage, ChangeMenuTarget::file(find(QStringLiteral("fresh.txt"), ChangeScope::untracked)));
    settle();
    EXPECT_TRUE(has(QStringLiteral("fresh.txt"), ChangeScope::staged));
    pane->act(ChangeMenuAction::unstage, ChangeMenuTarget::file(find(QStringLiteral("both.txt"), ChangeScope::staged)));
    settle();
    EXPECT_FALSE(has(QStringLiteral("both.txt"), ChangeScope::staged));
    // Unstaging resets the index entry and leaves the worktree's content, 3, alone.
    EXPECT_EQ(repo.read(QStringLiteral("both.txt")), QByteArray("3\n"));
    // A name that is not UTF-8 is staged under its own bytes.
    pane->act(ChangeMenuAction::stage,
              ChangeMenuTarget::file(find(decodePath(QByteArray("caf\xe9.txt")), ChangeScope::untracked)));
    settle();
    // With -z git prints the names as raw bytes. Without it, by default, the byte E9 would come
    // out as a quoted octal escape and the search would miss it.
    EXPECT_TRUE(repo.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only"),
                          QStringLiteral("-z")})
                    .contains(QByteArray("caf\xe9.txt")));
}

TEST_F(ChangeListTest, DiscardAsksFirstAndTakesItsBackupWhenBackupsAreOn)
{
    const int before = backups();
    // The assertions inside leave only this lambda, so a missing dialog does not end the test
    // itself.
    auto discardBoth = [&] {
        pane->act(ChangeMenuAction::discard,
                  ChangeMenuTarget::file(find(QStringLiteral("both.txt"), ChangeScope::unstaged)));
        ConfirmActionDialog *confirm = dialog();
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Discard changes in 1 file?"));
        auto *backupLine = confirm->findChild<QLabel *>(QStringLiteral("discard-backup"));
        ASSERT_TRUE(backupLine);
        EXPECT_EQ(backupLine->text(), QStringLiteral("A recovery backup will be saved before discarding."));
        confirm->confirmButton()->click();
        settle();
    };
    // A worktree name that is not UTF-8 goes into the backup under its own bytes, and the discard goes on.
    const QByteArray latin1Name = encodePath(repo.path()) + "/caf\xe9.txt";
    // The Latin-1 file has to be there before the discard, or the backup would not meet such a
    // name at all.
    ASSERT_EQ(::access(latin1Name.constData(), F_OK), 0);
    discardBoth();
    // Discarding one path leaves the other untracked file in place.
    EXPECT_EQ(::access(latin1Name.constData(), F_OK), 0);
    // The worktree goes back to the index content, 2, and not to the 1 of HEAD, so the staged
    // change survives.
    EXPECT_EQ(repo.read(QStringLiteral("both.txt")), QByteArray("2\n"));
    EXPECT_EQ(backups(), before + 1);
    ASSERT_FALSE(messages.isEmpty());
    // The last report carries no message, so the backup and the discard went through without a
    // complaint.
    EXPECT_TRUE(messages.last().isEmpty()) << messages.last().toStdString();
}

TEST_F(ChangeListTest, ACancelledDiscardChangesNothingAndWithoutBackupsSaysSo)
{
    // Takes effect although the runner already exists, because the runner asks through its
    // callable.
    services.backups().backupsEnabled = false;
    const int before = backups();
    pane->act(ChangeMenuAction::discard,
              ChangeMenuTarget::file(find(QStringLiteral("fresh.txt"), ChangeScope::untracked)));
    ConfirmActionDialog *confirm = dialog();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("discard-backup"))->text(),
              QStringLiteral("Automatic backups are disabled. These changes cannot be recovered through the app."));
    confirm->cancelButton()->click();
    settle();
    // The cancelled discard has to leave the file on disk; fresh.txt is untracked, so git holds no
    // copy of it.
    EXPECT_TRUE(QFile::exists(repo.path() + QStringLiteral("/fresh.txt")));
    // Confirmed without backups: the file goes and no copy is made.
    pane->act(ChangeMenuAction::discard,
              ChangeMenuTarget::file(find(QStringLiteral("fresh.txt"), ChangeScope::untracked)));
    // The cancelled dialog is no longer visible, so the search finds the new one.
    confirm = dialog();
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    settle();
    EXPECT_FALSE(QFile::exists(repo.path() + QStringLiteral("/fresh.txt")));
    // Neither the cancelled nor the confirmed discard may have added a backup.
    EXPECT_EQ(backups(), before);
}

TEST_F(ChangeListTest, PathEntriesOpenRevealAndCopy)
{
    const ChangeMenuTarget renamed = ChangeMenuTarget::file(find(QStringLiteral("new/name.txt"), ChangeScope::staged));
    pane->act(ChangeMenuAction::openFile, renamed);
    pane->act(ChangeMenuAction::reveal, renamed);
    // The signal carries an absolute path, made of the repository path and the change's relative
    // one.
    EXPECT_EQ(opened, QStringList{repository.path + QStringLiteral("/new/name.txt")});
    EXPECT_EQ(revealed, QStringList{repository.path + QStringLiteral("/new/name.txt")});
    const struct {
        ChangeMenuAction action;
        QString copied;
    } copies[] = {{ChangeMenuAction::copyRelative, QStringLiteral("new/name.txt")},
                  {ChangeMenuAction::copyAbsolute, repository.path + QStringLiteral("/new/name.txt")},
                  {ChangeMenuAction::copyOld, QStringLiteral("old/name.txt")}};
    // Each action overwrites the clipboard, so it is checked before the next one runs.
    for (const auto &c : copies) {
        pane->act(c.action, renamed);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
    }
    pane->act(ChangeMenuAction::review, renamed);
    pane->act(ChangeMenuAction::openWindow, renamed);
    // One recorded id each also shows that an action does not signal twice.
    EXPECT_EQ(reviewed, QStringList{renamed.change->id()});
    EXPECT_EQ(windows, QStringList{renamed.change->id()});
}

TEST_F(ChangeListTest, FoldersCollapseInTreeModeExceptWhileAFilterTextIsEntered)
{
    inputs.tree = true;
    pane->setInputs(inputs);
    // Built by hand to match the row of the folder "new", which holds one file. The collapsed set
    // knows a folder by its id().
    const ChangeFolderRow folder{ChangeScope::staged, QStringLiteral("new"), QStringLiteral("new"), 0, 1};
    const qsizetype rows = pane->list()->rowsModel()->rowCount();
    pane->toggleFolder(folder);
    EXPECT_TRUE(inputs.collapsed.contains(folder.id()));
    // Only the file's row goes away; the folder's own row stays so that it can be opened again.
    EXPECT_EQ(pane->list()->rowsModel()->rowCount(), rows - 1);
    // A filter text opens every folder and folder taps do nothing meanwhile.
    inputs.filter.text = QStringLiteral("name");
    pane->setInputs(inputs);
    // indexOfKey gives a negative number for a key that has no row, so zero or more means that the
    // file is shown although its folder is collapsed.
    EXPECT_GE(pane->list()->rowsModel()->indexOfKey(find(QStringLiteral("new/name.txt"), ChangeScope::staged).id()), 0);
    pane->toggleFolder(folder);
    EXPECT_TRUE(inputs.collapsed.contains(folder.id()));
    inputs.filter.text.clear();
    pane->setInputs(inputs);
    // The collapsed set was not touched while the text was entered, so clearing the text hides the
    // file again.
    EXPECT_LT(pane->list()->rowsModel()->indexOfKey(find(QStringLiteral("new/name.txt"), ChangeScope::staged).id()), 0);
    pane->toggleFolder(folder);
    EXPECT_FALSE(inputs.collapsed.contains(folder.id()));
}

TEST_F(ChangeListTest, OpeningAMissingWorkingFileGivesItsSentence)
{
    // A runner of its own, connected to no pane; its reports go to the same list of messages.
    ChangeActionRunner plain(model.get(), &window, [] { return true; });
    QObject::connect(&plain, &ChangeActionRunner::reported,
                     [this](std::optional<QString> message) { messages << message.value_or(QString()); });
    plain.openFile(repository.path + QStringLiteral("/no-such-file.txt"));
    // settle() watches the fixture's runner, so this one needs its own wait.
    ASSERT_TRUE(waitUntil([&] { return !plain.working(); }));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().startsWith(u"Working file is unavailable")) << messages.last().toStdString();
}

TEST_F(ChangeListTest, TitleCountersEmptyStateAndGroupChips)
{
    // Taken from the model, so the test does not depend on how many changes the fixture makes.
    const qsizetype all = model->snapshot()->changes.size();
    EXPECT_EQ(pane->titleText(), QString::number(all) + QStringLiteral(" changed files"));
    inputs.filter.text = QStringLiteral("nothing-matches");
    pane->setInputs(inputs);
    // With a filter the title gives the shown count out of the total.
    EXPECT_EQ(pane->titleText(), QStringLiteral("0 of ") + QString::number(all) + QStringLiteral(" files"));
    EXPECT_EQ(pane->emptyText(), QStringLiteral("No matching files."));
    // isHidden() tells whether the button itself was hidden, whatever the state of the widgets
    // around it.
    EXPECT_FALSE(pane->emptyClearButton()->isHidden());
    pane->emptyClearButton()->click();
    // The click reaches inputs through filterChanged, which shows that the pane reported the
    // cleared filter.
    EXPECT_TRUE(inputs.filter.text.isEmpty());
    // Tapping the chosen group returns to all.
    pane->groupChip(ChangeGroup::staged)->click();
    EXPECT_EQ(inputs.filter.group, ChangeGroup::staged);
    pane->groupChip(ChangeGroup::staged)->click();
    EXPECT_EQ(inputs.filter.group, ChangeGroup::all);
    // Toggling a kind twice leaves the kinds as they were.
    pane->toggleKind(ChangeKind::modified);
    pane->toggleKind(ChangeKind::modified);
    EXPECT_TRUE(inputs.filter.kinds.isEmpty());
    // A clean worktree.
    inputs.changes.clear();
    // The filter is reset as well, because the text for an empty list depends on it: with a filter
    // it would speak of missing matches instead of a clean tree.
    inputs.filter = {};
    pane->setInputs(inputs);
    EXPECT_EQ(pane->titleText(), QStringLiteral("0 changed files"));
    EXPECT_EQ(pane->emptyText(), QStringLiteral("Working tree clean"));
    EXPECT_TRUE(pane->emptyClearButton()->isHidden());
}

TEST_F(ChangeListTest, RowButtonsDoNothingWhileBusy)
{
    const int row = pane->list()->rowsModel()->indexOfKey(find(QStringLiteral("fresh.txt"), ChangeScope::untracked).id());
    ASSERT_GE(row, 0);
    const QRect rect = pane->list()->visualRect(pane->list()->rowsModel()->index(row));
    QTest::mouseMove(pane->list()->viewport(), rect.center());
    // The move is also sent straight to the viewport, so the hover does not depend on where the
    // real cursor is.
    QMouseEvent move(QEvent::MouseMove, rect.center(), pane->list()->viewport()->mapToGlobal(rect.center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pane->list()->viewport(), &move);
    const auto buttons = pane->list()->rowButtons(row);
    ASSERT_EQ(buttons.size(), 2);  // discard, stage
    EXPECT_EQ(buttons[0].label, QStringLiteral("Discard changes…"));
    EXPECT_EQ(buttons[1].label, QStringLiteral("Stage file"));
    // Only the flag is set; runner and model are idle, so it alone has to stop the click.
    inputs.busy = true;
    pane->setInputs(inputs);
    // The rectangle was taken before the flag was set, so the click lands where the stage button
    // was.
    QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, buttons[1].rect.center());
    // Leaves time for an action that would start late; checking at once could miss it.
    nothingMoreWithin(std::chrono::milliseconds(30));
    EXPECT_FALSE(runner->working());
    EXPECT_TRUE(has(QStringLiteral("fresh.txt"), ChangeScope::untracked));
}

// Persistent indexes are what keep a selection in place, and a model reset would invalidate them.
// The test therefore counts resets while rows are added, removed and moved to another scope.
TEST(ChangeListModelRows, UpdatesInPlaceKeepingPersistentRows)
{
    auto file = [](const char *path, ChangeScope scope = ChangeScope::unstaged) {
        GitChange change;
        change.path = QString::fromUtf8(path);
        change.scope = scope;
        change.status = QStringLiteral("M");
        return change;
    };
    ChangeListModel model;
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    model.setRows(buildChangeRows({file("b"), file("d")}, false));
    // Row 0 is the scope header, b is row 1 and d is row 2.
    QPersistentModelIndex d(model.index(2));
    ASSERT_EQ(model.data(d, ChangeListModel::KeyRole).toString(), file("d").id());
    model.setRows(buildChangeRows({file("a"), file("b"), file("c"), file("d"), file("e")}, false));
    // With a and c added, the rows are header, a, b, c, d, e, so d moved from 2 to 4 and the index
    // followed.
    EXPECT_EQ(d.row(), 4);
    model.setRows(buildChangeRows({file("c"), file("d"), file("s", ChangeScope::staged)}, false));
    // This step removes rows around d and adds a second scope, so the key is checked instead of a
    // row number.
    EXPECT_EQ(model.data(d, ChangeListModel::KeyRole).toString(), file("d").id());
    EXPECT_EQ(resets, 0);
    QStringList keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys << model.data(model.index(i), ChangeListModel::KeyRole).toString();
    QStringList expected;
    for (const ChangeListRow &row : buildChangeRows({file("c"), file("d"), file("s", ChangeScope::staged)}, false))
        expected << changeRowKey(row);
    // The updated model must end with the same keys in the same order as a fresh build of the
    // rows.
    EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

TEST(ChangeListCounters, GroupChipsWrapInsteadOfBeingCut)
{
    QList<GitChange> changes;
    // Half of the 4000 changes are staged and half untracked, so the chips carry four-digit counts
    // and need more width.
    for (int i = 0; i < 4000; ++i) {
        GitChange change;
        change.path = QStringLiteral("f%1.txt").arg(i);
        change.scope = i % 2 ? ChangeScope::staged : ChangeScope::untracked;
        change.status = i % 2 ? QStringLiteral("A") : QStringLiteral("?");
        changes.push_back(change);
    }
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::dark, AppThemeContrast::standard));
    window.resize(600, 500);
    auto *pane = new ChangeListPane(&window);
    window.show();
    ChangeListInputs inputs;
    inputs.changes = changes;
    pane->setInputs(inputs);
    const ChangeGroup groups[] = {ChangeGroup::all, ChangeGroup::unstaged, ChangeGroup::staged};
    // The width of the file list in a wide window, a narrow one, and one with room for one line.
    for (const int width : {270, 180, 500}) {
        // The events have to run before any geometry is read, since the layout follows the new
        // size only then.
        pane->setFixedSize(width, 500);
        QApplication::processEvents();
        const QRect row = pane->countersRow()->rect();
        QList<QRect> shown;
        for (const ChangeGroup group : groups) {
            QToolButton *chip = pane->groupChip(group);
            // A chip narrower than its size hint would have its text cut.
            EXPECT_GE(chip->width(), chip->sizeHint().width()) << width << " " << chip->text().toStdString();
            EXPECT_TRUE(row.contains(chip->geometry())) << width << " " << chip->text().toStdString();
            // Comparing with the chips seen before covers each pair once.
            for (const QRect &other : std::as_const(shown))
                EXPECT_FALSE(other.intersects(chip->geometry())) << width << " " << chip->text().toStdString();
            shown.append(chip->geometry());
        }
        // Only the narrowest and the widest case fix the number of lines; at 270 either is
        // accepted.
        if (width == 180) {
            EXPECT_GT(shown[2].top(), shown[0].top()) << "the last chip goes to a second line";
        }
        if (width == 500) {
            EXPECT_EQ(shown[2].top(), shown[0].top()) << "one line when there is room";
        }
        // mapTo turns the list's origin into the pane's coordinates, so the two heights can be
        // compared.
        EXPECT_GT(pane->list()->mapTo(pane, QPoint(0, 0)).y(), pane->countersRow()->geometry().bottom())
            << "the rows start below the chips";
    }
}

TEST(ChangeListRefresh, KeepsTheCurrentRowAndTheScrollAcrossARefresh)
{
    // Files from the index firstStaged on are staged, the rest unstaged. With a count of 500 and a
    // first index of 1000, none is staged.
    auto changes = [](int count, int firstStaged) {
        QList<GitChange> list;
        for (int i = 0; i < count; ++i) {
            GitChange change;
            // Padding to four digits makes the order by name equal the order by number:
            // file0009.txt comes before file0010.txt.
            change.path = QStringLiteral("file%1.txt").arg(i, 4, 10, QLatin1Char('0'));
            change.scope = i >= firstStaged ? ChangeScope::staged : ChangeScope::unstaged;
            change.status = QStringLiteral("M");
            list.push_back(change);
        }
        return list;
    };
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    window.resize(400, 500);
    auto *pane = new ChangeListPane(&window);
    pane->resize(400, 500);
    window.show();
    ChangeListInputs inputs;
    inputs.changes = changes(500, 1000);
    pane->setInputs(inputs);
    ChangeListView *list = pane->list();
    // Row 0 is the header, so row 300 is file0299.txt, far enough from both ends to be centred.
    const QModelIndex target = list->rowsModel()->index(300);
    list->setCurrentIndex(target);
    list->scrollTo(target, QAbstractItemView::PositionAtCenter);
    QApplication::processEvents();
    const QString key = list->rowsModel()->data(list->currentIndex(), ChangeListModel::KeyRole).toString();
    const int scroll = list->verticalScrollBar()->value();
    // At a scroll of 0 the later comparisons would hold even if a refresh jumped to the top.
    ASSERT_GT(scroll, 0);
    int resets = 0;
    // Connected after the first fill, so only the refreshes below are counted.
    QObject::connect(list->rowsModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    // The same changes read again, then one change more below the current row.
    inputs.changes = changes(500, 1000);
    // The list is built anew with equal content, so rows have to be matched by key and not by
    // object.
    pane->setInputs(inputs);
    QApplication::processEvents();
    EXPECT_EQ(list->rowsModel()->data(list->currentIndex(), ChangeListModel::KeyRole).toString(), key);
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);
    // Adds file0500.txt at the end, below the current row, so neither that row nor the scroll has
    // a reason to move.
    inputs.changes = changes(501, 1000);
    pane->setInputs(inputs);
    QApplication::processEvents();
    EXPECT_EQ(list->rowsModel()->data(list->currentIndex(), ChangeListModel::KeyRole).toString(), key);
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);
    // Files moving to another scope above keep the current row's identity.
    inputs.changes = changes(501, 490);
    // Files 490 to 500, eleven of them, become staged while file0299.txt stays unstaged. Its row
    // number may change, so its key is compared and the scroll is not.
    pane->setInputs(inputs);
    EXPECT_EQ(list->rowsModel()->data(list->currentIndex(), ChangeListModel::KeyRole).toString(), key);
    EXPECT_EQ(resets, 0);
}

}  // namespace
}  // namespace quorl
