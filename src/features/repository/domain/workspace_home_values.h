#pragma once

// What the workspace home shows, worked out from plain values: the line of figures under the
// workspace's name, the folders that belong to a project, the worktree rows of a project card and
// the texts of a row and of an agent's location.

#include "core/agents/agent_status_index.h"
#include "core/settings/workspace_catalog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl {

class GitWorkspace;

// An open repository model as the home reads it: its folder, its common Git folder and the
// worktree folders of its latest snapshot (none before the first read).
struct HomeOpenModel {
    QString path;
    QString commonDir;
    QStringList worktrees;

    bool operator==(const HomeOpenModel &) const = default;
};

// One worktree row of a project card: the agents in that folder and the folder.
struct HomeWorktreeRow {
    QList<AgentStatusItem> agents;
    QString path;

    bool operator==(const HomeWorktreeRow &) const = default;
};

// At most this many rows on a project card and attention cards on the home.
inline constexpr qsizetype homeRowLimit = 5;
inline constexpr qsizetype homeAttentionLimit = 12;

// "3 projects · 1 agent with a live status".
QString homeFigures(qsizetype projects, qsizetype agents);

// The models the workspace keeps open, ordered by folder.
QList<HomeOpenModel> homeOpenModels(const GitWorkspace &workspace);

// The project's folders in order, each once: the membership's folder, the folders and worktrees of
// the open models of the project's repository, then the index's folders of it (those whose common
// Git folder the index does not know yet are left for a later build).
QStringList homeProjectPaths(const ProjectProfile &project, const WorkspaceProject &member,
                             const QList<HomeOpenModel> &models, AgentStatusIndex *index);

// One row per folder, those with the most agents first (equal numbers keep the folders' order), at
// most homeRowLimit.
QList<HomeWorktreeRow> homeWorktreeRows(const QStringList &paths, AgentStatusIndex *index);

// The last "/"-separated segment of a path, backslashes read as "/".
QString homeLastSegment(const QString &path);
// "main worktree" for the membership's folder, else the folder's last segment.
QString homeRowLabel(const QString &path, const WorkspaceProject &member);
// The project that owns the folder and the folder's last segment, joined by " / "; the segment
// alone when no project owns it.
QString homeAgentLocation(const std::optional<QString> &projectName, const QString &cwd);

}  // namespace quorl
