// A diff of about 2 MiB: git diff of the change run from a shell, the Git service's read of it,
// then parsing it and the first paint of the diff view, and painting it while scrolling.
//
// --lines=N sets the number of changed lines (40,000, about 1.9 MiB of diff). Run with
// QT_QPA_PLATFORM=offscreen (or under Xvfb).

#include "bench_support.h"

#include "features/workbench/domain/text_diff_lines.h"
#include "features/workbench/presentation/text_diff.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// The setup leaves a repository whose worktree differs from its index in one large file, together
// with the change that describes it and the text of its diff. The shell and service benchmarks run
// against that repository in each pass, while the parsing and painting ones use only the stored
// text and so contain no Git time. The line count has to be set before the setup runs, because
// both file versions are generated from it.
int changedLines = 40'000;
QTemporaryDir *folder = nullptr;
QString repositoryPath;
GitChange change;
QString diffText;

QByteArray fileVersion(int version)
{
    QByteArray out;
    out.reserve(changedLines * 24);
    for (int i = 0; i < changedLines; ++i)
        out += "\tline " + QByteArray::number(i) + " of version " + QByteArray::number(version) + '\n';
    return out;
}

// Version 1 is committed and version 2 is only written to the worktree, never added, which is what
// makes the change unstaged.
void makeRepository()
{
    repositoryPath = folder->path() + u"/repo"_s;
    runShell(u"mkdir -p "_s + word(repositoryPath) + u" && cd "_s + word(repositoryPath)
             + u" && git init -q -b main"_s);
    writeFile(repositoryPath + u"/big.txt"_s, fileVersion(1));
    runShell(u"cd "_s + word(repositoryPath)
             + u" && git add big.txt && git -c user.name=b -c user.email=b@example.com commit -q -m one"_s);
    writeFile(repositoryPath + u"/big.txt"_s, fileVersion(2));
    change.path = u"big.txt"_s;
    change.scope = ChangeScope::unstaged;
    change.status = u"M"_s;
    // An unstaged change is compared against the index, written ":", so no commit is named here.
    change.beforeRef = u":"_s;
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    // The diff is read once through the service, so the later benchmarks parse the same text the
    // service delivers.
    diffText = drive(service.diff(repository, change));
    drive(service.dispose());
}

void BM_ShellGitDiff(benchmark::State &state)
{
    // The three "--no-" options keep external diff tools, text converters and colour settings of
    // the machine from changing the output or its cost.
    const QString script = u"cd "_s + word(repositoryPath) + u"\n"_s + exportEnvironment()
                           + gitCommand({u"diff"_s, u"--no-ext-diff"_s, u"--no-textconv"_s, u"--no-color"_s, u"-M"_s,
                                         u"--"_s, u"big.txt"_s})
                           + u" >/dev/null\n"_s;
    const QString file = folder->path() + u"/diff.sh"_s;
    writeFile(file, script.toUtf8());
    for (auto _ : state)
        runScriptFile(file);
}

// Opening the repository and disposing of the service stay outside the loop; each pass is one diff
// request driven to its end.
void BM_ServiceDiff(benchmark::State &state)
{
    GitService service;
    const GitRepository repository = drive(service.open(repositoryPath));
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(service.diff(repository, change)).size());
    drive(service.dispose());
}

void BM_Parse(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ParsedTextDiff::of(diffText).lines.size());
    // A QString holds UTF-16, so its size is doubled to get the bytes parsed. The counter below
    // gives the UTF-8 size instead: for 2,000,000 ASCII characters the rate counts 4,000,000 bytes
    // a pass and the counter shows 2,000,000.
    state.SetBytesProcessed(int64_t(state.iterations()) * diffText.size() * 2);
    state.counters["bytes"] = double(diffText.toUtf8().size());
}

// Parsing and the first paint of a new view, 1000 x 800.
void BM_ParseAndFirstPaint(benchmark::State &state)
{
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    window.resize(1000, 800);
    QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // A new view in each pass makes the text be parsed again; reusing one would measure only
        // the repaint.
        TextDiff view(diffText, &window);
        view.resize(1000, 800);
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}

// One paint per step of a scroll through the whole diff, 40 rows a step.
void BM_ScrollPaint(benchmark::State &state)
{
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    TextDiff view(diffText, &window);
    view.resize(1000, 800);
    QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = view.verticalScrollBar();
    int frames = 0;
    for (auto _ : state) {
        // The step is in pixels, 40 times the row height. A step that would pass the end starts
        // again from the top: with a maximum of 1,000 and a step of 800, the positions alternate
        // between 800 and 0.
        int value = bar->value() + 40 * view.rowHeight();
        if (value > bar->maximum())
            value = 0;
        bar->setValue(value);
        view.viewport()->render(&image);
        ++frames;
    }
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

}  // namespace

// Work done in a child process does not show in this process's CPU time, so the two Git benchmarks
// are measured by wall clock.
BENCHMARK(BM_ShellGitDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollPaint)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    QTemporaryDir dir;
    folder = &dir;
    return runBenchmarks(argc, argv, [&] {
        changedLines = int(sizeArgument(argc, argv, "lines", changedLines));
        makeRepository();
    });
}
