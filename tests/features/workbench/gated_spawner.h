#pragma once

// Runs every Git command for real, counts them by subcommand and, while a subcommand is held,
// keeps its commands waiting until the test lets them go.

#include "core/platform/async.h"
#include "core/platform/direct_process_spawner.h"

#include "support/recording_spawner.h"

#include <QHash>
#include <QString>

#include <vector>

namespace quorl::test {

class GatedSpawner : public ProcessSpawner {
public:
    QString held;  // the subcommand to hold; empty: none
    QHash<QString, int> counts;
    std::vector<Completer<void>> waiting;
    std::vector<QStringList> lines;

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override
    {
        const QString subcommand = RecordingSpawner::subcommandOf(arguments);
        ++counts[subcommand];
        lines.push_back(arguments);
        if (!held.isEmpty() && subcommand == held) {
            Completer<void> gate;
            waiting.push_back(gate);
            Future<void> wait = gate.future();
            co_await wait;
        }
        QCoro::Task<SpawnResult> running = _direct.run(executable, arguments, options);
        SpawnResult result = co_await running;
        co_return result;
    }
    QCoro::Task<> close() override { co_return; }

    int count(const QString &subcommand) const { return counts.value(subcommand); }
    // Lets every held command go and holds nothing more.
    void release()
    {
        held.clear();
        std::vector<Completer<void>> gates = std::move(waiting);
        waiting.clear();
        for (Completer<void> &gate : gates)
            gate.complete();
    }
    // Lets the oldest held command go, keeping the hold for later ones.
    void releaseOne()
    {
        if (waiting.empty())
            return;
        Completer<void> gate = waiting.front();
        waiting.erase(waiting.begin());
        gate.complete();
    }

private:
    DirectProcessSpawner _direct;
};

}  // namespace quorl::test
