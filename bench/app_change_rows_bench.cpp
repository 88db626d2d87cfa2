// The cost of the change list's rows: the folder tree and the flat list of a large change set in
// natural path order, beside a plain code-unit sort of the same paths, and the rebuild that
// stepping the selection through a long list causes (rows built again, nothing replaced).

#include "bench_support.h"
#include "features/workbench/presentation/change_list_model.h"
#include "features/workbench/domain/change_rows.h"

#include <QApplication>

#include <algorithm>
#include <random>

using namespace quorl;

namespace {

// A change set as a large worktree gives it: nested folders, digits in names, mostly unstaged,
// some staged and untracked, in the order Git lists them shuffled.
QList<GitChange> changeSet(int count)
{
    QList<GitChange> changes;
    changes.reserve(count);
    for (int i = 0; i < count; ++i) {
        GitChange change;
        change.path = QStringLiteral("pkg%1/module%2/src/Part%3/file%4.cpp")
                          .arg(i / 5000)
                          .arg(i / 500 % 10)
                          .arg(i / 50 % 10)
                          .arg(i);
        change.scope = i % 10 == 0 ? ChangeScope::staged : (i % 17 == 0 ? ChangeScope::untracked : ChangeScope::unstaged);
        change.status = change.scope == ChangeScope::untracked ? QStringLiteral("?") : QStringLiteral("M");
        changes.append(change);
    }
    std::mt19937 random(7);
    std::shuffle(changes.begin(), changes.end(), random);
    return changes;
}

void BM_ChangeTree(benchmark::State &state)
{
    const QList<GitChange> changes = changeSet(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(buildChangeRows(changes, true));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChangeTree)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ChangeTreeCollapsed(benchmark::State &state)
{
    const QList<GitChange> changes = changeSet(int(state.range(0)));
    QSet<QString> collapsed;
    for (int p = 0; p < 20; ++p)
        collapsed.insert(QStringLiteral("unstaged:pkg%1").arg(p));
    for (auto _ : state)
        benchmark::DoNotOptimize(buildChangeRows(changes, true, collapsed));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChangeTreeCollapsed)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ChangeFlat(benchmark::State &state)
{
    const QList<GitChange> changes = changeSet(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(buildChangeRows(changes, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChangeFlat)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The comparison: the same paths sorted by plain code units, nothing else.
void BM_PlainSortOfThePaths(benchmark::State &state)
{
    const QList<GitChange> changes = changeSet(int(state.range(0)));
    QStringList paths;
    for (const GitChange &change : changes)
        paths.append(change.path);
    for (auto _ : state) {
        QStringList sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSortOfThePaths)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One step of the selection through a long list: the rows are built again and handed to the list
// model, which finds nothing to replace.
void BM_StepSelection(benchmark::State &state)
{
    const QList<GitChange> changes = changeSet(int(state.range(0)));
    ChangeListModel model;
    model.setRows(buildChangeRows(changes, true));
    int step = 0;
    for (auto _ : state) {
        model.setRows(buildChangeRows(changes, true));
        benchmark::DoNotOptimize(model.indexOfKey(changes[step++ % changes.size()].id()));
    }
}
BENCHMARK(BM_StepSelection)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A read of the worktree that changed nothing: the page compares the new list with the one its
// rows were built from and builds nothing.
void BM_UnchangedRead(benchmark::State &state)
{
    const QList<GitChange> shown = changeSet(int(state.range(0)));
    QList<GitChange> read;
    for (const GitChange &change : shown) {
        GitChange copy = change;
        copy.path = QString(change.path.constData(), change.path.size());  // text of its own, as a new read has
        read.append(copy);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read == shown);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnchangedRead)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv, [] {});
}
