/*
 * Turns one Git snapshot into the rows, details, tooltips and menus of a branch list. The
 * constructor sorts and lower-cases the names and maps references to worktrees once; rows() then
 * filters the prepared index lists and has branchRow() fill in each branch it shows. Those lists
 * and the map hold positions in _branches and _worktrees, so neither may be reordered after
 * construction. owner() decides throughout whether another worktree holds a branch, and menu()
 * takes each entry's enabled flag from allows(), so a later re-check applies the same conditions.
 */
#include "features/navigation/domain/branch_list_rows.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Unfiltered gives "12"; a search with three matches gives "3 of 12". The first number counts
// matches, not the rows left after the cap.
QString countText(qsizetype shown, qsizetype total, bool filtered)
{
    return filtered ? QString::number(shown) + u" of "_s + QString::number(total) : QString::number(total);
}

QString moreNote(qsizetype hidden) { return QString::number(hidden) + u" more · refine the search"_s; }

BranchListRow note(QString key, QString text)
{
    BranchListRow row;
    row.key = std::move(key);
    row.kind = BranchListRow::Kind::note;
    row.text = std::move(text);
    return row;
}

// The tooltip copies the text before the text is moved into the row; in the other order it would
// read a moved-from string.
BranchListRow heading(BranchListRow::Kind kind, QString key, QString text)
{
    BranchListRow row;
    row.key = std::move(key);
    row.kind = kind;
    row.tooltip = text;
    row.text = std::move(text);
    return row;
}

}  // namespace

BranchIndex::BranchIndex(const GitSnapshot &snapshot, const QString &currentPath)
    : _branches(snapshot.branches), _worktrees(snapshot.worktrees)
{
    _lower.reserve(_branches.size());
    // _lower gains one entry per branch in the same order, so one index serves both lists. The
    // const access keeps operator[] from detaching a list that shares its data.
    for (int i = 0; i < _branches.size(); ++i) {
        const GitBranch &branch = std::as_const(_branches)[i];
        _lower << branch.name.toLower();
        (branch.isRemote ? _remote : _local).append(i);
    }
    const QList<GitBranch> &branches = _branches;
    std::sort(_local.begin(), _local.end(), [&](int a, int b) { return branches[a].name < branches[b].name; });
    // Stands in for a missing remote, so such branches compare as an empty name and sort ahead of
    // the named remotes. It is a named variable so that the comparator can bind references to it
    // without copying strings.
    const QString none;
    std::sort(_remote.begin(), _remote.end(), [&](int a, int b) {
        const QString &ra = branches[a].remote ? *branches[a].remote : none;
        const QString &rb = branches[b].remote ? *branches[b].remote : none;
        return ra != rb ? ra < rb : branches[a].name < branches[b].name;
    });
    // Walks backwards because insert() replaces an earlier value: if worktrees 1 and 3 have the
    // same reference, 3 goes in first and 1 overwrites it. The worktree at currentPath is left
    // out, so owner() reports only other ones.
    for (int w = _worktrees.size() - 1; w >= 0; --w) {
        const std::optional<QString> ref = _worktrees[w].fullBranchRef();
        if (ref && _worktrees[w].path != currentPath)
            _owners.insert(*ref, w);  // the first such worktree wins
    }
}

// Returns null for remote branches and for references no other worktree holds. The pointer leads
// into _worktrees, so it must not outlive this index or an assignment to it.
const GitWorktree *BranchIndex::owner(const GitBranch &branch) const
{
    if (branch.isRemote)
        return nullptr;
    const auto it = _owners.constFind(branch.fullRef);
    return it == _owners.cend() ? nullptr : &_worktrees[*it];
}

QList<BranchListRow> BranchIndex::rows(const QString &query, const BranchListContext &context) const
{
    // Prepared the same way as _lower, which makes the match case-insensitive. A query of only
    // spaces becomes empty and counts as no filter.
    const QString needle = query.trimmed().toLower();
    const bool filtered = !needle.isEmpty();
    const auto matches = [&](int i) { return !filtered || _lower[i].contains(needle); };
    QList<BranchListRow> out;

    // Collects all the matches before writing a row, because the heading above them needs the full
    // count.
    QList<int> local;
    for (int i : _local) {
        if (matches(i))
            local.append(i);
    }
    out << heading(BranchListRow::Kind::heading, u"section-local"_s, u"LOCAL · "_s + countText(local.size(), _local.size(), filtered));
    if (local.isEmpty())
        out << note(u"note-local"_s, filtered ? u"No local branches match"_s : u"No local branches yet"_s);
    // With 250 matches this writes 200 rows, and the note below reports 50 more.
    for (qsizetype k = 0; k < std::min<qsizetype>(local.size(), rowLimit); ++k)
        out << branchRow(local[k], context);
    if (local.size() > rowLimit)
        out << note(u"note-local-more"_s, moreNote(local.size() - rowLimit));

    QList<int> remote;
    for (int i : _remote) {
        if (matches(i))
            remote.append(i);
    }
    out << heading(BranchListRow::Kind::heading, u"section-remotes"_s, u"REMOTES · "_s + countText(remote.size(), _remote.size(), filtered));
    if (remote.isEmpty())
        out << note(u"note-remotes"_s, filtered ? u"No remote-tracking branches match"_s : u"No remote-tracking branches"_s);
    qsizetype shown = 0;
    // Unset until the first group starts, which keeps "no group yet" apart from the group whose
    // remote name is empty; that group would otherwise get no heading.
    std::optional<QString> group;
    for (int i : remote) {
        const QString name = std::as_const(_branches)[i].remote.value_or(QString());
        // A changed name is enough to start a group because _remote is sorted by remote first, so
        // each remote forms one run and its "group-" key appears once.
        if (!group || *group != name) {
            // Stops before the heading, so no group appears without rows. With 200 matches in one
            // remote and 5 in the next, the second gets no heading and the closing note says 5
            // more.
            if (shown >= rowLimit)
                break;
            group = name;
            out << heading(BranchListRow::Kind::groupHeading, u"group-"_s + name, name.isEmpty() ? u"Unassigned remote refs"_s : name);
        }
        if (shown >= rowLimit)
            continue;
        out << branchRow(i, context);
        ++shown;
    }
    // The cap spans all remotes together and ignores headings: 120 matches in one and 130 in the
    // next show 120 and 80 rows, leaving 50 for the note.
    if (shown < remote.size())
        out << note(u"note-remotes-more"_s, moreNote(remote.size() - shown));
    return out;
}

BranchListRow BranchIndex::branchRow(int index, const BranchListContext &context) const
{
    const GitBranch &branch = std::as_const(_branches)[index];
    BranchListRow row;
    row.kind = BranchListRow::Kind::branch;
    row.text = branch.displayName();
    row.branch = index;
    row.key = u"branch-"_s + branch.fullRef;
    row.details = details(branch, context);
    row.tooltip = tooltip(branch, context);
    row.iconTip = branch.isHead ? u"Current checkout"_s
                                : (branch.isRemote ? u"Remote-tracking branch"_s : u"Local branch"_s);
    // An unset inspectedRef equals no reference, so no row is marked then.
    row.inspected = context.inspectedRef == branch.fullRef;
    return row;
}

QString BranchIndex::details(const GitBranch &branch, const BranchListContext &context) const
{
    QStringList parts;
    if (branch.isHead)
        parts << u"Current"_s;
    if (context.inspectedRef == branch.fullRef)
        parts << u"Inspected"_s;
    if (const GitWorktree *other = owner(branch))
        parts << (other->prunable ? u"Prunable worktree"_s : u"In another worktree"_s);
    // Tested before the counts, so a branch whose upstream is gone never shows ahead or behind
    // numbers. Otherwise 2 ahead and 1 behind gives "Ahead 2 · Behind 1", and "Up to date" needs
    // both to be zero or less. Remote branches skip the upstream parts below.
    if (branch.gone) {
        parts << u"Upstream gone"_s;
    } else if (!branch.isRemote && branch.upstream) {
        if (branch.ahead > 0)
            parts << u"Ahead "_s + QString::number(branch.ahead);
        if (branch.behind > 0)
            parts << u"Behind "_s + QString::number(branch.behind);
        if (branch.ahead <= 0 && branch.behind <= 0)
            parts << u"Up to date"_s;
    } else if (!branch.isRemote) {
        parts << u"No upstream"_s;
    }
    if (branch.isRemote)
        parts << u"Remote-tracking branch"_s;
    return parts.join(u" · "_s);
}

// Repeats the details line under the full reference, then adds only what is known: upstream,
// owning worktree and commit hash each drop out when absent.
QString BranchIndex::tooltip(const GitBranch &branch, const BranchListContext &context) const
{
    QStringList lines{branch.fullRef, details(branch, context)};
    if (branch.upstream)
        lines << u"Upstream: "_s + *branch.upstream;
    if (const GitWorktree *other = owner(branch)) {
        lines << u"Worktree: "_s + other->path;
        if (other->locked)
            lines << u"Worktree is locked against removal"_s;
    }
    if (!branch.oid.isEmpty())
        lines << branch.oid;
    return lines.join(u'\n');
}

QList<BranchMenuItem> BranchIndex::menu(const GitBranch &branch, const BranchListContext &context) const
{
    const bool local = !branch.isRemote;
    const bool owned = owner(branch) != nullptr;
    // Enabled is fixed when the menu is built. The context may change while it is open, so an
    // action needs allows() again with the current context before it runs.
    const auto item = [&](BranchAction action, QString label, bool destructive = false) {
        return BranchMenuItem{action, std::move(label), allows(action, branch, context), destructive};
    };
    // A default entry has no action and is disabled, which is what marks a divider.
    const BranchMenuItem divider;
    QList<BranchMenuItem> items{
        item(BranchAction::inspect, u"Inspect history"_s),
        item(BranchAction::copyRef, u"Copy full reference"_s),
        item(BranchAction::copyHash, u"Copy commit hash"_s),
        item(BranchAction::compare, u"Compare with HEAD"_s),
    };
    if (!local)
        items << item(BranchAction::track, u"Create tracking branch…"_s);
    // This and the next condition exclude each other: a branch held by another worktree offers to
    // open that worktree instead of switching. The current branch gets neither.
    if (local && !branch.isHead && !owned)
        items << divider << item(BranchAction::switchBranch, u"Switch branch…"_s);
    if (local && !branch.isHead && owned)
        items << divider << item(BranchAction::openWorktree, u"Open owning worktree"_s);
    if (local) {
        // The upstream entry is added for every local branch, so this divider always has something
        // below it. A free branch that is not current ends with rename, upstream and delete; the
        // current one, if no other worktree holds it, with rename and upstream.
        items << divider;
        if (!owned)
            items << item(BranchAction::rename, u"Rename…"_s);
        items << item(BranchAction::upstream, branch.upstream ? u"Change upstream…"_s : u"Set upstream…"_s);
        if (!branch.isHead && !owned)
            items << item(BranchAction::deleteBranch, u"Delete…"_s, true);
    }
    return items;
}

bool BranchIndex::allows(BranchAction action, const GitBranch &branch, const BranchListContext &context) const
{
    const bool idle = !context.busy;
    const bool local = !branch.isRemote;
    const bool owned = owner(branch) != nullptr;
    // Copying ignores the busy flag, while everything else waits for idle. A new BranchAction
    // needs its own case here, or it falls through to false and stays disabled.
    switch (action) {
    case BranchAction::inspect:
        return idle;
    case BranchAction::copyRef:
        return true;
    case BranchAction::copyHash:
        return !branch.oid.isEmpty();
    case BranchAction::switchBranch:
    case BranchAction::deleteBranch:
        return idle && local && !branch.isHead && !owned;
    case BranchAction::openWorktree:
        // Needs no test for a local branch, since owner() is null for remote ones.
        return idle && owned;
    case BranchAction::rename:
        return idle && local && !owned;
    case BranchAction::upstream:
        return idle && local;
    case BranchAction::compare:
        return idle && !branch.isHead;
    case BranchAction::track:
        return idle && !local;
    }
    return false;
}

}  // namespace quorl
