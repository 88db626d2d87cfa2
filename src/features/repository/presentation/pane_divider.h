#pragma once

// The handle between two panes: drag it, step it with the arrow keys (Shift for the other step),
// reset it with a double click or Home. Every value it reports lies in its range. Reversed: the
// pane lies on the far side, so moving towards the start makes it larger.

#include <QWidget>

#include <functional>

namespace quorl {

class PaneDivider : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString label;
        Qt::Orientation orientation = Qt::Horizontal;  // horizontal: a vertical line between columns
        double resetValue = 0;
        double step = 10;
        double shiftStep = 1;
        bool reversed = false;
        bool lineAtRest = true;
    };

    PaneDivider(Options options, std::function<void(double)> onChanged, QWidget *parent = nullptr);

    void setRange(double value, double minimum, double maximum);
    double value() const { return _value; }
    double minimum() const { return _minimum; }
    double maximum() const { return _maximum; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _report(double value);
    double _along(const QPointF &global) const;

    Options _options;
    std::function<void(double)> _onChanged;
    double _value = 0;
    double _minimum = 0;
    double _maximum = 0;
    bool _dragging = false;
    bool _hovered = false;
    double _dragStart = 0;
    double _valueAtStart = 0;
};

}  // namespace quorl
