/*
 * Checks how a Git change is sorted into a kind and a group, and how a filter built from text,
 * group, kinds and image choice uses them to keep or drop it. Kind comes from scope and status,
 * group from scope alone, and includes combines the tests so that one failure drops the change.
 * The counting functions apply the same filter but leave out the test they count by, so a number
 * tells what choosing that entry would show.
 */
#include "app/page/change_filter.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

GitChange filterChange(QString path, ChangeScope scope, QString status, std::optional<QString> oldPath = std::nullopt)
{
    GitChange made;
    made.path = std::move(path);
    made.oldPath = std::move(oldPath);
    made.scope = scope;
    made.status = std::move(status);
    return made;
}

TEST(ChangeKind, OfAChangeByItsStatusLetter)
{
    struct Case {
        ChangeScope scope;
        QString status;
        ChangeKind kind;
    };
    // The first letter decides, so the score in R100 or C75 is ignored and a copy counts as
    // renamed. T and an empty status both end as modified.
    const Case cases[] = {
        {ChangeScope::staged, u"A"_s, ChangeKind::added},
        {ChangeScope::untracked, u"?"_s, ChangeKind::untracked},
        {ChangeScope::unstaged, u"D"_s, ChangeKind::deleted},
        {ChangeScope::staged, u"R100"_s, ChangeKind::renamed},
        {ChangeScope::staged, u"C75"_s, ChangeKind::renamed},
        {ChangeScope::unstaged, u"M"_s, ChangeKind::modified},
        {ChangeScope::unstaged, u"T"_s, ChangeKind::modified},
        {ChangeScope::unstaged, u""_s, ChangeKind::modified},
        {ChangeScope::conflict, u"UU"_s, ChangeKind::conflicted},
        // The conflict scope forces "U" whatever the status says.
        {ChangeScope::conflict, u"AA"_s, ChangeKind::conflicted},
        {ChangeScope::conflict, u"DU"_s, ChangeKind::conflicted},
        // Outside a conflict "U" still reads as conflicted.
        {ChangeScope::commit, u"U"_s, ChangeKind::conflicted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((toName(c.scope) + u' ' + c.status).toStdString());
        EXPECT_EQ(changeKindOf(filterChange(u"f"_s, c.scope, c.status)), c.kind);
    }
}

TEST(ChangeKind, NamesAndLabelsInMenuOrder)
{
    QStringList labels;
    QStringList names;
    for (ChangeKind kind : allChangeKinds) {
        labels << changeKindLabel(kind);
        names << toName(kind);
        EXPECT_EQ(changeKindFromName(toName(kind)), kind);
    }
    EXPECT_EQ(labels, (QStringList{u"Added"_s, u"Modified"_s, u"Deleted"_s, u"Renamed"_s, u"Untracked"_s, u"Conflicted"_s}));
    EXPECT_EQ(names, (QStringList{u"added"_s, u"modified"_s, u"deleted"_s, u"renamed"_s, u"untracked"_s, u"conflicted"_s}));
    // Reading a name is exact about case: the label Added is not the name added.
    EXPECT_EQ(changeKindFromName(u"Added"), std::nullopt);
    EXPECT_EQ(changeGroupLabel(ChangeGroup::unstaged), u"Unstaged"_s);
    EXPECT_EQ(changeGroupFromName(u"staged"), ChangeGroup::staged);
    EXPECT_EQ(changeGroupFromName(u"Staged"), std::nullopt);
}

TEST(ChangeGroup, UnstagedCoversEveryScopeButStaged)
{
    for (ChangeScope scope : {ChangeScope::staged, ChangeScope::unstaged, ChangeScope::untracked, ChangeScope::conflict,
                              ChangeScope::commit}) {
        SCOPED_TRACE(toName(scope).toStdString());
        const GitChange change = filterChange(u"f"_s, scope, u"M"_s);
        EXPECT_TRUE(changeGroupIncludes(ChangeGroup::all, change));
        EXPECT_EQ(changeGroupIncludes(ChangeGroup::staged, change), scope == ChangeScope::staged);
        // Four of the five scopes count as unstaged, conflict and commit included, so the two
        // groups split the changes with no overlap.
        EXPECT_EQ(changeGroupIncludes(ChangeGroup::unstaged, change), scope != ChangeScope::staged);
    }
}

// One change against one filter, with three expected answers: the full test, the test without
// group and the test without kind. The name becomes part of the test's name in GoogleTest, so it
// should consist of letters and digits and differ from the others.
struct IncludesCase {
    const char *name;
    ChangeFilter filter;
    GitChange change;
    bool included;
    bool withoutGroup;
    bool withoutKind;
};

class ChangeFilterIncludes : public testing::TestWithParam<IncludesCase> {};

TEST_P(ChangeFilterIncludes, Table)
{
    const IncludesCase &c = GetParam();
    EXPECT_EQ(c.filter.includes(c.change), c.included);
    // Switching one test off leaves the others on. A change held back by the group alone passes
    // here, while one that also fails on kind is still dropped.
    EXPECT_EQ(c.filter.includes(c.change, {.byGroup = false}), c.withoutGroup);
    EXPECT_EQ(c.filter.includes(c.change, {.byKind = false}), c.withoutKind);
}

const GitChange stagedSource = filterChange(u"src/Main.cpp"_s, ChangeScope::staged, u"M"_s);
const GitChange unstagedImage = filterChange(u"art/Logo.PNG"_s, ChangeScope::unstaged, u"M"_s);
// Only the old path is an image and only it contains shot, so a match proves that the path before
// the rename is tested too.
const GitChange renamedImage = filterChange(u"docs/readme.md"_s, ChangeScope::staged, u"R100"_s, u"docs/shot.svg"_s);
const GitChange commitChange = filterChange(u"lib/a.txt"_s, ChangeScope::commit, u"A"_s);
const GitChange conflict = filterChange(u"lib/b.txt"_s, ChangeScope::conflict, u"AA"_s);

// Tracing two rows: StagedGroupDropsUnstaged fails on the group alone, so the answers are false,
// true, false. GroupAndKindBothFail fails on both, and leaving out either test still leaves the
// other to drop the change, so all three are false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeFilterIncludes,
    testing::Values(
        IncludesCase{"EmptyPassesAll", {}, stagedSource, true, true, true},
        IncludesCase{"StagedGroupKeepsStaged", {.group = ChangeGroup::staged}, stagedSource, true, true, true},
        IncludesCase{"StagedGroupDropsUnstaged", {.group = ChangeGroup::staged}, unstagedImage, false, true, false},
        IncludesCase{"UnstagedGroupKeepsConflicts", {.group = ChangeGroup::unstaged}, conflict, true, true, true},
        IncludesCase{"HistoryIgnoresGroup", {.group = ChangeGroup::staged, .history = true}, commitChange, true, true, true},
        IncludesCase{"ImagesOnlyUpperCaseExtension", {.imagesOnly = true}, unstagedImage, true, true, true},
        IncludesCase{"ImagesOnlyThroughOldPath", {.imagesOnly = true}, renamedImage, true, true, true},
        IncludesCase{"ImagesOnlyDropsSource", {.imagesOnly = true}, stagedSource, false, false, false},
        IncludesCase{"KindChosen", {.kinds = {ChangeKind::renamed}}, renamedImage, true, true, true},
        IncludesCase{"KindNotChosen", {.kinds = {ChangeKind::added, ChangeKind::deleted}}, stagedSource, false, false, true},
        IncludesCase{"ConflictKindForcedByScope", {.kinds = {ChangeKind::conflicted}}, conflict, true, true, true},
        IncludesCase{"TextMixedCase", {.text = u"MAIN"_s}, stagedSource, true, true, true},
        IncludesCase{"TextThroughOldPath", {.text = u"shot"_s}, renamedImage, true, true, true},
        IncludesCase{"TextNotTrimmed", {.text = u" main"_s}, stagedSource, false, false, false},
        IncludesCase{"TextFailsAfterGroupPasses", {.text = u"zzz"_s, .group = ChangeGroup::staged}, stagedSource, false,
                     false, false},
        IncludesCase{"GroupAndKindBothFail", {.group = ChangeGroup::staged, .kinds = {ChangeKind::deleted}},
                     unstagedImage, false, false, false}),
    [](const testing::TestParamInfo<IncludesCase> &info) { return std::string(info.param.name); });

TEST(ChangeFilter, ActiveWhenAnythingNarrows)
{
    struct Case {
        ChangeFilter filter;
        bool active;
    };
    // The history flag cancels the group, so unstaged with history is inactive, but it does not
    // cancel the text. A single space counts as text, in line with the untrimmed matching in the
    // table above.
    const Case cases[] = {
        {{}, false},
        {{.history = true}, false},
        {{.text = u" "_s}, true},
        {{.imagesOnly = true}, true},
        {{.kinds = {ChangeKind::added}}, true},
        {{.group = ChangeGroup::staged}, true},
        {{.group = ChangeGroup::unstaged, .history = true}, false},
        {{.text = u"x"_s, .history = true}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].filter.active(), cases[i].active);
    }
}

TEST(ChangeFilter, CountsHonourEverythingButTheirOwnTest)
{
    // Three of the six paths contain src: Main.cpp and gone.cpp are staged and new.cpp is
    // untracked. The counts below come from these three.
    const QList<GitChange> changes{
        stagedSource,
        unstagedImage,
        renamedImage,
        conflict,
        filterChange(u"src/new.cpp"_s, ChangeScope::untracked, u"?"_s),
        filterChange(u"src/gone.cpp"_s, ChangeScope::staged, u"D"_s),
    };
    const ChangeFilter filter{.text = u"src"_s, .group = ChangeGroup::staged, .kinds = {ChangeKind::added}};
    const ChangeKindCounts kinds = countChangeKinds(changes, filter);
    // Staged and matching "src": Main.cpp (modified) and gone.cpp (deleted); the kind choice is left out.
    EXPECT_EQ(kinds.of(ChangeKind::modified), 1);
    EXPECT_EQ(kinds.of(ChangeKind::deleted), 1);
    // new.cpp matches the text but is not staged, and the group test still applies when kinds are
    // counted.
    EXPECT_EQ(kinds.of(ChangeKind::untracked), 0);
    EXPECT_EQ(kinds.of(ChangeKind::added), 0);

    // Counting groups leaves out the group and keeps the kind, so the choice of added still rules
    // out all three changes under src.
    const ChangeGroupCounts none = countChangeGroups(changes, filter);
    EXPECT_EQ(none.all(), 0) << "no change under src is added";
    // Without the kind choice, Main.cpp and gone.cpp are the 2 staged ones and new.cpp the 1
    // unstaged, although the filter itself asks for staged.
    const ChangeGroupCounts groups = countChangeGroups(changes, {.text = u"src"_s, .group = ChangeGroup::staged});
    EXPECT_EQ(groups.staged, 2);
    EXPECT_EQ(groups.unstaged, 1);
    EXPECT_EQ(groups.all(), 3);
}

}  // namespace
