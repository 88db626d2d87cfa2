/*
 * Turns an image pair into PNG bytes on a background worker, either by drawing the comparison into
 * a raster image or by encoding one decoded side. The constructor retains the pair and dispose
 * gives it back once. encode checks the state and the limits on the calling thread, starts the
 * worker and awaits its outcome; after the await it reads no member.
 */
#include "features/images/presentation/image_png_copy.h"

#include "core/images/image_budget.h"
#include "core/images/image_decoding.h"
#include "core/platform/background.h"
#include "core/state/errors.h"
#include "features/images/presentation/review_painter.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <QCoroFuture>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

QSize canvasOf(const ImagePair &pair)
{
    const QSize canvas = pair.canvas();
    // The area is computed in qint64, so the check is not bound by the range of int.
    if (canvas.width() <= 0 || canvas.height() <= 0 || canvas.width() > maximumImageSide ||
        canvas.height() > maximumImageSide || qint64(canvas.width()) * canvas.height() > maximumImagePixels)
        throw StateError(u"Comparison exceeds the image export limits"_s);
    return canvas;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // An encoder that reports success but leaves no bytes counts as a failure too.
    if (image.isNull() || !writer.write(image) || bytes.isEmpty())
        throw StateError(u"Unable to encode PNG"_s);
    return bytes;
}

// The worker's own pair over the same pixels, so that nothing of the view's pair is touched off
// the UI thread.
std::shared_ptr<ImagePair> viewOf(const ImagePair &pair)
{
    return ImagePair::make(pair.fingerprint(), pair.before(), pair.after(), {});
}

}  // namespace

ImagePngCopy::ImagePngCopy(std::shared_ptr<ImagePair> pair, Options options)
    : _pair(std::move(pair)), _options(std::move(options))
{
    if (!_pair)
        throw StateError(u"The image pair is disposed"_s);
    // retain hands back the call that undoes it, which dispose makes.
    _release = _pair->retain();
}

ImagePngCopy::~ImagePngCopy() { dispose(); }

void ImagePngCopy::dispose()
{
    // The destructor calls dispose as well, so the flag keeps a pair that was already given back
    // from being released twice.
    if (_disposed)
        return;
    _disposed = true;
    _options.mask.reset();
    if (_release)
        _release();
}

QImage ImagePngCopy::renderComposite(const ImagePair &pair, const Options &options)
{
    const QSize canvas = canvasOf(pair);
    QImage raster(canvas, QImage::Format_RGBA8888);
    // QImage reports a failed allocation as a null image, which is raised here before a painter is
    // opened on it.
    if (raster.isNull())
        throw std::bad_alloc();
    // A new QImage has undefined pixels, which would show wherever the comparison draws nothing.
    raster.fill(Qt::transparent);
    QPainter painter(&raster);
    ImageRender render;
    render.pair = &pair;
    render.mode = options.mode;
    render.size = QSizeF(canvas);
    render.scaleToWidth = false;
    render.highlight = options.highlight;
    render.blinkAfter = false;
    render.intensity = options.intensity;
    render.amount = options.amount;
    if (options.mode == ReviewMode::swipe)
        render.dividerWidth = options.dividerWidth;
    // This points into options, which outlives render because both stay within this call.
    render.mask = options.mask ? &*options.mask : nullptr;
    render.filtering = ImageFiltering::none;
    render.paint(painter);
    // Painting has to end before the image is handed on.
    painter.end();
    return raster;
}

QCoro::Task<QByteArray> ImagePngCopy::encode()
{
    if (_disposed)
        throw StateError(u"The image capture is disposed"_s);
    if (!_options.composite) {
        const std::optional<DecodedImage> &side = _options.mode == ReviewMode::before ? _pair->before() : _pair->after();
        if (!side || side->image.isNull())
            throw StateError(u"Image is no longer available"_s);
        // The side is encoded as decoded, without a raster image, so nothing is reserved from the
        // budget.
        QFuture<BackgroundOutcome<QByteArray>> encoding = startInBackground(&encodePng, side->image);
        BackgroundOutcome<QByteArray> outcome = co_await encoding;
        co_return outcome.take();
    }
    // The limits are checked before the reservation, so an oversized canvas throws without taking
    // any budget. A canvas of 4000 by 3000 then reserves 4 * 12,000,000 = 48,000,000 bytes.
    const QSize canvas = canvasOf(*_pair);
    // The raster image the comparison is drawn into.
    ImageBudget::Hold hold = ImageBudget::reserve(4 * qint64(canvas.width()) * canvas.height(), _pair->bytes());
    std::shared_ptr<ImagePair> view = viewOf(*_pair);
    const auto draw = [](std::shared_ptr<ImagePair> pair, Options options) {
        return encodePng(renderComposite(*pair, options));
    };
    // draw takes the options by value, so the worker reads its own copy and a dispose in the
    // meantime does not take the mask from it.
    QFuture<BackgroundOutcome<QByteArray>> encoding = startInBackground(draw, std::move(view), _options);
    BackgroundOutcome<QByteArray> outcome = co_await encoding;
    // The raster image ended with the worker's call, so its share goes back before the outcome is
    // unpacked.
    hold.release();
    co_return outcome.take();
}

}  // namespace quorl
