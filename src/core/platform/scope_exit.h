#pragma once

// Runs an action when a scope ends, however it ends: a return, an exception, or the end of a
// coroutine's body. The action must not throw.

#include <utility>

namespace quorl {

template<typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : _action(std::move(action)) {}
    ~ScopeExit() { _action(); }

    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    Action _action;
};

}  // namespace quorl
