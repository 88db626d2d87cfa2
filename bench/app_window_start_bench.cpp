// The app started on a repository, from the start call to: the first window shown ("mapped ms"),
// the header and change list filled ("changes ms"), and the history there ("history ms"); beside
// `git log --topo-order` of the same history from a shell. The process and QApplication start-up
// are outside the measure. Three repositories, none with a commit-graph (as a fresh clone has
// none), the argument of each benchmark:
// - 0: a clone-sized history, 75,000 commits with 5,000 tracked files;
// - 1: a long history, 100,000 commits (--commits=N makes one of another length; 300,000 takes
//   fast-import several minutes; each default here is made in under a minute);
// - 2: 100,000 tracked files on a 1,000-commit history.
//
// The repositories are made once with git fast-import under /tmp/quorl-bench-window-start
// (QUORL_BENCH_WINDOW_START_ROOT overrides) and reused by later runs. Runs offscreen unless
// QT_QPA_PLATFORM says otherwise.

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

QString root;

struct StartRepository {
    const char *name;
    int commits;
    int trackedFiles;
    QString path;
};
StartRepository repositories[] = {
    {"clone", 75'000, 4'000, {}},
    {"history", 100'000, 0, {}},
    {"files100k", 1'000, 100'000, {}},
};

void BM_ShellGitLogTopoOrder(benchmark::State &state)
{
    const StartRepository &repository = repositories[state.range(0)];
    state.SetLabel(repository.name);
    const QString script = u"cd "_s + word(repository.path) + u"\n"_s + exportEnvironment()
                           + gitCommand({u"log"_s, u"--topo-order"_s, u"--all"_s,
                                         u"--format=%H%x00%P%x00%an%x00%aI%x00%s"_s, u"-z"_s, u"--max-count=200"_s})
                           + u" >/dev/null\n"_s;
    const QString file = root + u"/log-"_s + QLatin1StringView(repository.name) + u".sh"_s;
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
    const StartRepository &repository = repositories[state.range(0)];
    state.SetLabel(repository.name);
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
            QCoro::Task<> running = shell->start({repository.path});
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

BENCHMARK(BM_ShellGitLogTopoOrder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AppStart)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    root = qEnvironmentVariable("QUORL_BENCH_WINDOW_START_ROOT", u"/tmp/quorl-bench-window-start"_s);
    return runBenchmarks(argc, argv, [&] {
        const int commits = int(sizeArgument(argc, argv, "commits", repositories[1].commits));
        if (commits < 1)
            throw std::runtime_error("--commits needs at least 1 commit");
        repositories[1].commits = commits;
        for (StartRepository &repository : repositories) {
            const QString folder =
                root + u'/' + QLatin1StringView(repository.name)
                + (&repository == &repositories[1] && commits != 100'000 ? u'-' + QString::number(commits) : QString());
            repository.path = folder + u"/repo"_s;
            makeHistoryRepository(folder, repository.path, repository.commits, false, repository.trackedFiles);
        }
    });
}
