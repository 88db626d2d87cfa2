/*
 * Draws popup menus row by row from properties stored on their actions, and opens and closes them
 * for a menu button, an anchored menu and a context menu. addRow writes the properties, rowWidth
 * adds up the space they need just before the menu shows, and paintEvent lays out the same pieces
 * with the same numbers, so the two change together. The button and the anchor get a fresh menu
 * from makeMenu each time they open, while placeContextMenu takes one from its caller. A choice
 * reaches the button's close or the anchor's requestClose through the callback given to
 * buildAppMenu, and a dismissal reaches them through aboutToHide.
 */
#include "shared/kit/app_menu.h"

#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr int menuMinimumWidth = 150;

}  // namespace

AppMenu::AppMenu(QWidget *parent) : QMenu(parent)
{
    setMinimumWidth(menuMinimumWidth);
    setMaximumWidth(320);
    // Qt would otherwise hide separators that are doubled or stand first or last.
    setSeparatorsCollapsible(false);
    // The style measures rows in the menu's own font; the rows are painted in the theme's, with
    // room for the check and icon columns: widen the menu to what its rows need, within its
    // maximum width.
    connect(this, &QMenu::aboutToShow, this, [this] {
        // Counts just the rows paintEvent draws itself; a widget row brings its own size hint to
        // the layout of QMenu.
        int rows = 0;
        for (QAction *action : actions())
            if (!action->isSeparator() && !qobject_cast<QWidgetAction *>(action))
                rows = std::max(rows, rowWidth(action));
        const int frame = style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this)
                          + style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, this);
        const QMargins margins = contentsMargins();
        // Rows needing 200 with a frame of 1 and no margins want 202. Rows needing 400 stop at the
        // maximum, 320 by default, and paintEvent elides their labels. After setFixedWidth the
        // minimum equals the maximum, so the fixed width comes out unchanged.
        const int wanted = rows + 2 * frame + margins.left() + margins.right();
        // A width set by the menu's owner stays.
        setMinimumWidth(std::max(minimumWidth(), std::min(wanted, maximumWidth())));
    });
}

// Mirrors the layout in paintEvent: an inset, icon size or gap changed there must change here too.
// A row with a check column, an icon and a 100 px label takes 24 + 24 + 24 + 100, plus 1: 173.
int AppMenu::rowWidth(QAction *action) const
{
    const AppThemeRef theme = appThemeOf(this);
    // The row's inset (4) and padding (8) on each side.
    double width = 2 * (4 + 8);
    if (action->property(headerProperty).toBool())
        return int(std::ceil(width + QFontMetricsF(appTextFont(12, QFont::DemiBold)).horizontalAdvance(action->text())));
    // The column counts even for an unchecked row, since paintEvent leaves the space empty to keep
    // the labels aligned.
    if (action->property(checkColumnProperty).toBool())
        width += 16 + 8;
    if (action->property(glyphProperty).isValid())
        width += 16 + 8;
    if (action->menu())
        width += 16 + 4;
    const QString detail = action->property(detailProperty).toString();
    if (!detail.isEmpty())
        width += QFontMetricsF(appTextFont(12)).horizontalAdvance(detail) + 12;
    // Read from the property because the action's text may also hold a tab and the detail.
    width += QFontMetricsF(theme->text.bodyMedium).horizontalAdvance(action->property("appMenuLabel").toString());
    // paintEvent elides to a width cut down to an int, so the spare pixel keeps rounding from
    // shortening a label that fits.
    return int(std::ceil(width)) + 1;
}

QAction *AppMenu::addRow(const QString &label, std::optional<AppIcon> icon, const QString &detail, bool checkColumn,
                         std::optional<bool> checked, const QString &key)
{
    // The detail after a tab widens the row the way a shortcut would.
    auto *action = addAction(detail.isEmpty() ? label : label + '\t' + detail);
    action->setObjectName(key);
    action->setProperty("appMenuLabel", label);
    action->setProperty(detailProperty, detail);
    action->setProperty(checkColumnProperty, checkColumn);
    // The painted check mark follows this property, not isChecked, which Qt toggles when a
    // checkable action is triggered. Code that updates a row in place has to set the property as
    // well.
    action->setProperty(checkedProperty, checked.value_or(false));
    // Left unset without an icon: rowWidth and paintEvent test whether the property is valid, so
    // an icon whose number is 0 still counts.
    if (icon)
        action->setProperty(glyphProperty, int(*icon));
    // Accessibility reads the checked state.
    if (checked) {
        action->setCheckable(true);
        action->setChecked(*checked);
    }
    return action;
}

QAction *AppMenu::addHeader(const QString &label)
{
    auto *action = addAction(label);
    // A disabled action cannot be triggered, so a header never acts as a choice.
    action->setEnabled(false);
    action->setProperty(headerProperty, true);
    return action;
}

// Replaces the painting of QMenu entirely, without a call to the base. The row positions still
// come from its layout through actionGeometry.
void AppMenu::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    const ComponentLook &look = theme->look;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(look.popupBorder.color, look.popupBorder.width));
    painter.setBrush(look.popup);
    // The half pixel inset puts a 1 px border on pixel centres, so it stays sharp and inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look.menuRadius, look.menuRadius);
    const QColor onSurface = theme->color(SchemeRole::onSurface);
    const QColor destructive = theme->color(SchemeRole::error);
    QColor disabled = onSurface;
    disabled.setAlphaF(0.38);
    for (QAction *action : actions()) {
        const QRect r = actionGeometry(action);
        if (!r.isValid() || !action->isVisible())
            continue;
        if (action->isSeparator()) {
            // Antialiasing is off for the divider so that it stays a crisp single pixel, then on
            // again for the rows that follow.
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(look.divider, 1));
            painter.drawLine(r.left() + 4, r.center().y(), r.right() - 4, r.center().y());
            painter.setRenderHint(QPainter::Antialiasing);
            continue;
        }
        // The embedded control is a child widget and paints itself.
        if (qobject_cast<QWidgetAction *>(action))
            continue;
        QRectF row = QRectF(r).adjusted(4, 0, -4, 0);
        if (action->property(headerProperty).toBool()) {
            painter.setFont(appTextFont(12, QFont::DemiBold));
            painter.setPen(look.secondaryText);
            const QRectF text = row.adjusted(8, 2, -8, 0);
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(action->text(), Qt::ElideRight, int(text.width())));
            continue;
        }
        const bool enabled = action->isEnabled();
        const bool danger = action->property(destructiveProperty).toBool();
        // A disabled row gets no highlight even when it is the active action.
        if (enabled && action == activeAction()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(danger ? QColor(destructive.red(), destructive.green(), destructive.blue(), 28) : look.hover);
            painter.drawRoundedRect(row, 6, 6);
        }
        // Disabled wins over destructive, so a disabled destructive row is dimmed rather than red.
        const QColor text = !enabled ? disabled : danger ? destructive : onSurface;
        double x = row.left() + 8;
        const double cy = row.center().y();
        if (action->property(checkColumnProperty).toBool()) {
            if (action->property(checkedProperty).toBool())
                paintAppIcon(painter, QRectF(x, cy - 8, 16, 16), AppIcon::check, text);
            x += 16 + 8;
        }
        const QVariant glyph = action->property(glyphProperty);
        if (glyph.isValid()) {
            const QColor iconColor = !enabled ? disabled : danger ? destructive : look.secondaryText;
            paintAppIcon(painter, QRectF(x, cy - 8, 16, 16), AppIcon(glyph.toInt()), iconColor);
            x += 16 + 8;
        }
        // The row now fills from the right edge inwards: arrow, then detail, and the label gets
        // what is left. In a row from 4 to 196 with a check column and an arrow, x is 36 and right
        // ends at 168, which leaves the label 132.
        double right = row.right() - 8;
        if (action->menu()) {
            paintAppIcon(painter, QRectF(right - 16, cy - 8, 16, 16), AppIcon::chevronRight, look.secondaryText);
            right -= 16 + 4;
        }
        const QString detail = action->property(detailProperty).toString();
        if (!detail.isEmpty()) {
            painter.setFont(appTextFont(12));
            painter.setPen(enabled ? look.secondaryText : disabled);
            const double w = painter.fontMetrics().horizontalAdvance(detail);
            painter.drawText(QRectF(right - w, row.top(), w, row.height()), Qt::AlignRight | Qt::AlignVCenter, detail);
            right -= w + 12;
        }
        painter.setFont(theme->text.bodyMedium);
        painter.setPen(text);
        // A long detail can push right past x; the width then stops at 0 instead of going
        // negative.
        const QRectF label(x, row.top(), std::max(0.0, right - x), row.height());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(action->property("appMenuLabel").toString(), Qt::ElideRight,
                                                          int(label.width())));
    }
}

void AppMenu::mouseReleaseEvent(QMouseEvent *event)
{
    QAction *action = actionAt(event->position().toPoint());
    // Triggers the action directly and holds the event back from QMenu, which would close the menu
    // on this release. Rows with a submenu go to QMenu, which opens them.
    if (action && action->isEnabled() && !action->menu() && action->property(keepOpenProperty).toBool()) {
        action->trigger();
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void AppMenu::keyPressEvent(QKeyEvent *event)
{
    QAction *action = activeAction();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // The same rule as for the mouse; other keys, such as the arrows and Escape, keep the
    // behaviour of QMenu.
    if (enter && action && action->isEnabled() && !action->menu() && action->property(keepOpenProperty).toBool()) {
        action->trigger();
        return;
    }
    QMenu::keyPressEvent(event);
}

QPoint appMenuOrigin(const QRect &trigger, int menuWidth, AppMenuAlign align)
{
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. For a 100 by 30
    // trigger at 0, 0 and a menu 150 wide, end gives x = 99 + 1 - 150 = -50 and y = 30, so the
    // right edges meet.
    if (align == AppMenuAlign::end)
        return {trigger.right() + 1 - menuWidth, trigger.bottom() + 1};
    return {trigger.left(), trigger.bottom() + 1};
}

ContextMenuConstraints contextMenuConstraints(const QSize &overlay)
{
    ContextMenuConstraints c;
    c.maxWidth = std::min(std::max(0, overlay.width() - 16), 360);
    c.maxHeight = std::max(0, overlay.height() - 16);
    // In an overlay 150 wide the maximum is 134, so the minimum drops from 180 to 134 and cannot
    // exceed it.
    c.minWidth = std::min(180, c.maxWidth);
    return c;
}

QPoint contextMenuPosition(const QSize &overlay, const QSize &menu, const QPoint &position)
{
    const int W = overlay.width();
    const int H = overlay.height();
    int x = position.x();
    int y = position.y();
    // In an overlay 800 wide, a menu of 200 at x = 700 would end at 900, past 792, so it flips to
    // 500.
    if (x + menu.width() > W - 8)
        x -= menu.width();
    if (y + menu.height() > H - 8)
        y -= menu.height();
    // A flip can overshoot the near edge, and the clamp brings it back. The inner max keeps the
    // upper bound from falling below 8 when the menu is larger than the overlay; std::clamp
    // requires ordered bounds.
    x = std::clamp(x, 8, std::max(8, W - menu.width() - 8));
    y = std::clamp(y, 8, std::max(8, H - menu.height() - 8));
    return {x, y};
}

QPoint placeContextMenu(QWidget *context, QMenu *menu, const QPoint &globalPosition)
{
    QWidget *window = context->window();
    // The overlay is the window that holds context, in global coordinates. The placement is worked
    // out relative to its corner and shifted back afterwards.
    const QRect overlay(window->mapToGlobal(QPoint(0, 0)), window->size());
    const ContextMenuConstraints c = contextMenuConstraints(overlay.size());
    menu->setMinimumWidth(c.minWidth);
    menu->setMaximumWidth(c.maxWidth);
    menu->setMaximumHeight(c.maxHeight);
    // Polishing applies the style first, so the size hint is measured with the final font and
    // metrics.
    menu->ensurePolished();
    const QSize size = menu->sizeHint().boundedTo(QSize(c.maxWidth, c.maxHeight)).expandedTo(QSize(c.minWidth, 0));
    const QPoint local = contextMenuPosition(overlay.size(), size, globalPosition - overlay.topLeft());
    const QPoint at = overlay.topLeft() + local;
    // The menu fades in.
    auto *fade = new QPropertyAnimation(menu, "windowOpacity", menu);
    fade->setDuration(120);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Set before popup, so the menu does not flash at full opacity before the first step of the
    // animation.
    menu->setWindowOpacity(0.0);
    menu->popup(at);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    return at;
}

AppMenuButtonBase::AppMenuButtonBase(QWidget *parent, AppMenuAlign align) : QToolButton(parent), _align(align)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, &AppMenuButtonBase::toggle);
}

void AppMenuButtonBase::toggle()
{
    if (isMenuOpen()) {
        close();
        return;
    }
    // Emitted before makeMenu, so a listener can still update the data the entries are built from.
    emit opening();
    _restoreFocus = QApplication::focusWidget();
    // A dismissed menu stays hidden in _menu until the next opening replaces it here.
    if (_menu)
        _menu->deleteLater();
    _menu = makeMenu();
    QPointer<AppMenuButtonBase> self = this;
    connect(_menu, &QMenu::aboutToHide, this, [self] {
        // Dismissed by the user (a click outside, Escape): the focus goes back too.
        QTimer::singleShot(0, self, [self] {
            if (self && !self->isMenuOpen() && self->_restoreFocus)
                self->close();
        });
    });
    _menu->ensurePolished();
    // The width serves only to align the menu's right edge for AppMenuAlign::end; it does not size
    // the menu.
    const int width = std::clamp(_menu->sizeHint().width(), 150, 320);
    const QPoint origin = appMenuOrigin(rect(), width, _align);
    _menu->popup(mapToGlobal(origin));
    // The trigger may have taken the focus on press: that is the focus to restore.
    QTimer::singleShot(0, this, [self] {
        if (self && self->_restoreFocus && self->_menu && !self->_menu->hasFocus())
            self->_restoreFocus = QApplication::focusWidget();
    });
}

void AppMenuButtonBase::close()
{
    if (_menu && _menu->isVisible())
        _menu->hide();
    // Taken and cleared at once, so the delayed check that toggle ties to aboutToHide finds
    // nothing left to restore. If the old focus widget is gone or hidden, the button itself takes
    // the focus.
    QPointer<QWidget> target = _restoreFocus;
    _restoreFocus = nullptr;
    if (!target || !target->isVisible())
        target = this;
    QPointer<AppMenuButtonBase> self = this;
    QTimer::singleShot(0, this, [self, target] {
        // By now a choice may have opened another popup; taking the focus would disturb it, so
        // this gives up.
        if (!self || !target || !self->window()->isVisible() || QApplication::activePopupWidget())
            return;
        if (!target->window()->isActiveWindow())
            target->window()->activateWindow();
        target->setFocus(Qt::PopupFocusReason);
    });
}

AppMenuAnchorBase::AppMenuAnchorBase(QWidget *anchor, AppMenuAlign align, int width, QString semanticsLabel)
    : QObject(anchor), _anchor(anchor), _align(align), _width(width), _semanticsLabel(std::move(semanticsLabel))
{
}

AppMenuAnchorBase::~AppMenuAnchorBase()
{
    // The menu is a child of the anchor widget, not of this object, so it would outlive this
    // object if not deleted here.
    if (_menu)
        delete _menu.data();
}

void AppMenuAnchorBase::setOpen(bool open)
{
    if (open == _open)
        return;
    _open = open;
    if (!open) {
        if (_menu) {
            // _open and _menu are both reset before hide, so the aboutToHide handler below does
            // not mistake the owner's own closing for a dismissal and ask again.
            AppMenu *menu = _menu;
            _menu = nullptr;
            menu->hide();
            menu->deleteLater();
        }
        return;
    }
    if (!_anchor)
        return;
    _menu = makeMenu();
    _menu->setFixedWidth(_width);
    _menu->setAccessibleName(_semanticsLabel);
    QPointer<AppMenuAnchorBase> self = this;
    // Remembers which menu the handler belongs to, so a late signal from an earlier menu cannot
    // close a newer one.
    QPointer<AppMenu> shown = _menu;
    connect(_menu, &QMenu::aboutToHide, this, [self, shown] {
        // Dismissed by the user while the owner still says open.
        if (self && self->_open && self->_menu == shown)
            self->requestClose();
    });
    const QPoint origin = appMenuOrigin(_anchor->rect(), _width, _align);
    _menu->popup(_anchor->mapToGlobal(origin));
}

// Leaves _open as it is: the menu counts as open until the owner answers with setOpen(false).
void AppMenuAnchorBase::requestClose() { emit openChangeRequested(false); }

}  // namespace quorl
