/*
 * Drives a PipelineController against scripted GitLab answers and checks the state it shows after
 * each operation. A PipelineStage holds the controller, the scripted API, the credentials and a
 * count of notifications. A test sets the answers, starts a coroutine such as bind or selectRun,
 * and either runs it to its end or leaves it waiting on a slow answer. Binding comes first because
 * it sets the identity, then a run is selected, and then its jobs, log or triggers. The later
 * tests overlap operations, change the token or dispose the controller midway, to show that late
 * answers leave no trace.
 */
#include "pipeline_stage.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quorl::test::pipeline_controller_tests {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// --- Binding ----------------------------------------------------------------------------------

TEST(PipelineControllerBind, VerifiesTheAccountBeforeLoadingRuns)
{
    struct Row {
        const char *name;
        // Gets both the profile and the stage, because a row may spoil the account data, empty the
        // vault or script a different answer.
        std::function<void(AccountProfile &, PipelineStage &)> change;
        const char *sentence;  // empty: bound
        // Requests made by the whole bind. 0 means it was turned down on local data alone, 1 that
        // the first answer ended it, and 4 is the cost of a complete bind.
        qsizetype requests;
    };
    const Row rows[] = {
        {"bound", [](AccountProfile &, PipelineStage &) {}, "", 4},
        {"no verified user id", [](AccountProfile &p, PipelineStage &) { p.verifiedUserId.reset(); },
         "Connect this profile to verify CI access.", 0},
        {"another provider", [](AccountProfile &p, PipelineStage &) { p.provider = AccountProvider::github; },
         "Connect this profile to verify CI access.", 0},
        {"a codex account", [](AccountProfile &p, PipelineStage &) { p.provider = AccountProvider::codex; },
         "Connect this profile to verify CI access.", 0},
        {"another host", [](AccountProfile &p, PipelineStage &) { p.host = u"gitlab.com"_s; },
         "Connect this profile to verify CI access.", 0},
        {"no token", [](AccountProfile &, PipelineStage &s) { s.vault->values.clear(); },
         "No saved token. Connect to the provider again.", 0},
        {"another user", [](AccountProfile &p, PipelineStage &) { p.verifiedUserId = u"6"_s; },
         "This token belongs to a different account. Add it as a new connection.", 1},
        {"a revoked token",
         [](AccountProfile &, PipelineStage &s) {
             s.api.on("GET", "/api/v4/user", ScriptedAnswer::json(401, R"({"message":"401 Unauthorized"})"));
         },
         "Authentication expired or invalid. Reconnect to GitLab.", 1},
    };
    for (const Row &row : rows) {
        // A new stage for each row starts the request count at zero and keeps one row's emptied
        // vault or 401 answer out of the next.
        PipelineStage stage;
        AccountProfile profile = stage.profile();
        // Has to run before bind, which takes the profile and the scripted answers as they stand
        // at that point.
        row.change(profile, stage);
        PipelineStage::run(stage.controller->bind(stage.remote(), profile, CiSelection{}));
        PipelineController &c = *stage.controller;
        EXPECT_EQ(stage.api.requests().size(), row.requests) << row.name;
        EXPECT_FALSE(c.busy) << row.name;
        if (!*row.sentence) {
            ASSERT_TRUE(c.identity) << row.name;
            EXPECT_EQ(c.identity->projectId, u"12"_s);
            // The streamed message is evaluated only when the comparison fails, which is when
            // failure holds a value, so the dereference never meets an empty optional.
            EXPECT_EQ(c.failure, std::nullopt) << c.failure->message.toStdString();
            ASSERT_EQ(c.runs.size(), 2);
            EXPECT_EQ(c.runs[0].id, u"48"_s);
            EXPECT_EQ(c.refreshedAt, stageNow);
            // The scope key exists only while bound. It is built on the identity's key, and the
            // refused rows below expect none at all.
            EXPECT_EQ(c.detailScopeKey(), c.identity->key() + u"|12"_s);
            continue;
        }
        ASSERT_TRUE(c.failure) << row.name;
        EXPECT_EQ(c.failure->message, QString::fromLatin1(row.sentence)) << row.name;
        EXPECT_TRUE(c.failure->reconnect) << row.name;
        EXPECT_EQ(c.identity, std::nullopt) << row.name;
        EXPECT_TRUE(c.runs.isEmpty()) << row.name;
        EXPECT_EQ(c.detailScopeKey(), std::nullopt) << row.name;
    }
}

TEST(PipelineControllerBind, PagesRunsMergingThemById)
{
    PipelineStage stage(20s, false);
    const auto page = [](const QList<QByteArray> &runs, QByteArray next) {
        return ScriptedAnswer::json(200, list(runs)).withHeader("x-next-page", std::move(next));
    };
    // Queued answers name no path and are used up in order: the first by verification, the second
    // by the first list of runs, the third by refresh(true). Another request during bind would
    // shift them all.
    stage.api.enqueue(page({labPipeline(12, 48, "running")}, "2"));  // verification
    stage.api.enqueue(page({labPipeline(12, 48, "running"), labPipeline(12, 47, "success")}, "2"));
    stage.api.enqueue(page({labPipeline(12, 40, "failed"), labPipeline(12, 48, "success")}, ""));
    stage.bind();
    PipelineController &c = *stage.controller;
    ASSERT_EQ(c.runsNextPage, 2);

    // Passing true fetches the next page and adds to the list instead of starting over: 48, 47
    // merged with 40, 48 gives 48, 47, 40.
    PipelineStage::run(c.refresh(true));
    // The repeated run keeps its place and takes the newer values.
    ASSERT_EQ(c.runs.size(), 3);
    EXPECT_EQ(c.runs[0].id, u"48"_s);
    EXPECT_EQ(c.runs[0].status, CiStatus::passed);
    EXPECT_EQ(c.runs[1].id, u"47"_s);
    EXPECT_EQ(c.runs[2].id, u"40"_s);
    EXPECT_EQ(c.runsNextPage, std::nullopt);

    // No more pages: nothing is asked.
    const qsizetype before = stage.api.requests().size();
    PipelineStage::run(c.refresh(true));
    EXPECT_EQ(stage.api.requests().size(), before);
    EXPECT_EQ(c.runs.size(), 3);
}

// --- Run details, logs and going back -----------------------------------------------------------

TEST(PipelineControllerDetails, OpensARunAJobAndItsLogAndGoesBack)
{
    PipelineStage stage;
    stage.bind();
    PipelineController &c = *stage.controller;
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
    ASSERT_TRUE(c.run);
    EXPECT_EQ(c.run->id, u"48"_s);
    // Selecting a run loads its jobs and trigger jobs in the same operation but opens no job, so
    // job stays empty until selectJob.
    EXPECT_EQ(c.jobs.size(), 2);
    EXPECT_EQ(c.job, std::nullopt);
    EXPECT_TRUE(c.triggers.isEmpty());
    EXPECT_EQ(c.triggersError, std::nullopt);
    EXPECT_FALSE(c.busy);
    EXPECT_EQ(stage.requestsFor("/api/v4/projects/12/pipelines/48/trigger_jobs"), 1);

    PipelineStage::run(c.selectJob(stage.loadedJob(u"7"_s)));
    ASSERT_TRUE(c.log);
    EXPECT_EQ(c.job->id, u"7"_s);
    EXPECT_EQ(c.logLoadedAt, stageNow);
    EXPECT_EQ(c.logError, std::nullopt);

    // An erased job asks nothing.
    const qsizetype before = stage.api.requests().size();
    // Job 7's log is still on show here. Selecting the erased job must remove it and put a
    // sentence in logError, or the old log would appear under the wrong job.
    PipelineStage::run(c.selectJob(stage.loadedJob(u"6"_s)));
    EXPECT_EQ(stage.api.requests().size(), before);
    EXPECT_EQ(c.log, std::nullopt);
    EXPECT_EQ(c.logError, u"This job was erased. Its log and artifacts are unavailable."_s);

    // The first step back leaves only the job and its log error; the run stays open.
    c.back();
    EXPECT_EQ(c.job, std::nullopt);
    EXPECT_EQ(c.logError, std::nullopt);
    ASSERT_TRUE(c.run);
    // This step drops the run and its jobs but keeps the two listed runs. The request count still
    // equals the one taken before the erased job, so going back works from what is already loaded.
    c.back(true);
    EXPECT_EQ(c.run, std::nullopt);
    EXPECT_TRUE(c.jobs.isEmpty());
    EXPECT_EQ(c.runs.size(), 2);
    EXPECT_EQ(stage.api.requests().size(), before);
}

TEST(PipelineControllerDetails, KeepsLocalFailuresLocalAndShowsTheRest)
{
    const QByteArray detail = "/api/v4/projects/12/pipelines/48";
    const QByteArray jobs = detail + "/jobs";
    const QByteArray trace = "/api/v4/projects/12/jobs/7/trace";
    const ScriptedAnswer down = ScriptedAnswer::json(500, R"({"message":"boom"})");
    const ScriptedAnswer limited = ScriptedAnswer::json(429, "{}").withHeader("retry-after", "30");
    const ScriptedAnswer revoked = ScriptedAnswer::json(401, R"({"message":"401 Unauthorized"})");
    // The table holds one rule per kind of answer. A 500 stays with the part that failed, as a
    // notice, jobsError or logError. A 429 becomes the failure of the whole pane but keeps the
    // connection. A 401 also becomes the pane's failure, and it removes the identity and the runs.
    struct Row {
        const char *name;
        QByteArray path;
        ScriptedAnswer answer;
        const char *failure;  // the pane's failure, empty for none
        bool unbound;
        const char *notice;
        const char *jobsError;
        const char *logError;
    };
    const Row rows[] = {
        {"run detail down", detail, down, "", false, "Run details unavailable; showing the list snapshot.", "", ""},
        {"run detail limited", detail, limited, "GitLab rate limit reached. Try again later.", false, "", "", ""},
        {"run detail revoked", detail, revoked, "Authentication expired or invalid. Reconnect to GitLab.", true, "", "",
         ""},
        {"jobs down", jobs, down, "", false, "", "GitLab is unavailable (HTTP 500). Try again later.", ""},
        {"jobs limited", jobs, limited, "GitLab rate limit reached. Try again later.", false, "", "", ""},
        {"log down", trace, down, "", false, "", "", "GitLab is unavailable (HTTP 500). Try again later."},
        {"log limited", trace, limited, "GitLab rate limit reached. Try again later.", false, "", "", ""},
        {"log revoked", trace, revoked, "Authentication expired or invalid. Reconnect to GitLab.", true, "", "", ""},
    };
    // A missing text becomes a null QString, which Qt compares equal to an empty one, so a blank
    // column in the table stands for nothing shown.
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QString()); };
    for (const Row &row : rows) {
        PipelineStage stage;
        stage.bind();
        // Set after binding, so that the bind itself runs on the stage's usual answers and only
        // the later request meets the failure.
        stage.api.on("GET", row.path, row.answer);
        PipelineController &c = *stage.controller;
        PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
        // Only the trace rows go on to open a job. The count is checked first because job 7 has to
        // be among the loaded jobs before it can be selected.
        if (row.path == trace && c.jobs.size() == 2)
            PipelineStage::run(c.selectJob(stage.loadedJob(u"7"_s)));
        EXPECT_EQ(c.failure ? c.failure->message : QString(), QString::fromLatin1(row.failure)) << row.name;
        EXPECT_EQ(!c.identity, row.unbound) << row.name;
        EXPECT_EQ(c.runs.isEmpty(), row.unbound) << row.name;
        EXPECT_EQ(text(c.notice), QString::fromLatin1(row.notice)) << row.name;
        EXPECT_EQ(text(c.jobsError), QString::fromLatin1(row.jobsError)) << row.name;
        EXPECT_EQ(text(c.logError), QString::fromLatin1(row.logError)) << row.name;
        EXPECT_FALSE(c.busy) << row.name;
        // A failure kept local must leave the run open, even when its details had to come from the
        // list snapshot.
        if (!row.unbound && !*row.failure) {
            EXPECT_TRUE(c.run) << row.name;
        }
    }
}

TEST(PipelineControllerDetails, AFailedEarlierAttemptClearsTheRun)
{
    // GitHub runs have attempts; GitLab ignores them, so the stand-in's run fails whatever the attempt.
    PipelineStage stage;
    stage.bind();
    stage.api.on("GET", "/api/v4/projects/12/pipelines/48", ScriptedAnswer::json(500, "{}"));
    PipelineController &c = *stage.controller;
    // With an attempt given, the list snapshot is no substitute, since it need not describe that
    // attempt. The same 500 that only gives a notice in the table above therefore clears the run
    // and becomes the pane's failure.
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s), 1));
    EXPECT_EQ(c.run, std::nullopt);
    EXPECT_EQ(c.latestAttempt, std::nullopt);
    ASSERT_TRUE(c.failure);
    EXPECT_EQ(c.failure->message, u"GitLab is unavailable (HTTP 500). Try again later."_s);
    // The run's own answer is needed first, so after its failure the jobs are not asked for.
    EXPECT_EQ(stage.requestsFor("/api/v4/projects/12/pipelines/48/jobs"), 0);
}

// --- Generations --------------------------------------------------------------------------------

TEST(PipelineControllerGenerations, DropsTheAnswersOfAbandonedOperations)
{
    struct Row {
        const char *name;
        std::function<QCoro::Task<>(PipelineStage &)> first;
        QByteArray hangs;  // the path the first operation waits on
        // The step that overtakes the first operation while that one is still waiting.
        std::function<void(PipelineStage &)> then;
        std::function<void(PipelineStage &)> check;
    };
    const Row rows[] = {
        {"a second run", [](PipelineStage &s) { return s.controller->selectRun(s.listed(u"48"_s)); },
         "/api/v4/projects/12/pipelines/48/jobs",
         [](PipelineStage &s) { PipelineStage::run(s.controller->selectRun(s.listed(u"47"_s))); },
         [](PipelineStage &s) {
             ASSERT_TRUE(s.controller->run);
             EXPECT_EQ(s.controller->run->id, u"47"_s);
             ASSERT_EQ(s.controller->jobs.size(), 1);
             EXPECT_EQ(s.controller->jobs[0].id, u"3"_s);
         }},
        {"a refresh", [](PipelineStage &s) { return s.controller->selectRun(s.listed(u"48"_s)); },
         "/api/v4/projects/12/pipelines/48/jobs", [](PipelineStage &s) { PipelineStage::run(s.controller->refresh()); },
         [](PipelineStage &s) {
             EXPECT_EQ(s.controller->run, std::nullopt);
             EXPECT_TRUE(s.controller->jobs.isEmpty());
             EXPECT_EQ(s.controller->runs.size(), 2);
         }},
        {"back from a log", [](PipelineStage &s) { return s.controller->selectJob(s.loadedJob(u"7"_s)); },
         "/api/v4/projects/12/jobs/7/trace", [](PipelineStage &s) { s.controller->back(); },
         [](PipelineStage &s) {
             EXPECT_EQ(s.controller->job, std::nullopt);
             EXPECT_EQ(s.controller->log, std::nullopt);
             EXPECT_EQ(s.controller->logError, std::nullopt);
             ASSERT_TRUE(s.controller->run);
         }},
    };
    for (const Row &row : rows) {
        PipelineStage stage;
        stage.bind();
        PipelineController &c = *stage.controller;
        PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
        // Scripted only after run 48 has loaded once. The row that opens a log needs job 7 from
        // that load, and a hanging jobs answer would have blocked it.
        stage.api.on("GET", row.hangs, ScriptedAnswer::never());
        // The jobs path was already asked when run 48 was selected above, so the wait below looks
        // for a count higher than this one, not just above zero.
        const qsizetype asked = stage.requestsFor(row.hangs);
        QCoro::Task<> first = row.first(stage);
        ASSERT_TRUE(waitUntil([&] { return stage.requestsFor(row.hangs) > asked; })) << row.name;
        EXPECT_TRUE(c.busy) << row.name;
        row.then(stage);
        // The scripted answer never comes, so the first operation can finish only if the
        // overtaking step ended its wait. Its end must also leave busy false and set no failure,
        // because being overtaken is not an error to show.
        PipelineStage::run(std::move(first));
        EXPECT_FALSE(c.busy) << row.name;
        EXPECT_EQ(c.failure, std::nullopt) << row.name << ": " << c.failure->message.toStdString();
        row.check(stage);
    }
}

// --- Credentials and disposal -------------------------------------------------------------------

TEST(PipelineControllerCredentials, ATokenChangeMidLoadDisconnectsAndDropsTheLateAnswer)
{
    struct Row {
        const char *name;
        QByteArray hangs;
        bool bound;  // the wait happens after binding
        std::function<QCoro::Task<>(PipelineStage &)> operation;
    };
    const Row rows[] = {
        {"verifying", "/api/v4/projects/group%2Fsub%2Frepo", false,
         [](PipelineStage &s) { return s.controller->bind(s.remote(), s.profile(), CiSelection{}); }},
        {"loading jobs", "/api/v4/projects/12/pipelines/48/jobs", true,
         [](PipelineStage &s) { return s.controller->selectRun(s.listed(u"48"_s)); }},
    };
    for (const Row &row : rows) {
        PipelineStage stage;
        if (row.bound)
            stage.bind();
        PipelineController &c = *stage.controller;
        // The delay leaves time to change the token while the request is open, and yet the answer
        // does come, so the test can see whether it is dropped.
        stage.api.on("GET", row.hangs, ScriptedAnswer::json(200, "[]").withDelay(300ms));
        QCoro::Task<> operation = row.operation(stage);
        ASSERT_TRUE(waitUntil([&] { return stage.requestsFor(row.hangs) > 0; })) << row.name;

        // The disconnect is checked right after this write, before the pending operation is run to
        // its end: the change of token itself must clear the identity and busy, without waiting
        // for the answer.
        PipelineStage::run(stage.credentials.write(stageAccount, u"glpat-Repl4cedT0ken"_s));
        ASSERT_TRUE(c.failure) << row.name;
        EXPECT_EQ(c.failure->message, u"Connection changed. Verify access again."_s);
        EXPECT_TRUE(c.failure->reconnect);
        EXPECT_EQ(c.identity, std::nullopt);
        EXPECT_FALSE(c.busy);
        // Taken after the disconnect has notified, so that any later increase comes from the late
        // answer or from the other account's token.
        const int notified = stage.notifications;

        PipelineStage::run(std::move(operation));
        // 400 ms outlasts the 300 ms delay, so an answer that was still able to arrive would have
        // done so by now.
        nothingMoreWithin(400ms);
        EXPECT_EQ(stage.notifications, notified) << row.name;
        EXPECT_EQ(c.failure->message, u"Connection changed. Verify access again."_s) << row.name;
        EXPECT_EQ(c.identity, std::nullopt) << row.name;
        EXPECT_TRUE(c.runs.isEmpty()) << row.name;
        EXPECT_EQ(c.run, std::nullopt) << row.name;
        EXPECT_TRUE(c.jobs.isEmpty()) << row.name;

        // Another account's token changes nothing.
        PipelineStage::run(stage.credentials.write(u"other"_s, u"x"_s));
        EXPECT_EQ(stage.notifications, notified) << row.name;
    }
}

TEST(PipelineControllerDispose, NothingArrivesAfterDisposal)
{
    PipelineStage stage(50ms);
    stage.bind();
    PipelineController &c = *stage.controller;
    c.setVisible(true);
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
    // Shows that the timer was armed while the pane is visible with a run open; without this, the
    // check after dispose would prove nothing.
    EXPECT_TRUE(c.timerArmed());
    stage.api.on("GET", "/api/v4/projects/12/jobs/7/trace", ScriptedAnswer::text(200, "late").withDelay(300ms));
    stage.api.on("GET", "/api/v4/projects/12/jobs/7",
                 ScriptedAnswer::json(200, R"({"id":7,"pipeline":{"id":48}})").withDelay(300ms));
    QCoro::Task<> loading = c.selectJob(stage.loadedJob(u"7"_s));
    QCoro::Task<QByteArray> download = c.downloadArtifact(stage.loadedJob(u"7"_s).artifacts.value(0), u"7"_s);
    // Both the log and the artifact's job check must be on their way before the controller is
    // disposed, as the test covers the two together.
    ASSERT_TRUE(waitUntil([&] {
        return stage.requestsFor("/api/v4/projects/12/jobs/7/trace") && stage.requestsFor("/api/v4/projects/12/jobs/7");
    }));
    const int notified = stage.notifications;
    const qsizetype asked = stage.api.requests().size();

    c.dispose();
    EXPECT_TRUE(c.disposed());
    EXPECT_FALSE(c.timerArmed());
    PipelineStage::run(std::move(loading));
    // The log load can simply end, but the download owes its caller bytes, so it has to end with a
    // failure and not with an empty result that looks like a file.
    EXPECT_NE(failureOf(std::move(download)), u"succeeded"_s);
    nothingMoreWithin(400ms);
    EXPECT_EQ(stage.notifications, notified);
    EXPECT_EQ(c.log, std::nullopt);

    // A disposed controller loads nothing and hears no credentials.
    PipelineStage::run(c.refresh());
    PipelineStage::run(c.bind(stage.remote(), stage.profile(), CiSelection{}));
    PipelineStage::run(stage.credentials.write(stageAccount, u"glpat-Repl4cedT0ken"_s));
    // The count was taken before dispose, so it covers the refresh, the bind and the token change
    // alike: none of them may send a request.
    EXPECT_EQ(stage.api.requests().size(), asked);
    EXPECT_EQ(stage.notifications, notified);
    EXPECT_FALSE(c.busy);
    EXPECT_EQ(c.identity, std::nullopt);
}

TEST(PipelineControllerDispose, EndsEveryKindOfRequestInFlightQuietly)
{
    struct Row {
        const char *name;
        QByteArray hangs;
        std::function<QCoro::Task<>(PipelineController &, PipelineStage &)> start;
        bool destroy;  // the controller is deleted instead of disposed
    };
    const Row rows[] = {
        {"a bind", "/api/v4/projects/group%2Fsub%2Frepo",
         [](PipelineController &c, PipelineStage &s) { return c.bind(s.remote(), s.profile(), CiSelection{}); }, false},
        {"a run", "/api/v4/projects/12/pipelines/47/jobs",
         [](PipelineController &c, PipelineStage &s) { return c.selectRun(s.listed(u"47"_s)); }, false},
        {"more jobs", "/api/v4/projects/12/pipelines/48/jobs", [](PipelineController &c, PipelineStage &) {
             // moreJobs asks nothing when there is no next page, so one is set by hand to get a
             // request in flight.
             c.jobsNextPage = 2;
             return c.moreJobs();
         }, false},
        {"a live refresh", "/api/v4/projects/12/pipelines/48",
         [](PipelineController &c, PipelineStage &) { return c.liveRefresh(); }, false},
        {"a live refresh of a deleted controller", "/api/v4/projects/12/pipelines/48",
         [](PipelineController &c, PipelineStage &) { return c.liveRefresh(); }, true},
        {"a log of a deleted controller", "/api/v4/projects/12/jobs/7/trace",
         [](PipelineController &c, PipelineStage &s) { return c.selectJob(s.loadedJob(u"7"_s)); }, true},
    };
    for (const Row &row : rows) {
        PipelineStage stage;
        stage.bind();
        PipelineController &c = *stage.controller;
        PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
        // A copy, because the run is compared after disposal, when the controller's own value has
        // been replaced.
        const CiRun shown = *c.run;
        stage.api.on("GET", row.hangs, ScriptedAnswer::json(200, "{}").withDelay(300ms));
        // Binding and selecting run 48 have already asked some of these paths, so only a rise
        // above this count shows that the row's operation is waiting.
        const qsizetype asked = stage.requestsFor(row.hangs);
        QCoro::Task<> operation = row.start(c, stage);
        ASSERT_TRUE(waitUntil([&] { return stage.requestsFor(row.hangs) > asked; })) << row.name;
        const int notified = stage.notifications;
        if (row.destroy)
            stage.controller.reset();
        else
            c.dispose();
        // The task outlives the controller in the rows that delete it, so it must come to its end
        // without using the controller's members again.
        PipelineStage::run(std::move(operation));
        nothingMoreWithin(400ms);
        EXPECT_EQ(stage.notifications, notified) << row.name;
        // After a delete the reference c dangles, so these rows can be judged only by the
        // notification count, which the stage keeps.
        if (!row.destroy) {
            EXPECT_FALSE(c.busy) << row.name;
            EXPECT_FALSE(c.refreshing) << row.name;
            EXPECT_EQ(c.identity, std::nullopt) << row.name;
            EXPECT_NE(c.run, shown) << row.name;
        }
    }
}

TEST(PipelineControllerBind, AnOvertakenBindLeavesOnlyTheNewConnection)
{
    PipelineStage stage;
    PipelineController &c = *stage.controller;
    // The slow project answer holds the first bind in verification long enough for the second to
    // start.
    stage.api.on("GET", "/api/v4/projects/group%2Fsub%2Frepo",
                 ScriptedAnswer::json(200, R"({"id":12,"path_with_namespace":"group/sub/repo"})").withDelay(300ms));
    QCoro::Task<> first = c.bind(stage.remote(), stage.profile(), CiSelection{});
    ASSERT_TRUE(waitUntil([&] { return stage.requestsFor("/api/v4/projects/group%2Fsub%2Frepo") == 1; }));
    CiSelection saved;
    // Only the second bind asks for a run, so finding run 47 open at the end shows whose result
    // was kept.
    saved.runId = u"47"_s;
    QCoro::Task<> second = c.bind(stage.remote(), stage.profile(), saved);
    PipelineStage::run(std::move(second));
    // Run last on purpose: the overtaken bind finishes after the new one and must not overwrite
    // what that one set.
    PipelineStage::run(std::move(first));
    EXPECT_EQ(stage.readersMade, 2);
    ASSERT_TRUE(c.identity);
    EXPECT_EQ(c.failure, std::nullopt);
    ASSERT_TRUE(c.run);
    EXPECT_EQ(c.run->id, u"47"_s);
    EXPECT_EQ(c.selection, saved);
    // The first verification was cut off with its reader: the runs are those of the second one.
    EXPECT_EQ(stage.requestsFor("/api/v4/projects/12/pipelines"), 2);
}

TEST(PipelineControllerDetails, PagesJobsAndTriggerJobsByIdAndKeepsTriggerFailuresLocal)
{
    PipelineStage stage;
    const QByteArray base = "/api/v4/projects/12/pipelines/48";
    // Both first pages are scripted before the run is selected, because selectRun loads jobs and
    // trigger jobs together and takes a next page number from each.
    stage.api.on("GET", base + "/jobs",
                 ScriptedAnswer::json(200, list({labJob(7, "running"), labJob(6, "success")})).withHeader("x-next-page", "2"));
    stage.api.on("GET", base + "/trigger_jobs",
                 ScriptedAnswer::json(200, list({labTrigger(901, 13, 101)})).withHeader("x-next-page", "2"));
    stage.bind();
    PipelineController &c = *stage.controller;
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
    ASSERT_EQ(c.jobsNextPage, 2);
    ASSERT_EQ(c.triggersNextPage, 2);

    // The new answer takes the place of the first page on the same path. Merging 7, 6 with 6, 5
    // gives 7, 6, 5: job 6 keeps its place and turns from success to failed.
    stage.api.on("GET", base + "/jobs", ScriptedAnswer::json(200, list({labJob(6, "failed"), labJob(5, "success")})));
    PipelineStage::run(c.moreJobs());
    QStringList ids;
    for (const CiJob &job : c.jobs)
        ids.append(job.id);
    EXPECT_EQ(ids, (QStringList{u"7"_s, u"6"_s, u"5"_s}));
    EXPECT_EQ(c.jobs[1].status, CiStatus::failed);
    EXPECT_EQ(c.jobsNextPage, std::nullopt);
    const qsizetype asked = stage.api.requests().size();
    PipelineStage::run(c.moreJobs());
    EXPECT_EQ(stage.api.requests().size(), asked);

    stage.api.on("GET", base + "/trigger_jobs", ScriptedAnswer::json(200, list({labTrigger(902, 13, 102)})));
    PipelineStage::run(c.loadTriggers(true));
    ASSERT_EQ(c.triggers.size(), 2);
    EXPECT_EQ(c.triggersNextPage, std::nullopt);
    // With no next page left, asking for more must not add trigger 902 a second time.
    PipelineStage::run(c.loadTriggers(true));
    EXPECT_EQ(c.triggers.size(), 2);

    // A rate limit of the trigger jobs stays in their own error.
    stage.api.on("GET", base + "/trigger_jobs", ScriptedAnswer::json(429, "{}").withHeader("retry-after", "30"));
    // Without true the trigger jobs are loaded afresh. When that fails, the two already listed
    // stay, and the 429 does not reach the pane's failure as it does for jobs and logs.
    PipelineStage::run(c.loadTriggers());
    EXPECT_EQ(c.triggersError, u"GitLab rate limit reached. Try again later."_s);
    EXPECT_EQ(c.failure, std::nullopt);
    EXPECT_EQ(c.triggers.size(), 2);
    EXPECT_FALSE(c.busy);
}

}  // namespace quorl::test::pipeline_controller_tests
