/*
 * Runs folder watching in a worker thread and brings the results back to streams in the app's
 * thread. Listening to a stream registers it in Core under an id and queues a request to
 * WatchWorker, starting the thread when there is none. The worker keeps one WatchRelay per id over
 * a shared event source; its replies carry the id, by which Core finds the stream, so a late reply
 * for a cancelled stream finds nothing. If the worker is lost, the registered streams fail;
 * close() and the destructor end them without an error.
 */
#include "core/platform/isolate_file_watcher.h"

#include "core/platform/async.h"
#include "core/platform/worker_thread.h"
#include "core/state/errors.h"

#include <QPointer>
#include <QTimer>

#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorl {

QString IsolateFileWatcher::workerStoppedMessage()
{
    return u"The file watch worker stopped."_s;
}

QString IsolateFileWatcher::closedMessage()
{
    return u"The file watcher is closed."_s;
}

namespace {

struct WatchRequest {
    qint64 id = 0;
    QString path;
    bool recursive = false;
    std::optional<QString> suffix;
    QStringList excluded;
    std::chrono::microseconds throttle{0};
};

// Errors cross to the app's thread as text, and Core::failed() builds a new FileSystemError from
// it. For a FileSystemError the bare message is taken because the path travels beside it.
QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError &e) {
        return e.message;
    } catch (const Error &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

// The worker: one relay per watch over the raw events of its own source. Lives in the worker thread.
class WatchWorker final : public ThreadWorker {
public:
    struct Replies {
        std::function<void(qint64 id)> changed;
        std::function<void(qint64 id, QString message, QString path)> failed;
        std::function<void()> closed;
    };

    WatchWorker(FolderEventSourceFactory factory, Replies replies)
        : _factory(std::move(factory)), _replies(std::move(replies))
    {
    }

    void watch(const WatchRequest &request)
    {
        const qint64 id = request.id;
        const QString path = request.path;
        try {
            // Made on the first watch rather than in the constructor, which runs in the thread
            // that calls ensureWorker(). The source delivers in the event loop of the thread that
            // uses it, so it has to be set up here.
            if (!_source)
                _source = _factory ? _factory() : makeInotifyFolderEvents();
            auto relay = std::make_unique<WatchRelay>(request.suffix, request.excluded, request.throttle,
                                                      [changed = _replies.changed, id] { changed(id); });
            // The handlers may hold a plain pointer: the relay owns the subscription, and no
            // handler is called once that is destroyed.
            WatchRelay *target = relay.get();
            FolderEventHandlers handlers;
            handlers.event = [target](const FolderEvent &event) { target->event(event); };
            handlers.overflow = [target] { target->overflow(); };
            handlers.error = [this, id, path](std::exception_ptr error) { fail(id, path, error); };
            // The folder went away: the stream ends with that failure, so that its owner can start again.
            handlers.done = [this, id, path] {
                fail(id, path, std::make_exception_ptr(FileSystemError(folderGoneMessage(), path)));
            };
            // Stored before the source is asked, so that if watch() throws, fail() finds the relay
            // and removes it.
            _relays[id] = std::move(relay);
            // The excluded folders also serve as the prune list, so no watches are spent inside
            // them; the relay still filters events at the excluded paths themselves.
            target->setSubscription(_source->watch(path, request.recursive, request.excluded, std::move(handlers)));
        } catch (...) {
            fail(id, path, std::current_exception());
        }
    }

    void stop(qint64 id)
    {
        // An unknown id is normal: the app may cancel a stream while the failure of its watch is
        // still on the way.
        auto it = _relays.find(id);
        if (it == _relays.end())
            return;
        std::unique_ptr<WatchRelay> relay = std::move(it->second);
        _relays.erase(it);
        relay->stop();
    }

    void closeAll()
    {
        auto relays = std::move(_relays);
        _relays.clear();
        for (auto &[id, relay] : relays)
            relay->stop();
        _replies.closed();
    }

    void release() override
    {
        auto relays = std::move(_relays);
        _relays.clear();
        // Relays go before the source, so that their subscriptions unregister while it still
        // exists.
        relays.clear();
        _source.reset();
    }

private:
    void fail(qint64 id, const QString &path, std::exception_ptr error)
    {
        // This can run inside the subscription's own error or done handler and destroys that
        // subscription, which FolderEventHandlers allows for these two.
        stop(id);
        _replies.failed(id, messageOf(error), path);
    }

    FolderEventSourceFactory _factory;
    Replies _replies;
    std::shared_ptr<FolderEventSource> _source;
    std::map<qint64, std::unique_ptr<WatchRelay>> _relays;
};

// A thread stuck in a long folder scan is not waited for (see WorkerSlot::stop).
using Worker = WorkerOf<WatchWorker>;

void dispose(const std::shared_ptr<Worker> &ended) { ended->dispose(); }

}  // namespace

// The state behind the watcher. Stream hooks and queued replies hold it weakly, so they neither
// keep it alive nor touch it after the watcher is gone; close() holds it strongly across its wait.
struct IsolateFileWatcher::Core : std::enable_shared_from_this<Core> {
    struct Registration {
        qint64 id;
        // The caller owns the stream; the pointer turns null if it is destroyed.
        QPointer<FileChangeStream> stream;
    };

    FolderEventSourceFactory factory;
    std::shared_ptr<Worker> worker;
    // Workers that close() has asked to finish, kept until workerEnded() or the destructor
    // disposes of them.
    std::vector<std::shared_ptr<Worker>> retiring;
    std::vector<Registration> streams;
    qint64 nextId = 0;
    bool closed = false;

    std::shared_ptr<Worker> ensureWorker();
    template<typename Call>
    void send(Call call);
    void listen(qint64 id, FileChangeStream &stream, WatchRequest request);
    void cancel(qint64 id);
    FileChangeStream *take(qint64 id);
    void changed(qint64 id);
    void failed(qint64 id, const QString &message, const QString &path);
    void workerEnded(const std::shared_ptr<Worker> &ended);
    void lost();
};

std::shared_ptr<Worker> IsolateFileWatcher::Core::ensureWorker()
{
    // After lost() has cleared the worker, the next request comes past this check and starts a new
    // thread.
    if (worker)
        return worker;
    auto started = std::make_shared<Worker>(QString::fromLatin1(workerName));

    std::weak_ptr<Core> weakCore = weak_from_this();
    QObject *port = started->replies;
    std::shared_ptr<bool> open = started->repliesOpen;
    // Each reply is posted to the port, on the app's thread; the port outlives the worker thread.
    auto post = [port, open, weakCore](auto deliver) {
        QMetaObject::invokeMethod(
            port,
            [open, weakCore, deliver = std::move(deliver)] {
                // Read when the reply is delivered, not when it is posted, so replies already
                // queued are dropped once close() has given up waiting.
                if (!*open)
                    return;
                if (auto core = weakCore.lock())
                    deliver(*core);
            },
            Qt::QueuedConnection);
    };
    WatchWorker::Replies replies;
    replies.changed = [post](qint64 id) { post([id](Core &core) { core.changed(id); }); };
    replies.failed = [post](qint64 id, QString message, QString path) {
        post([id, message, path](Core &core) { core.failed(id, message, path); });
    };
    // Unlike the other two this is not posted: closeAll() calls it in the worker thread, so the
    // event loop that quits is the worker's.
    replies.closed = [] { QThread::currentThread()->quit(); };
    started->worker = new WatchWorker(factory, std::move(replies));
    startWorker(started, weakCore, QString::fromLatin1(workerName), u"The file watch worker could not be started."_s);
    // Set last: if startWorker() throws, worker stays empty and send() goes on to lost().
    worker = started;
    return worker;
}

template<typename Call>
void IsolateFileWatcher::Core::send(Call call)
{
    std::shared_ptr<Worker> target;
    try {
        target = ensureWorker();
    } catch (...) {
        lost();  // Every stream learns that its worker is gone; the message is dropped.
        return;
    }
    WatchWorker *receiver = target->worker;
    // Queued calls run in the order they were sent, so a stop cannot overtake the watch it belongs
    // to.
    QMetaObject::invokeMethod(receiver, [receiver, call = std::move(call)] { call(*receiver); }, Qt::QueuedConnection);
}

void IsolateFileWatcher::Core::listen(qint64 id, FileChangeStream &stream, WatchRequest request)
{
    if (closed) {
        // Reported from the event loop, since the caller is still inside its own listen() call.
        stream.deliverErrorLater(std::make_exception_ptr(StateError(closedMessage())));
        return;
    }
    // Registered before sending, so that lost() reaches this stream too if the worker cannot be
    // started.
    streams.push_back({id, &stream});
    send([request = std::move(request)](WatchWorker &worker) { worker.watch(request); });
}

FileChangeStream *IsolateFileWatcher::Core::take(qint64 id)
{
    for (auto it = streams.begin(); it != streams.end(); ++it) {
        if (it->id == id) {
            FileChangeStream *stream = it->stream;
            streams.erase(it);
            return stream;
        }
    }
    return nullptr;
}

void IsolateFileWatcher::Core::cancel(qint64 id)
{
    const bool registered = std::any_of(streams.begin(), streams.end(), [id](const auto &r) { return r.id == id; });
    // Without this check, cancelling a stream that has already been removed would make send()
    // start a worker just to stop nothing.
    if (!registered)
        return;
    take(id);
    send([id](WatchWorker &worker) { worker.stop(id); });
}

void IsolateFileWatcher::Core::changed(qint64 id)
{
    for (const Registration &registration : streams) {
        if (registration.id == id) {
            if (registration.stream)
                registration.stream->deliverChange();
            // Returning right after the delivery matters: a slot may cancel a stream or listen to
            // another, which changes the vector being walked.
            return;
        }
    }
}

void IsolateFileWatcher::Core::failed(qint64 id, const QString &message, const QString &path)
{
    if (FileChangeStream *stream = take(id))
        stream->deliverError(std::make_exception_ptr(FileSystemError(message, path)));
}

// A current worker that ends while the watcher is open is a loss, and lost() fails its streams and
// disposes of it. One retired by close() has no streams left and is only disposed of.
void IsolateFileWatcher::Core::workerEnded(const std::shared_ptr<Worker> &ended)
{
    std::erase(retiring, ended);
    if (worker == ended && !closed) {
        lost();
        return;
    }
    if (worker == ended)
        worker.reset();
    dispose(ended);
}

void IsolateFileWatcher::Core::lost()
{
    // Worker and streams are both detached before any stream hears of it. A slot that starts a new
    // watch then gets a fresh worker, and its registration goes into the emptied list instead of
    // the one being walked.
    if (worker)
        dispose(std::exchange(worker, nullptr));
    auto ending = std::move(streams);
    streams.clear();
    for (const Registration &registration : ending) {
        if (registration.stream)
            registration.stream->deliverError(std::make_exception_ptr(FileSystemError(workerStoppedMessage(), QString())));
    }
}

IsolateFileWatcher::IsolateFileWatcher(FolderEventSourceFactory folderEvents) : _core(std::make_shared<Core>())
{
    _core->factory = std::move(folderEvents);
}

IsolateFileWatcher::~IsolateFileWatcher()
{
    // Set before the streams end, so that a slot on ended() that listens to another stream gets
    // the closed error instead of starting a worker. After close() only retiring workers are left
    // to dispose of.
    _core->closed = true;
    auto ending = std::move(_core->streams);
    _core->streams.clear();
    for (const Core::Registration &registration : ending) {
        if (registration.stream)
            registration.stream->deliverEnd();
    }
    if (auto started = std::exchange(_core->worker, nullptr))
        dispose(started);
    for (const auto &old : std::exchange(_core->retiring, {}))
        dispose(old);
}

std::unique_ptr<FileChangeStream> IsolateFileWatcher::changes(const QString &path, WatchOptions options)
{
    const qint64 id = _core->nextId++;
    std::weak_ptr<Core> weakCore = _core;
    WatchRequest request{id, path, options.recursive, options.suffix, options.exclude, options.throttle};
    FileChangeStream::Hooks hooks;
    hooks.listen = [weakCore, request](FileChangeStream &stream) {
        if (auto core = weakCore.lock())
            core->listen(request.id, stream, request);
        else
            stream.deliverErrorLater(std::make_exception_ptr(StateError(closedMessage())));
    };
    hooks.cancel = [weakCore, id] {
        if (auto core = weakCore.lock())
            core->cancel(id);
    };
    return std::make_unique<FileChangeStream>(std::move(hooks));
}

QCoro::Task<> IsolateFileWatcher::close()
{
    // Keeps the state alive if the watcher is destroyed during the wait below; nothing after
    // co_await uses this. A second close() returns at once, even while the first still waits.
    std::shared_ptr<Core> core = _core;
    if (core->closed)
        co_return;
    core->closed = true;
    auto ending = std::move(core->streams);
    core->streams.clear();
    for (const Core::Registration &registration : ending) {
        if (registration.stream)
            registration.stream->deliverEnd();
    }
    std::shared_ptr<Worker> started = std::exchange(core->worker, nullptr);
    if (!started)
        co_return;
    core->retiring.push_back(started);
    WatchWorker *receiver = started->worker;
    // Queued behind the requests already sent; closeAll() stops the relays and then ends the
    // thread's event loop.
    QMetaObject::invokeMethod(receiver, [receiver] { receiver->closeAll(); }, Qt::QueuedConnection);

    // Completed by whichever comes first, the thread's exit or the time limit, so a worker stuck
    // in a scan cannot hold up shutdown beyond closeWait.
    Completer<void> waited;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [waited]() mutable { waited.complete(); });
    limit.start(closeWait);
    // Takes its values as parameters, not captures. Parameters are copied into the coroutine's
    // frame, while captures would be gone with this lambda if the limit passes first and close()
    // returns before the thread exits.
    auto onExit = [](Future<void> exited, Completer<void> waited) -> QCoro::Task<> {
        co_await exited;
        waited.complete();
    };
    onExit(started->exited.future(), waited);
    co_await waited.future();
    // A worker that did not end in time is not killed: its replies are no longer read.
    *started->repliesOpen = false;
}

bool IsolateFileWatcher::hasWorker() const
{
    return _core->worker != nullptr;
}

void IsolateFileWatcher::endWorkerForTesting()
{
    // Ends the event loop without closeAll(), and closed stays false, so workerEnded() treats it
    // as a loss.
    if (_core->worker && _core->worker->thread)
        _core->worker->thread->exit(1);
}

}  // namespace quorl
