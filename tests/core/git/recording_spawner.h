#pragma once

// A ProcessSpawner that runs every command for real and keeps a record of what it ran.

#include "core/platform/direct_process_spawner.h"

#include <QStringList>

#include <vector>

namespace quorl::test {

class RecordingSpawner : public ProcessSpawner {
public:
    struct Call {
        QStringList arguments;
        SpawnOptions options;
    };
    std::vector<Call> calls;

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override
    {
        calls.push_back(Call{arguments, options});
        SpawnResult result = co_await _direct.run(executable, arguments, options);
        co_return result;
    }
    QCoro::Task<> close() override { co_return; }

    // How many recorded commands had subcommand among their arguments.
    int count(const QString &subcommand) const
    {
        int n = 0;
        for (const Call &call : calls)
            n += call.arguments.contains(subcommand) ? 1 : 0;
        return n;
    }

private:
    DirectProcessSpawner _direct;
};

}  // namespace quorl::test
