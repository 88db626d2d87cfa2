// The kit's vector drawing: SVG path data parsed without a renderer, beside Qt's SVG renderer
// loading the same path as a document; and one tick of forty moving status glyphs.

#include "bench_support.h"
#include "shared/kit/agent_status_glyph.h"
#include "shared/kit/svg_path.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <vector>

#include <benchmark/benchmark.h>

using namespace quorl;

namespace {

// A path of n segments of every kind, in a 24 by 24 box.
QString longPath(int n)
{
    QString data = QStringLiteral("M2 2");
    for (int i = 0; i < n; ++i) {
        switch (i % 5) {
        case 0:
            data += QStringLiteral(" l0.5 0.25");
            break;
        case 1:
            data += QStringLiteral(" c0.2 0.4 0.6 0.8 1 1");
            break;
        case 2:
            data += QStringLiteral(" s0.4 0.2 0.6 -0.3");
            break;
        case 3:
            data += QStringLiteral(" a1.5 1 20 0 1 0.8 -0.6");
            break;
        default:
            data += QStringLiteral(" q0.3 0.6 0.5 -0.2z m0.1 0.1");
            break;
        }
    }
    return data;
}

void BM_ParseSvgPath(benchmark::State &state)
{
    const QString data = longPath(int(state.range(0)));
    for (auto _ : state) {
        QPainterPath path = parseSvgPath(data);
        benchmark::DoNotOptimize(path);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseSvgPath)->Arg(20)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The comparison: the same data as one path element of an SVG document, loaded by QSvgRenderer.
void BM_QtSvgRendererLoad(benchmark::State &state)
{
    const QByteArray document = QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                                                  "<path d='") +
                                longPath(int(state.range(0))).toLatin1() + QByteArrayLiteral("'/></svg>");
    for (auto _ : state) {
        QSvgRenderer renderer(document);
        benchmark::DoNotOptimize(renderer.isValid());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QtSvgRendererLoad)->Arg(20)->Arg(2000)->Unit(benchmark::kMicrosecond);

// One animation tick of a window with forty moving glyphs of 14 px at 2x, each repainting its own
// box as a glyph widget does: working, needs you, or both in turn (the argument: 3, 0 or -1).
void BM_PaintFortyMovingGlyphs(benchmark::State &state)
{
    const int only = int(state.range(0));
    const AppThemeRef theme = buildAppTheme(Brightness::light, AppThemeContrast::standard);
    std::vector<QImage> boxes(40, QImage(36, 36, QImage::Format_ARGB32_Premultiplied));
    for (QImage &box : boxes)
        box.setDevicePixelRatio(2);
    double t = 0;
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) {
            QImage &box = boxes[std::size_t(i)];
            box.fill(Qt::transparent);
            QPainter painter(&box);
            paintAgentGlyph(painter, QRectF(2, 2, 14, 14),
                            only >= 0 ? AgentStatus(only) : i % 2 ? AgentStatus::working : AgentStatus::needsYou,
                            *theme, t);
        }
        t = t >= 1 ? 0 : t + 0.01;
    }
}
BENCHMARK(BM_PaintFortyMovingGlyphs)->Arg(-1)->Arg(3)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return quorl::bench::runBenchmarks(argc, argv, [] {});
}
