/*
 * Builds the comparison view's toolbar, keeps it in step with the view's state and lays it out by
 * hand, without Qt layouts. User input goes out through signal handlers to the view or its
 * preferences, and render() reads the state back, sets labels, visibility and selection, then
 * calls _arrange(). _arrange() picks one row or two by comparing the present width with
 * oneRowWidth(), which is computed from label widths and state, and then fixes the toolbar's
 * height. A resize runs _arrange() alone, so whatever depends on the width has to be set there.
 * The width estimates and the placing code share their numbers and conditions, so a change to one
 * side needs the same change on the other.
 */
#include "features/images/presentation/image_review_toolbar.h"

#include "core/theme/app_theme_tokens.h"
#include "features/images/presentation/image_review.h"
#include "features/images/presentation/image_review_options.h"
#include "features/images/presentation/review_controls.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr int paddingX = 8;
constexpr int paddingY = 4;
constexpr int slot = 34;       // a compact button and its gap
constexpr int rowGap = 4;      // between the two rows, and between wrapped lines
constexpr int wrapGap = 8;     // between the zoom controls and the mix control when wrapped
constexpr int viewGap = 12;    // after the view controls in one row
constexpr int mixSteps = 1000; // the mix slider's resolution

// Rounds up so that a fractional text width never loses its last pixel: 60.2 becomes 61.
int roundUp(double value) { return int(std::ceil(value)); }

// Flows items of the given sizes within maxWidth: their positions and the size they take.
QSize flow(const std::vector<QSize> &sizes, int maxWidth, int spacing, int lineGap, std::vector<QPoint> &positions)
{
    // Greedy line filling. With maxWidth 100 and spacing 8, widths 50, 40 and 30 give 50 + 8 + 40
    // = 98 on the first line; the third would reach 136, so it starts a new line at x 0.
    positions.assign(sizes.size(), QPoint());
    int x = 0;
    int y = 0;
    int line = 0;
    int widest = 0;
    std::size_t lineStart = 0;
    // Items can be centred vertically only once the line's tallest item is known, so y is set when
    // the line ends. A 20 px item on a 32 px line is moved down by 6.
    const auto closeLine = [&](std::size_t end) {
        for (std::size_t i = lineStart; i < end; ++i)
            positions[i].setY(y + (line - sizes[i].height()) / 2);
    };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        // The x > 0 test keeps an item wider than maxWidth on the line it starts instead of
        // wrapping again, so the returned width can exceed maxWidth.
        if (x > 0 && x + spacing + size.width() > maxWidth) {
            closeLine(i);
            y += line + lineGap;
            x = 0;
            line = 0;
            lineStart = i;
        }
        if (x > 0)
            x += spacing;
        positions[i].setX(x);
        x += size.width();
        widest = std::max(widest, x);
        line = std::max(line, size.height());
    }
    // The last line has no wrap after it to close it, so its items get their y here.
    closeLine(sizes.size());
    return QSize(widest, sizes.empty() ? 0 : y + line);
}

}  // namespace

// ---- the zoom controls ----

ImageZoomControls::ImageZoomControls(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("image-zoom-controls"));
    fit = new ReviewButton(QStringLiteral("image-zoom-fit"), QStringLiteral("Fit"), std::nullopt, QString(), this);
    width = new ReviewButton(QStringLiteral("image-zoom-width"), QStringLiteral("Width"), std::nullopt, QString(), this);
    original = new ReviewButton(QStringLiteral("image-zoom-original"), QStringLiteral("1:1"), std::nullopt, QString(), this);
    changes = new ReviewButton(QStringLiteral("image-zoom-changes"), QStringLiteral("Fit changes"), std::nullopt,
                               QString(), this);
    rule = new QWidget(this);
    rule->setObjectName(QStringLiteral("image-zoom-rule"));
    rule->setFixedSize(1, 20);
    // The rule has no paint code: it fills itself with its palette's Window colour, which render()
    // sets from the theme.
    rule->setAutoFillBackground(true);
    zoomOut = new ReviewButton(QStringLiteral("image-zoom-out"), QString(), AppIcon::remove,
                               QStringLiteral("Zoom out (−)"), this);
    percent = new ReviewPercentField(this);
    percent->setObjectName(QStringLiteral("image-zoom-percent"));
    setAppTooltip(percent, QStringLiteral("Zoom percent (1–1600%)"));
    percent->setAccessibleName(QStringLiteral("Zoom percent (1–1600%)"));
    zoomIn = new ReviewButton(QStringLiteral("image-zoom-in"), QString(), AppIcon::add, QStringLiteral("Zoom in (+)"), this);
}

QSize ImageZoomControls::arrange(int maxWidth)
{
    // The presets are separate items for flow(), while the rule, zoom out, field and zoom in go in
    // as one last item, so wrapping cannot split them.
    std::vector<ReviewButton *> presets{fit, width, original};
    // isHidden() reports the button's own flag. isVisible() would also be false while a parent is
    // not yet shown, and the button would be left out of the first layout.
    if (!changes->isHidden())
        presets.push_back(changes);
    std::vector<QSize> sizes;
    for (ReviewButton *button : presets)
        sizes.push_back(button->sizeHint());
    // The zoom row: the rule with 6 px on each side, zoom out, the field, zoom in.
    const int fieldWidth = ImageReviewToolbar::percentWidth();
    const int fieldHeight = percent->sizeHint().height();
    // 13 is the 1 px rule with its two 6 px margins, and each 32 is a button. With an 82 px field
    // the row is 13 + 32 + 82 + 32 = 159 wide.
    const QSize zoomRow(13 + 32 + fieldWidth + 32, std::max(32, fieldHeight));
    sizes.push_back(zoomRow);
    std::vector<QPoint> at;
    const QSize size = flow(sizes, maxWidth, 0, rowGap, at);
    for (std::size_t i = 0; i < presets.size(); ++i)
        presets[i]->setGeometry(QRect(at[i], sizes[i]));
    // The zoom row was pushed last, so its position is the last one; its parts are then centred on
    // the row's middle line.
    const QPoint row = at.back();
    const int middle = row.y() + zoomRow.height() / 2;
    rule->setGeometry(row.x() + 6, middle - 10, 1, 20);
    zoomOut->setGeometry(row.x() + 13, middle - 16, 32, 32);
    percent->setGeometry(row.x() + 13 + 32, middle - fieldHeight / 2, fieldWidth, fieldHeight);
    zoomIn->setGeometry(row.x() + 13 + 32 + fieldWidth, middle - 16, 32, 32);
    return size;
}

// ---- the mix control ----

ImageMixControl::ImageMixControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("image-mix-control"));
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("image-mix-label"));
    label->setFont(reviewControlFont());
    label->setTextFormat(Qt::PlainText);
    slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QStringLiteral("image-mix"));
    slider->setRange(0, mixSteps);
    slider->setFocusPolicy(Qt::StrongFocus);
}

void ImageMixControl::resizeEvent(QResizeEvent *)
{
    // Measured from a fixed text, not the current one, so the slider's left edge stays still while
    // the shown value changes length.
    const int labelWidth = roundUp(reviewLabelWidth(QStringLiteral("Position 100%"))) + 8;
    label->setGeometry(0, 0, labelWidth, height());
    slider->setGeometry(labelWidth, 0, std::max(0, width() - labelWidth), height());
}

// ---- the toolbar ----

ImageReviewToolbar::ImageReviewToolbar(ImageReview *view, QWidget *parent) : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("image-toolbar"));
    // The vertical policy is fixed because _arrange() works out the height and sets it itself.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    _picker = new AppSelect<ReviewMode>(this);
    _picker->setObjectName(QStringLiteral("image-mode-picker"));
    std::vector<AppSelectOption<ReviewMode>> modes;
    for (const ReviewMode mode : reviewModes)
        modes.push_back({mode, reviewModeLabel(mode), std::nullopt, {}, QString(), true,
                         QStringLiteral("image-mode-") + toName(mode)});
    _picker->setOptions(std::move(modes));
    _picker->setSemanticLabel(QStringLiteral("Comparison mode"));
    _picker->connectChangeRequested(this, [this](const ReviewMode &mode) { _view->setMode(mode); });

    _previous = new ReviewButton(QStringLiteral("image-previous"), QString(), AppIcon::chevronLeft,
                                 QStringLiteral("Previous image (←)"), this);
    _next = new ReviewButton(QStringLiteral("image-next"), QString(), AppIcon::chevronRight,
                             QStringLiteral("Next image (→)"), this);
    _blink = new ReviewButton(QStringLiteral("image-blink"), QStringLiteral("Start blink"), AppIcon::play,
                              QStringLiteral("Start blink"), this);
    // The callback is looked up at each click rather than captured, so a change in the view's
    // inputs needs no reconnecting. render() hides the button while the callback is empty.
    connect(_previous, &QAbstractButton::clicked, this, [this] {
        if (_view->inputs().onPrevious)
            _view->inputs().onPrevious();
    });
    connect(_next, &QAbstractButton::clicked, this, [this] {
        if (_view->inputs().onNext)
            _view->inputs().onNext();
    });
    connect(_blink, &QAbstractButton::clicked, this, [this] { _view->toggleBlink(); });

    _zoom = new ImageZoomControls(this);
    connect(_zoom->fit, &QAbstractButton::clicked, this, [this] { _view->preset(ImageZoom::fit); });
    connect(_zoom->width, &QAbstractButton::clicked, this, [this] { _view->preset(ImageZoom::width); });
    connect(_zoom->original, &QAbstractButton::clicked, this, [this] { _view->scale(1); });
    connect(_zoom->changes, &QAbstractButton::clicked, this, [this] { _view->fitChanges(); });
    // The two step factors are inverse: from 1, zooming out gives 0.8, and 0.8 * 1.25 is 1 again.
    // The zoom is read at the click, so each step starts from the current value.
    connect(_zoom->zoomOut, &QAbstractButton::clicked, this,
            [this] { _view->scale(_view->bloc().data()->zoom / 1.25); });
    connect(_zoom->zoomIn, &QAbstractButton::clicked, this,
            [this] { _view->scale(_view->bloc().data()->zoom * 1.25); });
    connect(_zoom->percent, &QLineEdit::returnPressed, this, [this] { _view->submitPercent(); });

    _mix = new ImageMixControl(this);
    // Turns the slider's 0 to 1000 into an amount of 0 to 1, so 250 becomes 0.25. render() does
    // the reverse with the slider's signals blocked.
    connect(_mix->slider, &QSlider::valueChanged, this,
            [this](int value) { _view->prefs().setAmount(double(value) / mixSteps); });

    _highlight = new ReviewButton(QStringLiteral("image-highlight"), QStringLiteral("Highlight"), AppIcon::visibility,
                                  QStringLiteral("Highlight changes"), this);
    connect(_highlight, &QAbstractButton::clicked, this,
            [this] { _view->prefs().setHighlight(!_view->prefs().highlight()); });
    _options = new ReviewButton(QStringLiteral("image-options-button"), QStringLiteral("Options"), AppIcon::settings,
                                QStringLiteral("Image options"), this);
    connect(_options, &QAbstractButton::clicked, this,
            [this] {
                // The press that dismissed the open popover closes it and no more.
                if (!_view->options()->wasJustDismissed())
                    _view->prefs().setShowOptions(!_view->prefs().showOptions());
            });

    // A press anywhere outside the percent field while it has the focus applies what was typed.
    connect(_zoom->percent, &ReviewPercentField::focusChanged, this, [this](bool focused) {
        // Installed on the application, the filter sees the events of all widgets, so it stays in
        // place only while the field has the focus.
        if (focused)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    });
}

// The ratio of the pixel size the 13 font really gets to 13. At 26 pixels it is 2, which moves the
// compact limit in _arrange() from 480 to 960.
double ImageReviewToolbar::textScale() { return QFontInfo(appTextFont(13)).pixelSize() / 13.0; }

int ImageReviewToolbar::percentWidth()
{
    // A 12 pixel font gives 5 * 12 + 22 = 82; below 10 pixels the minimum of 72 takes over. Both
    // the width estimate and ImageZoomControls::arrange() use this value.
    return std::max(72, roundUp(5 * QFontInfo(appTextFont(12)).pixelSize() + 22.0));
}

int ImageReviewToolbar::zoomControlsWidth()
{
    // The condition for "Fit changes" has to match the one render() uses to show that button, or
    // the estimate would count a button that is not there, or miss one that is.
    QStringList labels{QStringLiteral("Fit"), QStringLiteral("Width"), QStringLiteral("1:1")};
    if (!_view->logical() && !_view->single())
        labels.append(QStringLiteral("Fit changes"));
    double sum = 0;
    for (const QString &label : labels)
        sum += std::max(reviewLabelWidth(label) + 16, 34.0);
    // 64 is the two 32 px zoom buttons; 16 covers the 13 px of the rule and its margins, with 3 to
    // spare.
    return roundUp(sum) + percentWidth() + 64 + 16;
}

// ImageMixControl gives the label its text width plus 8, which leaves 136 px of this for the
// slider.
int ImageReviewToolbar::mixControlsWidth() { return roundUp(reviewLabelWidth(QStringLiteral("Position 100%")) + 144); }

int ImageReviewToolbar::modePickerWidth()
{
    // All the mode labels are passed, not just the current one, so the width does not depend on
    // the chosen mode.
    QStringList labels;
    for (const ReviewMode mode : reviewModes)
        labels.append(reviewModeLabel(mode));
    return AppSelectBase::compactWidth(labels, false);
}

int ImageReviewToolbar::oneRowWidth()
{
    // Adds up the full labels and the state, never the buttons' present sizes. Compact mode
    // empties some labels, and measuring those would make the choice of layout depend on the
    // layout before it.
    const ImageReviewInputs &inputs = _view->inputs();
    const ReviewMode mode = _view->mode();
    double sum = _view->single() ? 0 : modePickerWidth();
    sum += inputs.onPrevious ? slot : 0;
    sum += inputs.onNext ? slot : 0;
    // "Start blink" is measured even while the button reads "Stop blink", so starting or stopping
    // does not move the limit between one row and two.
    if (mode == ReviewMode::blink)
        sum += reviewLabelWidth(QStringLiteral("Start blink")) + 36;
    sum += zoomControlsWidth();
    sum += reviewLabelWidth(QStringLiteral("Options")) + 44;
    if (_view->canHighlight())
        sum += reviewLabelWidth(QStringLiteral("Highlight")) + 36;
    if (mode == ReviewMode::swipe || mode == ReviewMode::overlay)
        sum += mixControlsWidth();
    // The 32 covers the gaps _arrange() leaves in one row: 2 after the picker, 12 after the view
    // controls, 4 on each side of the mix control and 2 between the tools, 24 at most.
    return roundUp(sum + 32);
}

void ImageReviewToolbar::render()
{
    // Visibility and labels have to be set before _arrange() at the end, which reads the blink
    // button's size hint and whether "Fit changes" is hidden.
    const AppThemeRef theme = appThemeOf(this);
    ImageReviewPreferences &prefs = _view->prefs();
    const ImageReviewData &data = *_view->bloc().data();
    const ReviewMode mode = _view->mode();
    const bool single = _view->single();
    const bool logical = _view->logical();

    _picker->setVisible(!single);
    _picker->setValue(prefs.mode());
    setAppTooltip(_picker, reviewModeLabel(mode));
    _previous->setVisible(bool(_view->inputs().onPrevious));
    _next->setVisible(bool(_view->inputs().onNext));
    _blink->setVisible(mode == ReviewMode::blink);
    const bool blinking = _view->isBlinking();
    _blink->setLabel(blinking ? QStringLiteral("Stop blink") : QStringLiteral("Start blink"));
    _blink->setGlyph(blinking ? AppIcon::stop : AppIcon::play);
    _blink->setTip(_blink->text());
    // With reduced motion a blink cannot be started, but one already running can still be stopped.
    _blink->setEnabled(!_view->reduceMotion() || blinking);

    const ImageZoom zoomMode = prefs.zoomMode();
    _zoom->fit->setSelected(zoomMode == ImageZoom::fit);
    _zoom->width->setSelected(zoomMode == ImageZoom::width);
    // The tolerance absorbs rounding from repeated zoom steps: 1.0005 counts as 1:1, 1.002 does
    // not. Requiring manual mode keeps this button unselected when a preset happens to land on 1.
    _zoom->original->setSelected(zoomMode == ImageZoom::manual && std::abs(data.zoom - 1) < 0.001);
    _zoom->changes->setVisible(!logical && !single);
    _zoom->changes->setSelected(zoomMode == ImageZoom::changes);
    // Needs both a pixel result and bounds inside it; either may be absent.
    _zoom->changes->setEnabled(data.pixels && data.pixels->bounds);
    QPalette rulePalette = _zoom->rule->palette();
    rulePalette.setColor(QPalette::Window, theme->color(SchemeRole::outlineVariant));
    _zoom->rule->setPalette(rulePalette);

    const bool mixed = mode == ReviewMode::swipe || mode == ReviewMode::overlay;
    _mix->setVisible(mixed);
    const int percent = int(std::lround(prefs.amount() * 100));
    const QString value = QString::number(percent) + QStringLiteral("%");
    _mix->label->setText((mode == ReviewMode::swipe ? QStringLiteral("Position ") : QStringLiteral("Opacity ")) + value);
    setTextInk(_mix->label, theme->color(SchemeRole::onSurfaceVariant));
    {
        // Without the blocker, setValue() would emit valueChanged and write the rounded position
        // back to the preferences: 0.3337 would become 334 and return as 0.334.
        const QSignalBlocker quiet(_mix->slider);
        const int position = int(std::lround(prefs.amount() * mixSteps));
        if (_mix->slider->value() != position)
            _mix->slider->setValue(position);
    }
    _mix->slider->setAccessibleName(mode == ReviewMode::swipe ? QStringLiteral("Position") : QStringLiteral("Opacity"));
    _mix->slider->setAccessibleDescription(value);
    setAppTooltip(_mix->slider, value);

    _highlight->setVisible(_view->canHighlight());
    _highlight->setSelected(prefs.highlight());
    _options->setSelected(_compact && prefs.showOptions());
    _arrange();
    update();
}

void ImageReviewToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _arrange();
}

void ImageReviewToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(appThemeOf(this)->tokens().headerBarColor()));
}

void ImageReviewToolbar::_arrange()
{
    const int available = width();
    const double s = textScale();
    const bool single = _view->single();
    const ReviewMode mode = _view->mode();
    const bool mixed = mode == ReviewMode::swipe || mode == ReviewMode::overlay;
    const bool highlight = _view->canHighlight();
    const bool previous = bool(_view->inputs().onPrevious);
    const bool next = bool(_view->inputs().onNext);
    const bool blink = mode == ReviewMode::blink;
    const int pickerHeight = _picker->sizeHint().height();
    const int rowHeight = std::max(32, pickerHeight);

    // The padding is taken off both sides first: a 1000 px toolbar offers 984, so a needed width
    // of 990 gives two rows.
    _twoRows = available - 2 * paddingX < oneRowWidth();
    // Compact applies only on top of two rows, and its limit grows with the text scale because
    // larger labels run out of room sooner.
    _compact = _twoRows && available < 480 * s;
    // The tools: icon buttons when compact.
    for (ReviewButton *tool : {_highlight, _options}) {
        const bool roomy = !_compact;
        tool->setLabel(roomy ? (tool == _highlight ? QStringLiteral("Highlight") : QStringLiteral("Options")) : QString());
    }
    // Repeated from render() because _compact may just have changed, and a resize gets here
    // without render().
    _options->setSelected(_compact && _view->prefs().showOptions());
    const int highlightWidth = !highlight ? 0 : _compact ? 32 : roundUp(reviewLabelWidth(QStringLiteral("Highlight")) + 36);
    // When not compact, the button is 8 px narrower than the share oneRowWidth() reserves for it.
    const int optionsWidth = _compact ? 32 : roundUp(reviewLabelWidth(QStringLiteral("Options")) + 44) - 8;
    const int toolsWidth = highlightWidth + (highlight ? 2 : 0) + optionsWidth;
    const int blinkWidth = _blink->sizeHint().width();

    const auto centred = [](QWidget *widget, int x, int top, int rowHeight, int width, int height) {
        widget->setGeometry(x, top + (rowHeight - height) / 2, width, height);
    };
    // Places the tools from the right edge leftwards, options outermost, and returns the left edge
    // of the last one placed, which is where the room for the other controls ends.
    const auto placeTools = [&](int right, int top) {
        int x = right - optionsWidth;
        centred(_options, x, top, rowHeight, optionsWidth, 32);
        if (highlight) {
            x -= 2 + highlightWidth;
            centred(_highlight, x, top, rowHeight, highlightWidth, 32);
        }
        return x;
    };
    // The view controls from x; the picker pickerWidth wide. Returns where they end.
    const auto placeView = [&](int x, int top, int pickerWidth) {
        if (!single) {
            _picker->setGeometry(x, top + (rowHeight - pickerHeight) / 2, pickerWidth, pickerHeight);
            x += pickerWidth + 2;
        }
        if (previous) {
            centred(_previous, x, top, rowHeight, 32, 32);
            x += slot;
        }
        if (next) {
            centred(_next, x, top, rowHeight, 32, 32);
            x += slot;
        }
        if (blink) {
            centred(_blink, x, top, rowHeight, blinkWidth, 32);
            x += blinkWidth;
        }
        return x;
    };
    const bool viewShown = !single || previous || next;

    int height = 0;
    if (!_twoRows) {
        _picker->setCompact(true);
        int x = placeView(paddingX, paddingY, modePickerWidth());
        // When no view control is shown, x is still the left padding and no gap is wanted.
        if (viewShown)
            x += viewGap;
        // The order matters: the tools take the right end, the mix control goes to their left, and
        // the zoom controls get what remains between x and right. With x at 300 and right at 900
        // they are offered 600.
        int right = placeTools(available - paddingX, paddingY) - 4;
        if (mixed) {
            const int mixWidth = mixControlsWidth();
            right -= mixWidth;
            centred(_mix, right, paddingY, rowHeight, mixWidth, 32);
            right -= 4;
        }
        const QSize zoom = _zoom->arrange(std::max(0, right - x));
        centred(_zoom, x, paddingY, rowHeight, zoom.width(), zoom.height());
        height = paddingY + std::max(rowHeight, zoom.height()) + paddingY;
    } else {
        // The view controls fill the first row; the picker may shrink below its compact width.
        const int fixed = (previous ? slot : 0) + (next ? slot : 0) + (blink ? blinkWidth : 0) + (single ? 0 : 2);
        // In a 400 px compact toolbar with highlight and no arrows or blink, the tools take 32 + 2
        // + 32 = 66 and fixed is 2, so the picker gets 400 - 16 - 66 - 8 - 2 = 308. It is never
        // made narrower than 56.
        const int pickerWidth = std::max(56, available - 2 * paddingX - toolsWidth - 8 - fixed);
        _picker->setCompact(false);
        placeView(paddingX, paddingY, pickerWidth);
        placeTools(available - paddingX, paddingY);
        const int top = paddingY + rowHeight + rowGap;
        const int inner = std::max(0, available - 2 * paddingX);
        // The zoom controls wrap within the inner width first, because flow() needs their final
        // size to decide whether the mix control fits beside them.
        const QSize zoom = _zoom->arrange(inner);
        std::vector<QSize> sizes{zoom};
        if (mixed)
            sizes.push_back(QSize(std::min(inner, mixControlsWidth()), 32));
        std::vector<QPoint> at;
        // With 500 px inside, zoom controls of 300 and a mix control of 230 need 300 + 8 + 230 =
        // 538, so the mix control moves to its own line. The positions are relative to the second
        // row and are shifted by the padding and top below.
        const QSize second = flow(sizes, inner, wrapGap, rowGap, at);
        _zoom->setGeometry(QRect(at[0] + QPoint(paddingX, top), zoom));
        if (mixed)
            _mix->setGeometry(QRect(at[1] + QPoint(paddingX, top), sizes[1]));
        height = top + second.height() + paddingY;
    }
    // The smallest toolbar width that gets one row, the same limit as the _twoRows test with the
    // padding added back.
    _arrangedWidth = oneRowWidth() + 2 * paddingX;
    // setFixedHeight() can cause another resize and so another _arrange(). The height follows from
    // the width and the state, not from the old height, so the second pass finds it unchanged and
    // stops here.
    if (height != _height) {
        _height = height;
        setFixedHeight(height);
        updateGeometry();
    }
}

bool ImageReviewToolbar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && _zoom->percent->hasFocus()) {
        // The application filter also sees objects that are not widgets, such as the native window
        // that gets the press first; the cast gives null for those and they are skipped.
        auto *target = qobject_cast<QWidget *>(watched);
        // A press in the field or in one of its children is still editing, so it must not submit.
        if (target && target != _zoom->percent && !_zoom->percent->isAncestorOf(target))
            _view->submitPercent();
    }
    // The press is not consumed: the typed percent is applied first, then the pressed widget gets
    // its event as usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorl
