/*
 * Draws a focused field's outline with a halo around it, optionally leaving a gap in the top edge,
 * and supplies scaled, altered and hashed forms of that border.
 */
#include "shared/theme/focus_halo.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace quorl {

void FocusHaloInputBorder::paint(QPainter &painter, const QRectF &rect, double gapStart, double gapExtent,
                                 double gapPercentage) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    if (haloWidth > 0 && haloColor.alpha() > 0) {
        // A pen is centred on its path, so the halo's path lies half of both widths outside rect.
        // With side 1 and halo 2, grow is 1.5 and the halo covers 0.5 to 2.5 outside, starting
        // where the outline ends and reaching outset().
        const double grow = haloWidth / 2 + side.width / 2;
        const QRectF halo = rect.adjusted(-grow, -grow, grow, grow);
        painter.setPen(QPen(haloColor, haloWidth));
        painter.drawRoundedRect(halo, cornerRadius + grow, cornerRadius + grow);
    }
    if (side.width > 0) {
        painter.setPen(QPen(side.color, side.width));
        const double extent = gapExtent * gapPercentage;
        if (extent <= 0) {
            painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
        } else {
            // The outline without the gap on its top edge.
            QPainterPath outline;
            outline.addRoundedRect(rect, cornerRadius, cornerRadius);
            // With gapStart 12, extent 40 and padding 4, the gap runs from 8 to 56 past the left
            // edge.
            const double start = rect.left() + gapStart - gapPadding;
            const QRectF gap(start, rect.top() - side.width, extent + 2 * gapPadding, 2 * side.width);
            QPainterPath cut;
            cut.addRect(gap);
            QPainterPath everything;
            // Grown by the side width, so the clip keeps the outer half of the stroke.
            everything.addRect(rect.adjusted(-side.width, -side.width, side.width, side.width));
            painter.setClipPath(everything.subtracted(cut));
            painter.drawPath(outline);
        }
    }
    painter.restore();
}

// gapPadding and both colours stay unscaled.
FocusHaloInputBorder FocusHaloInputBorder::scale(double t) const
{
    FocusHaloInputBorder scaled = *this;
    scaled.side.width = side.width * t;
    scaled.cornerRadius = cornerRadius * t;
    scaled.haloWidth = haloWidth * t;
    return scaled;
}

FocusHaloInputBorder FocusHaloInputBorder::copyWith(std::optional<OutlineSide> newSide) const
{
    FocusHaloInputBorder copy = *this;
    if (newSide)
        copy.side = *newSide;
    return copy;
}

// Mixes the same fields operator== compares, so equal borders hash alike.
size_t qHash(const FocusHaloInputBorder &border, size_t seed)
{
    return qHashMulti(seed, border.side.color.rgba(), border.side.width, border.cornerRadius, border.gapPadding,
                      border.haloColor.rgba(), border.haloWidth);
}

}  // namespace quorl
