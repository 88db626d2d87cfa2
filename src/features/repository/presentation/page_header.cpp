/*
 * Wraps a WorkbenchHeader that is deleted and made again when its brand width or border changes,
 * while the row of actions lives on. addMenus puts the two menus after the pull and push slots;
 * render then colours their icons, refreshes the crumbs or rebuilds the header, and updates the
 * badges. What was last shown is remembered, so a render with equal values leaves the crumbs and
 * badges alone. Presses leave as signals.
 */
#include "features/repository/presentation/page_header.h"

#include "features/repository/presentation/page_controls.h"

#include <QAction>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

PageHeader::PageHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"window-header"_s);
    setFixedHeight(WorkbenchHeader::height());
    auto *slot = new QVBoxLayout(this);
    slot->setContentsMargins(0, 0, 0, 0);
    _actions = new QWidget(this);
    _row = new QHBoxLayout(_actions);
    _row->setContentsMargins(0, 0, 8, 0);
    _row->setSpacing(2);
    // The slots hold the places of the badges ahead of the menus, since _renderBadge makes the
    // badges later.
    _pullSlot = new QWidget(_actions);
    _pullSlot->setLayout(new QHBoxLayout);
    _pullSlot->layout()->setContentsMargins(0, 0, 0, 0);
    _row->addWidget(_pullSlot);
    _pushSlot = new QWidget(_actions);
    _pushSlot->setLayout(new QHBoxLayout);
    _pushSlot->layout()->setContentsMargins(0, 0, 0, 0);
    _row->addWidget(_pushSlot);
}

void PageHeader::addMenus(ThemeMenuButton *themeMenu, QToolButton *repositoryMenu)
{
    _themeMenu = themeMenu;
    _repositoryMenu = repositoryMenu;
    _row->addWidget(_themeMenu);
    _row->addWidget(_repositoryMenu);
}

void PageHeader::render(const PageHeaderValue &value)
{
    const AppThemeRef theme = appThemeOf(this);
    if (_themeMenu && _repositoryMenu)
        for (QToolButton *button : {static_cast<QToolButton *>(_themeMenu), _repositoryMenu})
            setPageIcon(button, theme->look.secondaryText);
    // The header's parts stand on the chrome colour whatever the page's background.
    QPalette chrome = palette();
    chrome.setColor(QPalette::Window, theme->look.chrome);
    setPalette(chrome);

    std::vector<WorkbenchCrumb> crumbs = value.crumbs;
    // back() on an empty vector is undefined, hence the test; the last crumb is the one that opens
    // the branch menu.
    if (value.branchMenu && !crumbs.empty())
        crumbs.back().onActivate = [this](QWidget *anchor) { Q_EMIT branchMenuRequested(anchor); };
    if (!_header || value.brandWidth != _brandWidth || value.bordered != _bordered) {
        // Taken back first, as deleting the header also deletes the widgets still parented to it.
        // Changing the parent hides _actions, hence the show() further down.
        _actions->setParent(this);
        delete _header;
        _brandWidth = value.brandWidth;
        _bordered = value.bordered;
        WorkbenchHeaderOptions options;
        options.crumbs = crumbs;
        options.actions = {_actions};
        options.onProjects = [this] { Q_EMIT projectsRequested(); };
        options.onSearch = [this] { Q_EMIT searchRequested(); };
        options.brandWidth = value.brandWidth;
        // _menuEntries is read when the entries are asked for, so it may be set or replaced after
        // the header is made.
        options.menuEntries = [this] { return _menuEntries ? _menuEntries() : std::vector<AppMenuEntry<QAction *>>(); };
        options.onMenu = [](QAction *chosen) { chosen->trigger(); };
        options.bordered = value.bordered;
        _header = new WorkbenchHeader(std::move(options), this);
        _theme = theme;
        layout()->addWidget(_header);
        _actions->show();
        _shownCrumbs = crumbs;
    } else {
        // The crumbs carry the ink of the theme they were made in.
        bool same = crumbs.size() == _shownCrumbs.size() && theme == _theme;
        // Going from the crumbs repo, main to repo, dev, the second label differs, so same turns
        // false and the crumbs are replaced without rebuilding the header.
        for (std::size_t i = 0; same && i < crumbs.size(); ++i)
            same = crumbs[i].label == _shownCrumbs[i].label && crumbs[i].tooltip == _shownCrumbs[i].tooltip;
        if (!same) {
            _shownCrumbs = crumbs;
            _theme = theme;
            _header->setCrumbs(crumbs);
        }
    }

    _pullSlot->setVisible(value.hasRepository);
    _pushSlot->setVisible(value.hasRepository);
    _renderBadge(_pull, _pullSlot, _pullShown, {value.behind, value.pullTooltip, value.idle}, u"Pull"_s,
                 AppIcon::download, true);
    _renderBadge(_push, _pushSlot, _pushShown, {value.ahead, value.pushTooltip, value.idle}, u"Push"_s, AppIcon::upload,
                 false);
    if (_themeMenu && _repositoryMenu) {
        _themeMenu->setVisible(value.themeMenuShown);
        if (value.theme)
            _themeMenu->setTheme(*value.theme);
        _repositoryMenu->setVisible(value.hasRepository);
    }
}

void PageHeader::_renderBadge(QPointer<SyncBadgeAction> &badge, QWidget *slot, BadgeShown &shown,
                              const BadgeShown &next, const QString &label, AppIcon icon, bool pull)
{
    // The QPointer turns null if the badge is deleted elsewhere, and then the badge is made again
    // even with equal values.
    if (badge && next == shown)
        return;
    shown = next;
    SyncBadgeOptions options{.label = label, .icon = icon, .count = next.count, .tooltip = next.tooltip};
    // enabled comes from value.idle: when it is false onPressed stays unset, while the count and
    // tooltip are still passed on.
    if (next.enabled) {
        if (pull)
            options.onPressed = [this] { Q_EMIT pullRequested(); };
        else
            options.onPressed = [this] { Q_EMIT pushRequested(); };
    }
    if (badge) {
        badge->setOptions(std::move(options));
    } else {
        badge = new SyncBadgeAction(std::move(options), slot);
        slot->layout()->addWidget(badge);
    }
}

}  // namespace quorl
