#pragma once

// The values a repository page derives at each build from its window state and its repository's
// latest read: the listed changes, the current branch, the selected change, the commit message
// checks, the breadcrumbs.

#include "app/page/window_context.h"
#include "app/page/window_ui.h"
#include "core/git/git_model.h"
#include "features/workbench/domain/commit_message.h"
#include "shared/chrome/workbench_chrome.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorl {

// The changes the list is built from: the commit's files in history mode, else the snapshot's,
// narrowed by the window's group, kinds and history flag (no text, images-only off).
QList<GitChange> listedChanges(const WindowUi &ui, const std::optional<GitSnapshot> &snapshot,
                               const QList<GitChange> &historyChanges);

// The first branch marked as HEAD.
std::optional<GitBranch> currentBranch(const std::optional<GitSnapshot> &snapshot);
// The current branch has an upstream that is not gone.
bool hasUpstreamData(const std::optional<GitBranch> &branch);

// The change the diff shows: the window's own change in a single-change window, else the
// selection of the list on screen while the repository area shows; a working change is looked up
// again among the snapshot's changes (none when it is gone).
std::optional<GitChange> selectedChange(const WindowContext &context, const WindowUi &ui,
                                        const std::optional<GitSnapshot> &snapshot);

struct CrumbInputs {
    QString workspaceName;
    std::optional<QString> repositoryPath;
    std::optional<QString> projectName;
    std::optional<QString> projectPath;
    const GitSnapshot *snapshot = nullptr;
};

QList<WorkbenchCrumb> breadcrumbs(const CrumbInputs &in);

}  // namespace quorl
