/*
 * Decodes Base64 and UTF-8 and throws FormatError at the first departure from the strict form.
 * Base64 is checked and decoded group by group in one pass. UTF-8 is validated by hand first,
 * which yields the byte offset for the message, and only then handed to Qt for decoding.
 */
#include "core/storage/encoding.h"

#include "core/state/errors.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The value of a Base64 letter, or -1.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

[[noreturn]] void badBase64(const QString &what)
{
    throw FormatError(u"The data is not valid Base64: "_s + what + u'.');
}

[[noreturn]] void badUtf8(qsizetype offset)
{
    throw FormatError(u"The data is not valid UTF-8 (at byte "_s + QString::number(offset) + u")."_s);
}

}  // namespace

// Each group of 4 letters gives 24 bits. "TWE=" has the values 19, 22, 4 and 0, so group is
// 0x4D6100; with one padding sign, 2 bytes are kept: "Ma". "TWF=" gives 0x4D6140, whose low byte
// is not zero, and is refused. Empty text gives an empty array.
QByteArray decodeBase64Strict(QByteArrayView text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        badBase64(u"its length is not a multiple of 4"_s);
    qsizetype padding = 0;
    if (size > 0 && text[size - 1] == '=')
        padding = (size > 1 && text[size - 2] == '=') ? 2 : 1;
    QByteArray out;
    out.reserve(size / 4 * 3);
    for (qsizetype at = 0; at < size; at += 4) {
        const bool last = at + 4 == size;
        quint32 group = 0;
        for (qsizetype i = 0; i < 4; ++i) {
            const qsizetype offset = at + i;
            const char c = text[offset];
            int value = base64Value(c);
            if (value < 0) {
                // Padding counts as zero bits only in the last 1 or 2 places of the last group. In
                // "A=B=" padding is 1, so the sign at offset 1 is refused.
                if (c == '=' && last && i >= 4 - padding)
                    value = 0;
                else if (c == '=')
                    badBase64(u"unexpected padding at offset "_s + QString::number(offset));
                else
                    badBase64(u"unexpected character at offset "_s + QString::number(offset));
            }
            group = (group << 6) | quint32(value);
        }
        const qsizetype bytes = last ? 3 - padding : 3;
        // Bits below the last encoded byte must be zero, so every byte string has one encoding.
        if (last && padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0)
            badBase64(u"bits are set after the last byte"_s);
        const char decoded[3] = {char(group >> 16), char(group >> 8), char(group)};
        out.append(decoded, bytes);
    }
    return out;
}

// For C3 A9 the lead gives 3 and the next byte adds 0x29, so code is 0xE9, above the minimum 0x80.
// C0 80 gives 0, which is below that minimum and therefore overlong.
QString decodeUtf8Strict(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size;) {
        const unsigned char lead = data[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        qsizetype length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            badUtf8(at);
        }
        for (qsizetype i = 1; i < length; ++i) {
            // The reported offset is that of the byte that should have continued the sequence; for
            // a cut-off sequence it equals the size of the input.
            if (at + i >= size || (data[at + i] & 0xC0) != 0x80)
                badUtf8(at + i);
            code = (code << 6) | (data[at + i] & 0x3F);
        }
        // These faults belong to the sequence as a whole, so the offset is that of its lead byte.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            badUtf8(at);
        at += length;
    }
    // Without ConvertInitialBom the decoder would swallow a leading byte order mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

}  // namespace quorl
