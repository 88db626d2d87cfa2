// The worktree dialogs as the user meets them: the make-lighter dialog measured and painted with a
// long kept-work list, one conversion step that changes its line, and the prune dialog with five
// stranded heads, beside the Git dry run that feeds the prune dialog (on a small repository with
// five missing worktrees).

#include "bench_support.h"
#include "core/platform/async.h"
#include "features/git_workflow/presentation/make_lighter_dialog.h"
#include "features/git_workflow/presentation/prune_worktrees_dialog.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Fixed data that gives the dialog a long list: 20 branches, 20 tags, 20 worktrees and three
// stashes, the same in each run so that the times compare.
LighterAnalysis benchAnalysis()
{
    LighterAnalysis analysis;
    analysis.remote = u"origin"_s;
    analysis.objectBytes = 900'000'000;
    analysis.blobBytes = 700'000'000;
    analysis.keptBytes = 40'000'000;
    LocalWork work;
    for (int i = 0; i < 20; ++i) {
        // Branch counts run from 1 to 20, while the first count of the worktrees below runs from 0
        // to 19, so one worktree has a zero there.
        work.branches.append({i + 1, u"feature/"_s + QString::number(i)});
        work.tags.append({1, u"v0."_s + QString::number(i)});
        work.worktrees.append({u"topic-"_s + QString::number(i), i, 0, u"/work/trees/tree-"_s + QString::number(i)});
    }
    work.stashes = {u"WIP on main: one"_s, u"WIP on main: two"_s, u"WIP on main: three"_s};
    work.backups = 3;
    analysis.work = work;
    return analysis;
}

// Through step the caller gets the dialog's progress callback: convert stores it there when the
// dialog starts a conversion. The lambda keeps the bare pointer, so the target has to outlive the
// dialog.
MakeLighterInputs lighterInputs(std::function<void(LighterStep)> *step)
{
    MakeLighterInputs inputs;
    inputs.name = u"quorl"_s;
    inputs.analyse = []() -> QCoro::Task<LighterAnalysis> { co_return benchAnalysis(); };
    inputs.convert = [step](std::function<void(LighterStep)> onStep) -> QCoro::Task<LighterResult> {
        *step = std::move(onStep);
        // Never answers: the dialog stays in its running phase.
        auto never = std::make_shared<Completer<LighterResult>>();
        // The completer is a local of the coroutine, so the suspended frame keeps it alive and the
        // future stays pending.
        Future<LighterResult> answer = never->future();
        co_return co_await answer;
    };
    inputs.busy = [](bool) {};
    return inputs;
}

// Times the whole life of a dialog, from construction to destruction. The conversion is not
// started here, so step stays empty.
void BM_MakeLighterDialogReadyFirstPaint(benchmark::State &state)
{
    std::function<void(LighterStep)> step;
    for (auto _ : state) {
        MakeLighterDialog dialog(lighterInputs(&step));
        // Delivers the events posted so far without entering an event loop, so work the dialog has
        // queued is done before it is measured and grabbed.
        QCoreApplication::sendPostedEvents();
        dialog.adjustSize();
        QPixmap picture = dialog.grab();
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_MakeLighterDialogReadyFirstPaint)->Unit(benchmark::kMillisecond);

// One reported step: the running phase's line changes.
void BM_MakeLighterDialogStep(benchmark::State &state)
{
    std::function<void(LighterStep)> step;
    MakeLighterDialog dialog(lighterInputs(&step));
    QCoreApplication::sendPostedEvents();
    // The order counts: the first delivery of events lets the analysis arrive, start() begins the
    // conversion, and the second delivery lets queued work run. Until convert has stored the
    // callback, step is empty and calling it would throw std::bad_function_call.
    dialog.start();
    QCoreApplication::sendPostedEvents();
    bool packing = false;
    for (auto _ : state) {
        // Flipping between two steps makes each report differ from the last, so the line has to
        // change in every pass.
        packing = !packing;
        step(packing ? LighterStep::packing : LighterStep::verifying);
        QPixmap picture = dialog.grab();
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_MakeLighterDialogStep)->Unit(benchmark::kMillisecond);

// The argument sets the number of stranded heads: 0 gives a dialog with the preview text alone, 5
// adds heads numbered 1 to 5.
void BM_PruneDialogFirstPaint(benchmark::State &state)
{
    PruneLoad load;
    load.preview = u"Removing worktrees/gone: gitdir file points to non-existent location"_s;
    for (int i = 0; i < state.range(0); ++i)
        load.stranded.append(StrandedHead{u"/work/trees/gone-"_s + QString::number(i), QString(40, u'a'), i + 1});
    for (auto _ : state) {
        PruneWorktreesInputs inputs;
        // The lambda holds its own copy of the load and returns another, so every dialog starts
        // from the same data; that copying is within the timed loop.
        inputs.load = [load]() -> QCoro::Task<PruneLoad> { co_return load; };
        PruneWorktreesDialog dialog(std::move(inputs));
        QCoreApplication::sendPostedEvents();
        dialog.adjustSize();
        QPixmap picture = dialog.grab();
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_PruneDialogFirstPaint)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

// The comparison: Git's prune dry run that the dialog shows, with five missing worktrees.
void BM_GitWorktreePruneDryRun(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.path() + u"/repository"_s;
    // Waits without a time limit and joins both output streams, so the report is caught whichever
    // one Git writes it to.
    const auto git = [&](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(path);
        process.start(u"git"_s, arguments);
        process.waitForFinished(-1);
        return process.readAllStandardOutput() + process.readAllStandardError();
    };
    // The folder has to exist before the first git call, which uses it as its working directory.
    QDir().mkpath(path);
    git({u"init"_s, u"-q"_s});
    // A worktree can't be checked out from a repository without a commit. The identity is passed
    // on the command line, so the machine's Git configuration need not have one.
    git({u"-c"_s, u"user.name=bench"_s, u"-c"_s, u"user.email=bench@localhost.invalid"_s, u"commit"_s, u"-q"_s,
         u"--allow-empty"_s, u"-m"_s, u"first"_s});
    for (int i = 0; i < 5; ++i) {
        const QString tree = folder.path() + u"/gone-"_s + QString::number(i);
        git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, tree});
        // Deleting the folder behind Git's back leaves its record in the repository, which is what
        // prune looks for.
        QDir(tree).removeRecursively();
    }
    for (auto _ : state) {
        // The dry run removes no records, so each pass finds the same five; starting the git
        // process is part of the time.
        QByteArray preview = git({u"worktree"_s, u"prune"_s, u"--dry-run"_s, u"--verbose"_s});
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(BM_GitWorktreePruneDryRun)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, since that is when the platform is chosen; a value
    // from the caller's environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadAppFonts();
    return quorl::bench::runBenchmarks(argc, argv, [] {});
}
