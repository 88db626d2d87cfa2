#pragma once

// The multi-window root: one native window per window session of the coordinator, each showing
// its current page inside the app's services scope. Every change of the coordinator brings the
// windows up to date.

#include "app/page/app_services.h"
#include "app/windows/app_coordinator.h"
#include "app/page/repository_actions.h"
#include "features/repository/presentation/window_themes.h"
#include "shared/platform/desktop_appearance.h"

#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace quorl {

class DesktopWindows;
class RepositoryApp;

// One native window. Closing it asks the coordinator, which destroys it when the close goes ahead.
class DesktopWindow : public QWidget, public NativeWindowPort {
    Q_OBJECT

public:
    DesktopWindow(DesktopWindows &root, const WindowContext &context, std::function<void()> closeRequested);
    ~DesktopWindow() override;

    qint64 viewId() const { return _viewId; }
    const QString &windowId() const { return _windowId; }
    // The line that tells the user what went wrong, empty when nothing did.
    QString errorLine() const;
    // The content of repository pages.
    RepositoryApp *app() const { return _app; }

    void setWindowId(const QString &id) override { _windowId = id; }
    void activate() override;
    void destroy() override;
    bool destroyed() const override { return _destroyed; }
    // Has the host store the window's frame under "window:" and the window's id.
    QCoro::Task<> saveGeometry() override;

    // Shows the session's current page.
    void render(WindowSession &session);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Once, after the first frame: the host applies the frame it keeps for this window.
    void _restoreFrame();
    // The title for the page shown: the workspace's name, " · ", the page's label.
    void _showTitle(const QString &workspaceName, const WindowContext &context);
    WindowSession *_session() const;
    RepositoryActions _repositoryActions(WindowSession &session);

    DesktopWindows &_root;
    std::function<void()> _closeRequested;
    qint64 _viewId = 0;
    QString _windowId;
    // The page the window last showed, and the title it was given for it.
    WindowContext _context;
    std::optional<QString> _shownTitle;
    bool _destroyed = false;
    QPointer<WindowBloc> _listening;
    QMetaObject::Connection _blocSubscription;
    AppServicesScope *_scope;
    RepositoryApp *_app;
};

class DesktopWindows : public QObject {
    Q_OBJECT

public:
    DesktopWindows(AppCoordinator &coordinator, std::shared_ptr<const AppServices> services, QObject *parent = nullptr);
    ~DesktopWindows() override;

    AppCoordinator &coordinator() const { return *_coordinator; }
    const std::shared_ptr<const AppServices> &services() const { return _services; }
    // The live windows, in the order of the coordinator's sessions.
    QList<DesktopWindow *> windows() const;

    // Brings every window up to date.
    void render();

    // Where "System" theme and contrast come from; none: light and standard.
    void setDesktopAppearance(DesktopAppearance *appearance);
    PlatformAppearance platformAppearance() const;

private:
    void _applyPlatformAppearance();

    QPointer<AppCoordinator> _coordinator;
    QPointer<DesktopAppearance> _appearance;
    std::shared_ptr<const AppServices> _services;
};

}  // namespace quorl
