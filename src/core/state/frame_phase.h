#pragma once

// Whether the UI thread is inside a view's render, layout or paint pass. Views mark those passes
// with FramePhaseScope (see shared/state/); state holders read it when they publish, so that a
// state published mid-pass reaches the views after the current event instead.

namespace quorl {

bool inFramePhase();

class FramePhaseScope {
public:
    FramePhaseScope();
    ~FramePhaseScope();
    FramePhaseScope(const FramePhaseScope &) = delete;
    FramePhaseScope &operator=(const FramePhaseScope &) = delete;
};

}  // namespace quorl
