/*
 * Puts the coordinator's window sessions on screen as Qt widgets. DesktopWindows installs the
 * factory that makes them and renders them all again whenever the coordinator or the workspace
 * reports a change. A DesktopWindow finds its session by looking for itself among the sessions'
 * ports, listens to the page state on show, and hands that state with a new set of actions to
 * RepositoryApp. The actions lead back into the coordinator, so control runs in a circle: action,
 * coordinator, change signal, render. A close takes the same route, and the widget goes only when
 * the coordinator calls destroy().
 */
#include "app/windows/desktop_windows.h"

#include "core/settings/git_workspace.h"
#include "core/platform/async.h"
#include "core/platform/desktop_embedding.h"
#include "core/platform/method_channel.h"
#include "core/platform/platform_services.h"
#include "app/restoration/saved_windows_dialog.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace quorl {

namespace {

// The saved-windows dialog over the coordinator's archive; a chosen window is reopened (or brought
// to the front).
QCoro::Task<> reopenSavedWindow(QWidget *parent, AppCoordinator &coordinator)
{
    // The dialog is awaited below and its callbacks run meanwhile, so each of them checks this
    // guarded pointer before it touches the coordinator.
    QPointer<AppCoordinator> owner(&coordinator);
    SavedWindowsInputs inputs;
    inputs.windows = coordinator.savedWindows();
    inputs.workspaceName = [owner](const QString &workspaceId) {
        GitWorkspace *workspace = owner ? owner->workspace() : nullptr;
        // A saved window can outlast its workspace, so membership is checked before the profile is
        // asked for its name.
        if (!workspace || !workspace->workspaces().contains(workspaceId))
            return QStringLiteral("Removed workspace");
        return workspace->profile(workspaceId).name;
    };
    inputs.isOpen = [owner](const QString &windowId) { return owner && owner->isOpen(windowId); };
    inputs.forget = [owner](QStringList ids) -> QCoro::Task<> {
        if (!owner)
            co_return;
        QCoro::Task<> forgetting = owner->forget(std::move(ids));
        co_await forgetting;
    };
    QCoro::Task<std::optional<QString>> showing = showSavedWindowsDialog(parent, std::move(inputs));
    const std::optional<QString> chosen = co_await showing;
    // Nothing was chosen, or the coordinator went while the dialog was open.
    if (!chosen || !owner)
        co_return;
    QCoro::Task<WindowSession *> reopening = owner->reopen(*chosen);
    co_await reopening;
}

}  // namespace

// The frame is restored later, from the event loop; until the first render the title is the bare
// context label, without a workspace name.
DesktopWindow::DesktopWindow(DesktopWindows &root, const WindowContext &context, std::function<void()> closeRequested)
    : _root(root), _closeRequested(std::move(closeRequested)), _context(context)
{
    // The session owns this widget through its port pointer, so Qt must not delete it on close as
    // well; that would free it twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1280, 848);
    setWindowTitle(context.label());
    _viewId = DesktopEmbedding::instance().views().add(this);
    // The window id is no constructor argument. The zero timer waits for the event loop, which
    // leaves the creator time to call setWindowId before _restoreFrame reads the id.
    QTimer::singleShot(0, this, [this] { _restoreFrame(); });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scope = new AppServicesScope(root.services(), this);
    outer->addWidget(_scope);

    _app = new RepositoryApp(root.coordinator().workspace(), _viewId, _scope);
    _scope->layout()->addWidget(_app);
}

DesktopWindow::~DesktopWindow() = default;

QString DesktopWindow::errorLine() const { return _app->page() ? _app->page()->bannerText() : QString(); }

// Runs at every render. What is read here directly (the back and forward checks, the context, the
// messages) is a snapshot that lasts until the next render, while the callbacks that go through
// self look the session up again when they are called, since it may have closed by then.
RepositoryActions DesktopWindow::_repositoryActions(WindowSession &session)
{
    RepositoryActions actions;
    QPointer<DesktopWindow> self(this);
    AppCoordinator *coordinator = &_root.coordinator();
    QPointer<AppCoordinator> owner(coordinator);
    actions.openRepository = [self](QString path) -> QCoro::Task<> {
        if (!self)
            co_return;
        WindowSession *shown = self->_session();
        if (!shown)
            co_return;
        QCoro::Task<> opening = self->_root.coordinator().openRepository(shown, path);
        co_await opening;
    };
    actions.pickFolder = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        QCoro::Task<std::optional<QString>> picking = pickRepositoryFolder(self->viewId());
        const std::optional<QString> chosen = co_await picking;
        co_return chosen;
    };
    actions.openInNewWindow = [owner, workspaceId = session.current().workspaceId](QString path) -> QCoro::Task<> {
        if (!owner || !owner->workspace())
            co_return;
        // A lambda's captures live in the closure, not in the coroutine's frame. This copy stays
        // usable across the awaits even if a later render replaces the actions.
        const QString inWorkspace = workspaceId;
        QCoro::Task<OpenRepositoryModel *> opening = owner->workspace()->open(path, inWorkspace, false);
        OpenRepositoryModel *opened = co_await opening;
        if (!owner || !opened)
            co_return;
        // The true asks for a separate window, even when an open one already shows this
        // repository.
        QCoro::Task<WindowSession *> showing =
            owner->open(WindowContext::repository(inWorkspace, opened->repository().path), true);
        co_await showing;
    };
    // An unset action means there is nowhere to go. With three pages in the trail and position 2,
    // back is set because 2 > 0, and forward stays unset because 2 + 1 is not below 3.
    if (session.canBack())
        actions.back = [self] {
            if (self && self->_session())
                self->_root.coordinator().back(self->_session());
        };
    if (session.canForward())
        actions.forward = [self] {
            if (self && self->_session())
                self->_root.coordinator().forward(self->_session());
        };
    actions.switchWorkspace = [self](QString workspaceId) {
        if (self && self->_session())
            self->_root.coordinator().switchWorkspace(self->_session(), workspaceId);
    };
    actions.goHome = [self]() -> QCoro::Task<> {
        if (self && self->_session())
            self->_root.coordinator().navigate(self->_session(),
                                               WindowContext::home(self->_session()->current().workspaceId));
        // Nothing is awaited here; this statement is what makes the lambda a coroutine, as its
        // return type requires.
        co_return;
    };
    actions.openChangeWindow = [owner, context = session.current()](GitChange change) -> QCoro::Task<> {
        const WindowContext page = context;
        // A workspace home has no path, so there is no repository whose change could be shown.
        if (!owner || !page.path)
            co_return;
        QCoro::Task<WindowSession *> showing = owner->open(WindowContext{page.workspaceId, page.path, change}, true);
        co_await showing;
    };
    actions.closeWindow = [self] {
        if (self && self->_closeRequested)
            self->_closeRequested();
    };
    // Points into the current workspace's trail, so after a workspace switch a new render must
    // hand over the other trail's state.
    actions.sidebar = &session.sidebar();
    actions.saveProblem = coordinator->saveProblem();
    // The save problem has a banner of its own.
    if (coordinator->message() != coordinator->saveProblem())
        actions.shellMessage = coordinator->message();
    // Remembers the window's id rather than its session pointer, which would dangle once the
    // window is closed.
    actions.copyDrafts = [owner, id = session.id()]() -> QCoro::Task<> {
        const QString windowId = id;
        if (!owner)
            co_return;
        for (WindowSession *shown : owner->sessions()) {
            if (shown->id() != windowId)
                continue;
            QStringList parts;
            // Goes through all the pages the window keeps, not just the one on show, so drafts
            // left on earlier pages are copied too. Each part is a line with workspace id and
            // path, followed by the draft.
            for (const WindowContext &context : shown->pageContexts()) {
                const WindowBloc *page = shown->page(context);
                if (page && !page->commitDraft().isEmpty())
                    parts << context.workspaceId + QStringLiteral(" · ") + context.path.value_or(QString()) + u'\n'
                                 + page->commitDraft();
            }
            QGuiApplication::clipboard()->setText(parts.join(QStringLiteral("\n\n")));
        }
    };
    actions.retryRestoration = [self]() -> QCoro::Task<> {
        if (!self || !self->_session())
            co_return;
        QCoro::Task<> retrying = self->_root.coordinator().retryRestoration(self->_session());
        co_await retrying;
    };
    actions.reopenSavedWindow = [self, owner]() -> QCoro::Task<> {
        if (!self || !owner)
            co_return;
        QCoro::Task<> reopening = reopenSavedWindow(self, *owner);
        co_await reopening;
    };
    actions.saveNow = [owner]() -> QCoro::Task<> {
        if (!owner)
            co_return;
        QCoro::Task<bool> flushing = owner->flush();
        co_await flushing;
    };
    return actions;
}

void DesktopWindow::activate()
{
    show();
    raise();
    activateWindow();
}

// Only hides the widget; freeing it is left to the port's owner. The flag makes a second call do
// nothing, lets closeEvent accept, and stops a pending frame restore or title change.
void DesktopWindow::destroy()
{
    if (_destroyed)
        return;
    _destroyed = true;
    disconnect(_blocSubscription);
    hide();
}

void DesktopWindow::_restoreFrame()
{
    if (_destroyed)
        return;
    // Captures nothing on purpose: this closure is gone when _restoreFrame returns, while the
    // parameters are copied into the coroutine's frame and last as long as it does.
    auto restoring = [](qint64 viewId, QString contextKey, QString windowId) -> QCoro::Task<> {
        try {
            QCoro::Task<> applying = quorl::restoreGeometry(viewId, contextKey,
                                                     windowId.isEmpty() ? std::nullopt : std::optional<QString>(windowId));
            co_await applying;
        } catch (const MissingWindowException &) {
            // The window went meanwhile.
        } catch (const MissingPluginError &) {
            // No host keeps frames here (the app runs inside a test).
        }
    };
    // Nobody awaits this, so the expected failures are handled inside the coroutine.
    detach(restoring(_viewId, _context.key(), _windowId));
}

// Failures other than the missing plugin pass through to the caller, which needs them to know that
// the frame was not stored.
QCoro::Task<> DesktopWindow::saveGeometry()
{
    const std::optional<QString> windowId = _windowId.isEmpty() ? std::nullopt : std::optional<QString>(_windowId);
    try {
        QCoro::Task<> saving = quorl::saveGeometry(_viewId, _context.key(), windowId);
        co_await saving;
    } catch (const MissingPluginError &) {
        // No host keeps frames here (the app runs inside a test).
    }
}

void DesktopWindow::_showTitle(const QString &workspaceName, const WindowContext &context)
{
    const QString title = workspaceName + QStringLiteral(" · ") + context.label();
    // Renders are frequent, so an unchanged title starts no timer. The context is compared too,
    // because two pages can have the same label.
    if (_context == context && _shownTitle == title)
        return;
    _context = context;
    _shownTitle = title;
    // After this frame, and only while the window still shows that page.
    QPointer<DesktopWindow> self(this);
    QTimer::singleShot(0, this, [self, context, title] {
        if (self && !self->_destroyed && self->_context == context)
            self->setWindowTitle(title);
    });
}

void DesktopWindow::closeEvent(QCloseEvent *event)
{
    // After destroy() the decision has been made, so a late close event is let through without
    // asking again.
    if (_destroyed) {
        event->accept();
        return;
    }
    // The coordinator decides; it destroys the window when the close goes ahead.
    event->ignore();
    if (_closeRequested)
        _closeRequested();
}

// Null once the coordinator no longer lists the session, which can happen while this widget still
// exists; callers have to check.
WindowSession *DesktopWindow::_session() const
{
    for (WindowSession *session : _root.coordinator().sessions()) {
        if (session->port() == this)
            return session;
    }
    return nullptr;
}

void DesktopWindow::render(WindowSession &session)
{
    AppCoordinator &coordinator = _root.coordinator();
    GitWorkspace *workspace = coordinator.workspace();
    const WindowContext &context = session.current();
    WindowBloc &bloc = session.bloc();
    // Subscribes again only when the window has moved to another page state. Otherwise each render
    // would add a listener, and one change would render the window several times.
    if (_listening != &bloc) {
        disconnect(_blocSubscription);
        _listening = &bloc;
        _blocSubscription = bloc.listen(this, [this](const WindowState &) {
            // Looked up at each change instead of capturing the session, which may have left the
            // coordinator by then.
            if (WindowSession *shown = _session())
                render(*shown);
        });
    }

    const QString workspaceName = workspace ? workspace->profile(context.workspaceId).name : QString();
    const bool known = workspace && workspace->workspaces().contains(context.workspaceId);
    _showTitle(known ? workspaceName : QStringLiteral("Removed workspace"), context);
    // A workspace home is a page without a repository, in the same chrome.
    _app->show(bloc, _repositoryActions(session));
}

DesktopWindows::DesktopWindows(AppCoordinator &coordinator, std::shared_ptr<const AppServices> services, QObject *parent)
    : QObject(parent), _coordinator(&coordinator), _services(std::move(services))
{
    coordinator.setWindowFactory([this](const WindowContext &context, std::function<void()> closeRequested) {
        auto window = std::make_unique<DesktopWindow>(*this, context, std::move(closeRequested));
        // Set before show() so that the window first appears in the right appearance.
        window->app()->setPlatformAppearance(platformAppearance());
        window->show();
        // Ownership passes to the caller as the port; from here on the widget is reached through
        // its session.
        return std::unique_ptr<NativeWindowPort>(std::move(window));
    });
    connect(&coordinator, &AppCoordinator::changed, this, &DesktopWindows::render);
    if (coordinator.workspace())
        connect(coordinator.workspace(), &GitWorkspace::changed, this, &DesktopWindows::render);
}

void DesktopWindows::setDesktopAppearance(DesktopAppearance *appearance)
{
    // Drops only the connections to this object. Passing the same appearance twice therefore still
    // leaves a single connection.
    if (_appearance)
        disconnect(_appearance, nullptr, this, nullptr);
    _appearance = appearance;
    if (appearance)
        connect(appearance, &DesktopAppearance::changed, this, &DesktopWindows::_applyPlatformAppearance);
    // Windows already open take the new source at once instead of waiting for its next change;
    // with null they fall back to the default appearance.
    _applyPlatformAppearance();
}

PlatformAppearance DesktopWindows::platformAppearance() const
{
    if (!_appearance)
        return {};
    return {_appearance->dark(), _appearance->highContrast()};
}

void DesktopWindows::_applyPlatformAppearance()
{
    const PlatformAppearance platform = platformAppearance();
    for (DesktopWindow *window : windows())
        window->app()->setPlatformAppearance(platform);
}

DesktopWindows::~DesktopWindows() = default;

QList<DesktopWindow *> DesktopWindows::windows() const
{
    QList<DesktopWindow *> list;
    if (!_coordinator)
        return list;
    for (WindowSession *session : _coordinator->sessions()) {
        // A port need not be a DesktopWindow; the cast gives null for another kind or for no port,
        // and such sessions are skipped.
        if (auto *window = dynamic_cast<DesktopWindow *>(session->port()))
            list.append(window);
    }
    return list;
}

void DesktopWindows::render()
{
    if (!_coordinator)
        return;
    for (WindowSession *session : _coordinator->sessions()) {
        if (auto *window = dynamic_cast<DesktopWindow *>(session->port()))
            window->render(*session);
    }
}

}  // namespace quorl
