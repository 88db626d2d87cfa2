#pragma once

// The state of one image comparison view: zoom, pan, sizes, gesture start values, the last
// comparison and the fit bookkeeping. The user's choices live in ImageReviewPreferences instead.

#include "core/images/image_pair.h"
#include "core/images/pixel_compare.h"
#include "core/images/review_preferences.h"
#include "core/state/feature_bloc.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quorl {

class ImageService;

// What a "changes" fit was made for; a fit is redone when it moves in more than the canvas size.
struct ChangesGeometry {
    std::optional<QRectF> bounds;
    QString fingerprint;
    ImageIdentity imageId;
    bool logical = false;
    ReviewMode mode = ReviewMode::sideBySide;
    bool single = false;
    QSizeF surface;
    QSizeF unit;
    QSizeF viewport;

    bool operator==(const ChangesGeometry &) const = default;
    // Equal in everything but the canvas size.
    bool sameButViewport(const ChangesGeometry &other) const;
};

struct ImageReviewData {
    bool blinkAfter = false;
    bool computing = false;
    bool fitPending = true;
    double zoom = 1.0;
    double startZoom = 1.0;
    QPointF pan;
    QPointF startPan;
    QPointF startFocal;
    QPointF doubleTapPoint;
    QPointF startPaneOrigin;
    bool startAfter = false;
    QSizeF viewport;
    QSizeF surface;
    std::shared_ptr<const PixelResult> pixels;
    // Made from pixels; shares its bytes.
    std::shared_ptr<const QImage> mask;
    std::optional<QString> error;
    std::optional<ChangesGeometry> fitGeometry;
    std::optional<QString> clipboardStatus;
};

// ImageReviewBloc: the view's own holder. Its setters publish only a value that differs.
class ImageReviewBloc : public FeatureBloc<ImageReviewData> {
public:
    explicit ImageReviewBloc(QObject *parent = nullptr);

    void setZoom(double value);
    void setPan(QPointF value);
    void setViewport(QSizeF value);
    void setFitPending(bool value);
    void setBlinkAfter(bool value);
    void setComputing(bool value);
    void setError(std::optional<QString> value);
    void setResult(std::shared_ptr<const PixelResult> pixels, std::shared_ptr<const QImage> mask);
    void setStart(double zoom, QPointF pan, QPointF focal, QPointF paneOrigin, bool after);
    void setDoubleTapPoint(QPointF value);
    void setSurface(QSizeF value);
    void setFitGeometry(std::optional<ChangesGeometry> value);
    void setClipboardStatus(std::optional<QString> value);

    // The comparison of the pair at that tolerance, through the image service (a plain one
    // when none is given).
    static QCoro::Task<PixelResult> compare(ImageService *service, std::shared_ptr<ImagePair> pair, int tolerance);

private:
    template<typename F>
    void _edit(F change);
};

}  // namespace quorl
