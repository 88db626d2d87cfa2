/*
 * Converts file names between raw bytes and UTF-16 text so that decoding and then encoding gives
 * back the same bytes. Decoding copies the ASCII prefix, then alternates between runs of valid
 * UTF-8 and single escaped bytes; encoding splits the text at the escapes and converts the runs
 * between them. The scans that look for escapes step over real surrogate pairs first, because the
 * low half of a pair can have the same value as an escape.
 */
#include "core/platform/path_codec.h"

#include <QStringDecoder>

#include <cstring>

namespace quorl {

namespace {

constexpr char16_t escapeBase = 0xDC00;

// An ASCII byte is valid UTF-8 by itself and is never escaped, so the range starts at 0x80 rather
// than at the base.
bool isEscape(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Length of the valid UTF-8 sequence at data[i], or 0 when it is not one.
int sequenceLength(const unsigned char *data, qsizetype size, qsizetype i)
{
    const unsigned char c = data[i];
    if (c < 0x80)
        return 1;
    // The bounds test comes first, so a sequence cut off by the end of the data counts as invalid
    // instead of reading past it.
    auto cont = [&](qsizetype k) { return i + k < size && (data[i + k] & 0xC0) == 0x80; };
    // Lead bytes C0 and C1 could only start overlong forms, so they fall through to 0.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        const unsigned char c1 = data[i + 1];
        if (c == 0xE0 && c1 < 0xA0)
            return 0;  // overlong
        // This also keeps escapes unambiguous: the bytes ED B2 80 would decode to U+DC80, the
        // escape of byte 80. Rejected here, they become three separate escapes and encode back
        // unchanged.
        if (c == 0xED && c1 >= 0xA0)
            return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        const unsigned char c1 = data[i + 1];
        if (c == 0xF0 && c1 < 0x90)
            return 0;  // overlong
        if (c == 0xF4 && c1 >= 0x90)
            return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

qsizetype asciiPrefixLength(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    // Eight bytes at a time while no high bit is set, then byte by byte.
    for (; i + 8 <= size; i += 8) {
        // Copying with memcpy avoids a misaligned read, as data + i need not be aligned for a
        // 64-bit integer.
        quint64 word;
        std::memcpy(&word, data + i, sizeof word);
        if (word & 0x8080808080808080ULL)
            break;
    }
    // Finds the exact stop inside the block that ended the loop above, or finishes a tail shorter
    // than eight bytes.
    while (i < size && data[i] < 0x80)
        ++i;
    return i;
}

QString decodePath(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = asciiPrefixLength(bytes);
    if (i == size)
        return QString::fromLatin1(bytes.data(), size);

    QString out;
    out.reserve(size);
    out.append(QLatin1StringView(bytes.data(), i));
    qsizetype runStart = i;
    // QString::fromUtf8 would drop a byte order mark at the start of a run: it is part of the name.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Leaves runStart alone; the loop moves it past the escaped byte after each flush.
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out.append(utf8.decode(bytes.sliced(runStart, end - runStart)));
    };
    while (i < size) {
        const int length = sequenceLength(data, size, i);
        if (length > 0) {
            i += length;
            continue;
        }
        flush(i);
        // For the bytes 61 FF 62 the prefix gives "a", FF becomes U+DCFF, and the last flush adds
        // "b".
        out.append(QChar(char16_t(escapeBase + data[i])));
        ++i;
        runStart = i;
    }
    flush(size);
    return out;
}

QByteArray encodePath(QStringView path)
{
    if (!hasEscapedBytes(path))
        return path.toUtf8();
    QByteArray out;
    // Only an estimate: a UTF-16 unit can need three bytes in UTF-8, and the array grows if it
    // must.
    out.reserve(path.size() * 2);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        // U+10080, for example, is the pair D800 DC80, whose second half alone would look like the
        // escape of byte 80.
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
            ++i;  // a real pair, never an escape
            continue;
        }
        if (isEscape(c)) {
            out.append(path.mid(runStart, i - runStart).toUtf8());
            // U+DCFF minus the base is FF, which is written as that single raw byte, not as UTF-8.
            out.append(char(c - escapeBase));
            runStart = i + 1;
        }
    }
    out.append(path.mid(runStart).toUtf8());
    return out;
}

bool hasEscapedBytes(QStringView path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && path[i + 1].isLowSurrogate())
            ++i;
        else if (isEscape(c))
            return true;
    }
    return false;
}

// For display only: a backslash in the name is not doubled, so the result cannot be turned back
// into the path.
QString printablePath(QStringView path)
{
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
            out.append(path[i]);
            out.append(path[++i]);
        } else if (isEscape(c) || c < 0x20 || c == 0x7F) {
            // Escaped bytes are at least 0x80, so the named forms below come from real control
            // characters; U+DCFF prints as \xff and U+007F as \x7f.
            const unsigned byte = isEscape(c) ? unsigned(c - escapeBase) : unsigned(c);
            if (byte == '\n')
                out.append(u"\\n");
            else if (byte == '\r')
                out.append(u"\\r");
            else if (byte == '\t')
                out.append(u"\\t");
            else
                out.append(QString::asprintf("\\x%02x", byte));
        } else {
            out.append(path[i]);
        }
    }
    return out;
}

}  // namespace quorl
