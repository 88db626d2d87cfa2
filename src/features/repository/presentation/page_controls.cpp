/*
 * Keeps an icon's identity on its button so that the icon can be drawn again in another colour,
 * takes widgets out of layouts and draws divider lines.
 */
#include "features/repository/presentation/page_controls.h"
#include "shared/kit/small_controls.h"

#include "shared/theme/app_theme_builder.h"

#include <QLayout>
#include <QPainter>
#include <QToolButton>

namespace quorl {

QToolButton *pageIconButton(AppIcon icon, const QString &tooltip, QWidget *parent)
{
    QToolButton *button = flatIconButton(tooltip, parent);
    button->setProperty("pageIcon", int(icon));
    return button;
}

void setPageIcon(QToolButton *button, const QColor &color)
{
    const QVariant icon = button->property("pageIcon");
    if (icon.isValid())
        button->setIcon(appIcon(AppIcon(icon.toInt()), color));
}

void clearLayoutOf(QWidget *child)
{
    // The child keeps its parent; just the layout entry goes, and without a parent or a layout
    // nothing happens.
    if (QWidget *parent = child->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(child);
}

PageRule::PageRule(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
{
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
}

void PageRule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour is read at each paint, so a repaint picks up a new theme.
    painter.fillRect(rect(), appThemeOf(this)->look.divider);
}

}  // namespace quorl
