#pragma once

// Blocking or heavy work off the UI thread. Each call is one job on the background pool; the
// function and its input are moved across, and an error it throws reaches the awaiting caller as
// the same exception object. Only plain functions that touch no shared state belong here.

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorl {

// The threads that run background jobs; idle threads end after a few seconds.
QThreadPool &backgroundPool();

// Waits for every background job and ends the pools' threads. Called once before the process
// ends, so no worker thread outlives the libraries it uses (OpenSSL frees its per-thread state
// when a thread ends, which must happen before its own clean-up at exit).
void endBackgroundWork();

// Calls body(i) for every i in [0, count) on the calling thread and on pool threads as they come
// free, and returns when every call has ended. The caller only ever waits for calls that are
// running, so a body may call parallelFor again without starving the pool; a pool thread that waits
// lends its place in the pool meanwhile. body must not throw.
void parallelFor(qsizetype count, const std::function<void(qsizetype)> &body);

// Marks the calling thread as running a job of the background pool while it lives.
class BackgroundJobScope {
public:
    BackgroundJobScope();
    ~BackgroundJobScope();
    BackgroundJobScope(const BackgroundJobScope &) = delete;
    BackgroundJobScope &operator=(const BackgroundJobScope &) = delete;

private:
    bool _was;
};

// Destroys value on the background pool rather than on the calling thread: freeing a large list is
// work too.
template<typename T>
void freeInBackground(T value)
{
    static_cast<void>(QtConcurrent::run(&backgroundPool(), [gone = std::move(value)] {}));
}

template<typename R>
struct BackgroundOutcome {
    std::optional<R> value;
    std::exception_ptr error;

    // The result, or the exception the function threw.
    R take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

// Starts `function(input)` on the background pool. Await the future (inside Git actions through
// keepActionContext) and call take() on the outcome.
template<typename Function, typename... Input>
auto startInBackground(Function function, Input... input)
    -> QFuture<BackgroundOutcome<std::invoke_result_t<Function, Input...>>>
{
    using Result = std::invoke_result_t<Function, Input...>;
    static_assert(!std::is_void_v<Result>, "a background job returns its result");
    return QtConcurrent::run(&backgroundPool(),
                             [function = std::move(function), ... input = std::move(input)]() mutable {
                                 const BackgroundJobScope scope;
                                 BackgroundOutcome<Result> outcome;
                                 try {
                                     outcome.value.emplace(function(std::move(input)...));
                                 } catch (...) {
                                     outcome.error = std::current_exception();
                                 }
                                 return outcome;
                             });
}

}  // namespace quorl
