// The manifest format and its checking reader: hostile folders and manifests are refused with
// their exact texts, valid ones read back byte for byte.

#include "core/backups/backup_capture.h"
#include "core/backups/backup_reader.h"
#include "core/backups/backup_records.h"
#include "core/git/git_failure.h"
#include "core/platform/background.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"

#include "support/temp_dir.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Both constants come from the same six bytes, so a test can name one file by its Git object id
// and by its stored content. Change one text and the other has to change with it, as does the 6 in
// validManifest.
const QString oidA = blobId("alpha\n");
const QByteArray contentA = "alpha\n";

// The refusal text of a call, or "accepted".
QString outcome(const std::function<void()> &call)
{
    // The two typed handlers stand first because a std::exception handler above them would also
    // take whichever of them derives from it, and the exact message would turn into the prefixed
    // what() text. The "other: " prefix keeps an unexpected exception from matching a refusal text
    // or "accepted", so the comparison fails and shows what was thrown.
    try {
        call();
        return u"accepted"_s;
    } catch (const FormatError &e) {
        return e.message;
    } catch (const GitFailure &e) {
        return e.message;
    } catch (const std::exception &e) {
        return u"other: "_s + QString::fromUtf8(e.what());
    }
}

// A valid manifest with one tracked file in every section.
Json validManifest(const QString &digest)
{
    // These paths are plain text for the manifest's repositoryPath and commonDir.
    // TheChecksumCoversTheExactManifestText spells both out, as it does the member order, so a
    // change here has to be repeated there.
    GitRepository repository{u"/w"_s, u"/w/.git"_s, u"/w/.git"_s};
    Json manifest = manifestFor(repository, u"1700000000000000-abc"_s);
    // Base and index carry an object id without a digest, while working carries both. The case
    // "oid only in schema 2" leans on this: it changes nothing but the schema number and expects
    // these entries to be refused.
    manifest["base"] = Json::array({entryJson(u"a.txt"_s, u"100644"_s, std::nullopt, oidA)});
    manifest["index"] = Json::array({entryJson(u"a.txt"_s, u"100644"_s, std::nullopt, oidA)});
    manifest["working"] = Json::array({entryJson(u"a.txt"_s, u"100644"_s, digest, oidA)});
    // Five letters and a line end make 6. Being assigned last, "bytes" is also the last member of
    // the encoded text, so tests that cut off the closing brace append their own members right
    // after it.
    manifest["bytes"] = 6;
    return manifest;
}

// Wraps whole entries as a JSON array, one element for each, so that a single entry still makes a
// list: the one-entry ignored list in ReadsAValidBackupBackExactly is expected to load with size
// 1.
Json entries(std::initializer_list<Json> list) { return Json(list); }

}  // namespace

TEST(BackupRecords, BackupIdsObjectIdsAndDigests)
{
    // The accepted form is decimal digits, one hyphen, then lower-case hexadecimal digits, with at
    // least one digit on either side. "0-0" is the shortest such id.
    EXPECT_TRUE(isBackupId(u"1700000000000000-abc"));
    EXPECT_TRUE(isBackupId(u"0-0"));
    // Near misses, one broken rule at a time: an empty half, no hyphen, capitals, a letter past f,
    // a space, a leading letter, a doubled hyphen. The escaped pair are Arabic-Indic digits, which
    // a Unicode digit test would let through, and the trailing line end is what a pattern ending
    // in $ would overlook.
    for (const QString &bad : {u"-abc"_s, u"12-"_s, u"12abc"_s, u"12-ABC"_s, u"12-abg"_s, u"1 2-ab"_s,
                               u"\u0661\u0662-ab"_s, u"12-ab\n"_s, u"x12-ab"_s, u"12--ab"_s})
        EXPECT_FALSE(isBackupId(bad)) << bad.toStdString();
    // 40 and 64 hexadecimal digits are the lengths of SHA-1 and SHA-256. isObjectId takes either
    // length, isObjectIdOf ties the length to the repository's format, and isDigest takes just 64,
    // because stored content is named by SHA-256 whatever the repository uses.
    const QString forty(40, u'a');
    const QString sixtyFour(64, u'b');
    EXPECT_TRUE(isObjectId(forty));
    EXPECT_TRUE(isObjectId(sixtyFour));
    EXPECT_FALSE(isObjectId(QString(41, u'a')));
    EXPECT_FALSE(isObjectId(QString(40, u'A')));
    EXPECT_TRUE(isObjectIdOf(forty, u"sha1"));
    EXPECT_FALSE(isObjectIdOf(sixtyFour, u"sha1"));
    EXPECT_TRUE(isObjectIdOf(sixtyFour, u"sha256"));
    EXPECT_FALSE(isObjectIdOf(forty, u"sha256"));
    EXPECT_TRUE(backups::isDigest(sixtyFour));
    EXPECT_FALSE(backups::isDigest(forty));

    // The time goes into the id as decimal microseconds since the epoch, here 16 digits, followed
    // by the hyphen and a suffix that must itself pass isBackupId.
    const QString id = backups::newBackupId(fromEpochMicros(1'700'000'000'123'456));
    EXPECT_TRUE(id.startsWith(u"1700000000123456-"_s));
    EXPECT_TRUE(isBackupId(id));
    // 16 digits and the hyphen fill positions 0 to 16, so the suffix starts at 17. A size above 18
    // means the suffix has two or more digits; such a suffix must not begin with a zero, while a
    // lone 0 is allowed.
    EXPECT_FALSE(id.mid(17).startsWith(u'0') && id.size() > 18);
}

TEST(BackupRecords, PathRule)
{
    // Names that look like forbidden ones but are not: .gitignore and .github merely begin with
    // .git, and in "a..b" the two dots are not a whole component. The rule therefore has to
    // compare complete components, not prefixes or substrings.
    for (const QString &good : {u"a"_s, u"a/b.txt"_s, u".gitignore"_s, u"x/.github/y"_s, u"a..b"_s, u"é/ü"_s})
        EXPECT_EQ(outcome([&] { backups::checkBackupPath(good); }), u"accepted"_s) << good.toStdString();
    // Refused are the empty path, absolute paths, backslashes, empty components, "." and ".." as
    // components, a component spelling .git in any of the letter cases tried and at either depth,
    // and an embedded NUL. The message shows the NUL as the four characters \x00, hence the
    // replace in the expected text.
    for (const QString &bad : {u""_s, u"/a"_s, u"a\\b"_s, u"a//b"_s, u"a/"_s, u"./a"_s, u"a/./b"_s, u".."_s,
                               u"a/../b"_s, u".git"_s, u".GIT/config"_s, u"x/.Git"_s, QString(u"a\0b"_s)})
        EXPECT_EQ(outcome([&] { backups::checkBackupPath(bad); }),
                  u"Unsupported backup path: "_s + QString(bad).replace(QChar(0), u"\\x00"_s))
            << bad.toStdString();
}

TEST(BackupRecords, EntriesFromJson)
{
    const QString digest(64, u'd');
    // Reads an entry with every member set, so that a mix-up between two members shows in the
    // comparison: the mode is the executable one and the stage is 2, neither of them a default.
    const BackupEntry entry = BackupEntry::fromJson(entryJson(u"a/b"_s, u"100755"_s, digest, oidA, 2));
    EXPECT_EQ(entry, (BackupEntry{u"a/b"_s, u"100755"_s, digest, objectId(oidA), 2}));
    // The members leave in the order path, mode, digest, oid, stage, without white space. That
    // order is part of the text a manifest's checksum covers, so a reordered toJson would change
    // the checksum of newly written manifests.
    EXPECT_EQ(backups::encodeManifest(entry.toJson()),
              QByteArray(R"({"path":"a/b","mode":"100755","digest":")") + digest.toLatin1() + R"(","oid":")"
                  + oidA.toLatin1() + R"(","stage":2})");

    // One entry for BackupEntry::fromJson and the exact text outcome must give for it, which is
    // "accepted" where the entry is valid.
    struct Case {
        Json entry;
        QString refusal;
    };
    // A missing stage is refused with the same text as one of the wrong type; no default of 0 is
    // assumed for file entries. Submodule records differ, as "duplicate gitlink" in
    // RefusesHostileManifests shows.
    Json noStage = entryJson(u"a"_s, u"100644"_s, digest, std::nullopt);
    noStage.erase("stage");
    Json textStage = entryJson(u"a"_s, u"100644"_s, digest, std::nullopt);
    textStage["stage"] = "0";
    Json realStage = entryJson(u"a"_s, u"100644"_s, digest, std::nullopt);
    // 0.0 equals 0 as a number but is a floating-point value in JSON. The reader asks for an
    // integer type, so it is refused like the text "0".
    realStage["stage"] = 0.0;
    Json numberPath = entryJson(u"a"_s, u"100644"_s, digest, std::nullopt);
    numberPath["path"] = 5;
    Json absentDigest = entryJson(u"a"_s, u"100644"_s, std::nullopt, oidA);
    // Erased, not set to null: an absent digest is accepted just as a null one is, provided the
    // entry still has an object id.
    absentDigest.erase("digest");
    // 160000 is Git's mode for a submodule and 100664 a group-writable file; neither may appear on
    // an entry. Control characters in a path or mode appear escaped in the message, so a line end
    // in the data cannot break the message in two. Stages 4 and -1 lie one step outside the range
    // at either end, and 39 digits is one short of a SHA-1 id.
    const Case cases[] = {
        {entryJson(u"a"_s, u"160000"_s, digest, std::nullopt),
         u"Invalid backup entry a: the mode 160000 is not 100644, 100755 or 120000."_s},
        {entryJson(u"a"_s, u"100664"_s, digest, std::nullopt),
         u"Invalid backup entry a: the mode 100664 is not 100644, 100755 or 120000."_s},
        {entryJson(u"tab\there"_s, u"1006\n44"_s, digest, std::nullopt),
         u"Invalid backup entry tab\\there: the mode 1006\\n44 is not 100644, 100755 or 120000."_s},
        {entryJson(u"a"_s, u"100644"_s, std::nullopt, std::nullopt),
         u"Invalid backup entry a: it has neither a digest nor a Git object id."_s},
        {entryJson(u"a"_s, u"100644"_s, QString(64, u'D'), std::nullopt),
         u"Invalid backup entry a: the digest is not 64 lower-case hexadecimal digits."_s},
        {entryJson(u"a"_s, u"100644"_s, std::nullopt, oidA.left(39)),
         u"Invalid backup entry a: the Git object id is not 40 or 64 lower-case hexadecimal digits."_s},
        {entryJson(u"a"_s, u"100644"_s, digest, std::nullopt, 4), u"Invalid backup entry a: the stage is not 0 to 3."_s},
        {entryJson(u"a"_s, u"100644"_s, digest, std::nullopt, -1), u"Invalid backup entry a: the stage is not 0 to 3."_s},
        {entryJson(u"a/../b"_s, u"100644"_s, digest, std::nullopt), u"Unsupported backup path: a/../b"_s},
        {entryJson(QString(u"a\0b"_s), u"100644"_s, digest, std::nullopt), u"Unsupported backup path: a\\x00b"_s},
        {noStage, u"Backup entry member \"stage\" has the wrong type"_s},
        {textStage, u"Backup entry member \"stage\" has the wrong type"_s},
        {realStage, u"Backup entry member \"stage\" has the wrong type"_s},
        {numberPath, u"Backup entry member \"path\" has the wrong type"_s},
        {absentDigest, u"accepted"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outcome([&] { BackupEntry::fromJson(c.entry); }), c.refusal) << c.entry.dump();
}

TEST(BackupRecords, CreatedTextAndBlobIds)
{
    // The fraction has three digits when the time is a whole number of milliseconds and six when
    // it is not. So 123,000 microseconds give .123, 123,456 give .123456, and a single microsecond
    // gives .000001; zero still prints .000.
    EXPECT_EQ(backups::createdText(fromEpochMicros(0)), u"1970-01-01T00:00:00.000Z"_s);
    EXPECT_EQ(backups::createdText(fromEpochMicros(1'700'000'000'123'000)), u"2023-11-14T22:13:20.123Z"_s);
    EXPECT_EQ(backups::createdText(fromEpochMicros(1'700'000'000'123'456)), u"2023-11-14T22:13:20.123456Z"_s);
    EXPECT_EQ(backups::createdText(fromEpochMicros(1'700'000'000'000'001)), u"2023-11-14T22:13:20.000001Z"_s);
    // The ids Git itself prints for these contents.
    EXPECT_EQ(backups::gitBlobId(u"sha1", ""), u"e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"_s);
    // Git hashes a header, "blob 6" and a NUL here, ahead of the six content bytes, so this id is
    // not the plain SHA-1 of the text. For the same reason empty content has an id of its own in
    // both formats.
    EXPECT_EQ(backups::gitBlobId(u"sha1", "hello\n"), u"ce013625030ba8dba906f756967f9e9ca394464a"_s);
    EXPECT_EQ(backups::gitBlobId(u"sha256", ""),
              u"473a0f4c3be8a93681a267e3b1e9a7dcda1185436fe141f7749120a303721813"_s);
    // The total size is given up front because Git's header, which holds it, is hashed before any
    // content. The pieces of 3 and 3 bytes add up to the stated 6, and the id must equal the one
    // computed from the whole text above.
    backups::BlobIdHasher pieces(u"sha1", 6);
    pieces.add("hel");
    pieces.add("lo\n");
    EXPECT_EQ(pieces.finish(), u"ce013625030ba8dba906f756967f9e9ca394464a"_s);
}

TEST(BackupRecords, ManifestTextIsHeaderThenCaptureInOrder)
{
    Json header = Json::object();
    header["schema"] = 3;
    header["id"] = "5-a";
    header["reason"] = "Before reset \"x\"\n";
    Json capture = Json::object();
    capture["head"] = nullptr;
    capture["branch"] = "refs/heads/zürich";
    capture["bytes"] = 0;
    const QByteArray text = backups::joinManifest(header, capture);
    // A raw string does not process escapes, so its \n is the two-character JSON escape itself.
    // That is also why the two UTF-8 bytes of the letter, C3 BC, are joined in from an ordinary
    // literal.
    EXPECT_EQ(text, QByteArray(R"({"schema":3,"id":"5-a","reason":"Before reset \"x\"\n","head":null,)"
                               R"("branch":"refs/heads/z)") + QByteArray("\xC3\xBC") + R"(rich","bytes":0})");
    // Json keeps members in the order they were added, so copying the capture's members behind the
    // header's builds the object whose encoding joinManifest has to match. The two share no key; a
    // shared one would keep its first place and take the later value.
    Json merged = header;
    for (auto it = capture.begin(); it != capture.end(); ++it)
        merged[it.key()] = it.value();
    EXPECT_EQ(text, backups::encodeManifest(merged));
    // U+DC80 is half of a surrogate pair, which has no UTF-8 form, so jsonText must refuse it. The
    // comparison takes the first 26 characters, up to "valid U", and leaves the rest of the
    // message open.
    EXPECT_EQ(outcome([] { backups::jsonText(u"a"_s + QChar(0xDC80)); }).left(26), u"A path that is not valid U"_s);
}

TEST(BackupReader, ReadsAValidBackupBackExactly)
{
    TempDir dir;
    // The backup folders lie directly below root, next to the "objects" folder that holds the
    // content of schema 3 backups.
    const QString root = dir.file(u"root"_s);
    const QString digest = storeContent(root, contentA);
    Json manifest = validManifest(digest);
    // Members the reader does not name stay where they are.
    manifest["exportedAt"] = "2026-02-02T00:00:00.000Z";
    // Added after "exportedAt", and so behind an unknown member. The encoding compared below then
    // also shows that the reader neither sorts the members nor gathers the known ones first.
    manifest["ignored"] = entries({entryJson(u"build/out.o"_s, u"100644"_s, digest, std::nullopt)});
    const QByteArray bytes = backups::encodeManifest(manifest);
    writeBackupFolder(root + u"/1700000000000000-abc"_s, bytes);

    const LoadedBackup loaded = backups::loadBackupFolder(root + u"/1700000000000000-abc"_s);
    // Byte equality is the strongest form of "unchanged": a dropped unknown member, a moved one or
    // a number written another way would all show here.
    EXPECT_EQ(backups::encodeManifest(loaded.backup.manifest()), bytes);
    EXPECT_EQ(loaded.backup.id(), u"1700000000000000-abc"_s);
    EXPECT_EQ(loaded.backup.pin(), u"refs/quorl/backups/1700000000000000-abc"_s);
    EXPECT_EQ(loaded.backup.bytes(), 6);
    EXPECT_EQ(loaded.backup.head(), std::nullopt);
    // For schema 3 the content store is the "objects" folder beside the backup folder, so several
    // backups under one root can share it, and a file in it is named by its digest.
    EXPECT_EQ(loaded.backup.objectsDirectory(), root + u"/objects"_s);
    EXPECT_EQ(loaded.backup.objectFile(digest), root + u"/objects/"_s + digest);
    ASSERT_EQ(loaded.working.size(), 1);
    EXPECT_EQ(loaded.working[0], (BackupEntry{u"a.txt"_s, u"100644"_s, digest, objectId(oidA), 0}));
    EXPECT_EQ(loaded.ignored.size(), 1);
    EXPECT_EQ(loaded.backup.entries(u"working"_s), loaded.working);
    EXPECT_EQ(backups::readBackupBlob(loaded.backup, digest), contentA);

    // Schema 1 keeps its content in its own folder.
    manifest["schema"] = 1;
    // An object id without a digest is not enough in the older schema 2, as
    // RefusesHostileManifests shows, so base and index get the digest as well before this manifest
    // is written with a lower schema number.
    manifest["base"] = entries({entryJson(u"a.txt"_s, u"100644"_s, digest, oidA)});
    manifest["index"] = manifest["base"];
    // The manifest still carries its earlier id while the folder is called 2-b, and it loads: the
    // reader does not require the folder's name to equal the id.
    writeBackupFolder(root + u"/2-b"_s, manifest);
    const LoadedBackup selfContained = backups::loadBackupFolder(root + u"/2-b"_s);
    EXPECT_EQ(selfContained.backup.objectsDirectory(), root + u"/2-b/objects"_s);
    // Loading succeeded although 2-b has no "objects" folder yet, so missing content shows first
    // when a blob is read. The same content does lie in root/objects, and the refusal proves that
    // a schema 1 backup does not look there.
    EXPECT_EQ(outcome([&] { backups::readBackupBlob(selfContained.backup, digest); }),
              u"Backup content is missing or linked"_s);
    storeContent(root + u"/2-b"_s, contentA);
    EXPECT_EQ(backups::readBackupBlob(selfContained.backup, digest), contentA);
}

TEST(BackupReader, TheChecksumCoversTheExactManifestText)
{
    TempDir dir;
    const QString root = dir.file(u"root"_s);
    const QString digest = storeContent(root, contentA);
    const QByteArray bytes = backups::encodeManifest(validManifest(digest));
    // An entry without a digest still writes the member, as null. Leaving it out would be read the
    // same way but would give other text and another checksum.
    const QByteArray entry = R"({"path":"a.txt","mode":"100644","digest":null,"oid":")" + oidA.toLatin1()
                             + R"(","stage":0})";
    // The manifest is written out by hand, not built with the encoder, so that a change in member
    // order, spacing or null handling is noticed even if writer and reader change together.
    const QByteArray expected = R"({"schema":3,"id":"1700000000000000-abc","created":"2026-01-02T03:04:05.000Z",)"
                                R"("reason":"Manual backup","repositoryPath":"/w","commonDir":"/w/.git","head":null,)"
                                R"("branch":"refs/heads/main","objectFormat":"sha1","base":[)"
                                + entry + R"(],"index":[)" + entry + R"(],"working":[{"path":"a.txt","mode":"100644",)"
                                + R"("digest":")" + digest.toLatin1() + R"(","oid":")" + oidA.toLatin1()
                                + R"(","stage":0}],"bytes":6})";
    EXPECT_EQ(bytes, expected);

    // The same object with white space between its tokens is another text: its checksum is not
    // the compact one's.
    const QByteArray checksum = Digest::sha256(bytes).toHex();
    writeBackupFolder(root + u"/1-a"_s, bytes, checksum);
    EXPECT_EQ(outcome([&] { backups::loadBackupFolder(root + u"/1-a"_s); }), u"accepted"_s);
    // replace works in place, so it is given a copy of bytes. No text in this manifest contains a
    // comma, which means the added spaces all fall between tokens and the JSON value stays the
    // same; the checksum passed along is that of the compact text.
    writeBackupFolder(root + u"/1-b"_s, QByteArray(bytes).replace(",", ", "), checksum);
    EXPECT_EQ(outcome([&] { backups::loadBackupFolder(root + u"/1-b"_s); }), u"Backup manifest checksum mismatch"_s);
}

TEST(BackupReader, RefusesDamagedFolders)
{
    TempDir dir;
    const QString root = dir.file(u"root"_s);
    const QString digest = storeContent(root, contentA);
    const QByteArray good = backups::encodeManifest(validManifest(digest));
    const QString valid = root + u"/1-a"_s;
    // This folder serves twice: as proof that the bytes in good load, and as the target of the
    // links below. What lies behind each link is therefore valid, and a refusal can come just from
    // the link.
    writeBackupFolder(valid, good);
    // ASSERT, not EXPECT, because the cases below are damaged versions of this backup. If the
    // undamaged one did not load, their results would say nothing.
    ASSERT_EQ(outcome([&] { backups::loadBackupFolder(valid); }), u"accepted"_s);

    // make receives the path where the folder should be and leaves there whatever the case needs,
    // which for "absent" is nothing at all.
    struct Case {
        QString name;
        std::function<void(const QString &)> make;
        QString refusal;
    };
    // A case names the first check it must fail, so the order of the checks is tested too. An
    // upper-case checksum has the right length and is refused later, as a mismatch, since the
    // comparison respects case; 63 digits or a trailing line end already fail the test of its
    // form.
    const std::vector<Case> cases{
        {u"absent"_s, [](const QString &) {}, u"Invalid backup directory"_s},
        {u"file"_s,
         [](const QString &f) {
             // The QFile goes out of scope at the end of the lambda, which closes the empty file
             // before the reader looks at it.
             QFile file(f);
             file.open(QIODevice::WriteOnly);
         },
         u"Invalid backup directory"_s},
        {u"link to a backup"_s, [&](const QString &f) { QFile::link(valid, f); }, u"Invalid backup directory"_s},
        {u"no manifest"_s,
         [&](const QString &f) {
             writeBackupFolder(f, good);
             QFile::remove(f + u"/manifest.json"_s);
         },
         u"Backup metadata is missing or linked"_s},
        {u"linked manifest"_s,
         [&](const QString &f) {
             writeBackupFolder(f, good);
             // The real file goes first because QFile::link does not overwrite an existing one;
             // without the removal the good manifest would stay and the folder would load.
             QFile::remove(f + u"/manifest.json"_s);
             QFile::link(valid + u"/manifest.json"_s, f + u"/manifest.json"_s);
         },
         u"Backup metadata is missing or linked"_s},
        {u"linked checksum"_s,
         [&](const QString &f) {
             writeBackupFolder(f, good);
             QFile::remove(f + u"/manifest.sha256"_s);
             QFile::link(valid + u"/manifest.sha256"_s, f + u"/manifest.sha256"_s);
         },
         u"Backup metadata is missing or linked"_s},
        {u"checksum folder"_s,
         [&](const QString &f) {
             writeBackupFolder(f, good);
             QFile::remove(f + u"/manifest.sha256"_s);
             // A folder of the right name exists but is not a regular file, so a check for mere
             // existence would let it through.
             QDir().mkpath(f + u"/manifest.sha256"_s);
         },
         u"Backup metadata is missing or linked"_s},
        {u"checksum with a line end"_s,
         [&](const QString &f) { writeBackupFolder(f, good, Digest::sha256(good).toHex() + '\n'); },
         u"Invalid backup checksum"_s},
        {u"short checksum"_s, [&](const QString &f) { writeBackupFolder(f, good, Digest::sha256(good).toHex().left(63)); },
         u"Invalid backup checksum"_s},
        {u"upper-case checksum"_s,
         [&](const QString &f) { writeBackupFolder(f, good, Digest::sha256(good).toHex().toUpper()); },
         u"Backup manifest checksum mismatch"_s},
        {u"changed manifest"_s,
         [&](const QString &f) {
             // "Manuel" is as long as "Manual" and the text remains valid JSON, so neither the
             // size nor the parser can notice the change. The checksum handed over is that of the
             // unchanged text.
             QByteArray changed = good;
             changed.replace("Manual", "Manuel");
             writeBackupFolder(f, changed, Digest::sha256(good).toHex());
         },
         u"Backup manifest checksum mismatch"_s},
        {u"manifest above the limit"_s,
         [&](const QString &f) {
             // 64 letters a have the form of a checksum without matching this file. In this case
             // the size must be refused before the two are compared.
             writeBackupFolder(f, good, QByteArray(64, 'a'));
             makeSparseFile(f + u"/manifest.json"_s, backups::perFileLimit + 1);
         },
         u"Backup manifest is too large"_s},
        {u"manifest at the limit"_s,
         [&](const QString &f) {
             writeBackupFolder(f, good, QByteArray(64, 'a'));
             // One byte less than the case before gives another refusal: a manifest of exactly
             // perFileLimit bytes passes the size check and goes on to the checksum, which it then
             // fails. The limit itself is thus still allowed.
             makeSparseFile(f + u"/manifest.json"_s, backups::perFileLimit);
         },
         u"Backup manifest checksum mismatch"_s},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The counter is written in base 16 so that the folder names keep the form of a backup id;
        // the tenth case gets 9-a.
        const QString folder = root + u"/9-"_s + QString::number(++n, 16);
        c.make(folder);
        EXPECT_EQ(outcome([&] { backups::loadBackupFolder(folder); }), c.refusal) << c.name.toStdString();
    }
}

TEST(BackupReader, RefusesHostileManifests)
{
    TempDir dir;
    const QString root = dir.file(u"root"_s);
    const QString digest = storeContent(root, contentA);
    // 64 digits are well formed as a digest and as a SHA-256 object id, but validManifest says
    // sha1. Used as an object id it tests that the length is held against the manifest's own
    // format.
    const QString d2 = QString(64, u'2');
    const QString link = u"120000"_s;
    const QString file = u"100644"_s;

    // change edits a fresh copy of validManifest, and refusal is the exact text the loader must
    // then give, or "accepted".
    struct Case {
        QString name;
        std::function<void(Json &)> change;
        QString refusal;
    };
    const std::vector<Case> cases{
        {u"valid"_s, [](Json &) {}, u"accepted"_s},
        {u"an unknown member nested too deeply"_s,
         [](Json &m) {
             // One array wrapped maxJsonDepth times gives maxJsonDepth + 1 levels, with the
             // manifest object around them. The member is unknown to the reader, yet the depth
             // limit still applies to it. Moving the value into the next array avoids copying what
             // has been built so far at each step.
             Json value = Json::array();
             for (std::size_t i = 0; i < maxJsonDepth; ++i)
                 value = Json::array({std::move(value)});
             m["extra"] = std::move(value);
         },
         u"Invalid backup manifest"_s},
        // Header.
        {u"schema 4"_s, [](Json &m) { m["schema"] = 4; }, u"Unsupported backup manifest"_s},
        {u"schema text"_s, [](Json &m) { m["schema"] = "3"; }, u"Unsupported backup manifest"_s},
        {u"schema real"_s, [](Json &m) { m["schema"] = 3.0; }, u"Unsupported backup manifest"_s},
        {u"upper-case id"_s, [](Json &m) { m["id"] = "12-ABC"; }, u"Unsupported backup manifest"_s},
        {u"id of other digits"_s, [](Json &m) { m["id"] = "\xD9\xA1-ab"; }, u"Unsupported backup manifest"_s},
        {u"object format"_s, [](Json &m) { m["objectFormat"] = "md5"; }, u"Unsupported backup manifest"_s},
        {u"reason number"_s, [](Json &m) { m["reason"] = 1; }, u"Invalid backup metadata"_s},
        {u"no branch"_s, [](Json &m) { m.erase("branch"); }, u"Invalid backup metadata"_s},
        {u"head upper case"_s, [](Json &m) { m["head"] = toStd(oidA.toUpper()); }, u"Invalid backup metadata"_s},
        {u"head of sha256 in sha1"_s, [&](Json &m) { m["head"] = toStd(d2); }, u"Invalid backup metadata"_s},
        {u"head"_s, [](Json &m) { m["head"] = toStd(oidA); }, u"accepted"_s},
        {u"created"_s, [](Json &m) { m["created"] = "yesterday"; }, u"Invalid backup creation time"_s},
        {u"bytes negative"_s, [](Json &m) { m["bytes"] = -1; }, u"Invalid backup size"_s},
        {u"bytes real"_s, [](Json &m) { m["bytes"] = 6.0; }, u"Invalid backup size"_s},
        {u"bytes above the limit"_s, [](Json &m) { m["bytes"] = backups::contentLimit + 1; }, u"Invalid backup size"_s},
        // (The stated size is only compared with the content when a backup is verified.)
        {u"bytes at the limit"_s, [](Json &m) { m["bytes"] = backups::contentLimit; }, u"accepted"_s},
        {u"ignored object"_s, [](Json &m) { m["ignored"] = Json::object(); }, u"Invalid ignored backup entries"_s},
        {u"ignored empty"_s, [](Json &m) { m["ignored"] = Json::array(); }, u"accepted"_s},
        {u"sections absent"_s,
         [](Json &m) {
             // Sections that are missing altogether are accepted, whereas one that is present with
             // another type is refused, as the next case shows.
             m.erase("base");
             m.erase("index");
             m.erase("working");
         },
         u"accepted"_s},
        {u"working object"_s, [](Json &m) { m["working"] = Json::object(); },
         u"Backup manifest member \"working\" has the wrong type"_s},
        // Paths.
        {u"dot-dot"_s, [&](Json &m) { m["working"] = entries({entryJson(u"a/../b"_s, file, digest, {})}); },
         u"Unsupported backup path: a/../b"_s},
        {u".GIT"_s, [&](Json &m) { m["ignored"] = entries({entryJson(u".GIT/hooks/x"_s, file, digest, {})}); },
         u"Unsupported backup path: .GIT/hooks/x"_s},
        {u"double slash"_s, [&](Json &m) { m["working"] = entries({entryJson(u"a//b"_s, file, digest, {})}); },
         u"Unsupported backup path: a//b"_s},
        {u"absolute"_s, [&](Json &m) { m["working"] = entries({entryJson(u"/etc/x"_s, file, digest, {})}); },
         u"Unsupported backup path: /etc/x"_s},
        // Paths and stages.
        {u"same path and stage"_s,
         [&](Json &m) { m["index"] = entries({entryJson(u"a"_s, file, {}, oidA, 1), entryJson(u"a"_s, file, {}, oidA, 1)}); },
         u"Invalid backup paths/stages"_s},
        {u"conflict stages"_s,
         [&](Json &m) {
             // Git keeps the sides of a merge conflict as stages 1 to 3 of one path. In the index
             // it is therefore the pair of path and stage that must be unique, not the path alone.
             m["index"] = entries({entryJson(u"a"_s, file, {}, oidA, 1), entryJson(u"a"_s, file, {}, oidA, 2),
                                   entryJson(u"a"_s, file, {}, oidA, 3)});
         },
         u"accepted"_s},
        {u"stage outside the index"_s,
         [&](Json &m) { m["working"] = entries({entryJson(u"a"_s, file, digest, {}, 2)}); },
         u"Invalid backup paths/stages"_s},
        {u"base without oid"_s, [&](Json &m) { m["base"] = entries({entryJson(u"a"_s, file, digest, {})}); },
         u"Invalid backup paths/stages"_s},
        {u"sha256 oid in sha1"_s, [&](Json &m) { m["index"] = entries({entryJson(u"a"_s, file, {}, d2)}); },
         u"Invalid backup paths/stages"_s},
        {u"ignored with oid"_s, [&](Json &m) { m["ignored"] = entries({entryJson(u"i"_s, file, digest, oidA)}); },
         u"Invalid backup paths/stages"_s},
        {u"oid only in schema 2"_s, [](Json &m) { m["schema"] = 2; }, u"Invalid backup paths/stages"_s},
        {u"oid only in schema 3"_s, [&](Json &m) { m["working"] = entries({entryJson(u"a"_s, file, {}, oidA)}); },
         u"accepted"_s},
        // Overlaps.
        {u"file below a file"_s,
         [&](Json &m) { m["working"] = entries({entryJson(u"a"_s, link, digest, {}), entryJson(u"a/b"_s, file, digest, {})}); },
         u"Overlapping backup paths"_s},
        {u"deep file below a file"_s,
         [&](Json &m) {
             // In plain text order "a-b" and "a.c" fall between "a" and "a/x/y", because '-' and
             // '.' come before '/'. A check that sorted that way and compared neighbours would
             // miss this overlap, so the order used must put what lies below a path directly
             // behind it.
             m["working"] = entries({entryJson(u"a"_s, link, digest, {}), entryJson(u"a-b"_s, file, digest, {}),
                                     entryJson(u"a.c"_s, file, digest, {}), entryJson(u"a/x/y"_s, file, digest, {})});
         },
         u"Overlapping backup paths"_s},
        {u"neighbours that only share a prefix"_s,
         [&](Json &m) {
             // The counterpart to the case above: a shared beginning is no overlap unless a '/'
             // follows it, so "a-b/c" and "ab/c" may stand beside the file "a".
             m["working"] = entries({entryJson(u"a"_s, file, digest, {}), entryJson(u"a-b/c"_s, file, digest, {}),
                                     entryJson(u"ab/c"_s, file, digest, {})});
         },
         u"accepted"_s},
        {u"same path in working and index"_s,
         [&](Json &m) { m["index"] = entries({entryJson(u"a.txt"_s, file, {}, oidA), entryJson(u"b"_s, file, {}, oidA)}); },
         u"accepted"_s},
        {u"ignored at a working path"_s,
         [&](Json &m) { m["ignored"] = entries({entryJson(u"a.txt"_s, file, digest, {})}); }, u"Overlapping backup paths"_s},
        {u"ignored below a working link"_s,
         [&](Json &m) {
             // Overlaps are checked across working and ignored as well as within one of them.
             // Restored one after the other, x would become a link and x/evil would then be
             // written through it, outside the place the path names.
             m["working"] = entries({entryJson(u"x"_s, link, digest, {})});
             m["ignored"] = entries({entryJson(u"x/evil"_s, file, digest, {})});
         },
         u"Overlapping backup paths"_s},
        {u"working below an ignored link"_s,
         [&](Json &m) {
             // The same overlap the other way round, with the link in the ignored list and the
             // file two levels below it. The ignored list is out of order too, x before w, so the
             // check cannot rely on the order it is given.
             m["working"] = entries({entryJson(u"x/y/z"_s, file, digest, {})});
             m["ignored"] = entries({entryJson(u"x"_s, link, digest, {}), entryJson(u"w"_s, file, digest, {})});
         },
         u"Overlapping backup paths"_s},
        // Submodules.
        {u"gitlinks null"_s, [](Json &m) { m["gitlinks"] = nullptr; }, u"accepted"_s},
        {u"gitlinks array"_s, [](Json &m) { m["gitlinks"] = Json::array(); }, u"Invalid backup submodules"_s},
        {u"gitlinks without working"_s,
         [](Json &m) { m["gitlinks"] = {{"base", Json::array()}, {"index", Json::array()}}; }, u"Invalid backup submodules"_s},
        {u"gitlink record not an object"_s,
         [](Json &m) { m["gitlinks"] = {{"base", Json::array({1})}, {"index", Json::array()}, {"working", Json::array()}}; },
         u"Invalid backup submodules"_s},
        {u"gitlink path number"_s,
         [](Json &m) {
             // In these braces a list whose items are all pairs starting with a text becomes an
             // object. Json::array is spelled out where a list is meant, so that a list of one
             // record does not turn into something else.
             m["gitlinks"] = {{"base", Json::array({{{"path", 1}, {"oid", toStd(oidA)}}})},
                              {"index", Json::array()},
                              {"working", Json::array()}};
         },
         u"Invalid backup submodules"_s},
        {u"gitlink path dot-dot"_s,
         [](Json &m) {
             // The path of a submodule goes through the same rule as the path of a file and is
             // refused with that rule's text, not with the general submodule message.
             m["gitlinks"] = {{"base", Json::array({{{"path", ".."}, {"oid", toStd(oidA)}, {"stage", 0}}})},
                              {"index", Json::array()},
                              {"working", Json::array()}};
         },
         u"Unsupported backup path: .."_s},
        {u"base gitlink stage 1"_s,
         [](Json &m) {
             // Stages other than 0 exist in the index alone. The same record with stage 0 is
             // accepted in "valid gitlinks".
             m["gitlinks"] = {{"base", Json::array({{{"path", "sub"}, {"oid", toStd(oidA)}, {"stage", 1}}})},
                              {"index", Json::array()},
                              {"working", Json::array()}};
         },
         u"Invalid backup submodules"_s},
        {u"base gitlink without commit"_s,
         [](Json &m) {
             // A base submodule must name its commit. Working records are looser: their "head" may
             // be null or missing, as "valid gitlinks" shows.
             m["gitlinks"] = {{"base", Json::array({{{"path", "sub"}, {"oid", nullptr}}})},
                              {"index", Json::array()},
                              {"working", Json::array()}};
         },
         u"Invalid backup submodules"_s},
        {u"valid gitlinks"_s,
         [](Json &m) {
             // The index holds "sub" twice, at stage 2 and with no stage. That is no duplicate,
             // because a missing stage counts as 0. Working records name their commit "head" where
             // the other two lists use "oid".
             m["gitlinks"] = {{"base", Json::array({{{"path", "sub"}, {"oid", toStd(oidA)}, {"stage", 0}}})},
                              {"index", Json::array({{{"path", "sub"}, {"oid", toStd(oidA)}, {"stage", 2}},
                                                     {{"path", "sub"}, {"oid", toStd(oidA)}}})},
                              {"working", Json::array({{{"path", "sub"}, {"head", nullptr}}, {{"path", "s2"}}})}};
         },
         u"accepted"_s},
        {u"duplicate gitlink"_s,
         [](Json &m) {
             // One record says stage 0 and the other says nothing, which means the same, so path
             // and stage coincide. Comparing the raw members would take them for different
             // records.
             m["gitlinks"] = {{"base", Json::array()},
                              {"index", Json::array({{{"path", "sub"}, {"oid", toStd(oidA)}, {"stage", 0}},
                                                     {{"path", "sub"}, {"oid", toStd(oidA)}}})},
                              {"working", Json::array()}};
         },
         u"Invalid backup submodules"_s},
        {u"entry at an index gitlink"_s,
         [](Json &m) {
             // validManifest already has a.txt in its index at stage 0. A file entry and a
             // submodule cannot both hold one path at one stage.
             m["gitlinks"] = {{"base", Json::array()},
                              {"index", Json::array({{{"path", "a.txt"}, {"oid", toStd(oidA)}, {"stage", 0}}})},
                              {"working", Json::array()}};
         },
         u"Invalid backup submodules"_s},
        {u"entry at another stage of an index gitlink"_s,
         [](Json &m) {
             // With stage 1 in place of 0 the submodule no longer meets the file entry, so the
             // clash depends on the stage as well as the path.
             m["gitlinks"] = {{"base", Json::array()},
                              {"index", Json::array({{{"path", "a.txt"}, {"oid", toStd(oidA)}, {"stage", 1}}})},
                              {"working", Json::array()}};
         },
         u"accepted"_s},
        {u"ignored file inside a working gitlink"_s,
         [&](Json &m) {
             // Everything below a submodule belongs to that other repository, so a file under its
             // path is refused although the two paths differ.
             m["ignored"] = entries({entryJson(u"sub/x"_s, file, digest, {})});
             m["gitlinks"] = {{"base", Json::array()}, {"index", Json::array()},
                              {"working", Json::array({{{"path", "sub"}, {"head", toStd(oidA)}}})}};
         },
         u"Invalid backup submodules"_s},
        {u"working gitlink of sha256 in sha1"_s,
         [&](Json &m) {
             m["gitlinks"] = {{"base", Json::array()}, {"index", Json::array()},
                              {"working", Json::array({{{"path", "sub"}, {"head", toStd(d2)}}})}};
         },
         u"Invalid backup submodules"_s},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Built anew for each case; with a shared manifest the change of one case would carry over
        // into those after it.
        Json manifest = validManifest(digest);
        c.change(manifest);
        const QString folder = root + u"/1-"_s + QString::number(++n, 16);
        // No checksum is passed here, so the folder gets one that fits the changed manifest; the
        // "valid" case would not load otherwise. The refusals below thus come from the checks of
        // the content.
        writeBackupFolder(folder, manifest);
        EXPECT_EQ(outcome([&] { backups::loadBackupFolder(folder); }), c.refusal) << c.name.toStdString();
    }

    // Bytes that are no JSON object.
    const QByteArray notObjects[] = {"[]", "{", "", "\xEF\xBB\xBF{}", "{\"schema\":\"\xC3\x28\"}"};
    // In turn: an array, an unfinished object, no bytes at all, a byte order mark before a valid
    // object, and a text in which C3 is followed by 28, which is not UTF-8. The parser must not
    // skip the mark or repair the broken text.
    for (const QByteArray &bytes : notObjects) {
        const QString folder = root + u"/2-"_s + QString::number(++n, 16);
        writeBackupFolder(folder, bytes);
        EXPECT_EQ(outcome([&] { backups::loadBackupFolder(folder); }), u"Invalid backup manifest"_s) << bytes.toStdString();
    }
}

namespace {

// The limits are taken small here, so that each case reads a manifest of a few dozen entries.
constexpr qsizetype smallLimit = 40;

// One row of the parameterised test below, giving the size of a section and the text that loading
// it must produce.
struct SectionLimitCase {
    const char *name;
    // The member that manifestWith removes from the valid manifest before it adds its own. For
    // submodules it names a member that is not there, and removing that changes nothing.
    const char *section;
    qsizetype count;
    bool gitlinks;
    QString outcome;

    // GoogleTest finds this friend through the argument's type and prints the row by its name;
    // without it a failure would show the raw bytes of the struct.
    friend void PrintTo(const SectionLimitCase &c, std::ostream *out) { *out << c.name; }
};

// Limits are tested in pairs, 40 entries and 41, which shows that the limit itself is still
// allowed. The refusals reuse the texts of other faults in the same section instead of having
// their own.
const SectionLimitCase sectionLimitCases[] = {
    {"AtTheLimit", "working", smallLimit, false, u"accepted"_s},
    {"OverTheLimit", "working", smallLimit + 1, false, u"Invalid backup paths/stages"_s},
    {"BaseOverTheLimit", "base", smallLimit + 1, false, u"Invalid backup paths/stages"_s},
    {"GitlinksAtTheLimit", "gitlinks", smallLimit, true, u"accepted"_s},
    {"GitlinksOverTheLimit", "gitlinks", smallLimit + 1, true, u"Invalid backup submodules"_s},
};

// A valid manifest whose section (or whose working gitlinks) holds count entries, built as text.
QByteArray manifestWith(const QString &digest, const char *section, qsizetype count, bool gitlinks)
{
    Json manifest = validManifest(digest);
    // Removed before the new list is appended, because the same key twice in one object would
    // leave the first one in place as a duplicate.
    manifest.erase(section);
    QByteArray head = backups::encodeManifest(manifest);
    const QByteArray oid = oidA.toLatin1();
    QByteArray list = "[";
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            list += ',';
        // Paths differ by their number, so no record is refused as a duplicate before the count
        // matters. A working submodule needs no more than a path, and a file entry can do with an
        // object id alone because the manifest has schema 3.
        if (gitlinks)
            list += R"({"path":"g)" + QByteArray::number(i) + R"("})";
        else
            list += R"({"path":")" + QByteArray::number(i) + R"(","mode":"100644","oid":")" + oid + R"(","stage":0})";
    }
    list += ']';
    // Cuts off the closing brace so that another member can follow. Each return below puts it
    // back: the submodule text ends in two braces, one for the "gitlinks" object and one for the
    // manifest.
    head.chop(1);
    if (gitlinks)
        return head + R"(,"gitlinks":{"base":[],"index":[],"working":)" + list + "}}";
    return head + ",\"" + section + "\":" + list + '}';
}

}  // namespace

// An empty fixture is enough; it exists because TEST_P needs a class derived from TestWithParam to
// hand out the row.
struct BackupReaderSectionLimit : ::testing::TestWithParam<SectionLimitCase> {};

TEST_P(BackupReaderSectionLimit, HoldsAtItsCount)
{
    const SectionLimitCase &c = GetParam();
    TempDir dir;
    const QString root = dir.file(u"root"_s);
    const QString digest = storeContent(root, contentA);
    const QString folder = root + u"/3-1"_s;
    writeBackupFolder(folder, manifestWith(digest, c.section, c.count, c.gitlinks));
    // Replaces the default number of entries with 40 for this call, so the same code path is
    // tested without a huge manifest.
    const backups::ManifestLimits limits{smallLimit};
    EXPECT_EQ(outcome([&] { backups::loadBackupFolder(folder, limits); }), c.outcome) << c.count;
}

// The last argument turns a row's name into the test's suffix. GoogleTest requires these suffixes
// to be unique and made of letters, digits or underscores, so the names in the table have to stay
// that way.
INSTANTIATE_TEST_SUITE_P(BackupReader, BackupReaderSectionLimit, ::testing::ValuesIn(sectionLimitCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BackupReader, SectionLimitsDefaultTo200000Entries)
{
    EXPECT_EQ(backups::ManifestLimits{}.sectionEntries, 200'000);

    // Without limits given, one record past the default is refused: the count is checked before
    // the records are, so empty ones serve.
    TempDir dir;
    const QString root = dir.file(u"root"_s);
    const QString digest = storeContent(root, contentA);
    QByteArray head = backups::encodeManifest(validManifest(digest));
    head.chop(1);
    // The first record is written here without a comma and the loop adds 200,000 more, from 1 up
    // to 200,000, for 200,001 in all.
    QByteArray records = "[{}";
    // A record takes three bytes, "[{}" or ",{}", and the closing bracket one more, 600,004 in
    // total. The reserved 600,005 therefore hold the list without growing it on the way.
    records.reserve(3 * 200'001 + 2);
    for (qsizetype i = 1; i < 200'001; ++i)
        records += ",{}";
    records += ']';
    const QString folder = root + u"/3-1"_s;
    writeBackupFolder(folder, head + R"(,"gitlinks":{"base":[],"index":[],"working":)" + records + "}}");
    EXPECT_EQ(outcome([&] { backups::loadBackupFolder(folder); }), u"Invalid backup submodules"_s);
}

TEST(BackupReader, StoredContentIsCheckedBeforeItIsUsed)
{
    TempDir dir;
    const QString root = dir.file(u"root"_s);
    const QString digest = storeContent(root, contentA);
    writeBackupFolder(root + u"/1-a"_s, validManifest(digest));
    // The member is kept by value, since the LoadedBackup it comes from is gone at the end of this
    // statement.
    const RepositoryBackup backup = backups::loadBackupFolder(root + u"/1-a"_s).backup;

    EXPECT_EQ(backups::readBackupBlob(backup, digest), contentA);
    struct Case {
        QString name;
        // It prepares the object store as the case needs before it returns, so it has to run
        // before the read.
        std::function<QString()> make;  // returns the digest to read
        QString refusal;
    };
    // "not a digest" names a file that does exist when followed from the objects folder, and is
    // refused all the same: the name is checked for its form before it becomes part of a path. The
    // other names are 64 hexadecimal digits, so they pass that check and reach the ones for links,
    // type, size and content.
    const std::vector<Case> cases{
        {u"absent"_s, [] { return QString(64, u'e'); }, u"Backup content is missing or linked"_s},
        {u"not a digest"_s, [] { return u"../1-a/manifest.json"_s; }, u"Backup content is missing or linked"_s},
        {u"a link"_s,
         [&] {
             // The link leads to content that is valid under its own name, yet a linked object is
             // refused as a link, before any checksum could differ.
             const QString name(64, u'f');
             QFile::link(root + u"/objects/"_s + digest, root + u"/objects/"_s + name);
             return name;
         },
         u"Backup content is missing or linked"_s},
        {u"a folder"_s,
         [&] {
             const QString name(64, u'c');
             QDir().mkpath(root + u"/objects/"_s + name);
             return name;
         },
         u"Backup content is missing or linked"_s},
        {u"damaged"_s,
         [&] {
             const QString name(64, u'a');
             QFile f(root + u"/objects/"_s + name);
             f.open(QIODevice::WriteOnly);
             // Six bytes whose SHA-256 is not 64 letters a. The file is regular and small, so
             // nothing but hashing the content can tell that it does not belong to its name.
             f.write("not it");
             return name;
         },
         u"Backup content checksum mismatch"_s},
        {u"above the limit"_s,
         [&] {
             const QString name(64, u'b');
             makeSparseFile(root + u"/objects/"_s + name, backups::perFileLimit + 1);
             return name;
         },
         u"Backup content exceeds limit"_s},
    };
    for (const Case &c : cases) {
        // Called outside outcome, so an exception while the case is being set up is not mistaken
        // for the refusal under test.
        const QString name = c.make();
        EXPECT_EQ(outcome([&] { backups::readBackupBlob(backup, name); }), c.refusal) << c.name.toStdString();
    }

    // A content store that is a link to a real one is refused as a whole.
    TempDir other;
    // The whole store moves away and a link takes its place, so the file for digest is still
    // reachable with its right content. It was read successfully at the start of this test; now
    // the folder on the way to it is checked too.
    QDir().rename(root + u"/objects"_s, other.file(u"objects"_s));
    QFile::link(other.file(u"objects"_s), root + u"/objects"_s);
    EXPECT_EQ(outcome([&] { backups::readBackupBlob(backup, digest); }), u"Backup content is missing or linked"_s);
}

TEST(BackupReader, OrderedParseKeepsFirstPlacesAndLastValues)
{
    // "b" occurs twice: its place stays the first one and its value becomes the last, 2. The
    // expected text below therefore starts with b.
    const std::optional<Json> parsed = parseOrderedJson(R"({"b":1,"a":{"x":[1,2,{"y":null}]},"b":2,"c":"é"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(backups::encodeManifest(*parsed), QByteArray(R"({"b":2,"a":{"x":[1,2,{"y":null}]},"c":"é"})"));
    // Text after the value and a comma before a closing brace are both refused; the parser is
    // strict about the whole input, not just its beginning.
    EXPECT_FALSE(parseOrderedJson("{} x"));
    EXPECT_FALSE(parseOrderedJson("{\"a\":1,}"));
    // A bare number parses, since the parser takes any JSON value. That a manifest must be an
    // object is the loader's rule, tested with "[]" above.
    EXPECT_EQ(parseOrderedJson("3")->get<int>(), 3);
    // Deeper nesting would overflow the stack of whatever writes or compares the value later.
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    // Exactly maxJsonDepth arrays are accepted and one more is refused. The 100,000 levels in the
    // last line must be refused as well, without the parser running out of stack itself.
    EXPECT_TRUE(parseOrderedJson(nested(int(maxJsonDepth))));
    EXPECT_FALSE(parseOrderedJson(nested(int(maxJsonDepth) + 1)));
    EXPECT_FALSE(parseOrderedJson("{\"a\":" + nested(100'000) + "}"));

    // pathOrderLess ranks '/' before other characters, so what lies below "a" follows it directly:
    // a, a/b/c, a/c, and then a-b. Plain text order would put a-b and a.d/e before a/b/c and so
    // separate a folder from its content.
    QStringList paths{u"a-b"_s, u"a/c"_s, u"a"_s, u"a.d/e"_s, u"a/b/c"_s, u"ab"_s};
    std::sort(paths.begin(), paths.end(), [](const QString &x, const QString &y) { return backups::pathOrderLess(x, y); });
    EXPECT_EQ(paths, (QStringList{u"a"_s, u"a/b/c"_s, u"a/c"_s, u"a-b"_s, u"a.d/e"_s, u"ab"_s}));
}

// A pass's text is made from its entries a slice at a time; it must be the text of its map, which
// is what the returned backup and the verification read.
TEST(CaptureText, IsTheTextOfTheCaptureMap)
{
    using backups::CaptureParts;
    const auto entry = [](const QString &path, std::optional<QString> digest, std::optional<QString> oid,
                          int stage = 0) {
        return BackupEntry{path, u"100644"_s, digest, optionalObjectId(oid), stage};
    };
    const QString digest = QString(64, u'a');
    const QString oid = QString(40, u'b');
    QList<BackupEntry> many;
    // 9,000 entries, used for four sections in the last case, go beyond the slice of 8,192 that
    // the tests of WrittenManifest are built around, so the seams between slices are compared too.
    for (int i = 0; i < 9'000; ++i)
        many.append(entry(u"dir/file"_s + QString::number(i), digest, std::nullopt));
    Json links = Json::object();
    links["base"] = Json::array({Json::object({{"path", "sub"}, {"oid", toStd(oid)}, {"stage", 0}})});
    links["index"] = Json::array();
    links["working"] = Json::array({Json::object({{"path", "sub"}, {"head", nullptr}})});

    struct Case {
        const char *name;
        CaptureParts parts;
    };
    std::vector<Case> cases;
    // The values are positional: head, branch, object format, base, index, working, submodules,
    // ignored, bytes. Inserting a member in CaptureParts shifts them all, here and in fullPass.
    cases.push_back({"unborn and empty", CaptureParts{{}, u"refs/heads/main"_s, u"sha1"_s, {}, {}, {}, {}, {}, 0}});
    cases.push_back({"one of each",
                     CaptureParts{oid, u"refs/heads/main"_s, u"sha1"_s, {entry(u"a"_s, std::nullopt, oid)},
                                  {entry(u"a"_s, digest, oid, 2), entry(u"a"_s, std::nullopt, oid, 3)},
                                  {entry(u"a \"quoted\"\t\u00e9\U0001F600"_s, digest, std::nullopt)}, links,
                                  QList<BackupEntry>{entry(u"ignored"_s, digest, std::nullopt)}, 12}});
    // Here the ignored list is present but empty, while the first case has none. The two must stay
    // apart in the text, because a later comparison of passes treats them as different.
    cases.push_back({"detached, empty ignored list",
                     CaptureParts{oid, {}, u"sha256"_s, {}, {}, {}, {}, QList<BackupEntry>(), 0}});
    cases.push_back({"more entries than one slice", CaptureParts{oid, u"refs/heads/x"_s, u"sha1"_s, many, many, many,
                                                                 {}, many, 9'000}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backups::captureText(c.parts), backups::encodeManifest(backups::captureMap(c.parts)));
    }
}

// Entries are written straight into the manifest text; each must read as its map would have been
// encoded, with the same refusals.
TEST(CaptureText, EntriesAreEncodedAsTheirMaps)
{
    const QString digest(64, u'a');
    const QString oid(40, u'b');
    // A name with the byte FF, which cannot occur in UTF-8. decodePath turns it into a QString
    // from which encodePath can give back the original bytes.
    const QString escaped = decodePath("bad\xff name");
    struct Case {
        const char *name;
        BackupEntry entry;
    };
    // These entries need not be valid, since the test compares two ways of writing, not the checks
    // of the reader. That is why odd modes, empty texts and stages such as 12 and -7 are here:
    // they reach places where a hand-written encoder could take a short cut, such as writing a
    // stage as one digit.
    const Case cases[] = {
        {"plain", {u"dir/file.txt"_s, u"100644"_s, digest, std::nullopt, 0}},
        {"quotes and backslashes", {u"a \"b\" \\c\\"_s, u"100755"_s, std::nullopt, objectId(oid), 2}},
        {"short escapes", {u"\b\f\n\r\t"_s, u"100644"_s, digest, objectId(oid), 3}},
        {"other control characters", {QString(u"nul\0 \x01\x1f\x7f end"_s), u"120000"_s, digest, std::nullopt, 0}},
        {"non-ASCII", {u"caf\u00e9/\u65e5\u672c/\U0001F600"_s, u"100644"_s, digest, std::nullopt, 1}},
        {"byte order mark first", {u"\ufeffbom"_s, u"100644"_s, digest, std::nullopt, 0}},
        {"odd mode and ids", {u"x"_s, u"1006\"44\u00e9"_s, u"\t"_s, objectId(u"\\"), 0}},
        {"empty texts", {QString(), QString(), QString(), ObjectId(), 0}},
        {"stage outside 0 to 9", {u"x"_s, u"100644"_s, digest, std::nullopt, 12}},
        {"negative stage", {u"x"_s, u"100644"_s, digest, std::nullopt, -7}},
        {"bytes that are not UTF-8", {escaped, u"100644"_s, digest, std::nullopt, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Separate buffers, because either way of writing may refuse. The refusals are compared
        // first, and the bytes just where both went through, since a refused call may leave a
        // partly filled buffer.
        QByteArray direct;
        QByteArray viaMap;
        const QString directOutcome = outcome([&] { backups::appendEntryText(direct, c.entry); });
        const QString mapOutcome = outcome([&] { viaMap = backups::encodeManifest(c.entry.toJson()); });
        EXPECT_EQ(directOutcome, mapOutcome);
        if (mapOutcome == u"accepted") {
            EXPECT_EQ(direct, viaMap);
        }
    }
    // A name that is not UTF-8 is written printable, with its bytes after the stage.
    QByteArray out;
    // The readable path doubles as JSON text, so its backslash appears escaped, and the exact
    // bytes follow in base64 as "pathBytes". Reading the entry back must give the original name
    // and not the printable one, or a restore would create a file under another name.
    backups::appendEntryText(out, BackupEntry{escaped, u"100644"_s, digest, std::nullopt, 0});
    EXPECT_TRUE(out.startsWith("{\"path\":\"bad\\\\xff name\",")) << out.toStdString();
    EXPECT_TRUE(out.endsWith(",\"stage\":0,\"pathBytes\":\"" + encodePath(escaped).toBase64() + "\"}"))
        << out.toStdString();
    EXPECT_EQ(BackupEntry::fromJson(parseJson(out)).path, escaped);
}

namespace {

using backups::CaptureParts;

BackupEntry fileEntry(const QString &path, std::optional<QString> digest, std::optional<QString> oid, int stage = 0,
                      const QString &mode = u"100644"_s)
{
    return BackupEntry{path, mode, std::move(digest), optionalObjectId(oid), stage};
}

Json headerOf(const QString &id)
{
    // The members follow the order of a real manifest up to "commonDir"; the capture continues
    // with "head". Written and expected texts are both made from this header.
    Json header = Json::object();
    header["schema"] = 3;
    header["id"] = toStd(id);
    header["created"] = "2026-01-02T03:04:05.000Z";
    header["reason"] = "Manual backup";
    header["repositoryPath"] = "/w";
    header["commonDir"] = "/w/.git";
    return header;
}

// A pass with a file in every section, a submodule and an ignored file.
CaptureParts fullPass()
{
    // The digest of content that is not stored anywhere. Loading a folder does not look for the
    // objects, so these tests can do without a content store.
    const QString digest = backups::sha256Hex(contentA);
    Json links = Json::object();
    links["base"] = Json::array({Json::object({{"path", "sub"}, {"oid", toStd(oidA)}, {"stage", 0}})});
    links["index"] = Json::array({Json::object({{"path", "sub"}, {"oid", toStd(oidA)}, {"stage", 0}})});
    links["working"] = Json::array({Json::object({{"path", "sub"}, {"head", nullptr}})});
    // The index holds a.txt at stages 2 and 3, one without a digest and one with it. The second
    // working path has a letter outside ASCII, a space and quotes, so escaping is part of each
    // test that uses this pass.
    return CaptureParts{oidA,
                        u"refs/heads/main"_s,
                        u"sha1"_s,
                        {fileEntry(u"a.txt"_s, std::nullopt, oidA)},
                        {fileEntry(u"a.txt"_s, std::nullopt, oidA, 2), fileEntry(u"a.txt"_s, digest, oidA, 3)},
                        {fileEntry(u"a.txt"_s, digest, std::nullopt),
                         fileEntry(u"d/\u00e9 \"q\""_s, digest, std::nullopt)},
                        links,
                        QList<BackupEntry>{fileEntry(u"build/out"_s, digest, std::nullopt)},
                        qint64(contentA.size())};
}

// fullPass with count more working files, named by pathOf.
CaptureParts largePass(int count, const std::function<QString(int)> &pathOf)
{
    // The added files come after the two that fullPass already has, so the working section ends up
    // with count + 2 entries.
    CaptureParts pass = fullPass();
    const QString digest = backups::sha256Hex(contentA);
    for (int i = 0; i < count; ++i)
        pass.working.append(fileEntry(pathOf(i), digest, {}));
    return pass;
}

backups::WrittenManifest writeTwoPasses(const QString &folder, CaptureParts first, CaptureParts second)
{
    // The folder has to exist before the manifest is written into it.
    QDir().mkpath(folder);
    backups::CapturedManifestWrite write;
    write.folder = folder;
    // The id is the last part of the folder's path, so /tmp/x/5-a gives 5-a. A folder that is
    // later loaded then carries the id its name says.
    write.header = headerOf(folder.mid(folder.lastIndexOf(u'/') + 1));
    // The first pass is encoded and then stripped of its walked sections before the second one is
    // set, so the writer has to manage with what is left of it. Both passes are parameters by
    // value: moving them leaves the caller's own copy whole, and a caller may pass the same object
    // twice.
    write.first = backups::encodeCapture(std::move(first));
    backups::letGoOfWalkedSections(write.first);
    write.second = std::move(second);
    return backups::writeCapturedManifest(std::move(write));
}

QString sectionsText(const LoadedBackup &loaded)
{
    // One line for each entry, a dash standing for a missing digest or object id. Comparing text
    // makes a failing test print the entries that differ.
    QString text;
    for (const QString &name : backups::entrySections())
        for (const BackupEntry &entry : loaded.section(name))
            text += name + u' ' + entry.path + u' ' + entry.digest.value_or(u"-"_s) + u' '
                    + (entry.oid ? entry.oid->toString() : u"-"_s) + u' ' + QString::number(entry.stage) + u'\n';
    return text;
}

}  // namespace

// The manifest written from a backup's two passes is the text of the header and the first pass's
// map, and the written backup answers as the backup read back from its folder does.
TEST(WrittenManifest, IsTheTextOfTheMapAndReadsBackAsTheFolder)
{
    TempDir temp;
    const QString folder = temp.path() + u"/1700000000000000-abc"_s;
    const CaptureParts pass = fullPass();
    // The expected text comes from the map of the pass, a way that does not share the writer's
    // direct route from entries to text.
    const QByteArray expected = backups::joinManifest(headerOf(u"1700000000000000-abc"_s), backups::captureMap(pass));
    const backups::WrittenManifest written = writeTwoPasses(folder, pass, pass);

    QFile file(folder + u"/manifest.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
    EXPECT_EQ(written.bytes, expected.size());
    const LoadedBackup read = backups::loadBackupFolder(folder);
    // Before the map is decoded, and after.
    const RepositoryBackup backup = written.backup;
    // These answers are asked for before manifest() is first called, so they must come without the
    // decoded map. Moving a manifest() call above them would test something else.
    EXPECT_EQ(backup.id(), read.backup.id());
    EXPECT_EQ(backup.head(), read.backup.head());
    EXPECT_EQ(backup.bytes(), read.backup.bytes());
    EXPECT_EQ(backup.schema(), read.backup.schema());
    EXPECT_EQ(backup.created(), read.backup.created());
    EXPECT_EQ(backup.objectFormat(), read.backup.objectFormat());
    EXPECT_EQ(backup.pin(), read.backup.pin());
    EXPECT_EQ(backup.objectsDirectory(), read.backup.objectsDirectory());
    const LoadedBackup checked = backups::checkWrittenManifest(written);
    EXPECT_EQ(sectionsText(checked), sectionsText(read));
    EXPECT_EQ(backup.manifest(), read.backup.manifest());
    EXPECT_EQ(backups::encodeManifest(written.backup.manifest()), expected);
    // Equality is checked after both sides have their maps; one was made by the writer and the
    // other read from the folder.
    EXPECT_EQ(backup, read.backup);
    EXPECT_EQ(backup.entries(u"working"_s), read.backup.entries(u"working"_s));
    EXPECT_EQ(backup.gitlinks(u"working"_s), read.backup.gitlinks(u"working"_s));
    // One fingerprint is taken of the whole manifest and the other of the capture alone. They
    // agree because the header's id, time and reason are not part of a fingerprint.
    EXPECT_EQ(backups::fingerprintOf(backup.manifest()), backups::fingerprintOf(backups::captureMap(pass)));
}

// A manifest larger than a run of its text is written a run at a time, byte for byte the text of
// the map; the written backup reads its map from the file where it now lies, and only when the
// file holds the text it wrote.
TEST(WrittenManifest, TheWrittenBackupReadsItsMapFromItsFile)
{
    TempDir temp;
    const QString folder = temp.path() + u"/1700000000000000-abc"_s;
    // A path has 408 characters, which makes an entry of about 530 bytes, and 20,000 of them come
    // to more than ten million bytes. The assertion below guards this size, should the entry
    // format ever shrink.
    const CaptureParts pass =
        largePass(20'000, [](int i) { return u"w/"_s + QString(400, u'p') + QString::number(100'000 + i); });
    const QByteArray expected = backups::joinManifest(headerOf(u"1700000000000000-abc"_s), backups::captureMap(pass));
    ASSERT_GT(expected.size(), qsizetype(9) << 20) << "several runs of text";
    const backups::WrittenManifest written = writeTwoPasses(folder, pass, pass);
    QFile file(folder + u"/manifest.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
    // Closed before the folder is renamed, since Windows refuses to rename a folder while a file
    // in it is open.
    file.close();
    EXPECT_EQ(written.bytes, expected.size());
    const QString moved = temp.path() + u"/moved"_s;
    ASSERT_TRUE(QDir().rename(folder, moved));
    // The folder the manifest was written to no longer exists under its old name, so the map can
    // be read just from the new place that withFolder names.
    const RepositoryBackup there = written.backup.withFolder(moved);
    EXPECT_EQ(backups::encodeManifest(there.manifest()), expected);

    struct Case {
        const char *name;
        std::function<void(const QString &file)> damage;
    };
    const std::vector<Case> cases = {
        {"one byte changed",
         [](const QString &path) {
             // ReadWrite keeps the existing content, and one byte is replaced at offset 5, turning
             // "schema" into "schXma". The text is still valid JSON of the same length, so the
             // reader must compare it with what was written.
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(5);
             f.write("X");
         }},
        {"removed", [](const QString &path) { QFile::remove(path); }},
        {"a link to the same text",
         [](const QString &path) {
             // The link leads to exactly the text that was written. It is refused nevertheless, as
             // the folder reader refuses a linked manifest.
             ASSERT_TRUE(QFile::rename(path, path + u".kept"_s));
             ASSERT_TRUE(QFile::link(path + u".kept"_s, path));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir other;
        const QString small = other.path() + u"/1700000000000000-abc"_s;
        const backups::WrittenManifest one = writeTwoPasses(small, fullPass(), fullPass());
        // The damage is done before manifest() is called for the first time. A map that was
        // already decoded would be returned from memory, and the file would not be read again.
        c.damage(small + u"/manifest.json"_s);
        // The id does not depend on the file, so it still answers after the file has been changed
        // or removed.
        EXPECT_EQ(one.backup.id(), u"1700000000000000-abc"_s);
        EXPECT_EQ(outcome([&] { one.backup.manifest(); }), u"Invalid backup manifest"_s);
    }
}

// Whatever the check of a written manifest refuses, it refuses with the text the folder's reader
// gives for the same bytes, and it accepts what the reader accepts.
TEST(WrittenManifest, RefusesAsTheFolderReaderDoes)
{
    // change edits the pass that is then used as first and second alike. The two cannot differ, so
    // a refusal must come from the check of the written manifest.
    struct Case {
        const char *name;
        std::function<void(CaptureParts &)> change;
        QString refusal;
    };
    const QString digest = backups::sha256Hex(contentA);
    // 16,500 working files, more than two slices of the checks.
    const auto manyFiles = [&](CaptureParts &p) {
        // The names run from f100000 to f116499. With the same number of digits throughout, their
        // text order is their number order, so the list is sorted until a case disturbs it.
        p.working.clear();
        for (int i = 0; i < 16'500; ++i)
            p.working.append(fileEntry(u"f"_s + QString::number(100'000 + i), digest, {}));
    };
    const std::vector<Case> cases = {
        {"valid", [](CaptureParts &) {}, u"accepted"_s},
        {"unborn", [](CaptureParts &p) { p.head.clear(); }, u"accepted"_s},
        {"another object format", [](CaptureParts &p) { p.objectFormat = u"sha3"_s; },
         u"Unsupported backup manifest"_s},
        {"a head of the other format", [](CaptureParts &p) { p.head = QString(64, u'a'); },
         u"Invalid backup metadata"_s},
        {"too many bytes", [](CaptureParts &p) { p.bytes = backups::contentLimit + 1; }, u"Invalid backup size"_s},
        {"nested working paths",
         [&](CaptureParts &p) { p.working.append(fileEntry(u"a.txt/b"_s, digest, std::nullopt)); },
         u"Overlapping backup paths"_s},
        {"nested working paths in path order",
         [&](CaptureParts &p) { p.working.insert(1, fileEntry(u"a.txt/b"_s, digest, std::nullopt)); },
         u"Overlapping backup paths"_s},
        {"nested paths in text order, not path order",
         [&](CaptureParts &p) {
             // Sorted as text, but x-y stands between x and x/y. Comparing neighbours in the given
             // order finds nothing, so the check has to notice that this is not path order.
             p.working = {fileEntry(u"x"_s, digest, {}), fileEntry(u"x-y"_s, digest, {}),
                          fileEntry(u"x/y"_s, digest, {})};
         },
         u"Overlapping backup paths"_s},
        {"paths in text order, not path order",
         [&](CaptureParts &p) {
             // The same order without the file x. Being out of path order is no fault by itself;
             // the list must then be checked another way, not refused.
             p.working = {fileEntry(u"x-y"_s, digest, {}), fileEntry(u"x/y"_s, digest, {})};
         },
         u"accepted"_s},
        {"many entries, nested across the slices",
         [&](CaptureParts &p) {
             manyFiles(p);
             // Entries 8191 and 8192 are the last of one slice and the first of the next. Slices
             // checked by themselves would each be valid; the overlap exists only across the seam.
             p.working[8192].path = p.working[8191].path + u"/x"_s;
         },
         u"Overlapping backup paths"_s},
        {"many entries, one twice across the slices",
         [&](CaptureParts &p) {
             manyFiles(p);
             // The second seam, at twice 8192, this time with the same path on both sides of it.
             p.working[16384].path = p.working[16383].path;
         },
         u"Invalid backup paths/stages"_s},
        {"many entries, the first bad one reported",
         [&](CaptureParts &p) {
             manyFiles(p);
             // Entry 16,000 has a bad path and entry 9,000 a bad mode. When slices are checked at
             // the same time the later fault may be found first, yet the one from the lower index
             // must be reported: 100,000 + 9,000 gives the name f109000.
             p.working[16'000].path = u"z/./a"_s;
             p.working[9'000].mode = u"100600"_s;
         },
         u"Invalid backup entry f109000: the mode 100600 is not 100644, 100755 or 120000."_s},
        {"a path twice at one stage", [](CaptureParts &p) { p.base.append(p.base.first()); },
         u"Invalid backup paths/stages"_s},
        {"a stage outside the index", [](CaptureParts &p) { p.base.first().stage = 1; },
         u"Invalid backup paths/stages"_s},
        {"a base entry without an oid", [&](CaptureParts &p) { p.base.first() = fileEntry(u"a.txt"_s, digest, {}); },
         u"Invalid backup paths/stages"_s},
        {"a sha256 oid in a sha1 backup", [](CaptureParts &p) { p.index.first().oid = objectId(QString(64, u'c')); },
         u"Invalid backup paths/stages"_s},
        {"an ignored entry with an oid", [](CaptureParts &p) { p.ignored->first().oid = objectId(oidA); },
         u"Invalid backup paths/stages"_s},
        {"an ignored file where a working file is",
         [&](CaptureParts &p) { p.ignored->append(fileEntry(u"a.txt"_s, digest, std::nullopt)); },
         u"Overlapping backup paths"_s},
        {"a mode that is no file", [](CaptureParts &p) { p.working.first().mode = u"100664"_s; },
         u"Invalid backup entry a.txt: the mode 100664 is not 100644, 100755 or 120000."_s},
        {"a digest in capitals", [](CaptureParts &p) { p.working.first().digest = QString(64, u'D'); },
         u"Invalid backup entry a.txt: the digest is not 64 lower-case hexadecimal digits."_s},
        {"a stage of 4", [](CaptureParts &p) { p.index.first().stage = 4; },
         u"Invalid backup entry a.txt: the stage is not 0 to 3."_s},
        {"a path that climbs", [](CaptureParts &p) { p.working.first().path = u"a/../b"_s; },
         u"Unsupported backup path: a/../b"_s},
        {"the first failing section is reported",
         [](CaptureParts &p) {
             // The ignored entry is bad as well, but the index is checked before it, so the
             // message names the stage. This keeps the result independent of which section is
             // finished first.
             p.ignored->first().path = u".git/x"_s;
             p.index.first().stage = 4;
         },
         u"Invalid backup entry a.txt: the stage is not 0 to 3."_s},
        {"a base submodule at stage 1", [](CaptureParts &p) { (*p.gitlinks)["base"][0]["stage"] = 1; },
         u"Invalid backup submodules"_s},
        {"a submodule where a file is", [](CaptureParts &p) { (*p.gitlinks)["working"][0]["path"] = "a.txt"; },
         u"Invalid backup submodules"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const QString folder = temp.path() + u"/1700000000000000-abc"_s;
        CaptureParts pass = fullPass();
        c.change(pass);
        // Written outside outcome: the writer itself must not refuse these passes, since a throw
        // here would fail the test. Judging the content is left to the two checks that follow.
        const backups::WrittenManifest written = writeTwoPasses(folder, pass, pass);
        EXPECT_EQ(outcome([&] { backups::checkWrittenManifest(written); }), c.refusal);
        EXPECT_EQ(outcome([&] { backups::loadBackupFolder(folder); }), c.refusal);
    }
}

// The second pass is compared with the first without its own text; what its text would have
// refused is still refused first, and nothing is written when the passes differ.
TEST(WrittenManifest, PassesThatDifferAreRefused)
{
    const QString changed = u"Files or the index changed while backing up. No operation started; try again."_s;
    const QString digest = backups::sha256Hex(contentA);
    // Each change is applied to its own fullPass, so the refusal depends on what differs between
    // the passes and not on either of them being invalid.
    struct Case {
        const char *name;
        std::function<void(CaptureParts &)> first;
        std::function<void(CaptureParts &)> second;
        QString refusal;
    };
    const auto same = [](CaptureParts &) {};
    // Appends a file whose name holds the byte FF. In both passes it is accepted, and in one of
    // them alone it counts as a change like any other added file.
    const auto badPath = [](CaptureParts &p) {
        p.working.append(fileEntry(decodePath("bad\xff"), QString(64, u'e'), {}));
    };
    // detach gives one path its own buffer, so equal passes must be recognised by their characters
    // and not by sharing memory. An ignored list that is empty and one that is missing count as a
    // difference, just as they give different manifest text.
    const std::vector<Case> cases = {
        {"equal", same, same, u"accepted"_s},
        {"equal copies, not shared", same, [](CaptureParts &p) { p.working.first().path.detach(); }, u"accepted"_s},
        {"another digest", same, [](CaptureParts &p) { p.working.first().digest = QString(64, u'f'); }, changed},
        {"another stage", same, [](CaptureParts &p) { p.index.first().stage = 1; }, changed},
        {"one entry more", same, [&](CaptureParts &p) { p.working.append(fileEntry(u"z"_s, digest, {})); }, changed},
        {"one entry fewer", same, [](CaptureParts &p) { p.working.removeLast(); }, changed},
        {"an entry moved to another section", same,
         [](CaptureParts &p) { p.working.append(p.ignored->takeFirst()); }, changed},
        {"no ignored list", same, [](CaptureParts &p) { p.ignored.reset(); }, changed},
        {"an empty ignored list", [](CaptureParts &p) { p.ignored->clear(); },
         [](CaptureParts &p) { p.ignored.reset(); }, changed},
        {"another head", same, [](CaptureParts &p) { p.head.clear(); }, changed},
        {"another branch", same, [](CaptureParts &p) { p.branch = u"refs/heads/x"_s; }, changed},
        {"another submodule commit", same,
         [](CaptureParts &p) { (*p.gitlinks)["working"][0]["head"] = toStd(oidA); }, changed},
        {"no submodules", same, [](CaptureParts &p) { p.gitlinks.reset(); }, changed},
        {"other bytes", same, [](CaptureParts &p) { p.bytes += 1; }, changed},
        {"a name that is not UTF-8 in the second pass only", same, badPath, changed},
        {"a name that is not UTF-8 in both passes", badPath, badPath, u"accepted"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const QString folder = temp.path() + u"/1700000000000000-abc"_s;
        CaptureParts first = fullPass();
        CaptureParts second = fullPass();
        c.first(first);
        c.second(second);
        EXPECT_EQ(outcome([&] { writeTwoPasses(folder, first, second); }), c.refusal);
        // The manifest must exist exactly when the passes were equal. A refused backup that left
        // one behind could later be taken for a complete one.
        EXPECT_EQ(QFile::exists(folder + u"/manifest.json"_s), c.refusal == u"accepted");
    }
}

// A backup made from its manifest text decodes the map once, on first use, for all its copies and
// threads.
TEST(RepositoryBackupText, DecodesOnceOnFirstUse)
{
    Json manifest = validManifest(backups::sha256Hex(contentA));
    const QByteArray text = backups::encodeManifest(manifest);
    // Holds just the members that are needed before the map is decoded, such as the id and the
    // size. The sections are left out, so asking for entries forces the text to be decoded.
    Json summary = Json::object();
    for (const char *key : {"schema", "id", "created", "head", "objectFormat", "bytes"})
        summary[key] = manifest[key];
    const RepositoryBackup backup = RepositoryBackup::fromManifestText(u"/r/1700000000000000-abc"_s, text, summary);
    // The copy is made before either one has decoded anything, and it must still share the result.
    // Neither folder exists, so nothing here can come from a file.
    const RepositoryBackup copy = backup.withFolder(u"/s/1700000000000000-abc"_s);
    EXPECT_EQ(copy.id(), u"1700000000000000-abc"_s);
    EXPECT_EQ(copy.bytes(), 6);
    EXPECT_EQ(copy.objectsDirectory(), u"/s/objects"_s);
    // Sized in advance, with one slot for each index, so the threads write to different elements
    // and need no lock.
    std::vector<const Json *> seen(8);
    // Odd indexes ask the copy and even ones the original, possibly at the same moment. The
    // addresses are compared, not the values: two equal maps at different places would mean that
    // the text was decoded twice.
    parallelFor(8, [&](qsizetype i) { seen[size_t(i)] = &(i % 2 ? copy : backup).manifest(); });
    for (const Json *one : seen)
        EXPECT_EQ(one, &backup.manifest());
    EXPECT_EQ(backup.manifest(), manifest);
    EXPECT_EQ(backup.entries(u"working"_s), RepositoryBackup(backup.folder(), manifest).entries(u"working"_s));
    EXPECT_EQ(backup, RepositoryBackup(backup.folder(), manifest));

    // Creating a backup from unfinished text succeeds; the refusal comes when the map is asked
    // for. The second attempt must give it again and not an empty map left over from the first.
    const RepositoryBackup broken = RepositoryBackup::fromManifestText(u"/r/1-a"_s, "{\"id\":", Json::object());
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(outcome([&] { broken.manifest(); }), u"Invalid backup manifest"_s);
}

// The fingerprint is the digest of the text of the map of its members in their order, missing
// ones null, "gitlinks" last when there is one; nothing else counts.
TEST(Fingerprint, IsTheDigestOfItsMembersMap)
{
    const Json full =
        *parseOrderedJson(backups::joinManifest(headerOf(u"1700000000000000-abc"_s), backups::captureMap(fullPass())));
    // Has two of the members, in another order than the fingerprint uses, and one that does not
    // count. The result must follow the fixed order, with null for what is missing.
    Json partial = Json::object();
    partial["working"] = full["working"];
    partial["branch"] = "refs/heads/x";
    partial["extra"] = 1;
    Json withoutLinks = full;
    withoutLinks.erase("gitlinks");
    withoutLinks.erase("ignored");
    Json large = full;
    // 9,000 more index entries take the section beyond one slice, in case the text to be hashed is
    // made in pieces. The stages go round from 0 to 3.
    for (int i = 0; i < 9'000; ++i)
        large["index"].push_back(entryJson(u"i/"_s + QString::number(i), u"100644"_s, std::nullopt, oidA, i % 4));
    // The last two maps have no members at all, and the array is not even an object. Both must
    // give the fingerprint of a state in which everything is null.
    const Json maps[] = {full, partial, withoutLinks, large, Json::object(), Json::array()};
    for (const Json &map : maps) {
        SCOPED_TRACE(map.dump().substr(0, 80));
        Json state = Json::object();
        for (const char *key : {"head", "branch", "objectFormat", "base", "index", "working", "bytes"}) {
            const Json *value = jsonMember(map, key);
            state[key] = value ? *value : Json(nullptr);
        }
        // Unlike the members above, a missing "gitlinks" is left out and not written as null, so a
        // backup without that member has the fingerprint of the seven others alone.
        if (const Json *links = jsonMember(map, "gitlinks"))
            state["gitlinks"] = *links;
        EXPECT_EQ(backups::fingerprintOf(map), backups::sha256Hex(backups::encodeManifest(state)));
    }
    // Adds an ignored list and changes the reason on one side. Neither belongs to the state a
    // fingerprint describes, so both sides must agree.
    EXPECT_EQ(backups::fingerprintOf(withoutLinks), backups::fingerprintOf([&] {
                  Json same = withoutLinks;
                  same["ignored"] = Json::array();
                  same["reason"] = "Other";
                  return same;
              }()));
}

// The map of a written backup is decoded in parts; it is the map of the whole text, and a layout
// that does not fit the text falls back to decoding it whole.
TEST(RepositoryBackupText, DecodesInPartsToTheWholeTextsMap)
{
    TempDir temp;
    const QString folder = temp.path() + u"/1700000000000000-abc"_s;
    // Every added name contains quotes, which are escaped in the text, and a letter that takes two
    // bytes in UTF-8. Offsets counted in characters of the path would miss the places where the
    // parts of the text begin.
    CaptureParts pass =
        largePass(9'000, [](int i) { return u"w/"_s + QString::number(100'000 + i) + u" \"\u00e9\""_s; });
    const QString digest = backups::sha256Hex(contentA);
    for (int i = 0; i < 5'000; ++i)
        pass.ignored->append(fileEntry(u"z/"_s + QString::number(i), digest, {}));
    const backups::WrittenManifest written = writeTwoPasses(folder, pass, pass);
    QFile file(folder + u"/manifest.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const Json whole = *parseOrderedJson(text);
    // The map decoded in parts is compared with a single parse of the file, first as a value and
    // then as text, which also covers the order of the members.
    EXPECT_EQ(written.backup.manifest(), whole);
    EXPECT_EQ(backups::encodeManifest(written.backup.manifest()), text);

    const Json summary = Json::object({{"id", "1700000000000000-abc"}});
    ManifestSections misplaced;
    // These offsets fall among the first members of the header and not around a section, so what
    // they cut out does not fit the layout's claim.
    misplaced.sections.push_back({"working", 10, 40, {{12, 30}}});
    ManifestSections outside;
    // This layout reaches past the end of the text, by 5 bytes for the section and 3 for its part.
    // The bounds must be checked before they are used to cut the text.
    outside.sections.push_back({"working", 0, text.size() + 5, {{1, text.size() + 3}}});
    for (const ManifestSections &layout : {misplaced, outside}) {
        // The summary and the text are right and just the layout is wrong. It serves as a help for
        // decoding faster, so a wrong one must cost time and not change the map or cause a
        // refusal.
        const RepositoryBackup backup = RepositoryBackup::fromManifestText(folder, text, summary, layout);
        EXPECT_EQ(backup.manifest(), whole);
    }
}
