// The anchored menu, the logo and the label that cuts its text instead of clipping it.

#include "shared/kit/app_menu.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_logo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::runTask;
using quorl::test::waitUntil;

namespace {

class FoundationPieces : public quorl::test::ThemedWindow {};

// The owner of an anchored menu: keeps the flag and records what the menu asks for.
struct MenuOwner {
    bool open = false;
    std::vector<bool> requests;
    std::vector<int> chosen;
    // Declared last and so destroyed first, before the vectors that its callbacks write to.
    std::unique_ptr<AppMenuAnchor<int>> anchor;

    // With closesOnRequest the owner obeys each request and passes it back to the anchor; without
    // it the request is only recorded. The callbacks capture this, so an owner must stay where it
    // was built.
    MenuOwner(QWidget *button, bool closesOnRequest)
    {
        anchor = std::make_unique<AppMenuAnchor<int>>(
            button,
            [] {
                return std::vector<AppMenuEntry<int>>{AppMenuItem<int>{.value = 1, .label = "One"},
                                                      AppMenuItem<int>{.value = 2, .label = "Two"}};
            },
            [this](const int &value) { chosen.push_back(value); }, AppMenuAlign::end, 240, "Row actions");
        QObject::connect(anchor.get(), &AppMenuAnchorBase::openChangeRequested, [this, closesOnRequest](bool value) {
            requests.push_back(value);
            if (closesOnRequest) {
                open = value;
                anchor->setOpen(value);
            }
        });
    }
};

}  // namespace

TEST_F(FoundationPieces, AnchoredMenuIsShownExactlyWhileItsOwnerSaysOpen)
{
    auto *button = new QWidget(&window);
    button->setGeometry(400, 40, 80, 30);
    button->show();
    MenuOwner owner(button, true);
    owner.anchor->setOpen(true);
    ASSERT_TRUE(owner.anchor->menu());
    AppMenu *menu = owner.anchor->menu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->width(), 240);
    EXPECT_EQ(menu->accessibleName(), "Row actions");
    // Aligned to the end: the menu's right edge meets the anchor's.
    EXPECT_EQ(menu->geometry().right(), button->mapToGlobal(button->rect().bottomRight()).x());
    // The menu's top edge meets the anchor's bottom edge, compared in screen coordinates because
    // the menu's geometry isn't relative to the test window.
    EXPECT_EQ(menu->geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y());

    // A choice asks the owner to close, then reports the value.
    menu->actions().at(1)->trigger();
    // One request only: closing the menu after the choice must not ask the owner a second time.
    EXPECT_EQ(owner.requests, std::vector<bool>{false});
    EXPECT_EQ(owner.chosen, std::vector<int>{2});
    EXPECT_FALSE(owner.anchor->isOpen());
    // The anchor counts as closed at once, but the menu object goes away later, when the event
    // loop runs.
    EXPECT_TRUE(waitUntil([&] { return !owner.anchor->menu(); }));
}

TEST_F(FoundationPieces, DismissingAnAnchoredMenuAsksTheOwnerToCloseIt)
{
    auto *button = new QWidget(&window);
    button->setGeometry(20, 20, 80, 30);
    button->show();
    // This owner keeps the menu open in its flag: the anchor does not close it on its own.
    MenuOwner owner(button, false);
    owner.anchor->setOpen(true);
    AppMenu *menu = owner.anchor->menu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !owner.requests.empty(); }));
    EXPECT_EQ(owner.requests, std::vector<bool>{false});
    // Escape produced a request and nothing more. The open state belongs to the owner, and this
    // one never answered with setOpen(false).
    EXPECT_TRUE(owner.anchor->isOpen());
    EXPECT_TRUE(owner.chosen.empty());
}

TEST(AppLogoScale, RoundsTheRatioUpWithinOneToThree)
{
    // The ratio is rounded up and then kept within 1 to 3: 2.01 becomes 3, 4.0 is cut to 3, and
    // zero or a negative ratio gives 1.
    const struct {
        double ratio;
        int scale;
    } cases[] = {{0.5, 1}, {1.0, 1}, {1.5, 2}, {2.0, 2}, {2.01, 3}, {4.0, 3}, {0.0, 1}, {-1.0, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(AppLogo::scaleFor(c.ratio), c.scale) << c.ratio;
}

TEST(AppLogoLoad, LoadsTheThreeBitmapsAndKeepsThoseBeforeAFailure)
{
    // The bitmaps are kept for the whole class, so any that an earlier test loaded are dropped
    // first and the load really reads them.
    AppLogo::forgetImages();
    runTask(AppLogo::load());
    for (int scale = 1; scale <= 3; ++scale) {
        ASSERT_TRUE(AppLogo::image(scale)) << scale;
        // The sides are 22, 44 and 66 pixels, which are also the numbers in the file names used
        // below.
        EXPECT_EQ(AppLogo::image(scale)->size(), QSize(22 * scale, 22 * scale));
    }

    // A folder whose 2x bitmap is broken: 1x loads, the load fails on 2x, 3x is not tried.
    quorl::test::TempDir dir;
    QFile::copy(":/assets/icons/logo-22.png", dir.path() + "/logo-22.png");
    QFile broken(dir.path() + "/logo-44.png");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    // Closing writes the buffered bytes to disk before the load reads the file.
    broken.close();
    // This copy is intact, so a missing 3x image can only mean that the load stopped at 2x.
    QFile::copy(":/assets/icons/logo-66.png", dir.path() + "/logo-66.png");
    AppLogo::forgetImages();
    AppLogo::setAssetFolder(dir.path());
    EXPECT_THROW(runTask(AppLogo::load()), FormatError);
    EXPECT_TRUE(AppLogo::image(1));
    EXPECT_FALSE(AppLogo::image(2));
    EXPECT_FALSE(AppLogo::image(3));
    // The folder is shared as well and the temporary one is about to go, so the built-in assets
    // are put back and loaded for whatever runs next.
    AppLogo::setAssetFolder(":/assets/icons");
    runTask(AppLogo::load());
    EXPECT_TRUE(AppLogo::image(3));
}

TEST_F(FoundationPieces, ElidedLabelCutsWithAnEllipsisAndShowsShortTextWhole)
{
    auto *label = new ElidedLabel("Managed by the workspace", &window);
    label->show();
    // The size hint is the width of the whole text, so at this size nothing is cut and at half of
    // it something must be.
    label->resize(label->sizeHint());
    EXPECT_EQ(label->shownText(), "Managed by the workspace");
    EXPECT_FALSE(label->isElided());
    label->resize(label->sizeHint().width() / 2, label->height());
    EXPECT_TRUE(label->isElided());
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
    // The ellipsis counts towards the width: the cut text including it has to fit.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->width());
}

TEST_F(FoundationPieces, ExpandedSegmentsNeverShrinkBelowTheirLabels)
{
    const std::vector<AppSegment<int>> segments = {{0, "List", AppIcon::menu}, {1, "Tree", AppIcon::tree}, {2, "Graph"}};
    auto *control = new AppSegmented<int>(0, segments, &window, true);
    control->show();
    // Narrower than the three labels need, to force the case in which equal shares would be too
    // small.
    control->resize(60, 32);
    for (AppSegmentButton *button : control->segmentButtons())
        EXPECT_GE(control->minimumSizeHint().width(), button->sizeHint().width());
    // The selected look follows a new selection over 120 ms.
    control->setValue(1);
    AppSegmentButton *tree = control->segmentButtons().at(1);
    // Read right after the change, before the event loop can finish the animation, so the value
    // must still be below 1.
    EXPECT_LT(tree->selectedness(), 1.0);
    EXPECT_TRUE(waitUntil([&] { return tree->selectedness() == 1.0; }));
    // The segment that lost the selection must have faded out completely by the time the new one
    // is full.
    EXPECT_EQ(control->segmentButtons().at(0)->selectedness(), 0.0);
}

TEST_F(FoundationPieces, ASegmentCanShowAProviderMarkInsteadOfAnIcon)
{
    const std::vector<AppSegment<int>> plain = {{0, "Claude Code"}};
    // The segment has both an icon and a provider; the provider's mark is the one that must be
    // drawn.
    const std::vector<AppSegment<int>> marked = {{0, "Claude Code", AppIcon::code, "segment-claude", AgentProvider::claudeCode}};
    // The selected value 1 matches no segment in either control, so both buttons are compared and
    // drawn in their unselected look.
    auto *without = new AppSegmented<int>(1, plain, &window);
    auto *with = new AppSegmented<int>(1, marked, &window);
    AppSegmentButton *button = with->segmentButtons().at(0);
    // The mark widens the button by 22 pixels compared with the same label alone.
    EXPECT_EQ(button->sizeHint().width(), without->segmentButtons().at(0)->sizeHint().width() + 22);
    with->show();
    button->resize(button->sizeHint());
    // The mark's colour, not the icon's secondary ink, stands where the glyph goes.
    const QImage image = button->grab().toImage();
    bool markColour = false;
    // Only the first 40 columns are searched, where the mark stands in front of the label. One
    // pixel of the exact colour is enough, as smoothed edges give blends.
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < image.height(); ++y)
            markColour = markColour || image.pixelColor(x, y) == QColor(0xD9, 0x77, 0x57);
    EXPECT_TRUE(markColour);
}

TEST_F(FoundationPieces, AContextMenuFadesIn)
{
    window.activateWindow();
    std::optional<int> chosen;
    bool done = false;
    // The coroutine reaches its captures through this closure, so the closure is kept in a
    // variable that outlives the task instead of being called as a temporary.
    auto run = [&]() -> QCoro::Task<> {
        std::vector<AppMenuEntry<int>> entries = {AppMenuItem<int>{.value = 7, .label = "Seven"}};
        const QPoint at = window.mapToGlobal(QPoint(100, 100));
        QCoro::Task<std::optional<int>> shown = showAppContextMenu<int>(&window, entries, at);
        chosen = co_await shown;
        done = true;
    };
    // Runs up to the point where it waits for the menu, then returns here; the task is kept so the
    // rest can run from the event loop.
    QCoro::Task<> task = run();
    AppMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The caller gets only a task for the answer, never the menu itself, so the menu is found
        // as a visible child of the window.
        for (AppMenu *m : window.findChildren<AppMenu *>())
            if (m->isVisible())
                menu = m;
        return menu != nullptr;
    }));
    // Must come straight after the menu is found: any further wait would let the fade finish.
    EXPECT_LT(menu->windowOpacity(), 1.0);
    EXPECT_TRUE(waitUntil([&] { return menu->windowOpacity() == 1.0; }));
    menu->actions().at(0)->trigger();
    // Triggering an action from code doesn't close a popup as a click would, so the menu is hidden
    // by hand after the choice.
    menu->hide();
    // A separate flag is needed because chosen is empty both before the task ends and when a menu
    // is dismissed without a choice.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(chosen, 7);
}
