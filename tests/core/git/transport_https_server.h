#pragma once

// A small Git server of the test's own: HTTPS on 127.0.0.1 with a self-signed certificate, Basic
// authentication by one user name and token, and git http-backend behind it for the bare
// repositories below a folder.

#include <QByteArray>
#include <QObject>
#include <QSslServer>
#include <QString>
#include <QStringList>

namespace quorl::test {

// A certificate for 127.0.0.1 and localhost with its key, made by the openssl command in folder.
struct TestCertificate {
    QString certificate;  // PEM
    QString key;          // PEM
    QString error;        // set when it could not be made
};
TestCertificate makeTestCertificate(const QString &folder);

class TestGitHttpsServer : public QObject {
public:
    TestGitHttpsServer(QString root, QString user, QString token, const TestCertificate &certificate);

    bool listen();
    quint16 port() const { return _server.serverPort(); }
    // "https://127.0.0.1:<port>/" followed by path.
    QString url(const QString &path) const;

    // Every Authorization header received, decoded ("user:token"), in order.
    QStringList credentialsSeen;
    int requests = 0;
    int refused = 0;  // answered 401

private:
    void _serve(QSslSocket *socket);

    QString _root;
    QString _user;
    QString _token;
    QSslServer _server;
};

}  // namespace quorl::test
