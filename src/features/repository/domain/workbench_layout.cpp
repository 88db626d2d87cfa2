/*
 * Computes the whole window layout in one pass: first the size classes, then the side columns and
 * toolbar, the commit graph, and last the main row. Later steps read flags set by earlier ones, so
 * their order matters.
 */
#include "features/repository/domain/workbench_layout.h"

#include <algorithm>

namespace quorl {

// The upper bound is applied last, so high wins if low exceeds it.
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

WorkbenchLayout computeWorkbenchLayout(const WorkbenchLayoutInput &in)
{
    WorkbenchLayout out;
    out.wide = in.width >= wideWidth;
    // Independent of wide, as it also needs height: a page of 1300 by 500 is wide but not roomy.
    out.roomy = in.width >= roomyWidth && in.height >= roomyHeight;
    const bool column = out.wide && !in.singleChange;
    const bool otherMode = in.history || in.pipelines || in.sessions || in.activity;
    out.commitPaneShown = column && in.hasSnapshot && !otherMode;
    out.sidebarInDrawer = !column;
    out.sidebarColumnShown = column;
    out.railShown = column && (in.hasModel || in.hasInbox || in.home);
    // With the rail and the default sidebar this is 52 + 188 + 4 = 244.
    if (column)
        out.brandWidth = (out.railShown ? railWidth : 0) + in.sidebarWidth + 4;
    out.headerSeparators = !column;
    out.themeMenuInHeader = !column;

    const bool repositoryArea = !in.sessions && !in.activity && !in.pipelines;
    out.toolbarShown = repositoryArea || !out.wide || in.singleChange;
    out.areaMenuShown = !out.wide && !in.singleChange;
    out.sectionTabsShown = repositoryArea && !in.singleChange;
    out.backToCommits = !out.roomy && in.history && in.commitSelected && !in.singleChange;
    out.backToFiles = !out.roomy && in.changeSelected && !in.singleChange;
    out.openDiffWindow = in.changeSelected && !in.singleChange;

    // The commit graph and its divider.
    const double scale = clampTo(in.textScale, 1.0, 1.6);
    const double selectedRow = in.commitSelected ? 80 * scale : 0;
    // The graph gets what the fixed parts leave. At height 700, scale 1 and a selected commit: 700
    // - 44 - 8 - 80 - 220 = 348.
    const double graphMax = clampTo(in.workbenchHeight - 44 - 8 - selectedRow - 220 * scale, 80, 720);
    // Keeps the range valid in a low window: at height 400 the same sum gives 48, raised to 80, so
    // minimum and maximum are both 80.
    const double graphMin = std::min(160.0, graphMax);
    out.graphHeight = {clampTo(in.historyHeight, graphMin, graphMax), graphMin, graphMax};
    if (in.history && !in.singleChange) {
        if (out.roomy)
            out.graph = GraphPlacement::fixed;
        else if (!in.commitSelected)
            out.graph = GraphPlacement::fill;
    }
    out.selectedCommitBar = in.history && in.commitSelected && !in.singleChange;

    // The row gives way just when the graph takes the fill placement above.
    out.mainRowShown = in.singleChange || !(in.history && !out.roomy && !in.commitSelected);
    out.pipelinesPanel = out.mainRowShown && in.pipelines && !in.singleChange;
    // When this block is skipped, the list and diff flags stay false and both width ranges stay
    // zero.
    if (out.mainRowShown && !out.pipelinesPanel) {
        const double reserved = out.commitPaneShown ? in.composerWidth + 8 : 0;
        // At width 1200 with the commit pane at 282: 1200 - 290 - 328 = 582.
        const double fileMax = clampTo(in.width - reserved - 328, 220, 720);
        out.fileWidth = {clampTo(in.fileWidth, 220, fileMax), 220, fileMax};
        out.fileListShown = !in.singleChange && (out.roomy || !in.changeSelected);
        out.fileListFills = out.fileListShown && !out.roomy;
        out.fileDividerShown = out.fileListShown && out.roomy;
        out.composerInFileList = out.fileListShown && !out.commitPaneShown;
        out.diffShown = out.roomy || in.changeSelected || in.singleChange;
        // At width 1200 the limit is 384; at 1600 the product 512 is cut to 480.
        const double composerMax = clampTo(0.32 * in.width, 240, 480);
        out.composerWidth = {clampTo(in.composerWidth, 240, composerMax), 240, composerMax};
    }
    return out;
}

}  // namespace quorl
