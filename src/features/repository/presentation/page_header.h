#pragma once

// The header of a repository page: the chrome's header with the breadcrumbs and the main menu,
// and at its end the Pull and Push badges before the theme menu and the repository actions the
// page adds. It renders from one
// PageHeaderValue; the chrome's header is made again only when its brand column or its border
// changes, the crumbs only when their texts or the theme change, a badge only when it shows
// something else.

#include "shared/chrome/workbench_chrome.h"
#include "shared/kit/app_menu.h"
#include "shared/theme/app_theme_builder.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QToolButton;

namespace quorl {

// What the header shows at one build.
struct PageHeaderValue {
    std::optional<int> brandWidth;
    bool bordered = true;
    std::vector<WorkbenchCrumb> crumbs;
    // The last crumb (the branch) opens the branch menu.
    bool branchMenu = false;
    // The badges show with a repository; they take a press while it is idle.
    bool hasRepository = false;
    bool idle = false;
    // The commits behind and ahead of the upstream; none without tracking data.
    std::optional<int> behind;
    std::optional<int> ahead;
    QString pullTooltip;
    QString pushTooltip;
    // The theme menu, at the workspace's preference when there is one; the repository actions
    // show with a repository.
    bool themeMenuShown = false;
    std::optional<ThemePreference> theme;
};

class PageHeader : public QWidget {
    Q_OBJECT

public:
    explicit PageHeader(QWidget *parent = nullptr);

    // The row at the header's end, where the page adds its menus after the badges.
    QWidget *actions() const { return _actions; }
    QHBoxLayout *actionsRow() const { return _row; }
    // The page's menus, added to the row after the badges.
    void addMenus(ThemeMenuButton *themeMenu, QToolButton *repositoryMenu);
    // The main menu's entries, asked for at each opening.
    void setMenuEntries(std::function<std::vector<AppMenuEntry<QAction *>>()> entries)
    {
        _menuEntries = std::move(entries);
    }

    void render(const PageHeaderValue &value);
    const QString &pullTooltip() const { return _pullShown.tooltip; }
    const QString &pushTooltip() const { return _pushShown.tooltip; }

Q_SIGNALS:
    void projectsRequested();
    void searchRequested();
    void branchMenuRequested(QWidget *anchor);
    void pullRequested();
    void pushRequested();

private:
    struct BadgeShown {
        std::optional<int> count;
        QString tooltip;
        bool enabled = false;
        bool operator==(const BadgeShown &) const = default;
    };
    void _renderBadge(QPointer<SyncBadgeAction> &badge, QWidget *slot, BadgeShown &shown, const BadgeShown &next,
                      const QString &label, AppIcon icon, bool pull);

    QPointer<WorkbenchHeader> _header;
    QWidget *_actions = nullptr;
    QHBoxLayout *_row = nullptr;
    std::function<std::vector<AppMenuEntry<QAction *>>()> _menuEntries;
    std::optional<int> _brandWidth;
    bool _bordered = true;
    std::vector<WorkbenchCrumb> _shownCrumbs;
    AppThemeRef _theme;
    QWidget *_pullSlot = nullptr;
    QWidget *_pushSlot = nullptr;
    BadgeShown _pullShown;
    BadgeShown _pushShown;
    QPointer<SyncBadgeAction> _pull;
    QPointer<SyncBadgeAction> _push;
    ThemeMenuButton *_themeMenu = nullptr;
    QToolButton *_repositoryMenu = nullptr;
};

}  // namespace quorl
