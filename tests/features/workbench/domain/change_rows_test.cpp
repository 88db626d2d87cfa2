/*
 * Checks how changed files become the rows of a change list: the order of two paths first, then
 * the scope, folder and file rows built from a set of changes. Each row case feeds changes, a tree
 * flag and collapsed folder ids to buildChangeRows, turns the result into one text line per row
 * and compares it with the expected lines, so a failure shows the whole list. A last test builds
 * 200 changes and checks totals instead of exact rows.
 */
#include "features/workbench/domain/change_rows.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// An untracked change gets the status "?"; each other scope, conflict included, gets "M". The
// remaining fields of GitChange stay at their defaults.
GitChange rowChange(QString path, ChangeScope scope = ChangeScope::unstaged)
{
    GitChange made;
    made.path = std::move(path);
    made.scope = scope;
    made.status = scope == ChangeScope::untracked ? u"?"_s : u"M"_s;
    return made;
}

// Reduces a comparison result to -1, 0 or 1, so the table fixes the direction of
// compareChangePaths and not the size of its result: 5 gives 1 - 0 = 1.
int sign(int value) { return (value > 0) - (value < 0); }

// Digit runs compare by value, even beyond 64 bits, so numbers cannot simply be parsed into an
// integer. Case and leading zeros decide only when nothing else differs: a00b stands before a0c
// because b comes before c, while a01 against a1 falls back to the padding.
TEST(CompareChangePaths, NaturalOrderTable)
{
    struct Case {
        QString a;
        QString b;
        int order;
    };
    const Case cases[] = {
        {u"file2"_s, u"file10"_s, -1},
        {u"a01"_s, u"a1"_s, -1},
        {u"007"_s, u"7"_s, -1},
        {u"0"_s, u"00"_s, -1},
        {u"a.txt"_s, u"B.txt"_s, -1},
        {u"File.txt"_s, u"file.txt"_s, -1},
        {u"a"_s, u"a/b"_s, -1},
        {u"v1.10"_s, u"v1.9"_s, 1},
        {u"x99999999999999999999999999"_s, u"x100000000000000000000000000"_s, -1},
        {u"x18446744073709551616"_s, u"x18446744073709551615"_s, 1},
        {u"same"_s, u"same"_s, 0},
        {u""_s, u"a"_s, -1},
        {u"Ärger"_s, u"ärger"_s, -1},
        {u"ärger"_s, u"zebra"_s, 1},
        {u"a2b"_s, u"a2a"_s, 1},
        // A digit meets a non-digit by code unit: "-" and "." sort before digits, ":" and letters after.
        {u"a0"_s, u"a-"_s, 1},
        {u"a9"_s, u"a:"_s, -1},
        {u"a00b"_s, u"a0c"_s, -1},
        {u"a5"_s, u"a05x"_s, -1},
        {u"img12.png"_s, u"img12a.png"_s, -1},
        {u"v2/x"_s, u"v10"_s, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.a + u" vs "_s + c.b).toStdString());
        EXPECT_EQ(sign(compareChangePaths(c.a, c.b)), c.order);
        // The swapped pair must give the opposite sign, since sorting needs an order that agrees
        // with itself in both directions. For equal paths -0 is still 0.
        EXPECT_EQ(sign(compareChangePaths(c.b, c.a)), -c.order);
    }
}

// One line per row: "# scope count", "+ label [path] depth count id fullPath" or "- path depth".
QStringList describeRows(const std::vector<ChangeListRow> &rows)
{
    QStringList lines;
    for (const ChangeListRow &row : rows) {
        if (const auto *scope = std::get_if<ChangeScopeRow>(&row)) {
            lines << u"# %1 %2"_s.arg(toName(scope->scope)).arg(scope->count);
        } else if (const auto *folder = std::get_if<ChangeFolderRow>(&row)) {
            // Each arg call fills the lowest numbered markers still left: label and path take %1
            // and %2, depth %3, count %4, id and full path %5 and %6. The calls must keep this
            // order.
            lines << u"+ %1 [%2] %3 %4 %5 %6"_s.arg(folder->label, folder->path)
                         .arg(folder->depth)
                         .arg(folder->count)
                         .arg(folder->id(), folder->fullPath());
        } else {
            // std::get throws for any other alternative, so a new kind of row fails the test
            // instead of being printed as a file.
            const auto &file = std::get<ChangeFileRow>(row);
            lines << u"- %1 %2"_s.arg(file.change.path).arg(file.depth);
        }
    }
    return lines;
}

// A collapsed entry is a folder id, scope and path joined by a colon, as in "unstaged:a". The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct RowsCase {
    const char *name;
    QList<GitChange> changes;
    bool tree;
    QSet<QString> collapsed;
    QStringList rows;
};

class ChangeRows : public testing::TestWithParam<RowsCase> {};

TEST_P(ChangeRows, Table)
{
    const RowsCase &c = GetParam();
    EXPECT_EQ(describeRows(buildChangeRows(c.changes, c.tree, c.collapsed)), c.rows);
}

// A folder that holds nothing but one folder shares its row: a/b/c/d.txt gives one row labelled
// a/b/c that keeps the path and id of the first folder, a. A file in a/b ends the chain there, and
// c gets its own row at depth 1. Collapsing hides what is below a row but not its count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeRows,
    testing::Values(
        RowsCase{"Empty", {}, true, {}, {}},
        RowsCase{"FlatByScopeConflictsFirst",
                 {rowChange(u"b10.txt"_s), rowChange(u"b9.txt"_s), rowChange(u"new.txt"_s, ChangeScope::untracked),
                  rowChange(u"x/c.txt"_s, ChangeScope::conflict), rowChange(u"a.txt"_s, ChangeScope::staged)},
                 false,
                 {},
                 {u"# conflict 1"_s, u"- x/c.txt 0"_s, u"# staged 1"_s, u"- a.txt 0"_s, u"# unstaged 2"_s,
                  u"- b9.txt 0"_s, u"- b10.txt 0"_s, u"# untracked 1"_s, u"- new.txt 0"_s}},
        RowsCase{"ChainJoinedIntoOneRow",
                 {rowChange(u"a/b/c/d.txt"_s)},
                 true,
                 {},
                 {u"# unstaged 1"_s, u"+ a/b/c [a] 0 1 unstaged:a a/b/c"_s, u"- a/b/c/d.txt 1"_s}},
        RowsCase{"FileInMiddleSplitsTheChain",
                 {rowChange(u"a/b/c/d.txt"_s), rowChange(u"a/b/e.txt"_s)},
                 true,
                 {},
                 {u"# unstaged 2"_s, u"+ a/b [a] 0 2 unstaged:a a/b"_s, u"+ c [a/b/c] 1 1 unstaged:a/b/c a/b/c"_s,
                  u"- a/b/c/d.txt 2"_s, u"- a/b/e.txt 1"_s}},
        RowsCase{"CollapsedChainKeepsItsCount",
                 {rowChange(u"a/b/c/d.txt"_s), rowChange(u"a/b/e.txt"_s)},
                 true,
                 {u"unstaged:a"_s},
                 {u"# unstaged 2"_s, u"+ a/b [a] 0 2 unstaged:a a/b"_s}},
        RowsCase{"CollapsedIdOfAnotherScopeChangesNothing",
                 {rowChange(u"a/x.txt"_s)},
                 true,
                 {u"staged:a"_s},
                 {u"# unstaged 1"_s, u"+ a [a] 0 1 unstaged:a a"_s, u"- a/x.txt 1"_s}},
        RowsCase{"FoldersBeforeFilesAndNaturalFolderOrder",
                 {rowChange(u"top.txt"_s), rowChange(u"dir10/x.txt"_s), rowChange(u"dir9/y.txt"_s),
                  rowChange(u"a.b/z.txt"_s), rowChange(u"a/w.txt"_s), rowChange(u"Alpha.txt"_s)},
                 true,
                 {},
                 {u"# unstaged 6"_s, u"+ a [a] 0 1 unstaged:a a"_s, u"- a/w.txt 1"_s, u"+ a.b [a.b] 0 1 unstaged:a.b a.b"_s,
                  u"- a.b/z.txt 1"_s, u"+ dir9 [dir9] 0 1 unstaged:dir9 dir9"_s, u"- dir9/y.txt 1"_s,
                  u"+ dir10 [dir10] 0 1 unstaged:dir10 dir10"_s, u"- dir10/x.txt 1"_s, u"- Alpha.txt 0"_s,
                  u"- top.txt 0"_s}},
        RowsCase{"SamePathStagedAndUnstagedIndependent",
                 {rowChange(u"src/m.cpp"_s, ChangeScope::staged), rowChange(u"src/m.cpp"_s)},
                 true,
                 {u"staged:src"_s},
                 {u"# staged 1"_s, u"+ src [src] 0 1 staged:src src"_s, u"# unstaged 1"_s,
                  u"+ src [src] 0 1 unstaged:src src"_s, u"- src/m.cpp 1"_s}},
        // Folders that differ only in case stay apart, though sorting puts their files side by side.
        RowsCase{"CaseVariantFoldersStayApart",
                 {rowChange(u"a/y.txt"_s), rowChange(u"A/z.txt"_s), rowChange(u"A/x.txt"_s), rowChange(u"A/sub/w.txt"_s)},
                 true,
                 {},
                 {u"# unstaged 4"_s, u"+ A [A] 0 3 unstaged:A A"_s, u"+ sub [A/sub] 1 1 unstaged:A/sub A/sub"_s,
                  u"- A/sub/w.txt 2"_s, u"- A/x.txt 1"_s, u"- A/z.txt 1"_s, u"+ a [a] 0 1 unstaged:a a"_s,
                  u"- a/y.txt 1"_s}},
        RowsCase{"CountsAtOrBelowTheDeepestFolder",
                 {rowChange(u"p/q/r1.txt"_s), rowChange(u"p/q/s/r2.txt"_s), rowChange(u"p/q/s/r3.txt"_s)},
                 true,
                 {},
                 {u"# unstaged 3"_s, u"+ p/q [p] 0 3 unstaged:p p/q"_s, u"+ s [p/q/s] 1 2 unstaged:p/q/s p/q/s"_s,
                  u"- p/q/s/r2.txt 2"_s, u"- p/q/s/r3.txt 2"_s, u"- p/q/r1.txt 1"_s}}),
    [](const testing::TestParamInfo<RowsCase> &info) { return std::string(info.param.name); });

// The parameterised cases run as Cases/ChangeRows, so this plain test can use the name ChangeRows
// without mixing two fixtures in one suite.
TEST(ChangeRows, TreeHoldsEveryFileOnceWhateverTheOrder)
{
    // A shuffled set of paths: every change appears once, and each folder row counts its files.
    QList<GitChange> changes;
    // 37 and 200 share no factor, so (i * 37) % 200 takes each value from 0 to 199 once (0, 37,
    // 74, 111, 148, 185, 22 and so on). No two paths are equal, yet they arrive unsorted.
    for (int i = 0; i < 200; ++i)
        changes << rowChange(u"d%1/e%2/f%3.txt"_s.arg(i % 7).arg(i % 3).arg((i * 37) % 200));
    const std::vector<ChangeListRow> rows = buildChangeRows(changes, true);
    int files = 0;
    int topCount = 0;
    for (const ChangeListRow &row : rows) {
        if (std::holds_alternative<ChangeFileRow>(row))
            ++files;
        // Only depth 0 is added up: a folder's count includes its subfolders, so deeper rows would
        // count the same files again.
        if (const auto *folder = std::get_if<ChangeFolderRow>(&row); folder && folder->depth == 0)
            topCount += folder->count;
    }
    EXPECT_EQ(files, 200);
    EXPECT_EQ(topCount, 200);
}

}  // namespace
