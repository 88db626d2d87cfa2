/*
 * Follows one CI job's artifact from the pipelines panel to disk, with a scripted local server in
 * place of GitLab. The test connects with a token, picks a run and a job, opens the artifact list
 * and downloads the ZIP, which the artifact dialog then shows as golden failures and as files.
 * File panels are answered from a queue, so a path must be queued before the click that asks for
 * it. Much of the interface is rebuilt as data arrives, so widgets are looked up again by name and
 * states are polled.
 */
#include "page_fixture.h"
#include "../../../core/pipelines/pipeline_stage.h"
#include "../../../core/pipelines/zip_writer.h"
#include "core/images/image_pair.h"
#include "core/pipelines/artifact_archive.h"
#include "features/images/presentation/image_review.h"
#include "features/pipelines/presentation/artifact_dialog.h"
#include "features/pipelines/presentation/connect_dialog.h"
#include "features/pipelines/presentation/pipelines_panel.h"
#include "features/images/presentation/remote_preview.h"
#include "features/pipelines/presentation/run_artifacts.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/app_select.h"
#include "shared/platform/file_panels.h"
#include "shared/theme/app_theme_builder.h"
#include "support/png_bytes.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"
#include "support/shots.h"
#include "support/test_environment.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quorl::test::pipelines_artifacts_tests {

using namespace Qt::StringLiterals;

namespace {

// The comparison ZIP is one of the fixtures, written by Python's zipfile.

// An artifact of a failed golden test run: a read-me, a binary report, two screenshots and the
// images of two failed tests, one without its expected image.
QByteArray artifactZip()
{
    // Entries are kept in the order they are added, and the test expects the dialog to list the
    // files in that same order.
    quorl::testing::ZipArchive archive;
    const auto add = [&](const char *name, QByteArray data) {
        quorl::testing::ZipEntry entry;
        entry.name = name;
        entry.data = std::move(data);
        archive.entries.push_back(std::move(entry));
    };
    add("readme.txt", "artifact readme\n");
    // A folder entry without data. It is not listed as a file, so these eight entries count as
    // seven files.
    add("logs/", {});
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end. The nine bytes are four, the zero and four more, and the dialog reports that size.
    add("report.bin", QByteArray("head\0tail", 9));
    add("shots/a.png", filledPng(12, 8, Qt::red));
    add("shots/b.png", filledPng(12, 8, Qt::blue));
    // The two names differ only in their ending and together form the failure golden/button.png,
    // with an expected and an actual image.
    add("golden/button_masterImage.png", filledPng(16, 16, Qt::green));
    add("golden/button_testImage.png", filledPng(16, 16, Qt::darkGreen));
    // Has no expected counterpart, so it becomes the second failure, the one marked as missing its
    // expected image.
    add("golden/icon_testImage.png", filledPng(8, 8, Qt::yellow));
    return archive.build();
}

struct ArtifactsFixture {
    PageFixture page;
    PipelineStage stage;
    TempDir dir;
    // Built before the constructor body runs, which hands it to the server. The test later
    // compares the downloaded and the saved bytes with it.
    QByteArray zip = artifactZip();
    // Records each request for a file panel, so the test can count the panels and check what they
    // were asked for.
    QList<FilePanelRequest> panels;
    // Paths for the coming file panels, used up from the front. With nothing queued, a panel
    // returns no path.
    QList<std::optional<QString>> answers;

    ArtifactsFixture()
    {
        // The remote points at the scripted server, so the repository and the API answers share
        // one origin.
        page.repo.git({u"remote"_s, u"add"_s, u"origin"_s, stage.api.origin() + u"/group/sub/repo.git"_s});
        // The job as GitLab gives it before a download, then the archive itself.
        stage.api.on("GET", "/api/v4/projects/12/jobs/7",
                     ScriptedAnswer::json(200, R"({"id":7,"name":"job-7","status":"running","pipeline":{"id":48}})"));
        stage.api.on("GET", "/api/v4/projects/12/jobs/7/artifacts", ScriptedAnswer::text(200, zip));
        // The presenter is shared by the whole program and captures this fixture. The destructor
        // has to take it out again, or later file panels would call into a destroyed object.
        setFilePanelPresenter([this](FilePanelRequest request) -> QCoro::Task<std::optional<QString>> {
            panels.append(request);
            std::optional<QString> answer = answers.isEmpty() ? std::nullopt : answers.takeFirst();
            co_return answer;
        });
    }
    ~ArtifactsFixture() { setFilePanelPresenter({}); }

    // The panel works on the session of the fixture's page, so the caller must let it go before
    // the fixture. A local declared after the fixture does that.
    std::unique_ptr<PipelinesPanel> open()
    {
        PipelinesPanelHooks hooks;
        hooks.readerFactory = stage.controller->readerFactory;
        // Agrees to every question at once, so no confirmation has to be clicked in the test.
        hooks.confirm = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
        auto panel = std::make_unique<PipelinesPanel>(page.session->bloc(), hooks);
        // The panel is shown as a window of its own, outside the themed application window, and
        // needs the theme applied directly.
        applyAppTheme(panel.get(), buildAppTheme(Brightness::light, AppThemeContrast::standard));
        panel->resize(1200, 700);
        panel->show();
        return panel;
    }
};

// The shown match when there is one: rebuilt pieces linger hidden for a turn.
template<typename T = QWidget>
T *child(QWidget *in, const QString &name)
{
    T *found = nullptr;
    // The first match is kept until a visible one replaces it, so the result can be a hidden
    // widget when no match is shown. Callers that need it on screen must check that too.
    for (T *candidate : in->findChildren<T *>(name))
        if (!found || candidate->isVisibleTo(in))
            found = candidate;
    return found;
}

// Finds a widget by type and ignores hidden ones. Null means none is shown, which the test uses to
// wait for a dialog to close as well as to open.
template<typename T>
T *shown(QWidget *in)
{
    for (T *widget : in->findChildren<T *>())
        if (widget->isVisible())
            return widget;
    return nullptr;
}

void artifactShot(QWidget *widget, const QString &name) { test::saveShot(widget, name, 80); }

// Builds the dialog and its preview from their latest states now.
void settle(ArtifactDialogView *view)
{
    view->render();
    // The preview is asked for only after the view has rendered, and there may be none yet.
    if (view->preview())
        view->preview()->render();
}

}  // namespace

TEST(PipelinesArtifacts, AJobArtifactOpensFromThePanelAndIsBrowsedComparedAndSaved)
{
    ArtifactsFixture f;
    f.page.settle();
    std::unique_ptr<PipelinesPanel> panel = f.open();
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-connect"_s)->isEnabled(); }));
    child<QPushButton>(panel.get(), u"ci-connect"_s)->click();
    ConnectDialog *connect = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (connect = shown<ConnectDialog>(panel.get())) != nullptr; }));
    connect->findChild<QAbstractButton *>(u"ci-connect-mode-token"_s)->click();
    connect->findChild<QLineEdit *>(u"ci-connect-token"_s)->setText(stageToken);
    connect->findChild<QPushButton *>(u"ci-connect-primary"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return child(panel.get(), u"ci-run:48"_s) != nullptr; }, std::chrono::seconds(15)));

    // A run shows its jobs; a GitLab job's artifacts open from the job's menu once it is chosen.
    QTest::mouseClick(child(panel.get(), u"ci-run:48"_s), Qt::LeftButton, {}, QPoint(40, 10));
    // Each poll renders the panel and asks for the row again. Waiting until the panel is idle as
    // well keeps the next click from falling into a running load.
    ASSERT_TRUE(waitUntil(
        [&] {
            panel->render();
            return child(panel.get(), u"ci-job:7"_s) && !panel->bloc().ci().busy;
        },
        std::chrono::seconds(15)));
    EXPECT_FALSE(child(panel.get(), u"ci-job-actions"_s));
    QTest::mouseClick(child(panel.get(), u"ci-job:7"_s), Qt::LeftButton, {}, QPoint(40, 10));
    AppMenuButtonBase *actions = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            panel->render();
            // The menu button is fetched anew on each poll because a rebuild can replace it. Its
            // visibility is checked here since child() may return a hidden one.
            actions = child<AppMenuButtonBase>(panel.get(), u"ci-job-actions"_s);
            return actions && actions->isVisibleTo(panel.get()) && !panel->bloc().ci().busy;
        },
        std::chrono::seconds(15)));
    artifactShot(panel.get(), u"pipelines-run-pane"_s);
    actions->click();
    // The menu's actions are looked up only after it has opened.
    ASSERT_TRUE(waitUntil([&] { return actions->isMenuOpen(); }));
    actions->menu()->findChild<QAction *>(u"ci-job-action-artifacts"_s)->trigger();

    ArtifactListDialog *list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = shown<ArtifactListDialog>(panel.get())) != nullptr; }));
    EXPECT_EQ(child<QLabel>(list, u"artifact-list-title"_s)->text(), u"Artifacts · Job #7"_s);
    EXPECT_EQ(child<QLabel>(list, u"artifact-list-scope"_s)->text(), u"Expiry not provided by the provider."_s);
    ASSERT_TRUE(waitUntil([&] { return child(list, u"artifact-download-artifacts.zip"_s) != nullptr; }));
    artifactShot(list, u"pipelines-artifact-list"_s);
    child<QToolButton>(list, u"artifact-download-artifacts.zip"_s)->click();

    // The download is read and the golden failures come first.
    ArtifactDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<ArtifactDialog>(list)) != nullptr; }));
    ArtifactDialogView *view = dialog->view();
    // Both conditions matter: the download must be finished, and the view must have put up a
    // preview for its first selection.
    ASSERT_TRUE(waitUntil([&] { return !view->data().busy && view->preview(); }, std::chrono::seconds(15)));
    EXPECT_EQ(view->data().issue, std::nullopt);
    EXPECT_EQ(view->data().archive, f.zip);
    EXPECT_EQ(view->data().files->paths(),
              (QStringList{u"readme.txt"_s, u"report.bin"_s, u"shots/a.png"_s, u"shots/b.png"_s,
                           u"golden/button_masterImage.png"_s, u"golden/button_testImage.png"_s,
                           u"golden/icon_testImage.png"_s}));
    EXPECT_TRUE(view->data().failuresView);
    settle(view);
    EXPECT_EQ(child<QPushButton>(view, u"artifact-group-failures"_s)->text(), u"Golden failures (2)"_s);
    EXPECT_EQ(child<QPushButton>(view, u"artifact-group-all"_s)->text(), u"Files · Shown 7"_s);
    EXPECT_EQ(child<AppSelectBase>(view, u"artifact-failure-select"_s)->displayText(), u"golden/button.png"_s);
    EXPECT_EQ(child<AppSelectBase>(view, u"artifact-view-select"_s)->displayText(), u"Expected ↔ Actual"_s);
    // The preview exists before its two images are ready, so the pair gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return view->preview()->pair() != nullptr; }, std::chrono::seconds(15)));
    settle(view);
    EXPECT_TRUE(view->preview()->pair()->before() && view->preview()->pair()->after());
    EXPECT_EQ(view->preview()->imageReview()->inputs().beforeLabel, u"Expected"_s);
    artifactShot(dialog, u"artifact-dialog-failures"_s);

    // The next failure has no expected image: its first available view shows, the choice stays.
    view->stepImage(1);
    // The key names the failure and the view in use, so the wait cannot be satisfied by the
    // preview of the failure shown before.
    ASSERT_TRUE(waitUntil(
        [&] {
            return view->preview()
                   && view->preview()->property("previewKey").toString() == u"failure-0:golden/icon.png:compare"_s
                   && view->preview()->pair();
        },
        std::chrono::seconds(15)));
    settle(view);
    EXPECT_EQ(child<AppSelectBase>(view, u"artifact-failure-select"_s)->displayText(),
              u"golden/icon.png · Missing expected"_s);
    EXPECT_FALSE(view->preview()->pair()->before());
    EXPECT_TRUE(view->preview()->pair()->after());
    // A masked difference needs both images, and here one is missing. The preview stays on the
    // comparison, while the stored choice changes and is kept for other failures.
    view->setFailureView(GoldenFailureView::maskedDiff);
    ASSERT_TRUE(waitUntil(
        [&] { return view->preview()->property("previewKey").toString() == u"failure-0:golden/icon.png:compare"_s; }));
    EXPECT_EQ(view->data().failureView, GoldenFailureView::maskedDiff);

    // The files, in archive order first; a text file against nothing.
    QTest::mouseClick(child(view, u"artifact-group-failures"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view->data().failuresView && view->preview(); }));
    EXPECT_EQ(view->data().selected, u"readme.txt"_s);
    ASSERT_TRUE(waitUntil([&] { return view->preview()->bytes().has_value(); }));
    settle(view);
    // No comparison ZIP has been loaded yet, so the earlier side has no file to show.
    EXPECT_EQ(child<QPlainTextEdit>(view->preview(), u"remote-preview-before"_s)->toPlainText(), u"File absent"_s);
    EXPECT_EQ(child<QPlainTextEdit>(view->preview(), u"remote-preview-after"_s)->toPlainText(), u"artifact readme\n"_s);
    view->setSelected(u"report.bin"_s);
    ASSERT_TRUE(waitUntil([&] { return view->preview() && view->preview()->bytes().has_value(); }));
    settle(view);
    EXPECT_EQ(child<QPlainTextEdit>(view->preview(), u"remote-preview-after"_s)->toPlainText(),
              u"Binary file · 9 bytes"_s);

    // A comparison ZIP from disk: the same read-me, paths only in one of the two marked.
    const QString comparison = f.dir.write(u"earlier.zip"_s, quorl::testing::zipFixture("python-deflated.zip"));
    // Queued before the click, because the presenter takes its answer as soon as the panel is
    // asked for.
    f.answers.append(comparison);
    child<QPushButton>(view, u"artifact-compare"_s)->click();
    // The revision goes up when the comparison ZIP is in place. Being idle alone would not prove
    // that, as the view was idle before the click too.
    ASSERT_TRUE(waitUntil([&] { return view->data().revision == 1 && !view->data().busy; }, std::chrono::seconds(15)));
    ASSERT_EQ(f.panels.size(), 1);
    EXPECT_EQ(f.panels[0].kind, FilePanelRequest::Kind::openFile);
    EXPECT_EQ(f.panels[0].groups.first().label, u"ZIP artifact"_s);
    EXPECT_EQ(f.panels[0].groups.first().extensions, QStringList{u"zip"_s});
    settle(view);
    auto *files = child<AppSelect<QString>>(view, u"artifact-file-select"_s);
    // The file from disk is the earlier side. A path found only there is marked as deleted, one
    // found only in the download as added, and one found in both has no mark.
    EXPECT_EQ(files->format(u"logs/report.txt"_s), u"logs/report.txt · Deleted"_s);
    EXPECT_EQ(files->format(u"shots/a.png"_s), u"shots/a.png · Added"_s);
    EXPECT_EQ(files->format(u"readme.txt"_s), u"readme.txt"_s);
    view->setSelected(u"readme.txt"_s);
    // The same path was already shown before the comparison, so waiting for its bytes is not
    // enough. The key with the new revision tells the two previews apart.
    ASSERT_TRUE(waitUntil([&] {
        return view->preview() && view->preview()->property("previewKey").toString() == u"1:readme.txt"_s
               && view->preview()->bytes().has_value();
    }));
    settle(view);
    EXPECT_EQ(child<QPlainTextEdit>(view->preview(), u"remote-preview-before"_s)->toPlainText(),
              QString::fromUtf8(
                  *readArtifactArchive(quorl::testing::zipFixture("python-deflated.zip")).find(u"readme.txt"_s)));
    artifactShot(dialog, u"artifact-dialog-files"_s);

    // Saving offers the artifact's name and writes the whole ZIP.
    const QString target = f.dir.file(u"saved.zip"_s);
    f.answers.append(target);
    child<QPushButton>(view, u"artifact-save"_s)->click();
    // Counting the panels makes sure this save has really been asked for, since the view is also
    // idle just before it starts.
    ASSERT_TRUE(waitUntil([&] { return f.panels.size() == 2 && !view->data().busy; }));
    EXPECT_EQ(f.panels[1].kind, FilePanelRequest::Kind::saveFile);
    EXPECT_EQ(f.panels[1].suggestedName, u"artifacts.zip.zip"_s);
    // The saved file must equal the served archive byte for byte, whatever was selected or
    // compared in the meantime.
    EXPECT_EQ(f.dir.read(u"saved.zip"_s), f.zip);
    EXPECT_EQ(view->data().issue, std::nullopt);

    // A save that cannot be written says why.
    f.answers.append(f.dir.file(u"missing/folder/saved.zip"_s));
    settle(view);
    // The button has to be enabled again after the last save, because click() on a disabled button
    // would do nothing and no third panel would come.
    ASSERT_TRUE(waitUntil([&] { return child<QPushButton>(view, u"artifact-save"_s)->isEnabled(); }));
    child<QPushButton>(view, u"artifact-save"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return f.panels.size() == 3 && !view->data().busy; }));
    ASSERT_TRUE(view->data().issue);
    settle(view);
    EXPECT_TRUE(child<QLabel>(view, u"artifact-issue"_s)->isVisible());
    // The button stays usable after the failure, so the user can try another place.
    EXPECT_TRUE(child<QPushButton>(view, u"artifact-save"_s)->isEnabled());

    QTest::mouseClick(child(view, u"artifact-close"_s), Qt::LeftButton);
    // The artifact dialog belongs to the list dialog, so it is closed first and the list after it.
    ASSERT_TRUE(waitUntil([&] { return !shown<ArtifactDialog>(list); }));
    child<QPushButton>(list, u"artifact-list-close"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !shown<ArtifactListDialog>(panel.get()); }));
}

}  // namespace quorl::test::pipelines_artifacts_tests
