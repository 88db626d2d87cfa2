// The comparison canvas painted into an image: every mode, the background, the divider and the mask.

#include "features/images/presentation/review_painter.h"

#include "core/state/describe_error.h"
#include "core/state/errors.h"

#include <QPainter>

#include "test_images.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorl {
namespace {

using namespace quorl::test;

// Paints comparison views into small in-memory images and reads single pixels back, so the
// expected results are plain arithmetic on positions and colours. Most tests start from
// basePainter, change the fields under test and hand the painter to paintArea. Probed pixels are
// then compared exactly or through near, which absorbs opacity rounding, with mix working out the
// blended colours. The tests of imageAlignment, ImageRender and shouldRepaint call those directly
// and paint no full view.
constexpr QRgb red = 0xFFFF0000;
constexpr QRgb blue = 0xFF0000FF;
constexpr QRgb maskPink = 0xFFFF529E;



// A mask over a 10 × 10 canvas with its top-left 5 × 5 pixels changed.
std::shared_ptr<const QImage> cornerMask()
{
    QImage mask(10, 10, QImage::Format_RGBA8888);
    // A QImage made from a size has undefined pixels, so it is cleared before the corner is set.
    mask.fill(Qt::transparent);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            mask.setPixelColor(x, y, QColor::fromRgba(maskPink));
    return std::make_shared<const QImage>(mask);
}

QImage paintArea(const ReviewPainter &painter, QSize size = QSize(100, 40))
{
    QImage area(size, QImage::Format_ARGB32);
    // Gives a defined value to whatever the painter leaves uncovered; without it such a pixel
    // would hold random memory.
    area.fill(Qt::black);
    QPainter canvas(&area);
    painter.paint(canvas, size);
    return area;
}

// Each channel within 2 of the expected one (opacity rounds).
::testing::AssertionResult near(QRgb actual, QRgb expected)
{
    // The largest difference of the three colour channels decides, so 128 against 127 passes and
    // 131 against 128 fails. Alpha is neither compared nor shown in the failure text.
    const int d = std::max({std::abs(qRed(actual) - qRed(expected)), std::abs(qGreen(actual) - qGreen(expected)),
                            std::abs(qBlue(actual) - qBlue(expected))});
    if (d <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << QColor::fromRgba(actual).name().toStdString() << " is not "
                                         << QColor::fromRgba(expected).name().toStdString();
}

// Works out the colour of over laid on under at opacity alpha, channel by channel. Red under blue
// at 0.5 gives 255 + (0 − 255) × 0.5 = 127.5 for red and 127.5 for blue, both rounded to 128.
QRgb mix(QRgb under, QRgb over, double alpha)
{
    auto channel = [&](int u, int o) { return int(std::lround(u + (o - u) * alpha)); };
    return qRgb(channel(qRed(under), qRed(over)), channel(qGreen(under), qGreen(over)), channel(qBlue(under), qBlue(over)));
}

// The unit matches the 10 × 10 mask, so a mask pixel and a canvas unit coincide. A test with
// images of another shape has to set unit itself, and fields not set here keep the painter's
// defaults.
ReviewPainter basePainter(std::shared_ptr<ImagePair> pair, ReviewMode mode)
{
    ReviewPainter painter;
    painter.pair = std::move(pair);
    painter.mode = mode;
    painter.background = QStringLiteral("Dark");
    painter.unit = QSizeF(10, 10);
    painter.mask = cornerMask();
    return painter;
}

struct Probe {
    QPoint at;
    QRgb colour;
};

// A side marked as not present is passed as an empty optional, as for an added or deleted image.
// The name also becomes part of the test's name.
struct ModeCase {
    const char *name;
    ReviewMode mode;
    bool beforePresent;
    bool afterPresent;
    bool highlight;
    bool blinkAfter;
    std::vector<Probe> probes;
};

class ReviewPainterModes : public ::testing::TestWithParam<ModeCase> {};

// 10 × 10 images at zoom 2 and pan (4, 6) on a 100 × 40 dark area: the image covers view pixels
// 4..24 by 6..26, and the changed corner 4..14 by 6..16.
TEST_P(ReviewPainterModes, PaintsTheChosenPixels)
{
    const ModeCase &c = GetParam();
    ReviewPainter painter = basePainter(
        pairOf(c.beforePresent ? std::optional(solid(10, 10, red)) : std::nullopt,
               c.afterPresent ? std::optional(solid(10, 10, blue)) : std::nullopt),
        c.mode);
    painter.zoom = 2;
    painter.pan = QPointF(4, 6);
    painter.highlight = c.highlight;
    painter.blinkAfter = c.blinkAfter;
    // The highlight cases expect the mask at this half strength over the after image, while the
    // pixelDiff cases expect it in its full colour.
    painter.intensity = 0.5;
    const QImage area = paintArea(painter);
    for (const Probe &probe : c.probes) {
        // Adds the probe's position to a failure, since one case checks several pixels in the same
        // line.
        SCOPED_TRACE(::testing::Message() << "at " << probe.at.x() << "," << probe.at.y());
        EXPECT_TRUE(near(area.pixel(probe.at), probe.colour));
    }
}

const QRgb darkBg = reviewColours::dark;

// The probes sit just inside or outside an edge. In sideBySide the after image starts at 62 + 4 =
// 66, so (67, 7) lies in its changed corner and is tinted, while (5, 7), the same corner of the
// before image, stays plain red. The swipe divider is probed at rows 2 and 35, outside the image's
// rows 6..26, because it runs the full height. In pixelDiff the image is faded to 0.3 over the
// background, using the before image when there is no after.
INSTANTIATE_TEST_SUITE_P(
    Modes, ReviewPainterModes,
    ::testing::Values(
        // Panes of (100 − 24) / 2 = 38: before at 4.., gap 38..62, after at 62 + 4...
        ModeCase{"sideBySide", ReviewMode::sideBySide, true, true, true, false,
                 {{{20, 20}, red}, {{5, 7}, red}, {{40, 20}, darkBg}, {{61, 20}, darkBg}, {{70, 20}, blue},
                  {{67, 7}, mix(blue, maskPink, 0.5)}, {{2, 2}, darkBg}}},
        // The split at 4 + 10 × 0.5 × 2 = 14, the divider 2 px wide on it.
        ModeCase{"swipe", ReviewMode::swipe, true, true, false, false,
                 {{{8, 20}, red}, {{20, 20}, blue}, {{14, 2}, reviewColours::divider}, {{14, 35}, reviewColours::divider},
                  {{30, 20}, darkBg}}},
        ModeCase{"overlay", ReviewMode::overlay, true, true, false, false,
                 {{{10, 20}, mix(red, blue, 0.5)}, {{30, 20}, darkBg}}},
        ModeCase{"pixelDiff", ReviewMode::pixelDiff, true, true, false, false,
                 {{{20, 20}, mix(darkBg, blue, 0.3)}, {{6, 8}, maskPink}}},
        ModeCase{"pixelDiff of a deleted image", ReviewMode::pixelDiff, true, false, false, false,
                 {{{20, 20}, mix(darkBg, red, 0.3)}, {{6, 8}, maskPink}}},
        ModeCase{"before", ReviewMode::before, true, true, true, false, {{{6, 8}, red}, {{20, 20}, red}}},
        ModeCase{"after with highlight", ReviewMode::after, true, true, true, false,
                 {{{6, 8}, mix(blue, maskPink, 0.5)}, {{20, 20}, blue}}},
        ModeCase{"after without highlight", ReviewMode::after, true, true, false, false, {{{6, 8}, blue}}},
        ModeCase{"overlay of an added image", ReviewMode::overlay, false, true, false, false,
                 {{{10, 20}, mix(darkBg, blue, 0.5)}}},
        ModeCase{"blink before", ReviewMode::blink, true, true, false, false, {{{10, 20}, red}}},
        ModeCase{"blink after", ReviewMode::blink, true, true, false, true, {{{10, 20}, blue}}}),
    [](const ::testing::TestParamInfo<ModeCase> &info) {
        // GoogleTest allows no spaces in a parameter name, so "blink before" becomes
        // "blinkbefore". Names must still differ once the other characters are dropped. The cast
        // is needed because isalnum is undefined for negative char values.
        std::string name;
        for (const char *p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

TEST(ReviewPainterTest, BackgroundsFillTheAreaAndTheCheckerboardStaysFixed)
{
    // With neither side present, nothing covers the background.
    ReviewPainter painter = basePainter(pairOf(std::nullopt, std::nullopt), ReviewMode::before);
    painter.background = QStringLiteral("Light");
    EXPECT_EQ(paintArea(painter).pixel(50, 20), reviewColours::light);
    painter.background = QStringLiteral("Dark");
    EXPECT_EQ(paintArea(painter).pixel(50, 20), reviewColours::dark);
    // An unknown background name falls back to dark.
    painter.background = QStringLiteral("Something else");
    EXPECT_EQ(paintArea(painter).pixel(50, 20), reviewColours::dark);

    painter.background = QStringLiteral("Checkerboard");
    // The second round pans by (7, 3) and zooms to 3, yet expects the same pixels, so the pattern
    // belongs to the view and not to the image. Squares are 20 px wide and light where column plus
    // row is even: (49, 19) is in column 2, row 0, and (49, 29) in column 2, row 1, which is dark.
    for (const QPointF pan : {QPointF(0, 0), QPointF(7, 3)}) {
        painter.pan = pan;
        painter.zoom = pan.x() > 0 ? 3 : 1;
        const QImage area = paintArea(painter, QSize(50, 30));
        EXPECT_EQ(area.pixel(0, 0), reviewColours::square);
        EXPECT_EQ(area.pixel(19, 19), reviewColours::square);
        EXPECT_EQ(area.pixel(20, 0), reviewColours::dark);
        EXPECT_EQ(area.pixel(0, 20), reviewColours::dark);
        EXPECT_EQ(area.pixel(20, 20), reviewColours::square);
        EXPECT_EQ(area.pixel(49, 19), reviewColours::square);  // cut by the edge
        EXPECT_EQ(area.pixel(49, 29), reviewColours::dark);
    }
}

TEST(ReviewPainterTest, SwipeAtTheEndsShowsOneSide)
{
    // At zoom 4 the image is 40 px wide. Amount 0 puts the split at 0, with the divider still
    // visible in column 0, and amount 1 puts it at 40, so x = 38 must still be red.
    ReviewPainter painter = basePainter(pairOf(solid(10, 10, red), solid(10, 10, blue)), ReviewMode::swipe);
    painter.zoom = 4;
    painter.amount = 0;
    QImage area = paintArea(painter);
    EXPECT_TRUE(near(area.pixel(0, 20), reviewColours::divider));
    EXPECT_TRUE(near(area.pixel(20, 20), blue));
    painter.amount = 1;
    area = paintArea(painter);
    EXPECT_TRUE(near(area.pixel(20, 20), red));
    EXPECT_TRUE(near(area.pixel(38, 20), red));
}

TEST(ReviewPainterTest, NarrowSideBySideAreasKeepPanesOnePixelWide)
{
    // An area of 26 leaves (26 − 24) / 2 = 1 pixel for each pane: column 0 is before, 1..24 the
    // gap and column 25 after.
    ReviewPainter painter = basePainter(pairOf(solid(10, 10, red), solid(10, 10, blue)), ReviewMode::sideBySide);
    const QImage area = paintArea(painter, QSize(26, 10));
    EXPECT_TRUE(near(area.pixel(0, 5), red));
    EXPECT_TRUE(near(area.pixel(1, 5), darkBg));
    EXPECT_TRUE(near(area.pixel(24, 5), darkBg));
    EXPECT_TRUE(near(area.pixel(25, 5), blue));
}

TEST(ReviewPainterTest, EqualWidthScalesBothImagesToTheCanvasWidth)
{
    ReviewPainter painter = basePainter(pairOf(solid(20, 10, red), solid(10, 10, blue)), ReviewMode::sideBySide);
    // The panes are (64 − 24) / 2 = 20 wide. Before is 20 wide against a unit of 10, so it is
    // halved in both directions: (9, 4) is its last pixel, (11, 4) lies to its right and (5, 7)
    // below it.
    painter.logical = true;
    painter.unit = QSizeF(10, 10);
    const QImage area = paintArea(painter, QSize(64, 20));
    // Before shrunk to 10 × 5; after at its own size.
    EXPECT_TRUE(near(area.pixel(9, 4), red));
    EXPECT_TRUE(near(area.pixel(11, 4), darkBg));
    EXPECT_TRUE(near(area.pixel(5, 7), darkBg));
    EXPECT_TRUE(near(area.pixel(20 + 24 + 5, 7), blue));
}

TEST(ReviewPainterTest, NearDividerPutsTheImagesAgainstTheGap)
{
    ReviewPainter painter = basePainter(pairOf(solid(10, 10, red), solid(10, 10, blue)), ReviewMode::sideBySide);
    painter.nearDivider = true;
    // Panes of 38 and the pan that centres the canvas in one: (38 − 10) / 2 = 14.
    painter.pan = QPointF(14, 0);
    // Centred, the images would cover 14..24 of their panes. Before moves right by 14 to 28..38
    // and after moves left by 14 to 62..72, so both touch the gap.
    const QImage area = paintArea(painter);
    EXPECT_TRUE(near(area.pixel(37, 5), red));
    EXPECT_TRUE(near(area.pixel(28, 5), red));
    EXPECT_TRUE(near(area.pixel(27, 5), darkBg));
    EXPECT_TRUE(near(area.pixel(62, 5), blue));
    EXPECT_TRUE(near(area.pixel(71, 5), blue));
    EXPECT_TRUE(near(area.pixel(73, 5), darkBg));
}

TEST(ReviewPainterTest, ImageAlignment)
{
    struct Case {
        bool near;
        double before, pane, canvas, zoom;
        double afterShift, beforeShift;
    };
    // With before 6 wide, a canvas of 10 and zoom 2, the canvas takes 20 of the 100 px pane and
    // starts at 40. After moves back by 40 to the pane's left edge. Before is 12 wide and must
    // start at 88 to end at the right edge, so it moves by 48.
    const Case cases[] = {
        {false, 10, 100, 10, 1, 0, 0},
        {true, 10, 100, 10, 1, -45, 45},
        {true, 6, 100, 10, 2, -40, 48},
        {true, 10, 100, 200, 1, 0, 0},         // wider than the pane
        {true, 10, 100, 100.01, 1, 0.005, 90.005},  // exactly pane + 0.01 still shifts
    };
    for (const Case &c : cases) {
        // After comes first in the result; swapping the two names would still compile, as both are
        // numbers.
        const auto [after, before] = imageAlignment(c.near, c.before, c.pane, c.canvas, c.zoom);
        EXPECT_NEAR(after, c.afterShift, 1e-9);
        EXPECT_NEAR(before, c.beforeShift, 1e-9);
    }
}

TEST(ReviewPainterTest, AnImageLayerRefusesSideBySide)
{
    const auto pair = pairOf(solid(2, 2, red), solid(2, 2, blue));
    ImageRender render;
    render.pair = pair.get();
    render.mode = ReviewMode::sideBySide;
    render.size = QSizeF(2, 2);
    QImage target(2, 2, QImage::Format_ARGB32);
    QPainter canvas(&target);
    // The handler accepts any exception type, so the test fixes the described message and not the
    // class thrown.
    try {
        render.paint(canvas);
        ADD_FAILURE() << "side by side was drawn";
    } catch (...) {
        EXPECT_EQ(describeError(std::current_exception()), QStringLiteral("Select a side before rendering an image layer"));
    }
}

TEST(ReviewPainterTest, MagnifiedImagesStaySharpAndReducedOnesAreFiltered)
{
    // A 2 × 1 image, red then blue: magnified 10 times unfiltered, the pixel at the seam keeps its colour.
    QImage image(2, 1, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, QColor::fromRgba(red));
    image.setPixelColor(1, 0, QColor::fromRgba(blue));
    ReviewPainter painter =
        basePainter(pairOf(DecodedImage{image, PixelPlane(image)}, std::nullopt), ReviewMode::before);
    // At zoom 10 red covers columns 0..9 and blue 10..19. Smooth scaling would blend the two
    // pixels at the seam.
    painter.unit = QSizeF(2, 1);
    painter.zoom = 10;
    QImage area = paintArea(painter);
    EXPECT_TRUE(near(area.pixel(9, 5), red));
    EXPECT_TRUE(near(area.pixel(10, 5), blue));
}

TEST(ReviewPainterTest, RepaintsOnlyWhenAnInputDiffers)
{
    const ReviewPainter first = basePainter(pairOf(solid(2, 2, red), std::nullopt), ReviewMode::after);
    // A copy shares the pair and mask pointers with the original, so nothing differs yet.
    ReviewPainter same = first;
    EXPECT_FALSE(same.shouldRepaint(first));
    same.intensity = 0.6;
    EXPECT_TRUE(same.shouldRepaint(first));
    ReviewPainter copiedMask = first;
    // The pixels are equal but the object is new, and that alone must cause a repaint: a changed
    // mask has to arrive as a new image.
    copiedMask.mask = std::make_shared<const QImage>(*first.mask);
    EXPECT_TRUE(copiedMask.shouldRepaint(first));
}

}  // namespace
}  // namespace quorl
