#pragma once

// Failures of awaited work: the first of several awaits, and the failure of one guarded action.

#include "core/state/describe_error.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace quorl {

// The first failure of several awaits, so that every one of them is awaited before the first is
// rethrown: keep() in each catch block, rethrow() once all are done.
class FirstFailure {
public:
    // Inside a catch block: keeps the exception in flight unless one is kept already.
    void keep()
    {
        if (!_first)
            _first = std::current_exception();
    }
    void rethrow() const
    {
        if (_first)
            std::rethrow_exception(_first);
    }
    explicit operator bool() const { return _first != nullptr; }
    const std::exception_ptr &first() const { return _first; }

private:
    std::exception_ptr _first;
};

// Runs the action to its end: its failure (also one thrown while starting it), or none.
inline QCoro::Task<FirstFailure> failureOf(std::function<QCoro::Task<>()> action)
{
    FirstFailure failure;
    try {
        QCoro::Task<> running = action();
        co_await running;
    } catch (...) {
        failure.keep();
    }
    co_return failure;
}

// Runs the action to its end: the sentence that tells the user its failure, or none.
inline QCoro::Task<std::optional<QString>> failureTextOf(std::function<QCoro::Task<>()> action)
{
    QCoro::Task<FirstFailure> guarded = failureOf(std::move(action));
    const FirstFailure failure = co_await guarded;
    if (!failure)
        co_return std::nullopt;
    const QString text = describeError(failure.first());
    co_return text;
}

}  // namespace quorl
