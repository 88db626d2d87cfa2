// Preparing a discard of many modified files (by default 2,000, "--files=N" or QUORL_BENCH_FILES)
// beside the Git runs it is made of: the status it checks, and hashing the files' contents with one
// "hash-object" per path or with one "hash-object --stdin-paths" for all of them.
//
// The worktree is made in a new private temporary folder of this run and removed afterwards.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/workflows/change_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// Shared by all the benchmarks below; the callback in main sets the count first, then makeWorktree
// sets the path.
int fileCount = 2'000;
QString worktree;

// Commits fileCount files through fast-import, checks them out and then overwrites each one, so
// that status reports every path as changed. It also leaves the input of the two hashing
// benchmarks beside the worktree.
void makeWorktree(const QString &root)
{
    worktree = root + u"/modified"_s;
    QDir().mkpath(worktree);
    QByteArray import = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
    QByteArray paths;
    QString perPath = u"cd "_s + word(worktree) + u'\n' + exportEnvironment();
    for (int i = 0; i < fileCount; ++i) {
        // The "data" command takes an exact byte count: file 7 holds "content of file 7" and a
        // newline, so its line reads "data 18".
        const QByteArray content = "content of file " + QByteArray::number(i) + '\n';
        import += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size())
                  + '\n' + content + '\n';
        paths += trackedPath(i).toUtf8() + '\n';
        perPath += gitCommand({u"hash-object"_s, u"--no-filters"_s, u"--"_s, trackedPath(i)}) + u" >/dev/null\n"_s;
    }
    // Kept in root, outside the worktree, where status would list these files as untracked and the
    // count of changes would be wrong.
    writeFile(root + u"/import"_s, import);
    writeFile(root + u"/paths"_s, paths);
    writeFile(root + u"/per-path.sh"_s, perPath.toUtf8());
    // fast-import fills only the object store and the branch; the reset then writes the index and
    // the files.
    runShell(u"cd "_s + word(worktree) + u" && git init -q -b main && git fast-import --quiet < ../import"_s
             + u" && git reset -q --hard main"_s);
    // Each edit is 9 bytes shorter than the committed text (9 against 18 for file 7), so the size
    // alone shows the change.
    for (int i = 0; i < fileCount; ++i)
        writeFile(worktree + u'/' + trackedPath(i), "edited " + QByteArray::number(i) + '\n');
    runShell(u"cd "_s + word(worktree) + u" && git status --porcelain=v2 -z >/dev/null"_s);
}

void BM_GitStatus(benchmark::State &state)
{
    const QString script = u"cd "_s + word(worktree)
                           + u" && git status --porcelain=v2 -z --untracked-files=all --ignore-submodules=none"_s
                             u" >/dev/null"_s;
    for (auto _ : state)
        runShell(script);
}

void BM_HashObjectPerPath(benchmark::State &state)
{
    // The script does its own cd, so its relative paths work from anywhere. It starts one Git
    // process per file.
    const QString file = worktree + u"/../per-path.sh"_s;
    for (auto _ : state)
        runScriptFile(file);
}

void BM_HashObjectStdinPaths(benchmark::State &state)
{
    const QString script = u"cd "_s + word(worktree) + u" && "_s
                           + gitCommand({u"hash-object"_s, u"--no-filters"_s, u"--stdin-paths"_s})
                           + u" < ../paths >/dev/null"_s;
    for (auto _ : state)
        runShell(script);
}

void BM_PrepareDiscardChanges(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(worktree));
    QProcess status;
    status.setWorkingDirectory(worktree);
    status.start(u"git"_s, {u"status"_s, u"--porcelain=v2"_s, u"-z"_s});
    status.waitForFinished(-1);
    const QList<GitChange> changes = parseStatus(status.readAllStandardOutput()).changes;
    // A failed status gives too few changes and ends here as well: after SkipWithError the loop
    // below does not run.
    if (changes.size() != fileCount)
        state.SkipWithError("the worktree does not have the expected changes");
    for (auto _ : state) {
        // The plan is made but not carried out, so the next iteration meets the same edited files.
        const DiscardChangesPlan plan = drive(ChangeActions::prepareDiscardChanges(service, repository, changes));
        benchmark::DoNotOptimize(plan.fingerprint().size());
    }
    state.counters["files"] = fileCount;
}

// Takes "--files=N" (or QUORL_BENCH_FILES) out of the arguments.
void takeSizes(int &argc, char **argv)
{
    // The variable only replaces the default that sizeArgument falls back to, so "--files" wins
    // over it. Unset or not a number reads as 0 and is passed over.
    if (qEnvironmentVariableIntValue("QUORL_BENCH_FILES") > 0)
        fileCount = qEnvironmentVariableIntValue("QUORL_BENCH_FILES");
    fileCount = int(std::max(1LL, sizeArgument(argc, argv, "files", fileCount)));
}

}  // namespace

// Wall time, because Git works in child processes whose CPU time is not counted as this process's.
BENCHMARK(BM_GitStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HashObjectPerPath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HashObjectStdinPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PrepareDiscardChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + u"/quorl-bench-discard-XXXXXX"_s);
    return runBenchmarks(argc, argv, [&] {
        // Must come before makeWorktree, which builds as many files as fileCount says.
        takeSizes(argc, argv);
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        makeWorktree(root.path());
    });
}
