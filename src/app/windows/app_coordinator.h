#pragma once

// The owner of every window. A window (WindowSession) shows one page at a time and keeps one page
// state for every page it has shown; inside a window each workspace has its own back-and-forward
// trail. The coordinator opens windows, moves them between pages and workspaces, and tells the
// settings store which repositories are on screen.

#include "app/restoration/window_archive.h"
#include "app/page/window_bloc.h"
#include "app/page/trail_preferences.h"
#include "app/page/window_context.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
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
    // Whether the native window is gone already.
    virtual bool destroyed() const { return false; }
    // Stores the window's frame; fails with the reason when it could not be stored.
    virtual QCoro::Task<> saveGeometry() { co_return; }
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
    // The sentence of the last failed archive save; none after a successful one.
    const std::optional<QString> &saveProblem() const { return _saveProblem; }
    // How many change marks were made.
    qint64 changes() const { return _changes; }
    bool disposed() const { return _disposed; }
    // The archive the windows are saved to; none saves nothing.
    void setArchive(WindowArchive *archive) { _archive = archive; }
    WindowArchive *archive() const { return _archive; }
    // Whether an open window has that id.
    bool isOpen(const QString &windowId) const;
    // Every saved window, open or closed, the most recently changed first.
    QList<SavedWindow> savedWindows() const;
    // What the archive keeps of an open window.
    SavedWindow snapshot(const WindowSession &session, bool closed) const;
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

    static constexpr std::chrono::milliseconds saveDelay{400};

    // The most recently saved window, reopened; null when there is none to reopen.
    QCoro::Task<WindowSession *> restoreLast();
    // The open window of that id (brought to the front), or the saved one rebuilt; null when the
    // archive has no such window.
    QCoro::Task<WindowSession *> reopen(QString windowId);
    // Removes closed windows from the archive; fails for an open one and when the write fails (the
    // windows are kept then).
    QCoro::Task<> forget(QStringList windowIds);
    // Tries again to restore the session's current page as it was saved; a failure becomes the
    // page's notice.
    QCoro::Task<> retryRestoration(WindowSession *session);
    // Writes every open window (closing one marked closed); true when written and nothing changed
    // during the write.
    QCoro::Task<bool> flush(WindowSession *closing = nullptr);
    // Closes a window after its checks: no operation running, frame saved, archive written. Its
    // pages are closed after the next frame; the last one ends the app.
    QCoro::Task<> closeSession(WindowSession *session);
    // Whether the app may quit now: no operation running, every frame saved and every window written.
    QCoro::Task<bool> prepareQuit();
    // Closes every window's pages once the archive writes under way have ended; afterwards every
    // quit is granted.
    QCoro::Task<> dispose();

    // Tells the store which repositories are on screen, then announces the change.
    void notifyListeners();

Q_SIGNALS:
    void changed();
    // The last archive write under way ended.
    void flushesEnded();

private:
    std::shared_ptr<WindowBloc> _bloc(const WindowContext &context, std::optional<SavedPage> saved = std::nullopt);
    void _changed();
    void _move(WindowSession *session, int delta);
    bool _usable(const WindowSession *session) const { return isOpen(session) && !isClosing(session); }
    std::unique_ptr<WindowSession> _take(WindowSession *session);
    // Sets the refusal message when a page of one of the windows runs an operation.
    bool _operationBlocksClose(const QList<WindowSession *> &sessions);
    QCoro::Task<bool> _close(WindowSession *session);
    // Saves the frame of each window still on screen; false with the message set on the first failure.
    QCoro::Task<bool> _saveFrames(QList<WindowSession *> sessions);
    // A write refused because the archive could not be read: closing and quitting go on, with the
    // loss said once.
    bool _writesRefusedForGood() const { return _archive && _archive->loadFailed(); }
    void _noteUnsavedState();
    QCoro::Task<std::optional<QString>> _restoreNotice(const SavedPage &page);
    // The native window of a new session, whose close button asks for the session's close.
    void _makeWindow(WindowSession &session);
    // Brings every window in line with the catalog after the workspace changed.
    void _reconcile();
    // Whether a page of the session may stay; a kept page of a removed workspace gets its notice.
    bool _valid(WindowSession &session, const WindowContext &context);

    FrameWait _waitForFrame;
    ExitAction _exitApp;
    QPointer<GitWorkspace> _workspace;
    WindowBlocFactory _createBloc;
    NativeWindowFactory _createWindow;
    WindowArchive *_archive = nullptr;
    QTimer _timer;
    bool _unsavedNoted = false;
    std::optional<QString> _message;
    std::optional<QString> _saveProblem;
    qint64 _changes = 0;
    int _flushesRunning = 0;
    bool _restoring = false;
    bool _disposed = false;
    std::vector<std::unique_ptr<WindowSession>> _sessions;
    QList<std::pair<const WindowSession *, Future<void>>> _closing;
};

// 32 lower-case hexadecimal digits of secure random bytes.
QString newWindowId();

}  // namespace quorl
