#pragma once

// How one network command authenticates: through what the user has installed (no transport), or
// through an account's SSH key file and/or HTTPS token. transportInvocation() turns the choice into
// the extra environment and the leading Git arguments of the command.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quorl {

class GitService;

// Not an aggregate on purpose: GCC 12 destroys aggregate temporaries inside co_await twice.
struct GitTransport {
    GitTransport() {}

    QString label;                      // the account's label, for messages
    std::optional<QString> sshKeyPath;  // private key file, "~/" already expanded
    std::optional<QString> host;        // the one host that may receive the token
    std::optional<QString> username;    // given to Git with the token
    std::optional<QString> token;       // a secret: only ever in the command's environment

    // "SSH key <path>" and "HTTPS token for <host>", joined by " · "; empty when neither is set.
    QString description() const;

    bool operator==(const GitTransport &) const = default;
};

// The extra environment and the arguments that go in front of the Git subcommand.
struct GitTransportInvocation {
    GitTransportInvocation() {}

    QMap<QString, QString> environment;
    QStringList options;

    bool operator==(const GitTransportInvocation &) const = default;
};

// The prompt environment of service's prompts, then GIT_SSH_COMMAND for a key and, for a token,
// the token script with its variables and "-c credential.helper=" "-c credential.useHttpPath=false".
// Fails with a GitFailure for a missing key file, an invalid host or an unprepared token script.
QCoro::Task<GitTransportInvocation> transportInvocation(GitService &service, std::optional<GitTransport> transport);

// The path of the process's token script, prepared on first use in a private folder (mkdtemp,
// mode 700) and checked (owner, mode, content) before every later use; prepared again when the
// check fails. The folder is removed when the process ends.
QCoro::Task<QString> askpassHelper();

// The token script, byte for byte. It answers only when the host of the address in Git's question
// is exactly QUORL_ASKPASS_HOST: the user name for a "Username" question, else the token.
const QByteArray &askpassScript();

}  // namespace quorl
