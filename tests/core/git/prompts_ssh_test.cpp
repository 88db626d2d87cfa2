// A real ssh against an sshd of the test's own: its host-key and passphrase questions reach the
// window's handler through the prompt bridge, and the answers let the command go on.

#include "core/git/git_prompts.h"
#include "core/git/git_service.h"
#include "core/git/git_transport.h"

#include "core/platform/shell_quote.h"

#include "prompts_sshd.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

constexpr auto networkBound = std::chrono::seconds(120);

struct Window {
    std::vector<GitPrompt> asked;
    std::optional<QString> passphrase;
    std::optional<QString> trust = u"yes"_s;

    GitPrompts::Handler handler()
    {
        return [this](GitPrompt prompt) -> QCoro::Task<std::optional<QString>> {
            asked.push_back(prompt);
            std::optional<QString> answer = prompt.kind == GitPromptKind::hostKey ? trust : passphrase;
            co_return answer;
        };
    }
};

TEST(GitPromptsOverSsh, QuestionsReachTheWindowAndItsAnswersLetTheCommandGoOn)
{
    TestSshServer server;
    if (!server.running())
        GTEST_SKIP() << server.skipReason.toStdString();

    TestRepo source;
    const QString head = source.commitFile(u"a.txt"_s, "a\n", u"one"_s);
    TempDir work;
    const QString bare = work.path() + u"/remote.git"_s;
    git(work.path(), {u"clone"_s, u"-q"_s, u"--bare"_s, source.path(), bare});

    GitService service;
    GitPrompts *prompts = service.prompts();
    QObject owner;
    Window window;
    window.passphrase = server.passphrase;
    prompts->attach(&owner, window.handler());

    GitTransport transport;
    transport.label = u"Test"_s;
    transport.sshKeyPath = server.userKey;
    auto listRemote = [&]() -> QByteArray {
        GitTransportInvocation invocation = runTask(transportInvocation(service, transport));
        // Keep ssh away from the user's own configuration and known hosts.
        invocation.environment[u"GIT_SSH_COMMAND"_s] +=
            u" -F none -o UserKnownHostsFile="_s + shellQuote(server.knownHosts);
        GitRunOptions options;
        options.environment = invocation.environment;
        const QStringList arguments = invocation.options + QStringList{u"ls-remote"_s, server.url(bare)};
        return runTask(service.run(work.path(), arguments, options), networkBound);
    };

    // First contact: trust the host, then the key's passphrase.
    const QByteArray listed = listRemote();
    EXPECT_TRUE(listed.contains((head + u"\trefs/heads/main"_s).toUtf8())) << listed.toStdString();
    ASSERT_EQ(window.asked.size(), 2u);
    const QString endpoint = u"[127.0.0.1]:"_s + QString::number(server.port);
    EXPECT_EQ(window.asked[0].kind, GitPromptKind::hostKey);
    EXPECT_EQ(window.asked[0].subject, endpoint + u" ("_s + endpoint + u')');
    ASSERT_TRUE(window.asked[0].fingerprint);
    EXPECT_TRUE(window.asked[0].fingerprint->startsWith(u"ED25519 key fingerprint is SHA256:"_s));
    EXPECT_EQ(window.asked[1].kind, GitPromptKind::secret);
    EXPECT_EQ(window.asked[1].subject, server.userKey);
    EXPECT_EQ(prompts->leases(), 0);
    EXPECT_FALSE(prompts->polling());

    // The host is known now: only the passphrase is asked.
    window.asked.clear();
    EXPECT_TRUE(listRemote().contains(head.toUtf8()));
    ASSERT_EQ(window.asked.size(), 1u);
    EXPECT_EQ(window.asked[0].kind, GitPromptKind::secret);

    // The user cancels: ssh gives up and the command fails with Git's own words.
    window.asked.clear();
    window.passphrase.reset();
    try {
        listRemote();
        ADD_FAILURE() << "the command went on without the passphrase";
    } catch (const GitFailure &failure) {
        EXPECT_EQ(failure.exitCode, 128);
        EXPECT_FALSE(failure.message.isEmpty());
    }
    EXPECT_FALSE(window.asked.empty());
    for (const GitPrompt &prompt : window.asked)
        EXPECT_EQ(prompt.kind, GitPromptKind::secret);
    EXPECT_EQ(prompts->leases(), 0);
}

}  // namespace
