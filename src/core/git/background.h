#pragma once

// Runs a pure parser over large Git output off the UI thread. Each call is one job on the parsing
// pool's threads; input and result are moved across, and an error the function throws reaches the
// awaiting caller as the same exception object. Only plain functions that touch no shared state
// belong here.

#include "core/git/action_context.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorl {

namespace detail {

// The threads that run parsers; idle threads end after a few seconds.
QThreadPool &parsingPool();

template<typename R>
struct BackgroundOutcome {
    std::optional<R> value;
    std::exception_ptr error;
};

}  // namespace detail

template<typename Function, typename Input>
auto _background(Function function, Input input) -> QCoro::Task<std::invoke_result_t<Function, Input>>
{
    using Result = std::invoke_result_t<Function, Input>;
    static_assert(!std::is_void_v<Result>, "a parser returns its result");
    QFuture<detail::BackgroundOutcome<Result>> future = QtConcurrent::run(
        &detail::parsingPool(), [function = std::move(function), input = std::move(input)]() mutable {
            detail::BackgroundOutcome<Result> outcome;
            try {
                outcome.value.emplace(function(std::move(input)));
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
    detail::BackgroundOutcome<Result> outcome = co_await keepActionContext(std::move(future));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

}  // namespace quorl
