#include "core/platform/background.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QList>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace quorl;

// Every index is visited once, whatever the count.
TEST(ParallelFor, VisitsEveryIndexOnce)
{
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(10'000)}) {
        std::vector<std::atomic<int>> visits(static_cast<size_t>(count));
        parallelFor(count, [&](qsizetype i) { visits[size_t(i)].fetch_add(1); });
        for (qsizetype i = 0; i < count; ++i)
            EXPECT_EQ(visits[size_t(i)].load(), 1) << "count " << count << ", index " << i;
    }
}

// Calls nested three deep inside as many pool jobs as the pool has threads: every level finishes,
// where waiting for jobs that no thread is free to start would hang.
TEST(ParallelFor, NestedCallsFromEveryPoolThreadFinish)
{
    const int jobs = backgroundPool().maxThreadCount();
    std::atomic<qint64> total{0};
    QList<QFuture<void>> running;
    for (int j = 0; j < jobs; ++j)
        running.append(QtConcurrent::run(&backgroundPool(), [&total] {
            parallelFor(4, [&](qsizetype) {
                parallelFor(4, [&](qsizetype) { parallelFor(64, [&](qsizetype i) { total.fetch_add(i); }); });
            });
        }));
    for (QFuture<void> &job : running)
        job.waitForFinished();
    EXPECT_EQ(total.load(), qint64(jobs) * 4 * 4 * (63 * 64 / 2));
}

// A call made while every pool thread is busy runs on the caller alone; its helpers start later,
// when a thread comes free, and then leave the call's body alone (it is gone by then).
TEST(ParallelFor, HelpersThatStartLateLeaveTheBodyAlone)
{
    const int threads = backgroundPool().maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    QList<QFuture<void>> blocking;
    for (int t = 0; t < threads; ++t)
        blocking.append(QtConcurrent::run(&backgroundPool(), [&] {
            started.release();
            release.acquire();
        }));
    ASSERT_TRUE(started.tryAcquire(threads, 10'000));
    std::atomic<int> calls{0};
    {
        auto counts = std::make_unique<std::atomic<int>>(0);
        parallelFor(100, [&calls, counted = counts.get()](qsizetype) {
            counted->fetch_add(1);
            calls.fetch_add(1);
        });
        EXPECT_EQ(counts->load(), 100);
    }
    release.release(threads);
    for (QFuture<void> &job : blocking)
        job.waitForFinished();
    backgroundPool().waitForDone();
    EXPECT_EQ(calls.load(), 100);
}

// A pool thread that waits for its helpers gives its place meanwhile: with two threads, work that
// a helper waits for and that is queued behind both still runs.
TEST(ParallelFor, APoolThreadThatWaitsLendsItsPlace)
{
    const int threads = backgroundPool().maxThreadCount();
    backgroundPool().setMaxThreadCount(2);
    std::atomic<bool> helperStarted{false};
    QSemaphore queuedRan;
    bool helperSawIt = false;
    QFuture<void> job = QtConcurrent::run(&backgroundPool(), [&] {
        const BackgroundJobScope scope;
        QThread *const caller = QThread::currentThread();
        parallelFor(2, [&](qsizetype) {
            if (QThread::currentThread() == caller) {
                for (int waited = 0; !helperStarted.load() && waited < 5'000; ++waited)
                    QThread::msleep(1);
                return;
            }
            helperStarted.store(true);
            static_cast<void>(QtConcurrent::run(&backgroundPool(), [&queuedRan] { queuedRan.release(); }));
            helperSawIt = queuedRan.tryAcquire(1, 5'000);
        });
    });
    job.waitForFinished();
    backgroundPool().waitForDone();
    backgroundPool().setMaxThreadCount(threads);
    EXPECT_TRUE(helperStarted.load());
    EXPECT_TRUE(helperSawIt);
}
