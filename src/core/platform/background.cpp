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

void parallelFor(qsizetype count, const std::function<void(qsizetype)> &body)
{
    if (count <= 0)
        return;
    struct Shared {
        std::atomic<qsizetype> next{0};
        int running = 0;  // helpers that started and have not ended, under mutex
        QMutex mutex;
        QWaitCondition ended;
    };
    const auto shared = std::make_shared<Shared>();
    const auto work = [&body, count](Shared &state) {
        for (qsizetype i = state.next.fetch_add(1); i < count; i = state.next.fetch_add(1))
            body(i);
    };
    const qsizetype helpers = std::min<qsizetype>(count - 1, backgroundPool().maxThreadCount());
    for (qsizetype h = 0; h < helpers; ++h) {
        {
            QMutexLocker lock(&shared->mutex);
            ++shared->running;
        }
        const bool started = backgroundPool().tryStart([shared, work] {
            work(*shared);
            QMutexLocker lock(&shared->mutex);
            if (--shared->running == 0)
                shared->ended.wakeAll();
        });
        if (!started) {
            QMutexLocker lock(&shared->mutex);
            --shared->running;
            break;
        }
    }
    work(*shared);
    QMutexLocker lock(&shared->mutex);
    while (shared->running > 0)
        shared->ended.wait(&shared->mutex);
}

}  // namespace quorl
