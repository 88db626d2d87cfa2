/*
 * Turns mouse and key input into a value held within a range. Drags, key steps and resets all go
 * through _report, which clamps the value and calls the owner only on a real change. The owner
 * sets the value and its bounds with setRange, which does not call back and so can be used from
 * within the callback.
 */
#include "features/repository/presentation/pane_divider.h"

#include "features/repository/domain/workbench_layout.h"
#include "shared/theme/app_theme_builder.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace quorl {

PaneDivider::PaneDivider(Options options, std::function<void(double)> onChanged, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _onChanged(std::move(onChanged))
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(_options.label);
    setToolTip(_options.label);
    const bool columns = _options.orientation == Qt::Horizontal;
    setCursor(columns ? Qt::SplitHCursor : Qt::SplitVCursor);
    if (columns)
        setFixedWidth(8);
    else
        setFixedHeight(8);
}

void PaneDivider::setRange(double value, double minimum, double maximum)
{
    _minimum = minimum;
    _maximum = maximum;
    _value = clampTo(value, minimum, maximum);
    update();
}

void PaneDivider::_report(double value)
{
    // Pushing on at a bound gives the same clamped value again and is not reported.
    const double next = clampTo(value, _minimum, _maximum);
    if (next == _value)
        return;
    _value = next;
    update();
    if (_onChanged)
        _onChanged(next);
}

double PaneDivider::_along(const QPointF &global) const
{
    // Reversing flips the sign of the position, so the drag code needs no case of its own for a
    // pane on the far side.
    const double offset = _options.orientation == Qt::Horizontal ? global.x() : global.y();
    return _options.reversed ? -offset : offset;
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    if (!_options.lineAtRest && !_hovered && !_dragging && !hasFocus())
        return;
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    const QColor line = (_hovered || _dragging || hasFocus()) ? theme->color(SchemeRole::primary) : theme->look.divider;
    const bool columns = _options.orientation == Qt::Horizontal;
    // Keyboard focus alone changes the colour but keeps the thin line. In the 8 pixel handle a
    // line of 2 starts at 3 and a line of 1 at 3.5, both centred.
    const double thickness = (_hovered || _dragging) ? 2 : 1;
    const QRectF rect = columns ? QRectF(width() / 2.0 - thickness / 2, 0, thickness, height())
                                : QRectF(0, height() / 2.0 - thickness / 2, width(), thickness);
    painter.fillRect(rect, line);
}

void PaneDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _dragging = true;
    // Global positions are used because the handle itself moves as the panes resize, which would
    // shift local ones.
    _dragStart = _along(event->globalPosition());
    _valueAtStart = _value;
    update();
}

void PaneDivider::mouseMoveEvent(QMouseEvent *event)
{
    // Measured from the press, not the last move: from 200, a press at 500 dragged to 530 gives
    // 230, or 170 when reversed. Overshooting a bound thus leaves no offset on the way back.
    if (_dragging)
        _report(_valueAtStart + _along(event->globalPosition()) - _dragStart);
}

void PaneDivider::mouseReleaseEvent(QMouseEvent *)
{
    _dragging = false;
    update();
}

void PaneDivider::mouseDoubleClickEvent(QMouseEvent *) { _report(_options.resetValue); }

void PaneDivider::keyPressEvent(QKeyEvent *event)
{
    const bool columns = _options.orientation == Qt::Horizontal;
    const double step = (event->modifiers() & Qt::ShiftModifier) ? _options.shiftStep : _options.step;
    const int towardsStart = columns ? Qt::Key_Left : Qt::Key_Up;
    const int towardsEnd = columns ? Qt::Key_Right : Qt::Key_Down;
    // When reversed, the key towards the start enlarges the pane: with a step of 10, 200 - (-1 *
    // 10) gives 210.
    const double sign = _options.reversed ? -1 : 1;
    if (event->key() == towardsStart)
        _report(_value - sign * step);
    else if (event->key() == towardsEnd)
        _report(_value + sign * step);
    else if (event->key() == Qt::Key_Home)
        _report(_options.resetValue);
    else
        QWidget::keyPressEvent(event);
}

void PaneDivider::enterEvent(QEnterEvent *)
{
    _hovered = true;
    update();
}

void PaneDivider::leaveEvent(QEvent *)
{
    _hovered = false;
    update();
}

}  // namespace quorl
