#pragma once

// The PNG file of an image filled with one colour, for tests that hand images around as bytes.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace quorl::test {

inline QByteArray filledPng(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace quorl::test
