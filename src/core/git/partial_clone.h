#pragma once

// What a partial clone keeps on its promisor remote, found and downloaded on purpose. Reads run
// with lazy fetching off, so a read that needs a missing version fails with GitContentMissing;
// these operations find what is missing and download it in one bounded fetch with the right
// credentials before the operations that need it. In a full clone each of them ends after one
// file status (plus one Git read when the repository's configuration changed).

#include "core/git/git_model.h"
#include "core/git/git_service.h"
#include "core/git/git_transport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quorl {

class PartialClone : public QObject {
    Q_OBJECT

public:
    // "The Git service was closed before the partial-clone content was read."
    static std::exception_ptr closedError();

    // Builds a command's argument list for a rename option ("-M", or "-M100%" for exact renames).
    using ArgumentBuilder = std::function<QStringList(QString renameOption)>;

    // One entry of a raw diff; an id of only zeros stands for a side that does not exist.
    struct RawDiffEntry {
        QString before;
        QString after;
        QString status;

        bool operator==(const RawDiffEntry &) const = default;
    };

    // How many ids one rev-parse call resolves.
    static constexpr qsizetype nameBatch = 256;
    // Git 2.39 stops its batch check at the first missing object of a partial clone; past this
    // many such stops, the ids not checked yet all count as missing.
    static constexpr int missingStopLimit = 32;

    // The partial-clone operations of service, made on first use; they live and go with it.
    static PartialClone &of(GitService &service);

    // The promisor remote's name, or none for a full clone. Cached per common Git folder while the
    // repository's "config" file keeps its modification time.
    QCoro::Task<std::optional<QString>> promisorRemote(GitRepository repository);
    // The given ids (distinct, in order) that the repository lacks.
    QCoro::Task<QStringList> missingObjects(GitRepository repository, QStringList ids);
    // Downloads the missing ones of ids. transport: none takes the service's content transport.
    QCoro::Task<> ensureObjects(GitRepository repository, QStringList ids,
                                std::optional<GitTransport> transport = std::nullopt);
    // Downloads every missing object of those commits' checkouts.
    QCoro::Task<> ensureTrees(GitRepository repository, QStringList commits,
                              std::optional<GitTransport> transport = std::nullopt);
    // Downloads both versions of every file that differs between the commits.
    QCoro::Task<> ensureChanges(GitRepository repository, QString from, QString to);
    // Downloads both versions of every change (the index and the working tree are local).
    QCoro::Task<> ensureVersions(GitRepository repository, QList<GitChange> changes);
    // The ids of both sides of every file that differs between the commits (limited to paths when
    // some are given), without the all-zero ids.
    QCoro::Task<QStringList> pathVersions(GitRepository repository, QString from, QString to, QStringList paths);
    // Runs build("-M") in the worktree; when that needs content that is not downloaded, downloads
    // the rename candidates and runs it again; when that fails, runs build("-M100%").
    QCoro::Task<QByteArray> runWithRenames(GitRepository repository, ArgumentBuilder build, QString from, QString to,
                                           GitRunOptions options = {});

private:
    QCoro::Task<> _download(GitRepository repository, QString remote, QStringList ids,
                            std::optional<GitTransport> transport);
    friend class RenameCandidates;
    QCoro::Task<QList<RawDiffEntry>> _rawDiff(GitRepository repository, QString from, QString to, QStringList paths);
    // The new ids of added files, then the old ids of deleted ones; empty when either is missing.
    QCoro::Task<QStringList> _renameSources(GitRepository repository, QString from, QString to);
public:

    // "1 file version", otherwise the number and " file versions".
    static QString countText(qsizetype count);

private:
    explicit PartialClone(GitService &service);

    struct CachedRemote {
        qint64 modified = 0;  // nanoseconds since the epoch
        std::optional<QString> remote;
    };

    GitService &_service;
    QHash<QString, CachedRemote> _promisors;
};

// The raw diff and the rename candidates that a partial clone downloads before it looks for renames.
class RenameCandidates {
public:
    explicit RenameCandidates(PartialClone &partial) : _partial(partial) {}

    // The raw diff between the commits, limited to paths when some are given.
    QCoro::Task<QList<PartialClone::RawDiffEntry>> rawDiff(GitRepository repository, QString from, QString to,
                                                           QStringList paths)
    {
        return _partial._rawDiff(std::move(repository), std::move(from), std::move(to), std::move(paths));
    }
    // The new ids of added files, then the old ids of deleted ones; empty when either is missing.
    QCoro::Task<QStringList> of(GitRepository repository, QString from, QString to)
    {
        return _partial._renameSources(std::move(repository), std::move(from), std::move(to));
    }

private:
    PartialClone &_partial;
};

}  // namespace quorl
