#pragma once

// The artifact dialog's work on whole ZIPs: reading one off the UI thread, opening a comparison ZIP
// from disk, and saving the downloaded one.

#include "core/pipelines/artifact_archive.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace quorl {

// readArtifactArchive in a one-off background job on its own copy of the bytes.
QCoro::Task<ArtifactFiles> readArtifactArchiveInBackground(QByteArray bytes);

// Reads a comparison ZIP from disk and its files, both in the background. A file over 64 MiB fails
// with the FormatError "Comparison ZIP exceeds 64 MiB"; a refused archive with the reader's CiFailure.
QCoro::Task<ArtifactFiles> readComparisonZip(QString path);

// The file name offered for saving an artifact: its name with every character other than ASCII
// letters, digits, "_", "." and "-" replaced by "_", followed by ".zip".
QString artifactZipFileName(const QString &name);

// Writes the ZIP whole at path: into a temporary sibling, flushed, then renamed over the target, so
// a write that fails leaves the file that was there. Failures throw FileSystemError.
void saveArtifactZip(const QString &path, QByteArrayView bytes);

}  // namespace quorl
