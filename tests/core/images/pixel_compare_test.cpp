// The pixel comparison of two planes: counts, mask and bounds.

#include "core/images/pixel_compare.h"

#include "core/state/errors.h"

#include <gtest/gtest.h>

#include <array>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

using Rgba = std::array<quint8, 4>;

// One pixel to overwrite in a plane. The coordinates must lie inside the plane, because plane()
// turns them into a byte offset without a check.
struct Change {
    int x;
    int y;
    Rgba value;
};

// Builds a plane in one colour and then patches single pixels, so a test can name just the pixels
// that differ. When two changes share a position, the later one wins.
PixelPlane plane(int width, int height, Rgba fill = {40, 80, 120, 255}, std::initializer_list<Change> changes = {})
{
    // The buffer may start uninitialised because the fill loop writes all of its pixels before
    // anything reads them. Widening to qsizetype comes first, so the product is not computed in
    // int.
    QByteArray bytes(qsizetype(width) * height * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < qsizetype(width) * height; ++i)
        std::memcpy(bytes.data() + 4 * i, fill.data(), 4);
    // Rows follow each other without padding. In a plane 13 pixels wide, the change at (12, 5)
    // lands at byte (5 * 13 + 12) * 4 = 308.
    for (const Change &change : changes)
        std::memcpy(bytes.data() + (qsizetype(change.y) * width + change.x) * 4, change.value.data(), 4);
    return PixelPlane::fromRgba(width, height, bytes);
}

// Reads one mask pixel as RGBA. Both coordinates must be inside the result's canvas. The bytes
// come as char, which may be signed, so each is cast to quint8 before it is compared with values
// such as 255.
Rgba maskAt(const PixelResult &result, int x, int y)
{
    const QByteArrayView mask = result.mask.bytes();
    const qsizetype at = (qsizetype(y) * result.width + x) * 4;
    return {quint8(mask[at]), quint8(mask[at + 1]), quint8(mask[at + 2]), quint8(mask[at + 3])};
}

const Rgba painted{255, 82, 158, 255};
const Rgba clear{0, 0, 0, 0};

// Every mask pixel is painted exactly where changedAt says.
void expectMask(const PixelResult &result, const std::function<bool(int, int)> &changedAt)
{
    // The size check has to come first, since maskAt() indexes without bounds checks. A failed
    // ASSERT here ends just this helper, and the calling test goes on.
    ASSERT_EQ(result.mask.bytes().size(), qsizetype(result.width) * result.height * 4);
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x)
            ASSERT_EQ(maskAt(result, x, y), changedAt(x, y) ? painted : clear) << "at " << x << ',' << y;
}

// One comparison with its expected outcome. An empty before or after stands for a side that does
// not exist, and empty bounds mean that no pixel changed.
struct CompareCase {
    const char *name;
    std::optional<PixelPlane> before;
    std::optional<PixelPlane> after;
    int tolerance;
    QSize canvas;
    qint64 changed;
    qint64 compared;
    std::optional<QRect> bounds;
};

class PixelComparison : public ::testing::TestWithParam<CompareCase> {};

// Checks the reported numbers against each other as well as against the table: the painted mask
// pixels are counted independently and must equal the changed count.
TEST_P(PixelComparison, CountsAndBounds)
{
    const CompareCase &c = GetParam();
    const PixelResult result = comparePixels(c.before, c.after, c.tolerance);
    EXPECT_EQ(QSize(result.width, result.height), c.canvas);
    EXPECT_EQ(result.changed, c.changed);
    EXPECT_EQ(result.compared, c.compared);
    EXPECT_EQ(result.bounds, c.bounds);
    qint64 paintedPixels = 0;
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x)
            paintedPixels += maskAt(result, x, y) == painted;
    EXPECT_EQ(paintedPixels, c.changed);
}

// Tolerance is the largest channel difference still taken as equal: green 80 against 83 counts as
// changed at 2 but not at 3. Bounds enclose the changed pixels inclusively, so changes at (4, 1)
// and (12, 5) give columns 4 to 12 and rows 1 to 5, which is QRect(4, 1, 9, 5). GoogleTest
// requires the case names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelComparison,
    ::testing::Values(
        CompareCase{"Identical", plane(4, 3), plane(4, 3), 0, {4, 3}, 0, 12, std::nullopt},
        CompareCase{"AddedFile", std::nullopt, plane(10, 10), 0, {10, 10}, 100, 100, QRect(0, 0, 10, 10)},
        CompareCase{"DeletedFile", plane(3, 2), std::nullopt, 0, {3, 2}, 6, 6, QRect(0, 0, 3, 2)},
        CompareCase{"NeitherSide", std::nullopt, std::nullopt, 0, {0, 0}, 0, 0, std::nullopt},
        CompareCase{"GreenByThreeAtTolerance2", plane(2, 2), plane(2, 2, {40, 80, 120, 255}, {{1, 1, {40, 83, 120, 255}}}),
                    2, {2, 2}, 1, 4, QRect(1, 1, 1, 1)},
        CompareCase{"GreenByThreeAtTolerance3", plane(2, 2), plane(2, 2, {40, 80, 120, 255}, {{1, 1, {40, 83, 120, 255}}}),
                    3, {2, 2}, 0, 4, std::nullopt},
        CompareCase{"TransparentInBothButAnotherColour", plane(1, 1, {0, 0, 0, 0}), plane(1, 1, {9, 0, 0, 0}), 0,
                    {1, 1}, 1, 1, QRect(0, 0, 1, 1)},
        CompareCase{"Tolerance255ChangesNothingInsideBoth", plane(3, 1, {0, 0, 0, 0}), plane(3, 1, {255, 255, 255, 255}),
                    255, {3, 1}, 0, 3, std::nullopt},
        CompareCase{"BoundsAcrossVectorAndTailPixels",
                    plane(13, 8), plane(13, 8, {40, 80, 120, 255}, {{4, 1, {0, 80, 120, 255}}, {12, 5, {40, 80, 121, 255}}}),
                    0, {13, 8}, 2, 104, QRect(4, 1, 9, 5)},
        CompareCase{"CornersOfAnImageOfSeveralBands",
                    plane(700, 400),
                    plane(700, 400, {40, 80, 120, 255}, {{0, 0, {40, 80, 120, 254}}, {699, 399, {41, 80, 120, 255}}}),
                    0, {700, 400}, 2, 280'000, QRect(0, 0, 700, 400)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PixelComparisonSizes, DifferentSizesMeetAtTheTopLeftCorner)
{
    // Equal where they overlap: the after image alone holds columns 10 to 19 of rows 0 to 4, the
    // before image alone columns 0 to 9 of rows 5 to 9, and neither the rest.
    const PixelResult result = comparePixels(plane(10, 10), plane(20, 5), 0);
    EXPECT_EQ(QSize(result.width, result.height), QSize(20, 10));
    EXPECT_EQ(result.changed, 100);
    // The overlap of 10 by 5 gives 50 pixels and each image adds 50 of its own, hence 150. The
    // other 50 pixels of the 20 by 10 canvas belong to neither image and are not counted.
    EXPECT_EQ(result.compared, 150);
    EXPECT_EQ(result.bounds, QRect(0, 0, 20, 10));
    expectMask(result, [](int x, int y) { return (x >= 10 && y < 5) || (x < 10 && y >= 5); });
}

TEST(PixelComparisonSizes, CanvasBeyondTheLimitsRefused)
{
    // The first pair is one pixel too wide. In the second both images are small, but their shared
    // canvas is 4,001 by 4,000, or 16,004,000 pixels, so the limit must apply to the canvas and
    // not to each image.
    for (const auto &[before, after] :
         {std::pair{plane(16'385, 1), plane(1, 1)}, std::pair{plane(4'001, 1), plane(1, 4'000)}}) {
        try {
            comparePixels(before, after, 0);
            // Without this line a comparison that throws nothing would let the test pass.
            ADD_FAILURE() << "compared";
        } catch (const StateError &error) {
            EXPECT_EQ(error.message, u"Comparison exceeds 16 million pixels or 16,384 pixels per side."_s);
        }
    }
}

TEST(MaskImage, SharesTheMaskAndOutlivesTheResult)
{
    // Declared outside the inner scope so that it is still there once the result has been
    // destroyed. The pixel checks below then read bytes that the image itself must keep alive.
    QImage image;
    {
        const PixelResult result = comparePixels(plane(3, 2), plane(3, 2, {40, 80, 120, 255}, {{2, 1, {0, 0, 0, 0}}}), 0);
        image = maskImage(result);
        // Equal addresses prove that the mask was not copied. constBits() is needed because bits()
        // may detach the image and return another buffer.
        EXPECT_EQ(image.constBits(), reinterpret_cast<const uchar *>(result.mask.bytes().data()));
    }
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(image.pixelColor(2, 1), QColor(255, 82, 158, 255));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(maskImage(comparePixels(std::nullopt, std::nullopt, 0)).isNull());
}

}  // namespace
