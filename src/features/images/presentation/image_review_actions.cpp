// _ImageReviewActions: what the comparison view does in answer to the user or to a change. The
// comparison and its rerun after a tolerance change, zoom around a point across two panes, the
// four fits, the changes frame, presets, the typed percent, modes, blink, keys, the wheel, drag
// and pinch, double click and the focus memory.

#include "features/images/presentation/image_review.h"

#include "app/page/app_services.h"
#include "core/images/image_service.h"
#include "core/state/describe_error.h"
#include "features/images/presentation/review_controls.h"

#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Zoom is canvas pixels per image pixel, so these bounds run from 1% to 1600%.
constexpr double minZoom = 0.01;
constexpr double maxZoom = 16;
// One key step multiplies or divides by this, so a plus and then a minus returns to the same zoom:
// 1 to 1.25 and back to 1.
constexpr double zoomStep = 1.25;
// Margin around the changed pixels in the changes frame, in image pixels, both sides together.
constexpr double changesMargin = 48;
// A canvas point right of the gutter's middle belongs to the after pane.
constexpr double gutterMiddle = 12;
constexpr int menuInset = 16;

double clampZoom(double z) { return std::clamp(z, minZoom, maxZoom); }

}  // namespace

// ---- comparison ----

void ImageReview::compare()
{
    // Raising the generation makes a comparison that is still running stale: _compare checks the
    // number after its await and drops its result. This happens even when nothing new starts, so
    // switching comparison off also discards the old run.
    const int generation = ++_compareGeneration;
    ImageReviewBloc &holder = bloc();
    holder.setComputing(_inputs.compareEnabled && _inputs.pair);
    holder.setError(std::nullopt);
    // The old result goes at once, so a mask of the previous pair or tolerance is not shown over
    // the new one.
    holder.setResult(nullptr, nullptr);
    if (!_inputs.compareEnabled || !_inputs.pair)
        return;
    const int tolerance = int(std::lround(prefs().tolerance()));
    detach(_compare(QPointer<ImageReview>(this), generation, _inputs.pair, tolerance));
}

QCoro::Task<> ImageReview::_compare(QPointer<ImageReview> self, int generation, std::shared_ptr<ImagePair> pair,
                                    int tolerance)
{
    // The coroutine may outlive the view, so after the await it goes through the QPointer and
    // checks self before touching a member. A result is taken only while the view lives, is not
    // ending and still has the generation the run began with.
    try {
        ImageService *service = AppServicesScope::read(self)->imageService;
        QCoro::Task<PixelResult> comparing = ImageReviewBloc::compare(service, std::move(pair), tolerance);
        PixelResult result = co_await comparing;
        if (!self || self->_ending || self->_compareGeneration != generation)
            co_return;
        auto pixels = std::make_shared<const PixelResult>(std::move(result));
        // The mask is built here, before pixels is moved into the bloc.
        auto mask = std::make_shared<const QImage>(maskImage(*pixels));
        ImageReviewBloc &holder = self->bloc();
        holder.setResult(std::move(pixels), std::move(mask));
        holder.setComputing(false);
    } catch (...) {
        // A stale run's failure is dropped just like its result, as a newer run now owns the
        // computing flag and the error.
        if (self && !self->_ending && self->_compareGeneration == generation) {
            self->bloc().setError(describeError(std::current_exception()));
            self->bloc().setComputing(false);
        }
    }
}

void ImageReview::setTolerance(double value)
{
    prefs().setTolerance(value);
    // The running comparison used the old tolerance, so it is made stale now and not only when the
    // delayed one begins.
    ++_compareGeneration;
    bloc().setResult(nullptr, nullptr);
    // Set during the delay too, so the metadata line reads "Comparing…" and does not go blank
    // while there is no result.
    bloc().setComputing(true);
    // Starting a running QTimer restarts it, so a stream of slider values keeps pushing its
    // timeout back.
    _compareDelay->start();
}

// ---- zoom ----

double ImageReview::alignmentShift(bool afterPane, double z)
{
    // Only two panes side by side are shifted towards the divider. A single image leaves here,
    // before before() is dereferenced.
    if (!side() || single())
        return 0;
    const double before = logical() ? unit().width() : _inputs.pair->before()->plane.width;
    const auto [afterShift, beforeShift] = imageAlignment(prefs().nearDivider(), before, pane().width(), unit().width(), z);
    return afterPane ? afterShift : beforeShift;
}

// Turns a canvas point into a point of the pane it lies in, with the pane's alignment shift taken
// off, so that it can be compared with pan directly. With panes 400 wide, x = 430 is past 412 and
// is measured from the after pane's left edge.
QPointF ImageReview::localAnchor(QPointF point)
{
    const bool afterPane = side() && point.x() > pane().width() + gutterMiddle;
    if (afterPane)
        point -= QPointF(pane().width() + sideBySideGap, 0);
    return point - QPointF(alignmentShift(afterPane, bloc().data()->zoom), 0);
}

void ImageReview::scale(double x, std::optional<QPointF> focal)
{
    if (!std::isfinite(x))
        return;
    const double z = clampZoom(x);
    const ImageReviewData &data = *bloc().data();
    const double current = data.zoom;
    const bool afterPane = focal && side() && focal->x() > pane().width() + gutterMiddle;
    const QPointF anchor = focal ? localAnchor(*focal)
                                 : QPointF(pane().width() / 2, pane().height() / 2) -
                                       QPointF(alignmentShift(false, current), 0);
    // Keeps the image point under the anchor where it is. With no shift, anchor 200, pan 50 and
    // zoom 1 to 2, the pan becomes 200 - 150 * 2 = -100, and image point 150 is still drawn at
    // 200. The shift depends on zoom, so its change is added back for the pane that was pointed
    // at.
    const QPointF pan = anchor + QPointF(alignmentShift(afterPane, current) - alignmentShift(afterPane, z), 0) -
                        (anchor - data.pan) * (z / current);
    ImageReviewBloc &holder = bloc();
    holder.setPan(pan);
    holder.setZoom(z);
    prefs().setManualZoom(z);
    prefs().setZoomMode(ImageZoom::manual);
    // A fit still waiting would replace the zoom just chosen.
    holder.setFitPending(false);
}

void ImageReview::fit()
{
    const QSizeF u = unit();
    const QSizeF p = pane();
    // Without a layout or an image there is nothing to fit. The pending flag stays as it is, so a
    // fit that was asked for is not lost. Written as a negation, the test also stops on NaN sizes.
    if (!(u.width() > 0 && u.height() > 0 && p.width() > 0 && p.height() > 0))
        return;
    const std::optional<ChangesGeometry> geometry = changesGeometry();
    const std::optional<QRectF> area = geometry ? geometry->bounds : std::nullopt;
    double zoom = 1;
    QPointF pan;
    if (area) {
        // The tighter axis decides. A changed area of 252 × 152 in a pane of 600 × 400 gives
        // min(600 / 300, 400 / 200) = 2, and the pan then puts the area's centre in the pane's
        // centre.
        zoom = clampZoom(std::min(p.width() / (area->width() + changesMargin), p.height() / (area->height() + changesMargin)));
        pan = QPointF(p.width() / 2, p.height() / 2) - area->center() * zoom;
    } else {
        switch (prefs().zoomMode()) {
        case ImageZoom::manual:
            zoom = prefs().manualZoom();
            break;
        case ImageZoom::width:
            zoom = clampZoom(p.width() / u.width());
            break;
        case ImageZoom::fit:
        // The changes mode comes here when there is no changed area to frame, and then acts as a
        // plain fit.
        case ImageZoom::changes:
            // Never enlarged past the image's own pixels.
            zoom = clampZoom(std::min({p.width() / u.width(), p.height() / u.height(), 1.0}));
            break;
        }
        // Centres the image. The pan is negative when the image is larger: 800 pixels at zoom 1 in
        // a pane of 600 start at -100.
        pan = QPointF((p.width() - u.width() * zoom) / 2, (p.height() - u.height() * zoom) / 2);
    }
    ImageReviewBloc &holder = bloc();
    holder.setZoom(zoom);
    holder.setPan(pan);
    // Remembers what this fit was made for; updateChangesFrame() compares against it to decide
    // whether another is due.
    holder.setFitGeometry(geometry);
    holder.setFitPending(false);
}

void ImageReview::updateChangesFrame()
{
    const std::optional<ChangesGeometry> g = changesGeometry();
    if (!g)
        return;
    const std::optional<ChangesGeometry> &last = bloc().data()->fitGeometry;
    if (last && *last == *g)
        return;
    if (last && last->sameButViewport(*g)) {
        // Only the canvas moved (the toolbar wrapped, say): zoom and pan stay.
        bloc().setFitGeometry(g);
        bloc().setFitPending(false);
        return;
    }
    bloc().setFitPending(true);
}

void ImageReview::preset(ImageZoom zoom)
{
    prefs().setZoomMode(zoom);
    // The fit is only requested here. Zoom and pan change when fit() runs, which also clears the
    // flag.
    bloc().setFitPending(true);
}

void ImageReview::fitChanges()
{
    const auto &pixels = bloc().data()->pixels;
    // The bounds exist only once a comparison has found changed pixels, and the equal width view
    // has no use for them.
    if (!pixels || !pixels->bounds || logical() || single())
        return;
    preset(ImageZoom::changes);
}

void ImageReview::submitPercent()
{
    ReviewPercentField *field = percentField();
    bool ok = false;
    // A text that still holds "%", or none at all, is no number.
    const double value = field->text().trimmed().toDouble(&ok);
    if (ok && std::isfinite(value))
        scale(value / 100);
    // Shows the zoom in force: a refused text is replaced by the current value, and 5000 by the
    // upper bound. Focus then returns to the canvas, without which key() ignores the keys.
    field->setText(zoomText());
    _canvas->setFocus(Qt::OtherFocusReason);
}

// ---- modes and blink ----

void ImageReview::setMode(ReviewMode mode)
{
    const ImageReviewData &data = *bloc().data();
    const QSizeF was = pane();
    // The image point in the middle of the pane, taken before the mode changes because pane()
    // depends on the mode. A pane 1000 wide with pan 100 and zoom 2 gives 200; in a new pane 488
    // wide the pan becomes 244 - 400 = -156.
    const QPointF centre = (QPointF(was.width(), was.height()) / 2 - data.pan) / data.zoom;
    stopBlink();
    prefs().setMode(mode);
    if (prefs().zoomMode() == ImageZoom::manual) {
        const QSizeF now = pane();
        bloc().setPan(QPointF(now.width(), now.height()) / 2 - centre * bloc().data()->zoom);
    } else {
        bloc().setFitPending(true);
    }
    _laidOutSide = side();
}

void ImageReview::toggleBlink()
{
    if (isBlinking()) {
        stopBlink();
        return;
    }
    // These conditions bar only the start; a running blink can be stopped whatever they say.
    if (single() || reduceMotion() || !isVisible())
        return;
    _blinkTimer->start();
    bloc().refresh();
}

void ImageReview::stopBlink()
{
    // Read before stop(), which clears it; listeners are refreshed only if something was really
    // running.
    const bool running = _blinkTimer->isActive();
    _blinkTimer->stop();
    bloc().setBlinkAfter(false);
    if (running)
        bloc().refresh();
}

// ---- keys ----

bool ImageReview::key(QKeyEvent *event)
{
    // Keys typed in the percent field or a menu never reach the canvas.
    if (!_canvas->hasFocus())
        return false;
    if (event->type() != QEvent::KeyPress)
        return false;
    // Shift is let through, since "+" needs it on many layouts and Shift+F10 opens the menu.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
        return false;
    const double zoom = bloc().data()->zoom;
    switch (event->key()) {
    case Qt::Key_Menu:
        break;
    case Qt::Key_F10:
        if (!(event->modifiers() & Qt::ShiftModifier))
            return false;
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        scale(zoom * zoomStep);
        return true;
    case Qt::Key_Minus:
        scale(zoom / zoomStep);
        return true;
    case Qt::Key_0:
        preset(ImageZoom::fit);
        return true;
    case Qt::Key_1:
        scale(1);
        return true;
    case Qt::Key_Left:
        // Returning false leaves the key to whoever else handles it.
        if (!_inputs.onPrevious)
            return false;
        _inputs.onPrevious();
        return true;
    case Qt::Key_Right:
        if (!_inputs.onNext)
            return false;
        _inputs.onNext();
        return true;
    default:
        return false;
    }
    // The image menu, near the canvas's bottom-right corner.
    const QPointF at(_canvas->width() - menuInset, _canvas->height() - menuInset);
    imageMenu(_canvas->mapToGlobal(at.toPoint()), at);
    return true;
}

// ---- pointer ----

void ImageReview::gestureStart(QPointF focal)
{
    const ImageReviewData &data = *bloc().data();
    // The pane is settled at the start, so a drag that crosses the gutter keeps moving by the pane
    // it began in.
    const bool after = side() && focal.x() > pane().width() + gutterMiddle;
    bloc().setStart(data.zoom, data.pan, localAnchor(focal),
                    after ? QPointF(pane().width() + sideBySideGap, 0) : QPointF(0, 0), after);
}

void ImageReview::gestureUpdate(QPointF focal, double scale)
{
    const ImageReviewData &data = *bloc().data();
    const QPointF anchor = focal - data.startPaneOrigin - QPointF(alignmentShift(data.startAfter, data.startZoom), 0);
    updateGesture(anchor, scale);
}

void ImageReview::updateGesture(QPointF anchor, double scale)
{
    const ImageReviewData &data = *bloc().data();
    const double z = clampZoom(data.startZoom * scale);
    // Everything is computed from the start values and not from the last update, so errors do not
    // add up. With start focal 200, start pan 50, zoom 1, scale 2 and the fingers now at 220, the
    // pan is 220 - 150 * 2 = -80.
    const QPointF pan = anchor - (data.startFocal - data.startPan) * (z / data.startZoom) +
                        QPointF(alignmentShift(data.startAfter, data.startZoom) - alignmentShift(data.startAfter, z), 0);
    ImageReviewBloc &holder = bloc();
    holder.setZoom(z);
    holder.setPan(pan);
    if (scale == 1 && prefs().zoomMode() == ImageZoom::changes) {
        // A plain drag keeps the changes mode.
        holder.setFitPending(false);
        return;
    }
    prefs().setZoomMode(ImageZoom::manual);
    prefs().setManualZoom(z);
    holder.setFitPending(false);
}

void ImageReview::scrolled(QPointF position, QPointF delta, bool zoom)
{
    const ImageReviewData &data = *bloc().data();
    if (zoom) {
        // The exponent makes equal turns multiply the zoom equally, and opposite turns cancel. A
        // delta of 30 gives a factor of about 0.905.
        scale(data.zoom * std::exp(-delta.y() / 300), position);
        return;
    }
    bloc().setPan(data.pan - delta);
    // A plain scroll keeps the changes mode, as a plain drag does.
    if (prefs().zoomMode() != ImageZoom::changes) {
        prefs().setManualZoom(bloc().data()->zoom);
        prefs().setZoomMode(ImageZoom::manual);
    }
    bloc().setFitPending(false);
}

void ImageReview::doubleTapDown(QPointF point) { bloc().setDoubleTapPoint(point); }

void ImageReview::doubleTap()
{
    const ImageReviewData &data = *bloc().data();
    // Within 0.01 of 1:1 counts as 1:1, so the second double click fits the image again.
    if (std::abs(data.zoom - 1) >= 0.01)
        scale(1, data.doubleTapPoint);
    else
        preset(ImageZoom::fit);
}

void ImageReview::rememberFocus() { prefs().setRestoreCanvasFocus(_canvas->hasFocus()); }

}  // namespace quorl
