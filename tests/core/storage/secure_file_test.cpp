/*
 * Checks how SecureFile seals texts into files and reads them back, and where the label behind its
 * key comes from. The first tests fix the stored form, a prefix plus Base64 of nonce, tag and
 * ciphertext, and the outcome of damaged content, failed writes and missing files. The others
 * place the label in the environment, the desktop's secret service, a file or nowhere, and watch
 * which one wins or is newly made. They share process-wide state: environment variables, the label
 * and marker files in the configuration folder, and the key SecureFile remembers. A changed label
 * source may therefore go unnoticed until SecureFile::forgetKey() runs.
 */
#include "core/platform/desktop_secrets.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/secure_file.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

// Runs the task to its end before returning, so a temporary SecureFile may be passed in. An empty
// optional means the file is absent, which is not the same as an empty text.
std::optional<QString> readText(const SecureFile &file) { return test::runTask(file.read()); }
void writeText(const SecureFile &file, const QString &text) { test::runTask(file.write(text)); }

// The message of the FormatError that run throws; fails the test when it throws anything else.
QString formatErrorOf(const std::function<void()> &run)
{
    // Both failing paths record a non-fatal failure and return a null string, so the caller's
    // comparison with the expected sentence fails as well and the test goes on.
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

// The prefix "quorl-secure:v1:" is 16 characters long, so mid(16) leaves just the Base64 part.
// Decoded, it holds the nonce in bytes 0 to 11, the tag in 12 to 27 and the ciphertext from 28 on.
QByteArray bodyOf(const QByteArray &stored) { return QByteArray::fromBase64(stored.mid(16)); }
// Puts a valid prefix and valid Base64 around any body, so that a read gets past the outer format
// and fails, if at all, on the bytes inside.
QByteArray withBody(const QByteArray &body) { return "quorl-secure:v1:" + body.toBase64(); }

// GenericConfigLocation follows XDG_CONFIG_HOME, so these tests write and delete label files in
// whatever configuration folder the process was started with.
QString configFile(QStringView name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + name.toString();
}

QString keyLabelFile() { return configFile(SecureFile::keyLabelFileName); }
QString keyLabelMarker() { return configFile(SecureFile::keyLabelMarkerFileName); }

// What a start of the app finds: the label file and the marker removed (a fresh installation)
// unless kept, and the key found anew.
void startFresh()
{
    // The files go first and the remembered key last: a key still in memory would go on serving
    // reads and writes although its label is gone from disk.
    removeFileIfExists(keyLabelFile());
    removeFileIfExists(keyLabelMarker());
    SecureFile::forgetKey();
}

// Sets (or unsets) the key label variable for one scope, restores it after, and forgets the key
// around it; with freshInstallation the labels that earlier writes kept are gone as well.
class KeyLabelScope {
public:
    // The old value is saved in the initializer list, before the body changes the variable. A null
    // value means "unset". Pass false for freshInstallation when a test has put a label file or
    // marker in place that must survive the scope.
    explicit KeyLabelScope(const char *value, bool freshInstallation = true)
        : _fresh(freshInstallation), _before(qgetenv(SecureFile::keyLabelVariable))
    {
        if (value)
            ::setenv(SecureFile::keyLabelVariable, value, 1);
        else
            ::unsetenv(SecureFile::keyLabelVariable);
        if (_fresh)
            startFresh();
        // Needed for scopes that keep the label files, since startFresh did not run for them;
        // after startFresh it is a harmless repeat.
        SecureFile::forgetKey();
    }
    ~KeyLabelScope()
    {
        if (_before.isEmpty())
            ::unsetenv(SecureFile::keyLabelVariable);
        else
            ::setenv(SecureFile::keyLabelVariable, _before.constData(), 1);
        // Removes the label that writes inside the scope may have made, so the next test does not
        // inherit it. A file sealed under that label can no longer be opened after this point.
        if (_fresh)
            startFresh();
        SecureFile::forgetKey();
    }

private:
    bool _fresh;
    QByteArray _before;
};

// Exactly 30 printable ASCII characters, as a label given through the environment must be. Tests
// that prepare older files write under it and then count on SecureFile falling back to the same
// text.
const char *const defaultLabel = "quorl local secure storage key";

// Whether the file opens under the built-in default label alone.
bool opensUnderTheDefault(const SecureFile &file)
{
    // The environment comes before the service and the file, so the installation's own label is
    // not tried here, and passing false leaves that label in place. Only a FormatError counts as
    // "no"; other errors reach the caller. A missing file would give true, because reading it does
    // not throw. The key is forgotten on the way out, so the caller's next read looks up its label
    // again.
    KeyLabelScope scope(defaultLabel, false);
    try {
        readText(file);
        return true;
    } catch (const FormatError &) {
        return false;
    }
}

// Both a write and a read of file fail with sentence (StateError).
void expectRefused(const SecureFile &file, const QString &sentence)
{
    // The write runs first on purpose: if it wrongly made a new label and replaced the file, the
    // read after it would succeed and be reported too. An exception other than StateError is not
    // caught and ends the test.
    for (const auto &[what, run] : std::initializer_list<std::pair<const char *, std::function<void()>>>{
             {"write", [&] { writeText(file, u"new"_s); }}, {"read", [&] { readText(file); }}}) {
        try {
            run();
            ADD_FAILURE() << what << " did not fail";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message, sentence) << what;
        }
    }
}

// x.enc in dir sealed under a label that is then gone, with the marker that says the label is kept
// in the secret service; gives what x.enc holds.
QByteArray sealUnderAServiceLabel(const test::TempDir &dir)
{
    // Sealing on a fresh installation makes a label, and startFresh then deletes it, so nothing
    // left can open x.enc. The marker has to be written after startFresh, which would otherwise
    // remove it. The marker without a label is what turns the next lookup into a refusal instead
    // of a new label.
    const QByteArray stored = SecureFile::seal(u"old"_s, u"preferences"_s);
    dir.write("x.enc", stored);
    startFresh();
    makePrivateFolder(parentFolderOf(keyLabelMarker()));
    writeFileAtomically(keyLabelMarker(), "kept in the secret service\n");
    return stored;
}

QString keptLabel()
{
    // The file holds the label and one newline, 31 bytes for a label of 30. The newline is checked
    // before it is cut, since chop would remove whatever byte stands last.
    QByteArray bytes = readWholeFile(keyLabelFile());
    EXPECT_TRUE(bytes.endsWith('\n'));
    bytes.chop(1);
    return QString::fromLatin1(bytes);
}

// A made label is stricter than a configured one: its characters run from 0x21 to 0x7E, so it has
// no spaces, while labels set by hand in these tests do contain them.
void expectMadeLabel(const QString &label)
{
    EXPECT_EQ(label.size(), 30);
    EXPECT_NE(label, SecureFile::defaultKeyLabel.toString());
    for (QChar c : label)
        EXPECT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7F) << int(c.unicode());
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
    // AES-GCM adds no padding, so the body is 12 bytes of nonce, 16 of tag and one byte for each
    // byte of UTF-8. Here é takes two bytes and the emoji four, which makes 39 bytes of text and a
    // body of 67.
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
    // An empty text still has its nonce and tag: 28 bytes become 40 Base64 characters, and the 16
    // of the prefix make 56.
    EXPECT_EQ(stored.size(), 56);
    // The result must hold a value that is empty. An empty optional would mean that the file is
    // missing.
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
    // Text, purpose and key are the same for both files, so only the nonce can tell them apart. It
    // has to be new for each write, because repeating a nonce under one key breaks the protection
    // GCM gives.
    EXPECT_NE(bodyOf(dir.read("one.enc")).left(12), bodyOf(dir.read("two.enc")).left(12));
    EXPECT_EQ(readText(one), u"same"_s);
    EXPECT_EQ(readText(two), u"same"_s);
}

TEST(SecureFile, TextsThatNeedCareRoundTrip)
{
    test::TempDir dir;
    const SecureFile file(dir.file("t.enc"), u"ci-token:account-1"_s);
    // Each text guards one way of losing characters: a decoder that strips the byte order mark, a
    // C string that ends at the NUL, line ends that get translated, and a long text whose last
    // character needs four bytes. The _s literal knows its length, so the NUL stays inside the
    // string.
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
    // The purpose is bound into the seal as additional authenticated data, so one kind of file
    // cannot be passed off as another even though both use the same key.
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
    // The changed body is encoded anew, so its Base64 is valid and it is still longer than 28
    // bytes. Only the tag can reveal the difference.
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
    // Several entries keep the real body after a wrong beginning, so the prefix alone is at fault.
    // It is compared exactly: another version, other case, a missing last colon, a leading space
    // or a byte order mark are all refused. An empty file is an error too, unlike a missing one.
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
    // 0 leaves the bare prefix, 12 a nonce without a tag, and 27 is one byte short. These must be
    // reported as truncated and not as an authentication failure; 28 bytes is the smallest valid
    // body, as the end of the test shows.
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
    // The decoder has to be strict: a trailing newline, a space inside, a missing padding
    // character and the "-" of the URL alphabet are all refused. The four bytes of "text" give a
    // body of 32 and so 44 Base64 characters with one "=" at the end, which chopped(1) removes.
    // The last entry ends in half a UTF-8 sequence.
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
    // C0 80 is an overlong form that UTF-8 forbids. It follows the four bytes of "bad ", hence
    // byte 4 in the expected message. The last argument must equal the purpose of the file.
    const SealedBox box = aesGcmEncrypt(key, nonce, "bad \xC0\x80 text", "preferences");
    // The order is nonce, tag, ciphertext. With the tag at the end, where many other formats put
    // it, this body would not authenticate.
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
    // The comparison with the given text has to come before the target is replaced; otherwise the
    // old content would be lost to a text that cannot be read back.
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
    // Every folder made on the way gets mode 0700, not just the innermost one, and the file itself
    // gets 0600.
    EXPECT_EQ(test::modeOf(dir.file("a")), 0700u);
    EXPECT_EQ(test::modeOf(dir.file("a/b")), 0700u);
    EXPECT_EQ(test::modeOf(dir.file("a/b/c")), 0700u);
    EXPECT_EQ(test::modeOf(file.file()), 0600u);
}

TEST(SecureFile, AStaleTemporaryFileIsReplacedAndGone)
{
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    // The leftover gets mode 0644 so that the check further down can tell a newly made file from
    // one that was merely overwritten and kept its mode.
    const QString stale = dir.write("x.enc.tmp", "half a line from a crash");
    ::chmod(stale.toUtf8().constData(), 0644);
    writeText(file, u"fresh"_s);
    EXPECT_EQ(readText(file), u"fresh"_s);
    EXPECT_FALSE(QFileInfo::exists(stale));
    // The new file is the rewritten temporary file, which never kept the stale one's mode.
    EXPECT_EQ(test::modeOf(file.file()), 0600u);

    // A link standing in the temporary file's place is replaced, not followed.
    const QString elsewhere = dir.write("elsewhere", "keep me");
    // The first write has removed the stale file, so its name is free for the link. Following the
    // link would put the sealed text into "elsewhere".
    ASSERT_EQ(::symlink(elsewhere.toUtf8().constData(), stale.toUtf8().constData()), 0);
    writeText(file, u"again"_s);
    EXPECT_EQ(readText(file), u"again"_s);
    EXPECT_EQ(dir.read("elsewhere"), QByteArray("keep me"));
    // QFileInfo::exists follows links, so this notices a link left behind only because "elsewhere"
    // still exists, which the line before has checked.
    EXPECT_FALSE(QFileInfo::exists(stale));
}

TEST(SecureFile, FailedWritesLeaveTheTargetAndNoTemporaryFile)
{
    test::TempDir dir;
    {
        // The rename fails: a folder stands where the file goes.
        const QString target = dir.file("folder.enc");
        // A file cannot be renamed over a folder. By then the temporary file has been written, so
        // this case also checks that it is cleaned up after a late failure.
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
        // The old content cannot come from writeText, which would fail on the same long name, so
        // it is sealed in memory and put in place directly.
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
        // "plain-file" is a regular file, so no folder can be made below it, and the write must
        // fail without touching that file.
        const SecureFile file(dir.file("plain-file/sub/x.enc"), u"preferences"_s);
        EXPECT_THROW(writeText(file, u"new"_s), FileSystemError);
        EXPECT_EQ(dir.read("plain-file"), QByteArray("x"));
    }
}

// Absence is an ordinary answer here: a missing file, and even a missing folder, reads as an empty
// optional, and removing a missing file does not throw.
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
    // A read must not delete, replace or convert content it does not understand, so the bytes are
    // still there for whoever can use them.
    EXPECT_EQ(dir.read("x.enc"), QByteArray("{\"not\":\"encrypted\"}"));
}

TEST(SecureFileKeyLabel, DefaultsToThirtyAsciiCharacters)
{
    // Nothing has been written since the fresh start, so no label has been made and the lookup
    // falls back to the built-in one.
    KeyLabelScope scope(nullptr);
    const QString label = SecureFile::keyLabel();
    EXPECT_EQ(label, SecureFile::defaultKeyLabel.toString());
    EXPECT_EQ(label.size(), 30);
    // Characters beyond ASCII take at least two bytes in UTF-8 but one in Latin-1, so equal sizes
    // mean that the label is pure ASCII.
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
    // The scope has ended, so neither the configured label nor a key made from it remains, and the
    // built-in default cannot open the file.
    EXPECT_EQ(formatErrorOf([&] { readText(file); }), u"Encrypted storage authentication failed"_s);
    {
        // Naming the same label again is enough to open the file, because the key depends on
        // nothing but the label.
        KeyLabelScope scope("0123456789abcdefghijABCDEFGHIJ");
        EXPECT_EQ(readText(file), u"under a configured label"_s);
    }
}

TEST(SecureFileKeyLabel, ComesFromTheEnvironmentThenTheConfigurationFile)
{
    // No scope is active yet, so leftovers must be cleared by hand. The scopes below pass false
    // because a fresh start would delete the label file under test.
    startFresh();
    const QString path = keyLabelFile();
    QDir().mkpath(QFileInfo(path).path());
    writeFileAtomically(path, "label from the config file 30c\n");
    {
        KeyLabelScope scope(nullptr, false);
        EXPECT_EQ(SecureFile::keyLabel(), u"label from the config file 30c"_s);
    }
    {
        KeyLabelScope scope("label from the environment, 30", false);
        EXPECT_EQ(SecureFile::keyLabel(), u"label from the environment, 30"_s);
    }
    // The next scope forgets the key as it begins, which is what makes SecureFile look at the
    // changed file again.
    writeFileAtomically(path, "too short\n");
    {
        KeyLabelScope scope(nullptr, false);
        try {
            SecureFile::keyLabel();
            ADD_FAILURE() << "accepted";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message, u"The key label in "_s + path + u" must be exactly 30 printable ASCII characters; fix it or remove it."_s);
            EXPECT_FALSE(e.message.contains(u"too short"_s));
        }
        // The failure reaches the caller of a read or write.
        test::TempDir dir;
        // A bad label must stop the write altogether. Falling back to another label would seal the
        // file under one the user did not choose.
        EXPECT_THROW(writeText(SecureFile(dir.file("x.enc"), u"p"_s), u"x"_s), StateError);
        EXPECT_FALSE(QFileInfo::exists(dir.file("x.enc")));
    }
    removeFileIfExists(path);
    // The labels have 29 characters, 31 characters, a non-ASCII letter and a tab. The third has 29
    // characters but 30 bytes in UTF-8, so a check of the byte count alone would let it through;
    // the fourth has the right length and fails only on the tab.
    for (const char *bad : {"twenty-nine characters long..", "thirty-one characters long.....", "non-ASCII é label, 30 chars..",
                            "tab\there is not printable 30ch"}) {
        KeyLabelScope scope(bad);
        try {
            SecureFile::keyLabel();
            ADD_FAILURE() << "accepted " << bad;
        } catch (const StateError &e) {
            // The sentence names the place, never the label.
            EXPECT_TRUE(e.message.startsWith(u"The key label in QUORL_KEY_LABEL must be exactly 30"_s)) << bad;
            EXPECT_FALSE(e.message.contains(QString::fromUtf8(bad).left(12))) << bad;
        }
    }
    KeyLabelScope scope(nullptr);
    EXPECT_EQ(SecureFile::keyLabel(), SecureFile::defaultKeyLabel.toString());
}

// Expects the label in the file, so it needs a session in which no secret service answers. The
// first write makes the label, and later writes must reuse it.
TEST(SecureFileKeyLabel, AFreshInstallationKeepsARandomLabelInAPrivateFile)
{
    KeyLabelScope scope(nullptr);
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"ci-token:account-1"_s);
    writeText(file, u"token"_s);
    const QString label = keptLabel();
    expectMadeLabel(label);
    EXPECT_EQ(modeOf(keyLabelFile()), 0600u);
    EXPECT_EQ(modeOf(parentFolderOf(keyLabelFile())), 0700u);
    // The marker stands only for a label kept in the secret service, so it must be missing when
    // the file holds the label.
    EXPECT_FALSE(QFileInfo::exists(keyLabelMarker()));
    EXPECT_EQ(SecureFile::keyLabel(), label);
    EXPECT_FALSE(opensUnderTheDefault(file));
    EXPECT_FALSE(dir.read("x.enc").contains(label.toLatin1()));

    // The next start reads the label back and keeps it.
    SecureFile::forgetKey();
    EXPECT_EQ(readText(file), u"token"_s);
    writeText(file, u"token 2"_s);
    EXPECT_EQ(keptLabel(), label);

    // Another installation makes another label, and cannot open this one's files.
    startFresh();
    writeText(SecureFile(dir.file("y.enc"), u"windows"_s), u"{}"_s);
    const QString other = keptLabel();
    expectMadeLabel(other);
    EXPECT_NE(other, label);
    // The new label does not fit this file and neither does the built-in default, so the content
    // is lost to any installation without the first label.
    EXPECT_EQ(formatErrorOf([&] { readText(file); }), u"Encrypted storage authentication failed"_s);
}

TEST(SecureFileKeyLabel, ReadingMakesNoLabel)
{
    test::TempDir dir;
    const SecureFile old(dir.file("old.enc"), u"preferences"_s);
    {
        KeyLabelScope scope(defaultLabel);
        writeText(old, u"written under the default"_s);
    }
    KeyLabelScope scope(nullptr);
    // Neither a missing file nor one sealed under the default gives a reason to make a label. Only
    // a write does, so merely reading leaves the configuration folder without a label file.
    EXPECT_EQ(readText(SecureFile(dir.file("missing.enc"), u"preferences"_s)), std::nullopt);
    EXPECT_EQ(readText(old), u"written under the default"_s);
    EXPECT_EQ(SecureFile::keyLabel(), SecureFile::defaultKeyLabel.toString());
    EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
}

// Files written under the built-in default open under every installation label and move to it on
// their next write, wherever that label comes from.
TEST(SecureFileKeyLabel, FilesFromBeforeOpenAndMoveToTheLabelOnTheirNextWrite)
{
    // A null environment leaves the variable unset, and an empty labelFile means that no file is
    // put in place. With both, the first write has to make the label.
    struct Case {
        const char *name;
        const char *environment;
        QByteArray labelFile;
    };
    const Case cases[] = {
        {"label made on the first write", nullptr, {}},
        {"label in the file", nullptr, "label kept in the file, 30 ch.\n"},
        {"label in the environment", "label from the environment, 30", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const SecureFile settings(dir.file("settings.secure"), u"preferences"_s);
        const SecureFile windows(dir.file("settings.secure.windows.secure"), u"windows"_s);
        {
            KeyLabelScope before(defaultLabel);
            writeText(settings, u"{\"schemaVersion\":2}"_s);
            writeText(windows, u"{\"version\":1}"_s);
        }
        // Created before the label file is written, because its fresh start would delete that
        // file. No key has been looked up in between, so the first read finds the label.
        KeyLabelScope scope(c.environment);
        if (!c.labelFile.isEmpty()) {
            makePrivateFolder(parentFolderOf(keyLabelFile()));
            writeFileAtomically(keyLabelFile(), c.labelFile);
        }
        const QByteArray windowsBefore = dir.read("settings.secure.windows.secure");
        // A read accepts a file sealed under the installation's label or under the default, while
        // a write seals under the installation's label only. That is how files move one at a time
        // without a separate conversion.
        EXPECT_EQ(readText(settings), u"{\"schemaVersion\":2}"_s);
        writeText(settings, u"{\"schemaVersion\":2,\"moved\":true}"_s);
        EXPECT_FALSE(opensUnderTheDefault(settings));
        EXPECT_EQ(readText(settings), u"{\"schemaVersion\":2,\"moved\":true}"_s);
        if (c.environment)
            EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
        else if (c.labelFile.isEmpty())
            expectMadeLabel(keptLabel());
        else
            EXPECT_EQ(readWholeFile(keyLabelFile()), c.labelFile);

        // A file not written since is left as it was and still opens, on this start and the next.
        EXPECT_EQ(dir.read("settings.secure.windows.secure"), windowsBefore);
        // Stands for a restart with a mixed set of files: settings is sealed under the new label
        // by now, windows still under the default, and both must open.
        SecureFile::forgetKey();
        EXPECT_EQ(readText(windows), u"{\"version\":1}"_s);
        EXPECT_EQ(readText(settings), u"{\"schemaVersion\":2,\"moved\":true}"_s);
        EXPECT_TRUE(opensUnderTheDefault(windows));
        writeText(windows, u"{\"version\":1,\"moved\":true}"_s);
        EXPECT_FALSE(opensUnderTheDefault(windows));
    }
}

TEST(SecureFileKeyLabel, ALabelKeptInAnUnreachableSecretServiceRefusesAndChangesNothing)
{
    KeyLabelScope scope(nullptr);
    test::TempDir dir;
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    // The scope above must already exist, since this leaves a marker that the scope's destructor
    // removes for the tests that follow.
    const QByteArray before = sealUnderAServiceLabel(dir);
    const QString sentence = u"The key label of the encrypted files is kept in the desktop's secret service, which this session "
                             "cannot reach; start quorl in the desktop session or set QUORL_KEY_LABEL."_s;
    expectRefused(file, sentence);
    EXPECT_EQ(dir.read("x.enc"), before);
    EXPECT_FALSE(QFileInfo::exists(file.temporaryFile()));
    EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
}

namespace {

const QString secretName = SecureFile::keyLabelSecretName.toString();

// Asks on the bus that DBUS_SESSION_BUS_ADDRESS names at the time of the call. The result is empty
// when the service holds no label, and also when the keyring is locked.
std::optional<QByteArray> storedLabel() { return lookUpDesktopSecret(secretName).secret; }

// The label in the desktop's secret service, on the private session bus with a keyring of its own
// that tests/support/private-keyring.sh starts; ctest runs these tests through it, once with the
// keyring unlocked and once with it locked.
class SecureFileSecretService : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray bus = qgetenv("QUORL_TEST_SESSION_BUS");
        if (bus.isEmpty())
            GTEST_SKIP() << "Needs a private session bus with a secret service: run through tests/support/private-keyring.sh"
                         << (lockedKeyring() ? " --locked." : ".");
        // The same test binary runs against both kinds of keyring, and this lets each fixture run
        // only against the one it is written for.
        if ((qgetenv("QUORL_TEST_KEYRING_LOCKED") == "1") != lockedKeyring())
            GTEST_SKIP() << "Needs the private keyring " << (lockedKeyring() ? "locked (--locked)." : "unlocked (no --locked).");
        // Set only after both checks. TearDown also runs for a skipped test and takes an empty
        // _bus as the sign that there is nothing to undo.
        _bus = bus;
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus);
        clear();
    }
    // SetUp may rely on the override because it runs after construction; a call from the
    // constructor would not reach the derived class.
    virtual bool lockedKeyring() const { return false; }
    void TearDown() override
    {
        if (_bus.isEmpty())
            return;
        // A test may have taken the bus address away, and without it clear could not remove the
        // secret from the service. Afterwards the variable is unset, so tests outside this fixture
        // do not find the private bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus);
        clear();
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Empties each place a label can come from: the variable, the service and the files.
    // startFresh comes last and also forgets the key, so no label survives in memory.
    static void clear()
    {
        ::unsetenv(SecureFile::keyLabelVariable);
        removeDesktopSecret(secretName);
        startFresh();
    }

    QByteArray _bus;
    test::TempDir dir;
};

}  // namespace

TEST_F(SecureFileSecretService, AFreshInstallationKeepsItsLabelInTheService)
{
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    writeText(file, u"{}"_s);
    const std::optional<QByteArray> stored = storedLabel();
    ASSERT_TRUE(stored);
    const QString label = QString::fromLatin1(*stored);
    expectMadeLabel(label);
    EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
    // The marker records that a label exists in the service. On a later start without the service
    // it leads to a refusal, where its absence would lead to a second label.
    EXPECT_TRUE(QFileInfo::exists(keyLabelMarker()));
    EXPECT_EQ(SecureFile::keyLabel(), label);
    EXPECT_FALSE(opensUnderTheDefault(file));

    // The next start reads it back from the service and makes no other.
    SecureFile::forgetKey();
    EXPECT_EQ(readText(file), u"{}"_s);
    // Writing is what makes a label when none is found, so the second file is written to show that
    // the stored one is reused.
    writeText(SecureFile(dir.file("y.enc"), u"windows"_s), u"{}"_s);
    EXPECT_EQ(storedLabel(), stored);
    EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
}

TEST_F(SecureFileSecretService, TheEnvironmentThenTheServiceThenTheFile)
{
    const QByteArray inService = "label kept in the service, 30.";
    const QByteArray inFile = "label kept in the file, 30 ch.";
    const char *inEnvironment = "label from the environment, 30";
    struct Case {
        const char *name;
        bool service;
        bool file;
        bool environment;
        QByteArray expected;
    };
    // Read from top to bottom, the cases show the order of precedence: the environment beats the
    // service, and the service beats the file.
    const Case cases[] = {
        {"service", true, false, false, inService},
        {"service and file", true, true, false, inService},
        // An installation made without a bus keeps its file, and nothing moves to the service.
        {"file", false, true, false, inFile},
        {"environment and service", true, false, true, inEnvironment},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (c.service)
            storeDesktopSecret(secretName, u"test label"_s, inService);
        if (c.file) {
            makePrivateFolder(parentFolderOf(keyLabelFile()));
            writeFileAtomically(keyLabelFile(), inFile + '\n');
        }
        if (c.environment)
            ::setenv(SecureFile::keyLabelVariable, inEnvironment, 1);
        SecureFile::forgetKey();
        EXPECT_EQ(SecureFile::keyLabel(), QString::fromLatin1(c.expected));
        const SecureFile file(dir.file("x.enc"), u"preferences"_s);
        // x.enc may still be sealed under the previous case's label, because dir lives for the
        // whole test. The write replaces it without having to open it.
        writeText(file, u"text"_s);
        EXPECT_EQ(test::runTask(file.read()), u"text"_s);
        // A label that is found stays where it is: using it must not copy it from the file into
        // the service, nor from the environment into either.
        EXPECT_EQ(storedLabel(), c.service ? std::optional(inService) : std::nullopt);
        if (c.file)
            EXPECT_EQ(readWholeFile(keyLabelFile()), inFile + '\n');
        else
            EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
    }
}

TEST_F(SecureFileSecretService, FilesFromBeforeMoveToTheServicesLabel)
{
    const SecureFile file(dir.file("settings.secure"), u"preferences"_s);
    {
        // Seals the file under the default as if by the environment, so nothing is stored in the
        // service yet.
        KeyLabelScope before(defaultLabel, false);
        writeText(file, u"{\"schemaVersion\":2}"_s);
    }
    SecureFile::forgetKey();
    EXPECT_EQ(readText(file), u"{\"schemaVersion\":2}"_s);
    // The read opened the file through the default and so had no need for a label. The write below
    // is what stores one.
    EXPECT_FALSE(storedLabel());
    writeText(file, u"{\"schemaVersion\":2,\"moved\":true}"_s);
    EXPECT_TRUE(storedLabel());
    EXPECT_FALSE(opensUnderTheDefault(file));
    SecureFile::forgetKey();
    EXPECT_EQ(readText(file), u"{\"schemaVersion\":2,\"moved\":true}"_s);
}

// A label that cannot be had refuses reads and writes with one sentence and changes nothing: no
// file is written, no second label is made.
TEST_F(SecureFileSecretService, RefusesWhenTheLabelCannotBeHad)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString sentence;
        QByteArray label;
    };
    const std::vector<Case> cases = {
        {"the service lost the label", [] { removeDesktopSecret(secretName); },
         u"The key label of the encrypted files is missing from the desktop's secret service; unlock the keyring, or remove "_s
             + keyLabelMarker() + u" to start with a new label (files sealed with the old one then stay unreadable)."_s},
        {"a session without the bus", [] { qunsetenv("DBUS_SESSION_BUS_ADDRESS"); },
         u"The key label of the encrypted files is kept in the desktop's secret service, which this session cannot reach; "
         "start quorl in the desktop session or set QUORL_KEY_LABEL."_s},
        {"a label of the wrong form", [] { storeDesktopSecret(secretName, u"test label"_s, "too short"); },
         u"The key label in the desktop's secret service must be exactly 30 printable ASCII characters; fix it or remove it."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus);
        clear();
        const SecureFile file(dir.file("x.enc"), u"preferences"_s);
        // Has to come before arrange: this write puts the label into the service and leaves the
        // marker, which each case then makes unusable in its own way.
        writeText(file, u"kept"_s);
        const QByteArray before = dir.read("x.enc");
        c.arrange();
        // What the service holds now, seen with the bus even where the case took it away.
        const bool busCut = qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus);
        const std::optional<QByteArray> arranged = storedLabel();
        if (busCut)
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Without this the key from the write above would still be in memory, and the broken label
        // would not be noticed.
        SecureFile::forgetKey();
        expectRefused(file, c.sentence);
        EXPECT_EQ(dir.read("x.enc"), before);
        EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus);
        // Compared with the state after arrange, not with the first label: a refusal must neither
        // repair nor replace what the service holds.
        EXPECT_EQ(storedLabel(), arranged);
    }
}

namespace {

// A private session bus with no services at all, not even activatable ones.
const char bareBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

// Without a secret service on the bus the label goes to the file, as with no bus at all.
TEST(SecureFileKeyLabel, ABusWithoutASecretServiceKeepsTheLabelInTheFile)
{
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup-deps.sh installs it).";
    test::TempDir dir;
    QProcess bus;
    // --nofork keeps the daemon as a child that can be stopped at the end, and --print-address=1
    // writes its address to standard output, where readLine picks it up.
    bus.start(u"dbus-daemon"_s, {u"--config-file="_s + dir.write("bus.conf", bareBusConfig), u"--nofork"_s, u"--print-address=1"_s});
    if (!bus.waitForStarted(10000) || !bus.waitForReadyRead(10000))
        GTEST_SKIP() << "dbus-daemon did not start a private bus.";
    const QByteArray bareBus = bus.readLine().trimmed();
    // The two cases fail at different points: the first bus accepts the connection but offers no
    // secret service, while nothing ever listens at the second path, so connecting fails.
    const struct {
        const char *name;
        QByteArray address;
    } cases[] = {
        {"a bus without a secret service", bareBus},
        {"an address where no bus listens", "unix:path=" + dir.file("no-bus").toUtf8()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("DBUS_SESSION_BUS_ADDRESS", c.address);
        // A new scope in each round drops the previous round's label, so each case has to make its
        // own.
        KeyLabelScope scope(nullptr);
        EXPECT_FALSE(lookUpDesktopSecret(SecureFile::keyLabelSecretName.toString()).serviceFound);
        const SecureFile file(dir.file("x.enc"), u"preferences"_s);
        writeText(file, u"text"_s);
        expectMadeLabel(keptLabel());
        EXPECT_FALSE(QFileInfo::exists(keyLabelMarker()));
        EXPECT_EQ(readText(file), u"text"_s);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Asks the daemon to end and waits for it, so that the QProcess is not destroyed while its
    // child still runs.
    bus.terminate();
    bus.waitForFinished(10000);
}

namespace {

class SecureFileLockedKeyring : public SecureFileSecretService {
protected:
    // Turns the check in SetUp around, so these tests run only when the private keyring was
    // started locked.
    bool lockedKeyring() const override { return true; }
};

}  // namespace

// A keyring that is locked takes no new label: the file keeps it, and no second label is made
// once the keyring opens again.
TEST_F(SecureFileLockedKeyring, AFreshInstallationKeepsItsLabelInTheFile)
{
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    writeText(file, u"{}"_s);
    const QString label = keptLabel();
    expectMadeLabel(label);
    EXPECT_FALSE(QFileInfo::exists(keyLabelMarker()));
    // With the keyring locked this would be empty in any case; the label in the file and the
    // missing marker are what show where it went.
    EXPECT_FALSE(storedLabel());
    SecureFile::forgetKey();
    EXPECT_EQ(readText(file), u"{}"_s);
    EXPECT_EQ(keptLabel(), label);
}

// The label kept in the service earlier cannot be read while the keyring is locked.
TEST_F(SecureFileLockedKeyring, ALabelKeptInTheServiceAsksToUnlockTheKeyring)
{
    const SecureFile file(dir.file("x.enc"), u"preferences"_s);
    // Sealing under a locked keyring keeps the label in the file. The helper then deletes that
    // file and writes the marker, which gives the state of a label that is in the service but
    // cannot be read.
    const QByteArray before = sealUnderAServiceLabel(dir);
    // A locked keyring gives the same sentence as a label that is gone, which is why the sentence
    // names both ways out.
    expectRefused(file,
                  u"The key label of the encrypted files is missing from the desktop's secret service; unlock the keyring, or "
                  "remove "_s
                      + keyLabelMarker() + u" to start with a new label (files sealed with the old one then stay unreadable)."_s);
    EXPECT_EQ(dir.read("x.enc"), before);
    EXPECT_FALSE(QFileInfo::exists(keyLabelFile()));
}

TEST(SecureFileKeyLabel, TheConfigurationFolderAndTheLabelFileAreMadePrivateWhenUsed)
{
    const QString path = keyLabelFile();
    const QString folder = parentFolderOf(path);
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const struct {
        const char *name;
        bool labelFile;  // a label file was kept before, readable by others
    } cases[] = {{"an existing label read", true}, {"a new label made in an existing folder", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startFresh();
        // Made by another program (the window places, say) with the default mode.
        QDir().mkpath(folder);
        // mkpath follows the umask and leaves an existing folder's mode as it is, so the open mode
        // is set explicitly. Otherwise the later check for 0700 could pass without anything having
        // been tightened.
        ASSERT_EQ(::chmod(encodedFolder.constData(), 0755), 0);
        if (c.labelFile) {
            writeFileAtomically(path, "label from the config file 30c\n", 0644);
            ASSERT_EQ(test::modeOf(path), 0644u);
        }
        // Passes false so that the label file with mode 0644 survives. The write below triggers
        // the lookup, which has to tighten both the folder and the file.
        KeyLabelScope scope(nullptr, false);
        test::TempDir dir;
        writeText(SecureFile(dir.file("x.enc"), u"p"_s), u"x"_s);
        if (c.labelFile) {
            EXPECT_EQ(SecureFile::keyLabel(), u"label from the config file 30c"_s);
        }
        EXPECT_EQ(test::modeOf(folder), 0700u);
        EXPECT_EQ(test::modeOf(path), 0600u);
        // The scope above does not remove label files, so this clears the label that the round
        // used or made.
        startFresh();
    }
    // A folder without a label is made private as soon as the label is looked for there.
    ASSERT_EQ(::chmod(encodedFolder.constData(), 0755), 0);
    KeyLabelScope scope(nullptr);
    // Looking the label up is enough to set the folder to 0700, even though the lookup finds no
    // label and makes none.
    EXPECT_EQ(SecureFile::keyLabel(), SecureFile::defaultKeyLabel.toString());
    EXPECT_EQ(test::modeOf(folder), 0700u);
}
