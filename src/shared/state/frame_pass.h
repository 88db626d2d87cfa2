#pragma once

// Marks a widget's paint and layout events as a frame pass (see core/state/frame_phase.h), so that
// states published meanwhile reach the views after the current event.

#include "core/state/frame_phase.h"

#include <QEvent>
#include <QWidget>

namespace quorl {

// Painting or laying out: paint, update, layout, resize and move events.
bool isFramePassEvent(QEvent::Type type);

// Delivers event to widget through handle(event), inside a frame pass when it is one.
template<typename Handle>
bool deliverInFramePass(QEvent *event, Handle &&handle)
{
    if (!isFramePassEvent(event->type()))
        return handle(event);
    FramePhaseScope pass;
    return handle(event);
}

}  // namespace quorl
