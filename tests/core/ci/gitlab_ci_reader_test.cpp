/*
 * Runs the GitLab reader against a scripted HTTP server and checks both what it returns and which
 * requests it sent. A test builds a ReaderStage, sets answers by method and path on stage.api or
 * queues them, and passes the reader's task to readerOutcome, which gives either a value or a
 * failure with its sentence. Request counts are as much a result as the values: a count that does
 * not grow proves that a call was refused before the network. A second scripted server,
 * stage.downloads, takes redirected archive downloads, so that what the reader sends there can be
 * inspected separately. The reader keeps its trigger route, its rate limit gate and its closed
 * state between calls, so several tests depend on the order of their calls.
 */
#include "ci_reader_stage.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quorl::test::gitlab_reader_tests {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The two paths below repeat this number, and the pipeline, job and trigger fixtures are accepted
// only when they belong to project 12 and pipeline 46. Change them together.
const QString projectId = u"12"_s;
const QString pipelineId = u"46"_s;
const QByteArray projectPath = "/api/v4/projects/12";
const QByteArray pipelinesPath = "/api/v4/projects/12/pipelines";
const QByteArray emptyList = "[]";

// Page listings carry their position in a header and not in the body. An empty nextPage marks the
// last page.
ScriptedAnswer listPage(QByteArray body, QByteArray nextPage)
{
    return ScriptedAnswer::json(200, std::move(body)).withHeader("x-next-page", std::move(nextPage));
}

// --- Verification -----------------------------------------------------------------------------

TEST(GitLabReaderVerify, ReadsTheUserTheProjectAndAFirstPageOfPipelines)
{
    ReaderStage stage;
    // The user, the project and the pipelines are three separate answers; verify needs all of them
    // before it returns an identity.
    stage.api.on("GET", "/api/v4/user", stage.answer("gitlab/user.json"));
    // The project path travels as one path segment, so its slashes must be sent as %2F. With plain
    // slashes the request would name another route.
    stage.api.on("GET", "/api/v4/projects/group%2Fsub%2Frepo", stage.answer("gitlab/project.json"));
    stage.api.on("GET", pipelinesPath, stage.answer("gitlab/pipelines.json"));
    // The user id 5 is the one in the user fixture. The next test passes 6 and is refused.
    const auto identity = readerOutcome(stage.lab().verify(stage.labRemote(), u"5"_s));
    ASSERT_TRUE(identity.value) << identity.sentence().toStdString();
    EXPECT_EQ(*identity.value, (CiIdentity{stage.api.origin(), u"5"_s, u"lab-user"_s, projectId, u"group/sub/repo"_s,
                                           CiProvider::gitlab, ciCapabilitiesOf(CiProvider::gitlab)}));
    const QList<RecordedRequest> &requests = stage.api.requests();
    // Stops here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].path, "/api/v4/projects/group%2Fsub%2Frepo");
    EXPECT_EQ(queryText(requests[2]), u"page=1&per_page=30&order_by=id&sort=desc"_s);
    for (const RecordedRequest &request : requests) {
        EXPECT_EQ(request.header("private-token"), readerToken.toUtf8());
        // The token goes out in the private-token header alone, on all three requests.
        EXPECT_EQ(request.header("authorization"), std::nullopt);
        EXPECT_EQ(request.header("accept"), "application/json");
    }
}

TEST(GitLabReaderVerify, RefusesRemotesAndOtherAccounts)
{
    // The first four rows are refused from the remote alone, so no request goes out. The account
    // can only be compared after the user has been read, which costs one request, and it is the
    // one case that asks for a new connection.
    struct Row {
        const char *name;
        CiProvider provider;
        const char *host;  // empty: the stand-in
        const char *project;
        std::optional<QString> expectedUser;
        const char *sentence;
        qsizetype requests;
        bool reconnect;
    };
    const Row rows[] = {
        {"a GitHub remote", CiProvider::github, "", "group/sub/repo", {}, "Check the GitLab host and project path.", 0,
         false},
        {"another host", CiProvider::gitlab, "https://gitlab.com", "group/sub/repo", {},
         "Check the GitLab host and project path.", 0, false},
        {"one segment", CiProvider::gitlab, "", "repo", {}, "Check the GitLab host and project path.", 0, false},
        {"a dot segment", CiProvider::gitlab, "", "group/../repo", {}, "Check the GitLab host and project path.", 0,
         false},
        {"another account", CiProvider::gitlab, "", "group/sub/repo", u"6"_s,
         "This token belongs to a different account. Add it as a new connection.", 1, true},
    };
    for (const Row &row : rows) {
        // A fresh stage for each row starts the request count at zero.
        ReaderStage stage;
        // No project answer is set, since a row gets no further than the user request.
        stage.api.on("GET", "/api/v4/user", stage.answer("gitlab/user.json"));
        // The server's origin is known only once the stage exists, so the table leaves the host
        // empty and it is filled in here.
        const QString host = *row.host ? QString::fromLatin1(row.host) : stage.api.origin();
        const auto identity = readerOutcome(
            stage.lab().verify(CiRemote{host, QString::fromLatin1(row.project), row.provider}, row.expectedUser));
        EXPECT_EQ(identity.sentence(), QString::fromLatin1(row.sentence)) << row.name;
        // Without a failure this would read as false and match most rows; the sentence check above
        // is what catches an unexpected success.
        EXPECT_EQ(identity.failure && identity.failure->reconnect, row.reconnect) << row.name;
        EXPECT_EQ(stage.api.requests().size(), row.requests) << row.name;
    }
}

// --- Pipelines --------------------------------------------------------------------------------

TEST(GitLabReaderPipelines, PagesThroughThreePagesByTheNextPageHeader)
{
    ReaderStage stage;
    const QByteArray pipelines = stage.fixtureText("gitlab/pipelines.json");
    // The three answers are queued because the requests share one path and differ only in their
    // query. They are used up in order, so the reader must ask for one page at a time.
    stage.api.enqueue(listPage(pipelines, "2"));
    stage.api.enqueue(listPage(pipelines, "3"));
    stage.api.enqueue(listPage(pipelines, ""));
    std::optional<qint64> page = 1;
    qsizetype pages = 0;
    // Follows the reader's own next value: 1 gives 2, 2 gives 3, and the empty header of the third
    // answer gives none, which ends the loop.
    while (page) {
        const auto result = readerOutcome(stage.lab().runs(projectId, *page));
        ASSERT_TRUE(result.value) << result.sentence().toStdString();
        ASSERT_EQ(result.value->items.size(), 2);
        // Checks the page that was really asked for, since a queued answer would be served for a
        // wrong page number as well.
        EXPECT_EQ(queryItem(stage.api.requests().back(), u"page"_s), QString::number(*page));
        page = result.value->next;
        // Ends the test if the reader keeps offering further pages, where the loop would otherwise
        // go on.
        ASSERT_LE(++pages, 3);
    }
    EXPECT_EQ(pages, 3);

    // A next page that is not above the current one ends the listing; any higher one is taken.
    const struct {
        QByteArray header;
        std::optional<qint64> next;
    } rows[] = {{"4", std::nullopt}, {"3", std::nullopt}, {"x", std::nullopt}, {"1000000", 1000000}};
    for (const auto &row : rows) {
        stage.api.enqueue(listPage(emptyList, row.header));
        // Each row asks for page 4. Header 4 would repeat that page and 3 would go back, so
        // following either could list forever; x is no number. 1000000 shows that a gap between
        // pages is allowed.
        const auto result = readerOutcome(stage.lab().runs(projectId, 4));
        ASSERT_TRUE(result.value) << result.sentence().toStdString();
        EXPECT_EQ(result.value->next, row.next) << row.header.constData();
    }
}

TEST(GitLabReaderPipelines, ConvertsPipelinesAsTheListAndTheDetailSendThem)
{
    ReaderStage stage;
    stage.api.on("GET", pipelinesPath, stage.answer("gitlab/pipelines.json"));
    const auto list = readerOutcome(stage.lab().runs(projectId));
    ASSERT_TRUE(list.value) << list.sentence().toStdString();
    // The second pipeline shows what a sparse entry becomes: the event reads Unknown, the link and
    // the title stay empty, and the entry is still listed.
    const QList<CiRun> expected{
        {u"47"_s, u"new-pipeline"_s, u"a91957a858320c0e17f3a0eca7cfacbff50ea29a"_s, u"push"_s,
         stage.api.origin() + u"/group/sub/repo/-/pipelines/47"_s, u"Build pipeline"_s, CiStatus::passed,
         std::nullopt, std::nullopt, std::nullopt},
        {u"48"_s, u"new-pipeline"_s, u"eb94b618fb5865b26e80fdd8ae531b7a63ad851a"_s, u"Unknown"_s, {}, {},
         CiStatus::running, std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(list.value->items, expected);

    stage.api.on("GET", pipelinesPath + "/46", stage.answer("gitlab/pipeline.json"));
    // The trailing 3 leaves no trace in the result: attempt is still unset below.
    const auto run = readerOutcome(stage.lab().run(projectId, pipelineId, 3));
    ASSERT_TRUE(run.value) << run.sentence().toStdString();
    EXPECT_EQ(run.value->status, CiStatus::running);
    EXPECT_EQ(run.value->event, u"web"_s);
    // Durations keep their fraction; rounding to whole seconds would fail here.
    EXPECT_EQ(run.value->duration, 123.5);
    EXPECT_EQ(run.value->queuedDuration, 1.0);
    EXPECT_EQ(run.value->attempt, std::nullopt);

    const char *other = "GitLab returned a pipeline from another project or run.";
    Json moved = stage.fixture("gitlab/pipeline.json");
    // The answer now names project 13 while project 12 was asked for. Setting the same path again
    // replaces the earlier answer.
    moved["project_id"] = 13;
    stage.api.on("GET", pipelinesPath + "/46", ReaderStage::answer(moved));
    EXPECT_EQ(readerOutcome(stage.lab().run(projectId, pipelineId)).sentence(), QString::fromLatin1(other));
    // The reverse case: the project matches, but the path for pipeline 45 is answered with
    // pipeline 46.
    stage.api.on("GET", pipelinesPath + "/45", stage.answer("gitlab/pipeline.json"));
    EXPECT_EQ(readerOutcome(stage.lab().run(projectId, u"45"_s)).sentence(), QString::fromLatin1(other));
    Json orphan = stage.fixture("gitlab/pipeline.json");
    // A project id of null is accepted. Only a project that is stated and differs counts as
    // foreign.
    orphan["project_id"] = nullptr;
    stage.api.on("GET", pipelinesPath + "/46", ReaderStage::answer(orphan));
    EXPECT_TRUE(readerOutcome(stage.lab().run(projectId, pipelineId)).value);
}

TEST(GitLabReaderPipelines, SendsTheFiltersInOrderAndRefusesPartialShas)
{
    ReaderStage stage;
    stage.api.on("GET", pipelinesPath, ScriptedAnswer::json(200, emptyList));
    // A complete SHA has 40 hexadecimal digits for SHA-1 or 64 for SHA-256. This is the longer
    // form; the shorter one follows below, in capitals.
    const QString sha256 = QString(64, u'a');
    const auto filtered = readerOutcome(stage.lab().filteredRuns(
        projectId, CiRunFilters{u"lab-user"_s, u"merge_request_event"_s, u"Nightly build"_s}, 2, u"main"_s, sha256,
        u"failed"_s));
    ASSERT_TRUE(filtered.value) << filtered.sentence().toStdString();
    // The whole query is compared as one text, so the order of the filters counts: ref, sha and
    // status come before username, source and name.
    EXPECT_EQ(queryText(stage.api.requests().back()),
              u"page=2&per_page=30&order_by=id&sort=desc&ref=main&sha="_s + sha256
                  + u"&status=failed&username=lab-user&source=merge_request_event&name=Nightly build"_s);
    EXPECT_TRUE(readerOutcome(stage.lab().runs(projectId, 1, {}, QString(40, u'F'))).value);

    // Taken before the refused calls. The same count at the end proves that none of them reached
    // the server.
    const qsizetype before = stage.api.requests().size();
    // Lengths 41, 39 and 63 miss both complete forms. The last value has the right length, 39 + 1
    // = 40, but z is no hexadecimal digit.
    for (const QString &sha : {QString(41, u'a'), QString(39, u'a'), QString(63, u'a'), QString(39, u'a') + u'z'})
        EXPECT_EQ(readerOutcome(stage.lab().runs(projectId, 1, {}, sha)).sentence(),
                  u"Enter the complete commit SHA, or clear the SHA filter."_s)
            << sha.size();
    // An identifier is a positive decimal number without leading zeros. Text with slashes must be
    // stopped here, because the id becomes part of the request path: 12/../13 could lead to
    // another project.
    for (const QString &id : {u"0"_s, u"012"_s, u"12/../13"_s, u"group/repo"_s})
        EXPECT_EQ(readerOutcome(stage.lab().runs(id)).sentence(), u"Invalid GitLab identifier."_s) << id.toStdString();
    EXPECT_EQ(stage.api.requests().size(), before);
}

TEST(GitLabReaderPipelines, RefusesAnswersOfTheWrongShape)
{
    struct Row {
        const char *name;
        QByteArray body;
        const char *sentence;
    };
    // For bodies that cannot be read as JSON text at all. In the second row the byte c3 opens a
    // two-byte UTF-8 character, but the bracket after it cannot continue one.
    const char *undecodable = "GitLab returned an unsupported response. Check the host or open GitLab.";
    // For JSON that parses but is no list of pipelines, lacks a required member or has one of the
    // wrong type. A number that is no positive whole id gets the identifier sentence instead.
    const char *unsupported = "GitLab returned an unsupported response. Open GitLab for details.";
    const Row rows[] = {
        {"a sign-in page", "<html>Sign in</html>", undecodable},
        {"not UTF-8", "[{\"id\":1,\"ref\":\"\xc3(\",\"sha\":\"a\"}]", undecodable},
        {"an object", "{\"message\":\"x\"}", unsupported},
        {"no sha", R"([{"id":1,"ref":"main"}])", unsupported},
        {"a duration that is text", R"([{"id":1,"ref":"main","sha":"a","duration":"5"}])", unsupported},
        {"an id of -1", R"([{"id":-1,"ref":"main","sha":"a"}])", "Invalid GitLab identifier."},
        {"an id of 1.5", R"([{"id":1.5,"ref":"main","sha":"a"}])", "Invalid GitLab identifier."},
    };
    // One stage is enough here: each row replaces the answer for the same path, and a refused
    // answer does not stop the next call.
    ReaderStage stage;
    for (const Row &row : rows) {
        stage.api.on("GET", pipelinesPath, ScriptedAnswer::json(200, row.body));
        EXPECT_EQ(readerOutcome(stage.lab().runs(projectId)).sentence(), QString::fromLatin1(row.sentence)) << row.name;
    }
}

// --- Jobs and traces --------------------------------------------------------------------------

TEST(GitLabReaderJobs, ListsJobsWithTheRetriedOnesAndTheirArtifacts)
{
    ReaderStage stage;
    stage.api.on("GET", pipelinesPath + "/46/jobs", listPage(stage.fixtureText("gitlab/jobs.json"), ""));
    const auto jobs = readerOutcome(stage.lab().jobs(projectId, pipelineId, std::nullopt));
    ASSERT_TRUE(jobs.value) << jobs.sentence().toStdString();
    // Without include_retried the retried job checked at the end would not be asked for.
    EXPECT_EQ(queryText(stage.api.requests().back()), u"page=1&per_page=50&include_retried=true"_s);
    EXPECT_EQ(jobs.value->next, std::nullopt);
    ASSERT_EQ(jobs.value->items.size(), 3);

    // The jobs are taken by position, so the order in the fixture matters.
    const CiJob &timedOut = jobs.value->items[0];
    EXPECT_EQ(timedOut.status, CiStatus::timedOut);
    EXPECT_EQ(timedOut.stage, u"test"_s);
    EXPECT_TRUE(timedOut.allowFailure);
    EXPECT_FALSE(timedOut.erased);
    EXPECT_EQ(timedOut.duration, 0.465);
    EXPECT_EQ(timedOut.artifactsExpireAt, parseIso8601(u"2016-01-19T09:05:50.355Z"));
    // The trace is no artifact; sizes are whole bytes.
    const QList<CiArtifact> artifacts{{u"artifacts.zip"_s, u"archive"_s, 1000, std::nullopt, std::nullopt, false},
                                      {u"junit.xml.gz"_s, u"junit"_s, 750, std::nullopt, std::nullopt, false}};
    EXPECT_EQ(timedOut.artifacts, artifacts);
    EXPECT_TRUE(timedOut.steps.isEmpty());

    const CiJob &erased = jobs.value->items[1];
    // Being erased is kept apart from the status: this job still counts as passed.
    EXPECT_TRUE(erased.erased);
    EXPECT_EQ(erased.status, CiStatus::passed);
    EXPECT_EQ(erased.duration, std::nullopt);
    EXPECT_EQ(erased.artifactsExpireAt, std::nullopt);

    // The retried job beside its retry, failed for another reason than the time limit.
    const CiJob &retried = jobs.value->items[2];
    EXPECT_EQ(retried.id, u"5"_s);
    // A retried job and its retry share their name, so only the id tells them apart.
    EXPECT_EQ(retried.name, erased.name);
    EXPECT_EQ(retried.status, CiStatus::failed);
    // Members the answer lacks become empty text and do not fail the page.
    EXPECT_TRUE(retried.stage.isEmpty());
    EXPECT_TRUE(retried.webUrl.isEmpty());
}

TEST(GitLabReaderJobs, ReadsATraceRedactedAndCutAtItsCap)
{
    ReaderStage stage;
    // A trace with one of each thing the reader has to handle: a section between its start and end
    // markers, the token in plain text, and the byte ff, which never occurs in valid UTF-8.
    const QByteArray text = "\x1b[0Ksection_start:1700000000:build[collapsed=true]\r\x1b[0KBuild\n"
                            "export TOKEN=" + readerToken.toUtf8() + "\n"
                            "bad \xff byte\n"
                            "\x1b[0Ksection_end:1700000004:build\r\x1b[0K\n";
    stage.api.on("GET", projectPath + "/jobs/7/trace", ScriptedAnswer::text(200, text));
    const auto log = readerOutcome(stage.lab().log(projectId, u"7"_s));
    ASSERT_TRUE(log.value) << log.sentence().toStdString();
    EXPECT_EQ(stage.api.requests().back().header("accept"), "text/plain");
    const QString shown = log.value->lines.join(u'\n');
    EXPECT_FALSE(shown.contains(readerToken));
    EXPECT_TRUE(shown.contains(u"export TOKEN=[redacted]"_s));
    // The broken byte becomes the replacement character and the rest of its line survives.
    EXPECT_TRUE(shown.contains(u"bad \ufffd byte"_s));
    ASSERT_EQ(log.value->sections.size(), 1);
    // The markers carry Unix times: 1700000004 - 1700000000 = 4 seconds.
    EXPECT_EQ(log.value->sections[0].duration, 4);
    EXPECT_FALSE(log.value->truncated);

    // The cap is 2 MiB, 2'097'152 bytes, and the trace exceeds it by 4096 bytes without a single
    // line break.
    QByteArray large(2'097'152 + 4096, 'x');
    // The token ends one byte before the cap, so the part that is kept holds all of it. Redaction
    // has to work in a cut trace too.
    large.replace(2'097'152 - readerToken.size() - 1, readerToken.size(), readerToken.toUtf8());
    stage.api.on("GET", projectPath + "/jobs/8/trace", ScriptedAnswer::text(200, large));
    const auto cut = readerOutcome(stage.lab().log(projectId, u"8"_s));
    ASSERT_TRUE(cut.value) << cut.sentence().toStdString();
    EXPECT_TRUE(cut.value->truncated);
    EXPECT_FALSE(cut.value->lines.join(u'\n').contains(readerToken));

    // The cap falls inside the token: what came of it is hidden as well.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = i % 100 == 99 ? '\n' : 'x';
    // Only the first 12 bytes of the token fit below the cap, so a search for the whole token
    // would miss them. The last line break before the cap is at 2'097'099, which leaves a final
    // line of 40 x and those 12 bytes.
    large.replace(2'097'152 - 12, readerToken.size(), readerToken.toUtf8());
    stage.api.on("GET", projectPath + "/jobs/9/trace", ScriptedAnswer::text(200, large));
    const auto inside = readerOutcome(stage.lab().log(projectId, u"9"_s));
    ASSERT_TRUE(inside.value) << inside.sentence().toStdString();
    EXPECT_TRUE(inside.value->truncated);
    // Looks for the 12 bytes that were kept, since the whole token cannot be in the text any more.
    EXPECT_FALSE(inside.value->lines.back().contains(readerToken.left(12)));
    // The x before the mark shows that the text in front of the token is still there and was not
    // dropped with it.
    EXPECT_TRUE(inside.value->lines.back().endsWith(u"x[redacted]"_s))
        << inside.value->lines.back().right(40).toStdString();
}

// --- Trigger jobs and downstream pipelines ------------------------------------------------------

TEST(GitLabReaderTriggers, FallsBackToTheBridgesRouteOnceAndStaysThere)
{
    ReaderStage stage;
    const QByteArray bridges = stage.fixtureText("gitlab/bridges.json");
    // Only the bridges route has an answer, so the reader's first try on trigger_jobs fails and it
    // moves on.
    stage.api.on("GET", pipelinesPath + "/46/bridges", listPage(bridges, ""));
    const auto first = readerOutcome(stage.lab().triggers(projectId, pipelineId, 1));
    ASSERT_TRUE(first.value) << first.sentence().toStdString();
    EXPECT_EQ(first.value->items.size(), 2);
    EXPECT_EQ(stage.lab().triggerRoute(), u"bridges"_s);
    // Two requests for one call: the failed try and the fallback.
    ASSERT_EQ(stage.api.requests().size(), 2);
    EXPECT_EQ(stage.api.requests()[0].path, pipelinesPath + "/46/trigger_jobs");
    EXPECT_EQ(queryText(stage.api.requests()[1]), u"page=1&per_page=50"_s);

    EXPECT_TRUE(readerOutcome(stage.lab().triggers(projectId, pipelineId, 1)).value);
    // One more request and not two: the route that worked is remembered, and trigger_jobs is not
    // tried again.
    ASSERT_EQ(stage.api.requests().size(), 3);
    EXPECT_EQ(stage.api.requests()[2].path, pipelinesPath + "/46/bridges");

    // A 404 on the bridges route passes on.
    stage.api.on("GET", pipelinesPath + "/46/bridges", ScriptedAnswer::json(404, "{}"));
    EXPECT_EQ(readerOutcome(stage.lab().triggers(projectId, pipelineId, 1)).failure->status, 404);
    EXPECT_EQ(stage.lab().triggerRoute(), u"bridges"_s);
    // A single request again. Once the reader has settled on bridges, a 404 there does not send it
    // back to trigger_jobs.
    EXPECT_EQ(stage.api.requests().size(), 4);
}

TEST(GitLabReaderTriggers, GoesBackToTheFirstRouteWhenTheBridgesFailToo)
{
    // The fallback is tried only after a 404, and the route changes only if bridges then succeeds.
    // A 500 from trigger_jobs passes on at once, although bridges would have answered 200.
    struct Row {
        const char *name;
        int triggerStatus;
        int bridgesStatus;
        const char *route;
        qsizetype requests;
    };
    const Row rows[] = {
        {"both missing", 404, 404, "trigger_jobs", 2},
        {"bridges failing", 404, 500, "trigger_jobs", 2},
        {"trigger jobs failing otherwise", 500, 200, "trigger_jobs", 1},
        {"trigger jobs there", 200, 404, "trigger_jobs", 1},
    };
    for (const Row &row : rows) {
        // The reader remembers its route, so a shared stage would let one row decide the next.
        ReaderStage stage;
        stage.api.on("GET", pipelinesPath + "/46/trigger_jobs", ScriptedAnswer::json(row.triggerStatus, emptyList));
        stage.api.on("GET", pipelinesPath + "/46/bridges", ScriptedAnswer::json(row.bridgesStatus, emptyList));
        const auto result = readerOutcome(stage.lab().triggers(projectId, pipelineId, 1));
        // No row reaches a working bridges answer, so success depends on the first status alone.
        EXPECT_EQ(bool(result.value), row.triggerStatus == 200) << row.name;
        EXPECT_EQ(stage.lab().triggerRoute(), QString::fromLatin1(row.route)) << row.name;
        EXPECT_EQ(stage.api.requests().size(), row.requests) << row.name;
    }
}

TEST(GitLabReaderTriggers, ListsDownstreamPipelinesOnlyWithAProjectLinkOfThisHost)
{
    ReaderStage stage;
    const QString origin = stage.api.origin();
    // Builds a page with one trigger whose downstream pipeline is 77. The link is inserted
    // unescaped, so it must hold no quotes or backslashes. The extra text lands behind it inside
    // downstream_pipeline and has to begin with a comma.
    const auto triggerWith = [](const QString &webUrl, const char *extra = "") {
        return QByteArray(R"([{"id":3,"name":"deploy","stage":"deploy","status":"success","downstream_pipeline":{"id":77,"ref":"main","sha":"f62a4b2f","status":"running","web_url":")")
               + webUrl.toUtf8() + '"' + extra + "}}]";
    };
    struct Row {
        const char *name;
        QString webUrl;
        const char *extra;
        std::optional<QString> projectPath;
        std::optional<QString> projectId;
        bool available;
    };
    // A link counts only with the scheme and host of this server, no user, query or fragment, a
    // project of at least two segments, and pipeline 77 itself. Without a link a project id is
    // enough. An invalid id, such as 040 with its leading zero, spoils even a good link. The
    // mid(8) cuts off the eight characters of the https prefix.
    const Row rows[] = {
        {"with the dash segment", origin + u"/group/sub/project/-/pipelines/77"_s, "", u"group/sub/project"_s, {}, true},
        {"without the dash segment", origin + u"/group/project/pipelines/77"_s, "", u"group/project"_s, {}, true},
        {"with a project id", origin + u"/group/project/-/pipelines/77"_s, R"(,"project_id":40)", u"group/project"_s,
         u"40"_s, true},
        {"an empty link and a project id", {}, R"(,"project_id":40)", std::nullopt, u"40"_s, true},
        {"an empty link alone", {}, "", {}, {}, false},
        {"another host", u"https://gitlab.example.org/group/project/-/pipelines/77"_s, "", {}, {}, false},
        {"http", QString(origin).replace(u"https:"_s, u"http:"_s) + u"/group/project/-/pipelines/77"_s, "", {}, {},
         false},
        {"a query", origin + u"/group/project/-/pipelines/77?x=1"_s, "", {}, {}, false},
        {"a fragment", origin + u"/group/project/-/pipelines/77#jobs"_s, "", {}, {}, false},
        {"user information", u"https://user@"_s + origin.mid(8) + u"/group/project/-/pipelines/77"_s, "", {}, {}, false},
        {"another pipeline id", origin + u"/group/project/-/pipelines/78"_s, "", {}, {}, false},
        {"no pipelines segment", origin + u"/group/project/-/jobs/77"_s, "", {}, {}, false},
        {"a project of one segment", origin + u"/project/-/pipelines/77"_s, "", {}, {}, false},
        {"a dot segment", origin + u"/group/../project/-/pipelines/77"_s, "", {}, {}, false},
        {"an invalid project id", origin + u"/group/project/-/pipelines/77"_s, R"(,"project_id":"040")", {}, {}, false},
    };
    for (const Row &row : rows) {
        stage.api.on("GET", pipelinesPath + "/46/trigger_jobs", ScriptedAnswer::json(200, triggerWith(row.webUrl, row.extra)));
        const auto result = readerOutcome(stage.lab().triggers(projectId, pipelineId, 1));
        // A link that cannot be used costs the trigger its downstream pipeline but does not fail
        // the page.
        ASSERT_TRUE(result.value) << row.name << ": " << result.sentence().toStdString();
        ASSERT_EQ(result.value->items.size(), 1) << row.name;
        const CiTrigger &trigger = result.value->items[0];
        EXPECT_EQ(trigger.id, u"3"_s) << row.name;
        EXPECT_EQ(trigger.status, CiStatus::passed) << row.name;
        EXPECT_EQ(bool(trigger.downstream), row.available) << row.name;
        // Exactly one of the two is set: a downstream pipeline, or the reason why there is none.
        EXPECT_NE(bool(trigger.downstream), bool(trigger.unavailable)) << row.name;
        if (trigger.downstream) {
            EXPECT_EQ(trigger.downstream->projectPath, row.projectPath) << row.name;
            EXPECT_EQ(trigger.downstream->projectId, row.projectId) << row.name;
            EXPECT_EQ(trigger.downstream->run.id, u"77"_s) << row.name;
            // The trigger job has passed while its pipeline still runs; the two statuses must not
            // be mixed up.
            EXPECT_EQ(trigger.downstream->run.status, CiStatus::running) << row.name;
        } else {
            EXPECT_EQ(trigger.unavailable, CiTrigger::unsupportedLink) << row.name;
        }
    }

    // The fixture: a linked pipeline, and a trigger job that started none.
    stage.api.on("GET", pipelinesPath + "/46/trigger_jobs", stage.answer("gitlab/bridges.json"));
    const auto listed = readerOutcome(stage.lab().triggers(projectId, pipelineId, 1));
    ASSERT_TRUE(listed.value) << listed.sentence().toStdString();
    ASSERT_EQ(listed.value->items.size(), 2);
    EXPECT_EQ(listed.value->items[0].downstream->projectPath, u"group/deploy"_s);
    // Having started no pipeline is a different reason from having a link that cannot be used.
    EXPECT_EQ(listed.value->items[1],
              CiTrigger::withoutRun(u"2"_s, u"child"_s, {}, CiStatus::manual, CiTrigger::noLinkedRun));

    // A trigger job of another pipeline fails the page.
    Json foreign = stage.fixture("gitlab/bridges.json");
    // Changes only the first entry, yet the whole page is refused.
    foreign[0]["pipeline"]["project_id"] = 13;
    stage.api.on("GET", pipelinesPath + "/46/trigger_jobs", ReaderStage::answer(foreign));
    EXPECT_EQ(readerOutcome(stage.lab().triggers(projectId, pipelineId, 1)).sentence(),
              u"GitLab returned a trigger from another pipeline."_s);
}

TEST(GitLabReaderTriggers, FindsTheProjectOfADownstreamPipeline)
{
    const CiRun run{u"77"_s, u"main"_s, u"f62a4b2f"_s, u"Unknown"_s, {}, {}, CiStatus::running,
                    std::nullopt, std::nullopt, std::nullopt};
    struct Row {
        const char *name;
        CiDownstream downstream;
        QByteArray path;  // the request, none when refused before it
        QByteArray answer;
        const char *sentence;  // none: found
    };
    const QByteArray deploy = R"({"id":40,"path_with_namespace":"group/deploy"})";
    // An id wins over a path, and the answer must then carry the same id: 41 answered with 40 is
    // refused. The answer also needs a usable project path. The value 0x28 equals 40 in
    // hexadecimal, but an id has to be plain decimal.
    const Row rows[] = {
        {"by id", {run, u"40"_s, std::nullopt}, "/api/v4/projects/40", deploy, nullptr},
        {"by id, beside a path", {run, u"40"_s, u"group/other"_s}, "/api/v4/projects/40", deploy, nullptr},
        {"by path", {run, std::nullopt, u"group/deploy"_s}, "/api/v4/projects/group%2Fdeploy", deploy, nullptr},
        // A project found by its path is not compared with the path.
        {"by path, renamed", {run, std::nullopt, u"group/old"_s}, "/api/v4/projects/group%2Fold", deploy, nullptr},
        {"another id", {run, u"41"_s, std::nullopt}, "/api/v4/projects/41", deploy,
         "GitLab returned a different linked project."},
        {"an unusable path", {run, u"40"_s, std::nullopt}, "/api/v4/projects/40",
         R"({"id":40,"path_with_namespace":"deploy"})", "GitLab returned a different linked project."},
        {"neither", {run, std::nullopt, std::nullopt}, {}, {}, "Select a linked project reported by GitLab."},
        {"a path of one segment", {run, std::nullopt, u"deploy"_s}, {}, {}, "Select a linked project reported by GitLab."},
        {"an invalid id", {run, u"0x28"_s, std::nullopt}, {}, {}, "Invalid GitLab identifier."},
    };
    for (const Row &row : rows) {
        ReaderStage stage;
        if (!row.path.isEmpty())
            stage.api.on("GET", row.path, ScriptedAnswer::json(200, row.answer));
        const auto project = readerOutcome(stage.lab().downstreamProject(row.downstream));
        if (row.sentence) {
            EXPECT_EQ(project.sentence(), QString::fromLatin1(row.sentence)) << row.name;
        } else {
            ASSERT_TRUE(project.value) << row.name << ": " << project.sentence().toStdString();
            // One expected project serves every row that is found: id and path come from the
            // answer, even where the link named group/other or group/old.
            EXPECT_EQ(*project.value, (CiProject{u"40"_s, u"group/deploy"_s})) << row.name;
        }
        EXPECT_EQ(stage.api.requests().size(), row.path.isEmpty() ? 0 : 1) << row.name;
    }
}

// --- Artifacts --------------------------------------------------------------------------------

TEST(GitLabReaderArtifacts, DownloadsAJobsArchiveAfterCheckingTheJob)
{
    // Built from a C string, which ends at the first zero byte, so the content must not contain
    // one.
    const QByteArray zip("PK\x03\x04 job archive");
    const CiArtifact archive{u"artifacts.zip"_s, u"archive"_s, 1000, std::nullopt, std::nullopt, false};
    CiArtifact expiredArtifact = archive;
    expiredArtifact.expired = true;
    struct Row {
        const char *name;
        CiArtifact artifact;
        std::optional<QString> jobId;
        const char *change;  // a member of the job answer to change, with the value below
        // A null value is itself a case, the job without its pipeline, so the member name above
        // and not this value decides whether the answer is changed.
        Json value;
        bool redirect;
        const char *sentence;  // none: the archive
        qsizetype requests;
    };
    // The request counts show the order of the checks. The listed artifact and the ids are checked
    // first, at no request. Then the job is read again, one request, because it may have moved,
    // expired or been erased since it was listed. Only then is the archive asked for, the second.
    // An expiry that cannot be read as a date does not block the download.
    const Row rows[] = {
        {"through the link", archive, u"7"_s, nullptr, {}, true, nullptr, 2},
        {"sent directly", archive, u"7"_s, nullptr, {}, false, nullptr, 2},
        {"without job", archive, std::nullopt, nullptr, {}, true, "Artifact unavailable. Select its job.", 0},
        {"expired when listed", expiredArtifact, u"7"_s, nullptr, {}, true, "Artifact unavailable. Select its job.", 0},
        {"a job id that is no identifier", archive, u"7/../8"_s, nullptr, {}, true, "Invalid GitLab identifier.", 0},
        {"moved to another pipeline", archive, u"7"_s, "pipeline", Json{{"id", 47}}, true,
         "Artifact scope changed, expired or erased. Refresh the job.", 1},
        {"without its pipeline", archive, u"7"_s, "pipeline", Json(nullptr), true,
         "Artifact scope changed, expired or erased. Refresh the job.", 1},
        {"erased", archive, u"7"_s, "erased_at", Json("2026-01-01T00:00:00Z"), true,
         "Artifact scope changed, expired or erased. Refresh the job.", 1},
        {"expired since", archive, u"7"_s, "artifacts_expire_at", Json("2016-01-19T09:05:50.355Z"), true,
         "Artifact scope changed, expired or erased. Refresh the job.", 1},
        {"an expiry that is no date", archive, u"7"_s, "artifacts_expire_at", Json("soon"), true, nullptr, 2},
    };
    for (const Row &row : rows) {
        ReaderStage stage;
        Json job = stage.fixture("gitlab/job.json");
        if (row.change)
            job[row.change] = row.value;
        stage.api.on("GET", projectPath + "/jobs/7", ReaderStage::answer(job));
        // The archive comes either directly or through a redirect to the second server, and the
        // result must be the same bytes.
        stage.api.on("GET", projectPath + "/jobs/7/artifacts",
                     row.redirect ? ScriptedAnswer::redirect(stage.downloads.url(u"/store/7.zip?X-Amz-Signature=1"_s).toEncoded())
                                  : ScriptedAnswer{200, {{"Content-Type", "application/zip"}}, zip});
        stage.downloads.on("GET", "/store/7.zip", ScriptedAnswer{200, {{"Content-Type", "application/zip"}}, zip});
        const auto download = readerOutcome(stage.lab().downloadArtifact(projectId, pipelineId, row.artifact, row.jobId));
        EXPECT_EQ(download.sentence(), row.sentence ? QString::fromLatin1(row.sentence) : u"succeeded"_s) << row.name;
        if (!row.sentence) {
            EXPECT_EQ(download.value.value_or(QByteArray()), zip) << row.name;
        }
        // Counts only the API server; the request that follows the redirect is recorded by
        // stage.downloads.
        EXPECT_EQ(stage.api.requests().size(), row.requests) << row.name;
        // The link already carries its own signature, so the token must not follow the redirect.
        // The whole request is searched, as the token could also turn up outside its header. Rows
        // without a redirected download have nothing to check here.
        for (const RecordedRequest &request : stage.downloads.requests()) {
            EXPECT_FALSE(wholeRequest(request).contains(readerToken.toUtf8())) << row.name;
            EXPECT_EQ(request.header("private-token"), std::nullopt) << row.name;
        }
    }
}

// --- Rate limits, cancelling and closing ------------------------------------------------------------

TEST(GitLabReaderRateLimit, ARateLimitClosesTheGateUntilItsRetryTime)
{
    ReaderStage stage;
    stage.api.on("GET", pipelinesPath,
                 ScriptedAnswer::json(429, R"({"message":"429 Too Many Requests"})").withHeader("retry-after", "120"));
    // The time of the answer is not known exactly, so it is bracketed: the retry time must lie
    // between 120 seconds after this moment and 120 seconds after the check.
    const Micros before = nowMicros();
    const auto limited = readerOutcome(stage.lab().runs(projectId));
    ASSERT_TRUE(limited.failure);
    EXPECT_EQ(limited.sentence(), u"GitLab rate limit reached. Try again later."_s);
    ASSERT_TRUE(limited.failure->retryAt);
    EXPECT_GE(*limited.failure->retryAt, before + 120s);
    EXPECT_LE(*limited.failure->retryAt, nowMicros() + 120s);

    const qsizetype requests = stage.api.requests().size();
    // The limit was met while listing pipelines but holds for the whole reader, so listing jobs
    // and verifying are refused as well.
    for (const auto &gated : {readerOutcome(stage.lab().jobs(projectId, pipelineId, std::nullopt)).failure,
                              readerOutcome(stage.lab().verify(stage.labRemote(), std::nullopt)).failure}) {
        ASSERT_TRUE(gated);
        EXPECT_EQ(gated->message, u"GitLab rate limit reached. Try again later."_s);
        // A refused call repeats the known retry time and does not push it further away.
        EXPECT_EQ(gated->retryAt, limited.failure->retryAt);
    }
    EXPECT_EQ(stage.api.requests().size(), requests);

    // Moves the stage's clock instead of waiting two minutes. The gate opens at the retry time
    // itself and not a moment later.
    stage.now = *limited.failure->retryAt;
    stage.api.on("GET", pipelinesPath, ScriptedAnswer::json(200, emptyList));
    EXPECT_TRUE(readerOutcome(stage.lab().runs(projectId)).value);
    EXPECT_EQ(stage.api.requests().size(), requests + 1);
}

TEST(GitLabReaderCancel, CallsOvertakenByCancelPendingAreCanceledAndLaterOnesWork)
{
    ReaderStage stage;
    // The delay keeps the answer away long enough for the cancel to overtake it.
    stage.api.on("GET", pipelinesPath, ScriptedAnswer::json(200, emptyList).withDelay(3s));
    QCoro::Task<CiPage<CiRun>> task = stage.lab().runs(projectId);
    // Waits until the request has arrived. Canceling earlier would not test a call that is under
    // way.
    ASSERT_TRUE(stage.api.waitForRequests(1));
    stage.lab().cancelPending();
    EXPECT_EQ(readerOutcome(std::move(task)).sentence(), u"Request canceled."_s);
    // The stale failure set no gate.
    EXPECT_EQ(stage.lab().retryAt(), std::nullopt);

    // Replaces the delayed answer. cancelPending ends only the calls already running, so the same
    // reader must work again.
    stage.api.on("GET", pipelinesPath, ScriptedAnswer::json(200, emptyList));
    EXPECT_TRUE(readerOutcome(stage.lab().runs(projectId)).value);

    // Closing is final, unlike cancelPending: the calls after it are canceled without a request.
    stage.lab().close();
    EXPECT_EQ(readerOutcome(stage.lab().runs(projectId)).sentence(), u"Request canceled."_s);
    EXPECT_EQ(readerOutcome(stage.lab().log(projectId, u"7"_s)).sentence(), u"Request canceled."_s);
    // The canceled listing and the one after it; the two calls on the closed reader added none.
    EXPECT_EQ(stage.api.requests().size(), 2);
}

TEST(GitLabReaderCancel, ARedirectedDownloadEndsWhenTheReaderCloses)
{
    ReaderStage stage;
    stage.api.on("GET", projectPath + "/jobs/7", stage.answer("gitlab/job.json"));
    stage.api.on("GET", projectPath + "/jobs/7/artifacts",
                 ScriptedAnswer::redirect(stage.downloads.url(u"/store/7.zip"_s).toEncoded()));
    // This answer never comes, so the task can end only through the close below.
    stage.downloads.on("GET", "/store/7.zip", ScriptedAnswer::never());
    const CiArtifact archive{u"artifacts.zip"_s, u"archive"_s, 1000, std::nullopt, std::nullopt, false};
    QCoro::Task<QByteArray> task = stage.lab().downloadArtifact(projectId, pipelineId, archive, u"7"_s);
    // Once the second server has the request, the redirect has been followed, and the close meets
    // the download itself and not the job check before it.
    ASSERT_TRUE(stage.downloads.waitForRequests(1));
    stage.lab().close();
    // Asks only that the download does not succeed; the sentence it fails with is left open.
    EXPECT_NE(failureOf(std::move(task)), u"succeeded"_s);
}

}  // namespace quorl::test::gitlab_reader_tests
