/*
 * Drives the workspace manager, its name dialog and the workspace bar through their widgets on a
 * real settings store, then compares what is shown, what the store holds and often what its file
 * holds. ManagerFixture opens the manager in a detached coroutine that keeps the answer in result
 * and then sets closed; tests click by object name and wait for a condition instead of a fixed
 * time. Its file panels are coroutines that return answers set beforehand, so an answer has to be
 * in place before the click that asks for it. The other two fixtures do the same for the name
 * dialog and the bar.
 */
#include "../../app/windows/store_fixture.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"
#include "core/storage/secure_file.h"
#include "features/navigation/presentation/workspace_bar.h"
#include "features/navigation/presentation/workspace_manager.h"
#include "features/navigation/presentation/workspace_name_dialog.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/platform/file_panels.h"
#include "shared/theme/app_theme_builder.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/shots.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// The settings file as written: its decrypted JSON.
Json savedSettings(const GitWorkspace &store)
{
    // Read through a SecureFile of its own and not through the store, so a change that exists only
    // in memory fails the comparison. When there is no text to read the result is an empty object.
    const std::optional<QString> text = SecureFile(store.settingsFile(), u"preferences"_s).readNow();
    return text ? parseJson(text->toUtf8()) : Json::object();
}

// The saved workspaces by id: name and colour.
QMap<QString, std::pair<QString, qint64>> savedWorkspaces(const GitWorkspace &store)
{
    QMap<QString, std::pair<QString, qint64>> found;
    const Json settings = savedSettings(store);
    // Without a list the map stays empty. A missing name reads as an empty string and a missing
    // colour as 0, so incomplete entries show up as a mismatch.
    if (const Json *list = jsonMember(settings, "workspaces"); list && list->is_array()) {
        for (const Json &workspace : *list)
            found.insert(jsonString(workspace, "id").value_or(QString()),
                         {jsonString(workspace, "name").value_or(QString()), jsonInt(workspace, "color").value_or(0)});
    }
    return found;
}

// A file that cannot be opened gives empty bytes, the same as an empty file. A caller that keeps
// the result as a baseline has to check that it is not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The shown dialog of that type below parent, once there is one.
template<typename T>
T *shownChild(QWidget *parent, const QString &name = {})
{
    // Polls until a match is visible, as a dialog may appear only after some events have run.
    // Hidden ones are skipped because an answered dialog can still be a child of its parent. With
    // several matches the last one wins, and after a timeout the result is null, so callers check
    // it.
    T *found = nullptr;
    waitUntil([&] {
        for (T *dialog : parent->findChildren<T *>())
            if (dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name))
                found = dialog;
        return found != nullptr;
    });
    return found;
}

// An action that ends at once, for tests that only care whether it was started.
QCoro::Task<> nothing() { co_return; }

// Owns everything an open manager refers to. The callbacks handed to the manager capture this
// fixture, so the dialog has to be closed before the fixture is destroyed, which TearDown sees to.
struct ManagerFixture : ::testing::Test {
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(1000, 720);
        window.show();
    }

    void TearDown() override
    {
        // Released first: a pickOpen that is still looping would keep its action running, and a
        // busy manager cannot be closed.
        holdPanel = false;
        if (manager && manager->isVisible() && !manager->busy())
            manager->reject();
        // closed starts out true, so a test that never opened the manager does not wait here.
        // Otherwise this gives the detached coroutine up to two seconds to write its last fields.
        waitUntil([&] { return closed; }, std::chrono::seconds(2));
    }

    GitWorkspace &store() { return *fixture.workspace; }

    void open(QString workspaceId = u"default"_s)
    {
        WorkspaceManagerInputs inputs;
        inputs.store = fixture.workspace.get();
        inputs.workspaceId = workspaceId;
        inputs.openRepository = [this] { ++openRepositoryCalls; };
        inputs.pickSave = [this](QString suggested) -> QCoro::Task<std::optional<QString>> {
            // The capture lives in the lambda object and self in the coroutine's frame, so self
            // remains usable after a suspension even if the lambda is gone. The other coroutines
            // here follow the same pattern.
            ManagerFixture *self = this;
            self->suggestedNames.append(suggested);
            const std::optional<QString> path = self->saveAnswer;
            co_return path;
        };
        inputs.pickOpen = [this]() -> QCoro::Task<std::optional<QString>> {
            ManagerFixture *self = this;
            ++self->openAsked;
            // Keeps the import action running for as long as a test wants, checking every 5 ms.
            // openAnswer is read after the loop, so it can still be changed while the panel is
            // held.
            while (self->holdPanel)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            const std::optional<QString> path = self->openAnswer;
            co_return path;
        };
        // Captures nothing and takes everything as parameters, because this lambda is a local of
        // open() and the coroutine goes on after open() has returned. Parameters are copied into
        // the coroutine's frame and last as long as it does.
        auto showing = [](ManagerFixture *self, WorkspaceManagerInputs inputs) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> shown = showWorkspaceManager(&self->window, std::move(inputs));
            self->result = co_await shown;
            self->closed = true;
        };
        // Cleared before the coroutine starts, because the coroutine is what sets it to true
        // again.
        closed = false;
        // A test may open the manager several times, and a closed one can still be a child of the
        // window. Remembering it lets the loop below pick the new dialog.
        const QPointer<WorkspaceManager> previous = manager;
        detach(showing(this, std::move(inputs)));
        manager = nullptr;
        for (WorkspaceManager *made : window.findChildren<WorkspaceManager *>())
            if (made != previous)
                manager = made;
        ASSERT_TRUE(manager);
        ASSERT_TRUE(waitUntil([&] { return manager->isVisible(); }));
    }

    // Finds only widgets that would be visible if the manager were, so controls on a page that is
    // not showing do not count. An empty name matches by type alone. The result is null once the
    // manager is gone, as the QPointer then reads null.
    template<typename T = QWidget>
    T *find(const QString &name = {}) const
    {
        if (!manager)
            return nullptr;
        for (T *found : manager->findChildren<T *>(name))
            if (found->isVisibleTo(manager))
                return found;
        return nullptr;
    }
    // A failed ASSERT leaves only this helper and not the test that called it, so the name in the
    // message tells which click went wrong.
    void click(const QString &name)
    {
        auto *button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }
    // A button that is missing or hidden counts as not enabled, so a false result does not prove
    // that it exists.
    bool enabled(const QString &name) const
    {
        auto *button = find<QAbstractButton>(name);
        return button && button->isEnabled();
    }
    QString text(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    // The banner's sentence: the error, else the notice, else empty.
    QString banner() const
    {
        QWidget *card = find(u"workspace-banner"_s);
        if (!card)
            return {};
        const QString error = text(u"workspace-error"_s);
        return error.isEmpty() ? text(u"workspace-notice"_s) : error;
    }
    void showPage(WorkspaceSettingsPage page)
    {
        const QString key = page == WorkspaceSettingsPage::projects   ? u"workspace-page-projects"_s
                            : page == WorkspaceSettingsPage::accounts ? u"workspace-page-accounts"_s
                                                                      : u"workspace-page-workspace"_s;
        auto *segment = find<QAbstractButton>(key);
        ASSERT_TRUE(segment) << key.toStdString();
        segment->click();
        // The page in the manager's data tells that the switch has happened. The short wait after
        // it lets events queued by the switch run before a test looks for widgets.
        ASSERT_TRUE(waitUntil([&] { return manager->data().page == page; }));
        QTest::qWait(10);
    }
    // Answers the name dialog with a name and a palette position (0: keep the colour).
    void answerName(const QString &name, int colorPosition = 0, bool create = false)
    {
        auto *dialog = shownChild<WorkspaceNameDialog>(manager);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), create ? u"New workspace"_s : u"Edit workspace"_s);
        // The dialog may already hold a name; with all of it selected the first key replaces it
        // instead of adding to it.
        dialog->nameField()->selectAll();
        QTest::keyClicks(dialog->nameField(), name);
        // Positions count from 1 so that 0 can mean no click: 3 presses colorButton(2).
        if (colorPosition > 0)
            dialog->colorButton(std::size_t(colorPosition - 1))->click();
        ASSERT_TRUE(dialog->confirmButton()->isEnabled());
        dialog->confirmButton()->click();
    }
    // False when the manager no longer exists, so waiting for idle() cannot succeed on a dialog
    // that has been destroyed.
    bool idle() const { return manager && !manager->busy(); }

    // Destroyed last, as it is declared first: the window and any manager still below it go before
    // the store they use.
    StoreFixture fixture;
    TempDir files;
    QWidget window;
    QPointer<WorkspaceManager> manager;
    std::optional<QString> result;
    bool closed = true;
    int openRepositoryCalls = 0;
    int openAsked = 0;
    bool holdPanel = false;
    std::optional<QString> saveAnswer;
    std::optional<QString> openAnswer;
    QStringList suggestedNames;
};

TEST_F(ManagerFixture, RenamesAndRecoloursInPlaceAndCreatesAWorkspaceThatItClosesWith)
{
    open();
    EXPECT_EQ(manager->data().page, WorkspaceSettingsPage::projects) << "the manager opens on the projects";
    EXPECT_EQ(text(u"workspace-manager-name"_s), u"Personal"_s);
    EXPECT_EQ(manager->shape(), WorkspaceManager::Shape::settings);
    // The window of 1000 by 720 leaves room for the full size; a narrower window is tried in
    // another test.
    EXPECT_EQ(manager->size(), QSize(780, 580));
    saveShot(manager, u"workspace-manager-projects"_s);

    click(u"rename-workspace"_s);
    auto *rename = shownChild<WorkspaceNameDialog>(manager);
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->nameField()->text(), u"Personal"_s);
    EXPECT_EQ(rename->confirmButton()->text(), u"Save"_s);
    saveShot(rename, u"workspace-name-dialog-edit"_s);
    // Typed with two spaces on either side and stored as "Home". Position 3 is the third swatch,
    // whose colour is 0xFF66BFA3.
    answerName(u"  Home  "_s, 3);
    // idle() alone could already hold before the action starts, so the wait also asks for the new
    // name.
    ASSERT_TRUE(waitUntil([&] { return idle() && store().workspaces().find(u"default"_s)->name == u"Home"_s; }));
    EXPECT_EQ(store().workspaces().find(u"default"_s)->color, 0xFF66BFA3u);
    EXPECT_EQ(savedWorkspaces(store()).value(u"default"_s), std::make_pair(u"Home"_s, qint64(0xFF66BFA3)));
    EXPECT_TRUE(manager->isVisible()) << "renaming keeps the manager open";
    EXPECT_EQ(text(u"workspace-manager-name"_s), u"Home"_s);
    EXPECT_EQ(banner(), QString());

    click(u"new-workspace"_s);
    auto *create = shownChild<WorkspaceNameDialog>(manager);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->nameField()->text(), QString());
    // The create dialog starts from this colour, and position 0 in answerName leaves it alone, so
    // the new workspace must get exactly it.
    EXPECT_EQ(create->data().color, newWorkspaceColor);
    EXPECT_EQ(create->confirmButton()->text(), u"Create workspace"_s);
    saveShot(create, u"workspace-name-dialog-new"_s);
    answerName(u"Side projects"_s, 0, true);
    // Creating differs from renaming here: the manager closes and hands the new id to its caller
    // in result.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    ASSERT_TRUE(result);
    const WorkspaceProfile *made = store().workspaces().find(*result);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, u"Side projects"_s);
    EXPECT_EQ(made->color, newWorkspaceColor);
    EXPECT_EQ(savedWorkspaces(store()).value(*result), std::make_pair(u"Side projects"_s, qint64(newWorkspaceColor)));
}

TEST_F(ManagerFixture, ExportsAPrivateFileThatAnotherInstallationImports)
{
    open();
    showPage(WorkspaceSettingsPage::workspace);
    saveShot(manager, u"workspace-manager-workspace"_s);
    const QString path = files.file(u"out/quorl-workspaces.json"_s);
    // The export goes into a folder that must exist first, so it is made before the button is
    // clicked.
    makePrivateFolder(files.file(u"out"_s));
    saveAnswer = path;
    click(u"export-workspaces"_s);
    ASSERT_TRUE(waitUntil([&] { return idle() && !banner().isEmpty(); }));
    EXPECT_EQ(suggestedNames, QStringList{u"quorl-workspaces.json"_s});
    // The store fixture brings three workspaces, with the ids default, work and open-source.
    EXPECT_EQ(banner(), u"Exported 3 workspaces to "_s + path + u". Tokens are not included."_s);
    // The mask keeps the nine permission bits; 0600 is read and write for the owner and nothing
    // for group and others.
    EXPECT_EQ(modeOf(path) & 0777, 0600u) << "logins, hosts and key paths are readable by this user only";
    const Json exported = parseJson(fileBytes(path));
    EXPECT_EQ(jsonString(exported, "format"), u"quorl-workspace-metadata"_s);
    saveShot(manager, u"workspace-manager-notice"_s);

    // The other installation: a workspace and a project of its own, then this export on top.
    StoreFixture other;
    const WorkspaceProfile team = runTask(other.workspace->createWorkspace(u"Team"_s, 0xFFCB86BC));
    const QString foreign = files.file(u"out/team.json"_s);
    // This export also holds the workspaces that the second store fixture started with, which is
    // why the import has to tell known ids from new ones.
    writeFileAtomically(foreign, other.workspace->exportMetadata().toUtf8());
    openAnswer = foreign;
    click(u"import-workspaces"_s);
    // The export notice is still showing when the import starts, so a banner that is merely not
    // empty would end the wait too early. It has to be another text.
    ASSERT_TRUE(waitUntil([&] {
        return idle() && banner() != u"Exported 3 workspaces to "_s + path + u". Tokens are not included."_s
               && !banner().isEmpty();
    }));
    // Four workspaces are in the file, but three of them have ids this store already knows and
    // bring nothing new. Only "Team" counts as imported.
    EXPECT_TRUE(banner().startsWith(u"Imported 1 workspace, added projects or accounts to 0 existing workspaces."_s))
        << banner().toStdString();
    ASSERT_TRUE(store().workspaces().contains(team.id));
    EXPECT_EQ(savedWorkspaces(store()).value(team.id), std::make_pair(u"Team"_s, qint64(0xFFCB86BC)));

    // Once more: nothing new.
    click(u"import-workspaces"_s);
    // The same file is chosen again through the unchanged openAnswer. "Team" is known by now, so
    // nothing is left to add.
    ASSERT_TRUE(waitUntil([&] { return idle() && banner().startsWith(u"Nothing new to import"_s); }));
}

TEST_F(ManagerFixture, RefusesDamagedForeignAndOversizedImportsWithTheirSentenceAndChangesNothing)
{
    // Written once so that the file exists; every refusal must leave these bytes alone.
    runTask(store().updateWorkspace(u"default"_s, u"Personal"_s, 0xFF7292F5));
    const QByteArray before = fileBytes(store().settingsFile());
    // An unreadable file would also give empty bytes, and the comparisons below would then hold
    // without proving anything.
    ASSERT_FALSE(before.isEmpty());
    const QByteArray valid = store().exportMetadata().toUtf8();
    QByteArray exactly = valid;
    // JSON allows spaces after the value, so the padded export still parses. It is exactly
    // importLimit bytes long, and the one extra space in the first case puts it a single byte
    // over.
    exactly.append(QByteArray(WorkspaceManager::importLimit - valid.size(), ' '));
    struct Case {
        const char *name;
        QByteArray bytes;
        QString sentence;
    };
    // Each case fails at a different check. Text that does not parse, a foreign format and bytes
    // that are not UTF-8 share one sentence, while the right format with version 2 or with an
    // empty list gets its own. In the UTF-8 case the format and version are right and only the
    // name holds two bytes that UTF-8 never uses, so the encoding itself has to be checked.
    const std::vector<Case> cases{
        {"over 4 MiB", exactly + ' ', u"The workspace export is larger than 4 MiB."_s},
        {"not JSON", "workspaces: all of them", u"This file is not an quorl workspace export."_s},
        {"another format", R"({"format":"palette","version":1})", u"This file is not an quorl workspace export."_s},
        {"not UTF-8", QByteArray(R"({"format":"quorl-workspace-metadata","version":1,"name":")") + "\xff\xfe" + "\"}",
         u"This file is not an quorl workspace export."_s},
        {"a newer version", R"({"format":"quorl-workspace-metadata","version":2})",
         u"This export uses format version 2, which this quorl cannot read. Update quorl first."_s},
        {"no workspaces",
         R"({"format":"quorl-workspace-metadata","version":1,"exportedAt":"2026-01-01T00:00:00Z","workspaces":[],)"
         R"("projects":[],"accounts":[],"chatLinks":[]})",
         u"The workspace export is damaged: it has no workspaces."_s},
    };
    open();
    showPage(WorkspaceSettingsPage::workspace);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.write(QString::fromLatin1(c.name) + u".json"_s, c.bytes);
        openAnswer = path;
        // Taken before the first click, as openAsked runs on through all cases. Each case asks
        // twice, once for the click and once for Retry, hence the + 2 below.
        const int asked = openAsked;
        click(u"import-workspaces"_s);
        ASSERT_TRUE(waitUntil([&] { return idle() && !banner().isEmpty(); }));
        EXPECT_EQ(banner(), c.sentence);
        EXPECT_TRUE(find(u"workspace-retry"_s)) << "a failure offers Retry";
        EXPECT_EQ(fileBytes(store().settingsFile()), before) << "nothing was written";
        EXPECT_EQ(store().workspaces().size(), 3);
        // Retry runs the whole action again, the file panel included.
        click(u"workspace-retry"_s);
        // The sentence is the same before and after the retry, so the banner cannot show that the
        // action ran again; the count of panels can.
        ASSERT_TRUE(waitUntil([&] { return idle() && openAsked == asked + 2; }));
        EXPECT_EQ(banner(), c.sentence);
    }
    saveShot(manager, u"workspace-manager-error"_s);

    // Exactly 4 MiB is read.
    openAnswer = files.write(u"exactly.json"_s, exactly);
    click(u"import-workspaces"_s);
    // The file is this store's own export, so a successful read ends with the notice that nothing
    // is new and not with an error.
    ASSERT_TRUE(waitUntil([&] { return idle() && banner().startsWith(u"Nothing new to import"_s); }))
        << banner().toStdString();

    // A cancelled panel ends the action quietly and clears what the banner showed.
    openAnswer.reset();
    saveAnswer.reset();
    // Each pass first causes an error with "[]", which is valid JSON but no export, so there is a
    // banner to clear. Then the panel is cancelled, once for the import and once for the export.
    for (const QString &key : {u"import-workspaces"_s, u"export-workspaces"_s}) {
        openAnswer = files.write(u"bad.json"_s, "[]");
        click(u"import-workspaces"_s);
        ASSERT_TRUE(waitUntil([&] { return idle() && !banner().isEmpty(); }));
        // An empty answer is what a cancelled panel returns. saveAnswer was emptied before the
        // loop for the same reason.
        openAnswer.reset();
        click(key);
        ASSERT_TRUE(waitUntil([&] { return idle() && banner().isEmpty(); })) << key.toStdString();
        EXPECT_FALSE(manager->data().error);
        EXPECT_FALSE(manager->data().notice);
    }
}

TEST_F(ManagerFixture, RunsOneActionAtATimeAndStaysOpenMeanwhile)
{
    open();
    showPage(WorkspaceSettingsPage::workspace);
    // Set before the click, since pickOpen looks at it as soon as it is asked.
    holdPanel = true;
    click(u"import-workspaces"_s);
    // Waiting for both makes sure the action is inside the held panel and not merely about to
    // start.
    ASSERT_TRUE(waitUntil([&] { return manager->busy() && openAsked == 1; }));
    for (const QString &key : {u"export-workspaces"_s, u"import-workspaces"_s, u"remove-workspace"_s,
                               u"rename-workspace"_s, u"new-workspace"_s, u"close-workspace-settings"_s})
        EXPECT_FALSE(enabled(key)) << key.toStdString();
    EXPECT_TRUE(find<ProgressEdge>()->isBusy());
    // A second action is dropped, not queued.
    int secondRan = 0;
    manager->run([&secondRan] {
        ++secondRan;
        return nothing();
    });
    QTest::keyClick(manager, Qt::Key_Escape);
    manager->reject();
    // Leaves time for a close that was only queued to take effect, so that the next check would
    // notice it.
    QTest::qWait(20);
    EXPECT_TRUE(manager->isVisible()) << "neither Escape nor a close ends a running action";
    holdPanel = false;
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // Checked after the first action has ended: an action that had been queued would have had its
    // turn by now.
    EXPECT_EQ(secondRan, 0);
    EXPECT_EQ(banner(), QString()) << "a cancelled panel leaves no notice";
    // The same key that was ignored during the action closes the manager now that it is idle.
    QTest::keyClick(manager, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(result) << "closing without creating switches nothing";
}

TEST_F(ManagerFixture, RemovesAWorkspaceOnlyWhenAnotherIsLeftAndShowsAWorkspaceRemovedElsewhere)
{
    // One workspace: its removal is refused in the page.
    runTask(store().removeWorkspace(u"work"_s));
    runTask(store().removeWorkspace(u"open-source"_s));
    open();
    showPage(WorkspaceSettingsPage::workspace);
    EXPECT_FALSE(enabled(u"remove-workspace"_s));
    EXPECT_EQ(text(u"remove-workspace-description"_s), u"Keep at least one workspace. Create another first."_s);

    // A second workspace made elsewhere enables it.
    const WorkspaceProfile spare = runTask(store().createWorkspace(u"Spare"_s, 0xFF8C9BAA));
    // The page learns of the new workspace from the store; the test neither reopens the manager
    // nor switches pages.
    ASSERT_TRUE(waitUntil([&] { return enabled(u"remove-workspace"_s); }));
    EXPECT_TRUE(text(u"remove-workspace-description"_s).startsWith(u"Removes its project and account links"_s));
    click(u"remove-workspace"_s);
    auto *confirm = shownChild<ConfirmActionDialog>(manager);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->windowTitle(), u"Remove Personal?"_s);
    EXPECT_EQ(confirm->confirmButton()->objectName(), u"confirm-remove-workspace"_s);
    EXPECT_EQ(confirm->confirmButton()->text(), u"Remove workspace"_s);
    saveShot(confirm, u"workspace-remove-confirmation"_s);
    // While the removal completes the dialog says it is finishing.
    std::optional<WorkspaceManager::Shape> shapeOnRemoval;
    // Records the manager's shape at the first change the store reports after the confirmation.
    // Later changes must not overwrite it, as the manager may have moved on by then. The manager
    // is the context object, so the connection also ends if it is destroyed.
    const QMetaObject::Connection watching = QObject::connect(&store(), &GitWorkspace::changed, manager, [&] {
        if (!shapeOnRemoval)
            shapeOnRemoval = manager->shape();
    });
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // The slot writes to a local variable, and the store goes on changing below, so the connection
    // is ended here.
    QObject::disconnect(watching);
    EXPECT_EQ(shapeOnRemoval, WorkspaceManager::Shape::finishing);
    EXPECT_FALSE(result) << "a removal closes with nothing";
    EXPECT_FALSE(store().workspaces().contains(u"default"_s));
    // Read from the file: "default" is gone there as well, and only the spare one is left.
    EXPECT_EQ(savedWorkspaces(store()).keys(), QStringList{spare.id});

    // Removed in another window while the manager is idle.
    runTask(store().createWorkspace(u"Other"_s, 0xFF8C9BAA));
    open(spare.id);
    runTask(store().removeWorkspace(spare.id));
    // With no action running the manager goes straight to the alert; the finishing shape belongs
    // to the case further down.
    ASSERT_TRUE(waitUntil([&] { return manager->shape() == WorkspaceManager::Shape::removed; }));
    EXPECT_EQ(text(u"workspace-removed-text"_s),
              u"This workspace was removed in another window. Choose an existing workspace to manage."_s);
    saveShot(manager, u"workspace-manager-removed"_s);
    click(u"workspace-removed-close"_s);
    ASSERT_TRUE(waitUntil([&] { return closed; }));

    // Removed elsewhere while an action runs: finishing, then the alert once the action ends.
    const WorkspaceProfile late = runTask(store().createWorkspace(u"Late"_s, 0xFF8C9BAA));
    open(late.id);
    showPage(WorkspaceSettingsPage::workspace);
    holdPanel = true;
    click(u"import-workspaces"_s);
    ASSERT_TRUE(waitUntil([&] { return manager->busy(); }));
    // Removed through the store itself while the import waits in its panel, as another window
    // would do it.
    runTask(store().removeWorkspace(late.id));
    // Not waited for: the manager has to have followed the store by the time the removal returns.
    // The alert must hold back until the running action ends.
    EXPECT_EQ(manager->shape(), WorkspaceManager::Shape::finishing);
    EXPECT_EQ(text(u"workspace-finishing-text"_s), u"Finishing…"_s);
    holdPanel = false;
    ASSERT_TRUE(waitUntil([&] { return manager->shape() == WorkspaceManager::Shape::removed; }));
}

TEST_F(ManagerFixture, FollowsItsWidthAndHandsTheRepositoryDialogOn)
{
    window.resize(560, 600);
    open();
    // 560 less 20 px on either side gives 520.
    EXPECT_EQ(manager->width(), 520) << "20 px from the window's edges";
    EXPECT_FALSE(manager->isWide());
    EXPECT_TRUE(find(u"new-workspace-compact"_s));
    EXPECT_FALSE(find(u"new-workspace"_s));
    showPage(WorkspaceSettingsPage::workspace);
    auto *exportButton = find<QPushButton>(u"export-workspaces"_s);
    ASSERT_TRUE(exportButton);
    auto *row = find(u"export-workspaces-row"_s);
    // The button's top edge is expressed in the row's coordinates. Beside its text it would start
    // in the upper half, and below the text it starts past the middle.
    EXPECT_GT(exportButton->mapTo(row, QPoint()).y(), row->height() / 2) << "narrow: the button sits under its text";
    saveShot(manager, u"workspace-manager-narrow"_s);

    showPage(WorkspaceSettingsPage::accounts);
    EXPECT_TRUE(find(u"workspace-accounts-page"_s));
    showPage(WorkspaceSettingsPage::projects);
    auto *add = find<QPushButton>(u"add-repository"_s);
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    // Adding a repository ends the manager: it closes without a workspace id and the callback from
    // open() runs once.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(openRepositoryCalls, 1);
    EXPECT_FALSE(result);
}

// ---- the name dialog ----

struct NameDialogFixture : ::testing::Test {
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::dark, AppThemeContrast::standard));
        window.resize(600, 400);
        window.show();
    }

    // Opens the dialog, lets act work on it and returns its answer, or nothing when it was
    // cancelled. act has to close the dialog, as the wait at the end depends on that; if no answer
    // arrives in time the result is nothing as well.
    std::optional<WorkspaceNameChoice> ask(QString name, quint32 color,
                                           const std::function<void(WorkspaceNameDialog &)> &act)
    {
        // The outer optional tells whether the coroutine has finished and the inner one is the
        // dialog's answer, so a cancel can be told from no answer yet. It is shared because the
        // detached coroutine could outlive this call when the wait times out.
        auto answer = std::make_shared<std::optional<std::optional<WorkspaceNameChoice>>>();
        auto asking = [](QWidget *parent, QString name, quint32 color,
                         std::shared_ptr<std::optional<std::optional<WorkspaceNameChoice>>> answer) -> QCoro::Task<> {
            QCoro::Task<std::optional<WorkspaceNameChoice>> shown = askWorkspaceName(parent, name, color, false);
            *answer = co_await shown;
        };
        detach(asking(&window, std::move(name), color, answer));
        auto *dialog = shownChild<WorkspaceNameDialog>(&window);
        EXPECT_TRUE(dialog);
        if (dialog)
            act(*dialog);
        waitUntil([&] { return answer->has_value(); });
        return answer->value_or(std::nullopt);
    }

    QWidget window;
};

TEST_F(NameDialogFixture, AnswersTheTrimmedNameAndTheColourOnlyWhileANameIsTyped)
{
    struct Case {
        const char *name;
        QString typed;
        bool enabled;
        std::optional<QString> answered;
    };
    // A name of spaces only trims to nothing and keeps the button disabled. 85 letters are cut to
    // 80 and still accepted, so the limit shortens the name and does not refuse it.
    const std::vector<Case> cases{
        {"spaces only", u"   "_s, false, std::nullopt},
        {"surrounding spaces", u"  Clients  "_s, true, u"Clients"_s},
        {"past the limit", QString(85, u'x'), true, QString(80, u'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<WorkspaceNameChoice> choice = ask(u""_s, 0xFF7292F5, [&](WorkspaceNameDialog &dialog) {
            EXPECT_EQ(dialog.focusWidget(), dialog.nameField()) << "the name field has the focus";
            QTest::keyClicks(dialog.nameField(), c.typed);
            EXPECT_EQ(dialog.confirmButton()->isEnabled(), c.enabled);
            // With the button disabled Return must not answer the dialog, which is why that case
            // has to reject it afterwards to let ask() end.
            QTest::keyClick(dialog.nameField(), Qt::Key_Return);
            if (!c.enabled)
                dialog.reject();
        });
        EXPECT_EQ(choice ? std::optional<QString>(choice->name) : std::nullopt, c.answered);
    }

    // A colour from elsewhere is kept unless another is chosen; the marked swatch follows the choice.
    const std::optional<WorkspaceNameChoice> kept = ask(u"Imported"_s, 0xFF123456, [](WorkspaceNameDialog &dialog) {
        for (std::size_t i = 0; i < workspaceColors.size(); ++i)
            EXPECT_FALSE(dialog.colorButton(i)->property("marked").toBool());
        // Tool tips count from 1 while the index counts from 0.
        EXPECT_EQ(dialog.colorButton(1)->toolTip(), u"Workspace color 2"_s);
        dialog.confirmButton()->click();
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->color, 0xFF123456u);
    const std::optional<WorkspaceNameChoice> chosen = ask(u"Imported"_s, 0xFF123456, [](WorkspaceNameDialog &dialog) {
        dialog.colorButton(4)->click();
        EXPECT_TRUE(waitUntil([&] { return dialog.colorButton(4)->property("marked").toBool(); }));
        saveShot(&dialog, u"workspace-name-dialog-dark"_s);
        dialog.confirmButton()->click();
    });
    ASSERT_TRUE(chosen);
    // The colour of the swatch at index 4, the one that was clicked.
    EXPECT_EQ(chosen->color, 0xFF8C9BAAu);
    EXPECT_FALSE(ask(u"Work"_s, 0xFF7292F5, [](WorkspaceNameDialog &dialog) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
    })) << "Escape answers nothing";
}

// ---- the bar ----

struct BarFixture : ::testing::Test {
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(900, 640);
        window.show();
    }

    void TearDown() override
    {
        // Managers opened from the bar sit somewhere below the window, and findChildren searches
        // all levels. They are closed while the store and the fixture they use still exist.
        for (WorkspaceManager *shown : window.findChildren<WorkspaceManager *>())
            if (shown->isVisible())
                shown->reject();
        QTest::qWait(10);
    }

    WorkspaceBar *makeBar(bool switchable = true, int width = 360)
    {
        WorkspaceBarInputs inputs;
        inputs.store = fixture.workspace.get();
        inputs.workspaceId = u"default"_s;
        // Leaving switchTo empty is how a page says that it cannot switch at the moment; the bar
        // then disables its switcher.
        if (switchable)
            inputs.switchTo = [this](QString id) { switched.append(id); };
        // The window owns the bar, so a test need not delete it. The QPointer turns null if the
        // bar goes earlier.
        bar = new WorkspaceBar(std::move(inputs), &window);
        bar->setGeometry(0, 0, width, 32);
        bar->show();
        return bar;
    }
    // Chooses an option of the switcher's list as a click does.
    void choose(const QString &id)
    {
        AppSelectBase *select = bar->switcher();
        // The keys of the list carry a prefix before the workspace id. An unknown id gives -1,
        // which the next check reports.
        const qsizetype row = select->rowKeys().indexOf(u"workspace-option-"_s + id);
        ASSERT_GE(row, 0) << id.toStdString();
        select->openPopup();
        ASSERT_TRUE(select->isPopupOpen());
        QWidget *list = select->popup()->findChild<QScrollArea *>()->widget();
        // Rows are 46 px high and begin 4 px below the top, and 23 more reach the middle of one:
        // row 1 is clicked at 4 + 46 + 23 = 73.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 4 + 46 * int(row) + 23));
    }
    // Every repository gets its own path from the workspace id and a number, so none of them is
    // taken for one that exists already. The awaited link makes sure the membership is stored
    // before the bar counts it.
    void addProjects(const QString &workspaceId, int count)
    {
        for (int i = 0; i < count; ++i) {
            GitRepository repository;
            repository.path = files.file(workspaceId + u"/repo-"_s + QString::number(i));
            repository.commonDir = repository.path + u"/.git"_s;
            const ProjectProfile project = fixture.workspace->attachRepository(repository, workspaceId);
            runTask(fixture.workspace->linkProject(workspaceId, project.id));
        }
    }

    StoreFixture fixture;
    TempDir files;
    QWidget window;
    QPointer<WorkspaceBar> bar;
    QStringList switched;
};

TEST_F(BarFixture, ListsEveryWorkspaceWithItsProjectCountAndSwitchesOnAChoice)
{
    addProjects(u"work"_s, 1);
    addProjects(u"open-source"_s, 2);
    makeBar();
    ASSERT_TRUE(waitUntil([&] { return bar->switcher()->rowKeys().size() == 3; }));
    EXPECT_EQ(bar->switcher()->displayText(), u"Personal"_s);
    EXPECT_EQ(bar->projectCount()->text(), u"0 projects"_s);
    EXPECT_TRUE(bar->isWide());
    EXPECT_TRUE(bar->caption()->isVisibleTo(bar));
    saveShot(bar, u"workspace-bar-wide"_s);

    bar->switcher()->openPopup();
    saveShot(bar->switcher()->popup(), u"workspace-bar-options"_s);
    // choose() opens the list itself, so the one opened for the picture is closed first.
    bar->switcher()->popup()->close();
    choose(u"work"_s);
    EXPECT_EQ(switched, QStringList{u"work"_s});

    // The counts read 0 projects, 1 project, 2 projects, in the list and beside it.
    for (const auto &[id, words] : std::vector<std::pair<QString, QString>>{
             {u"default"_s, u"0 projects"_s}, {u"work"_s, u"1 project"_s}, {u"open-source"_s, u"2 projects"_s}}) {
        // Starts from the bar's present inputs, so that only the shown workspace changes and the
        // store and the callback stay.
        WorkspaceBarInputs inputs = bar->inputs();
        inputs.workspaceId = id;
        bar->setInputs(std::move(inputs));
        EXPECT_EQ(bar->projectCount()->text(), words) << id.toStdString();
    }

    // A renamed workspace shows at once.
    runTask(fixture.workspace->updateWorkspace(u"open-source"_s, u"Libraries"_s, 0xFF66BFA3));
    // The last pass of the loop left the bar on open-source, so its own name must follow the
    // rename without new inputs.
    EXPECT_EQ(bar->switcher()->displayText(), u"Libraries"_s);

    // Wide, the switcher takes the room up to 240 px.
    bar->resize(600, 32);
    EXPECT_EQ(bar->switcher()->width(), WorkspaceBar::switcherWidth);
    bar->resize(360, 32);
    // At 360 px the caption and the count share the width, so the switcher gets less than its
    // maximum but more than 150 px.
    EXPECT_GT(bar->switcher()->width(), 150);
    // At exactly 300 px the bar is still wide; narrower it drops the caption and the count.
    bar->resize(300, 32);
    EXPECT_TRUE(bar->isWide());
    bar->resize(299, 32);
    EXPECT_FALSE(bar->isWide());
    EXPECT_FALSE(bar->caption()->isVisibleTo(bar));
    EXPECT_FALSE(bar->projectCount()->isVisibleTo(bar));
    saveShot(bar, u"workspace-bar-narrow"_s);
}

TEST_F(BarFixture, AWorkspaceRemovedElsewhereShowsThePlaceholderAndTheFallbacksCount)
{
    addProjects(u"work"_s, 2);
    // Makes "work" the store's selected workspace, which is where it falls back to. Its 2 projects
    // differ from the 0 of open-source, so the count at the end shows which of the two is meant.
    runTask(fixture.workspace->selectWorkspace(u"work"_s));
    makeBar();
    WorkspaceBarInputs inputs = bar->inputs();
    // Points the bar at a workspace other than the selected one, so that removing it leaves the
    // selection alone.
    inputs.workspaceId = u"open-source"_s;
    bar->setInputs(std::move(inputs));
    EXPECT_TRUE(bar->manageButton()->isEnabled());
    runTask(fixture.workspace->removeWorkspace(u"open-source"_s));
    EXPECT_EQ(bar->switcher()->displayText(), u"Removed workspace"_s);
    EXPECT_FALSE(bar->manageButton()->isEnabled());
    EXPECT_EQ(bar->projectCount()->text(), u"2 projects"_s) << "the count of the workspace the store falls back to";
}

TEST_F(BarFixture, ABusyPageCannotSwitchButManagesAndAWorkspaceCreatedThenIsNotSwitchedTo)
{
    for (const bool switchable : {true, false}) {
        SCOPED_TRACE(switchable ? "idle page" : "busy page");
        switched.clear();
        makeBar(switchable);
        EXPECT_EQ(bar->switcher()->isEnabled(), switchable);
        ASSERT_TRUE(bar->manageButton()->isEnabled());
        bar->manageButton()->click();
        auto *manager = shownChild<WorkspaceManager>(bar);
        ASSERT_TRUE(manager);
        manager->findChild<QPushButton *>(u"new-workspace"_s)->click();
        auto *dialog = shownChild<WorkspaceNameDialog>(manager);
        ASSERT_TRUE(dialog);
        QTest::keyClicks(dialog->nameField(), switchable ? u"Made idle"_s : u"Made busy"_s);
        dialog->confirmButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !manager->isVisible(); }));
        // The manager is hidden before its caller has necessarily continued, so the bar gets a
        // moment to call switchTo, or to show that it does not.
        QTest::qWait(10);
        // Both passes use the same store: three workspaces at first, 4 after the idle pass and 5
        // after the busy one.
        ASSERT_EQ(fixture.workspace->workspaces().size(), switchable ? 4 : 5);
        // The newest workspace is the last entry, so this is the id that the idle page must have
        // switched to and the busy page must not.
        const QString made = fixture.workspace->workspaces().entryAt(fixture.workspace->workspaces().size() - 1).first;
        EXPECT_EQ(switched, switchable ? QStringList{made} : QStringList{});
        // Removes the bar together with the manager below it, so the next pass starts with a
        // window of its own bar only.
        delete bar.data();
    }
}

TEST_F(BarFixture, TheAppsSavePanelSaysWhatTheExportHolds)
{
    std::optional<FilePanelRequest> asked;
    // Replaces the presenter for the whole process and stores the request through a pointer to a
    // local variable. It therefore has to be reset before this test ends, which the empty
    // presenter below does.
    setFilePanelPresenter([record = &asked](FilePanelRequest request) -> QCoro::Task<std::optional<QString>> {
        std::optional<FilePanelRequest> *into = record;
        *into = std::move(request);
        // Answers as a cancelled panel does, so the picker returns nothing and no file is written.
        co_return std::nullopt;
    });
    const std::optional<QString> chosen = runTask(workspaceExportPicker()(u"quorl-workspaces.json"_s));
    setFilePanelPresenter({});
    EXPECT_FALSE(chosen);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, FilePanelRequest::Kind::saveFile);
    EXPECT_EQ(asked->suggestedName, u"quorl-workspaces.json"_s);
    EXPECT_TRUE(asked->note.contains(u"no tokens"_s)) << asked->note.toStdString();
    EXPECT_TRUE(asked->note.contains(u"e-mail addresses"_s));
}

}  // namespace
