#pragma once

// Which product runs an agent: a small vector mark from built-in path data, in a square box.

#include "core/agents/agent_status.h"

#include <QPainterPath>
#include <QWidget>

namespace quorl {

struct BuiltAppTheme;

class ProviderMark : public QWidget {
    Q_OBJECT

public:
    ProviderMark(AgentProvider provider, double size, QWidget *parent = nullptr);

    AgentProvider provider() const { return _provider; }
    double markSize() const { return _size; }
    // The mark's square inside the widget; the desktop badge overhangs its lower right corner.
    QRectF markRect() const { return {0, 0, _size, _size}; }
    QRectF badgeRect() const;
    bool hasBadge() const { return _provider == AgentProvider::claudeDesktop; }

    // The shared paths in a 24 by 24 box, parsed once.
    static const QPainterPath &path(AgentProvider provider);
    QColor color() const;
    static QColor colorOf(AgentProvider provider, const BuiltAppTheme &theme);
    // Draws the mark in the square box, and the desktop badge overhanging it where there is one.
    static void paint(QPainter &painter, const QRectF &box, AgentProvider provider, const BuiltAppTheme &theme);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AgentProvider _provider;
    double _size;
};

}  // namespace quorl
