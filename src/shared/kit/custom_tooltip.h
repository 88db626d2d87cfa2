#pragma once

// The one tooltip of the app. A tooltip is attached to its target widget: it opens after a hover
// delay, at once when the target gets the focus by Tab or an arrow key, closes on Escape, on a
// press and when a tracked list scrolls, and at most one is visible at a time. A scope (the
// header, the rail) shortens the delay, hands over from one tooltip to the next without waiting
// and can place its tooltips beside itself.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractScrollArea;

namespace quorl {

class CustomTooltipScope : public QObject {
    Q_OBJECT

public:
    // Marks area's subtree; with beside its tooltips open next to area instead of their target.
    CustomTooltipScope(QWidget *area, bool beside = false);

    QWidget *area() const { return static_cast<QWidget *>(parent()); }
    bool beside() const { return _beside; }
    void setBeside(bool beside) { _beside = beside; }

    // The nearest scope that holds widget, if any.
    static CustomTooltipScope *of(const QWidget *widget);

private:
    bool _beside;
};

// The bubble: the message on the popup decoration, wrapping, start-aligned.
class CustomTooltipBubble : public QWidget {
    Q_OBJECT

public:
    explicit CustomTooltipBubble(QWidget *overlay);

    void setMessage(const QString &message);
    QString message() const { return _message; }
    // Its size for a maximum width and height: 8 px of horizontal and 6 of vertical padding.
    QSize sizeFor(int maxWidth, int maxHeight) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _message;
};

class CustomTooltip : public QObject {
    Q_OBJECT

public:
    // Attaches to target (and lives as long as it does). An empty message shows nothing.
    CustomTooltip(QWidget *target, QString message, bool excludeFromSemantics = false);
    ~CustomTooltip() override;

    // The tooltip attached to widget, if any.
    static CustomTooltip *of(const QWidget *widget);
    // Sets the message of widget's tooltip, attaching one when it has none.
    static CustomTooltip *set(QWidget *widget, const QString &message, bool excludeFromSemantics = false);

    QWidget *target() const { return static_cast<QWidget *>(parent()); }
    QString message() const { return _message; }
    // A shown tooltip whose message becomes empty hides; one whose message changes updates after
    // the current event.
    void setMessage(const QString &message);
    bool hasContent() const { return !_message.isEmpty(); }

    bool isShown() const { return _bubble != nullptr; }
    bool isWaiting() const { return _timer.isActive(); }
    bool isHovered() const { return _hovered; }
    CustomTooltipBubble *bubble() const { return _bubble; }
    // Shows it at once, as keyboard focus does.
    void showNow() { _show(std::nullopt); }
    // The delay before a hover shows this tooltip.
    std::chrono::milliseconds waitDuration() const;

    // Hides the shown tooltip and drops every pending show.
    static void dismissAll();
    // The tooltip shown now, if any.
    static CustomTooltip *shown();
    // Time source of the handover deadline, in milliseconds (tests move it on by hand).
    static void setClock(std::function<qint64()> clock);

    static constexpr std::chrono::milliseconds hoverDelay{800};
    static constexpr std::chrono::milliseconds scopedDelay{250};
    static constexpr std::chrono::milliseconds handoverWindow{500};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TooltipFamily;

    void _onEnter(bool mouse);
    void _onExit();
    void _onPointerDown();
    void _show(std::optional<quint64> generation);
    void _hide();
    void _place();
    void _rebuildAfterEvent();
    void _trackScrolling();

    QString _message;
    bool _excludeFromSemantics;
    bool _hovered = false;
    bool _rebuildScheduled = false;
    std::optional<quint64> _hoverGeneration;
    QTimer _timer;
    QPointer<CustomTooltipBubble> _bubble;
    // Held as a plain object: it is still compared while the area is being destroyed.
    QPointer<QObject> _scrollArea;
};

// Whether any list that holds a tooltip is scrolling: set on each scroll, cleared 300 ms after
// the last one. While it is set no tooltip opens; setting it closes them all.
class ScrollTracker : public QObject {
    Q_OBJECT

public:
    static ScrollTracker &instance();
    bool isScrolling() const { return _scrolling; }
    // The number of tooltips registered with area.
    int registrations(const QAbstractScrollArea *area) const;

    static constexpr std::chrono::milliseconds settleDelay{300};

signals:
    void scrollingChanged(bool scrolling);

private:
    friend class CustomTooltip;
    ScrollTracker();

    void _add(QAbstractScrollArea *area);
    void _remove(const QObject *area);
    void _onScroll();
    void _set(bool value);
    void _apply(bool value);

    struct Entry {
        QPointer<QObject> area;  // compared only, also while the area is being destroyed
        int count = 0;
        QList<QMetaObject::Connection> connections;
    };
    QList<Entry> _positions;
    QTimer _settle;
    bool _scrolling = false;
    std::optional<bool> _pending;
    bool _applyScheduled = false;
};

struct TooltipConstraints {
    int maxWidth = 0;
    int maxHeight = 0;
};

// Where a tooltip goes in an overlay of size overlay: below the target, above it when there is no
// room below, 8 px inside the overlay; with a scope rectangle beside the scope, centred on the
// target. At most 300 px wide.
TooltipConstraints tooltipConstraints(const QSize &overlay, const std::optional<QRect> &scope,
                                      Qt::LayoutDirection direction);
QPoint tooltipPosition(const QSize &overlay, const QSize &tooltip, const QRect &target,
                       const std::optional<QRect> &scope, Qt::LayoutDirection direction);

// Gives widget the app's tooltip. Its toolTip property keeps the same text (read by assistive
// tools), while Qt's own tooltip never shows.
void setAppTooltip(QWidget *widget, const QString &message);

}  // namespace quorl
