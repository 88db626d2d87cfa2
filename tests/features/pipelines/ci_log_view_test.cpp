// The job log view's state (visible lines, sections, search, positions) and the small rules of the
// run details: stage grouping, the jobs split, step seconds, short SHAs, attempts and links.

#include "features/pipelines/bloc/ci_log_view_data.h"
#include "features/pipelines/bloc/pipelines_panel_bloc.h"
#include "features/pipelines/presentation/ci_log_view.h"
#include "features/pipelines/presentation/ci_run_details.h"
#include "shared/theme/app_theme_builder.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

CiLogSection section(const QString &name, qsizetype start, qsizetype end, bool collapsed = false)
{
    CiLogSection s;
    s.name = name;
    s.title = name;
    s.start = start;
    s.end = end;
    s.collapsed = collapsed;
    return s;
}

// Ten lines "line 0" … "line 9"; outer covers 1..7, inner (nested) 3..6, tail 8..9 collapsed.
std::shared_ptr<const CiLog> nestedLog()
{
    auto log = std::make_shared<CiLog>();
    for (int i = 0; i < 10; ++i)
        log->lines.append(u"Line "_s + QString::number(i) + (i == 5 ? u" needle"_s : QString()));
    // The position in this list is the section index the tests hand to toggle() and collapsed(): 0
    // is outer, 1 inner, 2 tail. It also starts the override key, as in "0:outer".
    log->sections = {section(u"outer"_s, 1, 8), section(u"inner"_s, 3, 7), section(u"tail"_s, 8, 10, true)};
    return log;
}

// Names the vector type for the expected rows, because a bare braced list cannot be passed as an
// argument of EXPECT_EQ.
std::vector<qint32> lines(std::initializer_list<qint32> values) { return values; }

}  // namespace

TEST(CiLogViewModel, CollapsedSectionsHideTheirLinesAndNestedSectionsWithThem)
{
    CiLogViewModel model(nestedLog(), u"k"_s, std::nullopt);
    EXPECT_EQ(model.visible(), lines({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    model.toggle(0);
    EXPECT_EQ(model.visible(), lines({0, 1, 8}));
    EXPECT_TRUE(model.data().overrides.value(u"0:outer"_s));
    // Collapse all, then expanding one keeps the others collapsed.
    model.setAll(true);
    model.toggle(0);
    // Outer is open again but inner is still collapsed: 2 and 3 return, 4 to 6 stay hidden, and 7
    // shows because it belongs to outer but not to inner.
    EXPECT_EQ(model.visible(), lines({0, 1, 2, 3, 7, 8}));
    model.setAll(false);
    // Opening all sections also overrules the collapsed flag that tail got from the log, so all
    // ten lines show.
    EXPECT_EQ(model.visible().size(), 10u);
}

TEST(CiLogViewModel, SearchIgnoresCaseAndJumpsWrapAndExpandWhatHidesTheMatch)
{
    CiLogViewModel model(nestedLog(), u"k"_s, std::nullopt);
    model.search(u"LINE 1"_s);
    EXPECT_EQ(model.data().matches, (QList<qsizetype>{1}));
    // An empty query matches no line rather than every line, and a jump without matches has no
    // result.
    model.search(u""_s);
    EXPECT_TRUE(model.data().matches.isEmpty());
    EXPECT_EQ(model.jump(+1), std::nullopt);
    model.search(u"line"_s);
    EXPECT_EQ(model.data().matches.size(), 10);
    // Searching alone chooses no match; the index stays at -1 until a jump.
    EXPECT_EQ(model.data().match, -1);
    // Previous with no current match goes to the last; next after the last wraps to the first.
    EXPECT_EQ(model.jump(-1), 9);
    EXPECT_EQ(model.jump(+1), 0);
    EXPECT_EQ(model.jump(-1), 9);

    // A match inside two collapsed sections expands both.
    model.setAll(true);
    model.search(u"NEEDLE"_s);
    EXPECT_EQ(model.jump(+1), 5);
    EXPECT_FALSE(model.collapsed(0));
    EXPECT_FALSE(model.collapsed(1));
    EXPECT_TRUE(model.collapsed(2));
    EXPECT_GE(model.rowOf(5), 0);

    // A match on the header line of a collapsed section leaves it collapsed.
    model.setAll(true);
    model.search(u"line 1"_s);
    EXPECT_EQ(model.jump(+1), 1);
    EXPECT_TRUE(model.collapsed(0));
}

TEST(CiLogViewModel, ASavedPositionIsRestoredOnlyForItsOwnLog)
{
    CiLogPosition saved;
    saved.key = u"scope|48|null|7"_s;
    saved.query = u"line"_s;
    saved.match = 3;
    saved.line = 4;
    // Collapses inner, which the log itself leaves open, so a restored override can be told from
    // the default.
    saved.overrides = {{u"1:inner"_s, true}};
    CiLogViewModel other(nestedLog(), u"scope|48|null|8"_s, saved);
    EXPECT_EQ(other.restored(), std::nullopt);
    EXPECT_EQ(other.query(), QString());
    // The key differs in its last part, so the whole position is ignored. Had the override for
    // inner been applied, six rows would be left instead of nine.
    EXPECT_EQ(other.visible().size(), 9u);

    CiLogViewModel same(nestedLog(), saved.key, saved);
    ASSERT_TRUE(same.restored());
    EXPECT_EQ(same.query(), u"line"_s);
    EXPECT_EQ(same.data().match, 3);
    EXPECT_TRUE(same.collapsed(1));
    // A saved line inside a collapsed section restores to the next visible line; past the end, the last.
    EXPECT_EQ(same.visible()[std::size_t(same.rowAtOrAfter(4))], 7);
    EXPECT_EQ(same.rowAtOrAfter(40), qsizetype(same.visible().size()) - 1);
    // A saved match beyond the matches is dropped.
    saved.match = 40;
    // The query "line" has ten matches, so index 40 points at none of them and the model starts
    // with no current match.
    EXPECT_EQ(CiLogViewModel(nestedLog(), saved.key, saved).data().match, -1);
    // The key, query and overrides of a report come from the model's state, so what was restored
    // is reported unchanged.
    const CiLogPosition reported = same.position(7, false);
    EXPECT_EQ(reported.key, saved.key);
    EXPECT_EQ(reported.query, u"line"_s);
    EXPECT_EQ(reported.overrides, saved.overrides);
}

TEST(CiLogViewModel, TheLongestLineSetsTheWidthBetweenItsBounds)
{
    auto log = std::make_shared<CiLog>();
    log->lines = {u"0123456789"_s};
    // Ten characters are raised to the lower bound of 80; the longer line below is cut back to the
    // upper bound.
    EXPECT_EQ(CiLogViewModel(log, u"k"_s, std::nullopt).longest(), 80);
    log->lines = {QString(CiLog::lineLimit + 40, u'x')};
    EXPECT_EQ(CiLogViewModel(log, u"k"_s, std::nullopt).longest(), CiLog::lineLimit);
}

TEST(CiLogView, TheToolbarSearchesJumpsAndReportsEveryPlace)
{
    CiLogViewInputs inputs;
    inputs.log = nestedLog();
    inputs.positionKey = u"k"_s;
    QList<CiLogPosition> reported;
    // The callback writes into reported by reference, so the list is declared before the view and
    // outlives it.
    inputs.onPosition = [&](const CiLogPosition &p) { reported.append(p); };
    CiLogView view(std::move(inputs));
    applyAppTheme(&view, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    view.resize(700, 400);
    view.show();
    // Without matches the match buttons are off; the log has lines, so jumping to the end is on.
    EXPECT_EQ(view.findChild<QLabel *>(u"ci-log-count"_s)->text(), u"0 matching lines"_s);
    EXPECT_FALSE(view.findChild<QToolButton *>(u"ci-log-next"_s)->isEnabled());
    EXPECT_TRUE(view.findChild<QToolButton *>(u"ci-log-end"_s)->isEnabled());
    EXPECT_TRUE(view.findChild<QToolButton *>(u"ci-log-collapse-all"_s)->isVisibleTo(&view));

    // The keys arrive one at a time, so the query passes through "n" and "ne", which all ten lines
    // contain in "Line", before it narrows to one match. That is why only the last report is read.
    QTest::keyClicks(view.findChild<QLineEdit *>(u"ci-log-search"_s), u"needle"_s);
    EXPECT_EQ(view.findChild<QLabel *>(u"ci-log-count"_s)->text(), u"1 matching lines"_s);
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.last().query, u"needle"_s);
    QTest::keyClick(view.findChild<QLineEdit *>(u"ci-log-search"_s), Qt::Key_Return);
    EXPECT_EQ(reported.last().match, 0);

    // The chevron of a section toggles it and says what it does.
    view.findChild<QToolButton *>(u"ci-log-collapse-all"_s)->click();
    EXPECT_TRUE(reported.last().overrides.value(u"0:outer"_s));
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // canvas.
    const QRect chevron = view.canvas()->chevronRect(0);
    ASSERT_FALSE(chevron.isEmpty());
    QTest::mouseClick(view.canvas()->viewport(), Qt::LeftButton, {}, chevron.center());
    EXPECT_FALSE(view.model().collapsed(0));
    // value() also gives false for a missing key, so this holds whether the override is stored as
    // false or dropped.
    EXPECT_FALSE(reported.last().overrides.value(u"0:outer"_s));

    view.findChild<QToolButton *>(u"ci-log-end"_s)->click();
    EXPECT_TRUE(reported.last().atEnd);

    // Clearing the search empties the field and the matches.
    view.findChild<QToolButton *>(u"ci-log-clear"_s)->click();
    EXPECT_TRUE(view.model().data().matches.isEmpty());
    EXPECT_EQ(reported.last().query, QString());

    // Dragging over two rows selects their text.
    QWidget *viewport = view.canvas()->viewport();
    view.canvas()->verticalScrollBar()->setValue(0);
    const int row = int(view.lineHeight());
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(1, row / 2));
    // A move has no button of its own but must name the left one as held to count as a drag. The x
    // of 2000 lies far right of the 700 pixel view, so the selection runs to the end of the line.
    QMouseEvent move(QEvent::MouseMove, QPointF(2000, row + row / 2), QPointF(2000, row + row / 2), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(2000, row + row / 2));
    EXPECT_EQ(view.canvas()->selectedText(), u"Line 0\nLine 1"_s);
}

TEST(CiLogView, ALogWithoutSectionsOrLinesHasNoSectionButtons)
{
    CiLogViewInputs inputs;
    inputs.log = std::make_shared<CiLog>();
    CiLogView view(std::move(inputs));
    view.resize(400, 300);
    // The view is never shown here, so visibility is asked relative to it: would the button show
    // if the view did?
    EXPECT_FALSE(view.findChild<QToolButton *>(u"ci-log-collapse-all"_s)->isVisibleTo(&view));
    EXPECT_FALSE(view.findChild<QToolButton *>(u"ci-log-end"_s)->isEnabled());
    EXPECT_FALSE(view.findChild<QToolButton *>(u"ci-log-previous"_s)->isEnabled());
    EXPECT_EQ(view.findChild<QLabel *>(u"ci-log-lines"_s)->text(), u"0 lines"_s);
}

TEST(CiRunDetailsRules, JobsGroupByStageInTheOrderStagesFirstAppear)
{
    auto job = [](const char *id, const char *stage) {
        CiJob j;
        j.id = QString::fromLatin1(id);
        j.stage = QString::fromLatin1(stage);
        return j;
    };
    const QList<CiStage> stages =
        ciGroupStages({job("1", "build"), job("2", "test"), job("3", "build"), job("4", "deploy")});
    // Four jobs give three stages, because the second "build" job joins the group that the first
    // one opened, although "test" came between them.
    ASSERT_EQ(stages.size(), 3);
    EXPECT_EQ(stages[0].name, u"build"_s);
    EXPECT_EQ(stages[0].jobs.size(), 2);
    EXPECT_EQ(stages[0].jobs[1].id, u"3"_s);
    EXPECT_EQ(stages[1].name, u"test"_s);
    EXPECT_EQ(stages[2].name, u"deploy"_s);
}

TEST(CiRunDetailsRules, TheJobsPaneSplitsAt700AndClampsTheSavedSizes)
{
    // Each row has the body, the saved width and height, then the expected layout and its size
    // with limits. Side by side uses the width: at 700 the maximum is 294, 42% of the body, and at
    // 1000 it stops at 340, where 42% would be 420. Stacked uses the height: the maximum is half
    // of 600, but 480 for 1200. With a height of 200 half is 100, below the usual minimum of 140,
    // so the minimum drops to 100 too.
    const struct {
        QSize body;
        double width, height;
        bool side;
        double value, min, max;
    } cases[] = {
        {{699, 600}, 260, 200, false, 200, 140, 300}, {{700, 600}, 260, 200, true, 260, 220, 294},
        {{1000, 600}, 500, 200, true, 340, 220, 340}, {{1000, 600}, 100, 200, true, 220, 220, 340},
        {{600, 200}, 260, 300, false, 100, 100, 100}, {{600, 1200}, 260, 10, false, 140, 140, 480},
    };
    for (const auto &c : cases) {
        const CiJobsSplit split = ciJobsSplit(c.body, c.width, c.height);
        EXPECT_EQ(split.sideBySide, c.side) << c.body.width();
        EXPECT_DOUBLE_EQ(split.value, c.value) << c.body.width() << "x" << c.body.height();
        EXPECT_DOUBLE_EQ(split.min, c.min);
        EXPECT_DOUBLE_EQ(split.max, c.max);
    }
}

TEST(CiRunDetailsRules, SmallTextsFollowTheirRules)
{
    // Whole seconds keep one decimal, other values keep the digits they need, and small ones are
    // written out without an exponent.
    EXPECT_EQ(ciStepSeconds(12), u"12.0s"_s);
    EXPECT_EQ(ciStepSeconds(3.25), u"3.25s"_s);
    EXPECT_EQ(ciStepSeconds(0.004), u"0.004s"_s);
    EXPECT_EQ(ciStepSeconds(0.00001), u"0.00001s"_s);
    EXPECT_EQ(ciShort(u"0123456789"_s), u"0123456789"_s);
    EXPECT_EQ(ciShort(u"0123456789abcdef"_s), u"0123456789"_s);

    // The highest attempt is 3. Spaces around the number are dropped, but it must be plain digits
    // from 1 to 3, so a sign, a decimal point, 0 and 4 give no attempt.
    const struct {
        const char *text;
        std::optional<qint64> attempt;
    } attempts[] = {{" 2 ", 2},           {"3", 3},
                    {"0", std::nullopt},  {"4", std::nullopt},
                    {"-1", std::nullopt}, {"2.0", std::nullopt},
                    {"", std::nullopt},   {"+2", std::nullopt}};
    for (const auto &c : attempts)
        EXPECT_EQ(ciParseAttempt(QString::fromLatin1(c.text), 3), c.attempt) << c.text;

    const QString host = u"https://ci.example.com"_s;
    // Scheme, host and port must all agree with the host. Letter case does not count, and 443
    // equals no port because it is the https default. A user name in the link refuses it even on
    // the right host.
    const struct {
        const char *url;
        bool allowed;
    } links[] = {
        {"https://ci.example.com/group/repo/-/pipelines/48", true},
        {"https://CI.example.com:443/x", true},
        {"https://other.example.com/x", false},
        {"https://ci.example.com:8443/x", false},
        {"http://ci.example.com/x", false},
        {"https://user@ci.example.com/x", false},
        {"", false},
    };
    for (const auto &c : links)
        EXPECT_EQ(ciLinkOnHost(QString::fromLatin1(c.url), host), c.allowed) << c.url;
    EXPECT_TRUE(ciLinkOnHost(u"https://127.0.0.1:4431/x"_s, u"https://127.0.0.1:4431"_s));
    EXPECT_FALSE(ciLinkOnHost(u"https://127.0.0.1:4432/x"_s, u"https://127.0.0.1:4431"_s));
}
