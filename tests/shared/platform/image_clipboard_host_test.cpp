/*
 * Checks which PNG bytes may go on the clipboard and that accepted bytes arrive there unchanged.
 * The tests climb from the acceptance check, through the method that answers a copy request, to
 * ImageClipboard calling that method by way of a scripted host. The clipboard is shared by the
 * whole application, so each clipboard test first puts known content there and then checks that
 * refusals leave it alone.
 */
#include "shared/platform/image_clipboard_host.h"

#include "core/platform/platform_services.h"
#include "core/platform/scripted_host.h"
#include "support/qt_printers.h"

#include "support/run_task.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::runTask;

namespace {

QByteArray encode(const QImage &image, const char *format = "png")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A one-bit image: large sizes stay cheap to make and to decode.
QByteArray pngOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    return encode(image);
}

QByteArray smallPng()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 200));
    return encode(image);
}

TEST(ImageClipboardHostTest, WhichPngFilesAreTaken)
{
    const QByteArray small = smallPng();
    // A small image padded after its end chunk: one byte over the limit, and (sharing the same
    // memory) exactly at it.
    QByteArray overLimit(maxClipboardPngBytes + 1, '\0');
    // The image ends at its end chunk, so the zeros behind it change the byte count and nothing
    // else.
    std::memcpy(overLimit.data(), small.constData(), static_cast<size_t>(small.size()));
    // fromRawData() does not copy: overLimit must outlive this array and stay unmodified.
    const QByteArray exactLimit = QByteArray::fromRawData(overLimit.constData(), maxClipboardPngBytes);
    QImage colour(8, 8, QImage::Format_RGB32);
    colour.fill(Qt::red);

    struct Case {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // Each size case breaks one limit only. 16384 x 976 is 15,990,784 pixels and fits within
    // 16,000,000, while 16384 x 977 is 16,007,168 and does not. 16385 x 1 has few pixels, so only
    // the limit on a side can refuse it.
    const QList<Case> cases{
        {"a small image", small, true},
        {"16384 x 976", pngOfSize(16'384, 976), true},
        {"16,000,000 pixels exactly", pngOfSize(4'000, 4'000), true},
        {"16384 x 977 is too many pixels", pngOfSize(16'384, 977), false},
        {"16385 x 1 is too wide", pngOfSize(16'385, 1), false},
        {"1 x 16385 is too high", pngOfSize(1, 16'385), false},
        {"64 MiB exactly", exactLimit, true},
        {"one byte more", overLimit, false},
        {"a JPEG file", encode(colour, "jpg"), false},
        {"the signature alone", QByteArray("\x89PNG\r\n\x1a\n", 8), false},
        {"a cut-off file", small.left(small.size() / 2), false},
        {"nothing", QByteArray(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAcceptableClipboardPng(c.bytes), c.accepted);
    }
}

TEST(ImageClipboardHostTest, PutsTheBytesOnTheClipboardAsTheyCame)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before"_s);

    const MethodResponse refused = answerCopyImagePng(QByteArray("not a png"));
    EXPECT_EQ(refused, MethodResponse::error(u"invalid_png"_s, u"Unable to decode the image PNG"_s));
    // An argument of the wrong type gets the same error as bytes that do not decode.
    EXPECT_EQ(answerCopyImagePng(u"text is not bytes"_s), refused);
    EXPECT_EQ(clipboard->text(), u"before"_s);  // untouched by a refusal

    const QByteArray png = smallPng();
    EXPECT_EQ(answerCopyImagePng(png), MethodResponse::success());
    ASSERT_TRUE(clipboard->mimeData());
    // Comparing bytes rather than pixels would expose an image that was decoded and encoded again
    // on the way.
    EXPECT_EQ(clipboard->mimeData()->data(u"image/png"_s), png);
}

TEST(ImageClipboardHostTest, TheAppsWritePngThroughTheHost)
{
    quorl::test::ScriptedHost host;
    // The scripted host answers with the real function, so the call, its argument and its error
    // all pass through the method channel.
    host.answer(u"copyImagePng"_s, [](const MethodCall &call) { return answerCopyImagePng(call.arguments); });

    const QByteArray png = smallPng();
    runTask(ImageClipboard().writePng(png));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(u"image/png"_s), png);

    // The first is no PNG at all; the second is a valid PNG that is one pixel too wide. Both must
    // end in the same message.
    for (const QByteArray &bad : {QByteArray("GIF89a"), pngOfSize(16'385, 1)}) {
        try {
            runTask(ImageClipboard().writePng(bad));
            ADD_FAILURE() << "not refused";
        } catch (const StateError &error) {
            // The text after the colon is the host's own error message, carried over into the
            // StateError.
            EXPECT_EQ(error.message, u"Unable to copy image to the system clipboard: Unable to decode the image PNG"_s);
        }
    }
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(u"image/png"_s), png);
}

}  // namespace
