#pragma once

// The system tools the platform services start directly from the main thread (not through the
// process worker): lsof, xdg-open and dbus-send, with their places and time limits as a setting of
// the process; and the launcher of openers.

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace quorl {

struct SystemTools {
    QString lsof = QStringLiteral("/usr/bin/lsof");
    QString xdgOpen = QStringLiteral("/usr/bin/xdg-open");
    QString dbusSend = QStringLiteral("/usr/bin/dbus-send");
    std::chrono::milliseconds lsofTimeout{30'000};
    std::chrono::milliseconds fileManagerTimeout{10'000};
    // How long an opener is awaited; past it, it keeps running and counts as started.
    std::chrono::milliseconds openTimeout{15'000};
};

const SystemTools &systemTools();
void setSystemTools(SystemTools tools);

// Starts an opener (arguments are path-codec texts, passed as their bytes) with standard input,
// output and error on /dev/null, so that the programs it starts inherit no pipe of the app. Returns
// its exit code (minus the signal that ended it) when it ends within patience, none when it is still
// running then; it is left running and reaped when it ends. Throws ProcessStartError when it cannot
// be started.
QCoro::Task<std::optional<int>> launchOpener(QString executable, QStringList arguments,
                                             std::chrono::milliseconds patience);

}  // namespace quorl
