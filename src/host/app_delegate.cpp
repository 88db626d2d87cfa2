/*
 * Brings the host up in a fixed order and puts quit requests through a single gate. The
 * application menu, the updater and the Quit event caught by eventFilter all end in
 * applicationShouldTerminate, which asks the window support and calls the terminate option only on
 * a yes. _quitPending covers the time a question is open, and _terminating, once set, is not taken
 * back.
 */
#include "host/app_delegate.h"

#include "core/platform/desktop_embedding.h"
#include "host/host_defaults.h"
#include "host/repository_menu.h"
#include "host/window_support.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace quorl {

void PluginRegistry::registerPlugin(const QString &name, const std::function<void()> &setUp)
{
    _names.append(name);
    if (setUp)
        setUp();
}

void registerGeneratedPlugins(PluginRegistry &registry)
{
    // Panels are Qt's file dialogs, the package information is the application's own, and crash
    // reports are taken by the app: the stand-ins only keep the order.
    registry.registerPlugin(u"file_selector"_s, {});
    registry.registerPlugin(u"package_info"_s, [] {
        // A name that was set earlier is kept.
        if (QCoreApplication::applicationName().isEmpty())
            QCoreApplication::setApplicationName(u"quorl"_s);
    });
    registry.registerPlugin(u"crash_reporter"_s, {});
}

AppDelegate::AppDelegate(DesktopEmbedding &embedding, Options options, QObject *parent)
    : QObject(parent), _embedding(embedding), _options(std::move(options)),
      _updater(new MacUpdater(_options.updates, this))
{
    _updater->setQuit([this] { applicationShouldTerminate(); });
}

AppDelegate::~AppDelegate()
{
    // The application object may already be gone when the delegate is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

void AppDelegate::applicationDidFinishLaunching()
{
    // _support doubles as the mark that launch has been done, so a second call changes nothing.
    if (_support)
        return;
    registerGeneratedPlugins(_plugins);
    _defaults = std::make_unique<HostDefaults>(_options.defaultsFile);
    if (!_defaults->problem().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(_defaults->problem()));
    // Holds a reference to the defaults, which therefore have to be made first.
    _support = std::make_unique<WindowSupport>(_embedding, *_defaults);
    RepositoryMenu::AppMenu appMenu;
    appMenu.quit = [this] { applicationShouldTerminate(); };
    if (MacUpdater::isConfigured(_options.buildInformation, _options.updates.feedEndpoint))
        appMenu.checkForUpdates = [this] { _updater->checkForUpdates(); };
    _menu = std::make_unique<RepositoryMenu>(*_support, appMenu);
    _menu->install();
    if (qApp)
        qApp->installEventFilter(this);
    if (_options.runEngine)
        _options.runEngine();
    _updater->start(_options.buildInformation);
}

void AppDelegate::applicationShouldTerminate()
{
    if (_terminating)
        return;
    // Before launch there is no window support to put the question to.
    if (!_support) {
        _terminating = true;
        if (_options.terminate)
            _options.terminate();
        return;
    }
    if (_quitPending)
        return;
    // Set before asking, so that an answer given within the call itself can clear it.
    _quitPending = true;
    // The answer may come after the delegate is destroyed; the guarded pointer then reads null.
    QPointer<AppDelegate> self(this);
    _support->requestQuit([self](bool granted) {
        if (!self)
            return;
        // Cleared on a refusal too, so that the user can ask to quit again later.
        self->_quitPending = false;
        if (!granted || self->_terminating)
            return;
        self->_terminating = true;
        if (self->_options.terminate)
            self->_options.terminate();
    });
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Swallowed until a quit is granted; after that the event passes, or the application could not
    // end through it.
    if (watched == qApp && event->type() == QEvent::Quit && !_terminating) {
        applicationShouldTerminate();
        return true;
    }
    return false;
}

}  // namespace quorl
