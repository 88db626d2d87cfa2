// Save-and-pull of a worktree with local work (by default 2,000 tracked files, "--files=N", of which
// a tenth are edited, half of those staged, and as many untracked files added, "--changes=N") one
// commit behind its upstream on a local bare remote, beside the raw git commands it is built
// around: fetch, stash push with the untracked files, the fast-forward and the stash applied with
// its staging. The service's run adds the checks (three fingerprints of the checkout, the
// ignored-file check), the journal writes and, when backups are on, the recovery backup.
//
// Each iteration starts from the same state, restored outside the timed part. The worktree is made
// in a new private temporary folder of this run and removed afterwards.

#include "bench_support.h"

#include "core/composition/core_services.h"
#include "core/git/saved_pull.h"
#include "core/workflows/saved_pull_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int fileCount = 2'000;
int changeCount = 200;
QString worktree;
QString bare;

void makeRepositories(const QString &root)
{
    worktree = root + u"/work"_s;
    bare = root + u"/origin.git"_s;
    QDir().mkpath(worktree);
    QByteArray import = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
    for (int i = 0; i < fileCount; ++i) {
        const QByteArray content = "content of file " + QByteArray::number(i) + '\n';
        import += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size())
                  + '\n' + content + '\n';
    }
    // The upstream's commit changes files that the local work leaves alone.
    import += "commit refs/heads/incoming\ncommitter Bench <bench@example.com> 1700000060 +0000\ndata 9\nincoming\n"
              "from refs/heads/main\n";
    for (int i = fileCount - 1; i >= fileCount - 20 && i >= changeCount; --i)
        import += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata 9\nincoming\n\n";
    import += "M 100644 inline incoming/new.txt\ndata 4\nnew\n\n";
    writeFile(root + u"/import"_s, import);
    runShell(u"cd "_s + word(worktree) + u" && git init -q -b main && git fast-import --quiet < ../import"_s
             + u" && git reset -q --hard main && git init -q --bare -b main "_s + word(bare)
             + u" && git remote add origin "_s + word(QUrl::fromLocalFile(bare).toString())
             + u" && git push -q origin incoming:main && git branch -q -D incoming"_s
             + u" && git fetch -q origin && git branch -q -u origin/main && git config gc.auto 0"_s
             + u" && git tag bench-base main"_s);
}

// Back to the base commit with the local work, the upstream not fetched yet, nothing saved.
void resetWorktree()
{
    runShell(u"cd "_s + word(worktree)
             + u" && rm -f .git/quorl-pull.json && git reset -q --hard bench-base && git clean -fdxq"_s
             + u" && git update-ref refs/remotes/origin/main HEAD && git stash clear"_s
             + u" && git for-each-ref --format='delete %(refname)' refs/quorl | git update-ref --stdin"_s);
    for (int i = 0; i < changeCount; ++i)
        writeFile(worktree + u'/' + trackedPath(i), "edited " + QByteArray::number(i) + '\n');
    QString staged = u"cd "_s + word(worktree) + u" && git add"_s;
    for (int i = 0; i < changeCount / 2; ++i)
        staged += u' ' + word(trackedPath(i));
    runShell(staged);
    QDir().mkpath(worktree + u"/untracked"_s);
    for (int i = 0; i < changeCount; ++i)
        writeFile(worktree + u"/untracked/new"_s + QString::number(i) + u".txt"_s, "new\n");
}

void BM_RawGitCommands(benchmark::State &state)
{
    const QString script = u"cd "_s + word(worktree) + u" && export GIT_AUTHOR_NAME=Bench"_s
                           + u" GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=Bench"_s
                           + u" GIT_COMMITTER_EMAIL=bench@example.com && git fetch -q origin"_s
                           + u" && git stash push -q --include-untracked -m raw"_s
                           + u" && git merge -q --ff-only origin/main && git stash apply -q --index"_s;
    for (auto _ : state) {
        state.PauseTiming();
        resetWorktree();
        state.ResumeTiming();
        runShell(script);
    }
    state.counters["files"] = fileCount;
}

void saveAndPull(benchmark::State &state, bool backups)
{
    CoreServices services;
    services.backups().backupsEnabled = backups;
    const GitRepository repository = drive(services.git().open(worktree));
    for (auto _ : state) {
        state.PauseTiming();
        resetWorktree();
        state.ResumeTiming();
        const SavedPullPlan plan = drive(services.savedPull().prepare(repository));
        SavedPullControl control;
        const SavedPullOutcome outcome = drive(services.savedPull().execute(repository, plan, &control, std::nullopt));
        if (!outcome.record || !outcome.record->complete())
            state.SkipWithError(outcome.message.toStdString().c_str());
    }
    state.counters["files"] = fileCount;
}

void BM_SaveAndPull(benchmark::State &state) { saveAndPull(state, false); }
void BM_SaveAndPullWithBackup(benchmark::State &state) { saveAndPull(state, true); }

void takeSizes(int &argc, char **argv)
{
    fileCount = int(std::max(1LL, sizeArgument(argc, argv, "files", fileCount)));
    changeCount = int(std::min<long long>(fileCount, sizeArgument(argc, argv, "changes", fileCount / 10)));
}

}  // namespace

BENCHMARK(BM_RawGitCommands)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SaveAndPull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SaveAndPullWithBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + u"/quorl-bench-pull-XXXXXX"_s);
    return runBenchmarks(argc, argv, [&] {
        takeSizes(argc, argv);
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        makeRepositories(root.path());
    });
}
