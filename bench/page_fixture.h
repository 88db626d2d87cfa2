#pragma once

// A real repository window over one worktree, for the benchmarks of the whole page: the app's own
// coordinator, workspace and window, opened at a size and waited on until the page shows the changes.
// Git runs through the process worker and the folders are watched by the watch worker the app uses
// (IsolateProcessSpawner, IsolateFileWatcher), so the main thread pays for what it pays in the app:
// not for reading Git's output, and a read that finds nothing new re-renders nothing.

#include "app/page/app_services.h"
#include "app/page/window_bloc.h"
#include "app/windows/app_coordinator.h"
#include "app/windows/desktop_windows.h"
#include "bench_support.h"
#include "core/composition/core_services.h"
#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"
#include "core/platform/isolate_file_watcher.h"
#include "core/platform/isolate_process_spawner.h"
#include "core/settings/git_workspace.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

namespace quorl::bench {

// The main thread's own processor time, in ms.
inline double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until nothing is left to do for a moment.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct PageFixture {
    QTemporaryDir dir;
    IsolateProcessSpawner spawner;
    IsolateFileWatcher watcher;
    CoreServices core{&spawner, &watcher};
    GitWorkspace workspace{&core.git(), &core.backups(), dir.filePath(QStringLiteral("settings.secure"))};
    AppCoordinator coordinator{[]() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, &workspace,
                               [this](const WindowContext &context, WindowBlocOptions options) {
                                   return std::make_shared<WindowBloc>(
                                       &workspace, context, std::move(options.onChanged), std::move(options.flush));
                               }};
    std::unique_ptr<DesktopWindows> windows;
    DesktopWindow *window = nullptr;
    QString path;

    PageFixture() { drive(workspace.load()); }
    ~PageFixture()
    {
        drive(coordinator.dispose());
        windows.reset();
        drive(workspace.shutdown());
        drive(spawner.close());
        drive(watcher.close());
    }

    // Opens the window on `worktree` and runs the event loop until its page shows the changes.
    void open(const QString &worktree, QSize size)
    {
        windows = std::make_unique<DesktopWindows>(coordinator, std::make_shared<const AppServices>());
        OpenRepositoryModel *opened = drive(workspace.open(worktree, workspace.lastWorkspaceId()));
        path = opened->repository().path;
        drive(coordinator.open(WindowContext::repository(workspace.lastWorkspaceId(), path)));
        window = windows->windows().first();
        window->resize(size);
        while (!page() || !model().snapshot() || !page()->snapshot() || !page()->snapshot()->has_value())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        page()->render();
        window->repaint();
    }
    // Lets the model's first periodic check pass, as it does two seconds after a window opens: it
    // learns which files a read depends on, after which a read that finds nothing new changes nothing.
    void passFirstCheck()
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 2500)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    RepositoryPage *page() const { return window ? window->app()->page() : nullptr; }
    RepositoryModel &model() const
    {
        return qobject_cast<LiveRepositoryModel *>(workspace.models().value(path))->model();
    }
    void refresh()
    {
        auto reading = [](Future<void> done) -> QCoro::Task<> { co_await done; };
        drive(reading(model().refresh()));
        settle();
    }
};

}  // namespace quorl::bench
