/*
 * Runs git for tests and builds throwaway repositories whose commits are repeatable. Every call
 * ends in runGit, which spawns the process with a fixed identity and date and moves its input and
 * output through pipes. The tryGit forms hand back the exit code, while the git forms throw when
 * it is not 0. A TestRepo counts its commits, and that count sets the date of the next one, so the
 * same steps give the same object ids. Plain repositories are copied from one template instead of
 * being initialised each time.
 */
#include "support/git_repo.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorl::test {

// The index becomes minutes after midnight: 61 gives 01:01 and 1440 wraps round to 00:00. Author
// and committer share the date, so equal content, parents and messages give equal commit ids.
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
    // Makes git fail instead of waiting at a terminal for credentials.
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
    // Tunables already set by the caller are kept in front, joined by the colon that glibc expects
    // between entries.
    env.insert(QStringLiteral("GLIBC_TUNABLES"), (tunables.isEmpty() ? QString() : tunables + u':')
                                                     + QStringLiteral("glibc.malloc.trim_threshold=67108864"));
    return env;
}

namespace {

// The environment as the bytes posix_spawn takes.
std::vector<QByteArray> environmentBytes(const QProcessEnvironment &env)
{
    std::vector<QByteArray> entries;
    for (const QString &entry : env.toStringList())
        entries.push_back(QFile::encodeName(entry));
    return entries;
}

// Starts git with posix_spawn, which copies nothing of this (sanitized, large) process the way a
// fork does, feeds it input and reads both outputs until it ends or two minutes pass.
GitRun runGit(const QString &folder, const QStringList &arguments, const QByteArray &input, int commitIndex)
{
    std::vector<QByteArray> argumentBytes{QByteArrayLiteral("git")};
    for (const QString &argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    // Pointers are taken only after argumentBytes is complete, since growing it could move the
    // strings. It must stay unchanged until the spawn; the same holds for environment and envp.
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment = environmentBytes(fixedGitEnvironment(commitIndex));
    std::vector<char *> envp;
    for (QByteArray &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // A git that ends before reading its input must not end this process (as QProcess does).
    static const bool ignoredPipe = [] {
        // Done once per process, and only where the default action is in force, so a handler that
        // a test installed is left alone.
        struct sigaction current {};
        ::sigaction(SIGPIPE, nullptr, &current);
        if (current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignoredPipe;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original ends out of git; only the copies made on 0, 1 and 2
    // survive. Otherwise git would hold the writing end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for git");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const QByteArray directory = QFile::encodeName(folder);
    ::posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // Git starts with no signal blocked and with the default SIGPIPE action. An ignored signal
    // would otherwise stay ignored across the exec.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The error comes back as the return value, with 0 for success.
    const int spawned = ::posix_spawnp(&pid, "git", &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here at once. While this process held a writing end, reading
    // git's output could never reach its end.
    for (int fd : {in[0], out[1], err[1]})
        ::close(fd);
    if (spawned != 0) {
        for (int fd : {in[1], out[0], err[0]})
            ::close(fd);
        throw std::runtime_error("git did not start");
    }

    GitRun run;
    int feed = in[1];
    qsizetype fed = 0;
    // Without input the pipe is closed straight away, so a git that reads it sees the end. With
    // input, writes must not block: git may itself be stuck on a full output pipe that only this
    // loop empties.
    if (input.isEmpty()) {
        ::close(feed);
        feed = -1;
    } else {
        ::fcntl(feed, F_SETFL, O_NONBLOCK);
    }
    int reads[2] = {out[0], err[0]};
    QByteArray *sinks[2] = {&run.out, &run.err};
    // Fixed once for the whole exchange, so output that keeps trickling in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool late = false;
    // A descriptor of -1 marks a closed pipe; the loop ends when all three are closed.
    while (feed >= 0 || reads[0] >= 0 || reads[1] >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd watched[3];
        int count = 0;
        for (int fd : {reads[0], reads[1]})
            if (fd >= 0)
                watched[count++] = {fd, POLLIN, 0};
        if (feed >= 0)
            watched[count++] = {feed, POLLOUT, 0};
        if (::poll(watched, nfds_t(count), int(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            // Any event counts, not only the one asked for: a hang-up or an error has to reach the
            // read or write below, which then closes the pipe.
            if (watched[i].revents == 0)
                continue;
            if (watched[i].fd == feed) {
                // A write may take only part of the input, so fed remembers where the next one
                // starts.
                const ssize_t wrote = ::write(feed, input.constData() + fed, size_t(input.size() - fed));
                if (wrote > 0)
                    fed += wrote;
                // Closing after the last byte tells git that its input is complete. An error such
                // as a closed reader also ends the feeding, while reading of the outputs goes on.
                if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size()) {
                    ::close(feed);
                    feed = -1;
                }
                continue;
            }
            const int which = watched[i].fd == reads[0] ? 0 : 1;
            char buffer[65536];
            // A result of 0 is the end of the stream. Interrupted or not yet ready reads leave the
            // pipe open for the next poll.
            const ssize_t got = ::read(reads[which], buffer, sizeof buffer);
            if (got > 0) {
                sinks[which]->append(buffer, got);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(reads[which]);
                reads[which] = -1;
            }
        }
    }
    for (int fd : {feed, reads[0], reads[1]})
        if (fd >= 0)
            ::close(fd);
    // Killed before the wait, which would otherwise last as long as the late git does.
    if (late)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A timeout or death by a signal gives -1, so callers that test for 0 see a failure; the
    // output read so far is still returned.
    run.exitCode = !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

// Always uses index 0, so commits made this way all carry the date of midnight.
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

namespace {

// A fresh repository's folder, made once per test program and copied for each TestRepo.
struct EmptyRepository {
    TempDir folder{QStringLiteral("quorl-empty-repo-")};

    EmptyRepository()
    {
        git(folder.path(),
            {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
        // Signing is turned off in the repository itself, so a user's global setting cannot make
        // test commits ask for a key.
        QFile config(folder.file(QStringLiteral(".git/config")));
        if (!config.open(QIODevice::Append) || config.write("[commit]\n\tgpgsign = false\n") < 0)
            throw std::runtime_error("could not write the empty repository's configuration");
    }
};

const QString &emptyRepository()
{
    // Made on the first call and shared afterwards. If the constructor throws, the next call tries
    // again.
    static const EmptyRepository made;
    return made.folder.path();
}

}  // namespace

// The template fits only a plain repository; extra init arguments need a real init, with signing
// then turned off by a separate command.
TestRepo::TestRepo(const QStringList &initArguments) : _dir(std::make_unique<TempDir>(QStringLiteral("quorl-repo-")))
{
    if (initArguments.isEmpty()) {
        copyTree(emptyRepository(), path());
        return;
    }
    git(QStringList{QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")}
        + initArguments);
    git({QStringLiteral("config"), QStringLiteral("commit.gpgsign"), QStringLiteral("false")});
}

// The commit count is taken over too, so the copy's next commit gets the date it would have had in
// the source.
TestRepo::TestRepo(CopyOf from)
    : _dir(std::make_unique<TempDir>(QStringLiteral("quorl-repo-"))), _commits(from.source._commits)
{
    copyTree(from.source.path(), path());
    // Copied files have new inode and time data, so the index is refreshed to match them. tryGit
    // is used because the refresh reports a non-zero code when files really differ, which is
    // allowed here.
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

// The count rises before the commit, so the first is dated 00:01. Empty commits are allowed, so a
// call without changes still gives a new one.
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

// Reading files saves starting a process for the common case. On an unborn branch the fallback
// fails, so the call throws.
QString TestRepo::head()
{
    // A branch's loose reference or a detached HEAD is read from its file; anything else (packed
    // references, a linked worktree, an unborn branch) is asked of git.
    const QString gitDir = path() + QStringLiteral("/.git/");
    // Accepts a full lowercase id only, 40 digits for SHA-1 or 64 for SHA-256; other text gives an
    // empty string, which leads on to the next attempt.
    const auto objectId = [](const QByteArray &text) {
        const QByteArray line = text.trimmed();
        const bool hex = (line.size() == 40 || line.size() == 64) && std::all_of(line.begin(), line.end(), [](char c) {
                             return std::isxdigit(uchar(c)) && !std::isupper(uchar(c));
                         });
        return hex ? QString::fromLatin1(line) : QString();
    };
    const auto fileText = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray headText = fileText(gitDir + QStringLiteral("HEAD"));
    QString id = objectId(headText);
    // Dropping the five characters of "ref: " leaves refs/heads/main, say, which is the path of
    // the loose reference below .git.
    if (id.isEmpty() && headText.startsWith("ref: refs/heads/"))
        id = objectId(fileText(gitDir + QString::fromUtf8(headText.mid(5).trimmed())));
    return !id.isEmpty() ? id : gitText({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
}

}  // namespace quorl::test
