/*
 * Builds the comparison view's options popover, fills its metadata line and runs its copy menu.
 * The showOptions preference holds the popover's open state: render() carries it to the anchor,
 * and a dismissal writes it back. A chosen row goes through _choose(), which changes a preference
 * or the view, and then _refill(), which rebuilds the rows once the event loop is reached. The
 * copy path records an identity before its menu opens and, for a composite, compares it again
 * before and after encoding. Its messages go through copyFeedback() to the bloc, where the
 * metadata line picks them up.
 */
#include "features/images/presentation/image_review_options.h"

#include "app/page/app_services.h"
#include "core/platform/async.h"
#include "core/platform/scope_exit.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/theme/app_theme_tokens.h"
#include "core/theme/theme_extensions.h"
#include "features/images/presentation/image_png_copy.h"
#include "features/images/presentation/image_review.h"
#include "features/images/presentation/image_review_toolbar.h"
#include "features/images/presentation/review_controls.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

constexpr int sliderWidth = 240;

// Each text is at once the row's value, its label and the stored preference, so changing one also
// changes what saved preferences are matched against.
const QString backgrounds[] = {u"Checkerboard"_s, u"Dark"_s, u"Light"_s};

QString backgroundKey(const QString &background) { return u"image-background-"_s + background.toLower(); }

}  // namespace

// ---- the options popover ----

class ImageReviewOptions::Anchor : public AppMenuAnchor<QString> {
public:
    using AppMenuAnchor<QString>::AppMenuAnchor;

    // Builds the open popover's rows again from entries, in place.
    void refill(const std::vector<AppMenuEntry<QString>> &entries, const std::function<void(const QString &)> &onSelected)
    {
        // The popover may have closed since the refill was asked for; then there is nothing to
        // fill.
        AppMenu *shown = menu();
        if (!shown)
            return;
        // The submenus are collected before clear(), because QMenu::clear() removes the row
        // actions but does not delete the menus attached to them. deleteLater() lets a submenu
        // that is still handling an event finish first.
        const QList<QAction *> rows = shown->actions();
        for (QAction *row : rows)
            if (row->menu())
                row->menu()->deleteLater();
        shown->clear();
        detail::fillAppMenu<QString>(shown, entries, onSelected, [this] { requestClose(); });
    }
};

ImageReviewOptions::ImageReviewOptions(ImageReview *view, QWidget *anchor) : QObject(view), _view(view), _anchorWidget(anchor)
{
}

// Defined here and not in the header, because the unique_ptr can only destroy Anchor where its
// full type is known.
ImageReviewOptions::~ImageReviewOptions() = default;

// Leaves 24 pixels of the view free, within 240 to 340: a view 300 wide gives 276, one 1000 wide
// gives 340.
int ImageReviewOptions::popoverWidth(int viewWidth) { return std::clamp(viewWidth - 24, 240, 340); }

QStringList ImageReviewOptions::shortcutLines(bool previousOrNext)
{
    QStringList lines{u"Ctrl/⌘ + wheel · Zoom at pointer"_s, u"Drag · Pan both images"_s, u"Double-click · 1:1 / Fit"_s,
                      u"+ / − · Zoom"_s, u"0 · Fit"_s, u"1 · Original pixels"_s};
    if (previousOrNext)
        lines.append(u"← / → · Previous / next image"_s);
    return lines;
}

// The range tells the unit: a maximum of 255 is a whole pixel value, and other ranges are
// fractions shown as a percentage, so 0.55 reads "55%".
QString ImageReviewOptions::sliderValueText(double value, double max)
{
    // std::lround rounds halves away from zero.
    if (max == 255)
        return QString::number(std::lround(value));
    return QString::number(std::lround(value * 100)) + u'%';
}

bool ImageReviewOptions::isOpen() const { return _anchor && _anchor->isOpen() && _anchor->menu(); }

AppMenu *ImageReviewOptions::menu() const { return _anchor ? _anchor->menu() : nullptr; }

// Brings the popover into line with the preference and the view's size. It needs the widget it
// hangs from, and does nothing once that is gone.
void ImageReviewOptions::render()
{
    if (!_anchorWidget)
        return;
    ImageReviewPreferences &prefs = _view->prefs();
    const int width = popoverWidth(_view->width());
    // A hidden view keeps its popover closed even though the preference, which other views may
    // share, says open.
    const bool open = prefs.showOptions() && _view->isVisible();
    // The width is fixed when the anchor is made, so a new width needs a new anchor. An open
    // popover is left alone until it closes, as replacing it would take it away from under the
    // user.
    if (!_anchor || (!_anchor->isOpen() && width != _width)) {
        _width = width;
        _anchor.reset();
        // The anchor's callbacks hold a guarded pointer, so a late call finds null and not a
        // deleted object.
        QPointer<ImageReviewOptions> self = this;
        _anchor = std::make_unique<Anchor>(
            _anchorWidget, [self] { return self ? self->optionEntries() : std::vector<AppMenuEntry<QString>>(); },
            [self](const QString &value) {
                if (self)
                    self->_choose(value);
            },
            AppMenuAlign::end, width, u"Image options"_s);
        connect(_anchor.get(), &AppMenuAnchorBase::openChangeRequested, this, [self](bool opened) {
            if (self && !opened) {
                // Starts the clock that wasJustDismissed() reads, then writes the closing back to
                // the preference; otherwise the next render() would open the popover again.
                self->_dismissed.start();
                self->_view->prefs().setShowOptions(false);
            }
        });
    }
    _anchor->setOpen(open);
}

bool ImageReviewOptions::wasJustDismissed() const
{
    // The timer is invalid until the first dismissal, and the answer is then false. Afterwards it
    // is true for dismissalWindowMs, which lets a caller tell a press that closed the popover from
    // one meant to open it.
    return _dismissed.isValid() && _dismissed.elapsed() < dismissalWindowMs;
}

// Builds the rows from the preferences and the view as they are now. Both the anchor and _refill()
// call it, so a row that depends on the mode or on another choice comes and goes with each
// rebuild.
std::vector<AppMenuEntry<QString>> ImageReviewOptions::optionEntries()
{
    ImageReviewPreferences &prefs = _view->prefs();
    QPointer<ImageReviewOptions> self = this;
    std::vector<AppMenuEntry<QString>> entries;
    entries.push_back(AppMenuContent{[self](QWidget *parent) { return self->_header(parent); }, u"image-options-menu"_s});
    entries.push_back(AppMenuDivider{});

    AppSubmenu<QString> background{u"Background"_s, {}, std::nullopt, prefs.background(), u"image-background-menu"_s};
    for (const QString &choice : backgrounds) {
        // The prefix marks the value as a background for _choose(), which cuts it off again.
        AppMenuItem<QString> item{u"background:"_s + choice, choice};
        item.checked = choice == prefs.background();
        // The popover stays open after a choice, so its check marks must be brought up to date by
        // _refill().
        item.keepOpen = true;
        item.key = backgroundKey(choice);
        background.entries.push_back(std::move(item));
    }
    entries.push_back(std::move(background));

    // Near divider and equal width concern how two panes lie next to each other, so the other
    // modes do not list them.
    if (_view->mode() == ReviewMode::sideBySide) {
        AppMenuItem<QString> near{u"near-divider"_s, u"Near divider"_s};
        near.checked = prefs.nearDivider();
        near.keepOpen = true;
        near.key = u"image-near-divider-option"_s;
        entries.push_back(std::move(near));
        AppMenuItem<QString> equal{u"equal-width"_s, u"Equal width"_s};
        equal.checked = prefs.equalWidth();
        equal.keepOpen = true;
        equal.key = u"image-equal-width-option"_s;
        entries.push_back(std::move(equal));
    }

    if (_view->canHighlight()) {
        AppMenuItem<QString> highlight{u"highlight"_s, u"Highlight changes"_s};
        highlight.checked = prefs.highlight();
        highlight.keepOpen = true;
        highlight.key = u"image-highlight-option"_s;
        entries.push_back(std::move(highlight));
        // Intensity is listed only while highlighting is on. Turning it on makes this submenu
        // appear at the next refill.
        if (prefs.highlight()) {
            const double intensity = prefs.highlightIntensity();
            AppSubmenu<QString> menu{u"Intensity"_s, {}, std::nullopt, sliderValueText(intensity, 1),
                                     u"image-intensity-menu"_s};
            menu.entries.push_back(AppMenuContent{
                [self, intensity](QWidget *parent) {
                    // The slider runs from 0.1 to 1 without divisions. The intensity is captured
                    // when the entries are built, and the slider then keeps its own position while
                    // it is moved.
                    return self->_optionSlider(
                        parent, u"Intensity"_s,
                        [self](double value) {
                            if (self)
                                self->_view->prefs().setHighlightIntensity(value);
                        },
                        u"Highlight intensity"_s, u"image-highlight-intensity"_s, intensity, 0, 1, 0.1,
                        u"image-intensity-menu"_s);
                },
                u"image-highlight-intensity"_s});
            entries.push_back(std::move(menu));
        }
    }

    // Tolerance belongs to the pixel comparison of two images at their original size, so a single
    // image and the equal width view do without it.
    if (!_view->logical() && !_view->single()) {
        const double tolerance = prefs.tolerance();
        AppSubmenu<QString> menu{u"Pixel tolerance"_s, {}, std::nullopt, sliderValueText(tolerance, 255),
                                 u"image-tolerance-menu"_s};
        menu.entries.push_back(AppMenuContent{
            [self, tolerance](QWidget *parent) {
                // 255 divisions over 0 to 255 make one slider step exactly one unit of tolerance.
                // Each change goes through the view's setTolerance(), and not straight to the
                // preference, so that the comparison is run again.
                return self->_optionSlider(
                    parent, u"Pixel tolerance"_s,
                    [self](double value) {
                        if (self)
                            self->_view->setTolerance(value);
                    },
                    u"Pixel tolerance"_s, u"image-pixel-tolerance"_s, tolerance, 255, 255, 0, u"image-tolerance-menu"_s);
            },
            u"image-pixel-tolerance"_s});
        entries.push_back(std::move(menu));
    }

    entries.push_back(AppMenuDivider{});
    // One of the two callbacks is enough to list the arrow keys.
    const bool previousOrNext = bool(_view->inputs().onPrevious) || bool(_view->inputs().onNext);
    AppSubmenu<QString> shortcuts{u"Keyboard shortcuts"_s, {}, AppIcon::help, QString(), u"image-shortcuts-menu"_s};
    shortcuts.entries.push_back(AppMenuContent{
        [self, previousOrNext](QWidget *parent) -> QWidget * {
            auto *text = new QLabel(shortcutLines(previousOrNext).join(u'\n'), parent);
            text->setObjectName(u"image-shortcuts-text"_s);
            text->setTextFormat(Qt::PlainText);
            // The theme is taken from the view while it lives, and otherwise from the menu that
            // asks for the row.
            const AppThemeRef theme = appThemeOf(self ? static_cast<QWidget *>(self->_view) : parent);
            text->setFont(theme->text.bodySmall);
            setTextInk(text, theme->color(SchemeRole::onSurfaceVariant));
            text->setContentsMargins(12, 6, 12, 6);
            return text;
        },
        u"image-shortcuts-text"_s});
    entries.push_back(std::move(shortcuts));
    return entries;
}

QWidget *ImageReviewOptions::_header(QWidget *parent)
{
    const AppThemeRef theme = appThemeOf(_view);
    auto *row = new QWidget(parent);
    row->setObjectName(u"image-options-header"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 2, 4, 2);
    auto *title = new QLabel(u"Image options"_s, row);
    title->setFont(theme->text.labelMedium);
    setTextInk(title, theme->color(SchemeRole::onSurface));
    layout->addWidget(title, 1);
    auto *close = new ReviewButton(u"image-options-close"_s, QString(), AppIcon::close, u"Close image options"_s, row);
    QPointer<ImageReviewOptions> self = this;
    // Closing goes through the preference, like every change of the open state made here, and not
    // through the menu itself.
    connect(close, &QAbstractButton::clicked, row, [self] {
        if (self)
            self->_view->prefs().setShowOptions(false);
    });
    layout->addWidget(close);
    return row;
}

// Makes one slider row: name and value above, the slider below. QSlider only knows whole
// positions, so the value is mapped to 0..steps and back. The key names the slider, key plus
// "-value" names the value label, and submenuKey finds the submenu row whose detail follows the
// value.
QWidget *ImageReviewOptions::_optionSlider(QWidget *parent, const QString &label, std::function<void(double)> onChanged,
                                           const QString &focusLabel, const QString &key, double value, int divisions,
                                           double max, double min, const QString &submenuKey)
{
    const AppThemeRef theme = appThemeOf(_view);
    auto *row = new QWidget(parent);
    row->setFixedWidth(sliderWidth);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(2);
    auto *line = new QHBoxLayout;
    auto *name = new QLabel(label, row);
    name->setFont(theme->text.bodySmall);
    auto *shown = new QLabel(sliderValueText(value, max), row);
    shown->setObjectName(key + u"-value"_s);
    shown->setFont(theme->text.bodySmall);
    setTextInk(shown, toQColor(theme->tokens().secondaryTextColor()));
    line->addWidget(name, 1);
    line->addWidget(shown);
    column->addLayout(line);
    auto *slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(key);
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setAccessibleName(focusLabel);
    // Without divisions the slider moves in thousandths of its range.
    const int steps = divisions > 0 ? divisions : 1000;
    slider->setRange(0, steps);
    // An intensity of 0.55 in 0.1 to 1 with 1000 steps gives position 500. This is set before the
    // signal is connected, so building the row does not report a change.
    slider->setValue(int(std::lround((value - min) / (max - min) * steps)));
    // The tooltip and the accessible description carry the same value as the label, and both are
    // renewed at every move.
    const auto describe = [slider, label](const QString &text) {
        setAppTooltip(slider, text);
        slider->setAccessibleDescription(label + u' ' + text);
    };
    describe(sliderValueText(value, max));
    column->addWidget(slider);
    QPointer<ImageReviewOptions> self = this;
    connect(slider, &QSlider::valueChanged, row,
            [self, shown, describe, onChanged = std::move(onChanged), steps, min, max, submenuKey](int position) {
                // The reverse of the mapping above: position 500 of 1000 gives 0.1 + 0.9 * 0.5 =
                // 0.55.
                const double chosen = min + (max - min) * position / steps;
                const QString text = sliderValueText(chosen, max);
                shown->setText(text);
                describe(text);
                onChanged(chosen);
                // The submenu's detail follows the slider.
                if (AppMenu *popover = self ? self->menu() : nullptr) {
                    // Only the submenu's own row is changed. A refill at this point would delete
                    // the slider while it is being dragged.
                    if (auto *entry = popover->findChild<QAction *>(submenuKey)) {
                        entry->setProperty(AppMenu::detailProperty, text);
                        // The text after the tab stands in the menu's second column, so the row's
                        // label is kept apart in a property and joined with the new value each
                        // time.
                        entry->setText(entry->property("appMenuLabel").toString() + u'\t' + text);
                        popover->update();
                    }
                }
            });
    return row;
}

// Applies a chosen row. The toggles invert the preference as it stands now, not as it stood when
// the rows were built, so a change made in another view is respected.
void ImageReviewOptions::_choose(const QString &value)
{
    ImageReviewPreferences &prefs = _view->prefs();
    if (value.startsWith(u"background:"_s)) {
        // 11 is the length of "background:".
        prefs.setBackground(value.mid(11));
    } else if (value == u"near-divider") {
        detach(_toggleNearDivider(QPointer<ImageReview>(_view), !prefs.nearDivider()));
    } else if (value == u"equal-width") {
        prefs.setEqualWidth(!prefs.equalWidth());
        // Equal width changes the size the images are measured by, so the present zoom and pan no
        // longer suit and a fit is asked for.
        _view->bloc().setFitPending(true);
    } else if (value == u"highlight") {
        prefs.setHighlight(!prefs.highlight());
    }
    _refill();
}

// Takes the view and not the options object, so a save that ends after the view is gone finds a
// null pointer and reports nothing.
QCoro::Task<> ImageReviewOptions::_toggleNearDivider(QPointer<ImageReview> view, bool value)
{
    if (!view)
        co_return;
    try {
        QCoro::Task<> saving = view->prefs().setNearDivider(value);
        co_await saving;
    } catch (...) {
        // The text begins with "Could not", which changeSummary() looks for to show the line in
        // the error colour. Keep the two in step.
        if (view)
            view->copyFeedback(u"Could not save Near divider: "_s + describeError(std::current_exception()));
    }
}

void ImageReviewOptions::_refill()
{
    // After the choice's own signal has returned: the row that was chosen goes with the refill.
    if (_refillPending)
        return;
    // Several choices before the timer fires lead to one refill, which reads the state after the
    // last of them.
    _refillPending = true;
    // With this as the context object, Qt drops the call if the options are destroyed first.
    QTimer::singleShot(0, this, [this] {
        _refillPending = false;
        // The popover can have closed in the meantime. The flag is already cleared, so a later
        // choice can ask again.
        if (!_anchor || !_anchor->menu())
            return;
        QPointer<ImageReviewOptions> self = this;
        _anchor->refill(optionEntries(), [self](const QString &value) {
            if (self)
                self->_choose(value);
        });
    });
}

// ---- the metadata line ----

namespace {

constexpr int metaPaddingX = 12;
constexpr int metaTop = 4;
constexpr int metaBottom = 5;
constexpr int lineGap = 2;

}  // namespace

ImageReviewMetadata::ImageReviewMetadata(ImageReview *view, QWidget *parent) : HeaderBar(parent), _view(view)
{
    setObjectName(u"image-metadata"_s);
    // The height follows the arrangement and is set in _arrange(), so the layout may not stretch
    // it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const auto label = [this](const QString &key) {
        auto *text = new ElidedLabel(QString(), this);
        text->setObjectName(key);
        return text;
    };
    _before = label(u"image-before-label"_s);
    _after = label(u"image-after-label"_s);
    _after->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _summary = label(u"image-change-summary"_s);
    _presence = new QLabel(this);
    _presence->setObjectName(u"image-presence-badge"_s);
    _presence->setAlignment(Qt::AlignCenter);
    _presence->setContentsMargins(6, 0, 6, 0);
    _presence->setAutoFillBackground(false);
}

// The limit grows with the text: at a text scale of 1.5 one line needs 975 pixels and not 650.
bool ImageReviewMetadata::isWide() const { return width() >= 650 * ImageReviewToolbar::textScale(); }

// A null size means that side has no image, and the label then says so in place of the dimensions.
QString ImageReviewMetadata::dimensions(const QSize *size, const QString &label)
{
    if (!size)
        return label + u" · Not present"_s;
    return label + u" · "_s + QString::number(size->width()) + u" × "_s + QString::number(size->height());
}

// Picks one message by rank: a clipboard message first, then an error, the equal width note, the
// running comparison, and last the result. A clipboard message therefore hides the others for as
// long as the bloc holds it.
ImageReviewMetadata::Summary ImageReviewMetadata::changeSummary()
{
    const ImageReviewData &data = *_view->bloc().data();
    const std::shared_ptr<const PixelResult> &pixels = data.pixels;
    // Nothing compared gives "0.00" and avoids a division by zero. 12 changed of 4800 compared
    // gives "0.25".
    const QString percent = pixels && pixels->compared != 0
                                ? QString::number(double(pixels->changed) * 100 / double(pixels->compared), 'f', 2)
                                : u"0.00"_s;
    Summary summary;
    if (data.clipboardStatus) {
        summary.line = summary.tooltip = *data.clipboardStatus;
        // Failure is read from the opening words of the message, so a new failure text must begin
        // with one of these to get the error colour. "Wait for the comparison…" is shown as
        // ordinary text.
        summary.failed = data.clipboardStatus->startsWith(u"Unable"_s) || data.clipboardStatus->startsWith(u"Could not"_s);
    } else if (data.error) {
        summary.line = summary.tooltip = *data.error;
        summary.failed = true;
    } else if (_view->logical()) {
        summary.line = u"Equal width"_s;
        summary.tooltip = u"Images scaled to equal width. Original-pixel metrics are unavailable."_s;
    } else if (data.computing) {
        summary.line = summary.tooltip = u"Comparing…"_s;
    } else if (!pixels) {
        // No result and nothing running: both texts stay empty.
        summary.tooltip = summary.line;
    } else {
        summary.line = percent + u"% pixels changed"_s;
        // The line gives only the percentage; the tooltip adds the counts, which still tell a few
        // changed pixels from none when the percentage rounds to 0.00.
        summary.tooltip = QString::number(pixels->changed) + u" / "_s + QString::number(pixels->compared) +
                          u" pixels changed ("_s + percent + u"%)"_s;
    }
    return summary;
}

// Reads the pair, the bloc and the theme afresh, fills the labels and then arranges them. The
// order matters, because _arrange() measures the texts and fonts set here.
void ImageReviewMetadata::render()
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    const ImageReviewInputs &inputs = _view->inputs();
    const auto sizeOf = [](const std::optional<DecodedImage> &image) -> std::optional<QSize> {
        return image ? std::optional<QSize>(image->size()) : std::nullopt;
    };
    const std::optional<QSize> before = inputs.pair ? sizeOf(inputs.pair->before()) : std::nullopt;
    const std::optional<QSize> after = inputs.pair ? sizeOf(inputs.pair->after()) : std::nullopt;
    for (ElidedLabel *label : {_before, _after, _summary})
        label->setFont(theme->text.bodySmall);
    _before->setText(dimensions(before ? &*before : nullptr, inputs.beforeLabel));
    _after->setText(dimensions(after ? &*after : nullptr, inputs.afterLabel));
    // The labels elide when the line is narrow, so the tooltip holds the full text.
    setAppTooltip(_before, _before->text());
    setAppTooltip(_after, _after->text());
    setTextInk(_before, secondary);
    setTextInk(_after, secondary);
    const Summary summary = changeSummary();
    _summary->setText(summary.line);
    setAppTooltip(_summary, summary.tooltip);
    setTextInk(_summary, summary.failed ? toQColor(StatusColors::ofTheme(theme->theme).error) : secondary);
    // Set in every case; _arrange() decides whether the badge is shown.
    _presence->setText(after ? u"new"_s : u"deleted"_s);
    _presence->setFont(theme->text.labelMedium);
    setTextInk(_presence, theme->color(SchemeRole::onSurfaceVariant));
    _arrange();
}

QSize ImageReviewMetadata::sizeHint() const { return QSize(0, _height); }

void ImageReviewMetadata::resizeEvent(QResizeEvent *event)
{
    HeaderBar::resizeEvent(event);
    _arrange();
}

void ImageReviewMetadata::paintEvent(QPaintEvent *event)
{
    HeaderBar::paintEvent(event);
    // The outline is painted by the bar around the badge's geometry, so it must be left out while
    // the badge is hidden.
    if (!_presence->isVisible())
        return;
    // The badge's outline.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(appThemeOf(this)->color(SchemeRole::outlineVariant), 1));
    // Half a pixel inwards centres the one-pixel pen on the pixel row, which keeps the outline
    // sharp and inside the badge.
    painter.drawRoundedRect(QRectF(_presence->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

// Places the labels in one of three ways: a single image with its badge above the summary, all
// three labels on one line when wide, or the two images above the summary when narrow. Each way
// sets visibility and alignment as well, since the labels may come from another arrangement.
void ImageReviewMetadata::_arrange()
{
    const bool single = _view->single();
    const ImageReviewInputs &inputs = _view->inputs();
    const bool afterShown = inputs.pair && inputs.pair->after();
    // The summary's height stands for every label, with 16 pixels as the least.
    const int line = std::max(16, _summary->sizeHint().height());
    const int inner = std::max(0, width() - 2 * metaPaddingX);
    int height = 0;
    if (single) {
        ElidedLabel *present = afterShown ? _after : _before;
        ElidedLabel *absent = afterShown ? _before : _after;
        absent->hide();
        present->show();
        present->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        int badge = 0;
        if (inputs.showPresence) {
            badge = _presence->sizeHint().width();
            _presence->show();
        } else {
            _presence->hide();
        }
        // The text takes no more than it needs, so the badge follows it directly. A long text
        // gives way to the badge and the 8 pixels between them.
        const int text = std::min(inner - (badge ? badge + 8 : 0), present->sizeHint().width());
        present->setGeometry(metaPaddingX, metaTop, std::max(0, text), line);
        if (badge)
            _presence->setGeometry(metaPaddingX + text + 8, metaTop, badge, line);
        _summary->setGeometry(metaPaddingX, metaTop + line + lineGap, inner, line);
        _summary->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        height = metaTop + 2 * line + lineGap + metaBottom;
    } else if (isWide()) {
        _presence->hide();
        _before->show();
        _after->show();
        _after->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The summary gets its own width up to 38% of the bar, and the sides share the rest. At
        // width 1000 with a summary of 200, each side is (976 - 200 - 24) / 2 = 376: before at 12,
        // the summary at 400, after at 612.
        const int summary = std::min(int(width() * 0.38), _summary->sizeHint().width());
        const int side = std::max(0, (inner - summary - 24) / 2);
        _before->setGeometry(metaPaddingX, metaTop, side, line);
        _summary->setGeometry(metaPaddingX + side + 12, metaTop, summary, line);
        _summary->setAlignment(Qt::AlignCenter);
        _after->setGeometry(metaPaddingX + inner - side, metaTop, side, line);
        height = metaTop + line + metaBottom;
    } else {
        _presence->hide();
        _before->show();
        _after->show();
        _after->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // At width 500 each side gets (476 - 12) / 2 = 232 pixels, with 12 between them.
        const int side = std::max(0, (inner - 12) / 2);
        _before->setGeometry(metaPaddingX, metaTop, side, line);
        _after->setGeometry(metaPaddingX + inner - side, metaTop, side, line);
        _summary->setGeometry(metaPaddingX, metaTop + line + lineGap, inner, line);
        _summary->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        height = metaTop + 2 * line + lineGap + metaBottom;
    }
    // Setting the height causes a resize, which comes back here. Storing the height first and
    // acting only on a difference ends that loop. With lines of 16 pixels it is 25 for one line
    // and 43 for two.
    if (height != _height) {
        _height = height;
        setFixedHeight(height);
        updateGeometry();
    }
}

// ---- the copy menu ----

ImageCopyIdentity ImageReview::copyRenderIdentity()
{
    // Gathers what the copied picture depends on. The generation covers the comparison: a new pair
    // or tolerance raises it, even if the other fields come out equal.
    ImageCopyIdentity identity;
    identity.image = _inputs.imageIdentity;
    identity.fingerprint = _inputs.pair ? _inputs.pair->fingerprint() : QString();
    identity.mode = mode();
    identity.logical = logical();
    identity.highlight = prefs().highlight();
    identity.intensity = prefs().highlightIntensity();
    identity.amount = prefs().amount();
    identity.tolerance = prefs().tolerance();
    identity.generation = _compareGeneration;
    // Only the swipe picture depends on zoom, through the width of its divider. For the other
    // modes it stays empty, so zooming while the menu is open does not refuse the copy.
    if (identity.mode == ReviewMode::swipe)
        identity.zoom = bloc().data()->zoom;
    return identity;
}

void ImageReview::copyFeedback(const QString &text)
{
    // Late coroutines call this, so a view that is ending or has no bloc drops the text.
    if (_ending || !hasFeature())
        return;
    bloc().setClipboardStatus(text);
}

void ImageReview::imageMenu(QPoint globalPosition, QPointF canvasPosition)
{
    if (_ending || !_inputs.pair)
        return;
    detach(_copy(QPointer<ImageReview>(this), globalPosition, canvasPosition));
}

QCoro::Task<> ImageReview::_copy(QPointer<ImageReview> self, QPoint globalPosition, QPointF canvasPosition)
{
    const QString changed = u"The comparison changed. Open its menu and try again."_s;
    // The plain pointer serves only up to the first co_await. After that the view may be gone, and
    // self is used and checked.
    ImageReview *view = self;
    const ReviewMode shown = view->mode();
    ReviewMode target = shown;
    if (shown == ReviewMode::sideBySide) {
        // The canvas point chooses the image: up to the before pane's right edge it is before,
        // past the gap it is after.
        const double pane = view->pane().width();
        if (canvasPosition.x() <= pane)
            target = ReviewMode::before;
        else if (canvasPosition.x() >= pane + sideBySideGap)
            target = ReviewMode::after;
        else
            co_return;  // the gap between the panes
    } else if (shown == ReviewMode::blink) {
        // Blink copies the image that is on screen at the moment the menu is asked for.
        target = view->bloc().data()->blinkAfter ? ReviewMode::after : ReviewMode::before;
    }
    const ImageReviewData &data = *view->bloc().data();
    const bool highlighted = target == ReviewMode::after && view->prefs().highlight() && !view->logical() &&
                             !view->single();
    // A composite is drawn from both images, the mask or the settings and can go out of date while
    // the menu is open. A plain before or after copy does not depend on them and skips the
    // identity checks.
    const bool composite = highlighted || target == ReviewMode::swipe || target == ReviewMode::overlay ||
                           target == ReviewMode::pixelDiff;
    // Taken before the menu opens, together with the options below, so it describes exactly what
    // the copy is prepared from.
    const ImageCopyIdentity identity = view->copyRenderIdentity();
    // Only pictures that draw the mask must wait for it; a plain copy, swipe and overlay work
    // during a comparison.
    if ((highlighted || target == ReviewMode::pixelDiff) && (data.computing || !data.mask || data.mask->isNull())) {
        view->copyFeedback(u"Wait for the comparison before copying this image."_s);
        co_return;
    }
    ImagePngCopy::Options options;
    options.highlight = highlighted;
    if (data.mask && !data.mask->isNull())
        options.mask = *data.mask;
    options.mode = target;
    options.composite = composite;
    options.amount = view->prefs().amount();
    options.intensity = view->prefs().highlightIntensity();
    // Two canvas pixels in image pixels: 0.5 at zoom 4, and 4 at zoom 0.5, so the divider looks as
    // thick as on screen.
    options.dividerWidth = 2 / data.zoom;
    std::shared_ptr<ImagePngCopy> copy;
    try {
        copy = std::make_shared<ImagePngCopy>(view->_inputs.pair, std::move(options));
    } catch (...) {
        view->copyFeedback(u"Unable to copy image: "_s + describeError(std::current_exception()));
        co_return;
    }
    // Disposes the prepared copy on every way out from here: a dismissed menu, a failure or
    // success.
    const ScopeExit disposed([copy] { copy->dispose(); });

    std::vector<AppMenuEntry<QString>> entries;
    AppMenuItem<QString> item{u"copy"_s, u"Copy image"_s};
    item.icon = AppIcon::copy;
    item.key = u"image-copy-image"_s;
    entries.push_back(std::move(item));
    QCoro::Task<std::optional<QString>> showing = showAppContextMenu<QString>(view, std::move(entries), globalPosition);
    const std::optional<QString> chosen = co_await showing;
    // No choice is no failure, so nothing is reported.
    if (!chosen || !self)
        co_return;
    try {
        // Checked before encoding, to spare the work when the view changed while the menu was
        // open.
        if (composite && self->copyRenderIdentity() != identity)
            throw StateError(changed);
        QCoro::Task<QByteArray> encoding = copy->encode();
        const QByteArray png = co_await encoding;
        // Encoding is awaited too, so the check is repeated just before the clipboard is written.
        // If the view itself is gone this throws as well, and the handler below then has nobody to
        // tell.
        if (!self || (composite && self->copyRenderIdentity() != identity))
            throw StateError(changed);
        const ImageClipboard clipboard = AppServicesScope::read(self)->imageClipboard;
        QCoro::Task<> writing = clipboard.writePng(png);
        co_await writing;
        if (self)
            self->copyFeedback(u"Image copied."_s);
    } catch (...) {
        if (self)
            self->copyFeedback(u"Unable to copy image: "_s + describeError(std::current_exception()));
    }
}

}  // namespace quorl
