#pragma once

// BranchList's content without widgets: the local and remote-tracking branches of a snapshot,
// filtered by the sidebar's search text, capped at 200 rows a section, remote branches grouped by
// remote; each row's details line and tooltip; the branch menu and the re-check of each action.

#include "core/git/git_model.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl {

enum class BranchAction { inspect, copyRef, copyHash, switchBranch, openWorktree, rename, upstream, deleteBranch, compare, track };

// What every row and action of the list is judged by.
struct BranchListContext {
    QString currentPath;
    std::optional<QString> inspectedRef;
    bool busy = false;
};

struct BranchListRow {
    enum class Kind { heading, groupHeading, note, branch };

    Kind kind = Kind::note;
    QString text;       // headings and notes: their text; branches: the display name
    int branch = -1;    // index into BranchIndex::branches()
    QString key;        // unique in the list: "branch-" + the full reference for a branch row
    QString details;
    QString tooltip;    // headings: their text; branches: the full tooltip
    QString iconTip;    // "Current checkout", "Remote-tracking branch" or "Local branch"
    bool inspected = false;

    bool operator==(const BranchListRow &) const = default;
};

struct BranchMenuItem {
    std::optional<BranchAction> action;  // none for a divider
    QString label;
    bool enabled = false;
    bool destructive = false;
    QString tooltip;  // why a disabled entry is disabled, when it is not the list's state

    bool operator==(const BranchMenuItem &) const = default;
};

// The branches of one snapshot, sorted and lower-cased once so that each keystroke only filters.
class BranchIndex {
public:
    static constexpr int rowLimit = 200;

    BranchIndex() = default;
    BranchIndex(const GitSnapshot &snapshot, const QString &currentPath);

    const QList<GitBranch> &branches() const { return _branches; }
    const QList<GitWorktree> &worktrees() const { return _worktrees; }
    // Another worktree of the snapshot that has this local branch checked out.
    const GitWorktree *owner(const GitBranch &branch) const;

    QList<BranchListRow> rows(const QString &query, const BranchListContext &context) const;

    QString details(const GitBranch &branch, const BranchListContext &context) const;
    QString tooltip(const GitBranch &branch, const BranchListContext &context) const;
    QList<BranchMenuItem> menu(const GitBranch &branch, const BranchListContext &context) const;
    // Whether the action may run now; a stale menu cannot act out of turn.
    bool allows(BranchAction action, const GitBranch &branch, const BranchListContext &context) const;

private:
    BranchListRow branchRow(int index, const BranchListContext &context) const;

    QList<GitBranch> _branches;
    QStringList _lower;       // lower-cased names, by branch index
    QList<int> _local;        // sorted by name
    QList<int> _remote;       // sorted by remote name, then name
    QList<GitWorktree> _worktrees;
    QHash<QString, int> _owners;  // full branch reference → index into _worktrees
};

}  // namespace quorl
