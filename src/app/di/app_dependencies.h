#pragma once

// The one service container of the app. create() makes every long-lived service in a fixed order,
// opens those that need it and registers each with the disposer that ends it; close() ends them in
// the reverse order. A failure after the settings store is registered closes what was registered
// and fails create().

#include "app/page/app_services.h"
#include "app/di/service_locator.h"
#include "app/windows/app_coordinator.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class FileWatcher;
class GitWorkspace;
class ProcessSpawner;

class AppDependencies {
public:
    // Sees every registration right after it is made, and every disposer before it runs. A
    // registration observer that throws fails create() at that point.
    struct Observer {
        std::function<void(const ServiceLocator::Entry &entry)> registered;
        std::function<void(const QString &name)> disposing;
    };

    ~AppDependencies();

    static QCoro::Task<std::unique_ptr<AppDependencies>> create(AppCoordinator::FrameWait waitForFrame,
                                                                AppCoordinator::ExitAction exitApp,
                                                                std::optional<QString> settingsFile,
                                                                std::shared_ptr<ProcessSpawner> spawner,
                                                                std::shared_ptr<FileWatcher> watcher,
                                                                Observer observer = {});

    GitWorkspace &workspace();
    AppCoordinator &coordinator();
    std::shared_ptr<const AppServices> services() { return _services; }
    const ServiceLocator &locator() const { return _locator; }
    bool closed() const { return _closed; }

    // Ends every service, last registered first; a second call does nothing.
    QCoro::Task<> close();

private:
    AppDependencies() = default;
    QCoro::Task<> _build(AppCoordinator::FrameWait waitForFrame, AppCoordinator::ExitAction exitApp,
                         std::optional<QString> settingsFile, std::shared_ptr<ProcessSpawner> spawner,
                         std::shared_ptr<FileWatcher> watcher);
    void _registered();

    ServiceLocator _locator;
    Observer _observer;
    std::shared_ptr<const AppServices> _services;
    bool _closed = false;
};

}  // namespace quorl
