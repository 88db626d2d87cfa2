// Panning and zooming the image comparison view over an 8000 × 8000 pair: frames painted per second
// by the view's canvas (its paint event rendered into a frame per step), beside the toolkit drawing the same image
// at the same zoom into a frame of the same size with a plain loop.
//
//   app_image_review_bench [--side=8000]   (QT_QPA_PLATFORM=offscreen, or under xvfb-run)

#include "features/images/presentation/image_review.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

using namespace quorl;
using namespace quorl::bench;

namespace {

int side = 8000;
std::shared_ptr<ImagePair> pair;

// A pattern of coloured bands and squares, so that every frame samples real pixels.
DecodedImage pattern(int size, QColor ground, QColor marks)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(ground);
    QPainter painter(&image);
    for (int y = 0; y < size; y += 400)
        for (int x = (y / 400) % 2 * 400; x < size; x += 800)
            painter.fillRect(x, y, 400, 400, marks);
    painter.end();
    return DecodedImage{image, PixelPlane(image)};
}

const QSize frame(1400, 900);

struct ViewFixture {
    explicit ViewFixture(ReviewMode mode)
    {
        applyAppTheme(&window, buildAppTheme(Brightness::dark, AppThemeContrast::standard));
        window.resize(frame);
        prefs.setMode(mode);
        ImageReviewInputs inputs;
        inputs.pair = pair;
        inputs.beforeLabel = QStringLiteral("HEAD");
        inputs.afterLabel = QStringLiteral("Working tree");
        inputs.preferences = &prefs;
        // The comparison is not what is measured here (and an 8000 × 8000 canvas is beyond its limit).
        inputs.compareEnabled = false;
        inputs.imageIdentity = ImageIdentity{QStringLiteral("/bench"), QStringLiteral("big.png")};
        view = new ImageReview(std::move(inputs), &window);
        view->setGeometry(QRect(QPoint(0, 0), frame));
        window.show();
        view->render();
        paint();
        // Until the window system shows the window (its first paint event).
        const int before = frames();
        QElapsedTimer clock;
        clock.start();
        while (frames() == before && clock.elapsed() < 2000) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    ~ViewFixture() { drive(prefs.close()); }

    void wheel(QPointF delta, bool zoom, bool throughWindow = false)
    {
        const QPointF at(view->canvas()->width() / 3.0, view->canvas()->height() / 2.0);
        QWheelEvent event(at, view->canvas()->mapToGlobal(at), QPoint(), delta.toPoint(), Qt::NoButton,
                          zoom ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->canvas(), &event);
        if (throughWindow)
            view->canvas()->repaint();
        else
            paint();
    }
    // One frame of the canvas, painted as its paint event does.
    void paint()
    {
        view->canvas()->render(&target);
        benchmark::DoNotOptimize(target.bits());
    }
    int frames() const { return view->canvas()->frames(); }

    QWidget window;
    ImageReviewPreferences prefs;
    ImageReview *view;
    QImage target{frame, QImage::Format_ARGB32_Premultiplied};
};

// Pans back and forth at the fitted zoom: one wheel step of 40 px and one frame per iteration.
void BM_PanFitted(benchmark::State &state)
{
    ViewFixture fixture(static_cast<ReviewMode>(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        const double d = (step++ / 20) % 2 == 0 ? 120 : -120;
        fixture.wheel(QPointF(d, d / 2), false);
    }
    state.counters["frames/s"] = benchmark::Counter(double(fixture.frames()), benchmark::Counter::kIsRate);
    state.counters["zoom%"] = fixture.view->bloc().data()->zoom * 100;
    state.SetLabel(reviewModeLabel(static_cast<ReviewMode>(state.range(0))).toStdString());
}

// Zooms in and out between the fitted zoom and 16 times around a point (Control + wheel).
void BM_Zoom(benchmark::State &state)
{
    ViewFixture fixture(static_cast<ReviewMode>(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        const double dy = (step++ / 30) % 2 == 0 ? 120 : -120;
        fixture.wheel(QPointF(0, dy), true);
    }
    state.counters["frames/s"] = benchmark::Counter(double(fixture.frames()), benchmark::Counter::kIsRate);
    state.SetLabel(reviewModeLabel(static_cast<ReviewMode>(state.range(0))).toStdString());
}

// Pans at 100 %, where one frame shows a 1400 × 900 part of the image.
void BM_PanOriginalPixels(benchmark::State &state)
{
    ViewFixture fixture(static_cast<ReviewMode>(state.range(0)));
    fixture.view->scale(1);
    int step = 0;
    for (auto _ : state) {
        const double d = (step++ / 20) % 2 == 0 ? 120 : -120;
        fixture.wheel(QPointF(d, d * 0.75), false);
    }
    state.counters["frames/s"] = benchmark::Counter(double(fixture.frames()), benchmark::Counter::kIsRate);
    state.SetLabel(reviewModeLabel(static_cast<ReviewMode>(state.range(0))).toStdString());
}

// Pans at the fitted zoom with each frame painted into the window and flushed to the window system
// (meaningful under xvfb-run; the offscreen platform has no server to flush to).
void BM_PanFittedThroughWindow(benchmark::State &state)
{
    ViewFixture fixture(static_cast<ReviewMode>(state.range(0)));
    const int start = fixture.frames();
    int step = 0;
    for (auto _ : state) {
        const double d = (step++ / 20) % 2 == 0 ? 120 : -120;
        fixture.wheel(QPointF(d, d / 2), false, true);
    }
    state.counters["frames/s"] = benchmark::Counter(double(fixture.frames() - start), benchmark::Counter::kIsRate);
    state.SetLabel(reviewModeLabel(static_cast<ReviewMode>(state.range(0))).toStdString());
}

// The plain loop: the toolkit drawing the after image at the fitted zoom into a frame, no view.
void BM_ToolkitDrawFitted(benchmark::State &state)
{
    QImage target(frame, QImage::Format_ARGB32_Premultiplied);
    const double zoom = std::min(frame.width() / double(side), frame.height() / double(side));
    int step = 0;
    for (auto _ : state) {
        QPainter painter(&target);
        painter.fillRect(target.rect(), Qt::black);
        painter.translate((step++ % 40), 0);
        painter.scale(zoom, zoom);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, side, side), pair->after()->image);
        painter.end();
        benchmark::DoNotOptimize(target.bits());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void modes(benchmark::internal::Benchmark *b)
{
    for (const ReviewMode mode : {ReviewMode::sideBySide, ReviewMode::swipe, ReviewMode::overlay, ReviewMode::after})
        b->Arg(int(mode));
}

}  // namespace

BENCHMARK(BM_PanFitted)->Apply(modes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zoom)->Apply(modes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PanOriginalPixels)->Apply(modes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PanFittedThroughWindow)->Apply(modes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolkitDrawFitted)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return runBenchmarks(argc, argv, [&] {
        side = int(sizeArgument(argc, argv, "side", side));
        pair = ImagePair::make(QStringLiteral("before:after"), pattern(side, QColor(40, 90, 160), QColor(230, 200, 60)),
                               pattern(side, QColor(40, 90, 160), QColor(220, 80, 60)), {});
    });
}
