#pragma once

// The Git commands and reads a repository page runs on its worktree, bound to the Git service and
// the repository when asked for. A plain value: actions capture a copy and run it later, after the
// page may have gone; a command whose service has closed fails with the service's closed error.

#include "core/git/account_profile.h"
#include "core/git/git_model.h"
#include "core/git/git_transport.h"
#include "core/workflows/partial_conversion.h"
#include "core/workflows/workflow_plan.h"
#include "core/workflows/workflow_records.h"
#include "core/workflows/worktree_health.h"
#include "core/workflows/worktree_removal.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorl {

class GitPrompts;
class GitService;
class GitWorkspace;
class RepositoryBackups;

// The Git commands of a workspace outside any repository.
struct WorkspaceGit {
    // Whether workspace is there with its Git service.
    static bool available(const GitWorkspace *workspace);
    static QCoro::Task<GitRepository> clone(GitWorkspace &workspace, QString source, QString target, bool partial,
                                            std::optional<GitTransport> transport);
    // The service's prompt bridge; none without a service or a bridge.
    static GitPrompts *prompts(const GitWorkspace *workspace);
    // The transport of the workspace for path, found right before a remote command; none without
    // the workspace.
    static QCoro::Task<std::optional<GitTransport>> transportFor(QPointer<GitWorkspace> workspace, QString workspaceId,
                                                                 QString path);
};

class RepositoryGit {
public:
    RepositoryGit(GitService *service, GitRepository repository);

    const GitRepository &repository() const { return _repository; }
    // Whether the service is still there.
    bool available() const { return !_service.isNull(); }
    // The same commands on another repository of the same service (a worktree beside this one).
    RepositoryGit on(GitRepository other) const;
    // Opens the repository at path with the same service.
    QCoro::Task<GitRepository> open(QString path) const;

    // ---- reads ----
    QCoro::Task<QString> commitMessage(QString commit) const;
    QCoro::Task<QList<GitChange>> commitChanges(GitCommit commit) const;
    // The commit whose id starts with id, as a list of at most one.
    QCoro::Task<QList<GitCommit>> findCommit(QString id) const;
    QCoro::Task<bool> reaches(QString commit, QString ancestor) const;
    QCoro::Task<GitPullState> pullPreflight() const;
    QCoro::Task<GitSnapshot> snapshot() const;
    QCoro::Task<int> unreferencedHeadCommits() const;
    QCoro::Task<QStringList> ignoredFiles() const;
    QCoro::Task<WorktreeHealth> worktreeHealth(QString path) const;
    QCoro::Task<BranchDeletionPreview> previewBranchDeletion(QString branch) const;
    QCoro::Task<QString> previewPrune() const;
    QCoro::Task<QList<StrandedHead>> strandedHeads() const;
    QCoro::Task<LighterAnalysis> analyzeLighter() const;

    // ---- writes ----
    QCoro::Task<> commit(QString message, std::optional<AccountProfile> identity, bool amend) const;
    QCoro::Task<> remote(QString operation, std::optional<GitTransport> transport,
                         std::optional<QString> expectedBranch = std::nullopt,
                         std::optional<QString> expectedHead = std::nullopt) const;
    QCoro::Task<WorkflowPlan> prepareWorkflow(QStringList refs = {}) const;
    QCoro::Task<> checkout(QString branch, bool create = false, std::optional<QString> expectedBranch = std::nullopt,
                           std::optional<QString> expectedHead = std::nullopt) const;
    QCoro::Task<> switchDetached(QString commit, std::optional<QString> expectedBranch,
                                 std::optional<QString> expectedHead) const;
    QCoro::Task<> addWorktree(QString folder, QString branch, bool create) const;
    QCoro::Task<> addDetachedWorktree(QString folder, QString commit) const;
    QCoro::Task<> branchFromCommit(QString name, QString reference, WorkflowPlan plan) const;
    QCoro::Task<> createTrackingBranch(RepositoryBackups &backups, QString name, QString remoteRef,
                                       WorkflowPlan plan) const;
    QCoro::Task<> deleteBranch(QString branch, WorkflowPlan plan, bool unmerged) const;
    QCoro::Task<> renameBranch(QString branch, QString newName, WorkflowPlan plan) const;
    QCoro::Task<> setUpstream(QString branch, QString upstream, WorkflowPlan plan) const;
    QCoro::Task<> unsetUpstream(QString branch, WorkflowPlan plan) const;
    QCoro::Task<> removeWorktree(RepositoryBackups &backups, GitWorktree worktree, WorkflowPlan plan,
                                 bool changesConfirmed, bool ignoredConfirmed) const;
    QCoro::Task<> pruneWorktrees(QString preview) const;
    QCoro::Task<LighterResult> makeLighter(std::function<void(LighterStep)> onStep,
                                           std::optional<GitTransport> transport) const;

private:
    GitService &_require() const;

    QPointer<GitService> _service;
    GitRepository _repository;
};

}  // namespace quorl
