// Targets of the pure codecs: paths, strict Base64 and UTF-8, and the method channel's codec.

#include "targets/fuzz_targets.h"

#include "core/platform/method_codec.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/encoding.h"


namespace quorl::fuzz {

namespace {

std::string utf16Quoted(QStringView text)
{
    std::string out;
    for (QChar c : text) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04x ", unsigned(c.unicode()));
        out += unit;
    }
    return out;
}

// Whether the bytes are valid UTF-8, read by the table of well-formed sequences (RFC 3629): no
// overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool validUtf8(QByteArrayView bytes)
{
    const auto at = [&](qsizetype i) { return i < bytes.size() ? quint8(bytes[i]) : 0x100; };
    const auto in = [](int byte, int low, int high) { return byte >= low && byte <= high; };
    for (qsizetype i = 0; i < bytes.size();) {
        const int b0 = at(i);
        if (b0 < 0x80) {
            i += 1;
        } else if (in(b0, 0xC2, 0xDF) && in(at(i + 1), 0x80, 0xBF)) {
            i += 2;
        } else if ((b0 == 0xE0 && in(at(i + 1), 0xA0, 0xBF)) || (in(b0, 0xE1, 0xEC) && in(at(i + 1), 0x80, 0xBF))
                   || (b0 == 0xED && in(at(i + 1), 0x80, 0x9F)) || (in(b0, 0xEE, 0xEF) && in(at(i + 1), 0x80, 0xBF))) {
            if (!in(at(i + 2), 0x80, 0xBF))
                return false;
            i += 3;
        } else if ((b0 == 0xF0 && in(at(i + 1), 0x90, 0xBF)) || (in(b0, 0xF1, 0xF3) && in(at(i + 1), 0x80, 0xBF))
                   || (b0 == 0xF4 && in(at(i + 1), 0x80, 0x8F))) {
            if (!in(at(i + 2), 0x80, 0xBF) || !in(at(i + 3), 0x80, 0xBF))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {
void checkBase64(QByteArrayView input);
void checkUtf8(QByteArrayView input);
}  // namespace

void fuzzEncoding(QByteArrayView input)
{
    checkBase64(input);
    checkUtf8(input);
}

// Any bytes decode to a text that encodes back to the same bytes; a text escapes bytes exactly when
// the bytes are not valid UTF-8. Any UTF-16 text encodes without failing, and the bytes it gives
// decode to a text that encodes to them again.
void fuzzPathCodec(QByteArrayView input)
{
    const QString text = decodePath(input);
    const QByteArray back = encodePath(text);
    QUORL_FUZZ_CHECK(back == input, "decoded " + utf16Quoted(text) + " encodes to " + quoted(back));
    QUORL_FUZZ_CHECK(hasEscapedBytes(text) == !validUtf8(input), quoted(input));
    if (!hasEscapedBytes(text))
        QUORL_FUZZ_CHECK(text.toUtf8() == input, quoted(input));

    // The same bytes read as UTF-16 code units: any text a caller might hold.
    QString units(input.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < units.size(); ++i)
        units[i] = QChar(char16_t(quint8(input[2 * i]) | quint8(input[2 * i + 1]) << 8));
    const QByteArray encoded = encodePath(units);
    QUORL_FUZZ_CHECK(encodePath(decodePath(encoded)) == encoded, utf16Quoted(units));
}

namespace {

// Base64: a decode that succeeds re-encodes to the input; the input is refused exactly when it is not the
// one canonical padded encoding of some bytes.
void checkBase64(QByteArrayView input)
{
    std::optional<QByteArray> decoded;
    try {
        decoded = decodeBase64Strict(input);
    } catch (const FormatError &) {
    }
    const auto reference =
        QByteArray::fromBase64Encoding(input.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    const bool canonical = reference.decodingStatus == QByteArray::Base64DecodingStatus::Ok
                           && reference.decoded.toBase64() == input;
    if (decoded)
        QUORL_FUZZ_CHECK(decoded->toBase64() == input, quoted(input) + " decodes to " + quoted(*decoded));
    QUORL_FUZZ_CHECK(decoded.has_value() == canonical, quoted(input));
}

// UTF-8: a decode that succeeds encodes back to the input (a byte order mark included); the input is
// refused exactly when it is not valid UTF-8.
void checkUtf8(QByteArrayView input)
{
    std::optional<QString> decoded;
    try {
        decoded = decodeUtf8Strict(input);
    } catch (const FormatError &) {
    }
    if (decoded)
        QUORL_FUZZ_CHECK(decoded->toUtf8() == input, quoted(input) + " decodes to " + utf16Quoted(*decoded));
    QUORL_FUZZ_CHECK(decoded.has_value() == validUtf8(input), quoted(input));
}

}  // namespace

// The input is read as a value, a method call and a reply. What decodes encodes to at most as many
// bytes (sizes may have been written longer than needed) and those bytes decode to the same thing.
void fuzzMethodCodec(QByteArrayView input)
{
    using namespace StandardMethodCodec;
    try {
        const QByteArray encoded = encodeValue(decodeValue(input));
        QUORL_FUZZ_CHECK(encoded.size() <= input.size(), quoted(input));
        QUORL_FUZZ_CHECK(encodeValue(decodeValue(encoded)) == encoded, quoted(input));
    } catch (const FormatError &) {
    }
    try {
        const QByteArray encoded = encodeMethodCall(decodeMethodCall(input));
        QUORL_FUZZ_CHECK(encoded.size() <= input.size(), quoted(input));
        QUORL_FUZZ_CHECK(encodeMethodCall(decodeMethodCall(encoded)) == encoded, quoted(input));
    } catch (const FormatError &) {
    }
    try {
        const MethodResponse response = decodeResponse(input);
        const QByteArray encoded = encodeResponse(response);
        QUORL_FUZZ_CHECK(encoded.size() <= input.size(), quoted(input));
        QUORL_FUZZ_CHECK(encodeResponse(decodeResponse(encoded)) == encoded, quoted(input));
        QUORL_FUZZ_CHECK(response.isNotImplemented() == input.isEmpty(), quoted(input));
    } catch (const FormatError &) {
    }
}

}  // namespace quorl::fuzz
