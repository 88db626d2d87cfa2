/*
 * Reads a ZIP archive from memory into a list of files with an index by path, accepting only a
 * narrow form of the format. The reader finds the end record, walks the central directory it
 * points to, and checks each entry's name, local header and data range before its contents are
 * unpacked. Every field is read through a bounds-checked view, and declared sizes are held to
 * limits before any output is produced. A failed check throws with an internal reason, which
 * readArtifactArchive replaces with one general message, so the caller gets either the complete
 * set of files or a CiFailure.
 */
#include "core/pipelines/artifact_archive.h"

#include "core/ci/ci_failure.h"
#include "core/platform/scope_exit.h"
#include "core/state/errors.h"

#include <QSet>
#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>
#include <exception>

namespace quorl {

using namespace Qt::StringLiterals;

// The result points at the held bytes, not at a copy, and is null for an unknown path.
const QByteArray *ArtifactFiles::find(const QString &path) const
{
    auto it = _index.constFind(path);
    return it == _index.constEnd() ? nullptr : &_entries[std::size_t(*it)].second;
}

QStringList ArtifactFiles::paths() const
{
    QStringList out;
    out.reserve(size());
    for (const Entry &entry : _entries)
        out.append(entry.first);
    return out;
}

// The path must be new; the assertion tests this in debug builds only. The index entry is written
// first, while the path has not been moved away and the current size is still the new entry's
// position.
void ArtifactFiles::append(QString path, QByteArray bytes)
{
    Q_ASSERT(!_index.contains(path));
    _index.insert(path, qsizetype(_entries.size()));
    _entries.emplace_back(std::move(path), std::move(bytes));
}

// The limits are written out as text here, so a change to ArtifactArchiveLimits needs a matching
// change in this sentence.
QString artifactArchiveRefusal()
{
    return u"Unsupported, damaged or oversized ZIP. Limits: 64 MiB download, 2,000 entries, 32 MiB per file, "
           u"128 MiB expanded. Encrypted, linked and ZIP64 archives are unsupported."_s;
}

namespace {

using Limits = ArtifactArchiveLimits;

constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 localSignature = 0x04034b50;
// The lengths of the fixed parts of the three records; names, extra fields and comments of
// variable length follow them.
constexpr qint64 endBytes = 22;
constexpr qint64 centralBytes = 46;
constexpr qint64 localBytes = 30;
constexpr quint16 encryptedFlag = 0x0001;
// Applied to the upper 16 bits of an entry's external attributes, where Unix tools keep the file
// mode. Attributes of 0xA1FF0000 give 0xA1FF, and masked 0xA000, a symbolic link.
constexpr quint32 fileTypeMask = 0xF000;
constexpr quint32 symbolicLinkType = 0xA000;

// Each check throws a format error with a short reason, which never leaves the reader.
[[noreturn]] void refuse(const char *reason)
{
    throw FormatError(QString::fromLatin1(reason));
}

// Little-endian fields of the input, read through a view with their bounds checked.
class Fields {
public:
    // Only a view is kept, so the input must outlive this object and every slice taken from it.
    explicit Fields(QByteArrayView bytes) : _bytes(bytes) {}

    qint64 size() const { return _bytes.size(); }
    quint32 u16(qint64 at) const
    {
        check(at, 2);
        return byte(at) | byte(at + 1) << 8;
    }
    quint32 u32(qint64 at) const
    {
        check(at, 4);
        return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
    }
    QByteArrayView slice(qint64 at, qint64 length) const
    {
        check(at, length);
        return _bytes.sliced(at, length);
    }

private:
    void check(qint64 at, qint64 length) const
    {
        // Subtracting the length avoids an overflow in at + length. With 10 bytes, a 4-byte read
        // at 6 passes and one at 7 is refused; a length above the size makes the right side
        // negative and refuses every position.
        if (at < 0 || length < 0 || at > size() - length)
            refuse("Read past the end of the input");
    }
    // Goes through unsigned char because a plain char may be signed, and a byte from 0x80 up would
    // then fill the higher bits with ones.
    quint32 byte(qint64 at) const { return static_cast<unsigned char>(_bytes[at]); }

    QByteArrayView _bytes;
};

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF.
bool strictUtf8(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        qsizetype length;
        quint32 point;
        quint32 least;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, point = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, point = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, point = lead & 0x07, least = 0x10000;
        } else {
            // A continuation byte cannot begin a character, and leads from 0xF8 up do not exist in
            // UTF-8.
            return false;
        }
        if (n - i < length)
            return false;
        for (qsizetype k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
            point = point << 6 | (next & 0x3F);
        }
        // The least value for the length catches overlong forms: C0 80 decodes to 0, below the
        // 0x80 that two bytes must reach.
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// A path that stays inside the folder it is read into.
bool safePath(const QString &name)
{
    if (name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        return false;
    // Refuses a Windows drive prefix such as "C:", which would lead out of the target folder even
    // without a slash.
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter() && name[0].unicode() < 0x80)
        return false;
    for (QStringView segment : QStringView(name).split(u'/')) {
        // Whole segments are compared, so "a/../b" is refused while "a..b" passes. The .git test
        // ignores case because some file systems do.
        if (segment == u".." || segment == u"." || segment.compare(u".git", Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

// The sink of inflated output: refuses any byte past the entry's declared size.
class BoundedBytes {
public:
    explicit BoundedBytes(qint64 limit) : _limit(limit) { _builder.reserve(limit); }

    void add(const char *chunk, qint64 length)
    {
        // Tested before appending, so the buffer never holds more than the limit.
        if (_builder.size() + length > _limit)
            refuse("Expanded archive entry exceeds its limit");
        _builder.append(chunk, length);
    }
    QByteArray take() { return std::move(_builder); }

private:
    qint64 _limit;
    QByteArray _builder;
};

// Raw DEFLATE over the entry's data, fed in slices so that an entry inflating past its size stops
// at the first slice whose output crosses it. The stream must end exactly at the end of the data.
QByteArray inflateEntry(QByteArrayView data, qint64 limit)
{
    BoundedBytes out(limit);
    // No data gives no output; the caller's size check then refuses the entry if it declared any.
    if (data.isEmpty())
        return out.take();
    z_stream stream{};
    // Negative window bits select raw DEFLATE, the form ZIP stores, without a zlib header or
    // checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        refuse("Inflater unavailable");
    // Set up only after a successful start, and it also runs when refuse throws from the loop.
    const ScopeExit end([&stream] { inflateEnd(&stream); });
    char chunk[16384];
    bool ended = false;
    for (qint64 at = 0; at < data.size() && !ended; at += Limits::inflateSlice) {
        const qint64 length = std::min(Limits::inflateSlice, data.size() - at);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
        stream.avail_in = uInt(length);
        // A full chunk may mean that more output is waiting, so the same slice continues; a chunk
        // with room left means the slice is used up.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk);
            stream.avail_out = uInt(sizeof chunk);
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                refuse("Corrupt DEFLATE data");
            out.add(chunk, qint64(sizeof chunk - stream.avail_out));
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            // Not corruption: the last call filled the chunk exactly and nothing was left to do,
            // so the next slice is needed.
            if (status == Z_BUF_ERROR)
                break;
        } while (stream.avail_out == 0);
    }
    // The first test catches a stream cut short, the second one that ends early and leaves unused
    // bytes behind it.
    if (!ended || qint64(stream.total_in) != data.size())
        refuse("Corrupt DEFLATE data");
    return out.take();
}

// The position of the one end record that ends exactly at the end of the input.
qint64 findEndRecord(const Fields &fields)
{
    const qint64 length = fields.size();
    qint64 found = -1;
    // Walks back from the latest possible position, one byte per possible comment byte. With 132
    // bytes and a 10-byte comment the record is at 100, since 100 + 22 + 10 = 132. An input under
    // 22 bytes never enters the loop and is refused below.
    for (qint64 at = length - endBytes; at >= 0 && at >= length - endBytes - Limits::commentBytes; --at) {
        if (fields.u32(at) != endSignature || at + endBytes + fields.u16(at + 20) != length)
            continue;
        // A second record that fits as well would make the archive read differently elsewhere.
        if (found >= 0)
            refuse("Invalid ZIP directory");
        found = at;
    }
    if (found < 0)
        refuse("Invalid ZIP directory");
    return found;
}

// Half-open: end is the first position after the span.
struct Span {
    qint64 start;
    qint64 end;
};

ArtifactFiles readArchive(QByteArrayView bytes)
{
    if (bytes.size() > Limits::inputBytes)
        refuse("Download limit");
    const Fields fields(bytes);
    const qint64 end = findEndRecord(fields);
    // Both disk numbers must be 0 and both entry counts equal, which leaves only archives in a
    // single part.
    if (fields.u16(end + 4) != 0 || fields.u16(end + 6) != 0 || fields.u16(end + 8) != fields.u16(end + 10))
        refuse("Invalid ZIP directory");
    const qint64 count = fields.u16(end + 10);
    if (count > Limits::entries)
        refuse("Archive directory limit");
    const qint64 directorySize = fields.u32(end + 12);
    const qint64 directory = fields.u32(end + 16);
    // The directory must touch the end record, with no gap between them. The sum is made in 64
    // bits, so two large 32-bit fields cannot wrap round to a fitting value.
    if (directory + directorySize != end)
        refuse("Archive directory limit");

    ArtifactFiles files;
    QSet<QString> names;
    names.reserve(count);
    std::vector<Span> spans;
    spans.reserve(std::size_t(count));
    qint64 total = 0;
    qint64 record = directory;
    for (qint64 i = 0; i < count; ++i) {
        if (record + centralBytes > end || fields.u32(record) != centralSignature)
            refuse("Invalid ZIP entry");
        const quint32 flags = fields.u16(record + 8);
        const quint32 method = fields.u16(record + 10);
        const quint32 crc = fields.u32(record + 16);
        const quint32 compressed = fields.u32(record + 20);
        const quint32 uncompressed = fields.u32(record + 24);
        const qint64 nameLength = fields.u16(record + 28);
        const qint64 extraLength = fields.u16(record + 30);
        const qint64 commentLength = fields.u16(record + 32);
        const quint32 diskStart = fields.u16(record + 34);
        const quint32 attributes = fields.u32(record + 38);
        const qint64 local = fields.u32(record + 42);
        // Method 0 is stored and 8 is DEFLATE. The declared sizes are tested here, before memory
        // is reserved for the contents.
        if ((flags & encryptedFlag) || (method != 0 && method != 8) || diskStart != 0 ||
            uncompressed > Limits::entryBytes || compressed > Limits::compressedEntryBytes ||
            ((attributes >> 16) & fileTypeMask) == symbolicLinkType || nameLength == 0)
            refuse("Unsupported or oversized ZIP entry");
        const qint64 next = record + centralBytes + nameLength + extraLength + commentLength;
        if (next > end)
            refuse("Unsupported or oversized ZIP entry");

        const QByteArrayView rawName = fields.slice(record + centralBytes, nameLength);
        if (!strictUtf8(rawName))
            refuse("Malformed UTF-8 name");
        // A leading byte order mark is part of the name, not dropped.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        const QString name = decoder(rawName);
        if (!safePath(name) || names.contains(name))
            refuse("Unsafe or duplicate ZIP path");
        names.insert(name);

        // The local header must lie before the directory and agree on flags and method, so both
        // descriptions of the entry call for the same handling.
        if (local + localBytes > directory || fields.u32(local) != localSignature ||
            fields.u16(local + 6) != flags || fields.u16(local + 8) != method)
            refuse("ZIP local header mismatch");
        const qint64 localNameLength = fields.u16(local + 26);
        // Uses the local header's own lengths, because its extra field may differ in size from the
        // central one.
        const qint64 data = local + localBytes + localNameLength + fields.u16(local + 28);
        const qint64 dataEnd = data + compressed;
        if (dataEnd > directory)
            refuse("Overlapping ZIP data");
        // Both names are well-formed UTF-8 once this holds, so their texts are equal too.
        if (fields.slice(local + localBytes, localNameLength) != rawName)
            refuse("Overlapping ZIP data");
        // The local header's CRC-32 and sizes, and any data descriptor after the data, are not
        // read: the central values are the only ones used.
        const qint64 spanEnd = dataEnd;
        // Spans that only touch are fine: 0 to 50 and 50 to 80 pass, 0 to 50 and 40 to 80 are
        // refused. Each span starts at the local header, so two entries cannot share a header or
        // data.
        for (const Span &span : spans) {
            if (local < span.end && span.start < spanEnd)
                refuse("Overlapping ZIP data");
        }
        spans.push_back({local, spanEnd});

        // A directory entry goes through the same checks and takes up its name, but adds no file
        // to the result.
        if (name.endsWith(u'/')) {
            if (uncompressed != 0)
                refuse("Invalid directory entry");
            record = next;
            continue;
        }
        // Counts the declared size before unpacking. This bounds the real output too, since
        // inflateEntry refuses anything beyond that size.
        total += uncompressed;
        if (total > Limits::totalBytes)
            refuse("Expanded archive total limit");
        const QByteArrayView stored = fields.slice(data, compressed);
        QByteArray contents;
        if (method == 0) {
            if (compressed != uncompressed)
                refuse("ZIP checksum or size mismatch");
            // A copy, so the result does not depend on the input staying alive.
            contents = stored.toByteArray();
        } else {
            contents = inflateEntry(stored, uncompressed);
        }
        // The sink stops only output that is too long; output that is too short is caught here.
        // The checksum covers the unpacked bytes.
        if (contents.size() != qint64(uncompressed) ||
            crc32_z(0, reinterpret_cast<const Bytef *>(contents.constData()), std::size_t(contents.size())) != crc)
            refuse("ZIP checksum or size mismatch");
        files.append(name, std::move(contents));
        record = next;
    }
    // The entry count and the directory size must agree, so bytes left over after the last entry
    // refuse the archive.
    if (record != end)
        refuse("Invalid directory length");
    return files;
}

}  // namespace

// Every standard exception, a failed allocation included, ends in the same CiFailure, and files
// read up to that point are discarded.
ArtifactFiles readArtifactArchive(QByteArrayView bytes)
{
    try {
        return readArchive(bytes);
    } catch (const std::exception &) {
        throw CiFailure(artifactArchiveRefusal());
    }
}

}  // namespace quorl
