#include "support/git_repo.h"

#include <QProcess>

#include <stdexcept>

namespace quorl::test {

QProcessEnvironment fixedGitEnvironment(int commitIndex)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString date = QStringLiteral("2026-01-01T%1:%2:00Z")
                             .arg(commitIndex / 60 % 24, 2, 10, QLatin1Char('0'))
                             .arg(commitIndex % 60, 2, 10, QLatin1Char('0'));
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Test Author"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("author@example.com"));
    env.insert(QStringLiteral("GIT_AUTHOR_DATE"), date);
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Test Committer"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("committer@example.com"));
    env.insert(QStringLiteral("GIT_COMMITTER_DATE"), date);
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    // No automatic housekeeping after the commits that set a test up.
    env.insert(QStringLiteral("GIT_CONFIG_COUNT"), QStringLiteral("2"));
    env.insert(QStringLiteral("GIT_CONFIG_KEY_0"), QStringLiteral("gc.auto"));
    env.insert(QStringLiteral("GIT_CONFIG_VALUE_0"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_CONFIG_KEY_1"), QStringLiteral("maintenance.auto"));
    env.insert(QStringLiteral("GIT_CONFIG_VALUE_1"), QStringLiteral("false"));
    // fast-import frees and grows its heap once per blob; at glibc's default threshold each of those
    // gives memory back with brk, which costs far more than the import on a busy machine.
    const QString tunables = env.value(QStringLiteral("GLIBC_TUNABLES"));
    env.insert(QStringLiteral("GLIBC_TUNABLES"), (tunables.isEmpty() ? QString() : tunables + u':')
                                                     + QStringLiteral("glibc.malloc.trim_threshold=67108864"));
    return env;
}

namespace {

GitRun runGit(const QString &folder, const QStringList &arguments, const QByteArray &input, int commitIndex)
{
    QProcess process;
    process.setProcessEnvironment(fixedGitEnvironment(commitIndex));
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    if (!process.waitForStarted())
        throw std::runtime_error("git did not start");
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    GitRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

}  // namespace

GitRun tryGit(const QString &folder, const QStringList &arguments, const QByteArray &input)
{
    return runGit(folder, arguments, input, 0);
}

QByteArray git(const QString &folder, const QStringList &arguments, const QByteArray &input)
{
    GitRun run = tryGit(folder, arguments, input);
    if (run.exitCode != 0)
        throw std::runtime_error("git " + arguments.join(QLatin1Char(' ')).toStdString() + " failed: "
                                 + run.err.toStdString());
    return run.out;
}

TestRepo::TestRepo(const QStringList &initArguments) : _dir(std::make_unique<TempDir>(QStringLiteral("quorl-repo-")))
{
    git(QStringList{QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")}
        + initArguments);
    git({QStringLiteral("config"), QStringLiteral("commit.gpgsign"), QStringLiteral("false")});
}

TestRepo::TestRepo(CopyOf from)
    : _dir(std::make_unique<TempDir>(QStringLiteral("quorl-repo-"))), _commits(from.source._commits)
{
    copyTree(from.source.path(), path());
    tryGit({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
}

GitRun TestRepo::tryGit(const QStringList &arguments, const QByteArray &input)
{
    return runGit(path(), arguments, input, _commits);
}

QByteArray TestRepo::git(const QStringList &arguments, const QByteArray &input)
{
    GitRun run = tryGit(arguments, input);
    if (run.exitCode != 0)
        throw std::runtime_error("git " + arguments.join(QLatin1Char(' ')).toStdString() + " failed: "
                                 + run.err.toStdString());
    return run.out;
}

QString TestRepo::gitText(const QStringList &arguments) { return QString::fromUtf8(git(arguments)).trimmed(); }

QString TestRepo::commitAll(const QString &message)
{
    git({QStringLiteral("add"), QStringLiteral("-A")});
    ++_commits;
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"), message});
    return head();
}

QString TestRepo::commitFile(const QString &relative, const QByteArray &bytes, const QString &message)
{
    write(relative, bytes);
    return commitAll(message);
}

QString TestRepo::head() { return gitText({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}); }

}  // namespace quorl::test
