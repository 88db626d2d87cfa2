#pragma once

// What the backup places hold, as the listing and the storage overview report it. Both are
// snapshots: they never change when the disk does.

#include "core/backups/backup_records.h"
#include "core/storage/atomic_file.h"
#include "core/storage/no_follow.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace quorl {

// One entry found directly in a root: readable (copy set), unreadable (error set) or interrupted
// (neither: a ".pending-" name).
struct BackupScanRecord {
    std::optional<RepositoryBackup> copy;
    QString entry;                          // the entry's path
    EntryKind kind = EntryKind::absent;     // its type, taken without following links
    std::exception_ptr error;               // why reading it as a backup failed
    QString home;                           // the root it was found in

    bool readable() const { return copy.has_value(); }
    bool unreadable() const { return !copy && error; }
    bool interrupted() const { return !copy && !error; }
};

// The backups of one worktree, newest first, and the problems met in its places.
struct BackupListing {
    QList<RepositoryBackup> backups;
    QStringList problems;

    bool operator==(const BackupListing &) const = default;
};

// The storage overview of a repository's backups as seen from one worktree.
struct BackupOverview {
    BackupListing listing;                      // backups of removed worktrees included
    QString root;                               // the current root
    QString legacyRoot;                         // the root inside the common Git folder
    std::optional<QString> mainWorktree;        // when the current root is the default root
    bool rootExists = false;                    // the current root is a real folder
    qint64 totalBytes = 0;                      // content stores plus every entry of every root
    QStringList elsewhere;                      // backup folders outside the current root
    QStringList orphanPins;                     // pin ids without a backup folder
    std::optional<QString> savedPullBackupId;   // the backup a saved pull still needs
    QHash<QString, qint64> folderBytes;         // readable backup folder -> its size
    QHash<QString, QSet<QString>> backupObjects;  // backup folder -> the content files it names
    QHash<QString, qint64> objectBytes;         // content file -> its size

    // Whether the backup lies directly in the legacy root.
    bool inGitFolder(const RepositoryBackup &backup) const;
    // Whether every backup kept outside the current root lies in the legacy root (true when none
    // does).
    bool elsewhereInGitFolder() const;
    // The bytes that deleting the backups in these folders would free: their folders and the
    // content files no other backup names.
    qint64 freedBy(const QStringList &folders) const;
};

// The last "/"-separated segment of a path.
QString lastSegmentOf(const QString &path);

}  // namespace quorl
