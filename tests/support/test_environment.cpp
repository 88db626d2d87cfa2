/*
 * Prepares the process environment for tests and locates files relative to the running program.
 * The isolation changes process-wide variables, which child processes such as Git inherit, so it
 * has to run before code that reads them. The fixtures lookup builds on the program's folder, not
 * on the working directory.
 */
#include "support/test_environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace quorl::test {

QString isolateTestEnvironment()
{
    std::string templ = QDir::tempPath().toStdString() + "/quorl-home-XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    const std::string home = templ;
    // mkdir makes one level at a time, so /.local must come before /.local/share.
    for (const char *sub : {"/.local", "/.local/share", "/.config", "/.cache"})
        ::mkdir((home + sub).c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
    ::unsetenv("QUORL_SETTINGS");
    ::unsetenv("QUORL_REPOSITORY");
    ::unsetenv("QUORL_AGENT_DIR");
    ::unsetenv("QUORL_PROMPT_DIR");
    ::unsetenv("QUORL_KEY_LABEL");
    // No test reaches the user's own session bus or keyring; the secret service tests bring their own.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return QString::fromStdString(home);
}

QString testProgramFolder() { return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath(); }

QString fixturesFolder()
{
    // The file is read once and the result kept for later calls. If the lambda throws, the static
    // stays uninitialised and the next call tries again.
    static const QString folder = [] {
        QFile file(testProgramFolder() + QStringLiteral("/fixtures-folder.txt"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                "The fixtures folder is not named beside the test program; configure the build again.");
        return QString::fromUtf8(file.readAll().trimmed());
    }();
    return folder;
}

}  // namespace quorl::test
