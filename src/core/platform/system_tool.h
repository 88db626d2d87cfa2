#pragma once

// System tools that the platform services start directly from the main thread (not through the
// process worker): lsof, xdg-open and dbus-send. Arguments are bytes, so a path that is not valid
// UTF-8 reaches the tool unchanged; no shell is involved.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace quorl {

// Where the tools are and how long they may take; a setting of the process.
struct SystemTools {
    QString lsof = QStringLiteral("/usr/bin/lsof");
    QString xdgOpen = QStringLiteral("/usr/bin/xdg-open");
    QString dbusSend = QStringLiteral("/usr/bin/dbus-send");
    std::chrono::milliseconds lsofTimeout{30'000};
    // How long an opener is awaited; past it, it keeps running and counts as started.
    std::chrono::milliseconds openTimeout{15'000};
};

const SystemTools &systemTools();
void setSystemTools(SystemTools tools);

struct ToolOptions {
    // Added to the app's environment, overriding inherited entries of the same name.
    QMap<QString, QString> environment;
    // Standard output is collected only when asked; otherwise it goes to /dev/null, as do
    // standard input and standard error.
    bool captureOutput = false;
    qint64 outputLimit = 268'435'456;
    std::optional<std::chrono::milliseconds> timeout;
    // At the time-out the tool is killed; otherwise it is left running (and reaped when it ends).
    bool killOnTimeout = true;
};

struct ToolRun {
    // The exit code, or minus the signal that ended the tool.
    int exitCode = 0;
    QByteArray output;
    bool timedOut = false;
    bool tooLarge = false;
};

// Runs executable (an absolute path) with arguments and awaits its end. Throws ProcessStartError
// when it cannot be started.
QCoro::Task<ToolRun> runSystemTool(QString executable, QList<QByteArray> arguments, ToolOptions options = {});

}  // namespace quorl
