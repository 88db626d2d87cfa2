#pragma once

// A stand-in HTTPS server on 127.0.0.1 for the tests of provider clients (CI readers, sign-in,
// pipelines, reviews). Nothing leaves the machine.
//
//   LoopbackHttps server;                                  // listens on a free port
//   server.on("GET", "/api/v4/user", ScriptedAnswer::json(200, R"({"id":1})"));
//   server.enqueue(ScriptedAnswer::json(429, "{}").withHeader("retry-after", "30"));
//   HttpCiTransportOptions options;
//   options.extraCaCertificates = server.caCertificates();   // trust the test authority
//   ... transport.get(server.url("/api/v4/user?page=2"), token, cap) ...
//   server.requests()[0].header("private-token")           // what the client sent
//
// Certificates: one certificate authority per test program, made at run time with OpenSSL (no key
// or certificate is kept in the repository); each server gets a certificate from it for
// "127.0.0.1" and "localhost", plus any names given to its constructor (a client that reaches the
// server through a proxy asks for such a name).
//
// Answers: a request gets the answer of its route (method and path, the query ignored) when one is
// set, else the next queued answer, else a 404 with {"message":"Not Found"}. An answer can wait
// before its head, write its body in pieces with pauses between them, use chunked transfer
// encoding, and cut the connection (or fall silent) after some body bytes; `silent` never answers.
// Every response closes its connection.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

class QSslServer;
class QSslSocket;
class QTcpServer;
class QTcpSocket;

namespace quorl::test {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// The test certificate authority and a server certificate it issued.
struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;

    // The program's authority, made on first use, with a server certificate for the names
    // ("127.0.0.1" and "localhost" are always included; IP addresses become IP entries).
    static TestCertificates issue(const QStringList &extraNames = {});
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;   // as sent, still percent-encoded, without the query
    QByteArray query;  // after "?", empty when none
    HeaderList headers;  // in order, names in lower case
    QByteArray body;

    // The first value of a header (name in any case), or none.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct ScriptedAnswer {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};  // before the head
    bool silent = false;                 // never answers; the connection stays open
    qsizetype pieceSize = 0;             // > 0: the body goes out in pieces of this size
    std::chrono::milliseconds pause{0};  // between pieces
    bool chunked = false;                // chunked transfer encoding instead of a content length
    std::optional<qsizetype> cutAfter;   // body bytes written before the connection is cut
    bool holdAtCut = false;              // at cutAfter fall silent instead of dropping the connection

    static ScriptedAnswer json(int status, QByteArray body);
    static ScriptedAnswer text(int status, QByteArray body);
    static ScriptedAnswer redirect(QByteArray location, int status = 302);
    static ScriptedAnswer never();

    ScriptedAnswer withHeader(QByteArray name, QByteArray value) &&;
    ScriptedAnswer withDelay(std::chrono::milliseconds wait) &&;
    ScriptedAnswer inPieces(qsizetype size, std::chrono::milliseconds between) &&;
    ScriptedAnswer cutAt(qsizetype bytes, bool hold = false) &&;
    ScriptedAnswer asChunked() &&;
};

class LoopbackHttps : public QObject {
    Q_OBJECT

public:
    explicit LoopbackHttps(const QStringList &extraNames = {}, QObject *parent = nullptr);
    ~LoopbackHttps() override;

    quint16 port() const;
    // "https://127.0.0.1:<port>"
    QString origin() const;
    // origin() followed by pathAndQuery, which starts with "/".
    QUrl url(const QString &pathAndQuery) const;
    // What a client adds to its trusted authorities.
    QList<QSslCertificate> caCertificates() const;

    void on(const QByteArray &method, const QByteArray &path, ScriptedAnswer answer);
    void enqueue(ScriptedAnswer answer);

    const QList<RecordedRequest> &requests() const { return _requests; }
    // Pumps the event loop until that many requests arrived; false after the bound.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Connections accepted and still open.
    int openConnections() const { return _open; }

Q_SIGNALS:
    void requestReceived();

private:
    class Connection;
    void accepted(QSslSocket *socket);
    ScriptedAnswer answerFor(const RecordedRequest &request);

    QSslServer *_server;
    TestCertificates _certificates;
    QHash<QByteArray, ScriptedAnswer> _routes;
    QList<ScriptedAnswer> _queue;
    QList<RecordedRequest> _requests;
    int _open = 0;
};

// A TCP server on 127.0.0.1 that accepts connections and never says a word: a peer whose TLS
// handshake never completes.
class SilentLoopback : public QObject {
public:
    explicit SilentLoopback(QObject *parent = nullptr);
    quint16 port() const;
    QUrl url(const QString &pathAndQuery) const;
    int accepted() const { return _accepted; }

private:
    QTcpServer *_server;
    QList<QTcpSocket *> _sockets;
    int _accepted = 0;
};

}  // namespace quorl::test
