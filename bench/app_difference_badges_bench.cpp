// The change list of a repository with 200 changed 128 × 128 PNGs in the working tree, shown as a
// tree, while the difference index goes through them and every file, folder and scope row paints
// its badge ("ListWithBadges"), beside the same index with no list listening ("IndexAlone").
//
// "ms_per_image" is the time from the schedule until the index is idle, over 200. "max_ui_gap_ms" is the longest the UI thread's event loop went without serving a 1 ms timer
// until every badge was ready: what the window would show as a pause. "badge_repaints" counts the
// row repaints the notifiers asked for; the rows are never built again while the values arrive.
// Run under Xvfb (QT_QPA_PLATFORM=xcb) for a real window, or offscreen.

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/images/difference_index.h"
#include "features/workbench/presentation/change_list_pane.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

constexpr int imageCount = 200;
constexpr int side = 128;

QByteArray png(int seed, bool changed)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(QColor(seed % 256, (seed * 7) % 256, 90));
    if (changed)
        for (int y = 0; y < 10 + seed % 50; ++y)
            for (int x = 0; x < 20; ++x)
                image.setPixelColor(x, y, Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Fixture {
    QTemporaryDir root{QDir::tempPath() + u"/quorl-bench-badges-XXXXXX"_s};
    GitService git;
    GitRepository repository;
    QList<GitChange> changes;
};

QString imagePath(const QString &root, int i)
{
    return root + u"/shots/set"_s + QString::number(i % 10) + u"/screen"_s + QString::number(i) + u".png"_s;
}

Fixture &fixture()
{
    static Fixture *made = [] {
        auto *f = new Fixture;
        const QString path = f->root.path();
        bench::runShell(u"cd "_s + bench::word(path) + u" && git init -q -b main"_s);
        for (int i = 0; i < imageCount; ++i) {
            QDir().mkpath(QFileInfo(imagePath(path, i)).path());
            bench::writeFile(imagePath(path, i), png(i, false));
        }
        bench::runShell(u"cd "_s + bench::word(path) + u" && git add -A && git -c user.name=b -c user.email=b@b "_s
                        + u"commit -qm images"_s);
        for (int i = 0; i < imageCount; ++i)
            bench::writeFile(imagePath(path, i), png(i, true));
        f->repository = bench::drive(f->git.open(path));
        f->changes = bench::drive(f->git.snapshot(f->repository)).changes;
        if (f->changes.size() != imageCount)
            throw std::runtime_error("the repository does not list 200 changed images");
        return f;
    }();
    return *made;
}

// Runs the event loop until the index is idle; the longest gap between two 1 ms ticks, in ms.
double untilIdle(ImageDifferenceIndex &index)
{
    return bench::longestGapUntil([&] { return !index.isRunning(); });
}

qint64 readCounter = 0;

void run(benchmark::State &state, bool withList)
{
    Fixture &f = fixture();
    double longest = 0;
    double seconds = 0;
    qint64 repaints = 0;
    for (auto _ : state) {
        QWidget window;
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(420, 900);
        ImageDifferenceIndex index;
        ChangeListPane *pane = nullptr;
        if (withList) {
            pane = new ChangeListPane(&window);
            pane->resize(420, 900);
            pane->setImageDifferences(&index);
            ChangeListInputs inputs;
            inputs.changes = f.changes;
            inputs.tree = true;
            inputs.repositoryPath = f.repository.path;
            pane->setInputs(inputs);
            window.show();
            QCoreApplication::processEvents();
            for (const GitChange &change : f.changes)
                QObject::connect(index.value(ImageDifferenceIndex::fileKey(change)), &ImageDifferenceNotifier::changed,
                                 [&repaints] { ++repaints; });
        }
        const auto start = std::chrono::steady_clock::now();
        index.schedule(f.git, f.repository, f.changes, true, {}, ++readCounter);
        longest = std::max(longest, untilIdle(index));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (pane) {
            int ready = 0;
            for (int row = 0; row < pane->list()->rowsModel()->rowCount(); ++row) {
                const std::optional<ImageDifference> value = pane->list()->badgeOf(row);
                ready += value && value->status == ImageDifferenceStatus::ready;
            }
            // 200 files, 10 folders under shots, shots itself and the scope row.
            if (ready != imageCount + 12)
                state.SkipWithError("not every badge of the list was ready");
        }
    }
    state.counters["max_ui_gap_ms"] = longest;
    state.counters["badge_repaints"] = double(repaints);
    state.counters["ms_per_image"] = seconds * 1000 / double(imageCount) / double(state.iterations());
}

void BM_IndexAlone(benchmark::State &state) { run(state, false); }
void BM_ListWithBadges(benchmark::State &state) { run(state, true); }

}  // namespace

BENCHMARK(BM_IndexAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ListWithBadges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return bench::runBenchmarks(argc, argv, [] { fixture(); });
}
