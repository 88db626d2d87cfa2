#pragma once

// Whole-file replacement: write a temporary sibling, flush it to disk, rename it over the target.
// Paths are app texts (see core/platform/path_codec.h); failures throw FileSystemError.

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace quorl {

// Replaces path with data; the file gets mode (0600 by default). The temporary sibling is removed
// on failure, so the target is either the old file or the new one.
void writeFileAtomically(const QString &path, QByteArrayView data, mode_t mode = 0600);

// The readers below open only regular files: a folder, named pipe or device fails at once with
// FileSystemError "Only a regular file can be read here, ..." (a pipe is never waited on).

// Reads a whole file. More than maxBytes fails with FileSystemError "The file is too large".
QByteArray readWholeFile(const QString &path, qint64 maxBytes = qint64(1) << 32);

// At most maxBytes from the start of a file, without looking at its length first.
QByteArray readFilePrefix(const QString &path, qint64 maxBytes);

// The whole file, or none when it does not exist (ENOENT, or a path component that is not a folder).
std::optional<QByteArray> readWholeFileIfExists(const QString &path, qint64 maxBytes = qint64(1) << 32);

// Writes all of data to an open descriptor, retrying short writes; path names it in errors.
void writeAllBytes(int fd, QByteArrayView data, const QString &path);

// Creates a new file at path (never replacing anything, never through a link) with mode, writes
// data and flushes it to disk. An existing entry fails with EEXIST; a partial file is removed on
// failure.
void createFileFlushed(const QString &path, QByteArrayView data, mode_t mode = 0600);

// A new file written a piece at a time: created as createFileFlushed creates it, each write appended,
// then finish() flushes it (when asked) and closes it. A file not finished is removed.
class NewFile {
public:
    explicit NewFile(QString path, mode_t mode = 0600);
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    void write(QByteArrayView data);
    void finish(bool flush = true);

private:
    QString _path;
    int _fd = -1;
    bool _done = false;
};

// As createFileFlushed without the flush, for many files made durable at once by syncFileSystem.
void createFileUnflushed(const QString &path, QByteArrayView data, mode_t mode = 0600);

// Flushes everything written to the file system that holds folder (its files, folders and renames)
// in one call (syncfs).
void syncFileSystem(const QString &folder);

// Writes data to a new file at path in place of whatever stands there: an earlier file or link of
// that name is removed first, never followed. Then as createFileFlushed.
void writeNewFileFlushed(const QString &path, QByteArrayView data, mode_t mode = 0600);

// Renames from over to (one step within one file system) and flushes the folder.
void renameFile(const QString &from, const QString &to);
// The same rename, left for syncFileSystem to flush.
void renameFileUnflushed(const QString &from, const QString &to);

// Removes a file (or link); false when there was none.
bool removeFileIfExists(const QString &path);

// Creates a folder with mode 0700 (and its missing parents, also 0700); an existing folder is kept.
void makePrivateFolder(const QString &path);

// As makePrivateFolder, and an existing folder of this user's (links followed) narrowed to 0700:
// for the app's own folders, which another program may have made with the default mode.
void makeOwnFolderPrivate(const QString &path);

// Clears the group and other permission bits of this user's file or folder at path (links
// followed, a named pipe not waited on). Nothing when it is absent or another user's; a file
// system that refuses the change leaves it as it was.
void narrowToOwner(const QString &path);

// A new private temporary folder (mkdtemp) below parent, named prefix + random characters.
QString makeTemporaryFolder(const QString &parent, const QString &prefix);

// The system's temporary folder. Qt gives the empty text when TMPDIR names nothing; that throws
// FileSystemError, so a private folder is never made relative to the current folder or under "/".
QString systemTemporaryFolder();

// A new private temporary folder (prefix + random characters) in the system's temporary folder,
// holding the one script scriptName (mode 0700, flushed before anyone can run it). Nothing is left
// behind when this fails.
QString makeScriptFolder(const QString &prefix, const QString &scriptName, QByteArrayView script);

// The folder holding path: "." for a bare name, "/" for an entry of the root.
QString parentFolderOf(const QString &path);

}  // namespace quorl
