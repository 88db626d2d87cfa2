#pragma once

// The sidebar of a repository page: the workspace sidebar with its workspace switcher and the
// branch list it hosts, in a column beside the rail, or in narrow windows inside a drawer that
// opens over the page with a scrim beside it. It renders from one PageSidebarValue; the same
// sidebar panel moves between the column and the drawer.

#include "app/page/trail_preferences.h"
#include "features/navigation/presentation/branch_list.h"
#include "features/navigation/presentation/workspace_bar.h"
#include "features/navigation/presentation/workspace_sidebar.h"

#include <QWidget>

#include <memory>
#include <optional>

class QFrame;

namespace quorl {

class PanelDivider;

// What the sidebar shows at one build.
struct PageSidebarValue {
    // In the column, else in the drawer.
    bool column = true;
    double width = 0;
    // The workspace sidebar's inputs; without a state the sidebar keeps preferences of its own.
    WorkspaceSidebarInputs inputs;
    // The open repository's snapshot the branch list shows; none hides the list.
    const GitSnapshot *snapshot = nullptr;
    std::optional<QString> inspectedRef;
    WorkspaceBarInputs bar;
};

class PageSidebar : public QWidget {
    Q_OBJECT

public:
    // The column; the drawer and its scrim lie over page.
    PageSidebar(BranchListActions branchActions, QWidget *page, QWidget *parent);

    // The divider that sets the column's width, kept at the column's bounds and width.
    void setDivider(PanelDivider *divider) { _divider = divider; }
    void render(const PageSidebarValue &value);
    // The sidebar panel, in the column or the drawer.
    QFrame *panel() const { return _panel; }
    WorkspaceSidebar *workspaceSidebar() const { return _workspaceSidebar; }
    void setDrawerOpen(bool open);
    // Lays the open drawer over the page again, after the page's size changed.
    void placeDrawer();

Q_SIGNALS:
    // A press beside the open drawer.
    void scrimPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_page = nullptr;
    QFrame *_panel = nullptr;
    WorkspaceSidebar *_workspaceSidebar = nullptr;
    WorkspaceBar *_workspaceBar = nullptr;
    BranchList *_branchList = nullptr;
    // The sidebar preferences when the shell hands none.
    std::unique_ptr<SidebarState> _ownState;
    PanelDivider *_divider = nullptr;
    QFrame *_drawer = nullptr;
    QFrame *_scrim = nullptr;
};

}  // namespace quorl
