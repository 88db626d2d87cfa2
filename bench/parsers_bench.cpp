// The status and log parsers in MB/s, each beside the Git command whose output it reads, run from a
// shell on the same repository (its output bytes per second of the command's run):
// - status of a worktree whose 100,000 tracked files are all modified (about 13.9 MB), and of one
//   whose 2,000 files are (about 300 KB);
// - the log of the whole 300,000-commit history in the snapshot's format.
//
// The repositories are made once under /tmp/quorl-bench-parsers (QUORL_BENCH_PARSERS_ROOT
// overrides) and reused by later runs; --files=N and --commits=N make ones of other sizes.

#include "bench_support.h"

#include "core/git/git_history.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int largeFiles = 100'000;
constexpr int smallFiles = 2'000;
int commitCount = 300'000;

QString root;

struct Worktree {
    QString path;
    QByteArray output;
};
Worktree large;
Worktree small;
QString historyPath;
QByteArray logOutput;

const QStringList &statusArguments()
{
    static const QStringList arguments{u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s,
                                       u"--untracked-files=all"_s};
    return arguments;
}

const QStringList &logArguments()
{
    static const QStringList arguments{u"log"_s,
                                       u"--topo-order"_s,
                                       u"--exclude=refs/stash"_s,
                                       u"--exclude=refs/quorl/*"_s,
                                       u"--all"_s,
                                       u"--date=iso-strict"_s,
                                       u"--format=%H%x00%P%x00%an%x00%aI%x00%s"_s,
                                       u"-z"_s,
                                       u"--end-of-options"_s};
    return arguments;
}

// A worktree of files tracked files, every one then changed in the working tree (and the index
// refreshed, so that status reads only what changed).
void makeModifiedWorktree(const QString &path, int files)
{
    if (QFileInfo::exists(path + u"/../ready-"_s + QString::number(files)))
        return;
    runShell(u"rm -rf "_s + word(path) + u" && mkdir -p "_s + word(path));
    QByteArray stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
    for (int i = 0; i < files; ++i) {
        const QByteArray content = "content of file " + QByteArray::number(i) + '\n';
        stream += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size()) + '\n'
                  + content + '\n';
    }
    writeFile(path + u"/../import"_s, stream);
    runShell(u"cd "_s + word(path)
             + u" && git init -q -b main && git fast-import --quiet < ../import && git reset -q --hard main"
               u" && rm ../import"_s);
    for (int i = 0; i < files; ++i)
        writeFile(path + u'/' + trackedPath(i), "changed content of file " + QByteArray::number(i) + '\n');
    runShell(u"cd "_s + word(path) + u" && git update-index -q --refresh >/dev/null || true"_s);
    writeFile(path + u"/../ready-"_s + QString::number(files), "ready\n");
}

QByteArray git(const QString &path, const QStringList &arguments)
{
    GitService service;
    GitRunOptions options;
    options.timeout = std::chrono::seconds(600);
    return drive(service.run(path, arguments, options.withLimit(listingOutputLimit)));
}

QString commandScript(const QString &path, const QStringList &arguments, const QString &name)
{
    const QString file = root + u'/' + name + u".sh"_s;
    writeFile(file, (u"cd "_s + word(path) + u'\n' + exportEnvironment() + gitCommand(arguments) + u" >/dev/null\n"_s)
                        .toUtf8());
    return file;
}

// Git's own run, counted in the bytes of what it writes.
void shellRun(benchmark::State &state, const QString &script, qsizetype bytes)
{
    for (auto _ : state)
        runScriptFile(script);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["bytes"] = double(bytes);
}

void BM_GitStatusModified(benchmark::State &state)
{
    const Worktree &worktree = state.range(0) ? large : small;
    shellRun(state, commandScript(worktree.path, statusArguments(), u"status-"_s + QString::number(state.range(0))),
             worktree.output.size());
}

void BM_ParseStatusModified(benchmark::State &state)
{
    const Worktree &worktree = state.range(0) ? large : small;
    for (auto _ : state)
        benchmark::DoNotOptimize(parseStatus(worktree.output).changes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * worktree.output.size());
    state.counters["bytes"] = double(worktree.output.size());
}

void BM_GitLogWhole(benchmark::State &state)
{
    shellRun(state, commandScript(historyPath, logArguments(), u"log"_s), logOutput.size());
}

void BM_ParseLogWhole(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseLog(logOutput).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * logOutput.size());
    state.counters["bytes"] = double(logOutput.size());
}

}  // namespace

// Argument 1: the large worktree, 0: the small one.
BENCHMARK(BM_GitStatusModified)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ParseStatusModified)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GitLogWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ParseLogWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    root = qEnvironmentVariable("QUORL_BENCH_PARSERS_ROOT", u"/tmp/quorl-bench-parsers"_s);
    return runBenchmarks(argc, argv, [&] {
        largeFiles = int(sizeArgument(argc, argv, "files", largeFiles));
        commitCount = int(sizeArgument(argc, argv, "commits", commitCount));
        if (largeFiles < smallFiles)
            throw std::runtime_error("--files needs at least " + std::to_string(smallFiles) + " files");
        QDir().mkpath(root);
        large.path = root + u"/modified-"_s + QString::number(largeFiles) + u"/repo"_s;
        small.path = root + u"/modified-"_s + QString::number(smallFiles) + u"/repo"_s;
        makeModifiedWorktree(large.path, largeFiles);
        makeModifiedWorktree(small.path, smallFiles);
        large.output = git(large.path, statusArguments());
        small.output = git(small.path, statusArguments());
        const QString historyRoot = root + u"/history-"_s + QString::number(commitCount);
        historyPath = historyRoot + u"/repo"_s;
        makeHistoryRepository(historyRoot, historyPath, commitCount);
        logOutput = git(historyPath, logArguments());
    });
}
