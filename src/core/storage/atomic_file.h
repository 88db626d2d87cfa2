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

// Creates a folder with mode 0700 (and its missing parents, also 0700); an existing folder is kept.
void makePrivateFolder(const QString &path);

// A new private temporary folder (mkdtemp) below parent, named prefix + random characters.
QString makeTemporaryFolder(const QString &parent, const QString &prefix);

}  // namespace quorl
