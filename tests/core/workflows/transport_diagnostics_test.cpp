// The transport report for remotes of every kind against the real git, ssh and an ssh-agent the
// test starts: what it says, which SSH tools it asks with which arguments, that credentials and
// overrides never show, and that only the access test reaches the remote.

#include "workflow_fixture.h"

#include "core/git/git_failure.h"

#include "support/qt_printers.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

const QString installed = u"Transport account: installed Git credentials and SSH agent"_s;
const QString unavailable = u"SSH tools or agent unavailable in the desktop environment."_s;
const QString accessFailed =
    u"Repository access failed. Check the remote URL, repository permissions, SSH agent/key, host trust or HTTPS credential helper. Interactive prompts are disabled."_s;

struct DiagnosticsFixture : WorkflowFixture {
    DiagnosticsFixture()
    {
        ::unsetenv("SSH_AUTH_SOCK");
        // The test repositories turn signing off; these reports start without settings.
        repo.git({u"config"_s, u"--unset"_s, u"commit.gpgsign"_s});
    }

    void remote(const QString &name, const QString &url)
    {
        repo.git({u"config"_s, u"remote."_s + name + u".url"_s, url});
        repo.git({u"config"_s, u"remote."_s + name + u".fetch"_s, u"+refs/heads/*:refs/remotes/"_s + name + u"/*"_s});
    }
    QString report(const QString &name, std::optional<GitTransport> transport = std::nullopt, bool test = false)
    {
        return runTask(GitWorkflow::transportDiagnostics(service, repository, name, transport, test));
    }
    // The argument lists of the recorded runs of program.
    QList<QStringList> runsOf(const QString &program) const
    {
        QList<QStringList> runs;
        for (const RecordingSpawner::Call &call : spawner.calls)
            if (call.executable == program)
                runs.append(call.arguments);
        return runs;
    }
};

}  // namespace

TEST(TransportDiagnostics, EachKindOfRemoteIsReportedAndSshIsAskedOnlyForSshHosts)
{
    struct Case {
        const char *name;
        QString url;
        QStringList head;      // the report's first lines
        QStringList sshArguments;  // empty: ssh must not run
        QStringList sshLines;  // lines of ssh -G that must be in the report
    };
    const std::vector<Case> cases{
        {"scp-like", u"git@example.invalid:org/repo.git"_s,
         {u"Remote: origin"_s, u"Transport: SSH"_s, u"Host or alias: example.invalid"_s, installed},
         {u"-G"_s, u"-l"_s, u"git"_s, u"example.invalid"_s},
         {u"user git"_s, u"hostname example.invalid"_s, u"port 22"_s}},
        {"scp-like without a user", u"example.invalid:repo.git"_s,
         {u"Remote: origin"_s, u"Transport: SSH"_s, u"Host or alias: example.invalid"_s, installed},
         {u"-G"_s, u"example.invalid"_s},
         {u"hostname example.invalid"_s}},
        {"ssh with a port", u"ssh://deploy@example.invalid:2222/org/repo.git"_s,
         {u"Remote: origin"_s, u"Transport: SSH"_s, u"Host or alias: example.invalid"_s, installed},
         {u"-G"_s, u"-l"_s, u"deploy"_s, u"-p"_s, u"2222"_s, u"example.invalid"_s},
         {u"user deploy"_s, u"port 2222"_s}},
        {"ssh with a percent-encoded user and a password", u"ssh://de%70loy:pw@example.invalid/repo.git"_s,
         {u"Remote: origin"_s, u"Transport: SSH"_s, u"Host or alias: example.invalid"_s, installed},
         {u"-G"_s, u"-l"_s, u"deploy"_s, u"example.invalid"_s},
         {u"user deploy"_s}},
        {"https with credentials", u"https://alice:s3cret@example.invalid/org/repo.git"_s,
         {u"Remote: origin"_s, u"Transport: https"_s, u"Host or alias: example.invalid"_s, installed},
         {}, {}},
        {"a local path", u"/srv/git/repo.git"_s, {u"Remote: origin"_s, u"Transport: local"_s, installed}, {}, {}},
        {"a file URL", u"file:///srv/git/repo.git"_s, {u"Remote: origin"_s, u"Transport: file"_s, installed}, {}, {}},
        {"a host that starts with a dash", u"-oProxyCommand=touch:repo"_s,
         {u"Remote: origin"_s, u"Transport: SSH"_s, u"Host or alias: -oProxyCommand=touch"_s, installed},
         {}, {}},
        {"a user that starts with a dash stays the value of -l", u"-oProxyCommand=touch@evil.invalid:repo"_s,
         {u"Remote: origin"_s, u"Transport: SSH"_s, u"Host or alias: evil.invalid"_s, installed},
         {u"-G"_s, u"-l"_s, u"-oProxyCommand=touch"_s, u"evil.invalid"_s}, {}},
    };
    for (const Case &c : cases) {
        DiagnosticsFixture f;
        f.remote(u"origin"_s, c.url);
        const QString report = f.report(u"origin"_s);
        const QStringList lines = report.split(u'\n');
        EXPECT_EQ(lines.mid(0, c.head.size()), c.head) << c.name;
        const QList<QStringList> ssh = f.runsOf(u"ssh"_s);
        if (c.sshArguments.isEmpty()) {
            EXPECT_TRUE(ssh.isEmpty()) << c.name;
            EXPECT_TRUE(f.runsOf(u"ssh-add"_s).isEmpty()) << c.name;
            EXPECT_EQ(lines.size(), c.head.size()) << c.name << ": " << report.toStdString();
        } else {
            EXPECT_EQ(ssh, QList<QStringList>{c.sshArguments}) << c.name;
            EXPECT_EQ(f.runsOf(u"ssh-add"_s), QList<QStringList>{{u"-l"_s}}) << c.name;
            for (const QString &line : c.sshLines)
                EXPECT_TRUE(lines.contains(line)) << c.name << ": " << line.toStdString() << " in " << report.toStdString();
            EXPECT_TRUE(lines.last().startsWith(u"SSH agent: "_s)) << c.name;
            for (const QString &line : lines.mid(c.head.size(), lines.size() - c.head.size() - 1))
                EXPECT_TRUE(QRegularExpression(u"\\A(hostname|user|port|identityfile|identitiesonly|identityagent) "_s)
                                .match(line)
                                .hasMatch())
                    << c.name << ": " << line.toStdString();
        }
        EXPECT_FALSE(report.contains(c.url)) << c.name << ": the URL is never shown";
        EXPECT_FALSE(report.contains(u"s3cret"_s)) << c.name;
        EXPECT_TRUE(f.spawner.count(u"ls-remote"_s) == 0) << c.name << ": no network without the access test";
    }
}

TEST(TransportDiagnostics, SettingsAreShownRedactedAndAnSshOverrideOnlyByItsPresence)
{
    DiagnosticsFixture f;
    f.remote(u"origin"_s, u"/srv/git/repo.git"_s);
    f.repo.git({u"config"_s, u"core.sshCommand"_s, u"ssh -i /home/me/.ssh/secret_key"_s});
    f.repo.git({u"config"_s, u"commit.gpgsign"_s, u"true"_s});
    f.repo.git({u"config"_s, u"gpg.format"_s, u"ssh"_s});
    f.repo.git({u"config"_s, u"gpg.program"_s, u"fetch https://TOKEN123@keys.invalid/gpg"_s});
    f.repo.git({u"config"_s, u"user.signingkey"_s, u"https://alice:pw@keys.invalid/k HTTPS://bob:pw2@other.invalid/"_s});
    GitTransport transport;
    transport.label = u"Work"_s;
    transport.sshKeyPath = u"/home/me/.ssh/work"_s;
    const QStringList expected{
        u"Remote: origin"_s,
        u"Transport: local"_s,
        u"Transport account: Work · SSH key /home/me/.ssh/work"_s,
        u"core.sshCommand: Configured override; inspect repository Git settings."_s,
        u"commit.gpgsign: true"_s,
        u"gpg.format: ssh"_s,
        u"gpg.program: fetch https://[redacted]@keys.invalid/gpg"_s,
        u"user.signingkey: https://[redacted]@keys.invalid/k HTTPS://[redacted]@other.invalid/"_s,
    };
    EXPECT_EQ(f.report(u"origin"_s, transport).split(u'\n'), expected);
}

TEST(TransportDiagnostics, TheAgentsKeysAreListedFromTheRunningAgent)
{
    TempDir agentDir;
    const QString socket = agentDir.file(u"agent.sock"_s);
    QProcess agent;
    agent.start(u"ssh-agent"_s, {u"-D"_s, u"-a"_s, socket});
    ASSERT_TRUE(agent.waitForStarted());
    ASSERT_TRUE(waitUntil([&socket] { return QFile::exists(socket); }));
    DiagnosticsFixture f;
    ::setenv("SSH_AUTH_SOCK", socket.toLocal8Bit().constData(), 1);
    const QString key = agentDir.file(u"key"_s);
    QProcess::execute(u"ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, QString(), u"-C"_s,
                                        u"https://bob:hunter2@keys.invalid/x"_s, u"-f"_s, key});
    QProcess add;
    add.start(u"ssh-add"_s, {u"-q"_s, key});
    ASSERT_TRUE(add.waitForFinished());
    ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();

    f.remote(u"origin"_s, u"git@example.invalid:repo.git"_s);
    const QStringList lines = f.report(u"origin"_s).split(u'\n');
    EXPECT_TRUE(lines.last().startsWith(u"SSH agent: 256 SHA256:"_s)) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().endsWith(u"https://[redacted]@keys.invalid/x (ED25519)"_s)) << lines.last().toStdString();
    EXPECT_FALSE(lines.join(u'\n').contains(u"hunter2"_s));
    ::unsetenv("SSH_AUTH_SOCK");
    agent.terminate();
    agent.waitForFinished();
}

TEST(TransportDiagnostics, SshToolsThatCannotRunOrDoNotAnswerBecomeOneLine)
{
    struct Case {
        const char *name;
        QString failing;  // the program that does not answer
        bool startFails;
        int sshAddRuns;
    };
    const std::vector<Case> cases{
        {"ssh times out", u"ssh"_s, false, 0},
        {"ssh cannot start", u"ssh"_s, true, 0},
        {"ssh-add times out", u"ssh-add"_s, false, 1},
    };
    for (const Case &c : cases) {
        DiagnosticsFixture f;
        f.remote(u"origin"_s, u"git@example.invalid:repo.git"_s);
        f.spawner.standIn = [&c](const QString &executable, const QStringList &arguments) -> std::optional<SpawnResult> {
            if (executable != c.failing)
                return std::nullopt;
            if (c.startFails)
                throw ProcessStartError(executable, arguments, u"No such file or directory"_s, 2);
            SpawnResult result;
            result.timedOut = true;
            result.exitCode = -15;
            return result;
        };
        const QStringList lines = f.report(u"origin"_s).split(u'\n');
        EXPECT_EQ(lines.last(), unavailable) << c.name;
        EXPECT_EQ(lines.count(unavailable), 1) << c.name;
        EXPECT_EQ(f.runsOf(u"ssh-add"_s).size(), c.sshAddRuns) << c.name;
        EXPECT_EQ(lines.contains(u"hostname example.invalid"_s), c.failing == u"ssh-add") << c.name;
        // The SSH timeout is the report's own short one.
        const RecordingSpawner::Call *ssh = f.spawner.last(u"-G"_s);
        ASSERT_NE(ssh, nullptr);
        EXPECT_EQ(ssh->options.timeout, std::chrono::milliseconds(5000)) << c.name;
    }
}

TEST(TransportDiagnostics, OnlyTheAccessTestReachesTheRemote)
{
    DiagnosticsFixture f;
    f.addOrigin();
    f.remote(u"missing"_s, QUrl::fromLocalFile(f.repo.dir().file(u"no-such-remote"_s)).toString());

    EXPECT_EQ(failureOf(GitWorkflow::transportDiagnostics(f.service, f.repository, u"nowhere"_s, std::nullopt, true)),
              u"Choose a configured remote."_s);
    f.report(u"origin"_s);
    EXPECT_EQ(f.spawner.count(u"ls-remote"_s), 0);

    EXPECT_EQ(f.report(u"origin"_s, std::nullopt, true).split(u'\n').last(), u"Repository access verified."_s);
    EXPECT_EQ(f.spawner.count(u"ls-remote"_s), 1);
    const RecordingSpawner::Call *listing = f.spawner.last(u"ls-remote"_s);
    EXPECT_EQ(listing->options.timeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(listing->options.limit, 8'388'608);

    EXPECT_EQ(f.report(u"missing"_s, std::nullopt, true).split(u'\n').last(), accessFailed);

    // An account that cannot be used ends the report with its own sentence, before any access.
    f.spawner.clear();
    GitTransport transport;
    transport.label = u"Work"_s;
    transport.sshKeyPath = f.repo.dir().file(u"missing-key"_s);
    const QString last = f.report(u"origin"_s, transport, true).split(u'\n').last();
    EXPECT_TRUE(last.startsWith(u"Transport account unavailable: "_s)) << last.toStdString();
    EXPECT_GT(last.size(), QString(u"Transport account unavailable: "_s).size());
    EXPECT_EQ(f.spawner.count(u"ls-remote"_s), 0);
}
