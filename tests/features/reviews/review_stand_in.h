/*
 * Scripts a loopback HTTPS server with the GitLab answers a review needs, and builds the hooks
 * that make real readers and services talk to it. LabStandIn fills the routes in its constructor,
 * account() names that server as its host, and hooks() passes on the certificate it has to be
 * trusted by. The requests are kept by the server, and count() looks through them afterwards. The
 * server is a member, so a LabStandIn has to live as long as anything still sends requests to it.
 */
#pragma once

// A loopback stand-in of GitLab as the review panel reads it: the account check, one merge request
// with its diffs and discussions, and the writes of a review. Answers come from tests/fixtures/reviews.

#include "core/ci/ci_reader_factory.h"
#include "core/git/account_profile.h"
#include "core/reviews/review_service.h"
#include "core/storage/json.h"
#include "features/reviews/bloc/review_panel_bloc.h"
#include "support/loopback_https.h"
#include "support/test_environment.h"

#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace quorl::test {

inline const QString reviewToken = QStringLiteral("glpat-Rev1ewT0kenValue");
inline const QString reviewAccountId = QStringLiteral("account-review");

// A file that cannot be opened marks the test as failed but does not stop it: parseJson then gets
// the empty bytes that readAll returns.
inline Json reviewFixture(const char *name)
{
    QFile file(test::fixturesFolder() + QStringLiteral("/reviews/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return parseJson(file.readAll());
}

// GitLab as the review service and the account check read it.
struct LabStandIn {
    LoopbackHttps api;
    // The 12 has to equal the id answered for group%2Frepo below, since the routes under the
    // project use it.
    QByteArray request = "/api/v4/projects/12/merge_requests/7";

    // routeWrites false: the writes take the queued answers in turn.
    explicit LabStandIn(bool routeWrites = true)
    {
        api.on("GET", "/api/v4/user", ScriptedAnswer::json(200, R"({"id":5,"username":"lab-user"})"));
        // The slash of group/repo is percent-encoded because GitLab takes the whole project path
        // as one path segment.
        api.on("GET", "/api/v4/projects/group%2Frepo",
               ScriptedAnswer::json(200, R"({"id":12,"path_with_namespace":"group/repo"})"));
        api.on("GET", "/api/v4/projects/12/pipelines", ScriptedAnswer::json(200, "[]"));
        // The list holds the same fixture as the single request, so both views of it agree.
        Json list = Json::array();
        list.push_back(reviewFixture("gitlab_merge_request.json"));
        api.on("GET", "/api/v4/projects/12/merge_requests", ScriptedAnswer::json(200, dumpJson(list)));
        api.on("GET", request, ScriptedAnswer::json(200, dumpJson(reviewFixture("gitlab_merge_request.json"))));
        api.on("GET", request + "/diffs", ScriptedAnswer::json(200, dumpJson(reviewFixture("gitlab_diffs.json"))));
        api.on("GET", request + "/discussions",
               ScriptedAnswer::json(200, dumpJson(reviewFixture("gitlab_discussions.json"))));
        if (!routeWrites)
            return;
        api.on("POST", request + "/discussions", ScriptedAnswer::json(201, R"({"id":"d-77","notes":[]})"));
        api.on("POST", request + "/notes", ScriptedAnswer::json(201, R"({"id":301})"));
    }

    // The GitLab account of the stand-in's user.
    AccountProfile account() const
    {
        AccountProfile profile;
        profile.id = reviewAccountId;
        profile.label = QStringLiteral("GitLab @lab-user");
        profile.provider = AccountProvider::gitlab;
        profile.login = QStringLiteral("lab-user");
        profile.host = api.origin().mid(8);
        // Equals the id that the /api/v4/user route answers.
        profile.verifiedUserId = QStringLiteral("5");
        return profile;
    }

    // Counts exact matches of both method and path.
    qsizetype count(const QByteArray &method, const QByteArray &path) const
    {
        qsizetype n = 0;
        for (const RecordedRequest &recorded : api.requests())
            n += recorded.method == method && recorded.path == path ? 1 : 0;
        return n;
    }

    ReviewPanelHooks hooks() const
    {
        ReviewPanelHooks hooks;
        // Copied into both lambdas, so the hooks hold no pointer to this object.
        const QList<QSslCertificate> authority = api.caCertificates();
        hooks.readerFactory = [authority](CiProvider provider, QString host, QString value) {
            CiReaderOptions options;
            options.transport.extraCaCertificates = authority;
            // A default QProcessEnvironment is empty, so proxy variables of the machine running
            // the test are not handed on.
            options.transport.environment = QProcessEnvironment();
            return makeCiReader(provider, host, std::move(value), options);
        };
        hooks.serviceFactory = [authority](CiIdentity identity, QString value) {
            ReviewServiceOptions options;
            options.transport.extraCaCertificates = authority;
            options.transport.environment = QProcessEnvironment();
            return std::make_unique<ReviewService>(std::move(identity), std::move(value), std::move(options));
        };
        return hooks;
    }
};

}  // namespace quorl::test
