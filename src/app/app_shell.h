#pragma once

// Start-up of the app: inside the crash-report client it picks the settings file, makes the two
// background workers and the service container, keeps the host's window chrome in step with the
// theme preference, answers the host's calls, shows the window root and opens exactly one window.

#include "app/di/app_dependencies.h"
#include "app/windows/desktop_windows.h"
#include "core/theme/theme_preferences.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class AppShell : public QObject {
    Q_OBJECT

public:
    // How the app ends: by default a required exit of the application with that code.
    using Exit = std::function<void(int code)>;

    explicit AppShell(Exit exit = {}, QObject *parent = nullptr);
    ~AppShell() override;

    // The start-up sequence; arguments without the program name, of which only the first is read.
    QCoro::Task<> start(QStringList arguments);

    // Closes the container, then ends the application with code 0.
    QCoro::Task<> exitApp();
    // Completes at the end of the current or next frame.
    static QCoro::Task<> waitForFrame();

    AppDependencies *dependencies() const { return _dependencies.get(); }
    DesktopWindows *windows() const { return _windows.get(); }
    // The theme preference last sent to the host.
    const std::optional<ThemePreference> &sentAppearance() const { return _sentAppearance; }

private:
    void _syncAppearance();
    void _installHostHandler();
    QCoro::Task<> _openFirstWindow(QStringList arguments);
    // The container is up and not closed.
    bool _running() const;

    Exit _exit;
    std::unique_ptr<AppDependencies> _dependencies;
    std::unique_ptr<DesktopAppearance> _appearance;
    std::unique_ptr<DesktopWindows> _windows;
    std::optional<ThemePreference> _sentAppearance;
    bool _started = false;
};

// The entry of the app library: start-up inside the crash-report client.
QCoro::Task<> appMain(AppShell &shell, QStringList arguments);

}  // namespace quorl
