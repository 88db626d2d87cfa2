#pragma once

// Images made in the tests: encoded files of small generated images, a PNG that is only a header,
// a hand-made GIF, and the budget's state checked around every test.

#include "core/git/git_model.h"
#include "core/images/image_budget.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <stdexcept>
#include <zlib.h>

namespace quorl::test {

inline QImage filledImage(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

inline QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        throw std::runtime_error("cannot encode " + std::string(format) + ": " + writer.errorString().toStdString());
    return bytes;
}

inline QByteArray png(const QImage &image) { return encoded(image, "png"); }

// A PNG whose header gives width × height but whose pixel data is one empty chunk: enough for
// every check that reads the header only.
inline QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        const QByteArray body = QByteArray(type, 4) + data;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))),
                              crc.data());
        return out + body + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;  // bits per channel
    header[9] = 6;  // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", {}) + chunk("IEND", {});
}

// A 2 × 1 GIF: a red pixel, then a blue one.
inline QByteArray tinyGif()
{
    return QByteArray("GIF89a\x02\x00\x01\x00\x80\x00\x00"
                      "\xff\x00\x00\x00\x00\xff"
                      "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00"
                      "\x02\x02\x44\x0a\x00"
                      "\x3b",
                      6 + 7 + 6 + 10 + 5 + 1);
}

// An unstaged change of path; a side can be absent (an added or a deleted file).
inline GitChange imageChange(const QString &path, bool beforeAbsent = false, bool afterAbsent = false)
{
    GitChange change;
    change.path = path;
    change.scope = ChangeScope::unstaged;
    change.status = beforeAbsent ? QStringLiteral("A") : afterAbsent ? QStringLiteral("D") : QStringLiteral("M");
    change.beforeRef = QStringLiteral(":");
    change.beforeAbsent = beforeAbsent;
    change.afterAbsent = afterAbsent;
    return change;
}

// Every test starts on an empty budget with the default limit and must leave it empty.
class ImageBudgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageBudget::setLimit(ImageBudget::defaultLimit);
        ASSERT_EQ(ImageBudget::inUse(), 0);
        ImageBudget::resetPeak();
    }
    void TearDown() override
    {
        EXPECT_EQ(ImageBudget::inUse(), 0) << "the test left bytes in the budget";
        ImageBudget::setLimit(ImageBudget::defaultLimit);
    }
};

}  // namespace quorl::test
