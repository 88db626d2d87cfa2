/*
 * Draws a drop-down field and the popup list it opens, and reports the picked row by its index.
 * openPopup gives the popup its own copy of the rows and the chosen index; the popup handles the
 * keys, and the list inside its scroll area handles the mouse and paints the rows. Both ways of
 * picking end in the list's choose, which calls onChosen; that closes the popup and passes the
 * index to rowChosen. The code here does not change the field's choice on a pick: a new one comes
 * in through setRows, which also measures a compact field again.
 */
#include "shared/kit/app_select.h"

#include "shared/theme/app_fonts.h"
#include "shared/theme/app_style.h"
#include "shared/theme/app_theme_builder.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>
#include <QVBoxLayout>

#include <cmath>

namespace quorl {

namespace {

constexpr int maxPopupHeight = 320;

QFont selectFont() { return appTextFont(13.5); }

// The 46 px hold a 19 px label line starting at 5 and a 17 px description line starting at 24,
// with 5 left below. The list's paintEvent uses these offsets, so they change together.
int rowHeight(const AppSelectRow &row) { return row.description.isEmpty() ? 32 : 46; }

}  // namespace

// Prefers the space 4 px below the field and goes above only when below is too short and above has
// room. With available from 0 to 767, a field at 700 that is 32 high and 200 of content, below
// would run from 736 to 935, so the popup opens at 700 - 4 - 200 = 496. If neither side fits, it
// stays below.
QRect appSelectPopupGeometry(const QRect &field, int contentHeight, const QRect &available)
{
    // Longer content is cut to the maximum height and scrolls inside the popup.
    const int height = std::clamp(contentHeight, 0, maxPopupHeight);
    QRect below(field.left(), field.bottom() + 1 + 4, field.width(), height);
    if (below.bottom() <= available.bottom() || field.top() - 4 - height < available.top())
        return below;
    return QRect(field.left(), field.top() - 4 - height, field.width(), height);
}

// The list of rows, painted in one widget.
class AppSelectList : public QWidget {
public:
    AppSelectList(const std::vector<AppSelectRow> &rows, std::optional<std::size_t> chosen, QWidget *parent)
        : QWidget(parent), rows(rows), chosen(chosen), current(chosen.value_or(0))
    {
        // Without tracking, move events arrive only while a button is held, and the highlight
        // would not follow the pointer.
        setMouseTracking(true);
        // Lays the rows out once, with 4 px of padding above and below. Heights of 32 and 46 give
        // tops 4 and 36 and a total of 86. The rows must not change afterwards, or tops and the
        // fixed height would no longer match.
        int y = 4;
        for (const AppSelectRow &row : rows) {
            tops.push_back(y);
            y += rowHeight(row);
        }
        setFixedHeight(y + 4);
    }

    std::function<void(std::size_t)> onChosen;
    std::vector<AppSelectRow> rows;
    std::optional<std::size_t> chosen;
    // The highlighted row, moved by keys and pointer. It is separate from chosen, which only
    // places the check mark.
    std::size_t current;
    std::vector<int> tops;

    // Gives no row for the padding above the first row and below the last.
    std::optional<std::size_t> rowAt(int y) const
    {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (y >= tops[i] && y < tops[i] + rowHeight(rows[i]))
                return i;
        return std::nullopt;
    }

    QRect rowRect(std::size_t i) const { return QRect(4, tops[i], width() - 8, rowHeight(rows[i])); }

    void choose(std::size_t i)
    {
        // The one gate for keyboard and mouse picks: a disabled row or an index out of range does
        // nothing, and the popup stays open.
        if (i < rows.size() && rows[i].enabled && onChosen)
            onChosen(i);
    }

    void move(int step)
    {
        // Tries each row once in the direction of step, wrapping at the ends and skipping disabled
        // rows. If every row is disabled, current stays where it is.
        for (std::size_t n = 0; n < rows.size(); ++n) {
            // Adding four times the row count keeps the left side of % positive, as C++ would
            // otherwise give a negative remainder. With 3 rows, going up from row 0 gives (0 - 1 +
            // 12) % 3 = 2, the last row.
            const auto next = std::size_t((int(current) + step * int(n + 1) + int(rows.size()) * 4) % int(rows.size()));
            if (rows[next].enabled) {
                current = next;
                break;
            }
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor disabled = theme->color(SchemeRole::onSurface);
        disabled.setAlphaF(0.38);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const AppSelectRow &row = rows[i];
            const QRectF r = rowRect(i);
            if (row.enabled && i == current) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(theme->look.hover);
                painter.drawRoundedRect(r, 6, 6);
            }
            double x = r.left() + 10;
            if (row.leading) {
                // The row's own drawing callback may change the pen, font or clip; save and
                // restore keep that from leaking into the rest of the row.
                painter.save();
                row.leading(painter, QRectF(x, r.center().y() - appSelectLeadingSize / 2.0, appSelectLeadingSize,
                                            appSelectLeadingSize));
                painter.restore();
                x += appSelectLeadingSize + 8;
            } else if (row.icon) {
                paintAppIcon(painter, QRectF(x, r.center().y() - 8, 16, 16), *row.icon,
                             row.enabled ? theme->color(SchemeRole::onSurfaceVariant) : disabled);
                x += 16 + 8;
            }
            double right = r.right() - 10;
            // Only the chosen row gives up 24 px for the mark, so labels in the other rows can run
            // further right.
            if (chosen && *chosen == i) {
                paintAppIcon(painter, QRectF(right - 16, r.center().y() - 8, 16, 16), AppIcon::check,
                             theme->color(SchemeRole::primary));
                right -= 16 + 8;
            }
            const QColor ink = row.enabled ? theme->color(SchemeRole::onSurface) : disabled;
            // Stays at 0 when the icon and mark use up a narrow row, so no negative width reaches
            // the text drawing.
            const double w = std::max(0.0, right - x);
            painter.setFont(selectFont());
            painter.setPen(ink);
            const QFontMetrics fm(selectFont());
            if (row.description.isEmpty()) {
                painter.drawText(QRectF(x, r.top(), w, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                                 fm.elidedText(row.label, Qt::ElideRight, int(w)));
            } else {
                painter.drawText(QRectF(x, r.top() + 5, w, 19), Qt::AlignLeft | Qt::AlignVCenter,
                                 fm.elidedText(row.label, Qt::ElideRight, int(w)));
                const QFont small = appTextFont(12);
                painter.setFont(small);
                painter.setPen(row.enabled ? theme->look.secondaryText : disabled);
                painter.drawText(QRectF(x, r.top() + 24, w, 17), Qt::AlignLeft | Qt::AlignVCenter,
                                 QFontMetrics(small).elidedText(row.description, Qt::ElideRight, int(w)));
            }
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // Moving over a disabled row or the padding leaves the highlight where it was.
        if (const auto row = rowAt(event->position().toPoint().y()); row && rows[*row].enabled && *row != current) {
            current = *row;
            update();
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (const auto row = rowAt(event->position().toPoint().y()))
            choose(*row);
    }
};

class AppSelectPopup : public QWidget {
public:
    AppSelectPopup(const std::vector<AppSelectRow> &rows, std::optional<std::size_t> chosen, QWidget *owner)
        : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint)
    {
        // Closing the popup also deletes it once control returns to the event loop; the next
        // opening builds a new one from the current rows.
        setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(this);
        // Leaves 1 px on each side for the border drawn in paintEvent. openPopup adds the matching
        // 2 px to the height.
        layout->setContentsMargins(1, 1, 1, 1);
        scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        // Lets the list follow the width of the viewport; its height stays fixed by its
        // constructor, and the scroll area scrolls over it.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        list = new AppSelectList(rows, chosen, scroll);
        scroll->setWidget(list);
        // The popup paints the theme's fill itself; the list would fill with the window palette,
        // which a popup does not take from the window it opens over.
        list->setAutoFillBackground(false);
        layout->addWidget(scroll);
    }

    QScrollArea *scroll;
    AppSelectList *list;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        painter.fillRect(rect(), theme->look.popup);
        painter.setPen(QPen(theme->look.popupBorder.color, 1));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Down:
            list->move(1);
            // The margin of 24 around the row's centre covers half of the tallest row, 23, so the
            // whole highlighted row comes into view.
            scroll->ensureVisible(0, list->rowRect(list->current).center().y(), 0, 24);
            return;
        case Qt::Key_Up:
            list->move(-1);
            scroll->ensureVisible(0, list->rowRect(list->current).center().y(), 0, 24);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            list->choose(list->current);
            return;
        case Qt::Key_Escape:
            // Closes without calling onChosen, so the field hears of no choice.
            close();
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }
};

AppSelectBase::AppSelectBase(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint the field when the pointer enters or leaves, so the style can show the
    // hover state.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleDescription(QString());
}

AppSelectBase::~AppSelectBase()
{
    // Deletes an open popup while the field's members still exist, rather than leaving it to the
    // QWidget destructor, which removes child widgets later.
    if (_popup)
        delete _popup.data();
}

int AppSelectBase::compactWidth(const QStringList &labels, bool icon)
{
    const QFontMetricsF metrics(selectFont());
    double widest = 0;
    for (const QString &label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    // The 22 matches the 16 px icon and 6 px gap in paintEvent. A widest label of 100 px with an
    // icon gives 100 + 56 + 22 = 178.
    return int(std::ceil(widest + 56 + (icon ? 22 : 0)));
}

void AppSelectBase::setPlaceholder(const QString &placeholder)
{
    _placeholder = placeholder;
    updateWidth();
    update();
}

void AppSelectBase::setFieldIcon(std::optional<AppIcon> icon)
{
    _icon = icon;
    updateWidth();
    update();
}

void AppSelectBase::setCompact(bool compact)
{
    _compact = compact;
    // setFixedWidth sets both the minimum and the maximum, so leaving compact mode has to release
    // both.
    if (!compact) {
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    updateWidth();
}

void AppSelectBase::setSemanticLabel(const QString &label) { setAccessibleName(label); }

// chosen must be empty or an index into rows: displayText and paintEvent use it without a range
// check. Rows and index are replaced together for that reason. A popup that is already open keeps
// its own copy and does not show the new rows.
void AppSelectBase::setRows(std::vector<AppSelectRow> rows, std::optional<std::size_t> chosen)
{
    _rows = std::move(rows);
    _chosen = chosen;
    updateWidth();
    update();
}

void AppSelectBase::updateWidth()
{
    if (!_compact)
        return;
    // Measures every label and the placeholder, not just the text on show, so a compact field
    // keeps its width when the choice changes.
    QStringList labels;
    for (const AppSelectRow &row : _rows)
        labels.append(row.label);
    if (!_placeholder.isEmpty())
        labels.append(_placeholder);
    setFixedWidth(compactWidth(labels, _icon.has_value()));
}

QString AppSelectBase::displayText() const { return _chosen ? _rows[*_chosen].label : _placeholder; }

QStringList AppSelectBase::rowKeys() const
{
    QStringList keys;
    keys.reserve(qsizetype(_rows.size()));
    for (const AppSelectRow &row : _rows)
        keys.append(row.key);
    return keys;
}

QStringList AppSelectBase::rowDescriptions() const
{
    QStringList descriptions;
    descriptions.reserve(qsizetype(_rows.size()));
    for (const AppSelectRow &row : _rows)
        descriptions.append(row.description);
    return descriptions;
}

bool AppSelectBase::isPopupOpen() const { return _popup && _popup->isVisible(); }

QWidget *AppSelectBase::popup() const { return _popup.data(); }

void AppSelectBase::openPopup()
{
    // Mouse and keys both come through here, so a disabled field or a popup already on screen is
    // handled in one place.
    if (!isEnabled() || isPopupOpen())
        return;
    auto *popup = new AppSelectPopup(_rows, _chosen, this);
    _popup = popup;
    QPointer<AppSelectBase> self = this;
    // Closes before reporting, so the popup is off the screen while rowChosen runs. Deletion waits
    // for the event loop, so the list whose callback is running is still alive. The guarded
    // pointer covers a field destroyed in the meantime.
    popup->list->onChosen = [self, popup](std::size_t index) {
        popup->close();
        if (self)
            self->rowChosen(index);
    };
    // The widget is larger than the visible field by the halo margin on every side. Taking that
    // off lines the popup up with the drawn frame.
    const QRect field(mapToGlobal(QPoint(AppStyle::haloMargin, AppStyle::haloMargin)),
                      size() - QSize(2 * AppStyle::haloMargin, 2 * AppStyle::haloMargin));
    const QScreen *screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : window()->geometry();
    popup->setGeometry(appSelectPopupGeometry(field, popup->list->height() + 2, available));
    popup->show();
    // Key presses are handled by the popup, so it needs the focus for the arrows, Enter and Escape
    // to work.
    popup->setFocus(Qt::PopupFocusReason);
    // Comes after show, when the scroll area has been laid out and knows how much of the list
    // fits.
    if (_chosen)
        popup->scroll->ensureVisible(0, popup->list->rowRect(*_chosen).center().y(), 0, 48);
}

QSize AppSelectBase::sizeHint() const
{
    const int height = 32 + 2 * AppStyle::haloMargin;
    // Hints at the width of the text on show, with at least 120 before the halo margins. A compact
    // field overrides this with the fixed width from updateWidth.
    return {std::max(120, compactWidth({displayText()}, _icon.has_value())) + 2 * AppStyle::haloMargin, height};
}

QSize AppSelectBase::minimumSizeHint() const { return {56, sizeHint().height()}; }

void AppSelectBase::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The popup holds the focus while it is open, so the state is set by hand to keep the halo
    // around the field.
    if (isPopupOpen())
        option.state |= QStyle::State_HasFocus;
    // The field: the text-field look with its focus halo.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    const QRectF r = QRectF(rect()).adjusted(AppStyle::haloMargin, AppStyle::haloMargin, -AppStyle::haloMargin,
                                             -AppStyle::haloMargin);
    QColor ink = theme->color(SchemeRole::onSurface);
    QColor iconInk = theme->look.secondaryText;
    if (!isEnabled()) {
        ink.setAlphaF(0.38);
        iconInk.setAlphaF(0.38);
    }
    double x = r.left() + 10;
    // The chosen row's own drawing takes the place of the field icon; the two are not shown
    // together.
    if (_chosen && _rows[*_chosen].leading) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        _rows[*_chosen].leading(painter, QRectF(x, r.center().y() - appSelectLeadingSize / 2.0, appSelectLeadingSize,
                                                appSelectLeadingSize));
        painter.restore();
        x += appSelectLeadingSize + 6;
    } else if (_icon) {
        paintAppIcon(painter, QRectF(x, r.center().y() - 8, 16, 16), *_icon, iconInk);
        x += 16 + 6;
    }
    // Keeps 30 px for the arrow, which starts 26 px from the edge, so 4 px stay between text and
    // arrow.
    const double right = r.right() - 30;
    paintAppIcon(painter, QRectF(r.right() - 26, r.center().y() - 9, 18, 18), AppIcon::expandMore, iconInk);
    painter.setFont(selectFont());
    const bool placeholder = !_chosen;
    QColor textInk = placeholder ? theme->look.hint : ink;
    // Needed for the placeholder, whose hint colour has not been dimmed yet. For ink it sets the
    // same alpha again, which changes nothing.
    if (!isEnabled())
        textInk.setAlphaF(0.38);
    painter.setPen(textInk);
    const QFontMetrics fm(selectFont());
    painter.drawText(QRectF(x, r.top(), std::max(0.0, right - x), r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(displayText(), Qt::ElideRight, int(std::max(0.0, right - x))));
}

void AppSelectBase::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        openPopup();
    QWidget::mousePressEvent(event);
}

void AppSelectBase::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        openPopup();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AppSelectBase::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // By now isEnabled gives the new state. Disabling the field closes its popup, so no row can be
    // picked for a disabled field.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && _popup)
        _popup->close();
}

}  // namespace quorl
