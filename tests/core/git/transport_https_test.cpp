// Tokens over HTTPS against a Git server of the test's own on 127.0.0.1: the token reaches Git only
// for the expected host, and user names or passwords are never asked through the prompt bridge.

#include "core/git/git_prompts.h"
#include "core/git/git_service.h"
#include "core/git/git_transport.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "transport_https_server.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

constexpr auto httpsBound = std::chrono::seconds(120);

// Gives each test a fresh source repository, a bare clone to serve and a new certificate. The
// tests start their own servers on root and run Git through service.
class GitTransportOverHttps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The commit must come before the clone, which otherwise would not contain head.
        head = source.commitFile(u"a.txt"_s, "a\n", u"one"_s);
        git(root.path(), {u"clone"_s, u"-q"_s, u"--bare"_s, source.path(), root.path() + u"/repo.git"_s});
        certificate = makeTestCertificate(keys.path());
        // A fatal failure here keeps the test body from running without a certificate.
        ASSERT_TRUE(certificate.error.isEmpty()) << certificate.error.toStdString();
    }

    GitTransport tokenTransport(const QString &host, const QString &token)
    {
        GitTransport transport;
        transport.label = u"Test"_s;
        transport.host = host;
        transport.username = u"tok-user"_s;
        transport.token = token;
        return transport;
    }

    // ls-remote of url with the transport's invocation; trusts the test's certificate only.
    QCoro::Task<QByteArray> listRemote(std::optional<GitTransport> transport, QString url)
    {
        QCoro::Task<GitTransportInvocation> invoking = transportInvocation(service, std::move(transport));
        const GitTransportInvocation invocation = co_await invoking;
        GitRunOptions options;
        options.environment = invocation.environment;
        // Added to the invocation's own environment, which must be kept since it belongs to the
        // transport under test. Without this, Git would reject the self-signed certificate before
        // any credentials were asked for.
        options.environment.insert(u"GIT_SSL_CAINFO"_s, certificate.certificate);
        // A proxy set on the machine would otherwise be asked to reach 127.0.0.1. Empty values
        // override inherited ones, and the two variables below exempt every host.
        for (const QString &proxy : {u"http_proxy"_s, u"https_proxy"_s, u"HTTPS_PROXY"_s, u"all_proxy"_s,
                                     u"ALL_PROXY"_s})
            options.environment.insert(proxy, u""_s);
        options.environment.insert(u"no_proxy"_s, u"*"_s);
        options.environment.insert(u"NO_PROXY"_s, u"*"_s);
        // Git takes its global options before the command name, so the invocation's options come
        // first.
        const QStringList arguments = invocation.options + QStringList{u"ls-remote"_s, url};
        QByteArray output = co_await service.run(work.path(), arguments, options);
        co_return output;
    }

    // Looks for the token anywhere in the decoded text, so it is also found in the place of the
    // user name.
    bool sawToken(const TestGitHttpsServer &server, const QString &token)
    {
        for (const QString &seen : server.credentialsSeen)
            if (seen.contains(token))
                return true;
        return false;
    }

    // listRemote reads the members below while it is suspended, so its tasks must finish before
    // the fixture is destroyed.
    TestRepo source;
    QString head;
    TempDir root;
    TempDir keys;
    TempDir work;
    TestCertificate certificate;
    GitService service;
};

// The successful command comes first: it shows that server, certificate and token work, so the
// failures that follow are due to the host.
TEST_F(GitTransportOverHttps, TheTokenReachesGitOnlyForTheExpectedHost)
{
    TestGitHttpsServer server(root.path(), u"tok-user"_s, u"T0ken-1"_s, certificate);
    ASSERT_TRUE(server.listen());
    const QString host = u"127.0.0.1:"_s + QString::number(server.port());

    // The expected host: the user name and the token go to Git, and the command succeeds.
    const QByteArray listed = runTask(listRemote(tokenTransport(host, u"T0ken-1"_s), server.url(u"repo.git"_s)),
                                      httpsBound);
    // ls-remote prints the commit id, a tab and the name of the ref.
    EXPECT_TRUE(listed.contains((head + u"\trefs/heads/main"_s).toUtf8())) << listed.toStdString();
    EXPECT_TRUE(server.credentialsSeen.contains(u"tok-user:T0ken-1"_s));

    struct Case {
        const char *name;
        QString transportHost;
        QString url;
    };
    const QString port = QString::number(server.port());
    const std::vector<Case> cases = {
        // Git connects to a host the token is not for.
        {"another host", u"localhost:"_s + port, server.url(u"repo.git"_s)},
        // A user name that spells the expected host, in front of another host.
        {"look-alike user name", host,
         u"https://x%40127.0.0.1:"_s + port + u"%2F@localhost:"_s + port + u"/repo.git"_s},
    };
    for (const Case &c : cases) {
        // A server for each case starts with empty counts. The first one still listens, so the
        // ports differ, and replace() changes every occurrence, including both in the look-alike
        // URL.
        TestGitHttpsServer other(root.path(), u"tok-user"_s, u"T0ken-2"_s, certificate);
        ASSERT_TRUE(other.listen());
        QString url = c.url;
        url.replace(port, QString::number(other.port()));
        QString transportHost = c.transportHost;
        transportHost.replace(port, QString::number(other.port()));
        EXPECT_THROW(runTask(listRemote(tokenTransport(transportHost, u"T0ken-2"_s), url), httpsBound),
                     GitFailure)
            << c.name;
        // Shows that Git reached the server and was turned away there; a failed connection would
        // also throw and leave no token behind.
        EXPECT_GT(other.refused, 0) << c.name;
        EXPECT_FALSE(sawToken(other, u"T0ken-2"_s)) << c.name;
    }
}

// Both commands share one service, so this checks that one command's token does not end up in the
// other's.
TEST_F(GitTransportOverHttps, TwoCommandsAtOnceWithTokensForDifferentHosts)
{
    TestGitHttpsServer first(root.path(), u"tok-user"_s, u"first-token"_s, certificate);
    TestGitHttpsServer second(root.path(), u"tok-user"_s, u"second-token"_s, certificate);
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    const GitTransport toFirst = tokenTransport(u"127.0.0.1:"_s + QString::number(first.port()), u"first-token"_s);
    const GitTransport toSecond = tokenTransport(u"127.0.0.1:"_s + QString::number(second.port()), u"second-token"_s);

    // A QCoro task starts running when it is called, so both commands are under way before the
    // first is waited for.
    QCoro::Task<QByteArray> one = listRemote(toFirst, first.url(u"repo.git"_s));
    QCoro::Task<QByteArray> two = listRemote(toSecond, second.url(u"repo.git"_s));
    EXPECT_TRUE(runTask(std::move(one), httpsBound).contains(head.toUtf8()));
    EXPECT_TRUE(runTask(std::move(two), httpsBound).contains(head.toUtf8()));
    EXPECT_TRUE(sawToken(first, u"first-token"_s));
    // Each server is checked for the other's token too, since a mix-up could be hidden by a later,
    // correct attempt.
    EXPECT_FALSE(sawToken(first, u"second-token"_s));
    EXPECT_TRUE(sawToken(second, u"second-token"_s));
    EXPECT_FALSE(sawToken(second, u"first-token"_s));
}

TEST_F(GitTransportOverHttps, UserNamesAndPasswordsAreNeverAskedThroughThePromptBridge)
{
    TestGitHttpsServer server(root.path(), u"tok-user"_s, u"T0ken-1"_s, certificate);
    ASSERT_TRUE(server.listen());
    QObject owner;
    std::vector<GitPrompt> asked;
    // Answers every question instead of declining, so one that got through would be recorded in
    // asked and could also show up as credentials at the server.
    service.prompts()->attach(&owner, [&asked](GitPrompt prompt) -> QCoro::Task<std::optional<QString>> {
        asked.push_back(prompt);
        co_return u"T0ken-1"_s;
    });

    // Without a token Git asks its questions through the prompt script, which refuses them.
    EXPECT_THROW(runTask(listRemote(std::nullopt, server.url(u"repo.git"_s)), httpsBound), GitFailure);
    EXPECT_TRUE(asked.empty());
    // The server did demand credentials, so Git had a reason to ask, and the empty list below
    // shows that it sent none.
    EXPECT_GT(server.refused, 0);
    EXPECT_TRUE(server.credentialsSeen.isEmpty());
    // The failed command must not leave a lease behind.
    EXPECT_EQ(service.prompts()->leases(), 0);
}

}  // namespace
