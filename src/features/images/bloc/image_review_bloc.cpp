/*
 * Publishes new states of one image comparison view by copying the current state, changing the
 * copy and handing it to update. Most setters compare with the current state first and return when
 * nothing differs; the gesture start values and the clipboard status are published on every call.
 * The comparison is a static coroutine that touches no state, so its caller has to store the
 * outcome through setResult.
 */
#include "features/images/bloc/image_review_bloc.h"

#include "core/images/image_service.h"

namespace quorl {

bool ChangesGeometry::sameButViewport(const ChangesGeometry &other) const
{
    // The fields are listed by hand, so a new field of ChangesGeometry has to be added here too,
    // while the defaulted operator== picks it up by itself.
    return bounds == other.bounds && fingerprint == other.fingerprint && imageId == other.imageId &&
           logical == other.logical && mode == other.mode && single == other.single && surface == other.surface &&
           unit == other.unit;
}

ImageReviewBloc::ImageReviewBloc(QObject *parent)
    : FeatureBloc<ImageReviewData>(ImageReviewData{}, QWEventConcurrency::sequential, parent)
{
}

template<typename F>
void ImageReviewBloc::_edit(F change)
{
    // A bloc that is closing drops the change silently.
    if (isClosing())
        return;
    ImageReviewData next = *data();
    change(next);
    update(std::move(next));
}

// The check uses the field type's own equality: zoom compares exactly, while Qt compares QPointF
// and QSizeF approximately, so a tiny move of pan counts as no change.
#define QUORL_REVIEW_SETTER(Name, field, Type)                                                                         \
    void ImageReviewBloc::Name(Type value)                                                                             \
    {                                                                                                                  \
        if (data()->field == value)                                                                                    \
            return;                                                                                                    \
        _edit([&](ImageReviewData &next) { next.field = value; });                                                     \
    }

QUORL_REVIEW_SETTER(setZoom, zoom, double)
QUORL_REVIEW_SETTER(setPan, pan, QPointF)
QUORL_REVIEW_SETTER(setViewport, viewport, QSizeF)
QUORL_REVIEW_SETTER(setFitPending, fitPending, bool)
QUORL_REVIEW_SETTER(setBlinkAfter, blinkAfter, bool)
QUORL_REVIEW_SETTER(setComputing, computing, bool)
QUORL_REVIEW_SETTER(setDoubleTapPoint, doubleTapPoint, QPointF)
QUORL_REVIEW_SETTER(setSurface, surface, QSizeF)

#undef QUORL_REVIEW_SETTER

void ImageReviewBloc::setError(std::optional<QString> value)
{
    if (data()->error == value)
        return;
    _edit([&](ImageReviewData &next) { next.error = std::move(value); });
}

void ImageReviewBloc::setResult(std::shared_ptr<const PixelResult> pixels, std::shared_ptr<const QImage> mask)
{
    // This compares the pointers, not the pixels: an equal result in a new object is still
    // published.
    if (data()->pixels == pixels && data()->mask == mask)
        return;
    // Both go out in one update, so no published state pairs new pixels with the mask of an
    // earlier comparison.
    _edit([&](ImageReviewData &next) {
        next.pixels = std::move(pixels);
        next.mask = std::move(mask);
    });
}

void ImageReviewBloc::setStart(double zoom, QPointF pan, QPointF focal, QPointF paneOrigin, bool after)
{
    _edit([&](ImageReviewData &next) {
        next.startZoom = zoom;
        next.startPan = pan;
        next.startFocal = focal;
        next.startPaneOrigin = paneOrigin;
        next.startAfter = after;
    });
}

void ImageReviewBloc::setFitGeometry(std::optional<ChangesGeometry> value)
{
    if (data()->fitGeometry == value)
        return;
    _edit([&](ImageReviewData &next) { next.fitGeometry = std::move(value); });
}

void ImageReviewBloc::setClipboardStatus(std::optional<QString> value)
{
    _edit([&](ImageReviewData &next) { next.clipboardStatus = std::move(value); });
}

QCoro::Task<PixelResult> ImageReviewBloc::compare(ImageService *service, std::shared_ptr<ImagePair> pair,
                                                  int tolerance)
{
    ImageService plain;
    // plain lives in the coroutine's frame and so lasts through the await below; a service passed
    // in is only referenced, not kept alive.
    ImageService &images = service ? *service : plain;
    QCoro::Task<PixelResult> comparing = images.compare(std::move(pair), tolerance);
    co_return co_await comparing;
}

}  // namespace quorl
