#pragma once

// Runs a child process to completion: arguments without a shell, the app's environment plus
// overrides, optional standard input, a standard output limit, the head of standard error and an
// optional time limit.

#include "core/state/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace quorl {

struct SpawnResult {
    // The exit status; minus the signal number when a signal ended the child (-15 for SIGTERM).
    int exitCode = 0;
    QByteArray stdout;
    QByteArray stderr;
    bool tooLarge = false;
    bool timedOut = false;

    bool operator==(const SpawnResult &) const = default;
};

// A child the runner ends (time limit or too much output) gets SIGTERM on its whole process group,
// then SIGKILL after this long.
inline constexpr std::chrono::milliseconds childKillGrace{2000};

struct SpawnOptions {
    // Added to the app's environment, overriding inherited entries of the same name.
    QMap<QString, QString> environment;
    std::optional<QByteArray> input;
    // Given each piece of standard output in order, on the runner's own thread, instead of keeping
    // it: the result's stdout stays empty, and the limit still counts every byte. Must not throw.
    std::function<void(QByteArrayView)> outputReader;
    qint64 limit = 67'108'864;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<QString> workingDirectory;
    std::chrono::milliseconds killGrace = childKillGrace;
    // The child reports its progress on standard error (a transfer): the time limit counts from its
    // last output on either stream, and the end of standard error is kept rather than its head.
    bool reportsProgress = false;
};

// A run whose process worker ended or was closed before the command finished.
class ProcessSpawnerLost : public Error {
public:
    explicit ProcessSpawnerLost(QString message);
    QString message;

    static QString stoppedMessage();  // "The process worker stopped before the command finished."
    static QString closedMessage();   // "The process worker was closed before the command finished."
};

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;

    // executable: an absolute path or a name looked up on the PATH.
    virtual QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) = 0;
    // Releases what the runner holds; the service container calls it at shutdown.
    virtual QCoro::Task<> close() = 0;
};

}  // namespace quorl
