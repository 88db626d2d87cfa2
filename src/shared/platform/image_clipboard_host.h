#pragma once

// The host's "copyImagePng" on Linux: the PNG bytes go onto the system clipboard as they are.

#include "core/platform/channel_value.h"
#include "core/platform/method_codec.h"

#include <QByteArray>

class QClipboard;

namespace quorl {

// Largest PNG file, image side and pixel count the clipboard takes.
inline constexpr qsizetype maxClipboardPngBytes = 67'108'864;
inline constexpr int maxClipboardImageSide = 16'384;
inline constexpr qint64 maxClipboardImagePixels = 16'000'000;

// Whether the bytes are a PNG file the clipboard takes: at most 64 MiB, the PNG signature, an image
// that decodes, at most 16,384 pixels wide and high and at most 16,000,000 pixels in all.
bool isAcceptableClipboardPng(const QByteArray &png);

// The host's answer to "copyImagePng": null once the clipboard holds the PNG data; the errors
// "invalid_png" ("Unable to decode the image PNG") and "clipboard_write" ("The system clipboard
// rejected the image"). The clipboard defaults to the application's.
MethodResponse answerCopyImagePng(const ChannelValue &argument, QClipboard *clipboard = nullptr);

}  // namespace quorl
