#pragma once

// How a repository window divides its space, from the page's size, text scale, what it shows and
// the stored pane sizes. Pure: recomputed at every build, it never changes a stored size.

#include <optional>

namespace quorl {

inline constexpr double wideWidth = 1200;
inline constexpr double roomyWidth = 780;
inline constexpr double roomyHeight = 540;

inline constexpr double defaultFileWidth = 282;
inline constexpr double defaultComposerWidth = 282;
inline constexpr double defaultHistoryHeight = 260;
inline constexpr double defaultSidebarWidth = 188;
inline constexpr double railWidth = 52;
inline constexpr double toolbarHeight = 44;

struct WorkbenchLayoutInput {
    double width = 0;   // of the page
    double height = 0;
    double workbenchHeight = 0;  // below the header and the banners
    double textScale = 1;
    bool singleChange = false;
    bool hasModel = false;
    bool hasSnapshot = false;
    bool hasInbox = false;
    // The workspace home: it keeps the rail, whose theme menu it has nowhere else in a wide window.
    bool home = false;
    bool history = false;
    bool pipelines = false;
    bool sessions = false;
    bool activity = false;
    bool commitSelected = false;
    bool changeSelected = false;
    double sidebarWidth = defaultSidebarWidth;
    double fileWidth = defaultFileWidth;
    double composerWidth = defaultComposerWidth;
    double historyHeight = defaultHistoryHeight;
};

enum class GraphPlacement { none, fixed, fill };

// A divider's range and the value it shows.
struct DividerRange {
    double value = 0;
    double minimum = 0;
    double maximum = 0;
};

struct WorkbenchLayout {
    bool wide = false;
    bool roomy = false;
    bool commitPaneShown = false;
    bool sidebarInDrawer = true;
    bool railShown = false;
    bool sidebarColumnShown = false;
    std::optional<double> brandWidth;  // none: the header picks its own
    bool headerSeparators = true;
    bool themeMenuInHeader = true;
    // The workbench toolbar.
    bool toolbarShown = false;
    bool areaMenuShown = false;
    bool sectionTabsShown = false;
    bool backToCommits = false;
    bool backToFiles = false;
    bool openDiffWindow = false;
    GraphPlacement graph = GraphPlacement::none;
    DividerRange graphHeight;
    bool selectedCommitBar = false;
    bool mainRowShown = false;
    bool pipelinesPanel = false;
    bool fileListShown = false;
    bool fileListFills = false;  // takes the width the row leaves free
    bool fileDividerShown = false;
    DividerRange fileWidth;
    bool composerInFileList = false;
    bool diffShown = false;
    DividerRange composerWidth;
};

double clampTo(double value, double low, double high);

WorkbenchLayout computeWorkbenchLayout(const WorkbenchLayoutInput &in);

}  // namespace quorl
