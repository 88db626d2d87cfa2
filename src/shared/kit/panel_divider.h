#pragma once

// The draggable split handle between two panes, and the container that reveals a row's actions
// while the pointer is over it or the focus is inside it. The divider owns no size: its owner
// passes the value and receives every new, clamped value.

#include "shared/state/feature_view_state.h"

#include <QBoxLayout>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

namespace quorl {

struct PanelDividerData {
    bool hover = false;
    bool focused = false;
    bool dragging = false;
    std::optional<double> dragValue;  // the clamped value a drag has reached

    bool operator==(const PanelDividerData &) const = default;
};

using PanelDividerBloc = FeatureBloc<PanelDividerData>;

struct PanelDividerOptions {
    QString label;
    double value = 0;
    double min = 0;
    double max = 0;
    double defaultValue = 0;
    // horizontal: a vertical line between panes side by side, resizing widths.
    Qt::Orientation axis = Qt::Horizontal;
    double step = 10;
    double shiftStep = 1;
    // Moving right or down makes the value smaller (a pane on the far side of its divider).
    bool reversed = false;
    // Draws the line while idle.
    bool showLine = true;
};

class PanelDivider : public FeatureViewState<PanelDividerData> {
    Q_OBJECT

public:
    explicit PanelDivider(PanelDividerOptions options, QWidget *parent = nullptr);

    // The owner's value and bounds, after each change it accepts.
    void setValue(double value);
    void setBounds(double min, double max);
    const PanelDividerOptions &options() const { return _options; }

    PanelDividerData data() const;
    bool isActive() const;
    // "188 pixels": the value rounded (halves away from zero).
    static QString describePixels(double value);
    // What the accessibility increase and decrease actions would set (always 10 px away), clamped.
    double increasedValue() const;
    double decreasedValue() const;
    // Runs the accessibility actions.
    void increase();
    void decrease();

    static constexpr int thickness = 8;
    static inline const QString tooltipSuffix =
        QStringLiteral(" · Drag or use arrow keys to resize. Double-click or Home to reset.");

    QSize sizeHint() const override;

signals:
    // The user asks for this value, clamped; the owner sets it.
    void changeRequested(double value);

protected:
    std::unique_ptr<PanelDividerBloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;

    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _set(PanelDividerData data);
    void _change(double value);
    void _start();
    void _update(double delta);
    void _end();
    double _clamp(double value) const;

    PanelDividerOptions _options;
    std::optional<QPoint> _pressAt;
    QPoint _lastPos;
};

struct HoverRevealData {
    bool hover = false;
    bool focused = false;

    bool operator==(const HoverRevealData &) const = default;
};

using HoverRevealBloc = FeatureBloc<HoverRevealData>;

// A container whose builder is told whether it is revealed: the pointer is over it or the focus
// is inside it. The builder runs at once and on every change of that flag.
class HoverReveal : public FeatureViewState<HoverRevealData> {
    Q_OBJECT

public:
    explicit HoverReveal(std::function<void(bool revealed)> builder, QWidget *parent = nullptr);

    bool isRevealed() const;

protected:
    std::unique_ptr<HoverRevealBloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _set(HoverRevealData data);

    std::function<void(bool)> _builder;
    std::optional<bool> _built;
};

// A divider named objectName at the end of layout, over a child of parent: how a screen makes each
// of its size dividers.
inline PanelDivider *addPanelDivider(QBoxLayout *layout, const QString &objectName, PanelDividerOptions options,
                                     QWidget *parent)
{
    auto *divider = new PanelDivider(std::move(options), parent);
    divider->setObjectName(objectName);
    layout->addWidget(divider);
    return divider;
}

}  // namespace quorl
