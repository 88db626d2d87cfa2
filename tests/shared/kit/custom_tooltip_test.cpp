// The tooltip's delays, handover, keyboard show, Escape, scroll suppression and placement.

#include "shared/kit/custom_tooltip.h"
#include "core/state/frame_phase.h"
#include "support/run_task.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::waitUntil;

namespace {

TEST(TooltipPlacement, BelowAboveOrBesideAndEightPixelsInside)
{
    const QSize overlay(1000, 700);
    // Sums behind the plain rows: below is 100 + 20 + a gap of 6 = 126, right-to-left lines up the
    // right edges at 340 - 120 = 220, and above is 660 - 6 - 30 = 624, since below would end at
    // 716, past 700 - 8.
    const struct {
        const char *name;
        QSize tooltip;
        QRect target;
        // When set, the tooltip goes beside this rectangle with a gap of 8, centred on the
        // target's height: x is 52 + 8 = 60 and y is 200 + 20 - 15 = 205. Right to left it ends 8
        // before the scope: 948 - 8 - 120 = 820.
        std::optional<QRect> scope;
        Qt::LayoutDirection direction;
        QPoint expected;
    } cases[] = {
        {"below the target", {120, 30}, {100, 100, 40, 20}, {}, Qt::LeftToRight, {100, 126}},
        {"right-to-left aligns the ends", {120, 30}, {300, 100, 40, 20}, {}, Qt::RightToLeft, {220, 126}},
        {"near the bottom: above", {120, 30}, {100, 660, 40, 20}, {}, Qt::LeftToRight, {100, 624}},
        // No room above either (the tooltip would start above 8): it stays below, clamped.
        {"tall: below, clamped", {120, 690}, {100, 20, 40, 20}, {}, Qt::LeftToRight, {100, 8}},
        {"clamped at the right edge", {120, 30}, {950, 100, 40, 20}, {}, Qt::LeftToRight, {872, 126}},
        {"clamped at the left edge", {120, 30}, {0, 100, 40, 20}, {}, Qt::RightToLeft, {8, 126}},
        {"beside the rail, centred", {120, 30}, {0, 200, 52, 40}, QRect(0, 56, 52, 644), Qt::LeftToRight, {60, 205}},
        {"beside, right to left", {120, 30}, {948, 200, 52, 40}, QRect(948, 56, 52, 644), Qt::RightToLeft,
         {820, 205}},
        {"beside, clamped to the top", {120, 30}, {0, 0, 52, 10}, QRect(0, 0, 52, 700), Qt::LeftToRight, {60, 8}},
    };
    // The lower bound of 8 wins when both limits can't hold: the 690 high tooltip would have to
    // start at 700 - 8 - 690 = 2 to fit, yet 8 is expected.
    for (const auto &c : cases)
        EXPECT_EQ(tooltipPosition(overlay, c.tooltip, c.target, c.scope, c.direction), c.expected) << c.name;
}

TEST(TooltipPlacement, ConstraintsKeepToTheOverlayAndThreeHundredPixels)
{
    // The overlay loses 8 on each side, so 700 high leaves 684, and the width is capped at 300.
    // Beside a scope the gap counts too: 300 - 52 - 8 - 8 = 232. An overlay of 10 would give -6,
    // which becomes 0 rather than a negative size.
    const struct {
        const char *name;
        QSize overlay;
        std::optional<QRect> scope;
        Qt::LayoutDirection direction;
        int maxWidth;
        int maxHeight;
    } cases[] = {
        {"wide window", {1000, 700}, {}, Qt::LeftToRight, 300, 684},
        {"narrow window", {200, 100}, {}, Qt::LeftToRight, 184, 84},
        {"beside a scope", {300, 700}, QRect(0, 0, 52, 700), Qt::LeftToRight, 232, 684},
        {"beside, right to left", {300, 700}, QRect(248, 0, 52, 700), Qt::RightToLeft, 232, 684},
        {"no room", {10, 10}, {}, Qt::LeftToRight, 0, 0},
    };
    for (const auto &c : cases) {
        const TooltipConstraints constraints = tooltipConstraints(c.overlay, c.scope, c.direction);
        EXPECT_EQ(constraints.maxWidth, c.maxWidth) << c.name;
        EXPECT_EQ(constraints.maxHeight, c.maxHeight) << c.name;
    }
}

// Gives the tooltips a clock that moves only when a test changes it. The handover tests step it by
// hand, while hover delays run out in real time: the tests wait for them without touching the
// clock.
class Tooltips : public quorl::test::ThemedWindow {
protected:
    void SetUp() override
    {
        ThemedWindow::SetUp();
        // Each test starts well past any handover deadline an earlier one left.
        static qint64 start = 1'000'000;
        // The static start survives from one test to the next, so the first begins at 1,010,000
        // and each later one 10 seconds further on.
        start += 10'000;
        now = start;
        // The clock is set for the whole class and reads a member of this fixture, so TearDown has
        // to take it away before the fixture is destroyed.
        CustomTooltip::setClock([this] { return now; });
        window.activateWindow();
        QApplication::setActiveWindow(&window);
    }

    void TearDown() override
    {
        // Dismissing comes first, while the clock still points at a living fixture, and leaves no
        // tooltip open for the next test.
        CustomTooltip::dismissAll();
        CustomTooltip::setClock(nullptr);
    }

    // The parent owns the button. The explicit show() is needed because Qt leaves a child hidden
    // when it is added to a parent that is already visible.
    QPushButton *button(const QString &text, QWidget *parent, QPoint at)
    {
        auto *b = new QPushButton(text, parent);
        b->move(at);
        b->show();
        return b;
    }

    // Sends the event straight to the target, so no real pointer has to move and the tooltip's
    // state can be checked on the next line. The device tells a mouse from touch or a stylus.
    static void enter(QWidget *target, const QPointingDevice *device = QPointingDevice::primaryPointingDevice())
    {
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)), device);
        QApplication::sendEvent(target, &event);
    }

    static void leave(QWidget *target)
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(target, &event);
    }

    // Milliseconds, as read by the installed clock.
    qint64 now = 0;
};

TEST_F(Tooltips, HoverOutsideAScopeWaitsEightHundredMilliseconds)
{
    QPushButton *target = button("Fetch", &window, {20, 20});
    auto *tooltip = new CustomTooltip(target, "Fetch from every remote");
    EXPECT_EQ(tooltip->waitDuration(), CustomTooltip::hoverDelay);
    enter(target);
    EXPECT_TRUE(tooltip->isWaiting());
    EXPECT_FALSE(tooltip->isShown());
    // Leaving before the delay: nothing ever shows.
    leave(target);
    EXPECT_FALSE(tooltip->isWaiting());
    QTest::qWait(50);
    EXPECT_FALSE(tooltip->isShown());

    enter(target);
    // The limit of 3 seconds only has to exceed the hover delay; the wait ends as soon as the
    // tooltip shows.
    ASSERT_TRUE(waitUntil([&] { return tooltip->isShown(); }, std::chrono::seconds(3)));
    EXPECT_EQ(CustomTooltip::shown(), tooltip);
    EXPECT_EQ(tooltip->bubble()->message(), "Fetch from every remote");
    // Below the target, start-aligned.
    EXPECT_EQ(tooltip->bubble()->pos(), QPoint(20, 20 + target->height() + 6));
    EXPECT_EQ(target->accessibleDescription(), "Fetch from every remote");
}

TEST_F(Tooltips, AScopeShortensTheDelayAndHandsOverForHalfASecond)
{
    auto *header = new QWidget(&window);
    header->setGeometry(0, 0, 800, 56);
    header->show();
    // Buttons under the header now fall within a scope, which changes their delay from hoverDelay
    // to scopedDelay.
    new CustomTooltipScope(header);
    QPushButton *first = button("Projects", header, {10, 10});
    QPushButton *second = button("Search", header, {120, 10});
    auto *a = new CustomTooltip(first, "Projects, worktrees and branches");
    auto *b = new CustomTooltip(second, "Search files");
    EXPECT_EQ(a->waitDuration(), CustomTooltip::scopedDelay);

    enter(first);
    ASSERT_TRUE(waitUntil([&] { return a->isShown(); }, std::chrono::seconds(2)));
    leave(first);
    EXPECT_FALSE(a->isShown());

    // Within 500 ms of the first closing the neighbour opens at once.
    now += 499;
    // 499 is the last millisecond inside the handover window, so the neighbour needs no wait at
    // all and the check after enter() can follow without running the event loop.
    EXPECT_EQ(b->waitDuration(), std::chrono::milliseconds(0));
    enter(second);
    EXPECT_TRUE(b->isShown());
    // Closing the second tooltip starts a new handover window, counted from this moment and not
    // from when the first one closed.
    leave(second);

    // After 500 ms the delay is 250 ms again.
    now += 500;
    // The clock now stands exactly 500 ms after the second tooltip closed, and the limit itself is
    // already outside the window.
    EXPECT_EQ(a->waitDuration(), CustomTooltip::scopedDelay);
    enter(first);
    EXPECT_FALSE(a->isShown());
    EXPECT_TRUE(a->isWaiting());
}

TEST_F(Tooltips, TouchAndStylusNeverShowATooltip)
{
    QPushButton *target = button("Push", &window, {20, 20});
    auto *tooltip = new CustomTooltip(target, "Push to origin");
    // Both devices are made by hand because the test can't rely on the machine having a touch
    // screen or a stylus. What matters to the tooltip is the device carried by the enter event.
    const QPointingDevice touch("touch", 1001, QInputDevice::DeviceType::TouchScreen,
                                QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
    const QPointingDevice stylus("stylus", 1002, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                                 QInputDevice::Capability::Position, 1, 0);
    for (const QPointingDevice *device : {&touch, &stylus}) {
        enter(target, device);
        EXPECT_FALSE(tooltip->isWaiting()) << device->name().toStdString();
        // The hover isn't even recorded, so nothing is left over that could show the tooltip
        // later.
        EXPECT_FALSE(tooltip->isHovered());
    }
}

TEST_F(Tooltips, OnlyOneIsVisibleAndAPressHidesIt)
{
    auto *header = new QWidget(&window);
    header->setGeometry(0, 0, 800, 56);
    header->show();
    new CustomTooltipScope(header);
    QPushButton *first = button("One", header, {10, 10});
    QPushButton *second = button("Two", header, {120, 10});
    auto *a = new CustomTooltip(first, "First");
    auto *b = new CustomTooltip(second, "Second");
    enter(first);
    ASSERT_TRUE(waitUntil([&] { return a->isShown(); }, std::chrono::seconds(2)));
    // The pointer reaches the second before the first saw it leave.
    enter(second);
    // No leave event was sent to the first button, so it is the opening of the second tooltip that
    // has to close the first.
    ASSERT_TRUE(waitUntil([&] { return b->isShown(); }, std::chrono::seconds(2)));
    EXPECT_FALSE(a->isShown());
    int visible = 0;
    // A bubble can exist while hidden, so the visible ones are counted instead of the objects
    // found. They are looked up as descendants of the window.
    for (CustomTooltipBubble *bubble : window.findChildren<CustomTooltipBubble *>())
        visible += bubble->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 1);
    QTest::mousePress(second, Qt::LeftButton);
    EXPECT_FALSE(b->isShown());
    QTest::mouseRelease(second, Qt::LeftButton);
}

TEST_F(Tooltips, TabShowsAtOnceAndEscapeHidesWhileTheKeyGoesOn)
{
    auto *field = new QLineEdit(&window);
    field->move(20, 20);
    field->show();
    QPushButton *target = button("Commit", &window, {20, 80});
    target->setFocusPolicy(Qt::StrongFocus);
    auto *tooltip = new CustomTooltip(target, "Commit the staged changes");
    // OtherFocusReason puts the starting point on the field without it counting as keyboard
    // navigation.
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    // Tab moves the focus with a keyboard reason, and that shows the tooltip with no delay: the
    // check comes right after, without a wait.
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(target->hasFocus());
    EXPECT_TRUE(tooltip->isShown());

    // Escape hides it; the focused control still receives the key.
    struct Keys : QObject {
        int escapes = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                ++escapes;
            // Returning false lets the event go on to the button; the filter only counts.
            return false;
        }
    } keys;
    target->installEventFilter(&keys);
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_FALSE(tooltip->isShown());
    EXPECT_EQ(keys.escapes, 1);

    // Focus by a mouse click shows nothing.
    QTest::mouseClick(field, Qt::LeftButton);
    // The click on the field took the focus away first, so this one really is a focus change, now
    // with a mouse reason.
    QTest::mouseClick(target, Qt::LeftButton);
    EXPECT_TRUE(target->hasFocus());
    EXPECT_FALSE(tooltip->isShown());
}

TEST_F(Tooltips, EscapeHidesAHoveredTooltipToo)
{
    QPushButton *target = button("Pull", &window, {20, 20});
    auto *tooltip = new CustomTooltip(target, "Pull from origin");
    enter(target);
    ASSERT_TRUE(waitUntil([&] { return tooltip->isShown(); }, std::chrono::seconds(3)));
    // The key goes to the window and not to the button, so a hovered tooltip must hide even though
    // its target was never given the focus.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(tooltip->isShown());
}

TEST_F(Tooltips, ScrollingClosesBlocksAndThenBringsTheFocusTooltipBack)
{
    auto *area = new QScrollArea(&window);
    area->setGeometry(0, 0, 300, 200);
    auto *content = new QWidget;
    // Far taller than the 200 pixel area, so the scroll bar has a range to move in.
    content->resize(280, 2000);
    auto *field = new QLineEdit(content);
    field->move(10, 10);
    QPushButton *target = button("Row", content, {10, 60});
    target->setFocusPolicy(Qt::StrongFocus);
    area->setWidget(content);
    area->show();
    auto *tooltip = new CustomTooltip(target, "Row actions");
    // A tooltip whose target sits in a scroll area registers that area with the tracker, and the
    // count must return to 0 when the target goes.
    EXPECT_EQ(ScrollTracker::instance().registrations(area), 1);

    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(tooltip->isShown());

    // Only 5 pixels, so the target at y 60 stays in view and it is the scrolling itself that hides
    // the tooltip. Setting the value takes effect at once, which is why no wait follows.
    area->verticalScrollBar()->setValue(5);
    EXPECT_TRUE(ScrollTracker::instance().isScrolling());
    EXPECT_FALSE(tooltip->isShown());
    // Hovering while it scrolls shows nothing.
    enter(target);
    EXPECT_FALSE(tooltip->isWaiting());
    leave(target);

    // 300 ms after the last scroll the focus tooltip, still the focused target, comes back.
    ASSERT_TRUE(waitUntil([&] { return !ScrollTracker::instance().isScrolling(); }, std::chrono::seconds(2)));
    // No new focus event is sent: the tooltip returns because the button kept the focus through
    // the scroll.
    EXPECT_TRUE(tooltip->isShown());
    // The enter sent during the scroll was ignored; this one shows that hovering is accepted
    // again.
    enter(target);
    EXPECT_TRUE(tooltip->isHovered());

    // Deleting the target must release the registration too, or the tracker would keep counting an
    // area for a tooltip that is gone.
    delete target;
    EXPECT_EQ(ScrollTracker::instance().registrations(area), 0);
}

TEST_F(Tooltips, AMessageThatEmptiesHidesAndOneThatChangesUpdatesAfterTheEvent)
{
    QPushButton *target = button("Sync", &window, {20, 20});
    target->setFocusPolicy(Qt::StrongFocus);
    auto *field = new QLineEdit(&window);
    field->move(200, 20);
    field->show();
    auto *tooltip = new CustomTooltip(target, "Two commits to pull");
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // The button was created before the field and so comes before it in the tab order; going
    // backwards from the field lands on it.
    QTest::keyClick(field, Qt::Key_Backtab);
    ASSERT_TRUE(tooltip->isShown());

    tooltip->setMessage("A long message that needs more than one line to say everything it has to say about "
                        "the commits waiting on the remote and what pulling them will do to this branch.");
    // The bubble keeps the old text until the event loop runs, so the new one has to be waited
    // for.
    EXPECT_EQ(tooltip->bubble()->message(), "Two commits to pull");
    ASSERT_TRUE(waitUntil([&] { return tooltip->bubble()->message().startsWith("A long"); }));
    // A long message wraps at 300 pixels.
    EXPECT_LE(tooltip->bubble()->width(), 300);
    // A width between 250 and 300 together with a height above 40 shows that the text was wrapped
    // near the limit, not cut or squeezed into a narrow column.
    EXPECT_GT(tooltip->bubble()->width(), 250);
    EXPECT_GT(tooltip->bubble()->height(), 40);

    tooltip->setMessage({});
    // Unlike a changed text, an emptied one takes effect at once.
    EXPECT_FALSE(tooltip->isShown());
    // Without content nothing is shown again.
    QTest::keyClick(target, Qt::Key_Tab);
    // Leaving and coming back repeats the keyboard focus that showed the tooltip earlier; this
    // time the empty message keeps it away.
    QTest::keyClick(field, Qt::Key_Backtab);
    EXPECT_FALSE(tooltip->isShown());
}

TEST_F(Tooltips, TheRailScopeOpensBesideItself)
{
    auto *rail = new QWidget(&window);
    rail->setGeometry(0, 56, 52, 500);
    rail->show();
    // The second argument makes tooltips in this scope open beside it instead of below their
    // target.
    new CustomTooltipScope(rail, true);
    QPushButton *target = button("R", rail, {6, 100});
    target->resize(40, 40);
    auto *tooltip = new CustomTooltip(target, "Repository");
    enter(target);
    ASSERT_TRUE(waitUntil([&] { return tooltip->isShown(); }, std::chrono::seconds(2)));
    const QRect bubble = tooltip->bubble()->geometry();
    EXPECT_EQ(bubble.left(), 52 + 8);
    // Both sides are the vertical centre in window coordinates: the rail starts at 56, the button
    // at 100 within it, and half its height of 40 is 20, which gives 176.
    EXPECT_EQ(bubble.top() + bubble.height() / 2, 56 + 100 + 20);
}

}  // namespace

namespace {

TEST_F(Tooltips, AScrollDuringAPaintOrLayoutPassTakesEffectAfterIt)
{
    auto *area = new QScrollArea(&window);
    area->setGeometry(0, 0, 300, 200);
    auto *content = new QWidget;
    content->resize(280, 2000);
    QPushButton *target = button("Row", content, {10, 60});
    area->setWidget(content);
    area->show();
    new CustomTooltip(target, "Row actions");
    {
        // The pass lasts until the end of this block, and the scroll below falls inside it.
        FramePhaseScope pass;
        area->verticalScrollBar()->setValue(40);
        // The scroll bar has moved, but the tracker doesn't report it while the pass is running.
        EXPECT_FALSE(ScrollTracker::instance().isScrolling());
    }
    // The scroll is put off, not lost: the tracker takes it up once the event loop runs after the
    // pass, and then ends it as it would any other.
    EXPECT_TRUE(waitUntil([] { return ScrollTracker::instance().isScrolling(); }));
    EXPECT_TRUE(waitUntil([] { return !ScrollTracker::instance().isScrolling(); }, std::chrono::seconds(2)));
}

}  // namespace
