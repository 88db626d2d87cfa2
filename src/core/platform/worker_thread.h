#pragma once

// A background thread that owns one worker object. Messages reach the worker as queued calls; when
// the thread's event loop ends (asked to, or ended abruptly) the worker releases, inside the thread,
// everything it made there, and the thread ends. The worker object itself is deleted with the
// thread object, so a message posted to it late is dropped instead of reaching freed memory.

#include "core/platform/async.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace quorl {

class ThreadWorker : public QObject {
public:
    // Runs in the worker's thread after its event loop ended.
    virtual void release() = 0;
};

class WorkerThread final : public QThread {
public:
    // Takes the worker, which must have no parent, and moves it to this thread.
    WorkerThread(const QString &name, ThreadWorker *worker);
    // Ends the event loop when it still runs and waits for the thread.
    ~WorkerThread() override;

    ThreadWorker *worker() const { return _worker; }

protected:
    void run() override;

private:
    ThreadWorker *_worker;
};

// One started worker of a service: its thread and the app's reply port (an object on the app's
// thread that the worker's answers and its end are posted to). Every worker thread starts and
// stops through start() and stop().
struct WorkerSlot {
    // How long stop() waits for a thread to end.
    static constexpr std::chrono::milliseconds stopWait{2000};

    WorkerThread *thread = nullptr;
    QObject *replies = nullptr;
    std::shared_ptr<bool> repliesOpen;  // false once stopped: answers still arriving are dropped
    Completer<void> exited;             // completed by stop()

    // Makes the reply port, named name + " replies"; open until stop().
    explicit WorkerSlot(const QString &name);

    // Starts a thread named name with worker (which it takes); ended runs on the app's thread once
    // the thread has finished. A thread that does not start is stopped and StateError(failure)
    // thrown.
    void start(const QString &name, ThreadWorker *worker, std::function<void()> ended, const QString &failure);
    // Closes the reply port, ends the thread's event loop and waits up to stopWait for it, then
    // deletes the thread and the port. A thread still busy then is not waited for: it is deleted,
    // with its port, once it ends. Completes exited; a second call does nothing.
    void stop();
};

// A slot with its typed worker object (owned by the thread).
template<typename W>
struct WorkerOf : WorkerSlot {
    using WorkerSlot::WorkerSlot;
    W *worker = nullptr;

    // stop(), and the worker object forgotten.
    void dispose()
    {
        stop();
        worker = nullptr;
    }
};

// Starts slot's worker; once its thread ends, owner's workerEnded(slot) runs while the owner lives,
// else the slot is disposed of.
template<typename Owner, typename W>
void startWorker(const std::shared_ptr<WorkerOf<W>> &slot, std::weak_ptr<Owner> owner, const QString &name,
                 const QString &failure)
{
    std::weak_ptr<WorkerOf<W>> weak = slot;
    auto ended = [owner, weak] {
        auto stopped = weak.lock();
        if (!stopped)
            return;
        if (auto alive = owner.lock())
            alive->workerEnded(stopped);
        else
            stopped->dispose();
    };
    slot->start(name, slot->worker, std::move(ended), failure);
}

}  // namespace quorl
