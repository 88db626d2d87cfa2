/*
 * Counts the live FramePhaseScope objects per thread, so nested scopes keep the phase on.
 */
#include "core/state/frame_phase.h"

namespace quorl {

namespace {
thread_local int framePhaseDepth = 0;
}

bool inFramePhase() { return framePhaseDepth > 0; }

FramePhaseScope::FramePhaseScope() { ++framePhaseDepth; }

FramePhaseScope::~FramePhaseScope() { --framePhaseDepth; }

}  // namespace quorl
