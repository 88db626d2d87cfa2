// A snapshot of a large generated repository (100,000 tracked files, 10,000 untracked, 5,000
// references, 20 worktrees, 20 files moved in the working tree), cold (a new service: no history
// and no rename hashes cached) and warm, beside the same Git commands run from a shell; and the
// throughput of parseStatus.
//
// The repository is made once under /tmp/quorl-bench-snapshot (QUORL_BENCH_SNAPSHOT_ROOT overrides)
// and reused by later runs; --tracked=N and --untracked=N change its size (a repository of another
// size is made under its own folder).

#include "bench_support.h"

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

// Generates a large Git repository and times GitService snapshots of it against shell scripts
// running the matching Git commands, and parseStatus on its status output. The variables here are
// shared state: the setup in main settles the sizes and paths, makes or reuses the repository,
// writes the two scripts and captures one status output, in that order. The benchmarks then only
// read them. Moved files follow one rule, number i * 37, which makeRepository and writeScripts
// both apply and have to keep in step.
int trackedFiles = 100'000;
int untrackedFiles = 10'000;
// The folder's name tells only the tracked and untracked counts apart. After a change to one of
// these three constants, a finished repository is still reused as it was until its folder is
// deleted.
constexpr int movedFiles = 20;
constexpr int historyCommits = 300;
constexpr int worktreeCount = 20;

QString root;
QString mainPath;
QString coldScript;
QString warmScript;
QByteArray statusOutput;

QByteArray git(const QStringList &arguments);

// One commit of every tracked file, a short history on top, and 5,000 references.
QByteArray fastImportStream()
{
    QByteArray out;
    // Reserved up front, so that the many small appends seldom have to move the buffer.
    out.reserve(12 * 1024 * 1024);
    out += "commit refs/heads/main\nmark :1\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
    for (int i = 0; i < trackedFiles; ++i) {
        // fast-import reads exactly as many bytes as "data" announces, so the size is taken from
        // the content itself. File 42 gives "content of file 00042" and a newline, 22 bytes. The
        // number also makes each file's content unique, so a moved file matches just one original.
        const QByteArray content = "content of file " + QByteArray::number(i).rightJustified(5, '0') + '\n';
        out += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size()) + '\n'
               + content + '\n';
    }
    // Mark 1 is the base commit, so this adds 299 commits, each on the one before and a second
    // later. They touch only history.txt, which is one tracked file more than trackedFiles.
    for (int c = 2; c <= historyCommits; ++c) {
        const QByteArray message = "change " + QByteArray::number(c);
        const QByteArray content = "version " + QByteArray::number(c) + '\n';
        out += "commit refs/heads/main\nmark :" + QByteArray::number(c) + "\ncommitter Bench <bench@example.com> "
               + QByteArray::number(1700000000 + c) + " +0000\ndata " + QByteArray::number(message.size()) + '\n'
               + message + "\nfrom :" + QByteArray::number(c - 1) + "\nM 100644 inline history.txt\ndata "
               + QByteArray::number(content.size()) + '\n' + content + '\n';
    }
    // Wraps any number into the marks 1 to 300, so that a reference never names a missing commit.
    // Branch b0043 asks for 43 * 7 = 301 and gets mark 2.
    auto mark = [](int i) { return QByteArray::number(1 + i % historyCommits); };
    for (int i = 0; i < 3000; ++i)
        out += "reset refs/heads/b" + QByteArray::number(i).rightJustified(4, '0') + "\nfrom :" + mark(i * 7) + "\n\n";
    for (int i = 0; i < 1000; ++i)
        out += "reset refs/remotes/origin/r" + QByteArray::number(i).rightJustified(4, '0') + "\nfrom :" + mark(i * 3)
               + "\n\n";
    // These tags point straight at a commit, while those of the next loop are tag objects. Only
    // the latter give for-each-ref a value for %(*objectname).
    for (int i = 0; i < 500; ++i)
        out += "reset refs/tags/l" + QByteArray::number(i).rightJustified(4, '0') + "\nfrom :" + mark(i * 11) + "\n\n";
    for (int i = 0; i < 500; ++i)
        out += "tag t" + QByteArray::number(i).rightJustified(4, '0') + "\nfrom :" + mark(i * 13)
               + "\ntagger Bench <bench@example.com> 1700000000 +0000\ndata 4\ntag\n\n";
    return out;
}

void makeRepository()
{
    // The marker is written last, so a run that was interrupted leaves none, and the next one
    // deletes the remains and starts again.
    if (QFileInfo::exists(root + u"/ready"_s))
        return;
    runShell(u"rm -rf "_s + word(root) + u" && mkdir -p "_s + word(mainPath));
    writeFile(root + u"/import"_s, fastImportStream());
    const QString m = word(mainPath);
    // The remote's fetch rule has to be set before the upstream, because Git accepts origin/r0000
    // as an upstream only if a remote maps to it. r0000 is at the base commit, so main is 299
    // commits ahead of it and the tracking field has something to count.
    runShell(u"cd "_s + m
             + u" && git init -q -b main && git fast-import --quiet < ../import && git reset -q --hard main"
               u" && git config remote.origin.url /nowhere/origin.git"
               u" && git config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'"
               u" && git branch -q --set-upstream-to=origin/r0000 main"
               u" && git commit-graph write --reachable"_s);
    // 500 files to a folder: file 1234 becomes untracked/u02/file01234.txt.
    for (int i = 0; i < untrackedFiles; ++i) {
        const QString folder = mainPath + u"/untracked/u"_s + QString::number(i / 500).rightJustified(2, u'0');
        QDir().mkpath(folder);
        writeFile(folder + u"/file"_s + QString::number(i).rightJustified(5, u'0') + u".txt"_s,
                  "untracked " + QByteArray::number(i).rightJustified(5, '0') + '\n');
    }
    QDir().mkpath(mainPath + u"/moved"_s);
    // Moved behind Git's back: the index still has the old path, so status reports a deleted file
    // and an untracked one, which the snapshot has to pair by content.
    for (int i = 0; i < movedFiles; ++i)
        QFile::rename(mainPath + u'/' + trackedPath(i * 37), mainPath + u"/moved/file"_s + QString::number(i) + u".txt"_s);
    // The worktrees are detached because main is already checked out in the main folder, and
    // without a checkout, which would write every tracked file 20 times over. They lie beside the
    // main folder, not in it, so they don't show up as untracked files.
    for (int i = 0; i < worktreeCount; ++i)
        runShell(u"cd "_s + m + u" && git worktree add -q --no-checkout --detach "_s
                 + word(root + u"/wt"_s + QString::number(i).rightJustified(2, u'0')) + u" main"_s);
    writeFile(root + u"/ready"_s, "ready\n");
}

// The Git commands of a snapshot, as a shell runs them: the four reads at once (cold: with the
// history), then what pairing the moved files asks (index entries, blob sizes and, cold only,
// content hashes).
void writeScripts()
{
    // The scripts are written anew in every run, also when the repository is reused.
    const QStringList status{u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s, u"--untracked-files=all"_s};
    const QStringList references{
        u"for-each-ref"_s,
        u"--format=%(refname)%00%(HEAD)%00%(objectname)%00%(*objectname)%00%(symref)%00%(upstream)%00%(upstream:track)%00"_s,
        u"refs/heads"_s, u"refs/remotes"_s, u"refs/tags"_s};
    const QStringList worktrees{u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s};
    const QStringList fetch{u"config"_s, u"--null"_s, u"--get-regexp"_s, u"^remote\\..*\\.fetch$"_s};
    // An --exclude applies only to the --all that follows it, so the order matters. A zero byte is
    // written %x00 for log but %00 for for-each-ref.
    const QStringList log{u"log"_s, u"--topo-order"_s, u"--exclude=refs/stash"_s, u"--exclude=refs/quorl/*"_s,
                          u"--all"_s, u"--date=iso-strict"_s, u"--format=%H%x00%P%x00%an%x00%aI%x00%s"_s, u"-z"_s,
                          u"--max-count=200"_s, u"--skip=0"_s, u"--end-of-options"_s};
    QStringList lsFiles{u"ls-files"_s, u"--stage"_s, u"-z"_s, u"--"_s};
    QStringList hashObject{u"hash-object"_s, u"--no-filters"_s, u"--"_s};
    QString objects;
    for (int i = 0; i < movedFiles; ++i) {
        lsFiles << trackedPath(i * 37);
        hashObject << u"moved/file"_s + QString::number(i) + u".txt"_s;
    }
    const QByteArray staged = git(lsFiles);
    // An entry reads "100644 <hash> 0", a tab and the path, so the second field between spaces is
    // the hash. The zero byte after the last entry leaves an empty piece, which is skipped.
    for (const QByteArray &entry : staged.split('\0'))
        if (!entry.isEmpty())
            objects += QString::fromLatin1(entry.split(' ').value(1)) + u"\\n"_s;

    const QString head = u"cd "_s + word(mainPath) + u'\n' + exportEnvironment();
    // Each read goes to the background; the "wait" added below holds the pairing back until all of
    // them are done.
    const QString reads = gitCommand(status) + u" >/dev/null &\n"_s + gitCommand(references) + u" >/dev/null &\n"_s
                          + gitCommand(worktrees) + u" >/dev/null &\n"_s + gitCommand(fetch) + u" >/dev/null &\n"_s;
    // objects holds a backslash and an "n" after each hash. printf turns these into line breaks,
    // giving cat-file one hash per line.
    const QString pairing = gitCommand(lsFiles) + u" >/dev/null\nprintf "_s + word(objects) + u" | "_s
                            + gitCommand({u"cat-file"_s, u"--batch-check"_s}) + u" >/dev/null\n"_s;
    coldScript = root + u"/cold.sh"_s;
    warmScript = root + u"/warm.sh"_s;
    writeFile(coldScript, (head + reads + gitCommand(log) + u" >/dev/null &\nwait\n"_s + pairing
                           + gitCommand(hashObject) + u" >/dev/null\n"_s)
                              .toUtf8());
    writeFile(warmScript, (head + reads + u"wait\n"_s + pairing).toUtf8());
}

// Cold here means the longer script, with the history and the content hashes. The script has no
// command that empties the system's file cache.
void BM_ShellGitCommandsCold(benchmark::State &state)
{
    for (auto _ : state)
        runScriptFile(coldScript);
}

void BM_ShellGitCommandsWarm(benchmark::State &state)
{
    for (auto _ : state)
        runScriptFile(warmScript);
}

void BM_SnapshotCold(benchmark::State &state)
{
    for (auto _ : state) {
        // Making the service and opening the repository are left out of the time. The service is
        // destroyed at the end of the pass, with the clock running again.
        state.PauseTiming();
        GitService service;
        const GitRepository repository = drive(service.open(mainPath));
        state.ResumeTiming();
        const GitSnapshot snapshot = drive(service.snapshot(repository));
        benchmark::DoNotOptimize(snapshot.changes.size());
    }
}

void BM_SnapshotWarm(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(mainPath));
    // This untimed snapshot fills whatever the service keeps, so the timed ones start warm. The
    // counters come from it and show how large the repository really was.
    const GitSnapshot first = drive(service.snapshot(repository));
    state.counters["changes"] = double(first.changes.size());
    state.counters["references"] = double(first.references.size());
    state.counters["worktrees"] = double(first.worktrees.size());
    for (auto _ : state) {
        const GitSnapshot snapshot = drive(service.snapshot(repository));
        benchmark::DoNotOptimize(snapshot.changes.size());
    }
}

void BM_ParseStatus(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseStatus(statusOutput).changes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * statusOutput.size());
    state.counters["bytes"] = double(statusOutput.size());
}

// 100,000 modified files, staged and unstaged: the largest status output a checkout gives.
void BM_ParseStatusAllModified(benchmark::State &state)
{
    // Static, because the library may call this function several times while it looks for an
    // iteration count. It is built on the first call, when trackedFiles has its final value.
    static const QByteArray bytes = [] {
        // The zero bytes are added as single characters, since one inside a string literal would
        // end the text there. Each record below is 114 bytes plus its path.
        QByteArray out = QByteArray("# branch.oid ") + QByteArray(40, 'a') + '\0' + "# branch.head main" + '\0';
        for (int i = 0; i < trackedFiles; ++i)
            out += "1 MM N... 100644 100644 100644 " + QByteArray(40, 'b') + ' ' + QByteArray(40, 'c') + ' '
                   + trackedPath(i).toUtf8() + '\0';
        return out;
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseStatus(bytes).changes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["bytes"] = double(bytes.size());
}

// Uses a service of its own for each call, so nothing it may keep reaches the services being
// measured.
QByteArray git(const QStringList &arguments)
{
    GitService service;
    return drive(service.run(mainPath, arguments));
}

}  // namespace

// Measured in real time, because the Git work is done in child processes, which this thread's CPU
// time leaves out. The two parsing benchmarks work in this thread and keep the default.
BENCHMARK(BM_ShellGitCommandsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SnapshotCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ShellGitCommandsWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SnapshotWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ParseStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseStatusAllModified)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    root = qEnvironmentVariable("QUORL_BENCH_SNAPSHOT_ROOT", u"/tmp/quorl-bench-snapshot"_s);
    return runBenchmarks(argc, argv, [&] {
        trackedFiles = int(sizeArgument(argc, argv, "tracked", trackedFiles));
        untrackedFiles = int(sizeArgument(argc, argv, "untracked", untrackedFiles));
        // The highest file moved is 19 * 37 = 703; the limit is rounded up to 20 * 37 = 740.
        if (trackedFiles < movedFiles * 37)
            throw std::runtime_error("--tracked needs at least " + std::to_string(movedFiles * 37) + " files");
        // With --tracked=5000 the folder's name ends in "-5000-10000". mainPath is built from
        // root, so it has to come after this.
        if (trackedFiles != 100'000 || untrackedFiles != 10'000)
            root += u'-' + QString::number(trackedFiles) + u'-' + QString::number(untrackedFiles);
        mainPath = root + u"/main"_s;
        makeRepository();
        writeScripts();
        // The same status arguments as in the scripts, read once the repository is complete.
        statusOutput = git({u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s, u"--untracked-files=all"_s});
    });
}
