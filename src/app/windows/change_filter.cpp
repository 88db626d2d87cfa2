/*
 * Gives the change list's groups and kinds fixed text names and finds the value again from a name,
 * with one table per enum serving both directions.
 */
#include "app/windows/change_filter.h"

#include "core/state/enum_names.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// A new ChangeGroup value needs a row here too, because both of its conversions read only this
// table.
const Named<ChangeGroup> changeGroupNames[] = {
    {ChangeGroup::all, u"all"_s},
    {ChangeGroup::unstaged, u"unstaged"_s},
    {ChangeGroup::staged, u"staged"_s},
};

// The same holds for ChangeKind: one row carries the value and its name for both directions.
const Named<ChangeKind> changeKindNames[] = {
    {ChangeKind::added, u"added"_s},         {ChangeKind::modified, u"modified"_s},
    {ChangeKind::deleted, u"deleted"_s},     {ChangeKind::renamed, u"renamed"_s},
    {ChangeKind::untracked, u"untracked"_s}, {ChangeKind::conflicted, u"conflicted"_s},
};

}  // namespace

QString toName(ChangeGroup group) { return nameIn(changeGroupNames, group); }
std::optional<ChangeGroup> changeGroupFromName(QStringView name) { return valueIn(changeGroupNames, name); }
QString toName(ChangeKind kind) { return nameIn(changeKindNames, kind); }
std::optional<ChangeKind> changeKindFromName(QStringView name) { return valueIn(changeKindNames, name); }

}  // namespace quorl
