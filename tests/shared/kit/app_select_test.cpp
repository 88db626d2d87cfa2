/*
 * Checks the select field, from the placement of its popup and its compact width to clicks in the
 * open list. The select only asks for a change: it reports the picked value to its owner and keeps
 * showing the old one until setValue() is called. A field without a change callback starts out
 * disabled, so tests that need the popup either connect one or enable the field themselves. The
 * popup tests use a real themed window and read sizes or pixels from the result.
 */
#include "shared/kit/app_select.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"
#include "support/run_task.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "themed_window.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorl;
using quorl::test::waitUntil;

namespace {

class Selects : public quorl::test::ThemedWindow {
protected:
    // Values equal row numbers, and row 2 is disabled whenever the list is long enough to have
    // one.
    std::vector<AppSelectOption<int>> options(int count)
    {
        std::vector<AppSelectOption<int>> list;
        for (int i = 0; i < count; ++i)
            list.push_back({.value = i, .label = QString("Option %1").arg(i), .enabled = i != 2});
        return list;
    }

};

class DarkSelects : public Selects {
protected:
    Brightness brightness() const override { return Brightness::dark; }
};

}  // namespace

TEST(AppSelectPopupGeometry, OpensBelowOrAboveTheField)
{
    // Below means the field's bottom plus 4, so 100 + 38 + 4 = 142. For the field at 700 that
    // would run from 742 to 942, past the 800 px screen, so the list goes above, at 700 - 4 - 200
    // = 496.
    const QRect screen(0, 0, 1000, 800);
    const struct {
        const char *name;
        QRect field;
        int content;
        QRect expected;
    } cases[] = {
        {"below, 4 px apart, as wide as the field", {100, 100, 200, 38}, 96, {100, 142, 200, 96}},
        {"at most 320 high", {100, 100, 200, 38}, 30 * 32, {100, 142, 200, 320}},
        {"above when it does not fit below", {100, 700, 200, 38}, 200, {100, 496, 200, 200}},
        {"stays below when it fits neither way", {100, 200, 200, 38}, 320, {100, 242, 200, 320}},
        {"empty list", {100, 100, 200, 38}, 0, {100, 142, 200, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(appSelectPopupGeometry(c.field, c.content, screen), c.expected) << c.name;
}

// The room is 56 px without an icon and 78 px with one, and an empty list of labels gives just
// that room.
TEST(AppSelectCompactWidth, WidestLabelPlusRoom)
{
    EXPECT_EQ(AppSelectBase::compactWidth({}, false), 56);
    EXPECT_EQ(AppSelectBase::compactWidth({}, true), 78);
    const QFontMetricsF metrics(appTextFont(13.5));
    const double widest = metrics.horizontalAdvance("Side by side");
    EXPECT_GT(widest, metrics.horizontalAdvance("Swipe"));
    // Text widths are fractional, so the sum is rounded up; rounding down could cut the widest
    // label.
    EXPECT_EQ(AppSelectBase::compactWidth({"Swipe", "Side by side"}, false), int(std::ceil(widest + 56)));
    EXPECT_EQ(AppSelectBase::compactWidth({"Swipe", "Side by side"}, true), int(std::ceil(widest + 78)));
}

TEST_F(Selects, NeverChangesItsOwnValueAndReportsOnlyRealChanges)
{
    AppSelect<int> select(&window);
    std::vector<int> changes;
    select.setOptions(options(5));
    select.setValue(1);
    // Connecting a callback is also what enables the field, so openPopup() works below.
    select.connectChangeRequested(&window, [&](const int &v) { changes.push_back(v); });
    select.setGeometry(10, 10, 240, 38);
    select.show();
    EXPECT_EQ(select.displayText(), "Option 1");

    const struct {
        int row;
        std::vector<int> changes;
    } steps[] = {
        {1, {}},      // the chosen one again
        {2, {}},      // disabled
        {3, {3}},
        {3, {3, 3}},  // still 1: the owner did not take the change
    };
    for (const auto &step : steps) {
        select.openPopup();
        ASSERT_TRUE(select.isPopupOpen());
        QWidget *popup = select.popup();
        auto *list = popup->findChild<QScrollArea *>()->widget();
        // Rows are 32 px high below 4 px of padding, and the click lands mid-row: row 3 is hit at
        // y = 4 + 96 + 16 = 116.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 4 + 32 * step.row + 16));
        EXPECT_EQ(changes, step.changes) << step.row;
        EXPECT_EQ(*select.value(), 1);
        // A click may or may not have closed the popup, so it is closed only if still open, giving
        // each step a fresh one.
        if (select.isPopupOpen())
            popup->close();
    }
}

TEST_F(Selects, PlaceholderDisabledStateAndCompactWidth)
{
    AppSelect<int> select(&window);
    select.setOptions(options(3));
    // No option has this value, so the field has no label to show until a placeholder is set.
    select.setValue(42);
    EXPECT_EQ(select.displayText(), "");
    select.setPlaceholder("Choose a mode");
    EXPECT_EQ(select.displayText(), "Choose a mode");
    EXPECT_EQ(select.format(42), "Choose a mode");
    EXPECT_EQ(select.format(0), "Option 0");

    // Without a change callback the field is disabled and does not open.
    select.show();
    EXPECT_FALSE(select.isEnabled());
    select.openPopup();
    EXPECT_FALSE(select.isPopupOpen());

    select.setCompact(true);
    // The placeholder is measured with the labels, so the width does not change when a value
    // replaces it.
    EXPECT_EQ(select.width(), AppSelectBase::compactWidth({"Option 0", "Option 1", "Option 2", "Choose a mode"}, false));
    select.setFieldIcon(AppIcon::image);
    EXPECT_EQ(select.width(), AppSelectBase::compactWidth({"Option 0", "Option 1", "Option 2", "Choose a mode"}, true));
}

TEST_F(Selects, LongListsScrollInsideAPopupAsWideAsTheField)
{
    AppSelect<int> select(&window);
    select.setOptions(options(30));
    select.setValue(0);
    // No change callback is connected here, so the field has to be enabled by hand before it can
    // open.
    select.setEnabled(true);
    select.setGeometry(10, 10, 240, 38);
    select.show();
    select.openPopup();
    ASSERT_TRUE(select.isPopupOpen());
    QWidget *popup = select.popup();
    // Thirty rows of 32 px need 960 px, far above the 320 px limit, so the rest must be reachable
    // by scrolling.
    EXPECT_EQ(popup->height(), 320);
    EXPECT_EQ(popup->width(), 240 - 6);  // the field inside the focus-halo margin
    EXPECT_GT(popup->findChild<QScrollArea *>()->verticalScrollBar()->maximum(), 0);
    popup->close();
}

TEST_F(DarkSelects, TheListTakesThePopupFillOfTheWindowsTheme)
{
    AppSelect<int> select(&window);
    std::vector<AppSelectOption<int>> list = options(4);
    list[1].leading = [](QPainter &painter, const QRectF &box) { painter.fillRect(box, Qt::red); };
    select.setOptions(std::move(list));
    select.setValue(0);
    select.setEnabled(true);
    select.setGeometry(10, 10, 240, 38);
    select.show();
    select.openPopup();
    ASSERT_TRUE(select.isPopupOpen());
    const QImage image = select.popup()->grab().toImage();
    const AppThemeRef theme = appThemeOf(&window);
    // Row 1 is neither chosen nor current: the popup's fill at its end, its leading view in front.
    const int rowCentre = 1 + 4 + 32 + 16;
    // Read 30 px from the right edge, clear of the label and the leading view, so only the fill is
    // sampled.
    EXPECT_EQ(image.pixelColor(image.width() - 30, rowCentre), theme->look.popup);
    // Pixel 25 lies inside the leading box, which the painter above filled with red.
    EXPECT_EQ(image.pixelColor(1 + 4 + 10 + 10, rowCentre), QColor(Qt::red));
    select.popup()->close();
}
