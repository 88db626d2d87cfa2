#pragma once

// What the change list shows: a filter text, a group of changes (all, unstaged, staged), an
// images-only switch and a set of change kinds. It is the one test of whether a change is listed,
// so the rows, the counters and the status menu agree.

#include "core/git/git_model.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorl {

enum class ChangeGroup { all, unstaged, staged };
enum class ChangeKind { added, modified, deleted, renamed, untracked, conflicted };

QString toName(ChangeGroup group);
std::optional<ChangeGroup> changeGroupFromName(QStringView name);
QString toName(ChangeKind kind);
std::optional<ChangeKind> changeKindFromName(QStringView name);

// "All", "Unstaged", "Staged".
QString changeGroupLabel(ChangeGroup group);
// Whether the change belongs to the group: staged is the staged scope, unstaged every other one.
bool changeGroupIncludes(ChangeGroup group, const GitChange &change);

// "Added", "Modified", ... in the order of the enumeration.
QString changeKindLabel(ChangeKind kind);
// The kind of a change by its status letter ("U" for a conflict): A added, ? untracked, D deleted,
// R or C renamed, U conflicted, anything else modified.
ChangeKind changeKindOf(const GitChange &change);
// Every kind, in the order the status menu lists them.
inline constexpr ChangeKind allChangeKinds[] = {ChangeKind::added,   ChangeKind::modified,  ChangeKind::deleted,
                                                ChangeKind::renamed, ChangeKind::untracked, ChangeKind::conflicted};

// An insertion-ordered set of kinds; empty means every kind.
using ChangeKinds = QList<ChangeKind>;

struct ChangeFilter {
    QString text;  // as typed, not trimmed; empty: no text filter
    ChangeGroup group = ChangeGroup::all;
    bool imagesOnly = false;
    ChangeKinds kinds;
    bool history = false;  // a commit's changes: the group plays no part

    struct Switches {
        bool byGroup = true;
        bool byKind = true;
    };

    // Group (outside history), images only, kinds, then the text, each ending the test when it
    // fails. Clearing a switch leaves its test out, for counting under another group or kind.
    bool includes(const GitChange &change, Switches switches) const;
    bool includes(const GitChange &change) const { return includes(change, Switches{}); }
    // Whether anything is narrowed: a text, images only, a kind, or a group outside history.
    bool active() const;

    bool operator==(const ChangeFilter &) const = default;
};

// How many of the changes that pass the filter without its kind test are of each kind, indexed by
// the kind's value; the status menu shows them.
struct ChangeKindCounts {
    int counts[std::size(allChangeKinds)] = {};
    int of(ChangeKind kind) const { return counts[static_cast<int>(kind)]; }
};
ChangeKindCounts countChangeKinds(const QList<GitChange> &changes, const ChangeFilter &filter);

// The counters: the changes that pass the filter without its group test, unstaged and staged.
struct ChangeGroupCounts {
    int unstaged = 0;
    int staged = 0;
    int all() const { return unstaged + staged; }
};
ChangeGroupCounts countChangeGroups(const QList<GitChange> &changes, const ChangeFilter &filter);

}  // namespace quorl
