#pragma once

// Runs every command for real and keeps the argument lists, so tests can count what Git was asked.

#include "core/platform/direct_process_spawner.h"

#include <QStringList>

#include <vector>

namespace quorl::test {

class CountingSpawner : public ProcessSpawner {
public:
    std::vector<QStringList> calls;

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override
    {
        calls.push_back(arguments);
        return _real.run(std::move(executable), std::move(arguments), std::move(options));
    }
    QCoro::Task<> close() override { return _real.close(); }

    // Calls whose caller arguments (after the fixed head) begin with subcommand.
    int count(const QString &subcommand) const
    {
        int n = 0;
        for (const QStringList &call : calls)
            if (subcommandOf(call) == subcommand)
                ++n;
        return n;
    }
    void clear() { calls.clear(); }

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
    DirectProcessSpawner _real;
};

}  // namespace quorl::test
