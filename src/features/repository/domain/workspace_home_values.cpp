/*
 * Prepares the workspace home's texts and rows as plain values. Open models are first reduced to
 * their folders by homeOpenModels(); homeProjectPaths() combines these with the agent index into
 * one project's folder list, and homeWorktreeRows() ranks that list by agents. The index may be
 * null, which leaves out its folders and gives rows without agents.
 */
#include "features/repository/domain/workspace_home_values.h"

#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"
#include "core/settings/git_workspace.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

QString homeFigures(qsizetype projects, qsizetype agents)
{
    // Each arg() fills the lowest marker left, so the calls must follow the marker order. Zero
    // takes the plural.
    return u"%1 %2 · %3 %4 with a live status"_s.arg(projects)
        .arg(projects == 1 ? u"project"_s : u"projects"_s)
        .arg(agents)
        .arg(agents == 1 ? u"agent"_s : u"agents"_s);
}

QList<HomeOpenModel> homeOpenModels(const GitWorkspace &workspace)
{
    QList<HomeOpenModel> models;
    models.reserve(workspace.models().size());
    for (OpenRepositoryModel *open : workspace.models()) {
        if (!open)
            continue;
        HomeOpenModel model{open->repository().path, open->repository().commonDir, {}};
        // A model of another kind, or one without a snapshot yet, is still listed, with no
        // worktrees.
        if (auto *live = qobject_cast<LiveRepositoryModel *>(open); live && live->model().snapshot()) {
            const QList<GitWorktree> &worktrees = live->model().snapshot()->worktrees;
            model.worktrees.reserve(worktrees.size());
            for (const GitWorktree &worktree : worktrees)
                model.worktrees.append(worktree.path);
        }
        models.append(std::move(model));
    }
    // The store keeps its models by folder in no order; the cards keep one.
    std::sort(models.begin(), models.end(),
              [](const HomeOpenModel &a, const HomeOpenModel &b) { return a.path < b.path; });
    return models;
}

QStringList homeProjectPaths(const ProjectProfile &project, const WorkspaceProject &member,
                             const QList<HomeOpenModel> &models, AgentStatusIndex *index)
{
    QStringList paths;
    QSet<QString> seen;
    // The set finds duplicates while the list keeps the order of first insertion, which later
    // decides ties between rows.
    auto add = [&](const QString &path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            paths.append(path);
        }
    };
    add(member.path);
    for (const HomeOpenModel &model : models) {
        if (model.commonDir != project.commonDir)
            continue;
        add(model.path);
        for (const QString &worktree : model.worktrees)
            add(worktree);
    }
    if (index) {
        for (const QString &folder : index->paths()) {
            // The project's own folder is accepted by path alone, without needing a known common
            // folder.
            if (folder == project.path) {
                add(folder);
            } else if (!project.commonDir.isEmpty()) {
                // An empty optional never equals the project's common folder, so a folder whose
                // lookup gives none is skipped.
                if (const std::optional<QString> common = index->commonDirOf(folder); common == project.commonDir)
                    add(folder);
            }
        }
    }
    return paths;
}

QList<HomeWorktreeRow> homeWorktreeRows(const QStringList &paths, AgentStatusIndex *index)
{
    QList<HomeWorktreeRow> rows;
    rows.reserve(paths.size());
    for (const QString &path : paths)
        rows.append({index ? index->itemsAt(path) : QList<AgentStatusItem>(), path});
    // The sort must be stable to keep folder order on ties: agent counts 0, 2, 0, 2 give the
    // second, fourth, first and third folder.
    std::stable_sort(rows.begin(), rows.end(), [](const HomeWorktreeRow &a, const HomeWorktreeRow &b) {
        return a.agents.size() > b.agents.size();
    });
    // Cut only after sorting, so that the folders dropped are those with the fewest agents: of
    // seven, the last two go.
    if (rows.size() > homeRowLimit)
        rows.resize(homeRowLimit);
    return rows;
}

QString homeLastSegment(const QString &path)
{
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    // Index -1 counts from the end: "C:\src\app" gives "app". A path ending in a separator gives
    // an empty text.
    return slashed.section(u'/', -1);
}

QString homeRowLabel(const QString &path, const WorkspaceProject &member)
{
    // The paths are compared as exact text, with no normalising of separators or case.
    return path == member.path ? u"main worktree"_s : homeLastSegment(path);
}

QString homeAgentLocation(const std::optional<QString> &projectName, const QString &cwd)
{
    const QString segment = homeLastSegment(cwd);
    return projectName ? *projectName + u" / "_s + segment : segment;
}

}  // namespace quorl
