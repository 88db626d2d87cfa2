/*
 * Sorts out the widget events that paint or lay out, so that deliverInFramePass opens a frame
 * phase for those alone.
 */
#include "shared/state/frame_pass.h"

namespace quorl {

bool isFramePassEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
    case QEvent::LayoutRequest:
    case QEvent::Resize:
    case QEvent::Move:
        return true;
    default:
        return false;
    }
}

}  // namespace quorl
