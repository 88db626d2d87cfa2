// Reading one conflicted path (its three stages, its index entries, its working file and a fresh
// plan) beside the raw git commands that read the same: "ls-files --stage" and "show :N:path" for
// each stage, run in turn from a shell.
//
// The conflict is made in a new private temporary folder of this run and removed afterwards.
// Size of each version: --megabytes=N (default 8, at most 32), or QUORL_BENCH_MEGABYTES.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/workflows/conflict_versions.h"
#include "core/workflows/git_workflow.h"
#include "core/workflows/workflow_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

long long megabytes = 8;
QString worktree;

// Lines that differ in every side, so the merge stops on the whole file.
QByteArray side(const char *name)
{
    QByteArray bytes;
    const qsizetype size = qsizetype(megabytes) * 1024 * 1024 - 64;
    bytes.reserve(size + 64);
    for (qint64 line = 0; bytes.size() < size; ++line)
        bytes += QByteArray(name) + " line " + QByteArray::number(line) + '\n';
    return bytes;
}

void makeConflict(const QString &root)
{
    worktree = root + u"/conflict"_s;
    QDir().mkpath(worktree);
    const QString git = u"git -c user.name=Bench -c user.email=bench@example.com "_s;
    runShell(u"cd "_s + word(worktree) + u" && git init -q -b main"_s);
    writeFile(worktree + u"/big.txt"_s, side("base"));
    runShell(u"cd "_s + word(worktree) + u" && git add big.txt && "_s + git + u"commit -qm base"_s
             + u" && git switch -q -c topic"_s);
    writeFile(worktree + u"/big.txt"_s, side("theirs"));
    runShell(u"cd "_s + word(worktree) + u" && "_s + git + u"commit -qam theirs && git switch -q main"_s);
    writeFile(worktree + u"/big.txt"_s, side("ours"));
    runShell(u"cd "_s + word(worktree) + u" && "_s + git + u"commit -qam ours && ("_s + git
             + u"merge -q topic >/dev/null 2>&1 || true)"_s);
}

void BM_RawGitStagesFromShell(benchmark::State &state)
{
    QString script = u"cd "_s + word(worktree) + u'\n' + exportEnvironment()
                     + gitCommand({u"ls-files"_s, u"--stage"_s, u"--"_s, u"big.txt"_s}) + u" >/dev/null\n"_s;
    for (int stage = 1; stage <= 3; ++stage)
        script += gitCommand({u"show"_s, u':' + QString::number(stage) + u":big.txt"_s}) + u" >/dev/null\n"_s;
    const QString file = worktree + u"/../stages.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
    state.SetBytesProcessed(state.iterations() * 3 * megabytes * 1024 * 1024);
}

void BM_ConflictVersions(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(worktree));
    for (auto _ : state) {
        const ConflictVersions versions = drive(GitWorkflow::conflictVersions(service, repository, u"big.txt"_s));
        // The working file holds both sides and their markers: past 16 MiB a side, it is too large.
        if (!versions.base || !versions.ours || !versions.theirs || (megabytes <= 15 && !versions.working))
            state.SkipWithError("a version is missing");
        benchmark::DoNotOptimize(versions.ours->size());
    }
    state.SetBytesProcessed(state.iterations() * 3 * megabytes * 1024 * 1024);
    state.counters["MiB"] = double(megabytes);
}

// The part of the reading that is not the stages: the plan's fingerprint of the checkout.
void BM_FingerprintOfTheConflict(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(worktree));
    for (auto _ : state) {
        const QString value = drive(WorkflowState::workflowFingerprint(service, repository));
        benchmark::DoNotOptimize(value.size());
    }
}

}  // namespace

BENCHMARK(BM_FingerprintOfTheConflict)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawGitStagesFromShell)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConflictVersions)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + u"/quorl-bench-conflict-XXXXXX"_s);
    return runBenchmarks(argc, argv, [&] {
        if (qEnvironmentVariableIntValue("QUORL_BENCH_MEGABYTES") > 0)
            megabytes = qEnvironmentVariableIntValue("QUORL_BENCH_MEGABYTES");
        megabytes = sizeArgument(argc, argv, "megabytes", megabytes);
        if (megabytes < 1 || megabytes > 32)
            throw std::runtime_error("--megabytes takes a whole number from 1 to 32");
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        makeConflict(root.path());
    });
}
