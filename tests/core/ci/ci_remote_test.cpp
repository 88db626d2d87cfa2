#include "core/ci/ci_failure.h"
#include "core/ci/ci_remote.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

struct RemoteCase {
    const char *address;
    const char *host;  // none: the address names no project
    const char *project;
    CiProvider provider;
};

TEST(CiRemoteParse, EveryAddressFormOfBothProvidersAndSelfHostedHosts)
{
    const CiProvider hub = CiProvider::github;
    const CiProvider lab = CiProvider::gitlab;
    const RemoteCase cases[] = {
        // GitHub: scp-style, ssh, https, git and http addresses.
        {"git@github.com:owner/repo.git", "https://github.com", "owner/repo", hub},
        {"github.com:owner/repo", "https://github.com", "owner/repo", hub},
        {"ssh://git@github.com/owner/repo.git", "https://github.com", "owner/repo", hub},
        {"ssh://git@github.com:22/owner/repo.git", "https://github.com", "owner/repo", hub},
        {"https://github.com/owner/repo.git", "https://github.com", "owner/repo", hub},
        {"https://github.com/owner/repo", "https://github.com", "owner/repo", hub},
        {"https://user:token@github.com/owner/repo.git", "https://github.com", "owner/repo", hub},
        {"https://GitHub.COM/Owner/Repo.git", "https://github.com", "Owner/Repo", hub},
        {"HTTPS://github.com/owner/repo", "https://github.com", "owner/repo", hub},
        {"https://github.com:443/owner/repo.git", "https://github.com", "owner/repo", hub},
        {"git://github.com/owner/repo.git", "https://github.com", "owner/repo", hub},
        {"http://github.com/owner/repo.git", "https://github.com", "owner/repo", hub},
        {"  git@github.com:owner/repo.git\n", "https://github.com", "owner/repo", hub},
        {"https://github.com/owner/repo.GIT", "https://github.com", "owner/repo.GIT", hub},
        {"https://github.com/owner/repo.git.git", "https://github.com", "owner/repo.git", hub},
        // Any other GitHub host is taken for GitLab; the panel lets the user change it.
        {"git@github.example.com:owner/repo.git", "https://github.example.com", "owner/repo", lab},
        {"https://www.github.com/owner/repo", "https://www.github.com", "owner/repo", lab},
        // GitLab: groups and subgroups in every form.
        {"git@gitlab.com:group/project.git", "https://gitlab.com", "group/project", lab},
        {"git@gitlab.com:group/sub/deeper/project.git", "https://gitlab.com", "group/sub/deeper/project", lab},
        {"https://gitlab.com/group/sub/project.git", "https://gitlab.com", "group/sub/project", lab},
        {"https://oauth2:glpat-x@gitlab.com/group/project.git", "https://gitlab.com", "group/project", lab},
        {"ssh://git@gitlab.com/group/project.git", "https://gitlab.com", "group/project", lab},
        // Self-hosted hosts: ports of ssh, http and git are dropped; https keeps a port other than 443.
        {"ssh://git@git.example.com:2222/group/sub/project.git", "https://git.example.com", "group/sub/project", lab},
        {"https://git.example.com:8443/group/project.git", "https://git.example.com:8443", "group/project", lab},
        {"https://git.example.com:443/group/project.git", "https://git.example.com", "group/project", lab},
        {"http://git.example.com:8080/group/project.git", "https://git.example.com", "group/project", lab},
        {"git://git.example.com:9418/group/project.git", "https://git.example.com", "group/project", lab},
        {"deploy@Git.Example.COM:team/app.git", "https://git.example.com", "team/app", lab},
        {"https://10.0.0.5:8443/group/project", "https://10.0.0.5:8443", "group/project", lab},
        {"ssh://git@[2001:db8::1]:2222/group/project.git", "https://[2001:db8::1]", "group/project", lab},
        {"https://git.example.com/my-group/my.project_1", "https://git.example.com", "my-group/my.project_1", lab},
        // Addresses that name no project.
        {"https://github.com/owner/repo/", nullptr, nullptr, hub},
        {"https://github.com/owner", nullptr, nullptr, hub},
        {"git@github.com:repo.git", nullptr, nullptr, hub},
        {"https://github.com/owner/my%20repo", nullptr, nullptr, hub},
        {"https://github.com/owner/my repo", nullptr, nullptr, hub},
        {"https://github.com/owner/../repo", nullptr, nullptr, hub},
        {"https://github.com/owner/./repo", nullptr, nullptr, hub},
        {"https://github.com//owner/repo", nullptr, nullptr, hub},
        {"https://github.com/owner/repo?tab=readme", nullptr, nullptr, hub},
        {"https://github.com/owner/repo#readme", nullptr, nullptr, hub},
        {"file:///srv/git/group/project.git", nullptr, nullptr, hub},
        {"/srv/git/group/project.git", nullptr, nullptr, hub},
        {"../group/project.git", nullptr, nullptr, hub},
        {"ftp://example.com/group/project.git", nullptr, nullptr, hub},
        {"https:///group/project", nullptr, nullptr, hub},
        {"git@host:/abs/group/project.git", nullptr, nullptr, hub},
        {"", nullptr, nullptr, hub},
        {"   ", nullptr, nullptr, hub},
        {"not a remote", nullptr, nullptr, hub},
    };
    for (const RemoteCase &c : cases) {
        const std::optional<CiRemote> remote = CiRemote::parse(QString::fromUtf8(c.address));
        if (!c.host) {
            EXPECT_EQ(remote, std::nullopt) << c.address << " gave " << remote->host.toStdString() << " "
                                            << remote->project.toStdString();
            continue;
        }
        ASSERT_TRUE(remote) << c.address;
        EXPECT_EQ(remote->host, QString::fromUtf8(c.host)) << c.address;
        EXPECT_EQ(remote->project, QString::fromUtf8(c.project)) << c.address;
        EXPECT_EQ(remote->provider, c.provider) << c.address;
    }
}

TEST(CiRemoteValidProject, SegmentsAndCharacters)
{
    const std::pair<const char *, bool> cases[] = {
        {"owner/repo", true},
        {"group/sub/project", true},
        {"a/b/c/d/e", true},
        {"group/my.project-1_x", true},
        {"", false},
        {"repo", false},
        {"/owner/repo", false},
        {"owner/repo/", false},
        {"owner//repo", false},
        {"owner/./repo", false},
        {"owner/../repo", false},
        {"./repo", false},
        {"owner/my repo", false},
        {"owner/repo\t", false},
        {"owner/re\\po", false},
        {"owner/repo?x", false},
        {"owner/repo#x", false},
        {"owner/repo%20", false},
        {"owner/re\x01po", false},
        {"owner/re\u00a0po", false},
    };
    for (const auto &[project, valid] : cases)
        EXPECT_EQ(CiRemote::validProject(QString::fromUtf8(project)), valid) << project;
}

TEST(CiRemoteNormalizeHost, AcceptedHosts)
{
    const std::pair<const char *, const char *> cases[] = {
        {"gitlab.example.com", "https://gitlab.example.com"},
        {"  gitlab.example.com  ", "https://gitlab.example.com"},
        {"https://gitlab.example.com/", "https://gitlab.example.com"},
        {"https://GitLab.Example.COM:8443", "https://gitlab.example.com:8443"},
        {"gitlab.example.com:8443", "https://gitlab.example.com:8443"},
        {"https://gitlab.example.com:443", "https://gitlab.example.com"},
        {"github.com", "https://github.com"},
        {"https://127.0.0.1:40123", "https://127.0.0.1:40123"},
        {"https://[::1]:8443/", "https://[::1]:8443"},
    };
    for (const auto &[typed, expected] : cases)
        EXPECT_EQ(CiRemote::normalizeHost(QString::fromUtf8(typed)), QString::fromUtf8(expected)) << typed;
}

TEST(CiRemoteNormalizeHost, RefusedHostsGetOneSentence)
{
    const char *cases[] = {
        "",
        "   ",
        "http://gitlab.example.com",
        "ssh://gitlab.example.com",
        "gitlab.example.com/api/v4",
        "https://gitlab.example.com/api/v4",
        "https://user@gitlab.example.com",
        "https://user:token@gitlab.example.com",
        "https://@gitlab.example.com",
        "https://gitlab.example.com/?x=1",
        "https://gitlab.example.com/#top",
        "https://",
        "https://gitlab.example.com:99999",
        "gitlab example.com",
    };
    for (const char *typed : cases) {
        try {
            const QString host = CiRemote::normalizeHost(QString::fromUtf8(typed));
            ADD_FAILURE() << typed << " was accepted as " << host.toStdString();
        } catch (const CiFailure &e) {
            EXPECT_EQ(e.message, u"Enter an HTTPS provider host, for example github.com or gitlab.com."_s) << typed;
            EXPECT_FALSE(e.reconnect);
            EXPECT_FALSE(e.outcomeUnknown);
        }
    }
}

}  // namespace
