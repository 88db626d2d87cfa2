/*
 * Exercises the ZIP reader from two sides: fixture archives made by the zip and Python tools, and
 * archives assembled in memory. For the second kind, base() gives a small readable archive, a
 * table entry changes one aspect of it, build() turns it into bytes, and the reader must either
 * return the expected files in order or refuse. All refusals must look the same, which refused()
 * checks. The last tests sit exactly on each size or count limit and then go one step over it.
 * Entries of the base archive are addressed by position, so their order matters throughout.
 */
#include "core/ci/ci_failure.h"
#include "core/pipelines/artifact_archive.h"
#include "support/qt_printers.h"
#include "zip_writer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::testing;
using namespace Qt::StringLiterals;

namespace {

using Limits = ArtifactArchiveLimits;

// Repetitive text that deflates well. The fixtures hold the same bytes, so changing this function
// means making those archives again.
QByteArray reportText()
{
    QByteArray out;
    for (int i = 0; i < 300; ++i)
        out += "line " + QByteArray::number(i) + " of the test report\n";
    return out;
}

// Each byte value once, 256 bytes in all. Any text conversion or line-ending change on the way
// would alter it.
QByteArray allBytes()
{
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out.append(char(i));
    return out;
}

using Files = std::vector<std::pair<QString, QByteArray>>;

// Copies into a plain vector, so that a comparison covers names, contents and also the order of
// the files.
Files listed(const ArtifactFiles &files)
{
    return Files(files.begin(), files.end());
}

// The reader's one refusal, with nothing else set.
::testing::AssertionResult refused(QByteArrayView bytes)
{
    try {
        const ArtifactFiles files = readArtifactArchive(bytes);
        return ::testing::AssertionFailure() << "read " << files.size() << " files";
    } catch (const CiFailure &failure) {
        // One fixed message for all causes means this helper cannot tell why an archive was
        // refused. A test therefore has to make sure that its archive has a single thing wrong
        // with it.
        if (failure.message != artifactArchiveRefusal())
            return ::testing::AssertionFailure() << "message " << failure.message.toStdString();
        // These fields would tell the caller to reconnect, retry or look at a status. None of that
        // applies to a damaged archive, so all must be unset.
        if (failure.reconnect || failure.outcomeUnknown || failure.retryAt || failure.status)
            return ::testing::AssertionFailure() << "a field of the failure is set";
        return ::testing::AssertionSuccess();
    }
}

TEST(ArtifactArchive, ReadsWhatZipAndPythonWrite)
{
    const Files made = {{u"readme.txt"_s, "hello artifact\n"}, {u"logs/report.txt"_s, reportText()},
                        {u"empty.txt"_s, {}}};
    Files python = made;
    python.emplace_back(u"golden/failures/button_masterImage.png"_s, allBytes());
    const struct {
        const char *file;
        Files files;
    } cases[] = {
        {"zip-stored.zip", made},         {"zip-deflated.zip", made},
        {"python-stored.zip", python},    {"python-deflated.zip", python},
        // Written to a stream that cannot seek: every entry's sizes follow its data.
        {"python-streamed.zip", python},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Stored, deflated and streamed forms of the same content must all give the same list,
        // whatever the compression method or the place of the sizes.
        const ArtifactFiles files = readArtifactArchive(zipFixture(c.file));
        EXPECT_EQ(listed(files), c.files);
        ASSERT_TRUE(files.find(u"readme.txt"_s));
        EXPECT_EQ(*files.find(u"readme.txt"_s), "hello artifact\n");
        // A folder must not show up as a file, although its name is part of a path in the list.
        EXPECT_FALSE(files.contains(u"logs/"_s));
    }
    // zip reading a pipe and writing to one: ZIP64 sizes in the local header and the descriptor
    // after the data, plain ones in the central directory, which alone is read.
    const ArtifactFiles streamed = readArtifactArchive(zipFixture("zip-streamed.zip"));
    EXPECT_EQ(listed(streamed), (Files{{u"-"_s, "hello artifact\n"}}));
}

TEST(ArtifactArchive, RefusesWhatZipWritesOutsideTheSubset)
{
    // A symbolic link, an encrypted entry and forced ZIP64.
    for (const char *file : {"zip-symlink.zip", "zip-encrypted.zip", "zip-zip64.zip"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(refused(zipFixture(file)));
    }
}

// A readable archive: a deflated file, a folder and a stored file in it.
ZipArchive base()
{
    // Other helpers rely on these positions: 0 is the deflated file, 1 the folder and 2 the stored
    // file.
    ZipArchive archive;
    archive.entries.emplace_back("a.txt", reportText());
    // The upper 16 bits hold the Unix mode, here a directory with permissions 755, and 0x10 is the
    // DOS directory bit. Together they give 0x41ED0010.
    archive.entries.emplace_back("dir/", QByteArray(), 0).attributes = 040755u << 16 | 0x10;
    archive.entries.emplace_back("dir/b.bin", allBytes(), 0);
    return archive;
}

TEST(ArtifactArchive, TheBaseOfTheHostileCasesIsRead)
{
    // The refusal tests rest on this one. If the unchanged base were refused, each hostile case
    // would pass without its change having any effect.
    const ArtifactFiles files = readArtifactArchive(base().build());
    EXPECT_EQ(listed(files), (Files{{u"a.txt"_s, reportText()}, {u"dir/b.bin"_s, allBytes()}}));
}

// A label for the trace and an edit made to a fresh base archive before it is built.
struct Change {
    const char *label;
    std::function<void(ZipArchive &)> change;
};

// The reference points into the vector, so it must not be used after an entry has been added or
// removed.
ZipEntry &first(ZipArchive &archive)
{
    return archive.entries[0];
}

// Valid while the base order stands. A case that erases an entry must not use it afterwards,
// because position 2 would be gone.
ZipEntry &stored(ZipArchive &archive)
{
    return archive.entries[2];
}

TEST(ArtifactArchive, AcceptsTheEdgesOfTheSubset)
{
    // Two cases depend on the local header's layout. The patch at byte 22 hits the first entry's
    // uncompressed size, which follows the compressed size at 18. The extra fields have different
    // lengths on purpose: the data of a.txt starts at 30 + 5 + 9 = 44, and the central length of 4
    // would point to 39 instead. The longest comment has 65,535 bytes, the most its 16-bit length
    // field can express.
    const Change cases[] = {
        {"empty segments and dot folders other than .git",
         [](ZipArchive &a) {
             first(a).name = "a//b";
             stored(a).name = ".github/workflows/x.yml";
         }},
        {"names that differ in case only",
         [](ZipArchive &a) {
             first(a).name = "Dir/B.bin";
             stored(a).name = "dir/b.bin";
         }},
        {"names of more than one UTF-8 byte",
         [](ZipArchive &a) { first(a).name = "r\xc3\xa9sum\xc3\xa9/\xf0\x9f\x93\x84"; }},
        {"an empty file", [](ZipArchive &a) { stored(a).data.clear(); }},
        {"an empty deflated file", [](ZipArchive &a) { first(a).data.clear(); }},
        {"an empty deflated file without even an end block",
         [](ZipArchive &a) {
             first(a).data.clear();
             // Overrides the compressed bytes with none at all. Ordinary DEFLATE output has at
             // least an end block even for empty input, so this form has to be made by hand.
             first(a).stored = QByteArray();
         }},
        {"a descriptor with its signature", [](ZipArchive &a) { first(a).descriptor = true; }},
        {"a descriptor without its signature",
         [](ZipArchive &a) {
             first(a).descriptor = true;
             // The signature in front of a data descriptor is optional, so both forms occur in
             // real archives.
             first(a).descriptorSignature = false;
             stored(a).descriptor = true;
             stored(a).descriptorSignature = false;
         }},
        {"local and central extra fields of their own",
         [](ZipArchive &a) {
             first(a).localExtra = QByteArray(9, 'x');
             first(a).centralExtra = QByteArray(4, 'y');
         }},
        {"a comment", [](ZipArchive &a) { a.comment = "built by the tests"; }},
        {"the longest comment", [](ZipArchive &a) { a.comment = QByteArray(65535, 'c'); }},
        {"files without an entry of their folder", [](ZipArchive &a) { a.entries.erase(a.entries.begin() + 1); }},
        // Only the central values count: the local header's CRC-32 and sizes and a data
        // descriptor are not read.
        {"a local CRC-32 of its own", [](ZipArchive &a) { first(a).localCrc = 7; }},
        {"a local size of its own", [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { setU32(bytes, 22, 0); }; }},
        {"a descriptor flag without a descriptor",
         [](ZipArchive &a) {
             // Bit 3, value 8, announces a data descriptor. It is set in both headers because the
             // reader refuses flags that differ between them.
             first(a).flags = 8;
             first(a).localFlags = 8;
         }},
    };
    for (const Change &c : cases) {
        SCOPED_TRACE(c.label);
        ZipArchive archive = base();
        c.change(archive);
        Files expected;
        // The expectation is derived from the changed archive itself. Names that end in a slash
        // are folders and are left out, as the reader does not list them.
        for (const ZipEntry &entry : archive.entries) {
            if (!entry.name.endsWith('/'))
                expected.emplace_back(QString::fromUtf8(entry.name), entry.data);
        }
        // Catching the refusal here ties it to the label of the case and lets the remaining cases
        // run.
        try {
            EXPECT_EQ(listed(readArtifactArchive(archive.build())), expected);
        } catch (const CiFailure &) {
            ADD_FAILURE() << "refused";
        }
    }
}

TEST(ArtifactArchive, ALeadingByteOrderMarkStaysInTheName)
{
    // Dropping it would turn the first name into an empty path and the second into a twin of a.txt.
    ZipArchive archive;
    archive.entries.emplace_back("\xef\xbb\xbf", "only a mark");
    // The literal is split because a hexadecimal escape takes all the hex digits that follow, and
    // the "a" of the name would be read as part of it.
    archive.entries.emplace_back("\xef\xbb\xbf" "a.txt", "marked");
    archive.entries.emplace_back("a.txt", "plain");
    EXPECT_EQ(listed(readArtifactArchive(archive.build())),
              (Files{{u"\ufeff"_s, "only a mark"}, {u"\ufeffa.txt"_s, "marked"}, {u"a.txt"_s, "plain"}}));
}

TEST(ArtifactArchive, TheSmallestArchiveIsAnEndRecordAlone)
{
    ZipArchive empty;
    const QByteArray bytes = empty.build();
    // An end record without a comment takes 22 bytes: a 4-byte signature, 16 bytes of disk
    // numbers, counts, size and offset, and a 2-byte comment length. One byte less can no longer
    // hold it.
    ASSERT_EQ(bytes.size(), 22);
    EXPECT_TRUE(readArtifactArchive(bytes).isEmpty());
    EXPECT_TRUE(refused(bytes.left(21)));
    EXPECT_TRUE(refused(QByteArray()));
}

TEST(ArtifactArchive, RefusesEveryHostileOrDamagedArchive)
{
    // Makes an edit that renames the first entry. It keeps just the pointer, which is fine for
    // string literals, and a name with a NUL inside needs a QByteArray with an explicit length
    // instead.
    const auto named = [](const char *name) { return [name](ZipArchive &a) { first(a).name = name; }; };
    // Each case alters one aspect of the readable base. The overlong slash is the bytes C0 AF: a
    // lax decoder takes the low six bits of AF, gets 2F, and turns the name into "a/..", so the
    // name must fail as UTF-8 before its path is looked at. The patches that write near the end
    // rely on an end record of 22 bytes without a comment, where the directory size starts 10
    // bytes before the end and the directory offset 6 bytes before it.
    const Change cases[] = {
        // Paths that could leave the folder they are read into.
        {"parent folder", named("../a")},
        {"parent folder inside", named("a/../b")},
        {"parent folder at the end", named("a/..")},
        {"current folder", named("./a")},
        {"current folder inside", named("a/./b")},
        {"absolute path", named("/etc/x")},
        {"drive letter", named("C:/x")},
        {"drive letter without a slash", named("c:x")},
        {"backslash", named("a\\b")},
        {"backslash parent", named("..\\a")},
        {"NUL character", [](ZipArchive &a) { first(a).name = QByteArray("a\0b", 3); }},
        {"Git folder", named(".git/config")},
        {"Git folder in any case", named("A/.GIT/config")},
        {"empty name", named("")},
        {"same name twice", named("dir/b.bin")},
        {"same folder twice", [](ZipArchive &a) { a.entries.push_back(a.entries[1]); }},
        // Names that are not UTF-8.
        {"overlong slash", named("a\xc0\xaf..")},
        {"lone surrogate", named("\xed\xa0\x80.txt")},
        {"stray byte", named("\xff.txt")},
        {"cut sequence", named("a\xe2\x82")},
        {"local name differs", [](ZipArchive &a) { first(a).localName = "b.txt"; }},
        // Outside the subset.
        {"encrypted", [](ZipArchive &a) { first(a).flags = 1; }},
        {"other method", [](ZipArchive &a) { first(a).method = 12; }},
        {"symbolic link", [](ZipArchive &a) { stored(a).attributes = 0120777u << 16; }},
        {"ZIP64 entry count", [](ZipArchive &a) { a.entriesOnDisk = a.totalEntries = 0xFFFF; }},
        {"ZIP64 sizes", [](ZipArchive &a) { first(a).compressedSize = first(a).uncompressedSize = 0xFFFFFFFF; }},
        {"ZIP64 offset", [](ZipArchive &a) { stored(a).localOffset = 0xFFFFFFFF; }},
        {"ZIP64 directory offset", [](ZipArchive &a) { a.directoryOffset = 0xFFFFFFFF; }},
        // Sizes and checksums.
        {"wrong CRC-32", [](ZipArchive &a) { first(a).crc = crcOf(reportText()) ^ 1; }},
        {"wrong CRC-32 of a stored file", [](ZipArchive &a) { stored(a).crc = crcOf(allBytes()) + 1; }},
        {"stored sizes differ",
         [](ZipArchive &a) {
             // The stored file really has 256 bytes. For a stored entry both sizes describe the
             // same bytes, so declaring 256 and 255 contradicts itself.
             stored(a).compressedSize = 256;
             stored(a).uncompressedSize = 255;
         }},
        {"inflates to fewer bytes", [](ZipArchive &a) { first(a).uncompressedSize = quint32(reportText().size() + 1); }},
        {"inflates to more bytes", [](ZipArchive &a) { first(a).uncompressedSize = quint32(reportText().size() - 1); }},
        {"corrupt DEFLATE data", [](ZipArchive &a) { first(a).stored = QByteArray(40, '\xff'); }},
        {"DEFLATE stream cut short", [](ZipArchive &a) { first(a).stored = rawDeflate(reportText()).chopped(4); }},
        {"bytes after the DEFLATE stream", [](ZipArchive &a) { first(a).stored = rawDeflate(reportText()) + "zz"; }},
        {"folder with contents", [](ZipArchive &a) { a.entries[1].data = "x"; }},
        // The local header must agree with the central one.
        {"local flags differ", [](ZipArchive &a) { first(a).localFlags = 2; }},
        {"local method differs", [](ZipArchive &a) { first(a).localMethod = 0; }},
        {"local signature", [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { bytes[0] = 'Q'; }; }},
        // Offsets.
        {"local header past the directory", [](ZipArchive &a) { stored(a).localOffset = 0x10000; }},
        {"local header off by one", [](ZipArchive &a) { stored(a).localOffset = 1; }},
        {"data past the directory", [](ZipArchive &a) { stored(a).compressedSize = stored(a).uncompressedSize = 4000; }},
        {"two records of one local header",
         [](ZipArchive &a) {
             // Copied before the push, since adding to the vector may move its entries and leave a
             // reference to the first one dangling.
             ZipEntry again = first(a);
             again.inside = std::pair<std::size_t, quint32>{0, 0};
             again.localOffset = 0;
             a.entries.push_back(again);
         }},
        {"an entry inside another's data",
         [](ZipArchive &a) {
             ZipEntry inner("inner.txt", "nested", 0);
             // The outer file's data becomes a complete local record of its own. A header offset
             // pointing there finds a valid header, so the reader has to notice that the two
             // entries overlap.
             stored(a).data = localRecord(inner);
             inner.inside = std::pair<std::size_t, quint32>{2, 0};
             a.entries.push_back(inner);
         }},
        // The end record and the directory.
        {"this disk not 0", [](ZipArchive &a) { a.thisDisk = 1; }},
        {"directory disk not 0", [](ZipArchive &a) { a.directoryDisk = 1; }},
        {"entry counts differ", [](ZipArchive &a) { a.entriesOnDisk = 2; }},
        {"more entries than records", [](ZipArchive &a) { a.entriesOnDisk = a.totalEntries = 4; }},
        {"fewer entries than records", [](ZipArchive &a) { a.entriesOnDisk = a.totalEntries = 2; }},
        {"directory offset off",
         [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { setU32(bytes, bytes.size() - 6, getU32(bytes, bytes.size() - 6) - 1); }; }},
        {"directory size off",
         [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { setU32(bytes, bytes.size() - 10, getU32(bytes, bytes.size() - 10) + 1); }; }},
        {"record signature",
         [](ZipArchive &a) {
             // Searches from the end so that the last central record is the one damaged. The
             // records before it still read well, and the reader must go through the whole
             // directory to find the problem.
             a.patch = [](QByteArray &bytes) { bytes[bytes.lastIndexOf("PK\x01\x02")] = 'Q'; };
         }},
        {"comment longer than the file", [](ZipArchive &a) { a.commentLength = 10; a.comment = "short"; }},
        {"comment shorter than the file", [](ZipArchive &a) { a.commentLength = 2; a.comment = "short"; }},
        {"bytes after the archive", [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { bytes += "hello"; }; }},
        {"cut in the end record", [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { bytes.chop(1); }; }},
        {"cut in the directory", [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { bytes.remove(bytes.size() - 30, 8); }; }},
        {"cut in half", [](ZipArchive &a) { a.patch = [](QByteArray &bytes) { bytes = bytes.right(bytes.size() / 2); }; }},
        {"a second end record in the comment",
         [](ZipArchive &a) {
             // Read from the end, the comment's own record fits as well as the real one.
             QByteArray fake;
             // Builds a complete end record by hand: the signature, 16 zero bytes for disks,
             // counts, directory size and directory offset, and a comment length of 0. That makes
             // 22 bytes, so the record ends exactly where the archive does.
             putU32(fake, 0x06054b50);
             fake += QByteArray(16, '\0');
             putU16(fake, 0);
             a.comment = fake;
             // The patch works on the finished bytes because the offset depends on the total
             // length. The fake record is the last 22 bytes, so size - 6 is its directory offset
             // field and size - 22 its own start, where a directory of length 0 would end.
             a.patch = [](QByteArray &bytes) {
                 // The fake record points at an empty directory just before it.
                 setU32(bytes, bytes.size() - 6, quint32(bytes.size() - 22));
             };
         }},
    };
    for (const Change &c : cases) {
        SCOPED_TRACE(c.label);
        // A new base for each case, so that no change carries over to the next.
        ZipArchive archive = base();
        c.change(archive);
        EXPECT_TRUE(refused(archive.build()));
    }
}

// An entry of the given size that deflates to very little, held in its deflated form only.
ZipEntry zeros(QByteArray name, qint64 size)
{
    // The plain bytes live just for this call. Since the entry's data stays empty, the compressed
    // form, the checksum and the size are all set by hand. The size must fit into 32 bits.
    const QByteArray data(size, '\0');
    ZipEntry entry(std::move(name));
    entry.stored = rawDeflate(data);
    entry.crc = crcOf(data);
    entry.uncompressedSize = quint32(size);
    return entry;
}

TEST(ArtifactArchive, EntryLimitsHoldToTheByte)
{
    ZipArchive largest;
    // Exactly at the limit, which must still be read in full. The length check below would catch
    // output that was cut off.
    largest.entries.push_back(zeros("largest.bin", Limits::entryBytes));
    const ArtifactFiles files = readArtifactArchive(largest.build());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.at(0).second.size(), Limits::entryBytes);

    ZipArchive over;
    over.entries.push_back(zeros("over.bin", Limits::entryBytes + 1));
    EXPECT_TRUE(refused(over.build()));

    // A deflate bomb under a small declared size is stopped at the size.
    ZipArchive bomb;
    bomb.entries.push_back(zeros("bomb.bin", Limits::entryBytes + 1));
    // The header promises 1 KiB while the stream inflates to more than a whole entry may hold. The
    // declared size is within the limits, so the reader has to notice the excess while inflating.
    bomb.entries[0].uncompressedSize = 1024;
    EXPECT_TRUE(refused(bomb.build()));
}

TEST(ArtifactArchive, TheExpandedTotalHoldsToTheByte)
{
    // Folders count nothing toward the total.
    ZipArchive largest;
    for (const char *name : {"1.bin", "2.bin", "3.bin", "4.bin"}) {
        largest.entries.push_back(zeros(name, Limits::entryBytes));
        // A folder after each file, named like the file plus a slash. These pairs do not count as
        // duplicates, and the result still has just four files.
        largest.entries.emplace_back(QByteArray(name) + "/", QByteArray(), 0);
    }
    // The test needs four full entries to reach the total exactly. If either limit is changed
    // without the other, this stops it with a clear message.
    ASSERT_EQ(4 * Limits::entryBytes, Limits::totalBytes);
    EXPECT_EQ(readArtifactArchive(largest.build()).size(), 4);

    ZipArchive over = largest;
    // One stored byte in a file of its own. Each entry stays within its own limit, so the sum is
    // what gets refused.
    over.entries.emplace_back("one more byte", "x", 0);
    EXPECT_TRUE(refused(over.build()));
}

TEST(ArtifactArchive, TheInputSizeHoldsToTheByte)
{
    // Two files of 32 MiB, the second deflated without compression, and a comment that makes up
    // the rest.
    QByteArray noise(Limits::entryBytes, Qt::Uninitialized);
    char *at = noise.data();
    // Fills the buffer with a varied pattern that is the same on each run. The product is taken in
    // 64 bits so it does not overflow, and the shift brings higher bits into the byte that is
    // kept.
    for (qsizetype i = 0; i < noise.size(); ++i)
        at[i] = char((quint64(i) * 2654435761u) >> 13);
    ZipArchive archive;
    archive.entries.emplace_back("stored.bin", noise, 0);
    // A view of all but the last 60,000 bytes, without a copy, so noise must stay alive and
    // unchanged. Leaving them out makes room for headers, the directory and the overhead of the
    // uncompressed DEFLATE blocks.
    const QByteArrayView shorter = QByteArrayView(noise).chopped(60000);
    ZipEntry deflated("deflated.bin");
    // Level 0 stores the data in blocks without compressing it. The entry is still a DEFLATE
    // stream but hardly differs in size from its input, which brings the archive close to the
    // input limit.
    deflated.stored = rawDeflate(shorter, 0);
    deflated.crc = crcOf(shorter);
    deflated.uncompressedSize = quint32(shorter.size());
    archive.entries.push_back(std::move(deflated));
    // Measured on a trial build instead of calculated, because the block overhead depends on the
    // deflater.
    const qint64 gap = Limits::inputBytes - archive.build().size();
    // The gap must be fillable by the comment alone. If a limit or the overhead changes so that it
    // is not, these checks fail before the real ones can mislead, and the 60,000 above needs
    // adjusting.
    ASSERT_GE(gap, 1);
    ASSERT_LE(gap, Limits::commentBytes);
    archive.comment = QByteArray(gap, 'c');
    const QByteArray largest = archive.build();
    ASSERT_EQ(largest.size(), Limits::inputBytes);
    EXPECT_EQ(readArtifactArchive(largest).size(), 2);

    // The added byte is part of the comment, so files and directory remain those of the archive
    // that was just read.
    archive.comment += 'c';
    EXPECT_TRUE(refused(archive.build()));
}

TEST(ArtifactArchive, TheEntryCountHoldsToTheEntry)
{
    ZipArchive archive;
    // Empty stored files keep the archive small, so that the number of entries is the limit that
    // matters and not a size.
    for (int i = 0; i < Limits::entries; ++i)
        archive.entries.emplace_back("f" + QByteArray::number(i), QByteArray(), 0);
    const ArtifactFiles files = readArtifactArchive(archive.build());
    ASSERT_EQ(files.size(), Limits::entries);
    // Names count from f0, so index 1999 holding f1999 shows that the archive's order is kept up
    // to the last entry.
    EXPECT_EQ(files.at(1999).first, u"f1999"_s);

    // The name is a new one, so the refusal cannot come from a duplicate.
    archive.entries.emplace_back("f2000", QByteArray(), 0);
    EXPECT_TRUE(refused(archive.build()));
}

}  // namespace
