/*
 * Sends single HTTPS requests to a CI provider and turns each into a size-limited CiResponse or a
 * CiFailure worded for the user. HttpCiTransport::_request checks the call, builds the request and
 * gives the reply to a CiExchange, which follows Qt's signals and three timers and then completes
 * its future; CallSetup supplies the limits and sentences. State lists the exchanges in flight, so
 * that cancelPending and close can end them. A redirect is not followed here: an accepted link
 * comes back as the response's location for the caller to fetch. The functions at the end work out
 * when to try again after a rate limit.
 */
#include "core/ci/http_ci_transport.h"

#include "core/ci/ci_failure.h"
#include "core/ci/ci_proxy.h"
#include "core/ci/ci_remote.h"
#include "core/platform/async.h"
#include "core/platform/scope_exit.h"
#include "core/platform/text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quorl {

namespace {

const QString canceledSentence = u"Request canceled."_s;

bool isRequestMethod(const QString &method)
{
    return method == u"GET" || method == u"POST" || method == u"PUT" || method == u"DELETE";
}

// Decimal digits with an optional sign and surrounding blanks; beyond 64 bits saturates.
std::optional<qint64> decimalHeader(QByteArrayView raw, bool sign)
{
    const QByteArrayView text = raw.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (sign && !text.isEmpty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        ++i;
    }
    // Empty text or a lone sign is not a number.
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // The comparison leaves room for one more digit, so the multiplication cannot overflow.
        // Once the maximum is reached it stays there, and a number of 30 digits gives the largest
        // qint64 instead of wrapping.
        value = value > (std::numeric_limits<qint64>::max() - 9) / 10 ? std::numeric_limits<qint64>::max()
                                                                       : value * 10 + (c - '0');
    }
    // The saturated value can be negated too, since the range of qint64 reaches one further below
    // zero than above.
    return negative ? -value : value;
}

// The noun of what a download fetches, for its sentences.
QString fetchNoun(CiFetch fetch, CiProvider provider)
{
    switch (fetch) {
    case CiFetch::log:
        return u"job log"_s;
    case CiFetch::artifact:
        return u"artifact"_s;
    case CiFetch::review:
        return provider == CiProvider::github ? u"pull request"_s : u"merge request"_s;
    case CiFetch::api:
        break;
    }
    return u"response"_s;
}

// Whole mebibytes are written as MiB and other sizes in bytes: 2097152 gives "2 MiB", 1500000
// gives "1500000 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QString::number(bytes / mebibyte) + u" MiB"_s;
    return QString::number(bytes) + u" bytes"_s;
}

// What one call needs to know to word its failures and bound its body.
struct CallSetup {
    CiProvider provider;
    QString label;
    QString method;
    CiFetch fetch;
    // Marks a call of a transport that fetches a link already handed out. It accepts no further
    // redirect, and statusFailure reads 401, 403, 404 and 410 as an expired link.
    bool logDownload;
    // Decides what happens to a body beyond maxBytes: cut and returned if set, refused if not.
    bool truncate;
    qint64 maxBytes;
    QUrl uri;
    // The three limits cover different spans: until the connection is open, the call as a whole,
    // and the silence between two pieces of a download. The second is lifted once a download has a
    // good status.
    std::chrono::milliseconds connectLimit;
    std::chrono::milliseconds exchangeLimit;
    std::chrono::milliseconds inactivityLimit;

    bool isGet() const { return method == u"GET"; }
    // Apart from the wording, this decides in CiExchange::head whether the silence limit replaces
    // the limit for the whole call.
    bool isDownload() const { return fetch != CiFetch::api && isGet(); }

    // A lost answer to a write does not show whether the provider acted on it, so that sentence
    // asks for a refresh first and the failure is flagged as unknown.
    CiFailure unreachable() const
    {
        if (!isGet()) {
            return CiFailure(u"The write outcome is unknown. Refresh "_s + label
                                 + u" before retrying to avoid sending the same action twice."_s,
                             false, true);
        }
        if (isDownload()) {
            return CiFailure(u"Could not download the "_s + label + u' ' + fetchNoun(fetch, provider)
                             + u". Check your connection, then "_s
                             + (fetch == CiFetch::log ? u"refresh the log."_s : u"retry."_s));
        }
        return CiFailure(u"Cannot reach "_s + label + u". Check your connection and HTTPS host, then refresh."_s);
    }

    CiFailure stalled() const
    {
        return CiFailure(u"The "_s + label + u' ' + fetchNoun(fetch, provider)
                         + u" download stalled. Check your connection, then retry."_s);
    }

    CiFailure tooLarge() const
    {
        if (isDownload()) {
            return CiFailure(u"The "_s + label + u' ' + fetchNoun(fetch, provider) + u" exceeds the download limit of "_s
                             + sizeText(maxBytes) + u". Open "_s + label + u" to "_s
                             + (fetch == CiFetch::artifact ? u"download it."_s : u"read it."_s));
        }
        return CiFailure(u"Response exceeds the preview limit. Narrow the filter or open "_s + label + u'.');
    }

    CiFailure invalidLink(CiFetch kind) const
    {
        return CiFailure(label + u" returned an invalid "_s + (kind == CiFetch::log ? u"log"_s : u"artifact"_s)
                         + u" download link."_s);
    }

    CiFailure expiredDownload() const
    {
        if (fetch == CiFetch::artifact) {
            return CiFailure(u"The "_s + label
                             + u" artifact download link expired or is unavailable. Refresh the run to request a new link."_s);
        }
        return CiFailure(u"The "_s + label
                         + u" log download link expired or is unavailable. Refresh the log to request a new link."_s);
    }

    // The redirect that this call may follow itself: a provider's link to a log or an archive.
    std::optional<CiFetch> acceptedRedirect() const
    {
        // A call that already fetches a link accepts no second one, and a write is not sent on to
        // another place.
        if (logDownload || !isGet())
            return std::nullopt;
        const QString path = uri.path(QUrl::FullyEncoded);
        if (provider == CiProvider::github && truncate && path.endsWith(u"/logs"))
            return CiFetch::log;
        if (path.endsWith(u"/zip") && path.contains(u"/actions/artifacts/"))
            return CiFetch::artifact;
        // Matches for example /api/v4/projects/7/jobs/15/artifacts, the path that GitLabReader's
        // downloadArtifact requests.
        if (path.endsWith(u"/artifacts") && path.contains(u"/jobs/"))
            return CiFetch::artifact;
        return std::nullopt;
    }

    // The order of the tests matters. A 403 on a download means an expired link; otherwise it
    // means a rate limit if the headers say so, and only then a lack of permission.
    CiFailure statusFailure(int status, const QNetworkReply &reply) const
    {
        const QString code = QString::number(status);
        if (logDownload && (status == 401 || status == 403 || status == 404 || status == 410))
            return expiredDownload();
        if (status == 429
            || (status == 403
                && (reply.hasRawHeader("retry-after") || reply.rawHeader("x-ratelimit-remaining") == "0"))) {
            // An absent header is passed as nullopt, which lets ciRetryTime turn to its next
            // source.
            const std::optional<QByteArray> retryAfter =
                reply.hasRawHeader("retry-after") ? std::optional(reply.rawHeader("retry-after")) : std::nullopt;
            const std::optional<QByteArray> reset = reply.hasRawHeader("x-ratelimit-reset")
                                                        ? std::optional(reply.rawHeader("x-ratelimit-reset"))
                                                        : std::nullopt;
            return CiFailure(label + u" rate limit reached. Try again later."_s, false, false,
                             ciRetryTime(retryAfter, reset, nowMicros()));
        }
        // Reached by each redirect that acceptedRedirect did not take, such as a 301 after a
        // project has moved.
        if (status >= 300 && status <= 399) {
            return CiFailure(label + u" redirected this request. Confirm the canonical host; credentials were not forwarded."_s);
        }
        if (status == 401)
            return CiFailure(u"Authentication expired or invalid. Reconnect to "_s + label + u'.', true, false,
                             std::nullopt, status);
        if (status == 403) {
            return CiFailure(label
                                 + u" denied access. Check token permissions, project membership and organization approval or SSO."_s,
                             true, false, std::nullopt, status);
        }
        // The status travels with the failure because callers decide by it: the GitLab reader
        // takes a 404 on trigger_jobs as the sign to ask bridges.
        if (status == 404) {
            return CiFailure(u"Unavailable: removed, no access, or not created yet. Open "_s + label + u" for details."_s,
                             false, false, std::nullopt, status);
        }
        if (status == 400 || status == 405 || status == 409 || status == 412 || status == 422) {
            return CiFailure(label + u" rejected the action (HTTP "_s + code
                                 + u"). Refresh the request and check permissions, diff version and merge requirements."_s,
                             false, false, std::nullopt, status);
        }
        // A 5xx leaves open whether a write took effect, so it gets the same flag as in
        // unreachable(). A GET has changed nothing and may simply be repeated.
        return CiFailure(label + u" is unavailable (HTTP "_s + code + u"). Try again later."_s, false,
                         !isGet() && status >= 500, std::nullopt, status);
    }
};

// One request in flight: it follows the reply's signals and its three timers and completes once,
// with a response or a CiFailure. The result is handed on from the event loop, never from inside
// a call of the transport, so that a caller resumed by it may use the transport again.
class CiExchange : public QObject {
public:
    CiExchange(QNetworkReply *reply, CallSetup setup) : _reply(reply), _setup(std::move(setup))
    {
        for (QTimer *timer : {&_connectTimer, &_exchangeTimer, &_idleTimer})
            timer->setSingleShot(true);
        connect(&_connectTimer, &QTimer::timeout, this, [this] {
            if (!_opened)
                fail(_setup.unreachable());
        });
        connect(&_exchangeTimer, &QTimer::timeout, this, [this] { fail(_setup.unreachable()); });
        connect(&_idleTimer, &QTimer::timeout, this, [this] { fail(_setup.stalled()); });
        // Tells a connection opened for this call from a reused one; cancel() needs the
        // difference.
        connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] { _connecting = true; });
        // Two signals, because a reused connection has no new TLS handshake and so does not emit
        // encrypted; requestSent covers that case.
        connect(reply, &QNetworkReply::encrypted, this, &CiExchange::opened);
        connect(reply, &QNetworkReply::requestSent, this, &CiExchange::opened);
        connect(reply, &QNetworkReply::metaDataChanged, this, &CiExchange::head);
        connect(reply, &QNetworkReply::readyRead, this, &CiExchange::data);
        connect(reply, &QNetworkReply::finished, this, &CiExchange::finished);
        _connectTimer.start(_setup.connectLimit);
        _exchangeTimer.start(_setup.exchangeLimit);
    }

    ~CiExchange() override { stopReply(); }

    Future<CiResponse> future() const { return _completer.future(); }

    // Abandoned by the transport. A call whose own connection was still opening sent nothing; a
    // write that may have gone out on a connection already open has an unknown outcome.
    void cancel()
    {
        if (_done)
            return;
        // A write counts as unsent only if its own connection was seen opening. With neither
        // _connecting nor _opened set, a POST may already be on a reused connection and its
        // outcome is unknown, while a GET in the same state is simply canceled.
        const bool unsent = !_opened && (_connecting || _setup.isGet());
        fail(unsent ? CiFailure(canceledSentence) : _setup.unreachable());
    }

private:
    // May run several times for one call. head() calls it as well, since an answer proves that the
    // connection is open.
    void opened()
    {
        _opened = true;
        _connectTimer.stop();
    }

    // Judges status and headers once per call. A good status lets the body continue, an accepted
    // 302 completes the call with its link, and any other status fails it.
    void head()
    {
        if (_done || _head || !_reply)
            return;
        const QVariant statusValue = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status there is nothing to judge yet; _head stays false, so a later signal
        // tries again.
        if (!statusValue.isValid())
            return;
        _head = true;
        opened();
        const int status = statusValue.toInt();
        if (status == 200 || status == 201 || status == 202 || status == 204) {
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            // With a content encoding the declared length counts compressed bytes, while maxBytes
            // applies to the decompressed data that Qt delivers, so the two cannot be compared.
            const bool encoded = _reply->hasRawHeader("content-encoding");
            if (length.isValid() && !encoded) {
                const qint64 declared = length.toLongLong();
                // Refuses a body that is too large before any of it is read. With truncate it is
                // read up to the limit instead.
                if (declared > _setup.maxBytes && !_setup.truncate) {
                    fail(_setup.tooLarge());
                    return;
                }
                // Capped, so that a huge declared length does not reserve more than the call may
                // collect.
                if (declared > 0)
                    _body.reserve(std::min(declared, _setup.maxBytes));
            }
            // A large file can take longer than the limit for the whole call, so from here only
            // silence ends a download.
            if (_setup.isDownload()) {
                _exchangeTimer.stop();
                _idleTimer.start(_setup.inactivityLimit);
            }
            return;
        }
        if (status == 302) {
            if (const std::optional<CiFetch> kind = _setup.acceptedRedirect()) {
                // A missing header gives an empty URL and a relative link has no scheme; both fail
                // the test below.
                const QUrl location = QUrl::fromEncoded(_reply->rawHeader("location"), QUrl::StrictMode);
                const bool usable = location.isValid() && location.scheme() == u"https"
                                    && !location.host().isEmpty() && !location.authority().contains(u'@')
                                    && !location.hasFragment();
                if (!usable) {
                    fail(_setup.invalidLink(*kind));
                    return;
                }
                CiResponse response;
                response.location = location;
                succeed(std::move(response));
                return;
            }
        }
        // Only the status and the headers shape the failure; the body of such an answer is not
        // read.
        fail(_setup.statusFailure(status, *_reply));
    }

    void data()
    {
        if (_done || !_reply)
            return;
        // The first bytes may arrive before the status was judged. They must wait for head(),
        // which may itself end the call.
        if (!_head) {
            head();
            if (_done || !_head)
                return;
        }
        // The timer runs only for a download with a good status, and each arrival of data starts
        // its span anew.
        if (_idleTimer.isActive())
            _idleTimer.start(_setup.inactivityLimit);
        const qint64 available = _reply->bytesAvailable();
        if (available <= 0)
            return;
        const qint64 collected = _body.size();
        // With a limit of 100 and 90 bytes collected, 10 more are taken whole. If 15 arrive, the
        // call fails, or with truncate it takes 10 of them and completes as truncated.
        if (collected + available <= _setup.maxBytes) {
            append(available);
            return;
        }
        if (!_setup.truncate) {
            fail(_setup.tooLarge());
            return;
        }
        append(_setup.maxBytes - collected);
        _truncated = true;
        // Completes before the reply has ended; stopReply then drops the rest of the transfer.
        succeed(response());
    }

    void append(qint64 count)
    {
        if (count <= 0)
            return;
        const qsizetype at = _body.size();
        // Grows the buffer first so that read can write straight into it, then cuts it back to
        // what was delivered. An error result of -1 counts as no bytes.
        _body.resize(at + count);
        const qint64 read = _reply->read(_body.data() + at, count);
        _body.truncate(at + std::max<qint64>(read, 0));
    }

    void finished()
    {
        if (_done || !_reply)
            return;
        if (!_head)
            head();
        if (_done)
            return;
        // Error statuses were dealt with in head(), so what remains is a network error or an
        // answer without a status. A body that broke off halfway is not handed out as a complete
        // one.
        if (_reply->error() != QNetworkReply::NoError || !_head) {
            fail(_setup.unreachable());
            return;
        }
        // Collects what is still buffered. This can itself end the call at the size limit, hence
        // the second look at _done.
        data();
        if (!_done)
            succeed(response());
    }

    // Has to be built before stopReply runs, which clears _reply and with it the access to the
    // headers. The calls to succeed do so, as the argument is evaluated first.
    CiResponse response() const
    {
        CiResponse out;
        out.bytes = _body;
        if (_reply) {
            // GitLab sends this header empty on the last page, which decimalHeader reads as no
            // number and so as no next page.
            if (_reply->hasRawHeader("x-next-page"))
                out.nextPage = decimalHeader(_reply->rawHeader("x-next-page"), false);
            if (_reply->hasRawHeader("link"))
                out.link = QString::fromLatin1(_reply->rawHeader("link"));
        }
        out.truncated = _truncated;
        return out;
    }

    void succeed(CiResponse response)
    {
        _done = true;
        stopReply();
        // The lambda owns a copy of the completer and does not touch this exchange, which may be
        // destroyed before the event loop gets to it.
        Completer<CiResponse> completer = _completer;
        QTimer::singleShot(0, [completer, response = std::move(response)]() mutable {
            completer.complete(std::move(response));
        });
    }

    void fail(const CiFailure &failure)
    {
        _done = true;
        stopReply();
        Completer<CiResponse> completer = _completer;
        // The failure must outlive this call until the event loop delivers it, so it is stored as
        // an exception_ptr.
        std::exception_ptr error = std::make_exception_ptr(failure);
        QTimer::singleShot(0, [completer, error]() mutable { completer.completeError(error); });
    }

    void stopReply()
    {
        _connectTimer.stop();
        _exchangeTimer.stop();
        _idleTimer.stop();
        // Called by succeed and fail and again by the destructor; the later call finds no reply
        // and stops here.
        if (!_reply)
            return;
        QNetworkReply *reply = _reply;
        _reply = nullptr;
        // Disconnected before its deletion, which happens later in the event loop, so no signal
        // reaches an exchange that is done or gone.
        disconnect(reply, nullptr, this, nullptr);
        // Deleting an unfinished reply aborts its request and drops its connection. An abort() here
        // would race the error that the network thread may already have posted for it.
        reply->deleteLater();
    }

    // Becomes null if the reply is destroyed elsewhere, for example together with its
    // QNetworkAccessManager; the handlers test for that.
    QPointer<QNetworkReply> _reply;
    CallSetup _setup;
    QTimer _connectTimer;
    QTimer _exchangeTimer;
    QTimer _idleTimer;
    bool _connecting = false;  // a connection of its own is being opened
    bool _opened = false;      // that connection, or one it reuses, is open
    bool _head = false;
    bool _done = false;
    bool _truncated = false;
    // Holds at most maxBytes, as data() checks the sum before each append.
    QByteArray _body;
    Completer<CiResponse> _completer;
};

}  // namespace

// Shared with each running _request, whose cleanup still has a list to remove its exchange from
// after the transport is gone.
struct HttpCiTransport::State {
    qint64 generation = 0;
    bool closed = false;
    // Not owned: the exchanges belong to the coroutine frames of their _request calls.
    QList<CiExchange *> pending;
};

HttpCiTransport::HttpCiTransport(HttpCiTransportOptions options)
    : _options(std::move(options)), _state(std::make_shared<State>()),
      _client(std::make_unique<QNetworkAccessManager>())
{
    // The access manager takes ownership of the factory. Without an environment in the options,
    // the process's own one decides on the proxy.
    _client->setProxyFactory(
        new CiProxyFactory(_options.environment.value_or(QProcessEnvironment::systemEnvironment())));
}

HttpCiTransport::~HttpCiTransport() { close(); }

QString HttpCiTransport::label() const { return ciProviderLabel(_options.provider); }
qint64 HttpCiTransport::generation() const { return _state->generation; }
bool HttpCiTransport::isClosed() const { return _state->closed; }
qsizetype HttpCiTransport::pendingCount() const { return _state->pending.size(); }

QCoro::Task<CiResponse> HttpCiTransport::get(QUrl uri, QString token, qint64 maxBytes, bool truncate, CiFetch fetch)
{
    return _request(std::move(uri), std::move(token), maxBytes, u"GET"_s, std::nullopt, truncate, fetch);
}

QCoro::Task<CiResponse> HttpCiTransport::write(QUrl uri, QString token, qint64 maxBytes, QString method,
                                               std::optional<Json> body)
{
    return _request(std::move(uri), std::move(token), maxBytes, std::move(method), std::move(body), false,
                    CiFetch::api);
}

void HttpCiTransport::cancelPending()
{
    ++_state->generation;
    // The loop walks a copy, so it does not depend on when a canceled exchange leaves the list;
    // that happens as its _request ends.
    const QList<CiExchange *> pending = _state->pending;
    for (CiExchange *exchange : pending)
        exchange->cancel();
}

// The flag is set before the cancel, so a request started in reaction to it is refused. Clearing
// the cache drops connections kept open for reuse.
void HttpCiTransport::close()
{
    _state->closed = true;
    cancelPending();
    _client->clearConnectionCache();
}

QCoro::Task<CiResponse> HttpCiTransport::_request(QUrl uri, QString token, qint64 maxBytes, QString method,
                                                  std::optional<Json> body, bool truncate, CiFetch fetch)
{
    // Keeps the state alive across the co_await below, because the transport may be destroyed
    // while this coroutine waits. After that point no member of the transport is touched.
    const std::shared_ptr<State> state = _state;
    const bool logDownload = _options.logDownload;
    // On a transport for download links a plain call counts as a log fetch, so that the silence
    // limit and the log sentences apply; an artifact fetch keeps its kind.
    CallSetup setup{_options.provider, label(), method, logDownload && fetch == CiFetch::api ? CiFetch::log : fetch,
                    logDownload, truncate, maxBytes, uri, _options.connectLimit, _options.exchangeLimit,
                    _options.inactivityLimit};
    if (state->closed)
        throw CiFailure(canceledSentence);
    if (!isRequestMethod(method))
        throw CiFailure(u"Unsupported request method."_s);
    // A token must not travel unencrypted, so another scheme or an empty host ends the call before
    // a connection is opened.
    if (uri.scheme() != u"https" || uri.host().isEmpty())
        throw setup.unreachable();
    QByteArray payload;
    // Encoded before the request is built, so a body that cannot be written as JSON fails with
    // nothing sent.
    if (body) {
        const std::optional<QByteArray> encoded = strictCompactJson(*body);
        if (!encoded)
            throw setup.unreachable();
        payload = *encoded;
    }

    QNetworkRequest request(uri);
    // CiExchange::head judges redirects and has to see the 302 itself; under another policy Qt
    // could follow it on its own.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Requests stand alone: cookies, remembered logins and cached answers of an earlier one do not
    // carry over.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const bool github = _options.provider == CiProvider::github;
    // A download link may lead to a different server, so the token is left out there, even if the
    // caller passed one.
    if (!logDownload) {
        if (!token.isEmpty()) {
            if (github)
                request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
            else
                request.setRawHeader("PRIVATE-TOKEN", token.toUtf8());
        }
        if (github) {
            request.setRawHeader("X-GitHub-Api-Version",
                                 uri.host() == ciPublicGitHubApiHost ? "2026-03-10" : "2022-11-28");
            // GitHub's API refuses requests without a User-Agent.
            request.setRawHeader("User-Agent", "quorl");
        }
    }
    // On GitLab truncate stands for a job trace, which is plain text. On GitHub the log route
    // answers with a redirect and is asked like the rest of its API.
    if (logDownload || (truncate && !github))
        request.setRawHeader("Accept", "text/plain");
    else
        request.setRawHeader("Accept", github ? "application/vnd.github+json" : "application/json");
    if (body)
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    // Extends the default certificates instead of replacing them, so public hosts still verify.
    if (!_options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_options.extraCaCertificates);
        request.setSslConfiguration(tls);
    }

    // A write without a body takes the second branch as well, with an empty payload.
    QNetworkReply *reply = method == u"GET" && !body ? _client->get(request)
                                                      : _client->sendCustomRequest(request, method.toLatin1(), payload);
    // The constructor connects to the reply's signals before control returns to the event loop
    // that delivers them, so none is missed.
    auto exchange = std::make_unique<CiExchange>(reply, std::move(setup));
    CiExchange *const running = exchange.get();
    state->pending.append(running);
    // Declared after exchange and therefore destroyed before it: the pointer leaves pending while
    // the object still exists, also when the wait throws or the coroutine is destroyed.
    const ScopeExit leave([state, running] { state->pending.removeOne(running); });
    const Future<CiResponse> result = exchange->future();
    CiResponse response = co_await result;
    co_return response;
}

// Accepts the three date forms known to HTTP and gives nullopt for anything else. The weekday has
// to be a valid name but is not compared with the date.
std::optional<Micros> parseHttpDate(QByteArrayView raw)
{
    // Matches for example "Tue, 05 Mar 2030 10:20:30 GMT".
    static const QRegularExpression imf = anchoredPattern(
        u"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d\\d) ([A-Z][a-z][a-z]) (\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d) GMT"_s);
    static const QRegularExpression rfc850 = anchoredPattern(
        u"(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\\d\\d)-([A-Z][a-z][a-z])-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d) GMT"_s);
    static const QRegularExpression asctime = anchoredPattern(
        u"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) ([A-Z][a-z][a-z]) ([ \\d]\\d) (\\d\\d):(\\d\\d):(\\d\\d) (\\d{4})"_s);
    static const QStringList months{u"Jan"_s, u"Feb"_s, u"Mar"_s, u"Apr"_s, u"May"_s, u"Jun"_s,
                                    u"Jul"_s, u"Aug"_s, u"Sep"_s, u"Oct"_s, u"Nov"_s, u"Dec"_s};
    const QString text = QString::fromLatin1(raw.trimmed());
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (const QRegularExpressionMatch m = imf.match(text); m.hasMatch()) {
        day = m.captured(1).toInt();
        // An unknown name such as "Foo" has index -1 and so becomes month 0, which the check at
        // the end refuses.
        month = int(months.indexOf(m.captured(2))) + 1;
        year = m.captured(3).toInt();
        hour = m.captured(4).toInt();
        minute = m.captured(5).toInt();
        second = m.captured(6).toInt();
    } else if (const QRegularExpressionMatch m = rfc850.match(text); m.hasMatch()) {
        day = m.captured(1).toInt();
        month = int(months.indexOf(m.captured(2))) + 1;
        // A two-digit year more than 50 years ahead is the latest past year with those digits.
        const int current = int(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(nowMicros())).year());
        // If the current year is 2026, "30" gives 2030 and "76" gives 2076, while "99" gives 2099,
        // which is past 2076 and becomes 1999.
        year = current - current % 100 + m.captured(3).toInt();
        if (year > current + 50)
            year -= 100;
        hour = m.captured(4).toInt();
        minute = m.captured(5).toInt();
        second = m.captured(6).toInt();
    } else if (const QRegularExpressionMatch m = asctime.match(text); m.hasMatch()) {
        month = int(months.indexOf(m.captured(1))) + 1;
        // This form pads a one-digit day with a blank, which is trimmed before the conversion.
        day = m.captured(2).trimmed().toInt();
        hour = m.captured(3).toInt();
        minute = m.captured(4).toInt();
        second = m.captured(5).toInt();
        year = m.captured(6).toInt();
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    // date.ok() refuses days that do not exist, such as 30 February. Second 60 is let through for
    // a leap second and counted as 59 below, so 23:59:60 becomes 23:59:59.
    if (month < 1 || !date.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute)
           + std::chrono::seconds(std::min(second, 59));
}

// Takes the time from retry-after, else from the rate limit reset, else one minute from now. The
// result always lies after now, so a caller that waits for it does not retry at once.
Micros ciRetryTime(const std::optional<QByteArray> &retryAfter, const std::optional<QByteArray> &rateLimitReset,
                   Micros now)
{
    constexpr qint64 oneDay = 86'400;
    // Epoch seconds up to the year 9999.
    constexpr qint64 latestReset = 253'402'300'799;
    std::optional<Micros> at;
    if (retryAfter) {
        // The header holds either seconds or a date. Seconds are limited to one day: 200000
        // becomes 86400, and -5 becomes 0, which the last step turns into a minute.
        if (const std::optional<qint64> seconds = decimalHeader(*retryAfter, true))
            at = now + std::chrono::seconds(std::clamp<qint64>(*seconds, 0, oneDay));
        else
            at = parseHttpDate(*retryAfter);
    }
    // Consulted only if retry-after gave no time at all. A retry-after date in the past still
    // counts and leads to the wait of one minute.
    if (!at && rateLimitReset) {
        // The upper bound also keeps the conversion from seconds to microseconds within 64 bits.
        if (const std::optional<qint64> seconds = decimalHeader(*rateLimitReset, true))
            at = Micros(std::chrono::seconds(std::clamp<qint64>(*seconds, 0, latestReset)));
    }
    if (!at || *at <= now)
        at = now + 60s;
    return *at;
}

}  // namespace quorl
