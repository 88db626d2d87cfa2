/*
 * Creates streams that subscribe to the raw event source only when their listen hook runs. Each
 * event then passes through a WatchRelay, built from the options' suffix, exclusions and throttle,
 * which calls back into the stream. An error or a vanished folder stops the relay before the
 * stream is told.
 */
#include "core/platform/direct_file_watcher.h"

#include "core/state/errors.h"

namespace quorl {

DirectFileWatcher::DirectFileWatcher(std::shared_ptr<FolderEventSource> folderEvents)
    : _folderEvents(folderEvents ? std::move(folderEvents) : makeInotifyFolderEvents())
{
}

std::unique_ptr<FileChangeStream> DirectFileWatcher::changes(const QString &path, WatchOptions options)
{
    // Shared by both hooks, so cancel reaches the relay that listen made, and the source lives on
    // even if the watcher is gone.
    struct State {
        std::shared_ptr<FolderEventSource> source;
        std::unique_ptr<WatchRelay> relay;
    };
    auto state = std::make_shared<State>();
    state->source = _folderEvents;

    FileChangeStream::Hooks hooks;
    hooks.listen = [state, path, options](FileChangeStream &stream) {
        FileChangeStream *target = &stream;
        state->relay = std::make_unique<WatchRelay>(options.suffix, options.exclude, options.throttle,
                                                    [target] { target->deliverChange(); });
        // The handlers keep this plain pointer, so the relay must exist before watch is called.
        WatchRelay *relay = state->relay.get();
        FolderEventHandlers handlers;
        handlers.event = [relay](const FolderEvent &event) { relay->event(event); };
        handlers.overflow = [relay] { relay->overflow(); };
        handlers.error = [relay, target](std::exception_ptr error) {
            relay->stop();
            target->deliverError(error);
        };
        // The folder went away: the stream ends with that failure, so that its owner can start again.
        handlers.done = [relay, target, path] {
            relay->stop();
            target->deliverError(std::make_exception_ptr(FileSystemError(folderGoneMessage(), path)));
        };
        try {
            relay->setSubscription(state->source->watch(path, options.recursive, options.exclude, std::move(handlers)));
        } catch (...) {
            relay->stop();
            // Delivered later because the stream is still inside its listen hook here.
            target->deliverErrorLater(std::current_exception());
        }
    };
    hooks.cancel = [state] {
        // No relay exists if listen never ran.
        if (state->relay)
            state->relay->stop();
    };
    return std::make_unique<FileChangeStream>(std::move(hooks));
}

QCoro::Task<> DirectFileWatcher::close()
{
    co_return;
}

}  // namespace quorl
