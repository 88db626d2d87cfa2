#pragma once

// A Git identity or a provider account: the catalog keeps them, and the Git service signs and
// transports with them.

#include "core/storage/json.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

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

}  // namespace quorl
