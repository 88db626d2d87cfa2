// The comparison view's toolbar through its widgets: every control, what is offered in which mode,
// and its one-row, two-row and compact layouts.

#include "review_fixture.h"

#include <QSlider>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace Qt::StringLiterals;

// The visible controls of the toolbar, in toolbar coordinates.
std::vector<std::pair<QString, QRect>> controlsOf(ImageReviewToolbar *bar)
{
    std::vector<std::pair<QString, QRect>> found;
    const QStringList keys{u"image-mode-picker"_s,  u"image-previous"_s,      u"image-next"_s,   u"image-blink"_s,
                           u"image-zoom-fit"_s,     u"image-zoom-width"_s,    u"image-zoom-original"_s,
                           u"image-zoom-changes"_s, u"image-zoom-out"_s,      u"image-zoom-percent"_s,
                           u"image-zoom-in"_s,      u"image-mix-control"_s,   u"image-highlight"_s,
                           u"image-options-button"_s};
    for (const QString &key : keys) {
        // Looks the control up by object name. One that does not exist in the current layout comes
        // back null and is left out, so callers get just what is on show.
        auto *control = bar->findChild<QWidget *>(key);
        // Asks whether the control would be visible if the bar were, so the answer does not depend
        // on the windows around the bar.
        if (control && control->isVisibleTo(bar))
            found.emplace_back(key, QRect(control->mapTo(bar, QPoint(0, 0)), control->size()));
    }
    return found;
}

// Works through the toolbar from left to right in one view, checking that a control changes the
// shared preferences and that the change comes back to the painter and the labels.
TEST_F(ImageReviewTest, EveryToolbarControlWorks)
{
    int previous = 0;
    int next = 0;
    ImageReviewInputs in = inputs(pairOf(solid(400, 300, 0xFF000000), solid(400, 300, 0xFF000000, QRect(10, 10, 5, 5))));
    in.onPrevious = [&] { ++previous; };
    in.onNext = [&] { ++next; };
    ImageReview &shown = open(std::move(in));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));

    // The mode picker: every mode, its tooltip the mode in effect.
    auto *picker = shown.findChild<AppSelect<ReviewMode> *>(u"image-mode-picker"_s);
    // A missing picker ends the test here, as the lines below use the pointer.
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->rowKeys().size(), 7);
    for (const ReviewMode mode : reviewModes) {
        ASSERT_TRUE(pickMode(shown, mode));
        EXPECT_EQ(prefs.mode(), mode);
        // The mode reaches the painter right away, while the picker's text and tooltip wait for
        // the render that follows.
        EXPECT_EQ(shown.painter().mode, mode);
        render();
        EXPECT_EQ(picker->displayText(), reviewModeLabel(mode));
        EXPECT_EQ(picker->toolTip(), reviewModeLabel(mode));
    }
    // The loop ends in another mode. Side by side is needed again because the highlight button
    // used further down is offered there.
    ASSERT_TRUE(pickMode(shown, ReviewMode::sideBySide));
    render();

    click(u"image-previous"_s);
    click(u"image-next"_s);
    click(u"image-next"_s);
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(button(u"image-previous"_s)->toolTip(), u"Previous image (←)"_s);
    EXPECT_EQ(button(u"image-next"_s)->toolTip(), u"Next image (→)"_s);

    // Zoom out and in, from 100 %.
    click(u"image-zoom-original"_s);
    click(u"image-zoom-in"_s);
    EXPECT_DOUBLE_EQ(data().zoom, 1.25);
    click(u"image-zoom-in"_s);
    EXPECT_DOUBLE_EQ(data().zoom, 1.5625);
    click(u"image-zoom-out"_s);
    click(u"image-zoom-out"_s);
    click(u"image-zoom-out"_s);
    // Two steps in from 100 % reach 1.5625, and three steps out pass 1.25 and 1 to end at 1 / 1.25
    // = 0.8. In and out undo each other exactly.
    EXPECT_DOUBLE_EQ(data().zoom, 0.8);
    render();
    EXPECT_EQ(percent()->text(), u"80"_s);
    EXPECT_EQ(button(u"image-zoom-out"_s)->toolTip(), u"Zoom out (−)"_s);
    EXPECT_EQ(button(u"image-zoom-in"_s)->toolTip(), u"Zoom in (+)"_s);
    EXPECT_EQ(percent()->toolTip(), u"Zoom percent (1–1600%)"_s);

    // The highlight toggle.
    EXPECT_FALSE(button(u"image-highlight"_s)->isSelected());
    click(u"image-highlight"_s);
    EXPECT_TRUE(prefs.highlight());
    render();
    EXPECT_TRUE(button(u"image-highlight"_s)->isSelected());
    EXPECT_TRUE(shown.painter().highlight);
    click(u"image-highlight"_s);
    EXPECT_FALSE(prefs.highlight());

    // The mix slider of swipe and overlay.
    ASSERT_TRUE(pickMode(shown, ReviewMode::swipe));
    render();
    auto *mix = shown.findChild<QSlider *>(u"image-mix"_s);
    ASSERT_TRUE(mix->isVisible());
    EXPECT_EQ(label(u"image-mix-label"_s)->text(), u"Position 50%"_s);
    mix->setFocus();
    // End moves the slider to its maximum and Home to its minimum, which map to an amount of 1 and
    // 0. The focus is set first so that the keys reach the slider.
    QTest::keyClick(mix, Qt::Key_End);
    EXPECT_DOUBLE_EQ(prefs.amount(), 1);
    render();
    EXPECT_EQ(label(u"image-mix-label"_s)->text(), u"Position 100%"_s);
    EXPECT_EQ(mix->accessibleDescription(), u"100%"_s);
    QTest::keyClick(mix, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(prefs.amount(), 0);
    ASSERT_TRUE(pickMode(shown, ReviewMode::overlay));
    render();
    // The amount was set to 0 under swipe and still holds under overlay: both modes share one
    // value and differ only in what the label calls it.
    EXPECT_EQ(label(u"image-mix-label"_s)->text(), u"Opacity 0%"_s);
    ASSERT_TRUE(pickMode(shown, ReviewMode::pixelDiff));
    render();
    EXPECT_FALSE(mix->isVisible());

    // The options button opens and closes the popover.
    click(u"image-options-button"_s);
    // The preference changes with the click, and the popover follows it later, so its opening and
    // closing are waited for.
    EXPECT_TRUE(prefs.showOptions());
    ASSERT_TRUE(waitUntil([&] { return shown.options()->isOpen(); }));
    click(u"image-options-button"_s);
    EXPECT_FALSE(prefs.showOptions());
    ASSERT_TRUE(waitUntil([&] { return !shown.options()->isOpen(); }));
}

// Goes through the modes and the states of a comparison to see which controls are shown, and which
// are shown but disabled.
TEST_F(ImageReviewTest, WhatTheToolbarOffersFollowsTheModeAndTheComparison)
{
    ImageReview &shown = open(inputs(pairOf(solid(200, 100, 0xFF000000), solid(100, 80, 0xFF000000))));
    // While the comparison runs, "Fit changes" is there but disabled.
    ASSERT_TRUE(waitUntil([&] { return shown.hasFeature() && shown.canvas()->frames() > 0; }));
    render();
    // The comparison can be over by now on a fast machine, so the disabled state is checked only
    // if it is still under way.
    if (data().computing) {
        EXPECT_FALSE(button(u"image-zoom-changes"_s)->isEnabled());
    }
    // Both images are black and differ in size alone, 200 × 100 against 100 × 80. The part that
    // one image does not cover counts as changed, which is enough to enable the button.
    ASSERT_TRUE(waitUntil([&] { return settled() && button(u"image-zoom-changes"_s)->isEnabled(); }));

    const struct {
        ReviewMode mode;
        bool highlight;
        bool mix;
        bool blink;
    } modes[] = {
        {ReviewMode::sideBySide, true, false, false}, {ReviewMode::swipe, false, true, false},
        {ReviewMode::overlay, false, true, false},    {ReviewMode::pixelDiff, false, false, false},
        {ReviewMode::before, false, false, false},    {ReviewMode::after, true, false, false},
        {ReviewMode::blink, false, false, true},
    };
    for (const auto &c : modes) {
        ASSERT_TRUE(pickMode(shown, c.mode));
        render();
        EXPECT_EQ(button(u"image-highlight"_s)->isVisible(), c.highlight) << toName(c.mode).toStdString();
        EXPECT_EQ(shown.findChild<QWidget *>(u"image-mix-control"_s)->isVisible(), c.mix) << toName(c.mode).toStdString();
        EXPECT_EQ(button(u"image-blink"_s)->isVisible(), c.blink) << toName(c.mode).toStdString();
        EXPECT_TRUE(button(u"image-zoom-changes"_s)->isVisible());
    }

    // Equal width in side by side hides "Fit changes" and the highlight.
    ASSERT_TRUE(pickMode(shown, ReviewMode::sideBySide));
    prefs.setEqualWidth(true);
    render();
    EXPECT_FALSE(button(u"image-zoom-changes"_s)->isVisible());
    EXPECT_FALSE(button(u"image-highlight"_s)->isVisible());
    // Switched back so that the checks below run with the ordinary side by side view.
    prefs.setEqualWidth(false);

    // "1:1" is not selected under fit, width or changes, even at a zoom of 1.
    for (const ImageZoom zoom : {ImageZoom::fit, ImageZoom::width, ImageZoom::changes}) {
        prefs.setZoomMode(zoom);
        shown.bloc().setZoom(1);
        // Renders the toolbar straight after the zoom is forced to 1, so the check sees that value
        // and not one from a later fit.
        shown.toolbar()->render();
        EXPECT_FALSE(button(u"image-zoom-original"_s)->isSelected()) << toName(zoom).toStdString();
    }

    // A comparison without changed pixels leaves "Fit changes" disabled.
    shown.setInputs(inputs(pairOf(solid(50, 50, 0xFF000000), solid(50, 50, 0xFF000000)), u"same.png"_s));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    prefs.setZoomMode(ImageZoom::fit);
    render();
    EXPECT_FALSE(button(u"image-zoom-changes"_s)->isEnabled());
    // A disabled button ignores the mouse, so the mode stays on fit. The direct call after it
    // shows that the action also refuses by itself when there is nothing to frame.
    QTest::mouseClick(button(u"image-zoom-changes"_s), Qt::LeftButton);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);
    shown.fitChanges();
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);
}

// An added file has no before image, so the controls that need two images go away, and so does the
// space they took.
TEST_F(ImageReviewTest, ASingleImageOffersNoPickerHighlightOrFitChanges)
{
    ImageReview &shown = open(inputs(pairOf(std::nullopt, solid(60, 40, 0xFF000000)), u"new.png"_s));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    render();
    // The view's own mode is after here, whatever mode the preferences hold for pairs.
    EXPECT_EQ(shown.mode(), ReviewMode::after);
    EXPECT_FALSE(shown.findChild<QWidget *>(u"image-mode-picker"_s)->isVisible());
    EXPECT_FALSE(button(u"image-highlight"_s)->isVisible());
    EXPECT_FALSE(button(u"image-zoom-changes"_s)->isVisible());
    // Nothing before the zoom controls: no gap either.
    auto *zoom = shown.findChild<QWidget *>(u"image-zoom-controls"_s);
    // The 8 px are the bar's left margin. With a previous button in front, the zoom controls move
    // to 8 + 34 + 12 = 54: the margin, the button and the gap.
    EXPECT_EQ(zoom->x(), 8);

    // With a previous action, its button and the 12 px gap.
    ImageReviewInputs in = inputs(pairOf(std::nullopt, solid(60, 40, 0xFF000000)), u"new.png"_s);
    in.onPrevious = [] {};
    shown.setInputs(std::move(in));
    render();
    EXPECT_TRUE(button(u"image-previous"_s)->isVisible());
    EXPECT_EQ(zoom->x(), 8 + 34 + 12);
}

// Resizes the view across the points where the toolbar changes its layout and checks the geometry
// of the controls at every stop. Both step actions are set so that their buttons take up room too.
TEST_F(ImageReviewTest, TheToolbarTakesOneRowTwoRowsOrCompactTools)
{
    ImageReviewInputs in = inputs(pairOf(solid(200, 100, 0xFF000000), solid(200, 100, 0xFF000000)));
    in.onPrevious = [] {};
    in.onNext = [] {};
    ImageReview &shown = open(std::move(in));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ImageReviewToolbar *bar = shown.toolbar();
    const int sum = bar->oneRowWidth();

    // The row needs its controls plus an 8 px margin on both sides, so sum + 16 just fits and one
    // pixel less breaks into two rows. In the same way 480 still has the full tools and 479 the
    // compact ones.
    const struct {
        ReviewMode mode;
        int width;
        bool twoRows;
        bool compact;
    } cases[] = {
        {ReviewMode::sideBySide, sum + 16, false, false},
        {ReviewMode::sideBySide, sum + 15, true, false},
        {ReviewMode::sideBySide, 480, true, false},
        {ReviewMode::sideBySide, 479, true, true},
        {ReviewMode::swipe, 1400, false, false},
        {ReviewMode::swipe, 700, true, false},
        {ReviewMode::blink, 360, true, true},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(pickMode(shown, c.mode));
        render();
        const int width = c.width;
        shown.resize(width, 600);
        render();
        // Two rows make the canvas shorter; the view's parts fill it exactly.
        ASSERT_TRUE(waitUntil([&] {
            return bar->height() + shown.metadata()->height() + shown.canvas()->height() == shown.height();
        }));
        const std::string name = toName(c.mode).toStdString() + " at " + std::to_string(width);
        if (c.mode == ReviewMode::sideBySide) {
            // The width needed for one row must not depend on the width at hand. If it did, the
            // toolbar could switch back and forth between its layouts.
            EXPECT_EQ(bar->oneRowWidth(), sum) << name;
        }
        EXPECT_EQ(bar->isTwoRows(), c.twoRows) << name;
        EXPECT_EQ(bar->isCompact(), c.compact) << name;
        EXPECT_EQ(button(u"image-options-button"_s)->isCompact(), c.compact) << name;
        if (c.twoRows)
            EXPECT_GT(bar->height(), 46) << name;
        else
            EXPECT_EQ(bar->height(), 46) << name;
        // Nothing overlaps and nothing leaves the bar.
        const auto controls = controlsOf(bar);
        // Compares each pair once by starting the inner loop after the outer index. Controls that
        // merely touch do not count as overlapping.
        for (std::size_t i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(bar->rect().contains(controls[i].second)) << name << " " << controls[i].first.toStdString();
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i].second.intersects(controls[j].second))
                    << name << " " << controls[i].first.toStdString() << " and " << controls[j].first.toStdString();
        }
    }
    // The compact options button shows whether the popover is open.
    click(u"image-options-button"_s);
    render();
    EXPECT_TRUE(button(u"image-options-button"_s)->isSelected());
    EXPECT_EQ(button(u"image-options-button"_s)->toolTip(), u"Image options"_s);
    prefs.setShowOptions(false);
}

// Checks the fixed widths that the layout adds up, which need no open view.
TEST(ImageReviewToolbarSizes, PercentFieldAndMixWidths)
{
    // 5 × 12 + 22 at a text scale of 1.
    EXPECT_EQ(ImageReviewToolbar::percentWidth(), 82);
    EXPECT_DOUBLE_EQ(ImageReviewToolbar::textScale(), 1);
    // The label is measured with its text at 100%, not with the current one, so the row does not
    // shift while the slider moves. The sum is rounded up, since a fraction cut off could clip the
    // text.
    EXPECT_EQ(ImageReviewToolbar::mixControlsWidth(),
              int(std::ceil(reviewLabelWidth(u"Position 100%"_s) + 144)));
}

}  // namespace
}  // namespace quorl
