#include "core/platform/worker_thread.h"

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

}  // namespace quorl
