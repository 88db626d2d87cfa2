#pragma once

// The one menu model of the app and its three presenters: a menu button, a menu anchored to any
// control and opened by its owner, and a context menu at the pointer. Entries are plain values;
// the presenters ask for a fresh list each time a menu opens.

#include "shared/theme/app_icons.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidgetAction>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace quorl {

template<typename T>
struct AppMenuEntry;

template<typename T>
struct AppMenuItem {
    T value;
    QString label;
    std::optional<AppIcon> icon;
    QString detail;
    bool enabled = true;
    bool destructive = false;
    // Set (true or false): the menu reserves a check column; true draws the check mark.
    std::optional<bool> checked;
    bool keepOpen = false;
    QString key;
    // Shown when the pointer rests on the row: why a disabled entry is disabled, say.
    QString tooltip;
};

struct AppMenuHeader {
    QString label;
};

// Ends the current group; the entries after it form a new one.
struct AppMenuDivider {};

template<typename T>
struct AppSubmenu {
    QString label;
    std::vector<AppMenuEntry<T>> entries;
    std::optional<AppIcon> icon;
    QString detail;
    QString key;
};

// Any control as a row of its own; made when the menu opens.
struct AppMenuContent {
    std::function<QWidget *(QWidget *parent)> child;
    QString key;
};

template<typename T>
struct AppMenuEntry : std::variant<AppMenuItem<T>, AppMenuHeader, AppMenuDivider, AppSubmenu<T>, AppMenuContent> {
    using std::variant<AppMenuItem<T>, AppMenuHeader, AppMenuDivider, AppSubmenu<T>, AppMenuContent>::variant;
};

enum class AppMenuAlign { start, end };

// A group: the indexes of the entries between dividers, in order.
using AppMenuGroup = std::vector<std::size_t>;

struct AppMenuLayout {
    std::vector<AppMenuGroup> groups;
    bool checkColumn = false;
};

// Groups the entries between dividers (no empty groups) and decides the check column: reserved
// when any item of this list sets checked. A submenu's entries decide for themselves.
template<typename T>
AppMenuLayout appMenuGroups(const std::vector<AppMenuEntry<T>> &entries)
{
    AppMenuLayout layout;
    layout.groups.emplace_back();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto &entry = entries[i];
        if (std::holds_alternative<AppMenuDivider>(entry)) {
            if (!layout.groups.back().empty())
                layout.groups.emplace_back();
            continue;
        }
        if (const auto *item = std::get_if<AppMenuItem<T>>(&entry); item && item->checked)
            layout.checkColumn = true;
        layout.groups.back().push_back(i);
    }
    if (layout.groups.back().empty())
        layout.groups.pop_back();
    return layout;
}

// The menu window: rows drawn by the app style from the action's properties; items that keep
// the menu open are triggered without closing it.
class AppMenu : public QMenu {
    Q_OBJECT

public:
    explicit AppMenu(QWidget *parent = nullptr);

    // The properties the style reads.
    static constexpr const char *headerProperty = "appMenuHeader";
    static constexpr const char *detailProperty = "appMenuDetail";
    static constexpr const char *destructiveProperty = "appMenuDestructive";
    static constexpr const char *checkColumnProperty = "appMenuCheckColumn";
    static constexpr const char *checkedProperty = "appMenuChecked";
    static constexpr const char *keepOpenProperty = "appMenuKeepOpen";
    static constexpr const char *glyphProperty = "appMenuGlyph";

    QAction *addRow(const QString &label, std::optional<AppIcon> icon, const QString &detail, bool checkColumn,
                    std::optional<bool> checked, const QString &key);
    QAction *addHeader(const QString &label);

    // The width a row takes to show its check, icon, whole label, detail and submenu arrow as
    // the menu paints them.
    int rowWidth(QAction *action) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// Where a menu aligned to a trigger opens, in the trigger's parent's coordinates of rect.
QPoint appMenuOrigin(const QRect &trigger, int menuWidth, AppMenuAlign align);

struct ContextMenuConstraints {
    int minWidth = 0;
    int maxWidth = 0;
    int maxHeight = 0;
};

// The context menu in an overlay: at most the overlay less 8 px on every side and 360 wide, at
// least 180 wide when that fits.
ContextMenuConstraints contextMenuConstraints(const QSize &overlay);
// Opens to the left of or above the pointer when the menu would come closer than 8 px to the
// overlay's edge, then stays 8 px inside it.
QPoint contextMenuPosition(const QSize &overlay, const QSize &menu, const QPoint &position);

namespace detail {

template<typename T>
void fillAppMenu(AppMenu *menu, const std::vector<AppMenuEntry<T>> &entries, const std::function<void(const T &)> &onSelected,
                 const std::function<void()> &close)
{
    const AppMenuLayout layout = appMenuGroups(entries);
    bool first = true;
    for (const AppMenuGroup &group : layout.groups) {
        if (!first)
            menu->addSeparator();
        first = false;
        for (std::size_t index : group) {
            const AppMenuEntry<T> &entry = entries[index];
            if (const auto *header = std::get_if<AppMenuHeader>(&entry)) {
                menu->addHeader(header->label);
            } else if (const auto *item = std::get_if<AppMenuItem<T>>(&entry)) {
                QAction *action = menu->addRow(item->label, item->icon, item->detail, layout.checkColumn, item->checked,
                                               item->key);
                action->setEnabled(item->enabled);
                if (!item->tooltip.isEmpty()) {
                    action->setToolTip(item->tooltip);
                    menu->setToolTipsVisible(true);
                }
                action->setProperty(AppMenu::destructiveProperty, item->destructive);
                action->setProperty(AppMenu::keepOpenProperty, item->keepOpen);
                const T value = item->value;
                const bool keepOpen = item->keepOpen;
                QObject::connect(action, &QAction::triggered, menu, [onSelected, close, value, keepOpen] {
                    if (close && !keepOpen)
                        close();
                    if (onSelected)
                        onSelected(value);
                });
            } else if (const auto *sub = std::get_if<AppSubmenu<T>>(&entry)) {
                auto *child = new AppMenu(menu);
                fillAppMenu(child, sub->entries, onSelected, close);
                QAction *action = menu->addRow(sub->label, sub->icon, sub->detail, layout.checkColumn,
                                               layout.checkColumn ? std::optional<bool>(false) : std::nullopt, sub->key);
                action->setMenu(child);
            } else if (const auto *content = std::get_if<AppMenuContent>(&entry)) {
                auto *action = new QWidgetAction(menu);
                action->setObjectName(content->key);
                action->setDefaultWidget(content->child(menu));
                menu->addAction(action);
            }
        }
    }
}

}  // namespace detail

// Builds a menu over the entries; each choice calls close (unless the item keeps the menu open),
// then onSelected.
template<typename T>
AppMenu *buildAppMenu(QWidget *parent, const std::vector<AppMenuEntry<T>> &entries,
                      std::function<void(const T &)> onSelected, std::function<void()> close = {})
{
    auto *menu = new AppMenu(parent);
    detail::fillAppMenu<T>(menu, entries, onSelected, close);
    return menu;
}

// The untyped part of a menu button: the trigger, the open menu and the focus to restore.
class AppMenuButtonBase : public QToolButton {
    Q_OBJECT

public:
    AppMenuButtonBase(QWidget *parent, AppMenuAlign align);

    void toggle();
    void close();
    bool isMenuOpen() const { return _menu && _menu->isVisible(); }
    AppMenu *menu() const { return _menu; }

signals:
    // The menu is about to open, its entries not built yet.
    void opening();

protected:
    virtual AppMenu *makeMenu() = 0;

private:
    AppMenuAlign _align;
    QPointer<AppMenu> _menu;
    QPointer<QWidget> _restoreFocus;
};

template<typename T>
class AppMenuButton : public AppMenuButtonBase {
public:
    using Entries = std::function<std::vector<AppMenuEntry<T>>()>;

    AppMenuButton(Entries entries, std::function<void(const T &)> onSelected, QWidget *parent = nullptr,
                  AppMenuAlign align = AppMenuAlign::start)
        : AppMenuButtonBase(parent, align), _entries(std::move(entries)), _onSelected(std::move(onSelected))
    {
    }

protected:
    AppMenu *makeMenu() override
    {
        QPointer<AppMenuButtonBase> self = this;
        return buildAppMenu<T>(this, _entries(), _onSelected, [self] {
            if (self)
                self->close();
        });
    }

private:
    Entries _entries;
    std::function<void(const T &)> _onSelected;
};

// The untyped part of an anchored menu: shown exactly while its owner says open, exactly width
// wide, aligned to the anchor's bottom edge; dismissing it asks the owner to close it.
class AppMenuAnchorBase : public QObject {
    Q_OBJECT

public:
    AppMenuAnchorBase(QWidget *anchor, AppMenuAlign align, int width, QString semanticsLabel);
    ~AppMenuAnchorBase() override;

    // The owner's flag: true shows the menu (with fresh entries), false hides it.
    void setOpen(bool open);
    bool isOpen() const { return _open; }
    AppMenu *menu() const { return _menu; }
    QWidget *anchor() const { return _anchor; }
    // Asks the owner to close the menu.
    void requestClose();

signals:
    // The menu asks its owner to set its flag to open.
    void openChangeRequested(bool open);

protected:
    virtual AppMenu *makeMenu() = 0;

private:
    QPointer<QWidget> _anchor;
    AppMenuAlign _align;
    int _width;
    QString _semanticsLabel;
    QPointer<AppMenu> _menu;
    bool _open = false;
};

template<typename T>
class AppMenuAnchor : public AppMenuAnchorBase {
public:
    using Entries = std::function<std::vector<AppMenuEntry<T>>()>;

    AppMenuAnchor(QWidget *anchor, Entries entries, std::function<void(const T &)> onSelected, AppMenuAlign align,
                  int width, QString semanticsLabel = {})
        : AppMenuAnchorBase(anchor, align, width, std::move(semanticsLabel)), _entries(std::move(entries)),
          _onSelected(std::move(onSelected))
    {
    }

protected:
    AppMenu *makeMenu() override
    {
        QPointer<AppMenuAnchorBase> self = this;
        return buildAppMenu<T>(anchor(), _entries(), _onSelected, [self] {
            if (self)
                self->requestClose();
        });
    }

private:
    Entries _entries;
    std::function<void(const T &)> _onSelected;
};

// Shows the context menu over context's window at a global position; the chosen value, or none
// when it closes without a choice.
QPoint placeContextMenu(QWidget *context, QMenu *menu, const QPoint &globalPosition);

template<typename T>
QCoro::Task<std::optional<T>> showAppContextMenu(QWidget *context, std::vector<AppMenuEntry<T>> entries,
                                                 QPoint globalPosition)
{
    auto chosen = std::make_shared<std::optional<T>>();
    QPointer<AppMenu> menu = buildAppMenu<T>(context, entries, [chosen](const T &value) { *chosen = value; });
    placeContextMenu(context, menu, globalPosition);
    auto hidden = qCoro(menu.data(), &QMenu::aboutToHide);
    co_await hidden;
    if (menu)
        menu->deleteLater();
    std::optional<T> result = *chosen;
    co_return result;
}

}  // namespace quorl
