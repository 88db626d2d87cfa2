/*
 * Drives the state of a CI pipeline pane: it connects a reader to a verified account, then loads
 * runs, jobs, logs, triggers and artifacts page by page. A typical load takes a new generation
 * number from _begin, announces the busy state and runs a private coroutine through _frame, which
 * records a failure and announces the result. After a wait the number is compared again, so that
 * an overtaken answer changes nothing. Opening a linked pipeline pushes its parent onto trail and
 * switches the project. A single-shot timer repeats liveRefresh while something on show is running
 * or queued.
 */
#include "core/pipelines/pipeline_controller.h"

#include "core/ci/ci_reader_factory.h"

#include <QHash>
#include <QTimer>

#include <utility>

namespace quorl {

namespace {

// A failure that the pane must show: it asks to reconnect or closes the reader's gate.
bool escalates(const std::exception_ptr &error)
{
    // An exception_ptr can be inspected only by rethrowing it, hence the local throw and catch.
    // Where this returns false, callers keep what they have and show a message beside the affected
    // part instead of failing the whole operation.
    try {
        std::rethrow_exception(error);
    } catch (const CiFailure &failure) {
        return failure.reconnect || failure.retryAt.has_value();
    } catch (...) {
        return false;
    }
}

bool asksToReconnect(const std::exception_ptr &error)
{
    // Narrower than escalates: a failure that carries only retryAt gives false here. _sidePage
    // uses this test, so such a failure stays beside its side list.
    try {
        std::rethrow_exception(error);
    } catch (const CiFailure &failure) {
        return failure.reconnect;
    } catch (...) {
        return false;
    }
}

// The CiFailure's own message, else fallback.
QString messageOf(const std::exception_ptr &error, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const CiFailure &failure) {
        return failure.message;
    } catch (...) {
        return fallback;
    }
}

// These overloads let the merge templates below work on runs, jobs and triggers alike; another
// element type needs its own overload.
const QString &idOf(const CiRun &value) { return value.id; }
const QString &idOf(const CiJob &value) { return value.id; }
const QString &idOf(const CiTrigger &value) { return value.id; }

// The old list followed by the page, one entry per id: the position of the first occurrence and
// the value of the last.
template<typename T>
QList<T> mergedById(QList<T> merged, const QList<T> &page)
{
    // Maps an id to its index in unique. The indexes stay valid because entries are appended or
    // replaced in place, not removed. Old [a, b] with page [b', c] gives [a, b', c]: b keeps index
    // 1 and takes the newer value.
    QHash<QString, qsizetype> at;
    at.reserve(merged.size() + page.size());
    QList<T> unique;
    unique.reserve(merged.size() + page.size());
    const auto add = [&](const T &item) {
        const auto found = at.constFind(idOf(item));
        if (found != at.constEnd()) {
            unique[*found] = item;
        } else {
            at.insert(idOf(item), unique.size());
            unique.append(item);
        }
    };
    // For a first page callers pass an empty old list, which leaves the page itself with its
    // repeated ids collapsed.
    for (const T &item : merged)
        add(item);
    for (const T &item : page)
        add(item);
    return unique;
}

// Artifacts merge by their provider id; those without one are all kept.
QList<CiArtifact> mergedArtifacts(const QList<CiArtifact> &old, const QList<CiArtifact> &page)
{
    QHash<QString, qsizetype> at;
    QList<CiArtifact> unique;
    unique.reserve(old.size() + page.size());
    for (const QList<CiArtifact> *list : {&old, &page}) {
        for (const CiArtifact &item : *list) {
            // An artifact without an id is not indexed, so no later item can overwrite it.
            if (!item.id) {
                unique.append(item);
                continue;
            }
            const auto found = at.constFind(*item.id);
            if (found != at.constEnd()) {
                unique[*found] = item;
            } else {
                at.insert(*item.id, unique.size());
                unique.append(item);
            }
        }
    }
    return unique;
}

// A refreshed first page: its entries (one per id, page order), then the old entries whose ids are
// not on it.
template<typename T>
QList<T> refreshedFirst(const QList<T> &page, const QList<T> &old)
{
    // Here the page decides the order, unlike in mergedById. Page [4, 2'] over old [1, 2, 3] gives
    // [4, 2', 1, 3]: new entries come to the top, and entries pushed off the page are kept.
    QHash<QString, qsizetype> at;
    QList<T> result;
    result.reserve(page.size() + old.size());
    for (const T &item : page) {
        const auto found = at.constFind(idOf(item));
        if (found != at.constEnd()) {
            result[*found] = item;
        } else {
            at.insert(idOf(item), result.size());
            result.append(item);
        }
    }
    for (const T &item : old) {
        // The page's value wins over the old one. Indexing the added entry also drops an id
        // repeated within old.
        if (!at.contains(idOf(item))) {
            at.insert(idOf(item), result.size());
            result.append(item);
        }
    }
    return result;
}

// Queued counts as well, so a run that waits to start keeps the live refresh going.
bool active(CiStatus status) { return status == CiStatus::running || status == CiStatus::queued; }

// The profile names the remote's provider and host (an empty host is the provider's public one).
bool profileMatches(const AccountProfile &profile, const CiRemote &remote)
{
    // A profile without a verified user does not match. _bind relies on this when it later
    // dereferences verifiedUserId.
    if (!profile.verifiedUserId || toName(profile.provider) != toName(remote.provider))
        return false;
    try {
        // The profile's host is normalized before the comparison. One that normalizeHost refuses
        // with a CiFailure counts as no match, not as an error of its own.
        return CiRemote::normalizeHost(profile.transportHost()) == remote.host;
    } catch (const CiFailure &) {
        return false;
    }
}

}  // namespace

// Options left empty fall back to ciReaderFactory() and nowMicros. The credentials may be null;
// bind then ends in a failure instead of a connection. No reader exists until a bind has made one.
PipelineController::PipelineController(CiCredentials *credentials, PipelineControllerOptions options,
                                       QObject *parent)
    : QObject(parent), readerFactory(options.readerFactory ? std::move(options.readerFactory) : ciReaderFactory()),
      interval(options.interval), _credentials(credentials),
      _clock(options.clock ? std::move(options.clock) : std::function<Micros()>(nowMicros))
{
    _timer = new QTimer(this);
    // One firing starts at most one refresh, and _schedule arms the timer again when that refresh
    // has ended. A slow refresh is therefore not overlapped by the next.
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &PipelineController::_timerFired);
    if (_credentials)
        connect(_credentials, &CiCredentials::changed, this, &PipelineController::_credentialsChanged);
}

PipelineController::~PipelineController() { dispose(); }

// --- Frame ------------------------------------------------------------------------------------

bool PipelineController::_current(const Self &self, qint64 generation)
{
    // The order of the tests matters: the controller may have been destroyed during a co_await, so
    // self is tested before anything is read through it.
    return self && !self->_disposed && self->_generation == generation;
}

// Starting an operation overtakes the earlier ones: the new number makes their waiting coroutines
// stale, and the reader is told to cancel what is pending. Nothing is emitted here, so that a
// caller can first clear or set its own state and then announce it together with busy.
qint64 PipelineController::_begin()
{
    ++_generation;
    if (_reader)
        _reader->cancelPending();
    busy = true;
    failure.reset();
    return _generation;
}

template<typename T>
QCoro::Task<PipelineController::Reply<T>> PipelineController::_ask(qint64 generation,
                                                                   std::function<QCoro::Task<T>()> call)
{
    // Turns an exception into a value, so that the caller can decide what a failure means. Callers
    // must test stale first, then error, and read value only without an error. The callables
    // passed in capture locals by reference; that holds because the calling coroutine stays
    // suspended, with its locals alive, until this one ends.
    const Self self(this);
    Reply<T> reply;
    try {
        QCoro::Task<T> asking = call();
        reply.value = co_await std::move(asking);
    } catch (...) {
        reply.error = std::current_exception();
    }
    // Set after failures too, so that the error of an overtaken request is dropped rather than
    // shown.
    reply.stale = !_current(self, generation);
    co_return reply;
}

void PipelineController::_emit()
{
    if (_disposed)
        return;
    // The timer is brought up to date before the signal, so a listener that asks timerArmed() gets
    // the answer for the new state.
    _schedule();
    Q_EMIT changed();
}

QCoro::Task<> PipelineController::_frame(qint64 generation, QCoro::Task<> body)
{
    // If the body ends while its generation is current, an error goes to _fail, busy falls and
    // listeners are told. If it was overtaken, busy and failure already belong to the newer
    // operation, and touching them would end its busy state too early.
    const Self self(this);
    std::exception_ptr error;
    try {
        co_await std::move(body);
    } catch (...) {
        error = std::current_exception();
    }
    if (!_current(self, generation))
        co_return;
    if (error)
        _fail(error);
    busy = false;
    _emit();
}

void PipelineController::_fail(std::exception_ptr error)
{
    // A CiFailure is kept whole, with its flags; any other exception is replaced by
    // genericSentence.
    try {
        std::rethrow_exception(error);
    } catch (const CiFailure &caught) {
        failure = caught;
    } catch (...) {
        failure = CiFailure(genericSentence);
    }
    // Without the reconnect flag the connection and the loaded data stay, and failure is shown
    // beside them.
    if (!failure->reconnect)
        return;
    // The data came from a connection that no longer counts. With identity gone as well, refresh
    // and liveRefresh return at once until a new bind.
    runs.clear();
    trail.clear();
    project.reset();
    _clearDetails();
    identity.reset();
    _closeReader();
}

void PipelineController::_clearDetails()
{
    // Resets what hangs on the open run, but leaves runs, trail and project alone. A caller that
    // leaves a linked pipeline must reset trail and project itself, and one that keeps a run open
    // must copy it before this call and set it again afterwards.
    jobs.clear();
    artifacts.clear();
    triggers.clear();
    run.reset();
    job.reset();
    log.reset();
    notice.reset();
    logError.reset();
    logLoadedAt.reset();
    jobsNextPage.reset();
    latestAttempt.reset();
    artifactsNextPage.reset();
    artifactsError.reset();
    triggersNextPage.reset();
    triggersError.reset();
    jobsError.reset();
}

void PipelineController::_closeReader()
{
    if (!_reader)
        return;
    // The member is emptied before close(), so that anything close() sets off already finds no
    // reader. The local pointer keeps the object alive during the call, and waiting coroutines
    // hold their own copies.
    const std::shared_ptr<CiReader> reader = std::exchange(_reader, nullptr);
    reader->close();
}

Micros PipelineController::_now() const { return _clock(); }

QString PipelineController::_projectId() const
{
    // Inside a linked pipeline project overrides the bound one; with neither present the result is
    // empty. Requests about a run and its details use this id, while the run list is always asked
    // for with identity->projectId.
    if (project)
        return project->id;
    return identity ? identity->projectId : QString();
}

QString PipelineController::_projectPath() const
{
    if (project)
        return project->path;
    return identity ? identity->projectPath : QString();
}

// --- Connection -------------------------------------------------------------------------------

QCoro::Task<> PipelineController::bind(CiRemote remote, AccountProfile profile, CiSelection saved)
{
    if (_disposed)
        co_return;
    // Drops the previous connection and its data first. The new selection is stored afterwards and
    // waits there until _restore reads it.
    disconnect();
    selection = std::move(saved);
    _accountId = profile.id;
    // Recorded before the token is looked up, so that a change of the account during the lookup
    // gives a different revision and _credentialsChanged notices it.
    _revision = _credentials ? _credentials->revision(profile.id) : 0;
    const qint64 generation = _begin();
    _emit();
    QCoro::Task<> body = _bind(generation, std::move(remote), std::move(profile));
    co_await _frame(generation, std::move(body));
}

QCoro::Task<> PipelineController::_bind(qint64 generation, CiRemote remote, AccountProfile profile)
{
    const Self self(this);
    // Checked before the token is read, because the token may go only to the provider and host
    // that the profile names.
    if (!profileMatches(profile, remote))
        throw CiFailure(unverifiedSentence, true);
    if (!_credentials)
        throw CiFailure(noTokenSentence, true);
    QCoro::Task<std::optional<QString>> lookup = _credentials->accessToken(profile.id);
    const std::optional<QString> token = co_await std::move(lookup);
    if (!_current(self, generation))
        co_return;
    if (!token)
        throw CiFailure(noTokenSentence, true);
    std::unique_ptr<CiReader> made = readerFactory(remote.provider, remote.host, *token);
    // The member lets _closeReader end the connection; the local copy below keeps the reader alive
    // until verify has returned, even if _reader is replaced meanwhile.
    _reader = std::shared_ptr<CiReader>(std::move(made));
    const std::shared_ptr<CiReader> reader = _reader;
    QCoro::Task<CiIdentity> verifying = reader->verify(remote, profile.verifiedUserId);
    const CiIdentity verified = co_await std::move(verifying);
    if (!_current(self, generation))
        co_return;
    // The answer must agree with the request. A token that belongs to another user stops here,
    // before identity is set, and without identity no run list is loaded.
    if (verified.provider != remote.provider || verified.host != remote.host
        || verified.userId != *profile.verifiedUserId) {
        throw CiFailure(mismatchSentence, true);
    }
    identity = verified;
    // Loads the first page and then restores the saved selection. Both run under bind's
    // generation, so the pane stays busy until the whole chain is done.
    QCoro::Task<> loading = _runs(generation, false, true);
    co_await std::move(loading);
}

void PipelineController::disconnect()
{
    // Raised before the reader is closed, so that errors which the closing causes in waiting
    // coroutines are already stale. failure and selection are left as they are.
    ++_generation;
    _closeReader();
    identity.reset();
    busy = false;
    runs.clear();
    runsNextPage.reset();
    refreshedAt.reset();
    trail.clear();
    project.reset();
    _clearDetails();
    _emit();
}

void PipelineController::_credentialsChanged()
{
    // The slot is not told which account changed, so the stored revision is compared with the
    // present one. An equal number means that the change concerned another account.
    if (_disposed || !_accountId || !_credentials || _credentials->revision(*_accountId) == _revision)
        return;
    // Taken once: later changes of other accounts leave the dropped connection alone.
    _revision = _credentials->revision(*_accountId);
    disconnect();
    // Set after disconnect(), which leaves failure alone but has already emitted; the second emit
    // announces the reason.
    failure = CiFailure(changedSentence, true);
    _emit();
}

void PipelineController::dispose()
{
    if (_disposed)
        return;
    // Set before disconnect() below, which then closes the reader and clears the data without a
    // signal, because _emit returns at once. The destructor relies on this too.
    _disposed = true;
    if (_timer)
        _timer->stop();
    disconnect();
    // Qualified, because the class's own disconnect() hides the one of QObject.
    if (_credentials)
        QObject::disconnect(_credentials, nullptr, this, nullptr);
}

// --- Runs -------------------------------------------------------------------------------------

QCoro::Task<> PipelineController::_runs(qint64 generation, bool more, bool restore)
{
    const Self self(this);
    const std::shared_ptr<CiReader> reader = _reader;
    if (!reader || !identity)
        co_return;
    // Without a known next page a request for more falls back to page 1.
    const qint64 page = more && runsNextPage ? *runsNextPage : 1;
    const CiRunFilters filters = selection.filters();
    // Optional abilities of a reader are found by dynamic_cast. The raw pointer stays valid
    // because reader holds the object. With empty filters the plain call is used even if the
    // reader could filter.
    auto *filtered = dynamic_cast<CiFilteredReader *>(reader.get());
    QCoro::Task<CiPage<CiRun>> call = filtered && !filters.isEmpty()
        ? filtered->filteredRuns(identity->projectId, filters, page, selection.ref, selection.sha, selection.status)
        : reader->runs(identity->projectId, page, selection.ref, selection.sha, selection.status);
    const CiPage<CiRun> answer = co_await std::move(call);
    if (!_current(self, generation))
        co_return;
    // A first page replaces the list, a later one is merged into it. Nothing was changed before
    // this point, so a failed request leaves the old list and its next page in place.
    runs = more ? mergedById(runs, answer.items) : mergedById(QList<CiRun>(), answer.items);
    runsNextPage = answer.next;
    refreshedAt = _now();
    // The list must be in place by now, because _restore looks the saved run up in it.
    if (restore && !selection.runId.isEmpty()) {
        QCoro::Task<> restoring = _restore(generation);
        co_await std::move(restoring);
    }
}

QCoro::Task<> PipelineController::refresh(bool more)
{
    if (_disposed)
        co_return;
    if (!identity)
        co_return;
    // Loading more must not interrupt a running operation, since _begin would cancel it; a plain
    // refresh may do so.
    if (more && (!runsNextPage || busy))
        co_return;
    // At the top level the run list is reloaded and the run named in selection is reopened through
    // _restore. With a linked pipeline open only its details are reloaded, because its run belongs
    // to another list than the bound project's.
    if (more || trail.isEmpty() || !run) {
        const qint64 generation = _begin();
        if (!more)
            _clearDetails();
        _emit();
        QCoro::Task<> body = _runs(generation, more, !more);
        co_await _frame(generation, std::move(body));
        co_return;
    }
    QCoro::Task<> reopening = _refreshDetails(std::nullopt);
    co_await std::move(reopening);
}

QCoro::Task<> PipelineController::filter(CiSelection chosen)
{
    if (_disposed)
        co_return;
    selection = std::move(chosen);
    // What is on show belongs to the old filters. With trail emptied, refresh also takes the path
    // through the run list and then restores what the new selection names.
    trail.clear();
    project.reset();
    runs.clear();
    runsNextPage.reset();
    _clearDetails();
    QCoro::Task<> reloading = refresh();
    co_await std::move(reloading);
}

// --- Details ----------------------------------------------------------------------------------

QCoro::Task<> PipelineController::selectRun(CiRun chosen, std::optional<qint64> attempt)
{
    if (_disposed)
        co_return;
    const qint64 generation = _begin();
    trail.clear();
    project.reset();
    _clearDetails();
    // The caller's copy is set before the emit, so the run shows at once while _details fetches a
    // fresh one.
    run = chosen;
    _emit();
    QCoro::Task<> body = _details(generation, std::move(chosen), attempt);
    co_await _frame(generation, std::move(body));
}

QCoro::Task<> PipelineController::selectJob(CiJob chosen)
{
    if (_disposed)
        co_return;
    const qint64 generation = _begin();
    // The old log goes before the emit, so the new job does not appear beside the text of the
    // previous one.
    log.reset();
    logError.reset();
    logLoadedAt.reset();
    job = chosen;
    _emit();
    QCoro::Task<> body = _log(generation, std::move(chosen));
    co_await _frame(generation, std::move(body));
}

void PipelineController::back(bool toRuns)
{
    if (_disposed)
        return;
    ++_generation;
    if (_reader)
        _reader->cancelPending();
    // No operation follows that would lower busy, and the overtaken _frame leaves it alone, so it
    // has to be done here.
    busy = false;
    if (toRuns) {
        trail.clear();
        project.reset();
        _clearDetails();
    } else {
        job.reset();
        log.reset();
        logError.reset();
    }
    _emit();
}

QCoro::Task<> PipelineController::moreJobs()
{
    if (_disposed)
        co_return;
    if (busy || !jobsNextPage || !run)
        co_return;
    const qint64 generation = _begin();
    _emit();
    QCoro::Task<> body = _moreJobs(generation);
    co_await _frame(generation, std::move(body));
}

QCoro::Task<> PipelineController::_moreJobs(qint64 generation)
{
    const Self self(this);
    const std::shared_ptr<CiReader> reader = _reader;
    if (!reader || !run || !jobsNextPage)
        co_return;
    // The attempt is part of the request, so that the next page continues the job list of the
    // attempt on show.
    QCoro::Task<CiPage<CiJob>> call = reader->jobs(_projectId(), run->id, run->attempt, *jobsNextPage);
    const CiPage<CiJob> answer = co_await std::move(call);
    if (!_current(self, generation))
        co_return;
    jobs = mergedById(jobs, answer.items);
    jobsNextPage = answer.next;
}

// Opens a run step by step: the run itself, the first page of its jobs, its triggers if the reader
// offers them, and at last the log of restoreJob. It works within the caller's generation and
// leaves busy and the emit to the caller. A verifiedRun, which _follow has just fetched, replaces
// the first request.
QCoro::Task<> PipelineController::_details(qint64 generation, CiRun shown, std::optional<qint64> attempt,
                                           QString restoreJob, std::optional<CiRun> verifiedRun)
{
    const Self self(this);
    const std::shared_ptr<CiReader> reader = _reader;
    if (!reader)
        co_return;
    run = shown;
    latestAttempt = shown.attempt;
    // The run list may know a newer attempt than the run passed in: with attempt 3 listed and
    // attempt 1 passed, latestAttempt becomes 3. A run that is not listed counts as its own
    // latest.
    for (const CiRun &listed : std::as_const(runs)) {
        if (listed.id == shown.id) {
            latestAttempt = listed.attempt;
            break;
        }
    }
    if (!attempt)
        attempt = shown.attempt;

    if (verifiedRun) {
        run = *verifiedRun;
    } else {
        QCoro::Task<Reply<CiRun>> asking = _ask<CiRun>(generation, [&] {
            return reader->run(_projectId(), shown.id, attempt);
        });
        const Reply<CiRun> fetched = co_await std::move(asking);
        if (fetched.stale)
            co_return;
        if (fetched.error) {
            // The copy at hand cannot stand in for another attempt: if attempt 1 was asked for and
            // shown is attempt 2, run is withdrawn and the operation fails. For the same attempt
            // the copy remains usable, so it stays with snapshotNotice unless the failure
            // escalates.
            if (attempt != shown.attempt) {
                run.reset();
                latestAttempt.reset();
                std::rethrow_exception(fetched.error);
            }
            if (escalates(fetched.error))
                std::rethrow_exception(fetched.error);
            notice = snapshotNotice;
        } else {
            run = *fetched.value;
        }
    }

    {
        // Jobs are asked for with the id and attempt of the run as fetched above, not of the copy
        // passed in.
        const CiRun current = *run;
        QCoro::Task<Reply<CiPage<CiJob>>> asking = _ask<CiPage<CiJob>>(generation, [&] {
            return reader->jobs(_projectId(), current.id, current.attempt, 1);
        });
        const Reply<CiPage<CiJob>> page = co_await std::move(asking);
        if (page.stale)
            co_return;
        if (page.error) {
            if (escalates(page.error))
                std::rethrow_exception(page.error);
            // Missing jobs do not fail the run: the message stands in for the list and the
            // triggers are still loaded.
            jobsError = messageOf(page.error, jobsUnavailable);
        } else {
            jobs = mergedById(QList<CiJob>(), page.value->items);
            jobsNextPage = page.value->next;
        }
    }

    if (dynamic_cast<CiDownstreamReader *>(reader.get())) {
        QCoro::Task<> loading = _loadTriggers(generation, false);
        co_await std::move(loading);
        // _loadTriggers returns normally when it was overtaken, so the generation has to be
        // compared here before the members are read again.
        if (!_current(self, generation))
            co_return;
    }

    if (restoreJob.isEmpty())
        co_return;
    // Only the first page of jobs is loaded at this point. If restoreJob is not on it, the run
    // stays open without a selected job.
    for (const CiJob &candidate : std::as_const(jobs)) {
        if (candidate.id == restoreJob) {
            const CiJob chosen = candidate;
            job = chosen;
            QCoro::Task<> loading = _log(generation, chosen);
            co_await std::move(loading);
            co_return;
        }
    }
}

QCoro::Task<> PipelineController::_log(qint64 generation, CiJob selected)
{
    job = selected;
    // An erased log is answered here without a request to the reader.
    if (selected.erased) {
        logError = erasedSentence;
        co_return;
    }
    const std::shared_ptr<CiReader> reader = _reader;
    if (!reader)
        co_return;
    QCoro::Task<Reply<CiLog>> asking = _ask<CiLog>(generation, [&] { return reader->log(_projectId(), selected.id); });
    Reply<CiLog> answer = co_await std::move(asking);
    // This flag also covers a destroyed controller, so no member may be touched before it is
    // tested.
    if (answer.stale)
        co_return;
    if (answer.error) {
        if (escalates(answer.error))
            std::rethrow_exception(answer.error);
        // The log loaded before is not cleared. During a live refresh its text therefore stays,
        // with the error beside it.
        logError = messageOf(answer.error, logUnavailable);
        co_return;
    }
    log = std::move(answer.value);
    logError.reset();
    logLoadedAt = _now();
}

QCoro::Task<> PipelineController::_refreshDetails(std::optional<CiPipelineParent> parent)
{
    // The target and the job id are copied before _clearDetails, which resets run and job. Without
    // a parent run must be set, which refresh has checked.
    const CiRun target = parent ? parent->run : *run;
    QString restoreJob = parent ? parent->jobId : (job ? job->id : QString());
    const qint64 generation = _begin();
    // Back at the root this holds the bound project itself, for which _projectId() gives the same
    // id as when project is unset.
    if (parent)
        project = parent->project;
    _clearDetails();
    run = target;
    _emit();
    QCoro::Task<> body = _details(generation, target, target.attempt, std::move(restoreJob));
    co_await _frame(generation, std::move(body));
}

// --- Restoring a saved selection --------------------------------------------------------------

QCoro::Task<> PipelineController::_restore(qint64 generation)
{
    const Self self(this);
    std::optional<CiRun> found;
    for (const CiRun &listed : std::as_const(runs)) {
        if (listed.id == selection.runId) {
            found = listed;
            break;
        }
    }
    // A saved run that is not on the loaded first page is not opened; the list stays on show.
    if (!found)
        co_return;
    const QStringList followed = selection.downstream.mid(0, CiSelection::downstreamLimit);
    const QString savedJob = selection.jobId;
    const std::optional<qint64> attempt = selection.attempt ? selection.attempt : found->attempt;
    // The saved job belongs to the last pipeline of the chain. The root's details get it only if
    // no links are to be followed; otherwise the empty id skips the job step.
    QCoro::Task<> opening = _details(generation, *found, attempt, followed.isEmpty() ? savedJob : QString());
    co_await std::move(opening);
    if (!_current(self, generation) || followed.isEmpty())
        co_return;

    // triggers changes with each step, because _follow opens the linked run and loads that run's
    // own triggers. For saved links [t1, t2], t1 is looked up among the root's triggers and t2
    // among those of the pipeline that t1 opened.
    for (const QString &triggerId : followed) {
        std::optional<CiTrigger> trigger;
        for (const CiTrigger &candidate : std::as_const(triggers)) {
            if (candidate.id == triggerId) {
                trigger = candidate;
                break;
            }
        }
        // A link that is no longer listed, or has no pipeline behind it, ends the walk at the last
        // pipeline reached.
        if (!trigger || !trigger->downstream) {
            notice = savedLinkNotice;
            break;
        }
        QCoro::Task<bool> following = _follow(generation, *trigger);
        const bool shown = co_await std::move(following);
        if (!shown)
            break;
    }
    // _follow adds one trail entry for a link it opens, so equal sizes mean that the whole chain
    // is open. Otherwise the saved job would be looked for in the wrong pipeline.
    if (!_current(self, generation) || trail.size() != followed.size())
        co_return;
    for (const CiJob &candidate : std::as_const(jobs)) {
        if (candidate.id == savedJob) {
            const CiJob chosen = candidate;
            QCoro::Task<> loading = _log(generation, chosen);
            co_await std::move(loading);
            co_return;
        }
    }
}

// --- Linked pipelines -------------------------------------------------------------------------

template<typename T>
QCoro::Task<std::optional<CiPage<T>>> PipelineController::_sidePage(
    qint64 generation, std::function<QCoro::Task<CiPage<T>>()> call, std::optional<QString> &error, QString fallback)
{
    // An empty result means either an overtaken or a failed request. error refers to a member of
    // the controller, so it is written only after the stale test. A failure is thrown on only if
    // it asks to reconnect; any other becomes a message beside the list.
    QCoro::Task<Reply<CiPage<T>>> asking = _ask<CiPage<T>>(generation, std::move(call));
    Reply<CiPage<T>> page = co_await std::move(asking);
    if (page.stale)
        co_return std::nullopt;
    if (page.error) {
        if (asksToReconnect(page.error))
            std::rethrow_exception(page.error);
        error = messageOf(page.error, fallback);
        co_return std::nullopt;
    }
    co_return std::move(page.value);
}

QCoro::Task<> PipelineController::loadTriggers(bool more)
{
    if (_disposed)
        co_return;
    if (!dynamic_cast<CiDownstreamReader *>(_reader.get()) || busy || !run || (more && !triggersNextPage))
        co_return;
    const qint64 generation = _begin();
    triggersError.reset();
    _emit();
    QCoro::Task<> body = _loadTriggers(generation, more);
    co_await _frame(generation, std::move(body));
}

QCoro::Task<> PipelineController::_loadTriggers(qint64 generation, bool more)
{
    const std::shared_ptr<CiReader> reader = _reader;
    auto *linked = dynamic_cast<CiDownstreamReader *>(reader.get());
    if (!linked || !run)
        co_return;
    const qint64 page = more && triggersNextPage ? *triggersNextPage : 1;
    QCoro::Task<std::optional<CiPage<CiTrigger>>> call = _sidePage<CiTrigger>(
        generation, [&] { return linked->triggers(_projectId(), run->id, page); }, triggersError, triggersUnavailable);
    const std::optional<CiPage<CiTrigger>> answer = co_await std::move(call);
    if (!answer)
        co_return;
    // On a failed or overtaken request this line is not reached, and the triggers loaded before
    // stay.
    triggers = more ? mergedById(triggers, answer->items) : answer->items;
    triggersNextPage = answer->next;
}

QCoro::Task<> PipelineController::openDownstream(QString triggerId)
{
    if (_disposed)
        co_return;
    if (busy || !identity)
        co_return;
    std::optional<CiTrigger> trigger;
    for (const CiTrigger &candidate : std::as_const(triggers)) {
        if (candidate.id == triggerId) {
            trigger = candidate;
            break;
        }
    }
    if (!trigger || !trigger->downstream)
        co_return;
    const Self self(this);
    const qint64 generation = _begin();
    _emit();
    // _follow records its own failures and reports them by its result, so this operation does
    // without _frame and has to lower busy and emit itself.
    QCoro::Task<bool> following = _follow(generation, *trigger);
    co_await std::move(following);
    if (!_current(self, generation))
        co_return;
    busy = false;
    _emit();
}

// Resolves the target project, refuses a cycle and fetches the run before it changes anything on
// show, so a failure in these steps leaves the parent pipeline open. It returns true only if the
// linked run was opened and the generation is still current.
QCoro::Task<bool> PipelineController::_follow(qint64 generation, CiTrigger trigger)
{
    const Self self(this);
    const std::shared_ptr<CiReader> reader = _reader;
    auto *linked = dynamic_cast<CiDownstreamReader *>(reader.get());
    if (!linked || !trigger.downstream || !run)
        co_return false;
    if (trail.size() >= trailLimit) {
        failure = CiFailure(trailLimitSentence);
        co_return false;
    }
    const CiDownstream downstream = *trigger.downstream;
    std::exception_ptr error;
    try {
        QCoro::Task<CiProject> asking = linked->downstreamProject(downstream);
        const CiProject target = co_await std::move(asking);
        if (!_current(self, generation))
            co_return false;
        // Project and run id are compared together, since equal run ids in different projects need
        // not mean the same run. If A opened B and B links back to A, A is found on trail and the
        // link is refused.
        bool seen = target.id == _projectId() && downstream.run.id == run->id;
        for (const CiPipelineParent &entry : std::as_const(trail))
            seen = seen || (entry.project.id == target.id && entry.run.id == downstream.run.id);
        // Caught by the handler at the end of this try block, like a failure of the reader.
        if (seen)
            throw CiFailure(cycleSentence);

        QCoro::Task<CiRun> fetching = reader->run(target.id, downstream.run.id, std::nullopt);
        const CiRun fetched = co_await std::move(fetching);
        if (!_current(self, generation))
            co_return false;
        // Must come before _clearDetails and the two assignments below, because the entry is made
        // from the present project, run and job. backToParent returns to exactly these.
        trail.append(CiPipelineParent{CiProject{_projectId(), _projectPath()}, *run, trigger.id,
                                      job ? job->id : QString()});
        _clearDetails();
        project = target;
        run = fetched;
        // The fetched run is passed a second time as verifiedRun, which spares _details the same
        // request.
        QCoro::Task<> opening = _details(generation, fetched, fetched.attempt, QString(), fetched);
        co_await std::move(opening);
        co_return _current(self, generation);
    } catch (...) {
        error = std::current_exception();
    }
    if (!_current(self, generation))
        co_return false;
    try {
        std::rethrow_exception(error);
    } catch (const CiFailure &caught) {
        // Forbidden or not found concerns the linked project, not the account's connection. The
        // message gets a prefix and _fail is bypassed, so the connection survives even if the
        // failure asks to reconnect.
        if (caught.status == 403 || caught.status == 404) {
            failure = CiFailure(linkUnavailablePrefix + caught.message);
            co_return false;
        }
    } catch (...) {
    }
    _fail(error);
    co_return false;
}

QCoro::Task<> PipelineController::backToParent()
{
    if (_disposed)
        co_return;
    if (busy || trail.isEmpty())
        co_return;
    // Taken off first, so that trail already describes the parent when _refreshDetails emits.
    const CiPipelineParent parent = trail.takeLast();
    QCoro::Task<> reopening = _refreshDetails(parent);
    co_await std::move(reopening);
}

// --- Run artifacts ----------------------------------------------------------------------------

QCoro::Task<> PipelineController::loadRunArtifacts(bool more)
{
    if (_disposed)
        co_return;
    if (!dynamic_cast<CiRunArtifactReader *>(_reader.get()) || !run || busy || (more && !artifactsNextPage))
        co_return;
    const qint64 generation = _begin();
    artifactsError.reset();
    // A fresh listing empties the old one before the emit; loading more keeps it, because the page
    // will be merged into it.
    if (!more) {
        artifacts.clear();
        artifactsNextPage.reset();
    }
    _emit();
    QCoro::Task<> body = _listArtifacts(generation, more);
    co_await _frame(generation, std::move(body));
}

QCoro::Task<> PipelineController::_listArtifacts(qint64 generation, bool more)
{
    const std::shared_ptr<CiReader> reader = _reader;
    auto *listing = dynamic_cast<CiRunArtifactReader *>(reader.get());
    if (!listing || !run)
        co_return;
    const qint64 page = more && artifactsNextPage ? *artifactsNextPage : 1;
    QCoro::Task<std::optional<CiPage<CiArtifact>>> call = _sidePage<CiArtifact>(
        generation, [&] { return listing->artifacts(_projectId(), run->id, page); }, artifactsError,
        artifactsUnavailable);
    const std::optional<CiPage<CiArtifact>> answer = co_await std::move(call);
    if (!answer)
        co_return;
    artifacts = more ? mergedArtifacts(artifacts, answer->items) : mergedArtifacts({}, answer->items);
    artifactsNextPage = answer->next;
}

QCoro::Task<QByteArray> PipelineController::downloadArtifact(CiArtifact artifact, std::optional<QString> jobId)
{
    // A download takes no generation and does not set busy, so other operations can go on
    // meanwhile. Its errors reach the caller as exceptions and leave failure alone.
    const Self self(this);
    const std::shared_ptr<CiReader> reader = _reader;
    auto *downloading = dynamic_cast<CiArtifactDownloadReader *>(reader.get());
    if (!downloading || !run || _disposed)
        throw CiFailure(downloadUnavailable);
    // Both ids are copied before the wait, during which run and project may be replaced; the
    // project id is compared again afterwards.
    const QString projectId = _projectId();
    const QString runId = run->id;
    QCoro::Task<QByteArray> call = downloading->downloadArtifact(projectId, runId, std::move(artifact), std::move(jobId));
    QByteArray bytes = co_await std::move(call);
    // Only a new connection or another project makes the bytes useless; a live refresh or another
    // screen of the same project does not.
    if (!self || self->_disposed || self->_reader != reader || self->_projectId() != projectId)
        throw CiFailure(downloadDiscarded);
    co_return bytes;
}

// --- Getters ----------------------------------------------------------------------------------

std::optional<QString> PipelineController::detailScopeKey() const
{
    if (!identity)
        return std::nullopt;
    // The key changes on entering a linked project: identity key "k" with project id "42" gives
    // "k|42".
    return identity->key() + u'|' + _projectId();
}

QStringList PipelineController::downstreamTrail() const
{
    // The ids stand in the order in which the links were followed, the order in which _restore
    // walks selection.downstream.
    QStringList ids;
    ids.reserve(trail.size());
    for (const CiPipelineParent &entry : trail)
        ids.append(entry.triggerId);
    return ids;
}

std::optional<QString> PipelineController::rootRunId() const
{
    // The first trail entry holds the run from which the chain started, however deep the open
    // pipeline lies.
    if (!trail.isEmpty())
        return trail.first().run.id;
    if (run)
        return run->id;
    return std::nullopt;
}

// --- Live refresh -----------------------------------------------------------------------------

bool PipelineController::inProgress() const
{
    if (!identity)
        return false;
    // With no run open the listed runs decide. With one open only that run, its selected job and
    // its jobs count, so activity elsewhere in the list does not keep the timer going.
    if (!run) {
        for (const CiRun &listed : runs) {
            if (active(listed.status))
                return true;
        }
        return false;
    }
    if (active(run->status) || (job && active(job->status)))
        return true;
    for (const CiJob &listed : jobs) {
        if (active(listed.status))
            return true;
    }
    return false;
}

bool PipelineController::_wantsLive() const
{
    // busy and refreshing keep the timer off while a request is under way; the emit or _schedule
    // at its end evaluates this again.
    return live && visible && identity && !busy && !refreshing && !_disposed && inProgress();
}

void PipelineController::_schedule()
{
    if (!_timer)
        return;
    if (!_wantsLive()) {
        _timer->stop();
        return;
    }
    // A running timer is not started again, so frequent emits cannot keep pushing the next refresh
    // back.
    if (!_timer->isActive())
        _timer->start(interval);
}

bool PipelineController::timerArmed() const { return _timer && _timer->isActive(); }

void PipelineController::_timerFired()
{
    // The state may have changed since the timer was armed, so it is tested again. The task is not
    // awaited; liveRefresh catches the errors of its steps itself.
    if (_wantsLive())
        liveRefresh();
}

void PipelineController::setLive(bool on)
{
    if (live == on)
        return;
    live = on;
    _emit();
}

void PipelineController::setVisible(bool shown)
{
    if (visible == shown)
        return;
    visible = shown;
    // Visibility affects only the timer, so no changed() is emitted, unlike in setLive.
    _schedule();
}

QCoro::Task<> PipelineController::liveRefresh()
{
    if (!identity || busy || refreshing || _disposed)
        co_return;
    const Self self(this);
    refreshing = true;
    // Taken without _begin: busy stays low, pending requests are not cancelled and failure stays
    // on show. The new number still lets any operation started meanwhile overtake this refresh.
    const qint64 generation = ++_generation;
    bool through = false;
    std::exception_ptr error;
    try {
        QCoro::Task<bool> steps = _liveSteps(generation);
        through = co_await std::move(steps);
    } catch (...) {
        error = std::current_exception();
    }
    // Only destruction ends the coroutine here. An overtaken refresh must go on to lower
    // refreshing, or no later live refresh could start.
    if (!self)
        co_return;
    if (_current(self, generation)) {
        if (error)
            _fail(error);
        else if (through)
            failure.reset();
    }
    refreshing = false;
    // A newer operation announces its own state, so an overtaken refresh only has the timer
    // evaluated again now that refreshing is low.
    if (_current(self, generation))
        _emit();
    else
        _schedule();
}

QCoro::Task<bool> PipelineController::_liveSteps(qint64 generation)
{
    const Self self(this);
    const std::shared_ptr<CiReader> reader = _reader;
    if (!reader || !identity)
        co_return false;

    // Refreshes only what is on show: the first page of the run list, or the open run with its
    // jobs and the selected job's log. The result is false without a connection or when overtaken.
    // A failure that does not escalate keeps the old data and still counts as through.
    if (!run) {
        const CiRunFilters filters = selection.filters();
        auto *filtered = dynamic_cast<CiFilteredReader *>(reader.get());
        QCoro::Task<Reply<CiPage<CiRun>>> asking = _ask<CiPage<CiRun>>(generation, [&] {
            return filtered && !filters.isEmpty()
                ? filtered->filteredRuns(identity->projectId, filters, 1, selection.ref, selection.sha,
                                         selection.status)
                : reader->runs(identity->projectId, 1, selection.ref, selection.sha, selection.status);
        });
        const Reply<CiPage<CiRun>> page = co_await std::move(asking);
        if (page.stale)
            co_return false;
        if (page.error) {
            if (escalates(page.error))
                std::rethrow_exception(page.error);
            co_return true;
        }
        runs = refreshedFirst(page.value->items, runs);
        // The next page is again the one after page 1. Entries that are then loaded a second time
        // are merged by id in _runs.
        runsNextPage = page.value->next;
        refreshedAt = _now();
        co_return true;
    }

    const CiRun shown = *run;
    {
        QCoro::Task<Reply<CiRun>> asking = _ask<CiRun>(generation, [&] {
            // Asks for the attempt on show, so a newer attempt does not replace the one being
            // read.
            return reader->run(_projectId(), shown.id, shown.attempt);
        });
        const Reply<CiRun> fetched = co_await std::move(asking);
        if (fetched.stale)
            co_return false;
        if (fetched.error) {
            // A failure that does not escalate keeps the run at hand, and the jobs are still
            // refreshed.
            if (escalates(fetched.error))
                std::rethrow_exception(fetched.error);
        } else {
            run = *fetched.value;
        }
    }
    {
        const CiRun current = *run;
        QCoro::Task<Reply<CiPage<CiJob>>> asking = _ask<CiPage<CiJob>>(generation, [&] {
            return reader->jobs(_projectId(), current.id, current.attempt, 1);
        });
        const Reply<CiPage<CiJob>> page = co_await std::move(asking);
        if (page.stale)
            co_return false;
        if (page.error) {
            if (escalates(page.error))
                std::rethrow_exception(page.error);
            jobsError = messageOf(page.error, jobsUnavailable);
        } else {
            // Jobs loaded from later pages survive here, so jobsNextPage is left where it was.
            jobs = refreshedFirst(page.value->items, jobs);
            jobsError.reset();
        }
    }
    if (job) {
        // _log stores its argument as job, so the refreshed entry is looked up first to bring the
        // job's new status along. A job that is not in the list keeps its present copy.
        CiJob fresh = *job;
        for (const CiJob &candidate : std::as_const(jobs)) {
            if (candidate.id == fresh.id) {
                fresh = candidate;
                break;
            }
        }
        QCoro::Task<> loading = _log(generation, fresh);
        co_await std::move(loading);
        // _log returns normally when it was overtaken; without this test refreshedAt would be
        // written for a stale refresh or through a destroyed controller.
        if (!_current(self, generation))
            co_return false;
    }
    refreshedAt = _now();
    co_return true;
}

}  // namespace quorl
