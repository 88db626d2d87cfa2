#include "app/windows/app_coordinator.h"

#include "core/settings/git_workspace.h"
#include "core/storage/crypto.h"
#include "core/platform/text.h"

#include <QSet>

#include <algorithm>

namespace quorl {

QString newWindowId()
{
    return hexLower(secureRandomBytes(16));
}

// ---- WindowSession ----

WindowTrail WindowTrail::starting(const WindowContext &context, const std::function<void()> &onChanged,
                                  std::optional<SidebarPreferences> sidebar, std::optional<ActivityPreferences> activity)
{
    return {{context}, 0, std::make_shared<SidebarState>(std::move(sidebar), onChanged),
            std::make_shared<ActivityNavigation>(std::move(activity), onChanged)};
}

WindowSession::WindowSession(WindowContext context, std::shared_ptr<WindowBloc> bloc,
                             std::unique_ptr<NativeWindowPort> port, QString id, std::function<void()> onChanged)
    : _id(std::move(id)), _onChanged(std::move(onChanged)), _current(context),
      _updatedAt(QDateTime::currentDateTime()), _port(std::move(port))
{
    _addPage(context, std::move(bloc));
    _trails.emplace_back(context.workspaceId, WindowTrail::starting(context, _onChanged));
}

WindowSession::~WindowSession() = default;

QList<WindowContext> WindowSession::pageContexts() const
{
    QList<WindowContext> contexts;
    contexts.reserve(qsizetype(_pages.size()));
    for (const auto &[context, bloc] : _pages)
        contexts.append(context);
    return contexts;
}

WindowBloc *WindowSession::page(const WindowContext &context) const
{
    const auto found = _pageIndex.constFind(context.key());
    return found == _pageIndex.constEnd() ? nullptr : _pages[*found].second.get();
}

QStringList WindowSession::trailWorkspaces() const
{
    QStringList ids;
    for (const auto &[id, trail] : _trails)
        ids.append(id);
    return ids;
}

qsizetype WindowSession::_trailIndex(const QString &workspaceId) const
{
    for (std::size_t i = 0; i < _trails.size(); ++i) {
        if (_trails[i].first == workspaceId)
            return qsizetype(i);
    }
    return -1;
}

const WindowTrail *WindowSession::trailOf(const QString &workspaceId) const
{
    const qsizetype index = _trailIndex(workspaceId);
    return index < 0 ? nullptr : &_trails[std::size_t(index)].second;
}

void WindowSession::_addPage(const WindowContext &context, std::shared_ptr<WindowBloc> bloc)
{
    const QString key = context.key();
    if (_pageIndex.contains(key))
        return;
    _pageIndex.insert(key, _pages.size());
    _pages.emplace_back(context, std::move(bloc));
}

// ---- AppCoordinator ----

AppCoordinator::AppCoordinator(FrameWait waitForFrame, ExitAction exitApp, GitWorkspace *workspace,
                               WindowBlocFactory createBloc, NativeWindowFactory createWindow, QObject *parent)
    : QObject(parent), _waitForFrame(std::move(waitForFrame)), _exitApp(std::move(exitApp)), _workspace(workspace),
      _createBloc(std::move(createBloc)), _createWindow(std::move(createWindow))
{
    _workspace->setActiveRepositories({});
}

AppCoordinator::~AppCoordinator() = default;

QList<WindowSession *> AppCoordinator::sessions() const
{
    QList<WindowSession *> open;
    open.reserve(qsizetype(_sessions.size()));
    for (const auto &session : _sessions)
        open.append(session.get());
    return open;
}

WindowSession *AppCoordinator::find(const WindowContext &context) const
{
    for (const auto &session : _sessions) {
        if (session->current() == context)
            return session.get();
    }
    return nullptr;
}

bool AppCoordinator::isOpen(const WindowSession *session) const
{
    return session && std::any_of(_sessions.cbegin(), _sessions.cend(),
                                  [session](const auto &open) { return open.get() == session; });
}

bool AppCoordinator::isClosing(const WindowSession *session) const
{
    return std::any_of(_closing.cbegin(), _closing.cend(), [session](const auto &entry) { return entry.first == session; });
}

void AppCoordinator::notifyListeners()
{
    if (_workspace) {
        QSet<QString> paths;
        for (const auto &session : _sessions) {
            if (session->current().path)
                paths.insert(*session->current().path);
        }
        _workspace->setActiveRepositories(paths);
    }
    Q_EMIT changed();
}

std::shared_ptr<WindowBloc> AppCoordinator::_bloc(const WindowContext &context, std::optional<SavedPage> saved)
{
    QPointer<AppCoordinator> self(this);
    WindowBlocOptions options{std::move(saved), [self] {
                                  if (self)
                                      self->_changed();
                              },
                              [self]() -> QCoro::Task<bool> {
                                  if (!self)
                                      co_return false;
                                  QCoro::Task<bool> saving = self->flush();
                                  const bool written = co_await saving;
                                  co_return written;
                              }};
    return _createBloc(context, std::move(options));
}

void AppCoordinator::_changed()
{
    if (_restoring || _disposed)
        return;
    ++_changes;
}

QCoro::Task<WindowSession *> AppCoordinator::open(WindowContext context, bool separate)
{
    QPointer<AppCoordinator> self(this);
    QList<Future<void>> closes;
    for (const auto &[session, done] : _closing) {
        if (session->current() == context)
            closes.append(done);
    }
    for (const Future<void> &done : closes) {
        co_await done;
        if (!self)
            throw StateError(QStringLiteral("The windows were closed."));
    }
    if (_disposed)
        throw StateError(QStringLiteral("The windows were closed."));
    if (!separate) {
        if (WindowSession *shown = find(context)) {
            if (shown->port())
                shown->port()->activate();
            co_return shown;
        }
    }
    std::shared_ptr<WindowBloc> bloc = _bloc(context);
    try {
        auto session = std::make_unique<WindowSession>(context, bloc, nullptr, newWindowId(), [self] {
            if (self)
                self->_changed();
        });
        WindowSession *made = session.get();
        if (_createWindow) {
            session->_port = _createWindow(context, [self, made] {
                if (self && self->isOpen(made))
                    detach(self->closeSession(made));
            });
            session->_port->setWindowId(session->id());
        }
        _sessions.push_back(std::move(session));
        _changed();
        notifyListeners();
        co_return made;
    } catch (...) {
        detach(bloc->close());
        throw;
    }
}

QCoro::Task<> AppCoordinator::openRepository(WindowSession *session, QString path, std::function<void()> onOpened)
{
    if (!_usable(session))
        co_return;
    QPointer<AppCoordinator> self(this);
    const qint64 navigation = ++session->_navigation;
    const QString workspaceId = session->current().workspaceId;
    const bool shown = session->current().path == path && !session->current().change;
    if (!shown) {
        QCoro::Task<OpenRepositoryModel *> opening = _workspace->open(path, workspaceId, false);
        OpenRepositoryModel *model = co_await opening;
        if (!self || !self->_usable(session) || session->_navigation != navigation
            || session->current().workspaceId != workspaceId || !self->_workspace
            || !self->_workspace->workspaces().contains(workspaceId))
            co_return;
        self->navigate(session, WindowContext::repository(workspaceId, model->repository().path));
    }
    if (onOpened)
        onOpened();
}

void AppCoordinator::navigate(WindowSession *session, const WindowContext &context)
{
    if (!_usable(session))
        return;
    ++session->_navigation;
    if (context == session->current())
        return;
    if (context.workspaceId != session->current().workspaceId) {
        switchWorkspace(session, context.workspaceId);
        if (session->current() == context)
            return;
    }
    if (!session->page(context))
        session->_addPage(context, _bloc(context));
    session->_current = context;
    WindowTrail &trail = session->_trail();
    trail.contexts.resize(trail.position + 1);
    trail.contexts.append(context);
    ++trail.position;
    session->_touch();
    _changed();
    notifyListeners();
}

void AppCoordinator::_move(WindowSession *session, int delta)
{
    if (!_usable(session))
        return;
    WindowTrail &trail = session->_trail();
    const qsizetype index = trail.position + delta;
    if (index < 0 || index >= trail.contexts.size())
        return;
    ++session->_navigation;
    trail.position = index;
    session->_current = trail.contexts[index];
    session->_touch();
    _changed();
    notifyListeners();
}

void AppCoordinator::switchWorkspace(WindowSession *session, const QString &workspaceId)
{
    if (!_usable(session) || !_workspace || !_workspace->workspaces().contains(workspaceId))
        return;
    ++session->_navigation;
    if (session->current().workspaceId == workspaceId)
        return;
    if (session->_trailIndex(workspaceId) < 0)
        session->_trails.emplace_back(workspaceId,
                                      WindowTrail::starting(WindowContext::home(workspaceId), session->_onChanged));
    const WindowContext page = session->trailOf(workspaceId)->at();
    if (!session->page(page))
        session->_addPage(page, _bloc(page));
    session->_current = page;
    session->_touch();
    _changed();
    detach(_workspace->selectWorkspace(workspaceId));
    notifyListeners();
}

QCoro::Task<WindowSession *> AppCoordinator::restoreLast()
{
    // Nothing is kept of earlier windows yet.
    co_return nullptr;
}

QCoro::Task<bool> AppCoordinator::flush()
{
    // There is no archive to write to yet.
    co_return false;
}

std::unique_ptr<WindowSession> AppCoordinator::_take(WindowSession *session)
{
    auto found = std::find_if(_sessions.begin(), _sessions.end(), [session](const auto &open) { return open.get() == session; });
    if (found == _sessions.end())
        return nullptr;
    std::unique_ptr<WindowSession> taken = std::move(*found);
    _sessions.erase(found);
    return taken;
}

bool AppCoordinator::_operationBlocksClose(const QList<WindowSession *> &sessions)
{
    for (WindowSession *session : sessions) {
        for (const auto &[context, bloc] : session->_pages) {
            if (bloc->working) {
                _message = QStringLiteral("A repository operation is still running in this window. Let it finish "
                                          "before closing.");
                Q_EMIT changed();
                return true;
            }
        }
    }
    return false;
}

QCoro::Task<> AppCoordinator::closeSession(WindowSession *session)
{
    if (!_usable(session) || _operationBlocksClose({session}))
        co_return;
    QPointer<AppCoordinator> self(this);
    ++session->_navigation;
    session->_touch();
    Completer<void> done;
    _closing.append({session, done.future()});
    std::unique_ptr<WindowSession> taken = _take(session);
    notifyListeners();
    // The window's views may still use their pages during this frame.
    if (_waitForFrame) {
        QCoro::Task<> frame = _waitForFrame();
        co_await frame;
    }
    if (taken->_port)
        taken->_port->destroy();
    for (auto &[context, bloc] : taken->_pages) {
        QCoro::Task<> closing = bloc->close();
        co_await closing;
    }
    taken.reset();
    if (self)
        self->_closing.removeIf([session](const auto &entry) { return entry.first == session; });
    // An open that waited for this close makes its window now, before the last-window check.
    done.complete();
    if (self && self->_sessions.empty() && self->_closing.isEmpty() && !self->_disposed && self->_exitApp) {
        QCoro::Task<> exiting = self->_exitApp();
        co_await exiting;
    }
}

QCoro::Task<bool> AppCoordinator::prepareQuit()
{
    if (_disposed)
        co_return true;
    co_return !_operationBlocksClose(sessions());
}

QCoro::Task<> AppCoordinator::dispose()
{
    if (_disposed)
        co_return;
    _disposed = true;
    std::vector<std::unique_ptr<WindowSession>> sessions = std::move(_sessions);
    _sessions.clear();
    for (auto &session : sessions) {
        for (auto &[context, bloc] : session->_pages) {
            QCoro::Task<> closing = bloc->close();
            co_await closing;
        }
        if (session->_port)
            session->_port->destroy();
    }
}

}  // namespace quorl
