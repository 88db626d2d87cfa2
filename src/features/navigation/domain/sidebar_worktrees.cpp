#include "features/navigation/domain/sidebar_worktrees.h"

#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/settings/git_workspace.h"
#include "core/state/errors.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quorl {

QCoro::Task<QList<SidebarWorktree>> listSidebarWorktrees(GitWorkspace &workspace, QString folder)
{
    // The workspace is only reached before the first await.
    GitService *service = workspace.service();
    if (!service)
        throw StateError(u"The Git service has closed."_s);
    // The service's own read protections apply: no pager, no file-system monitor, no prompts.
    QCoro::Task<QByteArray> listing = service->run(folder, {u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s});
    const QByteArray output = co_await std::move(listing);
    QList<SidebarWorktree> worktrees;
    for (const GitWorktree &worktree : parseWorktrees(output))
        worktrees.append(SidebarWorktree{worktree, QFileInfo(worktree.path).isDir()});
    co_return worktrees;
}

}  // namespace quorl
