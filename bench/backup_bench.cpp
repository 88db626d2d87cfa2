// Taking a backup of a large worktree (createLocked: two capture passes, the manifest, its
// verification, the pin and the move into place) beside what Git and tar do for the same state
// ("git stash create" plus a tar of the untracked files); and the SHA-256 throughput of the store
// over the changed and untracked files beside sha256sum over the same files.
//
// The worktree is made once under /tmp/quorl-bench-backup (QUORL_BENCH_BACKUP_ROOT overrides) and
// reused by later runs. Its size: --tracked=N (or QUORL_BENCH_BACKUP_TRACKED) tracked files
// (50,000) of --file-bytes=N (or QUORL_BENCH_BACKUP_FILE_BYTES) bytes (2,048), of which 2,000 are
// modified, and 1,000 untracked files; the modified and untracked files are 8 times as large, so
// each backup stores about 48 MiB of changed content beside a tracked tree of about 100 MiB. A
// worktree of another size is made under its own folder.
//
// Git runs through the process worker the app uses (IsolateProcessSpawner), so the main thread does
// what it does in the app. Besides the time: "mainMs", the main thread's processor time of one
// backup (what the event loop gives up to it). BM_PeakMemory runs this program three more times,
// each for one backup or one comparison alone: the largest resident size of the backup's process
// with the content already stored ("backupMiB") and into an emptied store ("emptyStoreMiB"), and
// that of the comparison's largest process ("comparisonMiB"); and how far each backup rose above
// what its process held before it started ("backupRiseMiB", "emptyStoreRiseMiB": the code and
// libraries already mapped are not the backup's). Run by hand with --peak-child=1 (or 3)
// --steps=1, one such process also prints to standard error, as each step of the backup starts, its
// resident size and the largest since the step before, so that each rise of the peak shows in its step.
//
// Under load: --busy=N starts N processes that spin on the processor beside every benchmark, on the
// cores this program may use; e.g. `taskset -c 6-7 backup_bench --busy=2` for two busy cores shared
// by the backup and its comparison alike.

#include "bench_support.h"

#include "core/backups/backup_capture.h"
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/platform/background.h"
#include "core/platform/isolate_process_spawner.h"
#include "core/storage/no_follow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int trackedFiles = 50'000;
int fileBytes = 2'048;
constexpr int modifiedFiles = 2'000;
constexpr int untrackedFiles = 1'000;

QString root;
QString worktree;
QStringList changedPaths;  // the modified and untracked files, absolute

// Content that does not compress to nothing: a counter-seeded pseudo-random text.
QByteArray contentOf(quint32 seed, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char('a' + x % 26);
    }
    return out;
}

void makeWorktree()
{
    const QString stamp = worktree + u"/.bench-ready"_s;
    if (QFileInfo::exists(stamp))
        return;
    QDir(root).removeRecursively();
    QDir().mkpath(worktree);
    runShell(u"cd "_s + word(worktree) + u" && git init -q -b main"_s);
    const QString streamPath = root + u"/import.stream"_s;
    {
        QFile stream(streamPath);
        if (!stream.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the import stream");
        stream.write("commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n");
        for (int i = 0; i < trackedFiles; ++i) {
            const QByteArray content = contentOf(quint32(i), fileBytes);
            stream.write("M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size())
                         + '\n' + content + '\n');
        }
    }
    runShell(u"cd "_s + word(worktree) + u" && git fast-import --quiet < "_s + word(streamPath)
             + u" && git checkout -q -f main"_s);
    QFile::remove(streamPath);
    const int step = trackedFiles / modifiedFiles;
    for (int i = 0; i < modifiedFiles; ++i)
        writeFile(worktree + u'/' + trackedPath(i * step), contentOf(quint32(1'000'000 + i), fileBytes * 8));
    QDir().mkpath(worktree + u"/new"_s);
    for (int i = 0; i < untrackedFiles; ++i)
        writeFile(worktree + u"/new/untracked"_s + QString::number(i) + u".txt"_s,
                  contentOf(quint32(2'000'000 + i), fileBytes * 8));
    writeFile(stamp, "");
    writeFile(worktree + u"/.git/info/exclude"_s, ".bench-ready\n");
}

void listChangedFiles()
{
    const int step = trackedFiles / modifiedFiles;
    for (int i = 0; i < modifiedFiles; ++i)
        changedPaths.append(worktree + u'/' + trackedPath(i * step));
    for (int i = 0; i < untrackedFiles; ++i)
        changedPaths.append(worktree + u"/new/untracked"_s + QString::number(i) + u".txt"_s);
}

qint64 changedBytes()
{
    qint64 total = 0;
    for (const QString &path : std::as_const(changedPaths))
        total += statNoFollow(path).size;
    return total;
}

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void takeBackups(benchmark::State &state, bool emptyStore)
{
    IsolateProcessSpawner spawner;
    CoreServices core(&spawner);
    GitService &service = core.git();
    const GitRepository repository = drive(service.open(worktree));
    RepositoryBackups &store = core.backups();
    auto dropBackup = [&](const RepositoryBackup &backup) {
        removeTreeNoFollow(backup.folder());
        runShell(u"cd "_s + word(worktree) + u" && git update-ref -d "_s + word(backup.pin()));
    };
    const QString objects = store.root(repository) + u"/objects"_s;
    // One backup first, so the store holds the content when it should.
    dropBackup(drive(store.createLocked(repository, u"Manual backup"_s)));
    double main = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (emptyStore)
            removeTreeNoFollow(objects);
        const double mainBefore = threadMilliseconds();
        state.ResumeTiming();
        const RepositoryBackup backup = drive(store.createLocked(repository, u"Manual backup"_s));
        state.PauseTiming();
        main = std::max(main, threadMilliseconds() - mainBefore);
        dropBackup(backup);
        state.ResumeTiming();
    }
    state.counters["entries"] = double(trackedFiles + untrackedFiles);
    state.counters["changedMiB"] = double(changedBytes()) / 1048576.0;
    state.counters["mainMs"] = main;
    drive(spawner.close());
}

// The content already in the store.
void BM_CreateLocked(benchmark::State &state) { takeBackups(state, false); }

void BM_CreateLockedIntoEmptyStore(benchmark::State &state) { takeBackups(state, true); }

QString comparisonScript()
{
    return u"cd "_s + word(worktree) + u" && git stash create > /dev/null"_s
           + u" && git ls-files -z --others --exclude-standard | tar --null -T - -cf "_s
           + word(root + u"/untracked.tar"_s);
}

// What Git and tar do for the same state: a stash commit of the tracked changes, and an archive of
// the untracked files.
void BM_StashCreateAndTar(benchmark::State &state)
{
    const QString tar = root + u"/untracked.tar"_s;
    const QString script = comparisonScript();
    for (auto _ : state)
        runShell(script);
    QFile::remove(tar);
}

double maxResidentMiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The "VmRSS" and "VmHWM" lines of /proc/self/status in MiB: the resident size and the largest.
std::pair<double, double> residentMiB()
{
    std::pair<double, double> out{0, 0};
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            long kib = 0;
            if (std::sscanf(line, "VmRSS: %ld", &kib) == 1)
                out.first = double(kib) / 1024.0;
            else if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
                out.second = double(kib) / 1024.0;
        }
        std::fclose(status);
    }
    return out;
}

std::mutex stepsLock;
std::vector<std::string> stepLines;
double largestBeforeSteps = 0;  // the largest resident size up to the last step told

// The largest resident size of this process's own memory. Unlike getrusage, which on Linux carries
// the resident size of the process that forked this one across the exec, this counts only what
// this program touched.
double ownPeakMiB()
{
    const double largest = residentMiB().second;
    return std::max(largestBeforeSteps, largest > 0 ? largest : maxResidentMiB(RUSAGE_SELF));
}

// Told each step of the capture as it starts, on the thread that runs it: its time, the resident
// size, and the largest since the step before (the kernel's count of the largest starts again).
void recordStep(const char *step)
{
    static const auto start = std::chrono::steady_clock::now();
    const double at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::lock_guard lock(stepsLock);
    const auto [resident, largest] = residentMiB();
    largestBeforeSteps = std::max(largestBeforeSteps, largest);
    if (std::FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    char line[160];
    std::snprintf(line, sizeof line, "%-9s at %5.0f ms, resident %6.1f MiB; since the step before, largest %6.1f MiB",
                  step, at, resident, largest);
    stepLines.emplace_back(line);
}

// Run by BM_PeakMemory in a process of its own: one backup (what = 1), one into an emptied store
// (what = 3) or one comparison (what = 2), then the largest resident size in MiB on standard output.
void measurePeak(long long what, bool steps)
{
    if (what == 1 || what == 3) {
        if (steps)
            backups::setStepObserver(recordStep);
        IsolateProcessSpawner spawner;
        CoreServices core(&spawner);
        const GitRepository repository = drive(core.git().open(worktree));
        if (what == 3)
            removeTreeNoFollow(core.backups().root(repository) + u"/objects"_s);
        // What the process holds before: in the app, the backup runs in a process that already has it.
        const double before = residentMiB().first;
        const RepositoryBackup backup = drive(core.backups().createLocked(repository, u"Manual backup"_s));
        const double peak = ownPeakMiB();
        std::printf("%.1f %.1f\n", peak, peak - before);
        std::fflush(stdout);
        if (steps) {
            backups::setStepObserver(nullptr);
            recordStep("end");
            for (const std::string &line : stepLines)
                std::fprintf(stderr, "%s\n", line.c_str());
        }
        removeTreeNoFollow(backup.folder());
        runShell(u"cd "_s + word(worktree) + u" && git update-ref -d "_s + word(backup.pin()));
        drive(spawner.close());
    } else {
        runShell(comparisonScript());
        std::printf("%.1f\n", maxResidentMiB(RUSAGE_CHILDREN));
    }
}

// The largest resident size of one measuring run and, for a backup, its rise above the size the
// process had before the backup started.
std::pair<double, double> peakOf(long long what)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {u"--tracked="_s + QString::number(trackedFiles), u"--file-bytes="_s + QString::number(fileBytes),
                 u"--peak-child="_s + QString::number(what)});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0)
        throw std::runtime_error("the peak measurement failed");
    const QList<QByteArray> figures = child.readAllStandardOutput().simplified().split(' ');
    return {figures.value(0).toDouble(), figures.value(1).toDouble()};
}

void BM_PeakMemory(benchmark::State &state)
{
    std::pair<double, double> backup{0, 0};
    std::pair<double, double> emptyStore{0, 0};
    double comparison = 0;
    auto largest = [](std::pair<double, double> a, std::pair<double, double> b) {
        return std::pair{std::max(a.first, b.first), std::max(a.second, b.second)};
    };
    for (auto _ : state) {
        backup = largest(backup, peakOf(1));
        emptyStore = largest(emptyStore, peakOf(3));
        comparison = std::max(comparison, peakOf(2).first);
    }
    state.counters["backupMiB"] = backup.first;
    state.counters["backupRiseMiB"] = backup.second;
    state.counters["emptyStoreMiB"] = emptyStore.first;
    state.counters["emptyStoreRiseMiB"] = emptyStore.second;
    state.counters["comparisonMiB"] = comparison;
}

// The store step's hashing (no pending folder: hashed only) over the changed and untracked files,
// each read from disk.
void BM_StoreSha256(benchmark::State &state)
{
    for (auto _ : state) {
        backups::StoreState hashing;
        for (const QString &path : std::as_const(changedPaths)) {
            const std::optional<RegularFile> file = openRegularNoFollow(path);
            benchmark::DoNotOptimize(backups::storeContent(hashing, file->readAtMost(backups::perFileLimit)));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * changedBytes());
}

void BM_Sha256sum(benchmark::State &state)
{
    const QString list = root + u"/changed.list"_s;
    QByteArray names;
    for (const QString &path : std::as_const(changedPaths))
        names += path.toUtf8() + '\0';
    writeFile(list, names);
    const QString script = u"xargs -0 sha256sum < "_s + word(list) + u" > /dev/null"_s;
    for (auto _ : state)
        runShell(script);
    state.SetBytesProcessed(int64_t(state.iterations()) * changedBytes());
}

// Processes that spin until stopped, the second load beside the benchmarks.
class BusyLoad {
public:
    explicit BusyLoad(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (unsigned long n = 0;; ++n)
                    benchmark::DoNotOptimize(n);
            }
            if (child > 0)
                _children.push_back(child);
        }
    }
    ~BusyLoad()
    {
        for (const pid_t child : _children)
            ::kill(child, SIGKILL);
        for (const pid_t child : _children)
            ::waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> _children;
};

}  // namespace

BENCHMARK(BM_CreateLocked)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_CreateLockedIntoEmptyStore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_StashCreateAndTar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StoreSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    root = qEnvironmentVariable("QUORL_BENCH_BACKUP_ROOT", u"/tmp/quorl-bench-backup"_s);
    worktree = root + u"/work"_s;
    bool ok = false;
    if (const int value = qEnvironmentVariableIntValue("QUORL_BENCH_BACKUP_TRACKED", &ok); ok && value >= modifiedFiles)
        trackedFiles = value;
    if (const int value = qEnvironmentVariableIntValue("QUORL_BENCH_BACKUP_FILE_BYTES", &ok); ok && value > 0)
        fileBytes = value;
    std::optional<BusyLoad> load;
    const int code = runBenchmarks(argc, argv, [&] {
        trackedFiles = int(sizeArgument(argc, argv, "tracked", trackedFiles));
        fileBytes = int(sizeArgument(argc, argv, "file-bytes", fileBytes));
        if (trackedFiles < modifiedFiles || fileBytes < 1)
            throw std::runtime_error("--tracked needs at least 2000 files and --file-bytes at least 1 byte");
        if (trackedFiles != 50'000 || fileBytes != 2'048)
            root += u'-' + QString::number(trackedFiles) + u'-' + QString::number(fileBytes);
        worktree = root + u"/work"_s;
        const long long peakChild = sizeArgument(argc, argv, "peak-child", 0);
        const bool steps = sizeArgument(argc, argv, "steps", 0) != 0;
        const long long busy = sizeArgument(argc, argv, "busy", 0);
        makeWorktree();
        listChangedFiles();
        if (peakChild == 0) {
            if (busy > 0)
                load.emplace(int(busy));
            return true;
        }
        measurePeak(peakChild, steps);
        return false;
    });
    load.reset();
    endBackgroundWork();
    return code;
}
