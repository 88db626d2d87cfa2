// layoutGraph over a long history with many branches in flight at once, into a fresh list per call
// (BM_LayoutGraph) and again into the list of the previous call, as the history panel does when it
// lays out its page again (BM_LayoutGraphInPlace). Besides the fixed sizes, --rows=N --lanes=N add
// one run of each of that size (for example --rows=1000000 --lanes=50). "faults" is the page faults
// per call: fresh memory the kernel maps in on first touch, one fault per page. "free_ms" is the part
// of a fresh-list call spent freeing its rows again.

#include "bench_support.h"

#include "core/git/graph_layout.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <utility>

#include <sys/resource.h>

using namespace quorl;

namespace {

// `lanes` interleaved lines of history, newest first; every 997th commit also merges the
// neighbouring line, so lanes open and join now and then.
QList<GitCommit> history(int rows, int lanes)
{
    auto id = [](int i) { return QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0')); };
    QList<GitCommit> commits;
    commits.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        QStringList parents;
        if (i + lanes < rows)
            parents.append(id(i + lanes));
        if (i % 997 == 0 && i + lanes + 1 < rows)
            parents.append(id(i + lanes + 1));
        commits.append(GitCommit{id(i), parents, QStringLiteral("Author"), QStringLiteral("2026-01-01T00:00:00Z"),
                                 QStringLiteral("subject")});
    }
    return commits;
}

// One history per size, made on first use and shared by the benchmarks of that size, so that both
// lay out the same commits at the same places in memory.
const QList<GitCommit> &sharedHistory(int rows, int lanes)
{
    static std::map<std::pair<int, int>, QList<GitCommit>> made;
    auto found = made.find({rows, lanes});
    if (found == made.end())
        found = made.emplace(std::pair{rows, lanes}, history(rows, lanes)).first;
    return found->second;
}

long long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The widest row of a layout, shown beside the figures as a check on the generated history.
int widestRow(const QList<GraphRow> &rows)
{
    int widest = 0;
    for (const GraphRow &row : rows)
        widest = std::max(widest, row.width);
    return widest;
}

void BM_LayoutGraph(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const int lanes = int(state.range(1));
    const QList<GitCommit> &commits = sharedHistory(rows, lanes);
    const long long faults = pageFaults();
    std::chrono::steady_clock::duration freeing{};
    for (auto _ : state) {
        QList<GraphRow> laidOut = layoutGraph(commits);
        benchmark::DoNotOptimize(laidOut);
        // Freeing the rows stays inside the timing, as a caller of a fresh list per call pays it;
        // it is shown on its own as well.
        const auto freed = std::chrono::steady_clock::now();
        laidOut = QList<GraphRow>();
        freeing += std::chrono::steady_clock::now() - freed;
    }
    state.counters["faults"] = benchmark::Counter(double(pageFaults() - faults), benchmark::Counter::kAvgIterations);
    state.counters["free_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(freeing).count(),
                                                   benchmark::Counter::kAvgIterations);
    state.counters["rows"] = rows;
    state.counters["widest"] = widestRow(layoutGraph(commits));
    state.counters["ns/row"] =
        benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LayoutGraphInPlace(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const int lanes = int(state.range(1));
    const QList<GitCommit> &commits = sharedHistory(rows, lanes);
    QList<GraphRow> laidOut;
    const long long faults = pageFaults();
    for (auto _ : state) {
        layoutGraph(commits, laidOut);
        benchmark::DoNotOptimize(laidOut);
    }
    state.counters["faults"] = benchmark::Counter(double(pageFaults() - faults), benchmark::Counter::kAvgIterations);
    state.counters["rows"] = rows;
    state.counters["widest"] = widestRow(laidOut);
    state.counters["ns/row"] =
        benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// Several iterations, so the figure is the steady state rather than the first touch of fresh memory.
// Wall time decides how many: a large fresh list is built on several threads.
BENCHMARK(BM_LayoutGraph)
    ->Args({100'000, 50})
    ->Args({100'000, 1})
    ->Args({200, 50})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();
BENCHMARK(BM_LayoutGraphInPlace)->Args({100'000, 50})->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

int main(int argc, char **argv)
{
    return quorl::bench::runBenchmarks(argc, argv, [&] {
        const long long rows = quorl::bench::sizeArgument(argc, argv, "rows", 0);
        const long long lanes = quorl::bench::sizeArgument(argc, argv, "lanes", 50);
        if (rows > 0) {
            benchmark::RegisterBenchmark("BM_LayoutGraph", BM_LayoutGraph)
                ->Args({rows, std::max(1LL, lanes)})
                ->Unit(benchmark::kMillisecond)
                ->MinTime(3.0)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_LayoutGraphInPlace", BM_LayoutGraphInPlace)
                ->Args({rows, std::max(1LL, lanes)})
                ->Unit(benchmark::kMillisecond)
                ->MinTime(3.0)
                ->UseRealTime();
        }
    });
}
