/*
 * Parses an SVG with librsvg, reports its size and draws it into a QImage through cairo. The cairo
 * surface is laid directly over the image's memory, so no pixels are copied; the finished pixels
 * are then converted in place from cairo's format to the one the image declares. The C objects are
 * released by hand on both the success and the failure path, and librsvg errors become GitFailure.
 */
#include "core/images/svg_render.h"

#include "core/git/git_failure.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <librsvg/rsvg.h>

#include <new>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

// Takes ownership of the error and frees it, so the caller must not use it again. A missing or
// blank message gives the fallback.
QString takeMessage(GError *error, const QString &fallback)
{
    if (!error)
        return fallback;
    const QString message = QString::fromUtf8(error->message).trimmed();
    g_error_free(error);
    return message.isEmpty() ? fallback : message;
}

// cairo's premultiplied native-endian ARGB words turned, in place, into straight R, G, B, A bytes.
void toStraightRgba(uchar *pixels, qsizetype count)
{
    auto *words = reinterpret_cast<quint32 *>(pixels);
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 word = words[i];
        const uint a = word >> 24;
        uint r = (word >> 16) & 0xff;
        uint g = (word >> 8) & 0xff;
        uint b = word & 0xff;
        if (a == 0) {
            r = g = b = 0;
        } else if (a < 255) {
            // Division by alpha, rounded to nearest: red 64 at alpha 128 gives (64 * 255 + 64) /
            // 128 = 128. The cap matters when a colour exceeds its alpha: 130 at alpha 128 would
            // give 259.
            r = std::min(255u, (r * 255 + a / 2) / a);
            g = std::min(255u, (g * 255 + a / 2) / a);
            b = std::min(255u, (b * 255 + a / 2) / a);
        }
        // These four bytes are the word just read, so they may be overwritten only after all
        // channels are taken out of it.
        uchar *out = pixels + 4 * i;
        out[0] = uchar(r);
        out[1] = uchar(g);
        out[2] = uchar(b);
        out[3] = uchar(a);
    }
}

}  // namespace

struct SvgPicture::Handle {
    RsvgHandle *handle = nullptr;
    ~Handle()
    {
        // The pointer is still null when parsing failed and the constructor threw.
        if (handle)
            g_object_unref(handle);
    }
};

SvgPicture::SvgPicture(const QByteArray &utf8) : _handle(std::make_unique<Handle>())
{
    GError *error = nullptr;
    _handle->handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(utf8.constData()),
                                                gsize(utf8.size()), &error);
    if (!_handle->handle)
        throw GitFailure(takeMessage(error, u"The SVG renderer could not read this document."_s));
    if (error)
        g_error_free(error);
    // Set before any size is asked for or anything is drawn, since it fixes how physical units
    // turn into pixels: 1in is 96 pixels.
    rsvg_handle_set_dpi(_handle->handle, 96.0);
}

// Defined here because Handle is incomplete in the header, and unique_ptr needs the full type to
// delete it.
SvgPicture::~SvgPicture() = default;

QSizeF SvgPicture::intrinsicSize() const
{
    double width = 0;
    double height = 0;
    // Fails when the size has no fixed pixel value, such as a width of 100%; a view box of 24 by
    // 16 then gives 24 × 16.
    if (rsvg_handle_get_intrinsic_size_in_pixels(_handle->handle, &width, &height))
        return QSizeF(width, height);
    gboolean hasWidth = false;
    gboolean hasHeight = false;
    gboolean hasViewBox = false;
    RsvgLength widthLength{};
    RsvgLength heightLength{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(_handle->handle, &hasWidth, &widthLength, &hasHeight, &heightLength,
                                         &hasViewBox, &viewBox);
    if (hasViewBox)
        return QSizeF(viewBox.width, viewBox.height);
    return QSizeF(0, 0);
}

QImage SvgPicture::render(QSize size) const
{
    QImage image(size, QImage::Format_RGBA8888);
    if (image.isNull())
        throw std::bad_alloc();
    image.fill(Qt::transparent);
    cairo_surface_t *surface = cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, size.width(),
                                                                   size.height(), int(image.bytesPerLine()));
    cairo_t *context = cairo_create(surface);
    // The document at its own size from the top left corner, not stretched to whole pixels.
    QSizeF own = intrinsicSize();
    // Without a usable size of its own, the document is given the whole image as its viewport.
    if (!(own.width() > 0 && own.height() > 0))
        own = QSizeF(size);
    const RsvgRectangle viewport{0, 0, own.width(), own.height()};
    GError *error = nullptr;
    const bool drawn = rsvg_handle_render_document(_handle->handle, context, &viewport, &error);
    cairo_destroy(context);
    // Finishing the surface completes pending drawing before the pixels are read, and the release
    // comes before the throw below so that a failed drawing leaks nothing.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    if (!drawn)
        throw GitFailure(takeMessage(error, u"The SVG renderer could not draw this document."_s));
    if (error)
        g_error_free(error);
    // Rows of 4-byte pixels have no padding, so the image can be walked as one run of width ×
    // height pixels.
    toStraightRgba(image.bits(), qsizetype(size.width()) * size.height());
    return image;
}

}  // namespace quorl
