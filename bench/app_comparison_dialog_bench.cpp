// The comparison of two commits that differ in many files: Git's own name-status diff run from a
// shell, the workflow's comparison of them, and the comparison dialog made and painted with the
// first file's diff, at 1100 x 720.
//
// --files=N sets the number of changed files (5,000). Run with QT_QPA_PLATFORM=offscreen.

#include "bench_support.h"

#include "core/git/repository_model.h"
#include "core/workflows/git_workflow.h"
#include "features/git_workflow/presentation/comparison_dialog.h"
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

// One repository with two commits serves all three benchmarks, each of which uses the difference
// from main~1 to main. It is built in the callback main passes to runBenchmarks, after the file
// count has been read, since the count decides what is written. The shell benchmark starts Git
// through a script, while the other two open a GitService of their own and dispose of it after the
// loop.
int fileCount = 5'000;
// Points at a directory owned by main, so it is valid only while main runs.
QTemporaryDir *folder = nullptr;
QString repositoryPath;

// Two commits on main: every file written, then every file changed.
void makeRepository()
{
    repositoryPath = folder->path() + u"/repo"_s;
    runShell(u"git init -q -b main "_s + word(repositoryPath));
    // Both commits go into a single fast-import stream, which takes one Git process and no
    // worktree writes for the history, however many files there are.
    QByteArray stream;
    for (int version = 1; version <= 2; ++version) {
        const QByteArray message = "version " + QByteArray::number(version);
        // The number after "data" is a length in bytes and must match exactly: "version 1" gives
        // 9, and the newline that follows the message is not counted.
        stream += "commit refs/heads/main\nmark :" + QByteArray::number(version)
                  + "\ncommitter B <b@example.com> 1700000000 +0000\ndata " + QByteArray::number(message.size()) + '\n'
                  + message + '\n';
        // Names the first commit by its mark as the parent, which is what main~1 resolves to
        // later.
        if (version == 2)
            stream += "from :1\n";
        for (int i = 0; i < fileCount; ++i) {
            // The two versions of a file differ in one digit under the same path, so each file is
            // a modification. The length written below includes the final newline: "file 0 version
            // 1" and its newline make 17 bytes.
            const QByteArray content =
                "file " + QByteArray::number(i) + " version " + QByteArray::number(version) + '\n';
            stream += "M 100644 inline " + trackedPath(i).toUtf8() + "\ndata " + QByteArray::number(content.size())
                      + '\n' + content + '\n';
        }
    }
    writeFile(folder->path() + u"/import"_s, stream);
    // fast-import creates objects and moves the branch but leaves the index and worktree alone;
    // the hard reset fills both from main.
    runShell(u"cd "_s + word(repositoryPath)
             + u" && git fast-import --quiet < ../import && git reset -q --hard main"_s);
}

void BM_ShellNameStatus(benchmark::State &state)
{
    // The script is written once, outside the loop, and its output is discarded, so a pass
    // measures the shell and Git without anyone reading or parsing the list.
    const QString script = u"cd "_s + word(repositoryPath) + u"\n"_s + exportEnvironment()
                           + gitCommand({u"diff"_s, u"--name-status"_s, u"-z"_s, u"-M"_s, u"main~1"_s, u"main"_s})
                           + u" >/dev/null\n"_s;
    const QString file = folder->path() + u"/diff.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

void BM_CompareChanges(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            drive(GitWorkflow::compareChanges(service, repository, u"main~1"_s, u"main"_s)).size());
    drive(service.dispose());
}

// The dialog made over the compared files and painted once, its first file's diff loaded.
void BM_DialogFirstPaint(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    RepositoryModel model(&service, repository, false);
    // The comparison is done once up front, so the dialog's time does not include it.
    const QList<GitChange> changes = drive(GitWorkflow::compareChanges(service, repository, u"main~1"_s, u"main"_s));
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    QImage image(1100, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The window is the parent so that the dialog sits under the applied theme. It lives on
        // the stack and is destroyed at the end of each pass, which detaches it from the window
        // and counts towards the time.
        ComparisonDialog dialog(&model, changes, &window);
        dialog.resize(1100, 720);
        dialog.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["files"] = double(changes.size());
    drive(service.dispose());
}

}  // namespace

BENCHMARK(BM_ShellNameStatus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompareChanges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DialogFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    // Declared after the application, so the folder is removed before the application is
    // destroyed.
    QTemporaryDir dir;
    folder = &dir;
    return runBenchmarks(argc, argv, [&] {
        fileCount = int(sizeArgument(argc, argv, "files", fileCount));
        makeRepository();
    });
}
