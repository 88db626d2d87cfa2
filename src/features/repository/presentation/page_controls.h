#pragma once

// Small controls of the repository page: icon buttons that take their icon's colour from the
// theme at each build, and thin rules in the divider colour.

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

// A line one pixel thick in the theme's divider colour.
class PageRule : public QWidget {
public:
    PageRule(Qt::Orientation orientation, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

}  // namespace quorl
