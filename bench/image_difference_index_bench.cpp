// The difference index over a repository with 200 changed 256 × 256 PNGs in the working tree
// (each one a little different from its committed version), beside the pixel comparison of the
// same 200 pairs alone, on pixels already decoded ("ComparePixelsAlone"), and beside loading and
// comparing the same bytes without Git ("LoadAndCompareHeld").
//
// "us_per_image" is the time of one pass over the 200 images divided by 200; "x_compare" that
// time over the comparison alone. "IndexFirstRead" starts from an empty index: every image is
// read through Git, decoded and compared. "IndexNewRead" is the same list after a new status read
// on a warm index: one stamp per image, no comparison. "ScheduleUnchanged" is what every frame
// costs once nothing moved. "max_ui_gap_ms" is the longest the UI thread's event loop went without
// serving a 1 ms timer while the index worked: what the window would show as a pause.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/images/difference_index.h"
#include "core/images/image_decoding.h"
#include "core/images/image_service.h"
#include "core/images/pixel_compare.h"
#include "core/platform/background.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Serves as the loop bound of the fixture, the divisor in report and the count the index must
// reach, so these follow a change here together; the error text and the head comment spell out 200
// by hand.
constexpr int imageCount = 200;
// The changed patch of picture reaches column 238 at most (seed 199: 199 + 40 - 1), so a side
// under 239 would cut some patches off.
constexpr int side = 256;

// What all the benchmarks share, built once by fixture(). files and planes run in step: entry i of
// both is the committed and the edited form of picture i, encoded in one and decoded in the other.
// changes keeps the order in which the snapshot lists the paths.
struct Fixture {
    std::unique_ptr<QTemporaryDir> root;
    GitService git;
    GitRepository repository;
    QList<GitChange> changes;
    std::vector<std::pair<QByteArray, QByteArray>> files;
    std::vector<std::pair<PixelPlane, PixelPlane>> planes;
};

// PNG is lossless, so the pixels decoded later are exactly those of picture and only its patch
// differs. A failed write throws, since empty bytes would turn up later as a bad image.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw std::runtime_error("cannot write a PNG");
    return bytes;
}

// A gradient that depends on the seed, so the images differ from one another. With changed set, a
// black patch 40 wide and 30 + seed % 100 high starts at column seed % 200: seed 0 changes 40 × 30
// = 1,200 pixels, seed 150 changes 40 × 80 = 3,200 from column 150.
QImage picture(int seed, bool changed)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const quint32 r = quint32((x * 7 + seed) & 0xff);
            const quint32 g = quint32((y * 3 + seed * 5) & 0xff);
            const bool marked = changed && x >= seed % 200 && x < seed % 200 + 40 && y < 30 + seed % 100;
            // The gradient has blue fixed at 0x80 and the patch has blue 0, so each patch pixel
            // differs even where red and green happen to be 0. Both words are opaque.
            line[x] = marked ? 0xff000000u : (r | g << 8 | 0x80u << 16 | 0xffu << 24);
        }
    }
    return image;
}

// The static's initialiser runs the lambda on the first call only; later calls return the same
// object, which is never deleted, so references to it hold until the process ends.
Fixture &fixture()
{
    static Fixture *made = [] {
        auto *f = new Fixture;
        f->root = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/quorl-bench-image-index-XXXXXX"_s);
        const QString path = f->root->path();
        bench::runShell(u"cd "_s + bench::word(path) + u" && git init -q -b main"_s);
        QDir().mkpath(path + u"/shots"_s);
        for (int i = 0; i < imageCount; ++i) {
            const QByteArray before = pngOf(picture(i, false));
            f->files.emplace_back(before, pngOf(picture(i, true)));
            bench::writeFile(path + u"/shots/screen"_s + QString::number(i) + u".png"_s, before);
        }
        // The commit has to come between the two rounds of writing: the first forms become the
        // committed versions, and the second forms then overwrite them as unstaged changes. The
        // identity is given on the command line so that the commit works without a configured
        // user.
        bench::runShell(u"cd "_s + bench::word(path) + u" && git add -A && git -c user.name=b -c user.email=b@b "_s
                        + u"commit -qm images"_s);
        for (int i = 0; i < imageCount; ++i)
            bench::writeFile(path + u"/shots/screen"_s + QString::number(i) + u".png"_s, f->files[size_t(i)].second);
        f->repository = bench::drive(f->git.open(path));
        f->changes = bench::drive(f->git.snapshot(f->repository)).changes;
        // A wrong count would skew each per-image figure, so the set-up stops here.
        if (f->changes.size() != imageCount)
            throw std::runtime_error("the repository does not list 200 changed images");
        // Decoding happens here, outside the timed loops, and both sides are brought to one pixel
        // format before they become planes.
        for (const auto &[before, after] : f->files) {
            const QImage b = QImage::fromData(before).convertToFormat(QImage::Format_RGBA8888);
            const QImage a = QImage::fromData(after).convertToFormat(QImage::Format_RGBA8888);
            f->planes.emplace_back(PixelPlane(b), PixelPlane(a));
        }
        return f;
    }();
    return *made;
}

// Seconds per image by benchmark name, kept between benchmarks so that a later one can be set
// against "compare".
std::map<std::string, double> &secondsPerImage()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

// Spreads the total over iterations and images: 1.2 s in 3 iterations is 1.2 / 3 / 200 = 0.002 s,
// shown as 2,000 us. x_compare appears only if BM_ComparePixelsAlone ran earlier in the same
// process, so a filter that leaves it out drops the ratio.
void report(benchmark::State &state, double seconds, const char *name)
{
    const double each = seconds / double(state.iterations()) / imageCount;
    secondsPerImage()[name] = each;
    state.counters["us_per_image"] = each * 1e6;
    const auto alone = secondsPerImage().find("compare");
    if (alone != secondsPerImage().end() && std::string(name) != "compare")
        state.counters["x_compare"] = each / alone->second;
}

void BM_ComparePixelsAlone(benchmark::State &state)
{
    const Fixture &f = fixture();
    qint64 changed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Reset in each iteration, so the counter shows one pass whatever the iteration count.
        changed = 0;
        for (const auto &[before, after] : f.planes) {
            const PixelResult result = comparePixels(before, after, 0);
            changed += result.changed;
        }
        benchmark::DoNotOptimize(changed);
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), "compare");
    state.counters["changed"] = double(changed);
}

void BM_LoadAndCompareHeld(benchmark::State &state)
{
    const Fixture &f = fixture();
    ImageService service;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each pair is waited for before the next starts, so the pairs never overlap here.
        for (int i = 0; i < imageCount; ++i) {
            const auto &[before, after] = f.files[size_t(i)];
            const PixelResult result = bench::drive(
                service.difference(ImageVersionReader::held(before, after), f.repository, f.changes[i]));
            benchmark::DoNotOptimize(result.changed);
        }
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), "held");
}

// Runs the event loop until the index is idle; the longest gap between two 1 ms ticks, in ms.
double untilIdle(ImageDifferenceIndex &index)
{
    return bench::longestGapUntil([&] { return !index.isRunning(); });
}

// Stands for the number of a status read. It only rises, across all benchmarks, so a fresh value
// is a new read and a repeated one means nothing moved.
qint64 readCounter = 0;

// Looks up one folder entry instead of 200 image entries. A change count of 0 fails too, because
// each pair differs by at least 1,200 pixels.
void checkAllReady(benchmark::State &state, ImageDifferenceIndex &index)
{
    const std::optional<ImageDifference> root =
        index.value(ImageDifferenceIndex::folderKey(ChangeScope::unstaged, QString()))->value();
    if (!root || root->status != ImageDifferenceStatus::ready || root->changed == 0)
        state.SkipWithError("the index did not finish with every image ready");
}

void BM_IndexFirstRead(benchmark::State &state)
{
    Fixture &f = fixture();
    double longest = 0;
    double seconds = 0;
    for (auto _ : state) {
        // A new index in each iteration keeps results of the last one out. The clock starts after
        // its construction and stops before the checks, so us_per_image holds only scheduling and
        // work.
        ImageDifferenceIndex index;
        const auto start = std::chrono::steady_clock::now();
        index.schedule(f.git, f.repository, f.changes, true, {}, ++readCounter);
        longest = std::max(longest, untilIdle(index));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (index.calculations() != imageCount)
            state.SkipWithError("the index did not compare every image once");
        checkAllReady(state, index);
    }
    report(state, seconds, "first");
    state.counters["max_ui_gap_ms"] = longest;
}

void BM_IndexNewRead(benchmark::State &state)
{
    Fixture &f = fixture();
    ImageDifferenceIndex index;
    // This first pass is not timed; it fills the index that the loop then meets warm.
    index.schedule(f.git, f.repository, f.changes, true, {}, ++readCounter);
    untilIdle(index);
    double longest = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        index.schedule(f.git, f.repository, f.changes, true, {}, ++readCounter);
        longest = std::max(longest, untilIdle(index));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The count runs over the index's whole life, so it must still be the 200 of the warm-up pass.
    if (index.calculations() != imageCount)
        state.SkipWithError("a new read compared images again");
    checkAllReady(state, index);
    report(state, seconds, "new read");
    state.counters["max_ui_gap_ms"] = longest;
}

void BM_ScheduleUnchanged(benchmark::State &state)
{
    Fixture &f = fixture();
    ImageDifferenceIndex index;
    const qint64 stamp = ++readCounter;
    index.schedule(f.git, f.repository, f.changes, true, {}, stamp);
    untilIdle(index);
    // The stamp stays the same and the event loop is not run in between, so only the call itself
    // is timed.
    for (auto _ : state)
        index.schedule(f.git, f.repository, f.changes, true, {}, stamp);
    state.counters["calculations"] = index.calculations();
}

}  // namespace

// Benchmarks run in the order of registration: this one comes first because report divides the
// later ones by its time.
BENCHMARK(BM_ComparePixelsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAndCompareHeld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexFirstRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_IndexNewRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScheduleUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Building the fixture in the set-up step keeps the repository's creation out of the first
    // benchmark's time. It needs the application object above, as it waits on asynchronous Git
    // calls.
    const int status = bench::runBenchmarks(argc, argv, [] { fixture(); });
    endBackgroundWork();
    return status;
}
