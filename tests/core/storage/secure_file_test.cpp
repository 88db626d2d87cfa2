#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/secure_file.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

std::optional<QString> readText(const SecureFile &file) { return test::runTask(file.read()); }
void writeText(const SecureFile &file, const QString &text) { test::runTask(file.write(text)); }

// The message of the FormatError that run throws; fails the test when it throws anything else.
QString formatErrorOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const FormatError &e) {
        return e.message;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a format error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

QByteArray bodyOf(const QByteArray &stored) { return QByteArray::fromBase64(stored.mid(16)); }
QByteArray withBody(const QByteArray &body) { return "quorl-secure:v1:" + body.toBase64(); }

// Sets (or unsets) the key label variable for one test and forgets the key around it.
class KeyLabelScope {
public:
    explicit KeyLabelScope(const char *value)
    {
        if (value)
            ::setenv(SecureFile::keyLabelVariable, value, 1);
        else
            ::unsetenv(SecureFile::keyLabelVariable);
        SecureFile::forgetKey();
    }
    ~KeyLabelScope()
    {
        ::unsetenv(SecureFile::keyLabelVariable);
        SecureFile::forgetKey();
    }
};

QString keyLabelFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + SecureFile::keyLabelFileName.toString();
}

}  // namespace

TEST(SecureFile, StoresOneLineThatReadsBack)
{
    test::TempDir dir;
    const SecureFile file(dir.file("settings.enc"), u"preferences"_s);
    const QString text = u"{\"schemaVersion\":1,\"name\":\"café 😀\"}"_s;
    writeText(file, text);
    const QByteArray stored = dir.read("settings.enc");
    EXPECT_TRUE(stored.startsWith("quorl-secure:v1:"));
    EXPECT_FALSE(stored.contains('\n'));
    EXPECT_EQ(bodyOf(stored).size(), 28 + text.toUtf8().size());
    EXPECT_EQ(readText(file), text);
    EXPECT_FALSE(QFileInfo::exists(file.temporaryFile()));
}

TEST(SecureFile, EmptyTextIsFiftySixCharacters)
{
    test::TempDir dir;
    const SecureFile file(dir.file("empty.enc"), u"windows"_s);
    writeText(file, QString());
    const QByteArray stored = dir.read("empty.enc");
    EXPECT_EQ(stored.size(), 56);
    EXPECT_EQ(readText(file), QString());
    EXPECT_TRUE(readText(file)->isEmpty());
}

TEST(SecureFile, TheSameTextTwiceGivesTwoFiles)
{
    test::TempDir dir;
    const SecureFile one(dir.file("one.enc"), u"preferences"_s);
    const SecureFile two(dir.file("two.enc"), u"preferences"_s);
    writeText(one, u"same"_s);
    writeText(two, u"same"_s);
    EXPECT_NE(dir.read("one.enc"), dir.read("two.enc"));
    EXPECT_NE(bodyOf(dir.read("one.enc")).left(12), bodyOf(dir.read("two.enc")).left(12));
    EXPECT_EQ(readText(one), u"same"_s);
    EXPECT_EQ(readText(two), u"same"_s);
}

TEST(SecureFile, TextsThatNeedCareRoundTrip)
{
    test::TempDir dir;
    const SecureFile file(dir.file("t.enc"), u"ci-token:account-1"_s);
    const QString texts[] = {u"\uFEFFstarts with a byte order mark"_s, QString(u"nul \0 inside"_s),
                             u"line\nbreaks\r\n"_s, QString(100000, u'x') + u"😀"_s};
    for (const QString &text : texts) {
        writeText(file, text);
        EXPECT_EQ(readText(file), text);
    }
}

TEST(SecureFile, AnotherPurposeOrAnyChangedByteFailsAuthentication)
{
    test::TempDir dir;
    const SecureFile windows(dir.file("w.enc"), u"windows"_s);
    writeText(windows, u"{\"version\":1}"_s);
    EXPECT_EQ(formatErrorOf([&] { readText(SecureFile(windows.file(), u"preferences"_s)); }),
              u"Encrypted storage authentication failed"_s);

    const QByteArray body = bodyOf(dir.read("w.enc"));
    // Nonce, tag and ciphertext, each at both ends.
    for (qsizetype offset : {qsizetype(0), qsizetype(11), qsizetype(12), qsizetype(27), qsizetype(28), body.size() - 1}) {
        QByteArray changed = body;
        changed[offset] = char(changed[offset] ^ 0x01);
        dir.write("w.enc", withBody(changed));
        EXPECT_EQ(formatErrorOf([&] { readText(windows); }), u"Encrypted storage authentication failed"_s) << offset;
    }
    // A byte added or taken away from the ciphertext fails the same way.
    dir.write("w.enc", withBody(body + 'x'));
    EXPECT_EQ(formatErrorOf([&] { readText(windows); }), u"Encrypted storage authentication failed"_s);
    dir.write("w.enc", withBody(body.chopped(1)));
    EXPECT_EQ(formatErrorOf([&] { readText(windows); }), u"Encrypted storage authentication failed"_s);
}

TEST(SecureFile, OtherPrefixesAreUnrecognized)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    writeText(file, u"text"_s);
    const QByteArray good = dir.read("x.enc");
    const QByteArray contents[] = {"quorl-secure:v2:" + good.mid(16), "{\"schemaVersion\":1}", "", "quorl-secure:v1",
                                   "QUORL-SECURE:V1:" + good.mid(16), " " + good, "\xEF\xBB\xBF" + good};
    for (const QByteArray &content : contents) {
        dir.write("x.enc", content);
        EXPECT_EQ(formatErrorOf([&] { readText(file); }), u"Unrecognized encrypted storage format"_s)
            << content.left(20).toStdString();
    }
}

TEST(SecureFile, BodiesUnderTwentyEightBytesAreTruncated)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    writeText(file, QString());
    const QByteArray body = bodyOf(dir.read("x.enc"));
    ASSERT_EQ(body.size(), 28);
    for (qsizetype size : {0, 1, 12, 27}) {
        dir.write("x.enc", withBody(body.left(size)));
        EXPECT_EQ(formatErrorOf([&] { readText(file); }), u"Encrypted storage is truncated"_s) << size;
    }
    dir.write("x.enc", withBody(body));
    EXPECT_EQ(readText(file), QString());
}

TEST(SecureFile, MalformedBase64AndUtf8FailWithTheDecodersSentence)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    writeText(file, u"text"_s);
    const QByteArray good = dir.read("x.enc");
    const QByteArray contents[] = {good + "\n", good.left(20) + " " + good.mid(21), good.chopped(1),
                                   good.left(20) + "-" + good.mid(21), good + "\xC3"};
    for (const QByteArray &content : contents) {
        dir.write("x.enc", content);
        const QString message = formatErrorOf([&] { readText(file); });
        EXPECT_TRUE(message.startsWith(u"The data is not valid "_s)) << message.toStdString();
    }
    // A ciphertext that authenticates but is not UTF-8.
    const QByteArray key = Digest::sha256(SecureFile::keyLabel().toUtf8());
    const QByteArray nonce(12, '\x05');
    const SealedBox box = aesGcmEncrypt(key, nonce, "bad \xC0\x80 text", "preferences");
    dir.write("x.enc", withBody(nonce + box.tag + box.ciphertext));
    EXPECT_EQ(formatErrorOf([&] { readText(file); }), u"The data is not valid UTF-8 (at byte 4)."_s);
}

TEST(SecureFile, ATextThatCannotRoundTripFailsVerificationAndKeepsTheOldContent)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    writeText(file, u"old"_s);
    const QByteArray before = dir.read("x.enc");
    // A lone surrogate has no UTF-8 form, so what is read back differs from what was given.
    const QString broken = u"new "_s + QChar(0xD800);
    EXPECT_EQ(formatErrorOf([&] { writeText(file, broken); }), u"Encrypted storage verification failed"_s);
    EXPECT_EQ(dir.read("x.enc"), before);
    EXPECT_EQ(readText(file), u"old"_s);
    EXPECT_FALSE(QFileInfo::exists(file.temporaryFile()));
}

TEST(SecureFile, CreatesPrivateFoldersAndFiles)
{
    test::TempDir dir;
    const SecureFile file(dir.file("a/b/c/state.enc"), u"quorl-agent-activity-state"_s);
    writeText(file, u"{}"_s);
    EXPECT_EQ(readText(file), u"{}"_s);
    EXPECT_EQ(test::modeOf(dir.file("a")), 0700u);
    EXPECT_EQ(test::modeOf(dir.file("a/b")), 0700u);
    EXPECT_EQ(test::modeOf(dir.file("a/b/c")), 0700u);
    EXPECT_EQ(test::modeOf(file.file()), 0600u);
}

TEST(SecureFile, AStaleTemporaryFileIsReplacedAndGone)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    const QString stale = dir.write("x.enc.tmp", "half a line from a crash");
    ::chmod(stale.toUtf8().constData(), 0644);
    writeText(file, u"fresh"_s);
    EXPECT_EQ(readText(file), u"fresh"_s);
    EXPECT_FALSE(QFileInfo::exists(stale));
    // The new file is the rewritten temporary file, which never kept the stale one's mode.
    EXPECT_EQ(test::modeOf(file.file()), 0600u);

    // A link standing in the temporary file's place is replaced, not followed.
    const QString elsewhere = dir.write("elsewhere", "keep me");
    ASSERT_EQ(::symlink(elsewhere.toUtf8().constData(), stale.toUtf8().constData()), 0);
    writeText(file, u"again"_s);
    EXPECT_EQ(readText(file), u"again"_s);
    EXPECT_EQ(dir.read("elsewhere"), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(stale));
}

TEST(SecureFile, FailedWritesLeaveTheTargetAndNoTemporaryFile)
{
    test::TempDir dir;
    {
        // The rename fails: a folder stands where the file goes.
        const QString target = dir.file("folder.enc");
        dir.write("folder.enc/inside", "old content");
        const SecureFile file(target, u"preferences"_s);
        EXPECT_THROW(writeText(file, u"new"_s), FileSystemError);
        EXPECT_EQ(dir.read("folder.enc/inside"), QByteArray("old content"));
        EXPECT_FALSE(QFileInfo::exists(file.temporaryFile()));
    }
    {
        // The temporary file cannot be made: its name is one too long for the file system.
        const QString name = QString(252, u'n');
        const SecureFile file(dir.file(name), u"preferences"_s);
        const QByteArray before = SecureFile::seal(u"old"_s, u"preferences"_s);
        dir.write(name, before);
        try {
            writeText(file, u"new"_s);
            ADD_FAILURE() << "no error";
        } catch (const FileSystemError &e) {
            EXPECT_EQ(e.path, file.temporaryFile());
        }
        EXPECT_EQ(dir.read(name), before);
        EXPECT_EQ(readText(file), u"old"_s);
        EXPECT_FALSE(QFileInfo::exists(file.temporaryFile()));
    }
    {
        // The parent folder cannot be made: a file is in the way.
        dir.write("plain-file", "x");
        const SecureFile file(dir.file("plain-file/sub/x.enc"), u"preferences"_s);
        EXPECT_THROW(writeText(file, u"new"_s), FileSystemError);
        EXPECT_EQ(dir.read("plain-file"), QByteArray("x"));
    }
}

TEST(SecureFile, MissingFilesReadAsAbsentAndDeleteQuietly)
{
    test::TempDir dir;
    const SecureFile missing(dir.file("missing.enc"), u"preferences"_s);
    EXPECT_EQ(readText(missing), std::nullopt);
    EXPECT_NO_THROW(test::runTask(missing.remove()));
    EXPECT_EQ(readText(SecureFile(dir.file("no-folder/x.enc"), u"preferences"_s)), std::nullopt);

    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    writeText(file, u"text"_s);
    test::runTask(file.remove());
    EXPECT_FALSE(QFileInfo::exists(file.file()));
    EXPECT_EQ(readText(file), std::nullopt);
}

TEST(SecureFile, ReadingFailuresLeaveTheFileAlone)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    dir.write("x.enc", "{\"not\":\"encrypted\"}");
    EXPECT_THROW(readText(file), FormatError);
    EXPECT_EQ(dir.read("x.enc"), QByteArray("{\"not\":\"encrypted\"}"));
}

TEST(SecureFileKeyLabel, DefaultsToThirtyAsciiCharacters)
{
    KeyLabelScope scope(nullptr);
    const QString label = SecureFile::keyLabel();
    EXPECT_EQ(label, SecureFile::defaultKeyLabel.toString());
    EXPECT_EQ(label.size(), 30);
    EXPECT_EQ(label.toLatin1().size(), label.toUtf8().size());
}

TEST(SecureFileKeyLabel, FilesReadOnlyUnderTheLabelTheyWereWrittenWith)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    {
        KeyLabelScope scope("0123456789abcdefghijABCDEFGHIJ");
        writeText(file, u"under a configured label"_s);
        EXPECT_EQ(readText(file), u"under a configured label"_s);
    }
    EXPECT_EQ(formatErrorOf([&] { readText(file); }), u"Encrypted storage authentication failed"_s);
    {
        KeyLabelScope scope("0123456789abcdefghijABCDEFGHIJ");
        EXPECT_EQ(readText(file), u"under a configured label"_s);
    }
}

TEST(SecureFileKeyLabel, ComesFromTheEnvironmentThenTheConfigurationFile)
{
    const QString path = keyLabelFile();
    QDir().mkpath(QFileInfo(path).path());
    writeFileAtomically(path, "label from the config file 30c\n");
    {
        KeyLabelScope scope(nullptr);
        EXPECT_EQ(SecureFile::keyLabel(), u"label from the config file 30c"_s);
    }
    {
        KeyLabelScope scope("label from the environment, 30");
        EXPECT_EQ(SecureFile::keyLabel(), u"label from the environment, 30"_s);
    }
    writeFileAtomically(path, "too short\n");
    {
        KeyLabelScope scope(nullptr);
        try {
            SecureFile::keyLabel();
            ADD_FAILURE() << "accepted";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message, u"The key label in "_s + path
                                     + u" must be exactly 30 printable ASCII characters; fix it or remove it to use the default."_s);
        }
        // The failure reaches the caller of a read or write.
        test::TempDir dir;
        EXPECT_THROW(writeText(SecureFile(dir.file("x.enc"), u"p"_s), u"x"_s), StateError);
        EXPECT_FALSE(QFileInfo::exists(dir.file("x.enc")));
    }
    removeFileIfExists(path);
    for (const char *bad : {"twenty-nine characters long..", "thirty-one characters long.....", "non-ASCII é label, 30 chars..",
                            "tab\there is not printable 30ch"}) {
        KeyLabelScope scope(bad);
        EXPECT_THROW(SecureFile::keyLabel(), StateError) << bad;
    }
    KeyLabelScope scope(nullptr);
    EXPECT_EQ(SecureFile::keyLabel(), SecureFile::defaultKeyLabel.toString());
}
