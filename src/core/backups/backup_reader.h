#pragma once

// The checking reader of backup folders and stored content. Both are plain functions over the
// file system that touch no shared state, so they may run on a background thread. Nothing here
// follows a symbolic link, repairs or deletes anything.

#include "core/backups/backup_records.h"
#include "core/storage/no_follow.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace quorl::backups {

// The most entries one section may hold ("Invalid backup paths/stages" past it), and the most
// gitlink records of one kind ("Invalid backup submodules" past it).
struct ManifestLimits {
    qsizetype sectionEntries = sectionLimit;
};

// Reads and checks a backup folder: the folder, "manifest.json" and "manifest.sha256" (plain
// files, never links), the checksum, the header members, every entry of "base", "index",
// "working" and "ignored" and every gitlink record. Refuses with a FormatError carrying one short
// text ("Invalid backup directory", "Backup manifest checksum mismatch", "Overlapping backup
// paths", "Invalid backup submodules", ...) or the path rule's GitFailure.
LoadedBackup loadBackupFolder(const QString &folder, const ManifestLimits &limits = {});
// The checks of loadBackupFolder that follow the parse, over a manifest already in memory: the
// header members, the entries and the gitlink records.
LoadedBackup checkBackupManifest(RepositoryBackup backup, const ManifestLimits &limits = {});
// A manifest just written, checked from memory: its size ("Backup manifest is too large"), then as
// checkBackupManifest. The bytes on disk are the encoding of exactly this map; when captured is
// set, they are the encoding of its summary's members and its sections, which are checked instead.
struct WrittenManifest {
    RepositoryBackup backup;
    qint64 bytes = 0;
    struct Captured {
        Json summary;                    // the members other than the sections and "gitlinks"
        EntryList sections[4];           // "base", "index", "working", "ignored"
        std::optional<Json> gitlinks;
    };
    std::shared_ptr<const Captured> captured;
};
LoadedBackup checkWrittenManifest(WrittenManifest written);
// The same checks, without the sections made into the lists of a LoadedBackup.
void checkCapturedManifest(const WrittenManifest &written);

// The bytes of one stored content file of a backup, checked against its digest: "Backup content
// is missing or linked", "Backup content exceeds limit", "Backup content checksum mismatch".
QByteArray readBackupBlob(const RepositoryBackup &backup, const QString &digest);

// The same for many contents of one backup: its content folder is examined and opened once. read
// may be called on several threads at once.
class BackupBlobReader {
public:
    explicit BackupBlobReader(const RepositoryBackup &backup);
    // The checked bytes into buffer, replacing what it held.
    void read(const QString &digest, QByteArray &buffer) const;

private:
    QString _objects;
    FileDescriptor _folder;
    std::exception_ptr _folderError;
};

// Orders texts as "/"-separated paths: "/" sorts before every other character, so a folder's
// descendants follow it directly ("a", "a/b", "a-b").
bool pathOrderLess(QStringView a, QStringView b);

}  // namespace quorl::backups
