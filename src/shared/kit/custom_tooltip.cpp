/*
 * Shows one hover or keyboard-focus bubble at a time, as a child of the target's window. An event
 * filter on the target turns Enter into a delayed show and Leave, Hide or a press into a hide,
 * while a process-wide object watches keys, focus changes and scrolling. Pending shows carry a
 * number from a shared counter and are dropped once a newer number exists. Scrolling closes the
 * bubble and blocks new ones until it settles, after which a tooltip that belongs to the keyboard
 * focus comes back.
 */
#include "shared/kit/custom_tooltip.h"

#include "core/state/frame_phase.h"
#include "shared/theme/app_theme_builder.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quorl {

// What all tooltips of the process share: the one shown, the show generation, the handover
// deadline of scopes and the tooltip shown for keyboard focus.
class TooltipFamily : public QObject {
public:
    static TooltipFamily &instance()
    {
        // Never deleted, so a tooltip destroyed late in shutdown can still reach it from its
        // destructor.
        static auto *family = new TooltipFamily;
        return *family;
    }

    QPointer<CustomTooltip> shown;
    // The newest show request owns this number. If one target takes 5 and the next takes 6, a
    // timer still holding 5 shows nothing.
    quint64 generation = 0;
    // In milliseconds on the clock of now(); before this moment a tooltip inside a scope appears
    // without delay.
    std::optional<qint64> handoverDeadline;
    // Kept when scrolling hides the bubble, so that onScrollingChanged() knows what to bring back.
    QPointer<CustomTooltip> focusTooltip;
    // True when the latest key press was a navigation key; the next focus change uses it up.
    bool traversalKey = false;
    std::function<qint64()> clock;

    qint64 now() const
    {
        if (clock)
            return clock();
        // A steady clock does not jump when the system time is changed, so the deadline comparison
        // stays valid.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The nearest tooltip above widget.
    static CustomTooltip *tooltipAbove(const QWidget *widget)
    {
        for (; widget; widget = widget->parentWidget())
            if (CustomTooltip *tooltip = CustomTooltip::of(widget))
                return tooltip;
        return nullptr;
    }

    void ensureTracking()
    {
        // Without an application object the flag stays false, and the next tooltip created tries
        // again.
        if (_installed || !qApp)
            return;
        _installed = true;
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { onFocusChanged(now); });
        connect(&ScrollTracker::instance(), &ScrollTracker::scrollingChanged, this,
                [this](bool scrolling) { onScrollingChanged(scrolling); });
    }

    void clearFocusTooltip(bool hideUnlessHovered)
    {
        QPointer<CustomTooltip> tooltip = focusTooltip;
        focusTooltip = nullptr;
        // A hovered tooltip stays, because the pointer is still a reason to show it.
        if (tooltip && hideUnlessHovered && !tooltip->isHovered())
            tooltip->_hide();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Application filters run before the key is delivered, so the flag is already set when
            // the key moves the focus.
            traversalKey = key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Up || key == Qt::Key_Down ||
                           key == Qt::Key_Left || key == Qt::Key_Right;
            if (key == Qt::Key_Escape && !static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
                QPointer<CustomTooltip> focused = focusTooltip;
                focusTooltip = nullptr;
                if (focused)
                    focused->_hide();
                if (shown)
                    shown->_hide();
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            // A focus change caused by a press must not count as keyboard navigation.
            traversalKey = false;
            clearFocusTooltip(true);
            break;
        default:
            break;
        }
        return false;  // never consumes an event
    }

private:
    void onFocusChanged(QWidget *now)
    {
        const bool byKeyboard = traversalKey;
        // Cleared at once, so a later focus change made by code does not bring up a tooltip.
        traversalKey = false;
        CustomTooltip *focused = tooltipAbove(now);
        if (focusTooltip && focusTooltip != focused)
            clearFocusTooltip(true);
        if (byKeyboard && focused && !focused->isHovered()) {
            focusTooltip = focused;
            focused->_show(std::nullopt);
        }
    }

    void onScrollingChanged(bool scrolling)
    {
        if (scrolling || !focusTooltip)
            return;
        // The focus may have moved during the scroll; the remembered tooltip is then forgotten
        // instead of shown.
        if (focusTooltip != tooltipAbove(QApplication::focusWidget())) {
            focusTooltip = nullptr;
            return;
        }
        if (!focusTooltip->isShown())
            focusTooltip->_show(std::nullopt);
    }

    bool _installed = false;
};

// --- Placement ---

TooltipConstraints tooltipConstraints(const QSize &overlay, const std::optional<QRect> &scope,
                                      Qt::LayoutDirection direction)
{
    int maxWidth = overlay.width() - 16;
    // Beside a scope only the strip next to it counts. In an overlay 1000 wide, left to right, a
    // scope ending at 900 leaves 1000 - 900 - 16 = 84; one ending at 200 leaves 784, which is cut
    // to 300.
    if (scope)
        maxWidth = direction == Qt::LeftToRight ? overlay.width() - (scope->x() + scope->width()) - 16 : scope->x() - 16;
    maxWidth = std::max(0, std::min(maxWidth, 300));
    return {maxWidth, std::max(0, overlay.height() - 16)};
}

QPoint tooltipPosition(const QSize &overlay, const QSize &tooltip, const QRect &target,
                       const std::optional<QRect> &scope, Qt::LayoutDirection direction)
{
    const int W = overlay.width();
    const int H = overlay.height();
    const int w = tooltip.width();
    const int h = tooltip.height();
    // The outer max keeps the upper bound at 8 or more, as std::clamp needs bounds in order even
    // when the tooltip is taller than the overlay.
    const int maxTop = std::max(8, H - 8 - h);
    const int targetRight = target.x() + target.width();
    const int targetBottom = target.y() + target.height();
    if (scope) {
        // Not clamped: a width within tooltipConstraints() already leaves 8 px to the overlay's
        // edge.
        const int left = direction == Qt::LeftToRight ? scope->x() + scope->width() + 8 : scope->x() - 8 - w;
        const int centre = target.y() + target.height() / 2;
        return {left, std::clamp(centre - h / 2, 8, maxTop)};
    }
    int left = direction == Qt::LeftToRight ? target.x() : targetRight - w;
    const int maxLeft = std::max(8, W - 8 - w);
    int top = targetBottom + 6;
    // Flips above the target when there is no room below. With an overlay height of 600, a tooltip
    // height of 30 and a target from 570 to 590, top is 596, over the limit of 562, so 570 - 6 -
    // 30 = 534 is used. If neither side fits, the final clamp decides and the bubble may cover the
    // target.
    if (top > maxTop) {
        const int above = target.y() - 6 - h;
        if (above >= 8)
            top = above;
    }
    return {std::clamp(left, 8, maxLeft), std::clamp(top, 8, maxTop)};
}

// --- Scope ---

CustomTooltipScope::CustomTooltipScope(QWidget *area, bool beside) : QObject(area), _beside(beside)
{
    setObjectName(QStringLiteral("tooltip-scope"));
}

CustomTooltipScope *CustomTooltipScope::of(const QWidget *widget)
{
    // The search starts at the widget itself and looks only at direct children, so the nearest
    // enclosing scope wins and one nested deeper in another branch is not picked up.
    for (; widget; widget = widget->parentWidget())
        if (auto *scope = widget->findChild<CustomTooltipScope *>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    return nullptr;
}

// --- Bubble ---

namespace {

QFont tooltipFont(const QWidget *widget)
{
    QFont font = appThemeOf(widget)->text.bodySmall;
    font.setPixelSize(12);
    return font;
}

// The wrapped message's size at a width, with line height 1.35.
QSizeF wrappedTextSize(const QString &text, const QFont &font, double width)
{
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // paintEvent() repeats this formula and the wrap mode; if they differ, the text no longer fits
    // the measured bubble. A font height of 15 gives 16.875, rounded up to 17, so two lines take
    // 34.
    const double lineHeight = std::ceil(QFontMetricsF(font).height() * 1.35 / 1.2);
    double y = 0;
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widest = std::max(widest, line.naturalTextWidth());
        y += lineHeight;
    }
    layout.endLayout();
    return {widest, y};
}

}  // namespace

CustomTooltipBubble::CustomTooltipBubble(QWidget *overlay) : QWidget(overlay)
{
    setObjectName(QStringLiteral("custom-tooltip"));
    // A bubble that took the mouse could cover the target, cause a Leave and so hide itself again.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void CustomTooltipBubble::setMessage(const QString &message)
{
    _message = message;
    update();
}

QSize CustomTooltipBubble::sizeFor(int maxWidth, int maxHeight) const
{
    // The 16 and 12 are the padding, 8 px on the left and right and 6 px above and below. Text
    // measuring 83.2 by 34 gives a bubble of 100 by 46, unless a limit is smaller.
    const QSizeF text = wrappedTextSize(_message, tooltipFont(this), std::max(0, maxWidth - 16));
    return QSize(std::min(maxWidth, int(std::ceil(text.width())) + 16),
                 std::min(maxHeight, int(std::ceil(text.height())) + 12));
}

void CustomTooltipBubble::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    const BoxDecoration box = theme->tokens().popupDecoration();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(box.border.color), box.border.width));
    painter.setBrush(toQColor(box.fill));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), box.cornerRadius, box.cornerRadius);
    // Text of a bubble cut to the maximum height must not run over the border.
    painter.setClipRect(rect().adjusted(1, 1, -1, -1));
    const QFont font = tooltipFont(this);
    QTextLayout layout(_message, font);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double lineHeight = std::ceil(QFontMetricsF(font).height() * 1.35 / 1.2);
    // Half of the extra line height goes above the glyphs, which centres them in their line.
    const double leading = (lineHeight - QFontMetricsF(font).height()) / 2;
    double y = 6;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width() - 16);
        line.setPosition(QPointF(8, y + leading));
        y += lineHeight;
    }
    layout.endLayout();
    painter.setPen(theme->color(SchemeRole::onSurface));
    layout.draw(&painter, QPointF(0, 0));
}

// --- Tooltip ---

CustomTooltip::CustomTooltip(QWidget *target, QString message, bool excludeFromSemantics)
    : QObject(target), _message(std::move(message)), _excludeFromSemantics(excludeFromSemantics)
{
    // The target becomes the parent, so the tooltip is destroyed with it and target must not be
    // null.
    Q_ASSERT(target);
    setObjectName(QStringLiteral("custom-tooltip-target"));
    _timer.setSingleShot(true);
    target->installEventFilter(this);
    if (!_excludeFromSemantics)
        target->setAccessibleDescription(_message);
    TooltipFamily::instance().ensureTracking();
    _trackScrolling();
}

// May run from within the target's own destruction, so the shared state is cleared here without
// reading the target, as _hide() would. The bubble belongs to the window and has to be deleted
// separately.
CustomTooltip::~CustomTooltip()
{
    TooltipFamily &family = TooltipFamily::instance();
    if (family.focusTooltip == this)
        family.focusTooltip = nullptr;
    if (_scrollArea)
        ScrollTracker::instance()._remove(_scrollArea);
    if (family.shown == this)
        family.shown = nullptr;
    if (_bubble)
        _bubble->deleteLater();
}

CustomTooltip *CustomTooltip::of(const QWidget *widget)
{
    return widget ? widget->findChild<CustomTooltip *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

CustomTooltip *CustomTooltip::set(QWidget *widget, const QString &message, bool excludeFromSemantics)
{
    // A widget keeps a single tooltip: a second call changes only the message, and
    // excludeFromSemantics is then ignored.
    if (CustomTooltip *tooltip = of(widget)) {
        tooltip->setMessage(message);
        return tooltip;
    }
    return new CustomTooltip(widget, message, excludeFromSemantics);
}

void CustomTooltip::setMessage(const QString &message)
{
    if (message == _message)
        return;
    _message = message;
    if (!_excludeFromSemantics)
        target()->setAccessibleDescription(_message);
    // With no bubble open, the next _show() picks up the new text.
    if (!_bubble)
        return;
    if (!hasContent())
        _hide();
    else
        _rebuildAfterEvent();
}

std::chrono::milliseconds CustomTooltip::waitDuration() const
{
    if (!CustomTooltipScope::of(target()))
        return hoverDelay;
    const TooltipFamily &family = TooltipFamily::instance();
    // Moving between neighbours in a scope: the first target's Leave hides its bubble and sets the
    // deadline, so an Enter on the second before then gets a delay of 0.
    if (family.handoverDeadline && family.now() < *family.handoverDeadline)
        return std::chrono::milliseconds(0);
    return scopedDelay;
}

void CustomTooltip::dismissAll()
{
    TooltipFamily &family = TooltipFamily::instance();
    if (family.shown)
        family.shown->_hide();
    // Makes pending timers harmless too, since the numbers they hold are no longer current.
    ++family.generation;
}

CustomTooltip *CustomTooltip::shown() { return TooltipFamily::instance().shown; }

void CustomTooltip::setClock(std::function<qint64()> clock) { TooltipFamily::instance().clock = std::move(clock); }

bool CustomTooltip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != target())
        return false;
    switch (event->type()) {
    case QEvent::Enter: {
        const QPointingDevice *device = static_cast<QEnterEvent *>(event)->pointingDevice();
        // An Enter from a pen or touch screen starts no hover; an event without a device counts as
        // a mouse.
        const bool mouse = !device || device->type() == QInputDevice::DeviceType::Mouse ||
                           device->type() == QInputDevice::DeviceType::TouchPad;
        _onEnter(mouse);
        break;
    }
    case QEvent::Leave:
        _onExit();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        _onPointerDown();
        break;
    // Handled like a leave, so that the bubble does not outlast a hidden target.
    case QEvent::Hide:
        _onExit();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (_bubble)
            _rebuildAfterEvent();
        break;
    // A new parent can mean a different scroll area to watch.
    case QEvent::ParentChange:
        _trackScrolling();
        break;
    case QEvent::ToolTip:
        return true;  // this tooltip, never Qt's own
    default:
        break;
    }
    return false;
}

void CustomTooltip::_onEnter(bool mouse)
{
    // During a scroll, widgets slide under a resting pointer, and their Enter events are not a
    // wish for a tooltip.
    if (!mouse || ScrollTracker::instance().isScrolling())
        return;
    TooltipFamily &family = TooltipFamily::instance();
    _hovered = true;
    _timer.stop();
    const quint64 generation = ++family.generation;
    _hoverGeneration = generation;
    const auto delay = waitDuration();
    if (delay.count() == 0) {
        _show(generation);
        return;
    }
    // Drops the connection of the previous hover; otherwise old ones would pile up, each firing
    // with its outdated number.
    _timer.disconnect();
    connect(&_timer, &QTimer::timeout, this, [this, generation] { _show(generation); });
    _timer.start(delay);
}

void CustomTooltip::_onExit()
{
    TooltipFamily &family = TooltipFamily::instance();
    _hovered = false;
    _timer.stop();
    // Only the newest request may be cancelled here. If this hover holds 5 and another target has
    // taken 6, raising the counter would cancel that other tooltip.
    if (_hoverGeneration && *_hoverGeneration == family.generation)
        ++family.generation;
    _hoverGeneration.reset();
    _hide();
}

// _hovered stays set, but the timer is off, so hovering does not show the tooltip again until the
// next Enter.
void CustomTooltip::_onPointerDown()
{
    _timer.stop();
    _hoverGeneration.reset();
    _hide();
}

void CustomTooltip::_show(std::optional<quint64> generation)
{
    TooltipFamily &family = TooltipFamily::instance();
    // Checked again at this point because the target may have been hidden or a scroll may have
    // begun while the timer ran.
    if (!target()->isVisible() || !hasContent() || ScrollTracker::instance().isScrolling())
        return;
    if (generation) {
        if (!_hovered)
            return;
    } else {
        // A request without a number comes from keyboard focus: it takes a new one, which also
        // outdates a pending hover.
        generation = ++family.generation;
    }
    if (*generation != family.generation)
        return;
    _timer.stop();
    if (family.shown && family.shown != this)
        family.shown->_hide();
    family.shown = this;
    if (_bubble) {
        _rebuildAfterEvent();
        return;
    }
    // As a child of the window, the bubble is not clipped by the target's parents, but it cannot
    // reach beyond the window.
    QWidget *overlay = target()->window();
    if (!overlay)
        return;
    _bubble = new CustomTooltipBubble(overlay);
    _bubble->setMessage(_message);
    // Placed before it is shown, so it does not flash at a default position.
    _place();
    _bubble->show();
    _bubble->raise();
}

void CustomTooltip::_hide()
{
    _timer.stop();
    TooltipFamily &family = TooltipFamily::instance();
    if (family.shown == this)
        family.shown = nullptr;
    if (!_bubble)
        return;
    CustomTooltipBubble *bubble = _bubble;
    // Cleared before hide(), so a nested call finds no bubble and returns early.
    _bubble = nullptr;
    // Only tooltips in a scope open the handover window; elsewhere the full hover delay applies
    // again.
    if (CustomTooltipScope::of(target()))
        family.handoverDeadline = family.now() + handoverWindow.count();
    bubble->hide();
    bubble->deleteLater();
}

void CustomTooltip::_place()
{
    if (!_bubble)
        return;
    QWidget *overlay = _bubble->parentWidget();
    // Both rectangles are mapped to the bubble's parent, because the placement functions work in
    // overlay coordinates.
    const QRect targetRect(target()->mapTo(overlay, QPoint(0, 0)), target()->size());
    std::optional<QRect> scopeRect;
    if (CustomTooltipScope *scope = CustomTooltipScope::of(target()); scope && scope->beside())
        scopeRect = QRect(scope->area()->mapTo(overlay, QPoint(0, 0)), scope->area()->size());
    const Qt::LayoutDirection direction = target()->layoutDirection();
    const TooltipConstraints constraints = tooltipConstraints(overlay->size(), scopeRect, direction);
    const QSize size = _bubble->sizeFor(constraints.maxWidth, constraints.maxHeight);
    _bubble->setGeometry(QRect(tooltipPosition(overlay->size(), size, targetRect, scopeRect, direction), size));
}

void CustomTooltip::_rebuildAfterEvent()
{
    // Several moves, resizes or text changes in one event cycle lead to one rebuild. The bubble
    // may be gone when it runs, hence the second check.
    if (_rebuildScheduled)
        return;
    _rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _rebuildScheduled = false;
        if (!_bubble)
            return;
        _bubble->setMessage(_message);
        _place();
    });
}

void CustomTooltip::_trackScrolling()
{
    QAbstractScrollArea *area = nullptr;
    for (QWidget *w = target()->parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(w);
    // Returning early keeps this tooltip at one registration per area, which the single _remove()
    // in the destructor matches.
    if (area == _scrollArea.data())
        return;
    if (_scrollArea)
        ScrollTracker::instance()._remove(_scrollArea);
    _scrollArea = area;
    if (area)
        ScrollTracker::instance()._add(area);
}

// --- Scroll tracking ---

ScrollTracker &ScrollTracker::instance()
{
    static auto *tracker = new ScrollTracker;
    return *tracker;
}

ScrollTracker::ScrollTracker()
{
    _settle.setSingleShot(true);
    connect(&_settle, &QTimer::timeout, this, [this] { _set(false); });
}

int ScrollTracker::registrations(const QAbstractScrollArea *area) const
{
    for (const Entry &entry : _positions)
        if (entry.area.data() == area)
            return entry.count;
    return 0;
}

void ScrollTracker::_add(QAbstractScrollArea *area)
{
    // Lists that have gone take their registrations with them.
    _positions.removeIf([](const Entry &entry) { return entry.area.isNull(); });
    for (Entry &entry : _positions)
        if (entry.area.data() == area) {
            // Tooltips in the same area share an entry: three of them give a count of 3, with the
            // scroll bars connected once.
            ++entry.count;
            return;
        }
    Entry entry{area, 1, {}};
    for (QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
        entry.connections.append(connect(bar, &QScrollBar::valueChanged, this, [this] { _onScroll(); }));
    _positions.append(entry);
}

void ScrollTracker::_remove(const QObject *area)
{
    for (int i = 0; i < _positions.size(); ++i) {
        Entry &entry = _positions[i];
        if (entry.area.data() != area)
            continue;
        if (entry.count > 1) {
            --entry.count;
            return;
        }
        for (const QMetaObject::Connection &c : entry.connections)
            disconnect(c);
        _positions.removeAt(i);
        // With no area left to watch, the scrolling state ends at once instead of waiting for the
        // timer.
        if (_positions.isEmpty()) {
            _settle.stop();
            _set(false);
        }
        return;
    }
}

void ScrollTracker::_onScroll()
{
    _set(true);
    // Restarting the timer on each scroll bar change means scrolling ends settleDelay after the
    // last one.
    _settle.start(settleDelay);
}

void ScrollTracker::_set(bool value)
{
    // Closing tooltips mid-paint or mid-layout would remove widgets from under the pass: the value
    // waits for the end of the current event (once, the last value winning).
    if (inFramePhase()) {
        _pending = value;
        if (!_applyScheduled) {
            _applyScheduled = true;
            QTimer::singleShot(0, this, [this] {
                _applyScheduled = false;
                // Empty if a direct change came in between, in which case the late call does
                // nothing.
                if (_pending)
                    _apply(*std::exchange(_pending, std::nullopt));
            });
        }
        return;
    }
    _pending.reset();
    _apply(value);
}

void ScrollTracker::_apply(bool value)
{
    if (value == _scrolling)
        return;
    if (value)
        CustomTooltip::dismissAll();
    // Set before the signal, because the listener may call _show(), which refuses while
    // isScrolling() is true.
    _scrolling = value;
    emit scrollingChanged(value);
}

void setAppTooltip(QWidget *widget, const QString &message)
{
    // The standard tooltip does not appear as well, since the tooltip's event filter consumes
    // QEvent::ToolTip on this widget.
    widget->setToolTip(message);
    CustomTooltip::set(widget, message);
}

}  // namespace quorl
