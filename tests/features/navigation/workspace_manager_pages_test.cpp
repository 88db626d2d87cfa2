// The manager's projects and accounts pages through their widgets, on a real settings store.

#include "features/navigation/presentation/workspace_accounts_page.h"
#include "features/navigation/presentation/workspace_projects_page.h"

#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"

#include "manager_page_host.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Gives both git folders as path/.git, so /src/alpha yields /src/alpha/.git twice. The fixture
// creates none of these folders on disk.
GitRepository repositoryAt(const QString &path) { return {path, path + u"/.git"_s, path + u"/.git"_s}; }

AccountProfile gitIdentity(const QString &id, const QString &label)
{
    AccountProfile account;
    account.id = id;
    account.label = label;
    account.authorName = label + u" Author"_s;
    account.authorEmail = id + u"@example.com"_s;
    return account;
}

// The label equals the id, so a select shows the id as its text. The key and the token decide
// whether the profile can carry Git transport: with neither of them it is not offered as one.
AccountProfile providerAccount(const QString &id, AccountProvider provider, const QString &sshKey = {},
                               bool token = false)
{
    AccountProfile account;
    account.id = id;
    account.label = id;
    account.provider = provider;
    account.sshKeyPath = sshKey;
    account.httpsToken = token;
    return account;
}

// A store with the workspaces "Work" (managed; project "alpha") and "Home" (project "beta"), and a
// project "gamma" that no workspace lists.
struct PagesFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the folder and the core services outlive the
    // store, which was given pointers into core and a file in dir.
    TempDir dir;
    CoreServices core;
    std::unique_ptr<GitWorkspace> store =
        std::make_unique<GitWorkspace>(&core.git(), &core.backups(), dir.file(u"settings.secure"_s));
    QString work, other;
    ProjectProfile alpha, beta, gamma;
    std::unique_ptr<ManagerPageHost> host;

    PagesFixture()
    {
        // Loading comes before the first change, as the workspaces below are added to what was
        // loaded.
        runTask(store->load());
        work = runTask(store->createWorkspace(u"Work"_s, 0xFF66BFA3)).id;
        other = runTask(store->createWorkspace(u"Home"_s, 0xFFD9A45C)).id;
        alpha = store->attachRepository(repositoryAt(u"/src/alpha"_s), work);
        beta = store->attachRepository(repositoryAt(u"/src/beta"_s), other);
        // A project enters the catalog through a workspace, so gamma is attached to "Home" first
        // and unlinked from it below.
        gamma = store->attachRepository(repositoryAt(u"/src/gamma"_s), other);
        // attachRepository returns the profile directly and not a task, so this save is the step
        // that is waited for before gamma is unlinked.
        runTask(store->save());
        // Removes only the membership: gamma stays in the catalog, which gives the projects page
        // an entry without any workspace.
        runTask(store->unlinkProject(other, gamma.id));
        host = std::make_unique<ManagerPageHost>(*store, work);
    }
    ~PagesFixture() override
    {
        // The host was built on a reference to the store, so it goes first and no page is left
        // while the store shuts down.
        host.reset();
        runTask(store->shutdown());
    }

    // Stores the account, links it to that one workspace and waits for both. Putting a profile
    // under other therefore gives one that the catalog has but the managed workspace does not
    // link.
    void put(const AccountProfile &account, const QString &workspaceId)
    {
        runTask(store->putAccount(account, workspaceId));
    }
    // Looked up on each call, so a test reads the state after an action and not a reference taken
    // before it. The workspace must still exist, as the result of find is dereferenced directly.
    const WorkspaceProfile &managed() const { return *store->workspaces().find(work); }
    // The project has to be a member, so a test that changes memberships asks lists() before it
    // calls this.
    const WorkspaceProject &membership(const QString &projectId) const { return *managed().membershipOf(projectId); }
    // Tests call this again after a change instead of keeping the pointer, because the page may
    // have built its rows anew by then.
    AppSelect<QString> *select(const QString &name) const { return host->find<AppSelect<QString>>(name); }
    // A missing row and a row without a description both give an empty string, so a match with
    // real text proves that the row and its label exist.
    QString description(const QString &row) const
    {
        auto *found = host->find<SettingsRow>(row);
        return found && found->descriptionLabel() ? found->descriptionLabel()->text() : QString();
    }
};

using ProjectsPage = PagesFixture;

TEST_F(ProjectsPage, ListsMembersThenTheCatalogsOtherProjects)
{
    auto *page = host->show<WorkspaceProjectsPage>();
    EXPECT_TRUE(host->find(u"member-"_s + alpha.id));
    EXPECT_EQ(description(u"member-"_s + alpha.id), u"/src/alpha"_s);
    EXPECT_TRUE(host->find(u"member-column-titles"_s)) << "wide, with members";
    EXPECT_FALSE(host->find(u"no-projects"_s));
    // A project of another workspace, and one that no workspace lists any more.
    EXPECT_TRUE(host->find(u"other-"_s + beta.id));
    EXPECT_TRUE(host->find(u"other-"_s + gamma.id));
    EXPECT_FALSE(host->find(u"other-"_s + alpha.id));

    // A refresh with nothing changed makes nothing again.
    const int builds = page->buildCount();
    page->refresh();
    EXPECT_EQ(page->buildCount(), builds);

    // With every catalog project a member the other group goes.
    runTask(store->linkProject(work, beta.id));
    runTask(store->linkProject(work, gamma.id));
    // No refresh() is called after the two links: the page has to follow the store by itself. The
    // managed workspace now lists alpha, beta and gamma, which is the whole catalog.
    EXPECT_FALSE(host->find(u"others-group"_s));
}

TEST_F(ProjectsPage, AnEmptyWorkspaceShowsTheDisabledRowAndNoColumnTitles)
{
    // Unlinked before the page is shown, so the page is built empty from the start. alpha remains
    // in the catalog and therefore appears among the other projects.
    runTask(store->unlinkProject(work, alpha.id));
    host->show<WorkspaceProjectsPage>();
    auto *empty = host->find<SettingsRow>(u"no-projects"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->titleLabel()->text(), u"No projects yet"_s);
    EXPECT_FALSE(host->find(u"member-column-titles"_s));
    EXPECT_TRUE(host->find(u"other-"_s + alpha.id));
}

TEST_F(ProjectsPage, LinkingAddsAMembershipAndUnlinkingAsksFirst)
{
    host->show<WorkspaceProjectsPage>();
    host->click(u"link-project-"_s + beta.id);
    ASSERT_TRUE(host->settle());
    EXPECT_TRUE(managed().lists(beta.id));
    // The path comes from the catalog's project, since the click carries only the id of beta.
    EXPECT_EQ(membership(beta.id).path, u"/src/beta"_s);
    EXPECT_TRUE(host->find(u"member-"_s + beta.id));
    EXPECT_FALSE(host->find(u"other-"_s + beta.id));

    // The first pass cancels and the second confirms, both on the same row, so the cancelled pass
    // must leave alpha linked for the second to find its button.
    for (const bool confirm : {false, true}) {
        host->click(u"unlink-project-"_s + alpha.id);
        QDialog *asked = host->shownDialog(u"confirm-action-dialog"_s);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->windowTitle(), u"Remove alpha from Work?"_s);
        asked->findChild<QPushButton *>(confirm ? u"confirm-unlink-project"_s : u"confirm-cancel"_s)->click();
        // Linking beta was run 1. A cancel starts no action and the count stays 1; the confirmed
        // removal makes it 2.
        ASSERT_TRUE(waitUntil([&] { return host->runs == (confirm ? 2 : 1); })) << confirm;
        ASSERT_TRUE(host->settle());
        EXPECT_EQ(managed().lists(alpha.id), !confirm);
    }
    EXPECT_TRUE(host->find(u"other-"_s + alpha.id));
    EXPECT_TRUE(store->projects().contains(alpha.id)) << "the project stays in the catalog";
}

TEST_F(ProjectsPage, TheSelectsOfferTheLinkedAccountsThatFit)
{
    put(gitIdentity(u"jane"_s, u"Jane"_s), work);
    // Without an SSH key or a token this profile has nothing to authenticate Git with, so it must
    // be absent from the transport list.
    put(providerAccount(u"hub-bare"_s, AccountProvider::github), work);
    put(providerAccount(u"hub-ssh"_s, AccountProvider::github, u"/keys/id"_s), work);
    put(gitIdentity(u"elsewhere"_s, u"Elsewhere"_s), other);
    host->show<WorkspaceProjectsPage>();

    auto *identity = select(u"identity-"_s + alpha.id);
    auto *transport = select(u"transport-"_s + alpha.id);
    ASSERT_TRUE(identity && transport);
    // The first two keys are fixed and the linked profiles follow. "elsewhere" is missing because
    // only the other workspace links it, and the two hub profiles because they are provider
    // accounts and not commit authors.
    EXPECT_EQ(identity->rowKeys(), (QStringList{u"inherit"_s, u"repository"_s, u"jane"_s}));
    EXPECT_EQ(transport->rowKeys(), (QStringList{u"inherit"_s, u"installed"_s, u"hub-ssh"_s}));
    EXPECT_EQ(identity->displayText(), u"Workspace default"_s);
    EXPECT_EQ(identity->accessibleName(), u"Commit author for this project"_s);
    EXPECT_EQ(transport->accessibleName(), u"Git transport for this project"_s);

    host->choose(u"identity-"_s + alpha.id, u"jane"_s);
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(membership(alpha.id).identityId, u"jane"_s);
    EXPECT_EQ(select(u"identity-"_s + alpha.id)->displayText(), u"Jane"_s);
    host->choose(u"transport-"_s + alpha.id, u"installed"_s);
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(membership(alpha.id).transportId, u"installed"_s) << "an explicit choice for a project";
    host->choose(u"identity-"_s + alpha.id, u"inherit"_s);
    ASSERT_TRUE(host->settle());
    // Inheriting is stored as no value, so the project follows the workspace default again.
    // "installed" above is stored as a value, because it has to win over whatever default the
    // workspace has.
    EXPECT_EQ(membership(alpha.id).identityId, std::nullopt);
    EXPECT_EQ(host->error, std::nullopt);
}

TEST_F(ProjectsPage, BusyDisablesEveryControlThatStartsAnAction)
{
    host->show<WorkspaceProjectsPage>();
    // Holds the action open until complete() is called, so the busy state can be examined without
    // depending on timing.
    Completer<void> release;
    host->run([future = release.future()]() -> QCoro::Task<> {
        // Captures live in the lambda object, which may be gone once the coroutine has suspended.
        // The copy lives in the coroutine's own frame and stays valid across the co_await.
        Future<void> held = future;
        co_await held;
    });
    // Nothing is waited for after run(), so the controls must already be disabled when it returns
    // with its action suspended.
    for (const QString &name : {u"add-repository"_s, u"link-project-"_s + beta.id, u"unlink-project-"_s + alpha.id})
        EXPECT_FALSE(host->find(name)->isEnabled()) << name.toStdString();
    EXPECT_FALSE(select(u"identity-"_s + alpha.id)->isEnabled());
    release.complete();
    ASSERT_TRUE(host->settle());
    EXPECT_TRUE(host->find(u"link-project-"_s + beta.id)->isEnabled());
    // The page only asks its host to open a repository; the host counts the request and no dialog
    // is involved.
    host->click(u"add-repository"_s);
    EXPECT_EQ(host->openRequests, 1);
}

TEST_F(ProjectsPage, NarrowPutsTheLabelledSelectsUnderTheRow)
{
    auto *page = host->show<WorkspaceProjectsPage>(false);
    EXPECT_FALSE(host->find(u"member-column-titles"_s));
    auto *identity = select(u"identity-"_s + alpha.id);
    ASSERT_TRUE(identity);
    // Narrow, there are no column titles, so each select sits in a field that carries its title.
    // The parent widget's type tells the two layouts apart.
    auto *field = qobject_cast<LabeledField *>(identity->parentWidget());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->label()->text(), u"Commit author"_s);
    page->setWide(true);
    // The select is fetched again, because the change of layout gives it another parent.
    EXPECT_FALSE(qobject_cast<LabeledField *>(select(u"identity-"_s + alpha.id)->parentWidget()));
}

TEST_F(ProjectsPage, TheWorkspaceDefaultOptionNamesWhatItResolvesTo)
{
    put(gitIdentity(u"jane"_s, u"Jane"_s), work);
    put(providerAccount(u"hub-ssh"_s, AccountProvider::github, u"/keys/id"_s), work);
    host->show<WorkspaceProjectsPage>();
    // Row 0 is the "inherit" option, and its description names the outcome of inheriting. value(0)
    // gives an empty string when there are no rows, so that case fails the comparison instead of
    // reading past the end.
    const auto inherited = [&](const QString &kind) {
        return select(kind + u'-' + alpha.id)->rowDescriptions().value(0);
    };
    EXPECT_EQ(inherited(u"identity"_s), u"Repository Git settings"_s);
    EXPECT_EQ(inherited(u"transport"_s), u"Installed Git credentials"_s);
    EXPECT_EQ(select(u"transport-"_s + alpha.id)->rowDescriptions().value(1),
              u"Git credential helpers and the SSH agent"_s);
    // Row 2 is the first linked profile, after "inherit" and "installed".
    EXPECT_EQ(select(u"transport-"_s + alpha.id)->rowDescriptions().value(2), u"SSH key /keys/id"_s);
    runTask(store->setCommitIdentity(work, u"jane"_s));
    runTask(store->setTransportAccount(work, u"hub-ssh"_s));
    // The lambda looks the select up again, so this reads the description after the defaults
    // changed: Jane replaces the repository's settings and hub-ssh the installed credentials.
    EXPECT_EQ(inherited(u"identity"_s), u"Jane"_s);
    EXPECT_EQ(inherited(u"transport"_s), u"hub-ssh"_s);
}

using AccountsPage = PagesFixture;

TEST_F(AccountsPage, AnEmptyCatalogShowsTheDisabledRow)
{
    host->show<WorkspaceAccountsPage>();
    auto *empty = host->find<SettingsRow>(u"no-accounts"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->titleLabel()->text(), u"No account profiles yet"_s);
    // The workspace default has no "inherit" row, unlike a project's select, as it is itself what
    // the projects inherit. With no profiles only the fixed key is left.
    EXPECT_EQ(select(u"identity-default"_s)->rowKeys(), QStringList{u"repository"_s});
    EXPECT_EQ(select(u"identity-default"_s)->displayText(), u"Repository Git settings"_s);
    EXPECT_EQ(select(u"transport-default"_s)->displayText(), u"Installed Git credentials"_s);
    EXPECT_EQ(select(u"identity-default"_s)->accessibleName(), u"Default commit author"_s);
}

TEST(AccountNotes, SayWhatEachProfileIsFor)
{
    AccountProfile verified = providerAccount(u"hub"_s, AccountProvider::github, u"~/.ssh/work"_s);
    verified.login = u"jane"_s;
    // The verified id decides the second line of the note: with it the account reads as verified
    // previously, while the GitLab profile below has none and is told to connect.
    verified.verifiedUserId = u"42"_s;
    // Given a key and a token on purpose: the expected note has no Git transport line, so both
    // must be left out for this provider.
    AccountProfile codex = providerAccount(u"codex"_s, AccountProvider::codex, u"/ignored"_s, true);
    codex.login = u"jane@example.com"_s;
    AccountProfile signedIdentity = gitIdentity(u"jane"_s, u"Jane"_s);
    signedIdentity.signing = u"ssh"_s;
    signedIdentity.signingKey = u"~/.ssh/id.pub"_s;
    const struct {
        AccountProfile profile;
        QString note;
    } cases[] = {
        {signedIdentity, u"Jane Author <jane@example.com> · signed with SSH key ~/.ssh/id.pub"_s},
        {verified,
         u"GitHub · jane\nCI account verified previously · access checked when opening Pipelines\nGit transport · SSH key ~/.ssh/work"_s},
        {providerAccount(u"lab"_s, AccountProvider::gitlab, {}, true),
         u"GitLab\nProfile only · connect GitLab in Pipelines\nGit transport · HTTPS token for gitlab.com"_s},
        {codex, u"Codex · jane@example.com\nProfile only · sign in using the provider app"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(accountNote(c.profile), c.note) << c.profile.id.toStdString();
}

TEST_F(AccountsPage, TheSwitchLinksAndUnlinkingClearsTheDefaultItWas)
{
    put(gitIdentity(u"jane"_s, u"Jane"_s), work);
    put(gitIdentity(u"sam"_s, u"Sam"_s), other);
    // jane has to be linked before it can be the default, which put() did above. Unlinking it
    // later therefore has both a link and a default to clear.
    runTask(store->setCommitIdentity(work, u"jane"_s));
    host->show<WorkspaceAccountsPage>();
    // sam is linked only to the other workspace and still has a row: the page lists the whole
    // catalog, and the switch tells whether this workspace uses the profile.
    EXPECT_EQ(description(u"account-sam"_s), u"Sam Author <sam@example.com>"_s);
    auto *sam = host->find<AppSwitch>(u"link-account-sam"_s);
    ASSERT_TRUE(sam);
    EXPECT_FALSE(sam->value());
    EXPECT_EQ(sam->accessibleName(), u"Use Sam in this workspace"_s);
    EXPECT_EQ(select(u"identity-default"_s)->displayText(), u"Jane"_s);

    sam->click();
    ASSERT_TRUE(host->settle());
    EXPECT_TRUE(managed().accountIds.contains(u"sam"_s));
    EXPECT_TRUE(host->find<AppSwitch>(u"link-account-sam"_s)->value());

    host->find<AppSwitch>(u"link-account-jane"_s)->click();
    ASSERT_TRUE(host->settle());
    EXPECT_FALSE(managed().accountIds.contains(u"jane"_s));
    // The default goes together with the link. Otherwise the workspace would keep naming a profile
    // that its own select no longer offers.
    EXPECT_EQ(managed().identityId, std::nullopt);
    EXPECT_EQ(select(u"identity-default"_s)->displayText(), u"Repository Git settings"_s);
    EXPECT_EQ(host->error, std::nullopt);
}

TEST_F(AccountsPage, TheDefaultsAreChosenHere)
{
    put(gitIdentity(u"jane"_s, u"Jane"_s), work);
    put(providerAccount(u"lab"_s, AccountProvider::gitlab, {}, true), work);
    // Shown narrow, so choosing the defaults is exercised in that layout too.
    host->show<WorkspaceAccountsPage>(false);
    host->choose(u"identity-default"_s, u"jane"_s);
    ASSERT_TRUE(host->settle());
    host->choose(u"transport-default"_s, u"lab"_s);
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(managed().identityId, u"jane"_s);
    EXPECT_EQ(managed().transportId, u"lab"_s);
    host->choose(u"identity-default"_s, u"repository"_s);
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(managed().identityId, std::nullopt) << "the repository's settings are stored as none";
}

TEST_F(AccountsPage, SavingAnEditedProfileLinksItHere)
{
    put(gitIdentity(u"sam"_s, u"Sam"_s), other);
    host->show<WorkspaceAccountsPage>();
    host->click(u"edit-account-sam"_s);
    QDialog *dialog = host->shownDialog(u"account-dialog"_s);
    ASSERT_TRUE(dialog);
    auto *label = dialog->findChild<QLineEdit *>(u"account-label"_s);
    EXPECT_EQ(label->text(), u"Sam"_s);
    label->setText(u"Sam at work"_s);
    dialog->findChild<QPushButton *>(u"account-save"_s)->click();
    // The action starts only once the dialog has been answered. Waiting for the run first keeps
    // settle() from finding a host that is still idle because nothing has begun.
    ASSERT_TRUE(waitUntil([&] { return host->runs == 1; }));
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(store->accounts().find(u"sam"_s)->label, u"Sam at work"_s);
    // Only the label was typed anew, so a field that was left alone has to come back from the
    // dialog unchanged.
    EXPECT_EQ(store->accounts().find(u"sam"_s)->authorEmail, u"sam@example.com"_s);
    EXPECT_TRUE(managed().accountIds.contains(u"sam"_s));
    // Saving here adds a link for the managed workspace and keeps the one that the other workspace
    // had.
    EXPECT_TRUE(store->workspaces().find(other)->accountIds.contains(u"sam"_s));
    EXPECT_TRUE(host->find<AppSwitch>(u"link-account-sam"_s)->value());

    // Running the same action again, as Retry does, stores the same profile without a dialog.
    host->run(host->lastAction);
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(host->error, std::nullopt);
    // The profile kept its id, so storing it again replaces the entry and the catalog still holds
    // one.
    EXPECT_EQ(store->accounts().size(), 1);
}

// A profile that two workspaces link, the default of one and the choice of two projects: the
// confirmation names the counts, and confirming unsets it everywhere.
TEST_F(AccountsPage, DeletingNamesTheUsesFirstAndUnsetsThemEverywhere)
{
    put(gitIdentity(u"jane"_s, u"Jane"_s), work);
    runTask(store->linkAccount(other, u"jane"_s));
    runTask(store->setCommitIdentity(other, u"jane"_s));
    host->show<WorkspaceAccountsPage>();

    const struct {
        bool withProjects;
        QString counts;
    } steps[] = {{false, u"Linked to 2 workspaces; default in 1 place; chosen for 0 projects."_s},
                 {true, u"Linked to 2 workspaces; default in 1 place; chosen for 2 projects."_s}};
    for (const auto &step : steps) {
        if (step.withProjects) {
            // With a project id the same call sets that membership's choice and not the workspace
            // default. The default therefore stays at 1 place while the projects go from 0 to 2.
            runTask(store->setCommitIdentity(work, u"jane"_s, alpha.id));
            runTask(store->setCommitIdentity(other, u"jane"_s, beta.id));
        }
        host->click(u"delete-account-jane"_s);
        QDialog *asked = host->shownDialog(u"confirm-action-dialog"_s);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->windowTitle(), u"Delete Jane everywhere?"_s);
        const QString message = asked->findChild<QLabel *>(u"confirm-message"_s)->text();
        // Paragraphs are separated by an empty line, and section 0 is the first of them, the one
        // with the counts.
        EXPECT_EQ(message.section(u"\n\n"_s, 0, 0), step.counts);
        EXPECT_FALSE(message.contains(u"saved token"_s)) << "a Git identity has none";
        asked->findChild<QPushButton *>(step.withProjects ? u"confirm-delete-account"_s : u"confirm-cancel"_s)->click();
        // The first dialog must be gone before the next pass looks for one, as both have the same
        // object name.
        ASSERT_TRUE(waitUntil([&] { return !asked->isVisible(); }));
    }
    // Only the confirmed pass starts an action; the cancelled one adds nothing to the count.
    ASSERT_TRUE(waitUntil([&] { return host->runs == 1; }));
    ASSERT_TRUE(host->settle());
    EXPECT_FALSE(store->accounts().contains(u"jane"_s));
    for (const auto &[id, workspace] : store->workspaces()) {
        EXPECT_FALSE(workspace.accountIds.contains(u"jane"_s));
        EXPECT_EQ(workspace.identityId, std::nullopt);
        for (const WorkspaceProject &member : workspace.projects)
            EXPECT_EQ(member.identityId, std::nullopt) << member.projectId.toStdString();
    }
    EXPECT_TRUE(host->find(u"no-accounts"_s));
    EXPECT_EQ(store->accountUsage(u"jane"_s), AccountUsage{});
}

TEST(AccountDeletion, NamesTheTokenOnlyForProviderProfiles)
{
    const QString message =
        accountDeletionMessage(providerAccount(u"hub"_s, AccountProvider::github), AccountUsage{1, 0, 1});
    EXPECT_EQ(message,
              u"Linked to 1 workspace; default in 0 places; chosen for 1 project.\n\nThose choices fall back "
              u"to the workspace default, repository Git settings or installed Git credentials.\n\nIts saved "
              u"token is deleted from quorl.\n\nRepositories, commits and provider accounts are not changed."_s);
}

}  // namespace
