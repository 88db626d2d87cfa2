/*
 * Decides which changes a list shows and counts them by kind and by group. includes runs the
 * tests, and both counting functions call it with their own test switched off, so the counters
 * follow the same rules as the rows. The tables at the top turn enumeration values into stored
 * names and display labels, and names back into values.
 */
#include "app/page/change_filter.h"

#include "core/state/enum_names.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// These names are written into saved pages. If one changes, a page saved with the old name loads
// with the group "all".
const Named<ChangeGroup> changeGroupNames[] = {
    {ChangeGroup::all, u"all"_s},
    {ChangeGroup::unstaged, u"unstaged"_s},
    {ChangeGroup::staged, u"staged"_s},
};

const Named<ChangeGroup> changeGroupLabels[] = {
    {ChangeGroup::all, u"All"_s},
    {ChangeGroup::unstaged, u"Unstaged"_s},
    {ChangeGroup::staged, u"Staged"_s},
};

// Also stored in saved pages, where a name that is not found here is dropped on loading.
const Named<ChangeKind> changeKindNames[] = {
    {ChangeKind::added, u"added"_s},         {ChangeKind::modified, u"modified"_s},
    {ChangeKind::deleted, u"deleted"_s},     {ChangeKind::renamed, u"renamed"_s},
    {ChangeKind::untracked, u"untracked"_s}, {ChangeKind::conflicted, u"conflicted"_s},
};

const Named<ChangeKind> changeKindLabels[] = {
    {ChangeKind::added, u"Added"_s},         {ChangeKind::modified, u"Modified"_s},
    {ChangeKind::deleted, u"Deleted"_s},     {ChangeKind::renamed, u"Renamed"_s},
    {ChangeKind::untracked, u"Untracked"_s}, {ChangeKind::conflicted, u"Conflicted"_s},
};

}  // namespace

QString toName(ChangeGroup group) { return nameIn(changeGroupNames, group); }
std::optional<ChangeGroup> changeGroupFromName(QStringView name) { return valueIn(changeGroupNames, name); }
QString toName(ChangeKind kind) { return nameIn(changeKindNames, kind); }
std::optional<ChangeKind> changeKindFromName(QStringView name) { return valueIn(changeKindNames, name); }
QString changeGroupLabel(ChangeGroup group) { return nameIn(changeGroupLabels, group); }
QString changeKindLabel(ChangeKind kind) { return nameIn(changeKindLabels, kind); }

bool changeGroupIncludes(ChangeGroup group, const GitChange &change)
{
    switch (group) {
    case ChangeGroup::staged:
        return change.scope == ChangeScope::staged;
    case ChangeGroup::unstaged:
        // Conflicts and untracked files belong here too, as everything outside the staged scope
        // does.
        return change.scope != ChangeScope::staged;
    case ChangeGroup::all:
        break;
    }
    return true;
}

ChangeKind changeKindOf(const GitChange &change)
{
    // The letter without building a text: "U" for a conflict, else the status's first character.
    const QChar letter = change.scope == ChangeScope::conflict ? u'U'
                         : change.status.isEmpty()             ? QChar()
                                                               : change.status.front();
    // Only the first character counts, so a status such as "R100" is a rename. An empty status
    // gives a null character and ends in the default, modified.
    switch (letter.unicode()) {
    case u'A':
        return ChangeKind::added;
    case u'?':
        return ChangeKind::untracked;
    case u'D':
        return ChangeKind::deleted;
    case u'R':
    case u'C':
        return ChangeKind::renamed;
    case u'U':
        return ChangeKind::conflicted;
    default:
        return ChangeKind::modified;
    }
}

bool ChangeFilter::includes(const GitChange &change, Switches switches) const
{
    if (switches.byGroup && !history && !changeGroupIncludes(group, change))
        return false;
    if (imagesOnly && !change.isImage())
        return false;
    // An empty set must skip this test, or no change would pass when no kind is chosen.
    if (switches.byKind && !kinds.isEmpty() && !kinds.contains(changeKindOf(change)))
        return false;
    return change.matchesFilter(text);
}

bool ChangeFilter::active() const
{
    // The text is not trimmed, so a single blank already counts as a filter. In history a leftover
    // group does not count, matching includes.
    return !text.isEmpty() || imagesOnly || !kinds.isEmpty() || (!history && group != ChangeGroup::all);
}

ChangeKindCounts countChangeKinds(const QList<GitChange> &changes, const ChangeFilter &filter)
{
    ChangeKindCounts counts;
    for (const GitChange &change : changes) {
        // With the kind test off, choosing one kind leaves the other counts alone: for 3 added and
        // 2 deleted changes the counts stay 3 and 2 when only added is chosen.
        if (filter.includes(change, {.byKind = false}))
            ++counts.counts[static_cast<int>(changeKindOf(change))];
    }
    return counts;
}

ChangeGroupCounts countChangeGroups(const QList<GitChange> &changes, const ChangeFilter &filter)
{
    ChangeGroupCounts counts;
    for (const GitChange &change : changes) {
        if (!filter.includes(change, {.byGroup = false}))
            continue;
        // The same split as changeGroupIncludes, so the two numbers add up to what the group "all"
        // lists.
        if (change.scope == ChangeScope::staged)
            ++counts.staged;
        else
            ++counts.unstaged;
    }
    return counts;
}

}  // namespace quorl
