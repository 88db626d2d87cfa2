#pragma once

// A CI reader talking to loopback stand-ins of GitHub or GitLab: the API host, and a second host
// for the signed download links. Answers come from tests/fixtures/ci, with the documentation's
// example host replaced by the stand-in's origin.

#include "core/ci/ci_failure.h"
#include "core/ci/github_actions_reader.h"
#include "core/ci/gitlab_ci_reader.h"
#include "core/storage/json.h"
#include "support/loopback_https.h"
#include "support/run_task.h"
#include "support/test_environment.h"

#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quorl::test {

inline const QString readerToken = QStringLiteral("ghp_S3cr3tT0kenValue42");

// The text of tests/fixtures/ci/<name>, the example hosts replaced by origin.
inline QByteArray readerFixtureText(const char *name, const QString &origin)
{
    QFile file(test::fixturesFolder() + QStringLiteral("/ci/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    QByteArray text = file.readAll();
    text.replace("https://gitlab.example.com", origin.toUtf8());
    return text;
}

inline Json readerFixture(const char *name, const QString &origin) { return parseJson(readerFixtureText(name, origin)); }

// The outcome of a reader call: its value or its CiFailure.
template<typename T>
struct ReaderOutcome {
    std::optional<T> value;
    std::optional<CiFailure> failure;

    QString sentence() const { return failure ? failure->message : QStringLiteral("succeeded"); }
};

template<typename T>
ReaderOutcome<T> readerOutcome(QCoro::Task<T> task)
{
    using namespace std::chrono_literals;
    try {
        return {runTask(std::move(task), 15s), std::nullopt};
    } catch (const CiFailure &failure) {
        return {std::nullopt, failure};
    }
}

inline QString queryItem(const RecordedRequest &request, const QString &name)
{
    return QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(name, QUrl::FullyDecoded);
}

// name=value pairs of a request's query, in order, joined by "&", decoded.
inline QString queryText(const RecordedRequest &request)
{
    QStringList parts;
    for (const auto &[name, value] : QUrlQuery(QString::fromUtf8(request.query)).queryItems(QUrl::FullyDecoded))
        parts.append(name + u'=' + value);
    return parts.join(u'&');
}

// Everything a request carried, as one text to search for a secret.
inline QByteArray wholeRequest(const RecordedRequest &request)
{
    QByteArray text = request.method + ' ' + request.path + '?' + request.query + '\n';
    for (const auto &[name, value] : request.headers)
        text += name + ": " + value + '\n';
    return text + request.body;
}

class ReaderStage {
public:
    CiReaderOptions options()
    {
        CiReaderOptions options;
        options.transport.extraCaCertificates = api.caCertificates();
        options.transport.environment = QProcessEnvironment();
        options.clock = [this] { return now ? *now : nowMicros(); };
        return options;
    }

    GitHubReader &hub()
    {
        if (!_hub)
            _hub = std::make_unique<GitHubReader>(api.origin(), readerToken, options());
        return *_hub;
    }

    GitLabReader &lab()
    {
        if (!_lab)
            _lab = std::make_unique<GitLabReader>(api.origin(), readerToken, options());
        return *_lab;
    }

    void dropReaders()
    {
        _hub.reset();
        _lab.reset();
    }

    QByteArray fixtureText(const char *name) const { return readerFixtureText(name, api.origin()); }
    Json fixture(const char *name) const { return readerFixture(name, api.origin()); }
    ScriptedAnswer answer(const char *name) const { return ScriptedAnswer::json(200, fixtureText(name)); }
    static ScriptedAnswer answer(const Json &value) { return ScriptedAnswer::json(200, dumpJson(value)); }

    // The GitHub stand-in knows octocat and octocat/Hello-World, and verify has read them.
    void verifiedHub()
    {
        api.on("GET", "/api/v3/user", answer("github/user.json"));
        api.on("GET", "/api/v3/repos/octocat/Hello-World", answer("github/repository.json"));
        api.on("GET", "/api/v3/repos/octocat/Hello-World/actions/runs", answer("github/runs.json"));
        const auto identity = readerOutcome(hub().verify(hubRemote(), std::nullopt));
        ASSERT_TRUE(identity.value) << identity.sentence().toStdString();
        _verifiedRequests = api.requests().size();
    }

    CiRemote hubRemote() const { return CiRemote{api.origin(), QStringLiteral("octocat/Hello-World"), CiProvider::github}; }
    CiRemote labRemote() const { return CiRemote{api.origin(), QStringLiteral("group/sub/repo"), CiProvider::gitlab}; }

    // The requests after verification.
    QList<RecordedRequest> later() const { return api.requests().mid(_verifiedRequests); }

    LoopbackHttps api;
    // Another origin, for the signed links of logs and archives.
    LoopbackHttps downloads;
    std::optional<Micros> now;

private:
    std::unique_ptr<GitHubReader> _hub;
    std::unique_ptr<GitLabReader> _lab;
    qsizetype _verifiedRequests = 0;
};

}  // namespace quorl::test
