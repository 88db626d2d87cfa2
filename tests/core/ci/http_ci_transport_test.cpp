#include "core/ci/ci_failure.h"
#include "core/ci/ci_proxy.h"
#include "core/ci/http_ci_transport.h"
#include "core/storage/json.h"
#include "support/loopback_https.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    std::optional<CiResponse> response;
    std::optional<CiFailure> failure;

    QString sentence() const { return failure ? failure->message : u"succeeded"_s; }
};

Outcome outcomeOf(QCoro::Task<CiResponse> task)
{
    try {
        return {runTask(std::move(task), 20s), std::nullopt};
    } catch (const CiFailure &failure) {
        return {std::nullopt, failure};
    }
}

HttpCiTransportOptions optionsFor(const LoopbackHttps &server, CiProvider provider, bool logDownload = false)
{
    HttpCiTransportOptions options;
    options.provider = provider;
    options.logDownload = logDownload;
    options.extraCaCertificates = server.caCertificates();
    options.environment = QProcessEnvironment();
    return options;
}

// Limits low enough for a test, far above what a loopback exchange needs (a dozen handshakes at
// once under the sanitizers included).
HttpCiTransportOptions quickOptions(const LoopbackHttps &server, CiProvider provider)
{
    HttpCiTransportOptions options = optionsFor(server, provider);
    options.connectLimit = 3000ms;
    options.exchangeLimit = 1500ms;
    options.inactivityLimit = 1000ms;
    return options;
}

QByteArray bytesOf(qsizetype size)
{
    QByteArray bytes(size, 'a');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

constexpr qint64 apiCap = 4'194'304;

// --- Statuses ---------------------------------------------------------------------------------

struct StatusRow {
    const char *name;
    CiProvider provider;
    bool logDownload;
    const char *method;
    int status;
    HeaderList headers;
    const char *sentence;  // "succeeded" for a success
    bool reconnect;
    bool outcomeUnknown;
    std::optional<int> failureStatus;
    bool retryAt;
};

TEST(HttpCiTransportStatus, EveryStatusMapsToItsSentence)
{
    const CiProvider lab = CiProvider::gitlab;
    const CiProvider hub = CiProvider::github;
    const HeaderList none;
    const HeaderList exhausted{{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000000"}};
    const HeaderList remaining{{"x-ratelimit-remaining", "4999"}};
    const HeaderList retry{{"retry-after", "30"}};
    const char *rejected = " rejected the action (HTTP %1). Refresh the request and check permissions, diff version "
                           "and merge requirements.";
    const StatusRow rows[] = {
        {"200", lab, false, "GET", 200, none, "succeeded", false, false, std::nullopt, false},
        {"201 POST", hub, false, "POST", 201, none, "succeeded", false, false, std::nullopt, false},
        {"202 PUT", hub, false, "PUT", 202, none, "succeeded", false, false, std::nullopt, false},
        {"204 DELETE", lab, false, "DELETE", 204, none, "succeeded", false, false, std::nullopt, false},
        {"401", lab, false, "GET", 401, none, "Authentication expired or invalid. Reconnect to GitLab.", true, false, 401,
         false},
        {"403", hub, false, "GET", 403, remaining,
         "GitHub denied access. Check token permissions, project membership and organization approval or SSO.", true,
         false, 403, false},
        {"403 remaining 0", hub, false, "GET", 403, exhausted, "GitHub rate limit reached. Try again later.", false,
         false, std::nullopt, true},
        {"403 retry-after", lab, false, "GET", 403, retry, "GitLab rate limit reached. Try again later.", false, false,
         std::nullopt, true},
        {"429", lab, false, "POST", 429, none, "GitLab rate limit reached. Try again later.", false, false, std::nullopt,
         true},
        {"404", hub, false, "GET", 404, none, "Unavailable: removed, no access, or not created yet. Open GitHub for details.",
         false, false, 404, false},
        {"400", lab, false, "GET", 400, none, rejected, false, false, 400, false},
        {"405", lab, false, "POST", 405, none, rejected, false, false, 405, false},
        {"409", hub, false, "PUT", 409, none, rejected, false, false, 409, false},
        {"412", hub, false, "PUT", 412, none, rejected, false, false, 412, false},
        {"422 PUT", hub, false, "PUT", 422, none, rejected, false, false, 422, false},
        {"410", lab, false, "GET", 410, none, "GitLab is unavailable (HTTP 410). Try again later.", false, false, 410,
         false},
        {"418", hub, false, "GET", 418, none, "GitHub is unavailable (HTTP 418). Try again later.", false, false, 418,
         false},
        {"500 GET", lab, false, "GET", 500, none, "GitLab is unavailable (HTTP 500). Try again later.", false, false, 500,
         false},
        {"503 GET", hub, false, "GET", 503, none, "GitHub is unavailable (HTTP 503). Try again later.", false, false, 503,
         false},
        {"503 PUT", hub, false, "PUT", 503, none, "GitHub is unavailable (HTTP 503). Try again later.", false, true, 503,
         false},
        {"502 POST", lab, false, "POST", 502, none, "GitLab is unavailable (HTTP 502). Try again later.", false, true, 502,
         false},
        {"301", lab, false, "GET", 301, {{"location", "https://elsewhere.example/"}},
         "GitLab redirected this request. Confirm the canonical host; credentials were not forwarded.", false, false,
         std::nullopt, false},
        {"304", hub, false, "GET", 304, none,
         "GitHub redirected this request. Confirm the canonical host; credentials were not forwarded.", false, false,
         std::nullopt, false},
        {"307 POST", hub, false, "POST", 307, {{"location", "https://elsewhere.example/"}},
         "GitHub redirected this request. Confirm the canonical host; credentials were not forwarded.", false, false,
         std::nullopt, false},
        {"download 401", hub, true, "GET", 401, none,
         "The GitHub log download link expired or is unavailable. Refresh the log to request a new link.", false, false,
         std::nullopt, false},
        {"download 403 rate limited", hub, true, "GET", 403, exhausted,
         "The GitHub log download link expired or is unavailable. Refresh the log to request a new link.", false, false,
         std::nullopt, false},
        {"download 404", lab, true, "GET", 404, none,
         "The GitLab log download link expired or is unavailable. Refresh the log to request a new link.", false, false,
         std::nullopt, false},
        {"download 410", hub, true, "GET", 410, none,
         "The GitHub log download link expired or is unavailable. Refresh the log to request a new link.", false, false,
         std::nullopt, false},
        {"download 429", hub, true, "GET", 429, retry, "GitHub rate limit reached. Try again later.", false, false,
         std::nullopt, true},
        {"download 500", hub, true, "GET", 500, none, "GitHub is unavailable (HTTP 500). Try again later.", false, false,
         500, false},
    };
    LoopbackHttps server;
    for (const StatusRow &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedAnswer answer = ScriptedAnswer::json(row.status, R"({"message":"scripted"})");
        for (const auto &[name, value] : row.headers)
            answer = std::move(answer).withHeader(name, value);
        if (row.status == 204 || row.status == 304)
            answer.body.clear();
        server.enqueue(std::move(answer));
        HttpCiTransport transport(optionsFor(server, row.provider, row.logDownload));
        const QString method = QString::fromLatin1(row.method);
        const QUrl url = server.url(u"/api/v4/projects/1/pipelines"_s);
        const Micros before = nowMicros();
        const Outcome outcome = method == u"GET" ? outcomeOf(transport.get(url, u"token"_s, apiCap))
                                                 : outcomeOf(transport.write(url, u"token"_s, apiCap, method, std::nullopt));
        QString expected = QString::fromUtf8(row.sentence);
        if (expected.startsWith(u' '))
            expected = ciProviderLabel(row.provider) + expected.arg(row.status);
        EXPECT_EQ(outcome.sentence(), expected);
        if (!outcome.failure)
            continue;
        EXPECT_EQ(outcome.failure->reconnect, row.reconnect);
        EXPECT_EQ(outcome.failure->outcomeUnknown, row.outcomeUnknown);
        EXPECT_EQ(outcome.failure->status, row.failureStatus);
        EXPECT_EQ(outcome.failure->retryAt.has_value(), row.retryAt);
        if (row.retryAt) {
            EXPECT_GT(*outcome.failure->retryAt, before);
        }
    }
    EXPECT_EQ(server.requests().size(), std::size(rows));
}

TEST(HttpCiTransportStatus, ErrorBodiesAreNotRead)
{
    LoopbackHttps server;
    // A large error body that never ends: the call fails at once from the head.
    server.enqueue(ScriptedAnswer::json(404, bytesOf(1 << 20)).inPieces(1024, 200ms));
    HttpCiTransport transport(optionsFor(server, CiProvider::gitlab));
    const Outcome outcome = outcomeOf(transport.get(server.url(u"/x"_s), {}, apiCap));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->status, 404);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
}

// --- Redirects --------------------------------------------------------------------------------

struct RedirectRow {
    const char *name;
    CiProvider provider;
    bool logDownload;
    const char *method;
    bool truncate;
    const char *path;
    int status;
    std::optional<QByteArray> location;
    const char *sentence;  // "succeeded": the location is returned
};

TEST(HttpCiTransportRedirect, OnlyTheThreeDownloadLinksAreAccepted)
{
    const CiProvider lab = CiProvider::gitlab;
    const CiProvider hub = CiProvider::github;
    const QByteArray blob = "https://results.example.net/logs/5.txt?sig=a%2Bb&se=2026-01-01";
    const char *redirected = "redirected this request. Confirm the canonical host; credentials were not forwarded.";
    const RedirectRow rows[] = {
        {"GitHub job log", hub, false, "GET", true, "/repos/o/r/actions/jobs/5/logs", 302, blob, "succeeded"},
        {"GitHub artifact", hub, false, "GET", false, "/repos/o/r/actions/artifacts/9/zip", 302, blob, "succeeded"},
        {"GitLab job artifacts", lab, false, "GET", false, "/api/v4/projects/1/jobs/5/artifacts", 302, blob, "succeeded"},
        {"GitHub artifact, link on GitHub's own host", hub, false, "GET", false, "/repos/o/r/actions/artifacts/9/zip",
         302, "https://127.0.0.1:1/download", "succeeded"},
        {"GitHub log without truncation", hub, false, "GET", false, "/repos/o/r/actions/jobs/5/logs", 302, blob,
         redirected},
        {"log path on GitLab", lab, false, "GET", true, "/repos/o/r/actions/jobs/5/logs", 302, blob, redirected},
        {"artifact path for POST", hub, false, "POST", false, "/repos/o/r/actions/artifacts/9/zip", 302, blob, redirected},
        {"other path", hub, false, "GET", true, "/repos/o/r/actions/runs/5", 302, blob, redirected},
        {"artifacts outside a job", lab, false, "GET", false, "/api/v4/projects/1/artifacts", 302, blob, redirected},
        {"301 to a log", hub, false, "GET", true, "/repos/o/r/actions/jobs/5/logs", 301, blob, redirected},
        {"307 to an archive", lab, false, "GET", false, "/api/v4/projects/1/jobs/5/artifacts", 307, blob, redirected},
        {"download transport", hub, true, "GET", true, "/repos/o/r/actions/jobs/5/logs", 302, blob, redirected},
        {"http link", hub, false, "GET", true, "/repos/o/r/actions/jobs/5/logs", 302, "http://results.example.net/5",
         "GitHub returned an invalid log download link."},
        {"link with user information", hub, false, "GET", true, "/repos/o/r/actions/jobs/5/logs", 302,
         "https://user:secret@results.example.net/5", "GitHub returned an invalid log download link."},
        {"link with a fragment", hub, false, "GET", false, "/repos/o/r/actions/artifacts/9/zip", 302,
         "https://results.example.net/5#part", "GitHub returned an invalid artifact download link."},
        {"relative link", lab, false, "GET", false, "/api/v4/projects/1/jobs/5/artifacts", 302, "/files/5.zip",
         "GitLab returned an invalid artifact download link."},
        {"no location", lab, false, "GET", false, "/api/v4/projects/1/jobs/5/artifacts", 302, std::nullopt,
         "GitLab returned an invalid artifact download link."},
        {"unparsable location", hub, false, "GET", true, "/repos/o/r/actions/jobs/5/logs", 302, "https://exa mple/%zz",
         "GitHub returned an invalid log download link."},
    };
    LoopbackHttps server;
    for (const RedirectRow &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedAnswer answer;
        answer.status = row.status;
        if (row.location)
            answer.headers.emplaceBack("Location", *row.location);
        answer.headers.emplaceBack("x-next-page", "2");
        server.enqueue(std::move(answer));
        HttpCiTransport transport(optionsFor(server, row.provider, row.logDownload));
        const QUrl url = server.url(QString::fromLatin1(row.path));
        const Outcome outcome = QByteArray(row.method) == "GET"
                                    ? outcomeOf(transport.get(url, u"t"_s, apiCap, row.truncate))
                                    : outcomeOf(transport.write(url, u"t"_s, apiCap, u"POST"_s, std::nullopt));
        QString expected = QString::fromUtf8(row.sentence);
        if (expected == QString::fromUtf8(redirected))
            expected = ciProviderLabel(row.provider) + u' ' + expected;
        EXPECT_EQ(outcome.sentence(), expected);
        if (outcome.response) {
            EXPECT_EQ(outcome.response->location, QUrl::fromEncoded(*row.location));
            EXPECT_TRUE(outcome.response->bytes.isEmpty());
            EXPECT_FALSE(outcome.response->truncated);
            EXPECT_EQ(outcome.response->nextPage, std::nullopt);
            EXPECT_EQ(outcome.response->link, std::nullopt);
        } else {
            EXPECT_EQ(outcome.failure->status, std::nullopt);
        }
    }
    // Nothing followed a redirect.
    EXPECT_EQ(server.requests().size(), std::size(rows));
}

// --- Byte caps --------------------------------------------------------------------------------

struct CapRow {
    const char *name;
    CiProvider provider;
    CiFetch fetch;
    qsizetype bodySize;
    qint64 cap;
    bool truncate;
    qsizetype pieces;  // 0: written at once
    bool chunked;
    const char *sentence;
    qsizetype receivedSize;
    bool truncated;
};

TEST(HttpCiTransportCap, BodiesAreBoundedByTheCallersCap)
{
    const CiProvider lab = CiProvider::gitlab;
    const CiProvider hub = CiProvider::github;
    const char *exceeds = "Response exceeds the preview limit. Narrow the filter or open GitLab.";
    const CapRow rows[] = {
        {"exactly the cap", lab, CiFetch::api, 4096, 4096, false, 0, false, "succeeded", 4096, false},
        {"exactly the cap in pieces", lab, CiFetch::api, 4096, 4096, false, 1000, true, "succeeded", 4096, false},
        {"one byte over", lab, CiFetch::api, 4097, 4096, false, 0, false, exceeds, 0, false},
        {"one byte over, streamed", lab, CiFetch::api, 4097, 4096, false, 1000, true, exceeds, 0, false},
        {"one byte over, truncated", lab, CiFetch::log, 4097, 4096, true, 0, false, "succeeded", 4096, true},
        {"exactly the cap, truncated", lab, CiFetch::log, 4096, 4096, true, 0, false, "succeeded", 4096, false},
        {"far over in pieces, truncated", hub, CiFetch::log, 100'000, 4096, true, 1500, false, "succeeded", 4096, true},
        {"far over, chunked, truncated", lab, CiFetch::log, 100'000, 4096, true, 3000, true, "succeeded", 4096, true},
        {"empty body", hub, CiFetch::api, 0, 4096, false, 0, false, "succeeded", 0, false},
        {"artifact over its cap", hub, CiFetch::artifact, 3 * 1048576 + 1, 3 * 1048576, false, 65536, false,
         "The GitHub artifact exceeds the download limit of 3 MiB. Open GitHub to download it.", 0, false},
        {"pull request over its cap", hub, CiFetch::review, 5000, 4096, false, 0, false,
         "The GitHub pull request exceeds the download limit of 4096 bytes. Open GitHub to read it.", 0, false},
    };
    LoopbackHttps server;
    for (const CapRow &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray body = bytesOf(row.bodySize);
        ScriptedAnswer answer = ScriptedAnswer::text(200, body);
        if (row.pieces)
            answer = std::move(answer).inPieces(row.pieces, 5ms);
        if (row.chunked)
            answer = std::move(answer).asChunked();
        server.enqueue(std::move(answer));
        HttpCiTransport transport(optionsFor(server, row.provider));
        const Outcome outcome =
            outcomeOf(transport.get(server.url(u"/trace"_s), u"t"_s, row.cap, row.truncate, row.fetch));
        EXPECT_EQ(outcome.sentence(), QString::fromUtf8(row.sentence));
        if (outcome.response) {
            EXPECT_EQ(outcome.response->bytes, body.left(row.receivedSize));
            EXPECT_EQ(outcome.response->truncated, row.truncated);
        }
    }
}

TEST(HttpCiTransportCap, ADeclaredLengthOverTheCapFailsBeforeTheBody)
{
    LoopbackHttps server;
    // The head promises 10 MiB and then nothing comes: the failure does not wait for it.
    server.enqueue(ScriptedAnswer::text(200, bytesOf(10 * 1048576)).cutAt(0, true));
    HttpCiTransport transport(optionsFor(server, CiProvider::gitlab));
    const Outcome outcome = outcomeOf(transport.get(server.url(u"/big"_s), {}, apiCap));
    EXPECT_EQ(outcome.sentence(), u"Response exceeds the preview limit. Narrow the filter or open GitLab."_s);
}

// --- Time limits ------------------------------------------------------------------------------

struct TimeRow {
    const char *name;
    CiProvider provider;
    const char *method;
    CiFetch fetch;
    ScriptedAnswer answer;
    const char *sentence;
    bool outcomeUnknown;
};

TEST(HttpCiTransportTime, ApiCallsAreBoundedWholeDownloadsBySilence)
{
    const CiProvider lab = CiProvider::gitlab;
    const CiProvider hub = CiProvider::github;
    const QByteArray body = bytesOf(8 * 1024);
    // Eight pieces 300 ms apart: 2.1 s in all, longer than the 1.5 s exchange limit, never silent
    // for the 1 s inactivity limit.
    auto steady = [&] { return ScriptedAnswer::text(200, body).inPieces(1024, 300ms); };
    const char *unreachable = "Cannot reach GitLab. Check your connection and HTTPS host, then refresh.";
    const TimeRow rows[] = {
        {"API read that never answers", lab, "GET", CiFetch::api, ScriptedAnswer::never(), unreachable, false},
        {"write that never answers", hub, "PUT", CiFetch::api, ScriptedAnswer::never(),
         "The write outcome is unknown. Refresh GitHub before retrying to avoid sending the same action twice.", true},
        {"API read with a slow head", lab, "GET", CiFetch::api, ScriptedAnswer::json(200, "{}").withDelay(2500ms),
         unreachable, false},
        {"API read with a long steady body", lab, "GET", CiFetch::api, steady(), unreachable, false},
        {"artifact with a long steady body", hub, "GET", CiFetch::artifact, steady(), "succeeded", false},
        {"log with a long steady body", lab, "GET", CiFetch::log, steady(), "succeeded", false},
        {"review read with a long steady body", hub, "GET", CiFetch::review, steady(), "succeeded", false},
        {"artifact whose head is late", lab, "GET", CiFetch::artifact, ScriptedAnswer::json(200, "{}").withDelay(2500ms),
         "Could not download the GitLab artifact. Check your connection, then retry.", false},
        {"artifact that stalls", hub, "GET", CiFetch::artifact, ScriptedAnswer::text(200, body).cutAt(2048, true),
         "The GitHub artifact download stalled. Check your connection, then retry.", false},
        {"log that stalls", lab, "GET", CiFetch::log, ScriptedAnswer::text(200, body).cutAt(100, true),
         "The GitLab job log download stalled. Check your connection, then retry.", false},
        {"API read cut off", lab, "GET", CiFetch::api, ScriptedAnswer::text(200, body).cutAt(2048), unreachable, false},
        {"log cut off", hub, "GET", CiFetch::log, ScriptedAnswer::text(200, body).cutAt(2048).asChunked(),
         "Could not download the GitHub job log. Check your connection, then refresh the log.", false},
        {"merge request cut off", lab, "GET", CiFetch::review, ScriptedAnswer::text(200, body).cutAt(10),
         "Could not download the GitLab merge request. Check your connection, then retry.", false},
    };
    // The rows run side by side, each on a path and a transport of its own, once a first exchange
    // has loaded the TLS backend (seconds under the sanitizers), which no row should pay for.
    LoopbackHttps server;
    {
        server.on("GET", "/warm", ScriptedAnswer::json(200, "{}"));
        HttpCiTransport warm(optionsFor(server, CiProvider::gitlab));
        ASSERT_TRUE(outcomeOf(warm.get(server.url(u"/warm"_s), {}, apiCap)).response);
    }
    std::vector<std::unique_ptr<HttpCiTransport>> transports;
    std::vector<QCoro::Task<CiResponse>> calls;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TimeRow &row = rows[i];
        const QByteArray path = "/slow/" + QByteArray::number(qulonglong(i));
        server.on(row.method, path, row.answer);
        transports.push_back(std::make_unique<HttpCiTransport>(quickOptions(server, row.provider)));
        const QUrl url = server.url(QString::fromLatin1(path));
        if (QByteArray(row.method) == "GET")
            calls.push_back(transports.back()->get(url, u"t"_s, apiCap, false, row.fetch));
        else
            calls.push_back(transports.back()->write(url, u"t"_s, apiCap, QString::fromLatin1(row.method), Json::object()));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TimeRow &row = rows[i];
        SCOPED_TRACE(row.name);
        const Outcome outcome = outcomeOf(std::move(calls[i]));
        EXPECT_EQ(outcome.sentence(), QString::fromUtf8(row.sentence));
        if (outcome.response) {
            EXPECT_EQ(outcome.response->bytes, body);
        }
        if (outcome.failure) {
            EXPECT_EQ(outcome.failure->outcomeUnknown, row.outcomeUnknown);
        }
    }
}

TEST(HttpCiTransportTime, AConnectionThatNeverOpensFailsAtTheConnectLimit)
{
    SilentLoopback silent;
    LoopbackHttps server;
    HttpCiTransportOptions options = quickOptions(server, CiProvider::gitlab);
    options.connectLimit = 300ms;
    options.exchangeLimit = 10s;
    HttpCiTransport transport(options);
    const auto started = std::chrono::steady_clock::now();
    const Outcome read = outcomeOf(transport.get(silent.url(u"/api/v4/user"_s), u"t"_s, apiCap));
    EXPECT_EQ(read.sentence(), u"Cannot reach GitLab. Check your connection and HTTPS host, then refresh."_s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    const Outcome write = outcomeOf(transport.write(silent.url(u"/api/v4/x"_s), u"t"_s, apiCap, u"POST"_s, std::nullopt));
    ASSERT_TRUE(write.failure);
    EXPECT_TRUE(write.failure->outcomeUnknown);
    EXPECT_GE(silent.accepted(), 1);
}

TEST(HttpCiTransportTime, AnUnreachablePortFailsAsUnreachable)
{
    LoopbackHttps server;
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    HttpCiTransport transport(quickOptions(server, CiProvider::github));
    const QUrl url(u"https://127.0.0.1:%1/repos/o/r"_s.arg(port));
    EXPECT_EQ(outcomeOf(transport.get(url, u"t"_s, apiCap)).sentence(),
              u"Cannot reach GitHub. Check your connection and HTTPS host, then refresh."_s);
}

TEST(HttpCiTransportTime, AnUntrustedCertificateFailsAsUnreachable)
{
    LoopbackHttps server;
    server.enqueue(ScriptedAnswer::json(200, "{}"));
    HttpCiTransportOptions options = optionsFor(server, CiProvider::gitlab);
    options.extraCaCertificates.clear();
    HttpCiTransport transport(options);
    EXPECT_EQ(outcomeOf(transport.get(server.url(u"/api/v4/user"_s), u"secret"_s, apiCap)).sentence(),
              u"Cannot reach GitLab. Check your connection and HTTPS host, then refresh."_s);
    // The token never went to a peer that could not prove who it is.
    EXPECT_TRUE(server.requests().isEmpty());
}

// --- Rate-limit retry times -------------------------------------------------------------------

TEST(CiRetryTime, FromTheProvidersHeaders)
{
    const Micros now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + 12h;
    const Micros minute = now + 60s;
    auto at = [](std::chrono::sys_seconds time) { return Micros(time); };
    struct Row {
        const char *name;
        std::optional<QByteArray> retryAfter;
        std::optional<QByteArray> reset;
        Micros expected;
    };
    const qint64 resetSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + 600;
    const Row rows[] = {
        {"seconds", "30", std::nullopt, now + 30s},
        {"seconds with blanks", " 45 ", std::nullopt, now + 45s},
        {"zero seconds", "0", std::nullopt, minute},
        {"negative seconds", "-5", std::nullopt, minute},
        {"more than a day", "999999", std::nullopt, now + 24h},
        {"beyond 64 bits", "99999999999999999999999", std::nullopt, now + 24h},
        {"seconds win over the reset", "30", QByteArray::number(resetSeconds), now + 30s},
        {"IMF date", "Tue, 10 Mar 2026 12:05:00 GMT", std::nullopt, at(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + 12h + 5min)},
        {"RFC 850 date", "Tuesday, 10-Mar-26 12:06:00 GMT", std::nullopt, at(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + 12h + 6min)},
        {"asctime date", "Tue Mar 10 12:07:00 2026", std::nullopt, at(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + 12h + 7min)},
        {"asctime single-digit day", "Tue Mar  3 12:07:00 2026", std::nullopt, minute},
        {"past date", "Tue, 10 Mar 2026 11:00:00 GMT", std::nullopt, minute},
        {"unreadable date, reset given", "soon", QByteArray::number(resetSeconds), now + 600s},
        {"impossible date", "Tue, 31 Feb 2026 12:05:00 GMT", std::nullopt, minute},
        {"reset only", std::nullopt, QByteArray::number(resetSeconds), now + 600s},
        {"reset in the past", std::nullopt, "1000", minute},
        {"reset unreadable", std::nullopt, "later", minute},
        {"neither", std::nullopt, std::nullopt, minute},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ciRetryTime(row.retryAfter, row.reset, now), row.expected) << row.name;
}

TEST(CiRetryTime, ARateLimitFailureCarriesIt)
{
    LoopbackHttps server;
    server.enqueue(ScriptedAnswer::json(429, R"({"message":"API rate limit exceeded"})").withHeader("Retry-After", "120"));
    const qint64 reset = QDateTime::currentSecsSinceEpoch() + 900;
    server.enqueue(ScriptedAnswer::json(403, R"({"message":"API rate limit exceeded for user ID 1."})")
                       .withHeader("X-RateLimit-Limit", "5000")
                       .withHeader("X-RateLimit-Remaining", "0")
                       .withHeader("X-RateLimit-Reset", QByteArray::number(reset))
                       .withHeader("X-RateLimit-Resource", "core"));
    HttpCiTransport transport(optionsFor(server, CiProvider::github));
    const Micros before = nowMicros();
    const Outcome first = outcomeOf(transport.get(server.url(u"/repos/o/r/actions/runs"_s), u"t"_s, apiCap));
    const Micros after = nowMicros();
    ASSERT_TRUE(first.failure && first.failure->retryAt);
    EXPECT_GE(*first.failure->retryAt, before + 120s);
    EXPECT_LE(*first.failure->retryAt, after + 120s);
    EXPECT_FALSE(first.failure->reconnect);
    const Outcome second = outcomeOf(transport.get(server.url(u"/repos/o/r/actions/runs"_s), u"t"_s, apiCap));
    ASSERT_TRUE(second.failure && second.failure->retryAt);
    EXPECT_EQ(*second.failure->retryAt, Micros(std::chrono::seconds(reset)));
}

// --- Headers and the response -----------------------------------------------------------------

TEST(HttpCiTransportHeaders, ProviderHeadersAndAuthentication)
{
    LoopbackHttps server;
    for (int i = 0; i < 6; ++i)
        server.enqueue(ScriptedAnswer::json(200, "{}"));
    HttpCiTransport github(optionsFor(server, CiProvider::github));
    HttpCiTransport gitlab(optionsFor(server, CiProvider::gitlab));
    HttpCiTransport download(optionsFor(server, CiProvider::github, true));
    const QUrl url = server.url(u"/api/v4/projects/1/jobs?page=2&per_page=100"_s);
    ASSERT_EQ(outcomeOf(github.get(url, u"ghp_secret"_s, apiCap)).sentence(), u"succeeded"_s);
    ASSERT_EQ(outcomeOf(gitlab.get(url, u"glpat-secret"_s, apiCap)).sentence(), u"succeeded"_s);
    ASSERT_EQ(outcomeOf(gitlab.get(url, u"glpat-secret"_s, apiCap, true, CiFetch::log)).sentence(), u"succeeded"_s);
    ASSERT_EQ(outcomeOf(download.get(url, u"ghp_secret"_s, apiCap)).sentence(), u"succeeded"_s);
    ASSERT_EQ(outcomeOf(github.get(url, QString(), apiCap)).sentence(), u"succeeded"_s);
    ASSERT_EQ(outcomeOf(gitlab.get(url, QString(), apiCap)).sentence(), u"succeeded"_s);
    const QList<RecordedRequest> &requests = server.requests();
    ASSERT_EQ(requests.size(), 6);
    for (const RecordedRequest &request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/api/v4/projects/1/jobs");
        EXPECT_EQ(request.query, "page=2&per_page=100");
        EXPECT_EQ(request.header("cookie"), std::nullopt);
    }
    const RecordedRequest &hub = requests[0];
    EXPECT_EQ(hub.header("authorization"), "Bearer ghp_secret");
    EXPECT_EQ(hub.header("private-token"), std::nullopt);
    EXPECT_EQ(hub.header("x-github-api-version"), "2022-11-28");
    EXPECT_EQ(hub.header("user-agent"), "quorl");
    EXPECT_EQ(hub.header("accept"), "application/vnd.github+json");
    const RecordedRequest &lab = requests[1];
    EXPECT_EQ(lab.header("private-token"), "glpat-secret");
    EXPECT_EQ(lab.header("authorization"), std::nullopt);
    EXPECT_EQ(lab.header("x-github-api-version"), std::nullopt);
    EXPECT_NE(lab.header("user-agent"), "quorl");
    EXPECT_EQ(lab.header("accept"), "application/json");
    EXPECT_EQ(requests[2].header("accept"), "text/plain");
    const RecordedRequest &blob = requests[3];
    EXPECT_EQ(blob.header("authorization"), std::nullopt);
    EXPECT_EQ(blob.header("private-token"), std::nullopt);
    EXPECT_EQ(blob.header("x-github-api-version"), std::nullopt);
    EXPECT_NE(blob.header("user-agent"), "quorl");
    EXPECT_EQ(blob.header("accept"), "text/plain");
    EXPECT_EQ(requests[4].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[5].header("private-token"), std::nullopt);
}

TEST(HttpCiTransportHeaders, WritesSendTheirMethodAndJsonBody)
{
    LoopbackHttps server;
    server.enqueue(ScriptedAnswer::json(201, R"({"id":7})"));
    server.enqueue(ScriptedAnswer::json(204, {}));
    HttpCiTransport transport(optionsFor(server, CiProvider::github));
    Json body = Json::object();
    body["body"] = "Looks good \xe2\x9c\x85";
    body["event"] = "APPROVE";
    const Outcome posted =
        outcomeOf(transport.write(server.url(u"/repos/o/r/pulls/3/reviews"_s), u"t"_s, 8'388'608, u"POST"_s, body));
    ASSERT_TRUE(posted.response);
    EXPECT_EQ(posted.response->bytes, R"({"id":7})");
    const Outcome deleted =
        outcomeOf(transport.write(server.url(u"/repos/o/r/pulls/comments/4"_s), u"t"_s, 8'388'608, u"DELETE"_s, std::nullopt));
    ASSERT_TRUE(deleted.response);
    ASSERT_EQ(server.requests().size(), 2);
    const RecordedRequest &post = server.requests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body, "{\"body\":\"Looks good \xe2\x9c\x85\",\"event\":\"APPROVE\"}");
    EXPECT_EQ(post.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(server.requests()[1].method, "DELETE");
    EXPECT_EQ(server.requests()[1].header("content-type"), std::nullopt);
}

TEST(HttpCiTransportHeaders, RefusedBeforeAnyRequest)
{
    LoopbackHttps server;
    HttpCiTransport transport(optionsFor(server, CiProvider::gitlab));
    const QUrl url = server.url(u"/api/v4/x"_s);
    EXPECT_EQ(outcomeOf(transport.write(url, u"t"_s, apiCap, u"PATCH"_s, std::nullopt)).sentence(),
              u"Unsupported request method."_s);
    EXPECT_EQ(outcomeOf(transport.write(url, u"t"_s, apiCap, u"post"_s, std::nullopt)).sentence(),
              u"Unsupported request method."_s);
    Json broken = Json::object();
    broken["text"] = std::string("\xff\xfe");
    const Outcome unencodable = outcomeOf(transport.write(url, u"t"_s, apiCap, u"PUT"_s, broken));
    EXPECT_EQ(unencodable.sentence(),
              u"The write outcome is unknown. Refresh GitLab before retrying to avoid sending the same action twice."_s);
    EXPECT_EQ(outcomeOf(transport.get(QUrl(u"http://127.0.0.1:%1/api/v4/x"_s.arg(server.port())), u"t"_s, apiCap))
                  .sentence(),
              u"Cannot reach GitLab. Check your connection and HTTPS host, then refresh."_s);
    nothingMoreWithin(50ms);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpCiTransportHeaders, PagingHeadersAndCookies)
{
    struct Row {
        const char *name;
        HeaderList headers;
        std::optional<qint64> nextPage;
        std::optional<QString> link;
    };
    const QString link = uR"(<https://api.github.com/repositories/1/actions/runs?page=2>; rel="next", )"
                         uR"(<https://api.github.com/repositories/1/actions/runs?page=9>; rel="last")"_s;
    const Row rows[] = {
        {"GitLab pages", {{"X-Next-Page", "3"}, {"X-Page", "2"}, {"X-Total-Pages", "9"}}, 3, std::nullopt},
        {"last GitLab page", {{"x-next-page", ""}}, std::nullopt, std::nullopt},
        {"not a number", {{"x-next-page", "three"}}, std::nullopt, std::nullopt},
        {"negative", {{"x-next-page", "-1"}}, std::nullopt, std::nullopt},
        {"GitHub link", {{"Link", link.toLatin1()}}, std::nullopt, link},
        {"cookie offered", {{"Set-Cookie", "session=abc; Secure; HttpOnly"}}, std::nullopt, std::nullopt},
    };
    LoopbackHttps server;
    HttpCiTransport transport(optionsFor(server, CiProvider::gitlab));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedAnswer answer = ScriptedAnswer::json(200, "[]");
        answer.headers += row.headers;
        server.enqueue(std::move(answer));
        const Outcome outcome = outcomeOf(transport.get(server.url(u"/api/v4/projects/1/pipelines"_s), {}, apiCap));
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->nextPage, row.nextPage);
        EXPECT_EQ(outcome.response->link, row.link);
        EXPECT_EQ(outcome.response->location, std::nullopt);
    }
    for (const RecordedRequest &request : server.requests())
        EXPECT_EQ(request.header("cookie"), std::nullopt);
}

// --- Cancel and close -------------------------------------------------------------------------

TEST(HttpCiTransportCancel, ACallWaitingForItsAnswerFailsAsUnreachable)
{
    LoopbackHttps server;
    server.enqueue(ScriptedAnswer::never());
    server.enqueue(ScriptedAnswer::json(200, R"({"ok":true})"));
    HttpCiTransport transport(optionsFor(server, CiProvider::gitlab));
    QCoro::Task<CiResponse> waiting = transport.get(server.url(u"/api/v4/slow"_s), u"t"_s, apiCap);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(transport.pendingCount(), 1);
    transport.cancelPending();
    EXPECT_EQ(transport.generation(), 1);
    EXPECT_EQ(outcomeOf(std::move(waiting)).sentence(),
              u"Cannot reach GitLab. Check your connection and HTTPS host, then refresh."_s);
    EXPECT_EQ(transport.pendingCount(), 0);
    // Later calls work.
    const Outcome later = outcomeOf(transport.get(server.url(u"/api/v4/fast"_s), u"t"_s, apiCap));
    ASSERT_TRUE(later.response);
    EXPECT_EQ(later.response->bytes, R"({"ok":true})");
}

TEST(HttpCiTransportCancel, ACallStillOpeningItsConnectionIsCanceled)
{
    SilentLoopback silent;
    LoopbackHttps server;
    HttpCiTransport reader(optionsFor(server, CiProvider::github));
    QCoro::Task<CiResponse> read = reader.get(silent.url(u"/repos/o/r"_s), u"t"_s, apiCap);
    ASSERT_TRUE(waitUntil([&] { return silent.accepted() >= 1; }));
    reader.cancelPending();
    EXPECT_EQ(outcomeOf(std::move(read)).sentence(), u"Request canceled."_s);

    HttpCiTransport writer(optionsFor(server, CiProvider::github));
    QCoro::Task<CiResponse> write =
        writer.write(silent.url(u"/repos/o/r/merge"_s), u"t"_s, apiCap, u"PUT"_s, Json::object());
    ASSERT_TRUE(waitUntil([&] { return silent.accepted() >= 2; }));
    // The network thread's word that the write's connection is opening follows the connection.
    nothingMoreWithin(30ms);
    writer.cancelPending();
    const Outcome written = outcomeOf(std::move(write));
    EXPECT_EQ(written.sentence(), u"Request canceled."_s);
    EXPECT_FALSE(written.failure->outcomeUnknown);
}

TEST(HttpCiTransportCancel, AWriteNotSeenOpeningAConnectionHasAnUnknownOutcome)
{
    // Canceled at once, before the network thread reported anything: it may yet have gone out on a
    // connection that was already open.
    LoopbackHttps server;
    server.enqueue(ScriptedAnswer::never());
    HttpCiTransport transport(optionsFor(server, CiProvider::gitlab));
    QCoro::Task<CiResponse> write = transport.write(server.url(u"/api/v4/x"_s), u"t"_s, apiCap, u"POST"_s, Json::object());
    transport.cancelPending();
    const Outcome written = outcomeOf(std::move(write));
    ASSERT_TRUE(written.failure);
    EXPECT_TRUE(written.failure->outcomeUnknown);
}

TEST(HttpCiTransportCancel, CloseEndsEveryCallAndDropsConnections)
{
    LoopbackHttps server;
    server.enqueue(ScriptedAnswer::never());
    server.enqueue(ScriptedAnswer::text(200, bytesOf(1 << 20)).inPieces(4096, 100ms));
    HttpCiTransport transport(optionsFor(server, CiProvider::github));
    QCoro::Task<CiResponse> silentCall = transport.get(server.url(u"/a"_s), u"t"_s, apiCap);
    QCoro::Task<CiResponse> streaming = transport.get(server.url(u"/b"_s), u"t"_s, 64 * 1048576, false, CiFetch::artifact);
    ASSERT_TRUE(server.waitForRequests(2));
    ASSERT_EQ(server.openConnections(), 2);
    transport.close();
    EXPECT_TRUE(transport.isClosed());
    EXPECT_EQ(outcomeOf(std::move(silentCall)).sentence(),
              u"Cannot reach GitHub. Check your connection and HTTPS host, then refresh."_s);
    EXPECT_EQ(outcomeOf(std::move(streaming)).sentence(),
              u"Could not download the GitHub artifact. Check your connection, then retry."_s);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(outcomeOf(transport.get(server.url(u"/c"_s), u"t"_s, apiCap)).sentence(), u"Request canceled."_s);
    EXPECT_EQ(outcomeOf(transport.write(server.url(u"/c"_s), u"t"_s, apiCap, u"PATCH"_s, std::nullopt)).sentence(),
              u"Request canceled."_s);
    transport.close();
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(HttpCiTransportCancel, DestroyingTheTransportEndsItsCalls)
{
    LoopbackHttps server;
    server.enqueue(ScriptedAnswer::never());
    auto transport = std::make_unique<HttpCiTransport>(optionsFor(server, CiProvider::gitlab));
    QCoro::Task<CiResponse> call = transport->get(server.url(u"/a"_s), u"t"_s, apiCap);
    ASSERT_TRUE(server.waitForRequests(1));
    transport.reset();
    EXPECT_EQ(outcomeOf(std::move(call)).sentence(),
              u"Cannot reach GitLab. Check your connection and HTTPS host, then refresh."_s);
}

TEST(HttpCiTransportCancel, CallsRunSideBySide)
{
    LoopbackHttps server;
    server.on("GET", "/slow", ScriptedAnswer::json(200, R"("slow")").withDelay(200ms));
    server.on("GET", "/fast", ScriptedAnswer::json(200, R"("fast")"));
    HttpCiTransport transport(optionsFor(server, CiProvider::gitlab));
    QCoro::Task<CiResponse> slow = transport.get(server.url(u"/slow"_s), {}, apiCap);
    QCoro::Task<CiResponse> fast = transport.get(server.url(u"/fast"_s), {}, apiCap);
    EXPECT_EQ(transport.pendingCount(), 2);
    EXPECT_EQ(outcomeOf(std::move(fast)).response->bytes, R"("fast")");
    EXPECT_EQ(outcomeOf(std::move(slow)).response->bytes, R"("slow")");
}

// --- Proxies ----------------------------------------------------------------------------------

TEST(CiProxy, FromTheEnvironment)
{
    struct Row {
        const char *name;
        QList<std::pair<const char *, const char *>> variables;
        const char *url;
        QNetworkProxy::ProxyType type;
        const char *host;
        quint16 port;
    };
    using P = QNetworkProxy;
    const Row rows[] = {
        {"no variables", {}, "https://gitlab.example.com/api", P::NoProxy, "", 0},
        {"https proxy", {{"https_proxy", "http://proxy.corp:3128"}}, "https://gitlab.example.com/api", P::HttpProxy,
         "proxy.corp", 3128},
        {"upper-case name", {{"HTTPS_PROXY", "proxy.corp:8080"}}, "https://api.github.com/", P::HttpProxy, "proxy.corp",
         8080},
        {"lower case wins", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "https://x.example/",
         P::HttpProxy, "a", 1},
        {"http proxy is for http", {{"http_proxy", "http://proxy.corp:3128"}}, "https://gitlab.example.com/",
         P::NoProxy, "", 0},
        {"socks", {{"https_proxy", "socks5h://127.0.0.2:9050"}}, "https://gitlab.example.com/", P::Socks5Proxy,
         "127.0.0.2", 9050},
        {"loopback name", {{"https_proxy", "http://proxy:1"}}, "https://localhost:8443/", P::NoProxy, "", 0},
        {"loopback address", {{"https_proxy", "http://proxy:1"}}, "https://127.0.0.1:8443/", P::NoProxy, "", 0},
        {"loopback range", {{"https_proxy", "http://proxy:1"}}, "https://127.1.2.3/", P::NoProxy, "", 0},
        {"loopback IPv6", {{"https_proxy", "http://proxy:1"}}, "https://[::1]:8443/", P::NoProxy, "", 0},
        {"no_proxy host", {{"https_proxy", "http://proxy:1"}, {"no_proxy", "gitlab.example.com"}},
         "https://gitlab.example.com/", P::NoProxy, "", 0},
        {"no_proxy domain", {{"https_proxy", "http://proxy:1"}, {"no_proxy", "other, .example.com"}},
         "https://gitlab.example.com/", P::NoProxy, "", 0},
        {"no_proxy bare domain covers subdomains", {{"https_proxy", "http://proxy:1"}, {"NO_PROXY", "example.com"}},
         "https://git.example.com/", P::NoProxy, "", 0},
        {"no_proxy is not a substring match", {{"https_proxy", "http://proxy:1"}, {"no_proxy", "ample.com"}},
         "https://example.com/", P::HttpProxy, "proxy", 1},
        {"no_proxy star", {{"https_proxy", "http://proxy:1"}, {"no_proxy", "*"}}, "https://example.com/", P::NoProxy,
         "", 0},
        {"no_proxy port", {{"https_proxy", "http://proxy:1"}, {"no_proxy", "example.com:8443"}},
         "https://example.com/", P::HttpProxy, "proxy", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment environment;
        for (const auto &[name, value] : row.variables)
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        const QNetworkProxy proxy = ciProxyFor(QUrl(QString::fromLatin1(row.url)), environment);
        EXPECT_EQ(proxy.type(), row.type);
        if (row.type != P::NoProxy) {
            EXPECT_EQ(proxy.hostName(), QString::fromLatin1(row.host));
            EXPECT_EQ(proxy.port(), row.port);
        }
    }
    QProcessEnvironment withUser;
    withUser.insert(u"https_proxy"_s, u"http://me:p%40ss@proxy:3128"_s);
    const QNetworkProxy proxy = ciProxyFor(QUrl(u"https://gitlab.example.com/"_s), withUser);
    EXPECT_EQ(proxy.user(), u"me"_s);
    EXPECT_EQ(proxy.password(), u"p@ss"_s);
}

// A proxy on loopback that tunnels every CONNECT to one local port, recording what it was asked.
class TunnelProxy : public QObject {
public:
    explicit TunnelProxy(quint16 target) : _target(target)
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = _server.nextPendingConnection())
                tunnel(client);
        });
        if (!_server.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("the tunnel proxy could not listen");
    }
    quint16 port() const { return _server.serverPort(); }
    QList<QByteArray> connects;

private:
    void tunnel(QTcpSocket *client)
    {
        client->setParent(this);
        auto *upstream = new QTcpSocket(client);
        // What the client sent before the tunnel was up: its CONNECT head, then anything early.
        auto early = std::make_shared<QByteArray>();
        auto asked = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, early, asked] {
            *early += client->readAll();
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(*early);
                early->clear();
                return;
            }
            if (*asked)
                return;
            const qsizetype end = early->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            *asked = true;
            connects.append(early->left(early->indexOf("\r\n")));
            early->remove(0, end + 4);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                upstream->write(*early);
                early->clear();
            });
            upstream->connectToHost(QHostAddress::LocalHost, _target);
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    }

    QTcpServer _server;
    quint16 _target;
};

TEST(CiProxy, RequestsGoThroughTheEnvironmentsProxyAndLoopbackGoesDirect)
{
    LoopbackHttps server(QStringList{u"api.github.com"_s});
    server.on("GET", "/repos/o/r", ScriptedAnswer::json(200, R"({"id":1})"));
    TunnelProxy proxy(server.port());
    HttpCiTransportOptions options = optionsFor(server, CiProvider::github);
    options.environment->insert(u"https_proxy"_s, u"http://127.0.0.1:%1"_s.arg(proxy.port()));
    HttpCiTransport transport(options);

    // The public API host is reached by name through the proxy; nothing is looked up here.
    const Outcome remote = outcomeOf(transport.get(QUrl(u"https://api.github.com/repos/o/r"_s), u"t"_s, apiCap));
    ASSERT_TRUE(remote.response) << remote.sentence().toStdString();
    EXPECT_EQ(remote.response->bytes, R"({"id":1})");
    ASSERT_EQ(proxy.connects.size(), 1);
    EXPECT_EQ(proxy.connects[0], "CONNECT api.github.com:443 HTTP/1.1");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("x-github-api-version"), "2026-03-10");

    // Loopback addresses never go through it.
    const Outcome local = outcomeOf(transport.get(server.url(u"/repos/o/r"_s), u"t"_s, apiCap));
    ASSERT_TRUE(local.response);
    EXPECT_EQ(proxy.connects.size(), 1);
    EXPECT_EQ(server.requests()[1].header("x-github-api-version"), "2022-11-28");
}

}  // namespace
