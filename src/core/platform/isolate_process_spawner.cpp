/*
 * Hands each run to a worker thread as a queued message and resumes the caller once the matching
 * answer is posted back to the app's thread. A run is tied to its answer by an id in a map of
 * pending completers, and removing the entry before completing it settles the run once, whether by
 * an answer, a lost worker or closing. The shared core holds this state and outlives the spawner
 * while a coroutine still needs it. Closing refuses new runs first, then waits for pending ones up
 * to a limit, then ends the thread.
 */
#include "core/platform/isolate_process_spawner.h"

#include "core/platform/async.h"
#include "core/platform/child_collector.h"
#include "core/platform/worker_thread.h"

#include <QPointer>
#include <QTimer>

#include <map>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The worker: starts each request's child as soon as it arrives and answers on the reply port.
// Lives in the worker thread; touches nothing of the app's.
class ProcessWorker final : public ThreadWorker {
public:
    using Answer = std::function<void(qint64 id, ChildOutcome outcome)>;

    explicit ProcessWorker(Answer answer) : _answer(std::move(answer)) {}

    // Runs in the worker thread. A child that can't be started is answered too, with the exception
    // as its outcome, so its run doesn't stay pending.
    void handle(const SpawnRequest &request)
    {
        const qint64 id = request.id;
        try {
            startChildCollection(request, [answer = _answer, id](ChildOutcome outcome) { answer(id, std::move(outcome)); },
                                 this);
        } catch (...) {
            _answer(id, std::current_exception());
        }
    }

    void release() override
    {
        // Children whose runs are abandoned go on running and are reaped in the background.
        const QObjectList collections = children();
        // Iterates over a copy, since each deleted child removes itself from the live list of its
        // parent.
        qDeleteAll(collections);
    }

private:
    Answer _answer;
};

// One started worker: the thread, and the app's reply port (an object on the app's thread that
// the worker's answers and its exit notification are posted to).
using Worker = WorkerOf<ProcessWorker>;

}  // namespace

struct IsolateProcessSpawner::Core : std::enable_shared_from_this<Core> {
    std::shared_ptr<Worker> worker;
    // Runs still waiting for an answer, by id. An entry leaves the map before its completer is
    // completed.
    std::map<qint64, Completer<SpawnResult>> pending;
    qint64 nextId = 0;
    // Set as soon as closing begins; from then on run() throws.
    std::optional<Future<void>> closing;
    // Present only while closeSteps() waits for pending runs to finish.
    std::optional<Completer<void>> drained;
    std::chrono::milliseconds closeWait = IsolateProcessSpawner::closeWait;

    std::shared_ptr<Worker> ensureWorker();
    void settle(qint64 id, ChildOutcome outcome);
    void workerEnded(const std::shared_ptr<Worker> &ended);
    void failPending(const QString &message);
    void noteSettled();
    static void dispose(const std::shared_ptr<Worker> &worker);
    static QCoro::Task<> closeSteps(std::shared_ptr<Core> core, Completer<void> done);
};

std::shared_ptr<Worker> IsolateProcessSpawner::Core::ensureWorker()
{
    if (worker)
        return worker;
    auto started = std::make_shared<Worker>(QString::fromLatin1(workerName));

    // Weak, so a worker that is still running doesn't keep the core alive.
    std::weak_ptr<Core> weakCore = weak_from_this();
    std::shared_ptr<bool> open = started->repliesOpen;
    QObject *port = started->replies;
    started->worker = new ProcessWorker([weakCore, port, open](qint64 id, ChildOutcome outcome) {
        // Runs in the worker thread: post a copy to the app's thread. The port outlives the thread.
        QMetaObject::invokeMethod(
            port,
            [weakCore, open, id, outcome = std::move(outcome)]() mutable {
                // Checked on the app's thread when the answer is delivered, so one that was
                // already queued when the flag went false is dropped.
                if (!*open)
                    return;
                if (auto core = weakCore.lock())
                    core->settle(id, std::move(outcome));
            },
            Qt::QueuedConnection);
    });
    startWorker(started, weakCore, QString::fromLatin1(workerName), u"The process worker could not be started."_s);
    // Stored only after the start succeeded; if it throws, worker stays empty and the next run
    // tries again.
    worker = started;
    return worker;
}

void IsolateProcessSpawner::Core::settle(qint64 id, ChildOutcome outcome)
{
    auto it = pending.find(id);
    if (it == pending.end())
        return;  // Already failed (closed or lost): a late answer is dropped.
    // Taken out of the map first, so whatever the completion resumes finds this run already gone.
    Completer<SpawnResult> completer = it->second;
    pending.erase(it);
    if (auto *result = std::get_if<SpawnResult>(&outcome))
        completer.complete(std::move(*result));
    else
        completer.completeError(std::get<std::exception_ptr>(outcome));
    noteSettled();
}

void IsolateProcessSpawner::Core::noteSettled()
{
    if (pending.empty() && drained)
        drained->complete();
}

void IsolateProcessSpawner::Core::failPending(const QString &message)
{
    // Moved to a local map, so a run added while these are failing is not failed with them. The
    // clear() is needed because a moved-from map has no guaranteed content.
    auto failing = std::move(pending);
    pending.clear();
    for (auto &[id, completer] : failing)
        completer.completeError(ProcessSpawnerLost(message));
    noteSettled();
}

void IsolateProcessSpawner::Core::workerEnded(const std::shared_ptr<Worker> &ended)
{
    // The exit of a worker that was already replaced or detached must not fail runs that belong to
    // a newer one. During closing the worker is detached beforehand, so only dispose() happens
    // here.
    const bool current = worker == ended;
    // Cleared before the runs fail, so a caller that retries at once gets a fresh worker.
    if (current)
        worker.reset();
    dispose(ended);
    if (current)
        failPending(ProcessSpawnerLost::stoppedMessage());
}

void IsolateProcessSpawner::Core::dispose(const std::shared_ptr<Worker> &ended) { ended->dispose(); }

// Takes the core by value to keep it alive across the waits, even if the spawner is destroyed
// meanwhile.
QCoro::Task<> IsolateProcessSpawner::Core::closeSteps(std::shared_ptr<Core> core, Completer<void> done)
{
    if (!core->pending.empty()) {
        Completer<void> drained;
        core->drained = drained;
        QTimer limit;
        limit.setSingleShot(true);
        // Whichever comes first ends the wait: the last pending run through noteSettled(), or this
        // timeout.
        QObject::connect(&limit, &QTimer::timeout, [drained]() mutable { drained.complete(); });
        limit.start(core->closeWait);
        co_await drained.future();
        core->drained.reset();
    }
    // Detached before the thread exits, so workerEnded() doesn't take the exit for a crash.
    std::shared_ptr<Worker> started = std::exchange(core->worker, nullptr);
    core->failPending(ProcessSpawnerLost::closedMessage());
    if (started) {
        // Ended at once, not after what it is doing; runs it still had are abandoned.
        started->thread->exit();
        co_await started->exited.future();
    }
    done.complete();
}

IsolateProcessSpawner::IsolateProcessSpawner() : _core(std::make_shared<Core>()) {}

// Can't await, so it disposes of the worker directly. If closeSteps() is still waiting for runs,
// failing them completes drained, and it goes on with no worker left to end.
IsolateProcessSpawner::~IsolateProcessSpawner()
{
    std::shared_ptr<Worker> started = std::exchange(_core->worker, nullptr);
    if (!_core->closing)
        _core->closing = Future<void>();
    _core->failPending(ProcessSpawnerLost::closedMessage());
    if (started)
        Core::dispose(started);
}

QCoro::Task<SpawnResult> IsolateProcessSpawner::run(QString executable, QStringList arguments, SpawnOptions options)
{
    std::shared_ptr<Core> core = _core;
    if (core->closing)
        throw StateError(u"The process spawner is closed."_s);
    const qint64 id = core->nextId++;
    Completer<SpawnResult> completer;
    // Registered before the request is posted, because settle() drops an answer whose id it can't
    // find.
    core->pending.emplace(id, completer);
    try {
        std::shared_ptr<Worker> worker = core->ensureWorker();
        ProcessWorker *target = worker->worker;
        QMetaObject::invokeMethod(
            target,
            [target, request = SpawnRequest::of(id, std::move(executable), std::move(arguments), std::move(options))] {
                target->handle(request);
            },
            Qt::QueuedConnection);
    } catch (...) {
        // The request never reached the worker, so no answer would remove the entry and close()
        // would wait for it in vain.
        core->pending.erase(id);
        throw;
    }
    co_return co_await completer.future();
}

QCoro::Task<> IsolateProcessSpawner::close()
{
    std::shared_ptr<Core> core = _core;
    if (!core->closing) {
        Completer<void> done;
        // Set before the steps start, so runs are refused from here on and a second close() awaits
        // this same future instead of starting over.
        core->closing = done.future();
        Core::closeSteps(core, done);
    }
    Future<void> closing = *core->closing;
    if (closing.isValid())
        co_await closing;
}

qint64 IsolateProcessSpawner::nextRunId() const
{
    return _core->nextId;
}

bool IsolateProcessSpawner::hasWorker() const
{
    return _core->worker != nullptr;
}

void IsolateProcessSpawner::endWorkerForTesting()
{
    // The worker stays set until its exit is reported, so hasWorker() can still be true right
    // after this call.
    if (_core->worker && _core->worker->thread)
        _core->worker->thread->exit(1);
}

void IsolateProcessSpawner::setCloseWaitForTesting(std::chrono::milliseconds wait)
{
    _core->closeWait = wait;
}

}  // namespace quorl
