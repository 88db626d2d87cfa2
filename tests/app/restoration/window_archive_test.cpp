/*
 * Checks the saved-window store against real files: what a load accepts, what it skips, what it
 * refuses, and when a save may replace the file. The fixture sets one sealing label and gives each
 * test a temporary folder; small helpers build one sound window, which the tests extend or damage
 * one field at a time. A test typically puts a file in place, loads it through an archive and
 * compares the windows, the message and the stored bytes. A second archive on the same settings
 * path stands for the next start of the program. One rule recurs: after a load that failed, even
 * for a single window, saving throws and the file keeps its bytes.
 */
#include "app/restoration/window_archive.h"
#include "core/state/errors.h"
#include "core/storage/secure_file.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// The fixture exports this text and openIndependently hashes the same bytes into the key, so both
// must go on using this one constant.
const char *const label = "archive-test-label-0123456789a";  // 30 characters
// The tests append the expected reason directly, so the trailing space is part of the compared
// message.
const QString loadMessage = u"Saved windows could not be read; the original file is preserved. "_s;

// Every test seals under its own label, taken from the environment.
class WindowArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv(SecureFile::keyLabelVariable, label, 1);
        // Comes after the label is set, so that a key held from earlier in the process cannot
        // outlast the change of label.
        SecureFile::forgetKey();
    }
    void TearDown() override
    {
        ::unsetenv(SecureFile::keyLabelVariable);
        // Again after the variable changes, so the next test in this process does not inherit this
        // one's key.
        SecureFile::forgetKey();
    }

public:
    QString settings() const { return dir.file(u"conf/settings.json"_s); }
    // The suffix goes onto the whole file name: conf/settings.json becomes
    // conf/settings.json.windows.secure. stored() and several tests spell that name out, so they
    // have to change together with it.
    QString archiveFile() const { return settings() + u".windows.secure"_s; }
    // Seals arbitrary text under the purpose "windows", so that malformed content gets through
    // decryption and reaches the checks behind it.
    void writeSealed(const QByteArray &plain) const
    {
        test::runTask(SecureFile(archiveFile(), u"windows"_s).write(QString::fromUtf8(plain)));
    }
    QByteArray stored() const { return dir.read(u"conf/settings.json.windows.secure"_s); }

    test::TempDir dir;
};

// Opens a stored line with OpenSSL alone: Base64 of nonce (12) | tag (16) | ciphertext, AES-256-GCM
// under SHA-256 of the label, the purpose as associated data.
QByteArray openIndependently(QByteArray line, const QByteArray &purpose)
{
    line = line.trimmed();
    const QByteArray prefix = "quorl-secure:v1:";
    EXPECT_TRUE(line.startsWith(prefix));
    const QByteArray body = QByteArray::fromBase64(line.mid(prefix.size()));
    const QByteArray key = QCryptographicHash::hash(label, QCryptographicHash::Sha256);
    // The nonce takes bytes 0 to 11 and the tag bytes 12 to 27, so the ciphertext starts at 12 +
    // 16 = 28. A body of 40 bytes would hold 12 bytes of ciphertext.
    const QByteArray nonce = body.left(12), tag = body.mid(12, 16), cipher = body.mid(28);
    // GCM does not pad, so the plain text is as long as the ciphertext and this buffer is large
    // enough.
    QByteArray plain(cipher.size(), '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int length = 0, last = 0;
    // The order matters to OpenSSL: the cipher before the nonce length, the length before key and
    // nonce, the associated data (a null output buffer marks it) before the ciphertext, and the
    // tag before the final call, which does the authentication. The chain stops at the first step
    // that fails.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
              && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr)
              && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    reinterpret_cast<const unsigned char *>(nonce.constData()))
              && EVP_DecryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(purpose.constData()),
                                   int(purpose.size()))
              && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &length,
                                   reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size()))
              && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char *>(tag.constData()))
              && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + length, &last);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "the stored line does not open";
    // The second update overwrote the count left by the associated data, so length holds
    // plain-text bytes alone; last is what the final call added.
    plain.resize(length + last);
    return plain;
}

// Sets the path, scope and status and leaves the revisions at their defaults, so that a test can
// add one revision and know that it decides the outcome.
GitChange change(QString path = u"src/a.txt"_s)
{
    GitChange c;
    c.path = std::move(path);
    c.scope = ChangeScope::unstaged;
    c.status = u"M"_s;
    return c;
}

// A sound window: a home page and a repository page of workspace ws, showing the repository.
SavedWindow window(const QString &id, const QString &draft = {})
{
    const WindowContext home = WindowContext::home(u"ws"_s);
    const WindowContext repo = WindowContext::repository(u"ws"_s, u"/repos/a"_s);
    SavedPage homePage;
    homePage.context = home;
    SavedPage repoPage;
    repoPage.context = repo;
    repoPage.draft = draft;
    SavedWindow w;
    w.id = id;
    // The parts are tied together: current is one of the pages, and it is also the trail entry at
    // position 1 of {home, repo}. The damage cases further down break these ties one at a time.
    w.current = repo;
    w.pages = {homePage, repoPage};
    SavedTrail trail;
    trail.contexts = {home, repo};
    trail.position = 1;
    w.trails = {{u"ws"_s, trail}};
    // The 250 milliseconds show that fractions survive. The time has no zone, so it is local time
    // and is written without a suffix.
    w.updatedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7, 250));
    return w;
}

// Ids are 32 lower-case hexadecimal digits; the same length in capitals is refused below.
const QString idA = QString(32, u'a');
const QString idB = QString(32, u'b');

// Wraps the windows, in the order given, in the version 1 envelope that load expects.
Json documentOf(const std::vector<Json> &windows)
{
    Json list = Json::array();
    for (const Json &w : windows)
        list.push_back(w);
    return Json{{"version", 1}, {"windows", std::move(list)}};
}

}  // namespace

// A missing file counts as an empty archive and not as a failed load. No message is set, and so
// the save that follows is allowed.
TEST_F(WindowArchiveTest, NoFileMeansNoWindowsAndTheFirstSaveMakesIt)
{
    WindowArchive archive(settings());
    test::runTask(archive.load());
    EXPECT_TRUE(archive.windows.empty());
    EXPECT_FALSE(archive.message());
    archive.put(window(idA));
    test::runTask(archive.save());
    EXPECT_TRUE(QFileInfo::exists(archiveFile()));
}

// The first window fills the optional parts, the second leaves them out, so both forms go through
// the file.
TEST_F(WindowArchiveTest, RoundTripsThroughTheEncryptedFormat)
{
    WindowArchive archive(settings());
    SavedWindow first = window(idA, u"draft"_s);
    first.closed = true;
    SavedPage single;
    single.context = {u"ws"_s, u"/repos/a"_s, change()};
    // This page is in no trail. A window may hold such pages, and they must come back as well.
    first.pages.append(single);
    first.trails[0].second.sidebar = SidebarPreferences::make(u"q"_s, {u"g"_s}, 5, 200);
    first.trails[0].second.sessions = Json{{"query", "x"}};
    first.trails[0].second.activity = ActivityPreferences{ActivityView::errors, u"a"_s, true, false, 3};
    archive.put(first);
    archive.put(window(idB));
    test::runTask(archive.save());

    // Opened without the archive's own code, so that a mistake made alike in writing and reading
    // would still show.
    const Json plain = parseJson(openIndependently(stored(), "windows"));
    EXPECT_EQ(plain["version"], 1);
    ASSERT_EQ(plain["windows"].size(), 2u);
    const Json &written = plain["windows"][0];
    std::vector<std::string> keys;
    for (const auto &[key, value] : written.items())
        keys.push_back(key);
    // Comparing lists fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "current", "pages", "trails", "updatedAt", "closed"}));
    EXPECT_EQ(written["updatedAt"], "2025-03-04T09:05:07.250");
    // Index 2 is the page appended above, after the home and the repository page.
    EXPECT_EQ(written["pages"][2]["context"]["change"]["path"], "src/a.txt");
    // Preferences that were not set leave their key out instead of writing a null.
    EXPECT_EQ(plain["windows"][1]["trails"]["ws"].count("sidebar"), 0u);

    WindowArchive again(settings());
    test::runTask(again.load());
    EXPECT_FALSE(again.message());
    ASSERT_EQ(again.windows.size(), 2u);
    EXPECT_EQ(again.windows[0].first, idA);
    EXPECT_EQ(again.windows[0].second, first);
    EXPECT_EQ(again.windows[1].second, window(idB));
}

// Faults of the whole file: no window is taken from it, and the reason is kept and given again
// when a save is tried.
TEST_F(WindowArchiveTest, AnUnreadableFileIsKeptAndNeverWritten)
{
    struct Case {
        const char *name;
        std::function<void(WindowArchiveTest &)> make;
        QString reason;
    };
    // Text that is not JSON gives the same reason as a document without a version, so the two
    // cannot be told apart by the message.
    const Case cases[] = {
        {"over the read limit",
         [](WindowArchiveTest &t) {
             // resize stretches a file that exists, so an empty one is written first. One byte
             // over the limit is the smallest size that must be refused.
             t.dir.write(u"conf/settings.json.windows.secure"_s, {});
             QFile(t.archiveFile()).resize(WindowArchive::readLimit + 1);
         },
         u"Saved windows exceed the read limit"_s},
        {"version 2", [](WindowArchiveTest &t) { t.writeSealed(R"({"version":2,"windows":[]})"); },
         u"Unsupported saved-window version"_s},
        {"no version", [](WindowArchiveTest &t) { t.writeSealed(R"({"windows":[]})"); },
         u"Unsupported saved-window version"_s},
        {"windows not an array", [](WindowArchiveTest &t) { t.writeSealed(R"({"version":1,"windows":{}})"); },
         u"Invalid saved window"_s},
        {"not JSON", [](WindowArchiveTest &t) { t.writeSealed("{"); }, u"Unsupported saved-window version"_s},
    };
    // The cases share one path: each replaces the file and loads it with a new archive, since the
    // failed state belongs to the archive object. The bytes are noted after the case has written
    // them.
    for (const Case &c : cases) {
        c.make(*this);
        const QByteArray before = stored();
        WindowArchive archive(settings());
        test::runTask(archive.load());
        EXPECT_TRUE(archive.loadFailed()) << c.name;
        EXPECT_TRUE(archive.windows.empty()) << c.name;
        EXPECT_EQ(archive.message(), loadMessage + c.reason) << c.name;
        // Changing the windows in memory is still allowed; it is the save that refuses.
        archive.put(window(idA));
        try {
            test::runTask(archive.save());
            // Reached only when save returned without throwing, which would mean that the file had
            // been replaced.
            ADD_FAILURE() << c.name << ": the save went through";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message, loadMessage + c.reason) << c.name;
        }
        EXPECT_EQ(stored(), before) << c.name;
    }
}

// Together with the case of one byte more above, this fixes the limit as inclusive: readLimit
// bytes are read, readLimit + 1 are not.
TEST_F(WindowArchiveTest, AFileOfTheReadLimitIsRead)
{
    dir.write(u"conf/settings.json.windows.secure"_s, {});
    QFile(archiveFile()).resize(WindowArchive::readLimit);
    WindowArchive archive(settings());
    test::runTask(archive.load());
    // Read, and refused by the decryption rather than by its size.
    ASSERT_TRUE(archive.message());
    EXPECT_FALSE(archive.message()->endsWith(u"Saved windows exceed the read limit"_s));
}

TEST_F(WindowArchiveTest, AnUndecryptableFileGivesTheDecryptionSentence)
{
    // The prefix is right, but AAAA decodes to 3 bytes, fewer than the 28 that nonce and tag need.
    dir.write(u"conf/settings.json.windows.secure"_s, "quorl-secure:v1:AAAA\n");
    WindowArchive archive(settings());
    test::runTask(archive.load());
    ASSERT_TRUE(archive.message());
    EXPECT_TRUE(archive.message()->startsWith(loadMessage));
    // Some reason must follow the common sentence; its wording is left open here.
    EXPECT_GT(archive.message()->size(), loadMessage.size());
    EXPECT_EQ(stored(), "quorl-secure:v1:AAAA\n");
}

// Each file holds the sound window idA and then a second one that must be skipped. The sound one
// is still returned, together with the reason for the other.
TEST_F(WindowArchiveTest, DamagedWindowsAreSkippedAndTheSoundOnesRead)
{
    // Starts from a sound window with a different id, so the one edit is all that can be wrong
    // with it.
    auto with = [](const std::function<void(Json &)> &edit) {
        Json w = window(idB).toJson();
        edit(w);
        return w;
    };
    // Puts the same change into the three places that hold the repository context: page 1, current
    // and trail entry 1. Were one left out, the contexts would no longer match and the window
    // could be refused for that instead of for the change.
    auto changeWith = [&](const char *key, Json value, const char *scope = "unstaged") {
        return with([=](Json &w) {
            Json c = changeToJson(change());
            c["scope"] = scope;
            // Set after the scope, so a case that names "scope" itself replaces the default.
            c[key] = value;
            w["pages"][1]["context"]["change"] = c;
            w["current"]["change"] = c;
            w["trails"]["ws"]["contexts"][1]["change"] = c;
        });
    };
    const std::string sha(40, 'c');
    struct Case {
        const char *name;
        Json damaged;
        QString reason;
    };
    // The trail has two entries, so position 2 is just out of range. Position 0 is in range but
    // points to the home while current is the repository, which gives a different reason. In the
    // duplicate case the second window is sound by itself and fails only beside the first.
    const Case cases[] = {
        {"upper-case id", with([](Json &w) { w["id"] = std::string(32, 'A'); }), u"Invalid saved window"_s},
        {"current not a page", with([](Json &w) { w["current"]["path"] = "/elsewhere"; }), u"Invalid saved window"_s},
        {"two pages alike", with([](Json &w) { w["pages"][0] = w["pages"][1]; }), u"Invalid saved window"_s},
        {"no trail of the current workspace", with([](Json &w) { w["trails"] = Json::object(); }),
         u"Invalid saved window"_s},
        {"missing closed", with([](Json &w) { w.erase("closed"); }), u"Invalid saved window"_s},
        {"empty trail", with([](Json &w) { w["trails"]["ws"]["contexts"] = Json::array(); }),
         u"Invalid saved navigation"_s},
        {"negative position", with([](Json &w) { w["trails"]["ws"]["position"] = -1; }), u"Invalid saved navigation"_s},
        {"position at the end", with([](Json &w) { w["trails"]["ws"]["position"] = 2; }), u"Invalid saved navigation"_s},
        {"context of another workspace", with([](Json &w) { w["trails"]["other"] = w["trails"]["ws"]; }),
         u"Invalid saved navigation"_s},
        {"trail not at the current page", with([](Json &w) { w["trails"]["ws"]["position"] = 0; }),
         u"Invalid current page"_s},
        {"path ../x", changeWith("path", "../x"), u"Invalid saved file path"_s},
        {"path /etc/x", changeWith("path", "/etc/x"), u"Invalid saved file path"_s},
        {"path a/../b", changeWith("oldPath", "a/../b"), u"Invalid saved file path"_s},
        {"bad revision", changeWith("beforeRef", "main"), u"Invalid saved Git revision"_s},
        {"commit against HEAD", changeWith("afterRef", "HEAD", "commit"),
         u"Commit comparisons require immutable revisions"_s},
        {"commit without an after side", changeWith("afterRef", nullptr, "commit"),
         u"Commit comparisons require immutable revisions"_s},
        {"unknown scope", changeWith("scope", "later"), u"Invalid saved window"_s},
        {"duplicate identity", window(idA).toJson(), u"Duplicate saved-window identity"_s},
        {"bad page", with([](Json &w) { w["pages"][0].erase("draft"); }), u"Invalid saved page"_s},
    };
    for (const Case &c : cases) {
        writeSealed(dumpJson(documentOf({window(idA).toJson(), c.damaged})));
        const QByteArray before = stored();
        WindowArchive archive(settings());
        test::runTask(archive.load());
        ASSERT_EQ(archive.windows.size(), 1u) << c.name;
        EXPECT_EQ(archive.windows[0].second, window(idA)) << c.name;
        EXPECT_EQ(archive.message(), loadMessage + c.reason) << c.name;
        // One skipped window is enough to block saving: a save writes the windows held in memory,
        // and the skipped one would be lost from the file.
        EXPECT_TRUE(archive.loadFailed()) << c.name;
        EXPECT_THROW(test::runTask(archive.save()), StateError) << c.name;
        EXPECT_EQ(stored(), before) << c.name;
    }
}

// The near side of the rules tested above: values that resemble refused ones and must be read.
TEST_F(WindowArchiveTest, SafeChangesAndOddContextsRead)
{
    const std::string sha(40, 'c');
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
    };
    // In a/..b the second part merely begins with two dots, so it does not lead upwards. HEAD,
    // refused for a commit, is accepted for an unstaged change, and an object id may have 40 or 64
    // digits.
    const Case cases[] = {
        {"a/..b", [](Json &c) { c["path"] = "a/..b"; }},
        {"commit with a fixed after side",
         [&](Json &c) {
             c["scope"] = "commit";
             c["afterRef"] = sha;
         }},
        {"HEAD on an unstaged change", [](Json &c) { c["beforeRef"] = "HEAD"; }},
        {"64-digit object id", [](Json &c) { c["afterRef"] = std::string(64, 'f'); }},
    };
    for (const Case &c : cases) {
        Json object = changeToJson(change());
        c.edit(object);
        EXPECT_NO_THROW(changeFromJson(object)) << c.name;
    }
    // A null path makes the context a home, and the change that came with it is dropped without an
    // error.
    const WindowContext home = contextFromJson(Json{{"workspaceId", "ws"}, {"path", nullptr}, {"change", changeToJson(change())}});
    EXPECT_TRUE(home.isHome());
    EXPECT_FALSE(home.change);

    Json zoned = window(idA).toJson();
    // With a trailing Z the time is read as UTC, not as local time. QDateTime compares instants,
    // so a wrong reading would show wherever local time is not UTC.
    zoned["updatedAt"] = "2025-03-04T09:05:07.250Z";
    EXPECT_EQ(SavedWindow::fromJson(zoned).updatedAt, QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7, 250), Qt::UTC));
}

TEST_F(WindowArchiveTest, AnArchiveOverTheWriteLimitIsRefusedAndTheFileStays)
{
    WindowArchive archive(settings());
    archive.put(window(idA));
    test::runTask(archive.save());
    const QByteArray before = stored();
    // The draft alone has as many characters as the limit allows, so the JSON around it takes the
    // document over.
    archive.put(window(idB, QString(WindowArchive::writeLimit, u'x')));
    try {
        test::runTask(archive.save());
        ADD_FAILURE() << "the save went through";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, u"Saved windows exceed 32 MiB. Copy drafts before closing."_s);
    }
    // A refusal for size goes to the caller alone; it neither sets the message nor counts as a
    // failed load.
    EXPECT_FALSE(archive.message());
    EXPECT_EQ(stored(), before);
}

TEST_F(WindowArchiveTest, SavesRunInOrderAndAFailedWriteDoesNotStopTheNext)
{
    WindowArchive archive(settings());
    archive.put(window(idA));
    // A QCoro task starts when it is called and runs to its first suspension, so the second save
    // is requested before the first has been awaited.
    QCoro::Task<> first = archive.save();
    archive.put(window(idB));
    QCoro::Task<> second = archive.save();
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    WindowArchive again(settings());
    test::runTask(again.load());
    // Both windows are in the file, so the earlier save did not end up over the later one.
    EXPECT_EQ(again.windows.size(), 2u);

    // A folder in the archive's place fails the write; the message says so until a write succeeds.
    test::TempDir blocked;
    // Writing a file below this name makes a folder of it, exactly where the archive of settings
    // path s wants its file.
    blocked.write(u"s.windows.secure/x"_s, "x");
    WindowArchive failing(blocked.file(u"s"_s));
    failing.put(window(idA));
    QCoro::Task<> failed = failing.save();
    EXPECT_THROW(test::runTask(std::move(failed)), StateError);
    ASSERT_TRUE(failing.message());
    EXPECT_TRUE(failing.message()->startsWith(u"Could not save drafts. The window remains available. "_s));
    test::removeTree(blocked.file(u"s.windows.secure"_s));
    // The same archive succeeds once the folder is gone. Unlike a failed load, a failed write does
    // not lock it, and the window put earlier is still held.
    test::runTask(failing.save());
    EXPECT_FALSE(failing.message());
}

TEST_F(WindowArchiveTest, OneProcessAtATimeHoldsTheArchive)
{
    // Two archives in one process stand in for two processes. The first sits behind a pointer so
    // that it can be destroyed while the second lives.
    auto first = std::make_unique<WindowArchive>(settings());
    first->claim();
    WindowArchive second(settings());
    try {
        second.claim();
        ADD_FAILURE() << "two holders";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message,
                  u"quorl is already running with these settings. Switch to its windows, or quit it before starting again."_s);
    }
    // Destroying the holder gives up the claim; there is no separate call for it here.
    first.reset();
    EXPECT_NO_THROW(second.claim()) << "free once the first is gone";
}
