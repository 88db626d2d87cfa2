#pragma once

// File-system primitives that never follow a symbolic link: the type of a path taken with lstat,
// folders opened with O_NOFOLLOW and walked through openat, regular files opened only after their
// type was checked (never a FIFO or device), and removal of a tree that unlinks links instead of
// entering them. Paths are app texts (see core/platform/path_codec.h); failures throw
// FileSystemError.

#include "core/storage/atomic_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace quorl {

enum class EntryKind { absent, file, folder, link, other };

struct EntryStatus {
    qint64 size = 0;  // of a regular file or a link
    mode_t mode = 0;  // the full st_mode
    EntryKind kind = EntryKind::absent;  // after the wider members: 16 bytes, not 24
};

// lstat of path: absent when nothing is there (ENOENT, or a component that is not a folder).
EntryStatus statNoFollow(const QString &path);
inline EntryKind kindOf(const QString &path) { return statNoFollow(path).kind; }
// Whether path is a real folder (not a link to one).
inline bool isRealFolder(const QString &path) { return kindOf(path) == EntryKind::folder; }

// stat of path, links followed: whether anything is there, and whether it is a folder.
bool existsFollowingLinks(const QString &path);
bool isFolderFollowingLinks(const QString &path);
// The path with every symbolic link resolved (realpath); FileSystemError when it does not exist.
QString resolvedPath(const QString &path);

// An owned file descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept : _fd(other._fd) { other._fd = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return _fd; }
    bool isOpen() const { return _fd >= 0; }
    int release();

private:
    int _fd = -1;
};

// Opens a real folder. A link, a file or nothing at path throws FileSystemError (ELOOP or
// ENOTDIR for a link or file, ENOENT when absent).
FileDescriptor openFolderNoFollow(const QString &path);
// The same for one entry name inside an open folder.
FileDescriptor openFolderAt(int folder, const QString &name, const QString &pathForErrors);

// A regular file opened for reading, with its size at the moment it was opened.
class RegularFile {
public:
    RegularFile(FileDescriptor fd, qint64 size, mode_t mode, QString path);

    qint64 size() const { return _size; }
    mode_t mode() const { return _mode; }
    int descriptor() const { return _fd.get(); }
    // The file's bytes from its start, stopping once more than maxBytes were read: a result longer
    // than maxBytes means the file is larger than that (it may have grown since it was opened).
    QByteArray readAtMost(qint64 maxBytes) const;
    // The same into out, replacing what it held; its capacity is kept, so one buffer serves many
    // files.
    void readAtMostInto(QByteArray &out, qint64 maxBytes) const;
    // The raw SHA-256 of the whole content, read in pieces (no size cap).
    QByteArray sha256() const;

private:
    FileDescriptor _fd;
    qint64 _size;
    mode_t _mode;
    QString _path;
};

// Opens name inside an open folder as a regular file: none when nothing is there or it is
// anything else (a link, a folder, a FIFO, a device). The type is checked before the file is
// opened and again after, so nothing but a regular file is ever opened.
std::optional<RegularFile> openRegularAt(int folder, const QString &name, const QString &pathForErrors);
// The same for a path whose last segment is not followed (the folders above it are).
std::optional<RegularFile> openRegularNoFollow(const QString &path);

// The target of the symbolic link at path, as bytes.
QByteArray readLinkTarget(const QString &path);

// The names in a real folder (without "." and ".."), in the order the file system gives them.
// The folder itself must be a real folder (see openFolderNoFollow).
QStringList listFolderNoFollow(const QString &path);
QStringList listFolderAt(int folder, const QString &pathForErrors);

// The size of an entry: a regular file's length; for a folder the lengths of all regular files
// below it, walked without following links; 0 for a link or anything else or nothing.
qint64 treeBytes(const QString &path);

// Removes path and everything below it without following links (a link is removed itself, never
// its target). False when nothing was there.
bool removeTreeNoFollow(const QString &path);


// Creates a folder (not its parents); false when a real folder is already there. Anything else
// already there throws FileSystemError.
bool makeFolderNoFollow(const QString &path, mode_t mode = 0700);

// Removes an empty folder (rmdir); throws FileSystemError when that fails.
void removeEmptyFolder(const QString &path);

// Opens (creating when asked) the folder at a "/"-separated relative path below an open folder,
// one segment at a time with openat and O_NOFOLLOW: a link, a file or a missing folder on the way
// throws FileSystemError (ELOOP, ENOTDIR or ENOENT) and nothing is created beyond it. Created
// folders get mode (less the umask). An empty relative path opens the folder itself again.
FileDescriptor openFolderBelow(int folder, const QString &relative, bool create, const QString &pathForErrors,
                               mode_t mode = 0777);

// Creates a new regular file name inside an open folder (never replacing anything, never through
// a link), writes data, flushes it to disk and returns it still open (for fchmod). An existing
// entry fails with EEXIST; a partial file is removed on failure.
FileDescriptor createFileAt(int folder, const QString &name, QByteArrayView data, mode_t mode,
                            const QString &pathForErrors);

// Creates a symbolic link name inside an open folder pointing at target (never replacing
// anything).
void createLinkAt(int folder, const QString &name, const QString &target, const QString &pathForErrors);

// Renames from to to in one step, never replacing what is at to: an existing entry fails with
// EEXIST, another file system with EXDEV. The folder of to is flushed.
void renameWithoutReplacing(const QString &from, const QString &to);

// Copies a regular file to a new file (mode 0600, flushed), opened without following links on
// either side; at most maxBytes are copied, a larger file fails with EFBIG. None is written when
// source is not a regular file: false.
bool copyRegularFile(const QString &source, const QString &target, qint64 maxBytes);

}  // namespace quorl
