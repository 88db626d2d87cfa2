#pragma once

// A background thread that owns one worker object. Messages reach the worker as queued calls; when
// the thread's event loop ends (asked to, or ended abruptly) the worker releases, inside the thread,
// everything it made there, and the thread ends. The worker object itself is deleted with the
// thread object, so a message posted to it late is dropped instead of reaching freed memory.

#include <QObject>
#include <QThread>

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

}  // namespace quorl
