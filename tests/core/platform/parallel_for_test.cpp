#include "core/platform/background.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QList>

#include <atomic>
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
