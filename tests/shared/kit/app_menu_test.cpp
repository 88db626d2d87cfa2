/*
 * Checks menus from the pure helpers up to real popups. The first tests feed tables to the
 * functions that split entries into groups, place a context menu and align a menu with its
 * trigger. The later ones open menus in a themed window and drive them with clicks, keys and
 * toggles, watching the choices, the closing and the focus. Menus appear and focus moves through
 * the event loop, so those tests wait for a state before they act on it.
 */
#include "shared/kit/app_menu.h"
#include "shared/theme/app_theme_builder.h"
#include "support/run_task.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::runTask;
using quorl::test::waitUntil;

namespace {

using Entry = AppMenuEntry<int>;

// An unset check state differs from false: false still asks for a check column, while an unset one
// does not.
Entry item(int value, std::optional<bool> checked = std::nullopt)
{
    return AppMenuItem<int>{.value = value, .label = QString("Item %1").arg(value), .checked = checked};
}

std::vector<AppMenuGroup> groupsOf(const std::vector<Entry> &entries) { return appMenuGroups(entries).groups; }

class AppMenus : public quorl::test::ThemedWindow {
protected:
    Brightness brightness() const override { return Brightness::dark; }
};

}  // namespace

// Groups hold indices into the original entries, dividers included in the counting. In the
// repeated case the items sit at 0 and 3 with two dividers between them, which gives {0} and {3}
// and no empty group.
TEST(AppMenuGroups, DividersNeverMakeEmptyGroups)
{
    const Entry divider = AppMenuDivider{};
    const Entry header = AppMenuHeader{"Recent"};
    const struct {
        const char *name;
        std::vector<Entry> entries;
        std::vector<AppMenuGroup> groups;
    } cases[] = {
        {"empty", {}, {}},
        {"only dividers", {divider, divider}, {}},
        {"plain", {item(1), item(2)}, {{0, 1}}},
        {"leading and trailing", {divider, item(1), item(2), divider}, {{1, 2}}},
        {"repeated", {item(1), divider, divider, item(2)}, {{0}, {3}}},
        {"header after divider starts the group", {item(1), divider, header, item(2)}, {{0}, {2, 3}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(groupsOf(c.entries), c.groups) << c.name;
}

// What counts is whether a state is set, not whether it is true, so rows do not shift when an item
// is ticked. A checked item inside a submenu concerns that submenu's own column, not its parent's.
TEST(AppMenuGroups, CheckColumnIsReservedWhenAnyItemSetsChecked)
{
    const struct {
        const char *name;
        std::vector<Entry> entries;
        bool column;
    } cases[] = {
        {"none set", {item(1), item(2)}, false},
        {"one false", {item(1), item(2, false)}, true},
        {"one true", {item(1, true), item(2)}, true},
        {"only inside a submenu", {item(1), AppSubmenu<int>{.label = "More", .entries = {item(2, true)}}}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(appMenuGroups(c.entries).checkColumn, c.column) << c.name;
}

// Each axis is handled separately: open at the pointer, flip to the other side if the menu would
// pass the 8 px margin, then clamp.
TEST(ContextMenuGeometry, FlipsAndClampsInsideTheOverlay)
{
    // With a 1000 px overlay and a 200 px menu, a pointer at 792 ends at 992 and just fits, while
    // 793 flips to 593. In the clamped case 150 - 200 = -50 is pulled back to 8. In the corner
    // case the flip gives 800, which is pulled back to 792.
    const struct {
        const char *name;
        QSize overlay;
        QSize menu;
        QPoint pointer;
        QPoint expected;
    } cases[] = {
        {"10 px from the right edge opens to the left", {1000, 700}, {200, 300}, {990, 100}, {790, 100}},
        {"top-left corner stays 8 px inside", {1000, 700}, {200, 300}, {0, 0}, {8, 8}},
        {"near the bottom opens above", {1000, 700}, {200, 300}, {100, 650}, {100, 350}},
        {"ending exactly 8 px from the edge is not flipped", {1000, 700}, {200, 300}, {792, 392}, {792, 392}},
        {"one pixel further flips", {1000, 700}, {200, 300}, {793, 393}, {593, 93}},
        {"flipped past the left edge is clamped", {300, 700}, {200, 100}, {150, 10}, {8, 10}},
        {"bottom-right corner", {1000, 700}, {200, 300}, {1000, 700}, {792, 392}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(contextMenuPosition(c.overlay, c.menu, c.pointer), c.expected) << c.name;
}

TEST(ContextMenuGeometry, Constraints)
{
    // The limits follow from the overlay less 8 px on both sides. A width of 300 leaves 284, below
    // the usual 360; a width of 190 leaves 174, below the usual minimum of 180, so both bounds
    // become 174 and the minimum never exceeds the maximum.
    const struct {
        QSize overlay;
        int minWidth, maxWidth, maxHeight;
    } cases[] = {
        {{1000, 700}, 180, 360, 684},
        {{300, 200}, 180, 284, 184},
        {{196, 200}, 180, 180, 184},
        {{190, 200}, 174, 174, 184},  // narrower than 196: the minimum drops to fit
    };
    for (const auto &c : cases) {
        const ContextMenuConstraints got = contextMenuConstraints(c.overlay);
        EXPECT_EQ(got.minWidth, c.minWidth) << c.overlay.width();
        EXPECT_EQ(got.maxWidth, c.maxWidth) << c.overlay.width();
        EXPECT_EQ(got.maxHeight, c.maxHeight) << c.overlay.width();
    }
}

TEST(AppMenuOrigin, AlignsToTheTriggersStartOrEnd)
{
    // The menu starts at the trigger's lower edge, 20 + 32 = 52. Aligned to the end, its right
    // edge meets the trigger's at 140, so a 200 px menu starts at -60; this function does not
    // clamp.
    const QRect trigger(100, 20, 40, 32);
    EXPECT_EQ(appMenuOrigin(trigger, 200, AppMenuAlign::start), QPoint(100, 52));
    EXPECT_EQ(appMenuOrigin(trigger, 200, AppMenuAlign::end), QPoint(-60, 52));
}

// Builds one menu with every kind of row, checks the properties its actions carry, then clicks
// three rows in turn. The order matters, because the last click closes the menu.
TEST_F(AppMenus, RowsCarryTheirStateAndChoicesCallBack)
{
    std::vector<int> chosen;
    int closes = 0;
    const std::vector<Entry> entries = {
        AppMenuHeader{"Branch"},
        AppMenuItem<int>{.value = 1, .label = "Check out", .icon = AppIcon::branch, .checked = false, .key = "checkout"},
        AppMenuItem<int>{.value = 2, .label = "Pin", .checked = true, .keepOpen = true, .key = "pin"},
        AppMenuItem<int>{.value = 3, .label = "Locked", .enabled = false, .key = "locked"},
        AppMenuDivider{},
        AppMenuItem<int>{.value = 4, .label = "Delete", .icon = AppIcon::deleteItem, .destructive = true, .key = "delete"},
        AppSubmenu<int>{.label = "Move to", .entries = {item(5)}, .detail = "main", .key = "move"},
    };
    AppMenu *menu = buildAppMenu<int>(&window, entries, [&](const int &v) { chosen.push_back(v); }, [&] { ++closes; });
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));

    // An entry's key becomes the object name of its action, which is what findChild() looks up.
    auto action = [&](const char *key) { return menu->findChild<QAction *>(key); };
    // The column belongs to the whole menu, so rows without a check state, such as "delete" and
    // "move", carry the flag too.
    for (const char *key : {"checkout", "pin", "locked", "delete", "move"})
        EXPECT_TRUE(action(key)->property(AppMenu::checkColumnProperty).toBool()) << key;
    EXPECT_TRUE(action("delete")->property(AppMenu::destructiveProperty).toBool());
    EXPECT_FALSE(action("checkout")->property(AppMenu::destructiveProperty).toBool());
    EXPECT_TRUE(action("pin")->isChecked());
    EXPECT_TRUE(action("move")->menu());
    EXPECT_EQ(menu->actions().size(), 7);  // a separator between the two groups
    EXPECT_GE(menu->width(), 150);
    EXPECT_LE(menu->width(), 320);

    // A disabled row is shown but cannot be chosen.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action("locked")).center());
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(action("locked")->isVisible());
    // Keep-open runs the choice and leaves the menu open, without closing.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action("pin")).center());
    EXPECT_EQ(chosen, std::vector<int>{2});
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(menu->isVisible());
    // An ordinary row closes first, then chooses.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action("delete")).center());
    EXPECT_EQ(chosen, (std::vector<int>{2, 4}));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(menu->isVisible());
    // Draws the rows once so that their painting code runs; the picture itself is not compared.
    menu->grab();
}

TEST_F(AppMenus, ButtonRestoresTheFocusItTookTheMenuFrom)
{
    auto *field = new QLineEdit(&window);
    auto *button = new AppMenuButton<int>([] { return std::vector<Entry>{item(1), item(2)}; }, [](const int &) {},
                                          &window);
    button->setText("Branch");
    button->move(200, 0);
    field->show();
    button->show();
    window.activateWindow();
    // The field must really hold the focus before the menu opens, or there would be nothing for
    // the button to give back.
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    int opened = 0;
    QObject::connect(button, &AppMenuButtonBase::opening, [&] { ++opened; });
    button->toggle();
    // The signal is sent during toggle() itself, so it can be checked without waiting, unlike the
    // open state below.
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(waitUntil([&] { return button->isMenuOpen(); }));
    button->toggle();
    EXPECT_FALSE(button->isMenuOpen());
    EXPECT_TRUE(waitUntil([&] { return window.focusWidget() == field; }));

    // When the element that held the focus has gone, the trigger takes it.
    button->toggle();
    ASSERT_TRUE(waitUntil([&] { return button->isMenuOpen(); }));
    // Deleted while the menu is open, so the button must notice that its remembered widget is gone
    // instead of using a dangling pointer.
    delete field;
    button->toggle();
    // The window's focus child: the offscreen platform does not hand activation back after a popup.
    EXPECT_TRUE(waitUntil([&] { return window.focusWidget() == button; }));
}

TEST_F(AppMenus, ContextMenuCompletesWithTheChoiceOrNothing)
{
    const std::vector<Entry> entries = {item(1), item(2)};
    for (const std::optional<int> expected : {std::optional<int>(2), std::optional<int>()}) {
        // Queued beforehand, because runTask() blocks until the menu completes. The timer then
        // fires inside that wait, with the menu already open.
        QTimer::singleShot(0, &window, [&] {
            auto *menu = window.findChild<AppMenu *>();
            ASSERT_TRUE(menu && menu->isVisible());
            // trigger() alone does not close a QMenu, so the menu is hidden by hand as a click
            // would do. Escape covers the other outcome, an empty result.
            if (expected)
                menu->actions()[1]->trigger(), menu->hide();
            else
                QTest::keyClick(menu, Qt::Key_Escape);
        });
        const std::optional<int> got =
            runTask(showAppContextMenu<int>(&window, entries, window.mapToGlobal(QPoint(790, 590))), std::chrono::seconds(10));
        EXPECT_EQ(got, expected);
        // Deletes the finished menu now; otherwise findChild() in the second pass could return the
        // old one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AppMenus, RowsGetTheWidthTheirLabelsNeedUpToTheMaximum)
{
    const std::vector<Entry> entries = {
        AppMenuItem<int>{.value = 1, .label = "Palette and contrast…", .icon = AppIcon::palette, .checked = false,
                         .key = "palette"},
        AppMenuItem<int>{.value = 2, .label = "Jump to session or worktree…", .icon = AppIcon::search, .detail = "Ctrl+Shift+J",
                         .key = "jump"},
        AppMenuItem<int>{.value = 3, .label = QString(200, u'w'), .key = "endless"},
    };
    AppMenu *menu = buildAppMenu<int>(&window, entries, {});
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    // The endless row is left out, since its label cannot fit and is covered by the width check
    // after the loop.
    for (const char *key : {"palette", "jump"}) {
        SCOPED_TRACE(key);
        QAction *row = menu->findChild<QAction *>(key);
        EXPECT_GE(menu->actionGeometry(row).width(), menu->rowWidth(row)) << "the whole label shows";
    }
    EXPECT_EQ(menu->width(), 320) << "a label longer than the maximum is cut at the maximum";
    menu->close();
}
