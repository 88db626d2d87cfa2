/*
 * Checks computeWorkbenchLayout, which maps a window's size, stored pane widths and UI state to
 * the panes shown and their measures. A table of named cases covers the breakpoints and width
 * limits, and loops over local tables cover the height of the history graph and the steps of
 * narrow windows. The last test changes one input several times and computes the layout anew after
 * each change. The inputs start from a shared helper, so a case states just what differs from a
 * plain repository window.
 */
#include "features/repository/domain/workbench_layout.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorl;

namespace {

// A window with a model and a snapshot and otherwise default input. The workbench gets 48 less
// than the window, so sized(1200, 800) has a workbench height of 752.
WorkbenchLayoutInput sized(double width, double height)
{
    WorkbenchLayoutInput in;
    in.width = width;
    in.height = height;
    in.workbenchHeight = height - 48;
    in.hasModel = true;
    in.hasSnapshot = true;
    return in;
}

// One row of the table: an input and the layout expected from it. The two widths count just when
// their pane is drawn beside others; rows where it is hidden or fills the space put 0 there, which
// is not compared.
struct LayoutCase {
    const char *name;
    WorkbenchLayoutInput in;
    bool wide;
    bool roomy;
    bool commitPane;
    bool drawer;
    bool fileList;
    bool fileFills;
    bool diff;
    double fileWidth;
    double composerWidth;
};

// Holds no state; it ties the test body to the LayoutCase parameter.
class WorkbenchLayoutSizes : public testing::TestWithParam<LayoutCase> {};

TEST_P(WorkbenchLayoutSizes, ShownPanesAndWidths)
{
    const LayoutCase &c = GetParam();
    const WorkbenchLayout layout = computeWorkbenchLayout(c.in);
    EXPECT_EQ(layout.wide, c.wide);
    EXPECT_EQ(layout.roomy, c.roomy);
    EXPECT_EQ(layout.commitPaneShown, c.commitPane);
    EXPECT_EQ(layout.sidebarInDrawer, c.drawer);
    // The sidebar is either a column or in the drawer, so the table needs one flag for both.
    EXPECT_EQ(layout.sidebarColumnShown, !c.drawer);
    EXPECT_EQ(layout.fileListShown, c.fileList);
    EXPECT_EQ(layout.fileListFills, c.fileFills);
    EXPECT_EQ(layout.diffShown, c.diff);
    // A list that fills the space has no width of its own to check.
    if (c.fileList && !c.fileFills) {
        EXPECT_DOUBLE_EQ(layout.fileWidth.value, c.fileWidth);
    }
    if (c.commitPane) {
        EXPECT_DOUBLE_EQ(layout.composerWidth.value, c.composerWidth);
    }
}

// Takes the input by value and returns the changed copy, so that a row of the table can stay a
// single expression.
WorkbenchLayoutInput with(WorkbenchLayoutInput in, auto change)
{
    change(in);
    return in;
}

// Rows come in pairs around a limit: 1200 wide is wide and 1199 is not, 780 x 540 is roomy and one
// less in height is not. 282 is the width both panes have with nothing stored. The last argument
// names the cases, so row names must be unique and made of letters, digits and underscores, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkbenchLayoutSizes,
    testing::Values(
        LayoutCase{"Wide1200", sized(1200, 800), true, true, true, false, true, false, true, 282, 282},
        LayoutCase{"Narrow1199", sized(1199, 800), false, true, false, true, true, false, true, 282, 0},
        LayoutCase{"Roomy780x540", sized(780, 540), false, true, false, true, true, false, true, 282, 0},
        LayoutCase{"Low780x539", sized(780, 539), false, false, false, true, true, true, false, 0, 0},
        LayoutCase{"NarrowWithChangeShowsDiff",
                   with(sized(700, 600), [](auto &in) { in.changeSelected = true; }), false, false, false, true, false,
                   false, true, 0, 0},
        // 1000 - 328: the stored 700 is drawn at 672 and stays stored.
        LayoutCase{"StoredFileWidthClamped", with(sized(1000, 700), [](auto &in) { in.fileWidth = 700; }), false, true,
                   false, true, true, false, true, 672, 0},
        LayoutCase{"StoredFileWidthShownWhenWide", with(sized(1600, 900), [](auto &in) { in.fileWidth = 700; }), true,
                   true, true, false, true, false, true, 700, 282},
        // 0.32 x 1200 = 384; the file list's maximum leaves the stored commit pane + 8 and 328.
        LayoutCase{"CommitPaneAtMostAThird", with(sized(1200, 800), [](auto &in) {
                       // The pane is drawn at 384, but the file list is limited by the stored 600:
                       // 1200 - 600 - 8 - 328 = 264, well below its stored 720.
                       in.composerWidth = 600;
                       in.fileWidth = 720;
                   }),
                   true, true, true, false, true, false, true, 264, 384},
        LayoutCase{"WideButLowOnePaneAtATime", sized(1400, 500), true, false, true, false, true, true, false, 0, 282},
        LayoutCase{"HistoryHidesCommitPane", with(sized(1400, 900), [](auto &in) { in.history = true; }), true, true,
                   false, false, true, false, true, 282, 0},
        LayoutCase{"SingleChangeShowsTheDiffAlone", with(sized(1400, 900), [](auto &in) { in.singleChange = true; }),
                   true, true, false, true, false, false, true, 0, 0},
        LayoutCase{"TextScaleChangesNoWidth", with(sized(1300, 900), [](auto &in) { in.textScale = 1.6; }), true, true,
                   true, false, true, false, true, 282, 282}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// The stored height is kept within a minimum and a maximum, and the maximum depends on the area,
// the text scale and whether a commit is selected.
TEST(WorkbenchLayout, GraphHeightFollowsTheAreaAndTheTextScale)
{
    struct Case {
        double area;
        double scale;
        bool commit;
        double stored;
        double minimum;
        double maximum;
        double value;
    };
    // Worked through for scale 1.6: 220 x 0.6 = 132 more is reserved, so 528 becomes 396, and a
    // selected commit leaves 268. An area of 400 leaves 400 - 272 = 128, which then is minimum,
    // maximum and value at once. An area of 3000 would leave 2728, but the maximum stops at 720.
    const Case cases[] = {
        // A - 44 - 8 - 220 = 528 at scale 1.
        {800, 1.0, false, 260, 160, 528, 260},
        // Scale 1.6 lowers the maximum by 132, a selected commit by another 128 (80 x 1.6).
        {800, 1.6, false, 260, 160, 396, 260},
        {800, 1.6, true, 260, 160, 268, 260},
        // A scale above 1.6 counts as 1.6; below 1 as 1.
        {800, 2.5, true, 900, 160, 268, 268},
        {800, 0.5, false, 10, 160, 528, 160},
        // A low window: the minimum follows the maximum down, never below 80.
        {400, 1.0, false, 260, 128, 128, 128},
        {300, 1.0, false, 260, 80, 80, 80},
        {3000, 1.0, false, 2000, 160, 720, 720},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.area);
        // The window stays large while the workbench height is set apart from it, so even an area
        // of 300 keeps the fixed placement checked below.
        WorkbenchLayoutInput in = sized(1400, 900);
        in.workbenchHeight = c.area;
        in.textScale = c.scale;
        in.history = true;
        in.commitSelected = c.commit;
        in.historyHeight = c.stored;
        const WorkbenchLayout layout = computeWorkbenchLayout(in);
        EXPECT_DOUBLE_EQ(layout.graphHeight.minimum, c.minimum);
        EXPECT_DOUBLE_EQ(layout.graphHeight.maximum, c.maximum);
        EXPECT_DOUBLE_EQ(layout.graphHeight.value, c.value);
        EXPECT_EQ(layout.graph, GraphPlacement::fixed);
    }
}

// In a roomy window the graph stands above the files. In a narrow one each selection replaces the
// step before it: graph, then the commit's files, then the diff, with a way back for each step
// taken.
TEST(WorkbenchLayout, ToolbarButtonsAndGraphOfNarrowWindows)
{
    struct Case {
        const char *name;
        double width;
        double height;
        bool commit;
        bool change;
        GraphPlacement graph;
        bool mainRow;
        bool backToCommits;
        bool backToFiles;
    };
    const Case cases[] = {
        {"RoomyGraphAboveFiles", 1000, 700, false, false, GraphPlacement::fixed, true, false, false},
        {"NarrowGraphFills", 700, 500, false, false, GraphPlacement::fill, false, false, false},
        {"NarrowCommitFilesReplaceGraph", 700, 500, true, false, GraphPlacement::none, true, true, false},
        {"NarrowCommitFileShowsDiff", 700, 500, true, true, GraphPlacement::none, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkbenchLayoutInput in = sized(c.width, c.height);
        in.history = true;
        in.commitSelected = c.commit;
        in.changeSelected = c.change;
        const WorkbenchLayout layout = computeWorkbenchLayout(in);
        EXPECT_EQ(layout.graph, c.graph);
        EXPECT_EQ(layout.mainRowShown, c.mainRow);
        EXPECT_EQ(layout.backToCommits, c.backToCommits);
        EXPECT_EQ(layout.backToFiles, c.backToFiles);
        // The bar depends on the selected commit alone, not on a selected change.
        EXPECT_EQ(layout.selectedCommitBar, c.commit);
        // Holds for every row because all of these widths are below the wide limit of 1200.
        EXPECT_TRUE(layout.areaMenuShown);
    }
}

// The same input is reused and altered, so each block starts from what the block before it left
// set.
TEST(WorkbenchLayout, RailBrandColumnAndHeaderChrome)
{
    WorkbenchLayoutInput in = sized(1400, 900);
    in.sidebarWidth = 200;
    WorkbenchLayout layout = computeWorkbenchLayout(in);
    EXPECT_TRUE(layout.railShown);
    // Rail 52, sidebar 200 and 4 more make 256; without the rail, below, 204 remain.
    EXPECT_EQ(layout.brandWidth, 52 + 200 + 4);
    EXPECT_FALSE(layout.headerSeparators);
    EXPECT_FALSE(layout.themeMenuInHeader);
    EXPECT_TRUE(layout.sectionTabsShown);
    EXPECT_FALSE(layout.areaMenuShown);

    in.hasModel = false;
    in.hasSnapshot = false;
    layout = computeWorkbenchLayout(in);
    EXPECT_FALSE(layout.railShown) << "no model and no inbox";
    EXPECT_EQ(layout.brandWidth, 200 + 4);
    in.home = true;
    layout = computeWorkbenchLayout(in);
    EXPECT_TRUE(layout.railShown) << "the workspace home keeps the rail and its theme menu";
    EXPECT_EQ(layout.brandWidth, 52 + 200 + 4);
    // Taken back so that the narrow case does not depend on the home view. The model and the
    // snapshot stay absent.
    in.home = false;

    // Too narrow for the sidebar column, so the brand has no column to line up with and gets no
    // width at all.
    in.width = 900;
    layout = computeWorkbenchLayout(in);
    EXPECT_EQ(layout.brandWidth, std::nullopt);
    EXPECT_TRUE(layout.headerSeparators);
    EXPECT_TRUE(layout.themeMenuInHeader);

    in = sized(1400, 900);
    // The input was made afresh just before, which drops the changes of the earlier blocks and
    // brings the model and snapshot back.
    in.pipelines = true;
    layout = computeWorkbenchLayout(in);
    EXPECT_FALSE(layout.toolbarShown) << "wide, outside the repository area";
    EXPECT_TRUE(layout.pipelinesPanel);
    EXPECT_FALSE(layout.fileListShown);
}

}  // namespace
