/*
 * Holds the latest snapshot of one worktree and decides when to read it again. The periodic timer,
 * settled watch events, the service's announcements, resuming and finished operations lead to
 * refresh(), which lets one read run and one follow-up wait. Each read notes the stamps and clears
 * the change flag as it begins; _tick later weighs both, with the state of the watches, to leave
 * out a needless read. The model may be destroyed while a coroutine waits, so the coroutines hold
 * it through a QPointer and test that after waiting before they touch it.
 */
#include "core/git/repository_model.h"

#include "core/git/background.h"
#include "core/git/git_service.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr auto refreshInterval = std::chrono::milliseconds(2000);
constexpr auto settleDelay = std::chrono::milliseconds(250);

Future<void> completedFuture()
{
    Completer<void> done;
    done.complete();
    return done.future();
}

// A list equal to the one held is replaced by it, so views see the same list and skip their work.
template <typename T>
void keepHeld(QList<T> &fresh, const QList<T> &held)
{
    // The sharing test spares the element comparison when both already use the same data; the
    // assignment makes fresh share held's data.
    if (!fresh.isSharedWith(held) && fresh == held)
        fresh = held;
}

void keepHeld(GitSnapshot &fresh, const GitSnapshot &held)
{
    keepHeld(fresh.changes, held.changes);
    keepHeld(fresh.branches, held.branches);
    keepHeld(fresh.history, held.history);
    keepHeld(fresh.worktrees, held.worktrees);
    keepHeld(fresh.references, held.references);
}

struct ReadAndHeld {
    GitSnapshot fresh;
    GitSnapshot held;
};

GitSnapshot withHeldLists(ReadAndHeld both)
{
    keepHeld(both.fresh, both.held);
    // A member is not moved implicitly on return; without the move the snapshot would be copied.
    return std::move(both.fresh);
}

}  // namespace

RepositoryModel::RepositoryModel(GitService *service, GitRepository repository, bool active, QObject *parent)
    : QObject(parent), _service(service), _repository(std::move(repository))
{
    _periodic.setInterval(refreshInterval);
    connect(&_periodic, &QTimer::timeout, this, [this] { _tick(); });
    // Starting a running timer restarts it, so a burst of events leads to one refresh, 250 ms
    // after the last of them.
    _debounce.setSingleShot(true);
    _debounce.setInterval(settleDelay);
    connect(&_debounce, &QTimer::timeout, this, [this] { refresh(); });
    if (service) {
        // Linked worktrees share the common folder, so a change announced for one of them
        // refreshes the models of the others too.
        _changesConnection = connect(service, &GitService::changes, this, [this](const QString &commonDir) {
            if (_active && !_disposed && commonDir == _repository.commonDir)
                refresh();
        });
    }
    // Comes last because it starts the timer and the watches set up above. _active begins as
    // false, so passing false returns at once.
    setActive(active, false);
}

RepositoryModel::~RepositoryModel() { dispose(); }

void RepositoryModel::setRefreshInterval(std::chrono::milliseconds interval) { _periodic.setInterval(interval); }

void RepositoryModel::_notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

void RepositoryModel::setActive(bool active, bool refreshOnResume)
{
    if (_disposed || _active == active)
        return;
    _active = active;
    // Raised before the new watches start, as each of them captures the number; an event from an
    // older stream then no longer matches and is ignored.
    ++_generation;
    _periodic.stop();
    _debounce.stop();
    _watches.clear();
    if (active) {
        _periodic.start();
        _startWatches();
        if (refreshOnResume)
            refresh();
    }
    _notify();
}

// Leaves out folders inside another one, which a recursive watch already covers. With path /p and
// both Git folders at /p/.git only /p is watched; a linked worktree /w with /p/.git/worktrees/w
// and /p/.git gives /w and /p/.git.
std::vector<RepositoryModel::WatchPlan> RepositoryModel::watchPlan(const GitRepository &repository,
                                                                   const std::optional<GitSnapshot> &snapshot)
{
    QStringList folders;
    for (const QString &folder : {repository.path, repository.gitDir, repository.commonDir})
        if (!folder.isEmpty() && !folders.contains(folder))
            folders.append(folder);
    std::vector<WatchPlan> plan;
    for (const QString &folder : std::as_const(folders)) {
        bool inside = false;
        for (const QString &other : std::as_const(folders))
            inside = inside || (other != folder && folder.startsWith(other + u'/'));
        if (inside)
            continue;
        WatchPlan watch{folder, {}};
        if (folder == repository.path) {
            // Left out even before the first snapshot; the nested worktrees a snapshot lists join
            // it below.
            watch.exclude.append(repository.path + u"/.claude/worktrees"_s);
            if (snapshot) {
                const QString prefix = repository.path + u'/';
                for (const GitWorktree &worktree : snapshot->worktrees)
                    if (worktree.path.startsWith(prefix) && !watch.exclude.contains(worktree.path))
                        watch.exclude.append(worktree.path);
            }
        }
        plan.push_back(std::move(watch));
    }
    return plan;
}

void RepositoryModel::_startWatches()
{
    for (WatchPlan &plan : watchPlan(_repository, _snapshot)) {
        Watch watch;
        watch.folder = std::move(plan.folder);
        watch.exclude = std::move(plan.exclude);
        watch.stream = _watch(watch.folder, watch.exclude);
        _watches.push_back(std::move(watch));
    }
}

std::unique_ptr<FileChangeStream> RepositoryModel::_watch(const QString &folder, const QStringList &exclude)
{
    // The watch stays in the list with a null stream, which _watchesCover counts as not covering,
    // so the periodic reads go on.
    if (!_service)
        return nullptr;
    WatchOptions options;
    options.recursive = true;
    options.exclude = exclude;
    std::unique_ptr<FileChangeStream> stream = _service->watcher()->changes(folder, options);
    const quint64 generation = _generation;
    connect(stream.get(), &FileChangeStream::changed, this, [this, generation] {
        if (_active && !_disposed && generation == _generation) {
            _sawChange = true;
            _debounce.start();
        }
    });
    // What happened before the stream listened was not seen.
    _sawChange = true;
    // A failing watch ends quietly: the periodic refresh keeps the model current.
    try {
        stream->listen();
    } catch (const Error &) {
    }
    return stream;
}

void RepositoryModel::_followNestedWorktrees()
{
    if (!_active || _disposed)
        return;
    for (WatchPlan &plan : watchPlan(_repository, _snapshot)) {
        if (plan.folder != _repository.path)
            continue;
        for (Watch &watch : _watches) {
            // An unchanged exclusion list keeps its running stream, so nothing is missed through a
            // needless restart.
            if (watch.folder != plan.folder || watch.exclude == plan.exclude)
                continue;
            watch.exclude = std::move(plan.exclude);
            // Starting a stream sets _sawChange, so the next tick reads once more to catch what
            // happened between the two streams.
            watch.stream = _watch(watch.folder, watch.exclude);
        }
    }
}

bool RepositoryModel::_watchesCover() const
{
    // Without this an empty list would pass the loop and claim full cover.
    if (!_active || _watches.empty())
        return false;
    for (const Watch &watch : _watches) {
        if (!watch.stream || !watch.stream->isListening() || !watchesSeeAllChanges(watch.folder))
            return false;
        // A change in a left-out path (a nested worktree, say) reaches no watch.
        for (const QString &path : watch.exclude)
            if (PathStamp::of(path).exists)
                return false;
    }
    return true;
}

ReadStamps RepositoryModel::_stampsNow() const
{
    const QList<GitWorktree> worktrees = _snapshot ? _snapshot->worktrees : QList<GitWorktree>();
    return ReadStamps::take(ReadStamps::pathsOf(_repository, _namedFiles.value_or(QStringList()), worktrees));
}

void RepositoryModel::_tick()
{
    // A read under way, or one about to start, sees what changes meanwhile or leaves its trace
    // for the next tick.
    if (!_active || _disposed || _inFlight || _learning)
        return;
    // The tests run from cheap to costly: the flags first, then the file system calls of
    // _watchesCover, and only then the stamps below.
    if (!_snapshot || _error || _sawChange || !_readStamps || !_watchesCover()) {
        refresh();
        return;
    }
    ReadStamps now = _stampsNow();
    // Since the names were learned one of the files has changed, perhaps the configuration itself,
    // so the names may be out of date. Learning ends with a refresh, so this tick has no more to
    // do.
    if (!_namedFiles || !_namedStamps || now != *_namedStamps) {
        detach(_learnNamedFiles(QPointer<RepositoryModel>(this), std::move(now)));
        return;
    }
    if (now != *_readStamps)
        refresh();
}

QCoro::Task<> RepositoryModel::_learnNamedFiles(QPointer<RepositoryModel> self, ReadStamps before)
{
    // A QCoro task runs at once up to its first suspension, so the flag is set before _tick
    // returns and self is still there.
    self->_learning = true;
    QPointer<GitService> service = self->_service;
    const QString worktree = self->_repository.path;
    std::optional<QStringList> named;
    if (service) {
        try {
            GitRunOptions options;
            options.optional = true;
            const QByteArray output = co_await service->run(worktree, ReadStamps::namingArguments(), options);
            named = ReadStamps::namedFiles(output, worktree);
        } catch (...) {
            // Not learned: the next tick reads and tries again.
        }
    }
    if (!self)
        co_return;
    self->_learning = false;
    self->_namedFiles = named;
    // The stamps before the configuration was read hold only when they cover the same files.
    self->_namedStamps.reset();
    if (named) {
        const QList<GitWorktree> worktrees = self->_snapshot ? self->_snapshot->worktrees : QList<GitWorktree>();
        // The stamps in before were taken with the old names. If the first learning finds
        // /home/u/ignore, before lacks that path and is dropped; the next tick to get this far
        // stamps the longer list and learns again, and then the paths match.
        if (ReadStamps::pathsOf(self->_repository, *named, worktrees) == before.paths)
            self->_namedStamps = std::move(before);
    }
    // Reached after a failed learning too, so the tick that started it still leads to a read.
    if (self->_active && !self->_disposed)
        self->refresh();
}

// A read under way may have passed the place of a change made just before this call, so its future
// is not handed out. The second caller gets a follow-up read, and later callers share that one.
Future<void> RepositoryModel::refresh()
{
    if (_disposed)
        return completedFuture();
    if (!_inFlight) {
        Completer<void> done;
        Future<void> result = done.future();
        // Set before _read starts, because _read may finish without suspending, for example with
        // no service, and reset the field; setting it afterwards would leave a finished read in
        // flight for good. The local result stays valid either way.
        _inFlight = result;
        detach(_read(QPointer<RepositoryModel>(this), std::move(done)));
        return result;
    }
    if (!_queued) {
        Completer<void> queued;
        Future<void> result = queued.future();
        _queued = result;
        detach(_followUp(QPointer<RepositoryModel>(this), *_inFlight, std::move(queued)));
        return result;
    }
    return *_queued;
}

QCoro::Task<> RepositoryModel::_followUp(QPointer<RepositoryModel> self, Future<void> inFlight, Completer<void> queued)
{
    co_await inFlight;
    if (self) {
        // Cleared before the refresh, so that a request arriving during the new read queues a
        // follow-up of its own.
        self->_queued.reset();
        Future<void> next = self->refresh();
        co_await next;
    }
    // Outside the test, so callers are released even when the model is gone.
    queued.complete();
}

QCoro::Task<> RepositoryModel::_read(QPointer<RepositoryModel> self, Completer<void> done)
{
    const bool loading = !self->_snapshot;
    if (loading != self->_loading) {
        self->_loading = loading;
        self->_notify();
    }
    // Whether anything this read can see may have changed since the last one began.
    ReadStamps stamps = self->_stampsNow();
    // Worked out before the two fields it compares are overwritten below. When it is true a change
    // cannot be ruled out, and even an equal snapshot takes the full path with a count and a
    // notification.
    const bool unseen = self->_sawChange || !self->_readStamps || stamps != *self->_readStamps
                        || !self->_watchesCover() || !self->_namedStamps || stamps != *self->_namedStamps;
    // Cleared before the read, not after it: an event during the read sets it again and makes the
    // next tick read. The stamps are likewise those from before, so a file changed meanwhile
    // differs from them.
    self->_sawChange = false;
    self->_readStamps = std::move(stamps);
    std::optional<GitSnapshot> snapshot;
    QString failure;
    QPointer<GitService> service = self ? self->_service : nullptr;
    if (!service) {
        failure = describeError(std::make_exception_ptr(StateError(u"The Git service was closed."_s)));
    } else {
        // A copy, since the model may be gone while the service still reads.
        const GitRepository repository = self->_repository;
        // The first read shows the header and changes before a long history is read.
        std::function<void(const GitSnapshot &)> early;
        if (loading) {
            early = [self](const GitSnapshot &first) {
                if (!self || self->_disposed || self->_snapshot)
                    return;
                // Not a completed read: the read count waits for the whole snapshot.
                self->_snapshot = first;
                self->_error.reset();
                self->_notify();
            };
        }
        try {
            snapshot = co_await service->snapshot(repository, 200, std::move(early));
        } catch (...) {
            failure = describeError(std::current_exception());
        }
    }
    // Compared on the background pool, which also frees the fresh lists that equal the held ones.
    // GCC 12: the task is a named local before it is awaited.
    if (self && snapshot && self->_snapshot) {
        // Held is copied so that the comparison has its own snapshot while the model stays usable;
        // its lists are shared, not duplicated.
        ReadAndHeld both{std::move(*snapshot), *self->_snapshot};
        QCoro::Task<GitSnapshot> comparing = inBackground(&withHeldLists, std::move(both));
        GitSnapshot compared = co_await comparing;
        snapshot = std::move(compared);
    }
    // The early snapshot may equal the full one, but _loading is still true then, so the first
    // read does not end here and gets counted.
    if (self && snapshot && !unseen && !self->_error && self->_snapshot && *snapshot == *self->_snapshot
        && !self->_loading) {
        // Nothing changed: the views keep what they show.
        self->_inFlight.reset();
        done.complete();
        co_return;
    }
    if (self) {
        if (snapshot) {
            self->_snapshot = std::move(snapshot);
            self->_error.reset();
            ++self->_readCount;
            self->_followNestedWorktrees();
        } else {
            // The last good snapshot stays in place beside the error.
            self->_error = failure;
        }
        self->_loading = false;
        self->_notify();
    }
    // Requests made up to here wait for the follow-up read.
    if (self)
        self->_inFlight.reset();
    done.complete();
}

QCoro::Task<> RepositoryModel::operate(std::function<QCoro::Task<>()> action)
{
    QPointer<RepositoryModel> self(this);
    // A count rather than a flag, so that overlapping actions keep the model busy until the last
    // one ends.
    ++_running;
    _notify();
    std::exception_ptr error;
    try {
        QCoro::Task<> task = action();
        co_await task;
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and the read must
        // come before the error is passed on.
        error = std::current_exception();
    }
    if (self) {
        --self->_running;
        if (!self->_disposed) {
            // If a read is already running this queues another, so the one awaited starts after
            // the action has ended.
            Future<void> read = self->refresh();
            co_await read;
            if (self)
                self->_notify();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

void RepositoryModel::dispose()
{
    if (_disposed)
        return;
    // Set first, so that whatever the steps below set off finds the model closed. A read under way
    // still completes its future, but _notify emits nothing.
    _disposed = true;
    _periodic.stop();
    _debounce.stop();
    disconnect(_changesConnection);
    _watches.clear();
    disconnect(this, &RepositoryModel::changed, nullptr, nullptr);
}

}  // namespace quorl
