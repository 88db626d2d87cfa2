// The conflict-block scanner, block replacement and line-ending keeping, as tables of texts.

#include "core/workflows/conflict_blocks.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace conflict_blocks_tests {
namespace {

// A block as the tables write it: the open marker's line, then the sections.
struct Expected {
    int lineNumber;
    QString ours;
    QString theirs;
    // No value means the block has no "|||||||" line. An empty string means the line is there with
    // nothing below it, as EmptyBaseSection expects, so the two must not be merged into one state.
    std::optional<QString> base;
};

// The name becomes the suffix of the generated test, so it has to be unique in its table and made
// of letters, digits or underscores.
struct ScanCase {
    const char *name;
    QString text;
    QList<Expected> blocks;
};

// Sections are written with the line endings they have in the text, so "x\n" and "x\r\n" are
// different expectations. A block that is restarted or never closed has no row of its own; the
// restart rows therefore give the line of the later open marker, such as 3 in
// OpenInsideOursRestarts.
const ScanCase scanCases[] = {
    {"Empty", u""_s, {}},
    {"NoMarkers", u"a\nb\nc\n"_s, {}},
    {"OneBlockWithLabels", u"a\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> topic\nz\n"_s, {{2, u"x\n"_s, u"y\n"_s, {}}}},
    {"BareMarkers", u"<<<<<<<\nx\n=======\ny\n>>>>>>>\n"_s, {{1, u"x\n"_s, u"y\n"_s, {}}}},
    {"BaseSection",
     u"<<<<<<< ours\nx\n||||||| base\nb1\nb2\n=======\ny\n>>>>>>> theirs\n"_s,
     {{1, u"x\n"_s, u"y\n"_s, u"b1\nb2\n"_s}}},
    {"EmptyBaseSection", u"<<<<<<< ours\nx\n|||||||\n=======\ny\n>>>>>>> theirs\n"_s, {{1, u"x\n"_s, u"y\n"_s, u""_s}}},
    {"EmptySides", u"<<<<<<< ours\n=======\n>>>>>>> theirs\n"_s, {{1, u""_s, u""_s, {}}}},
    {"TwoBlocks",
     u"<<<<<<< a\n1\n=======\n2\n>>>>>>> b\nmid\n<<<<<<< a\n3\n=======\n4\n>>>>>>> b\n"_s,
     {{1, u"1\n"_s, u"2\n"_s, {}}, {7, u"3\n"_s, u"4\n"_s, {}}}},
    {"OpenInsideOursRestarts",
     u"<<<<<<< one\nlost\n<<<<<<< two\nx\n=======\ny\n>>>>>>> t\n"_s,
     {{3, u"x\n"_s, u"y\n"_s, {}}}},
    {"OpenInsideTheirsRestartsWithoutOldBase",
     u"<<<<<<< one\no\n||||||| b\nold base\n=======\nt\n<<<<<<< two\nx\n=======\ny\n>>>>>>> t\n"_s,
     {{7, u"x\n"_s, u"y\n"_s, {}}}},
    {"OpenInsideTheirsRestartsWithOwnBase",
     u"<<<<<<< one\no\n||||||| b\nold\n=======\nt\n<<<<<<< two\nx\n||||||| b\nnew\n=======\ny\n>>>>>>> t\n"_s,
     {{7, u"x\n"_s, u"y\n"_s, u"new\n"_s}}},
    {"MarkersInsideBaseAreText",
     u"<<<<<<< o\nx\n||||||| b\n<<<<<<< q\n>>>>>>> r\n=======\ny\n>>>>>>> t\n"_s,
     {{1, u"x\n"_s, u"y\n"_s, u"<<<<<<< q\n>>>>>>> r\n"_s}}},
    {"CloseWithoutLineFeed", u"<<<<<<< o\nx\n=======\ny\n>>>>>>> t"_s, {{1, u"x\n"_s, u"y\n"_s, {}}}},
    {"UnfinishedBlockDropped",
     u"<<<<<<< o\nx\n=======\ny\n>>>>>>> t\n<<<<<<< o\nz\n=======\n"_s,
     {{1, u"x\n"_s, u"y\n"_s, {}}}},
    {"CarriageReturns",
     u"a\r\n<<<<<<< o\r\nx\r\n||||||| b\r\nb\r\n=======\r\ny\r\n>>>>>>> t\r\nz\r\n"_s,
     {{2, u"x\r\n"_s, u"y\r\n"_s, u"b\r\n"_s}}},
    // Eight "<", a leading blank, a split followed by a blank, and a label without a blank are text.
    {"NearMarkersAreText",
     u"<<<<<<<< eight\n <<<<<<< blank\n<<<<<<<label\n<<<<<<< o\nx\n======= \n=======\ny\n>>>>>>>>\n>>>>>>> t\n"_s,
     {{4, u"x\n======= \n"_s, u"y\n>>>>>>>>\n"_s, {}}}},
    {"SplitOutsideIsText", u"=======\n>>>>>>> t\n"_s, {}},
    {"NonAscii", u"é\n<<<<<<< o\n😀\n=======\nü\n>>>>>>> t\n"_s, {{2, u"😀\n"_s, u"ü\n"_s, {}}}},
};

class ConflictScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ConflictScan, FindsTheCompleteBlocks)
{
    const ScanCase &scan = GetParam();
    const QList<ConflictBlock> blocks = conflictBlocks(scan.text);
    // This has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(blocks.size(), scan.blocks.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const ConflictBlock &block = blocks[i];
        const Expected &expected = scan.blocks[i];
        EXPECT_EQ(block.lineNumber, expected.lineNumber) << i;
        EXPECT_EQ(block.ours, expected.ours) << i;
        EXPECT_EQ(block.theirs, expected.theirs) << i;
        EXPECT_EQ(block.base, expected.base) << i;
        // The range starts at the open marker's line and ends just past the close marker's line.
        int line = 1;
        for (qsizetype c = 0; c < block.startOffset; ++c)
            line += scan.text[c] == u'\n';
        EXPECT_EQ(line, block.lineNumber) << i;
        EXPECT_TRUE(block.startOffset == 0 || scan.text[block.startOffset - 1] == u'\n') << i;
        EXPECT_EQ(scan.text.mid(block.startOffset, 7), u"<<<<<<<"_s) << i;
        // The first half covers CloseWithoutLineFeed, where the text ends with the close marker
        // and there is no line feed to step past.
        EXPECT_TRUE(block.endOffset == scan.text.size() || scan.text[block.endOffset - 1] == u'\n') << i;
        // The search starts at endOffset - 2 to skip the line feed that ends the close marker's
        // own line. With endOffset 41 in the seven-line example it starts at 39, finds the line
        // feed at 26 and gives 27, the first ">". If nothing is found, -1 + 1 gives the start of
        // the text.
        const qsizetype closeLine = scan.text.lastIndexOf(u'\n', block.endOffset - 2) + 1;
        EXPECT_EQ(scan.text.mid(closeLine, 7), u">>>>>>>"_s) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ConflictScan, ::testing::ValuesIn(scanCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConflictScan, TheSevenLineExampleHasItsOffsetsAndResolvesToBothSides)
{
    const QString text = u"a\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> topic\nz\n"_s;
    const QList<ConflictBlock> blocks = conflictBlocks(text);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].startOffset, 2);
    // "z" is at offset 41, directly after the line feed of the close marker, so the range takes in
    // that line feed and nothing of the next line.
    EXPECT_EQ(blocks[0].endOffset, text.indexOf(u'z'));
    EXPECT_EQ(resolveBlock(text, blocks[0], ConflictChoice::both), u"a\nx\ny\nz\n"_s);
}

struct ResolveCase {
    const char *name;
    QString text;
    // Index into the list that conflictBlocks returns for the text, counted from 0.
    int block;
    ConflictChoice choice;
    QString resolved;
    // Offset in the resolved text, just past the inserted content.
    qsizetype caret;
};

// The first block has a base section and the second has none and ends without a line feed, so one
// text serves every row below. It must stay above the table, which copies it while the file's
// globals are initialised in order.
const QString twoBlocks =
    u"top\n<<<<<<< o\nx\n||||||| b\nb\n=======\ny\n>>>>>>> t\nmid\n<<<<<<< o\n1\n=======\n2\n>>>>>>> t"_s;

// The carets follow from the block starts, 4 and 52. Taking "x\n" for the first block gives 4 + 2
// = 6, and both sides give 4 + 4 = 8. The missing base of the second block inserts nothing, so the
// caret stays at 52, the end of the text.
const ResolveCase resolveCases[] = {
    {"Ours", twoBlocks, 0, ConflictChoice::ours, u"top\nx\nmid\n<<<<<<< o\n1\n=======\n2\n>>>>>>> t"_s, 6},
    {"Theirs", twoBlocks, 0, ConflictChoice::theirs, u"top\ny\nmid\n<<<<<<< o\n1\n=======\n2\n>>>>>>> t"_s, 6},
    {"Both", twoBlocks, 0, ConflictChoice::both, u"top\nx\ny\nmid\n<<<<<<< o\n1\n=======\n2\n>>>>>>> t"_s, 8},
    {"Base", twoBlocks, 0, ConflictChoice::base, u"top\nb\nmid\n<<<<<<< o\n1\n=======\n2\n>>>>>>> t"_s, 6},
    {"BaseWithoutBaseSectionRemovesTheBlock", twoBlocks, 1, ConflictChoice::base,
     u"top\n<<<<<<< o\nx\n||||||| b\nb\n=======\ny\n>>>>>>> t\nmid\n"_s, 52},
    {"LastBlockWithoutLineFeed", twoBlocks, 1, ConflictChoice::theirs,
     u"top\n<<<<<<< o\nx\n||||||| b\nb\n=======\ny\n>>>>>>> t\nmid\n2\n"_s, 54},
};

class ConflictResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ConflictResolve, ReplacesTheBlockAndPlacesTheCaretAfterIt)
{
    const ResolveCase &c = GetParam();
    const QList<ConflictBlock> blocks = conflictBlocks(c.text);
    ASSERT_GT(blocks.size(), c.block);
    const QString resolved = resolveBlock(c.text, blocks[c.block], c.choice);
    EXPECT_EQ(resolved, c.resolved);
    // The block still holds offsets into the old text. Its start remains valid in the resolved
    // text because nothing in front of the block changes.
    EXPECT_EQ(caretAfterResolve(resolved, blocks[c.block], c.choice), c.caret);
    // The other block has to survive as a complete block, so exactly one fewer is found.
    EXPECT_EQ(conflictBlocks(resolved).size(), blocks.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Choices, ConflictResolve, ::testing::ValuesIn(resolveCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConflictChoices, AreNamedInOrder)
{
    EXPECT_EQ(printed(ConflictChoice::ours), u"ConflictChoice.ours"_s);
    EXPECT_EQ(printed(ConflictChoice::theirs), u"ConflictChoice.theirs"_s);
    EXPECT_EQ(printed(ConflictChoice::both), u"ConflictChoice.both"_s);
    EXPECT_EQ(printed(ConflictChoice::base), u"ConflictChoice.base"_s);
}

struct EndingCase {
    const char *name;
    QString result;
    QString reference;
    QString saved;
};

// Line feeds become "\r\n" when the reference has at least one line feed and each of them follows
// a carriage return. One bare line feed in the reference, or none at all, returns the result as it
// was. Existing "\r\n" pairs are not doubled, and a missing final line ending is not added.
const EndingCase endingCases[] = {
    {"MixedBecomesCrLf", u"a\nb\r\nc\n"_s, u"x\r\ny\r\n"_s, u"a\r\nb\r\nc\r\n"_s},
    {"NoFinalLineFeedStaysWithout", u"a\nb"_s, u"x\r\ny"_s, u"a\r\nb"_s},
    {"LoneCarriageReturnStays", u"a\rb\n"_s, u"x\r\n"_s, u"a\rb\r\n"_s},
    {"OneBareLineFeedKeepsResult", u"a\nb\r\n"_s, u"x\r\ny\n"_s, u"a\nb\r\n"_s},
    {"NoCarriageReturnKeepsResult", u"a\r\nb\n"_s, u"x\ny\n"_s, u"a\r\nb\n"_s},
    {"EmptyReferenceKeepsResult", u"a\nb\n"_s, u""_s, u"a\nb\n"_s},
    {"CarriageReturnsWithoutLineFeedKeepResult", u"a\nb\n"_s, u"x\ry\r"_s, u"a\nb\n"_s},
};

class ConflictLineEndings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ConflictLineEndings, FollowTheReference)
{
    const EndingCase &c = GetParam();
    EXPECT_EQ(keepLineEndings(c.result, c.reference), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConflictLineEndings, ::testing::ValuesIn(endingCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conflict_blocks_tests
