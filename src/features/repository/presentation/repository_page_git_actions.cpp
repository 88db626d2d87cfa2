// The page's Git actions: the Git actions dialog of its worktree, whose Worktrees tab hands removal
// and pruning to the window's own worktree actions.

#include "features/repository/presentation/repository_page.h"

#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/platform/desktop_open.h"
#include "core/settings/git_workspace.h"
#include "features/git_workflow/presentation/workflow_dialog.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QCoro::Task<> openGitActions(QPointer<RepositoryPage> page)
{
    RepositoryModel *model = page ? page->model() : nullptr;
    WindowBloc *bloc = page ? &page->windowBloc() : nullptr;
    if (!model || !bloc)
        co_return;
    QPointer<WindowBloc> window(bloc);
    QPointer<GitWorkspace> workspace(bloc->workspace());
    const QString workspaceId = bloc->context().workspaceId;
    const QString path = model->repository().path;
    WorkflowDialogInputs inputs;
    inputs.model = model;
    inputs.backups = workspace ? workspace->backupStore() : nullptr;
    // The window counts as running an operation while the dialog's Git work runs, or while the
    // page's does.
    inputs.busy = [page, window](bool busy) {
        if (!window)
            return;
        window->working = busy || (page && page->page().page().working);
        window->markChanged();
    };
    inputs.openWebPage = [](QUrl address) { return openWebPage(std::move(address)); };
    inputs.transport = [workspace, workspaceId, path]() -> QCoro::Task<std::optional<GitTransport>> {
        if (!workspace)
            co_return std::nullopt;
        QCoro::Task<std::optional<GitTransport>> finding = workspace->transportFor(workspaceId, path);
        std::optional<GitTransport> found = co_await finding;
        co_return found;
    };
    QPointer<WorkflowDialog> dialog = new WorkflowDialog(std::move(inputs), page.data());
    QObject::connect(dialog, &WorkflowDialog::removeWorktreeRequested, page.data(), &RepositoryPage::removeWorktree);
    QObject::connect(dialog, &WorkflowDialog::pruneRequested, page.data(), &RepositoryPage::showPruneDialog);
    QCoro::Task<> showing = openWorkflowDialog(dialog);
    co_await showing;
}

}  // namespace

void RepositoryPage::showGitActionsDialog() { detach(openGitActions(QPointer<RepositoryPage>(this))); }

}  // namespace quorl
