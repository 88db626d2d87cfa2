#pragma once

// Strict decoders for stored text: standard Base64 and UTF-8. Bad input throws FormatError with
// a sentence that names what was wrong and where.

#include <QByteArray>
#include <QString>

namespace quorl {

// Standard Base64 (RFC 4648, section 4) with padding, nothing else: no line breaks or spaces, no
// URL-safe letters, a length that is a multiple of 4, padding only at the end and no bits set
// after the last encoded byte.
QByteArray decodeBase64Strict(QByteArrayView text);

// UTF-8 that must be valid throughout: no overlong forms, no surrogates, nothing above U+10FFFF,
// no cut-off sequence. A leading byte order mark is kept as U+FEFF.
QString decodeUtf8Strict(QByteArrayView bytes);

}  // namespace quorl
