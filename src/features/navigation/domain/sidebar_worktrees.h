#pragma once

// The worktrees the sidebar lists for a project when no open worktree's snapshot answers: Git's
// own list, each entry with whether its folder exists.

#include "features/navigation/domain/workspace_sidebar_data.h"

#include <QList>
#include <QString>

#include <QCoroTask>

namespace quorl {

class GitWorkspace;

// Lists the worktrees of the repository at folder (its common Git folder or a worktree) with the
// workspace's Git service and its read protections; fails with "The Git service has closed." when
// the service is gone.
QCoro::Task<QList<SidebarWorktree>> listSidebarWorktrees(GitWorkspace &workspace, QString folder);

}  // namespace quorl
