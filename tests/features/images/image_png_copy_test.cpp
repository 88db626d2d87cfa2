// The PNG copy of a comparison: one side exactly as decoded, composites drawn at original pixels,
// the refusals, the pair kept alive until the copy is disposed, and the composite's share of the
// image budget.

#include "features/images/presentation/image_png_copy.h"

#include "core/images/image_budget.h"
#include "core/images/pixel_compare.h"
#include "core/state/describe_error.h"
#include "features/images/presentation/review_painter.h"

#include "support/run_task.h"

#include "test_images.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace Qt::StringLiterals;

// A PNG reader may hand back another pixel format, and QImage equality between formats is not a
// plain byte comparison, so both sides are brought to RGBA8888. A failed read gives a null image,
// which then differs from the expected one and fails the check.
QImage decoded(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read().convertToFormat(QImage::Format_RGBA8888);
}

// The sentence the task fails with, as the user reads it.
template<typename T>
QString sentenceOf(QCoro::Task<T> task)
{
    // A task that does not fail yields "succeeded", which matches none of the expected sentences.
    // The exception is described inside the handler because std::current_exception() is null once
    // the handler has ended.
    try {
        runTask(std::move(task));
        return u"succeeded"_s;
    } catch (...) {
        return describeError(std::current_exception());
    }
}

// An absent side is passed on as nullopt, so pairs of added or deleted files work as well.
QImage maskOf(const ImagePair &pair)
{
    const PixelResult result = comparePixels(pair.before() ? std::optional(pair.before()->plane) : std::nullopt,
                                             pair.after() ? std::optional(pair.after()->plane) : std::nullopt, 0);
    return maskImage(result);
}

TEST(ImagePngCopy, OneSideIsTheDecodedImageUnchanged)
{
    // Translucent pixels keep their straight colour values.
    DecodedImage after = solid(7, 5, 0x80336699, QRect(1, 1, 2, 2));
    auto pair = pairOf(solid(7, 5, 0xFF000000), after);
    ImagePngCopy::Options options;
    options.mode = ReviewMode::after;
    ImagePngCopy copy(pair, options);
    // The comparison is exact, so a detour through premultiplied colour would show: at alpha 0x80
    // a red of 51 becomes 26 and comes back as 52.
    EXPECT_EQ(decoded(runTask(copy.encode())), after.image);
    options.mode = ReviewMode::before;
    ImagePngCopy before(pair, options);
    EXPECT_EQ(decoded(runTask(before.encode())), pair->before()->image);
    copy.dispose();
    before.dispose();
    pair->dispose();
}

TEST(ImagePngCopy, TheHighlightedAfterImageHasTheMaskAtTheIntensity)
{
    auto pair = pairOf(solid(8, 6, 0xFF204060), solid(8, 6, 0xFF204060, QRect(2, 2, 3, 1)));
    ImagePngCopy::Options options;
    options.mode = ReviewMode::after;
    options.composite = true;
    options.highlight = true;
    options.intensity = 0.5;
    // The copy draws the mask it is given in the options, so the comparison has to run before the
    // copy is made.
    options.mask = maskOf(*pair);
    ImagePngCopy copy(pair, options);
    const QImage image = decoded(runTask(copy.encode()));
    ASSERT_EQ(image.size(), QSize(8, 6));
    // Unchanged pixels are the after image's; changed ones white mixed half with the mask colour.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x20, 0x40, 0x60));
    // The changed rectangle spans x 2 to 4 on row 2, so (3, 2) lies inside it. Half of 255 + 82 is
    // 168.5 and half of 255 + 158 is 206.5, hence the allowance of 1 for rounding.
    const QColor marked = image.pixelColor(3, 2);
    EXPECT_NEAR(marked.red(), (255 + 255) / 2, 1);
    EXPECT_NEAR(marked.green(), (255 + 82) / 2, 1);
    EXPECT_NEAR(marked.blue(), (255 + 158) / 2, 1);
    EXPECT_EQ(marked.alpha(), 255);
    // Drawn as the canvas draws it.
    EXPECT_EQ(image, ImagePngCopy::renderComposite(*pair, options));
    pair->dispose();
}

TEST(ImagePngCopy, SwipeOfAnAddedFileDrawsTheAfterSideAndTheDivider)
{
    auto pair = pairOf(std::nullopt, solid(20, 4, 0xFF00FF00));
    ImagePngCopy::Options options;
    options.mode = ReviewMode::swipe;
    options.composite = true;
    options.amount = 0.5;
    options.dividerWidth = 2;
    ImagePngCopy copy(pair, options);
    const QImage image = decoded(runTask(copy.encode()));
    ASSERT_EQ(image.size(), QSize(20, 4));
    EXPECT_EQ(image.pixelColor(2, 1).alpha(), 0);                   // left of the split: nothing
    EXPECT_EQ(image.pixelColor(17, 1), QColor(0, 255, 0));         // right of it: the after image
    const QColor divider = QColor::fromRgba(reviewColours::divider);
    // The split falls at 0.5 × 20 = 10. Accepting either neighbouring column leaves the rounding
    // of the divider's edges open.
    EXPECT_TRUE(image.pixelColor(9, 1) == divider || image.pixelColor(10, 1) == divider);
    pair->dispose();
}

TEST(ImagePngCopy, Refusals)
{
    auto added = pairOf(std::nullopt, solid(4, 4, 0xFF000000));
    ImagePngCopy::Options before;
    before.mode = ReviewMode::before;
    // Constructing a copy of an absent side succeeds; only encoding it is refused.
    ImagePngCopy missing(added, before);
    EXPECT_EQ(sentenceOf(missing.encode()), u"Image is no longer available"_s);

    ImagePngCopy::Options composite;
    composite.mode = ReviewMode::overlay;
    composite.composite = true;
    auto empty = pairOf(std::nullopt, std::nullopt);
    ImagePngCopy nothing(empty, composite);
    EXPECT_EQ(sentenceOf(nothing.encode()), u"Comparison exceeds the image export limits"_s);

    // Disposal is checked ahead of the absent side: the same copy now fails with a different
    // sentence.
    missing.dispose();
    EXPECT_EQ(sentenceOf(missing.encode()), u"The image capture is disposed"_s);

    added->dispose();
    empty->dispose();
    nothing.dispose();
    // The copy of this pair was disposed above, so the owner's dispose was the last one needed. A
    // new copy can no longer take hold of the pair.
    EXPECT_TRUE(added->isDisposed());
    EXPECT_THROW(ImagePngCopy(added, before), StateError);
}

TEST(ImagePngCopy, APairDisposedByItsOwnerStaysUntilTheCopyIsDisposed)
{
    auto pair = pairOf(solid(4, 4, 0xFF112233), solid(4, 4, 0xFF445566));
    ImagePngCopy::Options options;
    options.mode = ReviewMode::after;
    ImagePngCopy copy(pair, options);
    // The copy has its own hold on the pair, so the owner's dispose does not free the pixels and
    // encoding still works afterwards.
    pair->dispose();
    EXPECT_FALSE(pair->isDisposed());
    EXPECT_EQ(decoded(runTask(copy.encode())).pixelColor(0, 0), QColor(0x44, 0x55, 0x66));
    copy.dispose();
    EXPECT_TRUE(pair->isDisposed());
    // A second dispose releases nothing more.
    copy.dispose();
    EXPECT_TRUE(pair->isDisposed());
}

TEST(ImagePngCopy, ACompositeReservesItsRasterWhileItIsDrawn)
{
    auto pair = pairOf(solid(300, 200, 0xFF000000), solid(300, 200, 0xFF0000FF));
    ImagePngCopy::Options options;
    options.mode = ReviewMode::overlay;
    options.composite = true;
    ImagePngCopy copy(pair, options);
    // Read once the pair and the copy exist, so that their share cancels out and the difference is
    // the raster alone: 300 × 200 × 4 = 240,000 bytes.
    const qint64 inUse = ImageBudget::inUse();
    ImageBudget::resetPeak();
    runTask(copy.encode());
    EXPECT_EQ(ImageBudget::peak() - inUse, 300 * 200 * 4);
    EXPECT_EQ(ImageBudget::inUse(), inUse);

    // A raster that does not fit is refused with the budget's sentence, before it exists.
    const qint64 limit = ImageBudget::limit();
    // Leaves 239,999 bytes free, one short of the raster.
    ImageBudget::setLimit(inUse + 300 * 200 * 4 - 1);
    EXPECT_TRUE(sentenceOf(copy.encode()).contains(u"budget"_s));
    // A refused reservation leaves nothing counted.
    EXPECT_EQ(ImageBudget::inUse(), inUse);
    // The limit is shared by the whole process, so it is put back for later tests. The checks
    // above are EXPECTs, which let a failing run still get here.
    ImageBudget::setLimit(limit);
    copy.dispose();
    pair->dispose();
}

}  // namespace
}  // namespace quorl
