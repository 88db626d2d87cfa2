/*
 * Joins a coordinator, its window archive and the native windows to one loaded store, with each
 * session's bloc built over that shared workspace.
 */
#pragma once

// The desktop windows over a loaded store: the archive, the coordinator and its native windows,
// all disposed at the end.

#include "app/windows/desktop_windows.h"
#include "store_fixture.h"

namespace quorl::test {

struct DesktopFixture : StoreFixture {
    explicit DesktopFixture(std::optional<QString> settings = std::nullopt) : StoreFixture(std::move(settings))
    {
        runTask(archive.load());
        coordinator.setArchive(&archive);
    }
    // Runs before the base destructor shuts the store down, since the blocs hold a plain pointer
    // to the workspace.
    ~DesktopFixture() { runTask(coordinator.dispose()); }

    int exits = 0;
    // The base is constructed first, so the workspace already exists when these initialisers use
    // it.
    WindowArchive archive{workspace->settingsFile()};
    AppCoordinator coordinator{[]() -> QCoro::Task<> { co_return; },
                               [this]() -> QCoro::Task<> {
                                   ++exits;
                                   co_return;
                               },
                               workspace.get(), [this](const WindowContext &context, WindowBlocOptions options) {
                                   return std::make_shared<WindowBloc>(workspace.get(), context,
                                                                       std::move(options.onChanged),
                                                                       std::move(options.flush));
                               }};
    // Declared after the coordinator it is built on, and so destroyed before it.
    DesktopWindows windows{coordinator, std::make_shared<const AppServices>()};
};

}  // namespace quorl::test
