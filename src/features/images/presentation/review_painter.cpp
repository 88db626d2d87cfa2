/*
 * Draws two versions of an image on a canvas in the chosen review mode. ReviewPainter::paint fills
 * the background and calls _inPane once for the whole canvas, or twice for side by side; _inPane
 * applies clip, pan and zoom, then lets an ImageRender draw the layer. Code under ImageRender
 * works in unzoomed image units, while pan, panes and the dividers drawn by ReviewPainter are in
 * canvas units, so a value must be multiplied by the zoom when it crosses over.
 */
#include "features/images/presentation/review_painter.h"

#include "core/state/errors.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

void drawImage(QPainter &canvas, const std::optional<DecodedImage> &side, const ImageRender &render,
               double opacity = 1)
{
    // An absent version draws nothing and leaves the background visible.
    if (!side || side->image.isNull())
        return;
    const double w = side->plane.width;
    const double h = side->plane.height;
    // One factor serves both axes, so the proportions hold: a 400 × 300 plane in a render 800 wide
    // gets 2 and is drawn 800 × 600. A zero width falls back to 1 instead of dividing by zero.
    const double s = render.scaleToWidth && w > 0 ? render.size.width() / w : 1;
    canvas.save();
    canvas.setOpacity(opacity);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, render.filtering == ImageFiltering::low);
    canvas.drawImage(QRectF(0, 0, w * s, h * s), side->image);
    canvas.restore();
}

void markMask(QPainter &canvas, const QImage *mask, double opacity)
{
    if (!mask || mask->isNull())
        return;
    canvas.save();
    canvas.setOpacity(opacity);
    // No smoothing, so the marks keep hard pixel edges when zoomed in.
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    canvas.drawImage(QPointF(0, 0), *mask);
    canvas.restore();
}

}  // namespace

// Gives the extra horizontal shifts that bring both images up against the divider, the after side
// first and the before side second. For a pane of 500, a canvas of 300, a before width of 200 and
// zoom 1, m is 100 and the result is {-100, 200}. With a centring pan of 100, after starts at 0 of
// its pane and before spans 300 to 500 of its own.
std::pair<double, double> imageAlignment(bool nearDivider, double beforeWidth, double paneWidth, double canvasWidth,
                                         double zoom)
{
    if (!nearDivider)
        return {0, 0};
    const double s = canvasWidth * zoom;
    // An image wider than the pane is placed by the pan alone. The tolerance lets one that fits
    // exactly, bar rounding, still count as fitting.
    if (s > paneWidth + 0.01)
        return {0, 0};
    const double m = (paneWidth - s) / 2;
    return {-m, paneWidth - beforeWidth * zoom - m};
}

void ImageRender::paint(QPainter &canvas) const
{
    if (mode == ReviewMode::sideBySide)
        throw StateError(QStringLiteral("Select a side before rendering an image layer"));
    // Gives the references below something to bind to when there is no pair, without copying a
    // decoded image.
    static const std::optional<DecodedImage> none;
    const std::optional<DecodedImage> &before = pair ? pair->before() : none;
    const std::optional<DecodedImage> &after = pair ? pair->after() : none;
    const double w = size.width();
    const double h = size.height();
    switch (mode) {
    case ReviewMode::swipe: {
        // The clips meet at the split: amount 0.25 of a width of 800 shows before on 0 to 200 and
        // after on 200 to 800.
        const double split = amount * w;
        canvas.save();
        canvas.setClipRect(QRectF(0, 0, split, h), Qt::IntersectClip);
        drawImage(canvas, before, *this);
        canvas.restore();
        canvas.save();
        canvas.setClipRect(QRectF(split, 0, w - split, h), Qt::IntersectClip);
        drawImage(canvas, after, *this);
        canvas.restore();
        if (dividerWidth) {
            canvas.save();
            canvas.setPen(QPen(QColor::fromRgba(reviewColours::divider), *dividerWidth));
            canvas.drawLine(QPointF(split, 0), QPointF(split, h));
            canvas.restore();
        }
        break;
    }
    case ReviewMode::overlay:
        drawImage(canvas, before, *this);
        // The amount is the opacity of the upper image: at 0 only before shows, at 1 after is
        // drawn in full over it.
        drawImage(canvas, after, *this, amount);
        break;
    case ReviewMode::pixelDiff:
        // Faded so that the mask stands out; without an after version, before serves as the
        // backdrop.
        drawImage(canvas, after ? after : before, *this, 0.3);
        markMask(canvas, mask, 1);
        break;
    case ReviewMode::before:
        drawImage(canvas, before, *this);
        break;
    case ReviewMode::after:
        drawImage(canvas, after, *this);
        if (highlight)
            markMask(canvas, mask, intensity);
        break;
    case ReviewMode::blink:
        drawImage(canvas, blinkAfter ? after : before, *this);
        break;
    case ReviewMode::sideBySide:
        break;
    }
}

void ReviewPainter::_inPane(QPainter &canvas, const QRectF &pane, ReviewMode layer, double shift) const
{
    canvas.save();
    canvas.setClipRect(pane, Qt::IntersectClip);
    // Translating before scaling keeps pan and shift out of the zoom: image x lands at pane.left()
    // + pan.x() + shift + x * zoom.
    canvas.translate(pane.left() + pan.x() + shift, pane.top() + pan.y());
    canvas.scale(zoom, zoom);
    ImageRender render;
    render.pair = pair.get();
    render.mode = layer;
    render.size = unit;
    render.scaleToWidth = logical;
    render.highlight = highlight;
    render.blinkAfter = blinkAfter;
    render.intensity = intensity;
    render.amount = amount;
    render.mask = mask.get();
    // From 100% up pixels stay sharp for inspection; below that smoothing softens the shrinking.
    render.filtering = zoom >= 1 ? ImageFiltering::none : ImageFiltering::low;
    render.paint(canvas);
    canvas.restore();
}

void ReviewPainter::paint(QPainter &canvas, QSizeF size) const
{
    const double width = size.width();
    const double height = size.height();
    canvas.fillRect(QRectF(0, 0, width, height),
                    QColor::fromRgba(background == u"Light" ? reviewColours::light : reviewColours::dark));
    if (background == u"Checkerboard") {
        const QColor square = QColor::fromRgba(reviewColours::square);
        for (int y = 0; y < height; y += 20)
            for (int x = (y / 20) % 2 == 0 ? 0 : 20; x < width; x += 40)
                canvas.fillRect(QRectF(x, y, 20, 20), square);
    }
    if (mode != ReviewMode::sideBySide) {
        _inPane(canvas, QRectF(0, 0, width, height), mode, 0);
        if (mode == ReviewMode::swipe) {
            // Repeats the split of the swipe layer in canvas units, so the line stays 2 wide at
            // any zoom. Pan 10, width 800, amount 0.25 and zoom 2 give 410.
            const double x = pan.x() + unit.width() * amount * zoom;
            canvas.save();
            canvas.setPen(QPen(QColor::fromRgba(reviewColours::divider), 2));
            canvas.drawLine(QPointF(x, 0), QPointF(x, height));
            canvas.restore();
        }
        return;
    }
    const double p = std::max(1.0, (width - sideBySideGap) / 2);
    // Must equal the width drawImage gives the before side: the shared unit width when scaling,
    // else the plane's own width.
    const double b = logical ? unit.width() : (pair && pair->before() ? pair->before()->plane.width : 0);
    const auto [afterShift, beforeShift] = imageAlignment(nearDivider, b, p, unit.width(), zoom);
    ReviewPainter beforeSide = *this;
    beforeSide.highlight = false;
    beforeSide._inPane(canvas, QRectF(0, 0, p, height), ReviewMode::before, beforeShift);
    _inPane(canvas, QRectF(p + sideBySideGap, 0, p, height), ReviewMode::after, afterShift);
    // Painted last and always dark, so the gap covers the chosen background between the panes.
    canvas.fillRect(QRectF(p, 0, sideBySideGap, height), QColor::fromRgba(reviewColours::dark));
}

// The pair is compared by pointer, so a change inside the same pair goes unnoticed. A new field
// that affects drawing has to be added here too.
bool ReviewPainter::shouldRepaint(const ReviewPainter &previous) const
{
    return pair != previous.pair || mask != previous.mask || mode != previous.mode || logical != previous.logical ||
           nearDivider != previous.nearDivider || highlight != previous.highlight ||
           blinkAfter != previous.blinkAfter || background != previous.background || !(amount == previous.amount) ||
           !(zoom == previous.zoom) || !(intensity == previous.intensity) || pan != previous.pan ||
           unit.width() != previous.unit.width() || unit.height() != previous.unit.height();
}

}  // namespace quorl
