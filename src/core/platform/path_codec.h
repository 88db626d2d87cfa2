#pragma once

// File names are bytes. A path that is not valid UTF-8 is kept without loss: each byte that is not
// part of a valid UTF-8 sequence becomes the lone surrogate U+DC00 + byte (U+DC80..U+DCFF), and
// encodes back to that byte. Use these whenever a path goes to or comes from Git or the file system.

#include <QByteArray>
#include <QString>

namespace quorl {

QString decodePath(QByteArrayView bytes);
QByteArray encodePath(QStringView path);

// How many bytes at the start of bytes are ASCII.
qsizetype asciiPrefixLength(QByteArrayView bytes);

// Whether decodePath had to escape a byte to represent this text.
bool hasEscapedBytes(QStringView path);

// The path for a sentence shown to the user: each escaped byte as \xNN, and each control character
// as \n, \r, \t or \xNN, so that no raw byte of a name reaches the screen.
QString printablePath(QStringView path);

}  // namespace quorl
