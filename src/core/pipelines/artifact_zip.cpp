/*
 * Runs the strict ZIP reader in background jobs for two sources, bytes already in memory and a
 * file on disk, and holds the helpers that name and write a saved ZIP. Both reading coroutines
 * move their input into the job, await its outcome and unpack that with take(), so a caller gets a
 * complete set of files or an exception.
 */
#include "core/pipelines/artifact_zip.h"

#include "core/platform/background.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"

#include <QCoroFuture>

namespace quorl {

using namespace Qt::StringLiterals;

QCoro::Task<ArtifactFiles> readArtifactArchiveInBackground(QByteArray bytes)
{
    // The lambda captures nothing and takes its input by value, so the job shares no state with
    // the caller.
    const auto read = [](QByteArray input) { return readArtifactArchive(input); };
    QFuture<BackgroundOutcome<ArtifactFiles>> future = startInBackground(read, std::move(bytes));
    BackgroundOutcome<ArtifactFiles> outcome = co_await future;
    co_return outcome.take();
}

QCoro::Task<ArtifactFiles> readComparisonZip(QString path)
{
    // One byte past the limit tells an oversized file without trusting its length beforehand.
    const auto read = [](QString file) {
        const QByteArray bytes = readFilePrefix(file, ArtifactArchiveLimits::inputBytes + 1);
        // A file of exactly 67108864 bytes passes; one byte more is refused before any parsing.
        if (bytes.size() > ArtifactArchiveLimits::inputBytes)
            throw FormatError(u"Comparison ZIP exceeds 64 MiB"_s);
        return readArtifactArchive(bytes);
    };
    QFuture<BackgroundOutcome<ArtifactFiles>> future = startInBackground(read, std::move(path));
    BackgroundOutcome<ArtifactFiles> outcome = co_await future;
    co_return outcome.take();
}

QString artifactZipFileName(const QString &name)
{
    QString out;
    out.reserve(name.size() + 4);
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // "build #1" becomes "build__1.zip". The test is per UTF-16 unit, so a character made of
        // two units gives two underscores.
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                          u == u'_' || u == u'.' || u == u'-';
        out.append(kept ? c : u'_');
    }
    return out + u".zip"_s;
}

void saveArtifactZip(const QString &path, QByteArrayView bytes)
{
    writeFileAtomically(path, bytes, 0644);
}

}  // namespace quorl
