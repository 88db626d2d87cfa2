/*
 * Keeps the open windows, moves them between pages and workspaces, writes them to the archive and
 * rebuilds them from it. Changes end in _changed(), which counts them and starts a timer that
 * leads to flush(); flush() copies the sessions into the archive and writes again while changes
 * arrive during a write. When the workspace catalog changes, _reconcile() takes out the pages and
 * trails that no longer belong to it. Windows or the coordinator itself may go during a co_await,
 * so the coroutines hold a QPointer and test it, and often the session too, after waiting.
 * dispose() must finish before the archive goes.
 */
#include "app/windows/app_coordinator.h"

#include "core/git/git_service.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"
#include "core/platform/text.h"

#include <QCoroSignal>
#include <QSet>

#include <algorithm>

namespace quorl {

QString newWindowId()
{
    // 16 bytes give 32 hex digits, the form the archive demands of an id when it reads a window
    // back.
    return hexLower(secureRandomBytes(16));
}

// ---- WindowSession ----

WindowTrail WindowTrail::starting(const WindowContext &context, const std::function<void()> &onChanged,
                                  std::optional<SidebarPreferences> sidebar, std::optional<ActivityPreferences> activity)
{
    // A trail starts with one context at position 0, so its position points at a real step from
    // the beginning. The sidebar and activity states both report changes through the same
    // callback.
    return {{context}, 0, std::make_shared<SidebarState>(std::move(sidebar), onChanged),
            std::make_shared<ActivityNavigation>(std::move(activity), onChanged)};
}

WindowSession::WindowSession(WindowContext context, std::shared_ptr<WindowBloc> bloc,
                             std::unique_ptr<NativeWindowPort> port, QString id, std::function<void()> onChanged)
    : _id(std::move(id)), _onChanged(std::move(onChanged)), _current(context),
      _updatedAt(QDateTime::currentDateTime()), _port(std::move(port))
{
    // One page and a trail of one step make the current page, the pages and the trails agree as
    // soon as the window exists. reopen() replaces both afterwards.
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
    // The index holds positions in _pages, not pointers, so taking a page out of _pages calls for
    // a rebuilt index, as _reconcile() does.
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
        // -1 stands for a workspace this window has not visited, or whose trail was dropped.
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
    // A second page for the same context is ignored and the passed bloc released, so callers test
    // page() before they create one.
    if (_pageIndex.contains(key))
        return;
    // The size before the append is the new page's slot: with two pages present the key maps to 2.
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
    // Single shot, and started anew by each change, so a burst of changes leads to one write after
    // saveDelay of quiet.
    _timer.setSingleShot(true);
    _timer.setInterval(saveDelay);
    // A write under way repeats itself for changes made meanwhile.
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Nothing is lost by doing nothing here: the running flush() compares the change count
        // after its write and goes round again.
        if (_flushesRunning == 0)
            detach(flush());
    });
    connect(_workspace, &GitWorkspace::changed, this, &AppCoordinator::_reconcile);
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
        // Compares the page each window shows now; a window that has the context elsewhere in its
        // trail does not match.
        if (session->current() == context)
            return session.get();
    }
    return nullptr;
}

bool AppCoordinator::isOpen(const WindowSession *session) const
{
    // Compares addresses without looking into the session, so callers may ask with a pointer whose
    // session is already deleted. A null pointer gives false.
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
        // Collects the repositories shown at this moment. Two windows on one repository give one
        // entry, and a page without a path gives none.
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
    // The bloc can call back after the coordinator has gone. The pointer is null then: a change is
    // dropped, and a request to save answers false, meaning not written.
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
    // While a window is being rebuilt its pages may report changes that are no edits, so they are
    // ignored; reopen() reports one change itself at the end.
    if (_restoring || _disposed)
        return;
    // The count serves flush(), which compares it before and after a write; the timer merely
    // decides when the next write begins.
    ++_changes;
    _timer.start();
}

QCoro::Task<WindowSession *> AppCoordinator::open(WindowContext context, bool separate)
{
    QPointer<AppCoordinator> self(this);
    // A window closing on this context is waited for, since find() would otherwise return one
    // about to go. The futures are copied out because _closing changes during the waits. If the
    // close was refused, find() below picks up that window.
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
    // Tested again outside the loop, which does not run when no window was closing.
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
        // The session starts without a port and _makeWindow() adds it before the session joins the
        // list. If that throws, the session dies here and just its bloc needs a proper close.
        auto session = std::make_unique<WindowSession>(context, bloc, nullptr, newWindowId(), [self] {
            if (self)
                self->_changed();
        });
        WindowSession *made = session.get();
        _makeWindow(*session);
        _sessions.push_back(std::move(session));
        _changed();
        notifyListeners();
        co_return made;
    } catch (...) {
        // A co_await is not allowed in a handler, so the close runs detached.
        detach(bloc->close());
        throw;
    }
}

QCoro::Task<> AppCoordinator::openRepository(WindowSession *session, QString path, std::function<void()> onOpened)
{
    if (!_usable(session))
        co_return;
    QPointer<AppCoordinator> self(this);
    // Remembers which navigation this is. If opening A gets 5 and the user then goes to B, which
    // makes it 6, A finds 6 after its wait and gives up instead of pulling the window back.
    const qint64 navigation = ++session->_navigation;
    const QString workspaceId = session->current().workspaceId;
    // A page showing a change inside the repository does not count as the repository being shown.
    const bool shown = session->current().path == path && !session->current().change;
    // A page shown without its model (a restored one, say) gets the model attached.
    if (!shown || !session->bloc().model()) {
        QCoro::Task<OpenRepositoryModel *> opening = _workspace->open(path, workspaceId, false);
        OpenRepositoryModel *model = co_await opening;
        // During the wait the window may have closed or moved on, or its workspace may have been
        // removed. In these cases the result is dropped and onOpened is not called.
        if (!self || !self->_usable(session) || session->_navigation != navigation
            || session->current().workspaceId != workspaceId || !self->_workspace
            || !self->_workspace->workspaces().contains(workspaceId))
            co_return;
        // Uses the path the model reports, which may differ from the one asked for. When that page
        // is already current, navigate() stops without adding a step.
        self->navigate(session, WindowContext::repository(workspaceId, model->repository().path));
    }
    if (onOpened)
        onOpened();
}

void AppCoordinator::navigate(WindowSession *session, const WindowContext &context)
{
    if (!_usable(session))
        return;
    // Raised even when the target is already shown, so that choosing the current page also cancels
    // an opening still under way.
    ++session->_navigation;
    if (context == session->current())
        return;
    // Switching comes first so that the step below goes into the trail of the context's own
    // workspace. The switch returns to where that trail was left; if this is the target already,
    // no step is added.
    if (context.workspaceId != session->current().workspaceId) {
        switchWorkspace(session, context.workspaceId);
        if (session->current() == context)
            return;
    }
    if (!session->page(context))
        session->_addPage(context, _bloc(context));
    session->_current = context;
    WindowTrail &trail = session->_trail();
    // Going somewhere new cuts off the steps ahead: A, B, C at position 1 becomes A, B, D at
    // position 2 when D is opened. The page of C stays in the window, and its draft with it.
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
    // A step past either end returns before the navigation count is raised, so it does not cancel
    // an opening under way.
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
    // Raised before the test for the same workspace, so choosing the current one still cancels an
    // opening under way.
    ++session->_navigation;
    if (session->current().workspaceId == workspaceId)
        return;
    // The first visit starts a trail at the workspace's home; later visits resume at the step
    // where the window left it.
    if (session->_trailIndex(workspaceId) < 0)
        session->_trails.emplace_back(workspaceId,
                                      WindowTrail::starting(WindowContext::home(workspaceId), session->_onChanged));
    const WindowContext page = session->trailOf(workspaceId)->at();
    if (!session->page(page))
        session->_addPage(page, _bloc(page));
    session->_current = page;
    session->_touch();
    _changed();
    // Detached, so the window shows its new page without waiting for the selection to finish.
    detach(_workspace->selectWorkspace(workspaceId));
    notifyListeners();
}

namespace {

const QString notWrittenPrefix =
    QStringLiteral("Could not save windows and drafts. Keep this window open, retry saving, or copy your drafts. ");
const QString workspaceGone = QStringLiteral("This workspace was removed. Its saved draft is still available below.");
const QString projectUnlinked =
    QStringLiteral("This project is no longer linked to the workspace. Its saved draft is still available below.");
const QString repositoryUnusable = QStringLiteral("Repository unavailable. Saved text is kept at its original path. ");

}  // namespace

namespace {

// What reconciliation dropped goes once the next frame no longer shows it.
QCoro::Task<> closeAfterFrame(AppCoordinator::FrameWait waitForFrame, std::shared_ptr<WindowBloc> bloc,
                              WindowTrail trail)
{
    // The trail is not read here. As a parameter of the coroutine it keeps its sidebar and
    // activity states alive until the frame has passed, while views may still use them.
    if (waitForFrame) {
        QCoro::Task<> frame = waitForFrame();
        co_await frame;
    }
    if (bloc) {
        QCoro::Task<> closing = bloc->close();
        co_await closing;
    }
}

}  // namespace

// Tells whether a context may stay and, as a side effect, puts a notice on a page that stays just
// for its work. Later calls then answer true at once, so such a page remains, even with its draft
// emptied, until the notice is reset.
bool AppCoordinator::_valid(WindowSession &session, const WindowContext &context)
{
    WindowBloc *bloc = session.page(context);
    if (bloc && bloc->notice)
        return true;
    // Work means a commit draft that is not empty or an operation under way; a page with neither
    // can go.
    const bool keepsWork = bloc && (!bloc->commitDraft().isEmpty() || bloc->working);
    if (!_workspace->workspaces().contains(context.workspaceId)) {
        if (!keepsWork)
            return false;
        bloc->notice = QStringLiteral(
            "Workspace removed. Finish any running operation, copy the saved draft below, or switch workspace.");
        return true;
    }
    const std::optional<ProjectProfile> project = _workspace->projectForPath(context.path);
    // A context whose path belongs to no known project stays as long as its workspace exists.
    // Otherwise the workspace must still list the project.
    if (!project || _workspace->workspaces().find(context.workspaceId)->lists(project->id))
        return true;
    if (!keepsWork)
        return false;
    bloc->notice = QStringLiteral(
        "Project removed from workspace. Finish any running operation, copy the saved draft below, or open another project.");
    return true;
}

void AppCoordinator::_reconcile()
{
    // The fallback below takes the catalog's first workspace, so an empty catalog must end the
    // work here.
    if (_disposed || _restoring || !_workspace || _workspace->workspaces().isEmpty())
        return;
    const auto &catalog = _workspace->workspaces();
    for (const auto &owned : _sessions) {
        WindowSession &session = *owned;
        if (isClosing(&session))
            continue;
        const WindowContext remembered = session.current();
        // trailWorkspaces() returns a copy of the ids, and the index is looked up for each one, so
        // erasing a trail inside the loop disturbs neither.
        for (const QString &workspaceId : session.trailWorkspaces()) {
            const qsizetype index = session._trailIndex(workspaceId);
            WindowTrail &trail = session._trails[std::size_t(index)].second;
            const QString at = trail.at().key();
            QList<WindowContext> kept;
            for (const WindowContext &context : trail.contexts)
                if (_valid(session, context))
                    kept.append(context);
            // The workspace is gone and no step is worth keeping, so the trail goes too. It is
            // moved out first and held for one frame, because the views may still show its states.
            if (kept.isEmpty() && !catalog.contains(workspaceId)) {
                WindowTrail dropped = std::move(trail);
                session._trails.erase(session._trails.begin() + index);
                detach(closeAfterFrame(_waitForFrame, nullptr, std::move(dropped)));
                continue;
            }
            // The workspace still exists, so its trail is kept and starts again from home.
            if (kept.isEmpty()) {
                const WindowContext home = WindowContext::home(workspaceId);
                if (!session.page(home))
                    session._addPage(home, _bloc(home));
                kept.append(home);
            }
            trail.contexts = kept;
            // The end of the trail is the fallback when the step shown was dropped. From A, B, C
            // at B, losing A gives B, C at position 0, while losing B gives A, C at position 1.
            trail.position = kept.size() - 1;
            for (qsizetype i = 0; i < kept.size(); ++i) {
                if (kept[i].key() == at) {
                    trail.position = i;
                    break;
                }
            }
        }
        // Run after the trails were cut down, because the trail of the current workspace may have
        // been erased above.
        const bool currentKept = session.trailOf(session.current().workspaceId) && _valid(session, session.current());
        if (!currentKept) {
            QString workspaceId = session.current().workspaceId;
            // The window stays in its workspace if that still exists, and otherwise goes to the
            // last selected one or, failing that, the first in the catalog.
            if (!catalog.contains(workspaceId))
                workspaceId = catalog.contains(_workspace->lastWorkspaceId()) ? _workspace->lastWorkspaceId()
                                                                               : catalog.first().first;
            if (session._trailIndex(workspaceId) < 0)
                session._trails.emplace_back(workspaceId,
                                             WindowTrail::starting(WindowContext::home(workspaceId), session._onChanged));
            const WindowContext page = session.trailOf(workspaceId)->at();
            if (!session.page(page))
                session._addPage(page, _bloc(page));
            session._current = page;
        } else {
            // Read from the trail, whose position was worked out anew above, so that the two
            // agree.
            session._current = session.trail().at();
        }
        // A forced move cancels an opening under way, just as a move by the user does. A window
        // left on its page keeps waiting for its opening.
        if (session._current.key() != remembered.key())
            ++session._navigation;
        std::vector<std::pair<WindowContext, std::shared_ptr<WindowBloc>>> pages;
        for (auto &entry : session._pages) {
            // The page now shown stays whatever _valid() would say. The others are asked again,
            // since pages cut off from a trail are still held by the window.
            if (entry.first == session._current || _valid(session, entry.first))
                pages.push_back(std::move(entry));
            else
                detach(closeAfterFrame(_waitForFrame, std::move(entry.second), {}));
        }
        // Dropping a page shifts the later ones: without the second of three, the third moves from
        // slot 2 to slot 1. So the index is built again from nothing.
        session._pages.clear();
        session._pageIndex.clear();
        for (auto &[context, bloc] : pages)
            session._addPage(context, std::move(bloc));
    }
    _changed();
    notifyListeners();
}

void AppCoordinator::_makeWindow(WindowSession &session)
{
    // Without a factory the session runs with no native window, so code that uses the port tests
    // it for null.
    if (!_createWindow)
        return;
    QPointer<AppCoordinator> self(this);
    WindowSession *made = &session;
    // The callback holds a plain pointer to the session; isOpen() compares it with the live
    // sessions before it is used.
    session._port = _createWindow(session.current(), [self, made] {
        if (self && self->isOpen(made))
            detach(self->closeSession(made));
    });
    session._port->setWindowId(session.id());
}

bool AppCoordinator::isOpen(const QString &windowId) const
{
    return std::any_of(_sessions.cbegin(), _sessions.cend(), [&](const auto &open) { return open->id() == windowId; });
}

QList<SavedWindow> AppCoordinator::savedWindows() const
{
    QList<SavedWindow> windows;
    if (!_archive)
        return windows;
    for (const auto &[id, window] : _archive->windows)
        windows.append(window);
    // The newest window comes first, which restoreLast() relies on. The stable sort keeps the
    // archive's order for equal times.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const SavedWindow &a, const SavedWindow &b) { return a.updatedAt > b.updatedAt; });
    return windows;
}

SavedWindow AppCoordinator::snapshot(const WindowSession &session, bool closed) const
{
    SavedWindow window;
    window.id = session.id();
    window.current = session.current();
    for (const auto &[context, bloc] : session._pages)
        window.pages.append(bloc->persisted());
    for (const auto &[workspaceId, trail] : session._trails) {
        SavedTrail saved;
        saved.contexts = trail.contexts;
        saved.position = trail.position;
        if (trail.sidebar)
            saved.sidebar = trail.sidebar->value();
        if (trail.activity)
            saved.activity = trail.activity->value();
        window.trails.emplace_back(workspaceId, std::move(saved));
    }
    window.updatedAt = session.updatedAt();
    // Just the window being closed is passed as closed; flush() without an argument records the
    // windows as still open.
    window.closed = closed;
    return window;
}

QCoro::Task<bool> AppCoordinator::flush(WindowSession *closing)
{
    // True means that the archive file holds every change counted so far; a refusal here means
    // that nothing was written.
    if (_disposed)
        co_return false;
    _timer.stop();
    if (!_archive)
        co_return false;
    QPointer<AppCoordinator> self(this);
    ++_flushesRunning;
    // Counts this flush down on each way out, by return or exception. The last one to end wakes
    // dispose(), which waits for the count to reach zero.
    struct Running {
        QPointer<AppCoordinator> coordinator;
        ~Running()
        {
            if (coordinator && --coordinator->_flushesRunning == 0)
                Q_EMIT coordinator->flushesEnded();
        }
    } running{self};
    for (;;) {
        // This write holds every change so far.
        _timer.stop();
        // Taken before the snapshots with no wait between. If 7 was seen and an edit during the
        // write makes it 8, the loop writes again; it ends when the two are equal.
        const qint64 seen = _changes;
        // put() replaces the entries of the open windows. Windows closed earlier keep the entry
        // from their last write, so they can still be reopened.
        for (const auto &session : _sessions)
            _archive->put(snapshot(*session, session.get() == closing));
        std::exception_ptr failure;
        try {
            QCoro::Task<> saving = _archive->save();
            co_await saving;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return false;
        if (failure) {
            // Once the loss was said, the refusals of an unreadable archive are not repeated.
            if (_disposed || (_unsavedNoted && _writesRefusedForGood()))
                co_return false;
            _message = notWrittenPrefix + describeError(failure);
            // Kept apart from _message, which other steps also set, such as a blocked close.
            _saveProblem = _message;
            notifyListeners();
            co_return false;
        }
        // dispose() is waiting, so there is no further round and no signal; the answer tells
        // whether this one write held everything.
        if (_disposed)
            co_return _changes == seen;
        if (_changes == seen) {
            _saveProblem.reset();
            // A write that succeeds clears whatever message was showing, and listeners are told
            // just when there was one.
            if (_message) {
                _message.reset();
                notifyListeners();
            }
            co_return true;
        }
    }
}

void AppCoordinator::_noteUnsavedState()
{
    // The note is made once per run. The flag also tells flush() to stop repeating the refusals of
    // an archive that could not be read.
    if (_unsavedNoted)
        return;
    _unsavedNoted = true;
    _message = QStringLiteral("Window positions and drafts are not saved in this run because the saved windows "
                              "could not be read; the original file is preserved.");
    notifyListeners();
}

QCoro::Task<WindowSession *> AppCoordinator::restoreLast()
{
    if (!_archive)
        co_return nullptr;
    if (_archive->message()) {
        _message = _archive->message();
        notifyListeners();
    }
    // The sound windows of a damaged archive are still offered.
    const QList<SavedWindow> saved = savedWindows();
    // An archive without windows gives null, which leaves the choice of a first window to the
    // caller.
    if (saved.isEmpty())
        co_return nullptr;
    QCoro::Task<WindowSession *> reopening = reopen(saved.first().id);
    WindowSession *session = co_await reopening;
    co_return session;
}

// Gives the reason why a saved page cannot work as before, or nothing when it can. The page is
// passed by reference and read after a wait, so the caller must keep it alive; reopen() does so
// with its own copy of the window.
QCoro::Task<std::optional<QString>> AppCoordinator::_restoreNotice(const SavedPage &page)
{
    const WindowContext &context = page.context;
    if (!_workspace || !_workspace->workspaces().contains(context.workspaceId))
        co_return workspaceGone;
    if (context.isHome())
        co_return std::nullopt;
    const WorkspaceProfile *workspace = _workspace->workspaces().find(context.workspaceId);
    const ProjectProfile *project = page.projectId ? _workspace->projects().find(*page.projectId) : nullptr;
    // The project is looked up by the saved id, so a page saved without one gets this notice as
    // well.
    if (!project || !workspace->lists(project->id))
        co_return projectUnlinked;
    // Copied before the wait, because the project may leave the catalog while the repository is
    // opened.
    const QString projectCommonDir = project->commonDir;
    std::exception_ptr failure;
    try {
        QCoro::Task<GitRepository> opening = _workspace->service()->open(*context.path);
        GitRepository repository = co_await opening;
        // The repository must still sit at the saved path and have the same common directory,
        // which tells it from another one put in its place. An unknown or empty common directory
        // is left out of the comparison.
        if (repository.path != *context.path || (page.commonDir && !page.commonDir->isEmpty() && repository.commonDir != *page.commonDir)
            || (!projectCommonDir.isEmpty() && repository.commonDir != projectCommonDir))
            throw StateError(QStringLiteral("The path now refers to a different repository."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return repositoryUnusable + describeError(failure);
    co_return std::nullopt;
}

QCoro::Task<> AppCoordinator::retryRestoration(WindowSession *session)
{
    if (!session || !isOpen(session) || !_workspace)
        co_return;
    QPointer<AppCoordinator> self(this);
    // The page may be closed during the waits. From here on the work goes through this pointer and
    // the copy below, not through the session.
    QPointer<WindowBloc> bloc(&session->bloc());
    const SavedPage page = bloc->persisted();
    std::exception_ptr failure;
    try {
        const WorkspaceProfile *workspace = _workspace->workspaces().find(page.context.workspaceId);
        const ProjectProfile *project = page.projectId ? _workspace->projects().find(*page.projectId) : nullptr;
        // Thrown inside the try, so the reason ends up as the page's notice and does not reach the
        // caller.
        if (!workspace || !project || !workspace->lists(project->id) || page.context.isHome())
            throw StateError(QStringLiteral("Restore the workspace membership first, or copy the draft."));
        const QString path = *page.context.path;
        QCoro::Task<GitRepository> opening = _workspace->service()->open(path);
        const GitRepository repository = co_await opening;
        if (!self)
            co_return;
        if (repository.path != path || (page.commonDir && !page.commonDir->isEmpty() && repository.commonDir != *page.commonDir))
            throw StateError(QStringLiteral("This path refers to a different repository."));
        QCoro::Task<OpenRepositoryModel *> attaching = _workspace->open(path, page.context.workspaceId);
        co_await attaching;
        if (!self)
            co_return;
        // Reset before the signal below, which runs _reconcile(). With the notice still set,
        // _valid() would keep the page without looking at its membership.
        if (bloc)
            bloc->notice.reset();
        emit _workspace->changed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && bloc) {
        // The new reason replaces the old notice, so the page stays in the window with its draft
        // and can be tried again.
        bloc->notice = describeError(failure);
        bloc->add(std::make_shared<RefreshShared>());
    }
    notifyListeners();
}

QCoro::Task<WindowSession *> AppCoordinator::reopen(QString windowId)
{
    // A window that is already open is brought forward; building it twice would give two sessions
    // under one id.
    for (const auto &session : _sessions) {
        if (session->id() == windowId) {
            if (session->port())
                session->port()->activate();
            co_return session.get();
        }
    }
    SavedWindow *found = _archive ? _archive->find(windowId) : nullptr;
    if (!found || _disposed)
        co_return nullptr;
    // A copy, because the waits below give other code time to change the archive's list and move
    // the entry.
    const SavedWindow saved = *found;
    QPointer<AppCoordinator> self(this);
    // Holds back _changed() and _reconcile() while the window is half built. Both ways out below
    // must clear it, or neither would work again.
    _restoring = true;
    std::vector<std::pair<WindowContext, std::shared_ptr<WindowBloc>>> pages;
    std::exception_ptr failure;
    WindowSession *made = nullptr;
    try {
        for (const SavedPage &page : saved.pages) {
            QCoro::Task<std::optional<QString>> checking = _restoreNotice(page);
            std::optional<QString> notice = co_await checking;
            if (!self)
                throw StateError(QStringLiteral("The windows were closed."));
            if (!notice && !page.context.isHome()) {
                // The page works on the workspace's model of its repository: attach it, which
                // also starts its first refresh.
                std::exception_ptr attachFailure;
                try {
                    QCoro::Task<OpenRepositoryModel *> attaching =
                        _workspace->open(*page.context.path, page.context.workspaceId, false);
                    co_await attaching;
                } catch (...) {
                    attachFailure = std::current_exception();
                }
                if (!self)
                    throw StateError(QStringLiteral("The windows were closed."));
                // A repository that cannot be attached does not stop the window; its page comes
                // back with its saved text and a notice.
                if (attachFailure)
                    notice = repositoryUnusable + describeError(attachFailure);
            }
            std::shared_ptr<WindowBloc> bloc = _bloc(page.context, page);
            bloc->notice = std::move(notice);
            pages.emplace_back(page.context, std::move(bloc));
        }
        std::shared_ptr<WindowBloc> currentBloc;
        // In a window read from the file check() has made sure that one page matches the current
        // context.
        for (const auto &[context, bloc] : pages)
            if (context == saved.current)
                currentBloc = bloc;
        // The saved id is used again, so the next flush replaces this window's entry instead of
        // adding one. The constructor sets the time to now, which puts the window first among the
        // saved ones at that write.
        auto session = std::make_unique<WindowSession>(saved.current, currentBloc, nullptr, saved.id, [self] {
            if (self)
                self->_changed();
        });
        made = session.get();
        // The constructor has added the current page first. Starting again puts the pages in their
        // saved order; the trails are replaced likewise.
        session->_pages.clear();
        session->_pageIndex.clear();
        for (const auto &[context, bloc] : pages)
            session->_addPage(context, bloc);
        session->_trails.clear();
        for (const auto &[workspaceId, trail] : saved.trails) {
            std::optional<SidebarPreferences> sidebar = trail.sidebar;
            // A trail saved without sidebar preferences takes the width from the page it stands
            // on; if that has none, the width stays unset.
            if (!sidebar) {
                const WindowContext &at = trail.contexts[trail.position];
                std::optional<double> width;
                for (const SavedPage &page : saved.pages)
                    if (page.context == at)
                        width = page.sizes.sidebarWidth;
                sidebar = SidebarPreferences::make({}, {}, 0, width);
            }
            // starting() supplies fresh sidebar and activity states bound to this session; the
            // saved steps and position then replace its single step.
            WindowTrail rebuilt = WindowTrail::starting(trail.contexts.first(), session->_onChanged, sidebar, trail.activity);
            rebuilt.contexts = trail.contexts;
            rebuilt.position = trail.position;
            session->_trails.emplace_back(workspaceId, std::move(rebuilt));
        }
        _makeWindow(*session);
        _sessions.push_back(std::move(session));
    } catch (...) {
        failure = std::current_exception();
    }
    // The blocs made so far belong to no open window, so they are closed here before the error
    // goes on to the caller.
    if (failure) {
        for (auto &[context, bloc] : pages)
            detach(bloc->close());
        if (self) {
            self->_restoring = false;
            self->_changed();
        }
        std::rethrow_exception(failure);
    }
    // Cleared first, because _changed() does nothing while it is set and the new window would not
    // be scheduled for saving.
    _restoring = false;
    notifyListeners();
    _changed();
    co_return made;
}

QCoro::Task<> AppCoordinator::forget(QStringList windowIds)
{
    if (windowIds.isEmpty() || !_archive)
        co_return;
    // An open window would be written back by the next flush. All ids are tested before the first
    // is removed, so a refusal leaves the archive untouched.
    for (const QString &id : windowIds)
        if (isOpen(id))
            throw StateError(QStringLiteral("Close the window before forgetting it."));
    QPointer<AppCoordinator> self(this);
    // Held locally because the coordinator may be gone after the wait, when the removal may still
    // have to be undone.
    WindowArchive *archive = _archive;
    const auto before = archive->windows;
    for (const QString &id : windowIds)
        archive->take(id);
    std::exception_ptr failure;
    try {
        QCoro::Task<> saving = archive->save();
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Put back what was removed; windows saved meanwhile keep their newer state.
        for (const auto &[id, window] : before)
            if (windowIds.contains(id) && !archive->find(id))
                archive->put(window);
        std::rethrow_exception(failure);
    }
    if (self)
        self->notifyListeners();
}

std::unique_ptr<WindowSession> AppCoordinator::_take(WindowSession *session)
{
    auto found = std::find_if(_sessions.begin(), _sessions.end(), [session](const auto &open) { return open.get() == session; });
    if (found == _sessions.end())
        return nullptr;
    // From here on isOpen() is false for the window, so the native close callback and waiting
    // coroutines leave it alone. The caller owns it.
    std::unique_ptr<WindowSession> taken = std::move(*found);
    _sessions.erase(found);
    return taken;
}

bool AppCoordinator::_operationBlocksClose(const QList<WindowSession *> &sessions)
{
    for (WindowSession *session : sessions) {
        // Looks at every page of the window, not just the one shown, since an operation goes on
        // after the user has moved to another page.
        for (const auto &[context, bloc] : session->_pages) {
            // An action of the page, or a Git change run outside the page's runner on its model.
            const OpenRepositoryModel *model = bloc->model();
            if (bloc->working || (model && model->busy())) {
                _message = QStringLiteral("A repository operation is still running in this window. Let it finish "
                                          "before closing.");
                // Just the message is new, so the signal goes out without working out the active
                // repositories again.
                Q_EMIT changed();
                return true;
            }
        }
    }
    return false;
}

QCoro::Task<bool> AppCoordinator::_saveFrames(QList<WindowSession *> sessions)
{
    QPointer<AppCoordinator> self(this);
    for (WindowSession *session : sessions) {
        // An earlier wait may have closed a window further down the list, so each pointer is
        // tested before it is used.
        if (!self || !self->isOpen(session))
            continue;
        NativeWindowPort *port = session->port();
        if (!port || port->destroyed())
            continue;
        std::exception_ptr failure;
        try {
            QCoro::Task<> saving = port->saveGeometry();
            co_await saving;
        } catch (...) {
            failure = std::current_exception();
        }
        // The first failure ends the round and keeps the windows open. If the coordinator has
        // gone, the loop runs out and callers find that by their own pointer.
        if (failure && self) {
            self->_message = QStringLiteral("Could not save window position: ") + describeError(failure);
            self->notifyListeners();
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<> AppCoordinator::closeSession(WindowSession *session)
{
    for (const auto &[closing, done] : _closing) {
        // A second request waits for the close under way and does not start its own. The future is
        // copied because the entry is removed in the meantime.
        if (closing == session) {
            Future<void> underWay = done;
            co_await underWay;
            co_return;
        }
    }
    if (!isOpen(session))
        co_return;
    QPointer<AppCoordinator> self(this);
    // An opening still under way for this window finds a newer number and gives up.
    ++session->_navigation;
    Completer<void> done;
    // Entered before the first wait, so that open(), _reconcile() and a second close can see it.
    _closing.append({session, done.future()});
    bool closed = false;
    try {
        QCoro::Task<bool> closing = _close(session);
        closed = co_await closing;
    } catch (...) {
    }
    // Removed before the future completes, so whoever waited for it no longer finds the window
    // closing. This holds for a refused close too.
    if (self)
        self->_closing.removeIf([session](const auto &entry) { return entry.first == session; });
    // An open that waited for this close makes its window now, before the last-window check.
    done.complete();
    // The app exits when this close went through and left no window open or closing. A refused
    // close does not count, nor does one that a waiting open() has followed with a new window.
    if (closed && self && self->_sessions.empty() && self->_closing.isEmpty() && !self->_disposed && self->_exitApp) {
        QCoro::Task<> exiting = self->_exitApp();
        co_await exiting;
    }
}

QCoro::Task<bool> AppCoordinator::_close(WindowSession *session)
{
    if (_operationBlocksClose({session}))
        co_return false;
    QPointer<AppCoordinator> self(this);
    // Gives the window the newest time, so that after closing windows one by one restoreLast()
    // brings back the last.
    session->_touch();
    QList<WindowSession *> framed{session};
    QCoro::Task<bool> framing = _saveFrames(framed);
    const bool framesSaved = co_await framing;
    if (!framesSaved || !self || !self->isOpen(session))
        co_return false;
    QCoro::Task<bool> flushing = flush(session);
    const bool written = co_await flushing;
    if (!self || !self->isOpen(session))
        co_return false;
    // After a failed write the window stays open with its drafts. If the archive refuses writes
    // for the whole run, staying would not help, so the loss is noted and the close goes on.
    if (!written) {
        if (!_writesRefusedForGood())
            co_return false;
        _noteUnsavedState();
    }
    // An operation may have started during the write.
    if (_operationBlocksClose({session}))
        co_return false;
    // No wait lies between the test above and this line, so no operation can start in between.
    std::unique_ptr<WindowSession> taken = _take(session);
    notifyListeners();
    // The window's views may still use their pages during this frame.
    if (_waitForFrame) {
        QCoro::Task<> frame = _waitForFrame();
        co_await frame;
    }
    // The native window goes before its pages, so that no view is left when the blocs close.
    if (taken->_port && !taken->_port->destroyed())
        taken->_port->destroy();
    for (auto &[context, bloc] : taken->_pages) {
        QCoro::Task<> closing = bloc->close();
        co_await closing;
    }
    taken.reset();
    co_return true;
}

QCoro::Task<bool> AppCoordinator::prepareQuit()
{
    // True means that the app may quit; once disposed there is nothing left to keep it.
    if (_disposed)
        co_return true;
    if (_operationBlocksClose(sessions()))
        co_return false;
    QPointer<AppCoordinator> self(this);
    QCoro::Task<bool> framing = _saveFrames(sessions());
    const bool framesSaved = co_await framing;
    if (!self)
        co_return true;
    if (!framesSaved)
        co_return false;
    // Called without a closing window, so the windows are recorded as open.
    QCoro::Task<bool> flushing = flush();
    const bool written = co_await flushing;
    if (!self)
        co_return true;
    if (!written) {
        if (_disposed)
            co_return true;
        if (!_writesRefusedForGood())
            co_return false;
        _noteUnsavedState();
    }
    // Asked a second time because an operation may have started during the waits; if so, its
    // message is set and the quit is refused.
    co_return !_operationBlocksClose(sessions());
}

QCoro::Task<> AppCoordinator::dispose()
{
    if (_disposed)
        co_return;
    // Set before waiting: flush() then turns away new calls, and one under way stops after its
    // current write. Nothing is written from here on, so drafts must be saved by prepareQuit()
    // beforehand.
    _disposed = true;
    _timer.stop();
    // A write under way still resumes into the archive, which may go once this returns.
    QPointer<AppCoordinator> self(this);
    // New flushes are refused by now, so the count can just fall, and the signal comes when it
    // reaches zero.
    while (self && _flushesRunning > 0)
        co_await qCoro(this, &AppCoordinator::flushesEnded);
    if (!self)
        co_return;
    // Moved out before the first wait, so isOpen() is false for these windows and a native close
    // request arriving meanwhile does nothing.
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
