// The pixel comparison of two 4000 × 3000 photos (noise everywhere, a third of the pixels a little
// off, as between two exports of one picture) and of two 8000 × 8000 screenshots (flat areas and
// lines of text, one panel and a few lines changed), beside a plain loop over the same pixels that
// finds the same counts, bounds and mask on one thread ("Plain", into a fresh mask as a comparison
// makes one; "PlainReusedMask" writes the mask of its first run again and so shows what fresh
// memory costs on this machine). "x_plain" is a run's time over the plain loop's time in the same
// run, the goal being at most 1.5; "x_reused" the same over the loop that reuses its mask. The comparison splits its rows across the background pool: run it
// with the cores it may use (taskset -c 2-7).
//
// 8000 × 8000 is four times the 16 million pixels that a pair may have, so the load refuses such a
// pair from its headers (BM_LoadRefusal, what the user waits for there); the screenshots are
// compared by the pixel loop itself, without its canvas limit. BM_LoadAndCompare is the whole road
// of a photo pair through the image service (reading, hashing, decoding two JPEGs, comparing),
// beside decoding the two JPEGs alone ("PlainDecode").

#include "bench_support.h"

#include "core/images/image_budget.h"
#include "core/images/image_service.h"
#include "core/images/pixel_compare.h"
#include "core/platform/background.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include <zlib.h>

using namespace quorl;

namespace {

enum class Kind { photo, screenshot };

struct Planes {
    PixelPlane before;
    PixelPlane after;
};

quint32 mixed(quint64 x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return quint32(x);
}

// width × height pixels, made row by row on every core: pixel(x, y) gives each RGBA word.
template<typename Pixel>
QByteArray generated(int width, int height, Pixel pixel)
{
    QByteArray bytes(qsizetype(width) * height * 4, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    parallelFor(height, [&](qsizetype y) {
        for (int x = 0; x < width; ++x)
            words[y * width + x] = pixel(x, int(y));
    });
    return bytes;
}

quint32 rgba(quint32 r, quint32 g, quint32 b) { return r | g << 8 | b << 16 | 0xffu << 24; }

const Planes &planes(Kind kind)
{
    static std::map<Kind, Planes> made;
    auto found = made.find(kind);
    if (found != made.end())
        return found->second;
    Planes pair;
    if (kind == Kind::photo) {
        const int w = 4'000;
        const int h = 3'000;
        const auto photo = [w](int x, int y) {
            const quint32 n = mixed(quint64(y) * w + x);
            return rgba(n & 0xff, n >> 8 & 0xff, n >> 16 & 0xff);
        };
        pair.before = PixelPlane::fromRgba(w, h, generated(w, h, photo));
        pair.after = PixelPlane::fromRgba(w, h, generated(w, h, [&](int x, int y) {
            const quint32 word = photo(x, y);
            const quint32 n = mixed(quint64(y) * w + x + 0x9e3779b97f4a7c15ULL);
            return n % 3 == 0 ? (word & 0xffffff00u) | ((word & 0xff) ^ (1 + n % 3)) : word;
        }));
    } else {
        const int side = 8'000;
        // Lines of "text" 14 pixels high every 24 rows on a light background; a dark panel.
        const auto screen = [](int x, int y, bool changed) {
            if (changed && x >= 5'000 && x < 7'000 && y >= 1'000 && y < 2'500)
                return rgba(40, 44, 52);
            if (changed && y >= 6'000 && y < 6'096 && x < 4'000)
                return rgba(250, 250, 250);
            const bool text = y % 24 < 14 && mixed(quint64(y / 24) * 131 + x / 7) % 5 == 0 && (x % 7) < 5;
            return text ? rgba(30, 30, 30) : rgba(246, 247, 249);
        };
        pair.before = PixelPlane::fromRgba(side, side, generated(side, side, [&](int x, int y) {
            return screen(x, y, false);
        }));
        pair.after = PixelPlane::fromRgba(side, side, generated(side, side, [&](int x, int y) {
            return screen(x, y, true);
        }));
    }
    return made.emplace(kind, std::move(pair)).first->second;
}

// What the plain loop finds, to check that both loops agree.
struct PlainResult {
    qint64 changed = 0;
    qint64 compared = 0;
    QRect bounds;
};

PlainResult plainCompare(const PixelPlane &before, const PixelPlane &after, int tolerance, quint32 *mask)
{
    const auto *b = reinterpret_cast<const quint8 *>(before.rgba().data());
    const auto *a = reinterpret_cast<const quint8 *>(after.rgba().data());
    quint32 colour;
    std::memcpy(&colour, pixelMaskColour, 4);
    PlainResult result;
    int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            const qsizetype i = qsizetype(y) * before.width + x;
            bool changed = false;
            for (int c = 0; c < 4 && !changed; ++c)
                changed = std::abs(int(b[4 * i + c]) - int(a[4 * i + c])) > tolerance;
            mask[i] = changed ? colour : 0;
            ++result.compared;
            if (changed) {
                ++result.changed;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = y;
            }
        }
    }
    if (result.changed)
        result.bounds = QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
    return result;
}

std::map<std::string, double> &plainSeconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

const char *nameOf(Kind kind) { return kind == Kind::photo ? "photo" : "screenshot"; }

void BM_Plain(benchmark::State &state, Kind kind)
{
    const Planes &pair = planes(kind);
    const size_t pixels = size_t(pair.before.width) * pair.before.height;
    PlainResult result;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::unique_ptr<quint32[]> mask(new quint32[pixels]);
        result = plainCompare(pair.before, pair.after, 0, mask.get());
        benchmark::DoNotOptimize(mask.get());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    plainSeconds()[nameOf(kind)] = seconds / double(state.iterations());
    state.counters["changed"] = double(result.changed);
    state.counters["Mpixels"] = double(result.compared) / 1e6;
}

void BM_PlainReusedMask(benchmark::State &state, Kind kind)
{
    const Planes &pair = planes(kind);
    std::vector<quint32> mask(size_t(pair.before.width) * pair.before.height);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const PlainResult result = plainCompare(pair.before, pair.after, 0, mask.data());
        benchmark::DoNotOptimize(result.changed);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    plainSeconds()[std::string(nameOf(kind)) + " reused"] = seconds / double(state.iterations());
}

void BM_ComparePixels(benchmark::State &state, Kind kind)
{
    const Planes &pair = planes(kind);
    const std::optional<PixelPlane> before = pair.before;
    const std::optional<PixelPlane> after = pair.after;
    PixelResult result;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        result = PixelResult();
        // The photos go through the limits; the screenshots are beyond them.
        result = kind == Kind::photo ? comparePixels(before, after, 0)
                                     : detail::comparePixelsUnchecked(before, after, 0);
        benchmark::DoNotOptimize(result.mask.bytes().data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["changed"] = double(result.changed);
    state.counters["Mpixels"] = double(result.compared) / 1e6;
    const double each = seconds / double(state.iterations());
    const auto plain = plainSeconds().find(nameOf(kind));
    if (plain != plainSeconds().end())
        state.counters["x_plain"] = each / plain->second;
    const auto reused = plainSeconds().find(std::string(nameOf(kind)) + " reused");
    if (reused != plainSeconds().end())
        state.counters["x_reused"] = each / reused->second;
    // Both loops must agree.
    std::vector<quint32> mask(size_t(pair.before.width) * pair.before.height);
    const PlainResult check = plainCompare(pair.before, pair.after, 0, mask.data());
    if (check.changed != result.changed || check.bounds != result.bounds.value_or(QRect())
        || std::memcmp(mask.data(), result.mask.bytes().data(), mask.size() * 4) != 0)
        state.SkipWithError("the comparison and the plain loop disagree");
}

// ---- loading ----

QByteArray jpeg(const PixelPlane &plane)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!writer.write(plane.image()))
        throw std::runtime_error("cannot write a JPEG");
    return bytes;
}

const std::pair<QByteArray, QByteArray> &photoFiles()
{
    static const std::pair<QByteArray, QByteArray> files{jpeg(planes(Kind::photo).before), jpeg(planes(Kind::photo).after)};
    return files;
}

GitChange change()
{
    GitChange change;
    change.path = QStringLiteral("art/photo.jpg");
    change.beforeRef = QStringLiteral(":");
    return change;
}

void BM_PlainDecode(benchmark::State &state)
{
    const auto &[before, after] = photoFiles();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QImage b = QImage::fromData(before);
        QImage a = QImage::fromData(after);
        benchmark::DoNotOptimize(b.constBits());
        benchmark::DoNotOptimize(a.constBits());
    }
    plainSeconds()["decode"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
}

void BM_LoadAndCompare(benchmark::State &state)
{
    const auto &[before, after] = photoFiles();
    ImageService service;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::shared_ptr<ImagePair> pair =
            bench::drive(service.load(ImageVersionReader::held(before, after), GitRepository{}, change()));
        const PixelResult result = bench::drive(service.compare(pair, 0));
        benchmark::DoNotOptimize(result.changed);
        pair->dispose();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["x_decode"] = seconds / double(state.iterations()) / plainSeconds()["decode"];
}

// A PNG that is only the header of a width × height image, as the load sees one at first.
QByteArray pngHeader(quint32 width, quint32 height)
{
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), length.data());
        const QByteArray body = QByteArray(type, 4) + data;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))),
                              crc.data());
        return length + body + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;
    header[9] = 6;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(4'096, 'x'))
           + chunk("IEND", {});
}

void BM_LoadRefusal(benchmark::State &state)
{
    const QByteArray before = pngHeader(8'000, 8'000);
    const QByteArray after = pngHeader(8'000, 8'000) + "!";
    ImageService service;
    GitChange screenshot = change();
    screenshot.path = QStringLiteral("shots/window.png");
    for (auto _ : state) {
        try {
            bench::drive(service.load(ImageVersionReader::held(before, after), GitRepository{}, screenshot));
            state.SkipWithError("an 8000 x 8000 pair loaded");
        } catch (const Failure &) {
        }
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_PlainReusedMask, photo, Kind::photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Plain, photo, Kind::photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComparePixels, photo, Kind::photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainReusedMask, screenshot, Kind::screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Plain, screenshot, Kind::screenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ComparePixels, screenshot, Kind::screenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAndCompare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadRefusal)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int status = bench::runBenchmarks(argc, argv, [] {});
    endBackgroundWork();
    return status;
}
