/*
 * Forwards the Git work of the workflow dialogs to the service, GitWorkflow, PartialStage and the
 * merge tools, adding the one repository this value was made for. The service is held by a
 * QPointer, which turns null when the service is destroyed. Calls that return a task go through
 * requireOwner first, while the plain merge-tool queries answer with nothing instead. prepare()
 * yields the WorkflowPlan that actions such as integrate() take, and conflictVersions() yields
 * what resolveConflict() and startMergeTool() take.
 */
#include "features/git_workflow/bloc/workflow_git.h"

#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/workflows/git_workflow.h"
#include "core/workflows/merge_tool_session.h"
#include "core/workflows/partial_stage.h"

namespace quorl {

// Service and repository are read from the model once and the model isn't kept, so a later switch
// there doesn't reach this object. A null model gives a null service and a default GitRepository.
WorkflowGit::WorkflowGit(const RepositoryModel *model)
    : _service(model ? model->service() : nullptr), _repository(model ? model->repository() : GitRepository())
{
}

WorkflowGit::WorkflowGit(GitService *service, GitRepository repository)
    : _service(service), _repository(std::move(repository))
{
}

std::exception_ptr WorkflowGit::closedError() { return GitService::closedError(); }

// Every call hands the coroutine its own copies: a step may outlive the value it was called on.

QCoro::Task<WorkflowPlan> WorkflowGit::prepare(QStringList refs) const
{
    // This is a plain function returning the callee's task, so requireOwner runs during the call
    // itself, before there is a task to await. The other task methods work the same way.
    return GitWorkflow::prepareWorkflow(requireOwner(_service), _repository, std::move(refs));
}

QCoro::Task<GitSnapshot> WorkflowGit::snapshot() const { return requireOwner(_service).snapshot(_repository); }

QCoro::Task<QString> WorkflowGit::diff(GitChange change) const
{
    return requireOwner(_service).diff(_repository, std::move(change));
}

QCoro::Task<QStringList> WorkflowGit::remoteNames() const
{
    return GitWorkflow::remoteNames(requireOwner(_service), _repository);
}

QCoro::Task<QList<StashEntry>> WorkflowGit::stashes() const
{
    return GitWorkflow::stashes(requireOwner(_service), _repository);
}

QCoro::Task<std::optional<GitOperation>> WorkflowGit::operation() const
{
    return GitWorkflow::operation(requireOwner(_service), _repository);
}

QCoro::Task<QList<GitChange>> WorkflowGit::compareChanges(QString from, QString to) const
{
    return GitWorkflow::compareChanges(requireOwner(_service), _repository, std::move(from), std::move(to));
}

QCoro::Task<ConflictVersions> WorkflowGit::conflictVersions(QString path) const
{
    return GitWorkflow::conflictVersions(requireOwner(_service), _repository, std::move(path));
}

QCoro::Task<QString> WorkflowGit::transportDiagnostics(QString remote, std::optional<GitTransport> transport,
                                                       bool testAccess) const
{
    return GitWorkflow::transportDiagnostics(requireOwner(_service), _repository, std::move(remote),
                                             std::move(transport), testAccess);
}

QCoro::Task<> WorkflowGit::firstPush(QString remote, WorkflowPlan plan, std::optional<GitTransport> transport) const
{
    return GitWorkflow::firstPush(requireOwner(_service), _repository, std::move(remote), std::move(plan),
                                  std::move(transport));
}

QCoro::Task<> WorkflowGit::setUpstream(QString branch, QString upstream, WorkflowPlan plan) const
{
    return GitWorkflow::setUpstream(requireOwner(_service), _repository, std::move(branch), std::move(upstream),
                                    std::move(plan));
}

// Unlike the other arguments, backups is handed on by reference, so the caller has to keep that
// store alive until the task has ended.
QCoro::Task<> WorkflowGit::createTrackingBranch(RepositoryBackups &backups, QString name, QString remoteRef,
                                                WorkflowPlan plan) const
{
    return GitWorkflow::createTrackingBranch(requireOwner(_service), backups, _repository, std::move(name),
                                             std::move(remoteRef), std::move(plan));
}

QCoro::Task<> WorkflowGit::branchFromCommit(QString name, QString reference, WorkflowPlan plan) const
{
    return GitWorkflow::branchFromCommit(requireOwner(_service), _repository, std::move(name), std::move(reference),
                                         std::move(plan));
}

QCoro::Task<> WorkflowGit::createStash(QString message, WorkflowPlan plan) const
{
    return GitWorkflow::createStash(requireOwner(_service), _repository, std::move(message), std::move(plan));
}

QCoro::Task<> WorkflowGit::applyStash(StashEntry entry, WorkflowPlan plan, bool pop) const
{
    return GitWorkflow::applyStash(requireOwner(_service), _repository, std::move(entry), std::move(plan), pop);
}

QCoro::Task<> WorkflowGit::integrate(GitOperation operation, QString target, WorkflowPlan plan) const
{
    return GitWorkflow::integrate(requireOwner(_service), _repository, operation, std::move(target), std::move(plan));
}

QCoro::Task<> WorkflowGit::finishOperation(WorkflowPlan plan, bool abort) const
{
    return GitWorkflow::finishOperation(requireOwner(_service), _repository, std::move(plan), abort);
}

QCoro::Task<> WorkflowGit::skipOperationStep(WorkflowPlan plan) const
{
    return GitWorkflow::skipOperationStep(requireOwner(_service), _repository, std::move(plan));
}

// Takes the whole ConflictVersions, not just a path, so the callee gets the contents the caller
// worked from. No WorkflowPlan is passed, unlike in the actions around it.
QCoro::Task<> WorkflowGit::resolveConflict(ConflictVersions versions, std::optional<QByteArray> resolution,
                                           std::optional<int> chosenStage) const
{
    return GitWorkflow::resolveConflict(requireOwner(_service), _repository, std::move(versions), std::move(resolution),
                                        chosenStage);
}

// Line-level work goes to PartialStage instead of GitWorkflow. The indexes in lines only have
// meaning against a particular diff text, so pass the diff they were taken from.
QCoro::Task<> WorkflowGit::applySelectedLines(GitChange change, QString diff, QSet<int> lines, WorkflowPlan plan) const
{
    return PartialStage::applySelectedLines(requireOwner(_service), _repository, std::move(change), std::move(diff),
                                            std::move(lines), std::move(plan));
}

QCoro::Task<MergeToolDiscovery> WorkflowGit::discoverMergeTools() const
{
    return requireOwner(_service).mergeTools().discover(_repository);
}

QCoro::Task<> WorkflowGit::chooseMergeTool(std::optional<QString> toolId, bool forRepository) const
{
    // Stays none for the default choice; with forRepository it names the repository the choice is
    // for.
    std::optional<GitRepository> repository;
    if (forRepository)
        repository = _repository;
    return requireOwner(_service).mergeTools().choose(std::move(toolId), std::move(repository));
}

MergeToolChoices WorkflowGit::mergeToolChoices() const
{
    MergeToolChoices choices;
    // There is no requireOwner here: a closed service yields two empty choices, not a failure.
    if (!_service)
        return choices;
    const MergeTools &tools = _service->mergeTools();
    // Looked up by Git's common directory, which linked worktrees of one repository share, so they
    // find the same choice. A missing entry leaves repository none and doesn't copy the fallback
    // into it.
    if (const auto found = tools.repositories().constFind(_repository.commonDir);
        found != tools.repositories().constEnd())
        choices.repository = *found;
    choices.fallback = tools.defaultToolId();
    return choices;
}

std::optional<QString> WorkflowGit::effectiveMergeTool(const MergeToolDiscovery &discovery) const
{
    // This check also covers runnableMergeTool, which gets its id from this method.
    if (!_service)
        return std::nullopt;
    return _service->mergeTools().effective(_repository, discovery);
}

std::optional<MergeToolStatus> WorkflowGit::runnableMergeTool(const MergeToolDiscovery &discovery) const
{
    const std::optional<QString> id = effectiveMergeTool(discovery);
    if (!id)
        return std::nullopt;
    const std::optional<MergeToolStatus> status = discovery.status(*id);
    // The id may be missing from discovery or listed without an executable. Both give none, so a
    // status returned from here has its executable set.
    if (status && status->executable)
        return status;
    return std::nullopt;
}

// The status can come straight from runnableMergeTool. The session is shared, so it lives as long
// as some holder keeps the pointer.
QCoro::Task<std::shared_ptr<MergeToolSession>> WorkflowGit::startMergeTool(MergeToolStatus status,
                                                                           ConflictVersions versions) const
{
    return requireOwner(_service).mergeTools().start(std::move(status), _repository, std::move(versions));
}

}  // namespace quorl
