/*
 * Holds the sidebar's decisions as plain functions of their arguments: search matching, project
 * order, status and age texts, and the action menus. Each menu builder asks the matching allowed
 * function for an entry's enabled state, so the same check can be repeated with a current context
 * when the action is about to run. The two are linked only by the id strings, which must agree.
 */
#include "features/navigation/domain/workspace_sidebar_data.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

// The base class is initialised before the member, so the message is built from folder before the
// move empties it.
ProjectFolderMissing::ProjectFolderMissing(QString folder)
    : Failure(u"Folder missing: "_s + folder), path(std::move(folder))
{
}

bool sidebarContains(const QString &text, const QString &query)
{
    const QString needle = query.trimmed();
    return needle.isEmpty() || text.contains(needle, Qt::CaseInsensitive);
}

// Returns positions in members, not projects: the current project first, then the selected one,
// then the rest. For A, B, C, D with C current and A selected the result is 2, 0, 1, 3. A project
// that is both ranks as current.
QList<int> discoveryOrder(const QList<WorkspaceProject> &members, const std::optional<QString> &currentProjectId,
                          const std::optional<QString> &selectedProjectId)
{
    const auto rank = [&](int p) {
        const QString &id = members[p].projectId;
        if (currentProjectId == id)
            return 0;
        if (selectedProjectId == id)
            return 1;
        return 2;
    };
    QList<int> order;
    order.reserve(members.size());
    for (int p = 0; p < members.size(); ++p)
        order.append(p);
    // The sort must be stable, because all other projects share rank 2 and should keep their
    // order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
    return order;
}

QString worktreeFactsText(const SidebarWorktree &worktree, bool isCurrent, std::optional<qsizetype> changedPaths,
                          const QStringList &healthWords)
{
    QStringList parts;
    if (isCurrent)
        parts << u"Current"_s;
    parts << (worktree.worktree.isMain ? u"Main"_s : u"Linked"_s);
    if (worktree.worktree.locked)
        parts << u"Locked"_s;
    if (worktree.worktree.prunable)
        parts << u"Prunable"_s;
    // A missing folder hides any count. An unset count means the status is not known yet, which is
    // kept apart from zero: a locked linked worktree gives "Linked · Locked · 3 changed" with
    // three paths and "Linked · Locked · Clean" with none.
    if (worktree.missing())
        parts << u"Folder unavailable"_s;
    else if (!changedPaths)
        parts << u"Status not loaded"_s;
    else if (*changedPaths > 0)
        parts << QString::number(*changedPaths) + u" changed"_s;
    else
        parts << u"Clean"_s;
    if (!worktree.missing())
        parts += healthWords;
    return parts.join(u" · "_s);
}

// The tests run from most to least urgent and the first group with a member wins, so two working
// agents and one ready give working. With none in these groups the result is idle.
AgentStatus compactAgentStatus(const AgentStatusCounts &counts)
{
    if (counts[AgentStatusGroup::needsYou] > 0)
        return AgentStatus::needsYou;
    if (counts[AgentStatusGroup::errors] > 0)
        return AgentStatus::failed;
    if (counts[AgentStatusGroup::working] > 0)
        return AgentStatus::working;
    if (counts[AgentStatusGroup::ready] > 0)
        return AgentStatus::ready;
    return AgentStatus::idle;
}

// Units are cut off, not rounded: 59 minutes 59 seconds gives "59m" and 47 hours gives "1d". A
// negative span also gives "now".
QString agentAge(std::chrono::microseconds elapsed)
{
    using namespace std::chrono;
    if (elapsed < minutes(1))
        return u"now"_s;
    if (elapsed < hours(1))
        return QString::number(duration_cast<minutes>(elapsed).count()) + u'm';
    if (elapsed >= hours(24))
        return QString::number(duration_cast<hours>(elapsed).count() / 24) + u'd';
    return QString::number(duration_cast<hours>(elapsed).count()) + u'h';
}

QList<SidebarAction> projectActions(const ProjectRowContext &context)
{
    // An id that projectActionAllowed does not know yields a disabled entry, so a new action has
    // to be added in both places.
    const auto entry = [&](const QString &id, const QString &label, bool destructive = false) {
        return SidebarAction{false, id, label, projectActionAllowed(id, context), destructive};
    };
    return {
        entry(u"open"_s, u"Open preferred worktree"_s),
        entry(u"window"_s, u"Open in new window"_s),
        entry(u"copy"_s, u"Copy project path"_s),
        entry(u"up"_s, u"Move up"_s),
        entry(u"down"_s, u"Move down"_s),
        entry(u"remove"_s, u"Remove from workspace…"_s, true),
    };
}

bool projectActionAllowed(const QString &id, const ProjectRowContext &context)
{
    if (id == u"copy")
        return true;
    // Moving depends on canMove and the row's position; busy is not consulted here.
    if (id == u"up")
        return context.canMove && !context.first;
    if (id == u"down")
        return context.canMove && !context.last;
    if (id == u"open" || id == u"window" || id == u"remove")
        return !context.busy;
    return false;
}

QList<SidebarAction> worktreeActions(const SidebarWorktree &worktree, const WorktreeRowContext &context)
{
    const auto entry = [&](const QString &id, const QString &label, bool destructive = false) {
        return SidebarAction{false, id, label, worktreeActionAllowed(id, worktree, context), destructive};
    };
    QList<SidebarAction> actions;
    // The current worktree gets a disabled label without an id in place of the open entry.
    if (context.isCurrent)
        actions << SidebarAction{true, QString(), u"Current worktree"_s, false, false};
    else
        actions << entry(u"open"_s, u"Open worktree"_s);
    actions << entry(u"agents"_s, u"Show agents"_s) << entry(u"window"_s, u"Open in new window"_s)
            << entry(u"reveal"_s, u"Reveal in Finder"_s) << entry(u"copy"_s, u"Copy worktree path"_s);
    // Offered by context alone, so a main, locked or missing worktree still shows the entry,
    // disabled by worktreeActionAllowed.
    if (context.canRemove && context.inCurrentProject)
        actions << entry(u"remove"_s, u"Remove worktree…"_s, true);
    if (context.canPrune && context.inCurrentProject && (worktree.missing() || worktree.worktree.prunable))
        actions << entry(u"prune"_s, u"Prune stale metadata…"_s);
    return actions;
}

bool worktreeActionAllowed(const QString &id, const SidebarWorktree &worktree, const WorktreeRowContext &context)
{
    const bool idle = !context.busy;
    if (id == u"open")
        return idle && !worktree.missing() && !context.isCurrent;
    // Neither needs the folder to exist or the list to be idle, unlike opening a window or
    // revealing it.
    if (id == u"agents" || id == u"copy")
        return true;
    if (id == u"window" || id == u"reveal")
        return idle && !worktree.missing();
    if (id == u"remove")
        return context.canRemove && context.inCurrentProject && idle && !context.isCurrent && !worktree.worktree.isMain
               && !worktree.worktree.locked && !worktree.missing();
    if (id == u"prune")
        return context.canPrune && context.inCurrentProject && idle;
    return false;
}

}  // namespace quorl
