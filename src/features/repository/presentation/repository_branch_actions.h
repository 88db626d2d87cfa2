#pragma once

// What a repository page does with branches, commits and worktrees: switch after the switch
// confirmation (with "branch first" for commits only a detached HEAD holds), switch to a commit,
// make a worktree at a commit, create a branch or a worktree, and track, compare, delete, rename
// and re-point the upstream of a branch; and the offers of the history's ref badges. Each change
// is reviewed first and runs with the reviewed snapshot or plan, through the page's runner.
// Holds the switching actions of RepositoryPageActions too.

#include "core/git/git_model.h"
#include "core/workflows/workflow_plan.h"
#include "features/workbench/domain/ref_badges.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

namespace quorl {

class RepositoryPage;

// The answer of the switch confirmation.
enum class SwitchChoice { proceed, branchFirst, alternative };

struct SwitchAlternative {
    QString label;
    std::function<QCoro::Task<>()> action;
};

struct SwitchRequest {
    QString confirmLabel;
    // Runs the switch, given the snapshot the user reviewed.
    std::function<QCoro::Task<>(GitSnapshot)> action;
    QString target;
    std::optional<QString> note;
    std::optional<SwitchAlternative> alternative;
};

// The lines of the switch confirmation that depend on the checkout: the number of changed files
// and whether backups are on.
QString switchChangesLine(const GitSnapshot &snapshot);
QString switchBackupLine(bool backupsEnabled);

class RepositoryBranchActions {
public:
    explicit RepositoryBranchActions(RepositoryPage &page);

    // ---- switching, new branches and new worktrees ----
    QCoro::Task<> confirmSwitch(SwitchRequest request);
    QCoro::Task<> switchBranch(GitBranch branch);
    QCoro::Task<> switchToCommit(GitCommit commit);
    QCoro::Task<> worktreeAtCommit(GitCommit commit);
    QCoro::Task<> branchDialog();
    QCoro::Task<> worktreeDialog();

    // ---- branch actions ----
    QCoro::Task<> trackRemoteBranch(GitBranch branch);
    QCoro::Task<> compareBranch(GitBranch branch);
    QCoro::Task<> deleteBranch(GitBranch branch);
    QCoro::Task<> renameBranch(GitBranch branch);
    QCoro::Task<> changeUpstream(GitBranch branch);
    // The offer of a ref badge of the history.
    void graphOffer(const RefBadge &badge);

private:
    // The plan that pins the branch, prepared through the page's runner; none when that failed
    // or the page went away.
    static QCoro::Task<std::optional<WorkflowPlan>> _reviewBranch(QPointer<RepositoryPage> page, GitBranch branch);

    QPointer<RepositoryPage> _page;
};

}  // namespace quorl
