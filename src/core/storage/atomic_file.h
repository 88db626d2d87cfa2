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

// Reads a whole file. More than maxBytes fails with FileSystemError "The file is too large".
QByteArray readWholeFile(const QString &path, qint64 maxBytes = qint64(1) << 32);

// The whole file, or none when it does not exist (ENOENT, or a path component that is not a folder).
std::optional<QByteArray> readWholeFileIfExists(const QString &path, qint64 maxBytes = qint64(1) << 32);

// Writes data to a new file at path in place of whatever stands there: an earlier file or link of
// that name is removed first, never followed. The file gets mode (0600 by default) and is flushed
// to disk before this returns. A failure may leave a partial file behind for the caller to remove.
void writeNewFileFlushed(const QString &path, QByteArrayView data, mode_t mode = 0600);

// Renames from over to (one step within one file system) and flushes the folder.
void renameFile(const QString &from, const QString &to);

// Removes a file (or link); false when there was none.
bool removeFileIfExists(const QString &path);

// Creates a folder with mode 0700 (and its missing parents, also 0700); an existing folder is kept.
void makePrivateFolder(const QString &path);

// A new private temporary folder (mkdtemp) below parent, named prefix + random characters.
QString makeTemporaryFolder(const QString &parent, const QString &prefix);

// The folder holding path: "." for a bare name, "/" for an entry of the root.
QString parentFolderOf(const QString &path);

}  // namespace quorl
