// Reading one version: the LFS pointer test, the header limits, and decoding each format into
// straight RGBA.

#include "core/images/image_decoding.h"

#include "core/git/git_failure.h"
#include "core/state/errors.h"

#include "image_fixtures.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Both limits share this one sentence, so a test that expects it cannot tell from the text which
// of the two was broken.
const QString tooLarge = u"Image exceeds 16 million pixels or 16,384 pixels per side."_s;

// Turns each outcome into a string so that a test can compare it in one line. Messages of Failure
// come back bare, those of FormatError get the prefix "format: ", and an exception of another type
// escapes and fails the test.
QString refusalOf(const QByteArray &bytes, const QString &name)
{
    try {
        // The header comes first because decodeImage() takes it as input. Either call may refuse,
        // and the caller sees only the message.
        const ImageHeader header = readImageHeader(bytes, name);
        decodeImage(bytes, header);
        return u"decodes"_s;
    } catch (const Failure &failure) {
        return failure.message;
    } catch (const FormatError &error) {
        return u"format: "_s + error.message;
    }
}

DecodedImage decoded(const QByteArray &bytes, const QString &name)
{
    // Catches nothing, so a refusal ends the calling test with the exception.
    return decodeImage(bytes, readImageHeader(bytes, name));
}

// The straight RGBA of the plane's pixel at x, y.
std::array<int, 4> pixelAt(const DecodedImage &image, int x, int y)
{
    const QByteArrayView rgba = image.plane.rgba();
    // Rows follow each other without padding, four bytes to a pixel. In a plane 3 wide, pixel (2,
    // 1) starts at (1 * 3 + 2) * 4 = 20. The offset is computed as qsizetype so that it cannot
    // overflow int, and x and y must lie inside the plane because nothing here checks them.
    const qsizetype at = (qsizetype(y) * image.plane.width + x) * 4;
    // The view yields char, which can be signed. Without the cast to quint8 a channel of 200 could
    // read as -56.
    return {quint8(rgba[at]), quint8(rgba[at + 1]), quint8(rgba[at + 2]), quint8(rgba[at + 3])};
}

TEST(LfsPointer, RecognisedByItsFirstLineAndRefused)
{
    const QByteArray pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:4d7a\nsize 12345\n";
    EXPECT_TRUE(isLfsPointer(pointer));
    // The version line has to match in full, so another version number is not taken for a pointer.
    EXPECT_FALSE(isLfsPointer("version https://git-lfs.github.com/spec/v2\n"));
    // The line must stand at the start of the file. Further in, after 200 spaces here, it does not
    // count.
    EXPECT_FALSE(isLfsPointer(QByteArray(200, ' ') + pointer));
    // Whatever the name says, before any decoder runs.
    for (const QString &name : {u"a.png"_s, u"a.svg"_s})
        EXPECT_EQ(refusalOf(pointer, name),
                  u"This version is a Git LFS pointer. Fetch its contents with your Git LFS workflow; quorl does not "
                  "download LFS automatically."_s);
}

TEST(ImageLimits, CheckedFromTheHeaderAlone)
{
    struct Case {
        quint32 width;
        quint32 height;
        bool passes;
    };
    // The limits are inclusive. 16,384 x 976 is 15,990,784 pixels and passes, as does 4,000 x
    // 4,000 with exactly 16,000,000, while one more row makes 16,004,000 and is refused. 16,385 x
    // 1 holds few pixels and fails on its side alone.
    for (const Case c : {Case{16'384, 976, true}, Case{16'385, 1, false}, Case{1, 16'385, false},
                         Case{4'000, 4'000, true}, Case{4'000, 4'001, false}}) {
        const QString size = QString::number(c.width) + u'x' + QString::number(c.height);
        try {
            // The file has no pixel data, so a size can only pass here if the check needs nothing
            // beyond the header.
            const ImageHeader header = readImageHeader(pngHeaderOnly(c.width, c.height), u"a.png"_s);
            EXPECT_TRUE(c.passes) << size.toStdString();
            EXPECT_EQ(header.size, QSize(int(c.width), int(c.height)));
        } catch (const GitFailure &failure) {
            // Reached only when the header was refused, so a case that should pass fails here,
            // just as line by line the opposite case fails inside the try block.
            EXPECT_FALSE(c.passes) << size.toStdString();
            EXPECT_EQ(failure.message, tooLarge);
        }
    }
}

TEST(ImageLimits, CanvasOfTheLargerWidthByTheLargerHeight)
{
    // The larger width and the larger height give 4,000 x 4,000, exactly the limit.
    EXPECT_NO_THROW(checkCanvas(QSize(4'000, 2'000), QSize(2'000, 4'000)));
    // An absent side adds nothing, so the canvas is the size of the other image.
    EXPECT_NO_THROW(checkCanvas(std::nullopt, QSize(4'000, 4'000)));
    try {
        // Each image has about 8 million pixels and would pass alone, but the canvas is 4,001 x
        // 4,000 = 16,004,000.
        checkCanvas(QSize(4'001, 2'000), QSize(2'000, 4'000));
        ADD_FAILURE() << "a canvas of 16,004,000 pixels passed";
    } catch (const GitFailure &failure) {
        EXPECT_EQ(failure.message, u"Combined comparison area exceeds 16 million pixels."_s);
    }
}

TEST(RasterDecoding, EveryFormatToStraightRgbaAtFullSize)
{
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(qRgba(200, 100, 50, 255));
    // One odd pixel in the last column of the last row of a non-square image shows up swapped axes
    // or a wrong row length.
    source.setPixel(2, 1, qRgba(10, 20, 30, 255));
    struct Case {
        const char *format;
        QByteArray bytes;
        int slack;  // lossy formats
    };
    for (const Case &c : {Case{"png", png(source), 0}, Case{"bmp", encoded(source, "bmp"), 0},
                          Case{"webp", encoded(source, "webp", 100), 0}, Case{"jpeg", encoded(source, "jpeg", 100), 24}}) {
        SCOPED_TRACE(c.format);
        // The name says PNG for every case, so the format asserted next can only come from the
        // bytes.
        const ImageHeader header = readImageHeader(c.bytes, u"picture.png"_s);
        EXPECT_EQ(header.format, QByteArray(c.format));
        const DecodedImage image = decodeImage(c.bytes, header);
        // Must stop the test on a mismatch, since pixelAt() below reads at fixed positions without
        // a bounds check.
        ASSERT_EQ(image.size(), QSize(3, 2));
        EXPECT_EQ(image.plane.byteCount(), 3 * 2 * 4);
        EXPECT_EQ(image.image.format(), QImage::Format_RGBA8888);
        // Equal addresses prove that the pixels exist once. constBits() is needed for this,
        // because bits() could detach the image and return a fresh copy.
        EXPECT_EQ(image.image.constBits(), reinterpret_cast<const uchar *>(image.plane.rgba().data()))
            << "the image and its plane share their pixels";
        const auto corner = pixelAt(image, 2, 1);
        const auto first = pixelAt(image, 0, 0);
        EXPECT_NEAR(first[0], 200, c.slack);
        EXPECT_NEAR(first[1], 100, c.slack);
        EXPECT_NEAR(first[2], 50, c.slack);
        EXPECT_EQ(first[3], 255);
        // JPEG spreads a single odd pixel over its neighbours, so the corner is compared only
        // where the case allows no deviation.
        if (c.slack == 0) {
            EXPECT_EQ(corner, (std::array<int, 4>{10, 20, 30, 255}));
        }
    }
}

TEST(RasterDecoding, TranslucentAndTransparentPixelsKeepTheirColours)
{
    QImage source(2, 1, QImage::Format_ARGB32);
    // Premultiplied storage on the way would show here: 200 at alpha 128 is stored as 100 and
    // comes back as 199.
    source.setPixel(0, 0, qRgba(200, 100, 50, 128));
    // At alpha 0 premultiplying would wipe out the colour altogether, so 10, 20, 30 must survive
    // next to an alpha of 0.
    source.setPixel(1, 0, qRgba(10, 20, 30, 0));
    const DecodedImage image = decoded(png(source), u"a.png"_s);
    EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{200, 100, 50, 128}));
    EXPECT_EQ(pixelAt(image, 1, 0), (std::array<int, 4>{10, 20, 30, 0}));
}

TEST(RasterDecoding, GifGivesItsFirstFrame)
{
    const DecodedImage image = decoded(tinyGif(), u"a.gif"_s);
    ASSERT_EQ(image.size(), QSize(2, 1));
    // The palette colours arrive as full RGBA, with an alpha of 255.
    EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 1, 0), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(RasterDecoding, FormatsJudgedByContentAndLimitedToFive)
{
    const QString unsupported = u"Unsupported image format. Image review shows PNG, JPEG, WebP, GIF, BMP and SVG files."_s;
    const QByteArray svgText = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"/>";
    // A PNG under a JPEG name still decodes; an SVG under a PNG name never reaches a decoder.
    EXPECT_EQ(refusalOf(png(filledImage(2, 2, qRgb(1, 2, 3))), u"a.jpg"_s), u"decodes"_s);
    // Only the ending of the name leads to the SVG path, so SVG text called a.png is judged as a
    // raster file and refused.
    EXPECT_EQ(refusalOf(svgText, u"a.png"_s), unsupported);
    // Encoding TIFF needs Qt's plugin for it. Where that is absent, encoded() throws and the test
    // fails before it reaches the refusal.
    EXPECT_EQ(refusalOf(encoded(filledImage(2, 2, qRgb(1, 2, 3)), "tiff"), u"a.png"_s), unsupported);
    EXPECT_EQ(refusalOf("plain text", u"a.png"_s), unsupported);
    EXPECT_EQ(refusalOf({}, u"a.png"_s), unsupported);
    // The ".svg" ending decides in any letter case: PNG bytes are no SVG.
    EXPECT_TRUE(refusalOf(png(filledImage(2, 2, qRgb(1, 2, 3))), u"A.SVG"_s).startsWith(u"format: "_s));
}

TEST(RasterDecoding, BrokenPixelDataIsTheDecodersError)
{
    QByteArray cut = png(filledImage(64, 64, qRgb(1, 2, 3)));
    // The header chunk stands at the front and survives the cut, so the header is read without
    // error and the refusal comes from decoding.
    cut.truncate(cut.size() / 2);
    // Only the start is compared, because the rest of the sentence is the decoder's own wording.
    EXPECT_TRUE(refusalOf(cut, u"a.png"_s).startsWith(u"The image could not be decoded: "_s));
    // A header that promises pixels the file does not hold.
    EXPECT_TRUE(refusalOf(pngHeaderOnly(8, 8), u"a.png"_s).startsWith(u"The image could not be decoded: "_s));
}

TEST(SvgDecoding, RendersAtItsIntrinsicSizeToStraightRgba)
{
    const QByteArray text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3.2\" height=\"2\">"
                            "<rect width=\"3.2\" height=\"2\" fill=\"#ff0000\" fill-opacity=\"0.5\"/></svg>";
    const DecodedImage image = decoded(text, u"icon.svg"_s);
    ASSERT_EQ(image.size(), QSize(4, 2)) << "the intrinsic width rounds up";
    // Drawn at its own size from the top left corner: the last column is covered a fifth.
    const auto pixel = pixelAt(image, 0, 0);
    // Red stays 255 at half opacity, which shows straight alpha. Premultiplied it would be about
    // 128.
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_NEAR(pixel[3], 128, 1);
    // The shape ends at 3.2, so column 3 is covered by 0.2, and 0.2 * 0.5 * 255 gives about 26.
    // Stretching the drawing to the rounded width of 4 would give 128 here instead.
    EXPECT_NEAR(pixelAt(image, 3, 1)[3], 26, 2);
}

TEST(SvgDecoding, ViewBoxGivesTheSizeWithoutWidthAndHeight)
{
    const QByteArray text = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 6 3\"><rect width=\"6\" "
                            "height=\"3\"/></svg>";
    EXPECT_EQ(decoded(text, u"a.svg"_s).size(), QSize(6, 3));
    // With neither a size nor a viewBox the result is empty, and an empty image is refused with
    // the same sentence as one that is too large.
    EXPECT_EQ(refusalOf("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", u"a.svg"_s), tooLarge) << "0 x 0";
    EXPECT_EQ(refusalOf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16385\" height=\"1\"/>", u"a.svg"_s),
              tooLarge);
}

TEST(SvgDecoding, ClipPathsAndMasksApply)
{
    const QByteArray text =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"2\"><defs>"
        "<clipPath id=\"left\"><rect width=\"2\" height=\"2\"/></clipPath>"
        "<mask id=\"top\"><rect width=\"4\" height=\"1\" fill=\"#ffffff\"/></mask></defs>"
        "<rect width=\"4\" height=\"2\" fill=\"#0000ff\" clip-path=\"url(#left)\" mask=\"url(#top)\"/></svg>";
    // The clip keeps columns 0 and 1 and the mask keeps row 0, so of the eight pixels only (0, 0)
    // and (1, 0) are painted. The three checks take one painted pixel, one lost to the clip alone
    // and one lost to the mask alone.
    const DecodedImage image = decoded(text, u"a.svg"_s);
    EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(image, 3, 0)[3], 0) << "clipped";
    EXPECT_EQ(pixelAt(image, 0, 1)[3], 0) << "masked";
}

TEST(Fingerprint, DigestsOfBothSidesOrAbsent)
{
    const QString empty = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
    // An empty file is present and gets a digest like any other. Only a null side is written as
    // "absent".
    EXPECT_EQ(pairFingerprint(std::nullopt, QByteArray()), u"absent:"_s + empty);
    EXPECT_EQ(pairFingerprint(QByteArray(), std::nullopt), empty + u":absent"_s);
    // The order of the sides counts, so swapping before and after gives another fingerprint.
    EXPECT_NE(pairFingerprint(QByteArray("a"), QByteArray("b")), pairFingerprint(QByteArray("b"), QByteArray("a")));
}

}  // namespace
