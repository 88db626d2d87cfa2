/*
 * Creates keys and a configuration in a temporary folder, starts sshd with them and waits until it
 * accepts a TCP connection. A step that fails leaves its reason in skipReason and _running false,
 * so a test has to check running() before it connects. The destructor stops the process.
 */
#include "prompts_sshd.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl::test {

namespace {

const QString sshd = u"/usr/sbin/sshd"_s;

// Waits up to a minute and accepts only a normal exit with code 0. Otherwise error receives the
// program's name and its error output, which is empty if the program could not start.
bool runTool(const QString &program, const QStringList &arguments, QString &error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = program + u" failed: "_s + QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

// Listening on port 0 makes the system choose an unused port; the probe closes on return, which
// frees it for sshd. Gives 0 if listening fails.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

}  // namespace

TestSshServer::TestSshServer() : _dir(u"quorl-sshd-"_s)
{
    if (!QFileInfo(sshd).isExecutable()) {
        skipReason = u"sshd is not installed"_s;
        return;
    }
    // The login name has to match the account sshd runs under, since without root it can only log
    // in that user.
    if (const passwd *entry = ::getpwuid(::geteuid()))
        user = QString::fromLocal8Bit(entry->pw_name);
    const QString hostKey = _dir.path() + u"/host_key"_s;
    userKey = _dir.path() + u"/user_key"_s;
    passphrase = u"correct horse battery"_s;
    knownHosts = _dir.path() + u"/known_hosts"_s;
    QString error;
    // The host key has no passphrase because sshd loads it unattended; the user key has one so
    // that ssh must ask.
    if (!runTool(u"ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, u""_s, u"-f"_s, hostKey}, error)
        || !runTool(u"ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, passphrase, u"-f"_s, userKey}, error)) {
        skipReason = error;
        return;
    }
    QFile::copy(userKey + u".pub"_s, _dir.path() + u"/authorized_keys"_s);
    QFile::setPermissions(_dir.path() + u"/authorized_keys"_s, QFile::ReadOwner | QFile::WriteOwner);
    port = freePort();
    const QString config = _dir.write(
        u"sshd_config"_s,
        (u"ListenAddress 127.0.0.1\nPort "_s + QString::number(port) + u"\nHostKey "_s + hostKey
         + u"\nAuthorizedKeysFile "_s + _dir.path() + u"/authorized_keys\nPidFile "_s + _dir.path()
         + u"/sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nAllowTcpForwarding no\nX11Forwarding no\n"_s)
            .toUtf8());

    _sshd.setStandardOutputFile(_dir.path() + u"/sshd.log"_s);
    // Appends, so that opening the log a second time does not empty it.
    _sshd.setStandardErrorFile(_dir.path() + u"/sshd.log"_s, QIODevice::Append);
    // -D keeps sshd in the foreground, so the process held here is the server itself; -e sends its
    // messages to the log.
    const QStringList serve{u"-D"_s, u"-e"_s, u"-f"_s, config};
    if (::geteuid() != 0 || QFileInfo(u"/run/sshd"_s).isDir()) {
        _sshd.start(sshd, serve);
    } else {
        // As root, sshd wants its privilege-separation folder /run/sshd. Give it one in a mount
        // namespace of its own instead of touching the machine's /run.
        const QStringList inNamespace{u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                                      u"mount -t tmpfs tmpfs /run && mkdir /run/sshd && exec \"$0\" \"$@\""_s,
                                      sshd};
        // The shell gets sshd as $0 and the serve arguments as $@, and exec replaces it, so
        // terminate() reaches sshd.
        _sshd.start(u"unshare"_s, inNamespace + serve);
    }
    if (!_sshd.waitForStarted(30'000)) {
        skipReason = u"sshd did not start: "_s + _sshd.errorString();
        return;
    }
    // Until the server takes a connection, or ends without one.
    waitUntil(
        [&] {
            // Without an event loop, waitForFinished(0) is what notices an exit; it returns false
            // for a process already ended, hence the state check.
            if (_sshd.waitForFinished(0) || _sshd.state() == QProcess::NotRunning)
                return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            _running = probe.waitForConnected(200);
            return _running;
        },
        std::chrono::seconds(30));
    if (_running)
        return;
    // Reached when sshd ended early or the 30 seconds ran out; its log gives the reason.
    skipReason = u"sshd cannot run here: "_s + QString::fromUtf8(_dir.read(u"sshd.log"_s));
}

TestSshServer::~TestSshServer()
{
    if (_sshd.state() != QProcess::NotRunning) {
        _sshd.terminate();
        if (!_sshd.waitForFinished(10'000)) {
            _sshd.kill();
            _sshd.waitForFinished(10'000);
        }
    }
}

QString TestSshServer::url(const QString &path) const
{
    // The path follows the port directly, so it must be absolute: "/tmp/r.git" on port 2222 ends
    // in ":2222/tmp/r.git".
    return u"ssh://"_s + user + u"@127.0.0.1:"_s + QString::number(port) + path;
}

}  // namespace quorl::test
