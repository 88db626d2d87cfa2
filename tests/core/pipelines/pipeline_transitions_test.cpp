#include "pipeline_stage.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quorl::test::pipeline_transition_tests {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The state a controller is in, by the fields the panel reads.
QString stateOf(const PipelineController &c)
{
    if (c.disposed())
        return u"Disposed"_s;
    if (!c.identity)
        return c.busy ? u"Binding"_s : u"Unbound"_s;
    if (!c.trail.isEmpty())
        return u"Linked pipeline"_s;
    if (c.job)
        return u"Job log"_s;
    if (c.run)
        return u"Run details"_s;
    return u"Runs"_s;
}

enum class From { unbound, runs, runDetails, jobLog, linked };

// Run 48 triggers 901 into run 101 of project 13, which has job 71.
void stageLink(PipelineStage &stage)
{
    stage.pipeline(12, 48, "running", {labJob(7, "running"), labJob(6, "success", true)}, {labTrigger(901, 13, 101)});
    stage.pipeline(13, 101, "running", {labJob(71, "running")});
}

void reach(PipelineStage &stage, From from)
{
    PipelineController &c = *stage.controller;
    if (from == From::unbound)
        return;
    stage.bind();
    if (from == From::runs)
        return;
    PipelineStage::run(c.selectRun(stage.listed(u"48"_s)));
    if (from == From::runDetails)
        return;
    if (from == From::jobLog) {
        PipelineStage::run(c.selectJob(stage.loadedJob(u"7"_s)));
        return;
    }
    PipelineStage::run(c.openDownstream(u"901"_s));
}

TEST(PipelineControllerTransitions, EveryTransitionOfTheStateTable)
{
    struct Row {
        const char *name;
        From from;
        std::function<QCoro::Task<>(PipelineStage &)> operation;
        const char *to;
        const char *failure;  // "" for none
    };
    const auto task = [](std::function<void(PipelineController &)> act) {
        return [act](PipelineStage &s) -> QCoro::Task<> {
            act(*s.controller);
            return []() -> QCoro::Task<> { co_return; }();
        };
    };
    const Row rows[] = {
        {"bind", From::unbound, [](PipelineStage &s) { return s.controller->bind(s.remote(), s.profile(), {}); },
         "Runs", ""},
        {"bind without a verified user", From::unbound,
         [](PipelineStage &s) {
             AccountProfile unverified = s.profile();
             unverified.verifiedUserId.reset();
             return s.controller->bind(s.remote(), unverified, {});
         },
         "Unbound", "Connect this profile to verify CI access."},
        {"bind restoring a run and its job", From::unbound,
         [](PipelineStage &s) {
             CiSelection saved;
             saved.runId = u"48"_s;
             saved.jobId = u"7"_s;
             return s.controller->bind(s.remote(), s.profile(), saved);
         },
         "Job log", ""},
        {"refresh the runs", From::runs, [](PipelineStage &s) { return s.controller->refresh(); }, "Runs", ""},
        {"filter the runs", From::runs,
         [](PipelineStage &s) {
             CiSelection filters;
             filters.ref = u"main"_s;
             return s.controller->filter(filters);
         },
         "Runs", ""},
        {"open a run", From::runs, [](PipelineStage &s) { return s.controller->selectRun(s.listed(u"48"_s)); },
         "Run details", ""},
        {"open a job", From::runDetails, [](PipelineStage &s) { return s.controller->selectJob(s.loadedJob(u"7"_s)); },
         "Job log", ""},
        {"back to the runs", From::runDetails, task([](PipelineController &c) { c.back(true); }), "Runs", ""},
        {"follow a linked pipeline", From::runDetails,
         [](PipelineStage &s) { return s.controller->openDownstream(u"901"_s); }, "Linked pipeline", ""},
        {"leave the job", From::jobLog, task([](PipelineController &c) { c.back(); }), "Run details", ""},
        {"open another run", From::jobLog, [](PipelineStage &s) { return s.controller->selectRun(s.listed(u"47"_s)); },
         "Run details", ""},
        {"back to the parent", From::linked, [](PipelineStage &s) { return s.controller->backToParent(); },
         "Run details", ""},
        {"refresh keeps the linked pipeline", From::linked, [](PipelineStage &s) { return s.controller->refresh(); },
         "Linked pipeline", ""},
        {"back to the runs from a linked pipeline", From::linked, task([](PipelineController &c) { c.back(true); }),
         "Runs", ""},
        {"another run from a linked pipeline", From::linked,
         [](PipelineStage &s) { return s.controller->selectRun(s.listed(u"47"_s)); }, "Run details", ""},
        {"disconnect", From::jobLog, task([](PipelineController &c) { c.disconnect(); }), "Unbound", ""},
        {"a token change", From::linked,
         [](PipelineStage &s) { return s.credentials.write(stageAccount, u"glpat-Repl4cedT0ken"_s); }, "Unbound",
         "Connection changed. Verify access again."},
        {"a token refused while reloading", From::runDetails,
         [](PipelineStage &s) {
             s.api.on("GET", "/api/v4/projects/12/pipelines",
                      ScriptedAnswer::json(401, R"({"message":"401 Unauthorized"})"));
             return s.controller->refresh();
         },
         "Unbound", nullptr},
        {"dispose", From::jobLog, task([](PipelineController &c) { c.dispose(); }), "Disposed", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PipelineStage stage;
        stageLink(stage);
        reach(stage, row.from);
        PipelineController &c = *stage.controller;
        PipelineStage::run(row.operation(stage));
        EXPECT_EQ(stateOf(c), QString::fromLatin1(row.to));
        EXPECT_FALSE(c.busy);
        if (row.failure)
            EXPECT_EQ(c.failure ? c.failure->message : QString(), QString::fromLatin1(row.failure));
        else
            EXPECT_TRUE(c.failure && c.failure->reconnect);
        // What each state holds.
        const QString to = QString::fromLatin1(row.to);
        if (to == u"Unbound" || to == u"Disposed") {
            EXPECT_TRUE(c.runs.isEmpty());
            EXPECT_TRUE(c.trail.isEmpty());
            EXPECT_EQ(c.run, std::nullopt);
        }
        if (to == u"Runs") {
            EXPECT_FALSE(c.runs.isEmpty());
        }
        if (to == u"Job log") {
            EXPECT_TRUE(c.log.has_value());
        }
        if (to == u"Run details" || to == u"Linked pipeline") {
            EXPECT_FALSE(c.jobs.isEmpty());
        }
        if (to == u"Linked pipeline") {
            EXPECT_EQ(c.run->id, u"101"_s);
            EXPECT_EQ(c.project->id, u"13"_s);
        }
    }
}

TEST(PipelineControllerTransitions, BindingShowsWhileVerifyingAndAnOvertakingTokenChangeEndsIt)
{
    PipelineStage stage;
    PipelineController &c = *stage.controller;
    stage.api.on("GET", "/api/v4/projects/group%2Fsub%2Frepo",
                 ScriptedAnswer::json(200, R"({"id":12,"path_with_namespace":"group/sub/repo"})").withDelay(300ms));
    QCoro::Task<> binding = c.bind(stage.remote(), stage.profile(), {});
    ASSERT_TRUE(waitUntil([&] { return stage.requestsFor("/api/v4/projects/group%2Fsub%2Frepo") > 0; }));
    EXPECT_EQ(stateOf(c), u"Binding"_s);

    PipelineStage::run(stage.credentials.write(stageAccount, u"glpat-Repl4cedT0ken"_s));
    EXPECT_EQ(stateOf(c), u"Unbound"_s);
    const int notified = stage.notifications;
    PipelineStage::run(std::move(binding));
    nothingMoreWithin(400ms);
    EXPECT_EQ(stateOf(c), u"Unbound"_s);
    EXPECT_EQ(stage.notifications, notified);
    EXPECT_EQ(c.failure->message, u"Connection changed. Verify access again."_s);

    // Bound again with the new token, from the state the change left.
    stage.api.on("GET", "/api/v4/projects/group%2Fsub%2Frepo",
                 ScriptedAnswer::json(200, R"({"id":12,"path_with_namespace":"group/sub/repo"})"));
    stage.bind();
    EXPECT_EQ(stateOf(c), u"Runs"_s);
    EXPECT_EQ(c.failure, std::nullopt);
}

}  // namespace quorl::test::pipeline_transition_tests
