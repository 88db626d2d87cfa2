/*
 * Holds one view of a repository's commits and grows it page by page. A reset stores the view's
 * key, raises the generation, publishes the starting state and, unless the snapshot supplies the
 * commits, requests a page. The read runs detached and publishes its result if the generation has
 * not changed since it started. Callers wait on the completer kept for the page in flight, and the
 * search for a commit loops over such waits. The two functions at the end build steps that touch
 * Git when they are run with a plan.
 */
#include "features/workbench/domain/history_panel_bloc.h"

#include "core/git/git_service.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/workflows/git_workflow.h"

#include <QSet>

namespace quorl {

// The key starts empty, while viewKey contains at least two colons, so matches() is false until
// reset() has run. Nothing is loaded here.
HistoryPanelBloc::HistoryPanelBloc(RepositoryModel *model, std::optional<QString> ref, QObject *parent)
    : FeatureBloc<HistoryPanelData>(HistoryPanelData{}, QWEventConcurrency::restartable, parent),
      _model(model),
      _ref(std::move(ref))
{
}

std::exception_ptr HistoryPanelBloc::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The history panel was closed.")));
}

QString HistoryPanelBloc::viewKey(const std::optional<GitSnapshot> &snapshot, const std::optional<QString> &ref,
                                  const std::optional<CommitSearch> &search)
{
    // Without a snapshot, ref or search the key is "null:null:null".
    QString key = snapshot ? snapshot->historyKey() : QStringLiteral("null");
    key += u':';
    key += ref ? *ref : QStringLiteral("null");
    key += u':';
    key += search ? toName(search->field) + u'=' + search->text : QStringLiteral("null");
    return key;
}

void HistoryPanelBloc::reset(RepositoryModel *model, std::optional<QString> ref)
{
    if (isClosing())
        return;
    _model = model;
    _ref = std::move(ref);
    const std::optional<GitSnapshot> snapshot = model ? model->snapshot() : std::nullopt;
    _key = viewKey(snapshot, _ref, data()->search);
    // A read still running carries the old number, so its page is dropped when it returns.
    ++_generation;
    // Callers waiting for the old page are released now, not when its read returns.
    if (_inFlight) {
        Completer<void> done = *_inFlight;
        _inFlight.reset();
        done.complete();
    }
    HistoryPanelData next = *data();
    const bool fromSnapshot = !_ref && !next.search && snapshot;
    if (fromSnapshot) {
        next.commits = snapshot->history;
        // A full page of 200 suggests older commits; 57 commits mean the end. With exactly 200 in
        // all, the next read comes back empty and clears the flag.
        next.more = snapshot->history.size() >= historyPageSize;
    } else {
        next.commits = {};
        next.more = true;
    }
    // A pending history shows as loading until the snapshot that holds it resets the view.
    next.loading = fromSnapshot && snapshot->historyPending;
    next.error.reset();
    _publish(std::move(next));
    // Loading was published as false just above for this case, and requestPage() needs that: it
    // starts no read while loading is set.
    if (!fromSnapshot)
        requestPage();
    // The commit sought in the previous view is looked for again in the new one.
    if (_sought)
        seek(_sought);
}

bool HistoryPanelBloc::matches(RepositoryModel *model, const std::optional<QString> &ref) const
{
    return model == _model.data() && model && viewKey(model->snapshot(), ref, data()->search) == _key;
}

Future<void> HistoryPanelBloc::requestPage()
{
    // Loading without a page in flight happens while the snapshot's history is pending. The caller
    // then gets a completed future and no read starts.
    if (isClosing() || data()->loading) {
        if (_inFlight)
            return _inFlight->future();
        Completer<void> done;
        done.complete();
        return done.future();
    }
    // Stored before loading is published, so a request made in response to that publish joins this
    // page.
    Completer<void> done;
    _inFlight = done;
    HistoryPanelData next = *data();
    next.loading = true;
    next.error.reset();
    _publish(std::move(next));
    // The number of loaded commits is the offset of the next page: 200 loaded means skip 200.
    detach(_readPage(QPointer<HistoryPanelBloc>(this), _model, _ref, data()->search, int(data()->commits.size()),
                     _generation, done));
    return done.future();
}

// The bloc can be destroyed during the wait, so the read works on its own copies and looks at self
// again only afterwards. A failure becomes the error text; the loaded commits and the more flag
// stay, so the page can be requested again.
QCoro::Task<> HistoryPanelBloc::_readPage(QPointer<HistoryPanelBloc> self, QPointer<RepositoryModel> model,
                                          std::optional<QString> ref, std::optional<CommitSearch> search, int skip,
                                          quint64 generation, Completer<void> done)
{
    std::optional<QList<GitCommit>> page;
    std::exception_ptr failure;
    try {
        if (!model || !model->service())
            throw StateError(QStringLiteral("The repository was closed."));
        GitService *service = model->service();
        const GitRepository repository = model->repository();
        QCoro::Task<QList<GitCommit>> reading = service->log(repository, historyPageSize, ref, search, skip);
        QList<GitCommit> read = co_await reading;
        page = std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && !self->isClosing() && self->_generation == generation) {
        HistoryPanelBloc &bloc = *self;
        HistoryPanelData next = *bloc.data();
        if (page) {
            // Commits added on top since the last read shift the offsets. With three new ones,
            // skip 200 can return the last three loaded commits again; they are left out here and
            // 397 remain.
            QSet<QString> seen;
            seen.reserve(next.commits.size() + page->size());
            for (const GitCommit &commit : std::as_const(next.commits))
                seen.insert(commit.oid);
            QList<GitCommit> commits = next.commits;
            commits.reserve(commits.size() + page->size());
            for (const GitCommit &commit : std::as_const(*page)) {
                if (seen.contains(commit.oid))
                    continue;
                seen.insert(commit.oid);
                commits.push_back(commit);
            }
            next.commits = std::move(commits);
            // Counts the page as read, before repeats are dropped; otherwise 197 new commits out
            // of 200 would look like the end.
            next.more = page->size() >= historyPageSize;
            next.error.reset();
        } else {
            next.error = describeError(failure);
        }
        next.loading = false;
        // Cleared before the publish; a listener that requests the next page at once would
        // otherwise have its new completer wiped.
        bloc._inFlight.reset();
        bloc._publish(std::move(next));
    }
    // Reached for dropped and failed reads too, so no waiter hangs. It follows the publish, so
    // find() wakes to the new commits.
    done.complete();
}

// The owner is resolved anew on each pass because it may be gone after a wait.
QCoro::Task<std::optional<GitCommit>> HistoryPanelBloc::find(QString id)
{
    QPointer<HistoryPanelBloc> self(this);
    for (int attempt = 1;; ++attempt) {
        HistoryPanelBloc &bloc = requireOwner(self);
        for (const GitCommit &commit : std::as_const(bloc.data()->commits))
            if (commit.oid == id)
                co_return commit;
        if (bloc.isClosing())
            co_return std::nullopt;
        if (!bloc.data()->loading && !bloc.data()->more)
            co_return std::nullopt;
        // The seventh pass still searches what the sixth wait brought. Starting from 200 commits,
        // that covers up to 1,400. Joining a page already in flight uses up one wait.
        if (attempt > 6)
            co_return std::nullopt;
        Future<void> page = bloc.requestPage();
        co_await page;
    }
}

void HistoryPanelBloc::seek(std::optional<QString> id)
{
    // Remembered even while a search is active, when no lookup starts, so that the reset after
    // clearing the search can resume it.
    _sought = id;
    if (id && !data()->search) {
        detach(_seekSteps(QPointer<HistoryPanelBloc>(this), *id));
        return;
    }
    if (data()->missing) {
        HistoryPanelData next = *data();
        next.missing.reset();
        _publish(std::move(next));
    }
}

QCoro::Task<> HistoryPanelBloc::_seekSteps(QPointer<HistoryPanelBloc> self, QString id)
{
    QCoro::Task<std::optional<GitCommit>> finding = requireOwner(self).find(id);
    const std::optional<GitCommit> found = co_await finding;
    HistoryPanelBloc &bloc = requireOwner(self);
    // A later seek for another commit wins; this result must not change its mark.
    if (bloc.isClosing() || bloc._sought != id)
        co_return;
    const std::optional<QString> missing = found ? std::nullopt : std::optional<QString>(id);
    if (missing != bloc.data()->missing) {
        HistoryPanelData next = *bloc.data();
        next.missing = missing;
        bloc._publish(std::move(next));
    }
}

void HistoryPanelBloc::search(std::optional<CommitSearch> search)
{
    if (isClosing() || search == data()->search)
        return;
    HistoryPanelData next = *data();
    next.search = std::move(search);
    // The search must be published before the reset, which reads it from the data for the key and
    // the page request.
    _publish(std::move(next));
    reset(_model, _ref);
}

void HistoryPanelBloc::setSearchField(CommitSearchField field)
{
    if (isClosing() || field == data()->searchField)
        return;
    HistoryPanelData next = *data();
    next.searchField = field;
    _publish(std::move(next));
}

void HistoryPanelBloc::setError(std::optional<QString> error)
{
    if (isClosing() || error == data()->error)
        return;
    HistoryPanelData next = *data();
    next.error = std::move(error);
    _publish(std::move(next));
}

QCoro::Task<> HistoryPanelBloc::close()
{
    // Pending reads are outdated and waiters released before the base class closes.
    ++_generation;
    if (_inFlight) {
        Completer<void> done = *_inFlight;
        _inFlight.reset();
        done.complete();
    }
    QCoro::Task<> closing = FeatureBloc<HistoryPanelData>::close();
    co_await closing;
}

ReviewedCommitStep branchFromCommitStep(QPointer<RepositoryModel> model, QString branch, QString id)
{
    // Service and repository are read when the step runs, not when it is built. The captures live
    // in the returned function, so the caller must keep that function alive until the task has
    // ended.
    return [model, branch, id](WorkflowPlan plan) -> QCoro::Task<> {
        if (!model)
            co_return;
        GitService *service = model->service();
        const GitRepository repository = model->repository();
        QCoro::Task<> creating = GitWorkflow::branchFromCommit(*service, repository, branch, id, plan);
        co_await creating;
    };
}

ReviewedCommitStep integrateCommitStep(QPointer<RepositoryModel> model, GitOperation operation, QString id)
{
    // The same lifetime rule applies here: the operation and id stay in the function object while
    // the task runs.
    return [model, operation, id](WorkflowPlan plan) -> QCoro::Task<> {
        if (!model)
            co_return;
        GitService *service = model->service();
        const GitRepository repository = model->repository();
        QCoro::Task<> running = GitWorkflow::integrate(*service, repository, operation, id, plan);
        co_await running;
    };
}

}  // namespace quorl
