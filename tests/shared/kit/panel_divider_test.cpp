// The split handle: drag clamping, keys, reset, its accessible value and actions, its look; and
// the container that reveals a row's actions.

#include "shared/kit/custom_tooltip.h"
#include "shared/kit/panel_divider.h"
#include "shared/theme/app_theme_builder.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::waitUntil;

namespace {

// The panes' dividers, as their panels create them.
PanelDividerOptions sidebar() { return {"Sidebar width", 188, 160, 320, 188, Qt::Horizontal, 10, 1, false, false}; }
// The only set here whose Shift step is the larger one: an arrow moves by 20 and Shift with an
// arrow by 80, against 10 and 1 in the others.
PanelDividerOptions fileList() { return {"File list width", 282, 220, 600, 282, Qt::Horizontal, 20, 80, false, true}; }
// The first flag reverses the direction, as for a pane on the far side of its handle: dragging
// left widens it, and the right arrow takes 282 to 272.
PanelDividerOptions commitPane()
{
    return {"Commit pane width", 282, 240, 600, 282, Qt::Horizontal, 10, 1, true, true};
}
// Starts at 300 with a default of 260, so a reset is visible. The other sets start at their
// default, where a reset would change nothing.
PanelDividerOptions commitGraph()
{
    return {"Commit graph height", 300, 120, 500, 260, Qt::Vertical, 10, 1, false, true};
}

// Holds the divider under test and the values it has asked for. A test that needs several dividers
// deletes the previous one itself before calling make again.
class Dividers : public quorl::test::ThemedWindow {
protected:
    // A divider whose owner takes every value it is given.
    PanelDivider *make(PanelDividerOptions options)
    {
        divider = new PanelDivider(options, &window);
        // Stands in for the owning panel: the request is recorded first and then given back
        // through setValue, so the next move or key starts from the accepted value.
        QObject::connect(divider, &PanelDivider::changeRequested, [this](double value) {
            changes.push_back(value);
            if (divider)
                divider->setValue(value);
        });
        // The handle is 8 pixels thick across its axis and 400 long, so 4 is the middle of its
        // thickness in the points used below.
        divider->setGeometry(options.axis == Qt::Horizontal ? QRect(200, 0, 8, 400) : QRect(0, 200, 400, 8));
        divider->show();
        return divider;
    }

    // Builds the event by hand to control both button fields. As Qt defines them, a move has no
    // causing button but lists those held, and a release no longer lists the button that went up.
    // The global position follows from the local one.
    void send(QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(local), QPointF(divider->mapToGlobal(local)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(divider, &event);
    }

    // The numbers are offsets from the press point, not from the previous move. The button stays
    // down at the end so that a test can inspect the running drag; the test sends the release
    // itself.
    void drag(const std::vector<int> &path)
    {
        const QPoint start(4, 100);
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        for (int x : path)
            send(QEvent::MouseMove, start + QPoint(x, 0), Qt::LeftButton);
    }

    // Renders the divider into an image, so the point is in the divider's own coordinates.
    QColor pixel(QPoint at) { return divider->grab().toImage().pixelColor(at); }

    PanelDivider *divider = nullptr;
    std::vector<double> changes;
};

TEST_F(Dividers, DraggingPastTheBoundStopsThereAndMovingBackCountsAtOnce)
{
    make(sidebar());
    // 188 + 200 would be 388: it stays at 320; 5 px back gives 315 at once.
    drag({10, 200, 195});
    EXPECT_TRUE(divider->data().dragging);
    // The moves are +10, +190 and -5, giving 198, then 388 held at 320, then 315. Measured from
    // the press point, the last move would be 188 + 195 = 383 and still stick at 320, so each step
    // has to build on the clamped value.
    EXPECT_EQ(changes.back(), 315);
    EXPECT_EQ(divider->data().dragValue, 315);
    EXPECT_EQ(changes.at(changes.size() - 2), 320);
    // The release is at 4 + 195 = 199, the place of the last move, so it adds no movement of its
    // own.
    send(QEvent::MouseButtonRelease, QPoint(199, 100), Qt::NoButton);
    // A drag ends idle: no focus, no hover, no drag value.
    EXPECT_EQ(divider->data(), PanelDividerData{});
    EXPECT_FALSE(divider->hasFocus());
}

TEST_F(Dividers, AReversedDividerGrowsWhenDraggedTowardsItsPane)
{
    make(commitPane());
    drag({-10, -40});
    // Two moves of -10 and -30 add up to 40 pixels to the left, which the reversed divider counts
    // as growth: 322.
    EXPECT_EQ(divider->options().value, 282 + 40);
    send(QEvent::MouseButtonRelease, QPoint(-36, 100), Qt::NoButton);
}

TEST_F(Dividers, KeysMoveByTheirStepsAndHomeResets)
{
    // An arrow adds or subtracts the step of its options: 188 + 10 = 198, or 188 + 1 = 189 with
    // Shift. Arrows across the axis and other keys are left unhandled, so that they remain
    // available to the widgets around the divider.
    const struct {
        const char *name;
        PanelDividerOptions options;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<double> expected;  // none: the key is not handled
    } cases[] = {
        {"sidebar right", sidebar(), Qt::Key_Right, Qt::NoModifier, 198},
        {"sidebar shift right", sidebar(), Qt::Key_Right, Qt::ShiftModifier, 189},
        {"sidebar left", sidebar(), Qt::Key_Left, Qt::NoModifier, 178},
        {"file list right", fileList(), Qt::Key_Right, Qt::NoModifier, 302},
        {"file list shift right", fileList(), Qt::Key_Right, Qt::ShiftModifier, 362},
        {"commit pane right narrows it", commitPane(), Qt::Key_Right, Qt::NoModifier, 272},
        {"graph down", commitGraph(), Qt::Key_Down, Qt::NoModifier, 310},
        {"graph home", commitGraph(), Qt::Key_Home, Qt::NoModifier, 260},
        {"arrow up on a horizontal divider", sidebar(), Qt::Key_Up, Qt::NoModifier, std::nullopt},
        {"arrow right on a vertical divider", commitGraph(), Qt::Key_Right, Qt::NoModifier, std::nullopt},
        {"a letter", sidebar(), Qt::Key_A, Qt::NoModifier, std::nullopt},
    };
    for (const auto &c : cases) {
        changes.clear();
        make(c.options);
        divider->setFocus();
        // The event is made here instead of through QTest so that its accepted flag can be read
        // afterwards.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(divider, &press);
        EXPECT_EQ(press.isAccepted(), c.expected.has_value()) << c.name;
        // The whole list is compared, so one key press must give exactly one request.
        if (c.expected)
            EXPECT_EQ(changes, std::vector<double>{*c.expected}) << c.name;
        else
            EXPECT_TRUE(changes.empty()) << c.name;
        // Each case needs its own options and start value. The pointer is cleared as well, since
        // it would otherwise refer to a deleted widget.
        delete divider;
        divider = nullptr;
    }
}

TEST_F(Dividers, DoubleClickRestoresTheDefault)
{
    make(commitGraph());
    QTest::mouseDClick(divider, Qt::LeftButton, Qt::NoModifier, QPoint(200, 4));
    EXPECT_EQ(changes.back(), 260);
}

TEST_F(Dividers, AccessibilityDescribesPixelsAndActsInTensClampedAtTheBounds)
{
    // A fractional start value shows the rounding in the spoken texts: 187.5 reads as 188, 197.5
    // as 198 and 177.5 as 178.
    PanelDividerOptions options = sidebar();
    options.value = 187.5;
    make(options);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(divider);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(QAccessible::Name), "Sidebar width");
    EXPECT_EQ(node->text(QAccessible::Value), "188 pixels");
    QAccessibleActionInterface *actions = node->actionInterface();
    ASSERT_TRUE(actions);
    const QString up = QAccessibleActionInterface::increaseAction();
    const QString down = QAccessibleActionInterface::decreaseAction();
    EXPECT_EQ(actions->localizedActionDescription(up), "198 pixels");
    EXPECT_EQ(actions->localizedActionDescription(down), "178 pixels");

    divider->setValue(320);
    EXPECT_EQ(actions->localizedActionDescription(up), "320 pixels");
    actions->doAction(up);
    // The list holds just this one value, so neither the owner's setValue nor reading the
    // descriptions raised a request. At the upper bound the action still asks, with the clamped
    // 320.
    EXPECT_EQ(changes, std::vector<double>{320});
    actions->doAction(down);
    EXPECT_EQ(changes.back(), 310);

    ASSERT_TRUE(CustomTooltip::of(divider));
    EXPECT_EQ(CustomTooltip::of(divider)->message(),
              "Sidebar width · Drag or use arrow keys to resize. Double-click or Home to reset.");
}

TEST_F(Dividers, AnIdleSidebarDividerIsInvisibleAndAVerticalOneShowsItsGrip)
{
    const AppThemeRef theme = appThemeOf(&window);
    make(sidebar());
    const QColor idle = pixel({4, 50});
    EXPECT_EQ(idle, theme->look.surface) << idle.name().toStdString();
    // Sent directly because the test has no real pointer; Qt would otherwise deliver it when the
    // mouse moves onto the handle.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(divider->mapToGlobal(QPoint(4, 4))));
    QApplication::sendEvent(divider, &enter);
    EXPECT_TRUE(divider->isActive());
    EXPECT_EQ(pixel({4, 50}), theme->color(SchemeRole::primary));
    delete divider;

    make(commitGraph());
    // The grip's centre, idle, is outline-variant whatever showLine says.
    EXPECT_EQ(pixel({200, 4}), theme->color(SchemeRole::outlineVariant));
}

TEST_F(Dividers, HoverRevealShowsWhilePointedAtOrFocusedInside)
{
    std::vector<bool> built;
    QPushButton *action = nullptr;
    auto *row = new HoverReveal([&](bool revealed) {
        built.push_back(revealed);
        // The callback already reports the hidden state before the button is created further down,
        // so the pointer can still be null here.
        if (action)
            action->setVisible(revealed);
    }, &window);
    auto *layout = new QHBoxLayout(row);
    action = new QPushButton("Stage", row);
    layout->addWidget(action);
    auto *elsewhere = new QPushButton("Elsewhere", &window);
    // Placed outside the 300 by 40 row, as a widget that can take the focus away from it.
    elsewhere->move(400, 400);
    elsewhere->show();
    row->setGeometry(0, 0, 300, 40);
    row->show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    EXPECT_EQ(built.front(), false);
    elsewhere->setFocus();
    EXPECT_FALSE(row->isRevealed());
    // Drops the calls made during setup, so that the final comparison covers just the hover and
    // focus steps.
    built.clear();

    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(row->mapToGlobal(QPoint(4, 4))));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isRevealed());
    // Must follow the enter event and precede the leave event: a hidden button cannot take the
    // focus, and once the pointer is gone the focus is what keeps the row open.
    action->setFocus();
    ASSERT_TRUE(action->hasFocus());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    // Still revealed: the focus is inside.
    EXPECT_TRUE(row->isRevealed());
    elsewhere->setFocus();
    EXPECT_FALSE(row->isRevealed());
    // One call for revealing and one for hiding: the steps in between, focus arriving and the
    // pointer leaving, do not change the state and so do not call back.
    EXPECT_EQ(built, (std::vector<bool>{true, false}));
}

}  // namespace
