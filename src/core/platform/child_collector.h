#pragma once

// Runs one child process to completion on the calling thread's event loop, without blocking it:
// posix_spawn, non-blocking pipes watched by socket notifiers, a pidfd for the exit, timers for the
// time limit and the grace periods. Both process runners use it.

#include "core/platform/process_spawner.h"

#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <variant>

namespace quorl {

// After the child has exited, its pipes are read for at most this long more (unless the request
// says otherwise): a grandchild (ssh, a hook's helper) may hold them open.
inline constexpr std::chrono::milliseconds childPipeGrace{500};

// One run, as the runners hand it on.
struct SpawnRequest {
    qint64 id = 0;
    QString executable;
    QStringList arguments;
    std::optional<QString> workingDirectory;
    QMap<QString, QString> environment;
    std::optional<QByteArray> input;
    std::function<void(QByteArrayView)> outputReader;  // as in SpawnOptions
    qint64 limit = 67'108'864;
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds killGrace = childKillGrace;
    bool reportsProgress = false;
    // Standard output is read and dropped instead of kept (no limit applies).
    bool discardOutput = false;
    // How long the pipes are still read after the child has exited.
    std::chrono::milliseconds pipeGrace = childPipeGrace;

    static SpawnRequest of(qint64 id, QString executable, QStringList arguments, SpawnOptions options);
};

using ChildOutcome = std::variant<SpawnResult, std::exception_ptr>;

// Starts the child of request in a process group (and session) of its own and collects it on the
// calling thread, whose event loop must run. Throws ProcessStartError when the child cannot be
// started. Otherwise done is called exactly once, later, from the event loop, and the collection
// deletes itself; unless parent deletes it first, in which case done is never called and the child
// is left to run and reaped in the background.
QObject *startChildCollection(const SpawnRequest &request, std::function<void(ChildOutcome)> done,
                              QObject *parent = nullptr);

// The process id of a collection's child while it has not been reaped; -1 after that.
qint64 runningChildId(const QObject *collection);

// The same, awaited.
QCoro::Task<SpawnResult> collectChild(SpawnRequest request);

}  // namespace quorl
