// The runs list, the run summary, the jobs by stage, the job log pane, the linked pipelines and
// the steps and artifact dialogs of the Pipelines panel, driven through the widgets against the
// loopback stand-ins of GitLab and GitHub.

#include "../repository/presentation/page_fixture.h"
#include "../../core/pipelines/pipeline_stage.h"
#include "core/settings/git_workspace.h"
#include "features/pipelines/presentation/ci_log_view.h"
#include "features/pipelines/presentation/ci_run_details.h"
#include "features/pipelines/presentation/ci_run_views.h"
#include "features/pipelines/presentation/ci_view_elements.h"
#include "features/pipelines/presentation/connect_dialog.h"
#include "features/pipelines/presentation/pipelines_panel.h"
#include "features/pipelines/presentation/run_artifacts.h"
#include "shared/kit/app_menu.h"
#include "shared/theme/app_theme_builder.h"
#include "support/qt_printers.h"
#include "support/shots.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// A GitLab job as JSON. The arguments are joined in without escaping, so they must not contain
// quotes. There is no web_url on purpose of the link checks: opening such a job's page has to be
// refused.
QByteArray stagedJob(qint64 id, const char *stage, const char *status, bool allowFailure = false)
{
    return "{\"id\":" + number(id) + ",\"name\":\"job-" + number(id) + "\",\"stage\":\"" + stage + "\",\"status\":\""
           + status + "\",\"allow_failure\":" + (allowFailure ? "true" : "false") + ",\"duration\":75.2}";
}

// A GitLab run as JSON with the values the summary is checked against: 125 seconds are shown as
// "2m 5s", 3 queued seconds as "Queued 3s", and the 40 digit commit by its first 10 digits. The
// web_url lies on the given origin, so opening it is allowed.
QByteArray labRun(const QString &origin, qint64 id, const char *status)
{
    return "{\"id\":" + number(id) + ",\"project_id\":12,\"status\":\"" + status
           + "\",\"ref\":\"main\",\"sha\":\"a91957a858320c0e17f3a0eca7cfacbff50ea29a\",\"source\":\"push\",\"web_url\":"
             "\""
           + origin.toUtf8() + "/group/sub/repo/-/pipelines/" + number(id)
           + "\",\"duration\":125,\"queued_duration\":3}";
}

// The text of tests/fixtures/ci/<name>.
QByteArray fixture(const char *name)
{
    QFile file(test::fixturesFolder() + QStringLiteral("/ci/") + QString::fromLatin1(name));
    // A missing file fails the test without leaving the function, which then returns empty bytes.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

// Returns the last match that would show inside the given widget, or the first match if none
// would, or null without a match. With an old hidden row and its new visible copy the new one is
// returned. A non-null result alone therefore does not prove visibility; showing() asks for that.
template<typename T = QWidget>
T *child(QWidget *in, const QString &name)
{
    // The newest match: pieces are rebuilt and the old ones go a turn later.
    T *found = nullptr;
    for (T *candidate : in->findChildren<T *>(name))
        if (candidate->isVisibleTo(in) || !found)
            found = candidate;
    return found;
}

// Whether a piece of that name is shown (rebuilt pieces linger hidden for a turn).
bool showing(QWidget *in, const QString &name)
{
    QWidget *found = child(in, name);
    return found && found->isVisibleTo(in);
}

// Finds an open dialog by its type. A dialog already closed may still be among the children, so
// visibility decides; this lets a test open the same kind of dialog twice and get the second one.
template<typename T>
T *shown(QWidget *in)
{
    for (T *dialog : in->findChildren<T *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

void shot(QWidget *panel, const QString &name) { test::saveShot(panel, u"pipelines-"_s + name, 50); }

// Chooses the entry of a menu button.
void choose(QWidget *panel, const QString &button, const QString &entry)
{
    // The ASSERT macros return from this helper and not from the test, which is why it returns
    // nothing and the caller goes on after a failure.
    auto *trigger = child<AppMenuButtonBase>(panel, button);
    ASSERT_TRUE(trigger);
    trigger->click();
    // The entry is looked up after the menu has opened, not right after the click, so that the
    // menu is there to be searched.
    ASSERT_TRUE(waitUntil([&] { return trigger->isMenuOpen(); }));
    QAction *action = trigger->menu()->findChild<QAction *>(entry);
    ASSERT_TRUE(action) << entry.toStdString();
    action->trigger();
}

// The common start of the tests, used as a plain object. A test may replace routes first, then
// settles the page, opens a panel and connects it. Registering a path again replaces its answer,
// which is how the tests play a second page or a changed list. A panel must go before this object,
// because its hooks refer to it; declaring the panel later in the test ensures that.
struct DetailsFixture {
    PageFixture page;
    PipelineStage stage;
    QList<QUrl> opened;
    // Read at the moment a link is opened, so a test can switch it while the panel is already up.
    bool browserFails = false;

    DetailsFixture()
    {
        // The GitLab tests type no project; it comes from this remote, which must exist before the
        // page settles and reads the repository.
        page.repo.git({u"remote"_s, u"add"_s, u"origin"_s, stage.api.origin() + u"/group/sub/repo.git"_s});
        const QString origin = stage.api.origin();
        // Two runs and a next page; run 48 has jobs in three stages and a trigger job.
        stage.api.on("GET", "/api/v4/projects/12/pipelines",
                     ScriptedAnswer::json(200, list({labRun(origin, 48, "running"), labRun(origin, 47, "success")}))
                         .withHeader("x-next-page", "2"));
        // The two build jobs stand around the test job on purpose: grouping has to bring 7 and 9
        // together while the stages keep the order build, test, deploy. Trigger job 20 leads to
        // pipeline 90 of project 13, whereas 21 names no pipeline and so cannot be followed.
        stage.pipeline(
            12, 48, "running",
            {stagedJob(7, "build", "success"), stagedJob(8, "test", "failed", true), stagedJob(9, "build", "success"),
             stagedJob(10, "deploy", "manual")},
            {labTrigger(20, 13, 90), "{\"id\":21,\"name\":\"bridge-21\",\"stage\":\"\",\"status\":\"failed\"}"});
        // The run by itself is answered with the same fields as in the list, since the summary
        // needs its commit, durations and link.
        stage.api.on("GET", "/api/v4/projects/12/pipelines/48",
                     ScriptedAnswer::json(200, labRun(origin, 48, "running")));
        // The pipeline that trigger job 20 points to. Its job 91 exists nowhere else, so seeing it
        // proves that the link was followed.
        stage.pipeline(13, 90, "running", {labJob(91, "running")});
        // A section that starts collapsed, with "needle" once inside and once after it. A search
        // thus has two matches, and the first can be reached only by opening the section.
        stage.api.on("GET", "/api/v4/projects/12/jobs/8/trace",
                     ScriptedAnswer::text(200, "prepare\nsection_start:1:tests[collapsed=true]Run tests\nfirst\nneedle "
                                               "here\nsection_end:9:tests\nafter needle\ndone\n"));
    }

    PipelinesPanelHooks hooks()
    {
        PipelinesPanelHooks hooks;
        hooks.readerFactory = stage.controller->readerFactory;
        hooks.openBrowser = [this](QUrl url) -> QCoro::Task<bool> {
            // Thrown inside a coroutine, the failure is kept in the task and comes out where the
            // panel awaits it, as with a browser that really fails.
            if (browserFails)
                throw CiFailure(u"Browser unavailable."_s);
            opened.append(url);
            co_return true;
        };
        return hooks;
    }

    // The width selects the layout: at 1100 the jobs stand beside the log, at 900 above it, and at
    // 700 the details take the place of the runs list.
    std::unique_ptr<PipelinesPanel> open(int width = 1100, Brightness brightness = Brightness::light)
    {
        auto panel = std::make_unique<PipelinesPanel>(page.session->bloc(), hooks());
        // The theme is applied before the first show, so the panel is not laid out once without
        // it.
        applyAppTheme(panel.get(), buildAppTheme(brightness, AppThemeContrast::standard));
        panel->resize(width, 700);
        panel->show();
        return panel;
    }

    // Connects with a pasted token to the provider and project the panel has at that moment, so a
    // test that wants others sets them first. It returns once the header is up; the runs may still
    // be loading, and the tests wait for them with idle().
    void connect(PipelinesPanel *panel)
    {
        ASSERT_TRUE(waitUntil([&] { return child(panel, u"ci-connect"_s)->isEnabled(); }));
        child<QPushButton>(panel, u"ci-connect"_s)->click();
        ConnectDialog *dialog = nullptr;
        // Assigns inside the condition so that the dialog found by the last poll is the one used
        // below.
        ASSERT_TRUE(waitUntil([&] { return (dialog = shown<ConnectDialog>(panel)) != nullptr; }));
        dialog->findChild<QAbstractButton *>(u"ci-connect-mode-token"_s)->click();
        dialog->findChild<QLineEdit *>(u"ci-connect-token"_s)->setText(stageToken);
        dialog->findChild<QPushButton *>(u"ci-connect-primary"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return child(panel, u"ci-header"_s)->isVisible(); }, std::chrono::seconds(15)));
    }

    // Waits until the controller rests and the panel has rendered what it shows.
    static bool idle(PipelinesPanel *panel, const std::function<bool()> &also = {})
    {
        const bool done = waitUntil(
            [&] {
                // Rendering on each poll brings the widgets up to date with the state, so the
                // extra condition does not look at stale ones.
                panel->render();
                // The extra condition is not called while the controller is busy, so it sees a
                // finished load and not a half-filled one.
                return !panel->bloc().ci().busy && (!also || also());
            },
            std::chrono::seconds(15));
        // The state may have changed after the last poll's render, so it is drawn once more before
        // the caller looks at widgets.
        panel->render();
        return done;
    }
};

// How many requests the stand-in received for path.
qsizetype asked(const PipelineStage &stage, const QByteArray &path)
{
    // Counts by exact path without the query, so requests for later pages of a list count as well.
    // Tests compare the count before and after a click instead of expecting a fixed number.
    qsizetype count = 0;
    for (const RecordedRequest &request : stage.api.requests())
        count += request.path == path;
    return count;
}

// Reads the selection back from the page's saved state and not from the panel, so it shows what a
// new panel would start from.
CiSelection savedSelection(const DetailsFixture &f)
{
    return CiSelection::fromJson(f.page.session->bloc().ciSelection());
}

}  // namespace

TEST(PipelinesRunDetails, RunsJobsStagesAndLogsThroughTheWidgets)
{
    DetailsFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    f.connect(panel.get());
    PipelinesPanel *p = panel.get();
    // The button for more runs appears because the list came with an x-next-page header; waiting
    // for it also shows that the header was read.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-runs-more"_s) != nullptr; }));
    EXPECT_TRUE(child(p, u"ci-details-empty"_s)->isVisible());

    // "Load more runs" asks for the next page and lists what it holds.
    f.stage.api.on("GET", "/api/v4/projects/12/pipelines",
                   ScriptedAnswer::json(200, list({labRun(f.stage.api.origin(), 46, "canceled")})));
    // The new answer has no next page header, so after this click the list holds 48, 47 and 46,
    // the heading counts 3 and the button goes away.
    child<QPushButton>(p, u"ci-runs-more"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-run:46"_s) && !showing(p, u"ci-runs-more"_s); }));
    EXPECT_EQ(child<CiPaneHeading>(p, u"ci-runs-heading"_s)->countLabel()->text(), u"3"_s);

    // A run: its summary, its jobs by stage side by side with the log pane.
    QTest::mouseClick(child(p, u"ci-run:48"_s), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-job:8"_s) != nullptr; }));
    EXPECT_EQ(child<QLabel>(p, u"ci-run-title"_s)->text(), u"Run #48"_s);
    EXPECT_EQ(child<QToolButton>(p, u"ci-run-sha"_s)->text(), u"a91957a858"_s);
    EXPECT_EQ(child<QLabel>(p, u"ci-run-queued"_s)->text(), u"Queued 3s"_s);
    EXPECT_EQ(child<QLabel>(p, u"ci-run-duration"_s)->text(), u"2m 5s"_s);
    // This is the run chosen from the list and the list is still visible, so there is nothing to
    // go back to. A GitLab run also has no attempts to choose from.
    EXPECT_FALSE(showing(p, u"ci-run-back"_s));
    EXPECT_FALSE(showing(p, u"ci-run-attempt"_s));
    auto *details = child<CiRunDetails>(p, u"ci-run-details"_s);
    EXPECT_TRUE(details->sideBySide());
    EXPECT_TRUE(child(p, u"ci-jobs-divider"_s)->isVisible());
    QStringList stages;
    // The order is that of first appearance: the jobs come as build, test, build, deploy and give
    // three stages.
    for (const CiStage &stage : p->bloc().value().stages)
        stages.append(stage.name);
    EXPECT_EQ(stages, (QStringList{u"build"_s, u"test"_s, u"deploy"_s}));
    // Each job row has a label of this name, so the search starts from the row and not from the
    // panel.
    EXPECT_EQ(child<QLabel>(child(p, u"ci-job:8"_s), u"ci-job-number"_s)->text(), u"Job #8 · Allowed to fail"_s);
    EXPECT_TRUE(child(p, u"ci-log-empty"_s)->isVisible());
    // The choice is saved as soon as it is made, before any job has been opened.
    EXPECT_EQ(savedSelection(f).runId, u"48"_s);

    // A stage collapses and expands from its header.
    child<QAbstractButton>(p, u"ci-stage:build"_s)->click();
    // Visibility is checked instead of existence, because a row taken away can remain as a hidden
    // widget for a while.
    ASSERT_TRUE(waitUntil([&] { return !showing(p, u"ci-job:7"_s); }));
    child<QAbstractButton>(p, u"ci-stage:build"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return showing(p, u"ci-job:7"_s); }));

    // A job's log: the view with its sections; the place goes into the page.
    QTest::mouseClick(child(p, u"ci-job:8"_s), Qt::LeftButton, {}, QPoint(40, 10));
    CiLogView *log = nullptr;
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return (log = child<CiLogView>(p, u"ci-log-view"_s)) != nullptr; }));
    EXPECT_EQ(savedSelection(f).jobId, u"8"_s);
    EXPECT_EQ(child<QLabel>(p, u"ci-job-name"_s)->text(), u"job-8"_s);
    EXPECT_EQ(log->model().log().sections.size(), 1);
    // The section starts closed because its start marker says collapsed=true.
    EXPECT_TRUE(log->model().collapsed(0));
    // Typed in capitals against a log in lower case: the search ignores case and counts matching
    // lines, here one inside the section and one after it.
    QTest::keyClicks(child<QLineEdit>(log, u"ci-log-search"_s), u"NEEDLE"_s);
    EXPECT_EQ(child<QLabel>(log, u"ci-log-count"_s)->text(), u"2 matching lines"_s);
    child<QToolButton>(log, u"ci-log-next"_s)->click();
    // The first match lies in the closed section, so going to it has to open the section, or the
    // match would stay out of sight.
    EXPECT_FALSE(log->model().collapsed(0));
    const std::optional<CiLogPosition> place = p->bloc().logPosition();
    ASSERT_TRUE(place);
    EXPECT_EQ(place->query, u"NEEDLE"_s);
    // Matches count from 0, so one step forward from the fresh search stands on the first.
    EXPECT_EQ(place->match, 0);
    // The key ends in the run and job ids, which ties the saved place to this one log.
    EXPECT_TRUE(place->key.endsWith(u"|48|null|8"_s)) << place->key.toStdString();
    shot(p, u"run-details-wide"_s);

    // The job menu: the artifacts of the job, and its page (which the stand-in does not give).
    choose(p, u"ci-job-actions"_s, u"ci-job-action-artifacts"_s);
    ArtifactListDialog *artifacts = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (artifacts = shown<ArtifactListDialog>(p)) != nullptr; }));
    EXPECT_EQ(child<QLabel>(artifacts, u"artifact-list-title"_s)->text(), u"Artifacts · Job #8"_s);
    // Closed before the next menu choice so that no dialog is left open over the panel.
    artifacts->reject();
    choose(p, u"ci-job-actions"_s, u"ci-job-action-open"_s);
    // The jobs from stagedJob carry no link, so the panel answers with its message and the browser
    // hook is not reached.
    ASSERT_TRUE(
        waitUntil([&] { return p->bloc().message() == u"GitLab did not provide a link on the connected host."_s; }));
    EXPECT_TRUE(f.opened.isEmpty());
    // The run's page is on the connected host and opens.
    child<QToolButton>(p, u"ci-run-open"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !f.opened.isEmpty(); }));
    EXPECT_EQ(f.opened.first().toString(), f.stage.api.origin() + u"/group/sub/repo/-/pipelines/48"_s);
}

TEST(PipelinesRunDetails, TheHeaderJobsLogAndLinkedPipelinesControlsReachTheStandIn)
{
    DetailsFixture f;
    const QByteArray runBase = "/api/v4/projects/12/pipelines/48";
    // Replaces the fixture's jobs with a first page that announces a second. This has to happen
    // before the run is selected, since that is when the jobs are asked for.
    f.stage.api.on("GET", runBase + "/jobs",
                   ScriptedAnswer::json(200, list({stagedJob(7, "build", "success"), stagedJob(8, "test", "failed")}))
                       .withHeader("x-next-page", "2"));
    f.stage.api.on("GET", runBase + "/trigger_jobs",
                   ScriptedAnswer::json(200, list({labTrigger(20, 13, 90)})).withHeader("x-next-page", "2"));
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    f.connect(panel.get());
    PipelinesPanel *p = panel.get();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-run:48"_s) != nullptr; }));

    // Live updates switch off and on again; "Refresh pipelines" asks the provider again.
    auto *live = child<QToolButton>(p, u"ci-live"_s);
    EXPECT_EQ(live->toolTip(), u"Live updates on"_s);
    live->click();
    // The switch is waited for in the state first; the tooltip is read after idle() has rendered
    // it.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return !p->bloc().ci().live; }));
    EXPECT_EQ(live->toolTip(), u"Live updates off"_s);
    live->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return p->bloc().ci().live; }));
    // Connecting has already asked for this list, so only a rise above the count taken now shows
    // that the refresh sent a request.
    const qsizetype listed = asked(f.stage, "/api/v4/projects/12/pipelines");
    child<QToolButton>(p, u"ci-refresh"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return asked(f.stage, "/api/v4/projects/12/pipelines") > listed; }));

    // The run's commit is copied whole; "Load more jobs" adds the next page under its stage.
    QTest::mouseClick(child(p, u"ci-run:48"_s), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-jobs-more"_s) != nullptr; }));
    EXPECT_EQ(child<CiPaneHeading>(p, u"ci-jobs-heading"_s)->subtitleLabel()->text(), u"More jobs available"_s);
    // The button shows the first 10 digits, but the clipboard must get all 40.
    child<QToolButton>(p, u"ci-run-sha"_s)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), u"a91957a858320c0e17f3a0eca7cfacbff50ea29a"_s);
    f.stage.api.on("GET", runBase + "/jobs", ScriptedAnswer::json(200, list({stagedJob(11, "build", "success")})));
    // Job 11 belongs to build, a stage already listed, so the second page adds no stage: there are
    // still 2, and build grows from 1 job to 2.
    child<QPushButton>(p, u"ci-jobs-more"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return showing(p, u"ci-job:11"_s) && !showing(p, u"ci-jobs-more"_s); }));
    ASSERT_EQ(p->bloc().value().stages.size(), 2);
    EXPECT_EQ(p->bloc().value().stages[0].jobs.size(), 2);

    // The jobs divider: Home resets the saved width, an arrow key steps it by 10.
    QWidget *jobsPane = child(p, u"ci-jobs-pane"_s);
    QWidget *widthDivider = child(p, u"ci-jobs-divider"_s);
    ASSERT_TRUE(widthDivider->isVisible());
    // The divider takes its keys through the focus, so it is focused before the key presses.
    widthDivider->setFocus();
    QTest::keyClick(widthDivider, Qt::Key_Home);
    QTest::keyClick(widthDivider, Qt::Key_Right);
    // Home returns to the default width of 260 and one step to the right adds 10. Starting from
    // Home makes the result independent of the width the layout gave the pane before.
    ASSERT_TRUE(waitUntil([&] { return jobsPane->width() == 270; })) << jobsPane->width();
    // The width is also kept in the session, where the next panel finds it.
    EXPECT_EQ(f.page.session->bloc().sizes.ciJobsWidth, 270);
    // Narrower details stack the jobs above the log, with their own divider.
    p->resize(900, 700);
    QWidget *heightDivider = child(p, u"ci-jobs-height-divider"_s);
    // Both dividers exist in either layout and exactly one is meant to show, so the wait covers
    // the swap as a whole.
    ASSERT_TRUE(waitUntil([&] { return heightDivider->isVisible() && !widthDivider->isVisible(); }));
    heightDivider->setFocus();
    QTest::keyClick(heightDivider, Qt::Key_Home);
    QTest::keyClick(heightDivider, Qt::Key_Down);
    // The same arithmetic for the height: the default of 200 plus one step of 10. It is stored
    // apart from the width, so the two layouts do not disturb each other.
    ASSERT_TRUE(waitUntil([&] { return jobsPane->height() == 210; })) << jobsPane->height();
    EXPECT_EQ(f.page.session->bloc().sizes.ciJobsHeight, 210);
    // Back to the wide layout, where runs, jobs and log show together for the steps that follow.
    p->resize(1100, 700);

    // "Refresh log" fetches the job's trace again into a fresh view.
    QTest::mouseClick(child(p, u"ci-job:8"_s), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return showing(p, u"ci-log-view"_s); }));
    const qsizetype traces = asked(f.stage, "/api/v4/projects/12/jobs/8/trace");
    child<QToolButton>(p, u"ci-log-refresh"_s)->click();
    // Both conditions are needed: the request count alone would be met before the answer is drawn,
    // and the view alone by the old log.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] {
        return asked(f.stage, "/api/v4/projects/12/jobs/8/trace") > traces && showing(p, u"ci-log-view"_s);
    }));

    // A browser that fails gives the panel's own sentence, whatever the failure said.
    f.browserFails = true;
    child<QToolButton>(p, u"ci-run-open"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return p->bloc().message() == u"Could not open the provider in the browser."_s; }));
    // The hook works again from here on, so a later message cannot come from a failing browser.
    f.browserFails = false;

    // Linked pipelines: "Load more" adds the next page, the refresh asks again from the first.
    child<QToolButton>(p, u"ci-linked-toggle"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-linked-more"_s) && child(p, u"ci-trigger:20"_s); }));
    f.stage.api.on("GET", runBase + "/trigger_jobs", ScriptedAnswer::json(200, list({labTrigger(22, 13, 90)})));
    // The second page holds job 22 and announces no further page. Job 20 must stay, because a page
    // is added and does not replace what is listed.
    child<QPushButton>(p, u"ci-linked-more"_s)->click();
    ASSERT_TRUE(
        DetailsFixture::idle(p, [&] { return showing(p, u"ci-trigger:22"_s) && showing(p, u"ci-trigger:20"_s); }));
    EXPECT_FALSE(showing(p, u"ci-linked-more"_s));
    // Taken after both pages have loaded, so that a later rise belongs to the refresh.
    const qsizetype triggers = asked(f.stage, runBase + "/trigger_jobs");
    child<QToolButton>(p, u"ci-linked-refresh"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return asked(f.stage, runBase + "/trigger_jobs") > triggers; }));
    child<QToolButton>(p, u"ci-linked-toggle"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return showing(p, u"ci-log-view"_s); }));

    // The job's artifacts dialog: its link is checked like every other, and once the connection
    // goes it says so and offers only "Close".
    choose(p, u"ci-job-actions"_s, u"ci-job-action-artifacts"_s);
    ArtifactListDialog *artifacts = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (artifacts = shown<ArtifactListDialog>(p)) != nullptr; }));
    // Removes the message left by the failing browser, so the one awaited below is known to come
    // from this click.
    p->bloc().clearIssue();
    child<QPushButton>(artifacts, u"artifact-list-open"_s)->click();
    ASSERT_TRUE(
        waitUntil([&] { return p->bloc().message() == u"GitLab did not provide a link on the connected host."_s; }));
    // A refused link leaves the dialog open, so the user can still read it or close it.
    EXPECT_TRUE(artifacts->isVisible());
    // Leaves the connection while the dialog is still open. The button is pressed from code, so
    // the dialog in front of it does not matter.
    child<QToolButton>(p, u"ci-connections"_s)->click();
    ASSERT_TRUE(waitUntil([&] {
        return child<QLabel>(artifacts, u"artifact-list-title"_s)->text() == u"Connection changed"_s
               && showing(artifacts, u"artifact-list-invalid"_s);
    }));
    EXPECT_FALSE(child(artifacts, u"artifact-list-open"_s)->isVisible());
    EXPECT_EQ(child<QLabel>(artifacts, u"artifact-list-invalid"_s)->text(),
              u"Verify access and select the run again."_s);
    child<QPushButton>(artifacts, u"artifact-list-close"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !shown<ArtifactListDialog>(p); }));
    // With the connection gone, the panel underneath has returned to its starting card.
    EXPECT_TRUE(child(p, u"ci-connect-card"_s)->isVisible());
}

TEST(PipelinesRunDetails, LinkedPipelinesAreFollowedAndTheNarrowFrameGoesBackStepByStep)
{
    DetailsFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    f.connect(panel.get());
    PipelinesPanel *p = panel.get();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-run:48"_s) != nullptr; }));
    QTest::mouseClick(child(p, u"ci-run:48"_s), Qt::LeftButton, {}, QPoint(40, 10));
    // The toggle belongs to the details of a GitLab run, so it is awaited after the run has been
    // chosen.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return showing(p, u"ci-linked-toggle"_s); }));

    // Linked pipelines: one followable, one with its reason; following one shows its jobs.
    child<QToolButton>(p, u"ci-linked-toggle"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-trigger:20"_s) && child(p, u"ci-trigger:21"_s); }));
    EXPECT_EQ(child<QToolButton>(p, u"ci-linked-toggle"_s)->toolTip(), u"Show jobs"_s);
    // Trigger job 21 names no pipeline it started, so its row is listed but cannot be pressed.
    EXPECT_FALSE(child(p, u"ci-trigger:21"_s)->isEnabled());
    EXPECT_EQ(child<QLabel>(child(p, u"ci-trigger:21"_s), u"ci-trigger-title"_s)->text(), u"bridge-21"_s);
    // The trigger gives only the number of the other project, so the number stands in the label.
    EXPECT_EQ(child<QLabel>(child(p, u"ci-trigger:20"_s), u"ci-trigger-project"_s)->text(), u"Project #13"_s);
    shot(p, u"linked"_s);
    QTest::mouseClick(child(p, u"ci-trigger:20"_s), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-job:91"_s) != nullptr; }));
    // Following a link closes the list of linked pipelines, and the jobs of the new run take its
    // place.
    EXPECT_FALSE(p->bloc().value().linkedOpen);
    EXPECT_EQ(child<QLabel>(p, u"ci-run-title"_s)->text(), u"Run #90"_s);
    EXPECT_EQ(child<QToolButton>(p, u"ci-run-back"_s)->toolTip(), u"Back to parent pipeline"_s);
    EXPECT_TRUE(child(p, u"ci-run-project"_s)->isVisible());
    // What is saved is the trigger job's id 20 and not the pipeline's id 90: the path is kept as
    // the steps taken from the root run.
    EXPECT_EQ(savedSelection(f).downstream, QStringList{u"20"_s});
    // The row of the root run stays highlighted.
    EXPECT_TRUE(child<CiSelectionTile>(p, u"ci-run:48"_s)->selected());
    child<QToolButton>(p, u"ci-run-back"_s)->click();
    // Between two runs the state may hold none, so its presence is tested before its id is read.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return p->bloc().ci().run && p->bloc().ci().run->id == u"48"_s; }));
    EXPECT_TRUE(savedSelection(f).downstream.isEmpty());

    // Narrow: the details alone with a way back to the jobs and to the runs.
    QTest::mouseClick(child(p, u"ci-job:8"_s), Qt::LeftButton, {}, QPoint(40, 10));
    // The log is loaded before the panel is narrowed, so the narrow layout starts with an open job
    // and offers the way back to the jobs.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return p->bloc().ci().log.has_value(); }));
    p->resize(700, 700);
    ASSERT_TRUE(waitUntil([&] { return child(p, u"ci-jobs-back"_s) && child(p, u"ci-jobs-back"_s)->isVisible(); }));
    EXPECT_FALSE(child(p, u"ci-runs-pane"_s)->isVisible());
    // The same button as before, with another goal: run 48 is a root run and the list is hidden,
    // so back now means the runs.
    EXPECT_EQ(child<QToolButton>(p, u"ci-run-back"_s)->toolTip(), u"Back to runs"_s);
    shot(p, u"run-details-narrow"_s);
    child<QToolButton>(p, u"ci-jobs-back"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return child(p, u"ci-jobs-pane"_s)->isVisible(); }));
    // The first step back gives up the job but keeps the run; the second, below, gives up the run
    // too.
    EXPECT_TRUE(savedSelection(f).jobId.isEmpty());
    EXPECT_EQ(savedSelection(f).runId, u"48"_s);
    child<QToolButton>(p, u"ci-run-back"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return child(p, u"ci-runs-pane"_s)->isVisible() && !p->bloc().ci().run; }));
}

TEST(PipelinesRunDetails, ASavedJobLogReopensAtItsPlaceInANewPanel)
{
    DetailsFixture f;
    f.page.settle();
    {
        // The inner block destroys the first panel before the second is built. The fixture and its
        // page session live on, so whatever the second panel knows has come through the saved
        // state.
        std::unique_ptr<PipelinesPanel> panel = f.open();
        f.connect(panel.get());
        PipelinesPanel *p = panel.get();
        ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-run:48"_s) != nullptr; }));
        QTest::mouseClick(child(p, u"ci-run:48"_s), Qt::LeftButton, {}, QPoint(40, 10));
        ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-job:8"_s) != nullptr; }));
        QTest::mouseClick(child(p, u"ci-job:8"_s), Qt::LeftButton, {}, QPoint(40, 10));
        CiLogView *log = nullptr;
        ASSERT_TRUE(DetailsFixture::idle(p, [&] { return (log = child<CiLogView>(p, u"ci-log-view"_s)) != nullptr; }));
        // "after" occurs in one line of the log, "after needle", so the place to restore is match
        // 0 of 1.
        QTest::keyClicks(child<QLineEdit>(log, u"ci-log-search"_s), u"after"_s);
        child<QToolButton>(log, u"ci-log-next"_s)->click();
    }
    std::unique_ptr<PipelinesPanel> again = f.open(1100, Brightness::dark);
    PipelinesPanel *p = again.get();
    CiLogView *log = nullptr;
    // Nothing is clicked or connected in this panel: run, job and log have to come back from the
    // saved selection alone.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return (log = child<CiLogView>(p, u"ci-log-view"_s)) != nullptr; }));
    EXPECT_EQ(child<QLineEdit>(log, u"ci-log-search"_s)->text(), u"after"_s);
    EXPECT_EQ(log->model().data().match, 0);
    // The matches are not just remembered but found again in the newly loaded log.
    EXPECT_EQ(log->model().data().matches.size(), 1);
    shot(p, u"job-log-dark"_s);
}

TEST(PipelinesRunDetails, AGitHubRunOffersItsAttemptsStepsAndRunArtifacts)
{
    DetailsFixture f;
    const QByteArray base = "/api/v3/repos/octocat/Hello-World";
    const QByteArray runs = fixture("github/runs.json");
    f.stage.api.on("GET", "/api/v3/user", ScriptedAnswer::json(200, fixture("github/user.json")));
    f.stage.api.on("GET", base, ScriptedAnswer::json(200, fixture("github/repository.json")));
    f.stage.api.on("GET", base + "/actions/runs", ScriptedAnswer::json(200, runs));
    // The first listed run, at attempts 2 (its latest) and 1.
    const QByteArray run = fixture("github/run.json");
    f.stage.api.on("GET", base + "/actions/runs/30433642", ScriptedAnswer::json(200, run));
    // Attempt 2 is the latest, so asking for it gives the same run as asking without an attempt.
    f.stage.api.on("GET", base + "/actions/runs/30433642/attempts/2", ScriptedAnswer::json(200, run));
    f.stage.api.on("GET", base + "/actions/runs/30433642/attempts/1",
                   ScriptedAnswer::json(200, fixture("github/run-attempt-1.json")));
    QByteArray jobs = fixture("github/jobs.json");
    f.stage.api.on("GET", base + "/actions/runs/30433642/attempts/2/jobs", ScriptedAnswer::json(200, jobs));
    // The jobs of attempt 1 are those of attempt 2 with the number changed. The search text must
    // match the fixture's spacing exactly, or the replacement silently does nothing.
    jobs.replace("\"run_attempt\": 2", "\"run_attempt\": 1");
    f.stage.api.on("GET", base + "/actions/runs/30433642/attempts/1/jobs", ScriptedAnswer::json(200, jobs));
    f.stage.api.on("GET", base + "/actions/jobs/399444496/logs",
                   ScriptedAnswer::text(200, "##[group]Setup\nok\n##[endgroup]\n"));
    // GitHub announces a next page in the link header, where GitLab uses x-next-page, so this
    // answer makes the list offer more.
    f.stage.api.on("GET", base + "/actions/runs/30433642/artifacts",
                   ScriptedAnswer::json(200, fixture("github/artifacts.json"))
                       .withHeader("link", "<" + f.stage.api.origin().toUtf8() + base
                                               + "/actions/runs/30433642/artifacts?page=2>; rel=\"next\""));
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    PipelinesPanel *p = panel.get();
    ASSERT_TRUE(waitUntil([&] { return child(p, u"ci-connect"_s)->isEnabled(); }));
    // The repository's remote was read as a GitLab project, so provider and project are set by
    // hand before connecting.
    child<QAbstractButton>(p, u"ci-provider-github"_s)->click();
    auto *project = child<QLineEdit>(p, u"ci-project"_s);
    // The field is already filled from the remote; typed keys would be added to that text if it
    // were not cleared.
    project->clear();
    QTest::keyClicks(project, u"octocat/Hello-World"_s);
    // connect() uses what the state holds, so the new provider must have arrived there first.
    ASSERT_TRUE(waitUntil([&] { return p->bloc().value().provider == CiProvider::github; }));
    f.connect(p);
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-run:30433642"_s) != nullptr; }));
    QTest::mouseClick(child(p, u"ci-run:30433642"_s), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-job:399444496"_s) != nullptr; }));
    EXPECT_FALSE(showing(p, u"ci-linked-toggle"_s));
    // Jobs on GitHub have no stage, and no header with an empty name may appear for them.
    EXPECT_FALSE(child(p, u"ci-stage:"_s));
    ASSERT_TRUE(child(p, u"ci-run-attempt"_s));
    EXPECT_EQ(child<QPushButton>(p, u"ci-run-attempt"_s)->text(), u"Attempt 2 / 2"_s);

    // The attempt chooser: "Cancel" changes nothing; it refuses what is out of range and reloads
    // the run at the attempt chosen.
    child<QPushButton>(p, u"ci-run-attempt"_s)->click();
    CiAttemptDialog *cancelled = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (cancelled = shown<CiAttemptDialog>(p)) != nullptr; }));
    EXPECT_EQ(cancelled->windowTitle(), u"View attempt · Run #30433642"_s);
    child<QPushButton>(cancelled, u"ci-attempt-cancel"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !shown<CiAttemptDialog>(p); }));
    // The attempt is read from the state, which a cancelled dialog must leave as it was.
    EXPECT_EQ(p->bloc().ci().run->attempt, 2);
    child<QPushButton>(p, u"ci-run-attempt"_s)->click();
    CiAttemptDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<CiAttemptDialog>(p)) != nullptr; }));
    EXPECT_EQ(dialog->field()->text(), u"2"_s);
    // The run has 2 attempts, so 3 is just past the end: the dialog stays open and names the range
    // 1 to 2.
    dialog->field()->setText(u"3"_s);
    child<QPushButton>(dialog, u"ci-attempt-view"_s)->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(child<QLabel>(dialog, u"ci-attempt-error"_s)->text(), u"Choose a number from 1 to 2."_s);
    // Blanks around the number are accepted, so " 1 " counts as 1.
    dialog->field()->setText(u" 1 "_s);
    child<QPushButton>(dialog, u"ci-attempt-view"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] {
        // The button may be rebuilt with the run, so it is looked up on each poll and may be
        // missing for a moment.
        auto *button = child<QPushButton>(p, u"ci-run-attempt"_s);
        return button && button->text() == u"Attempt 1 / 2"_s;
    }));
    EXPECT_EQ(savedSelection(f).attempt, 1);

    // A refused link names the provider; nothing opens.
    child<QToolButton>(p, u"ci-run-open"_s)->click();
    ASSERT_TRUE(
        waitUntil([&] { return p->bloc().message() == u"GitHub did not provide a link on the connected host."_s; }));
    EXPECT_TRUE(f.opened.isEmpty());

    // The steps of a job, in the provider's order with their seconds.
    QTest::mouseClick(child(p, u"ci-job:399444496"_s), Qt::LeftButton, {}, QPoint(40, 10));
    // The job has to be open before its menu can be used; the log view shows that it is.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return child(p, u"ci-log-view"_s) != nullptr; }));
    choose(p, u"ci-job-actions"_s, u"ci-job-action-steps"_s);
    CiStepsDialog *steps = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (steps = shown<CiStepsDialog>(p)) != nullptr; }));
    EXPECT_EQ(child<QLabel>(steps, u"ci-steps-title"_s)->text(), u"Steps · Job #399444496"_s);
    ASSERT_TRUE(child(steps, u"ci-step:1"_s));
    EXPECT_EQ(child<QLabel>(child(steps, u"ci-step:1"_s), u"ci-step-seconds"_s)->text(), u"1.0s"_s);
    // Step 3 has no label for seconds at all, instead of one that says zero.
    EXPECT_FALSE(child(child(steps, u"ci-step:3"_s), u"ci-step-seconds"_s));
    shot(steps, u"steps"_s);
    steps->reject();

    // The run's artifacts.
    child<QToolButton>(p, u"ci-run-artifacts"_s)->click();
    ArtifactListDialog *artifacts = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (artifacts = shown<ArtifactListDialog>(p)) != nullptr; }));
    EXPECT_EQ(child<QLabel>(artifacts, u"artifact-list-title"_s)->text(), u"Artifacts · Run #30433642"_s);
    // The list is loaded after the dialog opens, so the button for more is awaited and not
    // expected at once.
    ASSERT_TRUE(DetailsFixture::idle(p, [&] { return showing(artifacts, u"artifact-list-more"_s); }));
    EXPECT_TRUE(showing(artifacts, u"artifact-row-Rails"_s));
    // An expired artifact cannot be downloaded.
    EXPECT_FALSE(child(artifacts, u"artifact-download-Test output"_s)->isEnabled());
    QByteArray more = fixture("github/artifacts.json");
    // The second page is the first with new names and ids. With the old ones its rows could not be
    // told from those already listed.
    more.replace("\"Rails\"", "\"Coverage\"").replace("\"Test output\"", "\"Logs\"");
    more.replace("\"id\": 11,", "\"id\": 21,").replace("\"id\": 13,", "\"id\": 23,");
    f.stage.api.on("GET", base + "/actions/runs/30433642/artifacts", ScriptedAnswer::json(200, more));
    child<QPushButton>(artifacts, u"artifact-list-more"_s)->click();
    ASSERT_TRUE(DetailsFixture::idle(p, [&] {
        // The new answer has no link header, so the button for more has to go once the page is in.
        return showing(artifacts, u"artifact-row-Coverage"_s) && !showing(artifacts, u"artifact-list-more"_s);
    }));
    // The rows of the first page stay when the second is added.
    EXPECT_TRUE(showing(artifacts, u"artifact-row-Rails"_s));
    // The refused run link above left exactly the message awaited below; without clearing it the
    // wait would succeed before the click had any effect.
    p->bloc().clearIssue();
    child<QPushButton>(artifacts, u"artifact-list-open"_s)->click();
    ASSERT_TRUE(
        waitUntil([&] { return p->bloc().message() == u"GitHub did not provide a link on the connected host."_s; }));
    artifacts->reject();

    // The steps dialog turns into "Connection changed" when the connection goes under it.
    choose(p, u"ci-job-actions"_s, u"ci-job-action-steps"_s);
    // The steps dialog closed earlier is not visible, so this finds the new one and the pointer is
    // set anew.
    ASSERT_TRUE(waitUntil([&] { return (steps = shown<CiStepsDialog>(p)) != nullptr; }));
    child<QToolButton>(p, u"ci-connections"_s)->click();
    ASSERT_TRUE(waitUntil([&] {
        // The title and the explanation change together, so both are awaited before the text is
        // compared.
        return child<QLabel>(steps, u"ci-steps-title"_s)->text() == u"Connection changed"_s
               && showing(steps, u"ci-steps-invalid"_s);
    }));
    EXPECT_EQ(child<QLabel>(steps, u"ci-steps-invalid"_s)->text(), u"Select the job again after verifying access."_s);
    child<QPushButton>(steps, u"ci-steps-close"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !shown<CiStepsDialog>(p); }));
}
