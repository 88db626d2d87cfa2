#include "core/ci/ci_failure.h"
#include "core/ci/device_sign_in.h"
#include "core/storage/json.h"
#include "support/loopback_https.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The sentence of the CiFailure that the task ends with, "succeeded" when it ends well.
template<typename T>
QString sentenceOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task), 20s);
    } catch (const CiFailure &failure) {
        return failure.message;
    }
    return u"succeeded"_s;
}

QUrlQuery formOf(const RecordedRequest &request) { return QUrlQuery(QString::fromUtf8(request.body)); }

OAuthPostOptions loopbackOptions(const LoopbackHttps &server)
{
    OAuthPostOptions options;
    options.extraCaCertificates = server.caCertificates();
    options.environment = QProcessEnvironment();
    options.connectLimit = 3000ms;
    options.exchangeLimit = 1500ms;
    return options;
}

// Answers in order, recording what was posted, and waits that only count.
struct ScriptedProvider {
    QList<OAuthReply> replies;
    QList<std::pair<QUrl, OAuthForm>> posts;
    QList<std::chrono::milliseconds> waits;
    qint64 now = 1'000'000;
    std::function<void()> onWait;

    OAuthFlowHooks hooks()
    {
        OAuthFlowHooks hooks;
        hooks.post = [this](QUrl url, OAuthForm form) -> QCoro::Task<OAuthReply> {
            posts.append({url, form});
            if (replies.isEmpty())
                throw CiFailure(u"no scripted reply"_s);
            const OAuthReply reply = replies.takeFirst();
            co_return reply;
        };
        hooks.wait = [this](std::chrono::milliseconds duration) -> QCoro::Task<> {
            waits.append(duration);
            now += duration.count();
            if (onWait)
                onWait();
            co_return;
        };
        hooks.clock = [this] { return now; };
        return hooks;
    }
};

OAuthReply reply(int status, const char *json) { return OAuthReply{QString::fromUtf8(json), status}; }

// A GitLab device-code answer with the given members after the three required ones.
OAuthReply gitLabCode(const QString &extra)
{
    return OAuthReply{uR"({"device_code":"dc-1","user_code":"0A44L90H","verification_uri":"https://gitlab.example/oauth/device")"_s
                          + extra + u"}"_s,
                      200};
}

}  // namespace

TEST(DefaultOAuthPost, PostsTheFormAndHandsBackAnyStatus)
{
    LoopbackHttps server;
    // GitLab answers a pending poll with 400 and a JSON error.
    server.on("POST", "/oauth/token",
              ScriptedAnswer::json(400, R"({"error":"authorization_pending","error_description":"pending"})"));
    // An environment whose proxy does not exist: loopback goes direct anyway.
    OAuthPostOptions options = loopbackOptions(server);
    QProcessEnvironment environment;
    environment.insert(u"https_proxy"_s, u"http://127.0.0.1:9"_s);
    options.environment = environment;
    const OAuthForm form{{u"client_id"_s, u"app 1"_s}, {u"refresh_token"_s, u"a+b/c=&d"_s}};
    const OAuthReply answer = runTask(defaultOAuthPost(server.url(u"/oauth/token"_s), form, options), 20s);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, uR"({"error":"authorization_pending","error_description":"pending"})"_s);
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &request = server.requests()[0];
    EXPECT_EQ(request.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(request.body, QByteArray("client_id=app%201&refresh_token=a%2Bb%2Fc%3D%26d"));
}

TEST(DefaultOAuthPost, BoundsTheReplyAndRefusesPlainHttpAway)
{
    LoopbackHttps server;
    const QByteArray limit(65'536 - 2, 'x');
    server.on("POST", "/exact", ScriptedAnswer::json(200, '"' + limit + '"'));
    server.on("POST", "/over", ScriptedAnswer::json(200, '"' + limit + "x\"").inPieces(4096, 0ms));
    server.on("POST", "/redirect", ScriptedAnswer::redirect("https://elsewhere.example/"));
    const OAuthPostOptions options = loopbackOptions(server);
    EXPECT_EQ(runTask(defaultOAuthPost(server.url(u"/exact"_s), {}, options), 20s).body.size(), 65'536);
    EXPECT_EQ(sentenceOf(defaultOAuthPost(server.url(u"/over"_s), {}, options)),
              u"The provider sent an oversized sign-in reply."_s);
    // A redirect is handed back as it is, never followed.
    EXPECT_EQ(runTask(defaultOAuthPost(server.url(u"/redirect"_s), {}, options), 20s).status, 302);
    EXPECT_EQ(server.requests().size(), 3);

    for (const QString &url : {u"http://gitlab.example/oauth/token"_s, u"ftp://127.0.0.1/oauth/token"_s,
                               u"http://127.0.0.2/oauth/token"_s, u"/oauth/token"_s})
        EXPECT_EQ(sentenceOf(defaultOAuthPost(QUrl(url), {}, options)), u"Sign-in needs an HTTPS provider."_s) << url.toStdString();

    // Plain http is for the loopback stand-ins only; nobody listens on port 9.
    EXPECT_EQ(sentenceOf(defaultOAuthPost(QUrl(u"http://localhost:9/oauth/token"_s), {}, options)),
              u"Could not reach the provider to sign in."_s);
    SilentLoopback silent;
    EXPECT_EQ(sentenceOf(defaultOAuthPost(silent.url(u"/oauth/token"_s), {}, options)),
              u"Could not reach the provider to sign in."_s);
}

TEST(OAuthDeviceFlow, ReadsDeviceCodes)
{
    struct Case {
        const char *name;
        CiProvider provider;
        OAuthReply answer;
        QString sentence;  // empty: a code comes back
        std::chrono::seconds interval{5};
        qint64 lifetimeMs = 900'000;
        QString page;
    };
    const QString pending = u"https://gitlab.example/oauth/device"_s;
    const QList<Case> cases{
        {"github shape", CiProvider::github,
         reply(200, R"({"device_code":"3584d83530557fdd1f46af8289938c8ef79f9dc5","user_code":"WDJB-MJHT",
                        "verification_uri":"https://github.example/login/device","expires_in":900,"interval":5})"),
         {}, 5s, 900'000, u"https://github.example/login/device"_s},
        {"gitlab shape", CiProvider::gitlab,
         gitLabCode(uR"(,"verification_uri_complete":"https://gitlab.example/oauth/device?user_code=0A44L90H","expires_in":300,"interval":5)"_s),
         {}, 5s, 300'000, u"https://gitlab.example/oauth/device?user_code=0A44L90H"_s},
        {"no interval or lifetime", CiProvider::gitlab, gitLabCode({}), {}, 5s, 900'000, pending},
        {"interval 0", CiProvider::gitlab, gitLabCode(u",\"interval\":0"_s), {}, 1s, 900'000, pending},
        {"interval 300", CiProvider::gitlab, gitLabCode(u",\"interval\":300"_s), {}, 60s, 900'000, pending},
        {"interval 2.7", CiProvider::gitlab, gitLabCode(u",\"interval\":2.7"_s), {}, 2s, 900'000, pending},
        {"complete link over http is ignored", CiProvider::gitlab,
         gitLabCode(uR"(,"verification_uri_complete":"http://gitlab.example/oauth/device?user_code=0A44L90H")"_s), {}, 5s,
         900'000, pending},
        {"complete link on another host is ignored", CiProvider::gitlab,
         gitLabCode(uR"(,"verification_uri_complete":"https://gitlab.example.evil/oauth/device")"_s), {}, 5s, 900'000,
         pending},
        {"page over http", CiProvider::gitlab,
         reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"http://gitlab.example/oauth/device"})"),
         u"The provider sent an unsafe sign-in page."_s},
        {"page on another host", CiProvider::gitlab,
         reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"https://sign-in.evil/oauth/device"})"),
         u"The provider sent an unsafe sign-in page."_s},
        {"page with a user name", CiProvider::gitlab,
         reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"https://me@gitlab.example/oauth/device"})"),
         u"The provider sent an unsafe sign-in page."_s},
        {"refusal with a description", CiProvider::gitlab,
         reply(401, R"({"error":"invalid_client","error_description":"Client authentication failed."})"),
         u"Client authentication failed."_s},
        {"refusal without one", CiProvider::github, reply(200, R"({"error":"unauthorized_client"})"),
         u"This provider does not offer browser sign-in for the application."_s},
        {"html error page", CiProvider::gitlab, reply(404, "<html><body>Not Found</body></html>"),
         u"The provider rejected sign-in (HTTP 404). Check the OAuth application and that device sign-in is enabled."_s},
        {"json that is no object", CiProvider::gitlab, reply(200, "[1]"),
         u"The provider rejected sign-in (HTTP 200). Check the OAuth application and that device sign-in is enabled."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProvider provider;
        provider.replies = {c.answer};
        const QString host = c.provider == CiProvider::github ? u"github.example"_s : u"gitlab.example"_s;
        OAuthDeviceFlow flow(c.provider, host, u"app-id"_s, provider.hooks());
        if (!c.sentence.isEmpty()) {
            EXPECT_EQ(sentenceOf(flow.start()), c.sentence);
            continue;
        }
        const DeviceCode code = runTask(flow.start(), 20s);
        EXPECT_EQ(code.interval, c.interval);
        EXPECT_EQ(code.expiresAtMs - provider.now, c.lifetimeMs);
        EXPECT_EQ(code.page().toString(), c.page);
        ASSERT_EQ(provider.posts.size(), 1);
        const QString path = provider.posts[0].first.path();
        EXPECT_EQ(path, c.provider == CiProvider::github ? u"/login/device/code"_s : u"/oauth/authorize_device"_s);
        const OAuthForm expected{{u"client_id"_s, u"app-id"_s},
                                 {u"scope"_s, c.provider == CiProvider::github ? u"repo"_s : u"read_api"_s}};
        EXPECT_EQ(provider.posts[0].second, expected);
    }

    // A mistyped optional member is a plain format fault.
    ScriptedProvider provider;
    provider.replies = {gitLabCode(u",\"interval\":\"soon\""_s)};
    OAuthDeviceFlow flow(CiProvider::gitlab, u"gitlab.example"_s, u"app-id"_s, provider.hooks());
    EXPECT_THROW(runTask(flow.start(u"api"_s), 20s), FormatError);
    EXPECT_EQ(provider.posts[0].second[1].second, u"api"_s);
}

TEST(OAuthDeviceFlow, PollsUntilTokensOrAnEnd)
{
    const OAuthReply pending = reply(400, R"({"error":"authorization_pending","error_description":"The authorization request is still pending."})");
    const OAuthReply slowDown = reply(400, R"({"error":"slow_down"})");
    struct Case {
        const char *name;
        QList<OAuthReply> answers;
        QString sentence;  // empty: tokens come back
        QList<std::chrono::milliseconds> waits;
    };
    const QList<Case> cases{
        {"pending, twice slower, then tokens",
         {pending, slowDown, slowDown,
          reply(200, R"({"access_token":"gl-access","token_type":"Bearer","expires_in":7200,"refresh_token":"gl-refresh","scope":"read_api","created_at":1607635748})")},
         {}, {5s, 5s, 10s, 15s}},
        {"denied", {pending, reply(400, R"({"error":"access_denied","error_description":"The resource owner denied the request."})")},
         u"Sign-in was denied in the browser."_s, {5s, 5s}},
        {"expired at the provider", {reply(400, R"({"error":"expired_token"})")}, u"The sign-in code expired. Start again."_s,
         {5s}},
        {"other error with a description", {reply(400, R"({"error":"invalid_grant","error_description":"The grant is invalid."})")},
         u"The grant is invalid."_s, {5s}},
        {"other error without one", {reply(400, R"({"error":"invalid_grant"})")}, u"Sign-in failed: invalid_grant."_s, {5s}},
        {"empty token and no error", {reply(200, R"({"access_token":""})")}, u"Sign-in failed: unknown error."_s, {5s}},
        {"not json", {reply(502, "Bad Gateway")},
         u"The provider rejected sign-in (HTTP 502). Check the OAuth application and that device sign-in is enabled."_s, {5s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProvider provider;
        provider.replies = c.answers;
        OAuthDeviceFlow flow(CiProvider::gitlab, u"https://gitlab.example:8443/ignored/path"_s, u"app-id"_s,
                             provider.hooks());
        DeviceCode code;
        code.deviceCode = u"dc-1"_s;
        code.interval = 5s;
        code.expiresAtMs = provider.now + 900'000;
        if (c.sentence.isEmpty()) {
            const OAuthTokens tokens = runTask(flow.poll(code), 20s);
            EXPECT_EQ(tokens.accessToken, u"gl-access"_s);
            EXPECT_EQ(tokens.refreshToken, u"gl-refresh"_s);
            EXPECT_EQ(tokens.expiresAtMs, provider.now + 7'200'000);
        } else {
            EXPECT_EQ(sentenceOf(flow.poll(code)), c.sentence);
        }
        EXPECT_EQ(provider.waits, c.waits);
        ASSERT_FALSE(provider.posts.isEmpty());
        EXPECT_EQ(provider.posts[0].first.toString(), u"https://gitlab.example:8443/oauth/token"_s);
        const OAuthForm expected{{u"client_id"_s, u"app-id"_s},
                                 {u"device_code"_s, u"dc-1"_s},
                                 {u"grant_type"_s, u"urn:ietf:params:oauth:grant-type:device_code"_s}};
        EXPECT_EQ(provider.posts[0].second, expected);
    }
}

TEST(OAuthDeviceFlow, StopsOnCancelAndOnLocalExpiry)
{
    const OAuthReply pending = reply(400, R"({"error":"authorization_pending"})");
    {
        // Cancelled during the second wait: no further request.
        ScriptedProvider provider;
        provider.replies = {pending, pending, pending};
        auto flow = std::make_unique<OAuthDeviceFlow>(CiProvider::github, u"github.example"_s, u"app"_s, provider.hooks());
        provider.onWait = [&] {
            if (provider.waits.size() == 2) {
                flow->cancel();
                flow.reset();  // the dialog may go away meanwhile
            }
        };
        DeviceCode code;
        code.expiresAtMs = provider.now + 900'000;
        OAuthDeviceFlow *running = flow.get();
        EXPECT_EQ(sentenceOf(running->poll(code)), u"Sign-in cancelled."_s);
        EXPECT_EQ(provider.posts.size(), 1);
        EXPECT_EQ(provider.posts[0].first.path(), u"/login/oauth/access_token"_s);
    }
    {
        ScriptedProvider provider;
        provider.replies = {pending, pending, pending};
        OAuthDeviceFlow flow(CiProvider::gitlab, u"gitlab.example"_s, u"app"_s, provider.hooks());
        DeviceCode code;
        code.interval = 5s;
        code.expiresAtMs = provider.now + 12'000;
        EXPECT_EQ(sentenceOf(flow.poll(code)), u"The sign-in code expired. Start again."_s);
        EXPECT_EQ(provider.posts.size(), 2) << "polled at 5 s and 10 s, not after 15 s";
    }
}

TEST(OAuthDeviceFlow, SignsInAgainstTheStandIn)
{
    for (const CiProvider kind : {CiProvider::github, CiProvider::gitlab}) {
        SCOPED_TRACE(toName(kind).toStdString());
        LoopbackHttps server;
        const bool github = kind == CiProvider::github;
        const QByteArray page = server.origin().toUtf8() + (github ? "/login/device" : "/oauth/device");
        server.enqueue(ScriptedAnswer::json(
            200, R"({"device_code":"dc-7","user_code":"WDJB-MJHT","verification_uri":")" + page
                     + R"(","expires_in":900,"interval":1})"));
        // GitHub answers a pending poll with 200, GitLab with 400.
        server.enqueue(ScriptedAnswer::json(github ? 200 : 400, R"({"error":"authorization_pending"})"));
        server.enqueue(ScriptedAnswer::json(
            200, github ? R"({"access_token":"gho_16C7e42F292c6912E7710c838347Ae178B4a","token_type":"bearer","scope":"repo"})"
                        : R"({"access_token":"gl-access","token_type":"Bearer","expires_in":7200,"refresh_token":"gl-refresh","scope":"api"})"));
        const OAuthPostOptions options = loopbackOptions(server);
        OAuthFlowHooks hooks;
        hooks.post = [options](QUrl url, OAuthForm form) { return defaultOAuthPost(std::move(url), std::move(form), options); };
        hooks.wait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        OAuthDeviceFlow flow(kind, server.origin(), u"Iv1.app"_s, hooks);
        const DeviceCode code = runTask(flow.start(github ? std::nullopt : std::optional(u"api"_s)), 20s);
        EXPECT_EQ(code.userCode, u"WDJB-MJHT"_s);
        const OAuthTokens tokens = runTask(flow.poll(code), 20s);
        EXPECT_EQ(tokens.accessToken, github ? u"gho_16C7e42F292c6912E7710c838347Ae178B4a"_s : u"gl-access"_s);
        EXPECT_EQ(tokens.refreshToken.has_value(), !github);
        ASSERT_EQ(server.requests().size(), 3);
        EXPECT_EQ(server.requests()[0].path, github ? QByteArray("/login/device/code") : QByteArray("/oauth/authorize_device"));
        EXPECT_EQ(formOf(server.requests()[0]).queryItemValue(u"scope"_s), github ? u"repo"_s : u"api"_s);
        for (int i : {1, 2}) {
            EXPECT_EQ(server.requests()[i].path, github ? QByteArray("/login/oauth/access_token") : QByteArray("/oauth/token"));
            EXPECT_EQ(formOf(server.requests()[i]).queryItemValue(u"device_code"_s), u"dc-7"_s);
        }
    }
}

TEST(OAuthDeviceFlow, RefreshesAtTheProvidersOwnTokenPath)
{
    for (const CiProvider kind : {CiProvider::github, CiProvider::gitlab}) {
        SCOPED_TRACE(toName(kind).toStdString());
        LoopbackHttps server;
        const bool github = kind == CiProvider::github;
        server.on("POST", github ? "/login/oauth/access_token" : "/oauth/token",
                  ScriptedAnswer::json(200, github ? R"({"access_token":"ghu_new","expires_in":28800,"refresh_token":"ghr_new","refresh_token_expires_in":15897600,"scope":"","token_type":"bearer"})"
                                                   : R"({"access_token":"gl-new","token_type":"Bearer","expires_in":7200,"refresh_token":"gl-refresh-2","created_at":1607635748})"));
        const OAuthPostOptions options = loopbackOptions(server);
        OAuthFlowHooks hooks;
        hooks.post = [options](QUrl url, OAuthForm form) { return defaultOAuthPost(std::move(url), std::move(form), options); };
        const OAuthTokens tokens =
            runTask(OAuthDeviceFlow::refresh(kind, u"app"_s, server.origin(), u"old refresh"_s, hooks), 20s);
        EXPECT_EQ(tokens.accessToken, github ? u"ghu_new"_s : u"gl-new"_s);
        EXPECT_EQ(tokens.refreshToken, github ? u"ghr_new"_s : u"gl-refresh-2"_s);
        ASSERT_EQ(server.requests().size(), 1);
        const QUrlQuery form = formOf(server.requests()[0]);
        EXPECT_EQ(form.queryItemValue(u"grant_type"_s), u"refresh_token"_s);
        EXPECT_EQ(form.queryItemValue(u"refresh_token"_s), u"old refresh"_s);
        EXPECT_EQ(form.queryItemValue(u"client_id"_s), u"app"_s);
    }

    // A refusal without an access token means connecting again.
    ScriptedProvider provider;
    provider.replies = {reply(400, R"({"error":"invalid_grant","error_description":"The provided authorization grant is invalid."})")};
    try {
        runTask(OAuthDeviceFlow::refresh(CiProvider::gitlab, u"app"_s, u"gitlab.example"_s, u"secret-refresh"_s,
                                         provider.hooks()),
                20s);
        ADD_FAILURE() << "refreshed";
    } catch (const CiFailure &failure) {
        EXPECT_EQ(failure.message, u"The sign-in expired. Connect to the provider again."_s);
        EXPECT_TRUE(failure.reconnect);
    }
}

TEST(OAuthTokens, StoreTheRecordOnlyWithARefreshToken)
{
    OAuthTokens tokens{u"access"_s, std::nullopt, 5'000};
    EXPECT_EQ(tokens.vaultValue(CiProvider::github, u"app"_s, u"https://github.example"_s), u"access"_s);
    tokens.refreshToken = u"refresh"_s;
    EXPECT_EQ(tokens.vaultValue(CiProvider::github, u"app"_s, u"https://github.example"_s),
              uR"({"oauth":1,"access":"access","refresh":"refresh","expires":5000,"host":"https://github.example","client":"app","provider":"github"})"_s);
    tokens.expiresAtMs.reset();
    EXPECT_TRUE(tokens.vaultValue(CiProvider::gitlab, u"app"_s, u"https://gitlab.example"_s).contains(u"\"expires\":null"_s));
    EXPECT_EQ(OAuthClients::builtIn(CiProvider::github, u"github.com"_s), std::nullopt);
}

TEST(OpenProviderBrowser, OpensOnlyCheckedHttpsPages)
{
    struct Case {
        const char *url;
        std::optional<QString> signInHost;
        QString sentence;  // empty: opened
    };
    const QString refused = u"Could not open the provider in the browser."_s;
    const QList<Case> cases{
        {"https://gitlab.example/-/user_settings/personal_access_tokens?name=quorl", std::nullopt, {}},
        {"https://GitLab.example/oauth/device?user_code=0A44", u"gitlab.example"_s, {}},
        {"https://gitlab.example:8443/oauth/device", u"https://gitlab.example:8443"_s, {}},
        {"http://gitlab.example/oauth/device", std::nullopt, refused},
        {"https://user@gitlab.example/oauth/device", std::nullopt, refused},
        {"https://user:pass@gitlab.example/", std::nullopt, refused},
        {"https:///path", std::nullopt, refused},
        {"file:///etc/passwd", std::nullopt, refused},
        {"https://gitlab.example.evil/oauth/device", u"gitlab.example"_s, refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        QList<QUrl> opened;
        BrowserOpener opener = [&](QUrl url) -> QCoro::Task<bool> {
            opened.append(url);
            co_return true;
        };
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(sentenceOf(openProviderBrowser(url, opener, c.signInHost)), c.sentence.isEmpty() ? u"succeeded"_s : c.sentence);
        EXPECT_EQ(opened.size(), c.sentence.isEmpty() ? 1 : 0) << "nothing is started for a refused page";
    }
    const QUrl page(u"https://github.example/login/device"_s);
    EXPECT_EQ(sentenceOf(openProviderBrowser(page, {})), refused);
    EXPECT_EQ(sentenceOf(openProviderBrowser(page, [](QUrl) -> QCoro::Task<bool> { co_return false; })),
              u"Browser unavailable."_s);
    EXPECT_EQ(sentenceOf(openProviderBrowser(page, [](QUrl) -> QCoro::Task<bool> {
                  throw std::runtime_error("no desktop");
                  co_return true;
              })),
              refused);
}
