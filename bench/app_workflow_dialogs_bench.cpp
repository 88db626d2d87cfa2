// The partial-stage dialog over one modified file with many changed lines: Git's own diff of the
// file run from a shell, the service's diff read, and the dialog made and painted at 1000 x 720;
// and the Git actions dialog made and painted at 1060 x 740 over a repository with many stashes,
// beside Git's stash list from a shell.
//
// --lines=N sets the number of lines of the file, every other one changed (20,000). Run with
// QT_QPA_PLATFORM=offscreen.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/workflows/git_workflow.h"
#include "features/git_workflow/presentation/partial_stage_dialog.h"
#include "features/git_workflow/presentation/workflow_dialog.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// Read by makeRepository(), so a new value has to be in place before that runs.
int lineCount = 20'000;
constexpr int stashCount = 50;
// Points at the QTemporaryDir on main's stack and does not own it.
QTemporaryDir *folder = nullptr;
QString repositoryPath;

// Makes the repository in an order that matters: commit the base file, check it out, pile up the
// stashes, and only then write the changed file. Written earlier, the changes to big.txt would go
// into the first stash and leave nothing to diff.
void makeRepository()
{
    repositoryPath = folder->path() + u"/repo"_s;
    runShell(u"git init -q -b main "_s + word(repositoryPath));
    QByteArray before;
    QByteArray after;
    for (int i = 0; i < lineCount; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + '\n';
        before += line;
        after += i % 2 ? "changed " + line : line;
    }
    const QByteArray stream = "commit refs/heads/main\ncommitter B <b@example.com> 1700000000 +0000\ndata 4\nbase\n"
                              "M 100644 inline big.txt\ndata "
                              + QByteArray::number(before.size()) + '\n' + before + '\n';
    writeFile(folder->path() + u"/import"_s, stream);
    // fast-import writes objects and refs but no working files, so the hard reset is what puts
    // big.txt in the folder.
    runShell(u"cd "_s + word(repositoryPath)
             + u" && git fast-import --quiet < ../import && git reset -q --hard main"_s);
    QString stashes = u"cd "_s + word(repositoryPath) + u"\n"_s;
    // Each round writes s.txt anew, because the stash takes the file away again. The file is
    // untracked, so without -u there would be nothing to stash. All rounds go into one script, run
    // by a single shell.
    for (int i = 0; i < stashCount; ++i)
        stashes += u"echo "_s + QString::number(i)
                   + u" > s.txt && git -c user.name=B -c user.email=b@example.com stash push -q -u -m stash\n"_s;
    writeFile(folder->path() + u"/stashes.sh"_s, stashes.toUtf8());
    runScriptFile(folder->path() + u"/stashes.sh"_s);
    writeFile(repositoryPath + u"/big.txt"_s, after);
}

// Takes a snapshot and returns its entry for big.txt, or an empty GitChange if the file is not
// listed.
GitChange bigChange(GitService &service, const GitRepository &repository)
{
    const GitSnapshot snapshot = drive(service.snapshot(repository));
    for (const GitChange &change : snapshot.changes)
        if (change.path == u"big.txt")
            return change;
    return {};
}

void BM_ShellDiff(benchmark::State &state)
{
    const QString script = u"cd "_s + word(repositoryPath) + u"\n"_s + exportEnvironment()
                           + gitCommand({u"diff"_s, u"--no-color"_s, u"--"_s, u"big.txt"_s}) + u" >/dev/null\n"_s;
    const QString file = folder->path() + u"/diff.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

// Opening the repository and finding the change happen before the loop, so only the diff read is
// timed.
void BM_ServiceDiff(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    const GitChange change = bigChange(service, repository);
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(service.diff(repository, change)).size());
    drive(service.dispose());
}

// The diff and the plan are read once up front, so an iteration covers making the dialog, laying
// it out and painting it, with no Git read by this function in between.
void BM_PartialStageFirstPaint(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    const GitChange change = bigChange(service, repository);
    const QString diff = drive(service.diff(repository, change));
    const WorkflowPlan plan = drive(GitWorkflow::prepareWorkflow(service, repository));
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    // The image has the dialog's size and is reused, so its allocation is not timed.
    QImage image(1000, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        PartialStageDialog dialog(WorkflowGit(&service, repository), change, diff, plan, {}, &window);
        dialog.resize(1000, 720);
        dialog.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["rows"] = double(diff.count(u'\n') + 1);
    drive(service.dispose());
}

// The script also runs `git remote` after the stash list, so the time covers two Git commands.
void BM_ShellStashList(benchmark::State &state)
{
    const QString script = u"cd "_s + word(repositoryPath) + u"\n"_s + exportEnvironment()
                           + gitCommand({u"stash"_s, u"list"_s}) + u" >/dev/null\n"_s + gitCommand({u"remote"_s})
                           + u" >/dev/null\n"_s;
    const QString file = folder->path() + u"/stash-list.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

// The Git actions dialog with its first read published, painted once.
void BM_GitActionsFirstPaint(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    RepositoryModel model(&service, repository, false);
    // Wraps the Future in a coroutine, which gives drive() a task to run to its end.
    auto reading = [](Future<void> done) -> QCoro::Task<> { co_await done; };
    drive(reading(model.refresh()));
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    window.resize(1200, 860);
    window.show();
    QImage image(1060, 740, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        WorkflowDialogInputs inputs;
        inputs.model = &model;
        WorkflowDialog dialog(std::move(inputs), &window);
        dialog.show();
        // The dialog's own read is driven to its end before painting, so the picture has the
        // stashes in it and the read counts in the time.
        drive(dialog.refresh());
        dialog.render(&image);
        benchmark::DoNotOptimize(image.bits());
        // Guards the figure: a dialog without all 50 stashes would paint less and look faster.
        if (dialog.data().stashes.size() != stashCount)
            state.SkipWithError("the stashes were not read");
    }
    drive(service.dispose());
}

}  // namespace

BENCHMARK(BM_ShellDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartialStageFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellStashList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitActionsFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    // Lives until main returns, after the benchmarks have run, and then removes the repository
    // with it.
    QTemporaryDir dir;
    folder = &dir;
    return runBenchmarks(argc, argv, [&] {
        lineCount = int(sizeArgument(argc, argv, "lines", lineCount));
        makeRepository();
    });
}
