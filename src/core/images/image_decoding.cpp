/*
 * Turns the bytes of one image version into straight RGBA in two steps. readImageHeader settles
 * the kind, format and size and refuses what is beyond the limits; decodeImage then needs that
 * same header along with the same bytes, and holds the pixels to the size it promised. SVG text
 * travels inside the header, while raster bytes are opened again for the second step.
 */
#include "core/images/image_decoding.h"

#include "core/git/git_failure.h"
#include "core/images/svg_check.h"
#include "core/images/svg_render.h"
#include "core/storage/crypto.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

const QString tooLarge = u"Image exceeds 16 million pixels or 16,384 pixels per side."_s;

bool allowedRasterFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "webp" || format == "gif" || format == "bmp";
}

QString readerError(const QImageReader &reader)
{
    QString text = reader.errorString().trimmed();
    if (text.isEmpty())
        text = u"Unknown error"_s;
    if (!text.endsWith(u'.'))
        text += u'.';
    return u"The image could not be decoded: "_s + text;
}

// One side of an SVG's intrinsic size in whole pixels, or 0 when it cannot be one.
int svgSide(double value)
{
    // The negated test also catches NaN, which gives 0. A side above the limit becomes 16,385, so
    // that checkImageSize refuses it and no huge double is converted to int. Fractions round up:
    // 10.2 becomes 11.
    if (!(value > 0) || value > maximumImageSide)
        return value > maximumImageSide ? maximumImageSide + 1 : 0;
    return int(std::ceil(value));
}

}  // namespace

bool isLfsPointer(QByteArrayView bytes)
{
    const QString head = QString::fromUtf8(bytes.first(std::min<qsizetype>(bytes.size(), 128)));
    return head.startsWith(u"version https://git-lfs.github.com/spec/v1"_s);
}

QString pairFingerprint(const std::optional<QByteArray> &before, const std::optional<QByteArray> &after)
{
    const auto side = [](const std::optional<QByteArray> &bytes) {
        // An absent side differs from an empty file, which has a hash of its own.
        return bytes ? QString::fromLatin1(Digest::sha256(*bytes).toHex()) : u"absent"_s;
    };
    return side(before) + u':' + side(after);
}

void checkImageSize(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0 || size.width() > maximumImageSide || size.height() > maximumImageSide
        || qint64(size.width()) * size.height() > maximumImagePixels)
        throw GitFailure(tooLarge);
}

void checkCanvas(std::optional<QSize> before, std::optional<QSize> after)
{
    const QSize b = before.value_or(QSize(0, 0));
    const QSize a = after.value_or(QSize(0, 0));
    // Two images that pass checkImageSize can still fail together: 16,000 × 1,000 against 1,000 ×
    // 16,000 needs a canvas of 16,000 × 16,000.
    if (qint64(std::max(b.width(), a.width())) * std::max(b.height(), a.height()) > maximumImagePixels)
        throw GitFailure(u"Combined comparison area exceeds 16 million pixels."_s);
}

ImageHeader readImageHeader(QByteArray bytes, const QString &fileName)
{
    if (isLfsPointer(bytes))
        throw GitFailure(u"This version is a Git LFS pointer. Fetch its contents with your Git LFS workflow; quorl does "
                         "not download LFS automatically."_s);
    ImageHeader header;
    if (fileName.endsWith(u".svg"_s, Qt::CaseInsensitive)) {
        header.svg = true;
        // decodeImage renders this validated text and not the original bytes, so what was checked
        // is what gets drawn.
        header.svgText = validateSvg(bytes).toUtf8();
        const SvgPicture picture(header.svgText);
        const QSizeF size = picture.intrinsicSize();
        header.size = QSize(svgSide(size.width()), svgSide(size.height()));
        checkImageSize(header.size);
        return header;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    header.format = QImageReader::imageFormat(&buffer);
    if (!allowedRasterFormat(header.format))
        throw GitFailure(u"Unsupported image format. Image review shows PNG, JPEG, WebP, GIF, BMP and SVG files."_s);
    buffer.seek(0);
    QImageReader reader(&buffer, header.format);
    // Keeps the reader to the format that has just passed the allowed list. Without
    // auto-transform, an EXIF rotation cannot swap width and height between the header and the
    // decoded image.
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    header.size = reader.size();
    if (!header.size.isValid())
        throw GitFailure(readerError(reader));
    checkImageSize(header.size);
    // The cost of the reader's own image beside the RGBA result: nothing when it is already
    // RGBA8888, 8 bytes a pixel when the reader cannot name its format, else the bits rounded up
    // to whole bytes, so 24 bits count 3 and 1 bit counts 1.
    const QImage::Format native = reader.imageFormat();
    if (native == QImage::Format_RGBA8888)
        header.transientBytesPerPixel = 0;
    else if (native == QImage::Format_Invalid)
        header.transientBytesPerPixel = 8;
    else
        header.transientBytesPerPixel = std::max(1, (QImage::toPixelFormat(native).bitsPerPixel() + 7) / 8);
    return header;
}

DecodedImage decodeImage(QByteArray bytes, const ImageHeader &header)
{
    QImage rgba;
    if (header.svg) {
        const SvgPicture picture(header.svgText);
        rgba = picture.render(header.size);
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, header.format);
        reader.setDecideFormatFromContent(false);
        reader.setAutoTransform(false);
        QImage decoded;
        // Compared before read, so that a mismatch is refused before any pixels are decoded; the
        // second check covers a reader that delivers another size than it announced.
        if (reader.size() != header.size)
            throw GitFailure(u"The image's size does not match its header."_s);
        if (!reader.read(&decoded))
            throw GitFailure(readerError(reader));
        if (decoded.size() != header.size)
            throw GitFailure(u"The image's size does not match its header."_s);
        rgba = std::move(decoded).convertToFormat(QImage::Format_RGBA8888);
        // The decoded image was valid, so a null result here is treated as a failed allocation.
        if (rgba.isNull())
            throw std::bad_alloc();
    }
    DecodedImage image;
    // The plane has to be built first, because the next line moves rgba away.
    image.plane = PixelPlane(rgba);
    image.image = std::move(rgba);
    return image;
}

}  // namespace quorl
