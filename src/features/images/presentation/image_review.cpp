#include "features/images/presentation/image_review.h"

#include "app/page/app_services.h"
#include "core/images/image_service.h"
#include "core/state/describe_error.h"
#include "core/theme/theme_extensions.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr double minZoom = 0.01;
constexpr double maxZoom = 16;
constexpr int blinkInterval = 650;
constexpr int toleranceDelay = 180;

double clampZoom(double z) { return std::clamp(z, minZoom, maxZoom); }

QToolButton *barButton(QWidget *parent, const QString &key, const QString &text, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setText(text);
    button->setAutoRaise(true);
    button->setFont(appTextFont(12));
    button->setAccessibleName(tip);
    setAppTooltip(button, tip);
    return button;
}

QString dimensions(const std::optional<DecodedImage> &image, const QString &label)
{
    if (!image)
        return label + QStringLiteral(" · Not present");
    return label + QStringLiteral(" · ") + QString::number(image->plane.width) + QStringLiteral(" × ") +
           QString::number(image->plane.height);
}

}  // namespace

ImageReview::ImageReview(ImageReviewInputs inputs, QWidget *parent)
    : FeatureViewState<ImageReviewData>(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("image-review"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _toolbar = new HeaderBar(this);
    _toolbar->setObjectName(QStringLiteral("image-toolbar"));
    _buildToolbar(_toolbar);
    column->addWidget(_toolbar);

    _metadata = new HeaderBar(this);
    _metadata->setObjectName(QStringLiteral("image-metadata"));
    auto *metaRow = new QHBoxLayout(_metadata);
    metaRow->setContentsMargins(12, 4, 12, 5);
    metaRow->setSpacing(12);
    auto label = [this](const char *key) {
        auto *text = new QLabel(_metadata);
        text->setObjectName(QString::fromLatin1(key));
        text->setFont(appTextFont(12));
        text->setTextFormat(Qt::PlainText);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return text;
    };
    _beforeLabel = label("image-before-label");
    _summary = label("image-change-summary");
    _summary->setAlignment(Qt::AlignCenter);
    _afterLabel = label("image-after-label");
    _afterLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    metaRow->addWidget(_beforeLabel, 1);
    metaRow->addWidget(_summary, 1);
    metaRow->addWidget(_afterLabel, 1);
    column->addWidget(_metadata);

    _canvas = new ImageReviewCanvas(this);
    column->addWidget(_canvas, 1);

    _blinkTimer = new QTimer(this);
    _blinkTimer->setInterval(blinkInterval);
    connect(_blinkTimer, &QTimer::timeout, this, [this] { bloc().setBlinkAfter(!bloc().data()->blinkAfter); });
    _compareDelay = new QTimer(this);
    _compareDelay->setSingleShot(true);
    _compareDelay->setInterval(toleranceDelay);
    connect(_compareDelay, &QTimer::timeout, this, [this] { compare(); });
    // An application in the background does not blink.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && isBlinking())
            stopBlink();
    });
}

ImageReview::~ImageReview()
{
    _ending = true;
    ++_compareGeneration;
    _blinkTimer->stop();
    _compareDelay->stop();
    if (_prefs)
        _prefs->setRestoreCanvasFocus(_canvas->hasFocus());
    if (_ownPrefs) {
        std::shared_ptr<ImageReviewPreferences> own(std::move(_ownPrefs));
        detach([](std::shared_ptr<ImageReviewPreferences> prefs) -> QCoro::Task<> {
            co_await prefs->close();
        }(std::move(own)));
    }
}

void ImageReview::_buildToolbar(QWidget *bar)
{
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 5);
    row->setSpacing(2);
    for (const ReviewMode mode : reviewModes) {
        QToolButton *button = barButton(bar, QStringLiteral("image-mode-") + toName(mode), reviewModeLabel(mode),
                                        reviewModeLabel(mode));
        button->setCheckable(true);
        connect(button, &QToolButton::clicked, this, [this, mode] {
            // Blink again starts or stops the alternation.
            const bool again = mode == ReviewMode::blink && this->mode() == ReviewMode::blink;
            prefs().setMode(mode);
            if (again && isBlinking())
                stopBlink();
            else if (mode == ReviewMode::blink)
                startBlink();
            requestRender();
        });
        row->addWidget(button);
        _modeButtons.emplace_back(mode, button);
    }
    row->addSpacing(8);
    auto *amount = new QSlider(Qt::Horizontal, bar);
    amount->setObjectName(QStringLiteral("image-amount"));
    amount->setRange(0, 100);
    amount->setFixedWidth(96);
    amount->setAccessibleName(QStringLiteral("Mix"));
    connect(amount, &QSlider::valueChanged, this, [this](int value) { prefs().setAmount(value / 100.0); });
    row->addWidget(amount);
    _highlightButton = barButton(bar, QStringLiteral("image-highlight"), QStringLiteral("Highlight"),
                                 QStringLiteral("Highlight changes"));
    _highlightButton->setCheckable(true);
    connect(_highlightButton, &QToolButton::clicked, this, [this] { prefs().setHighlight(!prefs().highlight()); });
    row->addWidget(_highlightButton);
    row->addStretch(1);
    _previousButton = barButton(bar, QStringLiteral("image-previous"), QStringLiteral("←"), QStringLiteral("Previous image (←)"));
    _nextButton = barButton(bar, QStringLiteral("image-next"), QStringLiteral("→"), QStringLiteral("Next image (→)"));
    connect(_previousButton, &QToolButton::clicked, this, [this] {
        if (_inputs.onPrevious)
            _inputs.onPrevious();
    });
    connect(_nextButton, &QToolButton::clicked, this, [this] {
        if (_inputs.onNext)
            _inputs.onNext();
    });
    row->addWidget(_previousButton);
    row->addWidget(_nextButton);
    _fitButton = barButton(bar, QStringLiteral("image-zoom-fit"), QStringLiteral("Fit"), QStringLiteral("Fit"));
    _widthButton = barButton(bar, QStringLiteral("image-zoom-width"), QStringLiteral("Width"), QStringLiteral("Fit width"));
    _changesButton =
        barButton(bar, QStringLiteral("image-zoom-changes"), QStringLiteral("Changes"), QStringLiteral("Fit changes"));
    _originalButton = barButton(bar, QStringLiteral("image-zoom-original"), QStringLiteral("1:1"),
                                QStringLiteral("Original pixels"));
    for (QToolButton *button : {_fitButton, _widthButton, _changesButton})
        button->setCheckable(true);
    connect(_fitButton, &QToolButton::clicked, this, [this] { preset(ImageZoom::fit); });
    connect(_widthButton, &QToolButton::clicked, this, [this] { preset(ImageZoom::width); });
    connect(_changesButton, &QToolButton::clicked, this, [this] {
        const auto &pixels = bloc().data()->pixels;
        if (pixels && pixels->bounds && !logical() && !single())
            preset(ImageZoom::changes);
    });
    connect(_originalButton, &QToolButton::clicked, this, [this] { scale(1); });
    row->addWidget(_fitButton);
    row->addWidget(_widthButton);
    row->addWidget(_changesButton);
    row->addWidget(_originalButton);
    _percent = new QLineEdit(bar);
    _percent->setObjectName(QStringLiteral("image-zoom-percent"));
    _percent->setFixedWidth(56);
    _percent->setAlignment(Qt::AlignRight);
    _percent->setFont(appTextFont(12));
    _percent->setAccessibleName(QStringLiteral("Zoom percent"));
    connect(_percent, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double value = _percent->text().trimmed().remove(QLatin1Char('%')).toDouble(&ok);
        if (ok && std::isfinite(value))
            scale(value / 100);
    });
    row->addWidget(_percent);
    auto *unitLabel = new QLabel(QStringLiteral("%"), bar);
    unitLabel->setFont(appTextFont(12));
    row->addWidget(unitLabel);
}

ImageReviewPreferences &ImageReview::prefs()
{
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

std::unique_ptr<ImageReview::Bloc> ImageReview::createFeatureBloc() { return std::make_unique<ImageReviewBloc>(); }

// ---- derived values ----

bool ImageReview::single() const { return !_inputs.pair || !_inputs.pair->before() || !_inputs.pair->after(); }

ReviewMode ImageReview::mode()
{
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
    if (side())
        return QSizeF(std::max(1.0, (viewport.width() - sideBySideGap) / 2), viewport.height());
    return viewport;
}

QString ImageReview::zoomText(double zoom)
{
    QString text = QString::number(zoom * 100, 'f', 1);
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text;
}

QString ImageReview::zoomText() const
{
    return zoomText(const_cast<ImageReview *>(this)->bloc().data()->zoom);
}

std::optional<ChangesGeometry> ImageReview::changesGeometry()
{
    if (prefs().zoomMode() != ImageZoom::changes)
        return std::nullopt;
    const ImageReviewData &data = *bloc().data();
    ChangesGeometry geometry;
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

double ImageReview::alignmentShift(bool afterPane, double z)
{
    if (!side() || single())
        return 0;
    const double before = logical() ? unit().width() : _inputs.pair->before()->plane.width;
    const auto [afterShift, beforeShift] = imageAlignment(prefs().nearDivider(), before, pane().width(), unit().width(), z);
    return afterPane ? afterShift : beforeShift;
}

bool ImageReview::isBlinking() const { return _blinkTimer->isActive(); }

// ---- binding and building ----

void ImageReview::_bindImage()
{
    ImageReviewPreferences &p = prefs();
    if (p.imageId() == _inputs.imageIdentity)
        return;
    p.setImageId(_inputs.imageIdentity);
    bloc().setFitPending(true);
    const bool added = _inputs.pair && !_inputs.pair->before() && _inputs.pair->after();
    if (_inputs.showPresence && added && p.zoomMode() != ImageZoom::changes)
        p.setZoomMode(ImageZoom::fit);
}

void ImageReview::setInputs(ImageReviewInputs inputs)
{
    ImageReviewInputs old = std::move(_inputs);
    _inputs = std::move(inputs);
    if (!_started)
        return;
    if (old.preferences != _inputs.preferences) {
        if (_prefs)
            disconnect(&_prefs->mirror(), nullptr, this, nullptr);
        if (_ownPrefs) {
            std::shared_ptr<ImageReviewPreferences> own(std::move(_ownPrefs));
            detach([](std::shared_ptr<ImageReviewPreferences> p) -> QCoro::Task<> { co_await p->close(); }(own));
        }
        _prefs = nullptr;
        prefs();
        bloc().setFitPending(true);
    }
    _bindImage();
    if (old.pair == _inputs.pair && old.compareEnabled == _inputs.compareEnabled) {
        requestRender();
        return;
    }
    _compareDelay->stop();
    stopBlink();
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
    if (hasFeature())
        bloc().setSurface(QSizeF(size()));
}

void ImageReview::buildFeature(const State &state)
{
    if (!_started) {
        _started = true;
        _bindImage();
        compare();
        if (prefs().restoreCanvasFocus())
            _canvas->setFocus(Qt::OtherFocusReason);
    }
    const ImageReviewData &data = *state.data();
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    const ReviewMode shown = mode();
    const bool isSingle = single();

    for (const auto &[value, button] : _modeButtons) {
        button->setVisible(!isSingle);
        button->setChecked(value == shown);
    }
    auto *amount = _toolbar->findChild<QSlider *>(QStringLiteral("image-amount"));
    amount->setVisible(shown == ReviewMode::swipe || shown == ReviewMode::overlay);
    {
        const QSignalBlocker quiet(amount);
        amount->setValue(int(std::lround(prefs().amount() * 100)));
    }
    const bool highlightOffered = !isSingle && !logical() && (shown == ReviewMode::sideBySide || shown == ReviewMode::after);
    _highlightButton->setVisible(highlightOffered);
    _highlightButton->setChecked(prefs().highlight());
    _previousButton->setVisible(bool(_inputs.onPrevious));
    _nextButton->setVisible(bool(_inputs.onNext));
    const ImageZoom zoomMode = prefs().zoomMode();
    _fitButton->setChecked(zoomMode == ImageZoom::fit);
    _widthButton->setChecked(zoomMode == ImageZoom::width);
    _changesButton->setChecked(zoomMode == ImageZoom::changes);
    _changesButton->setVisible(!isSingle);
    _changesButton->setEnabled(data.pixels && data.pixels->bounds && !logical());

    // Metadata: the versions and the comparison's summary.
    const auto &before = _inputs.pair ? _inputs.pair->before() : std::optional<DecodedImage>();
    const auto &after = _inputs.pair ? _inputs.pair->after() : std::optional<DecodedImage>();
    if (isSingle) {
        QString text = after ? dimensions(after, _inputs.afterLabel) : dimensions(before, _inputs.beforeLabel);
        if (_inputs.showPresence)
            text += after ? QStringLiteral(" · new") : QStringLiteral(" · deleted");
        _beforeLabel->setText(text);
        _afterLabel->clear();
    } else {
        _beforeLabel->setText(dimensions(before, _inputs.beforeLabel));
        _afterLabel->setText(dimensions(after, _inputs.afterLabel));
    }
    setAppTooltip(_beforeLabel, _beforeLabel->text());
    setAppTooltip(_afterLabel, _afterLabel->text());
    const QString percent = data.pixels && data.pixels->compared != 0
                                ? QString::number(double(data.pixels->changed) * 100 / double(data.pixels->compared), 'f', 2)
                                : QStringLiteral("0.00");
    QString summary;
    QString summaryTip;
    if (data.clipboardStatus) {
        summary = summaryTip = *data.clipboardStatus;
    } else if (data.error) {
        summary = summaryTip = *data.error;
    } else if (logical()) {
        summary = QStringLiteral("Equal width");
        summaryTip = QStringLiteral("Images scaled to equal width. Original-pixel metrics are unavailable.");
    } else if (data.computing) {
        summary = summaryTip = QStringLiteral("Comparing…");
    } else if (data.pixels) {
        summary = percent + QStringLiteral("% pixels changed");
        summaryTip = QString::number(data.pixels->changed) + QStringLiteral(" / ") +
                     QString::number(data.pixels->compared) + QStringLiteral(" pixels changed (") + percent +
                     QStringLiteral("%)");
    }
    _summary->setText(summary);
    setAppTooltip(_summary, summaryTip);
    const bool failed = data.clipboardStatus ? (data.clipboardStatus->startsWith(QStringLiteral("Unable")) ||
                                                data.clipboardStatus->startsWith(QStringLiteral("Could not")))
                                             : data.error.has_value();
    const QColor errorInk = toQColor(StatusColors::ofTheme(theme->theme).error);
    setTextInk(_summary, failed ? errorInk : secondary);
    setTextInk(_beforeLabel, secondary);
    setTextInk(_afterLabel, secondary);

    // Blinking runs only in the blink mode of two images.
    if ((shown != ReviewMode::blink || isSingle) && isBlinking())
        stopBlink();

    _layoutCanvas();
    if (!_percent->hasFocus())
        _percent->setText(zoomText());
    _canvas->update();
}

void ImageReview::_layoutCanvas()
{
    if (!_started)
        return;
    const QSizeF viewport(_canvas->size());
    if (viewport != bloc().data()->viewport) {
        bloc().setViewport(viewport);
        if (prefs().zoomMode() != ImageZoom::manual)
            bloc().setFitPending(true);
    }
    // Another pane (side by side turned on or off): a manual zoom keeps the image point in the
    // middle of the pane, any other zoom mode fits anew.
    const QSizeF now = pane();
    if (!_laidOutPane.isEmpty() && now != _laidOutPane) {
        const ImageReviewData &data = *bloc().data();
        if (prefs().zoomMode() == ImageZoom::manual) {
            const QPointF centre(_laidOutPane.width() / 2, _laidOutPane.height() / 2);
            const QPointF point = (centre - data.pan) / data.zoom;
            bloc().setPan(QPointF(now.width() / 2, now.height() / 2) - point * data.zoom);
        } else {
            bloc().setFitPending(true);
        }
    }
    _laidOutPane = now;
    _updateChangesFrame();
    if (bloc().data()->fitPending)
        fit();
}

ReviewPainter ImageReview::painter()
{
    const ImageReviewData &data = *bloc().data();
    ReviewPainter p;
    p.pair = _inputs.pair;
    p.mode = mode();
    p.logical = logical();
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

// ---- actions ----

void ImageReview::compare()
{
    const int generation = ++_compareGeneration;
    ImageReviewBloc &holder = bloc();
    holder.setComputing(_inputs.compareEnabled);
    holder.setError(std::nullopt);
    holder.setResult(nullptr, nullptr);
    if (!_inputs.compareEnabled || !_inputs.pair)
        return;
    const int tolerance = int(std::lround(prefs().tolerance()));
    detach(_compare(QPointer<ImageReview>(this), generation, _inputs.pair, tolerance));
}

QCoro::Task<> ImageReview::_compare(QPointer<ImageReview> self, int generation, std::shared_ptr<ImagePair> pair,
                                    int tolerance)
{
    try {
        ImageService *service = AppServicesScope::read(self)->imageService;
        QCoro::Task<PixelResult> comparing = ImageReviewBloc::compare(service, std::move(pair), tolerance);
        PixelResult result = co_await comparing;
        if (!self || self->_compareGeneration != generation)
            co_return;
        auto pixels = std::make_shared<const PixelResult>(std::move(result));
        auto mask = std::make_shared<const QImage>(maskImage(*pixels));
        ImageReviewBloc &holder = self->bloc();
        holder.setResult(std::move(pixels), std::move(mask));
        holder.setComputing(false);
    } catch (...) {
        if (self && self->_compareGeneration == generation) {
            self->bloc().setError(describeError(std::current_exception()));
            self->bloc().setComputing(false);
        }
    }
}

void ImageReview::_updateChangesFrame()
{
    const std::optional<ChangesGeometry> g = changesGeometry();
    if (!g)
        return;
    const std::optional<ChangesGeometry> &last = bloc().data()->fitGeometry;
    if (last && *last == *g)
        return;
    if (last && last->sameButViewport(*g)) {
        bloc().setFitGeometry(g);
        bloc().setFitPending(false);
        return;
    }
    bloc().setFitPending(true);
}

void ImageReview::fit()
{
    const QSizeF u = unit();
    const QSizeF p = pane();
    if (u.width() <= 0 || u.height() <= 0 || p.width() <= 0 || p.height() <= 0)
        return;
    const std::optional<ChangesGeometry> geometry = changesGeometry();
    const std::optional<QRectF> area = geometry ? geometry->bounds : std::nullopt;
    double zoom = 1;
    QPointF pan;
    if (area) {
        zoom = clampZoom(std::min(p.width() / (area->width() + 48), p.height() / (area->height() + 48)));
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
        case ImageZoom::changes:
            zoom = clampZoom(std::min({p.width() / u.width(), p.height() / u.height(), 1.0}));
            break;
        }
        pan = QPointF((p.width() - u.width() * zoom) / 2, (p.height() - u.height() * zoom) / 2);
    }
    ImageReviewBloc &holder = bloc();
    holder.setZoom(zoom);
    holder.setPan(pan);
    holder.setFitGeometry(geometry);
    holder.setFitPending(false);
}

void ImageReview::preset(ImageZoom zoom)
{
    prefs().setZoomMode(zoom);
    bloc().setFitPending(true);
    requestRender();
}

QPointF ImageReview::_localAnchor(QPointF point)
{
    const bool afterPane = side() && point.x() > pane().width() + 12;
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
    const bool afterPane = focal && side() && focal->x() > pane().width() + 12;
    const QPointF anchor = focal ? _localAnchor(*focal)
                                 : QPointF(pane().width() / 2, pane().height() / 2) -
                                       QPointF(alignmentShift(false, current), 0);
    const QPointF pan = anchor + QPointF(alignmentShift(afterPane, current) - alignmentShift(afterPane, z), 0) -
                        (anchor - data.pan) * (z / current);
    ImageReviewBloc &holder = bloc();
    holder.setPan(pan);
    holder.setZoom(z);
    prefs().setManualZoom(z);
    prefs().setZoomMode(ImageZoom::manual);
    holder.setFitPending(false);
    requestRender();
}

void ImageReview::setTolerance(double value)
{
    prefs().setTolerance(value);
    ++_compareGeneration;
    bloc().setResult(nullptr, nullptr);
    bloc().setComputing(true);
    _compareDelay->start();
}

void ImageReview::startBlink()
{
    if (single() || mode() != ReviewMode::blink)
        return;
    _blinkTimer->start();
}

void ImageReview::stopBlink()
{
    _blinkTimer->stop();
    bloc().setBlinkAfter(false);
}

void ImageReview::_wheel(QPointF position, QPointF delta, bool zoom)
{
    const ImageReviewData &data = *bloc().data();
    if (zoom) {
        scale(data.zoom * std::exp(-delta.y() / 300), position);
        return;
    }
    bloc().setPan(data.pan - delta);
    if (prefs().zoomMode() != ImageZoom::changes) {
        prefs().setManualZoom(bloc().data()->zoom);
        prefs().setZoomMode(ImageZoom::manual);
    }
    bloc().setFitPending(false);
    requestRender();
}

void ImageReview::_dragStart(QPointF point)
{
    const ImageReviewData &data = *bloc().data();
    const bool after = side() && point.x() > pane().width() + 12;
    bloc().setStart(data.zoom, data.pan, _localAnchor(point),
                    after ? QPointF(pane().width() + sideBySideGap, 0) : QPointF(0, 0), after);
}

void ImageReview::_dragUpdate(QPointF point)
{
    const ImageReviewData &data = *bloc().data();
    const double shift = alignmentShift(data.startAfter, data.startZoom);
    const QPointF anchor = point - data.startPaneOrigin - QPointF(shift, 0);
    const double z = clampZoom(data.startZoom);
    bloc().setZoom(z);
    bloc().setPan(anchor - (data.startFocal - data.startPan) + QPointF(shift - alignmentShift(data.startAfter, z), 0));
    if (prefs().zoomMode() != ImageZoom::changes) {
        prefs().setZoomMode(ImageZoom::manual);
        prefs().setManualZoom(z);
    }
    bloc().setFitPending(false);
    requestRender();
}

void ImageReview::_doubleClick(QPointF point)
{
    bloc().setDoubleTapPoint(point);
    if (std::abs(bloc().data()->zoom - 1) >= 0.01)
        scale(1, point);
    else
        preset(ImageZoom::fit);
}

bool ImageReview::_key(int key)
{
    const double zoom = bloc().data()->zoom;
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        scale(zoom * 1.25);
        return true;
    case Qt::Key_Minus:
        scale(zoom / 1.25);
        return true;
    case Qt::Key_0:
        preset(ImageZoom::fit);
        return true;
    case Qt::Key_1:
        scale(1);
        return true;
    case Qt::Key_Left:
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
}

// ---- canvas ----

ImageReviewCanvas::ImageReviewCanvas(ImageReview *view) : QWidget(view), _view(view)
{
    setObjectName(QStringLiteral("image-comparison-canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral(
        "Image comparison canvas. Drag to pan. Plus or minus zoom, zero fits, one shows original pixels."));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImageReviewCanvas::paintEvent(QPaintEvent *)
{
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
    if (_view->hasFeature())
        _view->requestRender();
}

void ImageReviewCanvas::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton)
        _view->_dragStart(event->position());
    event->accept();
}

void ImageReviewCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        _view->_dragUpdate(event->position());
    event->accept();
}

void ImageReviewCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _view->_doubleClick(event->position());
    event->accept();
}

void ImageReviewCanvas::wheelEvent(QWheelEvent *event)
{
    // Logical pixels: a notch of 120 eighths of a degree scrolls 40.
    const QPointF delta = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta())
                                                         : QPointF(event->angleDelta()) / 3.0;
    const bool zoom = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    _view->_wheel(event->position(), QPointF(-delta.x(), -delta.y()), zoom);
    event->accept();
}

void ImageReviewCanvas::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier) || !_view->_key(event->key()))
        QWidget::keyPressEvent(event);
}

void ImageReviewCanvas::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (!_view->_ending)
        _view->prefs().setRestoreCanvasFocus(true);
}

void ImageReviewCanvas::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (!_view->_ending)
        _view->prefs().setRestoreCanvasFocus(false);
}

}  // namespace quorl
