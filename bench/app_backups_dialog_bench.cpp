// The backups dialog over a store with 40 copies of one worktree ("--copies=N"), at 740×680 and
// 480×600: its first paint (the overview read, the cards and a paint) and a refresh that finds
// nothing new (the read and a paint; no card is built again), beside the store's overview read
// alone, which is what feeds it.

#include "bench_support.h"
#include "core/composition/core_services.h"
#include "features/git_workflow/presentation/backups_dialog.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// All three benchmarks share one lazily built store, so the repository and its copies are made
// once per process, by whichever benchmark runs first and before its timed loop. The count must be
// set before the first call of store(), because the Store constructor reads it; main does that in
// the callback it hands to runBenchmarks. Each benchmark then drives the overview read or a dialog
// refresh to its end, and the two dialog benchmarks paint into a pixmap instead of a window.
long long copyCount = 40;

// Members are destroyed in reverse order, so the core services go before the temporary folder that
// holds the repository is removed.
struct Store {
    QTemporaryDir dir;
    CoreServices core;
    GitRepository repository;

    Store()
    {
        const QString path = dir.path() + u"/work"_s;
        runShell(u"mkdir -p "_s + word(path) + u" && cd "_s + word(path)
                 + u" && git init -q -b main && echo one > a.txt && git add a.txt && git -c user.name=b "
                   "-c user.email=b@localhost.invalid commit -q -m First"_s);
        repository = drive(core.git().open(path));
        // Each pass writes other content ("change 0", "change 1" and so on), so every copy is
        // taken of a worktree that differs from the one before.
        for (long long i = 0; i < copyCount; ++i) {
            QFile file(path + u"/a.txt"_s);
            if (file.open(QIODevice::WriteOnly))
                file.write("change " + QByteArray::number(i) + '\n');
            // Closing flushes QFile's buffer; without it the copy could be taken before the new
            // text is on disk.
            file.close();
            drive(core.backups().create(repository));
        }
    }

    BackupsDialogInputs inputs()
    {
        BackupsDialogInputs in;
        in.store = &core.backups();
        in.repository = repository;
        return in;
    }
};

std::unique_ptr<Store> made;

Store &store()
{
    if (!made)
        made = std::make_unique<Store>();
    return *made;
}

void BM_OverviewRead(benchmark::State &state)
{
    Store &s = store();
    for (auto _ : state) {
        const BackupOverview overview = drive(s.core.backups().overview(s.repository));
        benchmark::DoNotOptimize(overview.totalBytes);
    }
}

void BM_BackupsDialogFirstPaint(benchmark::State &state)
{
    Store &s = store();
    const QSize size(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        // The dialog is made anew in each pass so that no cards are left from an earlier one;
        // making and destroying it are part of the measured time.
        BackupsDialog dialog(s.inputs());
        dialog.resize(size);
        drive(dialog.refresh());
        QPixmap canvas(size);
        dialog.render(&canvas);
        if (!dialog.data().overview || dialog.data().overview->listing.backups.size() != copyCount)
            state.SkipWithError("the copies were not listed");
    }
}

void BM_BackupsDialogIdleRefresh(benchmark::State &state)
{
    Store &s = store();
    const QSize size(int(state.range(0)), int(state.range(1)));
    BackupsDialog dialog(s.inputs());
    dialog.resize(size);
    // The first read and paint stay outside the loop, which leaves only refreshes over an
    // unchanged store to be timed.
    drive(dialog.refresh());
    QPixmap canvas(size);
    dialog.render(&canvas);
    const auto held = dialog.data().overview;
    for (auto _ : state) {
        drive(dialog.refresh());
        dialog.render(&canvas);
    }
    // This is a flag and not a number of cards: 0 if the overview after the loop equals the one
    // held from before it, otherwise 1.
    state.counters["cards rebuilt"] = dialog.data().overview == held ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_OverviewRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupsDialogFirstPaint)->Args({740, 680})->Args({480, 600})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupsDialogIdleRefresh)->Args({740, 680})->Args({480, 600})->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so the default has to be set
    // first; a value from the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadAppFonts();
    const int result = runBenchmarks(argc, argv, [&] { copyCount = sizeArgument(argc, argv, "copies", copyCount); });
    made.reset();  // the store goes while the event loop's application still exists
    return result;
}
