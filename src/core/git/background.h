#pragma once

// Runs a pure parser over large Git output off the UI thread, on the background pool, keeping the
// caller's Git action context across the wait.

#include "core/git/action_context.h"
#include "core/platform/background.h"

#include <QCoroFuture>
#include <QCoroTask>

#include <type_traits>
#include <utility>

namespace quorl {

template<typename Function, typename Input>
auto inBackground(Function function, Input input) -> QCoro::Task<std::invoke_result_t<Function, Input>>
{
    using Result = std::invoke_result_t<Function, Input>;
    QFuture<BackgroundOutcome<Result>> future = startInBackground(std::move(function), std::move(input));
    BackgroundOutcome<Result> outcome = co_await keepActionContext(std::move(future));
    co_return outcome.take();
}

}  // namespace quorl
