/*
 * Puts together the question asked before a project leaves a workspace and passes the answer back.
 * It unlinks nothing itself, so the caller has to act on a true result.
 */
#include "features/navigation/presentation/project_unlink.h"

#include "shared/kit/confirm_action.h"

using namespace Qt::StringLiterals;

namespace quorl {

// The names are taken by value, so the coroutine keeps its own copies while it waits.
QCoro::Task<bool> confirmProjectUnlink(QWidget *parent, QString projectName, QString workspaceName)
{
    ConfirmOptions options;
    options.message = u"This removes only this workspace’s project link and its project-specific author and CI "
                      u"account choices. Repository files, worktrees, other workspaces, shared accounts, saved chats "
                      u"and drafts are kept. You can add the project again in workspace settings."_s;
    options.confirmKey = u"confirm-unlink-project"_s;
    QCoro::Task<bool> asking = confirmAction(parent, u"Remove "_s + projectName + u" from "_s + workspaceName + u"?"_s,
                                             u"Remove from workspace"_s, false, options);
    const bool confirmed = co_await asking;
    co_return confirmed;
}

}  // namespace quorl
