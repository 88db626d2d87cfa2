/*
 * Joins the image pair, the user's preferences and the bloc's state into one view with a toolbar,
 * metadata and a canvas. The canvas turns mouse, wheel, pinch and key events into calls on the
 * view; bloc and preference changes lead to buildFeature, which renders the parts, lays out the
 * canvas and asks for a repaint. Preferences are bound on first use, and the first build binds the
 * image and starts the comparison. Fits are only marked as pending where their cause arises and
 * are made in _layoutCanvas, which painting also runs.
 */
#include "features/images/presentation/image_review.h"

#include "app/page/app_services.h"
#include "core/platform/async.h"
#include "features/images/presentation/image_review_options.h"
#include "features/images/presentation/image_review_toolbar.h"
#include "features/images/presentation/review_controls.h"
#include "shared/kit/agent_status_glyph.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Milliseconds between two swaps, so a full before and after cycle takes 1300.
constexpr int blinkInterval = 650;
// Milliseconds that _compareDelay waits before it compares.
constexpr int toleranceDelay = 180;

// The motion scope around widget, whether or not it publishes motion now.
AgentMotionScope *motionScopeAbove(const QWidget *widget)
{
    // Searches outward from widget itself and looks only at the direct children of each level, so
    // the nearest scope wins.
    for (; widget; widget = widget->parentWidget())
        if (auto *scope = widget->findChild<AgentMotionScope *>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    return nullptr;
}

}  // namespace

ImageReview::ImageReview(ImageReviewInputs inputs, QWidget *parent)
    : FeatureViewState<ImageReviewData>(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("image-review"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _toolbar = new ImageReviewToolbar(this, this);
    column->addWidget(_toolbar);
    _metadata = new ImageReviewMetadata(this, this);
    column->addWidget(_metadata);
    _canvas = new ImageReviewCanvas(this);
    column->addWidget(_canvas, 1);
    _options = new ImageReviewOptions(this, _toolbar);

    _blinkTimer = new QTimer(this);
    _blinkTimer->setInterval(blinkInterval);
    connect(_blinkTimer, &QTimer::timeout, this, [this] {
        // A tick while the view is hidden leaves the shown side as it is.
        if (!_ending && isVisible())
            bloc().setBlinkAfter(!bloc().data()->blinkAfter);
    });
    _compareDelay = new QTimer(this);
    _compareDelay->setSingleShot(true);
    _compareDelay->setInterval(toleranceDelay);
    connect(_compareDelay, &QTimer::timeout, this, [this] {
        if (!_ending)
            compare();
    });
    // An application that is no longer in front does not blink.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && isBlinking())
            stopBlink();
    });
}

ImageReview::~ImageReview()
{
    // Set before anything else, because the timers, the canvas focus handlers, painting and
    // building check it and must not reach into a view that is being torn down.
    _ending = true;
    disconnect(qApp, nullptr, this, nullptr);
    ++_compareGeneration;
    _blinkTimer->stop();
    _compareDelay->stop();
    if (hasFeature())
        bloc().setResult(nullptr, nullptr);
    // The first build of a later view reads this to give its canvas the focus back. It has to
    // happen before _ownPrefs is moved away below, while _prefs still points at something alive.
    if (_prefs)
        _prefs->setRestoreCanvasFocus(_canvas->hasFocus());
    // From here on a preference change must not ask a half-destroyed view to render.
    if (_prefs)
        disconnect(&_prefs->mirror(), nullptr, this, nullptr);
    delete _options;
    _options = nullptr;
    if (_ownPrefs) {
        // Closing is asynchronous and can outlast the view, so ownership moves into the
        // coroutine's parameter. The lambda captures nothing, because the closure is gone once
        // this statement ends while the coroutine may still be waiting.
        std::shared_ptr<ImageReviewPreferences> own(std::move(_ownPrefs));
        detach([](std::shared_ptr<ImageReviewPreferences> prefs) -> QCoro::Task<> {
            co_await prefs->close();
        }(std::move(own)));
    }
}

ImageReviewPreferences &ImageReview::prefs()
{
    // Binds once, on first use: preferences from the inputs are borrowed, otherwise the view makes
    // and owns a set. setInputs clears _prefs to have this run again, and the mirror is connected
    // once per binding.
    if (!_prefs) {
        if (_inputs.preferences) {
            _prefs = _inputs.preferences;
        } else {
            _ownPrefs = AppServicesScope::read(this)->makeImagePreferences();
            _prefs = _ownPrefs.get();
        }
        connect(&_prefs->mirror(), &FeatureMirrorBase::changed, this, [this] { requestRender(); });
    }
    return *_prefs;
}

ReviewPercentField *ImageReview::percentField() const
{
    return _toolbar->findChild<ReviewPercentField *>(QStringLiteral("image-zoom-percent"));
}

std::unique_ptr<ImageReview::Bloc> ImageReview::createFeatureBloc() { return std::make_unique<ImageReviewBloc>(); }

// ---- derived values ----

bool ImageReview::single() const { return !_inputs.pair || !_inputs.pair->before() || !_inputs.pair->after(); }

ReviewMode ImageReview::mode()
{
    // With fewer than two images the side that exists decides, and the stored mode stays untouched
    // for the next full pair. No pair at all counts as before.
    if (single())
        return _inputs.pair && _inputs.pair->after() ? ReviewMode::after : ReviewMode::before;
    return prefs().mode();
}

bool ImageReview::logical() { return mode() == ReviewMode::sideBySide && prefs().equalWidth(); }

QSizeF ImageReview::unit()
{
    if (!_inputs.pair)
        return {};
    const auto &before = _inputs.pair->before();
    const auto &after = _inputs.pair->after();
    // At equal width both images are scaled to the narrower one, and the taller result sets the
    // height. With before at 800 by 600 and after at 400 by 500, the width is 400, the heights are
    // 600 * 400 / 800 = 300 and 500, and the unit is 400 by 500. The width checks keep the
    // divisions from dividing by zero.
    if (logical() && before && after && before->plane.width > 0 && after->plane.width > 0) {
        const double width = std::min(before->plane.width, after->plane.width);
        const double height = std::max(double(before->plane.height) * width / before->plane.width,
                                       double(after->plane.height) * width / after->plane.width);
        return QSizeF(width, height);
    }
    const QSize canvas = _inputs.pair->canvas();
    return QSizeF(canvas.width(), canvas.height());
}

QSizeF ImageReview::pane()
{
    const QSizeF viewport = bloc().data()->viewport;
    // Each side gets half of what the gap leaves, but at least 1, so a very narrow canvas does not
    // give a zero or negative width.
    if (side())
        return QSizeF(std::max(1.0, (viewport.width() - sideBySideGap) / 2), viewport.height());
    return viewport;
}

QString ImageReview::zoomText(double zoom)
{
    QString text = QString::number(zoom * 100, 'f', 1);
    // Whole percentages lose their decimal: 1.0 gives "100.0" and then "100", while 0.333 stays
    // "33.3".
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text;
}

QString ImageReview::zoomText() { return zoomText(bloc().data()->zoom); }

std::optional<ChangesGeometry> ImageReview::changesGeometry()
{
    if (prefs().zoomMode() != ImageZoom::changes)
        return std::nullopt;
    const ImageReviewData &data = *bloc().data();
    ChangesGeometry geometry;
    // The bounds stay empty until a comparison has found some, and also at equal width, where the
    // images are not drawn at their own pixel size.
    if (!logical() && !single() && data.pixels && data.pixels->bounds) {
        const QRect b = *data.pixels->bounds;
        geometry.bounds = QRectF(b.left(), b.top(), b.width(), b.height());
    }
    geometry.fingerprint = _inputs.pair ? _inputs.pair->fingerprint() : QString();
    geometry.imageId = _inputs.imageIdentity;
    geometry.logical = logical();
    geometry.mode = mode();
    geometry.single = single();
    geometry.surface = data.surface;
    geometry.unit = unit();
    geometry.viewport = data.viewport;
    return geometry;
}

bool ImageReview::canHighlight()
{
    const ReviewMode shown = mode();
    // Highlighting needs two images at their own pixel size and a mode that shows the after image
    // plainly beside or without the other.
    return !single() && !logical() && (shown == ReviewMode::sideBySide || shown == ReviewMode::after);
}

bool ImageReview::reduceMotion() const { return _motion && _motion->animationsDisabled(); }

bool ImageReview::isBlinking() const { return _blinkTimer->isActive(); }

// ---- binding and building ----

void ImageReview::_bindImage()
{
    ImageReviewPreferences &p = prefs();
    // The identity is kept in the preferences rather than in the view, so a new view over the same
    // preferences and image does not reset the zoom mode.
    if (p.imageId() == _inputs.imageIdentity)
        return;
    p.setImageId(_inputs.imageIdentity);
    bloc().setFitPending(true);
    const bool added = _inputs.pair && !_inputs.pair->before() && _inputs.pair->after();
    // An image without a before side starts fitted when showPresence is set, unless the user has
    // chosen to zoom to the changes.
    if (_inputs.showPresence && added && p.zoomMode() != ImageZoom::changes)
        p.setZoomMode(ImageZoom::fit);
}

void ImageReview::_watchMotion()
{
    // The search starts at the parent, so a scope that is a child of this view itself is not
    // taken.
    AgentMotionScope *scope = motionScopeAbove(parentWidget());
    if (scope == _motion)
        return;
    if (_motion)
        disconnect(_motion, nullptr, this, nullptr);
    _motion = scope;
    if (!scope)
        return;
    connect(scope, &AgentMotionScope::publishedChanged, this, [this] {
        // Blinking stops as soon as reduced motion is published, not at the next tick.
        if (reduceMotion() && isBlinking())
            stopBlink();
        requestRender();
    });
}

void ImageReview::setInputs(ImageReviewInputs inputs)
{
    // The old inputs are kept for the comparisons below, while prefs(), single() and _bindImage
    // already read the new ones.
    ImageReviewInputs old = std::move(_inputs);
    _inputs = std::move(inputs);
    // Before the first build nothing is bound yet, and that build will use the latest inputs.
    if (!_started)
        return;
    if (old.preferences != _inputs.preferences) {
        // The old mirror is disconnected before its owner is handed off for closing, so closing
        // does not make this view render.
        if (_prefs)
            disconnect(&_prefs->mirror(), nullptr, this, nullptr);
        if (_ownPrefs) {
            std::shared_ptr<ImageReviewPreferences> own(std::move(_ownPrefs));
            detach([](std::shared_ptr<ImageReviewPreferences> p) -> QCoro::Task<> { co_await p->close(); }(own));
        }
        // Cleared so that prefs() binds and connects the new set.
        _prefs = nullptr;
        prefs();
        bloc().setFitPending(true);
    }
    _bindImage();
    // With the same pair and the same switch the last comparison still holds, so a repaint is
    // enough.
    if (old.pair == _inputs.pair && old.compareEnabled == _inputs.compareEnabled) {
        requestRender();
        return;
    }
    // A waiting delayed comparison is dropped, since compare runs directly below and would
    // otherwise run twice.
    _compareDelay->stop();
    stopBlink();
    // A manual zoom is left alone here. Otherwise a fit is due only if the canvas size or the
    // number of sides changed, so a new pair of the same shape keeps the current zoom and pan.
    if (prefs().zoomMode() != ImageZoom::manual) {
        const QSize was = old.pair ? old.pair->canvas() : QSize();
        const QSize now = _inputs.pair ? _inputs.pair->canvas() : QSize();
        const bool wasSingle = !old.pair || !old.pair->before() || !old.pair->after();
        if (was != now || wasSingle != single())
            bloc().setFitPending(true);
    }
    compare();
    requestRender();
}

void ImageReview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A resize that comes before the bloc exists is made up for by buildFeature, which compares
    // the sizes again.
    if (hasFeature())
        bloc().setSurface(QSizeF(size()));
}

void ImageReview::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A view off the screen has its animations muted.
    if (isBlinking())
        stopBlink();
}

void ImageReview::buildFeature(const State &state)
{
    Q_UNUSED(state);
    if (_ending)
        return;
    if (!_started) {
        // Set before the steps below, which change state, so that a build they cause does not
        // enter this block again. _layoutCanvas also does nothing until it is set.
        _started = true;
        _watchMotion();
        _bindImage();
        compare();
        if (prefs().restoreCanvasFocus())
            _canvas->setFocus(Qt::OtherFocusReason);
    }
    // State is written during a build only when it differs, so repeated builds settle.
    if (QSizeF(size()) != bloc().data()->surface)
        bloc().setSurface(QSizeF(size()));
    ReviewPercentField *percent = percentField();
    // A percentage the user is typing is not overwritten; the field catches up at a build after it
    // loses the focus.
    if (!percent->hasFocus() && percent->text() != zoomText())
        percent->setText(zoomText());
    // Blinking belongs to the blink mode of two images.
    if ((mode() != ReviewMode::blink || single()) && isBlinking())
        stopBlink();
    _toolbar->render();
    _metadata->render();
    _options->render();
    _layoutCanvas();
    _canvas->update();
}

void ImageReview::_layoutCanvas()
{
    if (!_started || _ending)
        return;
    const QSizeF viewport(_canvas->size());
    if (viewport != bloc().data()->viewport) {
        bloc().setViewport(viewport);
        // A new canvas size calls for a fit, while a manual zoom keeps its zoom and pan.
        if (prefs().zoomMode() != ImageZoom::manual)
            bloc().setFitPending(true);
    }
    // A mode chosen elsewhere (another view over the same preferences) is followed as setMode
    // follows one chosen here.
    const bool sideNow = side();
    // _laidOutSide is empty until the first layout, so only a real switch between one pane and two
    // comes in here.
    if (_laidOutSide && *_laidOutSide != sideNow) {
        const ImageReviewData &data = *bloc().data();
        if (prefs().zoomMode() == ImageZoom::manual) {
            // pane() already answers for the new arrangement, so the old pane is worked out from
            // the remembered one, at the current canvas size.
            const QSizeF was = *_laidOutSide
                                   ? QSizeF(std::max(1.0, (viewport.width() - sideBySideGap) / 2), viewport.height())
                                   : viewport;
            const QSizeF now = pane();
            // Finds the image point at the old pane's centre and pans so that it lies at the new
            // pane's centre. Going from a pane 490 wide to one 1000 wide with pan 45 and zoom 2,
            // the point is (245 - 45) / 2 = 100 and the new pan is 500 - 100 * 2 = 300.
            const QPointF point = (QPointF(was.width(), was.height()) / 2 - data.pan) / data.zoom;
            bloc().setPan(QPointF(now.width(), now.height()) / 2 - point * data.zoom);
        } else {
            bloc().setFitPending(true);
        }
    }
    _laidOutSide = sideNow;
    updateChangesFrame();
    // Checked last, so a fit asked for by the steps above is made in this same pass with the new
    // sizes.
    if (bloc().data()->fitPending)
        fit();
}

ReviewPainter ImageReview::painter()
{
    // Collects one frame's values afresh from the inputs, the preferences and the bloc's state, so
    // nothing drawn has to be kept in step with them.
    const ImageReviewData &data = *bloc().data();
    ReviewPainter p;
    p.pair = _inputs.pair;
    p.mode = mode();
    p.logical = logical();
    // The mask matches the images only at their own pixel size.
    p.highlight = prefs().highlight() && !single() && !logical();
    p.blinkAfter = data.blinkAfter;
    p.nearDivider = prefs().nearDivider();
    p.background = prefs().background();
    p.amount = prefs().amount();
    p.zoom = data.zoom;
    p.intensity = prefs().highlightIntensity();
    p.pan = data.pan;
    p.unit = unit();
    p.mask = data.mask;
    return p;
}

// ---- canvas ----

ImageReviewCanvas::ImageReviewCanvas(ImageReview *view) : QWidget(view), _view(view)
{
    setObjectName(QStringLiteral("image-comparison-canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral(
        "Image comparison canvas. Drag to pan. Plus or minus zoom, zero fits, one shows original pixels."));
    // Qt does not clear the background for such a widget, so painting has to cover the whole
    // canvas or old pixels remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _longPress = new QTimer(this);
    _longPress->setSingleShot(true);
    _longPress->setInterval(longPressMs);
    connect(_longPress, &QTimer::timeout, this, [this] {
        // Ends the drag, so that a finger still moving after the menu was asked for no longer
        // pans.
        _dragging = false;
        _view->imageMenu(_pressGlobal, _pressAt);
    });
}

void ImageReviewCanvas::paintEvent(QPaintEvent *)
{
    // A paint event can come before the bloc exists or during teardown, when there is no state to
    // draw from.
    if (_view->_ending || !_view->hasFeature())
        return;
    // The fit is made in the layout that needs it, so this frame already shows it.
    _view->_layoutCanvas();
    QPainter canvas(this);
    canvas.setClipRect(rect());
    _view->painter().paint(canvas, QSizeF(size()));
    ++_frames;
}

void ImageReviewCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The render that follows lets _layoutCanvas pick up the new viewport.
    if (_view->hasFeature())
        _view->requestRender();
}

bool ImageReviewCanvas::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        const QPointF at = gesture->position();
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            _pinch = 1;
            _view->gestureStart(at);
            break;
        case Qt::ZoomNativeGesture:
            // The gesture reports steps while the view wants the total scale since gestureStart,
            // so the steps are multiplied up: two steps of 0.1 give 1.1 and then 1.21.
            _pinch *= 1 + gesture->value();
            _view->gestureUpdate(at, _pinch);
            break;
        // Other native gestures have no effect here, but they are still accepted below and go no
        // further.
        default:
            break;
        }
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ImageReviewCanvas::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // A new press of any button cancels a long press that is still waiting.
    _longPress->stop();
    if (event->button() == Qt::RightButton) {
        _view->imageMenu(event->globalPosition().toPoint(), event->position());
    } else if (event->button() == Qt::LeftButton) {
        _dragging = true;
        // The start is recorded at once, because later moves are measured from it.
        _view->gestureStart(event->position());
        // Only a touch screen starts the long press, which stands in for the right button there.
        if (event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen) {
            _pressGlobal = event->globalPosition().toPoint();
            _pressAt = event->position();
            _longPress->start();
        }
    }
    event->accept();
}

void ImageReviewCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // A finger may tremble by up to 8 pixels, across and down added together; 5 across and 4 down
    // make 9, which turns the press into a drag.
    if (_longPress->isActive() && (event->position() - _pressAt).manhattanLength() > 8)
        _longPress->stop();
    // The button is checked as well as the flag, so a release that never reached the canvas does
    // not leave it panning. The scale of 1 means a pure pan.
    if (_dragging && (event->buttons() & Qt::LeftButton))
        _view->gestureUpdate(event->position(), 1);
    event->accept();
}

void ImageReviewCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        _dragging = false;
        _longPress->stop();
    }
    event->accept();
}

void ImageReviewCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this in place of the second press, so no new drag begins. The point is stored
    // first, as doubleTap is given none.
    if (event->button() == Qt::LeftButton) {
        _view->doubleTapDown(event->position());
        _view->doubleTap();
    }
    event->accept();
}

// Exact pixel deltas are preferred, and the angle is used when there are none. Qt counts turning
// away from the user as positive, so the sign is flipped for the view: a notch towards the user
// has an angle of -120, a delta of -40 and arrives as 40.
void ImageReviewCanvas::wheelEvent(QWheelEvent *event)
{
    // Logical pixels, down and right positive: a notch of 120 eighths of a degree scrolls 40.
    const QPointF delta = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta())
                                                         : QPointF(event->angleDelta()) / 3.0;
    // Either modifier zooms, since Qt on macOS reports the Command key as Control and the Control
    // key as Meta.
    const bool zoom = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    _view->scrolled(event->position(), -delta, zoom);
    // Taken here, so that no scroll area around the view scrolls too.
    event->accept();
}

void ImageReviewCanvas::keyPressEvent(QKeyEvent *event)
{
    // A key the view does not use goes to QWidget, which leaves it unaccepted so that a parent can
    // handle it.
    if (!_view->key(event))
        QWidget::keyPressEvent(event);
}

void ImageReviewCanvas::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Qt can take the focus away while the view is being destroyed; the destructor has already
    // stored it by then, and this must not overwrite it.
    if (!_view->_ending)
        _view->rememberFocus();
}

void ImageReviewCanvas::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (!_view->_ending)
        _view->rememberFocus();
}

}  // namespace quorl
