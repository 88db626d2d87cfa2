// The credential-prompt bridge: parsing questions, the private folder and its script, leases and
// the poll, and the way a question reaches a window's handler (run through the real script).

#include "core/git/git_prompts.h"
#include "core/git/git_service.h"

#include "core/platform/direct_process_spawner.h"
#include "core/platform/path_codec.h"
#include "core/storage/atomic_file.h"

#include "scripted_spawner.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

const QString hostQuestion =
    u"The authenticity of host '[127.0.0.1]:22333 ([127.0.0.1]:22333)' can't be established.\n"
    "ED25519 key fingerprint is SHA256:mTMFM3Sz2cpgFcpiru4siRYc9nsCBMeos0mXBtCXPrw.\n"
    "This key is not known by any other names.\n"
    "Are you sure you want to continue connecting (yes/no/[fingerprint])? "_s;

TEST(GitPromptParse, TellsTheKindsApart)
{
    struct Case {
        QString text;
        GitPromptKind kind;
        std::optional<QString> subject;
        std::optional<QString> fingerprint;
    };
    const std::vector<Case> cases = {
        {u"Password for 'https://user@example.com': "_s, GitPromptKind::credential, {}, {}},
        {u"Username for 'https://example.com': "_s, GitPromptKind::credential, {}, {}},
        {u"  Password for 'https://example.com':\n"_s, GitPromptKind::credential, {}, {}},
        {u"password for 'https://example.com': "_s, GitPromptKind::other, {}, {}},
        {hostQuestion, GitPromptKind::hostKey, u"[127.0.0.1]:22333 ([127.0.0.1]:22333)"_s,
         u"ED25519 key fingerprint is SHA256:mTMFM3Sz2cpgFcpiru4siRYc9nsCBMeos0mXBtCXPrw"_s},
        {u"The authenticity of host 'git.example' can't be established.\nAre you sure you want to continue connecting (yes/no)? "_s,
         GitPromptKind::hostKey, u"git.example"_s, std::nullopt},
        {u"The authenticity of host 'git.example' can't be established.\nED25519 key fingerprint is SHA256:abc.\n"_s,
         GitPromptKind::other, {}, {}},
        {u"Enter passphrase for key '/home/me/.ssh/id_ed25519': "_s, GitPromptKind::secret,
         u"/home/me/.ssh/id_ed25519"_s, {}},
        {u"Enter passphrase for /home/me/.ssh/id_ed25519:"_s, GitPromptKind::secret, u"/home/me/.ssh/id_ed25519"_s, {}},
        {u"Enter PIN for ED25519-SK key /home/me/.ssh/id_sk: "_s, GitPromptKind::secret,
         u"ED25519-SK key /home/me/.ssh/id_sk"_s, {}},
        {u"Enter passphrase for key 'C:/odd': "_s, GitPromptKind::other, {}, {}},
        {u"Please retype the passphrase:"_s, GitPromptKind::other, {}, {}},
        {u""_s, GitPromptKind::other, {}, {}},
    };
    for (const Case &c : cases) {
        const GitPrompt prompt = GitPrompt::parse(c.text);
        EXPECT_EQ(prompt.text, c.text);
        EXPECT_EQ(prompt.kind, c.kind) << c.text.toStdString();
        EXPECT_EQ(prompt.subject, c.subject) << c.text.toStdString();
        EXPECT_EQ(prompt.fingerprint, c.fingerprint) << c.text.toStdString();
    }

    for (GitPromptKind kind :
         {GitPromptKind::credential, GitPromptKind::hostKey, GitPromptKind::secret, GitPromptKind::other})
        EXPECT_EQ(gitPromptKindFromName(toName(kind)), kind);
    EXPECT_EQ(toString(GitPromptKind::hostKey), u"GitPromptKind.hostKey"_s);
    EXPECT_EQ(gitPromptKindFromName(u"HostKey"), std::nullopt);
}

TEST(GitPromptsFolder, MadeOnceForTheFirstWindowAndRemovedOnDispose)
{
    GitPrompts prompts;
    EXPECT_FALSE(prompts.interactive());
    EXPECT_TRUE(runTask(prompts.environment()).isEmpty());
    EXPECT_EQ(prompts.folder(), std::nullopt);  // no window: no folder

    QObject window;
    prompts.attach(&window, [](GitPrompt) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    EXPECT_TRUE(prompts.interactive());
    const QMap<QString, QString> environment = runTask(prompts.environment());
    ASSERT_TRUE(prompts.folder());
    const QString folder = *prompts.folder();
    const QString display = qEnvironmentVariable("DISPLAY");
    const QMap<QString, QString> expected{
        {u"SSH_ASKPASS"_s, folder + u"/askpass.sh"_s},
        {u"SSH_ASKPASS_REQUIRE"_s, u"force"_s},
        {u"DISPLAY"_s, display.isEmpty() ? u":0"_s : display},
        {u"QUORL_PROMPT_DIR"_s, folder},
    };
    EXPECT_EQ(environment, expected);
    EXPECT_EQ(QFileInfo(folder).dir().canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(u"quorl-prompts-"_s));
    EXPECT_GT(QFileInfo(folder).fileName().size(), QString(u"quorl-prompts-"_s).size());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + u"/askpass.sh"_s), 0700u);
    EXPECT_EQ(readWholeFile(folder + u"/askpass.sh"_s), GitPrompts::script());

    // Later commands share the folder and its script.
    EXPECT_EQ(runTask(prompts.environment()), expected);
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"askpass.sh"_s});

    // The last window gone: no prompt program for later commands; the folder stays for the service.
    prompts.detach(&window);
    EXPECT_TRUE(runTask(prompts.environment()).isEmpty());
    prompts.attach(&window, [](GitPrompt) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    prompts.dispose();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(runTask(prompts.environment()).isEmpty());
}

TEST(GitPromptsLeases, PollOnlyWhileACommandMayAsk)
{
    GitPrompts prompts;
    EXPECT_FALSE(prompts.polling());
    const std::function<void()> first = prompts.lease();
    EXPECT_TRUE(prompts.polling());
    const std::function<void()> second = prompts.lease();
    first();
    first();  // a second call changes nothing
    EXPECT_EQ(prompts.leases(), 1);
    EXPECT_TRUE(prompts.polling());
    second();
    EXPECT_EQ(prompts.leases(), 0);
    EXPECT_FALSE(prompts.polling());

    // The service's runner takes a lease for a command that received the prompt environment, for
    // as long as the command runs, whatever its outcome.
    ScriptedSpawner spawner;
    GitService service(&spawner);
    Completer<SpawnOutcome> gate = spawner.hold();
    GitRunOptions options;
    options.environment.insert(u"QUORL_PROMPT_DIR"_s, u"/nowhere"_s);
    QCoro::Task<QByteArray> running = service.run(u"/r"_s, {u"fetch"_s}, options);
    EXPECT_EQ(service.prompts()->leases(), 1);
    EXPECT_TRUE(service.prompts()->polling());
    gate.complete(exited(128, {}, "fatal: refused"));
    EXPECT_THROW(runTask(std::move(running)), GitFailure);
    EXPECT_EQ(service.prompts()->leases(), 0);
    EXPECT_FALSE(service.prompts()->polling());
    runTask(service.run(u"/r"_s, {u"status"_s}));
    EXPECT_EQ(spawner.calls.size(), 2u);
    EXPECT_FALSE(service.prompts()->polling());

    // Disposing the service disposes its prompts.
    QObject window;
    service.prompts()->attach(&window, [](GitPrompt) -> QCoro::Task<std::optional<QString>> { co_return {}; });
    runTask(service.prompts()->environment());
    const QString folder = *service.prompts()->folder();
    runTask(service.dispose());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(runTask(service.prompts()->environment()).isEmpty());
}

// Answers as a window would, and remembers what it was asked.
struct FakeWindow {
    QString name;
    std::optional<QString> answer;
    std::vector<GitPrompt> asked;
    bool fails = false;

    GitPrompts::Handler handler()
    {
        return [this](GitPrompt prompt) -> QCoro::Task<std::optional<QString>> {
            asked.push_back(prompt);
            if (fails)
                throw StateError(u"The window closed."_s);
            std::optional<QString> reply = answer;
            co_return reply;
        };
    }
};

class GitPromptsRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        first.name = u"first"_s;
        first.answer = u"first answer"_s;
        second.name = u"second"_s;
        second.answer = u"second's pass phrase"_s;
        prompts.attach(&firstOwner, first.handler());
        prompts.attach(&secondOwner, second.handler());
        environment = runTask(prompts.environment());
        release = prompts.lease();
    }
    void TearDown() override { release(); }

    // Runs the prompt script as SSH would and returns its exit status and output.
    std::pair<int, QByteArray> ask(const QString &question)
    {
        SpawnOptions options;
        options.environment = environment;
        options.timeout = std::chrono::seconds(60);
        const SpawnResult result =
            runTask(spawner.run(u"/bin/sh"_s, {environment.value(u"SSH_ASKPASS"_s), question}, options));
        return {result.exitCode, result.stdout};
    }

    GitPrompts prompts;
    QObject firstOwner;
    QObject secondOwner;
    FakeWindow first;
    FakeWindow second;
    QMap<QString, QString> environment;
    std::function<void()> release;
    DirectProcessSpawner spawner;
};

TEST_F(GitPromptsRouting, SecretsAndHostKeysReachTheActiveOrElseTheLastWindow)
{
    const QString passphrase = u"Enter passphrase for key '/home/me/.ssh/id_ed25519': "_s;
    // The last attached window answers while none was touched.
    EXPECT_EQ(ask(passphrase), std::make_pair(0, QByteArray("second's pass phrase\n")));
    ASSERT_EQ(second.asked.size(), 1u);
    EXPECT_EQ(second.asked[0].kind, GitPromptKind::secret);
    EXPECT_EQ(second.asked[0].subject, u"/home/me/.ssh/id_ed25519"_s);

    prompts.touch(&firstOwner);
    first.answer = u"yes"_s;
    EXPECT_EQ(ask(hostQuestion), std::make_pair(0, QByteArray("yes\n")));
    ASSERT_EQ(first.asked.size(), 1u);
    EXPECT_EQ(first.asked[0].text, hostQuestion);
    EXPECT_EQ(first.asked[0].kind, GitPromptKind::hostKey);

    // The active window closes: the last attached one that is left answers.
    prompts.touch(&secondOwner);
    prompts.detach(&secondOwner);
    first.answer = u"pin 1234"_s;
    EXPECT_EQ(ask(passphrase), std::make_pair(0, QByteArray("pin 1234\n")));
    EXPECT_EQ(first.asked.size(), 2u);
    EXPECT_EQ(second.asked.size(), 1u);

    // Touching a window that is not attached changes nothing.
    prompts.touch(&secondOwner);
    EXPECT_EQ(ask(passphrase).first, 0);
    EXPECT_EQ(first.asked.size(), 3u);
}

TEST_F(GitPromptsRouting, RefusalsCancelsAndFailingHandlers)
{
    // User names, passwords and unknown questions are refused without asking anyone.
    for (const QString &question : {u"Username for 'https://example.com': "_s,
                                    u"Password for 'https://me@example.com': "_s, u"Type anything:"_s}) {
        EXPECT_EQ(ask(question), std::make_pair(1, QByteArray())) << question.toStdString();
    }
    EXPECT_TRUE(first.asked.empty());
    EXPECT_TRUE(second.asked.empty());

    const QString passphrase = u"Enter passphrase for key '/k': "_s;
    second.answer.reset();  // the user cancels
    EXPECT_EQ(ask(passphrase), std::make_pair(1, QByteArray()));
    second.fails = true;  // the handler throws
    EXPECT_EQ(ask(passphrase), std::make_pair(1, QByteArray()));
    EXPECT_EQ(second.asked.size(), 2u);

    // A window that is destroyed takes its handler with it.
    {
        QObject shortLived;
        FakeWindow third;
        third.answer = u"third"_s;
        prompts.attach(&shortLived, third.handler());
        prompts.touch(&shortLived);
    }
    second.fails = false;
    second.answer = u"again"_s;
    EXPECT_EQ(ask(passphrase), std::make_pair(0, QByteArray("again\n")));

    // No window left: secrets are refused too.
    prompts.detach(&firstOwner);
    prompts.detach(&secondOwner);
    EXPECT_EQ(ask(passphrase), std::make_pair(1, QByteArray()));
    EXPECT_EQ(second.asked.size(), 3u);
}

TEST_F(GitPromptsRouting, OnlyFinishedRequestFilesAreReadAndPipesAreNeverWaitedFor)
{
    const QString folder = environment.value(u"QUORL_PROMPT_DIR"_s);
    const QByteArray question = "Enter passphrase for key '/k': ";
    // Not requests: a question still being written, a name without digits, a link, a folder.
    writeFileAtomically(folder + u"/req-41.tmp"_s, question);
    writeFileAtomically(folder + u"/req-4x"_s, question);
    writeFileAtomically(folder + u"/elsewhere"_s, question);
    ASSERT_EQ(::symlink("elsewhere", encodePath(folder + u"/req-42"_s).constData()), 0);
    ASSERT_TRUE(QDir(folder).mkdir(u"req-43"_s));

    // A request whose script has gone: its pipe has no reader and the process no longer exists.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString gone = QString::number(child);
    ASSERT_EQ(::mkfifo(encodePath(folder + u"/resp-"_s + gone).constData(), 0600), 0);
    writeFileAtomically(folder + u"/req-"_s + gone, question);

    // A request whose script opens its pipe late: this process stands in for it.
    const QString late = QString::number(::getpid());
    ASSERT_EQ(::mkfifo(encodePath(folder + u"/resp-"_s + late).constData(), 0600), 0);
    writeFileAtomically(folder + u"/req-"_s + late, question);

    ASSERT_TRUE(waitUntil([&] { return second.asked.size() == 2; }));
    // Both requests were consumed; the dead script's pipe is removed, the other one waits.
    EXPECT_FALSE(QFileInfo::exists(folder + u"/req-"_s + gone));
    EXPECT_FALSE(QFileInfo::exists(folder + u"/req-"_s + late));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder + u"/resp-"_s + gone); }));

    const int reader = ::open(encodePath(folder + u"/resp-"_s + late).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QByteArray received;
    EXPECT_TRUE(waitUntil([&] {
        char buffer[256];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        return received.endsWith("phrase");
    }));
    ::close(reader);
    EXPECT_EQ(received, "ok:second's pass phrase");

    // The files that are no requests are left alone, and no handler heard of them.
    nothingMoreWithin(std::chrono::milliseconds(250));
    EXPECT_EQ(second.asked.size(), 2u);
    for (const QString &name : {u"req-41.tmp"_s, u"req-4x"_s, u"req-42"_s, u"req-43"_s})
        EXPECT_TRUE(QFileInfo(folder + u'/' + name).exists() || QFileInfo(folder + u'/' + name).isSymLink())
            << name.toStdString();
}

}  // namespace
