// The artifact ZIP reader.

#include "targets/fuzz_targets.h"

#include "core/ci/ci_failure.h"
#include "core/pipelines/artifact_archive.h"

#include <QSet>

#include <zlib.h>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

// The path rules, written once more from their description.
bool referenceSafe(const QString &path)
{
    if (path.isEmpty() || path.endsWith(u'/') || path.startsWith(u'/') || path.contains(u'\\') ||
        path.contains(QChar(0)))
        return false;
    // A letter and a colon at the start are refused even with no slash after them: "c:notes.txt"
    // fails, while "ab:c" passes. The size test comes first because path[1] must exist.
    if (path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z')))
        return false;
    const QStringList segments = path.split(u'/');
    for (const QString &segment : segments) {
        // Whole segments are compared, so "a/../b" and "a/.GIT/config" are refused but
        // ".gitignore" and "..a" pass.
        if (segment == u"." || segment == u".." || segment.toLower() == u".git")
            return false;
    }
    return true;
}

void putU16(QByteArray &out, quint32 value)
{
    // Low byte first, as ZIP stores its numbers: the signature 0x04034b50 comes out as 50 4b 03
    // 04. Bits above the sixteenth are dropped.
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void putU32(QByteArray &out, quint32 value)
{
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

// The files written again as a plain archive of stored entries.
QByteArray storedArchive(const ArtifactFiles &files)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[path, bytes] : files) {
        const QByteArray name = path.toUtf8();
        const auto crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), std::size_t(bytes.size())));
        // Taken before the loop below appends the local header, since the central record must
        // point at that header's first byte.
        const auto offset = quint32(out.size());
        // Both records share the run of fields from the version needed to the extra length, so one
        // pass writes each. The central one adds a field before that run and several after it, and
        // carries no file data.
        for (QByteArray *record : {&out, &directory}) {
            const bool central = record == &directory;
            putU32(*record, central ? 0x02014b50 : 0x04034b50);
            if (central)
                putU16(*record, 20);
            putU16(*record, 20);
            putU16(*record, 0);
            // Method 0 means stored, which is why the compressed and uncompressed sizes below are
            // the same number.
            putU16(*record, 0);
            putU32(*record, 0);
            putU32(*record, crc);
            putU32(*record, quint32(bytes.size()));
            putU32(*record, quint32(bytes.size()));
            putU16(*record, quint32(name.size()));
            putU16(*record, 0);
            if (central) {
                putU32(*record, 0);  // comment length, disk
                putU16(*record, 0);  // internal attributes
                putU32(*record, 0);  // external attributes
                putU32(*record, offset);
            }
            *record += name;
            if (!central)
                *record += bytes;
        }
    }
    // The directory's offset, so it has to be read before the directory is appended.
    const auto start = quint32(out.size());
    out += directory;
    putU32(out, 0x06054b50);
    // One 32-bit zero fills the two 16-bit disk numbers.
    putU32(out, 0);
    putU16(out, quint32(files.size()));
    putU16(out, quint32(files.size()));
    putU32(out, quint32(directory.size()));
    putU32(out, start);
    putU16(out, 0);
    return out;
}

}  // namespace

void fuzzArtifactArchive(QByteArrayView input)
{
    ArtifactFiles files;
    try {
        files = readArtifactArchive(input);
    } catch (const CiFailure &e) {
        // Whatever the cause, a refusal carries the one fixed sentence and neither flag.
        QUORL_FUZZ_CHECK(e.message == artifactArchiveRefusal(), quoted(input));
        QUORL_FUZZ_CHECK(!e.reconnect && !e.outcomeUnknown, quoted(input));
        return;
    }
    using Limits = ArtifactArchiveLimits;
    QUORL_FUZZ_CHECK(input.size() <= Limits::inputBytes, "input of " + std::to_string(input.size()) + " bytes");
    QUORL_FUZZ_CHECK(files.size() <= Limits::entries, quoted(input));
    qint64 total = 0;
    QSet<QString> seen;
    for (const auto &[path, bytes] : files) {
        QUORL_FUZZ_CHECK(referenceSafe(path), quoted(input) + " gave " + path.toStdString());
        QUORL_FUZZ_CHECK(!seen.contains(path), quoted(input) + " gave " + path.toStdString() + " twice");
        seen.insert(path);
        QUORL_FUZZ_CHECK(bytes.size() <= Limits::entryBytes, quoted(input));
        // The data pointers are compared, not the contents: a lookup must lead to this very
        // entry's buffer, and an equal copy would fail.
        QUORL_FUZZ_CHECK(files.find(path) && files.find(path)->constData() == bytes.constData(), quoted(input));
        total += bytes.size();
    }
    QUORL_FUZZ_CHECK(total <= Limits::totalBytes, quoted(input));
    // What was read is written again and reads back the same.
    const QByteArray again = storedArchive(files);
    // Stored entries are not compressed, so the copy can outgrow an input that was within the
    // limit, and a refusal would then be right. One file "a" of 5 bytes takes 36 bytes locally, 47
    // in the directory and 22 at the end, 105 in all.
    if (again.size() > Limits::inputBytes)
        return;
    try {
        QUORL_FUZZ_CHECK(readArtifactArchive(again) == files, quoted(input));
    } catch (const CiFailure &) {
        QUORL_FUZZ_CHECK(false, quoted(input) + " read, but not its stored copy");
    }
}

}  // namespace quorl::fuzz
