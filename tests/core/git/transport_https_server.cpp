/*
 * Answers each HTTPS connection with one CGI run of git http-backend. A connection's bytes are
 * gathered in a Request until head and body are complete; then the credentials decide between a
 * 401 and starting the backend, which gets the request through its environment and standard input.
 * When that process ends, its CGI headers and body are turned into the HTTP answer and the
 * connection is closed. Apart from making the certificate, the work happens in Qt signal handlers,
 * so an event loop must run while a client waits.
 */
#include "transport_https_server.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

namespace quorl::test {

namespace {

// One HTTP request as it arrives.
struct Request {
    // Holds the head until it is parsed; from then on only body bytes, still in their transfer
    // encoding.
    QByteArray buffer;
    bool headed = false;
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;
    bool complete = false;

    // Compares exactly, so name must be in lower case. The first of several equal headers wins,
    // and a missing one reads as empty.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key == name)
                return value;
        return {};
    }

    // Takes what has arrived; true once the whole request is there.
    bool feed(const QByteArray &data)
    {
        buffer += data;
        if (!headed) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            // Splitting at '\n' leaves a '\r' that trimmed() removes; value() gives an empty array
            // when a part is missing.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            method = first.value(0);
            target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
            }
            buffer.remove(0, end + 4);
            headed = true;
        }
        // The chunks stay in buffer and are decoded from its start on every call, so returning
        // false halfway loses nothing.
        if (header("transfer-encoding").toLower() == "chunked") {
            // size line, data, CRLF; ... ; a size of 0 ends the body.
            QByteArray decoded;
            qsizetype at = 0;
            for (;;) {
                const qsizetype lineEnd = buffer.indexOf("\r\n", at);
                if (lineEnd < 0)
                    return false;
                bool ok = false;
                // The size is hexadecimal and may carry an extension: "1a;x=y" means 26 bytes.
                const qsizetype size = buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return false;
                if (size == 0) {
                    if (buffer.indexOf("\r\n", lineEnd + 2) < 0)
                        return false;
                    body = decoded;
                    complete = true;
                    return true;
                }
                // Waits for the data and its CRLF. In "5\r\nhello\r\n0\r\n\r\n" lineEnd is 1, the
                // data starts at 3 and the next size line at 1 + 2 + 5 + 2 = 10.
                if (buffer.size() < lineEnd + 2 + size + 2)
                    return false;
                decoded += buffer.mid(lineEnd + 2, size);
                at = lineEnd + 2 + size + 2;
            }
        }
        // Without the header the length is 0, so a plain GET is complete as soon as its head is.
        const qsizetype length = header("content-length").toLongLong();
        if (buffer.size() < length)
            return false;
        body = buffer.left(length);
        complete = true;
        return true;
    }
};

// Takes header lines without their line ends and adds the length itself. disconnectFromHost()
// closes only after the pending bytes are written, so the answer is not cut off.
void respond(QSslSocket *socket, const QByteArray &status, const QList<QByteArray> &headers, const QByteArray &body)
{
    QByteArray response = "HTTP/1.1 " + status + "\r\n";
    for (const QByteArray &header : headers)
        response += header + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(response);
    socket->disconnectFromHost();
}

}  // namespace

// Blocks until openssl ends. The paths are filled in even on failure, so callers must check error.
// The key has no passphrase (-nodes), and both names are in subjectAltName because clients check
// the host they connect to against it.
TestCertificate makeTestCertificate(const QString &folder)
{
    TestCertificate made;
    made.certificate = folder + u"/cert.pem"_s;
    made.key = folder + u"/key.pem"_s;
    QProcess openssl;
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                 u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                                 u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1,DNS:localhost"_s,
                                 u"-keyout"_s, made.key, u"-out"_s, made.certificate});
    if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        made.error = u"openssl failed: "_s + QString::fromUtf8(openssl.readAllStandardError());
    return made;
}

TestGitHttpsServer::TestGitHttpsServer(QString root, QString user, QString token, const TestCertificate &certificate)
    : _root(std::move(root)), _user(std::move(user)), _token(std::move(token))
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QFile certificateFile(certificate.certificate);
    QFile keyFile(certificate.key);
    if (certificateFile.open(QIODevice::ReadOnly))
        configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
    // The algorithm must match the elliptic curve key that makeTestCertificate asks for.
    if (keyFile.open(QIODevice::ReadOnly))
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(configuration);
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this]() {
        // Takes every waiting connection, as one signal may find several in the queue.
        while (_server.hasPendingConnections()) {
            if (auto *socket = qobject_cast<QSslSocket *>(_server.nextPendingConnection()))
                _serve(socket);
        }
    });
}

// Port 0 lets the system pick a free one, so port() and url() are useful only after this has
// succeeded.
bool TestGitHttpsServer::listen() { return _server.listen(QHostAddress::LocalHost, 0); }

QString TestGitHttpsServer::url(const QString &path) const
{
    return u"https://127.0.0.1:"_s + QString::number(port()) + u'/' + path;
}

// The socket owns the whole exchange: it deletes itself on disconnection, and the handlers and the
// backend process go with it.
void TestGitHttpsServer::_serve(QSslSocket *socket)
{
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    auto request = std::make_shared<Request>();
    auto onData = [this, socket, request]() {
        // Once the request is complete, later bytes are ignored, so a connection is answered once.
        if (request->complete || !request->feed(socket->readAll()))
            return;
        ++requests;
        const QByteArray authorization = request->header("authorization");
        QByteArray credentials;
        if (authorization.startsWith("Basic ")) {
            credentials = QByteArray::fromBase64(authorization.mid(6));
            credentialsSeen.append(QString::fromUtf8(credentials));
        }
        // No header, or one that is not Basic, leaves credentials empty, which cannot match
        // because the expected text has at least the colon. Git usually tries without credentials
        // first, so refused can grow in a successful command too.
        if (credentials != (_user + u':' + _token).toUtf8()) {
            ++refused;
            respond(socket, "401 Unauthorized", {"WWW-Authenticate: Basic realm=\"quorl-test\""}, {});
            return;
        }
        // "/repo.git/info/refs?service=git-upload-pack" gives the path "/repo.git/info/refs" and
        // the query "service=git-upload-pack".
        const QUrl target(QString::fromUtf8(request->target));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"GIT_PROJECT_ROOT"_s, _root);
        // Lets the backend serve repositories that have no git-daemon-export-ok file.
        environment.insert(u"GIT_HTTP_EXPORT_ALL"_s, u"1"_s);
        environment.insert(u"REQUEST_METHOD"_s, QString::fromUtf8(request->method));
        environment.insert(u"PATH_INFO"_s, target.path());
        environment.insert(u"QUERY_STRING"_s, target.query(QUrl::FullyEncoded));
        environment.insert(u"CONTENT_TYPE"_s, QString::fromUtf8(request->header("content-type")));
        // The size after chunks are decoded, which is what the backend will find on its standard
        // input.
        environment.insert(u"CONTENT_LENGTH"_s, QString::number(request->body.size()));
        environment.insert(u"REMOTE_USER"_s, _user);
        environment.insert(u"REMOTE_ADDR"_s, u"127.0.0.1"_s);
        const QByteArray protocol = request->header("git-protocol");
        if (!protocol.isEmpty())
            environment.insert(u"GIT_PROTOCOL"_s, QString::fromUtf8(protocol));
        // Git may compress a request body; the backend needs this to know that it must inflate it.
        const QByteArray encoding = request->header("content-encoding");
        if (!encoding.isEmpty())
            environment.insert(u"HTTP_CONTENT_ENCODING"_s, QString::fromUtf8(encoding));
        auto *backend = new QProcess(socket);
        backend->setProcessEnvironment(environment);
        connect(backend, &QProcess::finished, socket, [socket, backend]() {
            const QByteArray output = backend->readAllStandardOutput();
            // CGI output may end its headers with either kind of blank line; skip is the length of
            // the one found.
            qsizetype end = output.indexOf("\r\n\r\n");
            qsizetype skip = 4;
            if (end < 0) {
                end = output.indexOf("\n\n");
                skip = 2;
            }
            // CGI reports a status other than 200 in a "Status:" line, which becomes the HTTP
            // status line and is not passed on as a header.
            QByteArray status = "200 OK";
            QList<QByteArray> headers;
            if (end >= 0) {
                const QList<QByteArray> lines = output.left(end).split('\n');
                for (const QByteArray &raw : lines) {
                    const QByteArray line = raw.trimmed();
                    if (line.toLower().startsWith("status:"))
                        status = line.mid(7).trimmed();
                    else if (!line.isEmpty())
                        headers.append(line);
                }
            }
            const QByteArray body = end >= 0 ? output.mid(end + skip) : output;
            respond(socket, status, headers, body);
            backend->deleteLater();
        });
        backend->start(u"git"_s, {u"http-backend"_s});
        // QProcess buffers this until the process runs, and closing the channel then gives the
        // backend its end of input.
        backend->write(request->body);
        backend->closeWriteChannel();
    };
    connect(socket, &QIODevice::readyRead, socket, onData);
    // Bytes that came before the connection above was made may cause no further readyRead. The
    // copy of onData in the slot shares the same request, so either call can continue it.
    if (socket->bytesAvailable() > 0)
        onData();
}

}  // namespace quorl::test
