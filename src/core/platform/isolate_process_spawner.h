#pragma once

// Runs every child in one background thread, "quorl processes", started on the first run and again
// on the next run after it ended. The calling (UI) thread only exchanges copied messages with it.

#include "core/platform/process_spawner.h"

#include <chrono>
#include <memory>

namespace quorl {

class IsolateProcessSpawner final : public ProcessSpawner {
public:
    static inline const char *const workerName = "quorl processes";
    // How long close() lets pending runs finish before it fails them and ends the worker.
    static constexpr std::chrono::milliseconds closeWait{10'000};

    IsolateProcessSpawner();
    ~IsolateProcessSpawner() override;
    IsolateProcessSpawner(const IsolateProcessSpawner &) = delete;
    IsolateProcessSpawner &operator=(const IsolateProcessSpawner &) = delete;

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override;
    QCoro::Task<> close() override;

    // The id the next run takes; ids count up from 0 and are never reused.
    qint64 nextRunId() const;
    // Whether a worker thread is up.
    bool hasWorker() const;

    // Ends the worker at once, the way a crash would: it answers nothing more, and its exit reaches
    // this runner like any other. For tests.
    void endWorkerForTesting();
    // Shortens the close wait. For tests.
    void setCloseWaitForTesting(std::chrono::milliseconds wait);

    struct Core;

private:
    std::shared_ptr<Core> _core;
};

}  // namespace quorl
