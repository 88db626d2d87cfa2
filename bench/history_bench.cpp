// A history page of 200 commits at skip 0 and at skip 100,000 of a 300,000-commit history, beside
// the same git log run from a shell; and the throughput of parseLog.
//
// The repository is made once with git fast-import under /tmp/quorl-bench-history
// (QUORL_BENCH_HISTORY_ROOT overrides) and reused by later runs; --commits=N makes one of another
// length under its own folder, --parsed=N sets the commits of the parseLog run (20,000).

#include "bench_support.h"

#include "core/git/git_history.h"
#include "core/git/git_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int commitCount = 300'000;
int parsedCommits = 20'000;

QString root;
QString repositoryPath;


QStringList pageArguments(int skip)
{
    return {u"log"_s,
            u"--topo-order"_s,
            u"--exclude=refs/stash"_s,
            u"--exclude=refs/quorl/*"_s,
            u"--all"_s,
            u"--date=iso-strict"_s,
            u"--format=%H%x00%P%x00%an%x00%aI%x00%s"_s,
            u"-z"_s,
            u"--max-count=200"_s,
            u"--skip="_s + QString::number(skip),
            u"--end-of-options"_s};
}

void BM_ShellGitLog(benchmark::State &state)
{
    const QString script = u"cd "_s + word(repositoryPath) + u"\n"_s + exportEnvironment()
                           + gitCommand(pageArguments(int(state.range(0)))) + u" >/dev/null\n"_s;
    const QString file = root + u"/log-"_s + QString::number(state.range(0)) + u".sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

void BM_LogPage(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    for (auto _ : state) {
        const QList<GitCommit> page = drive(service.log(repository, 200, std::nullopt, std::nullopt, int(state.range(0))));
        if (page.size() != 200)
            state.SkipWithError("short page");
        benchmark::DoNotOptimize(page.size());
    }
}

void BM_ParseLog(benchmark::State &state)
{
    GitService service;
    const QByteArray bytes = drive(service.run(repositoryPath, [] {
        QStringList arguments = pageArguments(0);
        arguments[8] = u"--max-count="_s + QString::number(parsedCommits);
        return arguments;
    }()));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseLog(bytes).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["bytes"] = double(bytes.size());
}

}  // namespace

BENCHMARK(BM_ShellGitLog)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LogPage)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ParseLog)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    root = qEnvironmentVariable("QUORL_BENCH_HISTORY_ROOT", u"/tmp/quorl-bench-history"_s);
    return runBenchmarks(argc, argv, [&] {
        commitCount = int(sizeArgument(argc, argv, "commits", commitCount));
        parsedCommits = int(sizeArgument(argc, argv, "parsed", parsedCommits));
        if (commitCount < 100'200)
            throw std::runtime_error("--commits needs at least 100200 commits (a page at skip 100,000)");
        if (commitCount != 300'000)
            root += u'-' + QString::number(commitCount);
        repositoryPath = root + u"/repo"_s;
        makeHistoryRepository(root, repositoryPath, commitCount);
    });
}
