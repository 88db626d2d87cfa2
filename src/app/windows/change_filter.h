#pragma once

// What the change list filters by: the group of changes, the kinds of change, a text and whether
// only images are shown.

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

// An insertion-ordered set of kinds; empty means every kind.
using ChangeKinds = QList<ChangeKind>;

struct ChangeFilter {
    QString filter;
    ChangeGroup group = ChangeGroup::all;
    bool imagesOnly = false;
    ChangeKinds kinds;
    bool commitMode = false;

    bool operator==(const ChangeFilter &) const = default;
};

}  // namespace quorl
