#pragma once

// The owner of every window. A window (WindowSession) shows one page at a time and keeps one page
// state for every page it has shown; inside a window each workspace has its own back-and-forward
// trail. The coordinator opens windows, moves them between pages and workspaces, and tells the
// settings store which repositories are on screen.

#include "app/windows/window_bloc.h"
#include "app/windows/trail_preferences.h"
#include "app/windows/window_context.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorl {

// The native window of a session, as the coordinator drives it.
class NativeWindowPort {
public:
    virtual ~NativeWindowPort() = default;
    virtual void setWindowId(const QString &id) = 0;
    // Brings the window to the front.
    virtual void activate() = 0;
    // Takes the window off the screen for good.
    virtual void destroy() = 0;
};

// Makes the native window of a new session; closeRequested runs when the user closes it.
using NativeWindowFactory =
    std::function<std::unique_ptr<NativeWindowPort>(const WindowContext &context, std::function<void()> closeRequested)>;
// Makes the page state of a context.
using WindowBlocFactory = std::function<std::shared_ptr<WindowBloc>(const WindowContext &context, WindowBlocOptions options)>;

// One workspace's navigation inside one window: the pages in visiting order, the one shown, and
// the workspace's sidebar and activity-panel preferences in this window.
struct WindowTrail {
    QList<WindowContext> contexts;
    qsizetype position = 0;
    std::shared_ptr<SidebarState> sidebar;
    std::shared_ptr<ActivityNavigation> activity;

    // Starts at context; every change of its preferences calls onChanged.
    static WindowTrail starting(const WindowContext &context, const std::function<void()> &onChanged,
                                std::optional<SidebarPreferences> sidebar = std::nullopt,
                                std::optional<ActivityPreferences> activity = std::nullopt);

    const WindowContext &at() const { return contexts[position]; }
};

class WindowSession {
public:
    // onChanged: the change mark that every trail's preferences call.
    WindowSession(WindowContext context, std::shared_ptr<WindowBloc> bloc, std::unique_ptr<NativeWindowPort> port,
                  QString id, std::function<void()> onChanged);
    ~WindowSession();

    const QString &id() const { return _id; }
    const WindowContext &current() const { return _current; }
    qint64 navigation() const { return _navigation; }
    const QDateTime &updatedAt() const { return _updatedAt; }
    NativeWindowPort *port() const { return _port.get(); }

    // The contexts with a page state, in the order first shown.
    QList<WindowContext> pageContexts() const;
    // The page state of a context, or null.
    WindowBloc *page(const WindowContext &context) const;
    // The workspaces with a trail, in the order first visited.
    QStringList trailWorkspaces() const;
    const WindowTrail *trailOf(const QString &workspaceId) const;

    // The trail of the current page's workspace.
    const WindowTrail &trail() const { return *trailOf(_current.workspaceId); }
    qsizetype position() const { return trail().position; }
    bool canBack() const { return position() > 0; }
    bool canForward() const { return position() + 1 < trail().contexts.size(); }
    // The page state of the current page.
    WindowBloc &bloc() const { return *page(_current); }
    // The preferences of the current workspace's trail.
    SidebarState &sidebar() const { return *trail().sidebar; }
    ActivityNavigation &activity() const { return *trail().activity; }

private:
    friend class AppCoordinator;

    WindowTrail &_trail() { return _trails[_trailIndex(_current.workspaceId)].second; }
    qsizetype _trailIndex(const QString &workspaceId) const;
    void _addPage(const WindowContext &context, std::shared_ptr<WindowBloc> bloc);
    void _touch() { _updatedAt = QDateTime::currentDateTime(); }

    QString _id;
    std::function<void()> _onChanged;
    WindowContext _current;
    qint64 _navigation = 0;
    QDateTime _updatedAt;
    std::unique_ptr<NativeWindowPort> _port;
    std::vector<std::pair<WindowContext, std::shared_ptr<WindowBloc>>> _pages;
    QHash<QString, std::size_t> _pageIndex;  // context key → index in _pages
    std::vector<std::pair<QString, WindowTrail>> _trails;
};

class AppCoordinator : public QObject {
    Q_OBJECT

public:
    using FrameWait = std::function<QCoro::Task<>()>;
    using ExitAction = std::function<QCoro::Task<>()>;

    AppCoordinator(FrameWait waitForFrame, ExitAction exitApp, GitWorkspace *workspace, WindowBlocFactory createBloc,
                   NativeWindowFactory createWindow = {}, QObject *parent = nullptr);
    ~AppCoordinator() override;

    GitWorkspace *workspace() const { return _workspace; }
    // The open windows, in opening order.
    QList<WindowSession *> sessions() const;
    // The first window that shows the context, or null.
    WindowSession *find(const WindowContext &context) const;
    bool isOpen(const WindowSession *session) const;
    bool isClosing(const WindowSession *session) const;
    // The status message every window shows.
    const std::optional<QString> &message() const { return _message; }
    // How many change marks were made.
    qint64 changes() const { return _changes; }
    bool disposed() const { return _disposed; }
    // The native windows are made here; the window root sets it before the first window opens.
    void setWindowFactory(NativeWindowFactory createWindow) { _createWindow = std::move(createWindow); }

    // The window that shows the context: an open one (activated) unless separate, else a new one.
    QCoro::Task<WindowSession *> open(WindowContext context, bool separate = false);
    // Opens the repository in the window; a stale result (the window moved meanwhile) is dropped
    // without calling onOpened. The open's failure reaches the caller.
    QCoro::Task<> openRepository(WindowSession *session, QString path, std::function<void()> onOpened = {});
    // Moves the window to the context, cutting the forward history.
    void navigate(WindowSession *session, const WindowContext &context);
    void back(WindowSession *session) { _move(session, -1); }
    void forward(WindowSession *session) { _move(session, +1); }
    // Returns the window to where it left that workspace, or to its home on a first visit.
    void switchWorkspace(WindowSession *session, const QString &workspaceId);

    // The most recently saved window, reopened; null when there is none to reopen.
    QCoro::Task<WindowSession *> restoreLast();
    // Saves every window now; false when nothing could be written.
    QCoro::Task<bool> flush();
    // Closes a window: its pages are closed after the next frame; the last one ends the app.
    QCoro::Task<> closeSession(WindowSession *session);
    // Whether the app may quit now: no page has an operation running.
    QCoro::Task<bool> prepareQuit();
    // Closes every window's pages; afterwards every quit is granted.
    QCoro::Task<> dispose();

    // Tells the store which repositories are on screen, then announces the change.
    void notifyListeners();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<WindowBloc> _bloc(const WindowContext &context, std::optional<SavedPage> saved = std::nullopt);
    void _changed();
    void _move(WindowSession *session, int delta);
    bool _usable(const WindowSession *session) const { return isOpen(session) && !isClosing(session); }
    std::unique_ptr<WindowSession> _take(WindowSession *session);
    // Sets the refusal message when a page of one of the windows runs an operation.
    bool _operationBlocksClose(const QList<WindowSession *> &sessions);

    FrameWait _waitForFrame;
    ExitAction _exitApp;
    QPointer<GitWorkspace> _workspace;
    WindowBlocFactory _createBloc;
    NativeWindowFactory _createWindow;
    std::optional<QString> _message;
    qint64 _changes = 0;
    bool _restoring = false;
    bool _disposed = false;
    std::vector<std::unique_ptr<WindowSession>> _sessions;
    QList<std::pair<const WindowSession *, Future<void>>> _closing;
};

// 32 lower-case hexadecimal digits of secure random bytes.
QString newWindowId();

}  // namespace quorl
