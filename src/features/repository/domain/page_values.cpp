/*
 * Derives what a repository page shows from its window state and the latest snapshot, keeping
 * nothing between calls. Without a snapshot the functions return empty values or leave out the
 * parts that need one, while history files and commit changes still come through. Results are
 * returned by value, so they can outlive the snapshot.
 */
#include "features/repository/domain/page_values.h"

#include "app/page/change_filter.h"

using namespace Qt::StringLiterals;

namespace quorl {

QList<GitChange> listedChanges(const WindowUi &ui, const std::optional<GitSnapshot> &snapshot,
                               const QList<GitChange> &historyChanges)
{
    if (!ui.history && !snapshot)
        return {};
    // Dereferencing the snapshot is valid here because the return above has already left when
    // history is off and there is no snapshot.
    const QList<GitChange> &source = ui.history ? historyChanges : snapshot->changes;
    const ChangeFilter filter{QString(), ui.changeGroup, false, ui.changeKinds, ui.history};
    if (!filter.active())
        return source;
    QList<GitChange> listed;
    listed.reserve(source.size());
    for (const GitChange &change : source) {
        if (filter.includes(change))
            listed.append(change);
    }
    return listed;
}

std::optional<GitBranch> currentBranch(const std::optional<GitSnapshot> &snapshot)
{
    if (!snapshot)
        return std::nullopt;
    for (const GitBranch &branch : snapshot->branches) {
        if (branch.isHead)
            return branch;
    }
    return std::nullopt;
}

bool hasUpstreamData(const std::optional<GitBranch> &branch) { return branch && branch->upstream && !branch->gone; }

std::optional<GitChange> selectedChange(const WindowContext &context, const WindowUi &ui,
                                        const std::optional<GitSnapshot> &snapshot)
{
    std::optional<GitChange> chosen;
    // A change given by the window context wins over either selection; with none given and the
    // change area hidden, nothing is chosen.
    if (context.change)
        chosen = context.change;
    else if (ui.changeAreaVisible())
        chosen = ui.history ? ui.historySelected : ui.selected;
    // A commit's change is returned as chosen and needs no snapshot. Other changes are matched by
    // id below, so the caller gets the record of the latest read instead of the stored one.
    if (!chosen || chosen->scope == ChangeScope::commit)
        return chosen;
    if (!snapshot)
        return std::nullopt;
    const QString id = chosen->id();
    for (const GitChange &change : snapshot->changes) {
        if (change.id() == id)
            return change;
    }
    return std::nullopt;
}

QList<WorkbenchCrumb> breadcrumbs(const CrumbInputs &in)
{
    QList<WorkbenchCrumb> crumbs;
    crumbs.append({in.workspaceName, u"Workspace: "_s + in.workspaceName, AppIcon::inbox, std::nullopt, {}});
    if (in.repositoryPath) {
        const QString path = *in.repositoryPath;
        const QString folder = GitRepository{path, {}, {}}.name();
        crumbs.append({in.projectName.value_or(folder), in.projectPath.value_or(path), std::nullopt, std::nullopt, {}});
        // An absent project path compares unequal to the path, so then only a worktree the
        // snapshot marks as main can set this.
        bool main = in.projectPath == path;
        if (in.snapshot) {
            for (const GitWorktree &worktree : in.snapshot->worktrees) {
                if (worktree.isMain && worktree.path == path)
                    main = true;
            }
        }
        crumbs.append({main ? u"main worktree"_s : folder, path, std::nullopt, std::nullopt, {}});
    }
    if (in.snapshot)
        crumbs.append({in.snapshot->branch, u"Current branch: "_s + in.snapshot->branch, AppIcon::branch, std::nullopt, {}});
    return crumbs;
}

}  // namespace quorl
