// The history panel over a long history: git log --topo-order -n 200 run from a shell, the first
// page of the panel (the snapshot's history laid out and painted, with no Git call of its own),
// and painting the graph while scrolling through 10,000 loaded rows, in frames per second.
//
// The repository is made once with git fast-import under /tmp/quorl-bench-graph
// (QUORL_BENCH_GRAPH_ROOT overrides) and reused; --commits=N sets its length (82,000), --rows=N
// the rows scrolled through (10,000). Run with QT_QPA_PLATFORM=offscreen (or under Xvfb).

#include "bench_support.h"

#include "core/git/repository_model.h"
#include "features/workbench/domain/history_panel_bloc.h"
#include "features/workbench/presentation/history_graph.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int commitCount = 82'000;
int scrolledRows = 10'000;
QString root;
QString repositoryPath;


void BM_ShellGitLogTopo200(benchmark::State &state)
{
    const QString script = u"cd "_s + word(repositoryPath) + u"\n"_s + exportEnvironment()
                           + gitCommand({u"log"_s, u"--topo-order"_s, u"--all"_s, u"-n"_s, u"200"_s,
                                         u"--format=%H%x00%P%x00%an%x00%aI%x00%s"_s, u"-z"_s})
                           + u" >/dev/null\n"_s;
    const QString file = root + u"/log.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

// A fresh snapshot, then the panel's first page from it, laid out and painted (1000 x 800).
void BM_FirstPageShown(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        RepositoryModel model(&service, repository, false);
        drive([](RepositoryModel *m) -> QCoro::Task<> {
            Future<void> read = m->refresh();
            co_await read;
        }(&model));
        HistoryPanelBloc bloc(&model, std::nullopt);
        bloc.reset(&model, std::nullopt);
        HistoryGraph graph(&window);
        graph.resize(1000, 800);
        graph.setHistory(bloc.data()->commits, {}, model.snapshot()->head, false, false);
        graph.viewport()->render(&image);
        if (bloc.data()->commits.size() != 200)
            state.SkipWithError("the first page is not 200 commits");
        drive(bloc.close());
    }
    drive(service.dispose());
}

// Scrolling through the loaded rows, one paint per step of 3 rows.
void BM_GraphScroll(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    const QList<GitCommit> commits = drive(service.log(repository, scrolledRows));
    drive(service.dispose());
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    HistoryGraph graph(&window);
    graph.resize(1000, 800);
    graph.setHistory(commits, {}, commits.front().oid, false, false);
    QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = graph.verticalScrollBar();
    const int step = 3 * graph.rowHeightPixels();
    int frames = 0;
    for (auto _ : state) {
        int value = bar->value() + step;
        if (value > bar->maximum())
            value = 0;
        bar->setValue(value);
        graph.viewport()->render(&image);
        ++frames;
    }
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["rows"] = double(commits.size());
}

// Laying out the 10,000 rows once (what a new page costs the graph).
void BM_GraphLayout(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    const QList<GitCommit> commits = drive(service.log(repository, scrolledRows));
    drive(service.dispose());
    for (auto _ : state)
        benchmark::DoNotOptimize(layoutGraph(commits).size());
}

}  // namespace

BENCHMARK(BM_ShellGitLogTopo200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPageShown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphScroll)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GraphLayout)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    root = qEnvironmentVariable("QUORL_BENCH_GRAPH_ROOT", u"/tmp/quorl-bench-graph"_s);
    return runBenchmarks(argc, argv, [&] {
        commitCount = int(sizeArgument(argc, argv, "commits", commitCount));
        scrolledRows = int(sizeArgument(argc, argv, "rows", scrolledRows));
        if (commitCount != 82'000)
            root += u'-' + QString::number(commitCount);
        repositoryPath = root + u"/repo"_s;
        makeHistoryRepository(root, repositoryPath, commitCount);
    });
}
