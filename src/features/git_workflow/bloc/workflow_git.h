#pragma once

// WorkflowGit: the Git work that the Git actions dialog, its conflict and partial-stage dialogs and
// the shared prompts ask for, on one worktree. It holds the Git service and the worktree taken when
// it was made; each call reaches the service then, and fails at once with the service's closed
// error when the service went. A plain value: copy it into a step instead of holding the dialog.

#include "core/git/git_model.h"
#include "core/git/git_snapshot.h"
#include "core/git/git_transport.h"
#include "core/git/merge_tools.h"
#include "core/workflows/conflict_versions.h"
#include "core/workflows/workflow_plan.h"
#include "core/workflows/workflow_records.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace quorl {

class GitService;
class MergeToolSession;
class RepositoryBackups;
class RepositoryModel;

// The merge tools chosen for the worktree's repository and as the default; none where nothing is.
struct MergeToolChoices {
    std::optional<QString> repository;
    std::optional<QString> fallback;
};

class WorkflowGit {
public:
    WorkflowGit() = default;
    // The model's service and worktree; without a model, nothing is available.
    explicit WorkflowGit(const RepositoryModel *model);
    WorkflowGit(GitService *service, GitRepository repository);

    // Whether the service is still open.
    bool available() const { return !_service.isNull(); }
    const GitRepository &repository() const { return _repository; }
    // What a step finds when the service went.
    static std::exception_ptr closedError();

    // ---- reads ----

    QCoro::Task<WorkflowPlan> prepare(QStringList refs = {}) const;
    QCoro::Task<GitSnapshot> snapshot() const;
    QCoro::Task<QString> diff(GitChange change) const;
    QCoro::Task<QStringList> remoteNames() const;
    QCoro::Task<QList<StashEntry>> stashes() const;
    QCoro::Task<std::optional<GitOperation>> operation() const;
    QCoro::Task<QList<GitChange>> compareChanges(QString from, QString to) const;
    QCoro::Task<ConflictVersions> conflictVersions(QString path) const;
    QCoro::Task<QString> transportDiagnostics(QString remote, std::optional<GitTransport> transport,
                                              bool testAccess) const;

    // ---- reviewed actions on a plan ----

    QCoro::Task<> firstPush(QString remote, WorkflowPlan plan, std::optional<GitTransport> transport) const;
    QCoro::Task<> setUpstream(QString branch, QString upstream, WorkflowPlan plan) const;
    QCoro::Task<> createTrackingBranch(RepositoryBackups &backups, QString name, QString remoteRef,
                                       WorkflowPlan plan) const;
    QCoro::Task<> branchFromCommit(QString name, QString reference, WorkflowPlan plan) const;
    QCoro::Task<> createStash(QString message, WorkflowPlan plan) const;
    QCoro::Task<> applyStash(StashEntry entry, WorkflowPlan plan, bool pop) const;
    QCoro::Task<> integrate(GitOperation operation, QString target, WorkflowPlan plan) const;
    QCoro::Task<> finishOperation(WorkflowPlan plan, bool abort) const;
    QCoro::Task<> skipOperationStep(WorkflowPlan plan) const;
    QCoro::Task<> resolveConflict(ConflictVersions versions, std::optional<QByteArray> resolution,
                                  std::optional<int> chosenStage) const;
    QCoro::Task<> applySelectedLines(GitChange change, QString diff, QSet<int> lines, WorkflowPlan plan) const;

    // ---- merge tools ----

    QCoro::Task<MergeToolDiscovery> discoverMergeTools() const;
    // Sets the worktree repository's choice (forRepository) or the default; none removes it.
    QCoro::Task<> chooseMergeTool(std::optional<QString> toolId, bool forRepository) const;
    // Nothing chosen while the service is closed.
    MergeToolChoices mergeToolChoices() const;
    // The tool id the repository resolves with, none for the built-in editor or a closed service.
    std::optional<QString> effectiveMergeTool(const MergeToolDiscovery &discovery) const;
    // That tool when it is installed; none for the built-in editor, an uninstalled tool or a closed
    // service.
    std::optional<MergeToolStatus> runnableMergeTool(const MergeToolDiscovery &discovery) const;
    QCoro::Task<std::shared_ptr<MergeToolSession>> startMergeTool(MergeToolStatus status,
                                                                  ConflictVersions versions) const;

private:
    QPointer<GitService> _service;
    GitRepository _repository;
};

}  // namespace quorl
