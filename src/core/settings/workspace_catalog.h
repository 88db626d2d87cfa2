#pragma once

// The records of the catalog that the settings store keeps: workspaces, the projects they list,
// a project's membership in one workspace, and accounts. Plain records, changed in place by the
// catalog operations; each has a JSON form inside the settings file.

#include "core/storage/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quorl {

// A project's membership in one workspace: the worktree folder this workspace uses for it and the
// choices that override the workspace's defaults (none: the default applies).
struct WorkspaceProject {
    QString projectId{};
    QString path{};
    std::optional<QString> identityId{};
    std::optional<QString> ciAccountId{};
    std::optional<QString> transportId{};

    // {"projectId", "path", "identityId", "ciAccountId", "transportId"}
    Json toJson() const;
    // A member of the wrong JSON type throws FormatError naming the expected type.
    static WorkspaceProject fromJson(const Json &object);

    bool operator==(const WorkspaceProject &) const = default;
};

struct WorkspaceProfile {
    static constexpr quint32 defaultColor = 0xFF7292F5;

    QString id{};
    QString name{};
    quint32 color = defaultColor;  // ARGB
    QList<WorkspaceProject> projects{};
    QStringList accountIds{};
    std::optional<QString> identityId{};
    std::optional<QString> transportId{};

    // The first membership of the project, or none.
    const WorkspaceProject *membershipOf(const QString &projectId) const;
    WorkspaceProject *membershipOf(const QString &projectId);
    bool lists(const QString &projectId) const { return membershipOf(projectId) != nullptr; }

    // {"id", "name", "color", "projects", "accountIds", "identityId", "transportId"}
    Json toJson() const;
    static WorkspaceProfile fromJson(const Json &object);

    bool operator==(const WorkspaceProfile &) const = default;
};

// A repository known to the app, shared by all workspaces.
struct ProjectProfile {
    QString id{};
    QString name{};
    QString path{};       // the worktree folder the project was added with
    QString commonDir{};  // the repository's common Git folder; empty when not known

    // {"id", "name", "path", "commonDir"}
    Json toJson() const;
    static ProjectProfile fromJson(const Json &object);

    bool operator==(const ProjectProfile &) const = default;
};

enum class AccountProvider { git, github, gitlab, codex, claude };

QString toName(AccountProvider provider);
std::optional<AccountProvider> accountProviderFromName(QStringView name);
// "Git identity", "GitHub", "GitLab", "Codex", "Claude"
QString displayNameOf(AccountProvider provider);

// A Git identity or a provider account.
struct AccountProfile {
    // The hosts a transport uses when an account names none.
    static constexpr QStringView gitHubPublicHost = u"github.com";
    static constexpr QStringView gitLabPublicHost = u"gitlab.com";

    QString id{};
    QString label{};
    QString login{};
    QString host{};  // empty: the provider's public host
    QString authorName{};
    QString authorEmail{};
    std::optional<QString> verifiedUserId{};
    AccountProvider provider = AccountProvider::git;
    QString sshKeyPath{};
    bool httpsToken = false;  // the account's CI token is also the HTTPS Git transport
    QString signing{};          // "", "none", "ssh", "openpgp" or "x509"
    QString signingKey{};

    // Provider git: "Name <e-mail>" and " · " with the signing detail when there is one; other
    // providers: the display name, login and host that are not empty, joined by " · ".
    QString detail() const;
    // "not signed", "signed with SSH key …", "signed with OpenPGP key …", "signed with X.509
    // certificate …", or empty.
    QString signingDetail() const;
    // Empty for providers other than GitHub and GitLab, else "SSH key …" and "HTTPS token for …".
    QString transportDetail() const;
    // host, else the public host of GitLab for a GitLab account and of GitHub for any other.
    QString transportHost() const;
    // A GitHub or GitLab account with an SSH key path or the HTTPS token set.
    bool hasTransport() const;

    // {"id", "label", "provider", "login", "host", "authorName", "authorEmail", "verifiedUserId",
    //  "sshKeyPath", "httpsToken", "signing", "signingKey"}
    Json toJson() const;
    // A wrong JSON type throws FormatError; an unknown provider throws ArgumentError.
    static AccountProfile fromJson(const Json &object);

    bool operator==(const AccountProfile &) const = default;
};

// A saved link to an agent chat, kept for the sessions panel.
struct ChatLink {
    QString cwd;
    QString title;
    QString url;
    QString workspaceId;

    // {"cwd", "title", "url", "workspaceId"}
    Json toJson() const;

    bool operator==(const ChatLink &) const = default;
};

// How many places use an account, over all workspaces.
struct AccountUsage {
    int workspaces = 0;   // workspaces that link it
    int defaults = 0;     // workspace defaults naming it (identity and transport counted apart)
    int memberships = 0;  // memberships naming it in any of their three choices

    bool operator==(const AccountUsage &) const = default;
};

}  // namespace quorl
