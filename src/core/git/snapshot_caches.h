#pragma once

// The two caches of the snapshot reader, held by GitService and touched on its thread only,
// between awaits.

#include "core/git/git_model.h"
#include "core/git/git_service.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <list>

namespace quorl {

// What lstat said of a regular file.
struct FileStamp {
    qint64 size = 0;
    qint64 modified = 0;  // nanoseconds since the epoch
    qint64 changed = 0;   // nanoseconds since the epoch
    quint32 mode = 0;

    bool operator==(const FileStamp &) const = default;
};

struct GitService::SnapshotCaches {
    static constexpr int historyWorktrees = 32;

    struct HistoryEntry {
        QString worktree;
        QByteArray key;  // the digest of the history key
        QList<GitCommit> history;
    };
    // Newest first.
    std::list<HistoryEntry> history;

    struct RenameHash {
        QString hash;
        FileStamp stamp;
    };
    // Worktree path -> relative path of an untracked file -> its content hash.
    QHash<QString, QHash<QString, RenameHash>> renameHashes;
};

}  // namespace quorl
