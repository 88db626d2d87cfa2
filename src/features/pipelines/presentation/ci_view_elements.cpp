/*
 * Draws the shared pieces of the CI panes and formats run times. Fills and painted text look up
 * the theme at each paint, so they follow a theme change by themselves. Label inks and the
 * empty-state icon are stored in child labels instead, so the heading and the empty state set them
 * again from changeEvent() when ciThemeChanged() says so; their fonts stay as built. CiTileColumn
 * needs its calls in order: tiles into rows, then addLoadMore() if wanted, then finish() once.
 */
#include "features/pipelines/presentation/ci_view_elements.h"

#include "core/theme/app_theme_tokens.h"
#include "core/theme/theme_extensions.h"
#include "shared/theme/app_theme_builder.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QColor secondaryText(const BuiltAppTheme &theme) { return toQColor(theme.tokens().secondaryTextColor()); }

// A font sized in points reports a pixel size of -1 and becomes 11 px. Otherwise by is taken off
// and the result rounded, with 8 px as the floor: 13 less 1.5 is 11.5 and gives 12, while 8 less
// 1.5 rounds to 7 and is raised to 8.
QFont smaller(QFont font, double by = 1.5)
{
    font.setPixelSize(qMax(8, font.pixelSize() > 0 ? qRound(font.pixelSize() - by) : 11));
    return font;
}

}  // namespace

QString ciDuration(double seconds)
{
    // NaN and infinity count as 0, since converting them to an integer below would be undefined.
    double rounded = std::isfinite(seconds) ? std::round(seconds) : 0;  // halves away from zero
    // Clamped while still a double: a negative time becomes 0 and a huge one stays within qint64.
    const qint64 s = static_cast<qint64>(std::clamp(rounded, 0.0, 999'999'999.0));
    // The unit is chosen after rounding, so 59.6 becomes 60 and reads "1m 0s", not "60s".
    if (s < 60)
        return u"%1s"_s.arg(s);
    if (s < 3600)
        return u"%1m %2s"_s.arg(s / 60).arg(s % 60);
    // Seconds are dropped, not rounded into the minutes: 3659 is 3600 + 59 and reads "1h 0m".
    return u"%1h %2m"_s.arg(s / 3600).arg((s % 3600) / 60);
}

bool ciThemeChanged(const QEvent *event)
{
    return event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange;
}

AppIcon ciStatusGlyph(CiStatus status)
{
    switch (status) {
    case CiStatus::passed: return AppIcon::checkCircle;
    case CiStatus::failed:
    case CiStatus::timedOut: return AppIcon::error;
    case CiStatus::running: return AppIcon::sync;
    case CiStatus::manual: return AppIcon::play;
    case CiStatus::queued: return AppIcon::schedule;
    case CiStatus::skipped: return AppIcon::chevronRight;
    case CiStatus::canceled: return AppIcon::close;
    case CiStatus::neutral:
    case CiStatus::unknown: break;
    }
    return AppIcon::help;
}

// Members are initialised in the order the struct declares them, and each needs the one before as
// its parent; reordering the fields would pass an unset pointer.
CiTileColumn::CiTileColumn(QWidget *parent)
    : scroll(new QScrollArea(parent)), list(new QWidget(scroll)), rows(new QVBoxLayout(list))
{
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
}

void CiTileColumn::addLoadMore(const QString &label, const QString &name, bool enabled, std::function<void()> load)
{
    auto *more = new QPushButton(label, list);
    more->setObjectName(name);
    more->setFlat(true);
    more->setEnabled(enabled);
    QObject::connect(more, &QPushButton::clicked, more, std::move(load));
    rows->addWidget(more);
}

void CiTileColumn::finish(QBoxLayout *layout)
{
    // The stretch takes the spare height, keeping a few tiles at the top instead of spread out.
    // Rows added after it would land below the gap.
    rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
}

CiStatusLabel::CiStatusLabel(CiStatus status, QWidget *parent) : QWidget(parent), _status(status)
{
    setObjectName(u"ci-status-"_s + toName(status));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted, not held in a child label, so screen readers get it through the
    // accessible name.
    setAccessibleName(text());
}

QString CiStatusLabel::text() const { return ciStatusLabel(_status); }

QColor CiStatusLabel::tone() const
{
    const AppThemeRef theme = appThemeOf(this);
    const StatusColors colors = StatusColors::ofTheme(theme->theme);
    switch (_status) {
    case CiStatus::passed: return toQColor(colors.success);
    case CiStatus::failed:
    case CiStatus::timedOut: return toQColor(colors.error);
    case CiStatus::running: return theme->color(SchemeRole::primary);
    case CiStatus::manual: return toQColor(colors.warning);
    default: return secondaryText(*theme);
    }
}

QSize CiStatusLabel::sizeHint() const
{
    QFont font = appThemeOf(this)->text.labelMedium;
    font = smaller(font, 1);
    const QFontMetrics metrics(font);
    // From the left: 8 margin, 12 glyph, 4 gap, the text, 8 margin. A 40 px text gives a width of
    // 72. paintEvent() uses the same figures and the same font, so change both together.
    return {8 + 12 + 4 + metrics.horizontalAdvance(text()) + 8, qMax(metrics.height(), 12) + 6};
}

void CiStatusLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = tone();
    QColor fill = ink;
    fill.setAlphaF(0.10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
    const QRectF glyphRect(8, (height() - 12) / 2.0, 12, 12);
    paintAppIcon(painter, glyphRect, glyph(), ink);
    QFont font = smaller(appThemeOf(this)->text.labelMedium, 1);
    painter.setFont(font);
    painter.setPen(ink);
    // The text starts at 24 = 8 + 12 + 4. At the hinted width of 72 its box is 44 wide, 4 more
    // than a 40 px text needs, which leaves room for rounding.
    painter.drawText(QRectF(24, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void CiStatusLabel::changeEvent(QEvent *event)
{
    // The size hint is measured in the theme's font, so the layout has to ask for it again; the
    // colours are read anew while painting.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

CiSelectionTile::CiSelectionTile(bool selected, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _selected(selected), _onTap(std::move(onTap))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _content = new QVBoxLayout(this);
    // The bar's room is always reserved, so the content never moves with the selection.
    _content->setContentsMargins(barWidth + 8, 6, 8, 6);
    _content->setSpacing(2);
    if (_onTap)
        setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(_selected ? u"selected"_s : QString());
}

void CiSelectionTile::setSelected(bool selected)
{
    // Returns before announcing anything, so setting the same value again sends no accessibility
    // event.
    if (_selected == selected)
        return;
    _selected = selected;
    setAccessibleDescription(_selected ? u"selected"_s : QString());
    // The state names the flag that changed, not its new value, so selected is true here for a
    // deselection too.
    QAccessibleStateChangeEvent change(this, [] {
        QAccessible::State state;
        state.selected = true;
        return state;
    }());
    QAccessible::updateAccessibility(&change);
    update();
}

void CiSelectionTile::paintEvent(QPaintEvent *)
{
    if (!_selected)
        return;
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(theme->tokens().selectedRowColor()));
    painter.fillRect(QRect(0, 0, barWidth, height()), theme->color(SchemeRole::primary));
}

void CiSelectionTile::mouseReleaseEvent(QMouseEvent *event)
{
    // A click counts on release inside the row, so dragging off before letting go cancels it. No
    // member is touched after _onTap() returns; keep it so, as the callback may rebuild the pane
    // that holds the tile.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
        event->accept();
        _onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

CiPaneHeading::CiPaneHeading(QString title, int count, std::optional<QString> subtitle, QWidget *parent)
    : QWidget(parent)
{
    const AppThemeRef theme = appThemeOf(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    auto *first = new QHBoxLayout;
    first->setSpacing(6);
    _title = new QLabel(title, this);
    _title->setObjectName(u"ci-heading-title"_s);
    QFont titleFont = theme->text.bodyMedium;
    titleFont.setWeight(QFont::DemiBold);
    _title->setFont(titleFont);
    first->addWidget(_title);
    _count = new QLabel(QString::number(count), this);
    _count->setObjectName(u"ci-heading-count"_s);
    _count->setFont(smaller(theme->text.bodySmall, 0.5));
    first->addWidget(_count, 0, Qt::AlignBaseline);
    first->addStretch(1);
    column->addLayout(first);
    if (subtitle) {
        _subtitle = new QLabel(*subtitle, this);
        _subtitle->setObjectName(u"ci-heading-subtitle"_s);
        _subtitle->setFont(smaller(theme->text.bodySmall, 0.5));
        column->addWidget(_subtitle);
    }
    // Last, because it needs the labels: _count must exist, while _subtitle stays null when no
    // subtitle was given.
    _applyInks();
}

void CiPaneHeading::_applyInks()
{
    const QColor ink = secondaryText(*appThemeOf(this));
    setTextInk(_count, ink);
    if (_subtitle)
        setTextInk(_subtitle, ink);
}

void CiPaneHeading::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _applyInks();
}

void CiPaneHeading::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), appThemeOf(this)->color(SchemeRole::outlineVariant));
}

CiEmptyState::CiEmptyState(QString title, QString message, AppIcon glyph, QWidget *parent)
    : QWidget(parent), _glyph(glyph)
{
    const AppThemeRef theme = appThemeOf(parent ? parent : this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget(scroll);
    inner->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // This stretch and the one after the message share the spare height and centre the block; in a
    // short pane they shrink to nothing and the area scrolls.
    column->addStretch(1);
    _icon = new QLabel(inner);
    _icon->setObjectName(u"ci-empty-glyph"_s);
    _icon->setAlignment(Qt::AlignCenter);
    column->addWidget(_icon);
    _title = new QLabel(title, inner);
    _title->setObjectName(u"ci-empty-title"_s);
    QFont titleFont = theme->text.titleMedium;
    titleFont.setWeight(QFont::DemiBold);
    _title->setFont(titleFont);
    _title->setAlignment(Qt::AlignCenter);
    _title->setWordWrap(true);
    column->addWidget(_title);
    _message = new QLabel(message, inner);
    _message->setObjectName(u"ci-empty-message"_s);
    _message->setFont(theme->text.bodySmall);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    column->addWidget(_message);
    column->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    _applyInks();
}

void CiEmptyState::_applyInks()
{
    const QColor ink = secondaryText(*appThemeOf(this));
    // The ink is baked into the pixmap, so a new theme needs a new one.
    _icon->setPixmap(appIcon(_glyph, ink).pixmap(40, 40));
    setTextInk(_message, ink);
}

void CiEmptyState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _applyInks();
}

}  // namespace quorl
