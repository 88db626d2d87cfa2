#pragma once

// What the Git benchmarks share: driving a task on the event loop, running a shell script, and the
// command line and environment the Git service gives git, written as shell words.

#include "core/git/git_service.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace quorl::bench {

template<typename T>
T drive(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    auto driver = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                value.emplace(true);
            } else {
                value.emplace(co_await t);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = driver(std::move(task));
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// The path of the i-th tracked file of a generated worktree: 100 files a folder, 10 folders a
// parent ("dir000/sub0/file00000.txt").
inline QString trackedPath(int i)
{
    return QStringLiteral("dir%1/sub%2/file%3.txt")
        .arg(i / 1000, 3, 10, QLatin1Char('0'))
        .arg(i / 100 % 10)
        .arg(i, 5, 10, QLatin1Char('0'));
}

// A single-quoted shell word (the benchmark's own scripts only).
inline QString word(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// "git" and the whole argument list the service runs for arguments, as one shell command.
inline QString gitCommand(const QStringList &arguments)
{
    QString line = QStringLiteral("git");
    for (const QString &argument : GitService::commandLine(arguments, {}))
        line += u' ' + word(argument);
    return line;
}

// The service's fixed environment as export lines.
inline QString exportEnvironment()
{
    QString script;
    const QMap<QString, QString> environment = GitService::commandEnvironment({});
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        script += QStringLiteral("export ") + it.key() + u'=' + word(it.value()) + u'\n';
    return script;
}

inline void runShell(const QString &script)
{
    if (std::system(script.toStdString().c_str()) != 0)
        throw std::runtime_error("script failed: " + script.left(400).toStdString());
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A size given on the command line as --name=N, taken out of the arguments before the benchmark
// library reads them; the fallback when absent. A malformed or negative value stops the program.
inline long long sizeArgument(int &argc, char **argv, const char *name, long long fallback)
{
    const std::string prefix = std::string("--") + name + '=';
    long long value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        char *end = nullptr;
        value = std::strtoll(argv[i] + prefix.size(), &end, 10);
        if (end == argv[i] + prefix.size() || *end != '\0' || value < 0)
            throw std::runtime_error(prefix + " needs a whole number of at least 0");
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

// Runs setup (which throws to stop the program with its message, or returns false when it did all
// there was to do), then the benchmarks the command line asks for.
template<typename Setup>
int runBenchmarks(int &argc, char **argv, Setup setup)
{
    try {
        if constexpr (std::is_same_v<std::invoke_result_t<Setup>, bool>) {
            if (!setup())
                return 0;
        } else {
            setup();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A git fast-import stream of commitCount commits: a first-parent line on main with a side branch
// merged back every 1,000 commits.
inline QByteArray historyImportStream(int commitCount)
{
    QByteArray out;
    out.reserve(64 * 1024 * 1024);
    int mark = 0;
    auto commit = [&](const QByteArray &ref, int parent, int merge, int file) {
        ++mark;
        const QByteArray message = "commit " + QByteArray::number(mark) + " of the bench history";
        const QByteArray content = "version " + QByteArray::number(mark) + '\n';
        out += "commit " + ref + "\nmark :" + QByteArray::number(mark) + "\nauthor Author " + QByteArray::number(mark % 50)
               + " <a@example.com> " + QByteArray::number(1600000000 + mark) + " +0000\ncommitter Bench <b@example.com> "
               + QByteArray::number(1600000000 + mark) + " +0000\ndata " + QByteArray::number(message.size()) + '\n'
               + message + '\n';
        if (parent > 0)
            out += "from :" + QByteArray::number(parent) + '\n';
        if (merge > 0)
            out += "merge :" + QByteArray::number(merge) + '\n';
        out += "M 100644 inline f" + QByteArray::number(file % 1000) + ".txt\ndata " + QByteArray::number(content.size())
               + '\n' + content + '\n';
        return mark;
    };
    int tip = commit("refs/heads/main", 0, 0, 0);
    while (mark < commitCount) {
        if (mark % 1000 == 500) {
            const int side = commit("refs/heads/side", tip, 0, mark);
            tip = commit("refs/heads/main", tip, 0, mark);
            tip = commit("refs/heads/main", tip, side, mark);
        } else {
            tip = commit("refs/heads/main", tip, 0, mark);
        }
    }
    return out;
}

// One more commit on main that adds files tracked files at trackedPath(0...), for a stream that
// already holds main.
inline QByteArray trackedFilesCommit(int files)
{
    QByteArray out = "commit refs/heads/main\ncommitter Bench <b@example.com> 1700000000 +0000\ndata 5\nfiles\n";
    for (int i = 0; i < files; ++i) {
        const QByteArray content = "content of file " + QByteArray::number(i) + '\n';
        out += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size()) + '\n'
               + content + '\n';
    }
    return out;
}

// Makes the repository of historyImportStream(commits) at path once (root/ready marks it made; root
// is emptied first), with a commit-graph unless commitGraph is false, and with trackedFiles more
// files added by a last commit; later runs reuse it.
inline void makeHistoryRepository(const QString &root, const QString &path, int commits, bool commitGraph = true,
                                  int trackedFiles = 0)
{
    if (QFile::exists(root + QStringLiteral("/ready")))
        return;
    runShell(QStringLiteral("rm -rf ") + word(root) + QStringLiteral(" && mkdir -p ") + word(path));
    QByteArray stream = historyImportStream(commits);
    if (trackedFiles > 0)
        stream += trackedFilesCommit(trackedFiles);
    writeFile(root + QStringLiteral("/import"), stream);
    runShell(QStringLiteral("cd ") + word(path)
             + QStringLiteral(" && git init -q -b main && git fast-import --quiet < ../import && git reset -q --hard main")
             + (commitGraph ? QStringLiteral(" && git commit-graph write --reachable") : QString())
             + QStringLiteral(" && rm ../import"));
    writeFile(root + QStringLiteral("/ready"), "ready\n");
}

// Runs a shell script kept in a file (long scripts do not fit a command line).
inline void runScriptFile(const QString &path) { runShell(QStringLiteral("/bin/sh ") + word(path)); }

// The longest stretches between two ticks of a 1 ms timer, in ms: wall time (which includes what
// the machine gave to other processes) and the main thread's own processor time (which does not).
struct LongestHold {
    double wall = 0;
    double cpu = 0;
};

// Runs the event loop until `done` holds, checked on every tick of a 1 ms timer, and returns the
// longest stretches between two ticks: how long the main thread was held at most.
inline LongestHold longestHoldUntil(const std::function<bool()> &done)
{
    const auto threadCpu = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    auto last = std::chrono::steady_clock::now();
    double lastCpu = threadCpu();
    LongestHold longest;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = threadCpu();
        longest.wall = std::max(longest.wall, std::chrono::duration<double, std::milli>(now - last).count());
        longest.cpu = std::max(longest.cpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        if (done())
            loop.quit();
    });
    tick.start();
    loop.exec();
    return longest;
}

// The longest wall-time gap of longestHoldUntil.
inline double longestGapUntil(const std::function<bool()> &done) { return longestHoldUntil(done).wall; }

// The console output, and at the end the measured benchmark's speed as a share of its comparison's,
// after `label` and before `note`. Each benchmark is found by the start of its name.
class SpeedRatioReporter : public benchmark::ConsoleReporter {
public:
    SpeedRatioReporter(std::string comparison, std::string measured, std::string label, std::string note = {})
        : _comparisonName(std::move(comparison)), _measuredName(std::move(measured)), _label(std::move(label)),
          _note(std::move(note))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double seconds = run.GetAdjustedRealTime();
            if (run.benchmark_name().rfind(_comparisonName, 0) == 0)
                _comparison = seconds;
            else if (run.benchmark_name().rfind(_measuredName, 0) == 0)
                _measured = seconds;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (_comparison > 0 && _measured > 0)
            std::printf("%s: %.2f%s\n", _label.c_str(), _comparison / _measured, _note.c_str());
    }

private:
    std::string _comparisonName;
    std::string _measuredName;
    std::string _label;
    std::string _note;
    double _comparison = 0;
    double _measured = 0;
};

}  // namespace quorl::bench
