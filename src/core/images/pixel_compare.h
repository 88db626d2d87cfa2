#pragma once

// The pixel-by-pixel comparison of two versions on their own pixels (no scaling, no colour
// conversion), both anchored at the top left corner of a canvas of the larger width by the larger
// height. A pixel inside exactly one version is changed; a pixel inside both is changed when one
// of its red, green, blue and alpha values differs by more than the tolerance; a pixel inside
// neither is not compared. Values are straight RGBA, so a pixel transparent in both versions whose
// colour differs is changed.

#include "core/images/image_budget.h"
#include "core/images/image_pair.h"

#include <QByteArrayView>
#include <QImage>
#include <QRect>

#include <memory>
#include <optional>

namespace quorl {

// A changed pixel in the mask: red 255, green 82, blue 158, alpha 255; all others are 0, 0, 0, 0.
inline constexpr uchar pixelMaskColour[4] = {255, 82, 158, 255};

// The highlight mask of a comparison: canvas width × height × 4 bytes of RGBA, rows from top to
// bottom. Copies share the bytes, which hold their share of the image budget (when the comparison
// ran as ImageService::compare) until the last copy, and the last maskImage over them, is gone.
class PixelMask {
public:
    PixelMask() = default;
    QByteArrayView bytes() const;
    bool isEmpty() const { return bytes().isEmpty(); }

    struct Buffer;

private:
    friend class PixelMaskAccess;
    std::shared_ptr<const Buffer> _buffer;
};

struct PixelResult {
    // The canvas.
    int width = 0;
    int height = 0;
    qint64 changed = 0;
    // Canvas pixels inside at least one of the two versions.
    qint64 compared = 0;
    PixelMask mask;
    // The smallest box around every changed pixel, in canvas pixels; none when nothing changed.
    std::optional<QRect> bounds;
};

// The comparison; a missing plane is an absent side. StateError "Comparison exceeds 16 million
// pixels or 16,384 pixels per side." for a larger canvas. Rows are split across the background
// pool's threads; call it from a worker, never from the UI thread.
PixelResult comparePixels(const std::optional<PixelPlane> &before, const std::optional<PixelPlane> &after,
                          int tolerance);

// The mask as a toolkit image of the canvas size (Format_RGBA8888) that shares the mask's bytes;
// a null image for an empty canvas.
QImage maskImage(const PixelResult &result);

namespace detail {
// comparePixels without the canvas limit; hold (if any) stays with the mask. For ImageService and
// the benchmarks.
PixelResult comparePixelsUnchecked(const std::optional<PixelPlane> &before, const std::optional<PixelPlane> &after,
                                   int tolerance, ImageBudget::Hold hold = {});
}  // namespace detail

}  // namespace quorl
