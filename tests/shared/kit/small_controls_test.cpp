/*
 * Drives the small input controls with clicks and arrow keys and checks what they ask for, show
 * and expose to accessibility. The segmented control, checkbox and switch share one contract:
 * input raises a request with the wanted value, and what is shown changes once the owner calls
 * setValue. The tests therefore collect requests in a vector and then look at the control, which
 * must still hold its old value. The last test covers a field's link to its label and a progress
 * bar laid over its content.
 */
#include "shared/kit/small_controls.h"
#include "shared/theme/app_theme_builder.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

class SmallControls : public quorl::test::ThemedWindow {};

// The order matters: the tests address segments by index, 0 to 2. The last one has no icon, so a
// segment with text alone is covered too.
const std::vector<AppSegment<QString>> modes = {
    {"list", "List", AppIcon::menu, "mode-list"},
    {"tree", "Tree", AppIcon::tree, "mode-tree"},
    {"graph", "Graph", std::nullopt, "mode-graph"},
};

}  // namespace

TEST_F(SmallControls, SegmentedArrowKeysMoveSelectionAndFocus)
{
    // Selection does not wrap round at either end. "none" matches no segment: the right arrow then
    // picks the first, while the left arrow has nowhere to go.
    const struct {
        const char *name;
        QString value;
        Qt::Key key;
        bool handled;
        QString chosen;  // empty: no change asked
        int focused;     // the focused segment after the key
    } cases[] = {
        {"right from the first", "list", Qt::Key_Right, true, "tree", 1},
        {"left from the middle", "tree", Qt::Key_Left, true, "list", 0},
        {"right on the last is ignored", "graph", Qt::Key_Right, false, "", 2},
        {"left on the first is ignored", "list", Qt::Key_Left, false, "", 0},
        {"right from no selection picks the first", "none", Qt::Key_Right, true, "list", 0},
        {"left from no selection does nothing", "none", Qt::Key_Left, false, "", 0},
        {"other keys are ignored", "tree", Qt::Key_Up, false, "", 1},
    };
    for (const auto &c : cases) {
        std::vector<QString> changes;
        AppSegmented<QString> control(c.value, modes, &window);
        control.connectChangeRequested(&window, [&](const QString &v) { changes.push_back(v); });
        control.show();
        const auto buttons = control.segmentButtons();
        // With no selection there is no index, so the focus starts on the first segment. That is
        // why the ignored left arrow leaves it at 0.
        const int start = control.selectedIndex().value_or(0);
        buttons[start]->setFocus();
        // Called directly, since the return value tells whether the key was used, which a
        // simulated key press would not show.
        EXPECT_EQ(control.handleArrow(c.key, true), c.handled) << c.name;
        EXPECT_EQ(changes, c.chosen.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.chosen}) << c.name;
        // The focus moves at once although the value waits for the owner: from "list", the right
        // arrow focuses segment 1 while the value is still "list".
        EXPECT_EQ(control.focusWidget(), buttons[c.focused]) << c.name;
        // The control does not select by itself: the owner's new value does.
        EXPECT_EQ(control.value(), c.value) << c.name;
    }
}

TEST_F(SmallControls, SegmentedClicksAndReadOnly)
{
    std::vector<QString> changes;
    AppSegmented<QString> control("list", modes, &window);
    control.connectChangeRequested(&window, [&](const QString &v) { changes.push_back(v); });
    control.show();
    QTest::mouseClick(control.segmentButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(changes.empty()) << "clicking the selected segment does nothing";
    QTest::mouseClick(control.segmentButtons()[2], Qt::LeftButton);
    EXPECT_EQ(changes, std::vector<QString>{"graph"});
    // Plays the owner accepting the request; until this call the control still shows "list".
    control.setValue("graph");
    EXPECT_EQ(control.selectedIndex(), 2);
    EXPECT_TRUE(control.segmentButtons()[2]->isSelectedSegment());
    EXPECT_FALSE(control.segmentButtons()[0]->isSelectedSegment());
    // Assistive technology sees a segment as a radio button, so its checked state has to follow
    // the selection.
    QAccessibleInterface *segment = QAccessible::queryAccessibleInterface(control.segmentButtons()[2]);
    EXPECT_EQ(segment->role(), QAccessible::RadioButton);
    EXPECT_TRUE(segment->state().checked);

    AppSegmented<QString> readOnly("list", modes, &window);
    // A read-only control refuses input by every route tested here: arrow keys are reported as
    // unhandled, and its segments are disabled and cannot take the focus.
    readOnly.setInteractive(false);
    readOnly.show();
    QTest::mouseClick(readOnly.segmentButtons()[1], Qt::LeftButton);
    EXPECT_FALSE(readOnly.handleArrow(Qt::Key_Right, true));
    EXPECT_FALSE(readOnly.segmentButtons()[1]->isEnabled());
    EXPECT_EQ(readOnly.segmentButtons()[1]->focusPolicy(), Qt::NoFocus);
}

TEST_F(SmallControls, CheckboxAndSwitchAskWithoutChangingThemselves)
{
    std::vector<bool> asked;
    AppCheckbox box(false, "Prune on fetch", "Removes stale branches", nullptr, &window);
    QObject::connect(&box, &AppCheckbox::changeRequested, [&](bool v) { asked.push_back(v); });
    box.resize(300, 60);
    box.show();
    QTest::mouseClick(box.labelWidget(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<bool>{true}) << "the label toggles once";
    QTest::mouseClick(box.box(), Qt::LeftButton, {}, box.box()->rect().center());
    // The second click asks for true again, not false, because nobody accepted the first request
    // and the box is still unchecked.
    EXPECT_EQ(asked, (std::vector<bool>{true, true}));
    EXPECT_FALSE(box.box()->isChecked());
    box.setValue(true);
    EXPECT_TRUE(box.box()->isChecked());

    AppCheckbox disabled(true, "Locked", {}, nullptr, &window);
    disabled.setInteractive(false);
    EXPECT_FALSE(disabled.box()->isEnabled());

    std::vector<bool> switched;
    AppSwitch toggle(true, "Live status", &window);
    QObject::connect(&toggle, &AppSwitch::changeRequested, [&](bool v) { switched.push_back(v); });
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton);
    // The switch starts on, so a click asks for false, yet it stays checked until its owner sets
    // the new value.
    EXPECT_EQ(switched, std::vector<bool>{false});
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(toggle.accessibleName(), "Live status");
    AppSwitch off(false, {}, &window);
    off.setEnabled(false);
    EXPECT_FALSE(off.isEnabled());
}

TEST_F(SmallControls, LabeledFieldAndProgressEdge)
{
    auto *field = new QLineEdit;
    LabeledField labeled("Palette", field, false, &window);
    EXPECT_EQ(labeled.label()->text(), "Palette");
    // The buddy link lets a mnemonic in the label move the focus to the field; the accessible name
    // below gives screen readers the same text.
    EXPECT_EQ(labeled.label()->buddy(), field);
    EXPECT_EQ(field->accessibleName(), "Palette");

    auto *child = new QLabel("History");
    ProgressEdge edge(child, true, &window);
    edge.resize(400, 200);
    edge.show();
    // Taken while the bar is showing and compared after it is hidden: the bar lies over the
    // content and takes no layout space, so the content must not shift when work starts or ends.
    const QRect before = child->geometry();
    EXPECT_TRUE(edge.bar()->isVisible());
    EXPECT_EQ(edge.bar()->geometry(), QRect(0, 0, 400, 2));
    // The bar covers the top two pixels of the content, so clicks there have to pass through to
    // the widget underneath.
    EXPECT_TRUE(edge.bar()->testAttribute(Qt::WA_TransparentForMouseEvents));
    edge.setBusy(false);
    EXPECT_FALSE(edge.bar()->isVisible());
    EXPECT_EQ(child->geometry(), before);
}
