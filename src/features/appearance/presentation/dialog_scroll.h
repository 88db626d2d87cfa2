#pragma once

// The scrolling middle of the appearance dialogs: a frameless area of a fixed width around the
// content, as tall as the content while the dialog's screen has room for it.

class QScrollArea;
class QWidget;

namespace quorl {

QScrollArea *dialogScrollArea(QWidget *content, int width, QWidget *dialog);

}  // namespace quorl
