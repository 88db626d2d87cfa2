#pragma once

// The drawing of an image comparison: ReviewPainter paints the view's canvas (background, the
// panes of the mode, the swipe divider), ImageRender draws one layer (one mode or one side) in
// image pixels, and imageAlignment gives the near-divider shifts of the side-by-side panes.
// Nothing here keeps state between calls; the images belong to the pair's owner.

#include "core/images/image_pair.h"
#include "core/images/review_preferences.h"

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class QPainter;
class QRectF;

namespace quorl {

// The fixed colours of the canvas, the same in light and dark appearance.
namespace reviewColours {
inline constexpr QRgb light = 0xFFEEEEEE;
inline constexpr QRgb dark = 0xFF20242B;
inline constexpr QRgb square = 0xFF343943;
inline constexpr QRgb divider = 0xFF75DCCE;
}  // namespace reviewColours

// The gap between the two side-by-side panes, in view pixels.
inline constexpr double sideBySideGap = 24;

// The shifts of the after pane and of the before pane, in view pixels, that put the two images
// against the divider when the canvas fits its pane.
std::pair<double, double> imageAlignment(bool nearDivider, double beforeWidth, double paneWidth, double canvasWidth,
                                         double zoom);

enum class ImageFiltering { none, low };

// One comparison layer drawn with the canvas origin at the comparison's top left, in image pixels.
struct ImageRender {
    const ImagePair *pair = nullptr;
    ReviewMode mode = ReviewMode::before;
    QSizeF size;
    bool scaleToWidth = false;
    bool highlight = false;
    bool blinkAfter = false;
    double intensity = 0.55;
    double amount = 0.5;
    std::optional<double> dividerWidth;
    const QImage *mask = nullptr;
    ImageFiltering filtering = ImageFiltering::none;

    // StateError "Select a side before rendering an image layer" for side by side.
    void paint(QPainter &canvas) const;
};

// The canvas of one view build.
struct ReviewPainter {
    std::shared_ptr<ImagePair> pair;
    ReviewMode mode = ReviewMode::sideBySide;
    bool logical = false;
    bool highlight = false;
    bool blinkAfter = false;
    bool nearDivider = false;
    QString background = QStringLiteral("Checkerboard");
    double amount = 0.5;
    double zoom = 1;
    double intensity = 0.55;
    QPointF pan;
    QSizeF unit;
    // Shared with the view, which replaces it rather than changing it.
    std::shared_ptr<const QImage> mask;

    void paint(QPainter &canvas, QSizeF size) const;
    bool shouldRepaint(const ReviewPainter &previous) const;

private:
    void _inPane(QPainter &canvas, const QRectF &pane, ReviewMode layer, double shift) const;
};

}  // namespace quorl
