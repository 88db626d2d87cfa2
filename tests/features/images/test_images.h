#pragma once

// Small decoded images and pairs for the comparison tests.

#include "core/images/image_pair.h"

#include <QImage>
#include <QRect>

#include <memory>
#include <optional>

namespace quorl::test {

// A width × height image in one colour, with an optional white patch.
inline DecodedImage solid(int width, int height, QRgb colour, std::optional<QRect> patch = std::nullopt)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgba(colour));
    if (patch)
        for (int y = patch->top(); y <= patch->bottom(); ++y)
            for (int x = patch->left(); x <= patch->right(); ++x)
                image.setPixelColor(x, y, Qt::white);
    return DecodedImage{image, PixelPlane(image)};
}

// A pair outside the budget; its owner disposes it.
inline std::shared_ptr<ImagePair> pairOf(std::optional<DecodedImage> before, std::optional<DecodedImage> after,
                                         QString fingerprint = QStringLiteral("b:a"))
{
    return ImagePair::make(std::move(fingerprint), std::move(before), std::move(after), {});
}

}  // namespace quorl::test
