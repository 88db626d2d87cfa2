/*
 * Builds settings rows, the rounded box that groups them, and a selectable list row with tap and
 * double-tap signals. Each row creates its labels once in its constructor and colours them in a
 * separate step, which runs again when events suggest that the window's theme may differ.
 * Backgrounds are not child widgets: paintEvent() derives them from the row's flags and _hovered,
 * so changing one of these needs just an update(). A group lays its children out with one-pixel
 * gaps and its box paints the separators into them. The list row also supplies its own
 * accessibility interface.
 */
#include "shared/kit/settings_rows.h"
#include "shared/kit/card_box.h"

#include "shared/kit/elided_label.h"

#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>

namespace quorl {

namespace {

QPixmap iconPixmap(AppIcon icon, const QColor &color, int size, qreal ratio)
{
    // The pixmap holds physical pixels while the painter works in logical ones: size 18 at ratio 2
    // makes 36 by 36 pixels, still painted as 18 by 18. The ratio has to be set before the painter
    // opens.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it is cleared before the icon is painted over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintAppIcon(painter, QRectF(0, 0, size, size), icon, color);
    return pixmap;
}

QLabel *elided(const QString &text, QWidget *parent) { return new ElidedLabel(text, parent); }

// The row reports itself as selected, as a button when it has a tap action, and as disabled.
class AppListItemAccessible : public QAccessibleWidget {
public:
    // The role is chosen once, when the interface is created; this works because tappable does not
    // change after the row's construction.
    explicit AppListItemAccessible(AppListItem *item)
        : QAccessibleWidget(item, item->isButton() ? QAccessible::Button : QAccessible::ListItem)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        auto *item = static_cast<AppListItem *>(widget());
        s.selectable = true;
        s.selected = item->isSelected();
        // A row's enabled flag is separate from QWidget::isEnabled(), which the row leaves alone,
        // so the base state would not show it.
        s.disabled = !item->isRowEnabled();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// Null tells Qt to go on to its other factories, so objects that are not list rows keep their
// usual interface.
QAccessibleInterface *listItemAccessible(const QString &, QObject *object)
{
    if (auto *item = qobject_cast<AppListItem *>(object))
        return new AppListItemAccessible(item);
    return nullptr;
}

}  // namespace

SettingsRow::SettingsRow(Fields fields, QWidget *parent) : QWidget(parent), _fields(std::move(fields))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 10);
    outer->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    if (_fields.icon) {
        _icon = new QLabel(this);
        _icon->setFixedSize(18, 18);
        row->addWidget(_icon, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = elided(_fields.title, this);
    _title->setObjectName(QStringLiteral("settings-row-title"));
    texts->addWidget(_title);
    if (!_fields.description.isEmpty()) {
        _description =
            _fields.singleLineDescription ? elided(_fields.description, this) : new QLabel(_fields.description, this);
        _description->setWordWrap(!_fields.singleLineDescription);
        texts->addWidget(_description);
    }
    row->addLayout(texts, 1);
    if (_fields.trailing) {
        if (_fields.trailingWidth)
            _fields.trailing->setFixedWidth(*_fields.trailingWidth);
        row->addWidget(_fields.trailing, 0, Qt::AlignVCenter);
    }
    // The nested layouts have no widget until this call, which makes the row the parent of
    // everything in them, including a trailing widget passed in without a parent.
    outer->addLayout(row);
    // Without a widget below, the row is at least 52 high: 32 for the content plus the 10 px
    // margins at top and bottom.
    if (_fields.below)
        outer->addWidget(_fields.below);
    else
        setMinimumHeight(32 + 20);
    if (_fields.tappable)
        setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    // Has to come after the labels are created, since restyle() uses _title unchecked and skips a
    // description or icon that is still null.
    restyle();
}

void SettingsRow::restyle()
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor off = theme->disabledColor();
    const bool on = _fields.enabled;
    _title->setFont(appTextFont(13.5, QFont::Medium));
    setTextInk(_title, on ? theme->color(SchemeRole::onSurface) : off);
    if (_description) {
        _description->setFont(theme->text.bodySmall);
        setTextInk(_description, on ? theme->look.secondaryText : off);
    }
    // Disabled wins over errorIcon: a disabled row of a danger zone shows its glyph in the
    // disabled colour, not in the error colour.
    if (_icon)
        _icon->setPixmap(iconPixmap(*_fields.icon,
                                    !on                 ? off
                                    : _fields.errorIcon ? theme->color(SchemeRole::error)
                                                        : theme->look.secondaryText,
                                    18, devicePixelRatioF()));
}

void SettingsRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange)
        restyle();
}

// Qt sends the release to the widget that was pressed even when the pointer has left it, so the
// position check lets the user cancel a tap by dragging off the row.
void SettingsRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (_fields.tappable && _fields.enabled && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint()))
        emit tapped();
    QWidget::mouseReleaseEvent(event);
}

void SettingsRow::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void SettingsRow::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void SettingsRow::paintEvent(QPaintEvent *)
{
    if (!_fields.tappable || !_fields.enabled || !_hovered)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), appThemeOf(this)->look.hover);
}

namespace {

// The rounded box of a group: card colour, a border, children clipped to the corners and a
// separator between neighbours.
class SettingsBox : public QWidget {
public:
    explicit SettingsBox(QWidget *parent) : QWidget(parent) {}

    QList<QWidget *> rows;

    // Each line lies in the gap just above a row, starting with the second, so an empty group or a
    // single row has none. With 52 px rows the second one starts at 53 and the line is at 52. The
    // positions come from the current geometry and are right only once the layout has run.
    QList<int> separators() const
    {
        QList<int> ys;
        for (int i = 1; i < rows.size(); ++i)
            ys.append(rows[i]->geometry().top() - 1);
        return ys;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        // Children paint over their parent, so drawing rounded corners here would not clip them;
        // the mask does. It is a fixed region and must be rebuilt at every new size, with the same
        // radius of 10 that paintCardBox() gets.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    void paintEvent(QPaintEvent *) override
    {
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        paintCardBox(painter, this, 10);
        painter.setPen(QPen(theme->look.divider, 1));
        // In a box 400 wide the line runs from x 12 to 387, which leaves 12 px free on both sides,
        // in line with the rows' own margins.
        for (int y : separators())
            painter.drawLine(12, y, width() - 13, y);
    }
};

}  // namespace

SettingsGroup::SettingsGroup(QString title, QString description, QWidget *trailing, QList<QWidget *> children,
                             QWidget *parent)
    : QWidget(parent), _children(children)
{
    const AppThemeRef theme = appThemeOf(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The description belongs to the heading, so it appears only together with a title or a
    // trailing widget.
    if (!title.isEmpty() || trailing) {
        auto *heading = new QHBoxLayout;
        heading->setContentsMargins(4, 0, 0, 8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        if (!title.isEmpty()) {
            auto *label = elided(title, this);
            label->setObjectName(QStringLiteral("settings-group-title"));
            label->setFont(appTextFont(13, QFont::DemiBold));
            texts->addWidget(label);
        }
        if (!description.isEmpty()) {
            auto *label = new QLabel(description, this);
            label->setObjectName(QStringLiteral("settings-group-description"));
            label->setWordWrap(true);
            label->setFont(theme->text.bodySmall);
            setTextInk(label, theme->look.secondaryText);
            texts->addWidget(label);
        }
        heading->addLayout(texts, 1);
        if (trailing)
            heading->addWidget(trailing, 0, Qt::AlignBottom);
        layout->addLayout(heading);
    }
    auto *box = new SettingsBox(this);
    _box = box;
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    // One pixel between rows for the separator.
    rows->setSpacing(1);
    for (QWidget *child : children) {
        rows->addWidget(child);
        // Must follow the layout's order, because separators() takes each entry's top as the lower
        // edge of a gap. The list holds plain pointers, so the children have to live as long as
        // the box is painted.
        box->rows.append(child);
    }
    layout->addWidget(box);
}

// The cast holds because the constructor is the only place that sets _box, and it sets it to a
// SettingsBox.
QList<int> SettingsGroup::separatorPositions() const { return static_cast<SettingsBox *>(_box)->separators(); }

AppListItem::AppListItem(Fields fields, QWidget *parent) : QWidget(parent), _fields(std::move(fields))
{
    // The static makes the first row install the factory for the whole process; later rows skip
    // it.
    static const bool installed = [] {
        QAccessible::installFactory(listItemAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(12);
    if (_fields.leading) {
        _icon = new QLabel(this);
        _icon->setFixedSize(18, 18);
        row->addWidget(_icon, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = elided(_fields.title, this);
    _title->setObjectName(QStringLiteral("list-item-title"));
    texts->addWidget(_title);
    if (!_fields.subtitle.isEmpty()) {
        _subtitle = elided(_fields.subtitle, this);
        _subtitle->setObjectName(QStringLiteral("list-item-subtitle"));
        texts->addWidget(_subtitle);
    }
    applyInks();
    row->addLayout(texts, 1);
    if (_fields.trailing)
        row->addWidget(_fields.trailing, 0, Qt::AlignVCenter);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(_fields.focusable ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleName(_fields.title);
    _singleTap.setSingleShot(true);
    // Matches the time Qt allows for a second click, so a pending single tap is not reported while
    // a double click is still possible.
    _singleTap.setInterval(QApplication::styleHints()->mouseDoubleClickInterval());
    connect(&_singleTap, &QTimer::timeout, this, [this] {
        if (_fields.tappable && _fields.enabled)
            emit tapped();
    });
}

void AppListItem::applyInks()
{
    // Made without a parent, a row knows its window's theme only once it is placed in it.
    const AppThemeRef theme = appThemeOf(this);
    // The flags read below stay as constructed, so the same theme means the same inks, and the
    // frequent show and palette events cost little.
    if (theme == _inked)
        return;
    _inked = theme;
    const QColor off = theme->disabledColor();
    const bool on = _fields.enabled;
    if (_icon)
        _icon->setPixmap(iconPixmap(*_fields.leading, on ? theme->look.secondaryText : off, 18, devicePixelRatioF()));
    _title->setFont(theme->text.bodyMedium);
    setTextInk(_title, on ? theme->color(SchemeRole::onSurface) : off);
    if (_subtitle) {
        _subtitle->setFont(theme->text.bodySmall);
        setTextInk(_subtitle, on ? theme->look.secondaryText : off);
    }
}

// ParentChange reaches only the widget that was moved. When an ancestor is placed in another
// window, being shown is the row's chance to pick up that window's theme.
void AppListItem::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyInks();
}

void AppListItem::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyInks();
}

QSize AppListItem::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    // Only the height has a floor: a layout minimum of 29 becomes 32, while 48 stays 48.
    size.setHeight(std::max(size.height(), 32));
    return size;
}

void AppListItem::setSelected(bool selected)
{
    _fields.selected = selected;
    // A repaint is enough, as the selection affects only the background and the accessible state
    // reads the flag when asked.
    update();
}

void AppListItem::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    if (_fields.selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme->look.selectedRow);
        painter.drawRoundedRect(r, 6, 6);
    }
    // Painted after the selection, so a selected row still reacts to the pointer. A disabled row,
    // or one without any tap action, shows no hover but can show as selected.
    if (_fields.enabled && (_fields.tappable || _fields.doubleTappable) && _hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme->look.hover);
        painter.drawRoundedRect(r, 6, 6);
    }
    if (hasFocus()) {
        FocusHaloInputBorder halo{{theme->color(SchemeRole::primary), 1}, 6, 4, theme->look.focusHalo, 2};
        // A widget cannot paint outside itself, so the halo's rectangle is inset: a 200 by 40 row
        // passes on 193 by 33.
        halo.paint(painter, r.adjusted(3.5, 3.5, -3.5, -3.5));
    }
}

void AppListItem::mousePressEvent(QMouseEvent *event)
{
    // Clears a flag left over when the second release of a double click fell outside the row,
    // which would otherwise swallow the next tap.
    _doubleTapped = false;
    QWidget::mousePressEvent(event);
}

// A double click arrives as press, release, double click, release. On a row with both actions the
// first release starts _singleTap, the double click stops it and emits doubleTapped(), and the
// second release just clears _doubleTapped. On a row that is only tappable, both releases emit
// tapped().
void AppListItem::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !_fields.enabled || !rect().contains(event->position().toPoint()))
        return;
    if (_doubleTapped) {
        _doubleTapped = false;
        return;
    }
    if (!_fields.tappable)
        return;
    // With a double-tap action a single tap waits until no second tap can follow.
    if (_fields.doubleTappable)
        _singleTap.start();
    else
        emit tapped();
}

void AppListItem::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base handler calls mousePressEvent(), which resets _doubleTapped, so it must run before
    // the flag is set below.
    QWidget::mouseDoubleClickEvent(event);
    if (!_fields.enabled || !_fields.doubleTappable)
        return;
    _singleTap.stop();
    _doubleTapped = true;
    emit doubleTapped();
}

// Keys tap at once, without the wait for a second tap, even on a row with a double-tap action.
// Other keys go to the base class, which lets them pass on to the parent.
void AppListItem::keyPressEvent(QKeyEvent *event)
{
    if (_fields.enabled && _fields.tappable
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        emit tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Moving onto a child inside the row sends no leave event, so the hover lasts over the labels and
// the trailing widget too.
void AppListItem::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void AppListItem::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace quorl
