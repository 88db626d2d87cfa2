#pragma once

// The host's application delegate: starts the app inside the host, owns the window support,
// the defaults and the updater, and turns every quit request into one "requestQuit" to the app,
// ending the process only when the app answers true.

#include "host/updates.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace quorl {

class DesktopEmbedding;
class HostDefaults;
class RepositoryMenu;
class WindowSupport;

// The toolkit plugins the host registers, by name, in order.
class PluginRegistry {
public:
    void registerPlugin(const QString &name, const std::function<void()> &setUp);
    const QStringList &names() const { return _names; }

private:
    QStringList _names;
};

// The stand-ins of the open-and-save-panel, package-information and crash-report plugins.
void registerGeneratedPlugins(PluginRegistry &registry);

class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString defaultsFile;
        UpdateSettings updates;
        QVariantMap buildInformation;
        // Runs the app; started once the window support is in place.
        std::function<void()> runEngine;
        // Ends the process after a granted quit.
        std::function<void()> terminate;
    };

    AppDelegate(DesktopEmbedding &embedding, Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Plugins, window support with its menus, the app, then the update check.
    void applicationDidFinishLaunching();
    // Any quit request: granted at once before launch finished, else asked of the app; a request
    // made while one is pending joins it.
    void applicationShouldTerminate();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    WindowSupport *support() const { return _support.get(); }
    MacUpdater &updater() { return *_updater; }
    const PluginRegistry &plugins() const { return _plugins; }
    HostDefaults *defaults() const { return _defaults.get(); }

protected:
    // The platform's quit (QEvent::Quit on the application) goes through the relay.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DesktopEmbedding &_embedding;
    Options _options;
    PluginRegistry _plugins;
    std::unique_ptr<HostDefaults> _defaults;
    std::unique_ptr<WindowSupport> _support;
    std::unique_ptr<RepositoryMenu> _menu;
    MacUpdater *_updater;
    bool _quitPending = false;
    bool _terminating = false;
};

}  // namespace quorl
