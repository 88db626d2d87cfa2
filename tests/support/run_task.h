#pragma once

// Drives a QCoro task to its end on the current thread's event loop, within a time bound.

#include "core/state/errors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorl::test {

class TaskTimedOut : public std::runtime_error {
public:
    TaskTimedOut() : std::runtime_error("the task did not finish within its time bound") {}
};

// Returns the task's value or rethrows its exception; throws TaskTimedOut when the bound passes.
// The driving coroutine keeps what it writes in shared state, so a task that ends after the bound
// finds it still there and no longer reaches this call's event loop.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(60))
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<Value> value;
        QEventLoop *loop = nullptr;
    };
    auto state = std::make_shared<State>();

    auto driver = [](QCoro::Task<T> t, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                state->value.emplace(true);
            } else {
                T result = co_await t;
                state->value.emplace(std::move(result));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (state->loop)
            state->loop->quit();
    };
    auto running = driver(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(bound);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw TaskTimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Pumps the event loop until predicate holds; false when the bound passed first.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Lets the event loop run for duration, so that what should not happen would have happened by
// then: the pause before checking that nothing more came (a late event, a second run, a write
// before its turn). Keep it short; a wait for something that must happen is waitUntil.
void nothingMoreWithin(std::chrono::milliseconds duration);

// Runs a task that should fail and gives its sentence: the message of a Failure (GitFailure, ...)
// or a FormatError, "succeeded", or "other: " and what() for any other error.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        return QStringLiteral("succeeded");
    } catch (const Failure &e) {
        return e.message;
    } catch (const FormatError &e) {
        return e.message;
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

}  // namespace quorl::test
