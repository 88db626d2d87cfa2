/*
 * Runs GitWorkspace against real sealed settings files in a temporary folder and checks what
 * loads, what is refused and what is written back. A test usually stores a document straight
 * through SecureFile, loads a workspace from it, then compares the memory state, the notice and
 * the file. Two outcomes of bad input are kept apart: a refusal makes the store read-only and
 * leaves the file alone, while some unusable settings fall back on their own and the file stays
 * writable. RecordingWorkspace replaces the disk write to control the timing and failure of queued
 * saves.
 */
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/platform/text.h"
#include "core/settings/git_workspace.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/secure_file.h"
#include "core/storage/settings_json.h"
#include "settings_test_support.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoroTimer>
#include <QFileInfo>

#include <cstdlib>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// A refused load gives a notice made of this text plus the problem, so tests can compare the whole
// sentence.
const QString readNotice = u"Could not read preferences. The existing file will be preserved: "_s;

// A minimal version 2 document.
Json version2()
{
    // Optional members such as theme are left out and the catalog holds a single workspace, so a
    // test that adds or changes one member knows what caused the result.
    return Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"w",
        "workspaces":[{"id":"w","name":"W","color":1,"projects":[],"accountIds":[]}],
        "projects":[],"accounts":[]})");
}

// Gives every role on both sides the same colour; a test that needs an unusable palette passes
// another one.
Json paletteJson(const std::string &name, const char *colour = "FF112233")
{
    Json side = Json::object();
    for (PaletteColorRole role : paletteColorRoles)
        side[toStd(toName(role))] = colour;
    return Json{{"type", "quorl-palette"}, {"version", 1}, {"name", name}, {"light", side}, {"dark", side}};
}

// For n = 3 this is id custom-3 with a palette named P3.
Json savedPalette(int n) { return Json{{"id", "custom-" + std::to_string(n)}, {"palette", paletteJson("P" + std::to_string(n))}}; }

Json labels(int count)
{
    Json object = Json::object();
    // emplace_back appends without searching for an existing key. The index makes each key
    // different, so no duplicate can arise, and 10,000 labels are built without a scan per entry.
    for (int i = 0; i < count; ++i)
        object.get_ref<Json::object_t &>().emplace_back("session:" + std::to_string(i), Json{{"alias", nullptr}, {"pinned", false}});
    return object;
}

// Declaration order matters: service refers into core, file is derived from dir, and workspace
// comes last so that it is destroyed before the services and the folder it uses.
class SettingsFile : public ::testing::Test {
protected:
    test::TempDir dir;
    CoreServices core;
    GitService &service = core.git();
    QString file = dir.file(u"quorl/settings.secure"_s);
    std::unique_ptr<GitWorkspace> workspace;

    // Each call replaces the previous workspace, so a reference from an earlier call is no longer
    // valid afterwards. The new one reads the file afresh, which lets a loop over rows start
    // without state from the row before.
    GitWorkspace &loaded()
    {
        workspace = std::make_unique<GitWorkspace>(&service, &core.backups(), file);
        test::runTask(workspace->load());
        return *workspace;
    }
    // Writes past GitWorkspace, so the content need not be valid preferences or even JSON. The
    // purpose text must be the one the workspace reads with, or the file would fail
    // authentication.
    void storeText(const QString &text)
    {
        makePrivateFolder(dir.file(u"quorl"_s));
        SecureFile(file, u"preferences"_s).writeNow(text);
    }
    void store(const Json &document) { storeText(QString::fromUtf8(dumpJson(document))); }
    // Opens the file again on each call, so the result is what was written, not what the workspace
    // holds in memory.
    Json stored() const
    {
        return settings_json::parseDocument(SecureFile(file, u"preferences"_s).readNow().value().toUtf8());
    }
    QByteArray bytes() const { return readWholeFile(file); }
};

}  // namespace

TEST_F(SettingsFile, WithoutAFileTheDefaultsApply)
{
    GitWorkspace &store = loaded();
    EXPECT_FALSE(store.readOnly());
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(file)) << "loading writes nothing";
    EXPECT_EQ(store.workspaces().keys(), (QStringList{u"default"_s, u"work"_s, u"open-source"_s}));
    EXPECT_EQ(store.profile(u"default"_s).name, u"Personal"_s);
    EXPECT_EQ(store.profile(u"default"_s).color, 0xFF7292F5u);
    EXPECT_EQ(store.profile(u"work"_s).name, u"Work"_s);
    EXPECT_EQ(store.profile(u"work"_s).color, 0xFFD9A45Cu);
    EXPECT_EQ(store.profile(u"open-source"_s).name, u"Open source"_s);
    EXPECT_EQ(store.profile(u"open-source"_s).color, 0xFF66BFA3u);
    EXPECT_EQ(store.lastWorkspaceId(), u"default"_s);
    EXPECT_EQ(store.theme(), ThemePreference::dark);
    EXPECT_EQ(store.lightPalette(), u"quorl"_s);
    EXPECT_EQ(store.darkPalette(), u"quorl"_s);
    EXPECT_TRUE(store.palettesLinked());
    EXPECT_EQ(store.contrast(), ContrastPreference::system);
    EXPECT_EQ(store.agentWrites(), AgentWrites::ask);
    EXPECT_EQ(store.backupSettings(), BackupSettings{});
    EXPECT_TRUE(store.backupSettings().enabled);
    EXPECT_TRUE(store.claudeLiveStatus());
    EXPECT_TRUE(store.agentsInApp());
    EXPECT_FALSE(store.imageNearDivider());
    EXPECT_TRUE(store.approvals().isEmpty());

    // The first write creates the file, members in the order of the format.
    test::runTask(store.save());
    const Json document = stored();
    QStringList keys;
    // Members are visited in the order they stand in the file, so this list fixes the layout as
    // well as the set of names.
    for (const auto &[key, value] : document.items())
        keys.append(fromStd(key));
    EXPECT_EQ(keys, (QStringList{u"schemaVersion"_s, u"lastWorkspaceId"_s, u"workspaces"_s, u"projects"_s,
                                 u"accounts"_s, u"recent"_s, u"theme"_s, u"dark"_s, u"lightPalette"_s,
                                 u"darkPalette"_s, u"palettesLinked"_s, u"customPalettes"_s, u"contrast"_s,
                                 u"imageNearDivider"_s, u"backupsEnabled"_s, u"backupStoragePath"_s,
                                 u"backupKeepCount"_s, u"backupKeepDays"_s, u"mergeTools"_s, u"agentWrites"_s,
                                 u"claudeLiveStatus"_s, u"agentsInApp"_s, u"backupPreviousPaths"_s,
                                 u"chatLinks"_s, u"sessionLabels"_s}));
    EXPECT_EQ(document["schemaVersion"], 2);
    EXPECT_EQ(document["theme"], "dark");
    // dark is written next to theme and follows it; on reading it counts when theme is absent or
    // unknown.
    EXPECT_EQ(document["dark"], true);
    EXPECT_EQ(document["backupStoragePath"], nullptr);
    EXPECT_EQ(readWholeFile(file).count('\n'), 0);
}

TEST_F(SettingsFile, AWrittenDocumentReadsBackUnchanged)
{
    // Many values differ from the defaults, for example theme and agentWrites, so a member that is
    // lost or reset shows up as a difference. The identity ghost names no account, which the load
    // accepts.
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"work",
      "workspaces":[
        {"id":"default","name":"Personal","color":4285698805,"projects":[{"projectId":"p1","path":"/src/a","identityId":"account-1","ciAccountId":null,"transportId":null}],"accountIds":["account-1"],"identityId":"ghost","transportId":null},
        {"id":"work","name":"Work","color":4292453468,"projects":[],"accountIds":[],"identityId":null,"transportId":"account-2"}],
      "projects":[{"id":"p1","name":"a","path":"/src/a","commonDir":"/src/a/.git"}],
      "accounts":[
        {"id":"account-1","label":"Me","provider":"git","login":"","host":"","authorName":"Ada","authorEmail":"ada@example.com","verifiedUserId":null,"sshKeyPath":"","httpsToken":false,"signing":"ssh","signingKey":"~/.ssh/id"},
        {"id":"account-2","label":"Lab","provider":"gitlab","login":"ada","host":"git.example.org","authorName":"","authorEmail":"","verifiedUserId":"7","sshKeyPath":"/k","httpsToken":true,"signing":"","signingKey":""}],
      "recent":["/src/a","/src/b"],"theme":"light","dark":false,"lightPalette":"custom-5","darkPalette":"nord",
      "palettesLinked":false,"customPalettes":[],"contrast":"high","imageNearDivider":true,"backupsEnabled":false,
      "backupStoragePath":"/backups","backupKeepCount":5,"backupKeepDays":30,
      "mergeTools":{"default":"meld","repositories":{"/src/a/.git":"builtin"}},"agentWrites":"allow",
      "claudeLiveStatus":false,"agentsInApp":false,"backupPreviousPaths":["/old"],
      "chatLinks":[{"cwd":"/src/a","title":"Chat","url":"codex://x","workspaceId":"work"}],
      "sessionLabels":{"session:b":{"alias":"Bee","pinned":true},"run:a":{"alias":null,"pinned":false}}})");
    document["customPalettes"] = Json::array({savedPalette(5)});
    store(document);
    GitWorkspace &store = loaded();
    ASSERT_FALSE(store.readOnly()) << store.notice().value_or(QString()).toStdString();
    // Compared twice: here from memory, and after save() from the file, so a fault in reading can
    // be told from one in writing.
    EXPECT_EQ(store.preferencesDocument(), document);
    EXPECT_EQ(store.mergeTools().defaultToolId(), u"meld"_s);
    EXPECT_EQ(store.backupSettings().previousPaths, QStringList{u"/old"_s});
    // The labels keep the order of the file, session:b before run:a, and are not sorted.
    EXPECT_EQ(store.sessionLabels().keys(), (QStringList{u"session:b"_s, u"run:a"_s}));
    test::runTask(store.save());
    EXPECT_EQ(stored(), document);
}

TEST_F(SettingsFile, AVersionOneFileBecomesTheDefaultCatalog)
{
    // Without a schemaVersion the document is taken as version 1. Its workspaces member may then
    // be a text, which version 2 would refuse, and its lastWorkspaceId has no effect.
    store(Json::parse(R"({"recent":["/home/ada/one","C:\\work\\two","/ends/with/","/home/ada/one"],
        "lastWorkspaceId":"elsewhere","workspaces":"ignored in version 1","dark":false})"));
    GitWorkspace &store = loaded();
    ASSERT_FALSE(store.readOnly()) << store.notice().value_or(QString()).toStdString();
    EXPECT_EQ(store.recent(),
              (QStringList{u"/home/ada/one"_s, u"C:\\work\\two"_s, u"/ends/with/"_s, u"/home/ada/one"_s}));
    EXPECT_EQ(store.lastWorkspaceId(), u"default"_s);
    EXPECT_EQ(store.workspaces().size(), 3);
    EXPECT_EQ(store.theme(), ThemePreference::light);

    // A project id is the first 24 hex digits, 12 bytes, of the SHA-256 of its path. The same path
    // gives the same id, so the four recent entries make three projects while recent keeps its
    // duplicate.
    const QString oneId = hexLower(Digest::sha256("/home/ada/one")).left(24);
    ASSERT_EQ(store.projects().size(), 3);
    EXPECT_EQ(store.projects().keys().first(), oneId);
    EXPECT_EQ(*store.projects().find(oneId), (ProjectProfile{oneId, u"one"_s, u"/home/ada/one"_s, QString()}));
    // The name is what follows the last slash or backslash: C:\work\two gives two, and the
    // trailing slash of /ends/with/ leaves an empty name.
    EXPECT_EQ(store.projects().entryAt(1).second.name, u"two"_s);
    EXPECT_EQ(store.projects().entryAt(2).second.name, QString());
    const WorkspaceProfile &personal = store.profile(u"default"_s);
    ASSERT_EQ(personal.projects.size(), 3);
    EXPECT_EQ(personal.projects[0], (WorkspaceProject{.projectId = oneId, .path = u"/home/ada/one"_s}));
    EXPECT_TRUE(store.profile(u"work"_s).projects.isEmpty());

    test::runTask(store.save());
    EXPECT_EQ(stored()["schemaVersion"], 2);
    EXPECT_EQ(stored()["projects"].size(), 3u);
}

TEST_F(SettingsFile, EachRefusalLeavesTheStoreReadOnlyAndTheFileAsItWas)
{
    // Starts from a fresh valid document for each row, so the one change is the sole reason for
    // the refusal.
    const auto with = [](const std::function<void(Json &)> &change) {
        Json document = version2();
        change(document);
        return QString::fromUtf8(dumpJson(document));
    };
    const Json workspace = version2()["workspaces"][0];
    // Where there is a limit the row sits just past it: 10,001 labels, an alias of 241 characters,
    // 101 palettes. A float such as 2.0 is no integer here even though its value is whole.
    const struct {
        const char *what;
        QString text;
        QString problem;
    } rows[] = {
        {"schema 3", with([](Json &d) { d["schemaVersion"] = 3; }), u"Unsupported preferences version"_s},
        {"schema 2.0", with([](Json &d) { d["schemaVersion"] = 2.0; }), u"\"schemaVersion\" must be an integer."_s},
        {"keep count 1.0", with([](Json &d) { d["backupKeepCount"] = 1.0; }),
         u"\"backupKeepCount\" must be an integer."_s},
        {"empty catalog", with([](Json &d) { d["workspaces"] = Json::array(); }), u"Invalid workspace catalog"_s},
        {"no workspaces", with([](Json &d) { d.erase("workspaces"); }), u"\"workspaces\" must be an array."_s},
        {"duplicate workspaces", with([&](Json &d) { d["workspaces"].push_back(workspace); }),
         u"Invalid workspace catalog"_s},
        {"duplicate projects", with([](Json &d) {
             const Json project{{"id", "p"}, {"name", "p"}, {"path", "/p"}, {"commonDir", ""}};
             d["projects"] = {project, project};
         }), u"Invalid workspace catalog"_s},
        {"duplicate accounts", with([](Json &d) {
             const Json account{{"id", "a"}, {"label", "A"}, {"provider", "git"}};
             d["accounts"] = {account, account};
         }), u"Invalid workspace catalog"_s},
        {"missing project", with([](Json &d) {
             // The projects list is empty, so the id gone finds nothing; a membership must point
             // at a known project.
             d["workspaces"][0]["projects"] = {Json{{"projectId", "gone"}, {"path", "/p"}}};
         }), u"Missing project or account"_s},
        {"missing account", with([](Json &d) { d["workspaces"][0]["accountIds"] = {"gone"}; }),
         u"Missing project or account"_s},
        {"unknown provider", with([](Json &d) {
             // The record reader throws ArgumentError here, not FormatError, and the load must
             // turn it into a notice all the same.
             d["accounts"] = {Json{{"id", "a"}, {"label", "A"}, {"provider", "bitbucket"}}};
         }), u"Unknown account provider \"bitbucket\"."_s},
        {"10,001 labels", with([](Json &d) { d["sessionLabels"] = labels(10'001); }),
         u"Session label limit exceeded"_s},
        {"long alias", with([](Json &d) { d["sessionLabels"] = {{"run:x", {{"alias", std::string(241, 'a')}}}}; }),
         u"Session aliases are limited to 240 characters."_s},
        {"label not an object", with([](Json &d) { d["sessionLabels"] = {{"run:x", true}}; }),
         u"\"sessionLabels\" must be an object of label objects."_s},
        {"101 palettes", with([](Json &d) {
             for (int i = 0; i < 101; ++i)
                 d["customPalettes"].push_back(savedPalette(i));
         }), u"Custom palette limit exceeded"_s},
        {"recent entry not text", with([](Json &d) { d["recent"] = {"/a", 5}; }),
         u"\"recent\" must be an array of texts."_s},
        {"chat link without url", with([](Json &d) { d["chatLinks"] = {Json{{"cwd", "/a"}, {"title", "t"}}}; }),
         u"\"url\" must be text."_s},
        {"keep days as text", with([](Json &d) { d["backupKeepDays"] = "7"; }),
         u"\"backupKeepDays\" must be an integer."_s},
        {"not an object", u"[1,2]"_s, u"The preferences are not a JSON object."_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        storeText(row.text);
        // Taken after storing and before loading, so the comparison at the end covers the load as
        // well as the saves.
        const QByteArray before = bytes();
        GitWorkspace &store = loaded();
        EXPECT_TRUE(store.readOnly());
        const QString notice = readNotice + row.problem;
        EXPECT_EQ(store.notice(), notice);

        // Nothing reaches the file afterwards.
        const qsizetype workspaces = store.workspaces().size();
        // A plain save returns quietly on a read-only store, whereas creating a workspace or
        // calling the merge-tool hook throws StateError with the notice as its message.
        test::runTask(store.save());
        test::runTask(store.notifyAndSave());
        EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.createWorkspace(u"New"_s, 1)); }), notice);
        EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.mergeTools().saveHook(Json::object())); }),
                  notice);
        // The rejected creation must not have added its workspace to memory either.
        EXPECT_EQ(store.workspaces().size(), workspaces);
        EXPECT_EQ(bytes(), before);
    }
}

TEST_F(SettingsFile, AnOutOfRangeKeepDaysIsRefusedAloneAndTheFileStaysWritable)
{
    // Both signs are bounded, and 2^63 is one past the largest signed 64-bit value. All three are
    // integers; a value of another type, such as the text 7, refuses the whole file instead.
    const struct {
        const char *what;
        Json value;
    } rows[] = {
        {"past the cut-off", Json(BackupSettings::keepDaysLimit + 1)},
        {"far below zero", Json(-BackupSettings::keepDaysLimit - 1)},
        {"past 64 bits", Json(std::uint64_t(1) << 63)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Json document = version2();
        document["backupKeepDays"] = row.value;
        // Two other settings show that the rest of the document is still applied.
        document["backupKeepCount"] = 4;
        document["agentsInApp"] = false;
        store(document);
        GitWorkspace &store = loaded();
        EXPECT_FALSE(store.readOnly());
        EXPECT_EQ(store.notice(),
                  u"The setting \"backupKeepDays\" is out of range, so backups are kept without a limit by age."_s);
        // 0 means no limit by age, so an out-of-range value leads to keeping backups rather than
        // deleting them.
        EXPECT_EQ(store.backupSettings().keepDays, 0);
        EXPECT_EQ(store.backupSettings().keepCount, 4);
        EXPECT_FALSE(store.agentsInApp());
        // The edit forces a write, which replaces the out-of-range number in the file with 0.
        test::runTask(store.createWorkspace(u"New"_s, 1));
        EXPECT_EQ(stored()["backupKeepDays"], 0);
        EXPECT_EQ(stored()["workspaces"].size(), 2u);
    }
}

TEST_F(SettingsFile, AnUnusableMergeToolEntryIsDroppedAndTheFileStaysWritable)
{
    // Either the value itself or its repositories member has the wrong type. Unlike a wrong type
    // in recent, which refuses the file, this costs the merge-tool choices alone.
    const struct {
        const char *what;
        Json value;
    } rows[] = {
        {"text", Json("meld")},
        {"array", Json::array({"meld"})},
        {"repositories as array", Json{{"default", "kdiff3"}, {"repositories", Json::array()}}},
        {"repositories as text", Json{{"default", "kdiff3"}, {"repositories", "/r/.git"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Json document = version2();
        document["mergeTools"] = row.value;
        document["agentsInApp"] = false;
        store(document);
        GitWorkspace &store = loaded();
        EXPECT_FALSE(store.readOnly());
        EXPECT_EQ(store.notice(), u"The setting \"mergeTools\" is not usable, so the merge-tool choices start empty."_s);
        EXPECT_TRUE(store.mergeTools().repositories().isEmpty());
        EXPECT_FALSE(store.agentsInApp());
        test::runTask(store.createWorkspace(u"New"_s, 1));
        EXPECT_EQ(stored()["workspaces"].size(), 2u);
        // Compares the file with memory, so the unusable value cannot linger on disk.
        EXPECT_EQ(stored()["mergeTools"], store.mergeTools().toJson());
        EXPECT_FALSE(stored()["agentsInApp"].get<bool>());
    }
}

TEST_F(SettingsFile, BackupPreferencesReachTheStoreBeforeALaterMemberIsRefused)
{
    Json document = version2();
    document["backupsEnabled"] = false;
    document["backupStoragePath"] = "/elsewhere";
    document["backupKeepCount"] = 5;
    document["backupKeepDays"] = 9;
    document["backupPreviousPaths"] = {"/old", 5};  // refused after the backup preferences
    store(document);
    GitWorkspace &store = loaded();
    ASSERT_TRUE(store.readOnly());
    // This is the object the workspace was given, so the values are passed on to it while reading,
    // not after the whole document was accepted.
    const RepositoryBackups &backups = core.backups();
    EXPECT_EQ(store.backupSettings().storagePath, u"/elsewhere"_s);
    EXPECT_FALSE(backups.backupsEnabled);
    EXPECT_EQ(backups.backupStoragePath, u"/elsewhere"_s);
    EXPECT_EQ(backups.backupKeepCount, 5);
    EXPECT_EQ(backups.backupKeepDays, 9);
    // A list with one bad entry is dropped whole: /old does not get through, though it is readable
    // itself.
    EXPECT_TRUE(backups.backupPreviousPaths.isEmpty());
    EXPECT_TRUE(store.backupSettings().previousPaths.isEmpty());
}

TEST_F(SettingsFile, UnreadableFilesAreKeptToo)
{
    // Three layers fail in turn: the JSON inside a good seal, a seal made for another purpose, and
    // bytes that are not sealed at all.
    const struct {
        const char *what;
        QByteArray bytes;
        QString problemStart;
    } rows[] = {
        {"not JSON", SecureFile::seal(u"{\"schemaVersion\":"_s, u"preferences"_s), u"The data is not valid JSON"_s},
        {"another purpose", SecureFile::seal(u"{}"_s, u"ci-token:x"_s), u"Encrypted storage authentication failed"_s},
        {"not encrypted", QByteArray("{\"schemaVersion\":2}"), u"Unrecognized encrypted storage format"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        makePrivateFolder(dir.file(u"quorl"_s));
        // Written raw, because SecureFile would seal the bytes again and the third case could not
        // arise.
        writeFileAtomically(file, row.bytes);
        GitWorkspace &store = loaded();
        EXPECT_TRUE(store.readOnly());
        // The JSON error goes on with details after these words, so just the start is compared.
        EXPECT_TRUE(store.notice().value_or(QString()).startsWith(readNotice + row.problemStart))
            << store.notice().value_or(QString()).toStdString();
        test::runTask(store.save());
        EXPECT_THROW(test::runTask(store.removeWorkspace(u"work"_s)), StateError);
        EXPECT_EQ(bytes(), row.bytes);
    }
}

TEST_F(SettingsFile, WhatWasReadBeforeARefusalStays)
{
    Json document = version2();
    document["recent"] = {"/a"};
    document["theme"] = "light";
    document["sessionLabels"] = {{"run:x", {{"pinned", true}}}};
    document["lightPalette"] = "nord";
    // 101 palettes refuse the file part-way. The catalog, recent, labels and theme have been taken
    // over by then; lightPalette is read later and keeps its default.
    for (int i = 0; i < 101; ++i)
        document["customPalettes"].push_back(savedPalette(i));
    store(document);
    GitWorkspace &store = loaded();
    EXPECT_TRUE(store.readOnly());
    EXPECT_EQ(store.workspaces().keys(), QStringList{u"w"_s});
    EXPECT_EQ(store.recent(), QStringList{u"/a"_s});
    EXPECT_EQ(store.sessionLabels().size(), 1);
    EXPECT_EQ(store.theme(), ThemePreference::light);
    EXPECT_EQ(store.lightPalette(), u"quorl"_s) << "read after the palettes";

    // Memory can still change; the file cannot.
    const QByteArray before = bytes();
    // Selecting does not throw on a read-only store, unlike createWorkspace, and the file stays
    // the same.
    test::runTask(store.selectWorkspace(u"w"_s));
    EXPECT_EQ(bytes(), before);
}

TEST_F(SettingsFile, AcceptsWhatTheChecksLeaveAlone)
{
    Json document = version2();
    // identityId and ciAccountId are not checked against the accounts, whereas projectId and
    // accountIds must name known records. A leftover identity therefore does not make the store
    // read-only.
    document["workspaces"][0]["identityId"] = "account-that-is-gone";
    document["workspaces"][0]["projects"] = {Json{{"projectId", "p"}, {"path", "/p"}, {"ciAccountId", "gone"}}};
    document["projects"] = {Json{{"id", "p"}, {"name", "p"}, {"path", "/p"}, {"commonDir", ""}}};
    document["lastWorkspaceId"] = "unknown";
    // Exactly 10,000 labels and exactly keepDaysLimit days are still allowed, and a negative keep
    // count passes through unchanged.
    document["sessionLabels"] = labels(10'000);
    document["backupKeepDays"] = BackupSettings::keepDaysLimit;
    document["backupKeepCount"] = -3;
    document["unknownMember"] = Json::array();
    document["theme"] = nullptr;
    store(document);
    GitWorkspace &store = loaded();
    ASSERT_FALSE(store.readOnly()) << store.notice().value_or(QString()).toStdString();
    // An unknown last workspace falls back to the one the catalog has.
    EXPECT_EQ(store.lastWorkspaceId(), u"w"_s);
    EXPECT_EQ(store.sessionLabels().size(), 10'000);
    EXPECT_EQ(store.backupSettings().keepDays, BackupSettings::keepDaysLimit);
    EXPECT_EQ(store.backupSettings().keepCount, -3);
    test::runTask(store.save());
    // Members the reader does not know are not carried over, so saving removes them.
    EXPECT_FALSE(stored().contains("unknownMember"));
}

TEST_F(SettingsFile, ReadsOnlyTheFirstRecentFoldersAndChatLinks)
{
    Json document = version2();
    // Entries 20 to 24 are numbers and would refuse the file as not text if they were read.
    for (int i = 0; i < 25; ++i)
        document["recent"].push_back(i < 20 ? Json("/r/" + std::to_string(i)) : Json(i));  // past 20 is not read
    for (int i = 0; i < 250; ++i) {
        Json link{{"cwd", "/c"}, {"title", std::to_string(i)}, {"url", "u"}, {"extra", 1}};
        // Link 0 alone lacks a workspaceId and comes back as default, although this catalog has no
        // workspace of that id.
        if (i != 0)
            link["workspaceId"] = "w";
        document["chatLinks"].push_back(link);
    }
    store(document);
    GitWorkspace &store = loaded();
    ASSERT_FALSE(store.readOnly()) << store.notice().value_or(QString()).toStdString();
    EXPECT_EQ(store.recent().size(), 20);
    EXPECT_EQ(store.recent().last(), u"/r/19"_s);
    EXPECT_EQ(store.chatLinks().size(), 200);
    EXPECT_EQ(store.chatLinks().first(), (ChatLink{u"/c"_s, u"0"_s, u"u"_s, u"default"_s}));
    test::runTask(store.save());
    // The filled-in workspaceId is written out, and the unknown member extra is gone.
    EXPECT_EQ(stored()["chatLinks"][0], Json::parse(R"({"cwd":"/c","title":"0","url":"u","workspaceId":"default"})"));
    EXPECT_EQ(stored()["recent"].size(), 20u);
}

TEST_F(SettingsFile, KeepsUnreadablePalettesAfterTheReadableOnes)
{
    Json document = version2();
    Json entries = Json::array();
    for (int i = 0; i < 97; ++i)
        entries.push_back(savedPalette(i));
    const Json badId{{"id", "Custom-1"}, {"palette", paletteJson("X")}};
    // Differs from the usual FF112233 in its first two digits alone, 00 in place of FF.
    const Json badColour{{"id", "custom-900"}, {"palette", paletteJson("Y", "00112233")}};
    const Json duplicate = savedPalette(3);
    // The bad entries go in among the good ones to show that position does not matter. With the
    // duplicate at the end there are 97 + 3 = 100, just within the limit that 101 exceeds.
    entries.insert(entries.begin() + 10, badId);
    entries.insert(entries.begin() + 50, badColour);
    entries.push_back(duplicate);
    ASSERT_EQ(entries.size(), 100u);
    document["customPalettes"] = entries;
    store(document);
    GitWorkspace &store = loaded();
    ASSERT_FALSE(store.readOnly()) << store.notice().value_or(QString()).toStdString();
    EXPECT_EQ(store.customPalettes().size(), 97);
    // Unreadable entries keep their original JSON and their order. The second custom-3 lands here
    // because the first has already taken the id.
    EXPECT_EQ(store.unreadablePalettes(), (QList<Json>{badId, badColour, duplicate}));
    test::runTask(store.save());
    const Json written = stored()["customPalettes"];
    ASSERT_EQ(written.size(), 100u);
    // The save writes the 97 readable palettes at 0 to 96 and the other three after them, so the
    // order changes but no entry is lost.
    EXPECT_EQ(written[96], savedPalette(96));
    EXPECT_EQ(written[97], badId);
    EXPECT_EQ(written[98], badColour);
    EXPECT_EQ(written[99], duplicate);
}

TEST_F(SettingsFile, ThemeAndPaletteChoicesFallBack)
{
    // A null in this table means the member is left out of the document. dark decides when theme
    // is absent or unknown; with neither, the theme is dark.
    const struct {
        const char *what;
        Json theme;
        Json dark;
        ThemePreference expected;
    } themes[] = {
        {"no theme, dark false", nullptr, false, ThemePreference::light},
        {"no theme, dark true", nullptr, true, ThemePreference::dark},
        {"no theme, no dark", nullptr, nullptr, ThemePreference::dark},
        {"unknown theme", "sepia", false, ThemePreference::light},
        {"theme wins", "system", false, ThemePreference::system},
        {"theme light", "light", true, ThemePreference::light},
    };
    for (const auto &row : themes) {
        Json document = version2();
        if (!row.theme.is_null())
            document["theme"] = row.theme;
        if (!row.dark.is_null())
            document["dark"] = row.dark;
        store(document);
        EXPECT_EQ(loaded().theme(), row.expected) << row.what;
    }
    // The last row had theme light together with dark true. The save derives dark from the theme,
    // so the file now says false.
    test::runTask(workspace->save());
    EXPECT_EQ(stored()["theme"], "light");
    EXPECT_EQ(stored()["dark"], false);

    // Upper case, 65 characters, a number and a space each fall back to quorl. darkPalette keeps
    // custom-1 even though the document holds no such palette.
    for (const Json &palette : {Json("Quorl"), Json(std::string(65, 'a')), Json(5), Json("a b")}) {
        Json document = version2();
        document["lightPalette"] = palette;
        document["darkPalette"] = "custom-1";
        document["contrast"] = palette;
        store(document);
        EXPECT_EQ(loaded().lightPalette(), u"quorl"_s) << palette.dump();
        EXPECT_EQ(workspace->darkPalette(), u"custom-1"_s);
        EXPECT_EQ(workspace->contrast(), ContrastPreference::system);
    }
    EXPECT_EQ(GitWorkspace::paletteIdOf(nullptr), u"quorl"_s);
}

namespace {

// Records each write and fails those it is told to; a gate holds writes until opened.
class RecordingWorkspace : public GitWorkspace {
public:
    using GitWorkspace::GitWorkspace;

    // Holds the texts of successful writes alone, as a failing write throws before it would be
    // appended.
    QStringList written;
    // One entry is taken from the front per write; once the list is empty, writes succeed.
    QList<bool> failures;
    std::optional<Completer<void>> gate;

    // text is held by value because the coroutine suspends, and a string of the caller might be
    // gone when it resumes.
    QCoro::Task<> writePreferences(QString text) override
    {
        const bool fail = !failures.isEmpty() && failures.takeFirst();
        if (gate) {
            const Future<void> waiting = gate->future();
            co_await waiting;
        }
        // The pause makes a write suspend even without a gate, so later saves can queue up while
        // it runs.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (fail)
            throw FileSystemError(u"Disk full"_s);
        written.append(text);
    }
};

}  // namespace

TEST_F(SettingsFile, WritesRunOneAfterAnotherInCallOrder)
{
    RecordingWorkspace store(&service, &core.backups(), file);
    test::runTask(store.load());
    store.failures = {true, false, false};
    QCoro::Task<> first = store.save();
    // No event loop has run since save() was called, so the store counts as writing from the call
    // on.
    EXPECT_TRUE(store.writing());
    QCoro::Task<> second = store.save();
    // Selecting saves a third time; the second save is built when its turn comes, so it holds the
    // selection made after it was queued.
    QCoro::Task<> third = store.selectWorkspace(u"work"_s);
    // The write behind this save fails, but save() reports through the notice and does not throw,
    // so the task ends normally.
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    test::runTask(std::move(third));
    EXPECT_FALSE(store.writing());
    // The first write failed; the later ones still ran.
    ASSERT_EQ(store.written.size(), 2);
    EXPECT_TRUE(store.written[0].contains(u"\"lastWorkspaceId\":\"work\""_s));
    // Both texts were built after the selection, so they are equal. Had the second been built when
    // it was queued, it would still name the old workspace.
    EXPECT_EQ(store.written[0], store.written[1]);
    EXPECT_EQ(store.notice(), std::nullopt) << "the next good write clears the notice";

    // A failing queued change reports to its caller and changes nothing.
    store.failures = {true};
    EXPECT_EQ(test::messageOf<FileSystemError>([&] { test::runTask(store.createWorkspace(u"Lost"_s, 1)); }),
              u"Disk full"_s);
    // A new workspace enters memory after its write has succeeded, so a failed write leaves
    // nothing to undo.
    EXPECT_EQ(store.workspaces().size(), 3);
    EXPECT_EQ(store.notice(), u"Could not save preferences: Disk full"_s);
}

TEST_F(SettingsFile, AQueuedChangeHoldsTheQueueUntilItIsApplied)
{
    RecordingWorkspace store(&service, &core.backups(), file);
    test::runTask(store.load());
    // With the gate closed the first write cannot end, so both edits below stay pending.
    store.gate.emplace();
    int notified = 0;
    QObject::connect(&store, &GitWorkspace::changed, [&] { ++notified; });
    QCoro::Task<WorkspaceProfile> created = store.createWorkspace(u"Later"_s, 7);
    QCoro::Task<> removed = store.removeWorkspace(u"work"_s);
    test::nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(store.workspaces().size(), 3) << "nothing applies before its write";
    EXPECT_EQ(notified, 0);
    // A completed gate no longer holds a write, so the second one passes it as well.
    store.gate->complete();
    const WorkspaceProfile record = test::runTask(std::move(created));
    test::runTask(std::move(removed));
    EXPECT_EQ(store.workspaces().keys(), (QStringList{u"default"_s, u"open-source"_s, record.id}));
    ASSERT_EQ(store.written.size(), 2);
    EXPECT_TRUE(store.written[1].contains(u"\"name\":\"Later\""_s)) << "the second edit saw the first";
    // One signal for each applied edit, and none for merely queueing it.
    EXPECT_EQ(notified, 2);
}

TEST_F(SettingsFile, AFailedWriteToAReadOnlyFolderChangesNothing)
{
    GitWorkspace &store = loaded();
    // Creates the file while the folder can still be written, so there are bytes to compare with
    // later.
    test::runTask(store.save());
    const QByteArray before = bytes();
    {
        // The guard lives until the end of this block; after that the folder is writable again for
        // the last save.
        test::ReadOnlyFolder guard(dir.file(u"quorl"_s));
        EXPECT_THROW(test::runTask(store.createWorkspace(u"Blocked"_s, 1)), FileSystemError);
        EXPECT_THROW(test::runTask(store.removeWorkspace(u"work"_s)), FileSystemError);
        EXPECT_THROW(test::runTask(store.mergeTools().saveHook(Json{{"default", "meld"}, {"repositories", Json::object()}})),
                     FileSystemError);
        test::runTask(store.save());  // reported only through the notice
    }
    EXPECT_EQ(store.workspaces().keys(), (QStringList{u"default"_s, u"work"_s, u"open-source"_s}));
    EXPECT_TRUE(store.notice().value_or(QString()).startsWith(u"Could not save preferences: "_s));
    EXPECT_FALSE(store.readOnly()) << "only a failed read makes the store read-only";
    EXPECT_EQ(bytes(), before);
    // A failed write must not leave its temporary file behind.
    EXPECT_FALSE(QFileInfo::exists(file + u".tmp"_s));

    test::runTask(store.save());
    EXPECT_EQ(store.notice(), std::nullopt);
}

TEST_F(SettingsFile, TheMergeToolHookWritesItsValueWithoutNotifying)
{
    GitWorkspace &store = loaded();
    int notified = 0;
    QObject::connect(&store, &GitWorkspace::changed, [&] { ++notified; });
    const Json choice = Json::parse(R"({"default":"kdiff3","repositories":{"/r/.git":"meld"}})");
    test::runTask(store.mergeTools().saveHook(choice));
    EXPECT_EQ(stored()["mergeTools"], choice);
    EXPECT_EQ(notified, 0);
    // The hook only writes; the tools take the value over themselves.
    EXPECT_EQ(store.mergeTools().defaultToolId(), std::nullopt);
    // The hook writes the whole preferences document with the choice put in, so the three
    // workspaces are there too.
    EXPECT_EQ(stored()["workspaces"].size(), 3u);
}

TEST_F(SettingsFile, FindsItsPlaceAndItsNeighbours)
{
    ::unsetenv("QUORL_SETTINGS");
    // Copied before the variable is changed, and put back below so that later code sees the same
    // data folder.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    EXPECT_EQ(GitWorkspace::settingsFromEnvironment(), QString::fromUtf8(data) + u"/quorl/settings.secure"_s);
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // A relative XDG_DATA_HOME is passed over in favour of .local/share under the home folder.
    EXPECT_EQ(GitWorkspace::defaultSettings(), QString::fromUtf8(qgetenv("HOME")) + u"/.local/share/quorl/settings.secure"_s);
    ::setenv("XDG_DATA_HOME", data.constData(), 1);
    ::setenv("QUORL_SETTINGS", dir.file(u"elsewhere/prefs.secure"_s).toUtf8().constData(), 1);
    // The constructor without a path takes it from QUORL_SETTINGS; unsetting the variable right
    // after does not move the store.
    GitWorkspace moved(&service, &core.backups());
    ::unsetenv("QUORL_SETTINGS");
    EXPECT_EQ(moved.settingsFile(), dir.file(u"elsewhere/prefs.secure"_s));
    EXPECT_EQ(moved.settingsFolder(), dir.file(u"elsewhere"_s));
    EXPECT_EQ(moved.ciTokenFolder(), dir.file(u"elsewhere/ci-tokens"_s));
    // The ending is added to the complete file name, so two settings files in one folder get
    // separate archives.
    EXPECT_EQ(moved.windowArchiveFile(), dir.file(u"elsewhere/prefs.secure.windows.secure"_s));

    test::runTask(moved.ciCredentials().write(u"account-1"_s, u"token"_s));
    EXPECT_TRUE(QFileInfo::exists(dir.file(u"elsewhere/ci-tokens/account-1.secure"_s)));
    EXPECT_EQ(test::runTask(moved.ciCredentials().accessToken(u"account-1"_s)), u"token"_s);
}

// A settings file from before the installation had its own key label loads as it is, and the next
// save seals it under the installation's label.
TEST_F(SettingsFile, AFileSealedUnderTheBuiltInLabelLoadsAndMovesOnTheNextSave)
{
    // Runs one action under the built-in label. forgetKey() is needed on both sides, because a key
    // kept from before would be used in spite of the changed variable.
    const auto underTheDefault = [](const std::function<void()> &run) {
        ::setenv(SecureFile::keyLabelVariable, "quorl local secure storage key", 1);
        SecureFile::forgetKey();
        run();
        ::unsetenv(SecureFile::keyLabelVariable);
        SecureFile::forgetKey();
    };
    underTheDefault([&] { store(version2()); });
    GitWorkspace &store = loaded();
    EXPECT_FALSE(store.readOnly());
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_EQ(store.lastWorkspaceId(), u"w"_s);
    test::runTask(store.save());
    EXPECT_EQ(stored()["lastWorkspaceId"], "w");
    // Reading under the built-in label now fails, which shows that the save sealed the file anew
    // with another key.
    underTheDefault([&] { EXPECT_THROW(stored(), FormatError); });
}
