/*
 * Turns pointer, keyboard and accessibility input on a splitter bar into requests for a new panel
 * size, and reveals content on hover or focus. In PanelDivider the input paths meet in _change,
 * which clamps the value and emits changeRequested; _options.value stays as it was until the owner
 * calls setValue. Hover, focus and drag state go through _set into the feature, and isActive
 * derives the highlight from them. A drag keeps its own running value from _start to _end.
 * HoverReveal keeps hover and focus in the same way and calls its builder when their combined
 * state flips.
 */
#include "shared/kit/panel_divider.h"

#include "shared/kit/custom_tooltip.h"
#include "shared/theme/app_theme_builder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// One node: the label, the value in pixels, and increase and decrease actions of 10 px.
class PanelDividerAccessible : public QAccessibleWidget {
public:
    explicit PanelDividerAccessible(PanelDivider *divider) : QAccessibleWidget(divider, QAccessible::Splitter)
    {
        addControllingSignal(QStringLiteral("destroyed()"));
    }

    PanelDivider *divider() const { return static_cast<PanelDivider *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return divider()->options().label;
        case QAccessible::Value:
            return PanelDivider::describePixels(divider()->options().value);
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }

    // Describes the result of the action instead of its name: at 240 with a maximum of 245 the
    // increase action reads "245 pixels".
    QString localizedActionDescription(const QString &action) const override
    {
        if (action == increaseAction())
            return PanelDivider::describePixels(divider()->increasedValue());
        if (action == decreaseAction())
            return PanelDivider::describePixels(divider()->decreasedValue());
        return QAccessibleWidget::localizedActionDescription(action);
    }

    void doAction(const QString &action) override
    {
        if (action == increaseAction())
            divider()->increase();
        else if (action == decreaseAction())
            divider()->decrease();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *panelDividerAccessible(const QString &, QObject *object)
{
    if (auto *divider = qobject_cast<PanelDivider *>(object))
        return new PanelDividerAccessible(divider);
    return nullptr;
}

}  // namespace

PanelDivider::PanelDivider(PanelDividerOptions options, QWidget *parent)
    : FeatureViewState<PanelDividerData>(parent), _options(std::move(options))
{
    // The static initializer runs once per process, with the first divider, so the factory is not
    // registered again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(panelDividerAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("panel-divider"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // axis is the direction of the drag, not of the bar: a Horizontal divider is a vertical bar
    // with a fixed width.
    setCursor(_options.axis == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    if (_options.axis == Qt::Horizontal) {
        setFixedWidth(thickness);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(thickness);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    setAccessibleName(_options.label);
    new CustomTooltip(this, _options.label + tooltipSuffix, true);
}

QSize PanelDivider::sizeHint() const
{
    return _options.axis == Qt::Horizontal ? QSize(thickness, 100) : QSize(100, thickness);
}

std::unique_ptr<PanelDividerBloc> PanelDivider::createFeatureBloc()
{
    return std::make_unique<PanelDividerBloc>(PanelDividerData{});
}

void PanelDivider::buildFeature(const State &) { update(); }

void PanelDivider::setValue(double value)
{
    _options.value = value;
    update();
}

// Does not clamp the current value or emit anything; the new bounds take effect the next time a
// value is clamped.
void PanelDivider::setBounds(double min, double max)
{
    _options.min = min;
    _options.max = max;
}

PanelDividerData PanelDivider::data() const
{
    auto *self = const_cast<PanelDivider *>(this);
    const auto &current = self->feature().data();
    return current ? *current : PanelDividerData{};
}

bool PanelDivider::isActive() const
{
    const PanelDividerData d = data();
    return d.hover || d.focused || d.dragging;
}

QString PanelDivider::describePixels(double value)
{
    return QString::number(static_cast<long long>(std::round(value))) + QStringLiteral(" pixels");
}

// std::clamp is undefined when the upper bound lies below the lower one, so the minimum wins: with
// min 200 and max 150 the result is 200.
double PanelDivider::_clamp(double value) const { return std::clamp(value, _options.min, std::max(_options.min, _options.max)); }

// The accessible actions move by a fixed 10 and ignore step and reversed, so increase means a
// larger value.
double PanelDivider::increasedValue() const { return _clamp(_options.value + 10); }
double PanelDivider::decreasedValue() const { return _clamp(_options.value - 10); }
void PanelDivider::increase() { _change(_options.value + 10); }
void PanelDivider::decrease() { _change(_options.value - 10); }

void PanelDivider::_set(PanelDividerData next)
{
    if (next == data())
        return;
    feature().update(std::move(next));
    update();
}

void PanelDivider::_change(double value)
{
    const double clamped = _clamp(value);
    PanelDividerData d = data();
    if (d.dragging) {
        d.dragValue = clamped;
        _set(d);
    }
    emit changeRequested(clamped);
}

void PanelDivider::_start()
{
    PanelDividerData d = data();
    d.dragging = true;
    d.dragValue = _clamp(_options.value);
    _set(d);
}

// Adds to dragValue rather than to the owner's value, so movement is not lost while the owner has
// not yet called setValue. Because each step is clamped, a drag past the limit turns back at once:
// at 395 with a maximum of 400, +20 gives 400 and then -5 gives 395.
void PanelDivider::_update(double delta)
{
    const PanelDividerData d = data();
    const double base = d.dragValue.value_or(_options.value);
    _change(base + (_options.reversed ? -delta : delta));
}

void PanelDivider::_end()
{
    // Comes before data() is read: losing the focus runs focusOutEvent at once, which writes the
    // state itself.
    clearFocus();
    PanelDividerData d = data();
    d.dragging = false;
    d.dragValue.reset();
    d.hover = false;
    d.focused = false;
    _set(d);
}

void PanelDivider::enterEvent(QEnterEvent *)
{
    PanelDividerData d = data();
    d.hover = true;
    _set(d);
}

void PanelDivider::leaveEvent(QEvent *)
{
    PanelDividerData d = data();
    d.hover = false;
    _set(d);
}

void PanelDivider::focusInEvent(QFocusEvent *)
{
    PanelDividerData d = data();
    d.focused = true;
    _set(d);
}

void PanelDivider::focusOutEvent(QFocusEvent *)
{
    PanelDividerData d = data();
    d.focused = false;
    _set(d);
}

void PanelDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press is kept in widget coordinates for the drag threshold, the last position in global
    // ones, because the bar itself can move as the panel is resized.
    _pressAt = event->position().toPoint();
    _lastPos = event->globalPosition().toPoint();
}

void PanelDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint global = event->globalPosition().toPoint();
    if (!data().dragging) {
        // Only drags along the axis count.
        const QPoint moved = event->position().toPoint() - *_pressAt;
        const int along = _options.axis == Qt::Horizontal ? moved.x() : moved.y();
        if (std::abs(along) < QApplication::startDragDistance())
            return;
        _start();
        // Puts the last position back to where the press was along the axis, so the travel used up
        // by the threshold counts: a start after 12 px gives a first delta of 12.
        _lastPos = global - (_options.axis == Qt::Horizontal ? QPoint(moved.x(), 0) : QPoint(0, moved.y()));
    }
    const QPoint delta = global - _lastPos;
    _lastPos = global;
    _update(_options.axis == Qt::Horizontal ? delta.x() : delta.y());
}

void PanelDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _pressAt.reset();
    if (data().dragging)
        _end();
    else
        setFocus(Qt::MouseFocusReason);
}

// Does not call the press handler, so holding the button after a double click starts no drag:
// _pressAt was reset by the first release.
void PanelDivider::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _change(_options.defaultValue);
}

void PanelDivider::keyPressEvent(QKeyEvent *event)
{
    double step = (event->modifiers() & Qt::ShiftModifier) ? _options.shiftStep : _options.step;
    // Negating the step swaps the keys: at 300 with a step of 10 and reversed set, Left gives 310.
    if (_options.reversed)
        step = -step;
    const bool horizontal = _options.axis == Qt::Horizontal;
    const int less = horizontal ? Qt::Key_Left : Qt::Key_Up;
    const int more = horizontal ? Qt::Key_Right : Qt::Key_Down;
    if (event->key() == less)
        _change(_options.value - step);
    else if (event->key() == more)
        _change(_options.value + step);
    else if (event->key() == Qt::Key_Home)
        _change(_options.defaultValue);
    else {
        event->ignore();
        return;
    }
    event->accept();
}

void PanelDivider::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    const bool active = isActive();
    const QColor primary = theme->color(SchemeRole::primary);
    const QColor outlineVariant = theme->color(SchemeRole::outlineVariant);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (active) {
        QColor wash = primary;
        wash.setAlphaF(0.12);
        painter.fillRect(rect(), wash);
    }
    const QColor lineColor = active ? primary : _options.showLine ? outlineVariant : QColor(Qt::transparent);
    const double line = active ? 2 : 1;
    const bool horizontal = _options.axis == Qt::Horizontal;
    if (lineColor.alpha() > 0) {
        const QRectF r = horizontal ? QRectF((width() - line) / 2, 0, line, height())
                                    : QRectF(0, (height() - line) / 2, width(), line);
        painter.fillRect(r, lineColor);
    }
    // Only a divider dragged up and down gets the 28 by 3 px grip in its centre.
    if (!horizontal) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(active ? primary : outlineVariant);
        painter.drawRoundedRect(QRectF((width() - 28) / 2.0, (height() - 3) / 2.0, 28, 3), 1.5, 1.5);
    }
}

// --- HoverReveal ---

HoverReveal::HoverReveal(std::function<void(bool)> builder, QWidget *parent)
    : FeatureViewState<HoverRevealData>(parent), _builder(std::move(builder))
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    // A widget gets no focus event when a child takes the focus, so the application-wide signal is
    // watched. isAncestorOf is false for the widget itself, and now is null when the application
    // loses the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        HoverRevealData d = feature().data() ? *feature().data() : HoverRevealData{};
        d.focused = now && isAncestorOf(now);
        _set(d);
    });
    if (_builder) {
        // Set before the call, so that buildFeature does not build the unrevealed state a second
        // time. The builder runs inside the constructor, before the caller has the pointer.
        _built = false;
        _builder(false);
    }
}

std::unique_ptr<HoverRevealBloc> HoverReveal::createFeatureBloc()
{
    return std::make_unique<HoverRevealBloc>(HoverRevealData{});
}

bool HoverReveal::isRevealed() const
{
    auto *self = const_cast<HoverReveal *>(this);
    const auto &d = self->feature().data();
    return d && (d->hover || d->focused);
}

void HoverReveal::_set(HoverRevealData next)
{
    const auto &current = feature().data();
    if (current && *current == next)
        return;
    feature().update(std::move(next));
    buildFeature(feature().state());
}

void HoverReveal::buildFeature(const State &)
{
    const bool revealed = isRevealed();
    // Going between hover, focus and both keeps the content revealed and does not call the
    // builder: when the pointer leaves while a child has the focus, nothing is rebuilt.
    if (_built == revealed || !_builder)
        return;
    _built = revealed;
    _builder(revealed);
}

void HoverReveal::enterEvent(QEnterEvent *)
{
    HoverRevealData d = feature().data() ? *feature().data() : HoverRevealData{};
    d.hover = true;
    _set(d);
}

void HoverReveal::leaveEvent(QEvent *)
{
    HoverRevealData d = feature().data() ? *feature().data() : HoverRevealData{};
    d.hover = false;
    _set(d);
}

}  // namespace quorl
