#pragma once

// Signing in to a provider through the browser: the OAuth 2.0 device authorization grant (RFC 8628)
// against one provider host, its refresh, the one HTTPS POST that every sign-in request goes
// through, and the checked opening of provider pages in the desktop's browser.

#include "core/ci/ci_model.h"

#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorl {

// The tokens of a sign-in or a refresh.
struct OAuthTokens {
    QString accessToken;
    std::optional<QString> refreshToken;
    // Milliseconds since the epoch.
    std::optional<qint64> expiresAtMs;

    // What the vault keeps: the access token alone when there is no refresh token, else the JSON
    // record {"oauth":1,"access","refresh","expires","host","client","provider"}, where host is the
    // origin the sign-in used and provider names whose token path renews it.
    QString vaultValue(CiProvider provider, const QString &client, const QString &host) const;
};

struct DeviceCode {
    QString deviceCode;
    QString userCode;
    QUrl verificationUri;
    std::optional<QUrl> verificationUriComplete;
    std::chrono::seconds interval{5};
    // Milliseconds since the epoch; the code is not polled after it.
    qint64 expiresAtMs = 0;

    // The page to show: the complete link when there is one.
    QUrl page() const { return verificationUriComplete.value_or(verificationUri); }
};

// A URL-encoded form, fields in order.
using OAuthForm = QList<std::pair<QString, QString>>;

struct OAuthReply {
    QString body;
    int status = 0;
};

struct OAuthPostOptions {
    std::chrono::milliseconds connectLimit{15'000};
    // Until the response head.
    std::chrono::milliseconds exchangeLimit{30'000};
    qint64 maxBytes = 65'536;
    QList<QSslCertificate> extraCaCertificates;
    // Whose proxy variables apply; none: the process's own.
    std::optional<QProcessEnvironment> environment;
};

// One sign-in POST on a client of its own: https only (http only to 127.0.0.1 and localhost),
// redirects not followed, loopback hosts direct and others through the environment's proxy. The
// status is not judged here. Failures: "Sign-in needs an HTTPS provider.", "The provider sent an
// oversized sign-in reply.", and "Could not reach the provider to sign in." for anything else.
QCoro::Task<OAuthReply> defaultOAuthPost(QUrl url, OAuthForm form, OAuthPostOptions options = {});

using OAuthPost = std::function<QCoro::Task<OAuthReply>(QUrl, OAuthForm)>;
using OAuthWait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
using OAuthClock = std::function<qint64()>;  // milliseconds since the epoch

struct OAuthFlowHooks {
    OAuthPost post;    // none: defaultOAuthPost
    OAuthWait wait;    // none: a plain timer
    OAuthClock clock;  // none: the system clock
};

// One sign-in attempt: start() once, then poll() with its code until tokens arrive or a failure
// ends it. cancel() may come at any time and is honoured after the current wait or request. The
// flow may be destroyed while a call of it is suspended; that call still ends on its own.
class OAuthDeviceFlow {
public:
    OAuthDeviceFlow(CiProvider provider, const QString &host, QString clientId, OAuthFlowHooks hooks = {});

    CiProvider provider() const { return _provider; }
    // "https://" + host (port kept, no path).
    const QUrl &base() const { return _base; }
    const QString &clientId() const { return _clientId; }

    // Scope none asks for the provider's default: "repo" on GitHub, "read_api" on GitLab. The
    // verification pages must be https pages on the sign-in host itself.
    QCoro::Task<DeviceCode> start(std::optional<QString> scope = std::nullopt);
    QCoro::Task<OAuthTokens> poll(DeviceCode code);
    void cancel();
    bool isCancelled() const;

    // Renews stored tokens at the provider's own token path on host. A reply without an access token
    // fails with "The sign-in expired. Connect to the provider again." (reconnect).
    static QCoro::Task<OAuthTokens> refresh(CiProvider provider, QString clientId, QString host,
                                            QString refreshToken, OAuthFlowHooks hooks = {});

    static QString deviceCodePath(CiProvider provider);
    // Where device codes are exchanged and tokens renewed.
    static QString tokenPath(CiProvider provider);
    // host given as "name[:port]" or as an origin.
    static QUrl originOf(const QString &host);

    struct State;

private:
    CiProvider _provider;
    QUrl _base;
    QString _clientId;
    std::shared_ptr<State> _state;
};

// The application ids built into the app: none for any provider or host.
struct OAuthClients {
    static std::optional<QString> builtIn(CiProvider provider, const QString &host);
};

// Opens a page in the desktop's browser; false when the desktop could not. Made by the app (the
// core has no screens); none means there is no browser to ask.
using BrowserOpener = std::function<QCoro::Task<bool>(QUrl)>;

// Opens url when it is an https page with a host and without user information, and, when signInHost
// is given, on that host. Failures: "Could not open the provider in the browser." (refused, no
// opener, or the opener failed), "Browser unavailable." (the desktop said no).
QCoro::Task<> openProviderBrowser(QUrl url, BrowserOpener opener, std::optional<QString> signInHost = std::nullopt);

}  // namespace quorl
