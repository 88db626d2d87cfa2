#include "core/ci/ci_log.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

const QString esc = QString(QChar(0x1b));

// Builds an expected section in one line. Without a duration argument the section has none, as
// with GitHub groups and with GitLab markers whose times are unusable.
CiLogSection section(const QString &name, const QString &title, qsizetype start, qsizetype end, bool collapsed,
                     std::optional<qint64> duration = std::nullopt)
{
    return CiLogSection{name, title, start, end, collapsed, duration};
}

[[maybe_unused]] std::ostream &operator<<(std::ostream &out, const CiLogSection &s)
{
    return out << s.name.toStdString() << "|" << s.title.toStdString() << " " << s.start << ".." << s.end
               << (s.collapsed ? " collapsed" : "") << (s.duration ? " " + std::to_string(*s.duration) + "s" : "");
}

// A complete sequence vanishes together with its contents. A string sequence with no terminator
// swallows the rest of the text, but one interrupted by a different escape loses just its escape
// characters, as in "]0;xZtext". A colour code cut off before its final letter likewise keeps
// "[31".
TEST(SanitizeLog, KeepsTabsAndLineFeedsRemovesEscapesAndControls)
{
    const std::pair<QString, QString> cases[] = {
        {u"plain\ttext\nnext"_s, u"plain\ttext\nnext"_s},
        {u"a\rb"_s, u"ab"_s},
        {esc + u"[31mred"_s + esc + u"[0m"_s, u"red"_s},
        {esc + u"[0Kline"_s, u"line"_s},
        {esc + u"[1;32;40mgreen"_s, u"green"_s},
        {esc + u"[?25lcursor"_s, u"cursor"_s},
        {esc + u"]8;;https://example.com\u0007link"_s + esc + u"]8;;\u0007"_s, u"link"_s},
        {esc + u"]8;;https://example.com"_s + esc + u"\\link"_s + esc + u"]8;;"_s + esc + u"\\"_s, u"link"_s},
        {u"title"_s + esc + u"]0;window title"_s, u"title"_s},
        {esc + u"]0;x"_s + esc + u"Ztext"_s, u"]0;xZtext"_s},
        {esc + u"Pdevice control"_s + esc + u"\\after"_s, u"after"_s},
        {esc + u"_application\nacross lines"_s + esc + u"\\after"_s, u"after"_s},
        {esc + u"Xunterminated"_s, QString()},
        {u"C1\u0085\u009bcontrols\u007f"_s, u"C1controls"_s},
        {u"bell\u0007 back\u0008space\u0000nul"_s, u"bell backspacenul"_s},
        {esc + u"[31"_s, u"[31"_s},
        {esc, QString()},
        {u"\u00e9t\u00e9 \U0001F680"_s, u"\u00e9t\u00e9 \U0001F680"_s},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(sanitizeLog(input), expected) << input.toStdString();
}

// Every line feed starts a new line, so a trailing one leaves an empty last line and empty input
// still has one line. The carriage return of a CRLF pair is dropped.
TEST(ParseCiLog, LinesFollowTheInput)
{
    EXPECT_EQ(CiLog(u""_s, false).lines, QStringList{QString()});
    EXPECT_EQ(CiLog(u"one\ntwo\n"_s, false).lines, (QStringList{u"one"_s, u"two"_s, QString()}));
    EXPECT_EQ(CiLog(u"crlf\r\nline\r\n"_s, false).lines, (QStringList{u"crlf"_s, u"line"_s, QString()}));
    EXPECT_TRUE(CiLog(u"one"_s, false).sections.isEmpty());
}

TEST(ParseCiLog, GitHubGroups)
{
    const CiLog log(u"##[group]Build\nfirst\nsecond\n##[endgroup]\nafter"_s, false);
    EXPECT_EQ(log.lines, (QStringList{u"Build"_s, u"first"_s, u"second"_s, QString(), u"after"_s}));
    ASSERT_EQ(log.sections.size(), 1);
    EXPECT_EQ(log.sections[0], section(u"Build"_s, u"Build"_s, 0, 3, true));

    // A marker may follow a full UTC timestamp and one space. Both are removed with the marker,
    // and the title is trimmed.
    const CiLog stamped(u"2024-05-01T10:11:12.1234567Z ##[group]  Run tests  \nx\n2024-05-01T10:11:13Z ##[endgroup]"_s, false);
    EXPECT_EQ(stamped.lines, (QStringList{u"Run tests"_s, u"x"_s, QString()}));
    ASSERT_EQ(stamped.sections.size(), 1);
    EXPECT_EQ(stamped.sections[0], section(u"Run tests"_s, u"Run tests"_s, 0, 2, true));

    const CiLog blank(u"##[group]   \n##[endgroup]"_s, false);
    EXPECT_EQ(blank.lines, (QStringList{QString(), QString()}));
    ASSERT_EQ(blank.sections.size(), 1);
    EXPECT_EQ(blank.sections[0], section(u"group"_s, u"Group"_s, 0, 1, true));

    // Colour codes ahead of the marker do not stop it from counting as the start of the line.
    const CiLog coloured(esc + u"[36m##[group]"_s + esc + u"[0mColoured\n##[endgroup]"_s, false);
    EXPECT_EQ(coloured.lines[0], u"Coloured"_s);
    EXPECT_EQ(coloured.sections.size(), 1);
}

TEST(ParseCiLog, GitHubMarkersElsewhereAreText)
{
    // Not markers: text or spaces in front, a date without a time, a timestamp with no space after
    // it, and a capital letter. These lines must come through unchanged.
    const QString lines[] = {u"echo ##[group]Build"_s, u"  ##[group]Build"_s, u"2024-05-01 ##[group]Build"_s,
                             u"2024-05-01T10:11:12Z##[group]Build"_s, u"##[Group]Build"_s};
    for (const QString &line : lines) {
        const CiLog log(line, false);
        EXPECT_EQ(log.lines, QStringList{line}) << line.toStdString();
        EXPECT_TRUE(log.sections.isEmpty()) << line.toStdString();
    }
    // An end with no open group still loses its marker text but creates no section.
    const CiLog stray(u"text\n##[endgroup]\nmore"_s, false);
    EXPECT_EQ(stray.lines, (QStringList{u"text"_s, QString(), u"more"_s}));
    EXPECT_TRUE(stray.sections.isEmpty());
}

TEST(ParseCiLog, GitLabSections)
{
    // GitLab hides its markers with a carriage return and an erase-line code, so the visible title
    // follows on the same line. The duration is the difference of the two times: 1700000042 -
    // 1700000000 = 42 seconds.
    const QString text = esc + u"[0Ksection_start:1700000000:build_step[collapsed=true]\r"_s + esc
                         + u"[0KBuilding the app\nstep one\n"_s + esc + u"[0Ksection_end:1700000042:build_step\r"_s
                         + esc + u"[0K\nafter"_s;
    const CiLog log(text, false);
    EXPECT_EQ(log.lines, (QStringList{u"Building the app"_s, u"step one"_s, QString(), u"after"_s}));
    ASSERT_EQ(log.sections.size(), 1);
    EXPECT_EQ(log.sections[0], section(u"build_step"_s, u"Building the app"_s, 0, 2, true, 42));
}

TEST(ParseCiLog, GitLabSectionEdges)
{
    // No visible header: the name is the title; no collapsed option: open by default.
    const CiLog untitled(u"section_start:10:prepare\nx\nsection_end:12:prepare"_s, false);
    ASSERT_EQ(untitled.sections.size(), 1);
    EXPECT_EQ(untitled.sections[0], section(u"prepare"_s, u"prepare"_s, 0, 2, false, 2));
    // The end time lies before the start time, 9 against 10, so there is no duration instead of
    // -1.
    const CiLog options(u"section_start:10:prepare[collapsed=false]Prep\nsection_end:9:prepare"_s, false);
    ASSERT_EQ(options.sections.size(), 1);
    EXPECT_EQ(options.sections[0], section(u"prepare"_s, u"Prep"_s, 0, 1, false));

    // Visible text before the end marker ends the section after its line; invisible text before it.
    const CiLog visible(u"section_start:1:s\nx\ndone section_end:2:s"_s, false);
    ASSERT_EQ(visible.sections.size(), 1);
    EXPECT_EQ(visible.sections[0].end, 3);
    EXPECT_EQ(visible.lines[2], u"done "_s);
    const CiLog invisible(u"section_start:1:s\nx\n  "_s + esc + u"[0m section_end:2:s"_s, false);
    ASSERT_EQ(invisible.sections.size(), 1);
    EXPECT_EQ(invisible.sections[0].end, 2);

    // An end marker naming no open section only leaves the line's text.
    const CiLog stray(u"a section_end:5:nothing b"_s, false);
    // Both spaces around the removed marker stay, hence two in a row.
    EXPECT_EQ(stray.lines, QStringList{u"a  b"_s});
    EXPECT_TRUE(stray.sections.isEmpty());

    // Start and end on one line: the section still covers its header line.
    const CiLog oneLine(u"section_start:1:a Header section_end:3:a\nnext"_s, false);
    ASSERT_EQ(oneLine.sections.size(), 1);
    EXPECT_EQ(oneLine.sections[0], section(u"a"_s, u"Header"_s, 0, 1, false, 2));
    // The title is trimmed, but the line keeps the spaces that stood around the markers.
    EXPECT_EQ(oneLine.lines[0], u" Header "_s);

    // Digits beyond 64 bits give no time, so no duration.
    const CiLog huge(u"section_start:99999999999999999999:a\nsection_end:99999999999999999999:a"_s, false);
    ASSERT_EQ(huge.sections.size(), 1);
    EXPECT_EQ(huge.sections[0].duration, std::nullopt);

    // Malformed markers are text.
    const CiLog malformed(u"section_start::a\nsection_start:12:\nsection_middle:1:a"_s, false);
    EXPECT_EQ(malformed.lines, (QStringList{u"section_start::a"_s, u"section_start:12:"_s, u"section_middle:1:a"_s}));
    EXPECT_TRUE(malformed.sections.isEmpty());
}

TEST(ParseCiLog, AnOuterEndClosesTheInnerSections)
{
    const CiLog log(u"section_start:1:outer\nsection_start:2:inner\nx\nsection_end:10:outer\ny"_s, false);
    ASSERT_EQ(log.sections.size(), 2);
    EXPECT_EQ(log.sections[0], section(u"outer"_s, u"outer"_s, 0, 3, false, 9));
    EXPECT_EQ(log.sections[1], section(u"inner"_s, u"inner"_s, 1, 3, false, 8));
}

// With no end markers both sections run to the line count, 4. The GitLab one has no duration
// because no end time is known.
TEST(ParseCiLog, OpenSectionsEndWithTheLog)
{
    const CiLog log(u"##[group]A\nsection_start:5:b\nx\ny"_s, false);
    ASSERT_EQ(log.sections.size(), 2);
    EXPECT_EQ(log.sections[0], section(u"A"_s, u"A"_s, 0, 4, true));
    EXPECT_EQ(log.sections[1], section(u"b"_s, u"b"_s, 1, 4, false));
}

TEST(ParseCiLog, NestingAndCountLimits)
{
    QString nested;
    // Seventeen starts are one more than may be open at once. The innermost, s16, gets no section,
    // and its end marker must not disturb the others.
    for (int i = 0; i < 17; ++i)
        nested += u"section_start:1:s"_s + QString::number(i) + u'\n';
    for (int i = 16; i >= 0; --i)
        nested += u"section_end:2:s"_s + QString::number(i) + u'\n';
    const CiLog deep(nested, false);
    EXPECT_EQ(deep.sections.size(), CiLog::depthLimit);
    for (const CiLogSection &s : deep.sections)
        EXPECT_NE(s.name, u"s16"_s);

    QString many;
    // Ten groups more than the limit. The first 5000 are kept, so the last is g4999, but lines are
    // not limited: two per group plus the empty last one.
    for (int i = 0; i < 5010; ++i)
        many += u"##[group]g"_s + QString::number(i) + u"\n##[endgroup]\n"_s;
    const CiLog crowded(many, false);
    EXPECT_EQ(crowded.sections.size(), CiLog::sectionLimit);
    EXPECT_EQ(crowded.sections.last().name, u"g4999"_s);
    EXPECT_EQ(crowded.lines.size(), 2 * 5010 + 1);
}

// If each end marker searched all 20,000 starts, this input would cost 400 million steps. The line
// count is 20,000 + 20,000 + 1 for the trailing line feed.
TEST(ParseCiLog, ManyUnmatchedEndsStayLinear)
{
    // Deeply open sections and a flood of end markers naming none of them.
    QString text;
    for (int i = 0; i < 20'000; ++i)
        text += u"section_start:1:open"_s + QString::number(i) + u'\n';
    for (int i = 0; i < 20'000; ++i)
        text += u"section_end:1:missing\n"_s;
    const CiLog log(text, false);
    EXPECT_EQ(log.lines.size(), 40'001);
    EXPECT_EQ(log.sections.size(), CiLog::depthLimit);
}

TEST(CiLogClipping, LongLinesAreCutAtTwentyThousandUnits)
{
    const QString exact(CiLog::lineLimit, u'x');
    // A line exactly at the limit is left alone. The truncated flag repeats the second constructor
    // argument and is independent of clipping.
    const CiLog kept(exact, true);
    EXPECT_EQ(kept.lines[0], exact);
    EXPECT_FALSE(kept.clipped);
    EXPECT_TRUE(kept.truncated);

    // The text is over the limit and gets cut, yet the marker at its front still opens a section,
    // which closes after 3 - 1 = 2 seconds.
    const CiLog cut(u"section_start:1:long "_s + QString(CiLog::lineLimit + 1, u'y') + u"\nsection_end:3:long"_s, false);
    EXPECT_TRUE(cut.clipped);
    EXPECT_FALSE(cut.truncated);
    // The 17 extra units are the suffix: a space, the ellipsis, another space and the 14
    // characters of "[line clipped]".
    EXPECT_EQ(cut.lines[0].size(), CiLog::lineLimit + 17);
    EXPECT_TRUE(cut.lines[0].endsWith(u" \u2026 [line clipped]"_s));
    ASSERT_EQ(cut.sections.size(), 1);
    EXPECT_EQ(cut.sections[0].duration, 2);
}

// Including the position keeps the keys of two sections with the same name apart.
TEST(CiLogSection, KeyIsPositionAndName)
{
    EXPECT_EQ(CiLogSection::key(3, u"build"_s), u"3:build"_s);
    EXPECT_EQ(section(u"x"_s, u"x"_s, 0, 1, false).key(0), u"0:x"_s);
}

}  // namespace
