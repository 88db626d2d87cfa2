#include "core/settings/workspace_catalog.h"

#include "core/state/errors.h"
#include "core/storage/settings_json.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace sj = settings_json;

namespace {

Json optionalJson(const std::optional<QString> &value) { return value ? Json(toStd(*value)) : Json(nullptr); }

}  // namespace

// ---- ChatLink ----

Json ChatLink::toJson() const
{
    Json object = Json::object();
    object["cwd"] = toStd(cwd);
    object["title"] = toStd(title);
    object["url"] = toStd(url);
    object["workspaceId"] = toStd(workspaceId);
    return object;
}

// ---- WorkspaceProject ----

Json WorkspaceProject::toJson() const
{
    Json object = Json::object();
    object["projectId"] = toStd(projectId);
    object["path"] = toStd(path);
    object["identityId"] = optionalJson(identityId);
    object["ciAccountId"] = optionalJson(ciAccountId);
    object["transportId"] = optionalJson(transportId);
    return object;
}

WorkspaceProject WorkspaceProject::fromJson(const Json &object)
{
    if (!object.is_object())
        sj::wrongType("projects", "an array of objects");
    WorkspaceProject project;
    project.projectId = sj::text(object, "projectId");
    project.path = sj::text(object, "path");
    project.identityId = sj::optionalText(object, "identityId");
    project.ciAccountId = sj::optionalText(object, "ciAccountId");
    project.transportId = sj::optionalText(object, "transportId");
    return project;
}

// ---- WorkspaceProfile ----

const WorkspaceProject *WorkspaceProfile::membershipOf(const QString &projectId) const
{
    for (const WorkspaceProject &project : projects) {
        if (project.projectId == projectId)
            return &project;
    }
    return nullptr;
}

WorkspaceProject *WorkspaceProfile::membershipOf(const QString &projectId)
{
    for (WorkspaceProject &project : projects) {
        if (project.projectId == projectId)
            return &project;
    }
    return nullptr;
}

Json WorkspaceProfile::toJson() const
{
    Json members = Json::array();
    for (const WorkspaceProject &project : projects)
        members.push_back(project.toJson());
    Json accounts = Json::array();
    for (const QString &accountId : accountIds)
        accounts.push_back(toStd(accountId));
    Json object = Json::object();
    object["id"] = toStd(id);
    object["name"] = toStd(name);
    object["color"] = color;
    object["projects"] = std::move(members);
    object["accountIds"] = std::move(accounts);
    object["identityId"] = optionalJson(identityId);
    object["transportId"] = optionalJson(transportId);
    return object;
}

WorkspaceProfile WorkspaceProfile::fromJson(const Json &object)
{
    if (!object.is_object())
        sj::wrongType("workspaces", "an array of objects");
    WorkspaceProfile workspace;
    workspace.id = sj::text(object, "id");
    workspace.name = sj::text(object, "name");
    const qint64 color = sj::integer(object, "color");
    if (color < 0 || color > 0xFFFFFFFFll)
        sj::wrongType("color", "a 32-bit ARGB integer");
    workspace.color = quint32(color);
    const Json &members = sj::array(object, "projects");
    workspace.projects.reserve(qsizetype(members.size()));
    for (const Json &member : members)
        workspace.projects.append(WorkspaceProject::fromJson(member));
    workspace.accountIds = sj::texts(sj::array(object, "accountIds"), "accountIds");
    workspace.identityId = sj::optionalText(object, "identityId");
    workspace.transportId = sj::optionalText(object, "transportId");
    return workspace;
}

// ---- ProjectProfile ----

Json ProjectProfile::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(id);
    object["name"] = toStd(name);
    object["path"] = toStd(path);
    object["commonDir"] = toStd(commonDir);
    return object;
}

ProjectProfile ProjectProfile::fromJson(const Json &object)
{
    if (!object.is_object())
        sj::wrongType("projects", "an array of objects");
    return ProjectProfile{sj::text(object, "id"), sj::text(object, "name"), sj::text(object, "path"),
                          sj::text(object, "commonDir")};
}

// ---- AccountProvider ----

QString toName(AccountProvider provider)
{
    switch (provider) {
    case AccountProvider::git:
        return u"git"_s;
    case AccountProvider::github:
        return u"github"_s;
    case AccountProvider::gitlab:
        return u"gitlab"_s;
    case AccountProvider::codex:
        return u"codex"_s;
    case AccountProvider::claude:
        return u"claude"_s;
    }
    return u"git"_s;
}

std::optional<AccountProvider> accountProviderFromName(QStringView name)
{
    for (AccountProvider provider : {AccountProvider::git, AccountProvider::github, AccountProvider::gitlab,
                                     AccountProvider::codex, AccountProvider::claude}) {
        if (name == toName(provider))
            return provider;
    }
    return std::nullopt;
}

QString displayNameOf(AccountProvider provider)
{
    switch (provider) {
    case AccountProvider::git:
        return u"Git identity"_s;
    case AccountProvider::github:
        return u"GitHub"_s;
    case AccountProvider::gitlab:
        return u"GitLab"_s;
    case AccountProvider::codex:
        return u"Codex"_s;
    case AccountProvider::claude:
        return u"Claude"_s;
    }
    return {};
}

// ---- AccountProfile ----

QString AccountProfile::signingDetail() const
{
    if (signing == u"none"_s)
        return u"not signed"_s;
    if (signing == u"ssh"_s)
        return u"signed with SSH key "_s + signingKey;
    if (signing == u"openpgp"_s)
        return u"signed with OpenPGP key "_s + signingKey;
    if (signing == u"x509"_s)
        return u"signed with X.509 certificate "_s + signingKey;
    return {};
}

QString AccountProfile::detail() const
{
    if (provider == AccountProvider::git) {
        QString text = authorName + u" <"_s + authorEmail + u'>';
        if (const QString signed_ = signingDetail(); !signed_.isEmpty())
            text += u" · "_s + signed_;
        return text;
    }
    QStringList parts;
    for (const QString &part : {displayNameOf(provider), login, host}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(u" · "_s);
}

QString AccountProfile::transportHost() const
{
    if (!host.isEmpty())
        return host;
    return provider == AccountProvider::gitlab ? gitLabPublicHost.toString() : gitHubPublicHost.toString();
}

QString AccountProfile::transportDetail() const
{
    if (provider != AccountProvider::github && provider != AccountProvider::gitlab)
        return {};
    QStringList parts;
    if (!sshKeyPath.isEmpty())
        parts.append(u"SSH key "_s + sshKeyPath);
    if (httpsToken)
        parts.append(u"HTTPS token for "_s + transportHost());
    return parts.join(u" · "_s);
}

bool AccountProfile::hasTransport() const
{
    return (provider == AccountProvider::github || provider == AccountProvider::gitlab)
           && (!sshKeyPath.isEmpty() || httpsToken);
}

Json AccountProfile::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(id);
    object["label"] = toStd(label);
    object["provider"] = toStd(toName(provider));
    object["login"] = toStd(login);
    object["host"] = toStd(host);
    object["authorName"] = toStd(authorName);
    object["authorEmail"] = toStd(authorEmail);
    object["verifiedUserId"] = optionalJson(verifiedUserId);
    object["sshKeyPath"] = toStd(sshKeyPath);
    object["httpsToken"] = httpsToken;
    object["signing"] = toStd(signing);
    object["signingKey"] = toStd(signingKey);
    return object;
}

AccountProfile AccountProfile::fromJson(const Json &object)
{
    if (!object.is_object())
        sj::wrongType("accounts", "an array of objects");
    AccountProfile account;
    account.id = sj::text(object, "id");
    account.label = sj::text(object, "label");
    const QString provider = sj::text(object, "provider");
    const std::optional<AccountProvider> known = accountProviderFromName(provider);
    if (!known)
        throw ArgumentError(u"Unknown account provider \""_s + provider + u"\"."_s, u"provider"_s, provider);
    account.provider = *known;
    account.login = sj::optionalText(object, "login").value_or(QString());
    account.host = sj::optionalText(object, "host").value_or(QString());
    account.authorName = sj::optionalText(object, "authorName").value_or(QString());
    account.authorEmail = sj::optionalText(object, "authorEmail").value_or(QString());
    account.verifiedUserId = sj::optionalText(object, "verifiedUserId");
    account.sshKeyPath = sj::optionalText(object, "sshKeyPath").value_or(QString());
    account.httpsToken = sj::optionalBool(object, "httpsToken").value_or(false);
    account.signing = sj::optionalText(object, "signing").value_or(QString());
    account.signingKey = sj::optionalText(object, "signingKey").value_or(QString());
    return account;
}

}  // namespace quorl
