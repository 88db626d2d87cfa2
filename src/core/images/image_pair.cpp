/*
 * Pixel bytes are wrapped here, not copied, and their lifetime is tied to the pair that owns them.
 * A pair takes over the decoded images and their budget holds when it is made. It frees both
 * together, and only after the owner has called dispose() and every retain() callback has run, in
 * either order.
 */
#include "core/images/image_pair.h"

#include "core/state/errors.h"

namespace quorl {

using namespace Qt::StringLiterals;

PixelPlane::PixelPlane(QImage image) : width(image.width()), height(image.height()), _image(std::move(image))
{
    // The sizes are read before the move because width and height are declared ahead of _image. A
    // null image passes and gives an empty plane.
    if (!_image.isNull() && _image.format() != QImage::Format_RGBA8888)
        throw StateError(u"A pixel plane needs straight RGBA pixels."_s);
}

PixelPlane PixelPlane::fromRgba(int width, int height, QByteArray rgba)
{
    if (width < 0 || height < 0 || rgba.size() != qsizetype(width) * height * 4)
        throw StateError(u"The pixel bytes do not match the plane's size."_s);
    PixelPlane plane;
    plane.width = width;
    plane.height = height;
    // A plane without area keeps its sizes but has no image, so rgba() is empty.
    if (width == 0 || height == 0)
        return plane;
    const auto *data = reinterpret_cast<const uchar *>(rgba.constData());
    // Moving a QByteArray leaves its bytes at the same address, so data stays valid. The last
    // QImage sharing them deletes the array through the cleanup function.
    auto *kept = new QByteArray(std::move(rgba));
    plane._image = QImage(data, width, height, qsizetype(width) * 4, QImage::Format_RGBA8888,
                          [](void *bytes) { delete static_cast<QByteArray *>(bytes); }, kept);
    return plane;
}

QByteArrayView PixelPlane::rgba() const
{
    if (_image.isNull())
        return {};
    return QByteArrayView(reinterpret_cast<const char *>(_image.constBits()), _image.sizeInBytes());
}

QSize ImagePair::canvas() const
{
    const QSize b = _before ? _before->size() : QSize(0, 0);
    const QSize a = _after ? _after->size() : QSize(0, 0);
    return QSize(std::max(b.width(), a.width()), std::max(b.height(), a.height()));
}

std::function<void()> ImagePair::retain()
{
    if (_disposed)
        throw StateError(u"The image pair is disposed"_s);
    ++_retains;
    // Copies of the callback share this flag, so calling two copies still lowers the count once.
    auto done = std::make_shared<bool>(false);
    return [pair = shared_from_this(), done] {
        if (*done)
            return;
        *done = true;
        --pair->_retains;
        pair->_disposeIfUnused();
    };
}

void ImagePair::dispose()
{
    _released = true;
    _disposeIfUnused();
}

void ImagePair::_disposeIfUnused()
{
    if (!_released || _retains > 0 || _disposed)
        return;
    _disposed = true;
    if (_before)
        _before->dispose();
    if (_after)
        _after->dispose();
    _holds.clear();
}

std::shared_ptr<ImagePair> ImagePair::make(QString fingerprint, std::optional<DecodedImage> before,
                                           std::optional<DecodedImage> after, std::vector<ImageBudget::Hold> holds)
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<ImagePair> pair(new ImagePair());
    pair->_fingerprint = std::move(fingerprint);
    pair->_before = std::move(before);
    pair->_after = std::move(after);
    for (const ImageBudget::Hold &hold : holds)
        pair->_bytes += hold.bytes();
    pair->_holds = std::move(holds);
    return pair;
}

}  // namespace quorl
