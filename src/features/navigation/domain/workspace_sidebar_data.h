#pragma once

// WorkspaceSidebar's content without widgets: the data its state holder publishes (the discovered
// worktrees of each project, the failures, the loading flags and the picked project), the search
// filter, the order in which a reload discovers the projects, the facts line of a worktree row,
// the agent ages, and the menus of project and worktree rows with the re-check of each entry.

#include "core/agents/agent_status.h"
#include "core/git/git_model.h"
#include "core/settings/workspace_catalog.h"
#include "core/state/errors.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace quorl {

// One worktree of a project as the sidebar found it. exists: none when it was taken from a loaded
// snapshot without testing its folder; only false counts as missing.
struct SidebarWorktree {
    GitWorktree worktree;
    std::optional<bool> exists;

    bool missing() const { return exists == false; }
    bool operator==(const SidebarWorktree &) const = default;
};

struct WorkspaceSidebarData {
    QMap<QString, QList<SidebarWorktree>> trees;  // project id → worktrees, in discovery order
    QMap<QString, QString> errors;                // project id → the sentence of its last failure
    QSet<QString> missing;                        // projects whose folder was missing
    bool loading = false;
    // From the start of a reload until the saved scroll position was applied after the final layout.
    bool restoringScroll = true;
    std::optional<QString> selectedProjectId;

    bool operator==(const WorkspaceSidebarData &) const = default;
};

// The failure of discovering a project whose folder is gone: "Folder missing: " and the path.
class ProjectFolderMissing : public Failure {
public:
    explicit ProjectFolderMissing(QString path);
    QString path;
};

// True when the lower-cased text holds the trimmed, lower-cased query; an empty query matches all.
bool sidebarContains(const QString &text, const QString &query);

// The positions of members in the order a reload discovers them: the current project first, then
// the picked one, then the others, each rank in catalog order.
QList<int> discoveryOrder(const QList<WorkspaceProject> &members, const std::optional<QString> &currentProjectId,
                          const std::optional<QString> &selectedProjectId);
// Whether a reload publishes what it has after discovering the position p.
constexpr bool publishesAfter(int p) { return p == 0 || p % 25 == 24; }

// The status part of a worktree's facts: none when no model is open there, it failed, or it has
// no snapshot yet; else the number of distinct changed paths.
QString worktreeFactsText(const SidebarWorktree &worktree, bool isCurrent, std::optional<qsizetype> changedPaths,
                          const QStringList &healthWords);

// The status a narrow project row draws for its agents: the most urgent group with a count.
AgentStatus compactAgentStatus(const AgentStatusCounts &counts);

// "now" under a minute (or in the future), "12m" under an hour, "3h" under a day, else "2d".
QString agentAge(std::chrono::microseconds elapsed);

// One entry of a row's menu.
struct SidebarAction {
    bool heading = false;
    QString id;
    QString label;
    bool enabled = true;
    bool destructive = false;

    bool operator==(const SidebarAction &) const = default;
};

// What a project row's menu is judged by.
struct ProjectRowContext {
    bool busy = false;
    bool canMove = false;  // not busy and no search text
    bool first = false;    // in the workspace's own order, not the filtered one
    bool last = false;
};

QList<SidebarAction> projectActions(const ProjectRowContext &context);
// Whether the chosen entry may still run (the menu may be older than the state).
bool projectActionAllowed(const QString &id, const ProjectRowContext &context);

struct WorktreeRowContext {
    bool busy = false;
    bool isCurrent = false;
    bool inCurrentProject = false;
    bool canRemove = false;  // the window offers removing worktrees
    bool canPrune = false;   // the window offers pruning
};

QList<SidebarAction> worktreeActions(const SidebarWorktree &worktree, const WorktreeRowContext &context);
bool worktreeActionAllowed(const QString &id, const SidebarWorktree &worktree, const WorktreeRowContext &context);

}  // namespace quorl
