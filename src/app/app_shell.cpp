/*
 * Brings the application up as a chain of coroutines and takes it down again. appMain() enters
 * start(), which builds the container, ties the shell to the settings store and the host channel,
 * then hands over to _openFirstWindow(). The shell can be deleted, or the container closed, while
 * a coroutine is suspended, so the code holds QPointers and tests them or _running() before it
 * goes on. exitApp() is also passed through the container to the coordinator as its exit action.
 */
#include "app/app_shell.h"

#include "app/diagnostics/crash_reporting.h"
#include "core/state/errors.h"
#include "core/settings/git_workspace.h"
#include "core/platform/isolate_file_watcher.h"
#include "core/platform/isolate_process_spawner.h"
#include "core/platform/platform_services.h"
#include "core/state/describe_error.h"
#include "shared/theme/app_logo.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoroTimer>

namespace quorl {

AppShell::AppShell(Exit exit, QObject *parent) : QObject(parent), _exit(std::move(exit))
{
    // exitApp() calls _exit without testing it, so an empty function is replaced here.
    if (!_exit)
        _exit = [](int code) { QCoreApplication::exit(code); };
}

AppShell::~AppShell()
{
    windowSupportChannel().setMethodCallHandler({});
}

QCoro::Task<> AppShell::waitForFrame()
{
    // A frame is drawn once the events queued now, paints among them, have been handled.
    QTimer frame;
    frame.setSingleShot(true);
    frame.start(16);
    co_await frame;
}

QCoro::Task<> AppShell::exitApp()
{
    // Closing suspends, and the shell may be deleted meanwhile; _exit is a member, so it is
    // reached through the guarded pointer. Without a container there is nothing to wait for and
    // the exit follows directly.
    QPointer<AppShell> self(this);
    if (_dependencies) {
        QCoro::Task<> closing = _dependencies->close();
        co_await closing;
    }
    if (self)
        self->_exit(0);
}

void AppShell::_syncAppearance()
{
    // Once closing has begun the locator no longer knows the store, and workspace() would throw.
    if (!_dependencies || _dependencies->closed())
        return;
    const ThemePreference theme = _dependencies->workspace().theme();
    // An empty _sentAppearance equals no theme, so the first call gets past this test. After that,
    // a change signal that leaves the theme as it was sends nothing.
    if (_sentAppearance == theme)
        return;
    _sentAppearance = theme;
    // The next change sends it again when this one fails.
    detach(setNativeAppearance(toName(theme)));
}

void AppShell::_installHostHandler()
{
    // The handler is stored in the channel, which does not own the coordinator. The guarded
    // pointer turns null when the coordinator is deleted, which the quit branch tests.
    QPointer<AppCoordinator> coordinator(&_dependencies->coordinator());
    windowSupportChannel().setMethodCallHandler([coordinator](MethodCall call) -> QCoro::Task<MethodResponse> {
        if (call.method == u"requestQuit") {
            // A coordinator already gone was disposed with the container: nothing is left to keep.
            if (!coordinator)
                co_return MethodResponse::success(ChannelValue(true));
            // The captured pointer is read before the wait only: captures live in the closure, not
            // in the coroutine's frame.
            QCoro::Task<bool> preparing = coordinator->prepareQuit();
            const bool quit = co_await preparing;
            co_return MethodResponse::success(ChannelValue(quit));
        }
        if (call.method == u"command") {
            const std::optional<NativeCommand> command = NativeCommand::fromArguments(call.arguments);
            if (!command)
                throw ArgumentError(QStringLiteral("A command needs an integer \"viewId\" and a text \"action\"."));
            nativeCommands().add(*command);
        }
        // A command that was queued and a method not known here both get a success without a
        // value.
        co_return MethodResponse::success();
    });
}

QCoro::Task<> AppShell::start(QStringList arguments)
{
    if (_started)
        throw StateError(QStringLiteral("The app has started already."));
    // Set before the first co_await, so a second call is refused even while the first is still
    // suspended. It is not cleared on failure: a shell gets one attempt.
    _started = true;
    QPointer<AppShell> self(this);

    // The logo's bitmaps; without them the logo stays empty.
    try {
        QCoro::Task<> logo = AppLogo::load();
        co_await logo;
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;

    std::optional<QString> settingsFile;
    if (qEnvironmentVariableIsSet("QUORL_SETTINGS"))
        settingsFile = qEnvironmentVariable("QUORL_SETTINGS");

    auto spawner = std::make_shared<IsolateProcessSpawner>();
    auto watcher = std::make_shared<IsolateFileWatcher>();
    // The exit action holds a guarded pointer because the container is built across several waits;
    // called after the shell is gone, it does nothing.
    QCoro::Task<std::unique_ptr<AppDependencies>> building = AppDependencies::create(
        &AppShell::waitForFrame,
        [self]() -> QCoro::Task<> {
            if (!self)
                co_return;
            QCoro::Task<> exiting = self->exitApp();
            co_await exiting;
        },
        settingsFile, spawner, watcher);
    std::unique_ptr<AppDependencies> dependencies = co_await building;
    // With the shell gone, no member can take the container. This coroutine is its sole owner and
    // awaits close(), since destroying the container alone would run no disposers.
    if (!self) {
        QCoro::Task<> closing = dependencies->close();
        co_await closing;
        co_return;
    }
    // Must come before the steps below: _syncAppearance() and _installHostHandler() both read
    // _dependencies.
    _dependencies = std::move(dependencies);

    GitWorkspace &workspace = _dependencies->workspace();
    connect(&workspace, &GitWorkspace::changed, this, &AppShell::_syncAppearance);
    // The connection reports later changes only, so the theme just loaded is sent by hand.
    _syncAppearance();

    _installHostHandler();

    _windows = std::make_unique<DesktopWindows>(_dependencies->coordinator(), _dependencies->services());
    _appearance = std::make_unique<DesktopAppearance>();
    // The windows get a plain pointer while the shell keeps ownership. _windows is declared after
    // _appearance, so it is destroyed first.
    _windows->setDesktopAppearance(_appearance.get());

    QCoro::Task<> opening = _openFirstWindow(std::move(arguments));
    co_await opening;
}

bool AppShell::_running() const
{
    return _dependencies && !_dependencies->closed();
}

QCoro::Task<> AppShell::_openFirstWindow(QStringList arguments)
{
    // A quit the host asked for meanwhile closes the container; start-up then stops where it is.
    QPointer<AppShell> self(this);
    // These plain pointers belong to the container. After a wait they are used again only once
    // self and _running() have been tested.
    GitWorkspace *workspace = &_dependencies->workspace();
    AppCoordinator *coordinator = &_dependencies->coordinator();

    // The first argument wins over the environment variable, and either one replaces restoring the
    // last window. With the arguments "/a" and "/b", "/a" is opened and "/b" is ignored.
    std::optional<QString> named;
    if (!arguments.isEmpty())
        named = arguments.first();
    else if (qEnvironmentVariableIsSet("QUORL_REPOSITORY"))
        named = qEnvironmentVariable("QUORL_REPOSITORY");

    const QString workspaceId = workspace->lastWorkspaceId();
    if (named) {
        std::exception_ptr failure;
        try {
            // The window shows the page's loading state at once; each section fills as its read lands.
            QCoro::Task<OpenRepositoryModel *> opening = workspace->open(*named, workspaceId, false);
            OpenRepositoryModel *model = co_await opening;
            if (!self || !self->_running())
                co_return;
            QCoro::Task<WindowSession *> showing =
                coordinator->open(WindowContext::repository(workspaceId, model->repository().path));
            co_await showing;
            co_return;
        } catch (...) {
            // A failure to open the repository or to show its window lands here. It is only kept,
            // because co_await is not allowed inside a handler and the fallback below has to wait
            // for the home window.
            failure = std::current_exception();
        }
        if (!self || !self->_running())
            co_return;
        // Set before the home window is opened, so the store already holds the message when that
        // window appears.
        workspace->setNotice(QStringLiteral("Could not open ") + *named + QStringLiteral(": ") + describeError(failure));
    } else {
        QCoro::Task<WindowSession *> restoring = coordinator->restoreLast();
        WindowSession *restored = co_await restoring;
        if (restored || !self || !self->_running())
            co_return;
    }
    // Reached after a named repository failed or when there was nothing to restore. The workspace
    // id is read afresh, as the waits above may have changed it.
    QCoro::Task<WindowSession *> home = coordinator->open(WindowContext::home(workspace->lastWorkspaceId()));
    co_await home;
}

QCoro::Task<> appMain(AppShell &shell, QStringList arguments)
{
    QPointer<AppShell> target(&shell);
    QCoro::Task<> running = CrashReporting::run([target, arguments]() -> QCoro::Task<> {
        // Captures live in the closure, which may be gone after the first suspension. The copies
        // made here live in the coroutine's frame.
        QPointer<AppShell> shell = target;
        const QStringList list = arguments;
        if (!shell)
            co_return;
        QCoro::Task<> starting = shell->start(list);
        co_await starting;
    });
    co_await running;
}

}  // namespace quorl
