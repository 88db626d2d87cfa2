#pragma once

// Small controls of the repository page: icon buttons that take their icon's colour from the
// theme at each build, thin rules in the divider colour, and moving a pane to another parent.

#include "shared/theme/app_icons.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QToolButton;

namespace quorl {

// A flat icon button whose tooltip is also its accessible name.
QToolButton *pageIconButton(AppIcon icon, const QString &tooltip, QWidget *parent);
// Paints the button's icon (given to pageIconButton, or as the "pageIcon" property) in color.
void setPageIcon(QToolButton *button, const QColor &color);
// Takes child out of its parent's layout, before it moves to another parent.
void clearLayoutOf(QWidget *child);

// A line one pixel thick in the theme's divider colour.
class PageRule : public QWidget {
public:
    PageRule(Qt::Orientation orientation, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

}  // namespace quorl
