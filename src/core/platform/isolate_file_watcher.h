#pragma once

// Runs every folder watch in one background thread, "quorl file watches", started when the first
// stream is listened to and again after it ended. Raw events never reach the calling (UI) thread:
// only throttled signals do.

#include "core/platform/file_watcher.h"
#include "core/platform/folder_events.h"

#include <chrono>
#include <memory>

namespace quorl {

class IsolateFileWatcher final : public FileWatcher {
public:
    static inline const char *const workerName = "quorl file watches";
    // How long close() waits for the worker to end.
    static constexpr std::chrono::milliseconds closeWait{5'000};

    // folderEvents makes the raw event source inside the worker (the system's by default).
    explicit IsolateFileWatcher(FolderEventSourceFactory folderEvents = nullptr);
    ~IsolateFileWatcher() override;
    IsolateFileWatcher(const IsolateFileWatcher &) = delete;
    IsolateFileWatcher &operator=(const IsolateFileWatcher &) = delete;

    std::unique_ptr<FileChangeStream> changes(const QString &path, WatchOptions options = {}) override;
    QCoro::Task<> close() override;

    // Whether a worker thread is up.
    bool hasWorker() const;
    // Ends the worker at once, the way a crash would. For tests.
    void endWorkerForTesting();

    static QString workerStoppedMessage();  // "The file watch worker stopped."
    static QString closedMessage();         // "The file watcher is closed."

    struct Core;

private:
    std::shared_ptr<Core> _core;
};

}  // namespace quorl
