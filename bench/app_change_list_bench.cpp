// The change list over 100,000 changes: building the rows, the refresh that the live model makes
// every 2 seconds (the same changes read again, and one file more), and scrolling, painted one frame
// at a time, in frames per second.
//
// --changes=N sets the number of changes (100,000). Run under Xvfb (QT_QPA_PLATFORM=xcb) for a real
// window, or offscreen.

#include "bench_support.h"

#include "features/workbench/presentation/change_list_pane.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int changeCount = 100'000;

QList<GitChange> manyChanges()
{
    QList<GitChange> changes;
    changes.reserve(changeCount);
    for (int i = 0; i < changeCount; ++i) {
        GitChange change;
        change.path = trackedPath(i);
        change.scope = i % 3 == 0 ? ChangeScope::staged : ChangeScope::unstaged;
        change.status = i % 7 == 0 ? u"A"_s : u"M"_s;
        change.beforeRef = change.scope == ChangeScope::staged ? std::optional<QString>(u"HEAD"_s) : u":"_s;
        if (change.scope == ChangeScope::staged)
            change.afterRef = u":"_s;
        changes.push_back(std::move(change));
    }
    return changes;
}

struct Window {
    QWidget window;
    ChangeListPane *pane;
    ChangeListInputs inputs;

    Window()
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(420, 900);
        pane = new ChangeListPane(&window);
        pane->resize(420, 900);
        inputs.changes = manyChanges();
        inputs.repositoryPath = u"/src/big"_s;
        window.show();
    }
};

void BM_BuildRows(benchmark::State &state)
{
    Window w;
    for (auto _ : state) {
        w.pane->setInputs({});
        w.pane->setInputs(w.inputs);
    }
    state.counters["rows"] = double(w.pane->list()->rowsModel()->rowCount());
}

// The same changes read again (equal values, new strings): every row is kept, none replaced.
void BM_RefreshInPlace(benchmark::State &state)
{
    Window w;
    w.inputs.selectedId = w.inputs.changes[changeCount / 2].id();
    w.pane->setInputs(w.inputs);
    ChangeListInputs again = w.inputs;
    again.changes = manyChanges();
    int resets = 0;
    QObject::connect(w.pane->list()->rowsModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    bool flip = false;
    for (auto _ : state) {
        w.pane->setInputs(flip ? w.inputs : again);
        flip = !flip;
    }
    if (resets)
        state.SkipWithError("a refresh reset the rows");
    state.counters["rows"] = double(w.pane->list()->rowsModel()->rowCount());
}

// A refresh in which one file more is changed: the rows are built again and applied in place.
void BM_RefreshOneMore(benchmark::State &state)
{
    Window w;
    w.pane->setInputs(w.inputs);
    ChangeListInputs more = w.inputs;
    GitChange extra;
    extra.path = u"dir050/extra.txt"_s;
    extra.status = u"M"_s;
    extra.beforeRef = u":"_s;
    more.changes.push_back(extra);
    int resets = 0;
    QObject::connect(w.pane->list()->rowsModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    bool flip = false;
    for (auto _ : state) {
        w.pane->setInputs(flip ? w.inputs : more);
        flip = !flip;
    }
    if (resets)
        state.SkipWithError("a refresh reset the rows");
}

// One synchronous repaint per step of 120 px through the whole list.
void BM_ScrollFrames(benchmark::State &state)
{
    Window w;
    w.pane->setInputs(w.inputs);
    QApplication::processEvents();
    QScrollBar *bar = w.pane->list()->verticalScrollBar();
    int frames = 0;
    for (auto _ : state) {
        int value = bar->value() + 120;
        if (value > bar->maximum())
            value = 0;
        bar->setValue(value);
        w.pane->list()->viewport()->repaint();
        ++frames;
    }
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshOneMore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrollFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return runBenchmarks(argc, argv, [&] { changeCount = int(sizeArgument(argc, argv, "changes", changeCount)); });
}
