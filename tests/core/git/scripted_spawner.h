#pragma once

// A ProcessSpawner that runs nothing: it records each call and answers it with the outcome the test
// scripted, at once or when the test releases it.

#include "core/platform/async.h"
#include "core/platform/process_spawner.h"

#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <variant>

namespace quorl::test {

struct SpawnCall {
    QString executable;
    QStringList arguments;
    SpawnOptions options;
};

using SpawnOutcome = std::variant<SpawnResult, std::exception_ptr>;

class ScriptedSpawner : public ProcessSpawner {
public:
    // Answers calls that no script is queued for.
    SpawnOutcome fallback = SpawnResult{};
    std::vector<SpawnCall> calls;

    // The next call gets outcome.
    void answer(SpawnOutcome outcome) { _scripts.push_back(Script{std::move(outcome), {}}); }
    // The next call waits until the returned completer is completed (with the outcome to give).
    Completer<SpawnOutcome> hold()
    {
        Completer<SpawnOutcome> gate;
        _scripts.push_back(Script{std::nullopt, gate});
        return gate;
    }

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override
    {
        calls.push_back(SpawnCall{executable, arguments, options});
        SpawnOutcome outcome = fallback;
        std::optional<Completer<SpawnOutcome>> gate;
        if (!_scripts.empty()) {
            Script script = std::move(_scripts.front());
            _scripts.pop_front();
            if (script.now)
                outcome = *script.now;
            else
                gate = script.gate;
        }
        if (gate) {
            // (Not inside a conditional expression: GCC 12 mishandles co_await there.)
            Future<SpawnOutcome> answer = gate->future();
            outcome = co_await answer;
        }
        if (auto *error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        SpawnResult result = std::get<SpawnResult>(outcome);
        co_return result;
    }

    QCoro::Task<> close() override { co_return; }

private:
    struct Script {
        std::optional<SpawnOutcome> now;
        Completer<SpawnOutcome> gate;
    };
    std::deque<Script> _scripts;
};

inline SpawnResult exited(int code, QByteArray out = {}, QByteArray err = {})
{
    SpawnResult result;
    result.exitCode = code;
    result.stdout = std::move(out);
    result.stderr = std::move(err);
    return result;
}

}  // namespace quorl::test
