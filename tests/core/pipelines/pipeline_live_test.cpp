/*
 * Checks what the pipeline controller does while time passes: quiet refreshes driven by its timer,
 * and artifact downloads that overlap with other operations. The live tests make the controller
 * visible, wait until a request count shows that a refresh took place, and then compare the state.
 * The download tests start a task, wait until its request has arrived, change something meanwhile
 * and only then await the result. A wrapper reader separates cancelling a request from discarding
 * its result, and the last test pages through GitHub artifacts.
 */
#include "core/ci/ci_reader_stage.h"
#include "pipeline_stage.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quorl::test::pipeline_live_tests {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const QByteArray detail48 = "/api/v4/projects/12/pipelines/48";
// Built from detail48, which must stay above it: these globals are initialized in the order of
// their definitions.
const QByteArray jobs48 = detail48 + "/jobs";
const QByteArray trace7 = "/api/v4/projects/12/jobs/7/trace";

// --- The timer ------------------------------------------------------------------------------------

TEST(PipelineControllerLive, ArmsTheTimerOnlyForAShownBoundRunningPipeline)
{
    // Each row after the first changes a single condition of the first one, so a wrong result
    // points at that condition.
    struct Row {
        const char *name;
        bool visible;
        bool live;
        bool bound;
        const char *status;  // of both runs
        bool armed;
    };
    const Row rows[] = {
        {"visible, live and running", true, true, true, "running", true},
        {"queued", true, true, true, "pending", true},
        {"hidden", false, true, true, "running", false},
        {"live off", true, false, true, "running", false},
        {"unbound", true, true, false, "running", false},
        {"finished", true, true, true, "success", false},
    };
    for (const Row &row : rows) {
        PipelineStage stage;
        // Both runs get the row's status, so that no other running pipeline can arm the timer in
        // the finished row.
        stage.runsList({labPipeline(12, 48, row.status), labPipeline(12, 47, row.status)});
        PipelineController &c = *stage.controller;
        if (row.bound)
            stage.bind();
        c.setLive(row.live);
        c.setVisible(row.visible);
        // Progress depends on the binding and the status alone. The hidden row is still in
        // progress although its timer is not armed.
        EXPECT_EQ(c.inProgress(), row.bound && QByteArray(row.status) != "success") << row.name;
        EXPECT_EQ(c.timerArmed(), row.armed) << row.name;
    }

    // An operation disarms it until it ends; hiding and switching live off disarm it too.
    PipelineStage stage;
    stage.bind();
    PipelineController &c = *stage.controller;
    c.setVisible(true);
    ASSERT_TRUE(c.timerArmed());
    // The delay keeps selectRun waiting for the jobs, which leaves a moment in which the timer can
    // be seen disarmed.
    stage.api.on("GET", jobs48, ScriptedAnswer::json(200, list({labJob(7, "running")})).withDelay(200ms));
    // A QCoro task starts running when it is called and returns at its first suspension, so the
    // operation is already under way on the next line.
    QCoro::Task<> opening = c.selectRun(stage.listed(u"48"_s));
    EXPECT_FALSE(c.timerArmed());
    PipelineStage::run(std::move(opening));
    EXPECT_TRUE(c.timerArmed());
    const int notified = stage.notifications;
    c.setVisible(false);
    EXPECT_FALSE(c.timerArmed());
    // Hiding changes no state worth announcing, whereas switching live off notifies. The count
    // below allows exactly one notification for hiding, showing again and switching off together.
    EXPECT_EQ(stage.notifications, notified);
    c.setVisible(true);
    c.setLive(false);
    EXPECT_FALSE(c.timerArmed());
    EXPECT_EQ(stage.notifications, notified + 1);
}

TEST(PipelineControllerLive, RefreshesARunningRunQuietlyUntilItFinishes)
{
    PipelineStage stage(60ms);
    stage.bind();
    PipelineController &c = *stage.controller;
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
    PipelineStage::run(c.selectJob(stage.loadedJob(u"7"_s)));
    bool sawBusy = false;
    // Connected after the run and the job were selected, because those operations may be busy.
    // From here on a quiet refresh must not show the controller as busy at any change.
    QObject::connect(&c, &PipelineController::changed, [&] { sawBusy = sawBusy || c.busy; });
    c.setVisible(true);
    // The first request came from selectRun, so the second one belongs to a refresh. Waiting for
    // refreshing to end as well keeps the checks from seeing a half-updated state.
    ASSERT_TRUE(waitUntil([&] { return stage.requestsFor(detail48) >= 2 && !c.refreshing; }));
    EXPECT_FALSE(sawBusy);
    EXPECT_GE(stage.requestsFor(trace7), 2);
    ASSERT_TRUE(c.job);
    EXPECT_EQ(c.job->id, u"7"_s);
    EXPECT_TRUE(c.log);
    EXPECT_EQ(c.failure, std::nullopt);

    // The run finishes: the refresh that sees it is the last one.
    stage.pipeline(12, 48, "success", {labJob(7, "success"), labJob(6, "success", true), labJob(8, "success")});
    ASSERT_TRUE(waitUntil([&] { return c.run->status == CiStatus::passed && !c.refreshing; }));
    EXPECT_FALSE(c.timerArmed());
    EXPECT_EQ(c.job->status, CiStatus::passed);
    // Job 8 was not in the earlier answer: a refresh takes over the new job list and does not
    // merely update the jobs already known.
    ASSERT_EQ(c.jobs.size(), 3);
    // The wait that follows is about four times the 60ms given to the stage, so a timer that was
    // still running would have asked again by then.
    const qsizetype asked = stage.api.requests().size();
    nothingMoreWithin(250ms);
    EXPECT_EQ(stage.api.requests().size(), asked);
}

TEST(PipelineControllerLive, KeepsQuietFailuresLocalAndShowsReconnectsAndRateLimits)
{
    struct Row {
        const char *name;
        QByteArray path;
        ScriptedAnswer answer;
        const char *failure;
        // Whether the connection survives the answer.
        bool bound;
        const char *jobsError;
        const char *logError;
    };
    const ScriptedAnswer down = ScriptedAnswer::json(500, "{}");
    // A plain outage stays with the part it hit: the jobs and the log have their own error, and a
    // failed run request shows nothing. A rate limit and a rejected token go to the general
    // failure instead, and only the rejected token ends the binding.
    const Row rows[] = {
        {"run down", detail48, down, "", true, "", ""},
        {"jobs down", jobs48, down, "", true, "GitLab is unavailable (HTTP 500). Try again later.", ""},
        {"log down", trace7, down, "", true, "", "GitLab is unavailable (HTTP 500). Try again later."},
        {"jobs limited", jobs48, ScriptedAnswer::json(429, "{}").withHeader("retry-after", "30"),
         "GitLab rate limit reached. Try again later.", true, "", ""},
        {"run revoked", detail48, ScriptedAnswer::json(401, "{}"),
         "Authentication expired or invalid. Reconnect to GitLab.", false, "", ""},
    };
    for (const Row &row : rows) {
        PipelineStage stage(60ms);
        stage.bind();
        PipelineController &c = *stage.controller;
        PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
        PipelineStage::run(c.selectJob(stage.loadedJob(u"7"_s)));
        // Set after the run and the job have loaded, so that the failing answer is met by the
        // quiet refresh and not by the selection.
        stage.api.on("GET", row.path, row.answer);
        const qsizetype asked = stage.requestsFor(row.path);
        c.setVisible(true);
        ASSERT_TRUE(waitUntil([&] { return stage.requestsFor(row.path) > asked && !c.refreshing; })) << row.name;
        // Hiding disarms the timer, so no further refresh starts while the results are compared.
        c.setVisible(false);
        EXPECT_EQ(c.failure ? c.failure->message : QString(), QString::fromLatin1(row.failure)) << row.name;
        EXPECT_EQ(c.identity.has_value(), row.bound) << row.name;
        EXPECT_EQ(c.jobsError.value_or(QString()), QString::fromLatin1(row.jobsError)) << row.name;
        EXPECT_EQ(c.logError.value_or(QString()), QString::fromLatin1(row.logError)) << row.name;
        if (row.bound) {
            // What was on screen stays.
            ASSERT_TRUE(c.run) << row.name;
            EXPECT_EQ(c.run->id, u"48"_s) << row.name;
            EXPECT_EQ(c.jobs.size(), 2) << row.name;
            EXPECT_TRUE(c.log) << row.name;
        }
    }
}

TEST(PipelineControllerLive, ARefreshedRunsListKeepsItsLaterPages)
{
    // The answers of this test come from a queue, so they have to be added in the order of the
    // requests: the binding uses the first two and the refresh below the third.
    PipelineStage stage(60ms, false);
    // The next-page header decides whether more can be loaded; an empty value marks the last page.
    const auto page = [](const QList<QByteArray> &runs, QByteArray next) {
        return ScriptedAnswer::json(200, list(runs)).withHeader("x-next-page", std::move(next));
    };
    stage.api.enqueue(page({labPipeline(12, 48, "running")}, ""));  // verification
    stage.api.enqueue(page({labPipeline(12, 48, "running"), labPipeline(12, 47, "success")}, "2"));
    stage.api.enqueue(page({labPipeline(12, 40, "failed")}, ""));
    stage.bind();
    PipelineController &c = *stage.controller;
    // With true the next page is loaded and appended, so run 40 joins 48 and 47.
    PipelineStage::run(c.refresh(true));
    ASSERT_EQ(c.runs.size(), 3);
    // The refreshed first page brings 49 as a new run and 48 with a new status. Runs 47 and 40 are
    // missing from it but must stay, which gives four rows.
    stage.api.enqueue(page({labPipeline(12, 49, "running"), labPipeline(12, 48, "success")}, "2"));
    c.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return c.runs.size() == 4; }));
    // No answer is left in the queue for another refresh, so the timer is stopped as soon as the
    // merged list is there.
    c.setVisible(false);
    QStringList ids;
    for (const CiRun &run : c.runs)
        ids.append(run.id);
    EXPECT_EQ(ids, (QStringList{u"49"_s, u"48"_s, u"47"_s, u"40"_s}));
    EXPECT_EQ(c.runs[1].status, CiStatus::passed);
    // The next page is taken from the header of the refreshed first page, although run 40 from the
    // second page is still listed.
    EXPECT_EQ(c.runsNextPage, 2);
    EXPECT_EQ(c.failure, std::nullopt);
}

// --- Artifact downloads -----------------------------------------------------------------------------

TEST(PipelineControllerArtifacts, KeepsADownloadThroughLiveRefreshesAndDropsItWhenTheConnectionGoes)
{
    // The end record of a ZIP file without entries, 4 signature bytes and 18 zero bytes. These 22
    // bytes are the smallest valid archive.
    const QByteArray archive("PK\x05\x06" + QByteArray(18, '\0'));
    struct Row {
        const char *name;
        std::function<void(PipelineStage &)> meanwhile;
        bool kept;
    };
    // A refresh uses the same connection and must leave the download alone. The other three rows
    // end or replace the connection, the last one merely by storing another token for the account.
    const Row rows[] = {
        {"a live refresh",
         [](PipelineStage &s) {
             const qsizetype asked = s.requestsFor(detail48);
             // A failing ASSERT returns from this lambda only, not from the test around it.
             ASSERT_TRUE(waitUntil([&] { return s.requestsFor(detail48) > asked && !s.controller->refreshing; }));
         },
         true},
        {"a disconnect", [](PipelineStage &s) { s.controller->disconnect(); }, false},
        {"a new binding", [](PipelineStage &s) { PipelineStage::run(s.controller->bind(s.remote(), s.profile(), {})); },
         false},
        {"a token change",
         [](PipelineStage &s) { PipelineStage::run(s.credentials.write(stageAccount, u"glpat-Repl4cedT0ken"_s)); },
         false},
    };
    for (const Row &row : rows) {
        PipelineStage stage(60ms);
        stage.bind();
        PipelineController &c = *stage.controller;
        PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
        // Visible from here on, so the timer keeps refreshing the running pipeline while the
        // download is open.
        c.setVisible(true);
        stage.api.on("GET", "/api/v4/projects/12/jobs/7", ScriptedAnswer::json(200, R"({"id":7,"pipeline":{"id":48}})"));
        // The delay is twenty times the 60ms given to the stage, which leaves room for a complete
        // refresh or a new binding before the archive arrives.
        stage.api.on("GET", "/api/v4/projects/12/jobs/7/artifacts",
                     ScriptedAnswer::text(200, archive).withHeader("content-type", "application/zip").withDelay(1200ms));
        // value(0) gives a default artifact when the list is empty, where an index would be out of
        // range.
        const CiArtifact artifact = stage.loadedJob(u"7"_s).artifacts.value(0);
        QCoro::Task<QByteArray> download = c.downloadArtifact(artifact, u"7"_s);
        // The change below has to meet a download in flight. Without this wait it could come
        // before the request was sent.
        ASSERT_TRUE(waitUntil([&] { return stage.requestsFor("/api/v4/projects/12/jobs/7/artifacts") > 0; }))
            << row.name;
        const int notified = stage.notifications;
        row.meanwhile(stage);
        if (row.kept) {
            EXPECT_EQ(PipelineStage::run(std::move(download)), archive) << row.name;
            EXPECT_FALSE(c.busy) << row.name;
            EXPECT_EQ(c.failure, std::nullopt) << row.name;
        } else {
            // The wording depends on what ended the download, so only its failure is checked.
            // failureOf gives "succeeded" for a task that ends normally.
            EXPECT_NE(failureOf(std::move(download)), u"succeeded"_s) << row.name;
            EXPECT_GT(stage.notifications, notified) << row.name;
        }
        c.setVisible(false);
    }
}

TEST(PipelineControllerArtifacts, RefusesADownloadWithoutAVerifiedRun)
{
    PipelineStage stage;
    PipelineController &c = *stage.controller;
    CiArtifact artifact;
    artifact.name = u"artifacts.zip"_s;
    artifact.fileType = u"archive"_s;
    artifact.size = 4;
    // Refused for lack of a binding here, and after the bind below for lack of a selected run.
    // Both cases give the same message.
    EXPECT_EQ(failureOf(c.downloadArtifact(artifact, u"7"_s)),
              u"Artifact download unavailable. Select a verified run."_s);
    stage.bind();
    EXPECT_EQ(failureOf(c.downloadArtifact(artifact, u"7"_s)),
              u"Artifact download unavailable. Select a verified run."_s);
    // The refusal comes before the job is looked up, so nothing was sent for it.
    EXPECT_EQ(stage.requestsFor("/api/v4/projects/12/jobs/7"), 0);
}

// Delegates to a reader of the stand-in, except that downloads go through a reader of their own that
// the controller's cancellations do not reach: their answers arrive whatever changed meanwhile.
class LastingDownloads : public CiReader,
                         public CiFilteredReader,
                         public CiArtifactDownloadReader,
                         public CiDownstreamReader {
public:
    // Takes ownership of both readers. They must be separate objects, or cancelling one would
    // reach the downloads too.
    LastingDownloads(std::unique_ptr<CiReader> inner, std::unique_ptr<CiReader> downloads)
        : _inner(std::move(inner)), _downloads(std::move(downloads))
    {
    }

    QCoro::Task<CiIdentity> verify(CiRemote remote, std::optional<QString> expectedUserId) override
    {
        return _inner->verify(std::move(remote), std::move(expectedUserId));
    }
    QCoro::Task<CiPage<CiRun>> runs(QString projectId, qint64 page, QString ref, QString sha, QString status) override
    {
        return _inner->runs(std::move(projectId), page, std::move(ref), std::move(sha), std::move(status));
    }
    QCoro::Task<CiPage<CiRun>> filteredRuns(QString projectId, CiRunFilters filters, qint64 page, QString ref,
                                            QString sha, QString status) override
    {
        // The inner reader is held as a plain CiReader, so its further interfaces are reached by a
        // cast. The cast to a reference throws std::bad_cast if the reader lacks the interface.
        return dynamic_cast<CiFilteredReader &>(*_inner).filteredRuns(std::move(projectId), std::move(filters), page,
                                                                      std::move(ref), std::move(sha), std::move(status));
    }
    QCoro::Task<CiRun> run(QString projectId, QString runId, std::optional<qint64> attempt) override
    {
        return _inner->run(std::move(projectId), std::move(runId), attempt);
    }
    QCoro::Task<CiPage<CiJob>> jobs(QString projectId, QString runId, std::optional<qint64> attempt, qint64 page) override
    {
        return _inner->jobs(std::move(projectId), std::move(runId), attempt, page);
    }
    QCoro::Task<CiLog> log(QString projectId, QString jobId) override
    {
        return _inner->log(std::move(projectId), std::move(jobId));
    }
    QCoro::Task<CiPage<CiTrigger>> triggers(QString projectId, QString pipelineId, qint64 page) override
    {
        return dynamic_cast<CiDownstreamReader &>(*_inner).triggers(std::move(projectId), std::move(pipelineId), page);
    }
    QCoro::Task<CiProject> downstreamProject(CiDownstream downstream) override
    {
        return dynamic_cast<CiDownstreamReader &>(*_inner).downstreamProject(std::move(downstream));
    }
    QCoro::Task<QByteArray> downloadArtifact(QString projectId, QString runId, CiArtifact artifact,
                                             std::optional<QString> jobId) override
    {
        // The only call that goes to the second reader.
        return dynamic_cast<CiArtifactDownloadReader &>(*_downloads)
            .downloadArtifact(std::move(projectId), std::move(runId), std::move(artifact), std::move(jobId));
    }
    // Deliberately not passed on to the downloads reader. If it were, a pending download would end
    // by cancellation and the controller's own check of a late result would go untested.
    void cancelPending() override { _inner->cancelPending(); }
    // The downloads reader stays open here as well and goes away only with this object.
    void close() override { _inner->close(); }

private:
    std::unique_ptr<CiReader> _inner;
    std::unique_ptr<CiReader> _downloads;
};

TEST(PipelineControllerArtifacts, DiscardsADownloadOnlyWhenTheReaderOrTheProjectChanged)
{
    const QByteArray archive("PK\x05\x06" + QByteArray(18, '\0'));
    struct Row {
        const char *name;
        std::function<void(PipelineStage &)> meanwhile;
        const char *outcome;  // "succeeded" or the failure
    };
    // The first two rows stay in project 12 with the same reader, so the archive is still wanted.
    // The linked pipeline moves to project 13, and the last two replace or give up the reader.
    const Row rows[] = {
        {"another run of the project",
         [](PipelineStage &s) { PipelineStage::run(s.controller->selectRun(s.listed(u"47"_s))); }, "succeeded"},
        {"going back to the runs", [](PipelineStage &s) { s.controller->back(true); }, "succeeded"},
        {"a linked pipeline", [](PipelineStage &s) { PipelineStage::run(s.controller->openDownstream(u"901"_s)); },
         "Connection changed. Discarded the artifact download."},
        {"a new binding", [](PipelineStage &s) { PipelineStage::run(s.controller->bind(s.remote(), s.profile(), {})); },
         "Connection changed. Discarded the artifact download."},
        {"disposal", [](PipelineStage &s) { s.controller->dispose(); },
         "Connection changed. Discarded the artifact download."},
    };
    for (const Row &row : rows) {
        PipelineStage stage;
        stage.pipeline(12, 48, "running", {labJob(7, "running")}, {labTrigger(901, 13, 101)});
        stage.pipeline(13, 101, "running", {labJob(71, "running")});
        PipelineController &c = *stage.controller;
        // Has to be set before the bind, so that the reader made for the binding is the wrapper.
        c.readerFactory = [&stage](CiProvider provider, QString host, QString token) -> std::unique_ptr<CiReader> {
            CiReaderOptions options;
            options.transport.extraCaCertificates = stage.api.caCertificates();
            // A default-constructed environment is empty, so variables of the machine running the
            // tests do not reach the transport.
            options.transport.environment = QProcessEnvironment();
            // Host and token are copied, not moved, because both readers need them.
            return std::make_unique<LastingDownloads>(makeCiReader(provider, host, token, options),
                                                      makeCiReader(provider, host, token, options));
        };
        stage.bind();
        PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
        stage.api.on("GET", "/api/v4/projects/12/jobs/7", ScriptedAnswer::json(200, R"({"id":7,"pipeline":{"id":48}})"));
        stage.api.on("GET", "/api/v4/projects/12/jobs/7/artifacts",
                     ScriptedAnswer::text(200, archive).withHeader("content-type", "application/zip").withDelay(600ms));
        QCoro::Task<QByteArray> download = c.downloadArtifact(stage.loadedJob(u"7"_s).artifacts.value(0), u"7"_s);
        ASSERT_TRUE(waitUntil([&] { return stage.requestsFor("/api/v4/projects/12/jobs/7/artifacts") > 0; }))
            << row.name;
        row.meanwhile(stage);
        // The archive arrives in every row, as nothing cancels it. A failure therefore comes from
        // the controller comparing the situation after the answer with the one at the start.
        const QString outcome = failureOf(std::move(download));
        EXPECT_EQ(outcome, QString::fromLatin1(row.outcome)) << row.name;
    }
}

// GitHub lists a run's artifacts page by page.
TEST(PipelineControllerArtifacts, ListsRunArtifactsPageByPage)
{
    // Declared before the controller because the reader factory refers to it: locals are destroyed
    // in reverse order, so the controller goes first.
    ReaderStage hub;
    auto vault = std::make_shared<StageVault>();
    vault->values.insert(stageAccount, stageToken);
    CiCredentials credentials(vault);
    PipelineControllerOptions options;
    options.readerFactory = [&hub](CiProvider provider, QString host, QString token) {
        return makeCiReader(provider, host, std::move(token), hub.options());
    };
    PipelineController c(&credentials, options);
    const QByteArray repo = "/api/v3/repos/octocat/Hello-World";
    hub.api.on("GET", "/api/v3/user", hub.answer("github/user.json"));
    hub.api.on("GET", repo, hub.answer("github/repository.json"));
    hub.api.on("GET", repo + "/actions/runs", hub.answer("github/runs.json"));
    // The first run of the list also serves as the answer for the single run, which keeps the two
    // consistent. The run and its jobs are staged under attempt 2.
    const Json run = hub.fixture("github/runs.json")["workflow_runs"][0];
    hub.api.on("GET", repo + "/actions/runs/30433642/attempts/2", ReaderStage::answer(run));
    hub.api.on("GET", repo + "/actions/runs/30433642/attempts/2/jobs", hub.answer("github/jobs.json"));

    AccountProfile profile;
    profile.id = stageAccount;
    profile.host = hub.api.origin();
    profile.provider = AccountProvider::github;
    profile.verifiedUserId = u"1"_s;
    runTask(c.bind(hub.hubRemote(), profile, CiSelection{}), 15s);
    ASSERT_TRUE(c.identity) << (c.failure ? c.failure->message.toStdString() : "");
    ASSERT_FALSE(c.runs.isEmpty());
    runTask(c.selectRun(c.runs[0]), 15s);
    ASSERT_TRUE(c.run);
    EXPECT_TRUE(c.triggers.isEmpty());

    // The second page repeats the first artifact under a new name, with all its other fields
    // unchanged, and drops the second one. Merging must therefore rename the existing entry in
    // place and not add a third.
    Json second = hub.fixture("github/artifacts.json");
    second["artifacts"][0]["name"] = "Rails again";
    second["artifacts"].erase(1);
    // GitHub announces further pages in the Link header. The second answer has none, which is why
    // no next page remains after it.
    const QByteArray next = "<" + hub.api.origin().toUtf8() + repo + "/actions/runs/30433642/artifacts?page=2>; rel=\"next\"";
    hub.api.enqueue(hub.answer("github/artifacts.json").withHeader("link", next));
    hub.api.enqueue(ReaderStage::answer(second));
    // Stays in the queue until the list is loaded afresh. The call made after the last page must
    // not use it up.
    hub.api.enqueue(ScriptedAnswer::json(500, "{}"));
    runTask(c.loadRunArtifacts(), 15s);
    ASSERT_EQ(c.artifacts.size(), 2);
    EXPECT_EQ(c.artifactsNextPage, 2);
    runTask(c.loadRunArtifacts(true), 15s);
    ASSERT_EQ(c.artifacts.size(), 2);
    EXPECT_EQ(c.artifacts[0].name, u"Rails again"_s);
    EXPECT_EQ(c.artifacts[1].name, u"Test output"_s);
    EXPECT_EQ(c.artifactsNextPage, std::nullopt);

    // After the last page nothing is asked; a failed first page stays in the list's own error.
    const qsizetype asked = hub.api.requests().size();
    runTask(c.loadRunArtifacts(true), 15s);
    EXPECT_EQ(hub.api.requests().size(), asked);
    // Without true the list starts over at its first page, so the artifacts loaded earlier are
    // gone once that request fails.
    runTask(c.loadRunArtifacts(), 15s);
    EXPECT_TRUE(c.artifacts.isEmpty());
    EXPECT_EQ(c.artifactsError, u"GitHub is unavailable (HTTP 500). Try again later."_s);
    EXPECT_EQ(c.failure, std::nullopt);
    c.dispose();
}

}  // namespace quorl::test::pipeline_live_tests
