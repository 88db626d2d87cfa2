// The app started on a 300,000-commit history without a commit-graph, from the start call to: the
// first window shown ("mapped ms"), the header and change list filled ("changes ms"), and the
// history there ("history ms"); beside `git log --topo-order` of the same history from a shell.
// The process and QApplication start-up are outside the measure.
//
// The repository is made once with git fast-import under /tmp/quorl-bench-window-start
// (QUORL_BENCH_WINDOW_START_ROOT overrides) and reused by later runs; --commits=N makes one of
// another length under its own folder. Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "app/app_shell.h"
#include "app/windows/desktop_windows.h"
#include "bench_support.h"
#include "core/git/repository_model.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int commitCount = 300'000;
QString root;
QString repositoryPath;

void BM_ShellGitLogTopoOrder(benchmark::State &state)
{
    const QString script = u"cd "_s + word(repositoryPath) + u"\n"_s + exportEnvironment()
                           + gitCommand({u"log"_s, u"--topo-order"_s, u"--all"_s, u"--format=%H%x00%P%x00%an%x00%aI%x00%s"_s,
                                         u"-z"_s, u"--max-count=200"_s})
                           + u" >/dev/null\n"_s;
    const QString file = root + u"/log.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

RepositoryPage *shownPage(AppShell &shell)
{
    if (!shell.windows() || shell.windows()->windows().isEmpty())
        return nullptr;
    DesktopWindow *window = shell.windows()->windows().first();
    return window->isVisible() ? window->app()->page() : nullptr;
}

void BM_AppStart(benchmark::State &state)
{
    double mapped = 0;
    double changes = 0;
    double history = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        qputenv("QUORL_SETTINGS", dir.filePath(u"settings.secure"_s).toUtf8());
        auto shell = std::make_unique<AppShell>([](int) {});
        QElapsedTimer clock;
        clock.start();
        bool started = false;
        auto starting = [&]() -> QCoro::Task<> {
            QCoro::Task<> running = shell->start({repositoryPath});
            co_await running;
            started = true;
        };
        QCoro::Task<> run = starting();
        std::optional<double> atMapped;
        std::optional<double> atChanges;
        std::optional<double> atHistory;
        while (!atHistory || !started) {
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            const double now = double(clock.nsecsElapsed()) / 1e6;
            RepositoryPage *page = shownPage(*shell);
            if (!atMapped && page)
                atMapped = now;
            const std::optional<GitSnapshot> *read = page ? page->snapshot() : nullptr;
            if (!atChanges && read && read->has_value())
                atChanges = now;
            if (!atHistory && read && read->has_value() && !(*read)->history.isEmpty())
                atHistory = now;
            if (clock.elapsed() > 120'000) {
                state.SkipWithError("the window did not fill within two minutes");
                break;
            }
        }
        mapped += atMapped.value_or(0);
        changes += atChanges.value_or(0);
        history += atHistory.value_or(0);
        drive(shell->exitApp());
        shell.reset();
    }
    const double n = double(state.iterations());
    state.counters["mapped ms"] = mapped / n;
    state.counters["changes ms"] = changes / n;
    state.counters["history ms"] = history / n;
}

}  // namespace

BENCHMARK(BM_ShellGitLogTopoOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AppStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    root = qEnvironmentVariable("QUORL_BENCH_WINDOW_START_ROOT", u"/tmp/quorl-bench-window-start"_s);
    return runBenchmarks(argc, argv, [&] {
        commitCount = int(sizeArgument(argc, argv, "commits", commitCount));
        if (commitCount < 1)
            throw std::runtime_error("--commits needs at least 1 commit");
        if (commitCount != 300'000)
            root += u'-' + QString::number(commitCount);
        repositoryPath = root + u"/repo"_s;
        makeHistoryRepository(root, repositoryPath, commitCount, false);
    });
}
