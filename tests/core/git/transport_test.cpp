// Git transports: what a network command receives for each choice, the three failures, the token
// script's preparation and checks, and the script's answers to Git's questions.

#include "core/git/git_service.h"
#include "core/git/git_transport.h"

#include "core/platform/path_codec.h"
#include "core/storage/atomic_file.h"

#include "scripted_spawner.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<std::optional<QString>> noAnswer(GitPrompt)
{
    co_return std::nullopt;
}

GitTransport tokenFor(std::optional<QString> host, QString token = u"s3cret"_s)
{
    GitTransport transport;
    transport.label = u"Work"_s;
    transport.host = std::move(host);
    transport.username = u"me"_s;
    transport.token = std::move(token);
    return transport;
}

GitTransport keyAt(QString path)
{
    GitTransport transport;
    transport.label = u"Work"_s;
    transport.sshKeyPath = std::move(path);
    return transport;
}

QString failureOf(GitService &service, std::optional<GitTransport> transport)
{
    try {
        runTask(transportInvocation(service, std::move(transport)));
    } catch (const GitFailure &e) {
        return e.message;
    }
    return u"(no failure)"_s;
}

TEST(GitTransportTest, Description)
{
    EXPECT_EQ(GitTransport().description(), u""_s);
    EXPECT_EQ(keyAt(u"/k/id"_s).description(), u"SSH key /k/id"_s);
    EXPECT_EQ(tokenFor(u"git.example"_s).description(), u"HTTPS token for git.example"_s);
    GitTransport both = tokenFor(u"git.example"_s);
    both.sshKeyPath = u"/k/id"_s;
    EXPECT_EQ(both.description(), u"SSH key /k/id \u00b7 HTTPS token for git.example"_s);
}

TEST(GitTransportTest, InvocationForEachChoice)
{
    TempDir dir;
    const QString key = dir.write(u"it's key"_s, "key");
    ScriptedSpawner spawner;
    GitService service(&spawner);

    // No transport and no window: nothing at all.
    EXPECT_EQ(runTask(transportInvocation(service, std::nullopt)), GitTransportInvocation());
    EXPECT_EQ(service.prompts()->folder(), std::nullopt);

    // A key alone; the path is one shell word with its quote escaped.
    GitTransportInvocation expected;
    expected.environment.insert(u"GIT_SSH_COMMAND"_s,
                                u"ssh -i '"_s + dir.path() + u"/it'\\''s key' -o IdentitiesOnly=yes"_s);
    EXPECT_EQ(runTask(transportInvocation(service, keyAt(key))), expected);

    // A token: the script, its variables, and no configured credential helper.
    const GitTransportInvocation token = runTask(transportInvocation(service, tokenFor(u"git.example:8443"_s)));
    const QString script = runTask(askpassHelper());
    EXPECT_EQ(token.environment.value(u"GIT_ASKPASS"_s), script);
    EXPECT_EQ(token.environment.value(u"QUORL_ASKPASS_HOST"_s), u"git.example:8443"_s);
    EXPECT_EQ(token.environment.value(u"QUORL_ASKPASS_USERNAME"_s), u"me"_s);
    EXPECT_EQ(token.environment.value(u"QUORL_ASKPASS_SECRET"_s), u"s3cret"_s);
    EXPECT_EQ(token.environment.size(), 4);
    EXPECT_EQ(token.options,
              (QStringList{u"-c"_s, u"credential.helper="_s, u"-c"_s, u"credential.useHttpPath=false"_s}));
    GitTransport noName = tokenFor(u"git.example"_s);
    noName.username.reset();
    EXPECT_EQ(runTask(transportInvocation(service, noName)).environment.value(u"QUORL_ASKPASS_USERNAME"_s, u"x"_s),
              u""_s);

    // With a window: the prompt environment under everything else.
    QObject window;
    service.prompts()->attach(&window, GitPrompts::Handler(noAnswer));
    const QMap<QString, QString> prompt = runTask(service.prompts()->environment());
    EXPECT_EQ(prompt.size(), 4);
    GitTransportInvocation promptOnly;
    promptOnly.environment = prompt;
    EXPECT_EQ(runTask(transportInvocation(service, std::nullopt)), promptOnly);
    GitTransport both = tokenFor(u"git.example"_s);
    both.sshKeyPath = key;
    const GitTransportInvocation all = runTask(transportInvocation(service, both));
    EXPECT_EQ(all.environment.size(), 9);
    for (auto it = prompt.begin(); it != prompt.end(); ++it)
        EXPECT_EQ(all.environment.value(it.key()), it.value());
    EXPECT_TRUE(all.environment.contains(u"GIT_SSH_COMMAND"_s));
    EXPECT_EQ(all.options.size(), 4);
}

TEST(GitTransportTest, TheThreeFailures)
{
    TempDir dir;
    const QString folder = dir.path() + u"/folder"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString dangling = dir.path() + u"/dangling"_s;
    ASSERT_EQ(::symlink("nowhere", encodePath(dangling).constData()), 0);
    const QString linked = dir.path() + u"/linked"_s;
    dir.write(u"real"_s, "key");
    ASSERT_EQ(::symlink("real", encodePath(linked).constData()), 0);
    GitService service;

    for (const QString &path : {u""_s, folder, dangling, dir.path() + u"/missing"_s,
                                dir.path() + u"/real"_s + QChar(u'\0')}) {
        EXPECT_EQ(failureOf(service, keyAt(path)), u"SSH key file not found: "_s + path) << path.toStdString();
    }
    EXPECT_EQ(runTask(transportInvocation(service, keyAt(linked))).environment.size(), 1);  // links are followed

    for (const std::optional<QString> &host :
         {std::optional<QString>(), std::optional<QString>(u""_s), std::optional<QString>(u"git.example/x"_s),
          std::optional<QString>(u"git example"_s), std::optional<QString>(u"git.example\t"_s),
          std::optional<QString>(u"git'example"_s), std::optional<QString>(u"git\"example"_s),
          std::optional<QString>(u"git\\example"_s)}) {
        EXPECT_EQ(failureOf(service, tokenFor(host)), u"Invalid transport host."_s) << host.value_or(u"(none)"_s).toStdString();
    }
    // The key is looked at first.
    GitTransport both = tokenFor(u"bad host"_s);
    both.sshKeyPath = folder;
    EXPECT_EQ(failureOf(service, both), u"SSH key file not found: "_s + folder);

    // The token script cannot be prepared: its folder was tampered with, and the temporary folder
    // is unusable. Then it can again.
    const QString script = runTask(askpassHelper());
    const QString scriptFolder = QFileInfo(script).path();
    ASSERT_EQ(::chmod(encodePath(scriptFolder).constData(), 0755), 0);
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", encodePath(dir.path() + u"/no-such-folder"_s));
    const QString failure = failureOf(service, tokenFor(u"git.example"_s));
    if (temporary.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", temporary);
    EXPECT_TRUE(failure.startsWith(u"Could not prepare the Git credential helper: "_s)) << failure.toStdString();
    EXPECT_GT(failure.size(), QString(u"Could not prepare the Git credential helper: "_s).size());
    EXPECT_FALSE(QFileInfo::exists(scriptFolder));  // a folder that was changed is never used again
    const QString again = runTask(askpassHelper());
    EXPECT_NE(again, script);
    EXPECT_TRUE(QFileInfo::exists(again));
}

TEST(GitTransportTest, TokenScriptIsPrivateCheckedAndShared)
{
    const QString script = runTask(askpassHelper());
    const QString folder = QFileInfo(script).path();
    EXPECT_EQ(QFileInfo(script).fileName(), u"askpass.sh"_s);
    const QString name = QFileInfo(folder).fileName();
    EXPECT_TRUE(name.startsWith(u"quorl-askpass-"_s));
    // Never named after the process: a random name from mkdtemp.
    EXPECT_NE(name, u"quorl-askpass-"_s + QString::number(::getpid()));
    EXPECT_EQ(QFileInfo(folder).dir().canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(script), 0700u);
    EXPECT_EQ(readWholeFile(script), askpassScript());
    EXPECT_FALSE(askpassScript().contains("s3cret"));
    EXPECT_EQ(runTask(askpassHelper()), script);  // shared by every command

    // Changed content or mode: a new private folder replaces it.
    writeNewFileFlushed(script, "#!/bin/sh\necho stolen\n", 0700);
    const QString replaced = runTask(askpassHelper());
    EXPECT_NE(replaced, script);
    EXPECT_EQ(readWholeFile(replaced), askpassScript());
    ASSERT_EQ(::chmod(encodePath(replaced).constData(), 0755), 0);
    const QString again = runTask(askpassHelper());
    EXPECT_NE(again, replaced);
    EXPECT_EQ(modeOf(again), 0700u);
}

TEST(GitTransportTest, TokenScriptAnswersOnlyForTheExpectedHost)
{
    const QString script = runTask(askpassHelper());
    struct Case {
        QString host;
        QString question;
        std::optional<QByteArray> answer;  // none: exits with 1 and prints nothing
    };
    const QString host = u"git.example:8443"_s;
    const std::vector<Case> cases = {
        {host, u"Username for 'https://git.example:8443': "_s, QByteArray("me\n")},
        {host, u"username for 'https://git.example:8443': "_s, QByteArray("me\n")},
        {host, u"Password for 'https://git.example:8443': "_s, QByteArray("s3cret\n")},
        {host, u"Password for 'https://me@git.example:8443': "_s, QByteArray("s3cret\n")},
        {host, u"Password for 'https://me@corp.example@git.example:8443': "_s, QByteArray("s3cret\n")},
        {host, u"Password for 'http://git.example:8443': "_s, QByteArray("s3cret\n")},
        // Other hosts, and hosts that only look alike.
        {host, u"Password for 'https://other.example': "_s, std::nullopt},
        {host, u"Password for 'https://git.example': "_s, std::nullopt},
        {host, u"Password for 'https://git.example:84430': "_s, std::nullopt},
        {host, u"Password for 'https://evil-git.example:8443': "_s, std::nullopt},
        {host, u"Password for 'https://git.example:8443.evil.example': "_s, std::nullopt},
        // A user name made to look like the expected host, on another host.
        {host, u"Password for 'https://x@git.example:8443/@evil.example': "_s, std::nullopt},
        {host, u"Password for 'https://git.example:8443/@evil.example': "_s, std::nullopt},
        {host, u"Password for 'https://x@git.example:8443'@evil.example': "_s, std::nullopt},
        {host, u"Password for 'https://git.example:8443/some/path': "_s, std::nullopt},
        {host, u"Password for git.example:8443: "_s, std::nullopt},
        {host, u""_s, std::nullopt},
        {u"*"_s, u"Password for 'https://anything': "_s, std::nullopt},
        {u""_s, u"Password for 'https://': "_s, std::nullopt},
    };
    for (const Case &c : cases) {
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORL_ASKPASS_HOST"_s, c.host);
        environment.insert(u"QUORL_ASKPASS_USERNAME"_s, u"me"_s);
        environment.insert(u"QUORL_ASKPASS_SECRET"_s, u"s3cret"_s);
        shell.setProcessEnvironment(environment);
        shell.start(script, {c.question});
        ASSERT_TRUE(shell.waitForFinished(30'000));
        const std::string name = c.host.toStdString() + " / " + c.question.toStdString();
        if (c.answer) {
            EXPECT_EQ(shell.exitCode(), 0) << name;
            EXPECT_EQ(shell.readAllStandardOutput(), *c.answer) << name;
        } else {
            EXPECT_EQ(shell.exitCode(), 1) << name;
            EXPECT_EQ(shell.readAllStandardOutput(), QByteArray()) << name;
        }
    }
}

}  // namespace
