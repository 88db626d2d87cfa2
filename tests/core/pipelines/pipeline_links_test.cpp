/*
 * Drives the pipeline controller through linked pipelines and through restoring a saved selection,
 * against scripted GitLab answers. stageLinks sets up a graph of runs and triggers, a bind
 * connects the controller, and every operation then runs to its end before the public state is
 * compared. The first test follows one link forward, refreshes it and returns; the second walks a
 * chain up to the length limit; the third hands a saved path to the bind and checks how far it is
 * followed.
 */
#include "pipeline_stage.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quorl::test::pipeline_links_tests {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Run 48 of project 12 triggers 901 (project 13, run 101), 902 (itself), 903 (a project that
// answers 404) and 904 (no pipeline). Runs 101 to 113 of project 13 each trigger the next one
// (1001 from 101, 1002 from 102, ...), and 101 also triggers 999 back into run 48.
void stageLinks(PipelineStage &stage)
{
    // Trigger 904 is written as raw JSON because its downstream pipeline is null, while labTrigger
    // takes a project and a run to point at.
    stage.pipeline(12, 48, "running", {labJob(7, "running"), labJob(6, "success", true)},
                   {labTrigger(901, 13, 101), labTrigger(902, 12, 48), labTrigger(903, 14, 7),
                    R"({"id":904,"name":"manual","stage":"deploy","status":"manual","downstream_pipeline":null})"});
    stage.api.on("GET", "/api/v4/projects/12", ScriptedAnswer::json(200, R"({"id":12,"path_with_namespace":"group/sub/repo"})"));
    stage.api.on("GET", "/api/v4/projects/14", ScriptedAnswer::json(404, R"({"message":"404 Project Not Found"})"));
    // For k = 1 this stages run 101 with job 71 and trigger 1001 leading to 102. For k = 13 it
    // stages run 113, whose trigger 1013 names run 114, which the loop does not stage.
    for (qint64 k = 1; k <= 13; ++k) {
        QList<QByteArray> triggers{labTrigger(1000 + k, 13, 101 + k)};
        if (k == 1)
            triggers.append(labTrigger(999, 12, 48));
        stage.pipeline(13, 100 + k, "running", {labJob(70 + k, "running")}, triggers);
    }
}

TEST(PipelineControllerLinks, FollowsTriggersRefusingCyclesAndMissingProjectsAndGoesBack)
{
    PipelineStage stage;
    stageLinks(stage);
    stage.bind();
    PipelineController &c = *stage.controller;
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
    ASSERT_EQ(c.triggers.size(), 4);
    // Job 7 is selected before any link is followed so that the trail entry has a job to record
    // and backToParent has one to reselect.
    PipelineStage::run(c.selectJob(stage.loadedJob(u"7"_s)));
    // A copy, because c.run is replaced once a linked run opens and the trail entry is compared
    // with the old value later.
    const CiRun root = *c.run;

    struct Refusal {
        const char *trigger;
        const char *failure;  // empty: nothing happens
    };
    // Refusals that change nothing come first: the failure of the others stays.
    const Refusal refusals[] = {
        {"904", ""},
        {"555", ""},
        {"902", "This pipeline is already in the navigation trail. Go back to it."},
        {"903",
         "Linked pipeline unavailable: no access or removed. Unavailable: removed, no access, or not created yet. "
         "Open GitLab for details."},
    };
    // Trigger 904 is loaded but leads nowhere and 555 is not loaded, so both are ignored silently.
    // 902 leads to the run on screen while the trail is still empty, so the cycle check has to
    // cover the shown run as well as the trail.
    for (const Refusal &refusal : refusals) {
        PipelineStage::run(c.openDownstream(QString::fromLatin1(refusal.trigger)));
        EXPECT_EQ(c.failure ? c.failure->message : QString(), QString::fromLatin1(refusal.failure)) << refusal.trigger;
        EXPECT_FALSE(c.failure && c.failure->reconnect) << refusal.trigger;
        EXPECT_EQ(c.run, root) << refusal.trigger;
        EXPECT_TRUE(c.trail.isEmpty()) << refusal.trigger;
        EXPECT_EQ(c.project, std::nullopt) << refusal.trigger;
        EXPECT_FALSE(c.busy) << refusal.trigger;
    }

    // Opening a link that works also clears the failure left behind by 903.
    PipelineStage::run(c.openDownstream(u"901"_s));
    EXPECT_EQ(c.failure, std::nullopt);
    ASSERT_EQ(c.trail.size(), 1);
    // The entry holds all that the way back needs: the parent's project and run, the trigger
    // followed and the job selected at that time.
    EXPECT_EQ(c.trail[0], (CiPipelineParent{CiProject{u"12"_s, u"group/sub/repo"_s}, root, u"901"_s, u"7"_s}));
    EXPECT_EQ(c.project, (CiProject{u"13"_s, u"group/deploy"_s}));
    ASSERT_TRUE(c.run);
    EXPECT_EQ(c.run->id, u"101"_s);
    ASSERT_EQ(c.jobs.size(), 1);
    EXPECT_EQ(c.jobs[0].id, u"71"_s);
    EXPECT_EQ(c.triggers.size(), 2);
    EXPECT_EQ(c.job, std::nullopt);
    // The trail is reported as trigger ids, not run ids, which is the form a saved selection uses
    // for its downstream path.
    EXPECT_EQ(c.downstreamTrail(), QStringList{u"901"_s});
    EXPECT_EQ(c.rootRunId(), u"48"_s);
    EXPECT_EQ(c.detailScopeKey(), c.identity->key() + u"|13"_s);
    // The linked run was fetched once, in its own project.
    EXPECT_EQ(stage.requestsFor("/api/v4/projects/13/pipelines/101"), 1);

    // Back into the pipeline on the trail.
    PipelineStage::run(c.openDownstream(u"999"_s));
    ASSERT_TRUE(c.failure);
    EXPECT_EQ(c.failure->message, u"This pipeline is already in the navigation trail. Go back to it."_s);
    // The refused cycle leaves run 101 open: 999 points at run 48, which is now the parent in the
    // trail and no longer the shown run.
    EXPECT_EQ(c.run->id, u"101"_s);
    EXPECT_EQ(c.trail.size(), 1);

    // A refresh reopens the linked pipeline shown.
    PipelineStage::run(c.selectJob(c.jobs[0]));
    PipelineStage::run(c.refresh());
    EXPECT_EQ(c.trail.size(), 1);
    EXPECT_EQ(c.run->id, u"101"_s);
    ASSERT_TRUE(c.job);
    EXPECT_EQ(c.job->id, u"71"_s);
    EXPECT_TRUE(c.log);
    // One request came from opening the link and one from the refresh, so the refresh reads the
    // linked run once.
    EXPECT_EQ(stage.requestsFor("/api/v4/projects/13/pipelines/101"), 2);

    PipelineStage::run(c.backToParent());
    EXPECT_TRUE(c.trail.isEmpty());
    // After the return the project is set explicitly, whereas it was empty before the first link
    // was followed. Only leaving for the runs list empties it again.
    EXPECT_EQ(c.project, (CiProject{u"12"_s, u"group/sub/repo"_s}));
    EXPECT_EQ(c.run->id, u"48"_s);
    ASSERT_TRUE(c.job);
    EXPECT_EQ(c.job->id, u"7"_s);
    EXPECT_TRUE(c.log);
    EXPECT_EQ(c.triggers.size(), 4);
    EXPECT_EQ(c.rootRunId(), u"48"_s);

    c.back(true);
    EXPECT_EQ(c.project, std::nullopt);
    EXPECT_EQ(c.run, std::nullopt);
}

TEST(PipelineControllerLinks, StopsAtTwelveLinkedRuns)
{
    PipelineStage stage;
    stageLinks(stage);
    stage.bind();
    PipelineController &c = *stage.controller;
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
    PipelineStage::run(c.openDownstream(u"901"_s));
    // Trigger 901 has already given a trail of 1 at run 101. Each step adds one, so k = 11 opens
    // 1011 and ends at run 112 with a trail of 12.
    for (qint64 k = 1; k <= 11; ++k)
        PipelineStage::run(c.openDownstream(QString::number(1000 + k)));
    ASSERT_EQ(c.trail.size(), 12);
    ASSERT_EQ(c.run->id, u"112"_s);
    const qsizetype asked = stage.api.requests().size();
    const QList<CiPipelineParent> trail = c.trail;

    // Run 113 behind this trigger is staged and not on the trail, so only the length limit can
    // refuse it. The unchanged request count shows that the refusal comes before anything is
    // asked.
    PipelineStage::run(c.openDownstream(u"1012"_s));
    ASSERT_TRUE(c.failure);
    EXPECT_EQ(c.failure->message, u"Navigation is limited to 12 linked runs. Open GitLab to continue."_s);
    EXPECT_FALSE(c.failure->reconnect);
    EXPECT_EQ(c.trail, trail);
    EXPECT_EQ(c.run->id, u"112"_s);
    EXPECT_EQ(stage.api.requests().size(), asked);
    EXPECT_EQ(c.downstreamTrail().size(), 12);
    EXPECT_EQ(c.rootRunId(), u"48"_s);
}

TEST(PipelineControllerRestore, PutsTheUserBackWhereTheSelectionSays)
{
    struct Row {
        const char *name;
        const char *runId;
        // Trigger ids in the order they are followed, starting from the root run.
        QStringList downstream;
        const char *jobId;
        const char *shown;  // run id, empty for the runs list
        qsizetype trail;
        const char *job;  // selected job id, empty for none
        const char *notice;
        const char *failure;
    };
    // The saved job is selected only when the whole path was followed. With 901 and then 555, run
    // 101 opens, 555 is not among its triggers, and job 71 stays unselected although that run has
    // it. Run 46 is not among the listed runs, so nothing opens and no message appears.
    const Row rows[] = {
        {"a root run and job", "48", {}, "7", "48", 0, "7", "", ""},
        {"a run beyond the first page", "46", {}, "7", "", 0, "", "", ""},
        {"a root run without its job", "48", {}, "8", "48", 0, "", "", ""},
        {"one linked run", "48", {u"901"_s}, "71", "101", 1, "71", "", ""},
        {"two linked runs", "48", {u"901"_s, u"1001"_s}, "72", "102", 2, "72", "", ""},
        {"a second trigger gone", "48", {u"901"_s, u"555"_s}, "71", "101", 1, "",
         "Saved linked run is not in the loaded triggers. Select it again to continue.", ""},
        {"a trigger without a run", "48", {u"904"_s}, "7", "48", 0, "",
         "Saved linked run is not in the loaded triggers. Select it again to continue.", ""},
        {"a cycle", "48", {u"902"_s}, "7", "48", 0, "", "",
         "This pipeline is already in the navigation trail. Go back to it."},
    };
    for (const Row &row : rows) {
        PipelineStage stage;
        stageLinks(stage);
        CiSelection selection;
        selection.runId = QString::fromLatin1(row.runId);
        selection.jobId = QString::fromLatin1(row.jobId);
        selection.downstream = row.downstream;
        // The selection goes in with the bind, so restoring is part of it and the controller must
        // no longer be busy afterwards.
        stage.bind(selection);
        PipelineController &c = *stage.controller;
        EXPECT_FALSE(c.busy) << row.name;
        EXPECT_EQ(c.run ? c.run->id : QString(), QString::fromLatin1(row.shown)) << row.name;
        EXPECT_EQ(c.trail.size(), row.trail) << row.name;
        EXPECT_EQ(c.job ? c.job->id : QString(), QString::fromLatin1(row.job)) << row.name;
        // Tests the first character: an empty job id means that no log may be loaded.
        EXPECT_EQ(c.log.has_value(), *row.job != 0) << row.name;
        EXPECT_EQ(c.notice.value_or(QString()), QString::fromLatin1(row.notice)) << row.name;
        EXPECT_EQ(c.failure ? c.failure->message : QString(), QString::fromLatin1(row.failure)) << row.name;
        // Only the part of the path that was followed is reported: 901 and 555 with a trail of 1
        // leave just 901.
        EXPECT_EQ(c.downstreamTrail(), row.downstream.mid(0, row.trail)) << row.name;
        EXPECT_EQ(c.runs.size(), 2) << row.name;
    }
}

}  // namespace quorl::test::pipeline_links_tests
