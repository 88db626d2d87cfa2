/*
 * Checks the small widgets and the duration text that the pipeline views are built from. Durations
 * and status looks are compared with tables of expected values, the status colors being taken from
 * the same theme that the labels find through their parent. The tile, heading and empty state are
 * built directly and asked for their labels, geometry and reactions to clicks. Only the tile test
 * shows its window, because it needs a real layout to compare positions.
 */
#include "core/theme/theme_extensions.h"
#include "features/pipelines/presentation/ci_view_elements.h"
#include "shared/theme/app_theme_builder.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

TEST(CiDuration, RoundsClampsAndKeepsHoursUnfolded)
{
    // Seconds are rounded before they are split, so 59.5 becomes 60 and reads "1m 0s", never
    // "60s". Hours are not folded into days: 90061 is 25 hours, 1 minute and a dropped second. The
    // value is capped at 1e9 seconds, which is 277777 hours and 46 minutes, so 1e12 gives that
    // text. Negative and non-finite values give zero; infinity does not get the cap.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0s"},
        {59.4, "59s"},
        {59.5, "1m 0s"},
        {60, "1m 0s"},
        {3599, "59m 59s"},
        {3599.5, "1h 0m"},
        {3600, "1h 0m"},
        {3661, "1h 1m"},
        {90'061, "25h 1m"},
        {-0.4, "0s"},
        {-42, "0s"},
        {1e12, "277777h 46m"},
        {std::numeric_limits<double>::quiet_NaN(), "0s"},
        {std::numeric_limits<double>::infinity(), "0s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ciDuration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(CiStatusLabel, GlyphToneAndOwnLabelFollowTheStatus)
{
    QWidget host;
    const AppThemeRef theme = appThemeOf(&host);
    const StatusColors colors = StatusColors::ofTheme(theme->theme);
    // The quiet states share the secondary text color, so for them the glyph and the words tell
    // the status.
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    const struct {
        CiStatus status;
        AppIcon glyph;
        QColor tone;
    } cases[] = {
        {CiStatus::passed, AppIcon::checkCircle, toQColor(colors.success)},
        {CiStatus::failed, AppIcon::error, toQColor(colors.error)},
        {CiStatus::timedOut, AppIcon::error, toQColor(colors.error)},
        {CiStatus::running, AppIcon::sync, theme->color(SchemeRole::primary)},
        {CiStatus::manual, AppIcon::play, toQColor(colors.warning)},
        {CiStatus::queued, AppIcon::schedule, secondary},
        {CiStatus::skipped, AppIcon::chevronRight, secondary},
        {CiStatus::canceled, AppIcon::close, secondary},
        {CiStatus::neutral, AppIcon::help, secondary},
        {CiStatus::unknown, AppIcon::help, secondary},
    };
    for (const auto &c : cases) {
        // The host as parent lets the pill find the theme that the expected colors were read from.
        CiStatusLabel pill(c.status, &host);
        EXPECT_EQ(pill.glyph(), c.glyph) << toName(c.status).toStdString();
        EXPECT_EQ(pill.tone(), c.tone) << toName(c.status).toStdString();
        EXPECT_EQ(pill.text(), ciStatusLabel(c.status));
    }
    // A timed-out job looks failed but keeps its own words.
    EXPECT_EQ(CiStatusLabel(CiStatus::timedOut, &host).text(), u"Timed out"_s);
    // Sized to the label: a longer label gives a wider pill.
    EXPECT_GT(CiStatusLabel(CiStatus::timedOut, &host).sizeHint().width(),
              CiStatusLabel(CiStatus::failed, &host).sizeHint().width());
}

TEST(CiSelectionTile, RunsItsTapAndKeepsTheBarRoomWhenUnselected)
{
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    int taps = 0;
    auto *selected = new CiSelectionTile(true, [&] { ++taps; }, &host);
    // One tile adds 1 and the other 10, so the total of 11 below proves that each action ran
    // exactly once.
    auto *other = new CiSelectionTile(false, [&] { taps += 10; }, &host);
    for (CiSelectionTile *tile : {selected, other}) {
        tile->content()->addWidget(new QLabel(u"row"_s, tile));
        column->addWidget(tile);
    }
    host.resize(300, 100);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    const QLabel *a = selected->findChild<QLabel *>();
    const QLabel *b = other->findChild<QLabel *>();
    // Only one tile is selected, yet both labels start at the same x: the room for the bar is kept
    // either way. Otherwise text would shift sideways whenever the selection moves.
    EXPECT_EQ(a->geometry().left(), b->geometry().left());
    EXPECT_GE(b->geometry().left(), CiSelectionTile::barWidth);
    other->setSelected(true);
    selected->setSelected(false);
    // Lets pending layout and paint events run, so that the second comparison sees the geometry
    // after the swap.
    QApplication::processEvents();
    EXPECT_EQ(a->geometry().left(), b->geometry().left());

    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(150, other->height() / 2));
    QTest::mouseClick(selected, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(taps, 11);
    // A click runs the action and leaves the selection alone; these states still come from the
    // setSelected() calls above.
    EXPECT_TRUE(other->selected());
    EXPECT_FALSE(selected->selected());

    // A tile without an action ignores clicks.
    CiSelectionTile still(false, nullptr, &host);
    QTest::mouseClick(&still, Qt::LeftButton);
}

TEST(CiPaneHeading, ShowsTheCountAndOnlyAGivenSubtitle)
{
    CiPaneHeading bare(u"Runs"_s, 0, std::nullopt);
    EXPECT_EQ(bare.titleLabel()->text(), u"Runs"_s);
    EXPECT_EQ(bare.countLabel()->text(), u"0"_s);
    EXPECT_EQ(bare.subtitleLabel(), nullptr);
    // Without a subtitle no third label exists, not even a hidden one, while a count of 0 is still
    // shown.
    EXPECT_EQ(bare.findChildren<QLabel *>().size(), 2);

    CiPaneHeading full(u"Jobs"_s, 12, u"Loading…"_s);
    EXPECT_EQ(full.countLabel()->text(), u"12"_s);
    ASSERT_NE(full.subtitleLabel(), nullptr);
    EXPECT_EQ(full.subtitleLabel()->text(), u"Loading…"_s);
    // The subtitle takes a line of its own, so the heading grows in height.
    EXPECT_GT(full.sizeHint().height(), bare.sizeHint().height());
}

TEST(CiEmptyState, ShowsTitleMessageAndGlyph)
{
    CiEmptyState empty(u"No pipeline runs"_s, u"Runs for this project will appear here."_s, AppIcon::rocket);
    EXPECT_EQ(empty.titleLabel()->text(), u"No pipeline runs"_s);
    EXPECT_EQ(empty.messageLabel()->text(), u"Runs for this project will appear here."_s);
    EXPECT_EQ(empty.glyph(), AppIcon::rocket);
    EXPECT_TRUE(empty.titleLabel()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(empty.messageLabel()->alignment() & Qt::AlignHCenter);
}

}  // namespace
