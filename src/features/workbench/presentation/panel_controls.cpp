/*
 * Builds two small widgets for panels to place: an icon button with a fixed size and a bar that
 * shows work of unknown length. Both are handed to the given parent, which then owns them.
 */
#include "features/workbench/presentation/panel_controls.h"
#include "shared/kit/small_controls.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QToolButton>

namespace quorl {

QToolButton *panelIconButton(QWidget *parent, const QString &key, const QString &tooltip)
{
    QToolButton *button = flatIconButton(tooltip, parent);
    button->setObjectName(key);
    button->setFixedSize(28, 28);
    return button;
}

QWidget *centredSpinner(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    auto *spinner = new QProgressBar(box);
    spinner->setObjectName(QStringLiteral("pane-spinner"));
    // An equal minimum and maximum puts QProgressBar in its busy state, which moves without a
    // value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    row->addWidget(spinner, 0, Qt::AlignCenter);
    return box;
}

}  // namespace quorl
