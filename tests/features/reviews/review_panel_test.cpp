// The review panel over a real window on a temporary repository whose remote points at a loopback
// stand-in of GitLab: opened from the repository actions, driven through its widgets, its drafts
// kept by the window archive across a restart of the windows and the store.

#include "../../app/windows/store_fixture.h"
#include "review_stand_in.h"
#include "app/restoration/window_archive.h"
#include "app/windows/app_coordinator.h"
#include "app/windows/desktop_windows.h"
#include "core/ci/ci_credentials.h"
#include "core/ci/ci_reader_factory.h"
#include "core/git/live_repository_model.h"
#include "core/settings/git_workspace.h"
#include "core/storage/json.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "features/images/presentation/remote_preview.h"
#include "features/reviews/presentation/review_diff.h"
#include "features/reviews/presentation/review_panel.h"
#include "features/reviews/presentation/review_text_dialog.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "support/git_repo.h"
#include "support/loopback_https.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/shots.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The flush of a window, made to fail on demand. It is a free function so that its parameters live
// in the coroutine's own frame; a lambda coroutine would lose its captures if the closure went
// away while the write was suspended. The flag is passed as a pointer, so it must outlive the
// task. A window without a flush counts as not saved.
QCoro::Task<bool> flushUnless(const bool *failing, std::function<QCoro::Task<bool>()> flush)
{
    if (*failing || !flush)
        co_return false;
    QCoro::Task<bool> writing = flush();
    const bool written = co_await writing;
    co_return written;
}

// One run of the app's windows over the settings file: the store, the window archive, the
// coordinator and the desktop windows.
struct AppRun : StoreFixture {
    // The archive is loaded to the end before the coordinator gets it, so restoreLast finds what
    // an earlier run wrote to the same settings file.
    explicit AppRun(const QString &settings) : StoreFixture(settings)
    {
        runTask(archive.load());
        coordinator.setArchive(&archive);
    }
    // Waits for the coordinator to finish while the members it works with still exist. They are
    // destroyed after this body, the windows first and the archive after the coordinator.
    ~AppRun() { runTask(coordinator.dispose()); }

    // The page of the first window. There must be a window, as first() on an empty list is
    // invalid. The result can still be null just after opening, which is why the tests wait for
    // it.
    RepositoryPage *page() const { return windows.windows().first()->app()->page(); }

    // Looked up at each flush, so setting it in mid-test fails the writes from then on. It is
    // declared before the coordinator, whose window blocs hold its address, and so outlives it.
    bool failWrites = false;
    WindowArchive archive{workspace->settingsFile()};
    AppCoordinator coordinator{
        []() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, workspace.get(),
        [this](const WindowContext &context, WindowBlocOptions options) {
            // Copied out before the other options are moved away, and then wrapped. Changes and
            // saved state pass through untouched; the write alone can be made to fail.
            std::function<QCoro::Task<bool>()> flush = options.flush;
            const bool *failing = &failWrites;
            return std::make_shared<WindowBloc>(
                workspace.get(), context, std::move(options.onChanged),
                [failing, flush]() { return flushUnless(failing, flush); }, std::move(options.saved));
        }};
    // Built on the coordinator, so it has to be declared after it.
    DesktopWindows windows{coordinator, std::make_shared<const AppServices>()};
};

// Searches every widget of the application, because a dialog need not be a child of the panel that
// asked for it. It returns null when none is visible, and can therefore be used both to wait for a
// dialog and to check that none is there.
template<typename T>
T *shown(const QString &name = {})
{
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *typed = qobject_cast<T *>(widget);
        if (typed && typed->isVisible() && (name.isEmpty() || typed->objectName() == name))
            return typed;
    }
    return nullptr;
}

// Prefers a child that is visible within in, since one name may occur more than once. If none is
// visible it returns the first match, and null if the name is absent. With matches hidden,
// visible, hidden it returns the second. isVisibleTo leaves aside whether in itself is on screen.
template<typename T = QWidget>
T *visibleChild(QWidget *in, const QString &name)
{
    T *found = nullptr;
    for (T *candidate : in->findChildren<T *>(name))
        if (!found || candidate->isVisibleTo(in))
            found = candidate;
    return found;
}

class ReviewPanelEndToEnd : public ::testing::Test {
protected:
    TempDir dir;
    TestRepo repo;
    LabStandIn lab;
    // Initialised from dir, so it has to stay below it.
    QString settings = dir.file(u"quorl/settings.secure"_s);

    // Upstream is added first and points to another host. The panel must pick origin by its name;
    // taking the first remote would fail the check in connectAndOpen.
    void SetUp() override
    {
        repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
        repo.git({u"remote"_s, u"add"_s, u"upstream"_s, u"https://gitlab.example/other/repo.git"_s});
        repo.git({u"remote"_s, u"add"_s, u"origin"_s, lab.api.origin() + u"/group/repo.git"_s});
    }

    // The panel of the first window, opened from the repository actions.
    ReviewPanel *openPanel(AppRun &run)
    {
        run.page()->commands().trigger(WindowCommand::reviews);
        // Looked up without waiting: the command has to create the dialog before trigger returns.
        auto *dialog = run.page()->findChild<ReviewPanelDialog *>();
        EXPECT_TRUE(dialog);
        if (!dialog)
            return nullptr;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(run.page()->windowBloc().working == false);
        // The tests talk to the stand-in: its authority is trusted by a panel made with its hooks.
        delete dialog;
        auto *own = new ReviewPanelDialog(run.page()->windowBloc(), withBusy(run, lab.hooks()), run.page());
        // The dialog deletes itself and its panel on closing, so a test that looks at the panel
        // afterwards holds it in a QPointer.
        own->setAttribute(Qt::WA_DeleteOnClose);
        // The page is the context of the connection, so the connection ends with the page and no
        // notice arrives from a run that is over.
        QObject::connect(own, &ReviewPanelDialog::noticed, run.page(),
                         [this](const QString &notice) { notices << notice; });
        own->open();
        return own->panel();
    }

    // Records each busy change and passes it on to the window's working flag, as replacing onBusy
    // would otherwise leave that flag alone. The window is held by a QPointer because the last
    // call may come after the window has gone.
    ReviewPanelHooks withBusy(AppRun &run, ReviewPanelHooks hooks)
    {
        QPointer<WindowBloc> window(&run.page()->windowBloc());
        hooks.onBusy = [window, this](bool busy) {
            busyCalls << busy;
            if (window)
                window->working = busy;
        };
        return hooks;
    }

    void chooseAccount(ReviewPanel *panel)
    {
        auto *select = visibleChild<AppSelect<QString>>(panel, u"review-account"_s);
        ASSERT_TRUE(select);
        // The row is clicked by its position, so the list must be enabled and hold exactly one
        // account first.
        ASSERT_TRUE(waitUntil([&] { return select->isEnabled() && select->rowKeys().size() == 1; }));
        select->openPopup();
        ASSERT_TRUE(select->isPopupOpen());
        QWidget *list = select->popup()->findChild<QScrollArea *>()->widget();
        // The rows start 4 pixels down and are 32 high, so 4 + 16 = 20 is the middle of the first
        // one.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 4 + 16));
        // Checks the bloc and not the text of the select, as connecting uses the account held
        // there.
        ASSERT_TRUE(waitUntil([&] { return panel->bloc().value().account == reviewAccountId; }));
    }

    // Takes a fresh panel to an open request: the address from the remote, the account, the
    // connection, then a click on the only request. It returns when the notes are there; the file
    // list may land later, so a test that needs it waits once more.
    void connectAndOpen(ReviewPanel *panel)
    {
        ASSERT_TRUE(waitUntil([&] {
            return visibleChild<QLineEdit>(panel, u"review-repository-url"_s)->text()
                   == lab.api.origin() + u"/group/repo.git"_s;
        })) << "origin is preferred over upstream";
        chooseAccount(panel);
        visibleChild<QPushButton>(panel, u"review-connect"_s)->click();
        auto *list = visibleChild<QListWidget>(panel, u"review-requests"_s);
        ASSERT_TRUE(waitUntil([&] { return list->isVisible() && list->count() == 1; }, 15s))
            << panel->bloc().value().issue.value_or(u"no issue"_s).toStdString();
        EXPECT_EQ(list->item(0)->text(), u"#7 · Add the parser\nlab-user · feature → main"_s);
        // The title shows the project path without the .git suffix of the remote.
        EXPECT_EQ(visibleChild<QLabel>(panel, u"review-title"_s)->text(), u"Pull / merge requests · group/repo"_s);
        test::saveShot(panel->window(), u"reviews-list"_s, 50);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        // A selected request is not enough: it may be set while the rest is still loading, and a
        // click made then would meet a busy panel.
        ASSERT_TRUE(waitUntil(
            [&] {
                return panel->bloc().value().selected && !panel->bloc().value().busy
                       && !panel->bloc().value().notes.isEmpty();
            },
            15s))
            << panel->bloc().value().issue.value_or(u"no issue"_s).toStdString();
    }

    // Clicks a row of the diff and saves text in the text dialog.
    void draftOn(ReviewPanel *panel, int row, const QString &text)
    {
        QListView *view = panel->diffView();
        // The row must exist before its rectangle is asked for, since an invalid index gives an
        // empty rectangle and the click would miss.
        ASSERT_TRUE(waitUntil([&] { return view->isVisible() && view->model()->rowCount() > row; }));
        const QRect place = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place.center());
        ReviewTextDialog *dialog = nullptr;
        // The dialog opens some time after the click, so it is looked up until it shows. The
        // assignment inside the condition keeps the pointer for the lines below.
        ASSERT_TRUE(waitUntil([&] { return (dialog = shown<ReviewTextDialog>()) != nullptr; }));
        dialog->field()->setPlainText(text);
        dialog->findChild<QPushButton *>(u"review-text-save"_s)->click();
        // Waits for both the save and the dialog. Otherwise the next call could click on a busy
        // panel or find the old dialog again.
        ASSERT_TRUE(waitUntil([&] { return !panel->bloc().value().busy && !shown<ReviewTextDialog>(); }));
    }

    QStringList notices;
    QList<bool> busyCalls;
};

}  // namespace

// The first run sits in its own block, so its windows and store are gone before the second run
// opens the same settings file. What the second run shows can have come from that file alone.
TEST_F(ReviewPanelEndToEnd, DraftsOutliveARestartAndAreSubmittedAsOneReview)
{
    {
        AppRun run(settings);
        OpenRepositoryModel *opened = runTask(run.workspace->open(repo.path(), run.home()));
        runTask(run.coordinator.open(WindowContext::repository(run.home(), opened->repository().path)));
        run.windows.windows().first()->resize(1440, 900);
        ASSERT_TRUE(waitUntil([&] { return run.page() != nullptr; }));
        AccountProfile account;
        account.id = reviewAccountId;
        account.label = u"GitLab @lab-user"_s;
        account.provider = AccountProvider::gitlab;
        account.login = u"lab-user"_s;
        account.host = lab.api.origin().mid(8);
        account.verifiedUserId = u"5"_s;
        runTask(run.workspace->putAccount(account, run.home()));
        runTask(run.workspace->ciCredentials().write(reviewAccountId, reviewToken));

        ReviewPanel *panel = openPanel(run);
        ASSERT_TRUE(panel);
        connectAndOpen(panel);
        // src/parse.cpp: the removed "int b;" and the two added lines.
        draftOn(panel, 2, u"Why remove b?"_s);
        draftOn(panel, 3, u" c keeps its leading space\n"_s);
        draftOn(panel, 4, u"And d?"_s);
        // A context line takes no comment.
        const QRect context = panel->diffView()->visualRect(panel->diffView()->model()->index(1, 0));
        QTest::mouseClick(panel->diffView()->viewport(), Qt::LeftButton, {}, context.center());
        // A dialog that does not come cannot be waited for, so a late one gets a short time to
        // appear.
        QTest::qWait(20);
        EXPECT_FALSE(shown<ReviewTextDialog>());
        const QList<InlineReviewDraft> drafts = panel->bloc().value().drafts;
        ASSERT_EQ(drafts.size(), 3);
        EXPECT_EQ(drafts[0].side, u"LEFT"_s);
        EXPECT_EQ(drafts[0].line, 2);
        EXPECT_EQ(drafts[1].side, u"RIGHT"_s);
        // The leading space and the final line break must survive, as trimming would change what
        // the reviewer wrote. Blanks matter only in deciding whether there is a draft at all.
        EXPECT_EQ(drafts[1].body, u" c keeps its leading space\n"_s);
        EXPECT_EQ(drafts[2].line, 3);
        test::saveShot(panel->window(), u"reviews-diff"_s, 50);
        auto *tabs = visibleChild<QTabWidget>(panel, u"review-content"_s);
        // The summary, the drafts and the discussions are on the second tab, which must be current
        // for them to count as visible.
        tabs->setCurrentIndex(1);
        auto *summary = visibleChild<QPlainTextEdit>(panel, u"review-summary"_s);
        QTest::keyClicks(summary, u"Solid start"_s);
        test::saveShot(panel->window(), u"reviews-overview"_s, 50);
        QWidget *firstDraft = visibleChild(panel, u"review-draft:0"_s);
        ASSERT_TRUE(firstDraft);
        EXPECT_EQ(firstDraft->findChild<QLabel *>(u"review-draft-title"_s)->text(),
                  u"src/parse.cpp · Old line 2 · Draft"_s);
        EXPECT_EQ(visibleChild<QLabel>(panel, u"review-state-line"_s)->text(), u"State: opened · Ready · Mergeable"_s);
        // The resolvable GitLab thread offers resolving; the single note only a reply.
        EXPECT_TRUE(visibleChild(panel, u"review-resolve:0"_s));
        EXPECT_FALSE(visibleChild(panel, u"review-resolve:2"_s));
        EXPECT_TRUE(visibleChild(panel, u"review-reply:2"_s));

        // Closing saves; the panel goes and the window stays open.
        QPointer<ReviewPanel> open(panel);
        visibleChild<QToolButton>(panel, u"review-close"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }));
        EXPECT_TRUE(notices.isEmpty());
        EXPECT_FALSE(busyCalls.isEmpty());
        // The last call must be false, or the window would stay marked as working after its panel
        // has closed.
        EXPECT_FALSE(busyCalls.last());
        EXPECT_EQ(lab.count("POST", lab.request + "/discussions"), 0) << "drafting sends nothing";
    }

    AppRun again(settings);
    ASSERT_TRUE(runTask(again.coordinator.restoreLast()));
    ASSERT_TRUE(waitUntil([&] { return !again.windows.windows().isEmpty() && again.page() != nullptr; }));
    // The page can exist before its repository is loaded, and the panel takes the address from the
    // remotes of that repository.
    ASSERT_TRUE(waitUntil([&] { return again.page()->windowBloc().model() != nullptr; }));
    ReviewPanel *panel = openPanel(again);
    ASSERT_TRUE(panel);
    connectAndOpen(panel);
    // Read after the request is open again, because drafts are looked up by the connected identity
    // and the selected request.
    const QList<InlineReviewDraft> restored = panel->bloc().value().drafts;
    ASSERT_EQ(restored.size(), 3);
    EXPECT_EQ(restored[0].body, u"Why remove b?"_s);
    EXPECT_EQ(restored[1].body, u" c keeps its leading space\n"_s);
    EXPECT_EQ(restored[2].body, u"And d?"_s);
    EXPECT_EQ(panel->bloc().summary(), u"Solid start"_s);

    visibleChild<QTabWidget>(panel, u"review-content"_s)->setCurrentIndex(1);
    auto *submit = visibleChild<QPushButton>(panel, u"review-submit"_s);
    // The button is off until the panel is ready to submit, and a click on a disabled button does
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return submit->isEnabled(); }));
    submit->click();
    ConfirmActionDialog *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = shown<ConfirmActionDialog>()) != nullptr; }));
    EXPECT_EQ(confirm->windowTitle(), u"Submit review: Comment"_s);
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !panel->bloc().value().busy && panel->bloc().value().drafts.isEmpty(); }, 15s))
        << panel->bloc().value().issue.value_or(u"no issue"_s).toStdString();
    EXPECT_FALSE(panel->bloc().value().issue) << panel->bloc().value().issue->toStdString();
    // The count runs over both windows: 0 before the restart and one for each draft now. The
    // summary goes out as the single note below.
    EXPECT_EQ(lab.count("POST", lab.request + "/discussions"), 3);
    EXPECT_EQ(lab.count("POST", lab.request + "/notes"), 1);
    EXPECT_EQ(panel->bloc().summary(), QString());
    // An empty list in the panel does not prove an empty record. A record left behind would bring
    // the submitted drafts back at the next opening.
    const ReviewDraftRecord saved = review_drafts::recordFor(
        again.page()->windowBloc().reviewDrafts, panel->bloc().service()->identity(), *panel->bloc().value().selected);
    EXPECT_TRUE(saved.comments.isEmpty());
    EXPECT_FALSE(saved.pending);
}

TEST_F(ReviewPanelEndToEnd, AnArchiveThatCannotBeWrittenDoesNotKeepThePanelOpen)
{
    AppRun run(settings);
    OpenRepositoryModel *opened = runTask(run.workspace->open(repo.path(), run.home()));
    runTask(run.coordinator.open(WindowContext::repository(run.home(), opened->repository().path)));
    ASSERT_TRUE(waitUntil([&] { return run.page() != nullptr; }));
    AccountProfile account;
    account.id = reviewAccountId;
    account.label = u"GitLab @lab-user"_s;
    account.provider = AccountProvider::gitlab;
    account.host = lab.api.origin().mid(8);
    account.verifiedUserId = u"5"_s;
    runTask(run.workspace->putAccount(account, run.home()));
    runTask(run.workspace->ciCredentials().write(reviewAccountId, reviewToken));
    ReviewPanel *panel = openPanel(run);
    ASSERT_TRUE(panel);
    connectAndOpen(panel);
    // Set after the request is open, so the save of the new draft is the first one to fail here.
    run.failWrites = true;
    QListView *view = panel->diffView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(3, 0)).center());
    ReviewTextDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<ReviewTextDialog>()) != nullptr; }));
    dialog->field()->setPlainText(u"Kept"_s);
    dialog->findChild<QPushButton *>(u"review-text-save"_s)->click();
    // The issue is part of the condition because busy is also false before the save has begun.
    ASSERT_TRUE(waitUntil([&] { return !panel->bloc().value().busy && panel->bloc().value().issue.has_value(); }));
    EXPECT_EQ(*panel->bloc().value().issue, u"Could not save review drafts. Retry before submitting."_s);
    EXPECT_EQ(panel->bloc().value().drafts.size(), 1) << "the draft stays in the list";

    QPointer<ReviewPanel> open(panel);
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }));
    // One notice in all: the failed save is told on closing, instead of holding the panel open.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], ReviewPanelBloc::closedUnsaved);
    // The record stays with the window and goes out with its next archive write.
    const Json &drafts = run.page()->windowBloc().reviewDrafts;
    ASSERT_TRUE(drafts.is_object());
    // Drafts were made for one request, so the record has one entry, and begin() below is that
    // entry.
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(ReviewDraftRecord::fromJson(drafts.begin().value()).comments.size(), 1);
}

TEST_F(ReviewPanelEndToEnd, AFileWithoutAUsablePatchShowsItsTwoVersions)
{
    // The two versions come from different projects, 12 for the old side and 14 for the new, as
    // the source branch may live in a fork. The slash of the path is sent as %2F, so that the
    // whole path stays one segment. The answers differ, so swapped sides would show.
    lab.api.on("GET", "/api/v4/projects/12/repository/files/data%2Fbig.json/raw", ScriptedAnswer::text(200, "1\n"));
    lab.api.on("GET", "/api/v4/projects/14/repository/files/data%2Fbig.json/raw", ScriptedAnswer::text(200, "2\n"));
    AppRun run(settings);
    OpenRepositoryModel *opened = runTask(run.workspace->open(repo.path(), run.home()));
    runTask(run.coordinator.open(WindowContext::repository(run.home(), opened->repository().path)));
    ASSERT_TRUE(waitUntil([&] { return run.page() != nullptr; }));
    runTask(run.workspace->putAccount(lab.account(), run.home()));
    runTask(run.workspace->ciCredentials().write(reviewAccountId, reviewToken));
    ReviewPanel *panel = openPanel(run);
    ASSERT_TRUE(panel);
    connectAndOpen(panel);

    auto *files = visibleChild<AppSelect<QString>>(panel, u"review-file"_s);
    // The file list lands after the request is open.
    ASSERT_TRUE(waitUntil([&] { return files->isEnabled() && files->rowKeys().size() == 3; }));
    files->openPopup();
    ASSERT_TRUE(files->isPopupOpen());
    QWidget *list = files->popup()->findChild<QScrollArea *>()->widget();
    // The middle of the second row: 4 + 32 + 16 = 52.
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 4 + 32 * 1 + 16));
    // The preview is created for the chosen file and its bytes follow later, so both are waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return panel->preview() && panel->preview()->bytes().has_value(); }, 15s));
    EXPECT_EQ(files->displayText(), u"data/big.json · Full file preview"_s);
    auto *before = panel->preview()->findChild<QPlainTextEdit *>(u"remote-preview-before"_s);
    auto *after = panel->preview()->findChild<QPlainTextEdit *>(u"remote-preview-after"_s);
    ASSERT_TRUE(before && after);
    // The texts are shown once they are decoded.
    EXPECT_TRUE(waitUntil([&] { return !before->toPlainText().isEmpty() && !after->toPlainText().isEmpty(); }));
    EXPECT_EQ(before->toPlainText(), u"1\n"_s);
    EXPECT_EQ(after->toPlainText(), u"2\n"_s);
    EXPECT_EQ(panel->preview()->findChild<QLabel *>(u"remote-preview-before-label"_s)->text(), u"b0b0b0b0"_s);
    EXPECT_EQ(panel->preview()->findChild<QLabel *>(u"remote-preview-after-label"_s)->text(), u"c0ffee12"_s);
    test::saveShot(panel->window(), u"reviews-preview"_s, 50);
}
