#include "core/platform/background.h"

#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <memory>

namespace quorl {

QThreadPool &backgroundPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool();
        made->setObjectName(QStringLiteral("quorl background"));
        made->setExpiryTimeout(5000);
        return made;
    }();
    return *pool;
}

void endBackgroundWork()
{
    // waitForDone also ends the idle threads, not only the jobs.
    backgroundPool().waitForDone();
    QThreadPool::globalInstance()->waitForDone();
}

namespace {

// Whether this thread runs a job of the background pool.
thread_local bool onBackgroundPool = false;

}  // namespace

BackgroundJobScope::BackgroundJobScope() : _was(onBackgroundPool) { onBackgroundPool = true; }

BackgroundJobScope::~BackgroundJobScope() { onBackgroundPool = _was; }

void parallelFor(qsizetype count, const std::function<void(qsizetype)> &body)
{
    if (count <= 0)
        return;
    struct Shared {
        std::atomic<qsizetype> next{0};
        qsizetype count = 0;
        const std::function<void(qsizetype)> *body = nullptr;
        // Under mutex: the helpers that started and have not ended, and whether the caller is done
        // (a helper that starts after that leaves body alone: it may be gone).
        int running = 0;
        bool closed = false;
        QMutex mutex;
        QWaitCondition ended;
    };
    const auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->body = &body;
    const auto work = [](Shared &state) {
        for (qsizetype i = state.next.fetch_add(1); i < state.count; i = state.next.fetch_add(1))
            (*state.body)(i);
    };
    // Helpers wait in the pool's queue until a thread comes free.
    QThreadPool &pool = backgroundPool();
    const qsizetype helpers = std::min<qsizetype>(count - 1, std::max(1, pool.maxThreadCount()));
    for (qsizetype h = 0; h < helpers; ++h)
        pool.start([shared, work] {
            {
                QMutexLocker lock(&shared->mutex);
                if (shared->closed || shared->next.load() >= shared->count)
                    return;
                ++shared->running;
            }
            const BackgroundJobScope scope;
            work(*shared);
            QMutexLocker lock(&shared->mutex);
            if (--shared->running == 0)
                shared->ended.wakeAll();
        });
    work(*shared);
    QMutexLocker lock(&shared->mutex);
    shared->closed = true;
    if (shared->running == 0)
        return;
    // A pool thread asleep here gives its place to the work it waits for (or any other).
    const bool lend = onBackgroundPool;
    if (lend)
        pool.releaseThread();
    while (shared->running > 0)
        shared->ended.wait(&shared->mutex);
    lock.unlock();
    if (lend)
        pool.reserveThread();
}

}  // namespace quorl
