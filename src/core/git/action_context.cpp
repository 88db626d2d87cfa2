/*
 * Keeps one current frame per thread and searches outward from it along the caller links, so an
 * ActionScope changes what the lookups find until it is destroyed.
 */
#include "core/git/action_context.h"

namespace quorl {

namespace {

thread_local ActionFramePtr current;

}  // namespace

ActionFramePtr currentActionFrame() { return current; }

ActionFramePtr runningActionFrame(const QString &key)
{
    for (ActionFramePtr frame = current; frame; frame = frame->caller)
        if (frame->running && frame->key == key)
            return frame;
    return nullptr;
}

ActionFramePtr nearestRunningFrame()
{
    for (ActionFramePtr frame = current; frame; frame = frame->caller)
        if (frame->running)
            return frame;
    return nullptr;
}

ActionScope::ActionScope(ActionFramePtr frame) : _saved(std::exchange(current, std::move(frame))) {}

// Scopes on one thread must end in reverse order, or an outdated frame would be restored.
ActionScope::~ActionScope() { current = std::move(_saved); }

}  // namespace quorl
