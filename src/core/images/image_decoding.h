#pragma once

// Reading one version of an image: the Git LFS pointer test, the header (format and size, checked
// against the limits before any pixel exists) and the full decode into straight RGBA. PNG, JPEG,
// WebP, GIF and BMP go through the toolkit's readers, judged by their content; a file whose name
// ends in ".svg" goes through validateSvg and the SVG renderer. Everything here is pure and meant
// for a worker.

#include "core/images/image_pair.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace quorl {

inline constexpr int maximumImageSide = 16'384;
inline constexpr qint64 maximumImagePixels = 16'000'000;

// Whether the bytes begin like a Git LFS pointer file (its version 1 first line).
bool isLfsPointer(QByteArrayView bytes);

// A side's text is the lower-case hexadecimal SHA-256 of its bytes, or "absent"; the fingerprint
// is the before side's text, ":" and the after side's.
QString pairFingerprint(const std::optional<QByteArray> &before, const std::optional<QByteArray> &after);

// GitFailure "Image exceeds 16 million pixels or 16,384 pixels per side." unless both sides are
// 1 to 16,384 and the area at most 16,000,000.
void checkImageSize(QSize size);
// GitFailure "Combined comparison area exceeds 16 million pixels." when the larger width by the
// larger height (an absent side counts 0 × 0) exceeds 16,000,000 pixels.
void checkCanvas(std::optional<QSize> before, std::optional<QSize> after);

// What the header of one version says, read without decoding its pixels.
struct ImageHeader {
    QSize size;
    bool svg = false;
    // The toolkit's format name ("png", "jpeg", ...) of a raster image.
    QByteArray format;
    // The validated text of an SVG, as UTF-8.
    QByteArray svgText;
    // Besides the 4 bytes a pixel of the result, what decoding holds for a while: the reader's own
    // image before it becomes straight RGBA.
    int transientBytesPerPixel = 0;
};

// The header of one version named fileName (only its ".svg" ending counts). Refuses, with
// GitFailure, a Git LFS pointer, an SVG that validateSvg refuses, a format other than the five
// raster formats, and a size beyond checkImageSize; the reader's or renderer's own error passes on.
ImageHeader readImageHeader(QByteArray bytes, const QString &fileName);

// The first frame at full size as straight RGBA, exactly header.size (a reader that delivers
// another size is refused).
DecodedImage decodeImage(QByteArray bytes, const ImageHeader &header);

}  // namespace quorl
