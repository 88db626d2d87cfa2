// What GitService::run adds to one git command, against spawning the same command line with the
// same environment directly (posix_spawnp, pipes, waitpid) and against the process runner alone.

#include "core/git/git_service.h"
#include "core/platform/direct_process_spawner.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. BM_PosixSpawnDirectly reads it to build the
// child's environment by hand.
extern char **environ;

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Set in main before the benchmarks run; they all use this one repository.
QString repositoryPath;

// Runs a task to its end on this thread and returns its result, turning the event loop only while
// the task is suspended.
template<typename T>
T drive(QCoro::Task<T> task)
{
    QEventLoop loop;
    // Optional, so that T needs no default constructor and an empty value tells that the task has
    // not finished.
    std::optional<T> value;
    auto driver = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        value.emplace(co_await t);
        loop.quit();
    };
    // The driver starts at once. A task that never suspends has set the value by the time this
    // returns, and its quit() came before the loop ran; calling exec() then would wait for ever,
    // hence the check.
    auto running = driver(std::move(task));
    if (!value)
        loop.exec();
    return std::move(*value);
}

const QStringList callerArguments{u"rev-parse"_s, u"HEAD"_s};

// posix_spawnp of git with the service's command line and environment, both pipes drained.
QByteArray spawnDirectly(const std::vector<std::string> &arguments, const std::vector<std::string> &environment)
{
    // The pointers borrow the strings' own storage, so both vectors passed in must stay unchanged
    // until the spawn has returned.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec keeps the child from inheriting the pipes' own descriptors; the copies that
    // dup2 makes on 1 and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const QByteArray folder = repositoryPath.toLocal8Bit();
    // Changes the folder in the child only; this process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid;
    if (::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data()) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    QByteArray output;
    // Both pipes are waited on together: draining one after the other could leave the child
    // blocked on a full second pipe.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Pipes not yet at their end. The end shows only because the parent's write ends were closed
    // above.
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        ::poll(fds, 2, -1);
        // A pipe closed with nothing left to read may report POLLHUP without POLLIN, so either one
        // leads to the read, which then returns 0.
        for (pollfd &fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fd.fd);
                // poll skips negative descriptors. The entry keeps its place, so the first one is
                // still standard output.
                fd.fd = -1;
                --open;
            } else if (&fd == &fds[0]) {
                output.append(buffer, got);
            }
        }
    }
    // Reaps the child, or each iteration would leave a zombie behind.
    int status;
    ::waitpid(pid, &status, 0);
    return output;
}

void BM_PosixSpawnDirectly(benchmark::State &state)
{
    // The program name is added here because commandLine gives only what follows it.
    std::vector<std::string> arguments{"git"};
    for (const QString &argument : GitService::commandLine(callerArguments, {}))
        arguments.push_back(argument.toStdString());
    std::vector<std::string> environment;
    const QMap<QString, QString> fixed = GitService::commandEnvironment({});
    // Inherited entries that the service sets itself are left out, so no name appears twice:
    // "LANG=C" is looked up as "LANG" and dropped if fixed has it.
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!fixed.contains(QString::fromStdString(text.substr(0, text.find('=')))))
            environment.push_back(text);
    }
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
        environment.push_back((it.key() + u'=' + it.value()).toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(spawnDirectly(arguments, environment));
}

void BM_DirectProcessSpawner(benchmark::State &state)
{
    DirectProcessSpawner spawner;
    SpawnOptions options;
    options.environment = GitService::commandEnvironment({});
    options.workingDirectory = repositoryPath;
    options.timeout = std::chrono::seconds(120);
    const QStringList line = GitService::commandLine(callerArguments, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(spawner.run(u"git"_s, line, options)));
}

void BM_GitServiceRun(benchmark::State &state)
{
    GitService service;
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(service.run(repositoryPath, callerArguments)));
}

void BM_GitServiceExclusiveWriteRun(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    for (auto _ : state) {
        // Made anew for each iteration because exclusive takes it by move. It may capture by
        // reference, as drive returns only once the task is done.
        auto action = [&service, &repository]() -> QCoro::Task<QByteArray> {
            co_return co_await service.run(repository.path, callerArguments);
        };
        benchmark::DoNotOptimize(drive(service.exclusive(repository, std::move(action))));
    }
}

// A runner that answers at once: what is left is the service's own work per command (command
// line, environment, coroutine frames, outcome checks), and for the write the order and the lock.
class InstantSpawner final : public ProcessSpawner {
public:
    QCoro::Task<SpawnResult> run(QString, QStringList, SpawnOptions) override
    {
        SpawnResult result;
        // Forty hex digits and a newline, the form of a SHA-1 commit id that "rev-parse HEAD"
        // prints.
        result.stdout = "0123456789abcdef0123456789abcdef01234567\n";
        co_return result;
    }
    QCoro::Task<> close() override { co_return; }
};

void BM_GitServiceOwnWork(benchmark::State &state)
{
    // Declared before the service, which holds a pointer to it and so must be destroyed first.
    InstantSpawner spawner;
    GitService service(&spawner);
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(service.run(repositoryPath, callerArguments)));
}

void BM_GitServiceOwnWorkExclusiveWrite(benchmark::State &state)
{
    InstantSpawner spawner;
    GitService service(&spawner);
    // Filled in by hand instead of through open, since this runner gives the same answer to every
    // command.
    const GitRepository repository{repositoryPath, repositoryPath + u"/.git"_s, repositoryPath + u"/.git"_s};
    for (auto _ : state) {
        auto action = [&service, &repository]() -> QCoro::Task<QByteArray> {
            co_return co_await service.run(repository.path, callerArguments);
        };
        benchmark::DoNotOptimize(drive(service.exclusive(repository, std::move(action))));
    }
}

}  // namespace

// These two start no child process, so the default CPU time covers their work; the four below wait
// for Git and are measured in wall time.
BENCHMARK(BM_GitServiceOwnWork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GitServiceOwnWorkExclusiveWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawnDirectly)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DirectProcessSpawner)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GitServiceRun)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GitServiceExclusiveWriteRun)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    // Resolves symbolic links, as the system's temporary folder may be reached through one.
    repositoryPath = QDir(folder.path()).canonicalPath();
    // The empty commit gives HEAD something to resolve to, without which "rev-parse HEAD" fails.
    // The identity is passed along, so no Git configuration is needed.
    const std::string init = "cd '" + repositoryPath.toStdString()
                             + "' && git init -q && git -c user.name=b -c user.email=b@example.com commit -q "
                               "--allow-empty -m bench";
    if (std::system(init.c_str()) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
