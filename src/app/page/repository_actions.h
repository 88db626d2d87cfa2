#pragma once

// What the window shell hands a repository window for each build: its callbacks and the values
// it shares with the page. All callbacks run on the UI thread.

#include "app/page/trail_preferences.h"
#include "core/git/git_model.h"

#include <QCoroTask>

#include <QString>

#include <functional>
#include <optional>

namespace quorl {

struct RepositoryActions {
    std::function<QCoro::Task<>(QString)> openRepository;
    std::function<QCoro::Task<>(QString)> openInNewWindow;
    std::function<void()> back;     // empty when nothing lies behind
    std::function<void()> forward;  // empty when nothing lies ahead
    std::function<void(QString)> switchWorkspace;
    std::optional<QString> saveProblem;
    std::function<QCoro::Task<>()> saveNow;
    std::function<QCoro::Task<>()> copyDrafts;
    std::function<QCoro::Task<>()> retryRestoration;  // empty: the shell cannot retry
    // The saved-windows dialog of the window archive; a chosen window is reopened.
    std::function<QCoro::Task<>()> reopenSavedWindow;
    std::function<QCoro::Task<>()> goHome;
    std::function<QCoro::Task<>(GitChange)> openChangeWindow;
    std::function<void()> closeWindow;
    std::function<QCoro::Task<std::optional<QString>>()> pickFolder;
    SidebarState *sidebar = nullptr;
    // The shell's own sentence for every window (a refused close, say); none when there is none.
    std::optional<QString> shellMessage;
};

}  // namespace quorl
