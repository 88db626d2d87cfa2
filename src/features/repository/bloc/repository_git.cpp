/*
 * Turns calls on a small value, a service pointer plus a repository, into calls on the Git service
 * or on the workflow functions built over it. The bound repository is filled in where the target
 * takes one, and arguments are otherwise handed on without being judged here. RepositoryGit's
 * commands fetch the service through _require() at the moment of the call, so a copy captured long
 * ago still meets the current state of the service. These commands are plain functions that return
 * the callee's task, not coroutines, so an error raised by _require() leaves the call itself; a
 * caller that wants to catch it must have the call, not just the co_await, inside its try block.
 */
#include "features/repository/bloc/repository_git.h"

#include "core/git/git_service.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "core/workflows/git_workflow.h"

namespace quorl {

// A workspace can exist without a service, so both are tested; a null workspace gives false.
bool WorkspaceGit::available(const GitWorkspace *workspace) { return workspace && workspace->service(); }

// Not a coroutine: without a service the closed error is thrown from the call, before there is a
// task to await.
QCoro::Task<GitRepository> WorkspaceGit::clone(GitWorkspace &workspace, QString source, QString target, bool partial,
                                               std::optional<GitTransport> transport)
{
    GitService *service = workspace.service();
    if (!service)
        std::rethrow_exception(GitWorkspace::closedError());
    return service->clone(std::move(source), std::move(target), partial, std::move(transport));
}

// A coroutine that owns its guarded pointer and both strings, so they stay in its frame while the
// inner task runs. A workspace that has gone gives no transport instead of an error, unlike
// clone().
QCoro::Task<std::optional<GitTransport>> WorkspaceGit::transportFor(QPointer<GitWorkspace> workspace,
                                                                    QString workspaceId, QString path)
{
    if (!workspace)
        co_return std::nullopt;
    QCoro::Task<std::optional<GitTransport>> finding = workspace->transportFor(workspaceId, path);
    co_return co_await finding;
}

// Both steps may give null, first for the workspace and then for its service, and either ends in a
// null result.
GitPrompts *WorkspaceGit::prompts(const GitWorkspace *workspace)
{
    GitService *service = workspace ? workspace->service() : nullptr;
    return service ? service->prompts() : nullptr;
}

// The service is kept in a QPointer, which turns null when the service is destroyed. A null
// service is accepted here and first matters when a command is called.
RepositoryGit::RepositoryGit(GitService *service, GitRepository repository)
    : _service(service), _repository(std::move(repository))
{
}

// The one gate to the service for the commands below. Dereferencing _service directly would skip
// the check for a service that has gone.
GitService &RepositoryGit::_require() const { return requireOwner(_service); }

// Does not go through _require(): with the service gone this still returns a value, whose
// available() is false.
RepositoryGit RepositoryGit::on(GitRepository other) const { return RepositoryGit(_service.data(), std::move(other)); }

// The opened repository is only returned; this value stays bound to its own. Pass the result to
// on() to run commands there.
QCoro::Task<GitRepository> RepositoryGit::open(QString path) const { return _require().open(std::move(path)); }

QCoro::Task<QString> RepositoryGit::commitMessage(QString commit) const
{
    return _require().commitMessage(_repository, std::move(commit));
}

QCoro::Task<QList<GitChange>> RepositoryGit::commitChanges(GitCommit commit) const
{
    return _require().commitChanges(_repository, std::move(commit));
}

// Searches the log by hash with a limit of 1. For id "3f2a" the search is {hash, "3f2a"}, and the
// list holds one commit or, without a match, none, so callers must test for empty before taking
// the first.
QCoro::Task<QList<GitCommit>> RepositoryGit::findCommit(QString id) const
{
    const CommitSearch search{CommitSearchField::hash, std::move(id)};
    return _require().log(_repository, 1, std::nullopt, search);
}

QCoro::Task<bool> RepositoryGit::reaches(QString commit, QString ancestor) const
{
    return _require().reaches(_repository, std::move(commit), std::move(ancestor));
}

QCoro::Task<GitPullState> RepositoryGit::pullPreflight() const { return _require().pullPreflight(_repository); }

QCoro::Task<GitSnapshot> RepositoryGit::snapshot() const { return _require().snapshot(_repository); }

QCoro::Task<int> RepositoryGit::unreferencedHeadCommits() const
{
    return GitWorkflow::unreferencedHeadCommits(_require(), _repository);
}

QCoro::Task<QStringList> RepositoryGit::ignoredFiles() const
{
    return GitWorkflow::ignoredFiles(_require(), _repository);
}

// Looks at the path given, not at the bound repository, so a worktree elsewhere can be examined
// without on().
QCoro::Task<WorktreeHealth> RepositoryGit::worktreeHealth(QString path) const
{
    return WorktreeHealthReads::worktreeHealth(_require(), std::move(path));
}

QCoro::Task<BranchDeletionPreview> RepositoryGit::previewBranchDeletion(QString branch) const
{
    return GitWorkflow::previewBranchDeletion(_require(), _repository, std::move(branch));
}

QCoro::Task<QString> RepositoryGit::previewPrune() const { return GitWorkflow::previewPrune(_require(), _repository); }

QCoro::Task<QList<StrandedHead>> RepositoryGit::strandedHeads() const
{
    return GitWorkflow::strandedHeads(_require(), _repository);
}

QCoro::Task<LighterAnalysis> RepositoryGit::analyzeLighter() const
{
    return PartialConversion::analyzeLighter(_require(), _repository);
}

QCoro::Task<> RepositoryGit::commit(QString message, std::optional<AccountProfile> identity, bool amend) const
{
    return _require().commit(_repository, std::move(message), std::move(identity), amend);
}

// The expected branch and head travel with the command, so the comparison is left to the service;
// nullopt is passed on when the caller expects nothing in particular.
QCoro::Task<> RepositoryGit::remote(QString operation, std::optional<GitTransport> transport,
                                    std::optional<QString> expectedBranch, std::optional<QString> expectedHead) const
{
    return _require().remote(_repository, std::move(operation), std::move(transport), std::move(expectedBranch),
                             std::move(expectedHead));
}

// Comes before the branch and worktree changes below that take a WorkflowPlan. They take it by
// value and move it on, so a caller that needs its plan afterwards must pass a copy.
QCoro::Task<WorkflowPlan> RepositoryGit::prepareWorkflow(QStringList refs) const
{
    return GitWorkflow::prepareWorkflow(_require(), _repository, std::move(refs));
}

QCoro::Task<> RepositoryGit::checkout(QString branch, bool create, std::optional<QString> expectedBranch,
                                      std::optional<QString> expectedHead) const
{
    return _require().checkout(_repository, std::move(branch), create, std::move(expectedBranch),
                               std::move(expectedHead));
}

QCoro::Task<> RepositoryGit::switchDetached(QString commit, std::optional<QString> expectedBranch,
                                            std::optional<QString> expectedHead) const
{
    return _require().switchDetached(_repository, std::move(commit), std::move(expectedBranch),
                                     std::move(expectedHead));
}

QCoro::Task<> RepositoryGit::addWorktree(QString folder, QString branch, bool create) const
{
    return _require().addWorktree(_repository, std::move(folder), std::move(branch), create);
}

QCoro::Task<> RepositoryGit::addDetachedWorktree(QString folder, QString commit) const
{
    return _require().addDetachedWorktree(_repository, std::move(folder), std::move(commit));
}

QCoro::Task<> RepositoryGit::branchFromCommit(QString name, QString reference, WorkflowPlan plan) const
{
    return GitWorkflow::branchFromCommit(_require(), _repository, std::move(name), std::move(reference),
                                         std::move(plan));
}

// The backups are borrowed by reference and not held by this value, so the caller must keep them
// alive until the task has finished.
QCoro::Task<> RepositoryGit::createTrackingBranch(RepositoryBackups &backups, QString name, QString remoteRef,
                                                  WorkflowPlan plan) const
{
    return GitWorkflow::createTrackingBranch(_require(), backups, _repository, std::move(name), std::move(remoteRef),
                                             std::move(plan));
}

QCoro::Task<> RepositoryGit::deleteBranch(QString branch, WorkflowPlan plan, bool unmerged) const
{
    return GitWorkflow::deleteBranch(_require(), _repository, std::move(branch), std::move(plan), unmerged);
}

QCoro::Task<> RepositoryGit::renameBranch(QString branch, QString newName, WorkflowPlan plan) const
{
    return GitWorkflow::renameBranch(_require(), _repository, std::move(branch), std::move(newName), std::move(plan));
}

QCoro::Task<> RepositoryGit::setUpstream(QString branch, QString upstream, WorkflowPlan plan) const
{
    return GitWorkflow::setUpstream(_require(), _repository, std::move(branch), std::move(upstream), std::move(plan));
}

QCoro::Task<> RepositoryGit::unsetUpstream(QString branch, WorkflowPlan plan) const
{
    return GitWorkflow::unsetUpstream(_require(), _repository, std::move(branch), std::move(plan));
}

// Both confirmations are forwarded as given; nothing is asked or checked at this level. As in
// createTrackingBranch(), the backups must outlive the task.
QCoro::Task<> RepositoryGit::removeWorktree(RepositoryBackups &backups, GitWorktree worktree, WorkflowPlan plan,
                                            bool changesConfirmed, bool ignoredConfirmed) const
{
    return GitWorkflow::removeWorktree(_require(), backups, _repository, std::move(worktree), std::move(plan),
                                       changesConfirmed, ignoredConfirmed);
}

QCoro::Task<> RepositoryGit::pruneWorktrees(QString preview) const
{
    return GitWorkflow::pruneWorktrees(_require(), _repository, std::move(preview));
}

// The callback moves into the conversion, so whatever it captures must stay valid for as long as
// the task may report steps.
QCoro::Task<LighterResult> RepositoryGit::makeLighter(std::function<void(LighterStep)> onStep,
                                                      std::optional<GitTransport> transport) const
{
    return PartialConversion::makeLighter(_require(), _repository, std::move(onStep), std::move(transport));
}

}  // namespace quorl
