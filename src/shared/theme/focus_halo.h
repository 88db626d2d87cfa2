#pragma once

// The border of a focused text field: a 1 px outline with a halo drawn just outside it.

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace quorl {

struct OutlineSide {
    QColor color;
    double width = 1;

    bool operator==(const OutlineSide &) const = default;
};

struct FocusHaloInputBorder {
    OutlineSide side;
    double cornerRadius = 8;
    double gapPadding = 4;
    QColor haloColor;
    double haloWidth = 2;

    // The halo around rect grown by haloWidth / 2 + side width / 2, then the outline itself; the
    // outline leaves out the gap (for a floating label) from gapStart along the top edge.
    void paint(QPainter &painter, const QRectF &rect, double gapStart = 0, double gapExtent = 0,
               double gapPercentage = 0) const;
    FocusHaloInputBorder scale(double t) const;
    FocusHaloInputBorder copyWith(std::optional<OutlineSide> newSide) const;
    // How far the halo reaches outside rect.
    double outset() const { return haloWidth + side.width / 2; }

    bool operator==(const FocusHaloInputBorder &other) const
    {
        return side == other.side && cornerRadius == other.cornerRadius && gapPadding == other.gapPadding &&
               haloColor == other.haloColor && haloWidth == other.haloWidth;
    }
};

size_t qHash(const FocusHaloInputBorder &border, size_t seed = 0);

}  // namespace quorl
