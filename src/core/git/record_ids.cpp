/*
 * Converts Git object ids between hexadecimal text and bytes, and tests text for the id forms that
 * records use. Both fromHex overloads decode through decodeHex and the text forms are written by
 * writeHex, so 8-bit and 16-bit text follow one set of rules. As only lower-case digits are
 * accepted, a decoded id writes back exactly the text it came from. The bytes past an id's size
 * stay zero, which lets equality, ordering and hashing take in the whole object.
 */
#include "core/git/record_ids.h"

#include <QHashFunctions>

namespace quorl {

namespace {

bool isLowerHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// The value of a lower-case hexadecimal digit, or 16 for any other character.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return 16;
}

// The bytes of 40 or 64 lower-case hexadecimal digits, digit(i) the i-th of size; false for any
// other text.
template<typename Digit>
bool decodeHex(qsizetype size, const Digit &digit, std::array<quint8, 32> &bytes)
{
    if (size != 40 && size != 64)
        return false;
    // Valid digits stay below 16, so bit 4 of bad is set only by a refused character and survives
    // to the one test at the end. On false, bytes may be partly filled and the caller must drop
    // them.
    int bad = 0;
    for (qsizetype i = 0; i < size; i += 2) {
        const int high = hexValue(digit(i));
        const int low = hexValue(digit(i + 1));
        bad |= high | low;
        bytes[size_t(i / 2)] = quint8((high << 4) | (low & 15));
    }
    return (bad & 16) == 0;
}

constexpr char hexDigits[] = "0123456789abcdef";

}  // namespace

bool isLowerHex(QStringView text, qsizetype length)
{
    if (text.size() != length)
        return false;
    // Without an early exit, so that the loop runs without branches.
    bool other = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Characters below the start of a range wrap to large values, so one comparison tests both
        // ends. For 'c' the differences are 51 and 2: the first test is true, the second false,
        // and the digit passes.
        other |= (char16_t(u - u'0') > 9) & (char16_t(u - u'a') > 5);
    }
    return !other;
}

bool isBackupId(QStringView text)
{
    // Covers a missing dash (-1) as well as a leading one. "12-ab" passes; "-ab", "12-" and
    // "1-a-b" do not, the last because its second dash is no hexadecimal digit.
    const qsizetype dash = text.indexOf(u'-');
    if (dash <= 0 || dash == text.size() - 1)
        return false;
    for (qsizetype i = 0; i < dash; ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    for (qsizetype i = dash + 1; i < text.size(); ++i)
        if (!isLowerHexDigit(text[i]))
            return false;
    return true;
}

std::optional<ObjectId> ObjectId::fromHex(QStringView text)
{
    ObjectId id;
    const auto digit = [text](qsizetype i) { return text[i].unicode(); };
    if (!decodeHex(text.size(), digit, id._bytes))
        return std::nullopt;
    id._size = quint8(text.size() / 2);
    return id;
}

std::optional<ObjectId> ObjectId::fromHex(QByteArrayView text)
{
    ObjectId id;
    const auto digit = [text](qsizetype i) { return char16_t(uchar(text[i])); };
    if (!decodeHex(text.size(), digit, id._bytes))
        return std::nullopt;
    id._size = quint8(text.size() / 2);
    return id;
}

// The empty id, of size 0, belongs to no format.
bool ObjectId::isOf(QStringView objectFormat) const
{
    return (_size == 20 && objectFormat == u"sha1") || (_size == 32 && objectFormat == u"sha256");
}

// The caller provides room for 2 * _size characters; no terminator is written. The byte 0xaf
// becomes "af", high half first.
template<typename Char>
void ObjectId::writeHex(Char *to) const
{
    for (int i = 0; i < _size; ++i) {
        *to++ = Char(hexDigits[_bytes[size_t(i)] >> 4]);
        *to++ = Char(hexDigits[_bytes[size_t(i)] & 15]);
    }
}

void ObjectId::appendHex(QByteArray &out) const
{
    const qsizetype at = out.size();
    out.resize(at + 2 * _size);
    // data() is taken after the resize, which may move the buffer.
    writeHex(out.data() + at);
}

QByteArray ObjectId::toHex() const
{
    QByteArray out;
    appendHex(out);
    return out;
}

QString ObjectId::toString() const
{
    QString out(2 * _size, Qt::Uninitialized);
    writeHex(reinterpret_cast<char16_t *>(out.data()));
    return out;
}

std::string ObjectId::toStdString() const
{
    std::string out(size_t(2 * _size), '\0');
    writeHex(out.data());
    return out;
}

bool ObjectId::equalsHex(QStringView text) const
{
    // Handled first because fromHex refuses empty text, and the empty id would then equal nothing.
    if (isEmpty())
        return text.isEmpty();
    const std::optional<ObjectId> other = fromHex(text);
    return other && *other == *this;
}

size_t qHash(const ObjectId &id, size_t seed) noexcept
{
    // Padding bytes could differ between equal ids and give them different hashes.
    static_assert(sizeof(ObjectId) == 33, "an id has no padding");
    return qHashBits(reinterpret_cast<const char *>(&id), sizeof(ObjectId), seed);
}

bool isObjectId(QStringView text) { return isLowerHex(text, 40) || isLowerHex(text, 64); }

bool isObjectIdOf(QStringView text, QStringView objectFormat)
{
    if (objectFormat == u"sha1")
        return isLowerHex(text, 40);
    if (objectFormat == u"sha256")
        return isLowerHex(text, 64);
    return false;
}

}  // namespace quorl
