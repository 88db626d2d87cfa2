#pragma once

// The chrome of a repository window: the header bar (brand menu, breadcrumb, projects and search,
// the caller's actions), the rail of areas with the theme menu at its foot, the compact area menu,
// the section tabs, the framed panel and the Pull and Push badges. None of them keeps state: the
// window builds them from its own state and passes every action as a callback.

#include "core/agents/agent_status.h"
#include "core/theme/theme_preferences.h"
#include "shared/kit/app_menu.h"
#include "shared/theme/app_icons.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace quorl {

enum class WorkbenchArea { repository, pipelines, agents };
enum class WorkbenchSection { changes, history, pipelines, sessions, activity };

QString toName(WorkbenchArea area);
QString labelOf(WorkbenchArea area);
AppIcon iconOf(WorkbenchArea area);
QString toName(WorkbenchSection section);
QString labelOf(WorkbenchSection section);

struct WorkbenchCrumb {
    QString label;
    QString tooltip;
    std::optional<AppIcon> icon;
    // A status glyph after the label, with its accessible label.
    std::optional<AgentStatus> trailing;
    QString trailingLabel;
    // Set: a click, Enter or Space on the crumb calls it with the crumb's widget.
    std::function<void(QWidget *)> onActivate;
};

// The header's layout at a width: wide from 1200, narrow below 720, medium between.
enum class WorkbenchHeaderLayout { narrow, medium, wide };
WorkbenchHeaderLayout workbenchHeaderLayout(int width);

// The main menu: its rows are the window's actions.
class WorkbenchBrand : public AppMenuButton<QAction *> {
    Q_OBJECT

public:
    WorkbenchBrand(bool compact, Entries entries, std::function<void(QAction *const &)> onSelected,
                   QWidget *parent = nullptr);

    void setCompact(bool compact);
    bool isCompact() const { return _compact; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _compact;
};

struct WorkbenchHeaderOptions {
    std::vector<WorkbenchCrumb> crumbs;
    std::vector<QWidget *> actions;  // placed at the end, reparented into the header
    std::function<void()> onProjects;
    std::function<void()> onSearch;
    std::optional<int> brandWidth;
    std::function<std::vector<AppMenuEntry<QAction *>>()> menuEntries;
    std::function<void(QAction *)> onMenu;
    bool bordered = true;
};

class WorkbenchHeader : public QWidget {
    Q_OBJECT

public:
    explicit WorkbenchHeader(WorkbenchHeaderOptions options, QWidget *parent = nullptr);

    // 56 px at normal text size, growing with it up to 84: sizeOf13 is how large 13 px text
    // is drawn (13 without scaling).
    static int height(double sizeOf13 = 13);

    void setCrumbs(std::vector<WorkbenchCrumb> crumbs);
    WorkbenchHeaderLayout layoutKind() const { return _layout; }
    // For tests and the window: the parts by their role.
    QWidget *brandBox() const { return _brandBox; }
    WorkbenchBrand *brand() const { return _brand; }
    QWidget *divider() const { return _divider; }
    QToolButton *projectsButton() const { return _projects; }
    QAbstractButton *searchButton() const { return _search; }
    // The crumbs shown now, in order.
    QList<QWidget *> shownCrumbs() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _relayout();
    void _buildCrumbs();

    WorkbenchHeaderOptions _options;
    WorkbenchHeaderLayout _layout = WorkbenchHeaderLayout::wide;
    bool _built = false;
    QHBoxLayout *_row = nullptr;
    QWidget *_brandBox = nullptr;
    QHBoxLayout *_brandLayout = nullptr;
    WorkbenchBrand *_brand = nullptr;
    QWidget *_divider = nullptr;
    QToolButton *_projects = nullptr;
    QScrollArea *_crumbArea = nullptr;
    QWidget *_crumbRow = nullptr;
    QAbstractButton *_search = nullptr;
    QAbstractButton *_searchIcon = nullptr;
    QAbstractButton *_searchOutlined = nullptr;
};

class ThemeMenuButton : public AppMenuButton<std::optional<ThemePreference>> {
    Q_OBJECT

public:
    ThemeMenuButton(ThemePreference theme, std::function<void(ThemePreference)> onTheme,
                    std::function<void()> onAppearance, std::optional<double> iconSize = std::nullopt,
                    QWidget *parent = nullptr);

    void setTheme(ThemePreference theme);
    ThemePreference theme() const { return _theme; }
    // The menu's entries for the current preference.
    static std::vector<AppMenuEntry<std::optional<ThemePreference>>> entriesFor(ThemePreference theme);

private:
    ThemePreference _theme;
    double _iconSize;
};

// One area of the rail: an indicator bar, a tile with the icon and an unread badge.
class WorkbenchRailAction : public QAbstractButton {
    Q_OBJECT

public:
    WorkbenchRailAction(const QString &label, AppIcon icon, bool selected, int count, QWidget *parent = nullptr);

    bool isSelectedArea() const { return _selected; }
    int count() const { return _count; }
    // New values in place, keeping hover and focus.
    void setState(const QString &label, bool selected, int count);
    // "999+" above 999; empty when there is no badge.
    static QString badgeText(int count);
    QSize sizeHint() const override { return {52, 44}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppIcon _icon;
    bool _selected;
    int _count;
};

struct WorkbenchRailOptions {
    WorkbenchArea area = WorkbenchArea::repository;
    std::function<void(WorkbenchArea)> onArea;
    std::function<void(ThemePreference)> onTheme;
    ThemePreference theme = ThemePreference::system;
    std::function<void()> onAppearance;
    bool showAgents = false;
    bool hasRepository = false;
    int unreadThreads = 0;
};

class WorkbenchRail : public QWidget {
    Q_OBJECT

public:
    explicit WorkbenchRail(WorkbenchRailOptions options, QWidget *parent = nullptr);

    // Takes new options in place: the buttons stay (with their hover and focus) while the same
    // areas are shown; only a change of which areas are shown makes them again.
    void setOptions(WorkbenchRailOptions options);

    QList<WorkbenchRailAction *> actions() const { return findChildren<WorkbenchRailAction *>(); }
    ThemeMenuButton *themeMenu() const { return _themeMenu; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static std::vector<WorkbenchArea> areasOf(const WorkbenchRailOptions &options);
    QString labelFor(WorkbenchArea area) const;
    void makeActions();

    WorkbenchRailOptions _options;
    std::vector<WorkbenchArea> _areas;
    QList<WorkbenchRailAction *> _actions;
    QVBoxLayout *_column;
    ThemeMenuButton *_themeMenu;
};

class WorkbenchAreaMenu : public AppMenuButton<WorkbenchArea> {
    Q_OBJECT

public:
    WorkbenchAreaMenu(WorkbenchArea area, std::function<void(WorkbenchArea)> onSelected, bool hasRepository,
                      QWidget *parent = nullptr);

    // Another area or repository state in place.
    void setArea(WorkbenchArea area, bool hasRepository);
    WorkbenchArea area() const { return _area; }

    static std::vector<AppMenuEntry<WorkbenchArea>> entriesFor(WorkbenchArea area, bool hasRepository);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WorkbenchArea _area;
    bool _hasRepository;
};

class WorkbenchTab : public QAbstractButton {
    Q_OBJECT

public:
    WorkbenchTab(WorkbenchSection section, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);

    bool isSelectedTab() const { return _selected; }
    void setSelectedTab(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WorkbenchSection _section;
    bool _selected;
};

// The child on the surface, inside a rounded frame of 16 px, 8 px from the end and the bottom.
class WorkbenchPanel : public QWidget {
    Q_OBJECT

public:
    explicit WorkbenchPanel(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    // The framed rectangle (the widget less its outer margin).
    QRect frameRect() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_child;
    QWidget *_frame;
};

struct SyncBadgeOptions {
    QString label;
    AppIcon icon = AppIcon::download;
    std::optional<int> count;
    std::function<void()> onPressed;  // none: disabled
    QString tooltip;
};

class SyncBadgeAction : public QAbstractButton {
    Q_OBJECT

public:
    explicit SyncBadgeAction(SyncBadgeOptions options, QWidget *parent = nullptr);

    // Shows new values in place (keeping hover and focus).
    void setOptions(SyncBadgeOptions options);

    // "99+" above 99; empty without a count above 0.
    static QString badgeText(std::optional<int> count);
    QString badge() const { return badgeText(_options.count); }
    // 7 px round the 24 px box, so that the count badge overhanging the box is not cut.
    QSize sizeHint() const override { return {38, 38}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SyncBadgeOptions _options;
};

}  // namespace quorl
