/*
 * Plays scripted HTTPS answers to a client under test. OpenSSL makes the certificates in memory,
 * they pass to Qt as PEM, and a QSslServer on a free loopback port serves with them. Every
 * accepted socket gets a Connection, which collects one request, takes its answer from
 * answerFor(), records the request and sends the answer through writeHead() and writeBody().
 * Connections are children of the server and change its request list and open count directly.
 * Everything is driven by signals and timers, so a test has to run the event loop. SilentLoopback
 * shares none of this: it accepts plain TCP and sends nothing.
 */
#include "support/loopback_https.h"

#include "support/run_task.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace quorl::test {

namespace {

[[noreturn]] void certificateFailure(const char *step)
{
    throw std::runtime_error(std::string("making the test certificates failed at ") + step);
}

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePointer = std::unique_ptr<X509, CertificateFree>;

KeyPointer newKey()
{
    KeyPointer key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        certificateFailure("key generation");
    return key;
}

// The context hands OpenSSL both certificates, because some values are computed from them: "hash"
// for the key identifier is taken from the subject's public key, which must therefore be set
// first.
void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || !X509_add_ext(certificate, extension, -1))
        certificateFailure("extension");
    // X509_add_ext() stores its own copy, so the one made here still has to be freed.
    X509_EXTENSION_free(extension);
}

// A certificate for key, named commonName, signed by issuerKey (itself when there is no issuer).
CertificatePointer newCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey)
{
    CertificatePointer certificate(X509_new());
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    if (!certificate || !X509_set_version(certificate.get(), 2))
        certificateFailure("certificate");
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        certificateFailure("serial");
    // Clearing the top bit (0xf3 becomes 0x73) lets the serial stay positive in DER without an
    // extra leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // The window runs from 3600 seconds ago to 604800 seconds ahead, so a certificate is already
    // valid when it is made.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("quorl tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    // The name is copied here, so for a self-signed certificate both subject entries must already
    // be in place.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : certificate.get();
    // Without an issuer the result is an authority that may sign other certificates; with one it
    // is an end certificate limited to TLS server use.
    if (!issuer) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // The signature covers all fields set above, so it comes last; whoever changes the certificate
    // afterwards must sign it again.
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) <= 0)
        certificateFailure("signing");
    return certificate;
}

QByteArray pemOf(X509 *certificate)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data still belongs to the BIO, so it is copied before the BIO is freed on return.
    return QByteArray(data, size);
}

QByteArray pemOf(EVP_PKEY *key)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and QSslKey can load it without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

struct Authority {
    KeyPointer key;
    CertificatePointer certificate;
};

// The static is built on the first call and kept until the program ends, so a client that trusts
// one server's authority accepts the certificates of the others too.
const Authority &programAuthority()
{
    static const Authority authority = [] {
        KeyPointer key = newKey();
        CertificatePointer certificate = newCertificate(key.get(), "quorl test authority", nullptr, key.get());
        return Authority{std::move(key), std::move(certificate)};
    }();
    return authority;
}

// The phrase is for the status line alone; a status not listed still gives a well-formed one, such
// as "HTTP/1.1 418 Status".
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeader(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

TestCertificates TestCertificates::issue(const QStringList &extraNames)
{
    const Authority &authority = programAuthority();
    KeyPointer key = newKey();
    CertificatePointer certificate = newCertificate(key.get(), "127.0.0.1", authority.certificate.get(), authority.key.get());
    QStringList entries{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
    for (const QString &name : extraNames)
        entries.append((QHostAddress(name).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + name);
    addExtension(certificate.get(), authority.certificate.get(), NID_subject_alt_name,
                 entries.join(u',').toLatin1().constData());
    // The names were added after signing: sign again.
    if (X509_sign(certificate.get(), authority.key.get(), EVP_sha256()) <= 0)
        certificateFailure("signing");
    TestCertificates out;
    out.authority = QSslCertificate(pemOf(authority.certificate.get()), QSsl::Pem);
    out.server = QSslCertificate(pemOf(certificate.get()), QSsl::Pem);
    out.serverKey = QSslKey(pemOf(key.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // Qt's constructors report unreadable PEM by a null object, not by an exception, hence the
    // check.
    if (out.authority.isNull() || out.server.isNull() || out.serverKey.isNull())
        certificateFailure("conversion");
    return out;
}

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

ScriptedAnswer ScriptedAnswer::json(int status, QByteArray body)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers.emplaceBack("Content-Type", "application/json; charset=utf-8");
    answer.body = std::move(body);
    return answer;
}

ScriptedAnswer ScriptedAnswer::text(int status, QByteArray body)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers.emplaceBack("Content-Type", "text/plain; charset=utf-8");
    answer.body = std::move(body);
    return answer;
}

ScriptedAnswer ScriptedAnswer::redirect(QByteArray location, int status)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers.append({"Location", std::move(location)});
    return answer;
}

ScriptedAnswer ScriptedAnswer::never()
{
    ScriptedAnswer answer;
    answer.silent = true;
    return answer;
}

// Like the other modifiers, it works on a temporary and moves it on, so calls can be chained; a
// named answer needs std::move().
ScriptedAnswer ScriptedAnswer::withHeader(QByteArray name, QByteArray value) &&
{
    headers.append({std::move(name), std::move(value)});
    return std::move(*this);
}

ScriptedAnswer ScriptedAnswer::withDelay(std::chrono::milliseconds wait) &&
{
    delay = wait;
    return std::move(*this);
}

// A body of 10 bytes with size 4 goes out as 4, 4 and 2, with two pauses. Size 0 means no
// splitting.
ScriptedAnswer ScriptedAnswer::inPieces(qsizetype size, std::chrono::milliseconds between) &&
{
    pieceSize = size;
    pause = between;
    return std::move(*this);
}

// Only body bytes count: 0 cuts right after the head. A limit beyond the body's end is never
// reached, and the answer then ends normally.
ScriptedAnswer ScriptedAnswer::cutAt(qsizetype bytes, bool hold) &&
{
    cutAfter = bytes;
    holdAtCut = hold;
    return std::move(*this);
}

ScriptedAnswer ScriptedAnswer::asChunked() &&
{
    chunked = true;
    return std::move(*this);
}

// One accepted connection: reads one request, records it and plays its answer.
class LoopbackHttps::Connection : public QObject {
public:
    Connection(LoopbackHttps *server, QSslSocket *socket) : QObject(server), _server(server), _socket(socket)
    {
        socket->setParent(this);
        _timer.setSingleShot(true);
        connect(socket, &QSslSocket::readyRead, this, &Connection::read);
        connect(socket, &QSslSocket::disconnected, this, &Connection::gone);
        // Request bytes may have arrived before readyRead was connected, and no new signal would
        // announce them.
        read();
    }

private:
    // Runs again for each arrival and parses the whole buffer from the start until head and body
    // are complete; nothing is recorded before that.
    void read()
    {
        if (_answering)
            return;
        _buffer += _socket->readAll();
        const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        RecordedRequest request;
        // Splitting at '\n' leaves a '\r' that trimmed() removes. "GET /user?page=2 HTTP/1.1"
        // gives method "GET", path "/user" and query "page=2".
        const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        const QByteArray target = start.value(1);
        const qsizetype question = target.indexOf('?');
        request.path = question < 0 ? target : target.left(question);
        request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            QByteArray name = line.left(colon).trimmed().toLower();
            QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            request.headers.append({std::move(name), std::move(value)});
        }
        // The 4 is the blank line's "\r\n\r\n": with headEnd 60 and a length of 5, 69 bytes are
        // needed. Without a Content-Length the body counts as empty.
        if (_buffer.size() < headEnd + 4 + length)
            return;
        request.body = _buffer.mid(headEnd + 4, length);
        // Set before the signal below, so a slot that runs the event loop can't make read() parse
        // the same request again.
        _answering = true;
        _answer = _server->answerFor(request);
        // The answer is chosen before the request is moved away, and the request is stored before
        // the signal, so slots already find it in requests().
        _server->_requests.append(std::move(request));
        Q_EMIT _server->requestReceived();
        if (_answer.silent)
            return;
        if (_answer.delay.count() > 0)
            later(_answer.delay, [this] { writeHead(); });
        else
            writeHead();
    }

    void writeHead()
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(_answer.status) + ' ' + reasonOf(_answer.status) + "\r\n";
        for (const auto &[name, value] : _answer.headers)
            head += name + ": " + value + "\r\n";
        const bool bodiless = _answer.status == 204 || _answer.status == 304;
        // Chunked framing takes the place of a length. A Content-Length set by the script is kept,
        // so a test can announce one that differs from the body.
        if (_answer.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!bodiless && !hasHeader(_answer.headers, "content-length"))
            head += "Content-Length: " + QByteArray::number(_answer.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        _socket->write(head);
        // HTTP allows no body with 204 and 304, so a scripted body, its pieces and its cut are
        // ignored for them.
        if (bodiless) {
            _socket->disconnectFromHost();
            return;
        }
        writeBody();
    }

    // Continues at _offset, so the timer can call it again after a pause to send the rest.
    void writeBody()
    {
        while (true) {
            // Tested before the end of the body, so a cut exactly at the end still drops the
            // connection, without the final chunk. With 10 bytes, pieces of 4 and a cut at 6, the
            // writes are 4 and 2.
            if (_answer.cutAfter && _offset >= *_answer.cutAfter) {
                // abort() discards unsent data, so it waits until the promised bytes have left.
                if (!_answer.holdAtCut)
                    whenFlushed([this] { _socket->abort(); });
                return;
            }
            if (_offset >= _answer.body.size()) {
                if (_answer.chunked)
                    _socket->write("0\r\n\r\n");
                _socket->disconnectFromHost();
                return;
            }
            qsizetype end = _answer.body.size();
            if (_answer.cutAfter)
                end = std::min(end, *_answer.cutAfter);
            qsizetype size = end - _offset;
            if (_answer.pieceSize > 0)
                size = std::min(size, _answer.pieceSize);
            const QByteArray piece = _answer.body.mid(_offset, size);
            // Chunk sizes are hexadecimal: a piece of 26 bytes is preceded by "1a".
            if (_answer.chunked)
                _socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            else
                _socket->write(piece);
            _offset += size;
            // The pause starts once the piece has left, so the client sees a real gap. There is
            // none after the last piece, but there is one before a cut inside the body.
            if (_answer.pause.count() > 0 && _offset < _answer.body.size()) {
                whenFlushed([this] { later(_answer.pause, [this] { writeBody(); }); });
                return;
            }
        }
    }

    // Runs action once everything written so far has left for the peer.
    void whenFlushed(std::function<void()> action)
    {
        // Data waits in two places, as plain text not yet encrypted and as encrypted bytes not yet
        // sent. If both are empty no further signal would come, so the action runs at once.
        if (_socket->bytesToWrite() == 0 && _socket->encryptedBytesToWrite() == 0) {
            action();
            return;
        }
        // The slot needs its own connection handle to disconnect itself, and connect() returns
        // that only after the lambda is made; hence the shared holder.
        auto pending = std::make_shared<QMetaObject::Connection>();
        *pending = connect(_socket, &QSslSocket::encryptedBytesWritten, this, [this, pending, action] {
            if (_socket->bytesToWrite() == 0 && _socket->encryptedBytesToWrite() == 0) {
                // Disconnected first, because the action may write more and would otherwise be run
                // again by those bytes.
                disconnect(*pending);
                action();
            }
        });
    }

    void later(std::chrono::milliseconds wait, std::function<void()> action)
    {
        // The one timer serves the delay and every pause; without this, earlier actions would run
        // again at the next timeout.
        _timer.disconnect();
        connect(&_timer, &QTimer::timeout, this, std::move(action));
        _timer.start(wait);
    }

    // Stops a waiting delay or pause from writing to a closed socket. Deletion is deferred because
    // the socket, a child of this object, is still emitting the signal.
    void gone()
    {
        _timer.stop();
        --_server->_open;
        deleteLater();
    }

    LoopbackHttps *_server;
    QSslSocket *_socket;
    // Everything received so far, until the request is complete.
    QByteArray _buffer;
    bool _answering = false;
    ScriptedAnswer _answer;
    // Body bytes already handed to the socket, without chunk framing.
    qsizetype _offset = 0;
    QTimer _timer;
};

LoopbackHttps::LoopbackHttps(const QStringList &extraNames, QObject *parent)
    : QObject(parent), _server(new QSslServer(this)), _certificates(TestCertificates::issue(extraNames))
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first, followed by its issuer.
    tls.setLocalCertificateChain({_certificates.server, _certificates.authority});
    tls.setPrivateKey(_certificates.serverKey);
    // Clients are not asked for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    _server->setSslConfiguration(tls);
    connect(_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied. A
        // QSslServer queues QSslSocket objects, which makes the cast valid.
        while (QTcpSocket *socket = _server->nextPendingConnection())
            accepted(static_cast<QSslSocket *>(socket));
    });
    // Port 0 lets the system choose a free port, which port() reports from then on.
    if (!_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the loopback HTTPS server could not listen");
}

LoopbackHttps::~LoopbackHttps() = default;

quint16 LoopbackHttps::port() const { return _server->serverPort(); }

QString LoopbackHttps::origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }

QUrl LoopbackHttps::url(const QString &pathAndQuery) const { return QUrl(origin() + pathAndQuery); }

QList<QSslCertificate> LoopbackHttps::caCertificates() const { return {_certificates.authority}; }

// The key looks like "GET /api/v4/user", without a query. Setting the same route again replaces
// its answer.
void LoopbackHttps::on(const QByteArray &method, const QByteArray &path, ScriptedAnswer answer)
{
    _routes.insert(method + ' ' + path, std::move(answer));
}

void LoopbackHttps::enqueue(ScriptedAnswer answer) { _queue.append(std::move(answer)); }

bool LoopbackHttps::waitForRequests(qsizetype count, std::chrono::milliseconds bound)
{
    // Counts all requests since the server was made, not just those after this call.
    return waitUntil([&] { return _requests.size() >= count; }, bound);
}

void LoopbackHttps::accepted(QSslSocket *socket)
{
    ++_open;
    // Not kept in a variable: the server owns it as a child, and gone() deletes it when the socket
    // disconnects.
    new Connection(this, socket);
}

ScriptedAnswer LoopbackHttps::answerFor(const RecordedRequest &request)
{
    // A route's answer is copied and serves any number of requests, while a queued one is used up.
    // Routed requests leave the queue untouched.
    if (const auto it = _routes.constFind(request.method + ' ' + request.path); it != _routes.constEnd())
        return *it;
    if (!_queue.isEmpty())
        return _queue.takeFirst();
    return ScriptedAnswer::json(404, R"({"message":"Not Found"})");
}

SilentLoopback::SilentLoopback(QObject *parent) : QObject(parent), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server->nextPendingConnection()) {
            ++_accepted;
            socket->setParent(this);
            // Sockets are kept without being read or answered, so the client is left waiting for a
            // handshake reply.
            _sockets.append(socket);
        }
    });
    if (!_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the silent loopback server could not listen");
}

quint16 SilentLoopback::port() const { return _server->serverPort(); }

QUrl SilentLoopback::url(const QString &pathAndQuery) const
{
    // The https scheme makes a client begin a TLS handshake, though this server speaks no TLS.
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port()) + pathAndQuery);
}

}  // namespace quorl::test
