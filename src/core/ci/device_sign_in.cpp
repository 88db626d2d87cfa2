/*
 * Signs in to a provider through the OAuth device flow, renews tokens and opens the sign-in page.
 * A flow is started once to get a device code, which the caller then hands to polling until the
 * provider grants tokens, refuses or the code expires. Posting, waiting and the clock go through
 * hooks, with real implementations filled in where a caller gives none. The default post wraps one
 * network reply in an exchange object that turns signals and timeouts into a single future.
 */
#include "core/ci/device_sign_in.h"

#include "core/ci/ci_failure.h"
#include "core/ci/ci_proxy.h"
#include "core/platform/async.h"
#include "core/storage/json.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// One sentence serves both timeouts and every connection error, so the user sees the same text
// however the provider was missed.
const QString unreachableSentence = u"Could not reach the provider to sign in."_s;
const QString expiredSignIn = u"The sign-in expired. Connect to the provider again."_s;
const QString expiredCode = u"The sign-in code expired. Start again."_s;

QByteArray encodeForm(const OAuthForm &form)
{
    QByteArray out;
    for (const auto &[key, value] : form) {
        if (!out.isEmpty())
            out += '&';
        // Both sides are escaped so that "&" and "=" inside a value cannot split the form: "a&b"
        // is sent as "a%26b".
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// One POST in flight, completed once with the reply or a CiFailure, always from the event loop.
class OAuthExchange : public QObject {
public:
    // Two limits run side by side from the start. The connect timer ends once the connection is
    // up, the head timer only when an HTTP status has arrived.
    OAuthExchange(QNetworkReply *reply, const OAuthPostOptions &options) : _reply(reply), _maxBytes(options.maxBytes)
    {
        for (QTimer *timer : {&_connectTimer, &_headTimer})
            timer->setSingleShot(true);
        connect(&_connectTimer, &QTimer::timeout, this, [this] { fail(unreachableSentence); });
        connect(&_headTimer, &QTimer::timeout, this, [this] { fail(unreachableSentence); });
        connect(reply, &QNetworkReply::encrypted, this, [this] { _connectTimer.stop(); });
        // A plain http connection has no TLS handshake and so never emits encrypted; sending the
        // request then shows that the connection stands.
        connect(reply, &QNetworkReply::requestSent, this, [this] { _connectTimer.stop(); });
        connect(reply, &QNetworkReply::metaDataChanged, this, &OAuthExchange::head);
        connect(reply, &QNetworkReply::readyRead, this, &OAuthExchange::data);
        connect(reply, &QNetworkReply::finished, this, &OAuthExchange::finished);
        _connectTimer.start(options.connectLimit);
        _headTimer.start(options.exchangeLimit);
    }

    // Dropping the exchange before it is done detaches and deletes the reply, and the future is
    // left without a result.
    ~OAuthExchange() override { stop(); }

    Future<OAuthReply> future() const { return _completer.future(); }

private:
    int status() const
    {
        // Zero means that no HTTP status is known, either because none has arrived or because the
        // reply is gone.
        const QVariant value = _reply ? _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
        return value.isValid() ? value.toInt() : 0;
    }

    void head()
    {
        if (_done || status() == 0)
            return;
        _connectTimer.stop();
        _headTimer.stop();
    }

    void data()
    {
        if (_done || !_reply)
            return;
        head();
        const QByteArray chunk = _reply->readAll();
        // Checked before appending, so the collected body never grows past the limit. A body of
        // exactly the limit is accepted.
        if (_body.size() + chunk.size() > _maxBytes) {
            fail(u"The provider sent an oversized sign-in reply."_s);
            return;
        }
        _body += chunk;
    }

    void finished()
    {
        if (_done || !_reply)
            return;
        // Picks up bytes that had no readyRead handled yet. This can exceed the limit and fail the
        // exchange, hence the second look at _done.
        data();
        if (_done)
            return;
        const int code = status();
        // Errors below 200 are the connection's own; above, the HTTP status carries them.
        const QNetworkReply::NetworkError error = _reply->error();
        // An HTTP 400 also sets a Qt error, but one above 200, and must pass as a reply: OAuth
        // reports states such as "authorization_pending" that way. A refused connection is error 1
        // and fails here.
        if (code == 0 || (error != QNetworkReply::NoError && int(error) < 200)) {
            fail(unreachableSentence);
            return;
        }
        _done = true;
        stop();
        OAuthReply reply{QString::fromUtf8(_body), code};
        Completer<OAuthReply> completer = _completer;
        // Completing resumes the waiting coroutine, which destroys this exchange. Going through
        // the event loop keeps that from happening inside one of its own signal handlers; the
        // lambda holds copies and does not touch the exchange.
        QTimer::singleShot(0, [completer, reply = std::move(reply)]() mutable { completer.complete(std::move(reply)); });
    }

    void fail(const QString &sentence)
    {
        if (_done)
            return;
        // The first outcome wins. Setting the flag before stopping makes later timeouts and
        // signals return early.
        _done = true;
        stop();
        Completer<OAuthReply> completer = _completer;
        std::exception_ptr error = std::make_exception_ptr(CiFailure(sentence));
        QTimer::singleShot(0, [completer, error]() mutable { completer.completeError(error); });
    }

    void stop()
    {
        _connectTimer.stop();
        _headTimer.stop();
        if (!_reply)
            return;
        QNetworkReply *reply = _reply;
        // Cleared first, so a second call, such as the one from the destructor, finds nothing left
        // to release.
        _reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        // Deleted later because this can run inside a signal of the reply itself.
        reply->deleteLater();
    }

    // The reply is a child of the network manager, so the pointer must turn null by itself if the
    // manager goes first.
    QPointer<QNetworkReply> _reply;
    qint64 _maxBytes;
    QTimer _connectTimer;
    QTimer _headTimer;
    bool _done = false;
    QByteArray _body;
    Completer<OAuthReply> _completer;
};

// The reply as a JSON object, whatever its status.
Json checkedReply(const OAuthReply &reply)
{
    std::optional<Json> parsed = tryParseJson(reply.body.toUtf8());
    // The status is not judged here, since an error status with a JSON object still carries an
    // "error" member for the caller. An HTML page sent with 404 ends in the failure with "HTTP
    // 404".
    if (!parsed || !parsed->is_object()) {
        throw CiFailure(u"The provider rejected sign-in (HTTP "_s + QString::number(reply.status)
                        + u"). Check the OAuth application and that device sign-in is enabled."_s);
    }
    return std::move(*parsed);
}

[[noreturn]] void malformed(const char *key)
{
    throw FormatError(u"The sign-in reply has a malformed \""_s + QString::fromLatin1(key) + u"\"."_s);
}

// A text member, none when absent or null; another type fails.
std::optional<QString> textMember(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        malformed(key);
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<double> numberMember(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    // Integers and fractions are both accepted; callers truncate and clamp before converting,
    // because an oversized double has no defined integer value.
    if (!value->is_number() || !std::isfinite(value->get<double>()))
        malformed(key);
    return value->get<double>();
}

OAuthTokens tokensOf(const Json &reply, const QString &access, qint64 now)
{
    OAuthTokens tokens;
    tokens.accessToken = access;
    // An empty refresh token counts as none, which makes vaultValue store the bare access token.
    if (std::optional<QString> refresh = textMember(reply, "refresh_token"); refresh && !refresh->isEmpty())
        tokens.refreshToken = std::move(refresh);
    if (const std::optional<double> expiresIn = numberMember(reply, "expires_in")) {
        // The clamp keeps the multiplication by 1000 within 64 bits. With now at 1000000 and
        // "expires_in" 3600.9, the tokens expire at 4600000.
        const double seconds = std::clamp(std::trunc(*expiresIn), -1e12, 1e12);
        tokens.expiresAtMs = now + qint64(seconds) * 1000;
    }
    return tokens;
}

// An https page on the sign-in host, else none.
std::optional<QUrl> signInPage(const QString &text, const QUrl &base)
{
    const QUrl page(text, QUrl::StrictMode);
    // The page is shown to the user as the place to sign in, so it must be on the host the flow
    // was started for and carry no user information.
    if (!page.isValid() || page.scheme() != u"https" || page.host().isEmpty() || !page.userInfo().isEmpty()
        || page.host().compare(base.host(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return page;
}

qint64 systemNow() { return QDateTime::currentMSecsSinceEpoch(); }

QCoro::Task<> timerWait(std::chrono::milliseconds duration)
{
    // The timer lives in the coroutine frame, so it exists until the wait is over.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

OAuthFlowHooks completed(OAuthFlowHooks hooks)
{
    // The lambda fits the two-argument hook to a function that also takes options, which stay at
    // their defaults.
    if (!hooks.post)
        hooks.post = [](QUrl url, OAuthForm form) { return defaultOAuthPost(std::move(url), std::move(form)); };
    if (!hooks.wait)
        hooks.wait = timerWait;
    if (!hooks.clock)
        hooks.clock = systemNow;
    return hooks;
}

QUrl endpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    url.setPath(path);
    return url;
}

}  // namespace

QString OAuthTokens::vaultValue(CiProvider provider, const QString &client, const QString &host) const
{
    // Without a refresh token there is nothing to renew, so the plain access token is the whole
    // value. Otherwise the JSON also records the host, client and provider that a later call to
    // refresh needs.
    if (!refreshToken)
        return accessToken;
    Json value = Json::object();
    value["oauth"] = 1;
    value["access"] = toStd(accessToken);
    value["refresh"] = toStd(*refreshToken);
    value["expires"] = expiresAtMs ? Json(*expiresAtMs) : Json(nullptr);
    value["host"] = toStd(host);
    value["client"] = toStd(client);
    value["provider"] = toStd(toName(provider));
    return QString::fromUtf8(dumpJson(value));
}

QCoro::Task<OAuthReply> defaultOAuthPost(QUrl url, OAuthForm form, OAuthPostOptions options)
{
    const QString host = url.host();
    const bool loopback = host == u"127.0.0.1" || host == u"localhost";
    // Plain http is accepted for the two loopback names only. The check comes before any network
    // object exists, so a refusal leaves nothing to clean up.
    if (!url.isValid() || host.isEmpty() || !(url.scheme() == u"https" || (url.scheme() == u"http" && loopback)))
        throw CiFailure(u"Sign-in needs an HTTPS provider."_s);

    // A client of its own, gone with this call; the reply is its child.
    auto *client = new QNetworkAccessManager();
    // An environment passed in the options takes the place of the process environment for choosing
    // the proxy.
    client->setProxyFactory(new CiProxyFactory(options.environment.value_or(QProcessEnvironment::systemEnvironment())));
    QNetworkRequest request(url);
    // A redirect comes back as an ordinary reply, so the form with its codes or tokens is not sent
    // on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setRawHeader("User-Agent", "quorl");
    if (!options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The extra certificates are added to the default ones and do not replace them.
        tls.addCaCertificates(options.extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = client->post(request, encodeForm(form));
    // Created in the same turn as the post, before the event loop can deliver signals of the
    // reply.
    auto exchange = std::make_unique<OAuthExchange>(reply, options);
    const Future<OAuthReply> result = exchange->future();
    std::exception_ptr error;
    OAuthReply answer;
    try {
        answer = co_await result;
    } catch (...) {
        // The error is kept and rethrown below so that success and failure go through the same
        // cleanup.
        error = std::current_exception();
    }
    // The exchange lets go of the reply before its parent, the network manager, is scheduled for
    // deletion.
    exchange.reset();
    client->deleteLater();
    if (error)
        std::rethrow_exception(error);
    co_return answer;
}

// Shared by the flow and its running coroutines, so a cancel reaches them and the hooks outlive
// the flow object if it is destroyed during an await.
struct OAuthDeviceFlow::State {
    bool cancelled = false;
    OAuthFlowHooks hooks;
};

OAuthDeviceFlow::OAuthDeviceFlow(CiProvider provider, const QString &host, QString clientId, OAuthFlowHooks hooks)
    : _provider(provider), _base(originOf(host)), _clientId(std::move(clientId)), _state(std::make_shared<State>())
{
    _state->hooks = completed(std::move(hooks));
}

QUrl OAuthDeviceFlow::originOf(const QString &host)
{
    QUrl url(host.contains(u"://"_s) ? host : u"https://"_s + host);
    url.setPath(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    return url;
}

QString OAuthDeviceFlow::deviceCodePath(CiProvider provider)
{
    return provider == CiProvider::github ? u"/login/device/code"_s : u"/oauth/authorize_device"_s;
}

QString OAuthDeviceFlow::tokenPath(CiProvider provider)
{
    return provider == CiProvider::github ? u"/login/oauth/access_token"_s : u"/oauth/token"_s;
}

// Only sets a flag, which poll reads after each wait. A request already under way is not
// interrupted, and its tokens are still returned.
void OAuthDeviceFlow::cancel() { _state->cancelled = true; }
bool OAuthDeviceFlow::isCancelled() const { return _state->cancelled; }

QCoro::Task<DeviceCode> OAuthDeviceFlow::start(std::optional<QString> scope)
{
    // Everything used after the await is copied to locals first, so the coroutine no longer needs
    // the flow object by then.
    const std::shared_ptr<State> state = _state;
    const QUrl base = _base;
    const QUrl url = endpoint(base, deviceCodePath(_provider));
    const QString defaultScope = _provider == CiProvider::github ? u"repo"_s : u"read_api"_s;
    OAuthForm form{{u"client_id"_s, _clientId}, {u"scope"_s, scope.value_or(defaultScope)}};
    const OAuthReply reply = co_await state->hooks.post(url, std::move(form));
    const Json json = checkedReply(reply);

    const std::optional<QString> deviceCode = jsonString(json, "device_code");
    const std::optional<QString> userCode = jsonString(json, "user_code");
    const std::optional<QString> verification = jsonString(json, "verification_uri");
    // All three members are required. The provider's own description is preferred as the message
    // when it sends one.
    if (!deviceCode || !userCode || !verification) {
        const std::optional<QString> description = jsonString(json, "error_description");
        throw CiFailure(description && !description->isEmpty()
                            ? *description
                            : u"This provider does not offer browser sign-in for the application."_s);
    }
    DeviceCode code;
    code.deviceCode = *deviceCode;
    code.userCode = *userCode;
    const std::optional<QUrl> page = signInPage(*verification, base);
    if (!page)
        throw CiFailure(u"The provider sent an unsafe sign-in page."_s);
    code.verificationUri = *page;
    // This page is optional, so one that fails the check is left out and the user can still type
    // the code on the main page.
    if (const std::optional<QString> complete = textMember(json, "verification_uri_complete"))
        code.verificationUriComplete = signInPage(*complete, base);
    // Kept within 1 to 60 seconds: 0 becomes 1 and 300 becomes 60. Without the member, the default
    // of DeviceCode stays.
    if (const std::optional<double> interval = numberMember(json, "interval"))
        code.interval = std::chrono::seconds(qint64(std::clamp(std::trunc(*interval), 1.0, 60.0)));
    // Without the member the code is taken to last 15 minutes, counted from when the reply was
    // read.
    const double expiresIn = numberMember(json, "expires_in").value_or(900.0);
    code.expiresAtMs = state->hooks.clock() + qint64(std::clamp(std::trunc(expiresIn), 0.0, 1e9)) * 1000;
    co_return code;
}

QCoro::Task<OAuthTokens> OAuthDeviceFlow::poll(DeviceCode code)
{
    const std::shared_ptr<State> state = _state;
    const QUrl url = endpoint(_base, tokenPath(_provider));
    const QString clientId = _clientId;
    std::chrono::seconds interval = code.interval;
    for (;;) {
        const std::chrono::milliseconds wait = interval;
        // The wait comes before the first request too, since the user needs time to enter the
        // code. Cancellation and expiry are checked right after it, so neither is followed by
        // another request.
        co_await state->hooks.wait(wait);
        if (state->cancelled)
            throw CiFailure(u"Sign-in cancelled."_s);
        if (state->hooks.clock() > code.expiresAtMs)
            throw CiFailure(expiredCode);
        OAuthForm form{{u"client_id"_s, clientId},
                       {u"device_code"_s, code.deviceCode},
                       {u"grant_type"_s, u"urn:ietf:params:oauth:grant-type:device_code"_s}};
        const OAuthReply reply = co_await state->hooks.post(url, std::move(form));
        const Json json = checkedReply(reply);
        // A token decides the outcome whatever the HTTP status or an "error" member says.
        if (const std::optional<QString> access = jsonString(json, "access_token"); access && !access->isEmpty())
            co_return tokensOf(json, *access, state->hooks.clock());
        const std::optional<QString> error = jsonString(json, "error");
        if (error == u"authorization_pending")
            continue;
        if (error == u"slow_down") {
            // The longer interval holds for all later rounds: starting from 5 seconds, two such
            // replies lead to waits of 10 and then 15.
            interval += std::chrono::seconds(5);
            continue;
        }
        if (error == u"access_denied")
            throw CiFailure(u"Sign-in was denied in the browser."_s);
        if (error == u"expired_token")
            throw CiFailure(expiredCode);
        // Any other error ends the polling. With no description the code itself is shown, for
        // example "Sign-in failed: invalid_client."
        const std::optional<QString> description = jsonString(json, "error_description");
        if (description && !description->isEmpty())
            throw CiFailure(*description);
        throw CiFailure(u"Sign-in failed: "_s + (error && !error->isEmpty() ? *error : u"unknown error"_s) + u'.');
    }
}

QCoro::Task<OAuthTokens> OAuthDeviceFlow::refresh(CiProvider provider, QString clientId, QString host,
                                                  QString refreshToken, OAuthFlowHooks hooks)
{
    const OAuthFlowHooks used = completed(std::move(hooks));
    const QUrl url = endpoint(originOf(host), tokenPath(provider));
    OAuthForm form{{u"client_id"_s, clientId},
                   {u"grant_type"_s, u"refresh_token"_s},
                   {u"refresh_token"_s, refreshToken}};
    const OAuthReply reply = co_await used.post(url, std::move(form));
    const Json json = checkedReply(reply);
    const std::optional<QString> access = jsonString(json, "access_token");
    // Any JSON object without an access token is treated as an expired sign-in, whatever error it
    // names; connection failures and non-JSON replies keep their own messages.
    if (!access || access->isEmpty())
        throw CiFailure(expiredSignIn, true);
    // The result has a refresh token only when the reply brought one; the token passed in is not
    // copied over.
    co_return tokensOf(json, *access, used.clock());
}

// Both arguments are ignored and the answer is none, so callers have to be ready for a missing
// client id.
std::optional<QString> OAuthClients::builtIn(CiProvider, const QString &) { return std::nullopt; }

QCoro::Task<> openProviderBrowser(QUrl url, BrowserOpener opener, std::optional<QString> signInHost)
{
    const QString refused = u"Could not open the provider in the browser."_s;
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty()
        || (signInHost && url.host().compare(OAuthDeviceFlow::originOf(*signInHost).host(), Qt::CaseInsensitive) != 0)
        || !opener)
        throw CiFailure(refused);
    bool opened = false;
    try {
        // An opener that throws gives the same sentence as a refused address, while one that
        // returns false gives "Browser unavailable."
        opened = co_await opener(url);
    } catch (...) {
        throw CiFailure(refused);
    }
    if (!opened)
        throw CiFailure(u"Browser unavailable."_s);
}

}  // namespace quorl
