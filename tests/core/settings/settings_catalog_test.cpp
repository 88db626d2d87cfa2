/*
 * Pins down the settings records and their JSON forms: how an account describes itself, what the
 * records write and read back, which stored merge-tool choices survive loading, and how settings
 * documents are parsed. The record tests go from struct to JSON and back, then break one member at
 * a time to get a particular error. Wrong member types raise FormatError, while an unknown
 * provider name raises ArgumentError. MergeTools is loaded repeatedly on one object, since a load
 * must replace what the one before left.
 */
#include "core/git/merge_tools.h"
#include "core/settings/workspace_catalog.h"
#include "core/storage/settings_json.h"
#include "settings_test_support.h"

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Leaves provider at its default, which the expected JSON in the round trip below shows to be git.
AccountProfile gitIdentity(const QString &signing, const QString &key = QString())
{
    AccountProfile account{.id = u"account-1"_s, .label = u"Me"_s};
    account.authorName = u"Ada Lovelace"_s;
    account.authorEmail = u"ada@example.com"_s;
    account.signing = signing;
    account.signingKey = key;
    return account;
}

}  // namespace

TEST(AccountProfile, DetailOfAGitIdentityShowsItsSigning)
{
    // Each row passes the same key, yet it shows up just for ssh, openpgp and x509. An unknown
    // kind such as gpg reads like an empty one and adds nothing, whereas none says so in words.
    const struct {
        QString signing;
        QString detail;
    } rows[] = {
        {u"ssh"_s, u"Ada Lovelace <ada@example.com> · signed with SSH key ~/.ssh/id"_s},
        {u"openpgp"_s, u"Ada Lovelace <ada@example.com> · signed with OpenPGP key ~/.ssh/id"_s},
        {u"x509"_s, u"Ada Lovelace <ada@example.com> · signed with X.509 certificate ~/.ssh/id"_s},
        {u"none"_s, u"Ada Lovelace <ada@example.com> · not signed"_s},
        {QString(), u"Ada Lovelace <ada@example.com>"_s},
        {u"gpg"_s, u"Ada Lovelace <ada@example.com>"_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(gitIdentity(row.signing, u"~/.ssh/id"_s).detail(), row.detail) << row.signing.toStdString();
}

TEST(AccountProfile, ProviderAccountsDescribeTheirTransport)
{
    AccountProfile hub{.id = u"account-2"_s, .label = u"Hub"_s, .login = u"ada"_s, .provider = AccountProvider::github};
    EXPECT_EQ(hub.detail(), u"GitHub · ada"_s);
    EXPECT_EQ(hub.transportHost(), u"github.com"_s);
    EXPECT_FALSE(hub.hasTransport());
    EXPECT_EQ(hub.transportDetail(), QString());
    // Without a key or token there is no transport. Each of the two adds its own part to the
    // detail, joined by a middle dot, and the token part names the host.
    hub.sshKeyPath = u"/keys/hub"_s;
    hub.httpsToken = true;
    EXPECT_TRUE(hub.hasTransport());
    EXPECT_EQ(hub.transportDetail(), u"SSH key /keys/hub · HTTPS token for github.com"_s);

    AccountProfile lab{.id = u"account-3"_s, .label = u"Lab"_s, .provider = AccountProvider::gitlab};
    EXPECT_EQ(lab.detail(), u"GitLab"_s);
    EXPECT_EQ(lab.transportHost(), u"gitlab.com"_s);
    // Setting a host replaces gitlab.com in the token text and, unlike the default, also appears
    // in detail().
    lab.host = u"git.example.org"_s;
    lab.httpsToken = true;
    EXPECT_EQ(lab.detail(), u"GitLab · git.example.org"_s);
    EXPECT_EQ(lab.transportDetail(), u"HTTPS token for git.example.org"_s);

    // Both the key and the token are filled in here, so the result depends on the provider kind
    // alone.
    for (AccountProvider provider : {AccountProvider::codex, AccountProvider::claude, AccountProvider::git}) {
        AccountProfile agent{.id = u"a"_s, .label = u"A"_s, .provider = provider};
        agent.sshKeyPath = u"/keys/x"_s;
        agent.httpsToken = true;
        EXPECT_FALSE(agent.hasTransport()) << toName(provider).toStdString();
        EXPECT_EQ(agent.transportDetail(), QString());
    }
    EXPECT_EQ(displayNameOf(AccountProvider::git), u"Git identity"_s);
}

TEST(CatalogRecords, RoundTripThroughTheirJson)
{
    WorkspaceProfile workspace{.id = u"work"_s, .name = u"Work"_s, .color = 0xFFD9A45Cu};
    // The first membership fills some optional members and the second none, so the round trip
    // covers both forms.
    workspace.projects.append(WorkspaceProject{u"p1"_s, u"/src/a"_s, u"account-1"_s, std::nullopt, u"account-2"_s});
    workspace.projects.append(WorkspaceProject{u"p2"_s, u"/src/b"_s});
    workspace.accountIds = {u"account-1"_s};
    workspace.identityId = u"account-1"_s;
    EXPECT_EQ(WorkspaceProfile::fromJson(workspace.toJson()), workspace);
    // Comparing bytes fixes the member order and shows that an unset optional is written as null.
    // The default color 4285698805 is 0xFF7292F5.
    EXPECT_EQ(dumpJson(WorkspaceProfile{.id = u"x"_s, .name = u"X"_s}.toJson()),
              QByteArray(R"({"id":"x","name":"X","color":4285698805,"projects":[],"accountIds":[],)"
                         R"("identityId":null,"transportId":null})"));

    const ProjectProfile project{u"p1"_s, u"a"_s, u"/src/a"_s, u"/src/a/.git"_s};
    EXPECT_EQ(ProjectProfile::fromJson(project.toJson()), project);

    AccountProfile account = gitIdentity(u"ssh"_s, u"key"_s);
    account.verifiedUserId = u"42"_s;
    account.httpsToken = true;
    EXPECT_EQ(AccountProfile::fromJson(account.toJson()), account);
    EXPECT_EQ(dumpJson(account.toJson()),
              QByteArray(R"({"id":"account-1","label":"Me","provider":"git","login":"","host":"",)"
                         R"("authorName":"Ada Lovelace","authorEmail":"ada@example.com","verifiedUserId":"42",)"
                         R"("sshKeyPath":"","httpsToken":true,"signing":"ssh","signingKey":"key"})"));
}

TEST(CatalogRecords, ReadingRefusesWrongTypesAndUnknownProviders)
{
    // Absent optional members read as empty or none.
    const AccountProfile minimal = AccountProfile::fromJson(Json{{"id", "a"}, {"label", "A"}, {"provider", "codex"}});
    EXPECT_EQ(minimal.login, QString());
    EXPECT_EQ(minimal.verifiedUserId, std::nullopt);
    EXPECT_FALSE(minimal.httpsToken);
    const WorkspaceProject member = WorkspaceProject::fromJson(Json{{"projectId", "p"}, {"path", "/p"}, {"ciAccountId", nullptr}});
    EXPECT_EQ(member.ciAccountId, std::nullopt);

    EXPECT_EQ(test::messageOf<ArgumentError>(
                  [] { AccountProfile::fromJson(Json{{"id", "a"}, {"label", "A"}, {"provider", "bitbucket"}}); }),
              u"Unknown account provider \"bitbucket\"."_s);

    // Valid as it stands; each row that uses it takes a copy and breaks one member, so the message
    // can come from that member alone.
    const Json workspace{{"id", "w"}, {"name", "W"}, {"color", 1}, {"projects", Json::array()}, {"accountIds", Json::array()}};
    // A float is refused even when its value is whole, as with 1.0. 0x1FFFFFFFF needs 33 bits, one
    // more than an ARGB color has.
    const struct {
        const char *what;
        std::function<void()> read;
        QString message;
    } rows[] = {
        {"workspace without accountIds", [&] { Json w = workspace; w.erase("accountIds"); WorkspaceProfile::fromJson(w); },
         u"\"accountIds\" must be an array."_s},
        {"color as 1.0", [&] { Json w = workspace; w["color"] = 1.0; WorkspaceProfile::fromJson(w); },
         u"\"color\" must be an integer."_s},
        {"color past 32 bits", [&] { Json w = workspace; w["color"] = 0x1FFFFFFFFll; WorkspaceProfile::fromJson(w); },
         u"\"color\" must be a 32-bit ARGB integer."_s},
        {"null id", [&] { Json w = workspace; w["id"] = nullptr; WorkspaceProfile::fromJson(w); }, u"\"id\" must be text."_s},
        {"account id as number", [&] { Json w = workspace; w["accountIds"] = {1}; WorkspaceProfile::fromJson(w); },
         u"\"accountIds\" must be an array of texts."_s},
        {"membership not an object", [&] { Json w = workspace; w["projects"] = {"p"}; WorkspaceProfile::fromJson(w); },
         u"\"projects\" must be an array of objects."_s},
        {"project without commonDir", [] { ProjectProfile::fromJson(Json{{"id", "p"}, {"name", "p"}, {"path", "/p"}}); },
         u"\"commonDir\" must be text."_s},
        {"httpsToken as text", [] {
             AccountProfile::fromJson(Json{{"id", "a"}, {"label", "A"}, {"provider", "git"}, {"httpsToken", "yes"}});
         }, u"\"httpsToken\" must be true or false."_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(test::messageOf<FormatError>(row.read), row.message) << row.what;
}

TEST(MergeTools, LoadsOnlyUsableChoices)
{
    MergeTools tools(nullptr);
    // Three of the six repository entries are kept. Dropped are the one with nothing after git:,
    // the number, and the one whose name holds a control character; the unknown default becomes
    // none.
    const Json stored = Json::parse(R"({"default":"nonexistent","repositories":{
        "/r/a.git":"meld","/r/b.git":"git:mine","/r/c.git":"git:","/r/d.git":7,"/r/e.git":"builtin",
        "/r/f.git":"git:bad\u0001"}})");
    tools.load(&stored);
    EXPECT_EQ(tools.defaultToolId(), std::nullopt);
    EXPECT_EQ(tools.repositories(), (QMap<QString, QString>{{u"/r/a.git"_s, u"meld"_s},
                                                           {u"/r/b.git"_s, u"git:mine"_s},
                                                           {u"/r/e.git"_s, u"builtin"_s}}));
    // Dropped entries are gone from the written form as well, so a save would not bring them back.
    EXPECT_EQ(dumpJson(tools.toJson()),
              QByteArray(R"({"default":null,"repositories":{"/r/a.git":"meld","/r/b.git":"git:mine","/r/e.git":"builtin"}})"));

    // Leaving out repositories is accepted and clears the earlier map: a load does not merge with
    // old state.
    const Json other = Json::parse(R"({"default":"bc"})");
    tools.load(&other);
    EXPECT_EQ(tools.defaultToolId(), u"bc"_s);
    EXPECT_TRUE(tools.repositories().isEmpty());
    // A null pointer is accepted and clears the default.
    tools.load(nullptr);
    EXPECT_EQ(tools.defaultToolId(), std::nullopt);

    EXPECT_TRUE(tools.load(&other));
    // A value of an unusable shape is dropped whole without failing: nothing is left from before.
    for (const char *bad : {R"({"default":"meld","repositories":[]})", R"("meld")", R"([{"default":"meld"}])"}) {
        // Loading a good value first gives the checks below something that must disappear. In the
        // first bad text even the usable default meld is lost, because repositories is an array.
        tools.load(&other);
        const Json value = Json::parse(bad);
        EXPECT_FALSE(tools.load(&value)) << bad;
        EXPECT_EQ(tools.defaultToolId(), std::nullopt) << bad;
        EXPECT_TRUE(tools.repositories().isEmpty()) << bad;
    }
    // The prefix git: counts towards the length: 4 + 196 = 200 characters are accepted, 201 are
    // not.
    EXPECT_TRUE(MergeTools::isAcceptedToolId(u"git:"_s + QString(196, u'x')));
    EXPECT_FALSE(MergeTools::isAcceptedToolId(u"git:"_s + QString(197, u'x')));
}

TEST(SettingsJson, ParsesDocumentsInOrderLikeTheLibrary)
{
    // Covers a repeated key, nesting under one name, and 18446744073709551615, the largest
    // unsigned 64-bit number.
    const char *texts[] = {
        R"({"b":1,"a":[true,null,{"z":1.5,"y":"t"}],"c":{}})",
        R"({"k":1,"j":2,"k":3})",
        R"([{"x":{"x":{"x":[]}}},18446744073709551615,-5,"\u00e9"])",
        R"("top")",
    };
    for (const char *text : texts) {
        const Json parsed = settings_json::parseDocument(QByteArray(text));
        EXPECT_EQ(parsed, Json::parse(text)) << text;
        // Equal bytes also require the same member order and number format.
        EXPECT_EQ(dumpJson(parsed), dumpJson(Json::parse(text))) << text;
    }
    for (const char *bad : {"{\"a\":", "{} x", "", "[1,]"}) {
        const QString message = test::messageOf<FormatError>([&] { settings_json::parseDocument(QByteArray(bad)); });
        EXPECT_TRUE(message.startsWith(u"The data is not valid JSON ("_s)) << bad;
        // Both readers must give the same whole message, not merely the same opening words.
        EXPECT_EQ(message, test::messageOf<FormatError>([&] { parseJson(QByteArray(bad)); })) << bad;
    }
}
