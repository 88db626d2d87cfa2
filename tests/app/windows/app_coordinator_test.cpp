/*
 * Takes the window coordinator through opening, navigating, closing, quitting, saving and
 * restoring, with a working store and archive and with fake native windows. The fixture loads the
 * archive, builds the coordinator around callbacks that count what happens, and then hands it the
 * archive. Tasks are either run to their end at once or kept while the test changes something
 * under them, which is how the races are tested. A shared check compares pages, trails and the
 * store's active paths across the open windows. Restarts are played by a second fixture on the
 * same settings file, built after the first is gone.
 */
#include "app/windows/app_coordinator.h"
#include "core/platform/background.h"
#include "core/state/errors.h"
#include "core/storage/secure_file.h"
#include "support/qt_printers.h"
#include "store_fixture.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <memory>

#include <QCoroTimer>
#include <QDir>
#include <QSemaphore>
#include <QTimer>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Shared by the ports of one fixture and kept outside them, so the counts are still there after a
// window and its port have gone.
struct PortLog {
    int made = 0;
    int activated = 0;
    int destroyed = 0;
    int framesSaved = 0;
    // Looked at on each call of saveGeometry, so a test can turn the failure on and off between
    // two closes.
    bool frameFails = false;
};

class FakePort : public NativeWindowPort {
public:
    explicit FakePort(PortLog &log) : _log(log) { ++_log.made; }
    void setWindowId(const QString &id) override { windowId = id; }
    void activate() override { ++_log.activated; }
    // Only counts the call. The object itself belongs to the unique_ptr that the factory returned.
    void destroy() override { ++_log.destroyed; }
    QCoro::Task<> saveGeometry() override
    {
        // The function is a coroutine, so the error is stored in the task and reaches whoever
        // awaits it, not the line that makes the call. A failed attempt does not count as a saved
        // frame.
        if (_log.frameFails)
            throw StateError(u"The screen is gone."_s);
        ++_log.framesSaved;
        co_return;
    }
    QString windowId;

private:
    // The log must outlive the port. It does because the fixture declares it before the
    // coordinator, and members are destroyed in reverse order.
    PortLog &_log;
};

// The order of the members matters: the coordinator is destroyed first, then the archive it has a
// raw pointer to, then the log, and the store in the base class last.
struct CoordinatorFixture : StoreFixture {
    PortLog ports;
    int exits = 0;
    std::unique_ptr<WindowArchive> archive;
    std::unique_ptr<AppCoordinator> coordinator;
    QString other;  // a second workspace

    // Passing a settings path lets two fixtures, one after the other, work on the same files.
    explicit CoordinatorFixture(std::optional<QString> settings = std::nullopt) : StoreFixture(std::move(settings))
    {
        archive = std::make_unique<WindowArchive>(workspace->settingsFile());
        // The archive has to be loaded before the coordinator gets it, or there would be nothing
        // to restore. A file that cannot be read does not throw here; the archive keeps the reason
        // as its message.
        runTask(archive->load());
        // On a settings file used before, this adds one more workspace, so other is not the same
        // id in two fixtures of one test.
        other = runTask(workspace->createWorkspace(u"Work"_s, WorkspaceProfile::defaultColor)).id;
        coordinator = std::make_unique<AppCoordinator>(
            []() -> QCoro::Task<> {
                // Awaiting a timer of 5 ms hands control back to the event loop, so other tasks
                // can run in between.
                QTimer frame;
                frame.setSingleShot(true);
                frame.start(5);
                co_await frame;
            },
            [this]() -> QCoro::Task<> {
                // The exit is counted and not carried out, so a test can go on after the last
                // window has closed.
                ++exits;
                co_return;
            },
            workspace.get(),
            [this](const WindowContext &context, WindowBlocOptions options) {
                return std::make_shared<WindowBloc>(workspace.get(), context, std::move(options.onChanged),
                                                    std::move(options.flush), std::move(options.saved));
            },
            [this](const WindowContext &, std::function<void()>) { return std::make_unique<FakePort>(ports); });
        coordinator->setArchive(archive.get());
    }
    // Disposal needs a running event loop and live members, so it is done here before any member
    // goes. Some tests have disposed already, so a second call must do no harm.
    ~CoordinatorFixture() { runTask(coordinator->dispose()); }

    // Unless separate is set, the result may be a window that was already open and not a new one.
    WindowSession *open(const WindowContext &context, bool separate = false)
    {
        return runTask(coordinator->open(context, separate));
    }
};

// Turns contexts into their keys in the same order, so that lists can be compared entry by entry
// and a failure prints readable text.
QStringList keys(const QList<WindowContext> &contexts)
{
    QStringList list;
    for (const WindowContext &context : contexts)
        list << context.key();
    return list;
}

// Every trail context has a page; the current page is the one at its trail's position; the store
// knows which repositories are on screen.
void expectInvariants(const AppCoordinator &coordinator)
{
    // Gathered from the current pages alone; a home has no path and adds nothing.
    QSet<QString> onScreen;
    for (WindowSession *session : coordinator.sessions()) {
        const QStringList pages = keys(session->pageContexts());
        // The set drops repeated keys, so the sizes are equal only when no context has two pages.
        EXPECT_EQ(QSet<QString>(pages.cbegin(), pages.cend()).size(), pages.size()) << "one page per context";
        for (const QString &workspaceId : session->trailWorkspaces()) {
            const WindowTrail *trail = session->trailOf(workspaceId);
            // A failed ASSERT leaves this helper, which protects the accesses below it; the
            // calling test itself goes on.
            ASSERT_FALSE(trail->contexts.isEmpty());
            ASSERT_GE(trail->position, 0);
            ASSERT_LT(trail->position, trail->contexts.size());
            for (const WindowContext &context : trail->contexts) {
                EXPECT_EQ(context.workspaceId, workspaceId);
                EXPECT_NE(session->page(context), nullptr) << context.key().toStdString() << " has no page";
            }
        }
        ASSERT_NE(session->trailOf(session->current().workspaceId), nullptr);
        EXPECT_EQ(session->trail().at(), session->current());
        // Compares addresses: the bloc shown must be the page itself, not another one with equal
        // content.
        EXPECT_EQ(&session->bloc(), session->page(session->current()));
        if (session->current().path)
            onScreen.insert(*session->current().path);
    }
    // The store gives an optional, and an empty set is not the same as no value. With only homes
    // on screen the set must be there and be empty.
    EXPECT_EQ(coordinator.workspace()->activePaths(), std::optional(onScreen));
}

// One window goes through all the steps in turn, each starting where the previous one ended.
// Adding or moving a step therefore changes what the later ones must expect.
TEST(AppCoordinator, NavigationKeepsEveryTrailConsistent)
{
    CoordinatorFixture f;
    const QString one = f.home();
    const QString two = f.other;
    const WindowContext a = WindowContext::home(one);
    const WindowContext r1 = WindowContext::repository(one, u"/src/r1"_s);
    const WindowContext r2 = WindowContext::repository(one, u"/src/r2"_s);
    const WindowContext r3 = WindowContext::repository(one, u"/src/r3"_s);
    const WindowContext b = WindowContext::home(two);
    const WindowContext s1 = WindowContext::repository(two, u"/src/s1"_s);

    enum class Do { navigate, back, forward, switchTo };
    struct Step {
        const char *name;
        Do action;
        WindowContext target;  // navigate: the page; switchTo: its workspace
        WindowContext current;
        QList<WindowContext> trail;
        qsizetype position;
        bool moves;  // whether the navigation counter rises
    };
    // From {a, r1, r2} at position 0, going to r3 cuts r1 and r2 and leaves {a, r3} at 1.
    // Returning from the other workspace to r3 appends nothing, because that trail already stands
    // there. Going to a while the trail stands at r1 switches first and then appends, giving {a,
    // r3, r1, a} at 3; both entries of a share one page.
    const QList<Step> steps{
        {"into a repository", Do::navigate, r1, r1, {a, r1}, 1, true},
        {"into another", Do::navigate, r2, r2, {a, r1, r2}, 2, true},
        {"back", Do::back, {}, r1, {a, r1, r2}, 1, true},
        {"back to the start", Do::back, {}, a, {a, r1, r2}, 0, true},
        {"back at the start", Do::back, {}, a, {a, r1, r2}, 0, false},
        {"a new page cuts the forward entries", Do::navigate, r3, r3, {a, r3}, 1, true},
        {"forward at the end", Do::forward, {}, r3, {a, r3}, 1, false},
        {"a first visit starts at the home", Do::switchTo, b, b, {b}, 0, true},
        {"into the other's repository", Do::navigate, s1, s1, {b, s1}, 1, true},
        {"to where the first was left: only a switch", Do::navigate, r3, r3, {a, r3}, 1, true},
        {"on in the first", Do::navigate, r1, r1, {a, r3, r1}, 2, true},
        {"back to where the second was left", Do::switchTo, b, s1, {b, s1}, 1, true},
        {"to the first's home: switch, then append", Do::navigate, a, a, {a, r3, r1, a}, 3, true},
        {"an unknown workspace", Do::switchTo, WindowContext::home(u"nowhere"_s), a, {a, r3, r1, a}, 3, false},
        {"the page shown", Do::navigate, a, a, {a, r3, r1, a}, 3, true},
        {"back over a repeated home", Do::back, {}, r1, {a, r3, r1, a}, 2, true},
    };

    WindowSession *session = f.open(a);
    ASSERT_NE(session, nullptr);
    expectInvariants(*f.coordinator);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Taken before each step, as the check asks only whether the counter rose and not by how
        // much. Navigating to the page already shown raises it although the trail stays the same.
        const qint64 navigation = session->navigation();
        switch (step.action) {
        case Do::navigate:
            f.coordinator->navigate(session, step.target);
            break;
        case Do::back:
            f.coordinator->back(session);
            break;
        case Do::forward:
            f.coordinator->forward(session);
            break;
        case Do::switchTo:
            f.coordinator->switchWorkspace(session, step.target.workspaceId);
            break;
        }
        EXPECT_EQ(session->current().key(), step.current.key());
        EXPECT_EQ(keys(session->trail().contexts), keys(step.trail));
        EXPECT_EQ(session->position(), step.position);
        EXPECT_EQ(session->navigation() > navigation, step.moves);
        expectInvariants(*f.coordinator);
    }
    // The workspaces are listed in the order of their first visit, not of the latest one.
    EXPECT_EQ(session->trailWorkspaces(), (QStringList{one, two}));
    // By now r2 is in neither trail, yet its page is still there, with whatever it held.
    EXPECT_EQ(keys(session->pageContexts()), keys({a, r1, r2, r3, b, s1})) << "cut entries keep their pages";
    EXPECT_EQ(f.workspace->lastWorkspaceId(), one);
}

TEST(AppCoordinator, EachWorkspaceTrailKeepsItsOwnPreferencesAndTheirChangesAreMarked)
{
    CoordinatorFixture f;
    const QString one = f.home();
    WindowSession *session = f.open(WindowContext::home(one));
    // The address is kept to show that coming back finds the same object and not a copy with equal
    // values.
    SidebarState *first = &session->sidebar();
    const qint64 before = f.coordinator->changes();
    first->setValue(SidebarPreferences::make(u"api"_s, {}, 0, 240));
    // One set value counts as one change, for the sidebar and for the activity alike. Changes are
    // what lead to a save.
    EXPECT_EQ(f.coordinator->changes(), before + 1);
    session->activity().setValue(ActivityPreferences{ActivityView::errors, u""_s, false, false, 0});
    EXPECT_EQ(f.coordinator->changes(), before + 2);

    f.coordinator->switchWorkspace(session, f.other);
    EXPECT_NE(&session->sidebar(), first);
    EXPECT_EQ(session->sidebar().value(), SidebarPreferences{}) << "a new trail starts with the defaults";
    // Read again after the switch, which may count as a change itself; the next line must measure
    // the sidebar alone.
    const qint64 switched = f.coordinator->changes();
    session->sidebar().setValue(SidebarPreferences::make(u""_s, {u"group"_s}, 0, 200));
    EXPECT_EQ(f.coordinator->changes(), switched + 1);
    f.coordinator->switchWorkspace(session, one);
    EXPECT_EQ(&session->sidebar(), first);
    EXPECT_EQ(session->sidebar().value().width, 240);
    EXPECT_EQ(session->activity().value().view, ActivityView::errors);
}

// A window that already shows the context is brought to the front and returned. With separate set
// a new one is made even for the same context, and the list keeps the order of opening.
TEST(AppCoordinator, OpenActivatesAWindowThatShowsTheContextUnlessSeparate)
{
    CoordinatorFixture f;
    const WindowContext home = WindowContext::home(f.home());
    WindowSession *first = f.open(home);
    EXPECT_EQ(f.open(home), first);
    EXPECT_EQ(f.ports.activated, 1);
    WindowSession *second = f.open(home, true);
    EXPECT_NE(second, first);
    EXPECT_EQ(f.coordinator->sessions(), (QList<WindowSession *>{first, second}));
    EXPECT_EQ(f.ports.made, 2);
    EXPECT_NE(first->id(), second->id());
    // Anchored at both ends, so it means exactly 32 lower-case hexadecimal digits, the form in
    // which the archive reads ids.
    EXPECT_TRUE(QRegularExpression(u"\\A[0-9a-f]{32}\\z"_s).match(first->id()).hasMatch());
    // The cast holds because the fixture's factory makes no other kind of port.
    EXPECT_EQ(static_cast<FakePort *>(first->port())->windowId, first->id());
    EXPECT_GT(f.coordinator->changes(), 0);
    expectInvariants(*f.coordinator);
}

TEST(AppCoordinator, OpenRepositoryNavigatesUnlessTheWindowMovedMeanwhile)
{
    CoordinatorFixture f;
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    const WindowContext home = WindowContext::home(f.home());
    WindowSession *session = f.open(home);
    int opened = 0;

    // The callback tells whether the open took effect. It runs once for this open and must not run
    // for one that was dropped.
    runTask(f.coordinator->openRepository(session, repo.path(), [&] { ++opened; }));
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(session->current().path.has_value());
    // The path is taken from the window, since the store may write it differently from the path
    // the repository was opened with.
    const WindowContext shown = session->current();
    EXPECT_EQ(session->trail().contexts.size(), 2);

    runTask(f.coordinator->openRepository(session, *shown.path, [&] { ++opened; }));
    EXPECT_EQ(opened, 2) << "the page shown only calls back";
    EXPECT_EQ(session->trail().contexts.size(), 2);

    f.coordinator->back(session);
    // Started at the home and left unfinished. The navigation on the next line moves the window
    // first, so when the open ends it finds another page than the one it began from and changes
    // nothing.
    QCoro::Task<> late = f.coordinator->openRepository(session, repo.path(), [&] { ++opened; });
    f.coordinator->navigate(session, WindowContext::repository(f.home(), u"/elsewhere"_s));
    runTask(std::move(late));
    EXPECT_EQ(opened, 2) << "a stale open is dropped";
    EXPECT_EQ(session->current().path, u"/elsewhere"_s);

    // An empty path is reported through the task's error, and the trail is not touched.
    EXPECT_EQ(failureOf(f.coordinator->openRepository(session, u""_s)), u"Enter a repository path."_s);
    EXPECT_EQ(session->current().path, u"/elsewhere"_s) << "a failed open leaves the window where it was";
    expectInvariants(*f.coordinator);
}

// Opening the folder already on screen is more than a callback when the page has no model: the
// repository is opened and its model given to the existing page.
TEST(AppCoordinator, OpeningTheShownFolderAttachesTheModelThePageLacks)
{
    CoordinatorFixture f;
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    // A page of a repository the workspace has no model of, as a restored window once showed.
    const WindowContext context = WindowContext::repository(f.home(), QFileInfo(repo.path()).canonicalFilePath());
    WindowSession *session = f.open(context);
    // The precondition of the test. With a model already there, the check at the end would prove
    // nothing.
    ASSERT_EQ(session->bloc().model(), nullptr);
    int opened = 0;
    runTask(f.coordinator->openRepository(session, *context.path, [&] { ++opened; }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(session->current(), context);
    EXPECT_NE(session->bloc().model(), nullptr);
    EXPECT_EQ(session->trail().contexts.size(), 1) << "the window stays on its page";
    expectInvariants(*f.coordinator);
}

// Closing destroys one port for each window, and the exit callback runs only when the last window
// has gone. A running operation blocks both closing and quitting.
TEST(AppCoordinator, ClosingTheLastWindowEndsTheAppUnlessAnOperationRuns)
{
    CoordinatorFixture f;
    const WindowContext home = WindowContext::home(f.home());
    WindowSession *first = f.open(home);
    WindowSession *second = f.open(home, true);

    first->bloc().working = true;
    // The refusal does not come as an error: the task ends normally, the window stays open and the
    // reason is in the coordinator's message.
    runTask(f.coordinator->closeSession(first));
    EXPECT_TRUE(f.coordinator->isOpen(first));
    EXPECT_EQ(f.coordinator->message(),
              u"A repository operation is still running in this window. Let it finish before closing."_s);
    EXPECT_FALSE(runTask(f.coordinator->prepareQuit()));
    first->bloc().working = false;
    // Agreeing to quit closes nothing; both windows are still open afterwards and are closed one
    // by one below.
    EXPECT_TRUE(runTask(f.coordinator->prepareQuit()));

    // Kept unfinished, so the window is marked as closing and still exists during the next calls.
    QCoro::Task<> closing = f.coordinator->closeSession(first);
    EXPECT_TRUE(f.coordinator->isClosing(first));
    f.coordinator->navigate(first, WindowContext::repository(f.home(), u"/ignored"_s));
    // Two windows show the home, but the first is closing, so the second is chosen and no third is
    // made.
    WindowSession *third = runTask(f.coordinator->open(home));
    EXPECT_EQ(third, second) << "an open window shows it";
    runTask(std::move(closing));
    EXPECT_EQ(f.ports.destroyed, 1);
    EXPECT_EQ(f.exits, 0);

    runTask(f.coordinator->closeSession(second));
    EXPECT_TRUE(f.coordinator->sessions().isEmpty());
    EXPECT_EQ(f.ports.destroyed, 2);
    EXPECT_EQ(f.exits, 1);
    // With no windows left the store is told of an empty set, which is still a value.
    EXPECT_EQ(f.workspace->activePaths(), std::optional(QSet<QString>{}));
}

// Here the closing window is the only one showing the context. The open waits until it has gone
// and then makes a new window, instead of handing out one that is about to vanish.
TEST(AppCoordinator, OpeningAContextWhoseWindowIsClosingWaitsForTheClose)
{
    CoordinatorFixture f;
    const WindowContext home = WindowContext::home(f.home());
    WindowSession *first = f.open(home);
    // Marks the old page. A new window that still had this text would be sharing the page of the
    // old one.
    first->bloc().setCommitDraft(u"kept by the old page"_s);
    QCoro::Task<> closing = f.coordinator->closeSession(first);
    WindowSession *next = runTask(f.coordinator->open(home));
    EXPECT_EQ(f.ports.destroyed, 1) << "the old window went first";
    EXPECT_EQ(f.coordinator->sessions(), QList<WindowSession *>{next});
    EXPECT_EQ(next->bloc().commitDraft(), u""_s) << "a new page";
    runTask(std::move(closing));
    // The window opened meanwhile counts when the close looks for remaining ones, so the exit is
    // not called.
    EXPECT_EQ(f.exits, 0) << "a window remains, so the app goes on";
}

TEST(AppCoordinator, ADisposedCoordinatorGrantsEveryQuit)
{
    CoordinatorFixture f;
    WindowSession *session = f.open(WindowContext::home(f.home()));
    // This flag would refuse the quit while the coordinator is live. After disposal there are no
    // windows left to protect.
    session->bloc().working = true;
    runTask(f.coordinator->dispose());
    EXPECT_TRUE(runTask(f.coordinator->prepareQuit()));
    EXPECT_TRUE(f.coordinator->sessions().isEmpty());
    EXPECT_EQ(f.ports.destroyed, 1);
}

// Lets the event loop run for a while (the save delay's timer fires in it).
void letTimePass(std::chrono::milliseconds time)
{
    // The time is passed as a parameter because a coroutine copies its parameters into its own
    // frame, while a capture would stay in the temporary lambda.
    runTask([](std::chrono::milliseconds t) -> QCoro::Task<> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(t);
        co_await timer;
    }(time));
}

// Gives null for an unknown id. The pointer leads into the archive's own list, so use it before
// that list changes.
const SavedWindow *savedOf(const WindowArchive &archive, const QString &id)
{
    for (const auto &[key, window] : archive.windows)
        if (key == id)
            return &window;
    return nullptr;
}

// Holds every thread of the background pool until released (at the latest when it goes), so
// that a write started meanwhile waits.
class HeldPool {
public:
    // The thread count is read once and used for both taking and releasing, so the two match even
    // if the pool's limit changes in between.
    HeldPool() : _threads(backgroundPool().maxThreadCount())
    {
        // Each task blocks one thread until it gets a permit. With 4 threads there are 4 tasks,
        // and release later hands out 4 permits.
        for (int i = 0; i < _threads; ++i)
            backgroundPool().start([busy = _busy] { busy->acquire(); });
    }
    // A copy would hand out the permits a second time for the same tasks.
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;
    ~HeldPool() { release(); }
    void release()
    {
        // A test releases early and the destructor calls this again, so the flag makes the second
        // call do nothing.
        if (!_released)
            _busy->release(_threads);
        _released = true;
    }

private:
    // Shared with the pool's tasks, which may outlive this.
    std::shared_ptr<QSemaphore> _busy = std::make_shared<QSemaphore>();
    int _threads;
    bool _released = false;
};

// Many changes close together give one write after the delay. A change that arrives while a write
// is running must not be lost, but must not cause more than one extra write either.
TEST(AppCoordinatorSaving, ChangesAreWrittenOnceAfterTheLastAndAChangeDuringAWriteOnceMore)
{
    CoordinatorFixture f;
    WindowSession *session = f.open(WindowContext::home(f.home()));
    for (int i = 0; i < 20; ++i)
        session->bloc().setCommitDraft(u"draft %1"_s.arg(i));
    EXPECT_EQ(f.archive->writes(), 0) << "nothing before the delay";
    // The extra 300 ms leave room for the write itself once the delay is over.
    letTimePass(AppCoordinator::saveDelay + std::chrono::milliseconds(300));
    EXPECT_EQ(f.archive->writes(), 1);
    ASSERT_NE(savedOf(*f.archive, session->id()), nullptr);
    EXPECT_EQ(savedOf(*f.archive, session->id())->pages[0].draft, u"draft 19"_s);

    // The write waits for busy pool threads past the save delay, as on a loaded machine.
    HeldPool held;
    // The flush starts with the old draft and is stuck behind the held threads, so the change on
    // the next line comes too late for it.
    QCoro::Task<bool> flushing = f.coordinator->flush();
    session->bloc().setCommitDraft(u"during the write"_s);
    // Long enough for the delayed save of that change to fall due while the write is still stuck.
    letTimePass(AppCoordinator::saveDelay + std::chrono::milliseconds(200));
    held.release();
    EXPECT_TRUE(runTask(std::move(flushing)));
    // One write came from the drafts above, one is the held write and one repeats it with the
    // missed change: 1 + 1 + 1 = 3. The delayed save that fell due meanwhile adds no fourth.
    EXPECT_EQ(f.archive->writes(), 3) << "the write that missed the change is repeated, and only by that write";

    WindowArchive again(f.workspace->settingsFile());
    runTask(again.load());
    EXPECT_EQ(savedOf(again, session->id())->pages[0].draft, u"during the write"_s);
}

TEST(AppCoordinatorSaving, ClosingChecksTheOperationTheFrameAndTheWriteInOrder)
{
    CoordinatorFixture f;
    const WindowContext home = WindowContext::home(f.home());
    WindowSession *first = f.open(home);
    WindowSession *second = f.open(home, true);
    // Copied now, because the session may be gone by the time the archive is asked for this id.
    const QString firstId = first->id();

    // An operation that starts during the write keeps the window. The write is held until then: a
    // write that ends before the close awaits it goes on without waiting.
    HeldPool held;
    QCoro::Task<> closing = f.coordinator->closeSession(first);
    // The operation starts after the close passed its first check, so it is a later check, made
    // once the write has ended, that keeps the window.
    first->bloc().working = true;
    held.release();
    runTask(std::move(closing));
    EXPECT_TRUE(f.coordinator->isOpen(first));
    EXPECT_EQ(f.coordinator->message(),
              u"A repository operation is still running in this window. Let it finish before closing."_s);
    first->bloc().working = false;

    // A position that cannot be saved stops a close and a quit in the same way, with the reason in
    // the message.
    f.ports.frameFails = true;
    runTask(f.coordinator->closeSession(first));
    EXPECT_TRUE(f.coordinator->isOpen(first));
    EXPECT_EQ(f.coordinator->message(), u"Could not save window position: The screen is gone."_s);
    EXPECT_FALSE(runTask(f.coordinator->prepareQuit()));
    f.ports.frameFails = false;

    // The close button twice: one close.
    QCoro::Task<> once = f.coordinator->closeSession(first);
    QCoro::Task<> twice = f.coordinator->closeSession(first);
    // The second task is awaited first on purpose: both must finish whichever is waited for, and
    // the port must be destroyed only once.
    runTask(std::move(twice));
    runTask(std::move(once));
    EXPECT_FALSE(f.coordinator->isOpen(first));
    EXPECT_EQ(f.ports.destroyed, 1);
    EXPECT_FALSE(f.coordinator->message()) << "the successful write cleared the message";
    ASSERT_NE(savedOf(*f.archive, firstId), nullptr);
    // Closing does not remove a window from the archive. It stays there marked as closed, so it
    // can be opened again.
    EXPECT_TRUE(savedOf(*f.archive, firstId)->closed);
    EXPECT_TRUE(f.coordinator->isOpen(second->id()));
    EXPECT_FALSE(f.coordinator->isOpen(firstId));

    runTask(f.coordinator->closeSession(second));
    EXPECT_EQ(f.exits, 1);
}

TEST(AppCoordinatorSaving, QuitSavesEveryFrameAndWindowAndTheNewestIsRestored)
{
    // Declared outside both fixtures, so the files of the first run are still there for the
    // second.
    TempDir kept;
    const QString settings = kept.file(u"settings.secure"_s);
    QString newest;
    {
        CoordinatorFixture f(settings);
        f.open(WindowContext::home(f.home()));
        // Keeps the times of the two windows apart, so that the second is clearly the newest.
        letTimePass(std::chrono::milliseconds(20));
        WindowSession *second = f.open(WindowContext::home(f.home()), true);
        second->bloc().setCommitDraft(u"kept"_s);
        newest = second->id();
        EXPECT_TRUE(runTask(f.coordinator->prepareQuit()));
        EXPECT_EQ(f.ports.framesSaved, 2);
        ASSERT_EQ(f.archive->windows.size(), 2u);
        // Quitting leaves the windows marked as open, unlike closing them one at a time.
        for (const auto &[id, window] : f.archive->windows)
            EXPECT_FALSE(window.closed);
        // Ends the first run while its files stay, before the second fixture reads them.
        runTask(f.coordinator->dispose());
        EXPECT_TRUE(runTask(f.coordinator->prepareQuit())) << "granted once disposed";
    }
    CoordinatorFixture f(settings);
    WindowSession *restored = runTask(f.coordinator->restoreLast());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->id(), newest);
    EXPECT_EQ(restored->bloc().commitDraft(), u"kept"_s);
    EXPECT_FALSE(restored->bloc().notice) << "a home of an existing workspace";
    // One window is restored, but both are still listed, the newest first.
    EXPECT_EQ(f.coordinator->savedWindows().size(), 2);
    EXPECT_EQ(f.coordinator->savedWindows().first().id, newest);
    expectInvariants(*f.coordinator);
    // Reopening a window that is already open activates it and gives back the same session.
    EXPECT_EQ(runTask(f.coordinator->reopen(newest)), restored) << "an open window is brought to the front";
    EXPECT_EQ(f.ports.activated, 1);
}

// Pages whose workspace or project is gone are still restored, each with a notice, because they
// may hold a draft that exists nowhere else.
TEST(AppCoordinatorSaving, RestoredPagesThatCannotBeShownGetANotice)
{
    TempDir kept;
    const QString settings = kept.file(u"settings.secure"_s);
    QString id;
    {
        CoordinatorFixture f(settings);
        WindowSession *session = f.open(WindowContext::home(f.other));
        id = session->id();
        runTask(f.coordinator->closeSession(session));
        // The archive is edited directly to get a page that the coordinator would not produce by
        // itself. Its context also gets a trail of one entry at position 0, so that the window
        // stays sound when it is read.
        SavedWindow *saved = f.archive->find(id);
        ASSERT_NE(saved, nullptr);
        SavedPage unlinked;
        unlinked.context = WindowContext::repository(f.home(), u"/nowhere"_s);
        unlinked.projectId = u"not-a-project"_s;
        saved->pages.append(unlinked);
        saved->trails.emplace_back(f.home(), SavedTrail{{unlinked.context}, 0, {}, {}, {}});
        runTask(f.archive->save());
        // Removed after the window was closed and saved, so no open window is moved and the file
        // still names the old workspace.
        runTask(f.workspace->removeWorkspace(f.other));
    }
    CoordinatorFixture f(settings);
    WindowSession *restored = runTask(f.coordinator->restoreLast());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->bloc().notice, u"This workspace was removed. Its saved draft is still available below."_s);
    const WindowBloc *other = restored->page(WindowContext::repository(f.home(), u"/nowhere"_s));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->notice,
              u"This project is no longer linked to the workspace. Its saved draft is still available below."_s);
    letTimePass(AppCoordinator::saveDelay + std::chrono::milliseconds(300));
    // Restoring took a window marked as closed. The mark is cleared by the ordinary delayed save,
    // hence the wait before the check.
    EXPECT_FALSE(f.archive->find(id)->closed) << "a reopened window is written as open again";
}

TEST(AppCoordinatorSaving, ForgettingRefusesOpenWindowsAndRemovesClosedOnes)
{
    CoordinatorFixture f;
    WindowSession *open = f.open(WindowContext::home(f.home()));
    WindowSession *closed = f.open(WindowContext::home(f.home()), true);
    const QString closedId = closed->id();
    runTask(f.coordinator->closeSession(closed));
    try {
        // One open window among the ids refuses the whole request, so the closed one is kept as
        // well.
        runTask(f.coordinator->forget({open->id(), closedId}));
        ADD_FAILURE() << "an open window was forgotten";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, u"Close the window before forgetting it."_s);
    }
    EXPECT_NE(f.archive->find(closedId), nullptr) << "nothing changed";
    runTask(f.coordinator->forget({closedId}));
    EXPECT_EQ(f.archive->find(closedId), nullptr);
    // Read back from the file, to show that the window is gone there and not just from memory.
    WindowArchive again(f.workspace->settingsFile());
    runTask(again.load());
    EXPECT_EQ(again.find(closedId), nullptr);
}

// When the archive could not be read, saving is impossible for good. Closing and quitting must
// still work then, with the loss made known and the damaged file kept as it was.
TEST(AppCoordinatorSaving, AnUnreadableArchiveStaysUntouchedAndClosingAndQuittingGoOn)
{
    test::TempDir dir;
    const QString settings = dir.file(u"settings.secure"_s);
    const QString archiveFile = settings + u".windows.secure"_s;
    dir.write(u"settings.secure.windows.secure"_s, "damaged\n");
    CoordinatorFixture f(settings);
    EXPECT_EQ(runTask(f.coordinator->restoreLast()), nullptr);
    ASSERT_TRUE(f.coordinator->message());
    EXPECT_TRUE(f.coordinator->message()->startsWith(
        u"Saved windows could not be read; the original file is preserved. "_s));

    WindowSession *first = f.open(WindowContext::home(f.home()));
    WindowSession *second = f.open(WindowContext::home(f.home()), true);
    // A failed flush gives false and puts the reason in the message; it does not throw.
    EXPECT_FALSE(runTask(f.coordinator->flush())) << "the archive refuses writes";
    EXPECT_TRUE(f.coordinator->message()->startsWith(
        u"Could not save windows and drafts. Keep this window open, retry saving, or copy your drafts. "_s));
    int notices = 0;
    std::optional<QString> last;
    QObject::connect(f.coordinator.get(), &AppCoordinator::changed, [&] {
        const std::optional<QString> now = f.coordinator->message();
        // Counts the moments at which the sentence appears. A signal that comes again with the
        // same message is not counted, since the message is compared with the last one seen.
        if (now != last && now && now->startsWith(u"Window positions and drafts are not saved"_s))
            ++notices;
        last = now;
    });
    // Granted although nothing can be written, in contrast to the failing window position tested
    // above.
    EXPECT_TRUE(runTask(f.coordinator->prepareQuit()));
    runTask(f.coordinator->closeSession(first));
    EXPECT_FALSE(f.coordinator->isOpen(first));
    // The quit and the close both meet the unwritable archive, yet the sentence appears once for
    // the two.
    EXPECT_EQ(notices, 1) << "the loss is said once";
    runTask(f.coordinator->closeSession(second));
    EXPECT_EQ(f.exits, 1);
    EXPECT_EQ(dir.read(u"settings.secure.windows.secure"_s), "damaged\n");
}

// Two windows show the removed workspace. The one with a draft stays on its page with a notice;
// the other moves to a remaining workspace and loses both the page and the trail.
TEST(AppCoordinatorSaving, RemovingAWorkspaceKeepsPagesWithDraftsAndMovesTheOthers)
{
    CoordinatorFixture f;
    const QString one = f.home();
    const QString third = runTask(f.workspace->createWorkspace(u"Third"_s, WorkspaceProfile::defaultColor)).id;
    WindowSession *drafted = f.open(WindowContext::home(one));
    f.coordinator->switchWorkspace(drafted, f.other);
    drafted->bloc().setCommitDraft(u"unsent"_s);
    WindowSession *plain = f.open(WindowContext::home(one), true);
    f.coordinator->switchWorkspace(plain, third);
    f.coordinator->switchWorkspace(plain, f.other);
    // Read before the removal, since removing the workspace may change which one counts as last.
    const QString last = f.workspace->lastWorkspaceId();

    runTask(f.workspace->removeWorkspace(f.other));
    ASSERT_FALSE(f.workspace->workspaces().contains(f.other));
    EXPECT_EQ(drafted->current(), WindowContext::home(f.other)) << "the page with a draft stays";
    EXPECT_EQ(drafted->bloc().notice,
              u"Workspace removed. Finish any running operation, copy the saved draft below, or switch workspace."_s);
    ASSERT_TRUE(f.workspace->workspaces().contains(last) || last == f.other);
    // The window goes to the last used workspace if that one is left, otherwise to the first in
    // the list.
    const QString expected = f.workspace->workspaces().contains(last) ? last : f.workspace->workspaces().first().first;
    EXPECT_EQ(plain->current().workspaceId, expected) << "the other window moved on";
    EXPECT_EQ(plain->page(WindowContext::home(f.other)), nullptr) << "its page without a draft was dropped";
    EXPECT_EQ(plain->trailOf(f.other), nullptr);
    expectInvariants(*f.coordinator);
}

}  // namespace

TEST(AppCoordinatorSaving, RetryingARestorationClearsTheNoticeOnceTheRepositoryIsBack)
{
    TempDir kept;
    const QString settings = kept.file(u"settings.secure"_s);
    TestRepo repo;
    const QString moved = kept.file(u"moved-away"_s);
    QString path;
    {
        CoordinatorFixture f(settings);
        // The store's own form of the path is kept, because the page, the rename and the lookup
        // among the models all use it.
        path = runTask(f.workspace->open(repo.path(), f.home()))->repository().path;
        WindowSession *session = f.open(WindowContext::repository(f.home(), path));
        session->bloc().setCommitDraft(u"half a message"_s);
        EXPECT_TRUE(runTask(f.coordinator->prepareQuit()));
        runTask(f.coordinator->dispose());
    }
    // Moving the folder makes the repository unreachable without destroying it, so that it can be
    // put back later.
    ASSERT_TRUE(QDir().rename(path, moved));
    CoordinatorFixture f(settings);
    WindowSession *restored = runTask(f.coordinator->restoreLast());
    ASSERT_NE(restored, nullptr);
    ASSERT_TRUE(restored->bloc().notice);
    EXPECT_TRUE(restored->bloc().notice->startsWith(u"Repository unavailable."_s)) << restored->bloc().notice->toStdString();

    int notified = 0;
    QObject::connect(f.coordinator.get(), &AppCoordinator::changed, [&] { ++notified; });
    // The retry fails as well, but it replaces the notice with its own reason, so the user sees
    // the result of this attempt. The change is signalled once.
    runTask(f.coordinator->retryRestoration(restored));
    ASSERT_TRUE(restored->bloc().notice) << "still missing";
    EXPECT_FALSE(restored->bloc().notice->startsWith(u"Repository unavailable."_s)) << "the reason of this retry";
    EXPECT_EQ(notified, 1);

    ASSERT_TRUE(QDir().rename(moved, path));
    // With the folder back in place the retry opens the repository, clears the notice and leaves
    // the draft as it was.
    runTask(f.coordinator->retryRestoration(restored));
    EXPECT_FALSE(restored->bloc().notice);
    EXPECT_EQ(restored->bloc().commitDraft(), u"half a message"_s);
    EXPECT_TRUE(f.workspace->models().contains(path));

    // A project that left the workspace is refused before anything is opened.
    const std::optional<QString> projectId = restored->bloc().persisted().projectId;
    ASSERT_TRUE(projectId);
    // The folder is present this time and only the link is missing, so the notice must be about
    // the membership and not about the repository.
    runTask(f.workspace->unlinkProject(f.home(), *projectId));
    runTask(f.coordinator->retryRestoration(restored));
    EXPECT_EQ(restored->bloc().notice, u"Restore the workspace membership first, or copy the draft."_s);
}
