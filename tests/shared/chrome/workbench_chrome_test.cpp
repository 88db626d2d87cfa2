// The workbench chrome: the header's breakpoints and crumbs, its height, the rail, the theme menu,
// the sync badges and the tabs.

#include "shared/chrome/workbench_chrome.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "support/run_task.h"

#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QToolButton>

#include "shared/kit/themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::waitUntil;

namespace {

// Only the last crumb has an agent status and a text for it. Three crumbs are just enough to show
// that a narrow header leaves out the first.
std::vector<WorkbenchCrumb> threeCrumbs()
{
    return {{"quorl-projects", "Project", AppIcon::folder, std::nullopt, {}},
            {"quorl", "Repository", AppIcon::source, std::nullopt, {}},
            {"feature/chrome", "Worktree", AppIcon::branch, AgentStatus::working, "An agent is working"}};
}

// Supplies the themed window that parents the widgets, and counts the presses that reach the
// header's callbacks.
class Chrome : public quorl::test::ThemedWindow {
protected:
    // Builds a shown header of the given width. Without a brand width the header falls back on its
    // own, which is 220 in the wide layout. The header belongs to the window, so a test deletes it
    // only when it needs a fresh one.
    WorkbenchHeader *header(int width, std::optional<int> brandWidth = std::nullopt)
    {
        WorkbenchHeaderOptions options;
        options.crumbs = threeCrumbs();
        options.brandWidth = brandWidth;
        options.onProjects = [this] { ++projects; };
        options.onSearch = [this] { ++searches; };
        options.menuEntries = [] { return std::vector<AppMenuEntry<QAction *>>{}; };
        auto *h = new WorkbenchHeader(options, &window);
        h->resize(width, WorkbenchHeader::height());
        h->show();
        return h;
    }

    // The label texts of the shown crumbs and whether a chevron stands before each.
    static QStringList crumbTexts(WorkbenchHeader *h)
    {
        QStringList texts;
        // Each shown crumb has to contain an elided label, since the search result is used
        // directly.
        for (QWidget *crumb : h->shownCrumbs())
            texts << crumb->findChild<ElidedLabel *>()->text();
        return texts;
    }

    int projects = 0;
    int searches = 0;
};

TEST_F(Chrome, HeaderBreakpoints)
{
    // The widths stand on both sides of each breakpoint: 719 and 720 for narrow to medium, 1199
    // and 1200 for medium to wide. Moving a breakpoint by a single pixel makes a row fail.
    const struct {
        int width;
        WorkbenchHeaderLayout layout;
        int brand;
        bool divider;
        bool compactBrand;
        bool iconSearch;
        int crumbs;
    } cases[] = {
        {719, WorkbenchHeaderLayout::narrow, 46, false, true, true, 2},
        {720, WorkbenchHeaderLayout::medium, 160, false, false, false, 3},
        {1199, WorkbenchHeaderLayout::medium, 160, false, false, false, 3},
        {1200, WorkbenchHeaderLayout::wide, 220, true, false, false, 3},
    };
    for (const auto &c : cases) {
        window.resize(c.width, 200);
        WorkbenchHeader *h = header(c.width);
        EXPECT_EQ(h->layoutKind(), c.layout) << c.width;
        EXPECT_EQ(h->brandBox()->width(), c.brand) << c.width;
        EXPECT_EQ(h->divider()->isVisible(), c.divider) << c.width;
        // The projects button is there exactly when the divider is not, so it shows in the narrow
        // and medium layouts and goes at 1200.
        EXPECT_EQ(h->projectsButton()->isVisible(), !c.divider) << c.width;
        EXPECT_EQ(h->brand()->isCompact(), c.compactBrand) << c.width;
        // Search is a tool button only in the narrow layout; in the others it is a different kind
        // of widget, but it stays visible.
        EXPECT_EQ(qobject_cast<QToolButton *>(h->searchButton()) != nullptr, c.iconSearch) << c.width;
        EXPECT_TRUE(h->searchButton()->isVisible()) << c.width;
        EXPECT_EQ(h->shownCrumbs().size(), c.crumbs) << c.width;
        // Each width gets a header of its own, so no row depends on what an earlier layout left
        // behind.
        delete h;
    }
    // A wide header takes the brand width it is given; crossing a breakpoint re-lays it out.
    WorkbenchHeader *h = header(1300, 260);
    EXPECT_EQ(h->brandBox()->width(), 260);
    // The given 260 holds only while the header is wide. At 700 the narrow layout takes over and
    // the brand box falls to 46 regardless.
    h->resize(700, h->height());
    EXPECT_EQ(h->layoutKind(), WorkbenchHeaderLayout::narrow);
    EXPECT_EQ(h->brandBox()->width(), 46);
}

TEST_F(Chrome, ANarrowHeaderShowsTheLastTwoCrumbsWithoutALeadingChevron)
{
    WorkbenchHeader *h = header(700);
    EXPECT_EQ(crumbTexts(h), (QStringList{"quorl", "feature/chrome"}));
    // One chevron only: between the two shown crumbs.
    QList<QWidget *> shown = h->shownCrumbs();
    const QWidget *row = shown.front()->parentWidget();
    int chevrons = 0;
    // The search stays with direct children of the row, so labels inside the crumbs are not
    // counted. A label that is not an elided one is taken for a chevron.
    for (QLabel *label : row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (!qobject_cast<ElidedLabel *>(label)) {
            ++chevrons;
            // A chevron left over from the hidden first crumb would stand to the left of the first
            // shown one.
            EXPECT_GT(label->x(), shown.front()->x());
        }
    EXPECT_EQ(chevrons, 1);
    // The last crumb is the strong one; labels are cut beyond 110 px here.
    auto *last = shown.back()->findChild<ElidedLabel *>();
    EXPECT_EQ(last->font().weight(), QFont::DemiBold);
    EXPECT_LE(last->width(), 110);
    ASSERT_TRUE(CustomTooltip::of(shown.back()));
    EXPECT_EQ(CustomTooltip::of(shown.back())->message(), "Worktree");

    h->projectsButton()->click();
    h->searchButton()->click();
    EXPECT_EQ(projects, 1);
    EXPECT_EQ(searches, 1);
}

TEST(WorkbenchHeaderHeight, FollowsTheTextScaleUpToOneAndAHalf)
{
    // The height is 56 times the scale, with the scale held between 1 and 1.5. A size of 16.25 is
    // 1.25 times 13 and gives 70, and 19.5 gives 84. A size of 26 would double the height but
    // stays at 84, and 10 does not shrink it below 56.
    const struct {
        double sizeOf13;
        int height;
    } cases[] = {{13, 56}, {10, 56}, {16.25, 70}, {19.5, 84}, {26, 84}};
    for (const auto &c : cases)
        EXPECT_EQ(WorkbenchHeader::height(c.sizeOf13), c.height) << c.sizeOf13;
}

TEST_F(Chrome, TheRailShowsTheAreasItHas)
{
    // The inbox flag matters only without a repository: the last row leaves it off and still gets
    // the agents button. The theme menu is there in every row, even when no area is.
    const struct {
        const char *name;
        bool hasRepository;
        bool showAgents;
        QStringList keys;
    } cases[] = {
        {"no repository, no inbox", false, false, {}},
        {"no repository, inbox", false, true, {"rail-agents"}},
        {"repository", true, false, {"rail-repository", "rail-pipelines", "rail-agents"}},
    };
    for (const auto &c : cases) {
        WorkbenchRailOptions options;
        options.hasRepository = c.hasRepository;
        options.showAgents = c.showAgents;
        auto *rail = new WorkbenchRail(options, &window);
        QStringList keys;
        for (WorkbenchRailAction *action : rail->actions())
            keys << action->objectName();
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_TRUE(rail->themeMenu()) << c.name;
        EXPECT_EQ(rail->themeMenu()->objectName(), "theme-menu");
        delete rail;
    }
}

TEST_F(Chrome, TheAgentsButtonNamesItsUnreadThreadsEvenWhenNone)
{
    std::vector<WorkbenchArea> chosen;
    // Covers no threads, a plain number and one above the cap. The tooltip gives the exact number
    // each time, even 0 and 1500, while the badge text is empty for 0 and 999+ for 1500.
    for (int unread : {0, 4, 1500}) {
        WorkbenchRailOptions options;
        options.hasRepository = true;
        options.area = WorkbenchArea::pipelines;
        options.unreadThreads = unread;
        options.onArea = [&](WorkbenchArea area) { chosen.push_back(area); };
        auto *rail = new WorkbenchRail(options, &window);
        auto *agents = rail->findChild<WorkbenchRailAction *>("rail-agents");
        ASSERT_TRUE(agents);
        EXPECT_EQ(CustomTooltip::of(agents)->message(),
                  QString("Agents · %1 unread threads").arg(unread));
        EXPECT_EQ(agents->count(), unread);
        EXPECT_EQ(WorkbenchRailAction::badgeText(agents->count()),
                  unread == 0 ? QString() : unread > 999 ? QString("999+") : QString::number(unread));
        EXPECT_TRUE(rail->findChild<WorkbenchRailAction *>("rail-pipelines")->isSelectedArea());
        EXPECT_EQ(rail->findChild<WorkbenchRailAction *>("rail-repository")->count(), 0);
        agents->click();
        // The selection is the owner's: a press does not select by itself.
        EXPECT_FALSE(agents->isChecked());
        delete rail;
    }
    // One report for each of the three presses, all naming the agents area.
    EXPECT_EQ(chosen, std::vector<WorkbenchArea>(3, WorkbenchArea::agents));
}

// New options reach the same buttons, so the one the user just pressed keeps its focus; only a
// change of which areas are shown makes the buttons again, in their order.
TEST_F(Chrome, TheRailTakesNewOptionsInPlace)
{
    std::vector<WorkbenchArea> chosen;
    WorkbenchRailOptions options;
    options.hasRepository = true;
    options.onArea = [&](WorkbenchArea area) { chosen.push_back(area); };
    auto *rail = new WorkbenchRail(options, &window);
    window.show();
    // This pointer is kept to compare identity later: finding a button under the same name is not
    // enough, as a rebuilt one would have lost the focus.
    auto *pipelines = rail->findChild<WorkbenchRailAction *>("rail-pipelines");
    ASSERT_TRUE(pipelines);
    pipelines->setFocus();
    pipelines->click();

    options.area = WorkbenchArea::pipelines;
    options.theme = ThemePreference::dark;
    options.unreadThreads = 3;
    // The new callback adds 10 to the area, so the stored value itself tells which of the two
    // callbacks was run.
    options.onArea = [&](WorkbenchArea area) { chosen.push_back(WorkbenchArea(int(area) + 10)); };
    rail->setOptions(options);
    EXPECT_EQ(rail->findChild<WorkbenchRailAction *>("rail-pipelines"), pipelines);
    EXPECT_EQ(window.focusWidget(), pipelines);
    EXPECT_TRUE(pipelines->isSelectedArea());
    EXPECT_FALSE(rail->findChild<WorkbenchRailAction *>("rail-repository")->isSelectedArea());
    auto *agents = rail->findChild<WorkbenchRailAction *>("rail-agents");
    EXPECT_EQ(agents->count(), 3);
    EXPECT_EQ(CustomTooltip::of(agents)->message(), "Agents · 3 unread threads");
    EXPECT_EQ(rail->themeMenu()->theme(), ThemePreference::dark);
    agents->click();
    // One press came before the options changed and one after, so each callback has added a single
    // entry.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], WorkbenchArea::pipelines);
    EXPECT_EQ(int(chosen[1]), int(WorkbenchArea::agents) + 10);  // the new callback

    // Now the set of areas changes, first down to the agents button alone and then back to all
    // three. Going back is the harder case, because the other buttons have to come in above one
    // that was already there.
    options.hasRepository = false;
    options.showAgents = true;
    rail->setOptions(options);
    QStringList keys;
    for (WorkbenchRailAction *action : rail->actions())
        keys << action->objectName();
    EXPECT_EQ(keys, QStringList{"rail-agents"});
    options.hasRepository = true;
    rail->setOptions(options);
    // In layout order: the areas above the theme menu.
    QStringList ordered;
    auto *column = rail->layout();
    // A layout item may be a stretch or spacing without a widget, so those are skipped and only
    // real widgets are compared.
    for (int i = 0; i < column->count(); ++i)
        if (QWidget *widget = column->itemAt(i)->widget())
            ordered << widget->objectName();
    EXPECT_EQ(ordered, (QStringList{"rail-repository", "rail-pipelines", "rail-agents", "theme-menu"}));

    // The menu starts with no repository and then changes to another area with one, so both the
    // label and the entries have to follow.
    auto *menu = new WorkbenchAreaMenu(WorkbenchArea::repository, [](const WorkbenchArea &) {}, false, &window);
    const int narrow = menu->sizeHint().width();
    menu->setArea(WorkbenchArea::pipelines, true);
    EXPECT_EQ(menu->area(), WorkbenchArea::pipelines);
    // The other area's name has a different width, so an unchanged size hint would mean that the
    // old label is still being measured.
    EXPECT_NE(menu->sizeHint().width(), narrow);
    menu->toggle();
    ASSERT_TRUE(menu->menu());
    QStringList checked;
    for (QAction *action : menu->menu()->actions())
        if (action->isChecked())
            checked << action->objectName();
    EXPECT_EQ(checked, QStringList{"area-pipelines"});
    // With a repository all three areas are offered, where a menu still working from its first
    // options would have just one.
    EXPECT_EQ(menu->menu()->actions().size(), 3);
}

TEST_F(Chrome, ThemeMenuChoicesAndThePaletteItem)
{
    std::vector<ThemePreference> themes;
    int appearance = 0;
    auto *button = new ThemeMenuButton(ThemePreference::dark, [&](ThemePreference p) { themes.push_back(p); },
                                       [&] { ++appearance; }, std::nullopt, &window);
    button->show();
    EXPECT_EQ(CustomTooltip::of(button)->message(), "Theme: Dark");
    button->toggle();
    AppMenu *menu = button->menu();
    ASSERT_TRUE(menu);
    QStringList keys;
    QAction *palette = nullptr;
    QAction *light = nullptr;
    for (QAction *action : menu->actions()) {
        // Separators are no choices, so they stay out of the list of names.
        if (action->isSeparator())
            continue;
        keys << action->objectName();
        if (action->objectName() == "theme-appearance")
            palette = action;
        if (action->objectName() == "theme-light")
            light = action;
        if (action->objectName() == "theme-dark") {
            EXPECT_TRUE(action->isChecked());
        }
    }
    EXPECT_EQ(keys, (QStringList{"theme-system", "theme-light", "theme-dark", "theme-appearance"}));
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->property("appMenuLabel").toString(), "Palette and contrast…");
    // The palette item shares the menu with the themes but has a callback of its own; choosing it
    // must not report a theme.
    palette->trigger();
    EXPECT_EQ(appearance, 1);
    EXPECT_TRUE(themes.empty());
    // Opens the menu a second time, and the light item is looked up again in the menu shown now
    // instead of being reused from the first opening.
    button->toggle();
    for (QAction *action : button->menu()->actions())
        if (action->objectName() == "theme-light")
            light = action;
    light->trigger();
    EXPECT_EQ(themes, std::vector<ThemePreference>{ThemePreference::light});
    EXPECT_EQ(appearance, 1);
    // Choosing an item only reports it. The owner hands the theme back here, and the tooltip then
    // names the new one.
    button->setTheme(ThemePreference::light);
    EXPECT_EQ(CustomTooltip::of(button)->message(), "Theme: Light");
}

TEST_F(Chrome, SyncBadgesCapTheirCountAndShowItWhileDisabled)
{
    // The cap starts above 99, so 99 is written out and 100 becomes 99+. Zero and an unknown count
    // both give an empty badge.
    const struct {
        std::optional<int> count;
        const char *badge;
    } cases[] = {{150, "99+"}, {100, "99+"}, {99, "99"}, {1, "1"}, {0, ""}, {std::nullopt, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(SyncBadgeAction::badgeText(c.count).toStdString(), c.badge);

    int pulls = 0;
    auto *pull = new SyncBadgeAction({"Pull", AppIcon::download, 3, [&] { ++pulls; }, "Pull 3 commits"}, &window);
    // An empty callback is what disables the action. The count of 2 must still be shown, so the
    // user can see that there is something to push.
    auto *push = new SyncBadgeAction({"Push", AppIcon::upload, 2, {}, "Push is unavailable"}, &window);
    EXPECT_EQ(pull->objectName(), "sync-pull");
    EXPECT_TRUE(pull->isEnabled());
    pull->click();
    EXPECT_EQ(pulls, 1);
    EXPECT_FALSE(push->isEnabled());
    EXPECT_EQ(push->badge(), "2");
    push->move(100, 0);
    push->show();
    // The size is fixed here because the pixel search below depends on it.
    EXPECT_EQ(push->size(), QSize(38, 38));
    // The disabled badge sits on outline-variant.
    const QImage image = push->grab().toImage();
    const AppThemeRef theme = appThemeOf(&window);
    // One pixel of exactly this colour is enough. The loops cover columns 24 to 37 and rows 7 to
    // 13, the upper right part of the 38 px square where the pill lies, so digits and smoothed
    // edges in other colours do no harm.
    bool outlineVariant = false;
    // The pill: 1 px above the 24 px box at (7, 7), its end 7 px beyond the box's.
    for (int y = 7; y < 14; ++y)
        for (int x = 24; x < 38; ++x)
            outlineVariant = outlineVariant || image.pixelColor(x, y) == theme->color(SchemeRole::outlineVariant);
    EXPECT_TRUE(outlineVariant);

    // New values go into the same badge.
    push->setOptions({"Push", AppIcon::upload, 120, [&] { ++pulls; }, "Push 120 commits"});
    // The count of 120 goes past the cap while the tooltip keeps the full number, and the callback
    // that is now set enables the badge that had none.
    EXPECT_EQ(push->badge(), "99+");
    EXPECT_TRUE(push->isEnabled());
    EXPECT_EQ(CustomTooltip::of(push)->message(), "Push 120 commits");
    push->click();
    EXPECT_EQ(pulls, 2);
}

TEST_F(Chrome, TabsAndTheAreaMenu)
{
    int taps = 0;
    auto *tab = new WorkbenchTab(WorkbenchSection::history, true, [&] { ++taps; }, &window);
    EXPECT_EQ(tab->objectName(), "tab-history");
    EXPECT_EQ(tab->sizeHint().height(), 42);
    tab->click();
    EXPECT_EQ(taps, 1);

    // The same area is asked for with and without a repository. Without one only the agents entry
    // is left; with one it comes last of three and is the checked one.
    const auto withRepository = WorkbenchAreaMenu::entriesFor(WorkbenchArea::agents, true);
    const auto without = WorkbenchAreaMenu::entriesFor(WorkbenchArea::agents, false);
    ASSERT_EQ(withRepository.size(), 3u);
    ASSERT_EQ(without.size(), 1u);
    // Entries are variants, and std::get throws if the entry is of another kind, so this also
    // checks that it is an ordinary item.
    EXPECT_EQ(std::get<AppMenuItem<WorkbenchArea>>(without[0]).value, WorkbenchArea::agents);
    EXPECT_EQ(std::get<AppMenuItem<WorkbenchArea>>(withRepository[2]).checked, true);
    EXPECT_EQ(std::get<AppMenuItem<WorkbenchArea>>(withRepository[0]).checked, false);
}

TEST_F(Chrome, ThePanelFramesItsChildWithAMarginAtTheEndAndBottom)
{
    auto *child = new QLabel("History");
    auto *panel = new WorkbenchPanel(child, &window);
    panel->resize(400, 300);
    panel->show();
    EXPECT_EQ(panel->objectName(), "workbench-panel");
    // The child starts at the origin and loses 8 px in width and 8 px in height: 400 by 300
    // becomes 392 by 292. A margin on the left or at the top would move its corner away from (0,
    // 0).
    EXPECT_EQ(child->geometry(), QRect(0, 0, 392, 292));
}

}  // namespace
