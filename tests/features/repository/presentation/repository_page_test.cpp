/*
 * Drives the repository page in a window over a Git repository and checks the outcome in three
 * places: Git itself, the window's bloc (draft, working flag, view state) and the widgets. Each
 * test builds its own PageFixture and acts through the page's methods, its commands, key presses
 * or clicks. Work that ends by itself is awaited with runTask; work that waits for a dialog or for
 * a Completer is detached, so that the test can look at the page midway, let it go on and poll
 * with waitUntil. Changes made to the repository behind the page's back show up after a reread.
 */
#include "page_fixture.h"
#include "core/platform/platform_services.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/custom_tooltip.h"
#include "features/workbench/presentation/change_list_pane.h"
#include "features/workbench/presentation/commit_composer.h"
#include "support/qt_printers.h"

#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Dialogs are children of the window even though they are windows of their own, so findChildren
// reaches them. Hidden ones are passed over, and null means none is up yet, which lets callers
// poll this inside waitUntil.
ConfirmActionDialog *openDialog(DesktopWindow *window)
{
    for (ConfirmActionDialog *dialog : window->findChildren<ConfirmActionDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Starts an amend and notes when it has ended.
QCoro::Task<> amendAndNote(RepositoryPage *page, bool *done)
{
    // An amend stays suspended until its dialog is answered, so a test that waited for it here
    // would never get to press the button. Callers detach this coroutine and poll done, which must
    // live until the coroutine has ended.
    QCoro::Task<> amend = page->commit(true);
    co_await amend;
    *done = true;
}

TEST(RepositoryPage, CommitFromTheDraftLandsAndClearsTheDraft)
{
    PageFixture f;
    f.settle();
    f.stage(u"a.txt"_s, "b\n");
    const QString before = f.repo.head();
    RepositoryPage *page = f.page();
    // The spaces around the text are part of the test: the draft keeps them exactly as typed,
    // while the subject read back from Git is the bare "Change a".
    page->messageText()->setText(u"  Change a  "_s);
    EXPECT_EQ(f.session->bloc().commitDraft(), u"  Change a  "_s) << "every keystroke reaches the draft";
    runTask(page->commit());
    EXPECT_NE(f.repo.head(), before);
    EXPECT_EQ(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%s"_s}), u"Change a"_s);
    EXPECT_EQ(f.session->bloc().commitDraft(), u""_s);
    EXPECT_EQ(page->messageText()->text(), u""_s);
    // Both flags must fall. One left set on the page would block its next action.
    EXPECT_FALSE(page->page().page().working);
    EXPECT_FALSE(f.session->bloc().working);
    EXPECT_EQ(page->page().page().message, std::nullopt);
}

TEST(RepositoryPage, BlankFirstLineCommitsNothing)
{
    PageFixture f;
    f.settle();
    f.stage(u"a.txt"_s, "b\n");
    const QString before = f.repo.head();
    RepositoryPage *page = f.page();
    // The message has text, but only below an empty first line. That line alone decides, so there
    // is no subject and nothing may be committed.
    page->messageText()->setText(u"\n\nbody line"_s);
    page->render();
    QPushButton *commit = page->inspectorComposer()->commitButton();
    EXPECT_FALSE(commit->isEnabled()) << "the button follows the same first line";
    // Calling commit directly goes past the disabled button, so this checks the guard inside
    // commit as well as the one on the widget.
    runTask(page->commit());
    EXPECT_EQ(f.repo.head(), before);
    EXPECT_EQ(page->page().page().message, std::nullopt) << "no sentence either";
    EXPECT_EQ(page->messageText()->text(), u"\n\nbody line"_s);
    page->messageText()->setText(u"Subject"_s);
    page->render();
    EXPECT_TRUE(commit->isEnabled());

    // A summary typed with a line break first: the button and the commit see the same first line.
    CommitComposer *composer = page->inspectorComposer();
    composer->summaryField()->setFocus();
    // The summary is emptied first so that the Return key lands at the very start and the message
    // begins with a line break.
    composer->setSummaryText(QString());
    QTest::keyClick(composer->summaryField(), Qt::Key_Return);
    QTest::keyClicks(composer->summaryField(), u"Subject"_s);
    page->render();
    // A precondition for the rest: if the field swallowed the Return, the message would be plain
    // "Subject" and the checks below would be about another case.
    ASSERT_TRUE(page->messageText()->text().startsWith(u'\n')) << page->messageText()->text().toStdString();
    EXPECT_FALSE(commit->isEnabled());
    EXPECT_EQ(composer->blockedReason(), u"Enter a commit summary"_s);
    // Qt ignores click() on a disabled button, so the direct commit after it is what reaches the
    // page's own guard.
    commit->click();
    runTask(page->commit());
    EXPECT_EQ(f.repo.head(), before);
}

TEST(RepositoryPage, ChangeListActionsRunThroughThePagesRunner)
{
    PageFixture f;
    f.repo.write(u"a.txt"_s, "changed\n");
    f.reread();
    f.settle();
    RepositoryPage *page = f.page();
    ChangeListPane *list = page->changeList();
    // Looks the file up afresh on each call. Path and scope must both match, because a staged
    // a.txt may still be listed, only under another scope.
    auto unstaged = [&] {
        for (const GitChange &change : list->shown())
            if (change.path == u"a.txt" && change.scope == ChangeScope::unstaged)
                return std::optional(change);
        return std::optional<GitChange>();
    };
    // Stops the test here if the row is missing, since the steps below dereference the optional.
    ASSERT_TRUE(unstaged());

    // While another page action runs, staging is dropped.
    Completer<void> release;
    // A coroutine lambda reads its captures through the closure and does not keep them in its
    // frame, so the closure and release must both outlive the suspension. Both are locals, and the
    // test completes release and waits for the end before they go.
    auto blocking = [&]() -> QCoro::Task<> {
        Future<void> held = release.future();
        co_await held;
    };
    detach(page->run(blocking));
    page->render();
    EXPECT_TRUE(list->inputs().busy) << "the list's menus follow the page's runner";
    list->act(ChangeMenuAction::stage, ChangeMenuTarget::file(*unstaged()));
    release.complete();
    ASSERT_TRUE(waitUntil([&] { return !page->page().page().working; }));
    // Without this read the list could still show the state from before, and the check would not
    // prove that Git's index was left alone.
    f.reread();
    ASSERT_TRUE(unstaged()) << "dropped, not queued";

    // Staging holds the page busy, the window's close included, until it ends.
    list->act(ChangeMenuAction::stage, ChangeMenuTarget::file(*unstaged()));
    // Checked with no wait in between: the flag must be up by the time act returns. Were it raised
    // later, the waitUntil below could succeed before the staging had begun.
    EXPECT_TRUE(page->page().page().working);
    EXPECT_TRUE(f.session->bloc().working);
    ASSERT_TRUE(waitUntil([&] { return !page->page().page().working; }));
    EXPECT_FALSE(f.session->bloc().working);
    f.reread();
    EXPECT_FALSE(unstaged());
    EXPECT_EQ(page->page().page().message, std::nullopt);
}

TEST(RepositoryPage, ARefreshWithNothingChangedRebuildsNoList)
{
    PageFixture f;
    f.repo.write(u"a.txt"_s, "changed\n");
    f.stage(u"b.txt"_s, "b\n");
    f.settle();
    RepositoryPage *page = f.page();
    ChangeListPane *list = page->changeList();
    // The two rows are a.txt, changed but not staged, and b.txt, staged.
    ASSERT_EQ(list->shown().size(), 2);
    int rowChanges = 0;
    QAbstractItemModel *rows = list->list()->rowsModel();
    // A list can be rebuilt by a reset, by removing and inserting rows or by rewriting them in
    // place, so all four signals feed one counter.
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++rowChanges; });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++rowChanges; });
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&] { ++rowChanges; });
    QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] { ++rowChanges; });
    // Copying a QList shares its buffer. Holding these copies lets isSharedWith tell later whether
    // the pane still has the very same list; a new list with equal contents would fail, which a
    // comparison with == could not notice.
    const QList<GitChange> changes = list->inputs().changes;
    const QList<GitChange> shown = list->shown();
    const int inspectorBuilds = page->inspectorComposer()->fileBuilds();
    const int listBuilds = page->listComposer()->fileBuilds();
    // Kept so that the test can prove a read took place. If the refresh did nothing, every "not
    // rebuilt" check below would pass without meaning anything.
    const int reads = f.model().readCount();

    f.reread();
    ASSERT_GT(f.model().readCount(), reads) << "the forced read counts";
    EXPECT_TRUE(list->inputs().changes.isSharedWith(changes)) << "the pane gets the list it holds";
    EXPECT_TRUE(list->shown().isSharedWith(shown));
    EXPECT_EQ(rowChanges, 0);
    EXPECT_EQ(page->inspectorComposer()->fileBuilds(), inspectorBuilds);
    EXPECT_EQ(page->listComposer()->fileBuilds(), listBuilds);

    // One more change builds the rows again. A read already running may also have seen the file
    // written and not yet staged, which is a change of its own.
    f.stage(u"c.txt"_s, "c\n");
    EXPECT_EQ(list->shown().size(), 3);
    // At least one and not an exact number, because an intermediate read may add a rebuild of its
    // own.
    EXPECT_GE(rowChanges, 1);
    EXPECT_GT(page->inspectorComposer()->fileBuilds(), inspectorBuilds);
}

TEST(RepositoryPage, AFailingActionShowsItsSentenceAndKeepsTheDraft)
{
    PageFixture f;
    f.settle();
    RepositoryPage *page = f.page();
    // Nothing is staged: Git refuses.
    page->messageText()->setText(u"Nothing here"_s);
    runTask(page->commit());
    ASSERT_TRUE(page->page().page().message.has_value());
    // The wording is not pinned. The test asks only that there is a sentence and that the window's
    // error line shows the same one.
    const QString sentence = *page->page().page().message;
    EXPECT_FALSE(sentence.isEmpty());
    page->render();
    EXPECT_EQ(f.window->errorLine(), sentence);
    EXPECT_EQ(page->messageText()->text(), u"Nothing here"_s);
    EXPECT_EQ(f.session->bloc().commitDraft(), u"Nothing here"_s);
    EXPECT_FALSE(f.session->bloc().working);
}

TEST(RepositoryPage, AmendProposesTheWholeHeadMessage)
{
    PageFixture f;
    f.repo.write(u"b.txt"_s, "b\n");
    f.repo.git({u"add"_s, u"b.txt"_s});
    // Git joins two -m values as paragraphs with an empty line between them, which gives the
    // "Subject line\n\nBody that must survive." expected in the dialog.
    f.repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"Subject line"_s, u"-m"_s, u"Body that must survive."_s});
    f.settle();
    f.reread();
    RepositoryPage *page = f.page();
    // The empty composer matters: with a draft in it the dialog proposes the draft instead, as
    // CancelledAmendChangesNothing shows.
    ASSERT_EQ(page->messageText()->text(), u""_s);
    bool done = false;
    detach(amendAndNote(page, &done));
    ConfirmActionDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(f.window)) != nullptr; }));
    auto *field = dialog->findChild<QPlainTextEdit *>(u"amend-message"_s);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->toPlainText(), u"Subject line\n\nBody that must survive."_s);
    field->setPlainText(u"Better subject\n\nBody that must survive."_s);
    dialog->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%B"_s}), u"Better subject\n\nBody that must survive."_s);
    // The commit made above brought the history to two. An amend keeps it at two, while an
    // ordinary commit would make it three.
    EXPECT_EQ(f.repo.gitText({u"rev-list"_s, u"--count"_s, u"HEAD"_s}), u"2"_s) << "replaced, not added";
    EXPECT_EQ(page->messageText()->text(), u""_s) << "the composer is left as it was";
}

TEST(RepositoryPage, CtrlWInOneOfTheWindowsDialogsClosesTheWindow)
{
    PageFixture f;
    f.settle();
    RepositoryPage *page = f.page();
    page->commands().trigger(WindowCommand::open);
    ConfirmActionDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(f.window)) != nullptr; }));
    // The dialog is a top-level window, so keys typed in it go to the dialog and not to the
    // repository window behind it. That is why Ctrl+W needs a test of its own here.
    ASSERT_TRUE(dialog->isWindow());
    auto *field = dialog->findChild<QLineEdit *>(u"open-path"_s);
    ASSERT_TRUE(field);
    field->setFocus();
    // Other keys with Control reach the field as before.
    QTest::keyClicks(field, u"/tmp"_s);
    // Ctrl+A stands for the field's own editing keys: it must still select the text and must not
    // close anything, so the session count is checked before Ctrl+W is sent.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), u"/tmp"_s);
    EXPECT_EQ(f.coordinator.sessions().size(), 1);
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return f.coordinator.sessions().isEmpty(); })) << "the window's close command ran";
}

TEST(RepositoryPage, TheOpenDialogIsThemedAndChoosesAFolderWithThePicker)
{
    PageFixture f;
    f.settle();
    runTask(f.workspace->setTheme(ThemePreference::dark));
    RepositoryPage *page = f.page();
    QList<int> picks;
    // The picker below captures this by reference and reads it when it is called, so resetting it
    // later turns the next pick into a cancelled one.
    std::optional<QString> answer = u"/chosen/folder"_s;
    // The page's actions are copied and only pickFolder is replaced, so the other actions stay as
    // they were and no system folder picker opens during the test.
    RepositoryActions actions = page->actions();
    actions.pickFolder = [&]() -> QCoro::Task<std::optional<QString>> {
        picks.append(1);
        co_return answer;
    };
    page->setActions(actions);
    page->commands().trigger(WindowCommand::open);
    ConfirmActionDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(f.window)) != nullptr; }));
    auto *field = dialog->findChild<QLineEdit *>(u"open-path"_s);
    auto *choose = dialog->findChild<QPushButton *>(u"open-choose-folder"_s);
    ASSERT_TRUE(field && choose);

    // The dark theme reaches the dialog: typed text is the theme's, on the theme's field colour.
    const AppThemeRef theme = appThemeOf(f.window);
    ASSERT_TRUE(theme->isDark());
    EXPECT_EQ(field->palette().color(QPalette::Text), theme->palette.color(QPalette::Text));
    EXPECT_EQ(field->palette().color(QPalette::Base), theme->palette.color(QPalette::Base));
    // Lightness runs from 0 to 255, so the bound asks for the darkest quarter and does not depend
    // on the theme's exact colour.
    EXPECT_LT(dialog->palette().color(QPalette::Window).lightness(), 64) << "a dark dialog";
    EXPECT_EQ(dialog->palette().color(QPalette::WindowText), theme->palette.color(QPalette::WindowText));

    EXPECT_EQ(choose->text(), u"Choose folder…"_s);
    QTest::keyClicks(field, u"typed"_s);
    choose->click();
    ASSERT_TRUE(waitUntil([&] { return field->text() == u"/chosen/folder"_s; }));
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
    // A cancelled pick leaves the field as it was.
    answer.reset();
    choose->click();
    ASSERT_TRUE(waitUntil([&] { return picks.size() == 2; }));
    // The pick is counted before the coroutine returns its answer, so the dialog may not have
    // handled it yet. The short wait gives a wrong write to the field time to appear.
    nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(field->text(), u"/chosen/folder"_s);
    dialog->cancelButton()->click();
}

TEST(RepositoryPage, CancelledAmendChangesNothing)
{
    PageFixture f;
    f.settle();
    RepositoryPage *page = f.page();
    page->messageText()->setText(u"Draft"_s);
    const QString before = f.repo.head();
    bool done = false;
    detach(amendAndNote(page, &done));
    ConfirmActionDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog(f.window)) != nullptr; }));
    // The draft is not empty, so it is proposed here and not the message of the head commit.
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>(u"amend-message"_s)->toPlainText(), u"Draft"_s);
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(f.repo.head(), before);
    EXPECT_EQ(f.session->bloc().commitDraft(), u"Draft"_s);
}

TEST(RepositoryPage, OneActionAtATimeAndCloseWaitsForTheModel)
{
    PageFixture f;
    f.settle();
    RepositoryPage *page = f.page();
    Completer<void> release;
    int started = 0;
    auto blocking = [&]() -> QCoro::Task<> {
        ++started;
        Future<void> held = release.future();
        co_await held;
    };
    detach(page->run(blocking));
    EXPECT_TRUE(page->page().page().working);
    EXPECT_TRUE(f.session->bloc().working);
    // The first action is still held, so runTask can return only if this request is dropped at
    // once. Had it been queued behind the first, the wait would not end by itself, as release is
    // completed further down.
    runTask(page->run(blocking));
    EXPECT_EQ(started, 1) << "the second request is dropped, not queued";
    EXPECT_TRUE(page->page().page().working);
    release.complete();
    ASSERT_TRUE(waitUntil([&] { return !page->page().page().working; }));
    EXPECT_FALSE(f.session->bloc().working);

    // A Git change on the model outside the page's runner still holds the window open.
    Completer<void> held;
    // This operation goes straight to the model, so the page's working flag does not cover it and
    // the model's busy() has to hold the window open.
    std::function<QCoro::Task<>()> outside = [&]() -> QCoro::Task<> {
        Future<void> waiting = held.future();
        co_await waiting;
    };
    detach(f.model().operate(outside));
    ASSERT_TRUE(f.model().busy());
    // The close request itself ends; it is refused, not suspended. The session stays in the list
    // and the coordinator's message gives the reason.
    runTask(f.coordinator.closeSession(f.session));
    EXPECT_EQ(f.coordinator.sessions().size(), 1);
    EXPECT_TRUE(f.coordinator.message()->startsWith(u"A repository operation is still running"_s));
    EXPECT_FALSE(runTask(f.coordinator.prepareQuit())) << "quitting waits too";
    // Let go and waited for before the test ends, because the coroutine refers to locals of this
    // test.
    held.complete();
    ASSERT_TRUE(waitUntil([&] { return !f.model().busy(); }));
}

TEST(RepositoryPage, CommandsHonourTheView)
{
    PageFixture f;
    f.settle();
    f.stage(u"a.txt"_s, "c\n");
    RepositoryPage *page = f.page();
    const QString before = f.repo.head();
    // One staged change and one message serve all three attempts. Each could therefore make a
    // commit, and an unchanged head shows that the command was ignored, not that there was nothing
    // to commit.
    page->messageText()->setText(u"From the command"_s);

    // History shown: "commit" is ignored.
    f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.history = true}));
    ASSERT_TRUE(waitUntil([&] { return f.session->bloc().ui().history; }));
    page->commands().trigger(WindowCommand::commit);
    // An ignored command gives nothing to wait for, so the test lets some time pass and then
    // compares the head.
    nothingMoreWithin(std::chrono::milliseconds(50));
    EXPECT_EQ(f.repo.head(), before);

    // Another window's native command does nothing here.
    f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.history = false}));
    ASSERT_TRUE(waitUntil([&] { return !f.session->bloc().ui().history; }));
    // Native commands carry the view id of the window they are meant for. One more than this
    // window's id is enough to address another.
    nativeCommands().add({u"commit"_s, f.window->viewId() + 1});
    nothingMoreWithin(std::chrono::milliseconds(50));
    EXPECT_EQ(f.repo.head(), before);

    // This window's own does.
    nativeCommands().add({u"commit"_s, f.window->viewId()});
    // A command sent this way hands back no task, so the moved head is the sign that the commit
    // has landed.
    ASSERT_TRUE(waitUntil([&] { return f.repo.head() != before; }));
    EXPECT_EQ(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%s"_s}), u"From the command"_s);

    // "filter" while the multi-line description field has the focus: ignored.
    f.window->activateWindow();
    page->inspectorComposer()->descriptionField()->setFocus();
    page->commands().trigger(WindowCommand::filter);
    EXPECT_FALSE(page->filterText()->hasFocus());
}

TEST(RepositoryPage, ShortcutsInBothForms)
{
    PageFixture f;
    f.settle();
    f.window->show();
    f.window->activateWindow();
    // Keyboard focus and shortcuts depend on the active window, and activation may arrive later
    // than the call that asks for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window));
    RepositoryPage *page = f.page();
    struct Case {
        QKeyCombination keys;
        bool focusesFilter;
    };
    for (const Case &c : {Case{Qt::ControlModifier | Qt::Key_F, true}, Case{Qt::MetaModifier | Qt::Key_F, true}}) {
        // Focus goes back to the page on each pass. Otherwise the second key would pass on the
        // focus that the first had already given to the filter.
        page->setFocus();
        QTest::keyClick(f.window, c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_EQ(page->filterText()->hasFocus(), c.focusesFilter);
    }
    int refreshes = f.model().readCount();
    page->setFocus();
    QTest::keyClick(f.window, Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return f.model().readCount() > refreshes; })) << "F5 refreshes";
}

TEST(RepositoryPage, SettingsChangeReThemesEveryWindowInPlace)
{
    PageFixture f;
    f.settle();
    // The same repository is opened again, this time in a second window, so the theme has two
    // windows to reach.
    WindowSession *second = runTask(f.coordinator.open(WindowContext::repository(f.home(), f.path), true));
    ASSERT_EQ(f.windows.windows().size(), 2);
    DesktopWindow *other = f.windows.windows()[1];
    RepositoryPage *page = f.page();
    // The one message is split over two fields: the first line is the summary and the text after
    // the empty line is the description, here "typed".
    page->messageText()->setText(u"Subject\n\ntyped"_s);
    QPlainTextEdit *field = page->inspectorComposer()->descriptionField();
    ASSERT_EQ(field->toPlainText(), u"typed"_s);
    QTextCursor cursor = field->textCursor();
    // Position 2 lies inside the word. A new field, or one whose text was set again, would have
    // its cursor at 0, so this tells a theme change in place from a rebuild.
    cursor.setPosition(2);
    field->setTextCursor(cursor);
    // Light comes first so that the step to dark is a real change whatever theme the test started
    // with.
    runTask(f.workspace->setTheme(ThemePreference::light));
    EXPECT_FALSE(appThemeOf(f.window)->isDark());
    runTask(f.workspace->setTheme(ThemePreference::dark));
    EXPECT_TRUE(appThemeOf(f.window)->isDark());
    EXPECT_TRUE(appThemeOf(other)->isDark()) << "every window";
    EXPECT_EQ(f.page(), page) << "the page is not rebuilt";
    EXPECT_EQ(page->inspectorComposer()->descriptionField(), field) << "the same field";
    EXPECT_EQ(field->toPlainText(), u"typed"_s);
    EXPECT_EQ(field->textCursor().position(), 2);
    Q_UNUSED(second);
}

TEST(RepositoryPage, PanesLiveAcrossSizeClassesAndThePageReturnsFromItsBloc)
{
    PageFixture f;
    f.settle();
    RepositoryPage *page = f.page();
    // The two pointers are taken once, before any resize. Comparing them after each step shows
    // that the widgets were moved and not built again, which would lose their state.
    auto *files = page->findChild<QListView *>(u"file-list"_s);
    QWidget *composer = page->inspectorComposer();
    struct Step {
        QSize size;
        bool wide;
        bool roomy;
        bool commitPane;
    };
    // From 1440 to 1000 the page stops being wide and loses the commit pane but stays roomy; at
    // 760 it is neither. The last step goes back up to 1300, so the way back to the wide layout is
    // covered too.
    for (const Step &step : {Step{{1440, 900}, true, true, true}, Step{{1000, 700}, false, true, false},
                             Step{{760, 600}, false, false, false}, Step{{1300, 800}, true, true, true}}) {
        SCOPED_TRACE(step.size.width());
        f.window->resize(step.size);
        f.window->show();
        page->render();
        EXPECT_EQ(page->layout().wide, step.wide);
        EXPECT_EQ(page->layout().roomy, step.roomy);
        EXPECT_EQ(page->layout().commitPaneShown, step.commitPane);
        EXPECT_EQ(page->findChild<QListView *>(u"file-list"_s), files) << "the same pane, only moved";
        EXPECT_EQ(page->inspectorComposer(), composer);
    }

    page->messageText()->setText(u"kept in the bloc"_s);
    // A QPointer turns null when its object is destroyed. A plain pointer would dangle, and a new
    // page might even be given the same address.
    QPointer<RepositoryPage> left(page);
    f.coordinator.navigate(f.session, WindowContext::home(f.home()));
    EXPECT_NE(f.page(), left.data()) << "the home is a page of its own";
    f.coordinator.back(f.session);
    // A deleteLater is carried out only when the event loop gets to it. Sending the deferred
    // deletions now makes the check that follows independent of timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(left.isNull()) << "the page that was left is gone";
    ASSERT_NE(f.page(), nullptr) << "a fresh page for the bloc";
    // The old page is gone, so the text can only have come from the draft kept in the bloc.
    EXPECT_EQ(f.page()->messageText()->text(), u"kept in the bloc"_s);
}

}  // namespace

namespace {

TEST(RepositoryPage, TheRecoveryViewKeepsTheDraftEditable)
{
    PageFixture f;
    f.settle();
    // A path with nothing at it, and no repository opened for it, so the page has to show its
    // recovery view.
    const WindowContext missing = WindowContext::repository(f.home(), f.path + u"-moved"_s);
    f.coordinator.navigate(f.session, missing);
    // Taken after the navigation, so that the notice and the draft go to the bloc the window now
    // shows.
    WindowBloc &bloc = f.session->bloc();
    bloc.notice = u"The repository could not be opened."_s;
    bloc.setCommitDraft(u"Saved words"_s);
    f.windows.render();
    RepositoryPage *page = f.page();
    ASSERT_NE(page, nullptr);
    page->render();
    EXPECT_EQ(page->messageText()->text(), u"Saved words"_s);
    auto *draft = page->findChild<QPlainTextEdit *>(u"recovery-draft"_s);
    ASSERT_TRUE(draft);
    // isVisibleTo asks whether the widget would be seen if the page were, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(draft->isVisibleTo(page));
    EXPECT_EQ(draft->toPlainText(), u"Saved words"_s);
    EXPECT_FALSE(page->findChild<QListView *>(u"file-list"_s)->isVisibleTo(page));
    draft->setPlainText(u"Saved words, edited"_s);
    EXPECT_EQ(bloc.commitDraft(), u"Saved words, edited"_s) << "edits reach the window's draft";
}

}  // namespace

namespace {

// Returns the badge as a plain button, or null when there is none of that name. The search is by
// SyncBadgeAction, so callers may cast the result back to it to read the badge text.
QAbstractButton *headerBadge(RepositoryPage *page, const QString &name) { return page->findChild<SyncBadgeAction *>(name); }

TEST(RepositoryPage, SyncBadgesTellTheUpstreamAndGreyWhileWorking)
{
    PageFixture f;
    f.settle();
    RepositoryPage *page = f.page();
    EXPECT_EQ(page->pullTooltip(), u"Pull · no upstream tracking data"_s);
    EXPECT_EQ(page->pushTooltip(), u"Push · no upstream tracking data"_s);
    EXPECT_EQ(static_cast<SyncBadgeAction *>(headerBadge(page, u"sync-pull"_s))->badge(), u""_s);

    // An upstream three commits ahead of main, and one local commit it lacks.
    TempDir remote;
    // Bare, because by default Git refuses a push to the branch that is checked out in the
    // receiving repository.
    git(remote.path(), {u"init"_s, u"-q"_s, u"--bare"_s});
    f.repo.git({u"remote"_s, u"add"_s, u"origin"_s, remote.path()});
    f.repo.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s});
    for (int i = 0; i < 3; ++i)
        f.repo.commitFile(u"up.txt"_s, QByteArray::number(i), u"Upstream "_s + QString::number(i));
    f.repo.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s});
    // The three commits leave the local main, but origin/main still points at the last of them
    // since the push. With the local commit made below, the branch is 3 behind and 1 ahead, which
    // gives the numbers in the tooltips.
    f.repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"HEAD~3"_s});
    // The pushes above did not set an upstream, so the branch is tied to origin/main here; without
    // it the counts would have nothing to compare with.
    f.repo.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/main"_s});
    f.repo.commitFile(u"local.txt"_s, "l", u"Local"_s);
    f.reread();
    EXPECT_EQ(page->pullTooltip(), u"Pull 3 commits from origin/main"_s);
    EXPECT_EQ(page->pushTooltip(), u"Push 1 commits to origin/main"_s);
    EXPECT_EQ(static_cast<SyncBadgeAction *>(headerBadge(page, u"sync-pull"_s))->badge(), u"3"_s);
    EXPECT_EQ(CustomTooltip::of(headerBadge(page, u"sync-pull"_s))->message(), page->pullTooltip());
    EXPECT_TRUE(headerBadge(page, u"sync-pull"_s)->isEnabled());

    Completer<void> release;
    auto holding = [&]() -> QCoro::Task<> {
        Future<void> held = release.future();
        co_await held;
    };
    // The held action keeps the page working while the badges are looked at. They must be disabled
    // although there are still commits to pull and push.
    detach(page->run(holding));
    page->render();
    EXPECT_FALSE(headerBadge(page, u"sync-pull"_s)->isEnabled());
    EXPECT_FALSE(headerBadge(page, u"sync-push"_s)->isEnabled());
    release.complete();
    ASSERT_TRUE(waitUntil([&] { return !page->page().page().working; }));

    // Fetch runs through the page's runner and reads the repository again.
    page->commands().trigger(WindowCommand::fetch);
    // The command must have raised the flag before trigger returned, or the wait below could end
    // before the fetch began.
    EXPECT_TRUE(page->page().page().working);
    ASSERT_TRUE(waitUntil([&] { return !page->page().page().working; }));
    EXPECT_EQ(page->page().page().message, std::nullopt);
}

}  // namespace
