#pragma once

// The reviewed workflow operations on a GitService: the guard that keeps commits only a detached
// HEAD reaches before HEAD leaves them, with the switch's backup.

#include "core/git/git_model.h"

#include <QString>

#include <QCoroTask>

namespace quorl {

class GitService;
class RepositoryBackups;

class GitWorkflow {
public:
    GitWorkflow() = delete;

    // How many commits only HEAD reaches (no branch, tag or remote-tracking branch); 0 on a branch
    // and for an unborn HEAD. Takes no lock.
    static QCoro::Task<int> unreferencedHeadCommits(GitService &service, GitRepository repository);

    // Before HEAD leaves for target (a branch name or a short commit id): false when HEAD holds no
    // commit of its own; with backups on, a backup that keeps them and true; with backups off, a
    // GitFailure that names the count. The caller holds the repository's write order.
    static QCoro::Task<bool> keepDetachedCommits(GitService &service, RepositoryBackups &backups,
                                                 GitRepository repository, QString target);

    // The switches' guard (GitService::GuardHooks::beforeSwitch): the detached commits kept unless
    // the switch creates a branch, else the store's backup "Before switching to " and target.
    static QCoro::Task<> beforeSwitch(GitService &service, RepositoryBackups &backups, GitRepository repository,
                                      QString target, bool createsBranch);
};

}  // namespace quorl
