#pragma once

// The checking reader of backup folders and stored content. Both are plain functions over the
// file system that touch no shared state, so they may run on a background thread. Nothing here
// follows a symbolic link, repairs or deletes anything.

#include "core/backups/backup_records.h"

#include <QByteArray>
#include <QString>

namespace quorl::backups {

// Reads and checks a backup folder: the folder, "manifest.json" and "manifest.sha256" (plain
// files, never links), the checksum, the header members, every entry of "base", "index",
// "working" and "ignored" and every gitlink record. Refuses with a FormatError carrying one short
// text ("Invalid backup directory", "Backup manifest checksum mismatch", "Overlapping backup
// paths", "Invalid backup submodules", ...) or the path rule's GitFailure.
LoadedBackup loadBackupFolder(const QString &folder);

// The bytes of one stored content file of a backup, checked against its digest: "Backup content
// is missing or linked", "Backup content exceeds limit", "Backup content checksum mismatch".
QByteArray readBackupBlob(const RepositoryBackup &backup, const QString &digest);

// Orders texts as "/"-separated paths: "/" sorts before every other character, so a folder's
// descendants follow it directly ("a", "a/b", "a-b").
bool pathOrderLess(QStringView a, QStringView b);

}  // namespace quorl::backups
