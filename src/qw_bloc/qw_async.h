#pragma once

// A one-shot result that is completed from outside and awaited by any number of coroutines.
// Single-threaded: complete and await on the same thread (the UI thread, or a worker's own).
// Waiters resume synchronously inside complete()/completeError(), like QCoro's signal awaits.
// Also the one guard of a QObject-owned coroutine after an await: requireOwner().

#include <QPointer>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

// The guard after an await in a coroutine that belongs to a QObject: the owner when it still
// exists, else its own closed error (Owner::closedError()) thrown.
template<typename Owner>
Owner &requireOwner(const QPointer<Owner> &owner)
{
    if (!owner)
        std::rethrow_exception(Owner::closedError());
    return *owner;
}

namespace detail {

template<typename T>
struct FutureState {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    bool done() const { return value.has_value() || error != nullptr; }

    void resumeAll()
    {
        auto waiting = std::move(waiters);
        waiters.clear();
        for (auto handle : waiting)
            handle.resume();
    }
};

}  // namespace detail

template<typename T>
class Future {
public:
    using State = detail::FutureState<T>;

    Future() = default;
    explicit Future(std::shared_ptr<State> state) : _state(std::move(state)) {}

    bool isValid() const { return _state != nullptr; }
    bool isCompleted() const { return _state && _state->done(); }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume()
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter{_state};
    }

private:
    std::shared_ptr<State> _state;
};

template<typename T>
class Completer {
public:
    using State = detail::FutureState<T>;

    Completer() : _state(std::make_shared<State>()) {}

    Future<T> future() const { return Future<T>(_state); }
    bool isCompleted() const { return _state->done(); }

    // Returns false (and changes nothing) when already completed.
    template<typename U = T>
    bool complete(U value) requires(!std::is_void_v<U>)
    {
        if (_state->done())
            return false;
        _state->value.emplace(std::move(value));
        auto keep = _state;
        keep->resumeAll();
        return true;
    }

    template<typename U = T>
    bool complete() requires std::is_void_v<U>
    {
        if (_state->done())
            return false;
        _state->value.emplace();
        auto keep = _state;
        keep->resumeAll();
        return true;
    }

    bool completeError(std::exception_ptr error)
    {
        if (_state->done())
            return false;
        _state->error = error ? error : std::make_exception_ptr(std::runtime_error("unknown error"));
        auto keep = _state;
        keep->resumeAll();
        return true;
    }

    template<typename E>
    bool completeError(const E &error)
    {
        return completeError(std::make_exception_ptr(error));
    }

private:
    std::shared_ptr<State> _state;
};

// Runs a task to its end without awaiting it; an escaping exception is dropped.
template<typename T>
void detach(QCoro::Task<T> task)
{
    auto wrapper = [](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (...) {
        }
    };
    wrapper(std::move(task));
}

}  // namespace quorl
