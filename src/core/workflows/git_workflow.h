#pragma once

// The reviewed workflow operations on a GitService: plans taken at review and the guarded runner
// that acts only while a plan still holds, the unfinished merge, rebase, cherry-pick and revert
// with continue, abort and skip, and the guard that keeps commits only a detached HEAD reaches
// before HEAD leaves them, with the switch's backup.

#include "core/git/git_model.h"
#include "core/git/git_snapshot.h"
#include "core/git/git_transport.h"
#include "core/workflows/conflict_versions.h"
#include "core/workflows/workflow_plan.h"
#include "core/workflows/workflow_records.h"
#include "core/workflows/worktree_removal.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quorl {

class GitService;
class RepositoryBackups;

class GitWorkflow {
public:
    GitWorkflow() = delete;

    // ---- plans and the guarded runner ----

    // The plan of a review, taken in a read turn of the repository's queue: refused while a saved
    // pull awaits review; the fingerprint, then each named reference resolved in order.
    static QCoro::Task<WorkflowPlan> prepareWorkflow(GitService &service, GitRepository repository,
                                                     QStringList refs = {});

    // ---- unfinished operations ----

    // The operation whose marker stands in the worktree's Git folder (a rebase first); none when
    // idle. Takes no lock.
    static QCoro::Task<std::optional<GitOperation>> operation(GitService &service, GitRepository repository);
    // Merges, rebases onto, cherry-picks or reverts the target as a reviewed action. An ignored
    // file or folder that the target's tree would overwrite refuses it. A stop on conflicts fails
    // with Git's sentence and leaves the operation unfinished.
    static QCoro::Task<> integrate(GitService &service, GitRepository repository, GitOperation operation,
                                   QString target, WorkflowPlan plan);
    // Continues (abort false) or aborts the unfinished operation as a reviewed action.
    static QCoro::Task<> finishOperation(GitService &service, GitRepository repository, WorkflowPlan plan, bool abort);
    // Skips the current commit of an unfinished rebase, cherry-pick or revert as a reviewed action.
    static QCoro::Task<> skipOperationStep(GitService &service, GitRepository repository, WorkflowPlan plan);

    // ---- conflicts (conflict_resolution.cpp) ----

    // The versions of one conflicted path with a fresh plan, in a read turn of the queue.
    static QCoro::Task<ConflictVersions> conflictVersions(GitService &service, GitRepository repository, QString path);
    // Writes the resolution as a reviewed action: a side's bytes with chosenStage 2 or 3, edited
    // bytes without, no bytes to delete the file; a submodule takes no bytes and a chosen side.
    static QCoro::Task<> resolveConflict(GitService &service, GitRepository repository, ConflictVersions versions,
                                         std::optional<QByteArray> resolution, std::optional<int> chosenStage);

    // ---- detached commits ----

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

    // ---- stashes, remotes and comparison (stash_actions.cpp) ----

    // Newest first. A listing that is not UTF-8 fails with a FormatError. Takes no lock.
    static QCoro::Task<QList<StashEntry>> stashes(GitService &service, GitRepository repository);
    // The configured remotes. Takes no lock.
    static QCoro::Task<QStringList> remoteNames(GitService &service, GitRepository repository);
    // Saves every local change, untracked files included, under message ("quorl saved changes"
    // when empty) as a reviewed action; refused during an unfinished operation or with conflicts,
    // and when nothing was saved.
    static QCoro::Task<> createStash(GitService &service, GitRepository repository, QString message,
                                     WorkflowPlan plan);
    // Applies the stash by its commit id (index too) on a clean checkout as a reviewed action; with
    // pop, then drops the entry that holds that commit now, unless the stack moved under it.
    static QCoro::Task<> applyStash(GitService &service, GitRepository repository, StashEntry entry,
                                    WorkflowPlan plan, bool pop = false);
    // The files that differ from the first to the second commit, renames found. Takes no lock.
    static QCoro::Task<QList<GitChange>> compareChanges(GitService &service, GitRepository repository,
                                                        QString first, QString second);

    // ---- branches and upstreams (branch_actions.cpp); reviewed actions without a backup ----

    static QCoro::Task<> branchFromCommit(GitService &service, GitRepository repository, QString name,
                                          QString reference, WorkflowPlan plan);
    // upstream: a remote-tracking reference ("refs/remotes/...") that resolves to a commit.
    static QCoro::Task<> setUpstream(GitService &service, GitRepository repository, QString branch,
                                     QString upstream, WorkflowPlan plan);
    static QCoro::Task<> unsetUpstream(GitService &service, GitRepository repository, QString branch,
                                       WorkflowPlan plan);
    // A new branch that tracks remoteRef, switched to; detached-only commits are kept first, else
    // the backup "Before tracking branch" is taken.
    static QCoro::Task<> createTrackingBranch(GitService &service, RepositoryBackups &backups,
                                              GitRepository repository, QString name, QString remoteRef,
                                              WorkflowPlan plan);
    // Pushes the current branch to the same name on remote and makes that its upstream.
    static QCoro::Task<> firstPush(GitService &service, GitRepository repository, QString remote, WorkflowPlan plan,
                                   std::optional<GitTransport> transport);
    // The plan must have pinned "refs/heads/" + branch.
    static QCoro::Task<> renameBranch(GitService &service, GitRepository repository, QString branch,
                                      QString newName, WorkflowPlan plan);
    // Takes no lock.
    static QCoro::Task<BranchDeletionPreview> previewBranchDeletion(GitService &service, GitRepository repository,
                                                                    QString branch);
    // The plan must have pinned "refs/heads/" + branch; an unmerged branch only with unmerged.
    static QCoro::Task<> deleteBranch(GitService &service, GitRepository repository, QString branch,
                                      WorkflowPlan plan, bool unmerged);
    // Fails with "Choose a configured remote." unless remote is configured.
    static QCoro::Task<> _remoteExists(GitService &service, GitRepository repository, QString remote);

    // ---- worktree removal and pruning (worktree_removal.cpp) ----

    // The worktree's ignored files, sorted by code units. Takes no lock.
    static QCoro::Task<QStringList> ignoredFiles(GitService &service, GitRepository repository);
    // Removes a linked worktree with Git, run from repository (the caller's open worktree), as a
    // reviewed action on plan, which was prepared on the worktree to remove. Local changes,
    // ignored files and commits only its detached HEAD reaches are first kept in a verified
    // backup; changesConfirmed and ignoredConfirmed say that the user was told of the changes and
    // of the ignored files. The main, the caller's own and a locked worktree are refused.
    static QCoro::Task<> removeWorktree(GitService &service, RepositoryBackups &backups, GitRepository repository,
                                        GitWorktree worktree, WorkflowPlan plan, bool changesConfirmed,
                                        bool ignoredConfirmed);
    // What Git's prune dry run prints, standard output then standard error, trimmed. Takes no lock.
    static QCoro::Task<QString> previewPrune(GitService &service, GitRepository repository);
    // The prunable, unlocked worktrees whose detached HEAD holds commits of its own, in Git's
    // order. Takes no lock.
    static QCoro::Task<QList<StrandedHead>> strandedHeads(GitService &service, GitRepository repository);
    // Prunes Git's records of missing worktrees, as one write action, only while the dry run still
    // prints the reviewed preview and no stranded HEAD would be lost; announced when it succeeded.
    static QCoro::Task<> pruneWorktrees(GitService &service, GitRepository repository, QString preview);

    // ---- transport diagnostics (transport_diagnostics.cpp) ----

    // A plain-text report of how remote would be reached, its credentials never shown; the
    // access test (the only network command) runs only with testAccess. Changes nothing.
    static QCoro::Task<QString> transportDiagnostics(GitService &service, GitRepository repository, QString remote,
                                                     std::optional<GitTransport> transport, bool testAccess = false);

private:
    // ---- the guarded runner and the checks of reviewed actions ----

    // Runs action as one write action, only while the plan holds: the saved-pull guard, the plan
    // checked, the recovery backup (with backUp) under reason, the plan checked again, then the
    // action. A refusal before the action changes nothing and posts nothing; once the action ran,
    // its repository is posted on changes whether it succeeded or failed. Everything the action
    // does runs inside this turn: it must never enter the repository's queue again.
    static QCoro::Task<> _workflow(GitService &service, GitRepository repository, WorkflowPlan plan, QString reason,
                                   std::function<QCoro::Task<>()> action, bool backUp = true);
    // Fails with "The checkout changed while reviewing this action. Review it again." when the
    // path or the fingerprint differ, with "The target reference changed. Review it again." when a
    // named reference resolves to another commit. Takes no lock.
    static QCoro::Task<> _validatePlan(GitService &service, GitRepository repository, WorkflowPlan plan);

    // Making a clone lighter refuses while an operation is unfinished, through _idle.
    friend class PartialConversion;

    // Fails unless no operation is unfinished, no conflict is left and, with clean, nothing at
    // all has changed. Takes no lock.
    static QCoro::Task<> _idle(GitService &service, GitRepository repository, bool clean = true);

    // The inner steps that run these checks (workflow_runner.cpp, branch_actions.cpp,
    // stash_actions.cpp, git_operation.cpp).
    static QCoro::Task<> _guardedSteps(QPointer<GitService> self, GitRepository repository, WorkflowPlan plan,
                                       QString reason, std::function<QCoro::Task<>()> action, bool backUp);
    static QCoro::Task<> _reviewed(GitService &service, GitRepository repository, WorkflowPlan plan,
                                   std::function<QCoro::Task<>(QPointer<GitService>)> steps);
    static QCoro::Task<> _trackingSteps(QPointer<GitService> self, QPointer<RepositoryBackups> store,
                                        GitRepository repository, QString name, QString remoteRef, WorkflowPlan plan);
    static QCoro::Task<> _renameSteps(QPointer<GitService> self, GitRepository repository, QString branch,
                                      QString newName, WorkflowPlan plan);
    static QCoro::Task<> _createStashSteps(QPointer<GitService> self, GitRepository repository, QString message);
    static QCoro::Task<> _applyStashSteps(QPointer<GitService> self, GitRepository repository, StashEntry entry,
                                          bool pop);
    static QCoro::Task<> _integrateSteps(QPointer<GitService> self, GitRepository repository, GitOperation operation,
                                         QString target);
    static QCoro::Task<> _finishSteps(QPointer<GitService> self, GitRepository repository, bool abort);
    static QCoro::Task<> _removeSteps(QPointer<GitService> self, QPointer<RepositoryBackups> store,
                                      GitRepository repository, GitRepository worktree, QString path, WorkflowPlan plan,
                                      bool changesConfirmed, bool ignoredConfirmed);

    // "status" with arguments in the worktree, parsed on the background pool.
    static QCoro::Task<ParsedStatus> _readStatus(QPointer<GitService> self, GitRepository repository,
                                                 QStringList arguments);
    // Git's count of the commits that head reaches and no branch, tag or remote-tracking branch
    // does, trimmed; with optional, empty when Git fails. The head goes on standard input.
    static QCoro::Task<QString> _headOnlyCount(QPointer<GitService> self, QString folder, QString head,
                                               bool optional);
};

}  // namespace quorl
