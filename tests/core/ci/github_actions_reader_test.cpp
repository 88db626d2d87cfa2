/*
 * Runs a GitHub CI reader against two scripted hosts, one playing the API and one the signed
 * downloads, and checks the values it returns, the sentences it fails with and the requests it
 * sent. Repository calls need a verified reader, so tests of them usually start with
 * verifiedHub(), then script a path, run the call through readerOutcome() and look at its value or
 * failure. The stage carries the shared state: later() holds the API requests made since
 * verifiedHub(), while api.requests() also counts those of verification. Input that must be
 * refused early is checked by comparing request counts. The token has to reach the API host and
 * must not appear in what the download host receives.
 */
#include "ci_reader_stage.h"
#include "core/ci/ci_reader_factory.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quorl::test::github_reader_tests {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The path is kept as bytes because recorded request paths are compared as bytes. Tests append to
// it for one run, its attempts and artifacts, and cut its last five characters, "/runs", to reach
// the sibling workflows path.
const QByteArray runsPath = "/api/v3/repos/octocat/Hello-World/actions/runs";
// Identifiers are text throughout the reader's interface, although GitHub sends them as JSON
// numbers. This one must equal the id in the verified repository's answer, or the calls below are
// refused before any request.
const QString repositoryId = u"1296269"_s;
const QString runId = u"30433642"_s;
const QString jobId = u"399444496"_s;

// Builds one entry of a Link header; callers join several with ", ". For page 2 and "next" it
// gives <origin/api/v3/repositories/1296269/actions/runs?per_page=30&page=2>; rel="next". The link
// names the repository by id while requests use owner/name, so the reader cannot expect a link to
// repeat its own path.
QByteArray pageLink(const QString &origin, int page, const char *rel)
{
    return '<' + origin.toUtf8() + "/api/v3/repositories/1296269/actions/runs?per_page=30&page=" + QByteArray::number(page)
           + ">; rel=\"" + rel + '"';
}

// --- Verification -----------------------------------------------------------------------------

TEST(GitHubReaderVerify, ReadsTheUserTheRepositoryAndAFirstPageOfRuns)
{
    // verifiedHub() already runs one verification and leaves its answers scripted, so verify() can
    // be called again here and later() shows just the second round.
    ReaderStage stage;
    stage.verifiedHub();
    const auto identity = readerOutcome(stage.hub().verify(stage.hubRemote(), u"1"_s));
    ASSERT_TRUE(identity.value) << identity.sentence().toStdString();
    EXPECT_EQ(*identity.value, (CiIdentity{stage.api.origin(), u"1"_s, u"octocat"_s, repositoryId,
                                           u"octocat/Hello-World"_s, CiProvider::github,
                                           ciCapabilitiesOf(CiProvider::github)}));
    // Verification also stores the repository id in the reader. Later calls are checked against
    // that stored id.
    EXPECT_EQ(stage.hub().repositoryId(), repositoryId);

    // The order matters: the account is settled before the repository is read, and the runs
    // request comes last to prove that Actions can be read with this token.
    const QList<RecordedRequest> requests = stage.later();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].path, "/api/v3/user");
    EXPECT_EQ(requests[1].path, "/api/v3/repos/octocat/Hello-World");
    EXPECT_EQ(requests[2].path, runsPath);
    EXPECT_EQ(queryText(requests[2]), u"page=1&per_page=30"_s);
    for (const RecordedRequest &request : requests) {
        EXPECT_EQ(request.header("authorization"), "Bearer " + readerToken.toUtf8());
        // A host other than the public one is an Enterprise Server.
        EXPECT_EQ(request.header("x-github-api-version"), "2022-11-28");
        EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
    }
}

// Each row spoils one input of verify() and states how far it may get. The request count is the
// real check of order: 0 means the remote was refused locally, 1 that the user answer stopped it,
// 2 that the repository answer did, and 3 that the runs request was still sent.
TEST(GitHubReaderVerify, RefusesRemotesAccountsAndRepositoriesThatDoNotFit)
{
    struct Row {
        const char *name;
        CiProvider provider;
        const char *host;  // empty: the stand-in
        const char *project;
        // Without a value, any account is accepted. With "2" against the scripted user id 1,
        // verification stops after the first request and asks for a new connection.
        std::optional<QString> expectedUser;
        const char *user;        // body of /user
        const char *repository;  // body of the repository
        int runsStatus;
        const char *sentence;
        // Counts every API request of the row, since no verifiedHub() call comes before it. A
        // missing login is reported after all three requests, whereas a user id of 0 fails right
        // after the first.
        qsizetype requests;
        bool reconnect;
    };
    const char *user = R"({"login":"octocat","id":1})";
    const char *repository = R"({"id":1296269,"full_name":"octocat/Hello-World"})";
    const Row rows[] = {
        {"a GitLab remote", CiProvider::gitlab, "", "octocat/Hello-World", {}, user, repository, 200,
         "Enter a GitHub host and owner/repository path.", 0, false},
        {"another host", CiProvider::github, "https://ghe.example", "octocat/Hello-World", {}, user, repository, 200,
         "Enter a GitHub host and owner/repository path.", 0, false},
        {"three segments", CiProvider::github, "", "octocat/Hello-World/x", {}, user, repository, 200,
         "Enter a GitHub host and owner/repository path.", 0, false},
        {"another account", CiProvider::github, "", "octocat/Hello-World", u"2"_s, user, repository, 200,
         "This token belongs to a different account. Add a new connection.", 1, true},
        {"a user id of 0", CiProvider::github, "", "octocat/Hello-World", {}, R"({"login":"octocat","id":0})",
         repository, 200, "Invalid GitHub identifier.", 1, false},
        {"a user without login", CiProvider::github, "", "octocat/Hello-World", {}, R"({"id":1})", repository, 200,
         "GitHub returned an unsupported response. Open GitHub for details.", 3, false},
        {"a full name of one segment", CiProvider::github, "", "octocat/Hello-World", {}, user,
         R"({"id":1296269,"full_name":"Hello-World"})", 200, "GitHub returned an invalid repository.", 2, false},
        {"a full name with a dot segment", CiProvider::github, "", "octocat/Hello-World", {}, user,
         R"({"id":1296269,"full_name":"octocat/.."})", 200, "GitHub returned an invalid repository.", 2, false},
        {"Actions not readable", CiProvider::github, "", "octocat/Hello-World", {}, user, repository, 404,
         "Unavailable: removed, no access, or not created yet. Open GitHub for details.", 3, false},
    };
    for (const Row &row : rows) {
        // A new stage for every row keeps the request count and the reader's verified state from
        // carrying over.
        ReaderStage stage;
        stage.api.on("GET", "/api/v3/user", ScriptedAnswer::json(200, row.user));
        stage.api.on("GET", "/api/v3/repos/octocat/Hello-World", ScriptedAnswer::json(200, row.repository));
        stage.api.on("GET", runsPath, ScriptedAnswer::json(row.runsStatus, R"({"total_count":0,"workflow_runs":[]})"));
        // The stage's origin is known only at run time, so the table leaves the host empty and it
        // is filled in here. The row with its own host then differs from the host the reader was
        // made for.
        const QString host = *row.host ? QString::fromLatin1(row.host) : stage.api.origin();
        const auto identity = readerOutcome(
            stage.hub().verify(CiRemote{host, QString::fromLatin1(row.project), row.provider}, row.expectedUser));
        EXPECT_EQ(identity.sentence(), QString::fromLatin1(row.sentence)) << row.name;
        EXPECT_EQ(identity.failure && identity.failure->reconnect, row.reconnect) << row.name;
        EXPECT_EQ(stage.api.requests().size(), row.requests) << row.name;
    }
}

// These hosts cannot be scripted, so the readers are built directly instead of through a stage.
TEST(GitHubReaderVerify, RefusesTheApiHostAndDataResidencyBeforeAnyRequest)
{
    // Neither host is reached: the reader refuses them before its transport is asked.
    const struct {
        const char *host;
        const char *sentence;
    } rows[] = {
        {"api.github.com", "Enter github.com as the GitHub host, not its API host api.github.com."},
        {"octo.ghe.com", "GitHub Enterprise Cloud with data residency is not supported yet."},
    };
    for (const auto &row : rows) {
        GitHubReader reader(QString::fromLatin1(row.host), readerToken);
        // The remote repeats the reader's own host, so a row cannot fail merely because the two
        // differ; the refusal has to come from the host itself.
        const auto identity = readerOutcome(
            reader.verify(CiRemote{reader.host(), u"octocat/Hello-World"_s, CiProvider::github}, std::nullopt));
        EXPECT_EQ(identity.sentence(), QString::fromLatin1(row.sentence)) << row.host;
    }
}

// --- Runs -------------------------------------------------------------------------------------

TEST(GitHubReaderRuns, PagesThroughThreeLinkedPages)
{
    // The reader does not walk the pages by itself: each runs() call fetches one page and reports
    // the number of the next, which the caller passes back in.
    ReaderStage stage;
    stage.verifiedHub();
    const QString origin = stage.api.origin();
    const Json runs = stage.fixture("github/runs.json");
    for (int page = 1; page <= 3; ++page) {
        // Pages 1 and 2 carry "next" and "last", page 3 only "first" and "prev". On page 1 the
        // header names page 2 as next and page 3 as last, so taking the wrong entry would show up
        // as 3 instead of 2.
        QByteArray link = page < 3 ? pageLink(origin, page + 1, "next") + ", " + pageLink(origin, 3, "last")
                                   : pageLink(origin, 1, "first") + ", " + pageLink(origin, 2, "prev");
        stage.api.on("GET", runsPath, ScriptedAnswer::json(200, dumpJson(runs)).withHeader("Link", link));
        const auto result = readerOutcome(stage.hub().runs(repositoryId, page));
        ASSERT_TRUE(result.value) << page << ": " << result.sentence().toStdString();
        EXPECT_EQ(result.value->next, page < 3 ? std::optional<qint64>(page + 1) : std::nullopt) << page;
        EXPECT_EQ(queryItem(stage.later().back(), u"page"_s), QString::number(page));
        ASSERT_EQ(result.value->items.size(), 2);
    }
    // Three calls, three requests: a "next" link is reported and not followed in advance.
    EXPECT_EQ(stage.later().size(), 3);

    // Scripting a path again takes over from its earlier answer. This one has no Link header,
    // which must also mean that no page follows.
    stage.api.on("GET", runsPath, stage.answer("github/runs.json"));
    const auto first = readerOutcome(stage.hub().runs(repositoryId));
    ASSERT_TRUE(first.value);
    // Compared as a whole, so a field filled from the wrong JSON key is noticed too. The last
    // value is the attempt, here 2, which the tests of single runs and jobs rely on.
    CiRun built{runId,
                u"main"_s,
                u"acb5820ced9479c074f688cc328bf03f341a511d"_s,
                u"push"_s,
                u"https://github.com/octocat/Hello-World/actions/runs/30433642"_s,
                u"Build"_s,
                CiStatus::passed,
                std::nullopt,
                std::nullopt,
                2};
    EXPECT_EQ(first.value->items[0], built);
    // No head branch, no name: "Detached" and the display title.
    CiRun nightly{u"30433643"_s, u"Detached"_s, u"0000000000000000000000000000000000000abc"_s, u"schedule"_s, {},
                  u"Nightly"_s, CiStatus::running, std::nullopt, std::nullopt, 1};
    EXPECT_EQ(first.value->items[1], nightly);
    EXPECT_EQ(first.value->next, std::nullopt);
}

// A link is used just for its page number, and just when it points at the API's own scheme, host
// and port without user information. The page must also be greater than the one asked for,
// otherwise a caller following "next" could loop. A link that breaks a rule is passed over and the
// page of runs still succeeds.
TEST(GitHubReaderRuns, TakesTheNextPageOnlyFromALinkOnTheApiOrigin)
{
    ReaderStage stage;
    stage.verifiedHub();
    const QByteArray origin = stage.api.origin().toUtf8();
    const QByteArray path = "/api/v3/repositories/1296269/actions/runs";
    struct Row {
        const char *name;
        QByteArray link;
        std::optional<qint64> next;
    };
    const Row rows[] = {
        {"next", '<' + origin + path + "?page=3>; rel=\"next\"", 3},
        {"next after last", '<' + origin + path + "?page=9>; rel=\"last\", <" + origin + path + "?page=3>; rel=\"next\"", 3},
        {"another origin", "<https://127.0.0.2:1" + path + "?page=3>; rel=\"next\"", std::nullopt},
        {"another port", "<https://127.0.0.1:1" + path + "?page=3>; rel=\"next\"", std::nullopt},
        {"user information", "<https://user@" + origin.mid(8) + path + "?page=3>; rel=\"next\"", std::nullopt},
        {"the current page", '<' + origin + path + "?page=2>; rel=\"next\"", std::nullopt},
        {"an earlier page", '<' + origin + path + "?page=1>; rel=\"next\"", std::nullopt},
        {"no page", '<' + origin + path + "?per_page=30>; rel=\"next\"", std::nullopt},
        {"a page that is no number", '<' + origin + path + "?page=3a>; rel=\"next\"", std::nullopt},
        {"rel written in capitals", '<' + origin + path + "?page=3>; rel=\"Next\"", std::nullopt},
        {"a bad first next, a good second", '<' + origin + path + "?page=1>; rel=\"next\", <" + origin + path
                                                + "?page=4>; rel=\"next\"",
         4},
    };
    for (const Row &row : rows) {
        stage.api.on("GET", runsPath,
                     ScriptedAnswer::json(200, R"({"total_count":0,"workflow_runs":[]})").withHeader("Link", row.link));
        // The current page is an argument because the reader needs it to judge whether a link
        // leads forward.
        const auto result = readerOutcome(stage.hub().runs(repositoryId, 2));
        ASSERT_TRUE(result.value) << row.name << ": " << result.sentence().toStdString();
        EXPECT_EQ(result.value->next, row.next) << row.name;
    }
}

// A workflow filter changes the path, while the other filters go into the query. Values that
// cannot be complete are refused before a request is made.
TEST(GitHubReaderRuns, SendsTheFiltersInOrderAndRefusesPartialOnes)
{
    ReaderStage stage;
    stage.verifiedHub();
    // The capital letters are deliberate: the SHA is accepted in either case and sent on exactly
    // as given.
    const QString sha = u"ACB5820ced9479c074f688cc328bf03f341a511d"_s;
    // Cutting "/runs" leaves ".../actions". The workflow name becomes one path segment, so its
    // space must be sent as %20.
    stage.api.on("GET", runsPath.chopped(5) + "/workflows/build%20all.yml/runs", stage.answer("github/runs.json"));
    const auto filtered = readerOutcome(stage.hub().filteredRuns(
        repositoryId, CiRunFilters{u"mona lisa"_s, u"push"_s, u"build all.yml"_s}, 2, u"feature/x"_s, sha, u"failure"_s));
    ASSERT_TRUE(filtered.value) << filtered.sentence().toStdString();
    const RecordedRequest request = stage.later().back();
    EXPECT_EQ(request.path, runsPath.chopped(5) + "/workflows/build%20all.yml/runs");
    // The whole text is compared, which fixes the order as well as the values: page, page size,
    // branch, SHA, status, actor, event.
    EXPECT_EQ(queryText(request), u"page=2&per_page=30&branch=feature/x&head_sha="_s + sha
                                      + u"&status=failure&actor=mona lisa&event=push"_s);

    const qsizetype before = stage.api.requests().size();
    // The SHA rows have 39 characters, 41 characters, and 40 with a "g" that is no hex digit. The
    // workflow rows are dot segments: "/workflows/../runs" resolves to "/runs", so ".." would
    // silently list the runs of all workflows instead of filtering.
    const struct {
        CiRunFilters filters;
        QString sha;
        const char *sentence;
    } refused[] = {
        {{}, sha.chopped(1), "Enter the complete 40-character commit SHA, or clear the filter."},
        {{}, sha + u'0', "Enter the complete 40-character commit SHA, or clear the filter."},
        {{}, sha.chopped(1) + u'g', "Enter the complete 40-character commit SHA, or clear the filter."},
        {{{}, {}, u".."_s}, {}, "Enter a workflow file name or id, or clear the workflow filter."},
        {{{}, {}, u"."_s}, {}, "Enter a workflow file name or id, or clear the workflow filter."},
    };
    for (const auto &row : refused) {
        const auto result = readerOutcome(stage.hub().filteredRuns(repositoryId, row.filters, 1, {}, row.sha, {}));
        EXPECT_EQ(result.sentence(), QString::fromLatin1(row.sentence)) << row.sha.toStdString();
    }
    EXPECT_EQ(stage.api.requests().size(), before);
}

// One broken run fails the whole page; it is not dropped from the list. Bodies that cannot be read
// as the expected structure share one general sentence, while bad identifiers and attempts name
// what was wrong.
TEST(GitHubReaderRuns, RefusesAnswersOfTheWrongShape)
{
    struct Row {
        const char *name;
        QByteArray body;
        const char *sentence;
    };
    const char *unsupported = "GitHub returned an unsupported response. Open GitHub for details.";
    // A valid SHA shared by the rows, so that a row fails for the fault it is named after and not
    // for a missing SHA.
    const QByteArray run = R"("head_sha":"acb5820ced9479c074f688cc328bf03f341a511d")";
    // Identifiers must be written in one canonical way: "007" and 12.0 are refused although they
    // could be read as 7 and 12. The attempt 9223372036854775808 is one above the largest signed
    // 64-bit value, so it must be reported and not wrapped or rounded.
    const Row rows[] = {
        {"not JSON", "<html>login</html>", unsupported},
        {"not UTF-8", "{\"workflow_runs\":[], \"x\":\"\xff\"}", unsupported},
        {"a list", "[]", unsupported},
        {"no runs", R"({"total_count":0})", unsupported},
        {"a head SHA that is a number", R"({"workflow_runs":[{"id":1,"head_sha":5,"run_attempt":1}]})", unsupported},
        {"no attempt", "{\"workflow_runs\":[{\"id\":1," + run + "}]}", "Invalid GitHub identifier."},
        {"an id with a leading zero", "{\"workflow_runs\":[{\"id\":\"007\"," + run + ",\"run_attempt\":1}]}",
         "Invalid GitHub identifier."},
        {"an id written as a real", "{\"workflow_runs\":[{\"id\":12.0," + run + ",\"run_attempt\":1}]}",
         "Invalid GitHub identifier."},
        {"an attempt beyond 64 bits", "{\"workflow_runs\":[{\"id\":1," + run + ",\"run_attempt\":9223372036854775808}]}",
         "Invalid GitHub attempt."},
    };
    ReaderStage stage;
    stage.verifiedHub();
    for (const Row &row : rows) {
        stage.api.on("GET", runsPath, ScriptedAnswer::json(200, row.body));
        const auto result = readerOutcome(stage.hub().runs(repositoryId));
        EXPECT_EQ(result.sentence(), QString::fromLatin1(row.sentence)) << row.name;
    }
    // The identifier 12 as a JSON number and as a text are the same.
    stage.api.on("GET", runsPath,
                 ScriptedAnswer::json(200, "{\"workflow_runs\":[{\"id\":12," + run + ",\"run_attempt\":\"3\"},{\"id\":\"12\","
                                               + run + ",\"run_attempt\":3}]}"));
    const auto same = readerOutcome(stage.hub().runs(repositoryId));
    ASSERT_TRUE(same.value) << same.sentence().toStdString();
    // The two runs also write their attempt differently, "3" and 3. Both spellings must give equal
    // values, since runs are compared and looked up by them.
    EXPECT_EQ(same.value->items[0], same.value->items[1]);
}

// Before verification no repository id is accepted, and afterwards just the verified one. The id
// is compared as text, so neither a neighbouring number, a path-like value nor an empty string
// gets through.
TEST(GitHubReaderRuns, NeedTheVerifiedRepository)
{
    ReaderStage stage;
    // This call has to come before verifiedHub(); it is the one made with an unverified reader.
    const auto unverified = readerOutcome(stage.hub().runs(repositoryId));
    EXPECT_EQ(unverified.sentence(), u"Verify repository access before loading Actions."_s);
    stage.verifiedHub();
    for (const QString &other : {u"1296270"_s, u"../1296269"_s, QString()}) {
        EXPECT_EQ(readerOutcome(stage.hub().runs(other)).sentence(), u"Verify repository access before loading Actions."_s);
        EXPECT_EQ(readerOutcome(stage.hub().log(other, jobId)).sentence(),
                  u"Verify repository access before loading Actions."_s);
    }
    EXPECT_TRUE(stage.later().isEmpty());
}

// --- One run and its jobs -----------------------------------------------------------------------

TEST(GitHubReaderRun, ReadsARunOrOneOfItsAttempts)
{
    ReaderStage stage;
    stage.verifiedHub();
    // The fixture's first run is number 30433642, attempt 2. The same body is served on several
    // paths below, so that the path and the content agree in some cases and disagree in others.
    const Json run = stage.fixture("github/runs.json")["workflow_runs"][0];
    stage.api.on("GET", runsPath + "/30433642/attempts/2", ScriptedAnswer::json(200, dumpJson(run)));
    stage.api.on("GET", runsPath + "/30433642", ScriptedAnswer::json(200, dumpJson(run)));
    // With an attempt the reader asks for ".../attempts/2"; without one it asks for the run itself
    // and accepts whichever attempt is the latest.
    const auto attempt = readerOutcome(stage.hub().run(repositoryId, runId, 2));
    ASSERT_TRUE(attempt.value) << attempt.sentence().toStdString();
    EXPECT_EQ(attempt.value->attempt, 2);
    const auto latest = readerOutcome(stage.hub().run(repositoryId, runId));
    ASSERT_TRUE(latest.value) << latest.sentence().toStdString();
    EXPECT_EQ(stage.later().back().path, runsPath + "/30433642");

    const char *different = "GitHub returned a different run attempt. Refresh the run list.";
    // The answer has to match what was asked. Asking for attempt 1 returns attempt 2, and asking
    // for run 30433643 returns 30433642; both must fail, or a caller would show one run's data
    // under another's name.
    stage.api.on("GET", runsPath + "/30433642/attempts/1", ScriptedAnswer::json(200, dumpJson(run)));
    EXPECT_EQ(readerOutcome(stage.hub().run(repositoryId, runId, 1)).sentence(), QString::fromLatin1(different));
    stage.api.on("GET", runsPath + "/30433643", ScriptedAnswer::json(200, dumpJson(run)));
    EXPECT_EQ(readerOutcome(stage.hub().run(repositoryId, u"30433643"_s)).sentence(), QString::fromLatin1(different));

    // Zero is no valid run id or attempt, and both are refused before a path is built from them.
    const qsizetype before = stage.api.requests().size();
    EXPECT_EQ(readerOutcome(stage.hub().run(repositoryId, u"0"_s)).sentence(), u"Invalid GitHub identifier."_s);
    EXPECT_EQ(readerOutcome(stage.hub().run(repositoryId, runId, 0)).sentence(), u"Invalid GitHub identifier."_s);
    EXPECT_EQ(stage.api.requests().size(), before);
}

// Jobs are read for one definite attempt, and every job in the answer is checked against the run
// and, where it states one, the attempt.
TEST(GitHubReaderJobs, ReadsAnAttemptsJobsWithTheirSteps)
{
    ReaderStage stage;
    stage.verifiedHub();
    const QByteArray jobsPath = runsPath + "/30433642/attempts/2/jobs";
    stage.api.on("GET", jobsPath, stage.answer("github/jobs.json"));
    const auto jobs = readerOutcome(stage.hub().jobs(repositoryId, runId, 2));
    ASSERT_TRUE(jobs.value) << jobs.sentence().toStdString();
    EXPECT_EQ(queryText(stage.later().back()), u"page=1&per_page=50"_s);
    ASSERT_EQ(jobs.value->items.size(), 2);
    const CiJob &build = jobs.value->items[0];
    EXPECT_EQ(build.id, jobId);
    EXPECT_EQ(build.status, CiStatus::passed);
    EXPECT_EQ(build.webUrl, u"https://github.com/octocat/Hello-World/runs/399444496"_s);
    // Durations are in seconds with fractions kept, hence the exact comparison with 119.25, which
    // a double holds exactly.
    EXPECT_EQ(build.duration, 119.25);
    // The stage field stays empty for a GitHub job.
    EXPECT_TRUE(build.stage.isEmpty());
    // Offsets count; a completion before the start, or a missing time, gives no duration.
    const QList<CiStep> steps{{1, u"Set up job"_s, CiStatus::passed, 1.0},
                              {2, u"Run tests"_s, CiStatus::failed, std::nullopt},
                              {3, u"Deploy"_s, CiStatus::queued, std::nullopt}};
    EXPECT_EQ(build.steps, steps);
    // A job whose attempt is null is not compared; "waiting" is manual.
    EXPECT_EQ(jobs.value->items[1].status, CiStatus::manual);
    EXPECT_EQ(jobs.value->items[1].duration, std::nullopt);
    EXPECT_TRUE(jobs.value->items[1].steps.isEmpty());

    const qsizetype before = stage.api.requests().size();
    // There is no fallback to the latest attempt: without a number the reader would not know which
    // jobs path to ask for or what to compare the answer with.
    EXPECT_EQ(readerOutcome(stage.hub().jobs(repositoryId, runId, std::nullopt)).sentence(),
              u"Choose a run attempt before loading jobs."_s);
    EXPECT_EQ(stage.api.requests().size(), before);

    const char *other = "GitHub returned a job from another run attempt. Refresh the run list.";
    // Each body differs from the request for run 30433642, attempt 2, in just one field, so both
    // comparisons are shown to work by themselves.
    const struct {
        const char *name;
        const char *job;
    } mismatched[] = {
        {"another run", R"({"id":1,"run_id":30433643,"name":"x","run_attempt":2})"},
        {"another attempt", R"({"id":1,"run_id":30433642,"name":"x","run_attempt":1})"},
    };
    for (const auto &row : mismatched) {
        stage.api.on("GET", jobsPath, ScriptedAnswer::json(200, "{\"jobs\":[" + QByteArray(row.job) + "]}"));
        EXPECT_EQ(readerOutcome(stage.hub().jobs(repositoryId, runId, 2)).sentence(), QString::fromLatin1(other))
            << row.name;
    }
    // Equal start and completion: zero seconds.
    stage.api.on("GET", jobsPath,
                 ScriptedAnswer::json(200, R"({"jobs":[{"id":1,"run_id":30433642,"name":"x","started_at":"2020-01-20T17:42:40Z","completed_at":"2020-01-20T17:42:40Z"}]})"));
    const auto instant = readerOutcome(stage.hub().jobs(repositoryId, runId, 2));
    ASSERT_TRUE(instant.value) << instant.sentence().toStdString();
    // Zero is a known duration and differs from std::nullopt, which stands for an unknown one. The
    // job also leaves out its attempt, which is accepted like a null attempt.
    EXPECT_EQ(instant.value->items[0].duration, 0.0);
}

// --- Logs ---------------------------------------------------------------------------------------

TEST(GitHubReaderLog, FollowsTheSignedLinkWithoutCredentialsAndRedactsTheToken)
{
    // A log takes two steps: the API answers with a redirect to a signed link, and the reader
    // fetches that link with a separate request that carries none of the API headers.
    ReaderStage stage;
    stage.verifiedHub();
    const QByteArray logsPath = "/api/v3/repos/octocat/Hello-World/actions/jobs/399444496/logs";
    const QUrl link = stage.downloads.url(u"/logs/399444496?sig=abc&se=2026-12-16"_s);
    stage.api.on("GET", logsPath, ScriptedAnswer::redirect(link.toEncoded()));
    // The token stands once by itself and once inside a URL, as a job may print it either way. The
    // group markers give one section, and the last line checks that text beyond ASCII survives the
    // redaction.
    const QByteArray text = "2026-12-16T10:00:00Z ##[group]Run tests\n"
                            "echo " + readerToken.toUtf8() + "\n"
                            "url https://x:" + readerToken.toUtf8() + "@example.test\n"
                            "##[endgroup]\nok \xe2\x9c\x93\n";
    stage.downloads.on("GET", "/logs/399444496", ScriptedAnswer::text(200, text));

    const auto log = readerOutcome(stage.hub().log(repositoryId, jobId));
    ASSERT_TRUE(log.value) << log.sentence().toStdString();
    EXPECT_FALSE(log.value->truncated);
    EXPECT_FALSE(log.value->lines.join(u'\n').contains(readerToken));
    EXPECT_TRUE(log.value->lines.join(u'\n').contains(u"echo [redacted]"_s));
    EXPECT_TRUE(log.value->lines.join(u'\n').contains(u"ok \u2713"_s));
    EXPECT_EQ(log.value->sections.size(), 1);

    ASSERT_EQ(stage.later().size(), 1);
    EXPECT_EQ(stage.later()[0].header("authorization"), "Bearer " + readerToken.toUtf8());
    ASSERT_EQ(stage.downloads.requests().size(), 1);
    const RecordedRequest &download = stage.downloads.requests()[0];
    // Path and query must arrive unchanged: the signature is part of the query, and re-encoding or
    // reordering it could make the link invalid.
    EXPECT_EQ(download.path + '?' + download.query, "/logs/399444496?sig=abc&se=2026-12-16");
    // Searches the whole recorded request, so the token would be found in any header or in the
    // query, not just in the authorization header checked next.
    EXPECT_FALSE(wholeRequest(download).contains(readerToken.toUtf8()));
    EXPECT_EQ(download.header("authorization"), std::nullopt);
    EXPECT_EQ(download.header("x-github-api-version"), std::nullopt);
    EXPECT_EQ(download.header("accept"), "text/plain");
}

// The link is judged before it is used: it must be https, without user information and without a
// fragment. The downloads column tells the two kinds of failure apart, 0 for a link refused
// unasked and 1 for a download that was tried and failed.
TEST(GitHubReaderLog, ExpiredAndUnusableLinksFailWithoutTheToken)
{
    struct Row {
        const char *name;
        QByteArray location;  // empty: the download host's log
        int downloadStatus;
        const char *sentence;
        qsizetype downloads;
    };
    const Row rows[] = {
        {"expired (403)", {}, 403,
         "The GitHub log download link expired or is unavailable. Refresh the log to request a new link.", 1},
        {"gone (410)", {}, 410,
         "The GitHub log download link expired or is unavailable. Refresh the log to request a new link.", 1},
        {"a second redirect", {}, 302, "GitHub redirected this request. Confirm the canonical host; credentials were not forwarded.", 1},
        {"http", "http://127.0.0.1:1/logs", 200, "GitHub returned an invalid log download link.", 0},
        {"user information", "https://user:pw@127.0.0.1:1/logs", 200, "GitHub returned an invalid log download link.", 0},
        {"a fragment", "https://127.0.0.1:1/logs#x", 200, "GitHub returned an invalid log download link.", 0},
    };
    for (const Row &row : rows) {
        ReaderStage stage;
        stage.verifiedHub();
        // The download host's address is known only at run time, so an empty location in the table
        // stands for a link to it.
        const QByteArray location =
            row.location.isEmpty() ? stage.downloads.url(u"/logs/1?sig=old"_s).toEncoded() : row.location;
        stage.api.on("GET", "/api/v3/repos/octocat/Hello-World/actions/jobs/399444496/logs",
                     ScriptedAnswer::redirect(location));
        // The failing bodies contain the token, so a sentence that quoted the body would reveal
        // it. The 302 leads to another path on the same download host; following it would make the
        // count 2 instead of 1.
        ScriptedAnswer answer = row.downloadStatus == 302
                                    ? ScriptedAnswer::redirect(stage.downloads.url(u"/again"_s).toEncoded())
                                    : ScriptedAnswer::text(row.downloadStatus, "log " + readerToken.toUtf8());
        stage.downloads.on("GET", "/logs/1", std::move(answer));
        const auto log = readerOutcome(stage.hub().log(repositoryId, jobId));
        EXPECT_EQ(log.sentence(), QString::fromLatin1(row.sentence)) << row.name;
        EXPECT_FALSE(log.sentence().contains(readerToken)) << row.name;
        ASSERT_EQ(stage.downloads.requests().size(), row.downloads) << row.name;
        for (const RecordedRequest &request : stage.downloads.requests())
            EXPECT_FALSE(wholeRequest(request).contains(readerToken.toUtf8())) << row.name;
    }
}

// The cap of 2,097,152 bytes (2 MiB) applies to the raw bytes, before decoding, and to logs sent
// directly as well as through a link. A longer log is shown up to the cap and marked as truncated;
// it is not an error.
TEST(GitHubReaderLog, ALogSentDirectlyIsCutAtItsCap)
{
    ReaderStage stage;
    stage.verifiedHub();
    // Lines of two-byte characters after two bytes: the cap falls inside a character.
    QByteArray text = "ab";
    QByteArray line;
    for (int i = 0; i < 50; ++i)
        line += "\xc3\xa9";
    line += '\n';
    // Each line has 101 bytes. After "ab" and 20,763 whole lines the cap leaves 87 bytes of the
    // next: 43 complete characters and the first byte of the 44th. That single byte decodes to
    // U+FFFD, which is what the last line must end with.
    while (text.size() < 2'097'152 + 200)
        text += line;
    stage.api.on("GET", "/api/v3/repos/octocat/Hello-World/actions/jobs/399444496/logs", ScriptedAnswer::text(200, text));
    const auto log = readerOutcome(stage.hub().log(repositoryId, jobId));
    ASSERT_TRUE(log.value) << log.sentence().toStdString();
    EXPECT_TRUE(log.value->truncated);
    EXPECT_EQ(log.value->lines.join(u'\n'), QString::fromUtf8(text.left(2'097'152)));
    EXPECT_TRUE(log.value->lines.back().endsWith(u"\u00e9\ufffd"_s));
    // An API answer that is the log itself needs no second step, so the download host is not
    // asked.
    EXPECT_TRUE(stage.downloads.requests().isEmpty());

    // A signed link's log cut inside the token: neither its whole nor its beginning is shown.
    QByteArray large(2'097'152 + 4096, 'x');
    for (qsizetype i = 99; i < large.size(); i += 100)
        large[i] = '\n';
    // A complete copy of the token near the start, where ordinary redaction has to find it.
    large.replace(10, readerToken.size(), readerToken.toUtf8());
    // Just five bytes of this copy lie below the cap. A search for the complete token would miss
    // them, so the reader must also recognise the beginning of the token at the cut.
    large.replace(2'097'152 - 5, readerToken.size(), readerToken.toUtf8());
    stage.api.on("GET", "/api/v3/repos/octocat/Hello-World/actions/jobs/399444497/logs",
                 ScriptedAnswer::redirect(stage.downloads.url(u"/logs/2"_s).toEncoded()));
    stage.downloads.on("GET", "/logs/2", ScriptedAnswer::text(200, large));
    const auto cut = readerOutcome(stage.hub().log(repositoryId, u"399444497"_s));
    ASSERT_TRUE(cut.value) << cut.sentence().toStdString();
    EXPECT_TRUE(cut.value->truncated);
    const QString shown = cut.value->lines.join(u'\n');
    // One replacement for the complete token and one for the five bytes at the end. Redacting
    // complete tokens alone would give 1 and leave the beginning in view.
    EXPECT_EQ(shown.count(u"[redacted]"_s), 2);
    EXPECT_FALSE(shown.contains(readerToken.left(5)));
    EXPECT_TRUE(shown.endsWith(u"x[redacted]"_s)) << shown.right(40).toStdString();
}

// cancelPending() ends the calls in flight but leaves the reader usable, unlike close().
TEST(GitHubReaderLog, ALogOvertakenByCancelPendingIsCanceled)
{
    ReaderStage stage;
    stage.verifiedHub();
    stage.api.on("GET", "/api/v3/repos/octocat/Hello-World/actions/jobs/399444496/logs",
                 ScriptedAnswer::redirect(stage.downloads.url(u"/logs/1"_s).toEncoded()));
    stage.downloads.on("GET", "/logs/1", ScriptedAnswer::text(200, "late").withDelay(3s));
    // The task is kept instead of being awaited at once, so that the call can be canceled while it
    // is running.
    QCoro::Task<CiLog> task = stage.hub().log(repositoryId, jobId);
    // Waiting until the download host has the request makes sure the cancel meets the second step,
    // not the API request before it. The delay of 3 seconds keeps the answer from arriving first.
    ASSERT_TRUE(stage.downloads.waitForRequests(1));
    stage.hub().cancelPending();
    EXPECT_EQ(readerOutcome(std::move(task)).sentence(), u"Request canceled."_s);

    // Later calls work.
    stage.downloads.on("GET", "/logs/1", ScriptedAnswer::text(200, "fresh"));
    const auto again = readerOutcome(stage.hub().log(repositoryId, jobId));
    ASSERT_TRUE(again.value) << again.sentence().toStdString();
    EXPECT_EQ(again.value->lines, QStringList{u"fresh"_s});
}

// --- Rate limits and closing ------------------------------------------------------------------------

TEST(GitHubReaderRateLimit, A403RateLimitClosesTheGateUntilItsRetryTime)
{
    ReaderStage stage;
    stage.verifiedHub();
    // The header counts whole seconds since the epoch. One hour ahead is far enough for the limit
    // to stay in force by the real clock throughout the test.
    const qint64 reset = std::chrono::duration_cast<std::chrono::seconds>(nowMicros().time_since_epoch()).count() + 3600;
    stage.api.on("GET", runsPath,
                 ScriptedAnswer::json(403, R"({"message":"API rate limit exceeded"})")
                     .withHeader("x-ratelimit-remaining", "0")
                     .withHeader("x-ratelimit-reset", QByteArray::number(reset)));
    const auto limited = readerOutcome(stage.hub().runs(repositoryId));
    ASSERT_TRUE(limited.failure);
    EXPECT_EQ(limited.sentence(), u"GitHub rate limit reached. Try again later."_s);
    // A 403 can also mean a bad token; with no requests remaining it must not ask the user to
    // connect again.
    EXPECT_FALSE(limited.failure->reconnect);
    const Micros retryAt{std::chrono::seconds(reset)};
    EXPECT_EQ(limited.failure->retryAt, retryAt);
    // The time is kept in the reader as well as in the failure, so it also holds back calls of
    // other kinds.
    EXPECT_EQ(stage.hub().retryAt(), retryAt);

    // Until then nothing leaves the reader, verify included.
    const qsizetype before = stage.api.requests().size();
    // The jobs path has no script here. The sentence and the retry time come from the stored
    // limit, and the request count below confirms it.
    const auto gated = readerOutcome(stage.hub().jobs(repositoryId, runId, 2));
    EXPECT_EQ(gated.sentence(), u"GitHub rate limit reached. Try again later."_s);
    EXPECT_EQ(gated.failure->retryAt, retryAt);
    EXPECT_EQ(readerOutcome(stage.hub().verify(stage.hubRemote(), std::nullopt)).sentence(),
              u"GitHub rate limit reached. Try again later."_s);
    EXPECT_EQ(readerOutcome(stage.hub().log(repositoryId, jobId)).sentence(),
              u"GitHub rate limit reached. Try again later."_s);
    EXPECT_EQ(stage.api.requests().size(), before);

    // After it, calls go out again; a success leaves the time, a failure of another kind clears it.
    stage.now = retryAt + std::chrono::seconds(1);
    // The stage's clock now stands one second past the retry time, so the call may go out although
    // the stored time is still there.
    stage.api.on("GET", runsPath, stage.answer("github/runs.json"));
    EXPECT_TRUE(readerOutcome(stage.hub().runs(repositoryId)).value);
    EXPECT_EQ(stage.hub().retryAt(), retryAt);
    stage.api.on("GET", runsPath, ScriptedAnswer::json(500, "{}"));
    EXPECT_EQ(readerOutcome(stage.hub().runs(repositoryId)).sentence(), u"GitHub is unavailable (HTTP 500). Try again later."_s);
    EXPECT_EQ(stage.hub().retryAt(), std::nullopt);
    // Back on the real clock, which is still nearly an hour before the old retry time. The next
    // call can leave only because the 500 cleared that time, and it fails because the 500 is still
    // scripted.
    stage.now.reset();
    EXPECT_TRUE(readerOutcome(stage.hub().runs(repositoryId)).failure);
    // The three requests are the successful list and the two that got a 500; a call held back by
    // the limit would leave the count at 2.
    EXPECT_EQ(stage.api.requests().size(), before + 3);
}

// After close() even a verified reader turns down new calls, with the same sentence as a canceled
// one.
TEST(GitHubReaderClose, ACloseReaderMakesNoRequest)
{
    ReaderStage stage;
    stage.verifiedHub();
    stage.hub().close();
    EXPECT_EQ(readerOutcome(stage.hub().runs(repositoryId)).sentence(), u"Request canceled."_s);
    EXPECT_TRUE(stage.later().isEmpty());
}

// The reader is destroyed while its call waits for an answer that never comes. The task must still
// finish, with a failure, or whoever awaits it would hang.
TEST(GitHubReaderClose, DroppingAReaderWithACallInFlightEndsTheCall)
{
    ReaderStage stage;
    stage.verifiedHub();
    stage.api.on("GET", runsPath, ScriptedAnswer::never());
    QCoro::Task<CiPage<CiRun>> task = stage.hub().runs(repositoryId);
    // Three requests belong to verifiedHub() and the fourth is the runs call. Dropping the reader
    // earlier would not test a request in flight.
    ASSERT_TRUE(stage.api.waitForRequests(4));
    stage.dropReaders();
    EXPECT_TRUE(readerOutcome(std::move(task)).failure);
}

// --- Artifacts ----------------------------------------------------------------------------------

TEST(GitHubReaderArtifacts, ListsARunsArtifacts)
{
    ReaderStage stage;
    stage.verifiedHub();
    const QByteArray path = runsPath + "/30433642/artifacts";
    stage.api.on("GET", path, stage.answer("github/artifacts.json"));
    // The attempt is passed but does not appear in the path: artifacts are listed for the run as a
    // whole.
    const auto artifacts = readerOutcome(stage.hub().artifacts(repositoryId, runId, 1));
    ASSERT_TRUE(artifacts.value) << artifacts.sentence().toStdString();
    EXPECT_EQ(queryText(stage.later().back()), u"page=1&per_page=50"_s);
    // An expired artifact stays in the list with its flag set, and an expiry time may be missing.
    const QList<CiArtifact> expected{
        {u"Rails"_s, u"Run artifact"_s, 556, u"11"_s, parseIso8601(u"2020-03-21T14:59:22Z"), false},
        {u"Test output"_s, u"Run artifact"_s, 453, u"13"_s, std::nullopt, true}};
    EXPECT_EQ(artifacts.value->items, expected);

    Json other = stage.fixture("github/artifacts.json");
    // Changes just the repository id of the first artifact, from the verified one to 99. One
    // foreign artifact is enough to refuse the whole page.
    other["artifacts"][0]["workflow_run"]["repository_id"] = 99;
    stage.api.on("GET", path, ReaderStage::answer(other));
    EXPECT_EQ(readerOutcome(stage.hub().artifacts(repositoryId, runId, 1)).sentence(),
              u"GitHub returned an artifact from another repository or run."_s);
}

// The listed artifact may be out of date, so the reader asks for its metadata again before the
// archive. The metadata must name the expected run and must not be expired. The request column
// shows where a row stops: 0 before any request, 1 after the metadata, 2 after the archive path.
TEST(GitHubReaderArtifacts, DownloadsAnArchiveThroughItsLinkWithoutCredentials)
{
    // The space after \x04 ends the escape; a hex digit such as "a" directly behind it would be
    // read as part of the number.
    const QByteArray zip("PK\x03\x04 archive");
    struct Row {
        const char *name;
        CiArtifact artifact;
        QByteArray metadata;
        bool redirect;
        const char *sentence;  // none: the archive
        qsizetype apiRequests;
    };
    const CiArtifact rails{u"Rails"_s, u"Run artifact"_s, 556, u"11"_s, std::nullopt, false};
    CiArtifact expired = rails;
    expired.expired = true;
    CiArtifact withoutId = rails;
    // The id is optional in a listed artifact, and without one there is no path to ask for.
    withoutId.id.reset();
    CiArtifact badId = rails;
    // Put into a path unchecked, this id would resolve to artifact 12, so it has to be refused as
    // an identifier first.
    badId.id = u"11/../12"_s;
    const QByteArray current = R"({"id":11,"expired":false,"workflow_run":{"id":30433642}})";
    // The moved row writes the run id as text, "30433643", and is still compared with 30433642.
    // When the metadata does not name a run, the artifact counts as changed, not as matching.
    const Row rows[] = {
        {"through the link", rails, current, true, nullptr, 2},
        {"sent directly", rails, current, false, nullptr, 2},
        {"expired when listed", expired, current, true, "Artifact expired or unavailable.", 0},
        {"without id", withoutId, current, true, "Artifact expired or unavailable.", 0},
        {"an id that is no identifier", badId, current, true, "Invalid GitHub identifier.", 0},
        {"expired since", rails, R"({"id":11,"expired":true,"workflow_run":{"id":30433642}})", true,
         "Artifact scope changed or expired. Refresh the run.", 1},
        {"moved to another run", rails, R"({"id":11,"workflow_run":{"id":"30433643"}})", true,
         "Artifact scope changed or expired. Refresh the run.", 1},
        {"without its run", rails, R"({"id":11})", true, "Artifact scope changed or expired. Refresh the run.", 1},
    };
    for (const Row &row : rows) {
        ReaderStage stage;
        stage.verifiedHub();
        const QByteArray path = "/api/v3/repos/octocat/Hello-World/actions/artifacts/11";
        stage.api.on("GET", path, ScriptedAnswer::json(200, row.metadata));
        // The archive comes either through a signed link, as logs do, or directly from the API;
        // both must give the same bytes.
        stage.api.on("GET", path + "/zip",
                     row.redirect ? ScriptedAnswer::redirect(stage.downloads.url(u"/blob/11?sig=1"_s).toEncoded())
                                  : ScriptedAnswer{200, {{"Content-Type", "application/zip"}}, zip});
        stage.downloads.on("GET", "/blob/11", ScriptedAnswer{200, {{"Content-Type", "application/zip"}}, zip});
        const auto download = readerOutcome(stage.hub().downloadArtifact(repositoryId, runId, row.artifact, std::nullopt));
        // The outcome's sentence reads "succeeded" when there is a value, so one comparison covers
        // good and bad rows.
        EXPECT_EQ(download.sentence(), row.sentence ? QString::fromLatin1(row.sentence) : u"succeeded"_s) << row.name;
        if (!row.sentence) {
            EXPECT_EQ(download.value.value_or(QByteArray()), zip) << row.name;
        }
        EXPECT_EQ(stage.later().size(), row.apiRequests) << row.name;
        for (const RecordedRequest &request : stage.downloads.requests())
            EXPECT_FALSE(wholeRequest(request).contains(readerToken.toUtf8())) << row.name;
    }
}

// Metadata that cannot be parsed must end as an ordinary failure with a readable sentence, not as
// a parser's exception reaching the caller. The archive path is not scripted, as the reader should
// stop before it.
TEST(GitHubReaderArtifacts, AMetadataAnswerThatIsNoJsonFailsWithASentence)
{
    ReaderStage stage;
    stage.verifiedHub();
    stage.api.on("GET", "/api/v3/repos/octocat/Hello-World/actions/artifacts/11", ScriptedAnswer::text(200, "<html>"));
    const CiArtifact rails{u"Rails"_s, u"Run artifact"_s, 556, u"11"_s, std::nullopt, false};
    EXPECT_EQ(failureOf(stage.hub().downloadArtifact(repositoryId, runId, rails, std::nullopt)),
              u"GitHub returned an unsupported response. Open GitHub for details."_s);
}

// What a reader can do beyond the common interface is told by the further interfaces it
// implements, so callers find out with dynamic_cast. The null checks matter as much as the others:
// they keep a provider from claiming a feature it does not have.
TEST(GitHubReaderFactory, MakesTheReaderOfEachProvider)
{
    const CiReaderFactory factory = ciReaderFactory();
    // The mixed case shows that the host need not be given in lower case.
    const std::unique_ptr<CiReader> hub = factory(CiProvider::github, u"GitHub.com"_s, readerToken);
    EXPECT_NE(dynamic_cast<CiRunArtifactReader *>(hub.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CiDownstreamReader *>(hub.get()), nullptr);
    const std::unique_ptr<CiReader> lab = factory(CiProvider::gitlab, u"gitlab.com"_s, readerToken);
    EXPECT_NE(dynamic_cast<CiDownstreamReader *>(lab.get()), nullptr);
    EXPECT_NE(dynamic_cast<CiArtifactDownloadReader *>(lab.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CiRunArtifactReader *>(lab.get()), nullptr);
    // A host with an http scheme is refused by the factory itself, as an exception, so no reader
    // exists that could send the token unencrypted.
    EXPECT_THROW(factory(CiProvider::github, u"http://github.com"_s, readerToken), CiFailure);
}

}  // namespace quorl::test::github_reader_tests
