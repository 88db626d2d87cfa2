#pragma once

// The small pieces the workbench panels share: their square icon buttons and the centred progress
// indicator shown while a pane loads.

#include <QString>

class QToolButton;
class QWidget;

namespace quorl {

// A flat icon button, 28 px square, named key, with the tooltip as its accessible name too.
QToolButton *panelIconButton(QWidget *parent, const QString &key, const QString &tooltip);
// An indeterminate bar centred in a widget of its own.
QWidget *centredSpinner(QWidget *parent);

}  // namespace quorl
