// The whole repository window over a worktree with 200 changed PNGs (256 × 256 by default), at
// 1440×900 and 1000×700: from opening the window until every image change's badge is ready.
//
// "max_ui_gap_ms" is the longest the main thread's event loop went without serving a 1 ms timer
// in that time: what the window shows as a pause; "max_ui_cpu_ms" the most processor time the main
// thread used between two such ticks, which other processes on the machine inflate less.
// "main_ms" is the main thread's own processor time, "ready_ms" the wall time until every badge is
// ready and "ms_per_image" that time over 200. "WindowWithoutBadges" is the same window for 3 s
// with its index stopped at once: the pauses the window makes without any badge. "ComparisonAlone" is the pixel
// comparison of the same pairs, decoded once: the index's time per image is printed beside it.
//
// --images=N and --side=N set the count and the size. The worktree is made once under
// /tmp/quorl-bench-page-images (QUORL_BENCH_PAGE_ROOT overrides) and kept for later runs. Run
// under Xvfb (QT_QPA_PLATFORM=xcb) for a real window, or offscreen.

#include "core/images/difference_index.h"
#include "core/images/pixel_compare.h"
#include "page_fixture.h"
#include "shared/theme/app_fonts.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// With QUORL_BENCH_SLOW_EVENTS=N, every event that holds the main thread N ms or more is printed
// with its receiver and type: what a pause is made of.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    int slowMs = qEnvironmentVariableIntValue("QUORL_BENCH_SLOW_EVENTS");
    int depth = 0;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (slowMs <= 0 || depth > 0)
            return QApplication::notify(receiver, event);
        // The receiver may be gone when the event returns.
        const int type = int(event->type());
        const QByteArray name =
            receiver->metaObject()->className() + QByteArray(" \"") + receiver->objectName().toUtf8() + '"';
        ++depth;
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadMs();
        const bool done = QApplication::notify(receiver, event);
        --depth;
        if (timer.elapsed() >= slowMs)
            std::fprintf(stderr, "slow event: %lld ms (%.1f ms of the main thread), type %d, %s\n", timer.elapsed(),
                         threadMs() - cpu, type, name.constData());
        return done;
    }
};

int imageCount = 200;
int side = 256;
QString root;

QString worktree() { return root + u"/images-"_s + QString::number(imageCount) + u'x' + QString::number(side); }

QString imagePath(int i)
{
    return u"shots/set"_s + QString::number(i % 10) + u"/screen"_s + QString::number(i) + u".png"_s;
}

QImage picture(int seed, bool changed)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(QColor(seed % 256, (seed * 7) % 256, 90));
    if (changed)
        for (int y = 0; y < side / 10 + seed % (side / 3); ++y)
            for (int x = 0; x < side / 6; ++x)
                image.setPixelColor(x, y, Qt::black);
    return image;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One commit of imageCount pictures, each changed in the worktree since, made once.
void makeWorktree()
{
    const QString path = worktree();
    if (QFileInfo::exists(path + u"/.ready"_s))
        return;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    for (int i = 0; i < imageCount; ++i) {
        QDir().mkpath(QFileInfo(path + u'/' + imagePath(i)).path());
        writeFile(path + u'/' + imagePath(i), png(picture(i, false)));
    }
    runShell(u"cd "_s + word(path) + u" && git init -q -b main && git add -A && git -c user.name=b "_s
             + u"-c user.email=b@localhost.invalid commit -qm Pictures"_s);
    for (int i = 0; i < imageCount; ++i)
        writeFile(path + u'/' + imagePath(i), png(picture(i, true)));
    writeFile(path + u"/.git/info/exclude"_s, ".ready\n");
    writeFile(path + u"/.ready"_s, "");
}

// Whether every image change the page lists has its badge ready.
bool everyBadgeReady(PageFixture &page)
{
    const std::optional<GitSnapshot> *snapshot = page.page()->snapshot();
    if (!snapshot || !snapshot->has_value())
        return false;
    ImageDifferenceIndex *index = page.page()->imageDifferences();
    int ready = 0;
    for (const GitChange &change : (*snapshot)->changes) {
        const std::optional<ImageDifference> &value = index->value(ImageDifferenceIndex::fileKey(change))->value();
        ready += value && value->status == ImageDifferenceStatus::ready;
    }
    return ready == imageCount;
}

// Opens the window at the benchmark's size and runs the event loop until `done` (looked at every
// 50 ms, so that the looking costs the main thread little); the longest holds and the times.
struct PageRun {
    LongestHold longest;
    double mainMs = 0;
    double wallMs = 0;
};

PageRun runPage(benchmark::State &state, const std::function<void(PageFixture &)> &opened,
                const std::function<bool(PageFixture &)> &done)
{
    PageRun run;
    PageFixture page;
    QElapsedTimer timer;
    timer.start();
    const double before = threadMs();
    page.open(worktree(), {int(state.range(0)), int(state.range(1))});
    opened(page);
    QElapsedTimer looked;
    looked.start();
    run.longest = longestHoldUntil([&] {
        if (looked.elapsed() < 50)
            return false;
        looked.restart();
        return done(page);
    });
    run.mainMs = threadMs() - before;
    run.wallMs = double(timer.nsecsElapsed()) / 1e6;
    state.PauseTiming();
    page.window->close();
    state.ResumeTiming();
    return run;
}

void reportRuns(benchmark::State &state, const std::vector<PageRun> &runs)
{
    LongestHold longest;
    double main = 0;
    double wall = 0;
    for (const PageRun &run : runs) {
        longest.wall = std::max(longest.wall, run.longest.wall);
        longest.cpu = std::max(longest.cpu, run.longest.cpu);
        main += run.mainMs;
        wall += run.wallMs;
    }
    const double n = double(runs.size());
    state.counters["max_ui_gap_ms"] = longest.wall;
    state.counters["max_ui_cpu_ms"] = longest.cpu;
    state.counters["main_ms"] = main / n;
    state.counters["ready_ms"] = wall / n;
    state.counters["ms_per_image"] = wall / n / double(imageCount);
}

void BM_WindowUntilEveryBadge(benchmark::State &state)
{
    std::vector<PageRun> runs;
    for (auto _ : state)
        runs.push_back(runPage(
            state, [](PageFixture &) {}, everyBadgeReady));
    reportRuns(state, runs);
}

// The same window for the same time with its index stopped at once: what the window's own
// opening, reads and paints hold the main thread, without any badge.
void BM_WindowWithoutBadges(benchmark::State &state)
{
    std::vector<PageRun> runs;
    const int lasting = int(state.range(2));
    for (auto _ : state) {
        QElapsedTimer since;
        runs.push_back(runPage(
            state,
            [&](PageFixture &page) {
                page.page()->imageDifferences()->dispose();
                since.start();
            },
            [&](PageFixture &) { return since.elapsed() >= lasting; }));
    }
    reportRuns(state, runs);
}

void BM_ComparisonAlone(benchmark::State &state)
{
    std::vector<std::pair<std::optional<PixelPlane>, std::optional<PixelPlane>>> pairs;
    for (int i = 0; i < imageCount; ++i)
        pairs.emplace_back(PixelPlane(picture(i, false)), PixelPlane(picture(i, true)));
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        for (const auto &[before, after] : pairs)
            benchmark::DoNotOptimize(comparePixels(before, after, 0).changed);
    state.counters["ms_per_image"] =
        double(timer.nsecsElapsed()) / 1e6 / double(state.iterations()) / double(imageCount);
}

}  // namespace

BENCHMARK(BM_ComparisonAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WindowUntilEveryBadge)
    ->Args({1440, 900})
    ->Args({1000, 700})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_WindowWithoutBadges)
    ->Args({1440, 900, 3000})
    ->Args({1000, 700, 3000})
    ->ArgNames({"w", "h", "for_ms"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    TimingApplication app(argc, argv);
    loadAppFonts();
    imageCount = int(sizeArgument(argc, argv, "--images", imageCount));
    side = int(sizeArgument(argc, argv, "--side", side));
    root = qEnvironmentVariable("QUORL_BENCH_PAGE_ROOT", QDir::tempPath() + u"/quorl-bench-page-images"_s);
    return runBenchmarks(argc, argv, makeWorktree);
}
