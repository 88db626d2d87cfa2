// The whole repository page over a worktree with 100,000 changed files, at 1440×900 (the commit
// pane beside the diff) and 1000×700: the first paint of a window opened on it, a refresh with
// nothing changed, a refresh with one file more, and one character typed in the summary. The
// refreshes count the main thread's own processor time ("main ms"), which is what keeps a window
// from answering; the wall time includes Git. `git status` of the same worktree is printed beside.
// Git runs through the process worker and the folders are watched by the watch worker the app uses
// (IsolateProcessSpawner, IsolateFileWatcher), so the main thread pays for what it pays in the app:
// not for reading Git's output, and a read that finds nothing new re-renders nothing.
//
// --changes=N sets the number of changed files (100,000). The worktree is made once under
// /tmp/quorl-bench-page (QUORL_BENCH_PAGE_ROOT overrides) and kept for later runs. Run under Xvfb
// (QT_QPA_PLATFORM=xcb) for a real window, or offscreen.

#include "features/workbench/presentation/commit_composer.h"
#include "page_fixture.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QProcess>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

int changeCount = 100'000;
QString root;

QString worktree() { return root + u"/worktree-"_s + QString::number(changeCount); }

// One commit with a read-me, then changeCount new files beside it, made once.
void makeWorktree()
{
    const QString path = worktree();
    if (QFileInfo::exists(path + u"/.ready"_s))
        return;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    runShell(u"cd "_s + word(path) + u" && git init -q -b main && git -c user.name=b -c user.email=b@localhost.invalid "
                                      u"commit -q --allow-empty -m First"_s);
    for (int i = 0; i < changeCount; ++i) {
        const QString file = path + u'/' + trackedPath(i);
        QDir().mkpath(QFileInfo(file).path());
        writeFile(file, QByteArray::number(i) + '\n');
    }
    writeFile(path + u"/.git/info/exclude"_s, ".ready\n");
    writeFile(path + u"/.ready"_s, "");
}

QSize sizeOf(const benchmark::State &state) { return {int(state.range(0)), int(state.range(1))}; }

void BM_GitStatus(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess git;
        git.setWorkingDirectory(worktree());
        git.start(u"git"_s, {u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s});
        git.waitForFinished(-1);
        benchmark::DoNotOptimize(git.readAllStandardOutput().size());
    }
}

void BM_FirstPaint(benchmark::State &state)
{
    double main = 0;
    for (auto _ : state) {
        PageFixture page;
        const double before = threadMs();
        page.open(worktree(), sizeOf(state));
        main += threadMs() - before;
        state.PauseTiming();
        page.window->close();
        state.ResumeTiming();
    }
    state.counters["main ms"] = main / double(state.iterations());
}

void BM_RefreshNothingChanged(benchmark::State &state)
{
    PageFixture page;
    page.open(worktree(), sizeOf(state));
    page.passFirstCheck();
    double main = 0;
    for (auto _ : state) {
        const double before = threadMs();
        page.refresh();
        main += threadMs() - before;
    }
    state.counters["main ms"] = main / double(state.iterations());
}

void BM_RefreshOneMore(benchmark::State &state)
{
    PageFixture page;
    page.open(worktree(), sizeOf(state));
    page.passFirstCheck();
    const QString extra = worktree() + u"/extra.txt"_s;
    double main = 0;
    bool add = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (add)
            writeFile(extra, "extra\n");
        else
            QFile::remove(extra);
        add = !add;
        state.ResumeTiming();
        const double before = threadMs();
        page.refresh();
        main += threadMs() - before;
    }
    QFile::remove(extra);
    state.counters["main ms"] = main / double(state.iterations());
}

void BM_TypeOneCharacter(benchmark::State &state)
{
    PageFixture page;
    page.open(worktree(), sizeOf(state));
    CommitComposer *composer = page.page()->inspectorComposer()->isVisible() ? page.page()->inspectorComposer()
                                                                              : page.page()->listComposer();
    QWidget *field = composer->summaryField();
    field->setFocus();
    settle();
    double main = 0;
    int typed = 0;
    for (auto _ : state) {
        const double before = threadMs();
        const bool erase = typed++ % 40 == 39;
        const int key = erase ? Qt::Key_Backspace : Qt::Key_A;
        const QString text = erase ? QString() : u"a"_s;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &release);
        QApplication::processEvents();
        page.window->repaint();
        main += threadMs() - before;
    }
    state.counters["main ms"] = main / double(state.iterations());
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Args({1440, 900})->Args({1000, 700})->ArgNames({"w", "h"});
}

}  // namespace

BENCHMARK(BM_GitStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstPaint)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RefreshNothingChanged)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RefreshOneMore)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_TypeOneCharacter)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return runBenchmarks(argc, argv, [&] {
        changeCount = int(sizeArgument(argc, argv, "changes", changeCount));
        root = qEnvironmentVariable("QUORL_BENCH_PAGE_ROOT", u"/tmp/quorl-bench-page"_s);
        makeWorktree();
    });
}
