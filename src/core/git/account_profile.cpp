/*
 * Turns account profiles into display text and to and from JSON. Two name tables drive the
 * providers: one holds the stored names, read in both directions, the other the names shown to
 * people. The detail methods build their text from the fields on every call, and the transport
 * methods give an answer only for GitHub and GitLab accounts, except transportHost, which falls
 * back to a public host for the rest.
 */
#include "core/git/account_profile.h"

#include "core/state/enum_names.h"
#include "core/state/errors.h"
#include "core/storage/settings_json.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace sj = settings_json;

// ---- AccountProvider ----

const Named<AccountProvider> accountProviderNames[] = {
    {AccountProvider::git, u"git"_s},
    {AccountProvider::github, u"github"_s},
    {AccountProvider::gitlab, u"gitlab"_s},
    {AccountProvider::codex, u"codex"_s},
    {AccountProvider::claude, u"claude"_s},
};

// These names are what toJson writes and fromJson looks up, so changing one makes profiles already
// saved under it unreadable.
QString toName(AccountProvider provider) { return nameIn(accountProviderNames, provider, u"git"_s); }

std::optional<AccountProvider> accountProviderFromName(QStringView name) { return valueIn(accountProviderNames, name); }

const Named<AccountProvider> accountProviderDisplayNames[] = {
    {AccountProvider::git, u"Git identity"_s},
    {AccountProvider::github, u"GitHub"_s},
    {AccountProvider::gitlab, u"GitLab"_s},
    {AccountProvider::codex, u"Codex"_s},
    {AccountProvider::claude, u"Claude"_s},
};

QString displayNameOf(AccountProvider provider) { return nameIn(accountProviderDisplayNames, provider); }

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
    // An empty or unrecognized signing value gives no text, which detail() takes as nothing to
    // append; "none" is different and reads "not signed".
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
    // Empty parts are dropped before joining, so no separator is left dangling: a GitLab account
    // with login "ann" and no host reads "GitLab · ann".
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
    // The token itself is not held here, only the flag, so the text names the host it applies to.
    // With both ways set, the SSH key comes first.
    if (httpsToken)
        parts.append(u"HTTPS token for "_s + transportHost());
    return parts.join(u" · "_s);
}

bool AccountProfile::hasTransport() const
{
    // True in just the cases where transportDetail() is not empty; a change to one condition
    // belongs in the other too.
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
    // Stays optional, unlike the other texts, so that an absent id and an empty one remain
    // distinct in the profile.
    object["verifiedUserId"] = jsonOptional(verifiedUserId);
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
    // id, label and provider are read as required texts; the fields read through the optional
    // helpers fall back to empty or false when absent.
    account.id = sj::text(object, "id");
    account.label = sj::text(object, "label");
    const QString provider = sj::text(object, "provider");
    const std::optional<AccountProvider> known = accountProviderFromName(provider);
    // An unknown name is refused rather than mapped to git, which would turn a provider account
    // into a Git identity.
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
    // The text is taken as it stands, without a check against the known signing kinds.
    account.signing = sj::optionalText(object, "signing").value_or(QString());
    account.signingKey = sj::optionalText(object, "signingKey").value_or(QString());
    return account;
}

}  // namespace quorl
