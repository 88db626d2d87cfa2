/*
 * Runs AppDelegate and RepositoryMenu inside the test process, with the tests playing the app at
 * the other end of the window support channel. Quit requests and menu commands leave the host as
 * method calls, reach the handler that a test set on the app messenger, and the reply decides
 * whether the host terminates. Ending the process, running the engine and quitting from the menu
 * are replaced by counters. Calls over the channel arrive through the event loop, so tests wait
 * for the expected one and then a little longer, to catch one too many.
 */
#include "host/app_delegate.h"

#include "core/platform/desktop_embedding.h"
#include "core/platform/method_channel.h"
#include "core/platform/platform_services.h"
#include "core/state/errors.h"
#include "host/host_defaults.h"
#include "host/repository_menu.h"
#include "host/window_support.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorl;
using namespace quorl::test;

namespace {

// An AppDelegate whose outside effects are counted. The hooks capture this, so the struct must
// stay where it was built: after a move they would count into the old object. The delegate is
// declared last and so destroyed first, while the counters still exist.
struct Delegate {
    explicit Delegate(DesktopEmbedding &embedding, const TempDir &folder)
    {
        AppDelegate::Options options;
        // The defaults go to the test's temporary folder, which keeps the user's own settings out
        // of the result.
        options.defaultsFile = folder.file(u"host-defaults.json"_s);
        options.runEngine = [this] { ++engineRuns; };
        options.terminate = [this] { ++terminations; };
        delegate = std::make_unique<AppDelegate>(embedding, std::move(options));
    }
    int engineRuns = 0;
    int terminations = 0;
    std::unique_ptr<AppDelegate> delegate;
};

TEST(AppDelegateTest, StartsInOrderAndQuitsAtOnceBeforeLaunch)
{
    TempDir folder;
    DesktopEmbedding embedding;
    Delegate host(embedding, folder);
    host.delegate->applicationShouldTerminate();
    // Checked without any wait: before launch the terminate hook has to run inside the call
    // itself.
    EXPECT_EQ(host.terminations, 1) << "nothing to ask before launch";

    Delegate launched(embedding, folder);
    launched.delegate->applicationDidFinishLaunching();
    // Lists are compared in order, so this fixes the sequence of registration as well as the
    // names.
    EXPECT_EQ(launched.delegate->plugins().names(), (QStringList{u"file_selector"_s, u"package_info"_s, u"crash_reporter"_s}));
    EXPECT_EQ(launched.engineRuns, 1);
    EXPECT_TRUE(launched.delegate->support());
    EXPECT_FALSE(launched.delegate->updater().started()) << "no update feed in a test build";
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

// Only a boolean true from the app ends the process.
TEST(AppDelegateTest, QuitsOnlyOnATrueAnswer)
{
    // What stands at the app's end: no handler at all, one that returns the answer, one that
    // throws, or one that says it does not know the method. The answer column matters just for the
    // second.
    enum class Handler { none, answer, fail, notImplemented };
    const struct {
        const char *what;
        Handler handler;
        ChannelValue answer;
        int terminations;
    } cases[] = {
        {"true", Handler::answer, ChannelValue(true), 1},
        {"false", Handler::answer, ChannelValue(false), 0},
        {"null", Handler::answer, ChannelValue(), 0},
        {"the integer 1", Handler::answer, ChannelValue(1), 0},
        {"an error", Handler::fail, ChannelValue(), 0},
        {"not implemented", Handler::notImplemented, ChannelValue(), 0},
        {"no handler yet", Handler::none, ChannelValue(), 0},
    };
    // A new folder, embedding and delegate for each case keep a handler or a pending request from
    // reaching the next one.
    for (const auto &c : cases) {
        TempDir folder;
        DesktopEmbedding embedding;
        Delegate host(embedding, folder);
        host.delegate->applicationDidFinishLaunching();
        int asked = 0;
        const MethodChannel app(windowSupportChannelName, &embedding.appMessenger());
        if (c.handler != Handler::none) {
            const Handler handler = c.handler;
            const ChannelValue answer = c.answer;
            // Handler and answer are captured by value, asked by reference so the test can read
            // it. The call is taken by value because a coroutine copies its parameters into its
            // own frame, while a reference could outlive what it refers to.
            app.setMethodCallHandler([&asked, handler, answer](MethodCall call) -> QCoro::Task<MethodResponse> {
                if (call.method == u"requestQuit")
                    ++asked;
                if (handler == Handler::fail)
                    throw StateError(u"The app cannot save its windows."_s);
                if (handler == Handler::notImplemented)
                    co_return MethodResponse::notImplemented();
                co_return MethodResponse::success(answer);
            });
        }
        // The event loop does not run between the two calls, so the second comes while the first
        // still waits for its reply.
        host.delegate->applicationShouldTerminate();
        host.delegate->applicationShouldTerminate();  // joins the pending request
        // With no handler asked stays 0, so that case passes here at once and relies on the wait
        // below.
        ASSERT_TRUE(waitUntil([&] { return asked > 0 || c.handler == Handler::none; })) << c.what;
        // asked rises when the request arrives, before the host has the reply. These 20 ms let the
        // reply take effect and would also let a second request show up.
        QTest::qWait(20);
        EXPECT_EQ(host.terminations, c.terminations) << c.what;
        if (c.handler != Handler::none) {
            EXPECT_EQ(asked, 1) << c.what << ": one request for two quits in a row";
        }
    }
}

TEST(AppDelegateTest, ThePlatformsQuitIsRelayed)
{
    TempDir folder;
    DesktopEmbedding embedding;
    Delegate host(embedding, folder);
    host.delegate->applicationDidFinishLaunching();
    int asked = 0;
    const MethodChannel app(windowSupportChannelName, &embedding.appMessenger());
    app.setMethodCallHandler([&asked](MethodCall) -> QCoro::Task<MethodResponse> {
        ++asked;
        co_return MethodResponse::success(ChannelValue(false));
    });
    QEvent quit(QEvent::Quit);
    // sendEvent delivers the event straight to the application object, as a quit from the platform
    // would arrive. The app answers false, so a correct relay gives one question and no
    // termination.
    QCoreApplication::sendEvent(qApp, &quit);
    ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
    EXPECT_EQ(host.terminations, 0);
}

// Joins a RepositoryMenu to a recording app: commands keeps the arguments of the calls named
// command, in order of arrival, and quits counts the menu's own quit.
class RepositoryMenuTest : public ::testing::Test {
protected:
    RepositoryMenuTest() : defaults(folder.file(u"d.json"_s)), support(embedding, defaults)
    {
        app.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodResponse> {
            if (call.method == u"command")
                commands.append(call.arguments);
            co_return MethodResponse::success();
        });
        RepositoryMenu::AppMenu appMenu;
        appMenu.quit = [this] { ++quits; };
        menu = std::make_unique<RepositoryMenu>(support, appMenu);
        // Installed before a test makes its windows, so these tests cover windows that are added
        // to a menu already in place.
        menu->install();
    }

    // Makes a shown window that is registered with the embedding. The layout comes before
    // views().add, so the menu bar is there when this returns and tests can look it up without
    // waiting. The widget owns the layout.
    std::unique_ptr<QWidget> window()
    {
        auto window = std::make_unique<QWidget>();
        new QVBoxLayout(window.get());
        embedding.views().add(window.get());
        window->show();
        return window;
    }

    // Finds a menu entry by the command name in its data, not by its title. The window must
    // already have its menu bar; an unknown name gives null.
    static QAction *action(QWidget *window, const QString &name)
    {
        for (QAction *action : window->findChild<QMenuBar *>()->findChildren<QAction *>()) {
            if (action->data().toString() == name)
                return action;
        }
        return nullptr;
    }

    // activateWindow asks the window system, setActiveWindow tells Qt directly, and the wait
    // covers the time until it holds. The result is false on a timeout, so callers assert it
    // before they rely on the key window.
    static bool activate(QWidget *window)
    {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window);
    }

    // The arguments expected for one command. They are compared as a whole map, so an extra or
    // missing member fails the test too.
    ChannelValue command(qint64 viewId, const QString &action)
    {
        return ChannelValue(ChannelValue::Map{{u"viewId"_s, ChannelValue(viewId)}, {u"action"_s, ChannelValue(action)}});
    }

    // Members are built in this order, whatever the constructor's list says: defaults needs
    // folder, and support needs embedding and defaults, so those must stay above.
    TempDir folder;
    DesktopEmbedding embedding;
    HostDefaults defaults;
    WindowSupport support;
    MethodChannel app{windowSupportChannelName, &embedding.appMessenger()};
    std::unique_ptr<RepositoryMenu> menu;
    QList<ChannelValue> commands;
    int quits = 0;
};

TEST_F(RepositoryMenuTest, EveryWindowHasTheMenuWithOneOwnerPerKeySequence)
{
    const auto first = window();
    const auto second = window();
    for (QWidget *w : {first.get(), second.get()}) {
        auto *bar = w->findChild<QMenuBar *>();
        ASSERT_TRUE(bar);
        // Made anew for each window: a key may occur again in another window's bar but not twice
        // in the same one.
        QSet<QKeySequence> keys;
        QStringList titles;
        for (QAction *a : bar->findChildren<QAction *>()) {
            if (a->shortcut().isEmpty())
                continue;
            EXPECT_FALSE(keys.contains(a->shortcut())) << a->text().toStdString();
            keys.insert(a->shortcut());
            // Just the entries that send a command carry data. Quit has a key but is missing from
            // the expected titles, so it is checked by its key below.
            if (a->data().isValid())
                titles.append(a->text());
        }
        EXPECT_EQ(titles, (QStringList{u"Open repository…"_s, u"Refresh repository"_s, u"Filter files"_s,
                                       u"Open selected diff in a window"_s, u"Jump to session or worktree…"_s,
                                       u"Commit staged"_s, u"Close window"_s}));
        EXPECT_TRUE(keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
        // The windows are told which keys the menus own, so that they bind none of them again.
        for (const QKeySequence &key : keys)
            EXPECT_TRUE(hostOwnedShortcuts().contains(key.toString(QKeySequence::PortableText)));
    }
}

TEST_F(RepositoryMenuTest, BackupsAndGitActionsHaveNoKeyAndGoToTheKeyWindow)
{
    const auto shown = window();
    ASSERT_TRUE(activate(shown.get()));
    const qint64 id = embedding.views().ids().at(0);
    const std::pair<QString, QString> entries[] = {{u"backups"_s, u"Backups…"_s},
                                                   {u"git-actions"_s, u"Git actions…"_s}};
    for (const auto &[name, title] : entries) {
        QAction *entry = action(shown.get(), name);
        ASSERT_TRUE(entry) << name.toStdString();
        EXPECT_EQ(entry->text(), title);
        EXPECT_TRUE(entry->shortcut().isEmpty());
        // Cleared in each round, so the comparison below also fails if one trigger sends two
        // commands.
        commands.clear();
        entry->trigger();
        ASSERT_TRUE(waitUntil([&] { return !commands.isEmpty(); }));
        EXPECT_EQ(commands, (QList<ChannelValue>{command(id, name)}));
    }
    // An entry without a key turns into an empty string when its sequence is written as text; that
    // must not get into the list of owned keys.
    EXPECT_FALSE(hostOwnedShortcuts().contains(QString()));
}

TEST_F(RepositoryMenuTest, AWindowRegisteredBeforeItsLayoutGetsTheMenuToo)
{
    QWidget window;
    // The reverse order of window(): there is no layout yet to hold a menu bar, so it may come
    // later and the test has to wait for it.
    embedding.views().add(&window);
    new QVBoxLayout(&window);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QMenuBar *>() != nullptr; }));
    // Being a child of the window is not enough; the layout must hold the bar as its menu bar to
    // give it room.
    EXPECT_EQ(window.layout()->menuBar(), window.findChild<QMenuBar *>());
}

TEST_F(RepositoryMenuTest, CommandsGoToTheKeyWindowOnly)
{
    const auto first = window();
    const auto second = window();
    const qint64 secondId = embedding.views().ids().at(1);
    ASSERT_TRUE(activate(second.get()));

    // The entry belongs to the first window's bar, but the second window is active, so the
    // expected command carries secondId.
    action(first.get(), u"commit"_s)->trigger();
    QTest::keyClick(second.get(), Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(second.get(), Qt::Key_J, Qt::ControlModifier);  // not a menu key
    ASSERT_TRUE(waitUntil([&] { return commands.size() >= 2; }));
    // Two commands have already come; this leaves time for a third from the plain Ctrl+J, which
    // the exact comparison would catch.
    QTest::qWait(20);
    EXPECT_EQ(commands, (QList<ChannelValue>{command(secondId, u"commit"_s), command(secondId, u"jump"_s)}));

    // A dialog in front, or no window at all: nothing is sent.
    commands.clear();
    // The dialog is not added to the embedding's views, so while it is active no registered window
    // is.
    QWidget dialog;
    dialog.show();
    ASSERT_TRUE(activate(&dialog));
    action(second.get(), u"refresh"_s)->trigger();
    dialog.hide();
    QApplication::setActiveWindow(nullptr);
    action(second.get(), u"refresh"_s)->trigger();
    // There is no event to wait for when nothing should come, so a fixed time stands in for one.
    QTest::qWait(20);
    EXPECT_TRUE(commands.isEmpty());

    // The window was made inactive above and a menu shortcut needs an active window. Quit goes to
    // the hook and not over the channel, so the count is right as soon as keyClick returns.
    ASSERT_TRUE(activate(second.get()));
    QTest::keyClick(second.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

}  // namespace
