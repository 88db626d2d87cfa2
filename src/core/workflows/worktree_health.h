#pragma once

// What one worktree holds that exists nowhere else, and how long it has been left alone: read-only
// Git reads outside the repository's action queue, summed up in a plain value.

#include "core/platform/time.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quorl {

class GitService;

struct DefaultBranch {
    QString remote;
    QString branch;

    // "refs/remotes/<remote>/<branch>".
    QString ref() const;

    bool operator==(const DefaultBranch &) const = default;
};

struct WorktreeHealth {
    // At most this many paths are kept in each list and examined on disk.
    static constexpr int pathLimit = 200;

    QString path;
    bool detached = false;
    std::optional<QString> branch;
    std::optional<qint64> unpushed;
    bool hasRemotes = false;
    qint64 changedCount = 0;
    QStringList changedPaths;
    std::optional<DefaultBranch> defaultBranch;
    QStringList ownPaths;
    qint64 ownPathCount = 0;
    std::optional<Micros> lastCommit;
    std::optional<Micros> lastChange;

    // The branch, else the folder's last non-empty segment, else the path.
    QString name() const;
    // The later of lastCommit and lastChange.
    std::optional<Micros> lastActivity() const;
    // Left alone for 3 days when clean, for 1 hour with changes; never while active.
    bool forgotten(Micros now, bool active) const;

    bool operator==(const WorktreeHealth &) const = default;
};

class WorktreeHealthReads {
public:
    // Fails with the service's GitFailure only when the status read fails.
    static QCoro::Task<WorktreeHealth> worktreeHealth(GitService &service, QString path);
    static QCoro::Task<std::optional<DefaultBranch>> defaultBranch(GitService &service, QString path);
    // The same from the output of `git remote` read already.
    static QCoro::Task<std::optional<DefaultBranch>> defaultBranchAmong(GitService &service, QString path,
                                                                        QString remotes);

    // The paths of `git status --porcelain=v2 -z` output, submodules left out, in first-seen order.
    static QStringList changedPaths(const QByteArray &status);
    // The paths of `git diff --raw -z` output, submodules left out, in first-seen order.
    static QStringList rawDiffPaths(const QByteArray &diff);
};

}  // namespace quorl
