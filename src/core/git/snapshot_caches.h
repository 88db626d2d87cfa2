#pragma once

// The caches of the snapshot reader, held by GitService and touched on its thread only,
// between awaits.

#include "core/git/git_model.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"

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

struct ScannedStatus {
    ParsedStatus parsed;
    bool workingDeletion = false;  // a file of the worktree deleted and not yet staged
};

// A status output and what it parsed to: the same output next time gives the same lists back,
// shared, so the unchanged refresh of a large worktree compares and frees nothing.
struct CachedStatus {
    QString worktree;
    QByteArray output;
    ScannedStatus scanned;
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

    // The last status outputs and their parses. Newest first.
    static constexpr int statusWorktrees = 8;
    std::list<CachedStatus> status;
};

}  // namespace quorl
