// The job log view over a 50 MiB log with 5,000 sections: opening it, one scroll frame painted in
// a real window (the frame budget at 60 frames a second is 16.7 ms), and a search through the whole
// log (the budget is 100 ms), beside a plain case-insensitive search line by line.
// Run under Xvfb: xvfb-run -s "-screen 0 1600x1000x24" build/bench/app_ci_log_view_bench

#include "bench_support.h"
#include "features/pipelines/presentation/ci_log_view.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype logBytes = 50 * 1024 * 1024;
constexpr qsizetype sections = 5000;

// About 50 MiB of build output: every 1,000th line names an error, every line an "e".
std::shared_ptr<const CiLog> bigLog()
{
    static std::shared_ptr<const CiLog> made = [] {
        auto log = std::make_shared<CiLog>();
        qsizetype bytes = 0;
        qsizetype i = 0;
        while (bytes < logBytes) {
            QString line =
                u"2026-12-17T09:%1 [step %2] compiling src/module_%3/file_%4.cpp with -O2 -Wall"_s.arg(i % 60)
                    .arg(i % 977)
                    .arg(i % 131)
                    .arg(i);
            if (i % 1000 == 7)
                line += u" ERROR: undefined reference to symbol"_s;
            bytes += line.size() + 1;
            log->lines.append(std::move(line));
            ++i;
        }
        const qsizetype span = log->lines.size() / sections;
        for (qsizetype s = 0; s < sections; ++s) {
            CiLogSection section;
            section.name = u"step_"_s + QString::number(s);
            section.title = u"Step "_s + QString::number(s);
            section.start = s * span;
            section.end = s * span + span;
            section.duration = s % 97;
            log->sections.append(std::move(section));
        }
        return std::shared_ptr<const CiLog>(std::move(log));
    }();
    return made;
}

std::unique_ptr<CiLogView> openView()
{
    CiLogViewInputs inputs;
    inputs.log = bigLog();
    inputs.positionKey = u"bench|1|null|2"_s;
    inputs.fetchedAt = nowMicros();
    auto view = std::make_unique<CiLogView>(std::move(inputs));
    applyAppTheme(view.get(), buildAppTheme(Brightness::light, AppThemeContrast::standard));
    return view;
}

void BM_OpenLogView(benchmark::State &state)
{
    bigLog();
    for (auto _ : state) {
        std::unique_ptr<CiLogView> view = openView();
        benchmark::DoNotOptimize(view.get());
    }
    state.counters["lines"] = double(bigLog()->lines.size());
}
BENCHMARK(BM_OpenLogView)->Unit(benchmark::kMillisecond)->Iterations(3);

// One frame: the view scrolls by a wheel step (3 rows) and repaints in the window at once, in a
// wide and a narrow pane.
void BM_ScrollFrame(benchmark::State &state)
{
    std::unique_ptr<CiLogView> view = openView();
    view->resize(int(state.range(0)), 800);
    view->show();
    QApplication::processEvents();
    QScrollBar *bar = view->canvas()->verticalScrollBar();
    const int step = int(3 * view->lineHeight());
    for (auto _ : state) {
        int next = bar->value() + step;
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        view->canvas()->viewport()->repaint();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScrollFrame)->Arg(1200)->Arg(600)->Unit(benchmark::kMillisecond)->MinTime(2);

// Search through the whole log for a rare word, a common letter and a miss.
void BM_Search(benchmark::State &state)
{
    std::unique_ptr<CiLogView> view = openView();
    const QString queries[] = {u"error: undefined"_s, u"E"_s, u"no such text"_s};
    const QString &query = queries[state.range(0)];
    for (auto _ : state) {
        view->model().search(query);
        benchmark::DoNotOptimize(view->model().data().matches.size());
    }
    state.counters["matches"] = double(view->model().data().matches.size());
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1);

// What the user waits for after typing: the search, the counter and buttons, and the repaint.
void BM_SearchInView(benchmark::State &state)
{
    std::unique_ptr<CiLogView> view = openView();
    view->resize(1200, 800);
    view->show();
    QApplication::processEvents();
    const QString queries[] = {u"error: undefined"_s, u"E"_s, u"no such text"_s};
    const QString &query = queries[state.range(0)];
    for (auto _ : state) {
        view->search(query);
        view->canvas()->viewport()->repaint();
        state.PauseTiming();
        view->search(QString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SearchInView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1);

// The comparison: each line searched with Qt's case-insensitive contains.
void BM_SearchLineByLineCaseInsensitive(benchmark::State &state)
{
    const std::shared_ptr<const CiLog> log = bigLog();
    const QString queries[] = {u"error: undefined"_s, u"E"_s, u"no such text"_s};
    const QString &query = queries[state.range(0)];
    for (auto _ : state) {
        qsizetype found = 0;
        for (const QString &line : log->lines)
            found += line.contains(query, Qt::CaseInsensitive);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchLineByLineCaseInsensitive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return quorl::bench::runBenchmarks(argc, argv, [] {});
}
