#pragma once

// The tests' one recording spawner: it runs every command for real (unless the test's stand-in
// answers it), keeps a record of each and lets a test act after chosen commands.

#include "core/platform/direct_process_spawner.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quorl::test {

class RecordingSpawner : public ProcessSpawner {
public:
    struct Call {
        QString executable;
        QStringList arguments;
        SpawnOptions options;
    };
    std::vector<Call> calls;
    // Answers a command in place of running it, when it gives a result.
    std::function<std::optional<SpawnResult>(const QString &executable, const QStringList &arguments)> standIn;
    // Called after each command has ended, with its arguments.
    std::function<void(const QStringList &arguments)> after;

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override
    {
        calls.push_back(Call{executable, arguments, options});
        if (standIn) {
            std::optional<SpawnResult> answer = standIn(executable, arguments);
            if (answer)
                co_return std::move(*answer);
        }
        QCoro::Task<SpawnResult> running = _direct.run(executable, arguments, options);
        SpawnResult result = co_await running;
        if (after)
            after(arguments);
        co_return result;
    }
    QCoro::Task<> close() override { co_return; }

    void clear() { calls.clear(); }

    // How many recorded commands had word among their arguments.
    int count(const QString &word) const
    {
        int n = 0;
        for (const Call &call : calls)
            n += call.arguments.contains(word) ? 1 : 0;
        return n;
    }
    // How many recorded Git commands had subcommand as their subcommand (after the fixed head).
    int countSubcommand(const QString &subcommand) const
    {
        int n = 0;
        for (const Call &call : calls)
            n += subcommandOf(call.arguments) == subcommand ? 1 : 0;
        return n;
    }
    // The last recorded command with word among its arguments, or none.
    const Call *last(const QString &word) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->arguments.contains(word))
                return &*it;
        return nullptr;
    }

    // The subcommand of a Git command line: the first word after the options and "-c" pairs.
    static QString subcommandOf(const QStringList &line)
    {
        qsizetype i = 0;
        while (i < line.size() && (line[i].startsWith(u"--") || line[i] == u"-c")) {
            if (line[i] == u"-c")
                ++i;
            ++i;
        }
        return line.value(i);
    }

private:
    DirectProcessSpawner _direct;
};

}  // namespace quorl::test
