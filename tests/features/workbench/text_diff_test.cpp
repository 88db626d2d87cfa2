/*
 * Tests the text diff in two layers: the parser that gives each line a kind and its old and new
 * numbers, and the widget that lays those lines out. The parser tests run a table of small diffs
 * and compare every resulting row. They are followed by checks of column counting and of the
 * widest line and largest number, the measures behind the widget's column and scroll widths. The
 * widget tests load text with setText() and then check geometry, selection, copying and dragging,
 * with distances taken from the view's own character width because the font may differ between
 * machines.
 */
#include "features/workbench/domain/text_diff_lines.h"
#include "features/workbench/presentation/text_diff.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace {

using K = DiffLineKind;
// Marks a side on which a row has no number: removed lines have no new number, added lines no old
// one.
constexpr std::optional<int> none = std::nullopt;

struct ParseCase {
    const char *name;
    QString text;
    QList<DiffLine> rows;
};

// Both numbers are absent unless given, as they are for metadata and hunk header rows.
DiffLine row(const char *text, K kind, std::optional<int> oldLine = none, std::optional<int> newLine = none)
{
    return DiffLine{QString::fromUtf8(text), kind, oldLine, newLine};
}

class ParseTextDiffTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTextDiffTest, GivesEachLineItsKindAndNumbers)
{
    const ParseCase &c = GetParam();
    const QList<DiffLine> rows = parseTextDiff(c.text);
    // Stops the test on a different number of rows, since the loop indexes both lists with the
    // same counter.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].text, c.rows[i].text) << "row " << i;
        EXPECT_EQ(int(rows[i].kind), int(c.rows[i].kind)) << "row " << i << ": " << rows[i].text.toStdString();
        EXPECT_EQ(rows[i].oldLine, c.rows[i].oldLine) << "row " << i;
        EXPECT_EQ(rows[i].newLine, c.rows[i].newLine) << "row " << i;
    }
}

// A hunk lasts until its counts are used up. In the first case "-1,2 +1,2" allows two lines a
// side: " a" takes 1 on both, "-b" old 2 and "+c" new 2, so the empty row after the last newline
// is metadata. In the second, "-3" has no count and means one line, so "-w" comes too late. A line
// of any other kind also ends the hunk, except the backslash marker. After the second @@ any text
// may follow, which is why "@@@" at the end still makes a hunk. The names become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTextDiffTest,
    ::testing::Values(
        ParseCase{"FileHeadersAreMetadataAndFinalNewlineGivesEmptyRow",
                  "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@ fn\n a\n-b\n+c\n",
                  {row("diff --git a/x b/x", K::metadata), row("index 1..2 100644", K::metadata),
                   row("--- a/x", K::metadata), row("+++ b/x", K::metadata), row("@@ -1,2 +1,2 @@ fn", K::hunk),
                   row(" a", K::context, 1, 1), row("-b", K::removed, 2), row("+c", K::added, none, 2),
                   row("", K::metadata)}},
        ParseCase{"MissingCountsMeanOne",
                  "@@ -3 +3,2 @@\n-x\n+y\n+z\n-w",
                  {row("@@ -3 +3,2 @@", K::hunk), row("-x", K::removed, 3), row("+y", K::added, none, 3),
                   row("+z", K::added, none, 4), row("-w", K::metadata)}},
        ParseCase{"LinesBeyondTheCountsAreMetadata",
                  "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n+d",
                  {row("@@ -0,0 +1,3 @@", K::hunk), row("+a", K::added, none, 1), row("+b", K::added, none, 2),
                   row("+c", K::added, none, 3), row("+d", K::metadata)}},
        ParseCase{"NoNewlineMarkerKeepsTheHunkGoing",
                  "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new",
                  {row("@@ -1 +1 @@", K::hunk), row("-old", K::removed, 1),
                   row("\\ No newline at end of file", K::metadata), row("+new", K::added, none, 1)}},
        ParseCase{"OtherMetadataEndsTheHunk",
                  "@@ -1,3 +1,3 @@\n a\nBinary\n-b\n",
                  {row("@@ -1,3 +1,3 @@", K::hunk), row(" a", K::context, 1, 1), row("Binary", K::metadata),
                   row("-b", K::metadata), row("", K::metadata)}},
        ParseCase{"AnEmptyLineInsideAHunkEndsIt",
                  "@@ -1,3 +1,3 @@\n a\n\n b",
                  {row("@@ -1,3 +1,3 @@", K::hunk), row(" a", K::context, 1, 1), row("", K::metadata),
                   row(" b", K::metadata)}},
        ParseCase{"CombinedDiffHeaderIsNotAHunk",
                  "@@@ -1,2 -1,2 +1,3 @@@\n- a\n+ b",
                  {row("@@@ -1,2 -1,2 +1,3 @@@", K::metadata), row("- a", K::metadata), row("+ b", K::metadata)}},
        ParseCase{"UntrackedFileTextHasNoNumbers",
                  "+one\n+two",
                  {row("+one", K::metadata), row("+two", K::metadata)}},
        ParseCase{"MalformedHeadersAreMetadata",
                  "@@ -a +1 @@\n@@ -1 +1@@\n@@ -1, +1 @@\n@@ -1 +1 @@@",
                  {row("@@ -a +1 @@", K::metadata), row("@@ -1 +1@@", K::metadata), row("@@ -1, +1 @@", K::metadata),
                   row("@@ -1 +1 @@@", K::hunk)}},
        ParseCase{"ASecondHunkRestartsTheNumbers",
                  "@@ -1 +1 @@\n x\n@@ -40,2 +41 @@\n-y\n z",
                  {row("@@ -1 +1 @@", K::hunk), row(" x", K::context, 1, 1), row("@@ -40,2 +41 @@", K::hunk),
                   row("-y", K::removed, 40), row(" z", K::context, 41, 41)}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(DiffColumnCount, CountsTabsAsFourAndWideCodePointsAsTwo)
{
    // The first line has 98 letters and two tabs: 98 + 2 * 4 = 106. A tab is a fixed four columns
    // and does not run to the next tab stop; at column 10 a stop would take only two. The emoji is
    // two UTF-16 units but one code point, so it counts as two columns and not four.
    const struct {
        QString line;
        int columns;
    } cases[] = {
        {QString(98, u'x').insert(10, u'\t').insert(50, u'\t'), 106},
        {QString::fromUtf8("中文中文中文中文中文"), 20},
        {QString::fromUtf8("é"), 1},              // 233: one column
        {QString::fromUtf8("Ā"), 2},              // 256: two
        {QString::fromUtf8("😀a"), 3},            // one code point beyond the basic plane, then one
        {QString(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diffColumnCount(c.line), c.columns) << c.line.toStdString();
}

TEST(ParsedTextDiff, KeepsTheWidestLineAndTheLargestNumber)
{
    const ParsedTextDiff parsed = ParsedTextDiff::of(QStringLiteral("@@ -12340,2 +12344,2 @@\n a\n-\tb\n+c"));
    EXPECT_EQ(parsed.largestNumber, 12345);
    EXPECT_EQ(parsed.widestColumns, QStringLiteral("@@ -12340,2 +12344,2 @@").size());
    // Text without a hunk has no numbers, which is reported as 0.
    EXPECT_EQ(ParsedTextDiff::of(QStringLiteral("plain")).largestNumber, 0);
}

class TextDiffView : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(600, 400);
        // The window owns the view, so the fixture has nothing to delete.
        view = new TextDiff(QString(), &window);
        view->resize(600, 400);
        window.show();
    }
    QWidget window;
    TextDiff *view = nullptr;
};

TEST_F(TextDiffView, NumberColumnsFitTheLargestNumberAndAtLeast32)
{
    const double m = view->characterWidth();
    ASSERT_GT(m, 0);
    // Five digits and one character of space make six character widths; a single digit makes two.
    // The column never gets narrower than 32, so with a small font both may give the same width.
    view->setText(QStringLiteral("@@ -12345 +12345 @@\n-a\n+b"));
    EXPECT_DOUBLE_EQ(view->numberColumnWidth(), std::max(32.0, 6 * m));
    view->setText(QStringLiteral("@@ -1 +1 @@\n-a\n+b"));
    EXPECT_DOUBLE_EQ(view->numberColumnWidth(), std::max(32.0, 2 * m));
    view->setText(QStringLiteral("no numbers"));
    EXPECT_DOUBLE_EQ(view->numberColumnWidth(), 32.0);
}

TEST_F(TextDiffView, WidestLineSetsTheHorizontalScroll)
{
    const QString wide = QStringLiteral("+") + QString(400, u'w');
    view->setText(QStringLiteral("@@ -0,0 +1 @@\n") + wide);
    // The line is 401 characters, the plus sign included. Both number columns and 24 pixels of
    // space are added to its width.
    const double expected = 401 * view->characterWidth() + 2 * view->numberColumnWidth() + 24;
    EXPECT_DOUBLE_EQ(view->contentWidth(), expected);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    view->setText(QStringLiteral("@@ -0,0 +1 @@\n+short"));
    // A short line does not make the content narrower than the viewport, so there is nothing to
    // scroll. This also shows that the earlier, wider measure is not kept.
    EXPECT_DOUBLE_EQ(view->contentWidth(), view->viewport()->width());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
}

TEST_F(TextDiffView, EmptyTextShowsTheMessageAsOneMetadataRow)
{
    view->setText(QString());
    // Empty text does not give an empty view: the message takes the place of the diff as an
    // ordinary row without numbers.
    ASSERT_EQ(view->parsed().lines.size(), 1);
    EXPECT_EQ(view->parsed().lines[0].text, emptyTextDiffMessage());
    EXPECT_EQ(int(view->parsed().lines[0].kind), int(DiffLineKind::metadata));
    EXPECT_FALSE(view->parsed().lines[0].oldLine);
}

TEST_F(TextDiffView, SelectionCopiesTheTextWithoutLineNumbers)
{
    view->setText(QStringLiteral("@@ -1,2 +1,2 @@\n alpha\n-beta\n+gamma"));
    // Positions are row and column, counted from zero, with the end left out. {1, 2} skips the
    // space and the "a" of " alpha", and {3, 3} keeps "+ga" of "+gamma"; the row between is taken
    // whole.
    view->setSelection({1, 2}, {3, 3});
    EXPECT_EQ(view->selectedText(), QStringLiteral("lpha\n-beta\n+ga"));
    view->selectAll();
    // Selecting everything gives back the very text that was set, with the signs and without the
    // numbers. The copy shortcut below puts the same text on the clipboard.
    EXPECT_EQ(view->selectedText(), view->text());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view->text());
}

TEST_F(TextDiffView, PointerDragSelectsFromTheTextColumn)
{
    view->setText(QStringLiteral("@@ -1 +1 @@\n-\tab\n+cd"));
    const int h = view->rowHeight();
    // The x position where the text begins, right of both number columns.
    const double left = 2 * view->numberColumnWidth() + 12;
    const double m = view->characterWidth();
    // A press on the numbers lands at the row's start; the tab takes four columns.
    const QPoint start(2, h + h / 2);
    // In "-\tab" the sign fills column 0, the tab columns 1 to 4, and "a" column 5. The point 5.6
    // is past the middle of "a", so the selection ends after it.
    const QPoint end(int(left + 5.6 * m), h + h / 2);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
    // A move during a drag has no button of its own but reports the left one as held. It is sent
    // directly, so the view has handled it before the release arrives.
    QMouseEvent move(QEvent::MouseMove, end, view->viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, end);
    EXPECT_EQ(view->selectedText(), QStringLiteral("-\ta"));
}

}  // namespace
}  // namespace quorl
