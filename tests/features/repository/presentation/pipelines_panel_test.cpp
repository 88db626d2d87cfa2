#include "page_fixture.h"
#include "../../../core/pipelines/pipeline_stage.h"
#include "core/settings/git_workspace.h"
#include "features/pipelines/presentation/ci_view_elements.h"
#include "features/pipelines/presentation/connect_dialog.h"
#include "features/pipelines/presentation/pipelines_panel.h"
#include "features/pipelines/bloc/ci_connection.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/app_select.h"
#include "shared/theme/app_theme_builder.h"
#include "support/qt_printers.h"
#include "support/shots.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// A page whose repository's remote points at the loopback GitLab stand-in.
struct PanelFixture {
    PageFixture page;
    PipelineStage stage;

    PanelFixture()
    {
        // Added in the constructor, before a test calls settle(), so the remote is there when a
        // panel looks for one. The form later shows this address as the project group/sub/repo,
        // without the .git ending.
        page.repo.git({u"remote"_s, u"add"_s, u"origin"_s, stage.api.origin() + u"/group/sub/repo.git"_s});
    }

    PipelinesPanelHooks hooks() const
    {
        PipelinesPanelHooks hooks;
        hooks.readerFactory = stage.controller->readerFactory;
        // Agrees to each question and records it as title, bar, message, so a test can check
        // afterwards what was asked.
        hooks.confirm = [this](QString title, QString message) -> QCoro::Task<bool> {
            asked.append(title + u'|' + message);
            co_return true;
        };
        return hooks;
    }

    // Connects through the set-up card with the stand-in's token.
    void connect(PipelinesPanel *panel)
    {
        // A failed ASSERT in this helper returns from the helper only; the calling test runs on,
        // and its own waits then have to report the trouble.
        ASSERT_TRUE(waitUntil([&] { return panel->findChild<QWidget *>(u"ci-connect"_s)->isEnabled(); }));
        panel->findChild<QPushButton *>(u"ci-connect"_s)->click();
        ConnectDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (ConnectDialog *shown : panel->findChildren<ConnectDialog *>())
                if (shown->isVisible())
                    dialog = shown;
            return dialog != nullptr;
        }));
        dialog->findChild<QAbstractButton *>(u"ci-connect-mode-token"_s)->click();
        dialog->findChild<QLineEdit *>(u"ci-connect-token"_s)->setText(stageToken);
        dialog->findChild<QPushButton *>(u"ci-connect-primary"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return panel->findChild<QWidget *>(u"ci-header"_s)->isVisible(); },
                              std::chrono::seconds(15)));
    }

    // Mutable because hooks() is const, so the lambda it creates holds a const pointer to the
    // fixture and could not append otherwise.
    mutable QStringList asked;

    // The caller owns the panel and must drop it before the fixture. The tests get this by
    // declaring the fixture first, as locals are destroyed in reverse order.
    std::unique_ptr<PipelinesPanel> open(int width = 1000, Brightness brightness = Brightness::light)
    {
        auto panel = std::make_unique<PipelinesPanel>(page.session->bloc(), hooks());
        applyAppTheme(panel.get(), buildAppTheme(brightness, AppThemeContrast::standard));
        panel->resize(width, 640);
        panel->show();
        return panel;
    }
};

// The shown match when there is one: rebuilt pieces linger hidden for a turn.
template<typename T = QWidget>
T *child(QWidget *in, const QString &name)
{
    // The first match is taken whatever its state, and a later one replaces it only if visible. So
    // the last visible match wins, a hidden one is returned when nothing is visible, and null
    // means that the name is absent. Checks for a missing piece rely on that null.
    T *found = nullptr;
    for (T *candidate : in->findChildren<T *>(name))
        if (!found || candidate->isVisibleTo(in))
            found = candidate;
    return found;
}

// Searches below the given widget only, so a dialog counts just when it is a descendant of the
// panel.
ConnectDialog *shownDialog(QWidget *in)
{
    for (ConnectDialog *dialog : in->findChildren<ConnectDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

void panelShot(QWidget *panel, const QString &name) { test::saveShot(panel, u"pipelines-"_s + name, 50); }

}  // namespace

TEST(PipelinesPanel, ConnectingFromTheSetUpShowsTheRunsAndTheChoiceOutlivesThePanel)
{
    PanelFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    QLineEdit *host = child<QLineEdit>(panel.get(), u"ci-host"_s);
    QLineEdit *project = child<QLineEdit>(panel.get(), u"ci-project"_s);
    // The button becomes enabled once the remotes have been read, so the fields are checked only
    // after this wait.
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect"_s)->isEnabled(); }));
    // The host field keeps the whole origin, scheme and port included, while the path goes to the
    // project field.
    EXPECT_EQ(host->text(), f.stage.api.origin());
    EXPECT_EQ(project->text(), u"group/sub/repo"_s);
    EXPECT_TRUE(child(panel.get(), u"ci-connect-card"_s)->isVisible());
    EXPECT_FALSE(child(panel.get(), u"ci-header"_s)->isVisible());
    EXPECT_TRUE(child(panel.get(), u"ci-remotes"_s)->isVisible());
    EXPECT_EQ(child<QPushButton>(panel.get(), u"ci-connect"_s)->text(), u"Connect GitLab"_s);
    panelShot(panel.get(), u"setup"_s);

    child<QPushButton>(panel.get(), u"ci-connect"_s)->click();
    ConnectDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownDialog(panel.get())) != nullptr; }));
    dialog->findChild<QAbstractButton *>(u"ci-connect-mode-token"_s)->click();
    dialog->findChild<QLineEdit *>(u"ci-connect-token"_s)->setText(stageToken);
    dialog->findChild<QPushButton *>(u"ci-connect-primary"_s)->click();

    // A tile carries its run's id in its object name, so finding ci-run:48 proves that the list
    // was fetched and drawn.
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-run:48"_s) != nullptr; }, std::chrono::seconds(15)));
    EXPECT_TRUE(child(panel.get(), u"ci-run:47"_s));
    EXPECT_TRUE(child(panel.get(), u"ci-header"_s)->isVisible());
    EXPECT_FALSE(child(panel.get(), u"ci-connect-card"_s)->isVisible());
    EXPECT_EQ(child<QLabel>(panel.get(), u"ci-identity"_s)->toolTip().section(u'\n', 0, 0), f.stage.api.origin());
    EXPECT_TRUE(child(panel.get(), u"ci-runs-pane"_s)->isVisible());
    panelShot(panel.get(), u"connected"_s);

    // Read from the session rather than from the panel, since this JSON is what the next panel
    // starts from.
    const CiSelection saved = CiSelection::fromJson(f.page.session->bloc().ciSelection());
    ASSERT_FALSE(saved.account.isEmpty());
    EXPECT_EQ(saved.host, f.stage.api.origin());
    EXPECT_EQ(saved.project, u"group/sub/repo"_s);
    EXPECT_TRUE(f.page.workspace->accounts().find(saved.account));

    // A new panel on the page starts from the saved choice and binds without asking.
    panel.reset();
    std::unique_ptr<PipelinesPanel> again = f.open(1000, Brightness::dark);
    ASSERT_TRUE(waitUntil([&] { return child(again.get(), u"ci-run:48"_s) != nullptr; }, std::chrono::seconds(15)));
    // The same account id shows that the saved account was reused and no second one was made.
    EXPECT_EQ(again->bloc().value().accountId, saved.account);
    panelShot(again.get(), u"connected-dark"_s);
    EXPECT_FALSE(shownDialog(again.get()));
    again.reset();

    // Closing the window and reopening it: the page comes back from its saved form as the archive
    // writes and reads it, and its panel binds the same account and project again.
    const SavedPage written = SavedPage::fromJson(f.page.session->bloc().persisted().toJson());
    // The reopened bloc shares the workspace with the first one, so the account and its token can
    // still be found; the rest of its state comes from the page written and read back above.
    WindowBloc reopened(f.page.workspace.get(), written.context, [] {}, {}, written);
    auto restored = std::make_unique<PipelinesPanel>(reopened, f.hooks());
    restored->resize(1000, 640);
    restored->show();
    ASSERT_TRUE(waitUntil([&] { return child(restored.get(), u"ci-run:48"_s) != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(restored->bloc().value().accountId, saved.account);
    EXPECT_EQ(child<QLineEdit>(restored.get(), u"ci-project"_s)->text(), u"group/sub/repo"_s);
    // The panel goes first because it works on this bloc. close() is a task and is run to its end
    // before the bloc leaves scope.
    restored.reset();
    runTask(reopened.close());
}

TEST(PipelinesPanel, TheHeaderShowsAppliedFiltersAndFollowsThePanelWidth)
{
    PanelFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open(900);
    f.connect(panel.get());
    // Tiles may be drawn while a load is still running, so the wait also asks for an idle
    // controller.
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-run:48"_s) && !panel->bloc().ci().busy; }));
    EXPECT_TRUE(child(panel.get(), u"ci-run-details"_s)->isVisible());
    EXPECT_TRUE(child(panel.get(), u"ci-read-only"_s)->isVisible());
    EXPECT_FALSE(child(panel.get(), u"ci-chips"_s)->isVisible());

    // A click on a run's tile selects it; the tile then shows itself selected.
    // Clicked once laid out: on a busy machine the layout may still be pending.
    CiSelectionTile *tile = nullptr;
    // The size limits belong to the click below: the point (120, 10) must lie inside the tile. The
    // tile is looked up on each try because a redraw may replace it.
    ASSERT_TRUE(waitUntil([&] {
        tile = child<CiSelectionTile>(panel.get(), u"ci-run:47"_s);
        return tile && tile->isVisible() && tile->width() > 120 && tile->height() > 10;
    }));
    EXPECT_FALSE(tile->selected());
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(120, 10));
    // The tile is fetched again, as selecting a run may rebuild it. The enabled apply button shows
    // that loading is over, which the filter steps below need, since the fields are disabled
    // during a load.
    ASSERT_TRUE(waitUntil([&] {
        auto *shown = child<CiSelectionTile>(panel.get(), u"ci-run:47"_s);
        return panel->bloc().ci().run && panel->bloc().ci().run->id == u"47"_s && shown && shown->selected()
            && child(panel.get(), u"ci-apply-filters"_s)->isEnabled();
    })) << (panel->bloc().ci().run ? panel->bloc().ci().run->id.toStdString() : "no run")
        << " " << (panel->bloc().ci().failure ? panel->bloc().ci().failure->message.toStdString() : "");
    EXPECT_FALSE(child<CiSelectionTile>(panel.get(), u"ci-run:48"_s)->selected());

    // Filters open; a 40-character SHA and a status are applied with the button.
    child<QToolButton>(panel.get(), u"ci-filters"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-filter-row"_s)->isVisible(); }));
    EXPECT_EQ(child<QToolButton>(panel.get(), u"ci-filters"_s)->toolTip(), u"Hide filters"_s);
    QLineEdit *sha = child<QLineEdit>(panel.get(), u"ci-sha"_s);
    sha->setText(u"a91957a858320c0e17f3a0eca7cfacbff50ea29a"_s);
    emit sha->textEdited(sha->text());
    // The status is set on the bloc, not through the select, and waits there with the SHA until
    // the button applies both together.
    panel->bloc().setStatus(u"running"_s);
    child<QPushButton>(panel.get(), u"ci-apply-filters"_s)->click();
    QWidget *shaChip = nullptr;
    // A chip drawn during a load has no remove button. Waiting for that button makes sure that
    // shaChip is the chip left after the load, not one about to be replaced.
    ASSERT_TRUE(waitUntil([&] {
        shaChip = child(panel.get(), u"ci-chip-sha"_s);
        return shaChip && !panel->bloc().ci().busy && child(shaChip, u"ci-chip-remove"_s);
    })) << bool(shaChip)
        << panel->bloc().ci().busy << panel->bloc().ci().selection.sha.toStdString() << " "
        << (panel->bloc().ci().failure ? panel->bloc().ci().failure->message.toStdString() : "");
    // The chip shows the first 10 of the 40 characters; the saved selection checked below keeps
    // the full value.
    EXPECT_EQ(child<QLabel>(shaChip, u"ci-chip-text"_s)->text(), u"SHA: a91957a858"_s);
    EXPECT_EQ(child<QToolButton>(shaChip, u"ci-chip-remove"_s)->toolTip(), u"Remove filter"_s);
    panelShot(panel.get(), u"filters"_s);
    EXPECT_EQ(child<QLabel>(child(panel.get(), u"ci-chip-status"_s), u"ci-chip-text"_s)->text(), u"Running"_s);
    EXPECT_FALSE(child(panel.get(), u"ci-chip-ref"_s));
    const CiSelection applied = CiSelection::fromJson(f.page.session->bloc().ciSelection());
    EXPECT_EQ(applied.sha, u"a91957a858320c0e17f3a0eca7cfacbff50ea29a"_s);
    EXPECT_EQ(applied.status, u"running"_s);
    bool askedRunning = false;
    for (const RecordedRequest &request : f.stage.api.requests())
        askedRunning = askedRunning || (request.path.endsWith("/pipelines") && request.query.contains("status=running"));
    EXPECT_TRUE(askedRunning);

    // Removing the SHA chip clears the field and applies again.
    child<QToolButton>(shaChip, u"ci-chip-remove"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !child(panel.get(), u"ci-chip-sha"_s) && !panel->bloc().ci().busy; }));
    // The field is the one fetched before the chips changed: chips are rebuilt, but the fields
    // stay, so this pointer remains good.
    EXPECT_EQ(sha->text(), QString());
    EXPECT_TRUE(child(panel.get(), u"ci-chip-status"_s));
    // A branch chip names the full ref in its tooltip; while a load runs no chip offers removal, the
    // fields and "Apply filters" wait, and the status select stays usable.
    ScriptedAnswer slowRuns =
        ScriptedAnswer::json(200, list({labPipeline(12, 48, "running"), labPipeline(12, 47, "success")}));
    // The delay holds the load open for 400 ms, long enough to look at the busy state. The answer
    // is registered before the branch is applied, so that this load is the one slowed down.
    slowRuns.delay = std::chrono::milliseconds(400);
    f.stage.api.on("GET", "/api/v4/projects/12/pipelines", slowRuns);
    QLineEdit *ref = child<QLineEdit>(panel.get(), u"ci-ref"_s);
    ref->setText(u"feature/a-rather-long-branch-name"_s);
    emit ref->textEdited(ref->text());
    // Return in a filter field applies the filters just as the button does.
    emit ref->returnPressed();
    ASSERT_TRUE(waitUntil([&] { return panel->bloc().ci().busy && child(panel.get(), u"ci-chip-ref"_s); }));
    // Draws the current state at once, so the checks below do not depend on a pending redraw. The
    // chip is fetched afterwards, because drawing may replace it.
    panel->render();
    QWidget *refChip = child(panel.get(), u"ci-chip-ref"_s);
    EXPECT_EQ(child<QLabel>(refChip, u"ci-chip-text"_s)->toolTip(), u"feature/a-rather-long-branch-name"_s);
    EXPECT_FALSE(child(refChip, u"ci-chip-remove"_s));
    EXPECT_FALSE(ref->isEnabled());
    EXPECT_FALSE(child(panel.get(), u"ci-apply-filters"_s)->isEnabled());
    EXPECT_TRUE(child(panel.get(), u"ci-status-filter"_s)->isEnabled());
    // The load must end before the resizing starts; the chip gets its remove button back at that
    // point.
    ASSERT_TRUE(waitUntil(
        [&] { return !panel->bloc().ci().busy && child(child(panel.get(), u"ci-chip-ref"_s), u"ci-chip-remove"_s); }));

    // Narrower than 850 the runs list stands alone; narrower than 650 "Read only" goes.
    const struct {
        int width;
        bool details;
        bool readOnly;
    } widths[] = {{850, true, true}, {849, false, true}, {650, false, true}, {649, false, false}};
    // Both sides of each limit are tried: 850 still shows the details and 849 does not, 650 still
    // shows the read-only label and 649 does not.
    for (const auto &w : widths) {
        panel->resize(w.width, 640);
        ASSERT_TRUE(waitUntil([&] {
            return child(panel.get(), u"ci-run-details"_s)->isVisible() == w.details
                && child(panel.get(), u"ci-read-only"_s)->isVisible() == w.readOnly;
        })) << w.width;
        // The runs pane has to survive each width, including those where the details are gone.
        EXPECT_TRUE(child(panel.get(), u"ci-runs-pane"_s)->isVisible()) << w.width;
    }
}

TEST(PipelinesPanel, TheFormRefusesBadInputWithOneSentence)
{
    PanelFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open(500, Brightness::dark);
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect"_s)->isEnabled(); }));
    QLineEdit *host = child<QLineEdit>(panel.get(), u"ci-host"_s);
    QLineEdit *project = child<QLineEdit>(panel.get(), u"ci-project"_s);
    QLabel *message = child<QLabel>(panel.get(), u"ci-setup-message"_s);

    // The rows differ in one fault each. A three-part path is refused for GitHub, though the same
    // path connects on GitLab in the first test; then come a path with a single part and one with
    // a parent step. The last row has a good project, so its plain http host is what gets refused.
    const struct {
        CiProvider provider;
        const char *host;
        const char *project;
        const char *sentence;
    } cases[] = {
        {CiProvider::github, "github.com", "group/sub/repo", "Enter a project path, for example group/project."},
        {CiProvider::gitlab, "gitlab.example", "alone", "Enter a project path, for example group/project."},
        {CiProvider::gitlab, "gitlab.example", "group/../x", "Enter a project path, for example group/project."},
        {CiProvider::gitlab, "http://gitlab.example", "group/app",
         "Enter an HTTPS provider host, for example github.com or gitlab.com."},
    };
    for (const auto &c : cases) {
        // The provider is switched before the host is typed, because switching can rewrite a host,
        // as the end of this test shows.
        panel->bloc().switchProvider(c.provider);
        host->setText(QString::fromUtf8(c.host));
        emit host->textEdited(host->text());
        project->setText(QString::fromUtf8(c.project));
        emit project->textEdited(project->text());
        child<QPushButton>(panel.get(), u"ci-connect"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return message->isVisible() && message->text() == QString::fromUtf8(c.sentence); }))
            << c.host << " " << c.project << ": " << message->text().toStdString();
        EXPECT_FALSE(shownDialog(panel.get()));
        if (&c == &cases[0])
            panelShot(panel.get(), u"setup-narrow-dark"_s);
        // The first three cases expect the same sentence. Without clearing it, the second and
        // third could pass on the message left by the case before.
        panel->bloc().clearIssue();
    }
    // Switching the provider at a public host moves the host to the other provider's; any other host stays.
    host->setText(u"https://gitlab.com"_s);
    emit host->textEdited(host->text());
    panel->bloc().switchProvider(CiProvider::github);
    ASSERT_TRUE(waitUntil([&] { return host->text() == u"https://github.com"_s; }));
    host->setText(u"https://ci.example"_s);
    emit host->textEdited(host->text());
    panel->bloc().switchProvider(CiProvider::gitlab);
    // No change is expected, so there is no condition to wait for. The short pause gives an
    // unwanted change time to appear.
    QTest::qWait(20);
    EXPECT_EQ(host->text(), u"https://ci.example"_s);
    // The button follows the provider even though the host stayed as typed.
    EXPECT_EQ(child<QPushButton>(panel.get(), u"ci-connect"_s)->text(), u"Connect GitLab"_s);
}

TEST(PipelinesPanel, RemotesThatDoNotParseAreSkippedAndOriginWins)
{
    PanelFixture f;
    f.page.repo.git({u"remote"_s, u"add"_s, u"backup"_s, u"https://github.com/someone/else.git"_s});
    f.page.repo.git({u"remote"_s, u"add"_s, u"local"_s, u"/srv/git/mirror.git"_s});
    // A name that looks like an option is read as a name: it goes to Git after "--".
    f.page.repo.git({u"config"_s, u"remote.-v.url"_s, u"https://github.com/dash/name.git"_s});
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect"_s)->isEnabled(); }));
    QStringList names;
    // The names are read from the bloc, which holds only the remotes that could be parsed.
    for (const CiNamedRemote &remote : panel->bloc().value().remotes)
        names.append(remote.name);
    // Four remotes exist, counting the fixture's origin. The plain path of local names no provider
    // host, so three are left, sorted by name with the dash first.
    EXPECT_EQ(names, (QStringList{u"-v"_s, u"backup"_s, u"origin"_s}));
    EXPECT_FALSE(panel->bloc().value().issue);
    // Origin fills the form although it comes last in the list, so the choice goes by name and not
    // by position.
    EXPECT_EQ(child<QLineEdit>(panel.get(), u"ci-project"_s)->text(), u"group/sub/repo"_s);

    // Picking a remote from the menu fills the form with it and takes its provider.
    auto *remotes = child<AppMenuButtonBase>(panel.get(), u"ci-remotes"_s);
    remotes->click();
    ASSERT_TRUE(waitUntil([&] { return remotes->isMenuOpen(); }));
    // Each menu action carries its remote's name in its object name, so the test needs no position
    // in the menu.
    QAction *backup = remotes->menu()->findChild<QAction *>(u"ci-remote-backup"_s);
    ASSERT_TRUE(backup);
    backup->trigger();
    ASSERT_TRUE(waitUntil([&] { return child<QLineEdit>(panel.get(), u"ci-project"_s)->text() == u"someone/else"_s; }));
    EXPECT_EQ(child<QLineEdit>(panel.get(), u"ci-host"_s)->text(), u"https://github.com"_s);
    EXPECT_EQ(panel->bloc().value().provider, CiProvider::github);
    // Picking a remote saves it at once, before any connection is made.
    EXPECT_EQ(CiSelection::fromJson(f.page.session->bloc().ciSelection()).project, u"someone/else"_s);
}

TEST(PipelinesPanel, RunsPaneWidthFollowsThePanelWidth)
{
    // The expected widths fit a saved width kept between 220 and the smaller of 360 and 32 percent
    // of the panel. For a panel of 1000 the upper limit is 320, so 360 becomes 320 and 200 rises
    // to 220. For 850 it is 272, so 300 is cut to that. For 1200 the 32 percent would be 384, so
    // 360 is the limit and 260 passes unchanged.
    const struct {
        double panel;
        double saved;
        double shown;
    } cases[] = {
        {1000, 360, 320}, {1000, 200, 220}, {850, 300, 272}, {1200, 400, 360}, {1200, 260, 260},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PipelinesPanel::runsWidth(c.panel, c.saved), c.shown) << c.panel << " " << c.saved;
}

TEST(PipelinesPanel, AProjectWithoutRunsShowsTheEmptyRunsPane)
{
    PanelFixture f;
    // The list is emptied before the panel connects, so its first load already finds no runs.
    f.stage.runsList({});
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    f.connect(panel.get());
    // The title may not exist yet, so null is allowed for until it does. The idle check makes sure
    // that the text describes a finished load.
    ASSERT_TRUE(waitUntil([&] {
        auto *title = panel->findChild<QLabel *>(u"ci-empty-title"_s);
        return title && title->text() == u"No pipeline runs"_s && !panel->bloc().ci().busy;
    }));
    EXPECT_EQ(panel->findChild<QLabel *>(u"ci-heading-count"_s)->text(), u"0"_s);
    panelShot(panel.get(), u"empty"_s);
}

TEST(PipelinesPanel, RemovingTheTokenReturnsToTheSetUpWithBothSentences)
{
    PanelFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    f.connect(panel.get());
    const QString account = panel->bloc().value().accountId;
    ASSERT_FALSE(account.isEmpty());

    // "Connections" goes back to the set-up with the account still chosen.
    child<QToolButton>(panel.get(), u"ci-connections"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect-card"_s)->isVisible(); }));
    QPushButton *remove = child<QPushButton>(panel.get(), u"remove-saved-token"_s);
    // The button can be used only when the card is shown and idle, so both are awaited before the
    // click.
    ASSERT_TRUE(waitUntil([&] { return remove->isVisible() && remove->isEnabled(); }));
    remove->click();
    QLabel *message = child<QLabel>(panel.get(), u"ci-setup-message"_s);
    ASSERT_TRUE(waitUntil([&] { return message->isVisible() && message->text().contains(u"Token removed"_s); }));
    // One entry means that the panel asked exactly once before it removed the token.
    ASSERT_EQ(f.asked.size(), 1);
    EXPECT_TRUE(f.asked[0].startsWith(u"Remove the saved token?|quorl forgets the GitLab token of "_s));
    // The token is gone from the vault, while the account itself stays chosen: removing a token
    // does not unlink the account.
    EXPECT_EQ(runTask(f.page.workspace->ciCredentials().accessToken(account)), std::nullopt);
    EXPECT_EQ(panel->bloc().value().accountId, account);

    // Verifying again finds no token: the failure shows in the card, the set-up stays.
    child<QPushButton>(panel.get(), u"verify-saved-connection"_s)->click();
    // The text is searched rather than compared whole, because this label can hold more than one
    // sentence.
    ASSERT_TRUE(waitUntil([&] {
        return message->text().contains(PipelineController::noTokenSentence) && !panel->bloc().ci().busy;
    }));
    EXPECT_TRUE(child(panel.get(), u"ci-connect-card"_s)->isVisible());
    EXPECT_FALSE(child(panel.get(), u"ci-header"_s)->isVisible());
    panelShot(panel.get(), u"failure"_s);
}

TEST(PipelinesPanel, UnlinkingTheChosenAccountElsewhereDropsTheConnection)
{
    PanelFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    f.connect(panel.get());
    const QString account = panel->bloc().value().accountId;
    // Any load left from connecting ends first, so the changes checked below come from the
    // unlinking.
    ASSERT_TRUE(waitUntil([&] { return !panel->bloc().ci().busy; }));

    // Unlinks through the workspace, without touching the panel, which has to notice the change by
    // itself.
    runTask(f.page.workspace->unlinkAccount(f.page.home(), account));
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect-card"_s)->isVisible(); }));
    // The account must leave the bloc, the controller's identity and the saved selection alike. If
    // it stayed in the last one, a new panel would start from an account that is no longer linked.
    EXPECT_EQ(panel->bloc().value().accountId, QString());
    EXPECT_FALSE(panel->bloc().ci().identity);
    EXPECT_EQ(CiSelection::fromJson(f.page.session->bloc().ciSelection()).account, QString());
    EXPECT_FALSE(child(panel.get(), u"remove-saved-token"_s)->isVisible());
    // A disconnect here says nothing.
    EXPECT_FALSE(child(panel.get(), u"ci-setup-message"_s)->isVisible());
}

TEST(PipelinesPanel, StartsFromTheSavedSelection)
{
    const struct {
        const char *name;
        CiProvider savedProvider;
        const char *savedHost;
        const char *savedStatus;
        bool githubAccount;
        CiProvider provider;
        const char *status;
        const char *host;
    } cases[] = {
        {"a status the provider lacks starts empty", CiProvider::gitlab, "https://ci.example", "in_progress", false,
         CiProvider::gitlab, "", "https://ci.example"},
        {"a known status stays", CiProvider::github, "https://github.com", "in_progress", false, CiProvider::github,
         "in_progress", "https://github.com"},
        {"an empty host takes the account's provider", CiProvider::gitlab, "", "", true, CiProvider::github, "", ""},
    };
    // The status in_progress is saved under both providers: the GitLab row starts with it empty,
    // the GitHub row keeps it. The third row is saved as GitLab with an empty host, and its GitHub
    // account decides the provider instead.
    for (const auto &c : cases) {
        // Each case gets its own repository, workspace and session, so a selection saved by one
        // cannot reach the next.
        PanelFixture f;
        f.page.settle();
        QString accountId;
        if (c.githubAccount) {
            AccountProfile hub;
            hub.id = f.page.workspace->newAccountId();
            hub.label = u"GitHub @hub"_s;
            hub.login = u"hub"_s;
            hub.provider = AccountProvider::github;
            // The profile has to be stored before the panel opens, since the panel finds the
            // provider by looking up the account id in the selection.
            runTask(f.page.workspace->putAccount(hub, f.page.home()));
            accountId = hub.id;
        }
        CiSelection saved;
        saved.provider = c.savedProvider;
        saved.host = QString::fromUtf8(c.savedHost);
        saved.project = c.githubAccount ? QString() : u"group/app"_s;
        saved.status = QString::fromUtf8(c.savedStatus);
        saved.account = accountId;
        // Saved before open(), because the panel takes its starting values from the session when
        // it is built.
        f.page.session->bloc().setCiSelection(saved.toJson());
        std::unique_ptr<PipelinesPanel> panel = f.open();
        // Provider and status are checked without a wait: they must be right as soon as the panel
        // exists, before remotes are read.
        EXPECT_EQ(panel->bloc().value().provider, c.provider) << c.name;
        EXPECT_EQ(panel->bloc().value().status, QString::fromUtf8(c.status)) << c.name;
        // Reading the remotes is what could overwrite the form, so the fields are checked only
        // after it has ended.
        ASSERT_TRUE(waitUntil([&] { return !panel->bloc().value().resolving && !panel->bloc().ci().busy; })) << c.name;
        // The account case saved neither a host nor a project, so it has no field values to
        // preserve.
        if (!c.githubAccount) {
            // Saved host and project stay even though origin points elsewhere.
            EXPECT_EQ(panel->bloc().value().field(CiField::host), QString::fromUtf8(c.host)) << c.name;
            EXPECT_EQ(panel->bloc().value().field(CiField::project), u"group/app"_s) << c.name;
        }
    }
}

TEST(PipelinesPanel, TheMessageLineJoinsTheIssueAndTheFailureWithItsRetryTime)
{
    PanelFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    f.connect(panel.get());
    ASSERT_TRUE(waitUntil([&] { return !panel->bloc().ci().busy && !panel->bloc().ci().runs.isEmpty(); }));

    PipelineController &ci = panel->bloc().ci();
    // The number counts microseconds, so it stands for 1,700,000,500 seconds after the epoch.
    const Micros retry = fromEpochMicros(1'700'000'500'000'000);
    ci.failure = CiFailure(u"GitLab rate limit reached."_s, false, false, retry);
    emit ci.changed();
    // Formatted in local time, so the expected line is right in whatever time zone the test runs.
    const QString local = toDateTime(retry).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    const QString failureLine =
        u"GitLab rate limit reached. Retry after "_s + local + u". Showing an older snapshot."_s;
    QLabel *notice = child<QLabel>(panel.get(), u"ci-notice"_s);
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible() && notice->text() == failureLine; }))
        << notice->text().toStdString();

    // The panel's own issue goes on the line above.
    panel->bloc().setField(CiField::host, u"not a host"_s);
    // The bind is started and left to run. It stops at the bad host and raises the panel's issue,
    // while the controller's failure stays, so the notice then holds two lines.
    detach(panel->bloc().bindChosen());
    ASSERT_TRUE(waitUntil([&] { return notice->text().contains(u'\n'); }));
    // Section 1 onwards is all that follows the first line break: the failure line must be
    // unchanged below the issue.
    EXPECT_EQ(notice->text().section(u'\n', 1), failureLine);
    EXPECT_EQ(notice->text().section(u'\n', 0, 0),
              u"Enter an HTTPS provider host, for example github.com or gitlab.com."_s);
}

TEST(PipelinesPanel, TheRunsDividerResizesAndResetsTheSavedWidth)
{
    PanelFixture f;
    f.page.settle();
    // Set before the panel opens. At a panel width of 1000 the limit is 320, so the saved 360 is
    // too wide to be shown in full.
    f.page.session->bloc().sizes.ciRunsWidth = 360;
    std::unique_ptr<PipelinesPanel> panel = f.open(1000);
    f.connect(panel.get());
    QWidget *runs = child(panel.get(), u"ci-runs-pane"_s);
    // The pane is narrowed for display only; writing 320 back would lose the user's width for a
    // wider panel.
    ASSERT_TRUE(waitUntil([&] { return runs->width() == 320; })) << runs->width();
    // The saved value stays until the divider moves.
    EXPECT_EQ(f.page.session->bloc().sizes.ciRunsWidth, 360);

    QWidget *divider = child(panel.get(), u"ci-runs-divider"_s);
    // The divider is moved with the keyboard, so it takes the focus first.
    divider->setFocus();
    // Home takes the pane from 320 to 260, and this time the new width is saved as well.
    QTest::keyClick(divider, Qt::Key_Home);
    ASSERT_TRUE(waitUntil([&] { return runs->width() == 260; })) << runs->width();
    EXPECT_EQ(f.page.session->bloc().sizes.ciRunsWidth, 260);
    // Right adds 10, from 260 to 270. That is still under the limit of 320, so the shown and the
    // saved width agree.
    QTest::keyClick(divider, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return runs->width() == 270; })) << runs->width();
    EXPECT_EQ(f.page.session->bloc().sizes.ciRunsWidth, 270);
}

TEST(PipelinesPanel, ClosingThePanelWhileABindWaitsIsHarmless)
{
    PanelFixture f;
    f.page.settle();
    {
        // This first panel serves only to leave a connected account in the session; the block ends
        // its life before the slow answer is set up.
        std::unique_ptr<PipelinesPanel> panel = f.open();
        f.connect(panel.get());
    }
    // The next panel binds from the saved choice at once; it goes before the answers come.
    ScriptedAnswer slow = ScriptedAnswer::json(200, R"({"id":5,"username":"lab-user"})");
    // The user request now takes 300 ms, so the next panel's bind is still waiting when that panel
    // is destroyed.
    slow.delay = std::chrono::milliseconds(300);
    f.stage.api.on("GET", "/api/v4/user", slow);
    auto panel = f.open();
    ASSERT_TRUE(waitUntil([&] { return panel->bloc().ci().busy; }));
    // The length of the saved JSON is noted while the bind is under way, to be compared after the
    // panel is gone.
    const int before = f.page.session->bloc().ciSelection().dump().size();
    panel.reset();
    // Twice the delay of the answer, so the reply has come in by then and anything it might set
    // off has had time to run.
    QTest::qWait(600);
    EXPECT_EQ(int(f.page.session->bloc().ciSelection().dump().size()), before);
}

TEST(PipelinesPanel, ChoosingASavedAccountInTheSelectBindsIt)
{
    PanelFixture f;
    f.page.settle();
    // A verified GitLab account of the stand-in, saved earlier and not linked to this workspace.
    GitWorkspace &workspace = *f.page.workspace;
    AccountProfile saved = f.stage.profile();
    saved.id = workspace.newAccountId();
    saved.label = u"GitLab @lab-user"_s;
    // The origin is turned into the form in which profiles store a host, so that the account fits
    // the repository's remote.
    saved.host = profileHostOf(f.stage.api.origin());
    runTask(workspace.putAccount(saved, f.page.home()));
    // Storing the account with this home links it, so it is unlinked again; the profile itself
    // remains and can be offered in the select.
    runTask(workspace.unlinkAccount(f.page.home(), saved.id));
    // The token is written straight to the vault, so choosing the account can bind it without the
    // token dialog.
    runTask(workspace.ciCredentials().write(saved.id, stageToken));

    std::unique_ptr<PipelinesPanel> panel = f.open();
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect"_s)->isEnabled(); }));
    auto *select = child<AppSelect<QString>>(panel.get(), u"ci-connection"_s);
    ASSERT_TRUE(select);
    EXPECT_EQ(select->displayText(), u"New connection"_s);
    EXPECT_FALSE(child(panel.get(), u"remove-saved-token"_s)->isVisible());

    // Row 0 is "New connection", row 1 the saved account.
    select->openPopup();
    ASSERT_TRUE(select->isPopupOpen());
    QWidget *list = select->popup()->findChild<QScrollArea *>()->widget();
    // With 4 pixels above the rows and 32 for each row, y is 4 + 32 + 16 = 52, the middle of row
    // 1. A change of row height or margin in the popup has to be followed here.
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 4 + 32 * 1 + 16));
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-run:48"_s) != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(panel->bloc().value().accountId, saved.id);
    // The chosen account is now one of the workspace's.
    EXPECT_TRUE(workspace.profile(f.page.home()).accountIds.contains(saved.id));
    // The choice is saved too, so the next panel would start with this account.
    EXPECT_EQ(CiSelection::fromJson(f.page.session->bloc().ciSelection()).account, saved.id);
}

TEST(PipelinesPanel, TheControllerIsVisibleOnlyWhileTheRepositoryIsActive)
{
    PanelFixture f;
    f.page.settle();
    OpenRepositoryModel *model = f.page.session->bloc().model();
    ASSERT_TRUE(model);
    std::unique_ptr<PipelinesPanel> panel = f.open();
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect"_s)->isEnabled(); }));
    // Compared with the model's own state rather than a fixed value, so the test does not depend
    // on whether the page starts active.
    EXPECT_EQ(panel->bloc().ci().visible, model->active());
    // The state is switched off and on again, to show that the controller follows in both
    // directions and not just once.
    model->setActive(false);
    ASSERT_TRUE(waitUntil([&] { return !panel->bloc().ci().visible; }));
    model->setActive(true);
    ASSERT_TRUE(waitUntil([&] { return panel->bloc().ci().visible; }));
}
