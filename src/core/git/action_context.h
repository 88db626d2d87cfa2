#pragma once

// Which per-repository action the running code belongs to. GitService::exclusive runs one action
// at a time per repository; an action that waits for a later action of its own repository would
// wait forever. To notice that, each running action has a frame, and the frame of the code that is
// running now is kept in a thread-local "current frame": set while an action starts, and restored
// whenever the service's own awaits (Git runs, lock retries, the backup hook, parsers) resume the
// code that awaited them. Awaits that do not restore it only lose track (nothing is reported), never
// report a wait that cannot hang.

#include <QFuture>
#include <QString>

#include <QCoroFuture>
#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorl {

struct ActionFrame {
    QString key;  // the repository's common Git folder
    quint64 sequence = 0;
    bool running = false;
    // The frame of the code that called exclusive (the nearest running one), or none.
    std::shared_ptr<ActionFrame> caller;
};

using ActionFramePtr = std::shared_ptr<ActionFrame>;

ActionFramePtr currentActionFrame();

// The running frame of key among the current frame and its callers, or none.
ActionFramePtr runningActionFrame(const QString &key);

// The nearest running frame of the current context (finished frames are skipped).
ActionFramePtr nearestRunningFrame();

// Makes frame current for its lifetime.
class ActionScope {
public:
    explicit ActionScope(ActionFramePtr frame);
    ~ActionScope();
    ActionScope(const ActionScope &) = delete;
    ActionScope &operator=(const ActionScope &) = delete;

private:
    ActionFramePtr _saved;
};

namespace detail {

template<typename T>
class KeepContextAwaiter {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    explicit KeepContextAwaiter(QCoro::Task<T> task) : _task(std::move(task)) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> waiter)
    {
        _frame = currentActionFrame();
        _waiter = waiter;
        _suspending = true;
        drive(this);
        _suspending = false;
        return !_finished;
    }

    T await_resume()
    {
        if (_error)
            std::rethrow_exception(_error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*_value);
    }

private:
    static QCoro::Task<> drive(KeepContextAwaiter *self)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await self->_task;
                self->_value.emplace();
            } else {
                self->_value.emplace(co_await self->_task);
            }
        } catch (...) {
            self->_error = std::current_exception();
        }
        self->_finished = true;
        if (!self->_suspending) {
            // The awaiter lives in the waiter's frame: nothing of it is touched after resume().
            const std::coroutine_handle<> waiter = self->_waiter;
            ActionScope scope(std::move(self->_frame));
            waiter.resume();
        }
    }

    QCoro::Task<T> _task;
    ActionFramePtr _frame;
    std::coroutine_handle<> _waiter;
    bool _suspending = false;
    bool _finished = false;
    std::optional<Value> _value;
    std::exception_ptr _error;
};

// The result is moved out of the future rather than copied: a large result is then neither copied
// nor destroyed on the awaiting thread.
template<typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future)
{
    if constexpr (std::is_void_v<T>) {
        co_await future;
    } else {
        QFuture<void> finished(future);
        co_await finished;
        co_return future.takeResult();
    }
}

}  // namespace detail

// Awaits task and resumes the awaiting code with the frame that was current when it started
// waiting.
template<typename T>
detail::KeepContextAwaiter<T> keepActionContext(QCoro::Task<T> task)
{
    return detail::KeepContextAwaiter<T>(std::move(task));
}

template<typename T>
detail::KeepContextAwaiter<T> keepActionContext(QFuture<T> future)
{
    return detail::KeepContextAwaiter<T>(detail::awaitFuture(std::move(future)));
}

}  // namespace quorl
