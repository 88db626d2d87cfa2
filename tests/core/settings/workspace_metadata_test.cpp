/*
 * Tests the export of a workspace catalog as JSON text and its import into another catalog,
 * through the store and by calling the parser directly. A test usually writes a settings document,
 * loads a store from it, runs the import task, then compares the returned counters with the
 * catalog in memory, the bytes on disk and the number of notifications. A refused or failed import
 * must leave all of these as they were, and an import that adds nothing must not write. Order
 * matters in the setup: the document has to be on disk before the store is loaded, and the bytes
 * to compare with are read before the import runs.
 */
#include "core/platform/time.h"
#include "core/settings/git_workspace.h"
#include "core/settings/workspace_metadata.h"
#include "settings_store_fixture.h"

#include <QDir>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Compared as a whole with describe(), so a change to the wording there has to be made here too.
const QString nothingNew = u"Nothing new to import: every workspace, project and account profile is already here."_s;
// Expected for text that is not JSON at all as well as for JSON with the wrong or no format
// member.
const QString notAnExport = u"This file is not an quorl workspace export."_s;
// Also covers members of the wrong type and unknown provider names, not just absent members.
const QString missingField = u"The workspace export is damaged: a required field is missing."_s;

// Adds the shared opening and the full stop, so the cases name the bare reason: "identifiers
// repeat" becomes "The workspace export is damaged: identifiers repeat."
QString damaged(const QString &reason) { return u"The workspace export is damaged: "_s + reason + u'.'; }

// The value is the version as the message shows it: a number as JSON writes it (1.0 stays "1.0"),
// a string without its quotes, and "null" for a missing or null version.
QString versionRefusal(const QString &value)
{
    return u"This export uses format version "_s + value + u", which this quorl cannot read. Update quorl first."_s;
}

// A small valid export: one workspace with one project and one Git identity, one chat link.
Json exportDocument()
{
    // Parsed anew on each call, so a test may damage its copy without touching the next one. The
    // ids refer to each other (w1 uses p1 and a1, the chat link uses w1), so renaming one alone
    // makes the document invalid. The member "extra" is unknown to the reader and must be
    // tolerated.
    return Json::parse(R"({"format":"quorl-workspace-metadata","version":1,"exportedAt":"2024-01-01T00:00:00.000000Z",
      "workspaces":[{"id":"w1","name":"Team","color":4278190335,
        "projects":[{"projectId":"p1","path":"/src/one","identityId":"a1","ciAccountId":null,"transportId":"installed"}],
        "accountIds":["a1"],"identityId":"repository","transportId":null}],
      "projects":[{"id":"p1","name":"one","path":"/src/one","commonDir":"/src/one/.git"}],
      "accounts":[{"id":"a1","label":"Me","provider":"git","authorName":"Me","authorEmail":"me@example.org"}],
      "chatLinks":[{"cwd":"/src/one","title":"Chat","url":"https://chat.example/1","workspaceId":"w1","extra":1}]})");
}

QString textOf(const Json &document) { return QString::fromUtf8(dumpJson(document)); }

// Builds on the shared store fixture, whose folder, settings file and notification counter the
// tests use directly.
class Metadata : public test::SettingsStoreTest {
protected:
    // A catalog with every kind of record and choice, and chat links.
    GitWorkspace &withCatalog()
    {
        // Both folders must really exist: an import replaces a membership path whose folder is
        // missing, and the round trip would then not give back the same catalog. /elsewhere/two is
        // not created, which yields the one missing folder counted there.
        QDir().mkpath(dir.file(u"repos/one"_s));
        QDir().mkpath(dir.file(u"repos/one-linked"_s));
        const std::string one = toStd(dir.file(u"repos/one"_s));
        const std::string linked = toStd(dir.file(u"repos/one-linked"_s));
        // Members such as identityId and verifiedUserId are left out of some records on purpose of
        // the export test, which expects them to be written all the same. The ids default, work
        // and open-source are those a new store already has, while workspace-9 is not.
        Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"work",
          "workspaces":[
            {"id":"default","name":"Personal","color":4285698805,"projects":[],"accountIds":[]},
            {"id":"work","name":"Work","color":4292453468,"projects":[],"accountIds":["account-1","account-2"]},
            {"id":"open-source","name":"Open source","color":4284923811,"projects":[],"accountIds":[]},
            {"id":"workspace-9","name":"Side","color":1,"projects":[],"accountIds":["account-2"],
             "identityId":"account-1","transportId":"account-2"}],
          "projects":[{"id":"p1","name":"one","path":"","commonDir":""},
                      {"id":"p2","name":"two","path":"/elsewhere/two","commonDir":"/elsewhere/two/.git"}],
          "accounts":[
            {"id":"account-1","label":"Me","provider":"git","authorName":"Me","authorEmail":"me@example.org",
             "signing":"ssh","signingKey":"~/.ssh/id"},
            {"id":"account-2","label":"Hub","provider":"github","login":"me","verifiedUserId":"42",
             "sshKeyPath":"~/.ssh/hub","httpsToken":true}],
          "chatLinks":[{"cwd":"/x","title":"T","url":"https://c.example/1","workspaceId":"work"}]})");
        // The paths depend on the test's temporary folder, so they are filled in after parsing.
        document["projects"][0]["path"] = one;
        document["projects"][0]["commonDir"] = one + "/.git";
        // Index 1 is "work". Its p1 membership points to the linked folder, not to the project's
        // own path, so the tests notice if a membership path is confused with the project path.
        document["workspaces"][1]["projects"] = Json::array(
            {Json{{"projectId", "p1"}, {"path", linked}, {"identityId", "repository"}, {"ciAccountId", "account-2"},
                  {"transportId", "installed"}},
             Json{{"projectId", "p2"}, {"path", "/elsewhere/two"}}});
        // Index 3 is "workspace-9". It shares p1 with "work" but under another path, so one
        // project belongs to two workspaces.
        document["workspaces"][3]["projects"] = Json::array({Json{{"projectId", "p1"}, {"path", one}}});
        // Write first, then load: loaded() reads what storeDocument() has put on disk.
        storeDocument(document);
        return loaded();
    }
};

}  // namespace

TEST_F(Metadata, ExportHoldsTheWholeCatalogAndNoToken)
{
    GitWorkspace &store = withCatalog();
    // The token has to be in the credential store before the export, or its absence from the text
    // would prove nothing.
    test::runTask(store.ciCredentials().write(u"account-2"_s, u"secret-token-value"_s));
    const QString text = store.exportMetadata();
    EXPECT_FALSE(text.contains(u"secret-token-value"_s));
    // Fixes the layout as well as the content: two-space indentation and format, version and
    // exportedAt as the first members, in that order.
    EXPECT_TRUE(text.startsWith(u"{\n  \"format\": \"quorl-workspace-metadata\",\n  \"version\": 1,\n  \"exportedAt\": \""_s));
    const Json document = Json::parse(text.toStdString());
    QStringList keys;
    // Collects the names in document order. The expected list is not alphabetical, so the
    // comparison also fails if the members get sorted.
    for (const auto &[key, value] : document.items())
        keys.append(fromStd(key));
    EXPECT_EQ(keys, (QStringList{u"format"_s, u"version"_s, u"exportedAt"_s, u"workspaces"_s, u"projects"_s,
                                 u"accounts"_s, u"chatLinks"_s}));
    // The time differs from run to run, so the test asks just that it can be parsed.
    EXPECT_TRUE(parseIso8601(fromStd(document["exportedAt"].get<std::string>())).has_value());
    // Whole records, every member written.
    const Json current = store.preferencesDocument();
    EXPECT_EQ(document["workspaces"], current["workspaces"]);
    EXPECT_EQ(document["projects"], current["projects"]);
    EXPECT_EQ(document["accounts"], current["accounts"]);
    EXPECT_EQ(document["chatLinks"], current["chatLinks"]);
    // The stored account-1 has no verifiedUserId and the stored "default" no identityId; both must
    // still appear in the export.
    EXPECT_TRUE(document["accounts"][0].contains("verifiedUserId"));
    EXPECT_TRUE(document["workspaces"][0].contains("identityId"));
    // The stored document does have lastWorkspaceId, but the choice of the current workspace is
    // not part of an export.
    EXPECT_FALSE(document.contains("lastWorkspaceId"));
}

TEST_F(Metadata, ExportThenImportOnAFreshFileGivesTheSameCatalog)
{
    GitWorkspace &source = withCatalog();
    // The text and the document are copies, taken before the file is removed and a second store is
    // loaded.
    const QString text = source.exportMetadata();
    const Json before = source.preferencesDocument();

    // Without a settings file the store starts with its three default workspaces, so the import
    // has both something to extend and something to add.
    QFile::remove(file);
    GitWorkspace &fresh = loaded();
    const WorkspaceImportSummary summary = test::runTask(fresh.importMetadata(text));
    EXPECT_EQ(fresh.preferencesDocument()["workspaces"], before["workspaces"]);
    EXPECT_EQ(fresh.preferencesDocument()["projects"], before["projects"]);
    EXPECT_EQ(fresh.preferencesDocument()["accounts"], before["accounts"]);
    EXPECT_EQ(fresh.preferencesDocument()["chatLinks"], before["chatLinks"]);
    // The checks above read the store's memory; these read the file, so both must hold the
    // imported records.
    EXPECT_EQ(stored()["workspaces"], before["workspaces"]);
    EXPECT_EQ(stored()["accounts"], before["accounts"]);
    // One notification for the whole import, although it adds workspaces, projects, accounts and a
    // chat link.
    EXPECT_EQ(notified, 1);

    // workspace-9 is added and "work" is extended with projects and accounts; the two empty
    // workspaces gain nothing and are not counted. Of the accounts, the GitHub one with an HTTPS
    // token has to be connected again, the plain Git one does not. Fields left unset are expected
    // to be zero.
    WorkspaceImportSummary expected;
    expected.workspacesAdded = 1;
    expected.workspacesExtended = 1;
    expected.projectsAdded = 2;
    expected.accountsAdded = 2;
    expected.chatLinksAdded = 1;
    expected.foldersMissing = 1;
    expected.accountsToReconnect = 1;
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(summary.describe(),
              u"Imported 1 workspace, added projects or accounts to 1 existing workspace. 2 projects added, "
              u"0 projects already known. 2 account profiles added. 1 chat link added. 1 project folder missing on "
              u"this computer: use Locate folder… in the sidebar. Tokens are never exported: connect 1 imported "
              u"provider account again in Pipelines."_s);
}

TEST_F(Metadata, ReimportingTheOwnExportWritesNothing)
{
    GitWorkspace &store = withCatalog();
    const QByteArray before = bytes();
    const WorkspaceImportSummary summary = test::runTask(store.importMetadata(store.exportMetadata()));
    EXPECT_EQ(summary.describe(), nothingNew);
    // Both projects are recognised and counted as known, yet the sentence is still "nothing new"
    // because known projects are not additions.
    EXPECT_EQ(summary.projectsKnown, 2);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);

    // Nor does a file whose only news is a differing profile under a known id.
    Json document = Json::parse(store.exportMetadata().toStdString());
    // Index 1 is account-2, labelled "Hub" here. An account with a known id is counted as
    // differing but keeps its local values.
    document["accounts"][1]["label"] = "Renamed";
    const WorkspaceImportSummary differing = test::runTask(store.importMetadata(textOf(document)));
    EXPECT_EQ(differing.accountsDiffering, 1);
    EXPECT_EQ(differing.describe(), nothingNew);
    EXPECT_EQ(store.accounts().find(u"account-2"_s)->label, u"Hub"_s);
    EXPECT_EQ(bytes(), before);

    // A read-only store can still take an import that brings nothing: nothing is written.
    Json unreadable = stored();
    // The other documents use schema version 2; a store that finds version 3 loads as read-only.
    unreadable["schemaVersion"] = 3;
    storeDocument(unreadable);
    GitWorkspace &readOnly = loaded();
    // Stops here if the store is writable, because the next check would then pass without testing
    // the read-only path.
    ASSERT_TRUE(readOnly.readOnly());
    EXPECT_EQ(test::runTask(readOnly.importMetadata(readOnly.exportMetadata())).describe(), nothingNew);
}

TEST_F(Metadata, EachRefusalGivesItsSentence)
{
    // The name appears in the trace of a failing case, damage edits a fresh valid document in
    // place, and sentence is the complete message expected.
    struct Case {
        const char *name;
        std::function<void(Json &)> damage;
        QString sentence;
    };
    // Each case starts from a valid document and breaks one thing, except the last, which breaks
    // two. Version 1.0 is refused although it equals 1 as a number, since the version must be an
    // integer. The path with NUL gives its length, 9 (5 + 1 + 3), because a plain C string would
    // end at "/src/" and be a valid absolute path.
    const QList<Case> cases = {
        {"format", [](Json &d) { d["format"] = "quorl-workspaces"; }, notAnExport},
        {"no format", [](Json &d) { d.erase("format"); }, notAnExport},
        {"not an object",
         [](Json &d) {
             // Copied before d is overwritten; the result is a list holding a valid export, which
             // is still refused since the top level must be an object.
             Json whole = d;
             d = Json::array();
             d.push_back(whole);
         },
         notAnExport},
        {"version 2", [](Json &d) { d["version"] = 2; }, versionRefusal(u"2"_s)},
        {"version text", [](Json &d) { d["version"] = "1"; }, versionRefusal(u"1"_s)},
        {"version real", [](Json &d) { d["version"] = 1.0; }, versionRefusal(u"1.0"_s)},
        {"version missing", [](Json &d) { d.erase("version"); }, versionRefusal(u"null"_s)},
        {"version null", [](Json &d) { d["version"] = nullptr; }, versionRefusal(u"null"_s)},
        {"no projects", [](Json &d) { d.erase("projects"); }, missingField},
        {"workspaces not a list", [](Json &d) { d["workspaces"] = Json::object(); }, missingField},
        {"workspace without accountIds", [](Json &d) { d["workspaces"][0].erase("accountIds"); }, missingField},
        {"colour as text", [](Json &d) { d["workspaces"][0]["color"] = "red"; }, missingField},
        {"membership without path", [](Json &d) { d["workspaces"][0]["projects"][0].erase("path"); }, missingField},
        {"project without commonDir", [](Json &d) { d["projects"][0].erase("commonDir"); }, missingField},
        {"unknown provider", [](Json &d) { d["accounts"][0]["provider"] = "bitbucket"; }, missingField},
        {"flag as text", [](Json &d) { d["accounts"][0]["httpsToken"] = "yes"; }, missingField},
        {"chat link without workspace", [](Json &d) { d["chatLinks"][0].erase("workspaceId"); }, missingField},
        {"chat links not a list", [](Json &d) { d["chatLinks"] = "none"; }, missingField},
        {"no workspaces", [](Json &d) { d["workspaces"] = Json::array(); }, damaged(u"it has no workspaces"_s)},
        {"workspace ids repeat",
         [](Json &d) {
             // The second w1 is identical to the first, so the repeated id alone is the reason for
             // the refusal.
             d["workspaces"].push_back(d["workspaces"][0]);
         },
         damaged(u"identifiers repeat"_s)},
        {"project ids repeat", [](Json &d) { d["projects"].push_back(d["projects"][0]); }, damaged(u"identifiers repeat"_s)},
        {"account ids repeat", [](Json &d) { d["accounts"].push_back(d["accounts"][0]); }, damaged(u"identifiers repeat"_s)},
        {"workspace id", [](Json &d) { d["workspaces"][0]["id"] = "w 1"; }, damaged(u"an identifier has unsupported characters"_s)},
        {"project id", [](Json &d) { d["projects"][0]["id"] = std::string(101, 'p'); },
         damaged(u"an identifier has unsupported characters"_s)},
        {"account id", [](Json &d) { d["accounts"][0]["id"] = ""; }, damaged(u"an identifier has unsupported characters"_s)},
        {"blank name", [](Json &d) { d["workspaces"][0]["name"] = " \t "; }, damaged(u"a workspace name is empty or too long"_s)},
        {"long name", [](Json &d) { d["workspaces"][0]["name"] = std::string(81, 'n'); },
         damaged(u"a workspace name is empty or too long"_s)},
        {"relative project path", [](Json &d) { d["projects"][0]["path"] = "src/one"; },
         damaged(u"a project path is not an absolute path"_s)},
        {"project path with a line feed", [](Json &d) { d["projects"][0]["path"] = "/src/one\n/x"; },
         damaged(u"a project path is not an absolute path"_s)},
        {"project path with NUL", [](Json &d) { d["projects"][0]["path"] = std::string("/src/\0one", 9); },
         damaged(u"a project path is not an absolute path"_s)},
        {"membership of a missing project", [](Json &d) { d["workspaces"][0]["projects"][0]["projectId"] = "p9"; },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"relative membership path", [](Json &d) { d["workspaces"][0]["projects"][0]["path"] = "one"; },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"membership identity", [](Json &d) { d["workspaces"][0]["projects"][0]["identityId"] = "a9"; },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"membership CI account", [](Json &d) { d["workspaces"][0]["projects"][0]["ciAccountId"] = "installed"; },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"membership transport", [](Json &d) { d["workspaces"][0]["projects"][0]["transportId"] = "repository"; },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"linked account", [](Json &d) { d["workspaces"][0]["accountIds"].push_back("a9"); },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"default identity", [](Json &d) { d["workspaces"][0]["identityId"] = "installed"; },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"default transport", [](Json &d) { d["workspaces"][0]["transportId"] = "a9"; },
         damaged(u"a workspace refers to a project or account that is not in the file"_s)},
        {"blank label", [](Json &d) { d["accounts"][0]["label"] = "  "; }, damaged(u"an account profile is incomplete"_s)},
        {"blank author", [](Json &d) { d["accounts"][0]["authorName"] = " "; }, damaged(u"an account profile is incomplete"_s)},
        {"author e-mail", [](Json &d) { d["accounts"][0]["authorEmail"] = "me at example.org"; },
         damaged(u"an account profile is incomplete"_s)},
        {"e-mail with two at signs", [](Json &d) { d["accounts"][0]["authorEmail"] = "a@b@c"; },
         damaged(u"an account profile is incomplete"_s)},
        {"e-mail with a line feed", [](Json &d) { d["accounts"][0]["authorEmail"] = "me@example.org\n"; },
         damaged(u"an account profile is incomplete"_s)},
        {"chat link of another workspace", [](Json &d) { d["chatLinks"][0]["workspaceId"] = "default"; },
         damaged(u"a chat link is invalid"_s)},
        {"chat link over http", [](Json &d) { d["chatLinks"][0]["url"] = "http://chat.example/1"; },
         damaged(u"a chat link is invalid"_s)},
        // The first failing check decides.
        {"two problems",
         [](Json &d) {
             // Either change alone is refused, with a different sentence. Projects are checked
             // before accounts, so the path is reported although the label is damaged first here.
             d["accounts"][0]["label"] = "";
             d["projects"][0]["path"] = "relative";
         },
         damaged(u"a project path is not an absolute path"_s)},
    };
    GitWorkspace &store = saved();
    // Read once before the loop and compared once after it, so a write by any of the refused
    // imports would show.
    const QByteArray before = bytes();
    for (const Case &refused : cases) {
        SCOPED_TRACE(refused.name);
        // A new document for each case, so damage does not add up from one to the next.
        Json document = exportDocument();
        refused.damage(document);
        EXPECT_EQ(test::messageOf<FormatError>([&] { test::runTask(store.importMetadata(textOf(document))); }),
                  refused.sentence);
        // Looks for a write still waiting, which the byte comparison at the end could miss if it
        // had not run yet.
        EXPECT_FALSE(store.writing()) << "nothing is queued";
    }
    // Truncated JSON and a null string give the "not an export" sentence, not a parser message.
    EXPECT_EQ(test::messageOf<FormatError>([&] { test::runTask(store.importMetadata(u"{\"format\":"_s)); }), notAnExport);
    EXPECT_EQ(test::messageOf<FormatError>([&] { test::runTask(store.importMetadata(QString())); }), notAnExport);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);
    // The file's w1 must not have reached the catalog in memory either.
    EXPECT_EQ(store.workspaces().size(), 3);
}

TEST_F(Metadata, ReadsWhatTheChecksAllow)
{
    // Choices name the reserved words or accounts of the file; another provider needs only a label;
    // a drive-letter path is absolute too.
    Json document = exportDocument();
    // The underscore is allowed in an id, and a GitLab account passes without the author name and
    // e-mail that a Git account needs.
    document["accounts"].push_back(Json{{"id", "a_2"}, {"label", "Lab"}, {"provider", "gitlab"}});
    // An empty CI account id is accepted, whereas an id that is not in the file is refused.
    document["workspaces"][0]["projects"][0]["ciAccountId"] = "";
    // "installed" is a valid transport but not a valid identity or CI account, and "repository" is
    // a valid identity but not a valid transport; the refusal cases cover the wrong pairings.
    document["workspaces"][0]["transportId"] = "installed";
    document["projects"][0]["path"] = "C:\\src\\one";
    document["workspaces"][0]["projects"][0]["path"] = "d:/src/one";
    // 83 characters with the blanks, 80 without them: the limit of 80 applies to the trimmed name.
    // The refusal cases show that 81 letters are too many.
    document["workspaces"][0]["name"] = std::string(2, ' ') + std::string(80, 'n') + " ";
    // Calls the parser alone, so no store takes part and nothing is merged.
    const ImportedMetadata metadata = _parseWorkspaceMetadata(textOf(document));
    EXPECT_EQ(metadata.workspaces.size(), 1);
    EXPECT_EQ(metadata.accounts.size(), 2);
    ASSERT_EQ(metadata.chatLinks.size(), 1);
    EXPECT_EQ(metadata.chatLinks[0], (ChatLink{u"/src/one"_s, u"Chat"_s, u"https://chat.example/1"_s, u"w1"_s}));

    // Accepted whatever platform the test runs on: one letter, a colon and either slash, or a
    // leading slash.
    for (const char *path : {"C:/x", "z:\\", "/"})
        EXPECT_TRUE(workspace_metadata::isPortableAbsolute(QString::fromLatin1(path))) << path;
    // A drive needs exactly one letter and a slash after the colon, so "C:x" and "CD:/x" fail, as
    // does a network path that starts with two backslashes.
    for (const char *path : {"", "C:", "C:x", "CD:/x", "1:/x", "x/y", "\\\\server\\share"})
        EXPECT_FALSE(workspace_metadata::isPortableAbsolute(QString::fromLatin1(path))) << path;

    // Only the first 200 chat links are read; what follows them is not checked.
    Json links = Json::array();
    // Links 0 to 199 are valid, and 200 to 249 name a workspace that is not in the file. Reading
    // even one of those would make the parser throw instead of returning 200 links.
    for (int i = 0; i < 250; ++i) {
        links.push_back(Json{{"cwd", "/c"}, {"title", "t"}, {"url", "https://c.example/" + std::to_string(i)},
                             {"workspaceId", i < 200 ? "w1" : "nowhere"}});
    }
    document["chatLinks"] = links;
    EXPECT_EQ(_parseWorkspaceMetadata(textOf(document)).chatLinks.size(), 200);
    // Chat links are optional as a whole, unlike the projects list, whose absence is refused.
    document.erase("chatLinks");
    EXPECT_TRUE(_parseWorkspaceMetadata(textOf(document)).chatLinks.isEmpty());
}

TEST_F(Metadata, TheSizeLimitIsFourMebibytesOfUtf8)
{
    // Padded with blanks to exactly the limit; the limit counts UTF-8 bytes, not characters.
    const QString base = textOf(exportDocument());
    // Room is counted in bytes, and a blank takes one byte, so adding that many blanks fills the
    // text exactly. Blanks after the document are valid JSON.
    const qsizetype room = workspace_metadata::sizeLimit - base.toUtf8().size();
    const QString exact = base + QString(room, u' ');
    ASSERT_EQ(exact.toUtf8().size(), 4'194'304);
    EXPECT_EQ(_parseWorkspaceMetadata(exact).workspaces.size(), 1);
    const QString tooLarge = u"The workspace export is larger than 4 MiB."_s;
    EXPECT_EQ(test::messageOf<FormatError>([&] { _parseWorkspaceMetadata(exact + u' '); }), tooLarge);
    // "é" takes two bytes in UTF-8. With room - 1 blanks the text has as many characters as the
    // accepted one but is one byte too large. It is not valid JSON either, so the size message
    // also shows that the size is checked before parsing.
    const QString wide = base + QString(room - 1, u' ') + u"é"_s;
    ASSERT_EQ(wide.size(), exact.size());
    EXPECT_EQ(test::messageOf<FormatError>([&] { _parseWorkspaceMetadata(wide); }), tooLarge);
}

TEST_F(Metadata, MergingOnlyAppends)
{
    // This folder must exist, since memberships of p1 are expected to be redirected to it.
    QDir().mkpath(dir.file(u"here/one"_s));
    const QString localOne = dir.file(u"here/one"_s);
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"w1",
      "workspaces":[{"id":"w1","name":"Mine","color":7,"projects":[],"accountIds":["a0"],"identityId":"a0"}],
      "projects":[{"id":"local-1","name":"one","path":"","commonDir":"/src/one/.git"},
                  {"id":"local-2","name":"two","path":"/src/two","commonDir":""}],
      "accounts":[{"id":"a0","label":"Old","provider":"git","authorName":"O","authorEmail":"o@x"}]})");
    document["projects"][0]["path"] = toStd(localOne);
    storeDocument(document);
    GitWorkspace &store = loaded();

    // The file's p1 is here as local-1 (same common Git folder), its p2 as local-2 (same path),
    // p3 is new and its folder is missing.
    Json incoming = exportDocument();
    // Neither p1 nor p2 has a local id, so they can be matched by folder only. p1 differs from
    // local-1 in path, p2 from local-2 in common Git folder, so one equal value is enough for a
    // match.
    incoming["projects"] = Json::parse(R"([
      {"id":"p1","name":"one","path":"/there/one","commonDir":"/src/one/.git"},
      {"id":"p2","name":"two","path":"/src/two","commonDir":"/other/.git"},
      {"id":"p3","name":"three","path":"/src/three","commonDir":"/src/three/.git"}])");
    // Name, colour and default identity all differ from the local w1, to show that an existing
    // workspace keeps its own values.
    incoming["workspaces"][0]["name"] = "Renamed";
    incoming["workspaces"][0]["color"] = 9;
    incoming["workspaces"][0]["identityId"] = nullptr;
    incoming["workspaces"][0]["projects"] = Json::parse(R"([
      {"projectId":"p1","path":"/there/one","identityId":"a1"},
      {"projectId":"p2","path":"/src/two"},
      {"projectId":"p3","path":"/src/three"}])");
    // Both memberships name p1, under different paths. The blanks around the name are there to be
    // trimmed.
    incoming["workspaces"].push_back(Json::parse(R"({"id":"w2","name":" New ","color":3,
      "projects":[{"projectId":"p1","path":"/there/one"},{"projectId":"p1","path":"/second/one"}],
      "accountIds":["a1"],"identityId":"a1","transportId":null})"));
    // Same folder, address and workspace as the link already in the document, so the title does
    // not make it a new link.
    incoming["chatLinks"].push_back(Json{{"cwd", "/src/one"}, {"title", "Other title"}, {"url", "https://chat.example/1"},
                                     {"workspaceId", "w1"}});
    const WorkspaceImportSummary summary = test::runTask(store.importMetadata(textOf(incoming)));

    // Local projects keep their ids and their place; p3 follows them under the id from the file.
    EXPECT_EQ(store.projects().keys(), (QStringList{u"local-1"_s, u"local-2"_s, u"p3"_s}));
    const WorkspaceProfile &mine = store.profile(u"w1"_s);
    EXPECT_EQ(mine.name, u"Mine"_s);
    EXPECT_EQ(mine.color, 7u);
    EXPECT_EQ(mine.identityId, u"a0"_s) << "defaults here are kept";
    // a1 is appended after a0, so the order of the local accounts stays as it was.
    EXPECT_EQ(mine.accountIds, (QStringList{u"a0"_s, u"a1"_s}));
    ASSERT_EQ(mine.projects.size(), 3);
    // A membership whose folder is not here takes the local project's folder; choices come along.
    EXPECT_EQ(mine.projects[0], (WorkspaceProject{u"local-1"_s, localOne, u"a1"_s, std::nullopt, std::nullopt}));
    // The imported membership said p2; it must refer to the local id, or it would point to a
    // project this catalog does not have.
    EXPECT_EQ(mine.projects[1].projectId, u"local-2"_s);
    EXPECT_EQ(mine.projects[1].path, u"/src/two"_s);
    EXPECT_EQ(mine.projects[2].projectId, u"p3"_s);
    const WorkspaceProfile &added = store.profile(u"w2"_s);
    EXPECT_EQ(added.name, u"New"_s);
    EXPECT_EQ(added.identityId, u"a1"_s);
    ASSERT_EQ(added.projects.size(), 1) << "a second membership of one project is dropped";
    EXPECT_EQ(added.projects[0].path, localOne);
    EXPECT_EQ(store.chatLinks().size(), 1) << "the same link under another title is known";

    // Projects are counted once per record, not per membership: p1 and p2 are known and p3 is
    // added, although p1 occurs in three memberships. The missing folder is that of p3; known
    // projects do not count. a1 is a plain Git account, so nothing has to be connected again.
    WorkspaceImportSummary expected;
    expected.workspacesAdded = 1;
    expected.workspacesExtended = 1;
    expected.projectsAdded = 1;
    expected.projectsKnown = 2;
    expected.accountsAdded = 1;
    expected.chatLinksAdded = 1;
    expected.foldersMissing = 1;
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(stored()["workspaces"], store.preferencesDocument()["workspaces"]);
    EXPECT_EQ(notified, 1);

    // An existing workspace that already has everything is not counted as extended.
    const WorkspaceImportSummary again = test::runTask(store.importMetadata(textOf(incoming)));
    EXPECT_EQ(again.describe(), nothingNew);
    // p3 came with the first import, so now all three projects are known.
    EXPECT_EQ(again.projectsKnown, 3);
}

TEST_F(Metadata, ChatLinksStopAtTwoHundred)
{
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"w1",
      "workspaces":[{"id":"w1","name":"W","color":1,"projects":[],"accountIds":[]}],"projects":[],"accounts":[]})");
    // One below the limit of 200, which leaves room for a single link. The first push_back turns
    // the absent member into an array.
    for (int i = 0; i < 199; ++i) {
        document["chatLinks"].push_back(
            Json{{"cwd", "/c"}, {"title", "t"}, {"url", "https://here/" + std::to_string(i)}, {"workspaceId", "w1"}});
    }
    storeDocument(document);
    GitWorkspace &store = loaded();
    Json incoming = exportDocument();
    incoming["workspaces"][0]["id"] = "w1";
    incoming["chatLinks"] = Json::array();
    // Three new links compete for one free place. The first in file order gets it, and the rest
    // are dropped without an error.
    for (int i = 0; i < 3; ++i) {
        incoming["chatLinks"].push_back(
            Json{{"cwd", "/c"}, {"title", "t"}, {"url", "https://there/" + std::to_string(i)}, {"workspaceId", "w1"}});
    }
    EXPECT_EQ(test::runTask(store.importMetadata(textOf(incoming))).chatLinksAdded, 1);
    EXPECT_EQ(store.chatLinks().size(), 200);
    EXPECT_EQ(store.chatLinks().last().url, u"https://there/0"_s);

    // Makes the first link unknown again, so it is the full list, not a duplicate, that keeps it
    // out.
    incoming["chatLinks"][0]["url"] = "https://there/new";
    const WorkspaceImportSummary full = test::runTask(store.importMetadata(textOf(incoming)));
    EXPECT_EQ(full.chatLinksAdded, 0);
    // The sentence must not mention links when none were added. The workspace, project and account
    // came with the first import, so this one adds nothing at all.
    EXPECT_EQ(full.describe().contains(u"chat link"_s), false);
}

TEST_F(Metadata, AFailedWriteImportsNothing)
{
    GitWorkspace &store = saved();
    // Copies of memory and file from before the attempt, so a half-applied import would show in
    // either.
    const Json memory = store.preferencesDocument();
    const QByteArray before = bytes();
    {
        // The guard lives in its own block so that the folder is writable again before the
        // document is stored below.
        test::ReadOnlyFolder guard(folder);
        EXPECT_THROW(test::runTask(store.importMetadata(textOf(exportDocument()))), FileSystemError);
    }
    // The records must not stay in memory when saving them fails, or the store would show a
    // catalog that the file does not hold.
    EXPECT_EQ(store.preferencesDocument(), memory);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);

    Json unreadable = stored();
    unreadable["schemaVersion"] = 3;
    storeDocument(unreadable);
    GitWorkspace &readOnly = loaded();
    // Unlike the import without news in the earlier test, this one has records to add, so the
    // read-only store refuses it with the same text it shows as its notice.
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(readOnly.importMetadata(textOf(exportDocument()))); }),
              *readOnly.notice());
    EXPECT_EQ(readOnly.workspaces().size(), 3);
}

// Uses no fixture, because the sentences depend on the counters alone.
TEST(WorkspaceImportSummary, DescribesEachCounter)
{
    WorkspaceImportSummary summary;
    EXPECT_EQ(summary.describe(), nothingNew);
    // Differing accounts, known projects and missing folders are not additions, so these values
    // alone leave the sentence at "nothing new".
    summary.accountsDiffering = 2;
    summary.projectsKnown = 4;
    summary.foldersMissing = 1;
    EXPECT_EQ(summary.describe(), nothingNew) << "only additions count";
    // Two added links are enough to switch to the full report. It then states workspaces, projects
    // and accounts even at zero, while differing profiles, links, missing folders and
    // reconnections appear when their counter is not zero.
    summary.chatLinksAdded = 2;
    EXPECT_EQ(summary.describe(),
              u"Imported 0 workspaces, added projects or accounts to 0 existing workspaces. 0 projects added, 4 "
              u"projects already known. 0 account profiles added, 2 differing profiles kept as it was here. 2 chat "
              u"links added. 1 project folder missing on this computer: use Locate folder… in the sidebar."_s);
    // Checks the singular forms and the report without links or folders. The counters are
    // described as they are and not compared with each other: three accounts to reconnect are
    // reported although one was added.
    WorkspaceImportSummary one;
    one.workspacesAdded = 1;
    one.projectsAdded = 1;
    one.projectsKnown = 1;
    one.accountsAdded = 1;
    one.accountsDiffering = 1;
    one.accountsToReconnect = 3;
    EXPECT_EQ(one.describe(),
              u"Imported 1 workspace, added projects or accounts to 0 existing workspaces. 1 project added, 1 project "
              u"already known. 1 account profile added, 1 differing profile kept as it was here. Tokens are never "
              u"exported: connect 3 imported provider accounts again in Pipelines."_s);
}
