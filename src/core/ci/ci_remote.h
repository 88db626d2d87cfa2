#pragma once

// Where a repository's CI lives: the provider's web host, the project's path on it and which
// provider it is, read from a Git remote address or from a typed host.

#include "core/ci/ci_model.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

// The providers' public hosts.
inline constexpr QStringView ciPublicGitHubHost = u"github.com";
inline constexpr QStringView ciPublicGitHubApiHost = u"api.github.com";
inline constexpr QStringView ciPublicGitLabHost = u"gitlab.com";

struct CiRemote {
    // "https://" + the host in lower case, and ":" + port for an https address with a port other
    // than 443; no path, no trailing "/".
    QString host;
    // The path with namespace, without leading "/" or final ".git" (group/subgroup/project).
    QString project;
    // github for the public GitHub host, gitlab for every other host.
    CiProvider provider = CiProvider::gitlab;

    // A remote address as `git remote get-url` prints it (URL or scp-style); none when it does not
    // name a project on an HTTPS-reachable host. Never fails.
    static std::optional<CiRemote> parse(QStringView text);
    // Two or more non-empty segments, none "." or "..", and no white space, "?", "#", "%", "\" or
    // control character.
    static bool validProject(QStringView text);
    // The canonical origin of a typed host ("gitlab.example.com", "https://Host:8443/"); throws
    // CiFailure "Enter an HTTPS provider host, for example github.com or gitlab.com." otherwise.
    static QString normalizeHost(QStringView text);

    bool operator==(const CiRemote &) const = default;
};

}  // namespace quorl
