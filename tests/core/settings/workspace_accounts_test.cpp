/*
 * Runs the account rules of GitWorkspace against a real settings file in a temporary folder. A
 * test seeds the file with a fixed document, loads a store from it, changes accounts, links and
 * choices through tasks run to their end, and then compares the store in memory, the file read
 * back and the number of change notifications. Refused changes are told apart by error type and
 * exact sentence. The later tests follow a choice to its use: from a workspace and a path to the
 * commit identity, the transport account and the transport that the Git service gets for a
 * repository. The expected array positions and counts depend on the order in which the accounts
 * and workspaces are seeded.
 */
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_transport.h"
#include "core/settings/git_workspace.h"
#include "settings_store_fixture.h"

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Valid as it stands and without signing, so a test that changes one field knows that this field
// causes the outcome. It has neither SSH key nor token flag.
AccountProfile gitAuthor(const QString &id, const QString &label = u"Me"_s)
{
    return AccountProfile{.id = id, .label = label, .authorName = u"Me"_s, .authorEmail = u"me@example.org"_s,
                          .provider = AccountProvider::git};
}

// The key path alone makes this account usable as a transport, with no saved token. The label is
// built from the id, so "hub" becomes "Hub hub", which the transport tests expect. No login is
// set.
AccountProfile hubAccount(const QString &id, AccountProvider provider = AccountProvider::github)
{
    return AccountProfile{.id = id, .label = u"Hub "_s + id, .provider = provider, .sshKeyPath = u"~/.ssh/hub"_s};
}

// GoogleTest builds a new fixture object for each test, so every test has its own folder, file and
// counter and may change the seeded accounts freely.
class Accounts : public test::SettingsStoreTest {
protected:
    // "default" lists p1 and p2 and links the Git author "author", the GitHub account "hub" and the
    // Codex account "codex"; "work" lists p1 and links only "hub".
    GitWorkspace &withAccounts()
    {
        // The positions matter: "default" is workspace 0 and "work" is 1, p1 is project 0 and p2
        // is 1. In "default" p2 has a membership path, "/src/two-here", that differs from the
        // project's own "/src/two", so a lookup by either one can be tested. "default" is also the
        // last workspace, which is the fallback for unknown ones.
        Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"default",
          "workspaces":[
            {"id":"default","name":"Personal","color":1,
             "projects":[{"projectId":"p1","path":"/src/one"},{"projectId":"p2","path":"/src/two-here"}],
             "accountIds":["author","hub","codex"]},
            {"id":"work","name":"Work","color":2,"projects":[{"projectId":"p1","path":"/work/one"}],"accountIds":["hub"]}],
          "projects":[{"id":"p1","name":"one","path":"/src/one","commonDir":"/src/one/.git"},
                      {"id":"p2","name":"two","path":"/src/two","commonDir":"/src/two/.git"}],
          "accounts":[]})");
        // The stored order is author, hub, codex, spare; tests rely on "hub" at index 1 and on
        // three accounts being left after one is deleted. Codex gets an SSH key so that its
        // refusal as a transport comes from the provider and not from a missing key. "spare" is a
        // valid Git author linked to no workspace.
        for (const AccountProfile &account :
             {gitAuthor(u"author"_s), hubAccount(u"hub"_s), AccountProfile{.id = u"codex"_s, .label = u"Codex"_s,
                                                                           .provider = AccountProvider::codex,
                                                                           .sshKeyPath = u"/k"_s},
              gitAuthor(u"spare"_s, u"Spare"_s)})
            document["accounts"].push_back(account.toJson());
        // The file must be written before the store is made, because loaded() reads it. Loading
        // also sets the counter back to 0, so a test counts only its own changes.
        storeDocument(document);
        return loaded();
    }
};

}  // namespace

// Goes through the refusals first and the accepted puts afterwards, so that the final count of
// notifications belongs to the accepted ones alone.
TEST_F(Accounts, PuttingAnAccountChecksItFirst)
{
    GitWorkspace &store = withAccounts();
    const QString incomplete = u"Enter a label and a valid author name and email."_s;
    struct Case {
        const char *name;
        AccountProfile profile;
        QString sentence;
    };
    // Starts from a valid author and spoils one field through the given function. The id stays
    // "account-1", also for the unsigned profile that is stored further down.
    const auto author = [](auto change) {
        AccountProfile profile = gitAuthor(u"account-1"_s);
        change(profile);
        return profile;
    };
    // The label is checked for every provider, the author name and e-mail only for Git authors.
    // Blanks count as empty: a signing key of " " is refused like the x509 case, where no key is
    // set at all.
    const QList<Case> cases = {
        {"blank label", author([](AccountProfile &p) { p.label = u" \t"_s; }), incomplete},
        {"blank label of a provider", AccountProfile{.id = u"x"_s, .label = u" "_s, .provider = AccountProvider::gitlab},
         incomplete},
        {"blank author", author([](AccountProfile &p) { p.authorName = u"  "_s; }), incomplete},
        {"author with an angle bracket", author([](AccountProfile &p) { p.authorName = u"Me <me>"_s; }), incomplete},
        {"author with a line feed", author([](AccountProfile &p) { p.authorName = u"Me\nAgain"_s; }), incomplete},
        {"author with a carriage return", author([](AccountProfile &p) { p.authorName = u"Me\r"_s; }), incomplete},
        {"no e-mail", author([](AccountProfile &p) { p.authorEmail = QString(); }), incomplete},
        {"e-mail with a blank", author([](AccountProfile &p) { p.authorEmail = u"me @example.org"_s; }), incomplete},
        {"e-mail with a line feed", author([](AccountProfile &p) { p.authorEmail = u"me@example.org\n"_s; }), incomplete},
        {"signing key missing", author([](AccountProfile &p) { p.signing = u"ssh"_s; p.signingKey = u" "_s; }),
         u"Enter the signing key."_s},
        {"certificate missing", author([](AccountProfile &p) { p.signing = u"x509"_s; }), u"Enter the signing key."_s},
    };
    for (const Case &refused : cases) {
        SCOPED_TRACE(refused.name);
        EXPECT_EQ(test::messageOf<FormatError>([&] { test::runTask(store.putAccount(refused.profile, u"default"_s)); }),
                  refused.sentence);
        EXPECT_FALSE(store.writing()) << "refused before anything is queued";
    }
    // The profile is valid here and only the workspace is missing. That is a StateError, while bad
    // input is a FormatError, so a caller can tell the two apart by type.
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.putAccount(gitAuthor(u"a"_s), u"gone"_s)); }),
              u"Workspace no longer exists."_s);
    EXPECT_EQ(notified, 0);

    // Other providers need only a label; "none" and the empty signing need no key.
    const QString id = store.newAccountId();
    EXPECT_TRUE(id.startsWith(u"account-"_s));
    // The first id has not been stored yet, so the second call must differ without finding it
    // among the accounts.
    EXPECT_NE(store.newAccountId(), id);
    AccountProfile lab{.id = id, .label = u" Lab "_s, .provider = AccountProvider::gitlab};
    test::runTask(store.putAccount(lab, u"work"_s));
    // Blanks around the label matter to the check only. The whole profile is compared, so trimming
    // " Lab " on the way in would fail here.
    EXPECT_EQ(*store.accounts().find(id), lab) << "stored as given";
    EXPECT_EQ(store.profile(u"work"_s).accountIds, (QStringList{u"hub"_s, id}));
    // The trailing underscore is needed because "unsigned" is a keyword.
    AccountProfile unsigned_ = author([](AccountProfile &p) { p.signing = u"none"_s; });
    test::runTask(store.putAccount(unsigned_, u"work"_s));

    // Putting a known id replaces the record in place and links it once.
    AccountProfile renamed = hubAccount(u"hub"_s);
    renamed.label = u"Renamed"_s;
    test::runTask(store.putAccount(renamed, u"work"_s));
    EXPECT_EQ(store.accounts().indexOf(u"hub"_s), 1);
    EXPECT_EQ(store.accounts().find(u"hub"_s)->label, u"Renamed"_s);
    EXPECT_EQ(store.profile(u"work"_s).accountIds.count(u"hub"_s), 1);
    // The file keeps the accounts in the same order as the store, so the replaced record must be
    // at index 1 there too.
    EXPECT_EQ(stored()["accounts"][1]["label"], "Renamed");
    // Three puts succeeded (the GitLab account, the unsigned author and the renamed hub), with one
    // notification each; the refused ones add nothing.
    EXPECT_EQ(notified, 3);
}

TEST_F(Accounts, LinkingUnlinkingAndDeletingRefuseWithTheirSentences)
{
    GitWorkspace &store = withAccounts();
    // Raw bytes are kept instead of the parsed document, so a rewritten file shows up even where
    // it would parse to the same settings.
    const QByteArray before = bytes();
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.linkAccount(u"gone"_s, u"hub"_s)); }),
              u"Workspace no longer exists."_s);
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.linkAccount(u"work"_s, u"gone"_s)); }),
              u"Account no longer exists."_s);
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.unlinkAccount(u"gone"_s, u"hub"_s)); }),
              u"Workspace no longer exists."_s);
    // "author" exists but is linked only to "default", while "gone" in the next check does not
    // exist at all. Unlinking gives the same sentence for both.
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.unlinkAccount(u"work"_s, u"author"_s)); }),
              u"Account is no longer linked to this workspace."_s);
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.unlinkAccount(u"work"_s, u"gone"_s)); }),
              u"Account is no longer linked to this workspace."_s);
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.deleteAccount(u"gone"_s)); }),
              u"Account profile no longer exists."_s);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);

    test::runTask(store.linkAccount(u"work"_s, u"author"_s));
    test::runTask(store.linkAccount(u"work"_s, u"author"_s));
    // The new link goes after the existing one, and the second call adds no duplicate.
    EXPECT_EQ(store.profile(u"work"_s).accountIds, (QStringList{u"hub"_s, u"author"_s}));
    EXPECT_EQ(notified, 2) << "linking a linked account still writes and notifies";
}

// Gives "hub" choices in both workspaces at both levels, then unlinks it from one, so that
// clearing too much and clearing too little both show.
TEST_F(Accounts, UnlinkingClearsTheChoicesOfThatWorkspaceOnly)
{
    GitWorkspace &store = withAccounts();
    test::runTask(store.setCommitIdentity(u"default"_s, u"author"_s));
    test::runTask(store.setCommitIdentity(u"default"_s, u"author"_s, u"p2"_s));
    test::runTask(store.setTransportAccount(u"default"_s, u"hub"_s));
    test::runTask(store.setTransportAccount(u"default"_s, u"hub"_s, u"p1"_s));
    test::runTask(store.setCiAccount(u"default"_s, u"p1"_s, u"hub"_s));
    test::runTask(store.setTransportAccount(u"work"_s, u"hub"_s));
    test::runTask(store.setCiAccount(u"work"_s, u"p1"_s, u"hub"_s));
    // "hub" is linked to two workspaces, is the default transport of both and is chosen by one
    // membership in each, hence 2, 2, 2. The membership p1 of "default" names it twice, for
    // transport and for CI, but counts once; otherwise a 3 would appear. "author" has one link,
    // one workspace default and one membership, p2.
    EXPECT_EQ(store.accountUsage(u"hub"_s), (AccountUsage{2, 2, 2}));
    EXPECT_EQ(store.accountUsage(u"author"_s), (AccountUsage{1, 1, 1}));
    EXPECT_EQ(store.accountUsage(u"spare"_s), (AccountUsage{0, 0, 0}));

    test::runTask(store.unlinkAccount(u"default"_s, u"hub"_s));
    const WorkspaceProfile &personal = store.profile(u"default"_s);
    EXPECT_EQ(personal.accountIds, (QStringList{u"author"_s, u"codex"_s}));
    EXPECT_EQ(personal.transportId, std::nullopt);
    EXPECT_EQ(personal.projects[0].transportId, std::nullopt);
    EXPECT_EQ(personal.projects[0].ciAccountId, std::nullopt);
    // Clearing goes by account id, so the choice of another account in the same workspace stays.
    EXPECT_EQ(personal.identityId, u"author"_s);
    EXPECT_EQ(store.profile(u"work"_s).transportId, u"hub"_s);
    EXPECT_EQ(store.profile(u"work"_s).projects[0].ciAccountId, u"hub"_s);
    // What remains is the link, the default transport and the p1 membership of "work".
    EXPECT_EQ(store.accountUsage(u"hub"_s), (AccountUsage{1, 1, 1}));
    EXPECT_TRUE(store.accounts().contains(u"hub"_s)) << "the profile stays";
    // The clearing has to reach the file as well, or the choice would come back at the next load.
    EXPECT_EQ(stored()["workspaces"][0]["transportId"], nullptr);
}

// Deleting touches two stores, the settings file and the saved tokens. The test pins the order:
// settings first, token last, so a failed write loses neither.
TEST_F(Accounts, DeletingClearsEveryChoiceAndThenTheToken)
{
    GitWorkspace &store = withAccounts();
    test::runTask(store.setTransportAccount(u"work"_s, u"hub"_s));
    test::runTask(store.setCiAccount(u"default"_s, u"p2"_s, u"hub"_s));
    test::runTask(store.ciCredentials().write(u"hub"_s, u"token-1"_s));

    // A failed write keeps the account and its token.
    {
        // The guard must end with this block, since the deletion further down has to write to the
        // same folder. It is the store's folder that is locked, and the settings file lies
        // directly in it.
        test::ReadOnlyFolder guard(folder);
        EXPECT_THROW(test::runTask(store.deleteAccount(u"hub"_s)), FileSystemError);
    }
    EXPECT_TRUE(store.accounts().contains(u"hub"_s));
    // Nothing was cleared in memory either: two links, the default transport of "work" and the CI
    // choice of p2 in "default" give 2, 1, 1.
    EXPECT_EQ(store.accountUsage(u"hub"_s), (AccountUsage{2, 1, 1}));
    EXPECT_EQ(test::runTask(store.ciCredentials().accessToken(u"hub"_s)), u"token-1"_s);

    // The token goes once the edit is written and applied.
    bool goneWhenTheTokenWent = false;
    // Connected only after "token-1" was written, so that write cannot set the flag. The slot
    // looks at the accounts at the moment the credentials change, and the flag becomes true only
    // if the account has already gone by then.
    QObject::connect(&store.ciCredentials(), &CiCredentials::changed,
                     [&] { goneWhenTheTokenWent = !store.accounts().contains(u"hub"_s); });
    test::runTask(store.deleteAccount(u"hub"_s));
    EXPECT_TRUE(goneWhenTheTokenWent);
    EXPECT_FALSE(store.accounts().contains(u"hub"_s));
    EXPECT_EQ(store.accountUsage(u"hub"_s), (AccountUsage{0, 0, 0}));
    EXPECT_EQ(store.profile(u"work"_s).transportId, std::nullopt);
    EXPECT_EQ(store.profile(u"default"_s).projects[1].ciAccountId, std::nullopt);
    EXPECT_EQ(test::runTask(store.ciCredentials().accessToken(u"hub"_s)), std::nullopt);
    // Four accounts were seeded and one is deleted.
    EXPECT_EQ(stored()["accounts"].size(), 3u);

    // Every provider's token goes, a Git author's too.
    test::runTask(store.ciCredentials().write(u"spare"_s, u"token-2"_s));
    // This account is linked to no workspace, so removing its token must not depend on finding a
    // link.
    test::runTask(store.deleteAccount(u"spare"_s));
    EXPECT_EQ(test::runTask(store.ciCredentials().accessToken(u"spare"_s)), std::nullopt);
}

TEST_F(Accounts, ChoicesAreCheckedAndStored)
{
    GitWorkspace &store = withAccounts();
    const QString noAuthor = u"Choose a Git author linked to this workspace."_s;
    const QString noTransport = u"Choose a linked GitHub or GitLab profile with an SSH key or token transport."_s;
    const QString noProvider = u"Choose an available provider account."_s;
    const QString notLinked = u"Project is no longer linked to this workspace."_s;
    const QString gone = u"Workspace no longer exists."_s;
    // The change is held as a function because a QCoro task starts as soon as it is created. Tasks
    // in the list would all run while the list is being built, outside the trace and the error
    // check of their own case.
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> change;
        QString sentence;
    };
    // A [=] lambda that used the reference would try to copy the store itself, and a QObject
    // cannot be copied. Copying a pointer is enough.
    GitWorkspace *s = &store;
    // Each case breaks one condition. The unlisted-project cases for identity and transport use
    // the reserved words "repository" and "installed", which need no account, so only p2 missing
    // from "work" can cause the refusal. "author" is linked to "default" but not to "work", which
    // shows that the link is checked per workspace.
    const QList<Case> cases = {
        {"identity of a missing workspace", [=] { return s->setCommitIdentity(u"gone"_s, u"author"_s); }, gone},
        {"identity of a provider account", [=] { return s->setCommitIdentity(u"default"_s, u"hub"_s); }, noAuthor},
        {"identity not linked", [=] { return s->setCommitIdentity(u"default"_s, u"spare"_s); }, noAuthor},
        {"identity not linked here", [=] { return s->setCommitIdentity(u"work"_s, u"author"_s, u"p1"_s); }, noAuthor},
        {"identity unknown", [=] { return s->setCommitIdentity(u"default"_s, u"nobody"_s); }, noAuthor},
        {"identity of an unlisted project",
         [=] { return s->setCommitIdentity(u"work"_s, u"repository"_s, u"p2"_s); }, notLinked},
        {"transport of a missing workspace", [=] { return s->setTransportAccount(u"gone"_s, std::nullopt); }, gone},
        {"transport of a Git author", [=] { return s->setTransportAccount(u"default"_s, u"author"_s); }, noTransport},
        {"transport of Codex", [=] { return s->setTransportAccount(u"default"_s, u"codex"_s); }, noTransport},
        {"transport of an unlisted project",
         [=] { return s->setTransportAccount(u"work"_s, u"installed"_s, u"p2"_s); }, notLinked},
        {"CI of a missing workspace", [=] { return s->setCiAccount(u"gone"_s, u"p1"_s, u"hub"_s); }, gone},
        {"CI of an unlisted project", [=] { return s->setCiAccount(u"work"_s, u"p2"_s, u"hub"_s); }, notLinked},
        {"CI of a Git author", [=] { return s->setCiAccount(u"work"_s, u"p1"_s, u"author"_s); }, noProvider},
        {"CI of an unknown account", [=] { return s->setCiAccount(u"work"_s, u"p1"_s, u"nobody"_s); }, noProvider},
    };
    const QByteArray before = bytes();
    for (const Case &refused : cases) {
        SCOPED_TRACE(refused.name);
        EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(refused.change()); }), refused.sentence);
    }
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);

    // The workspace default stores the reserved words as nothing; a membership keeps them.
    test::runTask(store.setCommitIdentity(u"default"_s, u"author"_s));
    EXPECT_EQ(store.profile(u"default"_s).identityId, u"author"_s);
    // An author was chosen just before, so the reserved word is seen to clear a value. On a
    // membership the word has to be kept, because there it overrides the workspace default, while
    // no choice means following that default.
    test::runTask(store.setCommitIdentity(u"default"_s, u"repository"_s));
    EXPECT_EQ(store.profile(u"default"_s).identityId, std::nullopt);
    test::runTask(store.setCommitIdentity(u"default"_s, u"repository"_s, u"p1"_s));
    EXPECT_EQ(store.profile(u"default"_s).projects[0].identityId, u"repository"_s);
    test::runTask(store.setTransportAccount(u"default"_s, u"installed"_s));
    EXPECT_EQ(store.profile(u"default"_s).transportId, std::nullopt);
    test::runTask(store.setTransportAccount(u"default"_s, u"installed"_s, u"p2"_s));
    EXPECT_EQ(store.profile(u"default"_s).projects[1].transportId, u"installed"_s);
    // Passing nothing removes the membership's own choice, which differs from "installed": p2
    // follows the workspace default again.
    test::runTask(store.setTransportAccount(u"default"_s, std::nullopt, u"p2"_s));
    EXPECT_EQ(store.profile(u"default"_s).projects[1].transportId, std::nullopt);
    EXPECT_EQ(stored()["workspaces"][0]["projects"][0]["identityId"], "repository");

    // A CI account gets linked when chosen.
    AccountProfile lab = hubAccount(u"lab"_s, AccountProvider::gitlab);
    test::runTask(store.putAccount(lab, u"default"_s));
    // "lab" was put into "default" only, so its link to "work" can come from this call alone.
    // Identity and transport choices are stricter and refuse an account that is not linked.
    test::runTask(store.setCiAccount(u"work"_s, u"p1"_s, u"lab"_s));
    EXPECT_EQ(store.profile(u"work"_s).accountIds, (QStringList{u"hub"_s, u"lab"_s}));
    EXPECT_EQ(store.profile(u"work"_s).projects[0].ciAccountId, u"lab"_s);
}

// Covers the lookup of a commit author for a path: the membership's choice decides if there is
// one, then the workspace default, then nothing, which leaves the author to the repository's
// settings.
TEST_F(Accounts, CommitIdentityFollowsMembershipThenWorkspace)
{
    GitWorkspace &store = withAccounts();
    test::runTask(store.putAccount(gitAuthor(u"other"_s, u"Other"_s), u"default"_s));
    // Reduces the account to its id, so that a case can be compared with a plain value, and no
    // account stays distinct from an account with an empty id.
    const auto identity = [&](const QString &workspaceId, const QString &path) -> std::optional<QString> {
        const std::optional<AccountProfile> account = store.commitIdentity(workspaceId, path);
        return account ? std::optional(account->id) : std::nullopt;
    };
    EXPECT_EQ(identity(u"default"_s, u"/src/one"_s), std::nullopt) << "no choice: the repository's settings";

    test::runTask(store.setCommitIdentity(u"default"_s, u"author"_s));
    test::runTask(store.setCommitIdentity(u"default"_s, u"repository"_s, u"p1"_s));
    test::runTask(store.setCommitIdentity(u"default"_s, u"other"_s, u"p2"_s));
    struct Case {
        QString workspaceId;
        QString path;
        std::optional<QString> expected;
    };
    // For "/src/two" the path leads to p2, its membership in "default" names "other", and the
    // default "author" is not consulted. "missing" falls back to "default", the last workspace,
    // and so gives the same answer.
    const QList<Case> cases = {
        {u"default"_s, u"/src/one"_s, std::nullopt},           // "repository" beats the default
        {u"default"_s, u"/src/two"_s, u"other"_s},             // by the project's path
        {u"default"_s, u"/src/two-here"_s, u"other"_s},        // by the membership's path
        {u"default"_s, u"/unknown"_s, u"author"_s},            // no project: the default
        {u"work"_s, u"/src/one"_s, std::nullopt},              // another workspace has no default
        {u"missing"_s, u"/src/two"_s, u"other"_s},             // an unknown workspace falls back to the last one
    };
    for (const Case &c : cases)
        EXPECT_EQ(identity(c.workspaceId, c.path), c.expected) << c.workspaceId.toStdString() << c.path.toStdString();

    // Unlinking the author clears the default; nothing resolves to it any more.
    test::runTask(store.unlinkAccount(u"default"_s, u"author"_s));
    EXPECT_EQ(identity(u"default"_s, u"/unknown"_s), std::nullopt);
    // Only the choices of "author" were cleared; p2 still names "other".
    EXPECT_EQ(identity(u"default"_s, u"/src/two"_s), u"other"_s);

    // A choice whose account is linked nowhere, or whose provider changed, gives nothing.
    Json document = stored();
    // The store refuses to make such choices, so they are put into the file directly. "spare" is a
    // Git author without a link to "default".
    document["workspaces"][0]["identityId"] = "spare";
    // "hub" is linked to "default" but is a provider account, so it fails on the other condition.
    document["workspaces"][0]["projects"][1]["identityId"] = "hub";
    storeDocument(document);
    // loaded() replaces the store that the fixture owns, so the earlier reference "store" is
    // dangling from here on and only "edited" may be used.
    GitWorkspace &edited = loaded();
    EXPECT_EQ(edited.commitIdentity(u"default"_s, u"/unknown"_s), std::nullopt);
    EXPECT_EQ(edited.commitIdentity(u"default"_s, u"/src/two"_s), std::nullopt);
}

TEST_F(Accounts, TransportAccountFollowsMembershipThenWorkspace)
{
    GitWorkspace &store = withAccounts();
    // Has no SSH key: the token flag alone makes it eligible, and no token needs to be saved for
    // it to be chosen or looked up.
    AccountProfile token{.id = u"token"_s, .label = u"Token"_s, .provider = AccountProvider::gitlab, .httpsToken = true};
    test::runTask(store.putAccount(token, u"default"_s));
    const auto transport = [&](const QString &workspaceId, const QString &path) -> std::optional<QString> {
        const std::optional<AccountProfile> account = store.transportAccount(workspaceId, path);
        return account ? std::optional(account->id) : std::nullopt;
    };
    EXPECT_EQ(transport(u"default"_s, u"/src/one"_s), std::nullopt);
    test::runTask(store.setTransportAccount(u"default"_s, u"hub"_s));
    test::runTask(store.setTransportAccount(u"default"_s, u"installed"_s, u"p1"_s));
    test::runTask(store.setTransportAccount(u"default"_s, u"token"_s, u"p2"_s));
    EXPECT_EQ(transport(u"default"_s, u"/src/one"_s), std::nullopt) << "installed beats the default";
    EXPECT_EQ(transport(u"default"_s, u"/src/two"_s), u"token"_s);
    EXPECT_EQ(transport(u"default"_s, u"/elsewhere"_s), u"hub"_s);
    // "hub" is linked to "work", but a link is not a choice; without one the installed credentials
    // are used.
    EXPECT_EQ(transport(u"work"_s, u"/src/one"_s), std::nullopt);

    // An account that loses its SSH key and token flag is no transport: installed credentials.
    AccountProfile bare = hubAccount(u"hub"_s);
    bare.sshKeyPath = QString();
    test::runTask(store.putAccount(bare, u"default"_s));
    EXPECT_EQ(transport(u"default"_s, u"/elsewhere"_s), std::nullopt);
    EXPECT_EQ(store.profile(u"default"_s).transportId, u"hub"_s) << "the choice itself stays";
    test::runTask(store.deleteAccount(u"token"_s));
    // Deleting "token" cleared the choice of p2, so the lookup moves on to the default "hub",
    // which no longer has a key and gives nothing either.
    EXPECT_EQ(transport(u"default"_s, u"/src/two"_s), std::nullopt);
}

TEST(AccountTransport, KeyPathIsTrimmedAndTakesTheHomeFolder)
{
    struct Case {
        QString given;
        std::optional<QString> home;
        std::optional<QString> expected;
    };
    // The home folder is passed in, so these cases do not depend on the environment. Blanks go
    // first, then a leading "~/" is replaced: "  ~/.ssh/id \t" becomes "~/.ssh/id" and then
    // "/home/me/.ssh/id". "~user" is left alone, and a blank path gives no value instead of an
    // empty one.
    const QList<Case> cases = {
        {u"~/.ssh/id_ed25519"_s, u"/home/me"_s, u"/home/me/.ssh/id_ed25519"_s},
        {u"  ~/.ssh/id \t"_s, u"/home/me"_s, u"/home/me/.ssh/id"_s},
        {u"~/.ssh/id"_s, std::nullopt, u"~/.ssh/id"_s},  // no home folder known: kept as given
        {u"~user/.ssh/id"_s, u"/home/me"_s, u"~user/.ssh/id"_s},
        {u"/keys/id"_s, u"/home/me"_s, u"/keys/id"_s},
        {u"   "_s, u"/home/me"_s, std::nullopt},
        {QString(), u"/home/me"_s, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GitWorkspace::transportKeyPath(c.given, c.home), c.expected) << c.given.toStdString();
}

TEST(AccountTransport, HomeFolderIsHomeThenUserProfile)
{
    // The environment belongs to the whole process, and a later test resolves a key path through
    // HOME, so the old values are kept and put back at the end. The checks in between are EXPECT,
    // which continue after a failure, so the restoring lines are still reached.
    const QByteArray home = qgetenv("HOME");
    // qgetenv returns an empty array for an unset variable as well as for an empty one, so being
    // set has to be remembered separately.
    const bool hadProfile = qEnvironmentVariableIsSet("USERPROFILE");
    const QByteArray profile = qgetenv("USERPROFILE");
    qputenv("HOME", "/home/me");
    qputenv("USERPROFILE", "C:\\Users\\me");
    EXPECT_EQ(GitWorkspace::homeFolder(), u"/home/me"_s);
    qunsetenv("HOME");
    EXPECT_EQ(GitWorkspace::homeFolder(), u"C:\\Users\\me"_s);
    qunsetenv("USERPROFILE");
    EXPECT_EQ(GitWorkspace::homeFolder(), std::nullopt);
    qputenv("HOME", home);
    if (hadProfile)
        qputenv("USERPROFILE", profile);
}

TEST(AccountTransport, UserNameIsTheLoginElseTheProvidersTokenName)
{
    // The login is empty at first, so the provider decides; once a login is set it wins over the
    // provider's name.
    AccountProfile account = hubAccount(u"hub"_s, AccountProvider::gitlab);
    EXPECT_EQ(GitWorkspace::transportUserName(account), u"oauth2"_s);
    account.provider = AccountProvider::github;
    EXPECT_EQ(GitWorkspace::transportUserName(account), u"x-access-token"_s);
    account.login = u"me"_s;
    EXPECT_EQ(GitWorkspace::transportUserName(account), u"me"_s);
}

TEST_F(Accounts, TransportTokenIsTheSavedCiToken)
{
    GitWorkspace &store = withAccounts();
    AccountProfile token{.id = u"token"_s, .label = u"Lab work"_s, .provider = AccountProvider::gitlab,
                         .httpsToken = true};
    // This profile is never put into the store. The token is looked up by the id of the profile
    // passed in, and its label only serves the sentence.
    EXPECT_EQ(test::messageOf<GitFailure>([&] { test::runTask(store.transportToken(token)); }),
              u"Lab work has no saved token. Connect it in Pipelines or turn off its HTTPS token transport."_s);
    test::runTask(store.ciCredentials().write(u"token"_s, u"glpat-secret"_s));
    EXPECT_EQ(test::runTask(store.transportToken(token)), u"glpat-secret"_s);
}

TEST_F(Accounts, TransportForBuildsTheAccountsTransport)
{
    GitWorkspace &store = withAccounts();
    // Has both a key path and the token flag, so the transport must carry both. The blanks around
    // the path test that it is trimmed on this way too.
    AccountProfile lab{.id = u"lab"_s, .label = u"Lab"_s, .host = u"git.example.org"_s,
                       .provider = AccountProvider::gitlab, .sshKeyPath = u" /keys/lab "_s, .httpsToken = true};
    test::runTask(store.putAccount(lab, u"default"_s));
    test::runTask(store.setTransportAccount(u"default"_s, u"lab"_s, u"p2"_s));
    test::runTask(store.setTransportAccount(u"default"_s, u"hub"_s));

    EXPECT_EQ(test::runTask(store.transportFor(u"work"_s, u"/work/one"_s)), std::nullopt) << "installed credentials";
    // "lab" has an SSH key as well, but a missing token is still an error; the transport does not
    // quietly fall back to the key.
    EXPECT_EQ(test::messageOf<GitFailure>([&] { test::runTask(store.transportFor(u"default"_s, u"/src/two"_s)); }),
              u"Lab has no saved token. Connect it in Pipelines or turn off its HTTPS token transport."_s);

    test::runTask(store.ciCredentials().write(u"lab"_s, u"glpat-secret"_s));
    const std::optional<GitTransport> token = test::runTask(store.transportFor(u"default"_s, u"/src/two"_s));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->label, u"Lab"_s);
    EXPECT_EQ(token->sshKeyPath, u"/keys/lab"_s);
    EXPECT_EQ(token->host, u"git.example.org"_s);
    // No login is set, so the name is the one for GitLab tokens.
    EXPECT_EQ(token->username, u"oauth2"_s);
    EXPECT_EQ(token->token, u"glpat-secret"_s);

    // An SSH-only account gives no host, user name or token.
    const std::optional<GitTransport> key = test::runTask(store.transportFor(u"default"_s, u"/src/one"_s));
    // p1 has no choice of its own, so this is the workspace default "hub". ASSERT stops the test
    // here, as reading an empty optional below would be undefined.
    ASSERT_TRUE(key);
    EXPECT_EQ(key->label, u"Hub hub"_s);
    // The expected path is computed, because the home folder depends on the machine that runs the
    // test.
    EXPECT_EQ(key->sshKeyPath, GitWorkspace::transportKeyPath(u"~/.ssh/hub"_s, GitWorkspace::homeFolder()));
    EXPECT_EQ(key->host, std::nullopt);
    EXPECT_EQ(key->username, std::nullopt);
    EXPECT_EQ(key->token, std::nullopt);
}

TEST_F(Accounts, ContentTransportIsInstalledAndUsesTheFirstListingWorkspace)
{
    GitWorkspace &store = withAccounts();
    // Creating the store was enough to register the lookup with the Git service; the test never
    // sets it.
    ASSERT_TRUE(service.contentTransport());
    test::runTask(store.setTransportAccount(u"work"_s, u"hub"_s));
    const auto through = [&](const QString &path) {
        GitRepository repository;
        repository.path = path;
        // Kept in a local variable until the task has finished: a coroutine made from a lambda
        // reads its captures from the function object, which must therefore outlive it.
        const GitService::ContentTransport find = *service.contentTransport();
        return test::runTask(find(repository));
    };
    // p1 is listed first by "default", which has no transport, although "work" has one.
    EXPECT_EQ(through(u"/src/one"_s), std::nullopt);
    // The path is the one p1 has in "work", but it only serves to find the project. The first
    // workspace that lists p1 then decides, and that is "default".
    EXPECT_EQ(through(u"/work/one"_s), std::nullopt);
    // This leaves "work" as the only workspace that lists p1, so its transport now applies.
    test::runTask(store.unlinkProject(u"default"_s, u"p1"_s));
    ASSERT_TRUE(through(u"/src/one"_s));
    EXPECT_EQ(through(u"/src/one"_s)->label, u"Hub hub"_s);
    // A repository of no project takes the fallback workspace.
    EXPECT_EQ(through(u"/nowhere"_s), std::nullopt);
    // Selecting a workspace makes it the fallback, so the same unlisted path now gets the
    // transport of "work".
    test::runTask(store.selectWorkspace(u"work"_s));
    EXPECT_EQ(through(u"/nowhere"_s)->label, u"Hub hub"_s);

    // A second store leaves the first one's in place; the owner takes its own away when it goes.
    GitWorkspace second(&service, &core.backups(), file);
    // Ends the store behind the reference "store". The service is left without a lookup although
    // "second" still lives, which shows that "second" neither replaced the first one nor takes
    // over afterwards.
    workspace.reset();
    EXPECT_FALSE(service.contentTransport());
}
