// The CPU an open repository costs while nothing changes: a live model with its 2-second refresh
// and its watches, left alone for 10 seconds after its first read and ticks, in CPU milliseconds a
// second (this process and the Git commands it ran); beside the CPU of one "git status" every 2
// seconds, run from a shell on the same worktree.
//
// Two worktrees: 4,000 tracked files with a 300-commit history, and 100,000 tracked files. They are
// made once under /tmp/quorl-bench-idle (QUORL_BENCH_IDLE_ROOT overrides) and reused.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/git/repository_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

constexpr int idleSeconds = 10;
constexpr int tickSeconds = 2;

QString root;
QString worktrees[2];
const int fileCounts[2] = {4'000, 100'000};

// CPU milliseconds of this process and of its waited-for children so far.
double cpuMilliseconds()
{
    auto ms = [](const struct rusage &usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
               + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    struct rusage self;
    struct rusage children;
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return ms(self) + ms(children);
}

// The event loop for ms milliseconds.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void makeWorktree(const QString &path, int files)
{
    if (QFileInfo::exists(path + u"/../ready"_s))
        return;
    runShell(u"rm -rf "_s + word(path) + u" && mkdir -p "_s + word(path));
    QByteArray stream = "commit refs/heads/main\nmark :1\ncommitter Bench <bench@example.com> 1700000000 +0000\n"
                        "data 4\nbase\n";
    for (int i = 0; i < files; ++i) {
        const QByteArray content = "content of file " + QByteArray::number(i) + '\n';
        stream += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size()) + '\n'
                  + content + '\n';
    }
    for (int c = 2; c <= 300; ++c) {
        const QByteArray message = "change " + QByteArray::number(c);
        const QByteArray content = "version " + QByteArray::number(c) + '\n';
        stream += "commit refs/heads/main\nmark :" + QByteArray::number(c)
                  + "\ncommitter Bench <bench@example.com> " + QByteArray::number(1700000000 + c) + " +0000\ndata "
                  + QByteArray::number(message.size()) + '\n' + message + "\nfrom :" + QByteArray::number(c - 1)
                  + "\nM 100644 inline history.txt\ndata " + QByteArray::number(content.size()) + '\n' + content
                  + '\n';
    }
    writeFile(path + u"/../import"_s, stream);
    runShell(u"cd "_s + word(path)
             + u" && git init -q -b main && git fast-import --quiet < ../import && git reset -q --hard main"
               u" && git commit-graph write --reachable && rm ../import"_s);
    writeFile(path + u"/../ready"_s, "ready\n");
}

void BM_IdleRepositoryModel(benchmark::State &state)
{
    const QString path = worktrees[state.range(0)];
    GitService service;
    const GitRepository repository = drive(service.open(path));
    double perSecond = 0;
    for (auto _ : state) {
        RepositoryModel model(&service, repository, true);
        const Future<void> first = model.refresh();
        while (!first.isCompleted())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        runFor(5000);  // the first ticks learn what the configuration names
        const double before = cpuMilliseconds();
        QElapsedTimer idle;
        idle.start();
        runFor(idleSeconds * 1000);
        perSecond = (cpuMilliseconds() - before) * 1000.0 / double(idle.elapsed());
        state.counters["reads"] = double(model.readCount());
        model.dispose();
    }
    state.counters["cpu_ms_per_s"] = perSecond;
}

void BM_GitStatusEveryTwoSeconds(benchmark::State &state)
{
    const QString script = root + u"/status-"_s + QString::number(state.range(0)) + u".sh"_s;
    writeFile(script, (u"cd "_s + word(worktrees[state.range(0)]) + u'\n' + exportEnvironment()
                       + gitCommand({u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s,
                                     u"--untracked-files=all"_s})
                       + u" >/dev/null\n"_s)
                          .toUtf8());
    double total = 0;
    for (auto _ : state) {
        const double before = cpuMilliseconds();
        runScriptFile(script);
        total += cpuMilliseconds() - before;
    }
    state.counters["cpu_ms_per_s"] = total / double(state.iterations()) / tickSeconds;
}

}  // namespace

// Argument: 0 the 4,000-file worktree, 1 the 100,000-file one.
BENCHMARK(BM_IdleRepositoryModel)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitStatusEveryTwoSeconds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    root = qEnvironmentVariable("QUORL_BENCH_IDLE_ROOT", u"/tmp/quorl-bench-idle"_s);
    return runBenchmarks(argc, argv, [&] {
        for (int i = 0; i < 2; ++i) {
            worktrees[i] = root + u"/files-"_s + QString::number(fileCounts[i]) + u"/repo"_s;
            makeWorktree(worktrees[i], fileCounts[i]);
        }
    });
}
