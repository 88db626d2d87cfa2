#pragma once

// Watches folders in the calling thread: raw events, filters and throttle timers all run on its
// event loop. Use one from one thread only.

#include "core/platform/file_watcher.h"
#include "core/platform/folder_events.h"

namespace quorl {

class DirectFileWatcher final : public FileWatcher {
public:
    // folderEvents: the raw event source (the system's by default).
    explicit DirectFileWatcher(std::shared_ptr<FolderEventSource> folderEvents = nullptr);

    std::unique_ptr<FileChangeStream> changes(const QString &path, WatchOptions options = {}) override;
    QCoro::Task<> close() override;

private:
    std::shared_ptr<FolderEventSource> _folderEvents;
};

}  // namespace quorl
