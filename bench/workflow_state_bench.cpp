// The state fingerprint of a large worktree (by default 100,000 tracked files and 10,000 untracked
// ones, the "files100k" worktree) beside `git status --porcelain=v2 -z` on it, and beside the four
// Git listings the fingerprint starts from, run at once from a shell.
//
// The worktree is made in a new private temporary folder of this run and removed afterwards.
// Sizes: --tracked=N and --untracked=N, or QUORL_BENCH_TRACKED and QUORL_BENCH_UNTRACKED.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/workflows/workflow_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int trackedFiles = 100'000;
int untrackedFiles = 10'000;
QString worktree;

// One commit of every tracked file.
QByteArray importStream()
{
    QByteArray out;
    out.reserve(qsizetype(trackedFiles) * 96 + 256);
    out += "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
    for (int i = 0; i < trackedFiles; ++i) {
        const QByteArray content = "content of file " + QByteArray::number(i) + '\n';
        out += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size()) + '\n'
               + content + '\n';
    }
    return out;
}

void makeWorktree(const QString &root)
{
    worktree = root + u"/files100k"_s;
    QDir().mkpath(worktree);
    writeFile(root + u"/import"_s, importStream());
    runShell(u"cd "_s + word(worktree)
             + u" && git init -q -b main && git fast-import --quiet < ../import && git reset -q --hard main"_s
               u" && printf '*.o\\n' > .git/info/exclude"_s);
    for (int i = 0; i < untrackedFiles; ++i) {
        const QString folder = worktree + u"/untracked/u"_s + QString::number(i / 500).rightJustified(3, u'0');
        if (i % 500 == 0)
            QDir().mkpath(folder);
        writeFile(folder + u"/file"_s + QString::number(i).rightJustified(6, u'0') + u".txt"_s,
                  "untracked " + QByteArray::number(i) + '\n');
    }
    // Refresh the index once, as any status does, so every run sees the same clean index.
    runShell(u"cd "_s + word(worktree) + u" && git status --porcelain=v2 -z >/dev/null"_s);
}

void BM_GitStatusPorcelainV2(benchmark::State &state)
{
    const QString script = u"cd "_s + word(worktree) + u" && git status --porcelain=v2 -z >/dev/null"_s;
    for (auto _ : state)
        runShell(script);
}

// The four listings of the fingerprint, at once, as the service runs them.
void BM_FingerprintListingsFromShell(benchmark::State &state)
{
    const QStringList status{u"-c"_s, u"core.fsmonitor=false"_s, u"-c"_s, u"core.trustctime=true"_s, u"-c"_s,
                             u"core.checkStat=default"_s, u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s,
                             u"--untracked-files=all"_s, u"--ignore-submodules=none"_s};
    const QString script = u"cd "_s + word(worktree) + u'\n' + exportEnvironment() + gitCommand(status)
                           + u" >/dev/null &\n"_s + gitCommand({u"ls-files"_s, u"--stage"_s, u"-z"_s})
                           + u" >/dev/null &\n"_s + gitCommand({u"ls-files"_s, u"-v"_s, u"-z"_s})
                           + u" >/dev/null &\n"_s
                           + gitCommand({u"ls-files"_s, u"--others"_s, u"--exclude-standard"_s, u"-z"_s})
                           + u" >/dev/null &\nwait\n"_s;
    const QString file = worktree + u"/../listings.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

void BM_WorkflowFingerprint(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(worktree));
    const QString first = drive(WorkflowState::workflowFingerprint(service, repository));
    for (auto _ : state) {
        const QString value = drive(WorkflowState::workflowFingerprint(service, repository));
        if (value != first)
            state.SkipWithError("the fingerprint of an unchanged worktree changed");
        benchmark::DoNotOptimize(value.size());
    }
    state.counters["tracked"] = trackedFiles;
    state.counters["untracked"] = untrackedFiles;
}

// Takes "--tracked=N" and "--untracked=N" (or QUORL_BENCH_TRACKED, QUORL_BENCH_UNTRACKED) out of
// the arguments.
void takeSizes(int &argc, char **argv)
{
    if (qEnvironmentVariableIntValue("QUORL_BENCH_TRACKED") > 0)
        trackedFiles = qEnvironmentVariableIntValue("QUORL_BENCH_TRACKED");
    if (qEnvironmentVariableIsSet("QUORL_BENCH_UNTRACKED"))
        untrackedFiles = qEnvironmentVariableIntValue("QUORL_BENCH_UNTRACKED");
    trackedFiles = int(std::max(1LL, sizeArgument(argc, argv, "tracked", trackedFiles)));
    untrackedFiles = int(sizeArgument(argc, argv, "untracked", untrackedFiles));
}

}  // namespace

BENCHMARK(BM_GitStatusPorcelainV2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FingerprintListingsFromShell)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_WorkflowFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + u"/quorl-bench-fingerprint-XXXXXX"_s);
    return runBenchmarks(argc, argv, [&] {
        takeSizes(argc, argv);
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        makeWorktree(root.path());
    });
}
