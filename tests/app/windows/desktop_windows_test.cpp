/*
 * Drives native windows through the coordinator that owns their sessions. Opening a session brings
 * up a window, and navigation in the session then shows in that window's title, page and menu
 * actions. In the other direction, a menu command or a close request goes from the window back to
 * the session or coordinator, which can turn a close down. The last test runs the whole path with
 * a real git repository, from a button on the home page to the list of changed files, and then
 * again with the folder removed.
 */
#include "app/windows/desktop_windows.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "support/qt_printers.h"
#include "windows_fixture.h"
#include "support/git_repo.h"

#include <QFileInfo>
#include <QListView>

#include <gtest/gtest.h>

#include <QPushButton>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct WindowsFixture : DesktopFixture {
    using DesktopFixture::DesktopFixture;

    // The page the window shows once it is built.
    static RepositoryPage *page(DesktopWindow *window)
    {
        // The page is null until the window has built its content, so callers go through here
        // instead of reading it straight after opening.
        waitUntil([&] { return window->app()->page() != nullptr; });
        return window->app()->page();
    }
};

TEST(DesktopWindows, EachWindowFollowsItsSession)
{
    WindowsFixture f;
    WindowSession *session = runTask(f.coordinator.open(WindowContext::home(f.home())));
    ASSERT_EQ(f.windows.windows().size(), 1);
    DesktopWindow *window = f.windows.windows().first();
    EXPECT_EQ(session->port(), window);
    EXPECT_EQ(window->windowId(), session->id());
    EXPECT_GT(window->viewId(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(AppServicesScope::read(f.page(window)), f.windows.services()) << "content reads the window's bundle";
    // The title names the workspace too, from the frame after the page changed.
    const QString workspace = f.workspace->profile(f.home()).name + u" · "_s;
    EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == workspace + u"quorl"_s; })) << window->windowTitle().toStdString();

    struct Step {
        std::function<void()> act;
        QString title;
        bool back;
        bool forward;
    };
    // The history is traced from home: going to /src/tool leaves something behind it, going back
    // leaves something ahead, and going forward restores the first state. The title takes the last
    // part of the path, "tool".
    const QList<Step> steps{
        {[&] { f.coordinator.navigate(session, WindowContext::repository(f.home(), u"/src/tool"_s)); },
         u"quorl · tool"_s, true, false},
        {[&] { f.coordinator.back(session); }, u"quorl"_s, false, true},
        {[&] { f.coordinator.forward(session); }, u"quorl · tool"_s, true, false},
    };
    for (const Step &step : steps) {
        step.act();
        SCOPED_TRACE(step.title.toStdString());
        // The title is waited for first, as the window catches up after the session has moved; the
        // page's actions are checked only then.
        EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == workspace + step.title; }))
            << window->windowTitle().toStdString();
        EXPECT_EQ(bool(f.page(window)->actions().back), step.back);
        EXPECT_EQ(bool(f.page(window)->actions().forward), step.forward);
    }
    // The last step ended on the repository with home behind it, so the command has somewhere to
    // go.
    f.page(window)->commands().trigger(WindowCommand::back);
    EXPECT_EQ(session->current(), WindowContext::home(f.home())) << "the menu goes back";

    // The notice is set on the workspace, not on a window, yet the window shows it as its error
    // line.
    f.workspace->setNotice(u"Could not open /x: There is no folder at /x."_s);
    f.windows.render();
    EXPECT_TRUE(waitUntil([&] { return window->errorLine() == u"Could not open /x: There is no folder at /x."_s; }))
        << window->errorLine().toStdString();
}

TEST(DesktopWindows, ClosingAWindowAsksTheCoordinator)
{
    WindowsFixture f;
    WindowSession *session = runTask(f.coordinator.open(WindowContext::home(f.home())));
    // Setting the flag on the bloc stands in for a running operation, so the refusal can be tested
    // without timing a real one.
    session->bloc().working = true;
    f.windows.windows().first()->close();
    nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(f.coordinator.sessions().size(), 1) << "an operation runs: the window stays";
    EXPECT_TRUE(f.windows.windows().first()->isVisible());
    EXPECT_TRUE(f.windows.windows().first()->errorLine().startsWith(u"A repository operation is still running"_s));
    session->bloc().working = false;
    f.windows.windows().first()->close();
    // The fixture counts calls of the coordinator's exit callback; closing the last window leads
    // to exactly one.
    ASSERT_TRUE(waitUntil([&] { return f.exits == 1; }));
    EXPECT_TRUE(f.coordinator.sessions().isEmpty());
    EXPECT_TRUE(f.windows.windows().isEmpty());
}

TEST(DesktopWindows, AProjectOfTheHomeOpensInItsWindow)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    // Overwriting the committed "a\n" leaves a.txt modified, which gives the file list something
    // to show.
    repo.write(u"a.txt"_s, "b\n");
    // A catalog from an earlier run: the project is known, its model not open.
    TempDir earlier;
    const QString settings = earlier.file(u"settings.secure"_s);
    QString top;
    {
        CoreServices core;
        GitWorkspace store(&core.git(), &core.backups(), settings);
        runTask(store.load());
        // The path as the repository reports it, which may be spelled differently from
        // repo.path(). Later checks of the session, title and error text compare with this one.
        top = runTask(store.open(repo.path(), store.lastWorkspaceId()))->repository().path;
        // The first store is shut down before the fixture loads the same settings file, so the two
        // never work on it at once.
        runTask(store.shutdown());
    }
    WindowsFixture f(settings);
    ASSERT_TRUE(f.workspace->models().isEmpty());
    WindowSession *session = runTask(f.coordinator.open(WindowContext::home(f.home())));
    DesktopWindow *window = f.windows.windows().first();
    const QString projectId = f.workspace->projectForPath(top)->id;
    auto openButton = [&] {
        RepositoryPage *page = f.page(window);
        // Rendered and looked up afresh on each call, so no button pointer is kept across a change
        // of page.
        page->render();
        return page->findChild<QPushButton *>(u"home-open-"_s + projectId);
    };
    ASSERT_NE(openButton(), nullptr);

    openButton()->click();
    ASSERT_TRUE(waitUntil([&] { return session->current().path == top; }));
    ASSERT_TRUE(waitUntil([&] {
        // Reads the page directly and accepts null, because this already runs inside a wait and
        // f.page() would start another one within it.
        RepositoryPage *page = window->app()->page();
        auto *files = page ? page->findChild<QListView *>(u"file-list"_s) : nullptr;
        if (!files)
            return false;
        QStringList shown;
        for (int row = 0; row < files->model()->rowCount(); ++row)
            shown << files->model()->index(row, 0).data().toString();
        // The rows are joined so that the name is found in whichever row holds it, even with other
        // text around it.
        return shown.join(u'|').contains(u"a.txt"_s);
    })) << "the repository is read and its changes shown";
    EXPECT_EQ(window->windowTitle(), f.workspace->profile(f.home()).name + u" · quorl · "_s + QFileInfo(top).fileName());
    EXPECT_EQ(window->errorLine(), u""_s);

    f.coordinator.back(session);
    // The folder goes while the catalog still knows the project, so the home page keeps its button
    // and the click has to fail.
    removeTree(repo.path());
    ASSERT_TRUE(waitUntil([&] { return openButton() != nullptr; }));
    openButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !window->errorLine().isEmpty(); }));
    EXPECT_EQ(window->errorLine(), u"There is no folder at "_s + top + u"."_s);
    EXPECT_TRUE(session->current().isHome()) << "a failed open leaves the window where it was";
}

}  // namespace
