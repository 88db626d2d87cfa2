#pragma once

// An sshd of the test's own on 127.0.0.1: its own configuration, host key and authorized key in a
// temporary folder, run as the current user on a free port. The client key has a passphrase.

#include "support/temp_dir.h"

#include <QProcess>
#include <QString>

namespace quorl::test {

class TestSshServer {
public:
    TestSshServer();
    ~TestSshServer();
    TestSshServer(const TestSshServer &) = delete;
    TestSshServer &operator=(const TestSshServer &) = delete;

    // False when sshd cannot run on this machine; skipReason says why.
    bool running() const { return _running; }
    QString skipReason;

    quint16 port = 0;
    QString user;        // the current user's login name
    QString userKey;     // the client's private key
    QString passphrase;  // of userKey
    QString knownHosts;  // where the client should keep host keys (starts empty)
    QString folder() const { return _dir.path(); }

    // "ssh://user@127.0.0.1:port" followed by path.
    QString url(const QString &path) const;

private:
    TempDir _dir;
    QProcess _sshd;
    bool _running = false;
};

}  // namespace quorl::test
