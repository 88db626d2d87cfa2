#pragma once

// The rounded box of a card: the card colour inside the popup border.

#include "shared/theme/app_theme_builder.h"

#include <QPainter>
#include <QWidget>

namespace quorl {

inline void paintCardBox(QPainter &painter, const QWidget *widget, qreal radius)
{
    const AppThemeRef theme = appThemeOf(widget);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme->look.popupBorder.color, theme->look.popupBorder.width));
    painter.setBrush(toQColor(theme->tokens().cardColor()));
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

}  // namespace quorl
