/*
 * Tests the preview of a remote file in two versions, and the dialog that shows the contents of a
 * downloaded zip archive. Small coroutines replace the network: they return bytes, throw, or wait
 * for a completer that the test holds. A test builds a themed, visible widget around such a
 * loader, waits until the widget's state shows the outcome, has it render, and then looks up child
 * widgets by object name. Tests that decode images also check that the image budget is back at
 * zero once the preview is gone. Steps and labels are tested on plain data, without a widget.
 */
#include "core/ci/ci_failure.h"
#include "core/images/image_budget.h"
#include "core/pipelines/artifact_archive.h"
#include "features/images/presentation/image_review.h"
#include "features/pipelines/bloc/artifact_dialog_data.h"
#include "features/pipelines/presentation/artifact_dialog.h"
#include "features/images/presentation/remote_preview.h"
#include "shared/theme/app_theme_builder.h"
#include "support/png_bytes.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace quorl::test::artifact_dialog_tests {

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<RemotePreviewBytes> give(RemotePreviewBytes bytes) { co_return bytes; }

QCoro::Task<RemotePreviewBytes> fail()
{
    throw CiFailure(u"The file is gone."_s);
    // Not reached, but a co_return makes the function a coroutine. The exception is thus stored in
    // the task and surfaces where the task is awaited, as with a real failing load, instead of
    // escaping from the call.
    co_return RemotePreviewBytes{};
}

// Stays suspended until the test completes the matching completer. The future is taken by value so
// that it lives in the coroutine's frame during the wait.
QCoro::Task<RemotePreviewBytes> await(Future<RemotePreviewBytes> later)
{
    RemotePreviewBytes bytes = co_await later;
    co_return bytes;
}

// The widget is shown because isVisible() is true for a child only when its ancestors are visible
// too, and the tests rely on it for the labels and the spinner.
std::unique_ptr<RemotePreview> preview(QString path, std::function<QCoro::Task<RemotePreviewBytes>()> load)
{
    RemotePreviewInputs inputs;
    inputs.path = std::move(path);
    inputs.beforeLabel = u"Before"_s;
    inputs.afterLabel = u"After"_s;
    inputs.showPresence = true;
    inputs.load = std::move(load);
    auto shown = std::make_unique<RemotePreview>(std::move(inputs));
    applyAppTheme(shown.get(), buildAppTheme(Brightness::light, AppThemeContrast::standard));
    shown->resize(700, 400);
    shown->show();
    return shown;
}

// The side is "before" or "after" and completes the object name, as in "remote-preview-before".
// Call render() first, so that the text belongs to the current state.
QString pane(RemotePreview &shown, const char *side)
{
    return shown.findChild<QPlainTextEdit *>(u"remote-preview-"_s + QLatin1String(side))->toPlainText();
}

}  // namespace

TEST(RemotePreview, ShowsEachVersionAsTextAsABinarySummaryOrAsAbsent)
{
    // A missing value and an empty one differ: the first reads "File absent", the second is an
    // empty text. The malformed literal is split because "b" would otherwise be read as part of
    // the hex escape. The binary one passes its length, 4 + 1 + 4 = 9, since the constructor would
    // otherwise stop at the zero byte.
    const struct {
        const char *name;
        std::optional<QByteArray> bytes;
        QString shown;
    } cases[] = {
        {"absent", std::nullopt, u"File absent"_s},
        {"empty is not absent", QByteArray(), QString()},
        {"text", QByteArray("line one\nline two\n"), u"line one\nline two\n"_s},
        {"malformed UTF-8 is replaced",
         QByteArray("a\xff"
                    "b"),
         u"a\uFFFDb"_s},
        {"one zero byte makes it binary", QByteArray("text\0text", 9), u"Binary file · 9 bytes"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remotePreviewText(c.bytes), c.shown);
    }

    // The first value is the before side, the second the after side. The path has no image ending,
    // so the bytes go to the text panes and no image pair is made.
    std::unique_ptr<RemotePreview> shown = preview(u"notes.txt"_s, [] {
        return give({std::nullopt, QByteArray("new\n")});
    });
    ASSERT_TRUE(waitUntil([&] { return shown->bytes().has_value(); }));
    // Waiting only proved that the state has the bytes; rendering brings the child widgets in line
    // with it before they are read.
    shown->render();
    EXPECT_EQ(pane(*shown, "before"), u"File absent"_s);
    EXPECT_EQ(pane(*shown, "after"), u"new\n"_s);
    EXPECT_EQ(shown->findChild<QLabel *>(u"remote-preview-before-label"_s)->text(), u"Before"_s);
    EXPECT_FALSE(shown->pair());
    EXPECT_FALSE(shown->findChild<QLabel *>(u"remote-preview-issue"_s)->isVisible());
}

TEST(RemotePreview, ImageEndingsGoToTheImageReviewAndUndecodableOnesShowTheirBytes)
{
    // Letter case does not matter and only the last ending counts, so "b.png.txt" is no image. GIF
    // and BMP are left out although they are image formats.
    EXPECT_TRUE(isPreviewImagePath(u"a/b.PNG"_s));
    EXPECT_TRUE(isPreviewImagePath(u"b.Jpeg"_s));
    EXPECT_TRUE(isPreviewImagePath(u"b.webp"_s));
    EXPECT_TRUE(isPreviewImagePath(u"b.svg"_s));
    EXPECT_TRUE(isPreviewImagePath(u"b.jpg"_s));
    EXPECT_FALSE(isPreviewImagePath(u"b.gif"_s));
    EXPECT_FALSE(isPreviewImagePath(u"b.bmp"_s));
    EXPECT_FALSE(isPreviewImagePath(u"b.png.txt"_s));

    // Only an after side: a one-sided pair, badged new.
    const QByteArray after = filledPng(10, 6, Qt::red);
    {
        // The block ends the life of this preview, which the budget check after it depends on. The
        // loader captures the bytes by value, so it does not depend on when it is run.
        std::unique_ptr<RemotePreview> shown = preview(u"icon.png"_s, [after] { return give({std::nullopt, after}); });
        ASSERT_TRUE(waitUntil([&] { return shown->pair() != nullptr; }, std::chrono::seconds(15)));
        shown->render();
        EXPECT_FALSE(shown->pair()->before());
        ASSERT_TRUE(shown->pair()->after());
        EXPECT_EQ(shown->pair()->after()->size(), QSize(10, 6));
        ASSERT_TRUE(shown->imageReview());
        EXPECT_TRUE(shown->imageReview()->inputs().showPresence);
        // The decoded pair is charged to the budget while the preview lives; without this check
        // the later return to zero would prove nothing.
        EXPECT_GT(ImageBudget::inUse(), 0);
    }
    // The preview gave its pair back when it went.
    ASSERT_TRUE(waitUntil([] { return ImageBudget::inUse() == 0; }));

    // A PNG that is not one, beside an SVG that is text: the sentence above both panes.
    std::unique_ptr<RemotePreview> broken = preview(u"icon.png"_s, [] {
        // The length is passed because of the zero byte: 1 + 3 + 1 + 6 = 11. That byte also makes
        // the first side a binary summary, while the second side has none and appears as text.
        return give({QByteArray("\x89PNG\0broken", 11), QByteArray("also broken")});
    });
    ASSERT_TRUE(waitUntil([&] { return broken->error().has_value(); }, std::chrono::seconds(15)));
    broken->render();
    EXPECT_FALSE(broken->pair());
    // A failed decode keeps the bytes, so both versions can still be shown beneath the sentence. A
    // failed load, tested below, has no bytes to fall back on.
    ASSERT_TRUE(broken->bytes());
    EXPECT_TRUE(broken->findChild<QLabel *>(u"remote-preview-issue"_s)->isVisible());
    EXPECT_EQ(pane(*broken, "before"), u"Binary file · 11 bytes"_s);
    EXPECT_EQ(pane(*broken, "after"), u"also broken"_s);
}

TEST(RemotePreview, AFailedLoadShowsItsSentenceAndALateOneLeavesNothingBehind)
{
    std::unique_ptr<RemotePreview> failed = preview(u"notes.txt"_s, [] { return fail(); });
    ASSERT_TRUE(waitUntil([&] { return failed->error().has_value(); }));
    failed->render();
    // The message of the exception reaches the user word for word, in the error label and not in
    // the issue label used for undecodable images.
    EXPECT_EQ(*failed->error(), u"The file is gone."_s);
    EXPECT_FALSE(failed->bytes());
    auto *sentence = failed->findChild<QLabel *>(u"remote-preview-error"_s);
    EXPECT_TRUE(sentence->isVisible());
    EXPECT_EQ(sentence->text(), u"The file is gone."_s);

    // Removed while its bytes are on the way: they come to nothing.
    Completer<RemotePreviewBytes> later;
    // The loader holds a copy of the completer, and the test relies on both copies standing for
    // the same pending result.
    std::unique_ptr<RemotePreview> gone = preview(u"icon.png"_s, [later] { return await(later.future()); });
    // The spinner shows that the load is under way, so the reset below really interrupts one.
    ASSERT_TRUE(waitUntil([&] { return gone->findChild<QWidget *>(u"remote-preview-spinner"_s)->isVisible(); }));
    gone.reset();
    // These bytes hold a valid image, so a preview that still reacted to them could decode it and
    // take up budget. The short wait gives the late result time to arrive before the budget is
    // read.
    later.complete(RemotePreviewBytes{std::nullopt, filledPng(4, 4, Qt::blue)});
    nothingMoreWithin(std::chrono::milliseconds(100));
    EXPECT_EQ(ImageBudget::inUse(), 0);
}

TEST(ArtifactDialogData, StepsWrapAndLabelsTellWhereAPathIs)
{
    // The files are added out of order on purpose: the expected lists are sorted by path, and the
    // image list leaves out the text file.
    ArtifactFiles files;
    files.append(u"b.png"_s, "b");
    files.append(u"a.png"_s, "a");
    files.append(u"notes.txt"_s, "n");
    ArtifactDialogData data;
    data.files = std::make_shared<const ArtifactFiles>(files);
    data.selected = u"b.png"_s;
    EXPECT_EQ(data.allPaths(), (QStringList{u"a.png"_s, u"b.png"_s, u"notes.txt"_s}));
    EXPECT_EQ(data.images(), (QStringList{u"a.png"_s, u"b.png"_s}));
    // With two images, both directions lead from b.png to a.png: one step forward wraps from index
    // 1 to 0, one step back goes there directly. Starting at a.png, a step back wraps from index 0
    // to 1.
    EXPECT_EQ(data.stepTarget(1), u"a.png"_s);
    EXPECT_EQ(data.stepTarget(-1), u"a.png"_s);
    data.selected = u"a.png"_s;
    EXPECT_EQ(data.stepTarget(-1), u"b.png"_s);
    // Without a comparison nothing is added or deleted.
    EXPECT_EQ(data.fileLabel(u"a.png"_s), u"a.png"_s);

    ArtifactFiles baseline;
    baseline.append(u"a.png"_s, "old a");
    baseline.append(u"old.txt"_s, "o");
    data.baseline = std::make_shared<const ArtifactFiles>(baseline);
    // Labels compare presence, not content: a.png is in both sets with different bytes and gets no
    // suffix. A path only in the baseline is deleted, one only in the new files is added.
    EXPECT_EQ(data.fileLabel(u"a.png"_s), u"a.png"_s);
    EXPECT_EQ(data.fileLabel(u"old.txt"_s), u"old.txt · Deleted"_s);
    EXPECT_EQ(data.fileLabel(u"b.png"_s), u"b.png · Added"_s);

    // One image offers no steps.
    ArtifactFiles one;
    one.append(u"only.png"_s, "o");
    ArtifactDialogData single;
    single.files = std::make_shared<const ArtifactFiles>(one);
    // The count still includes the single image, but a step has no target instead of leading back
    // to the same file.
    EXPECT_EQ(single.stepTarget(1), std::nullopt);
    EXPECT_EQ(single.stepCount(), 1);

    GoldenFailure failure;
    failure.name = u"t/x.png"_s;
    failure.paths.insert(GoldenFailureView::actual, u"t/x_testImage.png"_s);
    // Only the actual picture is known at first, so the expected one is reported. The paths are
    // then swapped on the same object to get the opposite label.
    EXPECT_EQ(goldenFailureLabel(failure), u"t/x.png · Missing expected"_s);
    failure.paths.insert(GoldenFailureView::expected, u"t/x_masterImage.png"_s);
    failure.paths.remove(GoldenFailureView::actual);
    EXPECT_EQ(goldenFailureLabel(failure), u"t/x.png · Missing actual"_s);
}

namespace {

QCoro::Task<QByteArray> giveZip(QByteArray bytes) { co_return bytes; }

QCoro::Task<QByteArray> refuseDownload()
{
    throw CiFailure(u"Artifact download unavailable. Select a verified run."_s);
    // As in fail() above, this line turns the function into a coroutine, so the refusal arrives
    // through the awaited task.
    co_return QByteArray();
}

QCoro::Task<QByteArray> awaitZip(Future<QByteArray> later)
{
    QByteArray bytes = co_await later;
    co_return bytes;
}

// The name given here is what the title label later shows after "Artifact · ". The view is shown
// so that visibility checks on its children mean something.
std::unique_ptr<ArtifactDialogView> dialogView(std::function<QCoro::Task<QByteArray>()> download)
{
    auto view =
        std::make_unique<ArtifactDialogView>(ArtifactDialogInputs{u"test results (linux)"_s, std::move(download)});
    applyAppTheme(view.get(), buildAppTheme(Brightness::light, AppThemeContrast::standard));
    view->resize(1050, 700);
    view->show();
    return view;
}

// An empty string means that the label is hidden. Since each call renders first, it can serve as a
// condition for waitUntil() and sees the newest state on every try.
QString message(ArtifactDialogView &view)
{
    view.render();
    auto *label = view.findChild<QLabel *>(u"artifact-message"_s);
    return label->isVisible() ? label->text() : QString();
}

// The key is the object name of the button. isEnabled() is also false when a parent widget is
// disabled.
bool enabled(ArtifactDialogView &view, const char *key)
{
    view.render();
    return view.findChild<QPushButton *>(QLatin1String(key))->isEnabled();
}

}  // namespace

TEST(ArtifactDialog, FailedDownloadsRefusedArchivesAndEmptyOnesSayWhatHappened)
{
    {
        std::unique_ptr<ArtifactDialogView> view = dialogView([] { return refuseDownload(); });
        // Busy ends on success and on failure alike, so the outcome has to be read from the issue
        // and the archive afterwards.
        ASSERT_TRUE(waitUntil([&] { return !view->data().busy; }));
        EXPECT_EQ(view->data().issue, u"Artifact download unavailable. Select a verified run."_s);
        // Without bytes there is nothing to save, which is why both buttons are off here, while
        // the refused archive below leaves saving on.
        EXPECT_FALSE(view->data().archive);
        EXPECT_EQ(message(*view), u"No previewable files."_s);
        EXPECT_FALSE(enabled(*view, "artifact-save"));
        EXPECT_FALSE(enabled(*view, "artifact-compare"));
    }
    {
        // Refused by the reader: the bytes can still be saved, not compared.
        std::unique_ptr<ArtifactDialogView> view = dialogView([] { return giveZip("not a zip at all"); });
        ASSERT_TRUE(waitUntil([&] { return !view->data().busy; }));
        EXPECT_EQ(view->data().issue, artifactArchiveRefusal());
        EXPECT_EQ(view->data().archive, QByteArray("not a zip at all"));
        EXPECT_TRUE(enabled(*view, "artifact-save"));
        EXPECT_FALSE(enabled(*view, "artifact-compare"));
        EXPECT_EQ(view->findChild<QLabel *>(u"artifact-title"_s)->text(), u"Artifact · test results (linux)"_s);
    }
    {
        // An end record alone: no files, no failures, and the failures chip shows an empty view.
        const QByteArray empty("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
        // The record is 22 bytes long: a signature of 4 and 18 zero bytes. The length is passed
        // because the zeros would otherwise cut the array short.
        std::unique_ptr<ArtifactDialogView> view = dialogView([empty] { return giveZip(empty); });
        ASSERT_TRUE(waitUntil([&] { return !view->data().busy; }));
        // An archive without files is valid, so no issue is set, yet comparing stays off just as
        // for a refused one.
        EXPECT_EQ(view->data().issue, std::nullopt);
        EXPECT_FALSE(view->data().failuresView);
        EXPECT_EQ(message(*view), u"No previewable files."_s);
        EXPECT_FALSE(enabled(*view, "artifact-compare"));
        // The chip is a toggle: the first click switches to the failures view, the second returns
        // to the files. The different messages for the two empty views show which one is active.
        view->findChild<QPushButton *>(u"artifact-group-failures"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return message(*view) == u"No golden failures."_s; }));
        view->findChild<QPushButton *>(u"artifact-group-failures"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return message(*view) == u"No previewable files."_s; }));
    }
}

TEST(ArtifactDialog, ClosingDuringTheDownloadLeavesNothingBehind)
{
    Completer<QByteArray> later;
    std::unique_ptr<ArtifactDialogView> view = dialogView([later] { return awaitZip(later.future()); });
    // Seeing this message proves that the download is pending on the completer before the view is
    // destroyed.
    ASSERT_TRUE(waitUntil([&] { return message(*view) == u"Downloading artifact…"_s; }));
    EXPECT_TRUE(view->findChild<QWidget *>(u"artifact-progress"_s)->isVisible());
    view.reset();
    later.complete(QByteArray("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
    // No expectation follows. The test passes when the result, arriving after the view is gone, is
    // handled by the event loop without a crash.
    nothingMoreWithin(std::chrono::milliseconds(100));
}

}  // namespace quorl::test::artifact_dialog_tests
