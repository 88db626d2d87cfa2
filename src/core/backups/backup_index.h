#pragma once

// The stat data that Git keeps for each entry of the index file, read as Git reads it, so that a
// capture can tell which working files Git itself calls unchanged or changed from an lstat it
// makes anyway, instead of asking "git status" to look at every file once more. Only what Git
// decides from the stat data alone is decided here; anything else is left to Git.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <sys/stat.h>

namespace quorl::backups {

// One index entry's stat data, each field its low 32 bits as the index holds them.
struct IndexStat {
    quint32 ctimeSeconds = 0;
    quint32 ctimeNanoseconds = 0;
    quint32 mtimeSeconds = 0;
    quint32 mtimeNanoseconds = 0;
    quint32 dev = 0;
    quint32 ino = 0;
    quint32 mode = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 size = 0;
    // Which entries a verdict is asked of: the stage 0 regular files, which Git judges from their
    // stat data unless a flag (assume-unchanged, skip-worktree, intent-to-add) says otherwise.
    enum class Role : quint8 { other, plainFile, flaggedFile };
    Role role = Role::other;
};

// What a working file's lstat says next to its index entry, as Git would judge it.
enum class WorktreeVerdict : quint8 {
    none,       // not judged (not a plain file of the index, or not examined)
    unchanged,  // every stat field as the index records it, and older than the index file
    changed,    // a regular file of another size than the index records (which is not 0)
    doubtful,   // anything else: only Git can tell, from the content
};

// The stat data of a file as lstat gave it (times in nanoseconds): of a working file a pass read,
// or of the index file itself.
struct FileStamp {
    qint64 ctime = 0;
    qint64 mtime = 0;
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 size = 0;
    quint32 mode = 0;

    bool operator==(const FileStamp &) const = default;
};

FileStamp fileStampOf(const struct stat &st);

// The index file read: the stat data of its entries other than gitlinks, in its order (that of
// "ls-files --stage" and of the capture's index records), the SHA-256 of the text that
// "ls-files --stage -z" writes for all its entries, and the file's modification time and stat data
// as it was read.
struct IndexStats {
    std::vector<IndexStat> entries;
    QByteArray listingDigest;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    FileStamp file;

    // The verdict on a working file's lstat (st) beside entry; none for an entry of another role
    // than a file's.
    WorktreeVerdict verdict(const IndexStat &entry, const struct stat &st) const;
};

// Reads the index file of a worktree whose object ids have hashBytes bytes (20 or 32); none when
// it cannot be read, or holds what Git would have to resolve first (a split or sparse index, an
// extension that must be understood, another version than 2 to 4).
std::optional<IndexStats> readIndexStats(const QString &indexFile, int hashBytes);

// The lstat of the index file; none when it is no regular file.
std::optional<FileStamp> indexFileStamp(const QString &indexFile);

// Whether the index file holds what it held when stamp was taken, with no room for doubt: it has
// the same stat data still, and had last changed before a moment (before, as the file system
// tells time) that came before the stamp was taken. A write since would have set its change time
// past that moment; a replacement is another file.
bool indexFileUnchanged(const FileStamp &stamp, const FileStamp &now, qint64 before);

}  // namespace quorl::backups
