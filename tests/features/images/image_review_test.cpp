// The comparison view driven through its widgets: fitting at layout time, modes, zoom keys and
// presets, refitting on new inputs, the comparison's summary and the end of the view.

#include "features/images/presentation/image_review.h"

#include "shared/theme/app_theme_builder.h"

#include "support/run_task.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "test_images.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace std::chrono_literals;



class ImageReviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(800, 600);
        window.show();
    }
    void TearDown() override
    {
        view.reset();
        for (auto &pair : pairs)
            pair->dispose();
        runTask(prefs.close());
    }

    ImageReviewInputs inputs(std::shared_ptr<ImagePair> pair, QString id = QStringLiteral("a.png"))
    {
        pairs.push_back(pair);
        ImageReviewInputs in;
        in.pair = std::move(pair);
        in.beforeLabel = QStringLiteral("HEAD");
        in.afterLabel = QStringLiteral("Working tree");
        in.preferences = &prefs;
        in.showPresence = true;
        in.compareEnabled = true;
        in.imageIdentity = ImageIdentity{QStringLiteral("/repo"), id};
        return in;
    }
    ImageReview &open(ImageReviewInputs in)
    {
        view = std::make_unique<ImageReview>(std::move(in), &window);
        view->setGeometry(0, 0, 800, 600);
        view->show();
        return *view;
    }
    bool compared() { return view->bloc().data()->pixels && !view->bloc().data()->computing; }
    QToolButton *button(const char *key) { return view->findChild<QToolButton *>(QString::fromLatin1(key)); }
    QLabel *label(const char *key) { return view->findChild<QLabel *>(QString::fromLatin1(key)); }

    QWidget window;
    ImageReviewPreferences prefs;
    std::vector<std::shared_ptr<ImagePair>> pairs;
    std::unique_ptr<ImageReview> view;
};

TEST_F(ImageReviewTest, FitsAtTheFirstLayoutAndSummarisesTheComparison)
{
    ImageReview &shown = open(inputs(pairOf(solid(100, 50, 0xFF336699), solid(100, 50, 0xFF336699, QRect(0, 0, 10, 10)))));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    // Smaller than its pane: shown at 100 %, centred in the before pane.
    const QSizeF pane = shown.pane();
    EXPECT_DOUBLE_EQ(shown.bloc().data()->zoom, 1);
    EXPECT_DOUBLE_EQ(shown.bloc().data()->pan.x(), (pane.width() - 100) / 2);
    EXPECT_GT(shown.canvas()->frames(), 0);
    EXPECT_EQ(shown.bloc().data()->pixels->changed, 100);
    ASSERT_TRUE(waitUntil([&] { return label("image-change-summary")->text() == u"2.00% pixels changed"; }));
    EXPECT_EQ(label("image-change-summary")->toolTip(), QStringLiteral("100 / 5000 pixels changed (2.00%)"));
    EXPECT_EQ(label("image-before-label")->text(), QStringLiteral("HEAD · 100 × 50"));
    EXPECT_EQ(label("image-after-label")->text(), QStringLiteral("Working tree · 100 × 50"));
    EXPECT_EQ(prefs.imageId(), (ImageIdentity{QStringLiteral("/repo"), QStringLiteral("a.png")}));
}

TEST_F(ImageReviewTest, ALargeImageShrinksToItsPaneAndTheZoomKeysAndPresetsApply)
{
    ImageReview &shown = open(inputs(pairOf(solid(4000, 2000, 0xFF000000), solid(4000, 2000, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    const QSizeF pane = shown.pane();
    const double fitted = std::min(pane.width() / 4000, pane.height() / 2000);
    EXPECT_NEAR(shown.bloc().data()->zoom, fitted, 1e-9);

    shown.canvas()->setFocus();
    QTest::keyClick(shown.canvas(), Qt::Key_1);
    EXPECT_DOUBLE_EQ(shown.bloc().data()->zoom, 1);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    QTest::keyClick(shown.canvas(), Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(shown.bloc().data()->zoom, 1.25);
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(shown.canvas(), Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(shown.bloc().data()->zoom, 16);
    ASSERT_TRUE(waitUntil([&] { return shown.findChild<QLineEdit *>(QStringLiteral("image-zoom-percent"))->text() == u"1600"; }));

    QTest::keyClick(shown.canvas(), Qt::Key_0);
    ASSERT_TRUE(waitUntil([&] { return std::abs(shown.bloc().data()->zoom - fitted) < 1e-9; }));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);

    QTest::mouseClick(button("image-zoom-width"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return std::abs(shown.bloc().data()->zoom - pane.width() / 4000) < 1e-9; }));

    // A drag moves both images by the pointer's way.
    QTest::keyClick(shown.canvas(), Qt::Key_1);
    const QPointF before = shown.bloc().data()->pan;
    QTest::mousePress(shown.canvas(), Qt::LeftButton, {}, QPoint(100, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 90), shown.canvas()->mapToGlobal(QPointF(130, 90)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown.canvas(), &move);
    EXPECT_EQ(shown.bloc().data()->pan, before + QPointF(30, -10));
}

TEST_F(ImageReviewTest, TheModeButtonsChooseWhatThePainterDrawsAndSingleImagesHideThem)
{
    ImageReview &shown = open(inputs(pairOf(solid(10, 10, 0xFFFF0000), solid(10, 10, 0xFF0000FF))));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    for (const ReviewMode mode : reviewModes) {
        QToolButton *picker = button(("image-mode-" + toName(mode).toStdString()).c_str());
        ASSERT_NE(picker, nullptr);
        QTest::mouseClick(picker, Qt::LeftButton);
        EXPECT_EQ(prefs.mode(), mode);
        EXPECT_EQ(shown.painter().mode, mode);
        ASSERT_TRUE(waitUntil([&] { return picker->isChecked(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return shown.isBlinking(); }));
    ASSERT_TRUE(waitUntil([&] { return shown.painter().blinkAfter; }));
    // Blink again stops the alternation on the before image; once more starts it.
    QTest::mouseClick(button("image-mode-blink"), Qt::LeftButton);
    EXPECT_FALSE(shown.isBlinking());
    EXPECT_FALSE(shown.painter().blinkAfter);
    QTest::mouseClick(button("image-mode-blink"), Qt::LeftButton);
    EXPECT_TRUE(shown.isBlinking());
    // A new pair stops it and shows the before image.
    shown.setInputs(inputs(pairOf(solid(10, 10, 0xFFFF0000), solid(10, 10, 0xFF00FF00)), QStringLiteral("a.png")));
    EXPECT_FALSE(shown.isBlinking());
    EXPECT_FALSE(shown.painter().blinkAfter);
    QTest::mouseClick(button("image-mode-blink"), Qt::LeftButton);
    QTest::mouseClick(button("image-mode-swipe"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown.isBlinking(); }));

    // An added file: the after image alone, whatever mode is stored; the pickers go.
    shown.setInputs(inputs(pairOf(std::nullopt, solid(10, 10, 0xFF0000FF)), QStringLiteral("new.png")));
    EXPECT_EQ(shown.mode(), ReviewMode::after);
    EXPECT_EQ(prefs.mode(), ReviewMode::swipe);
    EXPECT_FALSE(shown.painter().highlight);
    ASSERT_TRUE(waitUntil([&] { return !button("image-mode-swipe")->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return label("image-before-label")->text() == u"Working tree · 10 × 10 · new"; }));
    shown.setInputs(inputs(pairOf(solid(10, 10, 0xFF0000FF), std::nullopt), QStringLiteral("gone.png")));
    EXPECT_EQ(shown.mode(), ReviewMode::before);
    ASSERT_TRUE(waitUntil([&] { return label("image-before-label")->text() == u"HEAD · 10 × 10 · deleted"; }));
}

TEST_F(ImageReviewTest, NewInputsRefitOnlyForAnotherImageOrSize)
{
    ImageReview &shown = open(inputs(pairOf(solid(4000, 2000, 0xFF000000), solid(4000, 2000, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    // Under the width zoom, a pan by the wheel makes the zoom manual; use the preference directly instead.
    prefs.setZoomMode(ImageZoom::width);
    shown.preset(ImageZoom::width);
    ASSERT_TRUE(waitUntil([&] { return !shown.bloc().data()->fitPending; }));
    shown.bloc().setPan(QPointF(-50, -70));

    // A reloaded pair of the same size keeps zoom and pan.
    shown.setInputs(inputs(pairOf(solid(4000, 2000, 0xFF111111), solid(4000, 2000, 0xFF000000), QStringLiteral("c:a"))));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    EXPECT_EQ(shown.bloc().data()->pan, QPointF(-50, -70));

    // Another size refits.
    shown.setInputs(inputs(pairOf(solid(100, 100, 0xFF111111), solid(100, 100, 0xFF000000), QStringLiteral("d:a"))));
    ASSERT_TRUE(waitUntil([&] { return compared() && !shown.bloc().data()->fitPending; }));
    EXPECT_NE(shown.bloc().data()->pan, QPointF(-50, -70));

    // An added file with presence shown leaves a manual zoom for fit.
    shown.scale(3);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    shown.setInputs(inputs(pairOf(std::nullopt, solid(100, 100, 0xFF000000)), QStringLiteral("added.png")));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);
    ASSERT_TRUE(waitUntil([&] { return !shown.bloc().data()->fitPending; }));
    EXPECT_DOUBLE_EQ(shown.bloc().data()->zoom, 1);
}

TEST_F(ImageReviewTest, AViewRebuiltForTheSameImageKeepsTheSharedZoomChoice)
{
    auto pair = pairOf(solid(50, 50, 0xFF000000), solid(50, 50, 0xFF000000));
    open(inputs(pair));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    view->scale(2.5);
    view.reset();
    ImageReview &again = open(inputs(pair));
    ASSERT_TRUE(waitUntil([&] { return compared() && !again.bloc().data()->fitPending; }));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    EXPECT_DOUBLE_EQ(again.bloc().data()->zoom, 2.5);
}

TEST_F(ImageReviewTest, ADisposedViewDropsItsComparisonAndRemembersTheFocus)
{
    ImageReview &shown = open(inputs(pairOf(solid(3000, 3000, 0xFF000000), solid(3000, 3000, 0xFF000001))));
    ASSERT_TRUE(waitUntil([&] { return shown.hasFeature() && shown.bloc().data()->computing; }));
    shown.canvas()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return prefs.restoreCanvasFocus(); }));
    view.reset();
    EXPECT_TRUE(prefs.restoreCanvasFocus());
    nothingMoreWithin(300ms);
}

TEST_F(ImageReviewTest, DerivedSizesAndZoomTexts)
{
    EXPECT_EQ(ImageReview::zoomText(1), QStringLiteral("100"));
    EXPECT_EQ(ImageReview::zoomText(16), QStringLiteral("1600"));
    EXPECT_EQ(ImageReview::zoomText(0.01), QStringLiteral("1"));
    EXPECT_EQ(ImageReview::zoomText(0.375), QStringLiteral("37.5"));

    ImageReview &shown = open(inputs(pairOf(solid(200, 100, 0xFF000000), solid(100, 80, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    EXPECT_EQ(shown.unit(), QSizeF(200, 100));
    prefs.setEqualWidth(true);
    EXPECT_EQ(shown.unit(), QSizeF(100, 80));
    EXPECT_TRUE(shown.logical());
    EXPECT_FALSE(shown.painter().highlight);

    shown.bloc().setViewport(QSizeF(30, 100));
    EXPECT_EQ(shown.pane(), QSizeF(3, 100));
    shown.bloc().setViewport(QSizeF(25, 100));
    EXPECT_EQ(shown.pane(), QSizeF(1, 100));
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

TEST_F(ImageReviewTest, LeavingSideBySideRefitsOrKeepsTheMiddleUnderAManualZoom)
{
    ImageReview &shown = open(inputs(pairOf(solid(100, 50, 0xFF000000), solid(100, 50, 0xFF000001))));
    ASSERT_TRUE(waitUntil([&] { return compared() && !shown.bloc().data()->fitPending; }));
    const double sidePan = shown.bloc().data()->pan.x();
    QTest::mouseClick(button("image-mode-swipe"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown.bloc().data()->fitPending && shown.bloc().data()->pan.x() != sidePan; }));
    // Centred in the whole canvas now.
    EXPECT_DOUBLE_EQ(shown.bloc().data()->pan.x(), (shown.canvas()->width() - 100) / 2.0);

    shown.scale(2);
    const QPointF middle = (QPointF(shown.pane().width(), shown.pane().height()) / 2 - shown.bloc().data()->pan) / 2;
    QTest::mouseClick(button("image-mode-sideBySide"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown.pane().width() < shown.canvas()->width() / 2.0 && shown.canvas()->frames() > 0; }));
    shown.canvas()->repaint();
    const QPointF now = (QPointF(shown.pane().width(), shown.pane().height()) / 2 - shown.bloc().data()->pan) / 2;
    EXPECT_NEAR(now.x(), middle.x(), 1e-9);
    EXPECT_NEAR(now.y(), middle.y(), 1e-9);
    EXPECT_DOUBLE_EQ(shown.bloc().data()->zoom, 2);
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

TEST_F(ImageReviewTest, FitChangesFramesTheChangedAreaAndAToleranceChangeComparesAgain)
{
    // One changed pixel at (30, 20) of a 200 × 100 pair.
    ImageReview &shown = open(inputs(pairOf(solid(200, 100, 0xFF000000), solid(200, 100, 0xFF000000, QRect(30, 20, 1, 1)))));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    ASSERT_TRUE(waitUntil([&] { return button("image-zoom-changes")->isEnabled(); }));
    shown.prefs().setMode(ReviewMode::after);
    QTest::mouseClick(button("image-zoom-changes"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return prefs.zoomMode() == ImageZoom::changes && !shown.bloc().data()->fitPending; }));
    const QSizeF pane = shown.pane();
    const double zoom = std::min({pane.width() / 49, pane.height() / 49, 16.0});
    EXPECT_DOUBLE_EQ(shown.bloc().data()->zoom, zoom);
    // The changed pixel's middle is in the middle of the pane.
    const QPointF middle = shown.bloc().data()->pan + QPointF(30.5, 20.5) * zoom;
    EXPECT_NEAR(middle.x(), pane.width() / 2, 1e-9);
    EXPECT_NEAR(middle.y(), pane.height() / 2, 1e-9);

    // A tolerance above the change: nothing changed, and the changes zoom falls back to the fit.
    const int generation = shown.compareGeneration();
    shown.setTolerance(255);
    EXPECT_TRUE(shown.bloc().data()->computing);
    EXPECT_EQ(shown.bloc().data()->pixels, nullptr);
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    EXPECT_GT(shown.compareGeneration(), generation);
    EXPECT_EQ(shown.bloc().data()->pixels->changed, 0);
    ASSERT_TRUE(waitUntil([&] { return !shown.bloc().data()->fitPending && shown.bloc().data()->zoom == 1; }));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::changes);
    EXPECT_DOUBLE_EQ(prefs.tolerance(), 255);
}

}  // namespace
}  // namespace quorl
