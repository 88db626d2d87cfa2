/*
 * Builds the app's object graph in dependency order and hands its lifetime to the locator.
 * create() runs _build(), which registers each service after the ones it uses, so that close(),
 * going backwards, ends a user before what it relies on. Some objects are owned by the locator,
 * while others belong to the settings store or the core services and are registered as borrowed.
 * When a step fails, create() closes what is there before it passes the exception on.
 */
#include "app/di/app_dependencies.h"

#include "core/ci/ci_credentials.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/settings/git_workspace.h"
#include "core/workflows/worktree_health_index.h"

#include <QPointer>
#include "core/platform/file_watcher.h"
#include "core/platform/process_spawner.h"

namespace quorl {

namespace {

// Owned through the locator; a QObject goes on a later turn of the event loop, after whatever
// of it is still on the stack.
template<typename T>
std::shared_ptr<T> owned(T *object)
{
    // A plain delete could destroy a QObject while one of its own methods is still running. Other
    // types have no deleteLater() and are deleted at once.
    if constexpr (std::is_base_of_v<QObject, T>)
        return std::shared_ptr<T>(object, [](T *o) { o->deleteLater(); });
    else
        return std::shared_ptr<T>(object);
}

// Registered, but owned elsewhere.
template<typename T>
std::shared_ptr<T> borrowed(T &object)
{
    // The deleter does nothing, so dropping the registration leaves the object to its real owner,
    // which must outlive the registration.
    return std::shared_ptr<T>(&object, [](T *) {});
}

}  // namespace

// Destroying the container releases its objects but runs no disposers; those need an awaited
// close() first.
AppDependencies::~AppDependencies() = default;

// Both getters throw StateError before their service is registered and again once close() has
// started.
GitWorkspace &AppDependencies::workspace() { return _locator.get<GitWorkspace>(); }
AppCoordinator &AppDependencies::coordinator() { return _locator.get<AppCoordinator>(); }

QCoro::Task<std::unique_ptr<AppDependencies>> AppDependencies::create(AppCoordinator::FrameWait waitForFrame,
                                                                      AppCoordinator::ExitAction exitApp,
                                                                      std::optional<QString> settingsFile,
                                                                      std::shared_ptr<ProcessSpawner> spawner,
                                                                      std::shared_ptr<FileWatcher> watcher,
                                                                      Observer observer)
{
    std::unique_ptr<AppDependencies> container(new AppDependencies);
    container->_observer = std::move(observer);
    if (container->_observer.disposing)
        container->_locator.setDisposalObserver(container->_observer.disposing);
    QCoro::Task<> building = container->_build(std::move(waitForFrame), std::move(exitApp), std::move(settingsFile),
                                               std::move(spawner), std::move(watcher));
    // The exception is carried out of the handler because closing needs co_await, which a handler
    // does not allow.
    std::exception_ptr failure;
    try {
        co_await building;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QCoro::Task<> closing = container->close();
        co_await closing;
        std::rethrow_exception(failure);
    }
    co_return container;
}

void AppDependencies::_registered()
{
    // Reads the last entry of the list, so it has to follow its registration directly, before
    // another one is made.
    if (_observer.registered)
        _observer.registered(_locator.entries().constLast());
}

QCoro::Task<> AppDependencies::_build(AppCoordinator::FrameWait waitForFrame, AppCoordinator::ExitAction exitApp,
                                      std::optional<QString> settingsFile, std::shared_ptr<ProcessSpawner> spawner,
                                      std::shared_ptr<FileWatcher> watcher)
{
    // Registered first and therefore disposed last: the registrations run from 1, this one, to 10,
    // the window coordinator, and close() goes from 10 down to 1.
    ProcessSpawner &runner = _locator.singleton<ProcessSpawner>(
        QStringLiteral("process runner"), std::move(spawner), [](ProcessSpawner &s) { return s.close(); });
    _registered();
    FileWatcher &folders = _locator.singleton<FileWatcher>(QStringLiteral("folder watcher"), std::move(watcher),
                                                           [](FileWatcher &w) { return w.close(); });
    _registered();

    // The Git service with its backups and guarded switches, as the composition root makes them.
    auto core = std::make_shared<CoreServices>(&runner, &folders);
    GitService *service = &core->git();
    auto *store = new GitWorkspace(service, &core->backups(), std::move(settingsFile));
    // The store's shutdown ends the Git service; the services go once the store is gone.
    std::shared_ptr<GitWorkspace> ownedStore(store, [core](GitWorkspace *w) {
        // The lambda is empty; its capture is the point. deleteLater() destroys the store on a
        // later turn, when this deleter and its own reference may be gone, and the connection
        // keeps the core services alive until then.
        QObject::connect(w, &QObject::destroyed, [core] {});
        w->deleteLater();
    });
    GitWorkspace &workspace = _locator.singleton<GitWorkspace>(QStringLiteral("settings store"), std::move(ownedStore),
                                                               [](GitWorkspace &w) { return w.shutdown(); });
    _registered();

    // Loading comes after registration, so that a failing load still leads to shutdown() through
    // close().
    QCoro::Task<> loading = workspace.load();
    co_await loading;

    // Borrowed and without a disposer: the service belongs to the core services and is ended by
    // the store's shutdown().
    _locator.singleton<GitService>(QStringLiteral("Git service"), borrowed(*service));
    _registered();
    _locator.singleton<CiCredentials>(QStringLiteral("CI credentials"), borrowed(workspace.ciCredentials()));
    _registered();

    // Created after load() because it takes its path from the store.
    WindowArchive &archive = _locator.singleton<WindowArchive>(
        QStringLiteral("window archive"), std::make_shared<WindowArchive>(workspace.settingsFile()));
    _registered();
    archive.claim();
    QCoro::Task<> reading = archive.load();
    co_await reading;

    // The app-wide health of the worktrees the sidebar shows.
    WorktreeHealthIndex &health = _locator.singleton<WorktreeHealthIndex>(
        QStringLiteral("worktree health index"), std::make_shared<WorktreeHealthIndex>(*service),
        [](WorktreeHealthIndex &index) -> QCoro::Task<> {
            // dispose() is synchronous; the coroutine around it supplies the task a disposer must
            // return. It runs before the store's shutdown(), while the Git service it refers to is
            // still in use.
            index.dispose();
            co_return;
        });
    _registered();

    auto bundle = std::make_shared<AppServices>();
    // These are plain pointers into the core services and the locator's objects; the bundle does
    // not keep their targets alive.
    bundle->imageService = &core->images();
    bundle->savedPull = &core->savedPull();
    bundle->worktreeHealth = &health;
    // Each host's holder starts from the stored near-divider choice and stores its changes.
    QPointer<GitWorkspace> preferences(&workspace);
    bundle->imagePreferencesFactory = [preferences] {
        // When the store is already gone, the choice falls back to false.
        const bool near = preferences && preferences->imageNearDivider();
        return std::make_unique<ImageReviewPreferences>(near, [preferences](bool value) -> QCoro::Task<> {
            GitWorkspace &store = requireOwner(preferences);
            QCoro::Task<> saving = store.setImageNearDivider(value);
            co_await saving;
        });
    };
    _locator.singleton<AppServices>(QStringLiteral("app services"), bundle);
    // The locator and _services share one bundle, so services() still returns it after the locator
    // has dropped its registration.
    _services = std::move(bundle);
    _registered();

    GitWorkspace *pages = &workspace;
    _locator.factory<WindowBloc, WindowContext, WindowBlocOptions>(
        QStringLiteral("page state"), [pages](WindowContext context, WindowBlocOptions options) {
            return std::make_shared<WindowBloc>(pages, std::move(context), std::move(options.onChanged),
                                                std::move(options.flush), std::move(options.saved));
        });
    _registered();

    // The plain pointer stays valid when create() hands the container over: only the unique_ptr
    // moves, while the container and its locator keep their address.
    ServiceLocator *locator = &_locator;
    WindowBlocFactory createBloc = [locator](const WindowContext &context, WindowBlocOptions options) {
        return locator->make<WindowBloc, WindowContext, WindowBlocOptions>(context, std::move(options));
    };
    auto *coordinator = new AppCoordinator(std::move(waitForFrame), std::move(exitApp), &workspace, std::move(createBloc));
    coordinator->setArchive(&archive);
    // Registered last so that it is disposed first, while the store, the archive and the health
    // index have not been disposed yet.
    _locator.singleton<AppCoordinator>(QStringLiteral("window coordinator"), owned(coordinator),
                                       [](AppCoordinator &c) { return c.dispose(); });
    _registered();
}

QCoro::Task<> AppDependencies::close()
{
    if (_closed)
        co_return;
    // Set before the wait, so closed() is true from the start of closing and a second call returns
    // at once, without waiting for the first to finish.
    _closed = true;
    QCoro::Task<> resetting = _locator.reset();
    co_await resetting;
}

}  // namespace quorl
