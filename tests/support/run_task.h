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
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorl::test {

class TaskTimedOut : public std::runtime_error {
public:
    TaskTimedOut() : std::runtime_error("the task did not finish within its time bound") {}
};

// Returns the task's value or rethrows its exception; throws TaskTimedOut when the bound passes.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(60))
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;

    auto driver = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                value.emplace(true);
            } else {
                value.emplace(co_await t);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = driver(std::move(task));
    if (!done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(bound);
        loop.exec();
    }
    if (!done)
        throw TaskTimedOut();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// Pumps the event loop until predicate holds; false when the bound passed first.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Pumps the event loop for a while (for "nothing more happens" checks; keep it short).
void pumpEvents(std::chrono::milliseconds duration);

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
