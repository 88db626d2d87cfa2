#pragma once

// The Git access that all backup code shares: Git through the service with the repository's
// fsmonitor and hooks off, its output as text or NUL-separated records, and the sizes and bytes of
// blobs read in batches.

#include "core/git/git_bytes.h"
#include "core/git/git_service.h"
#include "core/git/record_ids.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quorl {

class RepositoryBackups;

class BackupGit {
public:
    // Called with one blob's id and bytes (valid only until the returned task ends).
    using ObjectCallback = std::function<QCoro::Task<>(QString id, QByteArrayView bytes)>;

    // owner: the store whose closing ends a batch read with its closed error.
    BackupGit(RepositoryBackups *owner, GitService *service) : _owner(owner), _service(service) {}

    // The defaults of run: no environment, no input, 128 MiB of output, not optional.
    static GitRunOptions options();
    // Git through the service with "-c core.fsmonitor=false" in front; standard output.
    QCoro::Task<QByteArray> run(QString folder, QStringList arguments, GitRunOptions options = BackupGit::options()) const;
    // run decoded as strict UTF-8, trailing white space removed.
    QCoro::Task<QString> text(QString folder, QStringList arguments, bool optional = false) const;
    // run decoded as strict UTF-8 and split at NUL characters, empty pieces dropped.
    QCoro::Task<QStringList> records(QString folder, QStringList arguments,
                                     std::optional<QByteArray> input = std::nullopt) const;
    // The size of each Git blob of a set of ids ("cat-file --batch-check").
    QCoro::Task<QHash<QString, qint64>> objectSizes(QString folder, QStringList ids,
                                                    std::optional<QString> gitDir = std::nullopt) const;
    // The same in the order of ids, an id asked more than once answered each time, with the same
    // checks and failures. The ids are given as Git reads them: each one's digits ended by "\n".
    QCoro::Task<QList<qint64>> objectSizeList(QString folder, QByteArray idLines,
                                              std::optional<QString> gitDir = std::nullopt) const;
    // Reads the blobs of a set of ids in batches of at most 8 MiB ("cat-file --batch") and awaits
    // callback for each, in the set's order; sizes gives each id's expected size.
    QCoro::Task<> readObjects(QString folder, QHash<QString, qint64> sizes, QStringList ids, ObjectCallback callback,
                              std::optional<QString> gitDir = std::nullopt) const;

    // Splits "cat-file --batch" output into its objects, byte-exactly, in the order of ids;
    // throws FormatError on any framing fault.
    static QList<QByteArrayView> splitBatchOutput(QByteArrayView output, const QStringList &ids,
                                                  const QHash<QString, qint64> &sizes);
    // Reads "cat-file --batch-check" output for the asked ids.
    static QHash<QString, qint64> parseBatchCheck(QByteArrayView output, const QStringList &ids);
    // The same as sizes in the order of ids.
    static QList<qint64> parseBatchCheckInOrder(QByteArrayView output, QByteArray idLines);

    // Reads "cat-file --batch-check" output a piece at a time, as Git writes it, as
    // parseBatchCheckInOrder reads it whole.
    class SizeListReader {
    public:
        // idLines: the asked ids, each ended by "\n".
        explicit SizeListReader(QByteArray idLines);
        void read(QByteArrayView piece);
        QList<qint64> finish();

    private:
        bool take(QByteArrayView line);

        gitbytes::PiecewiseItems _lines{'\n'};
        QByteArray _asked;
        qsizetype _askedCount = 0;
        qsizetype _askedAt = 0;  // the start of the line of the next id to answer
        QList<qint64> _sizes;
        std::optional<QByteArray> _rest;  // the output from the first line Git does not usually write on
    };

private:
    RepositoryBackups *_owner;
    GitService *_service;
};

}  // namespace quorl
