#pragma once

// Staging and unstaging whole changes, and throwing away unstaged and untracked changes of a
// worktree from a plan frozen when the user confirmed them.

#include "core/git/git_model.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace quorl {

class ChangeActions;
class GitService;

// What a discard confirmation showed: the worktree, the reviewed changes in the caller's order and
// a SHA-256 over the index entries and working files of their paths. Held in memory only.
class DiscardChangesPlan {
public:
    const QString &path() const { return _path; }
    const QList<GitChange> &changes() const { return _changes; }
    const QString &fingerprint() const { return _fingerprint; }

    bool operator==(const DiscardChangesPlan &) const = default;

private:
    friend class ChangeActions;
    DiscardChangesPlan(QString path, QList<GitChange> changes, QString fingerprint)
        : _path(std::move(path)), _changes(std::move(changes)), _fingerprint(std::move(fingerprint))
    {
    }

    QString _path;
    QList<GitChange> _changes;
    QString _fingerprint;
};

class ChangeActions {
public:
    ChangeActions() = delete;

    // Stages unstaged, untracked and conflicted changes (both paths of a rename) with "add", one
    // write action announced whatever its end. An empty list runs nothing.
    static QCoro::Task<> stageChanges(GitService &service, GitRepository repository, QList<GitChange> changes);
    // Takes staged changes out of the index ("reset HEAD", or "rm --cached" before the first
    // commit); working files are never touched. An empty list runs nothing.
    static QCoro::Task<> unstageChanges(GitService &service, GitRepository repository, QList<GitChange> changes);

    // The plan of a discard confirmation, in a read turn of the repository's queue: every change
    // must be unstaged or untracked, still current, and a file, a link or nothing on disk.
    static QCoro::Task<DiscardChangesPlan> prepareDiscardChanges(GitService &service, GitRepository repository,
                                                                 QList<GitChange> changes);
    // Restores, deletes and removes from the index what the plan names, as one write action, only
    // while the plan's fingerprint holds before and after the recovery backup.
    static QCoro::Task<> discardChanges(GitService &service, GitRepository repository, DiscardChangesPlan plan);

    // The NUL-terminated path bytes handed to Git's "--pathspec-from-file=- --pathspec-file-nul".
    static QByteArray pathInput(const QStringList &paths);

private:
    static QCoro::Task<DiscardChangesPlan> prepareSteps(QPointer<GitService> self, GitRepository repository,
                                                        QList<GitChange> changes);
};

}  // namespace quorl
