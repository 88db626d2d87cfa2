/*
 * Builds one sidebar panel and moves it between the column and a drawer laid over the page, so
 * both layouts share the same widgets and their state. A render first settles where the panel
 * lives, then completes the inputs with the preferences and the branch list, and last hands them
 * to the workspace sidebar and its bar. Opening the drawer is a separate call, and a press on the
 * scrim is only reported, leaving the closing to the page.
 */
#include "features/repository/presentation/page_sidebar.h"

#include "features/repository/domain/workbench_layout.h"
#include "features/repository/presentation/page_controls.h"
#include "shared/kit/panel_divider.h"
#include "shared/theme/app_theme_builder.h"

#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QFrame *pagePanel(QWidget *parent, const QString &name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

}  // namespace

PageSidebar::PageSidebar(BranchListActions branchActions, QWidget *page, QWidget *parent) : QWidget(parent), _page(page)
{
    auto *sideLayout = new QVBoxLayout(this);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    _panel = pagePanel(this, u"sidebar"_s);
    auto *sideInner = new QVBoxLayout(_panel);
    sideInner->setContentsMargins(0, 0, 0, 0);
    // The list starts hidden with the page as its parent; it reaches the workspace sidebar through
    // the inputs of a render that has a snapshot.
    _branchList = new BranchList(std::move(branchActions), page);
    _branchList->setFitsContent(true);
    _branchList->hide();
    _workspaceSidebar = new WorkspaceSidebar(WorkspaceSidebarInputs{}, _panel);
    sideInner->addWidget(_workspaceSidebar);
    _workspaceBar = new WorkspaceBar({}, _workspaceSidebar);
    _workspaceSidebar->setWorkspaceBar(_workspaceBar);
    sideLayout->addWidget(_panel);

    _scrim = new QFrame(page);
    _scrim->setObjectName(u"drawer-scrim"_s);
    _scrim->setAutoFillBackground(true);
    // The scrim is a plain frame without signals, so its presses are caught in eventFilter.
    _scrim->installEventFilter(this);
    _scrim->hide();
    _drawer = pagePanel(page, u"sidebar-drawer"_s);
    auto *drawerLayout = new QVBoxLayout(_drawer);
    drawerLayout->setContentsMargins(0, 0, 0, 0);
    _drawer->hide();
}

bool PageSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scrim && event->type() == QEvent::MouseButtonPress) {
        Q_EMIT scrimPressed();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PageSidebar::render(const PageSidebarValue &value)
{
    if (value.column) {
        // The parent tells where the panel is now, so it moves only when the layout really
        // switches.
        if (_panel->parentWidget() != this) {
            clearLayoutOf(_panel);
            _panel->setParent(this);
            layout()->addWidget(_panel);
            // Qt hides a widget when its parent changes, so it has to be shown again after each
            // move.
            _panel->show();
        }
    } else if (_panel->parentWidget() != _drawer) {
        clearLayoutOf(_panel);
        _panel->setParent(_drawer);
        _drawer->layout()->addWidget(_panel);
        _panel->show();
    }
    setVisible(value.column);
    // The column stays between 160 and 320: a width of 100 gives 160, and 400 gives 320.
    setFixedWidth(int(clampTo(value.width, 160, 320)));
    if (_divider) {
        _divider->setVisible(value.column);
        _divider->setBounds(160, 320);
        _divider->setValue(value.width);
    }

    WorkspaceSidebarInputs inputs = value.inputs;
    if (!inputs.state) {
        // Made once and kept, so the fallback preferences last from one render to the next.
        if (!_ownState)
            _ownState = std::make_unique<SidebarState>();
        inputs.state = _ownState.get();
    }
    if (value.snapshot) {
        const GitSnapshot &shot = *value.snapshot;
        for (const GitBranch &branch : shot.branches)
            inputs.branchNames << branch.name;
        // The snapshot is set again only when the branches, the worktrees or the current path
        // differ; the busy state and the inspected ref are passed on every time.
        if (_branchList->index().branches() != shot.branches || _branchList->context().currentPath != inputs.currentPath
            || _branchList->index().worktrees() != shot.worktrees)
            _branchList->setSnapshot(shot, inputs.currentPath.value_or(QString()));
        _branchList->setBusy(inputs.busy);
        _branchList->setInspectedRef(value.inspectedRef);
        inputs.branchList = _branchList;
    }
    _workspaceSidebar->setInputs(std::move(inputs));
    _workspaceBar->setInputs(value.bar);
}

void PageSidebar::setDrawerOpen(bool open)
{
    _scrim->setVisible(open);
    _drawer->setVisible(open);
    if (open) {
        // Colours and geometry are taken at each opening, so a theme or size changed while the
        // drawer was closed is picked up here.
        const AppThemeRef theme = appThemeOf(_page);
        QColor shade = theme->color(SchemeRole::scrim);
        shade.setAlphaF(0.32);
        QPalette scrim = _scrim->palette();
        scrim.setColor(QPalette::Window, shade);
        _scrim->setPalette(scrim);
        QPalette drawer = _drawer->palette();
        drawer.setColor(QPalette::Window, theme->look.chrome);
        _drawer->setPalette(drawer);
        _drawer->setAutoFillBackground(true);
        _scrim->setGeometry(_page->rect());
        // The drawer takes 85% of the page up to 320: a page 300 wide gives 255, one 400 wide
        // gives 320 instead of 340.
        _drawer->setGeometry(0, 0, int(std::min(320.0, _page->width() * 0.85)), _page->height());
        // The order matters: the drawer is raised last and so lies above the scrim.
        _scrim->raise();
        _drawer->raise();
        _panel->setFocus(Qt::OtherFocusReason);
    }
}

void PageSidebar::placeDrawer()
{
    // A closed drawer is skipped, since setDrawerOpen lays it out when it opens.
    if (_drawer->isVisible()) {
        _scrim->setGeometry(_page->rect());
        _drawer->setGeometry(0, 0, int(std::min(320.0, _page->width() * 0.85)), _page->height());
    }
}

}  // namespace quorl
