// One health refresh of many worktrees of a large repository (by default 30 worktrees of 50,000
// files, "--worktrees=N", "--files=N"; "--worktrees=0" makes none) beside as many plain "git status"
// runs, read one by one and through the health index, and the overlaps of 200 worktrees with 400
// paths each, which a refresh computes in the background. For the index it also reports the
// longest stretch the main thread was held: a 1 ms precise timer ticks throughout, and the longest
// gap between two ticks less the 1 ms interval is the longest hold; beside it, the most CPU time
// the main thread used between two ticks, which other processes on the machine inflate less. The
// same ticker over an event loop with nothing to do shows what the machine alone holds it for. The
// index is also measured with one of the worktrees holding a large change ("--edits=N" edited
// files, 20,000 by default), whose status is the largest output it goes through.
//
// The repository is made in a new private temporary folder of this run and removed afterwards.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/platform/isolate_process_spawner.h"
#include "core/workflows/worktree_health.h"
#include "core/workflows/worktree_health_index.h"
#include "core/workflows/worktree_overlaps.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <time.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

long long fileCount = 50'000;
long long worktreeCount = 30;
long long editCount = 20'000;
QStringList worktrees;
// The worktrees with the last one replaced by a worktree holding editCount edited files.
QStringList worktreesWithALargeChange;
QString statusScript;

// Each worktree is on its own branch with one commit of its own and a few local edits.
void makeWorktrees(const QString &root)
{
    const QString main = root + u"/main"_s;
    QDir().mkpath(main);
    QByteArray import = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
    for (long long i = 0; i < fileCount; ++i) {
        const QByteArray content = "content of file " + QByteArray::number(i) + '\n';
        import += "M 100644 inline " + trackedPath(int(i)).toUtf8() + "\ndata " + QByteArray::number(content.size())
                  + '\n' + content + '\n';
    }
    writeFile(root + u"/import"_s, import);
    runShell(u"cd "_s + word(main) + u" && git init -q -b main && git fast-import --quiet < ../import"_s
             + u" && git reset -q --hard main && git remote add origin /nonexistent"_s
             + u" && git update-ref refs/remotes/origin/main main"_s);
    QString script = exportEnvironment();
    for (long long w = 0; w < worktreeCount; ++w) {
        const QString folder = root + u"/wt%1"_s.arg(w);
        const QString own = trackedPath(int((w * 7) % fileCount));
        const QString edited = trackedPath(int((w * 13 + 1) % fileCount));
        runShell(u"cd "_s + word(main) + u" && git worktree add -q -b wt%1 "_s.arg(w) + word(folder) + u" && cd "_s
                 + word(folder) + u" && echo own >> "_s + word(own) + u" && git -c user.name=B -c user.email=b@b"_s
                 + u" commit -qam own && echo edit >> "_s + word(edited) + u" && echo new > new.txt"_s);
        worktrees.append(folder);
        script += u"cd "_s + word(folder) + u" && "_s
                  + gitCommand({u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s})
                  + u" >/dev/null\n"_s;
    }
    writeFile(root + u"/status.sh"_s, script.toUtf8());
    statusScript = root + u"/status.sh"_s;
    runScriptFile(statusScript);

    const QString large = root + u"/wt-large"_s;
    runShell(u"cd "_s + word(main) + u" && git worktree add -q -b wt-large "_s + word(large) + u" && cd "_s
             + word(large) + u" && git ls-files -z | head -z -n "_s + QString::number(editCount)
             + u" | xargs -0 sed -i '$a edited'"_s);
    worktreesWithALargeChange = worktrees.mid(0, worktrees.size() - 1);
    worktreesWithALargeChange.append(large);
}

// The CPU time the calling thread has used.
qint64 threadCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The longest stretches between two ticks of a 1 ms timer while body runs the event loop, in
// milliseconds: the wall time less the interval (which includes time the machine gave to other
// processes), and the main thread's own CPU time (which does not).
struct Hold {
    double wall = 0;
    double cpu = 0;

    Hold longer(const Hold &other) const { return {std::max(wall, other.wall), std::max(cpu, other.cpu)}; }
};

template<typename Body>
Hold longestHold(Body body)
{
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 lastCpu = 0;
    qint64 longestGap = 0;
    qint64 longestCpu = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 at = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanos();
        longestGap = std::max(longestGap, at - lastTick);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        lastTick = at;
        lastCpu = cpu;
    });
    clock.start();
    lastCpu = threadCpuNanos();
    ticker.start();
    body();
    ticker.stop();
    return {std::max<double>(0, double(longestGap) / 1e6 - 1.0), double(longestCpu) / 1e6};
}

void BM_GitStatusOfEveryWorktree(benchmark::State &state)
{
    if (worktrees.isEmpty())
        state.SkipWithError("no worktrees were made");
    for (auto _ : state)
        runScriptFile(statusScript);
    state.counters["worktrees"] = double(worktreeCount);
}

void BM_HealthRefreshOfEveryWorktree(benchmark::State &state)
{
    GitService service;
    if (worktrees.isEmpty())
        state.SkipWithError("no worktrees were made");
    for (auto _ : state) {
        for (const QString &folder : worktrees) {
            const WorktreeHealth health = drive(WorktreeHealthReads::worktreeHealth(service, folder));
            if (health.ownPathCount != 1 || health.changedCount != 2)
                state.SkipWithError("a worktree does not have the expected changes");
        }
    }
    state.counters["worktrees"] = double(worktreeCount);
}

// One refresh of the index over paths, as the sidebar starts it: track, then wait for refreshed.
void indexRefresh(benchmark::State &state, const QStringList &paths, qint64 expectedChanges)
{
    if (paths.isEmpty())
        state.SkipWithError("no worktrees were made");
    // The app's runner: children are started and read on a thread of their own.
    IsolateProcessSpawner spawner;
    GitService service(&spawner);
    WorktreeHealthIndex index(service);
    Hold longest;
    for (auto _ : state) {
        index.track({});
        QEventLoop loop;
        const QMetaObject::Connection done =
            QObject::connect(&index, &WorktreeHealthIndex::refreshed, &loop, &QEventLoop::quit);
        longest = longest.longer(longestHold([&] {
            index.track(paths);
            loop.exec();
        }));
        QObject::disconnect(done);
        const WorktreeHealth last = index.of(paths.last()).value_or(WorktreeHealth{});
        if (last.changedCount != expectedChanges)
            state.SkipWithError("a worktree does not have the expected health");
    }
    index.dispose();
    drive(service.dispose());
    drive(spawner.close());
    state.counters["worktrees"] = double(paths.size());
    state.counters["longest_hold_ms"] = longest.wall;
    state.counters["longest_cpu_hold_ms"] = longest.cpu;
}

void BM_HealthIndexRefreshOfEveryWorktree(benchmark::State &state) { indexRefresh(state, worktrees, 2); }

void BM_HealthIndexRefreshWithALargeChange(benchmark::State &state)
{
    indexRefresh(state, worktreesWithALargeChange, std::min(editCount, fileCount));
}

// The machine alone: the same ticker over an event loop with nothing to do for 2 s.
void BM_IdleEventLoop(benchmark::State &state)
{
    Hold longest;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        longest = longest.longer(longestHold([&] { loop.exec(); }));
    }
    state.counters["longest_hold_ms"] = longest.wall;
    state.counters["longest_cpu_hold_ms"] = longest.cpu;
}

// 200 worktrees, 200 own and 200 changed paths each; `hot` of them come from a small shared set,
// so that many pairs meet.
QList<WorktreeHealth> manyHealths(int hot)
{
    QList<WorktreeHealth> healths;
    for (int w = 0; w < 200; ++w) {
        WorktreeHealth health;
        health.path = u"/work/wt%1"_s.arg(w);
        for (int p = 0; p < 200; ++p) {
            health.ownPaths.append(u"src/wt%1/own%2.cpp"_s.arg(w).arg(p));
            const bool shared = p < hot;
            health.changedPaths.append(shared ? u"src/shared/hot%1.h"_s.arg((w + p) % (2 * hot))
                                              : u"src/wt%1/changed%2.cpp"_s.arg(w).arg(p));
        }
        healths.append(health);
    }
    return healths;
}

void BM_WorktreeOverlaps(benchmark::State &state)
{
    const QList<WorktreeHealth> healths = manyHealths(int(state.range(0)));
    for (auto _ : state) {
        const auto overlaps = worktreeOverlaps(healths);
        benchmark::DoNotOptimize(overlaps.size());
    }
    state.counters["worktrees"] = 200;
    state.counters["paths"] = 400;
}

}  // namespace

BENCHMARK(BM_GitStatusOfEveryWorktree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HealthRefreshOfEveryWorktree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HealthIndexRefreshOfEveryWorktree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HealthIndexRefreshWithALargeChange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_IdleEventLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WorktreeOverlaps)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + u"/quorl-bench-health-XXXXXX"_s);
    if (!root.isValid()) {
        fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    return runBenchmarks(argc, argv, [&] {
        fileCount = sizeArgument(argc, argv, "files", fileCount);
        worktreeCount = sizeArgument(argc, argv, "worktrees", worktreeCount);
        editCount = sizeArgument(argc, argv, "edits", editCount);
        if (worktreeCount > 0)
            makeWorktrees(root.path());
    });
}
