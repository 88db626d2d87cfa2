#pragma once

// What exists only in this clone: local branches and tags no tip of a remote reaches, stashes,
// worktrees with uncommitted changes or commits on no branch, and the backup pins. Read only.

#include "core/git/git_model.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quorl {

class GitService;

struct LocalRefWork {
    qint64 commits = 0;  // reachable from the ref and from no remote tip
    QString name;        // the short ref name

    bool operator==(const LocalRefWork &) const = default;
};

struct LocalWorktreeWork {
    std::optional<QString> branch;  // without "refs/heads/"; none when detached
    qint64 changes = 0;             // changed, renamed or copied, unmerged and untracked paths
    qint64 detached = 0;            // commits of a detached HEAD on no branch and no remote tip
    QString path;                   // as Git lists it

    bool operator==(const LocalWorktreeWork &) const = default;
};

struct LocalWork {
    // At most this many branches and this many tags are listed.
    static constexpr int refLimit = 200;

    QList<LocalRefWork> branches;
    QStringList stashes;
    QList<LocalRefWork> tags;
    QList<LocalWorktreeWork> worktrees;
    qint64 backups = 0;
    QList<LocalRefWork> deleted;  // filled by the conversion only

    bool isEmpty() const;

    bool operator==(const LocalWork &) const = default;
};

class LocalWorkReads {
public:
    // tips: the commits that count as the remote's branch tips; none reads them from the remote's
    // remote-tracking refs. Fails with the GitFailure of a ref or worktree listing.
    static QCoro::Task<LocalWork> localWork(GitService &service, GitRepository repository, QString remote,
                                            std::optional<QStringList> tips = std::nullopt);
    // How many commits commit reaches that none of tips reaches; 0 when Git cannot tell.
    static QCoro::Task<qint64> commitsNotReached(GitService &service, QString folder, QString commit,
                                                 QStringList tips);
};

}  // namespace quorl
