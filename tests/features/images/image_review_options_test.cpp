// The options popover, the metadata line and the copy menu of the comparison view, through their
// widgets: the popover's rows in each state and what choosing them does, the version labels and
// the change summary, and copies that reach (or never reach) the clipboard.

#include "review_fixture.h"

#include "core/images/image_budget.h"
#include "core/state/errors.h"
#include "shared/theme/app_theme_builder.h"

#include "support/temp_dir.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QProcess>
#include <QSlider>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The keys of the popover's rows, submenus and embedded rows, top level only.
QStringList rowKeys(AppMenu *menu)
{
    QStringList keys;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            keys.append(action->objectName());
    return keys;
}

QImage decodePng(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read().convertToFormat(QImage::Format_RGBA8888);
}

// The PNG that another program reads from the clipboard of the window system: this test program
// run again for the reader below, which writes what it read into a file. The clipboard's owner
// answers it from its event loop meanwhile.
QByteArray clipboardOfAnotherProgram()
{
    TempDir dir;
    const QString out = dir.file(u"clipboard.png"_s);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUORL_CLIPBOARD_OUT"_s, out);
    QProcess reader;
    reader.setProcessEnvironment(environment);
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QCoreApplication::applicationFilePath(),
                 {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=ImageClipboardReader.DISABLED_WritesThePng"_s});
    EXPECT_TRUE(waitUntil([&] { return reader.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished();
    }
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardOutput().toStdString();
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ImageOptionsTest : public ImageReviewTest {
protected:
    AppMenu *openOptions()
    {
        EXPECT_TRUE(frontmost());
        if (!prefs.showOptions())
            click(u"image-options-button"_s);
        EXPECT_TRUE(waitUntil([&] { return view->options()->isOpen() && view->options()->menu()->isVisible(); }));
        return view->options()->menu();
    }
    // Clicks a row of the popover by its key; the rows are built again after the choice.
    void choose(const QString &key)
    {
        AppMenu *menu = view->options()->menu();
        ASSERT_NE(menu, nullptr);
        QAction *action = menu->findChild<QAction *>(key);
        ASSERT_NE(action, nullptr) << key.toStdString();
        QPointer<QMenu> owner = qobject_cast<QMenu *>(action->parent());
        ASSERT_NE(owner, nullptr);
        if (owner != menu)
            owner->popup(menu->geometry().topRight());
        ASSERT_TRUE(waitUntil([&] { return owner->isVisible(); }));
        QTest::mouseClick(owner, Qt::LeftButton, {}, owner->actionGeometry(action).center());
        nothingMoreWithin(20ms);
        // A submenu goes with the rows built again; one still shown closes.
        if (owner && owner != menu)
            owner->hide();
    }
    bool checked(const QString &key)
    {
        QAction *action = view->options()->menu()->findChild<QAction *>(key);
        return action && action->property(AppMenu::checkedProperty).toBool();
    }
    // Closes the popover, switches the mode and opens it again: the popover holds the input
    // while it is open, so the mode cannot change under it.
    AppMenu *reopenIn(ReviewMode mode)
    {
        prefs.setShowOptions(false);
        EXPECT_TRUE(waitUntil([&] { return !view->options()->isOpen(); }));
        prefs.setMode(mode);
        view->render();
        return openOptions();
    }
    QSlider *slider(const QString &key) { return view->options()->menu()->findChild<QSlider *>(key); }
    QAction *row(const QString &key) { return view->options()->menu()->findChild<QAction *>(key); }

    ClipboardHost host;
};

TEST_F(ImageOptionsTest, ThePopoverOffersWhatTheStateAllows)
{
    ImageReview &shown = open(inputs(pairOf(solid(40, 30, 0xFF000000), solid(40, 30, 0xFF000000, QRect(0, 0, 3, 3)))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    AppMenu *menu = openOptions();
    // Under the toolbar's bottom-right corner, 340 px wide in an 800 px view.
    EXPECT_EQ(menu->width(), 340);
    const QPoint corner = shown.toolbar()->mapToGlobal(QPoint(shown.toolbar()->width(), shown.toolbar()->height()));
    EXPECT_EQ(menu->y(), corner.y());
    EXPECT_LE(menu->geometry().right(), corner.x());
    EXPECT_GE(menu->geometry().right(), corner.x() - 16);
    EXPECT_EQ(rowKeys(menu), (QStringList{u"image-options-menu"_s, u"image-background-menu"_s,
                                          u"image-near-divider-option"_s, u"image-equal-width-option"_s,
                                          u"image-highlight-option"_s, u"image-tolerance-menu"_s,
                                          u"image-shortcuts-menu"_s}));
    EXPECT_EQ(row(u"image-background-menu"_s)->property(AppMenu::detailProperty).toString(), u"Checkerboard"_s);
    EXPECT_EQ(row(u"image-tolerance-menu"_s)->property(AppMenu::detailProperty).toString(), u"0"_s);
    auto *text = menu->findChild<QLabel *>(u"image-shortcuts-text"_s);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().split(u'\n').size(), 6);
    EXPECT_FALSE(text->text().contains(u"Previous / next image"_s));

    // Highlight on adds its intensity.
    choose(u"image-highlight-option"_s);
    EXPECT_TRUE(prefs.highlight());
    ASSERT_TRUE(waitUntil([&] { return row(u"image-intensity-menu"_s) != nullptr; }));
    EXPECT_TRUE(checked(u"image-highlight-option"_s));
    EXPECT_EQ(row(u"image-intensity-menu"_s)->property(AppMenu::detailProperty).toString(), u"55%"_s);

    // The after mode: no side-by-side items; overlay: no highlight either.
    choose(u"image-highlight-option"_s);
    EXPECT_FALSE(prefs.highlight());
    menu = reopenIn(ReviewMode::after);
    EXPECT_EQ(rowKeys(menu), (QStringList{u"image-options-menu"_s, u"image-background-menu"_s,
                                          u"image-highlight-option"_s, u"image-tolerance-menu"_s,
                                          u"image-shortcuts-menu"_s}));
    menu = reopenIn(ReviewMode::overlay);
    EXPECT_EQ(row(u"image-highlight-option"_s), nullptr);
    choose(u"image-background-light"_s);
    ASSERT_TRUE(waitUntil([&] { return checked(u"image-background-light"_s); }));
    EXPECT_EQ(prefs.background(), u"Light"_s);
    EXPECT_EQ(row(u"image-background-menu"_s)->property(AppMenu::detailProperty).toString(), u"Light"_s);
    EXPECT_TRUE(checked(u"image-background-light"_s));
    EXPECT_FALSE(checked(u"image-background-checkerboard"_s));

    // Equal width leaves out the highlight and the tolerance.
    menu = reopenIn(ReviewMode::sideBySide);
    choose(u"image-equal-width-option"_s);
    EXPECT_TRUE(prefs.equalWidth());
    ASSERT_TRUE(waitUntil([&] { return row(u"image-tolerance-menu"_s) == nullptr; }));
    EXPECT_EQ(row(u"image-highlight-option"_s), nullptr);
    EXPECT_TRUE(checked(u"image-equal-width-option"_s));

    // The header's close button.
    auto *close = menu->findChild<ReviewButton *>(u"image-options-close"_s);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), u"Close image options"_s);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(prefs.showOptions());
    ASSERT_TRUE(waitUntil([&] { return !shown.options()->isOpen(); }));
}

TEST_F(ImageOptionsTest, ASingleImageHasNoToleranceAndTheShortcutsNameTheArrows)
{
    ImageReviewInputs in = inputs(pairOf(std::nullopt, solid(40, 30, 0xFF000000)), u"new.png"_s);
    in.onNext = [] {};
    open(std::move(in));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    AppMenu *menu = openOptions();
    EXPECT_EQ(rowKeys(menu), (QStringList{u"image-options-menu"_s, u"image-background-menu"_s, u"image-shortcuts-menu"_s}));
    auto *text = menu->findChild<QLabel *>(u"image-shortcuts-text"_s);
    EXPECT_EQ(text->text().split(u'\n').last(), u"← / → · Previous / next image"_s);
}

TEST_F(ImageOptionsTest, ThePopoverIsNeverNarrowerThan240)
{
    for (const auto &[width, expected] : {std::pair{250, 240}, std::pair{300, 276}, std::pair{1000, 340}}) {
        EXPECT_EQ(ImageReviewOptions::popoverWidth(width), expected) << width;
    }
    open(inputs(pairOf(solid(40, 30, 0xFF000000), solid(40, 30, 0xFF000000))), QSize(250, 400));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(openOptions()->width(), 240);
}

TEST_F(ImageOptionsTest, TheSlidersSetTheIntensityAndTheToleranceOnce)
{
    ImageReview &shown = open(inputs(pairOf(solid(40, 30, 0xFF000000), solid(40, 30, 0xFF030000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(data().pixels->changed, 40 * 30);
    prefs.setHighlight(true);
    render();
    openOptions();

    QSlider *intensity = slider(u"image-highlight-intensity"_s);
    ASSERT_NE(intensity, nullptr);
    intensity->setFocus();
    QTest::keyClick(intensity, Qt::Key_End);
    EXPECT_DOUBLE_EQ(prefs.highlightIntensity(), 1);
    EXPECT_EQ(row(u"image-intensity-menu"_s)->property(AppMenu::detailProperty).toString(), u"100%"_s);
    EXPECT_EQ(intensity->accessibleDescription(), u"Intensity 100%"_s);
    QTest::keyClick(intensity, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(prefs.highlightIntensity(), 0.1);

    // Five steps within 180 ms compare once, with the last value.
    QSlider *tolerance = slider(u"image-pixel-tolerance"_s);
    ASSERT_NE(tolerance, nullptr);
    tolerance->setFocus();
    const int generation = shown.compareGeneration();
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(tolerance, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(prefs.tolerance(), 5);
    EXPECT_TRUE(data().computing);
    EXPECT_EQ(row(u"image-tolerance-menu"_s)->property(AppMenu::detailProperty).toString(), u"5"_s);
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    EXPECT_EQ(shown.compareGeneration(), generation + 6);
    // A difference of 3 in red no longer counts.
    EXPECT_EQ(data().pixels->changed, 0);
}

TEST_F(ImageOptionsTest, NearDividerIsSavedAndAFailedSaveIsSaid)
{
    bool saved = false;
    ImageReviewPreferences failing(false, [&](bool value) -> QCoro::Task<> {
        saved = value;
        throw StateError(u"Preferences are read-only."_s);
        co_return;
    });
    ImageReviewInputs in = inputs(pairOf(solid(40, 30, 0xFF000000), solid(40, 30, 0xFF000000)));
    in.preferences = &failing;
    ImageReview &shown = open(std::move(in));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    failing.setShowOptions(true);
    ASSERT_TRUE(waitUntil([&] { return shown.options()->isOpen(); }));
    choose(u"image-near-divider-option"_s);
    EXPECT_TRUE(failing.nearDivider());
    EXPECT_TRUE(saved);
    ASSERT_TRUE(waitUntil([&] {
        return label(u"image-change-summary"_s)->text() == u"Could not save Near divider: Preferences are read-only.";
    }));
    EXPECT_EQ(label(u"image-change-summary"_s)->palette().color(QPalette::WindowText),
              toQColor(StatusColors::ofTheme(appThemeOf(&shown)->theme).error));
    ASSERT_TRUE(waitUntil([&] { return checked(u"image-near-divider-option"_s); }));
    view.reset();
    runTask(failing.close());
}

TEST_F(ImageOptionsTest, TheMetadataNamesTheVersionsAndSummarisesTheComparison)
{
    // 3 of 1,000,000 pixels changed.
    DecodedImage changed = solid(1000, 1000, 0xFF000000, QRect(0, 0, 3, 1));
    ImageReview &shown = open(inputs(pairOf(solid(1000, 1000, 0xFF000000), changed)));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    render();
    EXPECT_EQ(label(u"image-change-summary"_s)->text(), u"0.00% pixels changed"_s);
    EXPECT_EQ(label(u"image-change-summary"_s)->toolTip(), u"3 / 1000000 pixels changed (0.00%)"_s);
    // Wide: one row, the summary between the two labels.
    EXPECT_TRUE(shown.metadata()->isWide());
    EXPECT_EQ(label(u"image-change-summary"_s)->y(), label(u"image-before-label"_s)->y());
    EXPECT_LE(label(u"image-change-summary"_s)->width(), 380);
    // Narrow: the summary under the labels.
    shown.resize(600, 500);
    render();
    EXPECT_FALSE(shown.metadata()->isWide());
    EXPECT_GT(label(u"image-change-summary"_s)->y(), label(u"image-before-label"_s)->y());
    EXPECT_EQ(label(u"image-after-label"_s)->y(), label(u"image-before-label"_s)->y());

    // The summary's precedence: the status text, the error, equal width, the comparison running.
    prefs.setEqualWidth(true);
    render();
    EXPECT_EQ(label(u"image-change-summary"_s)->text(), u"Equal width"_s);
    EXPECT_EQ(label(u"image-change-summary"_s)->toolTip(),
              u"Images scaled to equal width. Original-pixel metrics are unavailable."_s);
    shown.bloc().setError(u"The comparison failed."_s);
    render();
    EXPECT_EQ(label(u"image-change-summary"_s)->text(), u"The comparison failed."_s);
    shown.copyFeedback(u"Image copied."_s);
    render();
    EXPECT_EQ(label(u"image-change-summary"_s)->text(), u"Image copied."_s);
    EXPECT_EQ(label(u"image-change-summary"_s)->palette().color(QPalette::WindowText),
              toQColor(appThemeOf(&shown)->tokens().secondaryTextColor()));
    prefs.setEqualWidth(false);

    // An added file: the after label with its size and the badge "new"; a deleted one: "deleted".
    shown.setInputs(inputs(pairOf(std::nullopt, solid(12, 8, 0xFF000000)), u"new.png"_s));
    render();
    EXPECT_TRUE(label(u"image-after-label"_s)->isVisible());
    EXPECT_FALSE(label(u"image-before-label"_s)->isVisible());
    EXPECT_EQ(label(u"image-after-label"_s)->text(), u"Working tree · 12 × 8"_s);
    EXPECT_EQ(label(u"image-presence-badge"_s)->text(), u"new"_s);
    EXPECT_TRUE(label(u"image-presence-badge"_s)->isVisible());
    shown.setInputs(inputs(pairOf(solid(12, 8, 0xFF000000), std::nullopt), u"gone.png"_s));
    render();
    EXPECT_EQ(label(u"image-before-label"_s)->text(), u"HEAD · 12 × 8"_s);
    EXPECT_EQ(label(u"image-presence-badge"_s)->text(), u"deleted"_s);
    ImageReviewInputs quiet = inputs(pairOf(solid(12, 8, 0xFF000000), std::nullopt), u"gone.png"_s);
    quiet.showPresence = false;
    shown.setInputs(std::move(quiet));
    render();
    EXPECT_FALSE(label(u"image-presence-badge"_s)->isVisible());
    EXPECT_EQ(ImageReviewMetadata::dimensions(nullptr, u"HEAD"_s), u"HEAD · Not present"_s);
}

TEST_F(ImageOptionsTest, CopiesReachTheClipboardAsTheViewShowsThem)
{
    DecodedImage before = solid(60, 40, 0xFF2060A0);
    DecodedImage after = solid(60, 40, 0xFF2060A0, QRect(30, 0, 30, 40));
    ImageReview &shown = open(inputs(pairOf(before, after)));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    QWidget *canvas = shown.canvas();
    const double pane = shown.pane().width();
    const auto rightClick = [&](QPointF at) { QTest::mouseClick(canvas, Qt::RightButton, {}, at.toPoint()); };
    const auto copyFromMenu = [&]() {
        EXPECT_TRUE(waitUntil([] { return openContextMenu() != nullptr; }));
        AppMenu *menu = openContextMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(clickMenuRow(menu, u"Copy image"_s));
    };

    // The gap between the panes opens nothing.
    rightClick(QPointF(pane + 12, 100));
    nothingMoreWithin(50ms);
    EXPECT_EQ(openContextMenu(), nullptr);

    // The after pane without highlight: the decoded after image, unchanged.
    rightClick(QPointF(pane + 24 + 10, 100));
    copyFromMenu();
    ASSERT_TRUE(waitUntil([&] { return label(u"image-change-summary"_s)->text() == u"Image copied."; }));
    EXPECT_EQ(decodePng(ClipboardHost::png()), after.image);
    // The before pane: the before image.
    rightClick(QPointF(10, 100));
    copyFromMenu();
    ASSERT_TRUE(waitUntil([&] { return decodePng(ClipboardHost::png()) == before.image; }));

    // With the highlight on while a comparison is pending: a wait, and no menu.
    prefs.setHighlight(true);
    shown.setTolerance(0);
    rightClick(QPointF(pane + 24 + 10, 100));
    EXPECT_EQ(data().clipboardStatus, u"Wait for the comparison before copying this image."_s);
    nothingMoreWithin(50ms);
    EXPECT_EQ(openContextMenu(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    prefs.setHighlight(false);

    // Swipe at original pixels: the copy equals the painted view.
    ASSERT_TRUE(pickMode(shown, ReviewMode::swipe));
    prefs.setAmount(0.4);
    press(Qt::Key_1);
    shown.bloc().setPan(QPointF(50, 30));
    render();
    const QImage painted = canvas->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
    rightClick(QPointF(100, 100));
    copyFromMenu();
    ASSERT_TRUE(waitUntil([&] { return label(u"image-change-summary"_s)->text() == u"Image copied."; }));
    const QImage copied = decodePng(ClipboardHost::png());
    ASSERT_EQ(copied.size(), QSize(60, 40));
    EXPECT_EQ(copied, painted.copy(50, 30, 60, 40));
    // Under a window system (xvfb-run with QT_QPA_PLATFORM=xcb) another program reads the same.
    if (QGuiApplication::platformName() == u"xcb") {
        EXPECT_EQ(decodePng(clipboardOfAnotherProgram()), painted.copy(50, 30, 60, 40));
    }

    // Changing the amount while the menu is open refuses the composite.
    const QByteArray held = ClipboardHost::png();
    rightClick(QPointF(100, 100));
    ASSERT_TRUE(waitUntil([] { return openContextMenu() != nullptr; }));
    prefs.setAmount(0.7);
    copyFromMenu();
    ASSERT_TRUE(waitUntil([&] {
        return label(u"image-change-summary"_s)->text() ==
               u"Unable to copy image: The comparison changed. Open its menu and try again.";
    }));
    EXPECT_EQ(ClipboardHost::png(), held);

    // Blink copies the side on the screen at the click.
    ASSERT_TRUE(pickMode(shown, ReviewMode::blink));
    render();
    shown.bloc().setBlinkAfter(true);
    rightClick(QPointF(100, 100));
    copyFromMenu();
    ASSERT_TRUE(waitUntil([&] { return decodePng(ClipboardHost::png()) == after.image; }));
}

TEST_F(ImageOptionsTest, ACompositeCopyHoldsItsShareOfTheBudget)
{
    ImageReview &shown = open(inputs(pairOf(solid(60, 40, 0xFF000000), solid(60, 40, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ASSERT_TRUE(pickMode(shown, ReviewMode::overlay));
    render();
    const qint64 limit = ImageBudget::limit();
    // Room for the comparison's mask, not for the copy's raster image as well.
    ImageBudget::setLimit(ImageBudget::inUse() + 60 * 40 * 4 - 1);
    QTest::mouseClick(shown.canvas(), Qt::RightButton, {}, QPoint(100, 100));
    ASSERT_TRUE(waitUntil([] { return openContextMenu() != nullptr; }));
    ASSERT_TRUE(clickMenuRow(openContextMenu(), u"Copy image"_s));
    ASSERT_TRUE(waitUntil([&] { return label(u"image-change-summary"_s)->text().startsWith(u"Unable to copy image: "); }));
    EXPECT_TRUE(label(u"image-change-summary"_s)->text().contains(u"budget"_s)) << label(u"image-change-summary"_s)->text().toStdString();
    ImageBudget::setLimit(limit);
}

// The reader of clipboardOfAnotherProgram, run only by it.
TEST(ImageClipboardReader, DISABLED_WritesThePng)
{
    const QString out = qEnvironmentVariable("QUORL_CLIPBOARD_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "run by clipboardOfAnotherProgram";
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data->data(u"image/png"_s));
}

}  // namespace
}  // namespace quorl
