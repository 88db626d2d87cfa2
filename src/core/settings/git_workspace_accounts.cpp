// The settings store's account profiles and the choices that use them: commit identity, Git
// transport and CI account per workspace and per membership, and their resolution for a worktree.

#include "core/settings/git_workspace.h"

#include "core/git/git_failure.h"
#include "core/platform/text.h"
#include "core/settings/workspace_edit_support.h"

using namespace Qt::StringLiterals;

namespace quorl {

using namespace workspace_edit;

namespace {

// These two words are stored in place of an account id. On a membership they are an explicit
// refusal of an account that also overrides the workspace default; at workspace level
// setCommitIdentity and setTransportAccount store them as an empty choice instead.
const QString repositoryChoice = u"repository"_s;
const QString installedChoice = u"installed"_s;

// Used by setCiAccount to turn down plain git profiles, which hold a commit author rather than a
// provider login.
bool isProviderAccount(const AccountProfile &account)
{
    return account.provider == AccountProvider::github || account.provider == AccountProvider::gitlab;
}

// Clears every choice of the workspace and its memberships that names the account.
void clearChoicesOf(WorkspaceProfile &workspace, const QString &accountId)
{
    // An empty choice compares unequal to an id, so only choices holding this very id are reset. A
    // reset membership follows the workspace default again: with workspace identity "a" and member
    // identity "b", clearing "b" makes the member commit as "a".
    const auto clear = [&](std::optional<QString> &choice) {
        if (choice == accountId)
            choice.reset();
    };
    clear(workspace.identityId);
    clear(workspace.transportId);
    for (WorkspaceProject &member : workspace.projects) {
        clear(member.identityId);
        clear(member.ciAccountId);
        clear(member.transportId);
    }
}

// The reference points into the workspace passed in, so use it before that workspace's project
// list changes. Inside an account edit the throw comes on the copies first, before anything is
// written.
WorkspaceProject &requireMembership(WorkspaceProfile &workspace, const QString &projectId)
{
    WorkspaceProject *member = workspace.membershipOf(projectId);
    if (!member)
        throw StateError(projectNotLinked());
    return *member;
}

}  // namespace

// ---- account edits ----

QCoro::Task<> GitWorkspace::_editAccounts(AccountEdit edit)
{
    // The job holds a QPointer instead of a bare this, so requireOwner can check that the store
    // still exists before self is dereferenced. The edit is passed on by value, which lets the
    // coroutine keep its own copy after the lambda is gone.
    QCoro::Task<> queued =
        _queuePreferences([self = QPointer<GitWorkspace>(this), edit = std::move(edit)]() -> QCoro::Task<> {
            requireOwner(self);
            return self->_runAccountEdit(edit);
        });
    co_await queued;
}

// As a catalog edit: on copies first, written, then again on the live maps.
QCoro::Task<> GitWorkspace::_runAccountEdit(AccountEdit edit)
{
    // Taken before the first suspension, because this must not be touched after the write until
    // requireOwner has checked it.
    QPointer<GitWorkspace> self(this);
    OrderedMap<WorkspaceProfile> workspaces = _workspaces;
    OrderedMap<AccountProfile> accounts = _accounts;
    // This first run doubles as validation: an edit that throws here has changed only the copies,
    // so the stored document and the live maps stay as they were.
    edit(workspaces, accounts);
    Json document = preferencesDocument();
    document["workspaces"] = recordsJson(workspaces);
    document["accounts"] = recordsJson(accounts);
    co_await _writePreferences(std::move(document));
    requireOwner(self);
    // The edit runs a second time, on the live maps, so it must depend only on its arguments and
    // captured values. Assigning the copies instead would drop whatever else changed in the live
    // maps during the write.
    edit(_workspaces, _accounts);
    Q_EMIT changed();
}

// putAccount stores a profile under the id it carries, so a new profile needs this id before it is
// saved.
QString GitWorkspace::newAccountId() { return _id(u"account"_s); }

// Validation comes before the edit is queued, so a rejected profile reaches neither the copies nor
// the document. Profiles sit in one map shared by the workspaces, which hold only their ids.
QCoro::Task<> GitWorkspace::putAccount(AccountProfile profile, QString workspaceId)
{
    // Asks for one at sign with text on both sides and no blanks or angle brackets. "a@b" passes
    // without a dot, while "a@b@c" and "a b@c" fail.
    static const QRegularExpression email = anchoredPattern(u"[^\\s<>@]+@[^\\s<>@]+"_s,
                                                            QRegularExpression::UseUnicodePropertiesOption);
    // Git records an author as a name followed by the email in angle brackets on a single line, so
    // a bracket or line break in the name would corrupt that line.
    static const QRegularExpression unsafeName(u"[<>\\r\\n]"_s);
    const QString incomplete = u"Enter a label and a valid author name and email."_s;
    if (profile.label.trimmed().isEmpty())
        throw FormatError(incomplete);
    // Only git profiles supply a commit author, so provider profiles pass with just a label.
    if (profile.provider == AccountProvider::git) {
        if (profile.authorName.trimmed().isEmpty() || !matchesWhole(email, profile.authorEmail)
            || unsafeName.match(profile.authorName).hasMatch())
            throw FormatError(incomplete);
        // A key is demanded for these three formats alone; with another signing value the key may
        // stay blank.
        const bool keyed = profile.signing == u"ssh"_s || profile.signing == u"openpgp"_s || profile.signing == u"x509"_s;
        if (keyed && profile.signingKey.trimmed().isEmpty())
            throw FormatError(u"Enter the signing key."_s);
    }
    QCoro::Task<> edit = _editAccounts(
        [profile, workspaceId](OrderedMap<WorkspaceProfile> &workspaces, OrderedMap<AccountProfile> &accounts) {
            WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
            accounts.insert(profile.id, profile);
            // Saving an account that is already linked keeps its place in the list and adds no
            // duplicate id.
            if (!workspace.accountIds.contains(profile.id))
                workspace.accountIds.append(profile.id);
        });
    co_await edit;
}

QCoro::Task<> GitWorkspace::linkAccount(QString workspaceId, QString accountId)
{
    QCoro::Task<> edit = _editAccounts(
        [workspaceId, accountId](OrderedMap<WorkspaceProfile> &workspaces, OrderedMap<AccountProfile> &accounts) {
            WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
            // Checked inside the edit rather than before queueing, since the account may be
            // deleted while this edit waits.
            if (!accounts.contains(accountId))
                throw StateError(u"Account no longer exists."_s);
            if (!workspace.accountIds.contains(accountId))
                workspace.accountIds.append(accountId);
        });
    co_await edit;
}

QCoro::Task<> GitWorkspace::unlinkAccount(QString workspaceId, QString accountId)
{
    QCoro::Task<> edit = _editAccounts(
        [workspaceId, accountId](OrderedMap<WorkspaceProfile> &workspaces, OrderedMap<AccountProfile> &accounts) {
            WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
            // Both conditions throw rather than pass silently, so unlinking twice reports an error
            // the second time.
            if (!accounts.contains(accountId) || !workspace.accountIds.contains(accountId))
                throw StateError(u"Account is no longer linked to this workspace."_s);
            workspace.accountIds.removeAll(accountId);
            // The link and the choices go in the same edit, so this workspace is not left choosing
            // an account it no longer lists. The profile, its token and other workspaces' links
            // stay.
            clearChoicesOf(workspace, accountId);
        });
    co_await edit;
}

QCoro::Task<> GitWorkspace::deleteAccount(QString accountId)
{
    QPointer<GitWorkspace> self(this);
    QCoro::Task<> edit =
        _editAccounts([accountId](OrderedMap<WorkspaceProfile> &workspaces, OrderedMap<AccountProfile> &accounts) {
            if (!accounts.remove(accountId))
                throw StateError(u"Account profile no longer exists."_s);
            // Unlike unlinkAccount this goes through every workspace, because the profile itself
            // disappears and each may link or choose it.
            for (auto &[id, workspace] : workspaces) {
                workspace.accountIds.removeAll(accountId);
                clearChoicesOf(workspace, accountId);
            }
        });
    // A failed edit throws here, before the token is touched, so an account that is still recorded
    // keeps its token.
    co_await edit;
    requireOwner(self);
    // Only once no record names the account does its token go.
    QCoro::Task<> removal = _ciCredentials->remove(accountId);
    co_await removal;
}

AccountUsage GitWorkspace::accountUsage(const QString &accountId) const
{
    AccountUsage usage;
    for (const auto &[id, workspace] : _workspaces) {
        if (workspace.accountIds.contains(accountId))
            ++usage.workspaces;
        // Each default counts separately, while a membership counts once however many of its
        // choices match. An account that is both identity and transport default, and fills all
        // three choices of one membership, gives defaults 2 and memberships 1.
        usage.defaults += int(workspace.identityId == accountId) + int(workspace.transportId == accountId);
        for (const WorkspaceProject &member : workspace.projects) {
            if (member.identityId == accountId || member.ciAccountId == accountId || member.transportId == accountId)
                ++usage.memberships;
        }
    }
    return usage;
}

// ---- choices ----

QCoro::Task<> GitWorkspace::setCommitIdentity(QString workspaceId, std::optional<QString> choice,
                                              std::optional<QString> projectId)
{
    QCoro::Task<> edit = _editAccounts([workspaceId, choice, projectId](OrderedMap<WorkspaceProfile> &workspaces,
                                                                        OrderedMap<AccountProfile> &accounts) {
        WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
        // An empty choice and "repository" name no account and skip the checks. Anything else must
        // be linked to this workspace, still exist and be a git profile.
        if (choice && *choice != repositoryChoice) {
            const AccountProfile *account = accounts.find(*choice);
            if (!workspace.accountIds.contains(*choice) || !account || account->provider != AccountProvider::git)
                throw StateError(u"Choose a Git author linked to this workspace."_s);
        }
        if (!projectId) {
            // There is nothing above the workspace default to override, so "repository" and no
            // choice mean the same here and both are stored as empty.
            workspace.identityId = choice == repositoryChoice ? std::nullopt : choice;
            return;
        }
        // A membership keeps the two apart. With workspace identity "a", an empty member choice
        // resolves to "a", while "repository" makes commitIdentity return nothing.
        requireMembership(workspace, *projectId).identityId = choice;
    });
    co_await edit;
}

QCoro::Task<> GitWorkspace::setTransportAccount(QString workspaceId, std::optional<QString> choice,
                                                std::optional<QString> projectId)
{
    QCoro::Task<> edit = _editAccounts([workspaceId, choice, projectId](OrderedMap<WorkspaceProfile> &workspaces,
                                                                        OrderedMap<AccountProfile> &accounts) {
        WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
        if (choice && *choice != installedChoice) {
            const AccountProfile *account = accounts.find(*choice);
            // The provider is not compared here; hasTransport decides whether the profile can
            // serve as a transport.
            if (!workspace.accountIds.contains(*choice) || !account || !account->hasTransport())
                throw StateError(u"Choose a linked GitHub or GitLab profile with an SSH key or token transport."_s);
        }
        if (!projectId) {
            workspace.transportId = choice == installedChoice ? std::nullopt : choice;
            return;
        }
        // As with identities, "installed" is kept on a membership so that it can switch off the
        // workspace's transport, while an empty choice inherits it.
        requireMembership(workspace, *projectId).transportId = choice;
    });
    co_await edit;
}

QCoro::Task<> GitWorkspace::setCiAccount(QString workspaceId, QString projectId, QString accountId)
{
    QCoro::Task<> edit = _editAccounts([workspaceId, projectId, accountId](OrderedMap<WorkspaceProfile> &workspaces,
                                                                           OrderedMap<AccountProfile> &accounts) {
        WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
        // Looked up before the account is linked, so a project outside the workspace throws with
        // nothing changed.
        WorkspaceProject &member = requireMembership(workspace, projectId);
        const AccountProfile *account = accounts.find(accountId);
        if (!account || !isProviderAccount(*account))
            throw StateError(u"Choose an available provider account."_s);
        // Where the other setters refuse an unlinked account, this one links it, which keeps the
        // choice among the workspace's accounts.
        if (!workspace.accountIds.contains(accountId))
            workspace.accountIds.append(accountId);
        member.ciAccountId = accountId;
    });
    co_await edit;
}

// ---- resolution ----

namespace {

// The membership's choice when it holds one, else the workspace default.
std::optional<QString> choiceFor(const WorkspaceProfile &workspace, const std::optional<ProjectProfile> &project,
                                 std::optional<QString> WorkspaceProject::*memberChoice,
                                 const std::optional<QString> &fallback)
{
    if (project) {
        // "repository" and "installed" count as choices here, so they are returned and stop the
        // fallback; the callers then turn them into no account.
        if (const WorkspaceProject *member = workspace.membershipOf(project->id); member && member->*memberChoice)
            return member->*memberChoice;
    }
    // Reached when the path belongs to no project, the project is not in this workspace, or its
    // membership holds no choice.
    return fallback;
}

}  // namespace

std::optional<AccountProfile> GitWorkspace::commitIdentity(const QString &workspaceId, const QString &path) const
{
    const WorkspaceProfile &workspace = profile(workspaceId);
    const std::optional<QString> choice =
        choiceFor(workspace, projectForPath(path), &WorkspaceProject::identityId, workspace.identityId);
    // The setter's conditions are tested again on reading, because the profile or its link may
    // have changed since the choice was made. A stale choice gives no account rather than an
    // error.
    if (!choice || *choice == repositoryChoice || !workspace.accountIds.contains(*choice))
        return std::nullopt;
    const AccountProfile *account = _accounts.find(*choice);
    if (!account || account->provider != AccountProvider::git)
        return std::nullopt;
    return *account;
}

std::optional<AccountProfile> GitWorkspace::transportAccount(const QString &workspaceId, const QString &path) const
{
    const WorkspaceProfile &workspace = profile(workspaceId);
    const std::optional<QString> choice =
        choiceFor(workspace, projectForPath(path), &WorkspaceProject::transportId, workspace.transportId);
    if (!choice || *choice == installedChoice || !workspace.accountIds.contains(*choice))
        return std::nullopt;
    const AccountProfile *account = _accounts.find(*choice);
    // A profile can lose its key or token transport after being chosen; it then resolves to no
    // account.
    if (!account || !account->hasTransport())
        return std::nullopt;
    return *account;
}

// ---- transports ----

QCoro::Task<std::optional<GitTransport>> GitWorkspace::transportFor(QString workspaceId, QString path)
{
    // The profile is held as a copy, so the token lookup below can suspend without leaving a
    // pointer into the live map.
    const std::optional<AccountProfile> account = transportAccount(workspaceId, path);
    if (!account)
        co_return std::nullopt;
    GitTransport transport;
    transport.label = account->label;
    transport.sshKeyPath = transportKeyPath(account->sshKeyPath, homeFolder());
    // Key and token are independent, and a profile may supply both. Host and user name are filled
    // in only along with a token, and a missing token throws out of transportToken instead of
    // yielding a transport without one.
    if (account->httpsToken) {
        QCoro::Task<QString> lookup = transportToken(*account);
        const QString token = co_await lookup;
        transport.host = account->transportHost();
        transport.username = transportUserName(*account);
        transport.token = token;
    }
    co_return transport;
}

QCoro::Task<std::optional<GitTransport>> GitWorkspace::contentTransport(GitRepository repository)
{
    // No workspace is given here, so one is derived from the repository's path. The fallback stays
    // when the path matches no project or no workspace lists it.
    QString workspaceId = fallbackWorkspaceId();
    if (const std::optional<ProjectProfile> project = projectForPath(repository.path)) {
        for (const auto &[id, workspace] : _workspaces) {
            if (workspace.lists(project->id)) {
                workspaceId = id;
                // When several workspaces list the project, the first in map order decides the
                // transport.
                break;
            }
        }
    }
    QCoro::Task<std::optional<GitTransport>> lookup = transportFor(workspaceId, repository.path);
    co_return co_await lookup;
}

std::optional<QString> GitWorkspace::transportKeyPath(const QString &sshKeyPath, const std::optional<QString> &home)
{
    const QString path = sshKeyPath.trimmed();
    if (path.isEmpty())
        return std::nullopt;
    // Only a leading "~/" is expanded, and mid(1) keeps the slash: "~/.ssh/key" with home
    // "/home/u" becomes "/home/u/.ssh/key". Forms such as "~bob/key", or a missing home, leave the
    // trimmed path unchanged.
    if (path.startsWith(u"~/"_s) && home)
        return *home + path.mid(1);
    return path;
}

std::optional<QString> GitWorkspace::homeFolder()
{
    // HOME wins when both variables are set; USERPROFILE covers Windows, where HOME is often
    // absent.
    for (const char *name : {"HOME", "USERPROFILE"}) {
        if (qEnvironmentVariableIsSet(name))
            return qEnvironmentVariable(name);
    }
    return std::nullopt;
}

QString GitWorkspace::transportUserName(const AccountProfile &account)
{
    if (!account.login.isEmpty())
        return account.login;
    // Without a login, these are the user names GitLab and GitHub conventionally accept beside a
    // token over HTTPS.
    return account.provider == AccountProvider::gitlab ? u"oauth2"_s : u"x-access-token"_s;
}

// Takes the account by value so that its label is still valid for the error message after the
// lookup suspends.
QCoro::Task<QString> GitWorkspace::transportToken(AccountProfile account)
{
    QCoro::Task<std::optional<QString>> lookup = _ciCredentials->accessToken(account.id);
    const std::optional<QString> token = co_await lookup;
    if (!token)
        throw GitFailure(account.label
                         + u" has no saved token. Connect it in Pipelines or turn off its HTTPS token transport."_s);
    co_return *token;
}

}  // namespace quorl
