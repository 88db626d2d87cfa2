#pragma once

// Byte-level helpers of the Git output parsers: items split at NUL characters (views into the
// output, never copies) and the two decodings of a field that is not a path.

#include "core/git/record_ids.h"
#include "core/platform/path_codec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace quorl::gitbytes {

// The index's name in "<ref>:<path>" arguments.
inline const QString &indexRef()
{
    static const QString ref = QStringLiteral(":");
    return ref;
}

// The items of bytes split at every separator (NUL unless told), the text after the last one
// included (so "a\0b\0" gives "a", "b" and an empty item, as a split does).
class NulItems {
public:
    explicit NulItems(QByteArrayView bytes, char separator = '\0') : _bytes(bytes), _separator(separator) {}

    // The next item; false when none is left.
    bool next(QByteArrayView &item)
    {
        if (_done)
            return false;
        const qsizetype end = _bytes.indexOf(_separator, _at);
        if (end < 0) {
            item = _bytes.sliced(_at);
            _done = true;
        } else {
            item = _bytes.sliced(_at, end - _at);
            _at = end + 1;
        }
        return true;
    }

private:
    QByteArrayView _bytes;
    char _separator;
    qsizetype _at = 0;
    bool _done = false;
};

// The items NulItems gives, found with memchr over raw pointers: the loop of the large parsers.
class NulCursor {
public:
    explicit NulCursor(QByteArrayView bytes) : _at(bytes.data()), _end(bytes.data() + bytes.size()) {}

    // The next item; false when none is left.
    bool next(QByteArrayView &item)
    {
        if (_done)
            return false;
        // Empty input may have no data pointer at all, which memchr must not be given.
        const void *found = _at != _end ? std::memchr(_at, 0, size_t(_end - _at)) : nullptr;
        const char *stop = found ? static_cast<const char *>(found) : _end;
        item = QByteArrayView(_at, stop - _at);
        if (found)
            _at = stop + 1;
        else
            _done = true;
        return true;
    }

private:
    const char *_at;
    const char *_end;
    bool _done = false;
};

// The same items of bytes that arrive a piece at a time: read() hands take(item) each item a piece
// completes, finish() the text after the last separator. An item is a view valid only during take.
class PiecewiseItems {
public:
    explicit PiecewiseItems(char separator = '\0') : _separator(separator) {}

    template<typename Take>
    void read(QByteArrayView piece, Take &&take)
    {
        qsizetype at = 0;
        for (qsizetype end; (end = piece.indexOf(_separator, at)) >= 0; at = end + 1) {
            QByteArrayView item = piece.sliced(at, end - at);
            if (!_partial.isEmpty()) {
                _partial.append(item);
                item = _partial;
            }
            take(item);
            _partial.resize(0);  // its room kept for the next item cut between pieces
        }
        _partial.append(piece.sliced(at));
    }

    template<typename Take>
    void finish(Take &&take)
    {
        take(QByteArrayView(_partial));
        _partial = QByteArray();
    }

private:
    QByteArray _partial;  // an item whose end has not come yet
    char _separator;
};

inline bool isAscii(QByteArrayView bytes) { return asciiPrefixLength(bytes) == bytes.size(); }

// The texts of one parse written one after another into a few shared blocks instead of one
// allocation each: a text is a QString over its place in a block, holding the block, which goes
// when its last text does. A text is written once, so a parse touches little more memory than its
// characters. Changing a text copies it out first, as for any shared QString; a block is at most
// 8 MiB, which is all that one kept text can hold on to.
class TextBlocks {
public:
    // expected: about how many characters the parse writes (its output's size bounds them); the
    // first block is sized to it.
    explicit TextBlocks(qsizetype expected) : _expected(std::max<qsizetype>(expected, 0)) {}

    // QString::fromLatin1(bytes).
    QString latin1(QByteArrayView bytes);
    // lossyUtf8(bytes), an ASCII text in a block.
    QString lossy(QByteArrayView bytes);
    // decodePath(bytes), an ASCII path in a block.
    QString path(QByteArrayView bytes);

private:
    void startBlock(qsizetype least);

    QArrayDataPointer<char16_t> _block;  // holds one reference while the parse writes
    char16_t *_free = nullptr;
    qsizetype _left = 0;
    qsizetype _expected;
};

// UTF-8 that must be valid; otherwise a FormatError with sentence.
QString strictUtf8(QByteArrayView bytes, const QString &sentence);

// UTF-8 with malformed bytes replaced.
inline QString lossyUtf8(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), bytes.size());
    return QString::fromUtf8(bytes);
}

// The paths of a NUL-separated list, each decoded by the path codec; empty items dropped.
QStringList nulPaths(QByteArrayView bytes);

// Object ids or revisions one a line, for a Git command that reads them from standard input.
QByteArray idLines(const QStringList &ids);
QByteArray idLines(const QList<ObjectId> &ids);

// The text after the n-th space of item (n counted from 1), or an empty view when it has fewer.
inline QByteArrayView afterSpaces(QByteArrayView item, int n)
{
    qsizetype at = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype space = item.indexOf(' ', at);
        if (space < 0)
            return {};
        at = space + 1;
    }
    return item.sliced(at);
}

// The field at index (0-based) of item split at single spaces, or an empty view.
inline QByteArrayView spaceField(QByteArrayView item, int index)
{
    qsizetype at = 0;
    for (int i = 0; i < index; ++i) {
        const qsizetype space = item.indexOf(' ', at);
        if (space < 0)
            return {};
        at = space + 1;
    }
    const qsizetype end = item.indexOf(' ', at);
    return end < 0 ? item.sliced(at) : item.sliced(at, end - at);
}

}  // namespace quorl::gitbytes
