/*
 * Pairs a real ReviewService with a loopback HTTPS server, so a test scripts the answers, runs
 * calls and then looks at the requests the server recorded. ReviewStage derives identity, paths
 * and request number from one provider value, so the same test body can run against both API
 * shapes. A test scripts its answers first, for instance through serveDetail(), then calls
 * service(), which builds the service on first use. outcomeOf() runs a coroutine task to its end
 * and turns a thrown CiFailure into a value to compare.
 */
#pragma once

// A review service talking to a loopback stand-in of GitHub or GitLab, with answers read from
// tests/fixtures/reviews.

#include "core/ci/ci_failure.h"
#include "core/reviews/review_service.h"
#include "core/storage/json.h"
#include "support/loopback_https.h"
#include "support/run_task.h"
#include "support/test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quorl::test {

inline constexpr CiProvider hub = CiProvider::github;
inline constexpr CiProvider lab = CiProvider::gitlab;

inline const QString headSha = QStringLiteral("c0ffee1234567890abcdef1234567890abcdef12");
inline const QString startSha = QStringLiteral("5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
inline const QString mergeBaseSha = QStringLiteral("b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0");

inline Json fixture(const char *name)
{
    QFile file(test::fixturesFolder() + QStringLiteral("/reviews/") + QString::fromLatin1(name));
    // ADD_FAILURE() records the failure and carries on, so parseJson() then gets empty bytes and
    // throws, because an empty text is not valid JSON.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return parseJson(file.readAll());
}

inline QByteArray bodyOf(const Json &value) { return dumpJson(value); }

inline ScriptedAnswer answer(const Json &value, int status = 200) { return ScriptedAnswer::json(status, bodyOf(value)); }

// The outcome of a call: its value or its CiFailure.
template<typename T>
struct Outcome {
    // outcomeOf() fills exactly one of the two: value when the task returned, failure when it
    // threw a CiFailure.
    std::optional<T> value;
    std::optional<CiFailure> failure;

    QString sentence() const { return failure ? failure->message : QStringLiteral("succeeded"); }
};

template<typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    using namespace std::chrono_literals;
    try {
        return {runTask(std::move(task), 20s), std::nullopt};
    } catch (const CiFailure &failure) {
        return {std::nullopt, failure};
    }
}

template<>
struct Outcome<void> {
    // A task without a result has nothing to store, so true stands for success and tests can check
    // value in the same way as for other types.
    std::optional<bool> value;
    std::optional<CiFailure> failure;

    QString sentence() const { return failure ? failure->message : QStringLiteral("succeeded"); }
};

// A full specialisation is an ordinary function, so it needs its own inline to be defined in a
// header that several sources include.
template<>
inline Outcome<void> outcomeOf(QCoro::Task<void> task)
{
    using namespace std::chrono_literals;
    try {
        runTask(std::move(task), 20s);
        return {true, std::nullopt};
    } catch (const CiFailure &failure) {
        return {std::nullopt, failure};
    }
}

class ReviewStage {
public:
    explicit ReviewStage(CiProvider provider) : provider(provider) {}

    CiIdentity identity() const
    {
        if (provider == CiProvider::github) {
            return CiIdentity{server.origin(), QStringLiteral("1"), QStringLiteral("octocat"), QStringLiteral("1296269"),
                              QStringLiteral("octo/repo"), provider, ciCapabilitiesOf(provider)};
        }
        return CiIdentity{server.origin(), QStringLiteral("5"), QStringLiteral("lab-user"), QStringLiteral("12"),
                          QStringLiteral("group/repo"), provider, ciCapabilitiesOf(provider)};
    }

    ReviewService &service()
    {
        if (!_service) {
            ReviewServiceOptions options;
            options.transport.extraCaCertificates = server.caCertificates();
            options.transport.environment = QProcessEnvironment();
            // The clock reads now at each call, so a test can set or move the time after the
            // service exists. While now is empty the real time counts.
            options.clock = [this] { return now ? *now : nowMicros(); };
            _service = std::make_unique<ReviewService>(identity(), QStringLiteral("secret-token"), std::move(options));
        }
        return *_service;
    }

    // The next service() call builds a new one, while the server keeps its scripted answers and
    // recorded requests.
    void dropService() { _service.reset(); }

    // The project's API path: /api/v3/repos/octo/repo or /api/v4/projects/12.
    QByteArray project() const
    {
        return provider == CiProvider::github ? QByteArrayLiteral("/api/v3/repos/octo/repo")
                                              : QByteArrayLiteral("/api/v4/projects/12");
    }
    // The requests' API path.
    QByteArray requests() const { return project() + (provider == CiProvider::github ? "/pulls" : "/merge_requests"); }
    QByteArray request() const { return requests() + (provider == CiProvider::github ? "/42" : "/7"); }

    // The request's detail answers (GitHub: the pull and the comparison).
    void serveDetail(const Json &pull)
    {
        server.on("GET", request(), answer(pull));
        if (provider == CiProvider::github) {
            // A side that is absent or has no text sha yields empty bytes. With base sha a1 and
            // head sha b2 the scripted path ends in /compare/a1...b2.
            const auto sha = [&](const char *side) {
                const Json *value = jsonMember(pull, side) ? jsonMember(*jsonMember(pull, side), "sha") : nullptr;
                return value && value->is_string() ? QByteArray::fromStdString(value->get<std::string>()) : QByteArray();
            };
            server.on("GET", project() + "/compare/" + sha("base") + "..." + sha("head"),
                      answer(fixture("github_compare.json")));
        }
    }
    void serveDetail() { serveDetail(detailJson()); }

    Json detailJson() const
    {
        return fixture(provider == CiProvider::github ? "github_pull.json" : "gitlab_merge_request.json");
    }

    // The request as the detail read gives it.
    ReviewRequest reviewed()
    {
        // The answers must be in place before detail() sends its requests; 42 and 7 match the
        // numbers in request().
        serveDetail();
        ReviewRequest request = runTask(service().detail(provider == CiProvider::github ? QStringLiteral("42")
                                                                                        : QStringLiteral("7")));
        return request;
    }

    qsizetype count(const QByteArray &method, const QByteArray &path) const
    {
        qsizetype n = 0;
        for (const RecordedRequest &recorded : server.requests())
            n += recorded.method == method && recorded.path == path ? 1 : 0;
        return n;
    }
    // The body of the last request with that method, compact.
    QByteArray sent(const QByteArray &method) const
    {
        const std::optional<RecordedRequest> found = last(method);
        return found ? dumpJson(parseJson(found->body)) : QByteArray("none");
    }
    qsizetype writes() const
    {
        qsizetype n = 0;
        for (const RecordedRequest &recorded : server.requests())
            n += recorded.method != "GET" ? 1 : 0;
        return n;
    }
    std::optional<RecordedRequest> last(const QByteArray &method) const
    {
        // The signed index starts at -1 when nothing was recorded, so the loop is skipped and
        // nothing is returned.
        for (qsizetype i = server.requests().size() - 1; i >= 0; --i) {
            if (server.requests()[i].method == method)
                return server.requests()[i];
        }
        return std::nullopt;
    }

    CiProvider provider;
    LoopbackHttps server;
    std::optional<Micros> now;

private:
    // Declared after server and now, so it is destroyed before them; its clock reads now through
    // this.
    std::unique_ptr<ReviewService> _service;
};

}  // namespace quorl::test
