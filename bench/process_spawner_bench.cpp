// The process runners' cost per run beside a plain posix_spawn loop: 1,000 short
// `git rev-parse HEAD` runs in a temporary repository, and one run writing 64 MiB to standard output.

#include "core/platform/direct_process_spawner.h"
#include "core/platform/isolate_process_spawner.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Times child processes run in two ways: plainRun does the spawning, polling and waiting by hand
// as the baseline, and the Runner templates send the same commands through a spawner class, with
// drive turning its coroutines into blocking calls. main has to create the repository before any
// benchmark runs, because they read its path from a shared global. Each benchmark also compares
// the output size with the expected one, so a command that fails early is reported as an error
// instead of a fast run.
extern char **environ;

using namespace Qt::StringLiterals;

namespace {

std::string repository;

constexpr int shortRuns = 1000;
constexpr long bigOutput = 64L * 1024 * 1024;

void shell(const std::string &command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void makeRepository()
{
    // mkdtemp overwrites the six X characters in place, so afterwards this string holds the real
    // folder name.
    std::string folder = "/tmp/quorl-bench-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("mkdtemp failed");
    repository = folder;
    // The commit gives HEAD something to resolve to, and the -c options supply an identity so that
    // it works without any Git configuration.
    shell("cd " + repository + " && git init -q -b main && echo hello > file && git add file"
          " && git -c user.name=Bench -c user.email=bench@example.com commit -q -m first");
}

// Blocks until the task finishes and returns its result. T cannot be void, since the result is
// held in a std::optional<T>.
template<typename T>
T drive(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        value.emplace(co_await t);
        loop.quit();
    };
    auto running = runner(std::move(task));
    // A QCoro task starts running when it is called, so it may already be finished here. Its
    // quit() would then have come before exec(), and entering the loop would wait forever.
    if (!value)
        loop.exec();
    return std::move(*value);
}

// The plain loop: posix_spawnp, three pipes, poll until both outputs end, waitpid.
struct PlainResult {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs argv to its end and collects both outputs; a null folder keeps the caller's working
// directory.
PlainResult plainRun(const std::vector<std::string> &argv, const char *folder)
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, but the copies dup2 makes are not, so the child keeps just
    // descriptors 0, 1 and 2 of them.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (folder)
        posix_spawn_file_actions_addchdir_np(&actions, folder);
    // These pointers borrow the strings in argv, which must outlive the spawn call; the list has
    // to end with a null pointer.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent then closes its copies of the child's ends, because a read reports the end only
    // once no writer is left. Closing in[1] too gives the child an empty standard input.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[1]);
    if (failed)
        throw std::runtime_error("spawn failed");
    PlainResult result;
    // Both outputs are polled together: reading one to its end first could leave the child blocked
    // on the other's full pipe.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    std::vector<char> buffer(1 << 20);
    while (open > 0) {
        ::poll(fds, 2, -1);
        for (pollfd &p : fds) {
            // POLLHUP can arrive without POLLIN, and the read is still needed then: its 0 is what
            // marks this output as ended.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t got = ::read(p.fd, buffer.data(), buffer.size());
            if (got > 0) {
                (p.fd == out[0] ? result.out : result.err).append(buffer.data(), got);
            } else {
                ::close(p.fd);
                // poll skips entries with a negative descriptor, so the loop goes on with the
                // other output alone.
                p.fd = -1;
                --open;
            }
        }
    }
    ::waitpid(pid, &result.status, 0);
    return result;
}

const std::vector<std::string> revParse = {"git", "rev-parse", "HEAD"};
const std::vector<std::string> bigWriter = {"head", "-c", std::to_string(bigOutput), "/dev/zero"};

void PlainPosixSpawn_GitRevParse(benchmark::State &state)
{
    for (auto _ : state) {
        PlainResult result = plainRun(revParse, repository.c_str());
        // 40 hexadecimal digits of the commit id plus a newline.
        if (result.out.size() != 41)
            state.SkipWithError("unexpected output");
    }
}

void PlainPosixSpawn_64MiB(benchmark::State &state)
{
    for (auto _ : state) {
        PlainResult result = plainRun(bigWriter, nullptr);
        if (static_cast<long>(result.out.size()) != bigOutput)
            state.SkipWithError("unexpected output");
    }
    state.SetBytesProcessed(state.iterations() * bigOutput);
}

template<typename Spawner>
void Runner_GitRevParse(benchmark::State &state)
{
    Spawner spawner;
    quorl::SpawnOptions options;
    options.workingDirectory = QString::fromStdString(repository);
    for (auto _ : state) {
        quorl::SpawnResult result = drive(spawner.run(u"git"_s, {u"rev-parse"_s, u"HEAD"_s}, options));
        if (result.stdout.size() != 41)
            state.SkipWithError("unexpected output");
    }
    // The wrapper returns a bool only to give drive a value to hold. Closing comes after the loop
    // and so is not timed.
    drive([](Spawner &s) -> QCoro::Task<bool> {
        co_await s.close();
        co_return true;
    }(spawner));
}

template<typename Spawner>
void Runner_64MiB(benchmark::State &state)
{
    Spawner spawner;
    for (auto _ : state) {
        quorl::SpawnResult result =
            drive(spawner.run(u"head"_s, {u"-c"_s, QString::number(bigOutput), u"/dev/zero"_s}));
        if (result.stdout.size() != bigOutput || result.tooLarge)
            state.SkipWithError("unexpected output");
    }
    state.SetBytesProcessed(state.iterations() * bigOutput);
    drive([](Spawner &s) -> QCoro::Task<bool> {
        co_await s.close();
        co_return true;
    }(spawner));
}

// Many runs in flight at once, as the Git service issues its four snapshot reads together.
template<typename Spawner>
void Runner_GitRevParse_8AtOnce(benchmark::State &state)
{
    Spawner spawner;
    quorl::SpawnOptions options;
    options.workingDirectory = QString::fromStdString(repository);
    for (auto _ : state) {
        // All eight runs are called before the first is awaited; awaiting inside the first loop
        // would run them one after another.
        auto batch = [&]() -> QCoro::Task<int> {
            std::vector<QCoro::Task<quorl::SpawnResult>> runs;
            for (int i = 0; i < 8; ++i)
                runs.push_back(spawner.run(u"git"_s, {u"rev-parse"_s, u"HEAD"_s}, options));
            int total = 0;
            for (auto &run : runs) {
                const quorl::SpawnResult result = co_await run;
                total += result.stdout.size();
            }
            co_return total;
        };
        if (drive(batch()) != 8 * 41)
            state.SkipWithError("unexpected output");
    }
    // The time shown is for a batch of eight, so the item rate is what gives runs per second.
    state.SetItemsProcessed(state.iterations() * 8);
    drive([](Spawner &s) -> QCoro::Task<bool> {
        co_await s.close();
        co_return true;
    }(spawner));
}

}  // namespace

BENCHMARK(PlainPosixSpawn_GitRevParse)->Iterations(shortRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(Runner_GitRevParse<quorl::DirectProcessSpawner>)->Iterations(shortRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(Runner_GitRevParse<quorl::IsolateProcessSpawner>)->Iterations(shortRuns)->Unit(benchmark::kMicrosecond);
// 125 batches of 8 make 1,000 runs, as many as the one-at-a-time benchmarks do.
BENCHMARK(Runner_GitRevParse_8AtOnce<quorl::IsolateProcessSpawner>)->Iterations(125)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainPosixSpawn_64MiB)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(Runner_64MiB<quorl::DirectProcessSpawner>)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(Runner_64MiB<quorl::IsolateProcessSpawner>)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // drive's event loop needs the application object to exist first.
    QCoreApplication app(argc, argv);
    makeRepository();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shell("rm -rf " + repository);
    return 0;
}
