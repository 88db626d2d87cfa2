#pragma once

// How a coding agent is doing, drawn as one small symbol per status. The two moving statuses
// (needs you pulses, working spins) share one repeating animation per window, owned by the
// window's motion scope, which runs only while some glyph holds it and motion is allowed.

#include "core/agents/agent_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace quorl {

struct BuiltAppTheme;

// The shared motion of a window (or any subtree): a 1200 ms loop from 0 to 1.
class AgentMotionScope : public QObject {
    Q_OBJECT

public:
    explicit AgentMotionScope(QWidget *area);
    ~AgentMotionScope() override;

    // The scope above widget that publishes motion: none without a scope or while motion is off.
    static AgentMotionScope *maybeOf(const QWidget *widget);

    const QVariantAnimation &animation() const { return _controller; }
    double value() const { return _controller.currentValue().toDouble(); }
    bool isTicking() const { return _controller.state() == QAbstractAnimation::Running; }
    int holders() const { return _holders; }

    // Raises the holder count; the returned action lowers it again on its first call only.
    std::function<void()> acquire();

    // The app's reduced-motion preference: while set the scope publishes no motion.
    void setAnimationsDisabled(bool disabled);
    bool animationsDisabled() const { return _disabled; }

    static constexpr int periodMs = 1200;

signals:
    // Motion was switched on or off: glyphs look the scope up again.
    void publishedChanged();

private:
    void _schedule();

    QVariantAnimation _controller;
    int _holders = 0;
    bool _disabled = false;
    bool _scheduled = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Draws status in box; t is the shared motion's value, none when still.
void paintAgentGlyph(QPainter &painter, const QRectF &box, AgentStatus status, const BuiltAppTheme &theme,
                     std::optional<double> t);

class AgentStatusGlyph : public QWidget {
    Q_OBJECT

public:
    AgentStatusGlyph(AgentStatus status, double size, const QString &label = {}, QWidget *parent = nullptr);
    ~AgentStatusGlyph() override;

    void setStatus(AgentStatus status);
    AgentStatus status() const { return _status; }
    double glyphSize() const { return _size; }
    QString label() const { return _label; }
    // The glyph's box inside the widget: the pulsing halo needs the margin around it.
    QRectF glyphRect() const;
    bool holdsMotion() const { return bool(_release); }
    bool isSwitching() const { return _switch.state() == QAbstractAnimation::Running; }

    static constexpr int switchMs = 180;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _lookUpMotion();
    void _sync();

    AgentStatus _status;
    std::optional<AgentStatus> _outgoing;
    double _size;
    QString _label;
    QPointer<AgentMotionScope> _motion;
    QMetaObject::Connection _motionChanged;
    QMetaObject::Connection _ticks;
    std::function<void()> _release;
    QVariantAnimation _switch;
};

// The counts of needs you, errors, working and ready as glyphs with numbers.
class AgentStatusSummary : public QWidget {
    Q_OBJECT

public:
    AgentStatusSummary(AgentStatusCounts counts, double size = 11, QWidget *parent = nullptr);

    // "2 needs you, 1 errors, 3 working": the groups with a count of at least 1; empty when none.
    static QString describe(const AgentStatusCounts &counts);
};

}  // namespace quorl
