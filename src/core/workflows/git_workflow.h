#pragma once

// The reviewed workflow operations on a GitService: commit resolution and the guard that keeps
// commits only a detached HEAD reaches before HEAD leaves them.

#include "core/git/git_model.h"

#include <QString>

#include <QCoroTask>

namespace quorl {

class GitService;

class GitWorkflow {
public:
    GitWorkflow() = delete;

    // The full commit id that reference names. A reference that is blank after trimming or holds a
    // NUL character fails with "Choose a commit or full reference."; one that names no commit fails
    // with Git's own sentence. Takes no lock.
    static QCoro::Task<QString> resolveCommit(GitService &service, GitRepository repository, QString reference);

    // How many commits only HEAD reaches (no branch, tag or remote-tracking branch); 0 on a branch
    // and for an unborn HEAD. Takes no lock.
    static QCoro::Task<int> unreferencedHeadCommits(GitService &service, GitRepository repository);

    // Before HEAD leaves for target (a branch name or a short commit id): false when HEAD holds no
    // commit of its own; with backups on, a backup that keeps them and true; with backups off, a
    // GitFailure that names the count. The caller holds the repository's write order.
    static QCoro::Task<bool> keepDetachedCommits(GitService &service, GitRepository repository, QString target);
};

}  // namespace quorl
