/*
 * Checks PNG bytes and puts them on the clipboard unchanged, so the image is decoded only as a
 * test and never encoded again. answerCopyImagePng relies on isAcceptableClipboardPng, which runs
 * the cheap tests (length, signature, header size) before the full decode.
 */
#include "shared/platform/image_clipboard_host.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Both limits count: 4000 by 4000 is exactly 16,000,000 pixels and passes, while 16,384 by 977
// keeps to the side limit but has 16,007,168 pixels and fails.
bool sizeAllowed(const QSize &size)
{
    return size.isValid() && size.width() <= maxClipboardImageSide && size.height() <= maxClipboardImageSide
           && static_cast<qint64>(size.width()) * size.height() <= maxClipboardImagePixels;
}

}  // namespace

bool isAcceptableClipboardPng(const QByteArray &png)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (png.size() > maxClipboardPngBytes || !png.startsWith(signature))
        return false;
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // The header's size first, so that an enormous image is refused before it is decoded.
    if (!sizeAllowed(reader.size()))
        return false;
    const QImage image = reader.read();
    // The size is tested again on the decoded image, so the answer does not rest on the header
    // alone.
    return !image.isNull() && sizeAllowed(image.size());
}

MethodResponse answerCopyImagePng(const ChannelValue &argument, QClipboard *clipboard)
{
    const QByteArray *png = argument.bytes();
    if (!png || !isAcceptableClipboardPng(*png))
        return MethodResponse::error(u"invalid_png"_s, u"Unable to decode the image PNG"_s);
    if (!clipboard)
        clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return MethodResponse::error(u"clipboard_write"_s, u"The system clipboard rejected the image"_s);
    const QString format = u"image/png"_s;
    auto *data = new QMimeData;
    data->setData(format, *png);
    // The clipboard takes ownership of data, so it must not be deleted or used here afterwards.
    clipboard->setMimeData(data);
    // setMimeData reports no result; reading the bytes back is how a refused write is noticed.
    const QMimeData *held = clipboard->mimeData();
    if (!held || held->data(format) != *png)
        return MethodResponse::error(u"clipboard_write"_s, u"The system clipboard rejected the image"_s);
    return MethodResponse::success();
}

}  // namespace quorl
