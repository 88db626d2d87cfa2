/*
 * Wraps a dialog's content in a scroll area that only scrolls vertically.
 */
#include "features/appearance/presentation/dialog_scroll.h"

#include <QScreen>
#include <QScrollArea>

#include <algorithm>

namespace quorl {

QScrollArea *dialogScrollArea(QWidget *content, int width, QWidget *dialog)
{
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setFixedWidth(width);
    // Room for the title and the buttons beside the content.
    const QScreen *screen = dialog->screen();
    const int room = screen ? screen->availableGeometry().height() - 160 : 620;
    // With 1040 available, room is 880: content of 700 gets 700, content of 1200 gets 880. The
    // floor of 320 applies on low screens.
    scroll->setMinimumHeight(std::min(std::max(room, 320), content->sizeHint().height()));
    return scroll;
}

}  // namespace quorl
