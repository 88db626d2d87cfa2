/*
 * Sizes and paints the toolbar's buttons and its zoom percent field, taking colours from the theme
 * at each paint. A button's size hint and its painting measure the label with the same function,
 * so the space asked for matches what is drawn. Setters that change the label or icon therefore
 * ask for a new layout as well as a repaint.
 */
#include "features/images/presentation/review_controls.h"

#include "core/theme/app_theme_tokens.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

namespace quorl {

QFont reviewControlFont() { return appTextFont(13, QFont::Medium); }

double reviewLabelWidth(const QString &text) { return QFontMetricsF(reviewControlFont()).horizontalAdvance(text); }

ReviewButton::ReviewButton(const QString &key, const QString &text, std::optional<AppIcon> icon, const QString &tooltip,
                           QWidget *parent)
    : QAbstractButton(parent), _icon(icon)
{
    setObjectName(key);
    setText(text);
    setFont(reviewControlFont());
    // The checked flag stores the selected state; on a button that is not checkable, setChecked
    // would do nothing.
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    // Repaints when the pointer enters or leaves, which the hover fill in paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    setTip(tooltip);
}

void ReviewButton::setSelected(bool selected)
{
    if (selected != isChecked())
        setChecked(selected);
}

void ReviewButton::setLabel(const QString &label)
{
    if (label == text())
        return;
    setText(label);
    // The size hint follows the text, and an empty label switches the button to its compact
    // square.
    updateGeometry();
    update();
}

void ReviewButton::setGlyph(std::optional<AppIcon> icon)
{
    if (icon == _icon)
        return;
    _icon = icon;
    updateGeometry();
    update();
}

void ReviewButton::setTip(const QString &tooltip)
{
    // An empty tip must not return early: the constructor's first call would match the still empty
    // tooltip and leave the accessible name unset.
    if (toolTip() == tooltip && !tooltip.isEmpty())
        return;
    setAppTooltip(this, tooltip);
    setAccessibleName(tooltip.isEmpty() ? text() : tooltip);
}

QSize ReviewButton::sizeHint() const
{
    if (isCompact())
        return {32, 32};
    const double icon = _icon ? 16 + 4 : 0;
    // Label, icon with its 4 px gap, and 16 px of padding, rounded up, but at least 34. A 40.2 px
    // label with an icon gives 76.2, so 77; a 10 px label alone gives 26, so 34.
    return {std::max(34, int(std::ceil(reviewLabelWidth(text()) + icon + 16))), 32};
}

void ReviewButton::focusInEvent(QFocusEvent *event)
{
    // Recorded before the base class handles the event, so the repaint already knows whether to
    // draw the ring. Focus gained by other means draws none.
    _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ReviewButton::focusOutEvent(QFocusEvent *event)
{
    _keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void ReviewButton::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    const AppThemeTokens tokens = theme->tokens();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    // Layers go from back to front: selection, then press or hover, then the focus ring, then icon
    // and label.
    if (isChecked())
        painter.fillPath(shape, toQColor(tokens.selectedRowColor()));
    if (isEnabled() && (isDown() || underMouse()))
        painter.fillPath(shape, isDown() ? theme->look.pressed : theme->look.hover);
    if (hasFocus() && _keyboardFocus) {
        painter.setPen(QPen(theme->look.focusHalo, 2));
        painter.drawPath(shape);
    }
    QColor ink = isChecked() ? theme->color(SchemeRole::onSecondaryContainer) : theme->color(SchemeRole::onSurfaceVariant);
    if (!isEnabled())
        ink = theme->disabledColor();
    if (isCompact()) {
        if (_icon)
            paintAppIcon(painter, QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), *_icon, ink);
        return;
    }
    const double labelWidth = reviewLabelWidth(text());
    const double iconWidth = _icon ? 16 + 4 : 0;
    // Centres icon and label as one block: in a 77 px button, a 40 px label with an icon starts at
    // 8.5 and its text at 28.5.
    double x = (width() - labelWidth - iconWidth) / 2;
    if (_icon) {
        paintAppIcon(painter, QRectF(x, height() / 2.0 - 8, 16, 16), *_icon, ink);
        x += iconWidth;
    }
    painter.setFont(font());
    painter.setPen(ink);
    // One pixel more than measured, so that rounding does not clip the last letter.
    painter.drawText(QRectF(x, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

ReviewPercentField::ReviewPercentField(QWidget *parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A hint to the input method; no typed character is filtered.
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    const QFontMetrics metrics(appTextFont(12));
    // Keeps typed text clear of the "%"; paintEvent reads this margin back as the width of the
    // suffix.
    setTextMargins(0, 0, metrics.horizontalAdvance(QStringLiteral("%")) + 2, 0);
    setFont(appTextFont(12));
}

void ReviewPercentField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    emit focusChanged(true);
}

void ReviewPercentField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    emit focusChanged(false);
}

// Draws the "%" over the finished line edit. It is never part of text(), so whoever reads the
// field gets only what was typed.
void ReviewPercentField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(toQColor(theme->tokens().secondaryTextColor()));
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const int suffix = textMargins().right();
    // right() is the last pixel inside the rectangle, hence the + 1: with right 59 and a 14 px
    // suffix, the box covers 46 to 59.
    painter.drawText(QRect(contents.right() - suffix + 1, contents.top(), suffix, contents.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%"));
}

}  // namespace quorl
