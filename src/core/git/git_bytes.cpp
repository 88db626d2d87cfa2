#include "core/git/git_bytes.h"

#include "core/platform/allocator.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <QStringDecoder>

namespace quorl::gitbytes {

QString strictUtf8(QByteArrayView bytes, const QString &sentence)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), bytes.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw FormatError(sentence);
    return text;
}

namespace {

// Sizes in characters. The largest block, 8 MiB: four large pages, and all that one text kept
// alone can hold on to.
constexpr qsizetype largestTextBlock = 4 * 1024 * 1024;
// A block from 4 MiB on starts at a large page's boundary, so that large pages cover all of it: the
// first use of a small page costs about as much as that of a large one.
constexpr qsizetype alignedTextBlock = 2 * 1024 * 1024;
// Below this a block is not worth its own allocation.
constexpr qsizetype smallestTextBlock = 256;
constexpr qsizetype largePageBytes = 2 * 1024 * 1024;

}  // namespace

void TextBlocks::startBlock(qsizetype least)
{
    const qsizetype chars = std::max({std::min(_expected, largestTextBlock), least, smallestTextBlock});
    // An aligned block takes one large page more, which its texts start after the boundary in.
    const bool aligned = chars >= alignedTextBlock;
    const qsizetype room = aligned ? chars + largePageBytes / qsizetype(sizeof(char16_t)) : chars;
    auto [header, data] = QTypedArrayData<char16_t>::allocate(room);
    if (!header)
        qBadAlloc();
    _block = QArrayDataPointer<char16_t>(header, data, 0);
    _free = data;
    if (aligned) {
        const auto at = reinterpret_cast<quintptr>(data);
        _free = reinterpret_cast<char16_t *>((at + largePageBytes - 1) & ~quintptr(largePageBytes - 1));
    }
    _left = room - (_free - data);
    if (aligned)
        adviseLargePages(_free, size_t(_left) * sizeof(char16_t));
    _expected = std::max<qsizetype>(_expected - chars, 0);
}

QString TextBlocks::latin1(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    if (size == 0)
        return QString::fromLatin1(bytes.data(), 0);
    // Each text ends in a NUL, as every QString's characters do.
    if (_left < size + 1)
        startBlock(size + 1);
    char16_t *const at = _free;
    const auto *from = reinterpret_cast<const unsigned char *>(bytes.data());
    for (qsizetype i = 0; i < size; ++i)
        at[i] = from[i];
    at[size] = 0;
    _free += size + 1;
    _left -= size + 1;
    _block.ref();
    return QString(QArrayDataPointer<char16_t>(_block.d_ptr(), at, size));
}

QString TextBlocks::lossy(QByteArrayView bytes) { return isAscii(bytes) ? latin1(bytes) : QString::fromUtf8(bytes); }

QString TextBlocks::path(QByteArrayView bytes) { return isAscii(bytes) ? latin1(bytes) : decodePath(bytes); }

QStringList nulPaths(QByteArrayView bytes)
{
    QStringList paths;
    NulItems items(bytes);
    QByteArrayView item;
    while (items.next(item))
        if (!item.isEmpty())
            paths.append(decodePath(item));
    return paths;
}

QByteArray idLines(const QStringList &ids)
{
    QByteArray input;
    input.reserve(ids.isEmpty() ? 0 : ids.size() * (ids.front().size() + 1));
    for (const QString &id : ids) {
        input += id.toUtf8();
        input += '\n';
    }
    return input;
}

QByteArray idLines(const QList<ObjectId> &ids)
{
    QByteArray input;
    input.reserve(ids.isEmpty() ? 0 : ids.size() * (2 * ids.constFirst().size() + 1));
    for (const ObjectId &id : ids) {
        id.appendHex(input);
        input += '\n';
    }
    return input;
}

}  // namespace quorl::gitbytes
