// The page's backups action: the backups dialog of its worktree, and the recovered copy the user
// chose to open.

#include "features/repository/presentation/repository_page.h"

#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "features/git_workflow/presentation/backups_dialog.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QCoro::Task<> openBackups(QPointer<RepositoryPage> page)
{
    RepositoryModel *model = page ? page->model() : nullptr;
    WindowBloc *bloc = page ? &page->windowBloc() : nullptr;
    if (!model || !bloc || !bloc->workspace())
        co_return;
    QPointer<WindowBloc> window(bloc);
    BackupsDialogInputs inputs;
    inputs.workspace = bloc->workspace();
    inputs.repository = model->repository();
    // The window counts as running an operation while the dialog works, or while the page does.
    inputs.busy = [page, window](bool busy) {
        if (!window)
            return;
        window->working = busy || (page && page->page().page().working);
        window->markChanged();
    };
    QCoro::Task<std::optional<QString>> showing = runBackupsDialog(page.data(), std::move(inputs));
    const std::optional<QString> opened = co_await showing;
    if (!opened || !page || !page->actions().openRepository)
        co_return;
    std::function<QCoro::Task<>(QString)> open = page->actions().openRepository;
    if (page->page().page().working) {
        QCoro::Task<> opening = open(*opened);
        co_await opening;
        co_return;
    }
    const QString path = *opened;
    auto action = [open, path]() -> QCoro::Task<> {
        QCoro::Task<> opening = open(path);
        co_await opening;
    };
    QCoro::Task<> running = page->run(action);
    co_await running;
}

}  // namespace

void RepositoryPage::showBackupsDialog() { detach(openBackups(QPointer<RepositoryPage>(this))); }

}  // namespace quorl
