#include "core/platform/worker_thread.h"

#include "core/state/errors.h"

#include <QDeadlineTimer>
#include <QPointer>

namespace quorl {

WorkerThread::WorkerThread(const QString &name, ThreadWorker *worker) : _worker(worker)
{
    setObjectName(name);
    _worker->moveToThread(this);
}

WorkerThread::~WorkerThread()
{
    quit();
    wait();
    delete _worker;
}

void WorkerThread::run()
{
    exec();
    _worker->release();
}

WorkerSlot::WorkerSlot(const QString &name) : replies(new QObject()), repliesOpen(std::make_shared<bool>(true))
{
    replies->setObjectName(name + QStringLiteral(" replies"));
}

void WorkerSlot::start(const QString &name, ThreadWorker *worker, std::function<void()> ended, const QString &failure)
{
    thread = new WorkerThread(name, worker);
    QObject::connect(thread, &QThread::finished, replies, std::move(ended));
    thread->start();
    if (!thread->isRunning()) {
        stop();
        throw StateError(failure);
    }
}

void WorkerSlot::stop()
{
    if (!thread) {
        if (replies && !exited.isCompleted()) {
            // Never started: only the port to remove.
            *repliesOpen = false;
            replies->deleteLater();
            replies = nullptr;
            exited.complete();
        }
        return;
    }
    *repliesOpen = false;
    WorkerThread *ending = std::exchange(thread, nullptr);
    QObject *port = std::exchange(replies, nullptr);
    ending->exit();
    if (!ending->wait(QDeadlineTimer(stopWait))) {
        // Stuck in a long call: deleted once it ends. The guard drops that delete when the thread
        // ends before the check below and is deleted here.
        QPointer<WorkerThread> late(ending);
        QObject::connect(ending, &QThread::finished, port, [late, port] {
            delete late.data();
            port->deleteLater();
        });
        if (!ending->isFinished()) {
            exited.complete();
            return;
        }
    }
    delete ending;
    port->deleteLater();
    exited.complete();
}

}  // namespace quorl
