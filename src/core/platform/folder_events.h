#pragma once

// The raw change events of folders: creation, modification, deletion and moves of the entries of a
// folder and, when asked, of its whole tree. One source serves one thread; its handlers are called
// from that thread's event loop.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace quorl {

// One raw event: the folder it happened in and the entry's name (empty for the folder itself).
// The path is only put together when asked for.
struct FolderEvent {
    QByteArrayView folder;
    QByteArrayView name;

    QString path() const;
};

struct FolderEventHandlers {
    // event and overflow must not destroy the subscription; error and done may.
    std::function<void(const FolderEvent &)> event;
    // Events were lost (the system's queue overflowed): anything may have changed.
    std::function<void()> overflow;
    // The watch failed and ends; nothing follows.
    std::function<void(std::exception_ptr)> error;
    // The watched folder itself went away; nothing follows.
    std::function<void()> done;
};

// Destroying it stops the watch; no handler is called after that.
class FolderSubscription {
public:
    virtual ~FolderSubscription() = default;
};

class FolderEventSource {
public:
    virtual ~FolderEventSource() = default;

    // Watches the folder at path, and its whole tree when recursive (without descending into the
    // folders of prune, nor through symbolic links). Throws the file-system error "The folder to
    // watch does not exist" with the path when there is no folder there.
    virtual std::unique_ptr<FolderSubscription> watch(const QString &path, bool recursive, const QStringList &prune,
                                                      FolderEventHandlers handlers) = 0;
};

using FolderEventSourceFactory = std::function<std::shared_ptr<FolderEventSource>()>;

// The system's source: inotify, one instance per source, with a watch for every folder of a
// recursive tree, added as folders appear and dropped as they go.
// watchLimit, when positive, caps the folders it watches below the system's per-user limit (for tests).
std::shared_ptr<FolderEventSource> makeInotifyFolderEvents(int watchLimit = 0);

// The sentence for a missing folder, for a watched folder that was removed or moved, and for the
// per-user limit of watches.
QString folderMissingMessage();
QString folderGoneMessage();
QString watchLimitMessage();

}  // namespace quorl
