// One preview rebuild of the palette editor: a keystroke that completes a colour, the editor's
// state update, the theme built from the edited side and the preview card painted again. Beside it
// the frame budget of a 60 Hz display (16.7 ms), within which a keystroke shows without a lag.
// Custom seeds never seen before miss the theme cache every time; two colours typed in turn hit it.

#include "bench_support.h"
#include "core/platform/async.h"
#include "features/appearance/presentation/palette_editor_dialog.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

CustomPalette benchPalette()
{
    QMap<PaletteColorRole, quint32> light;
    QMap<PaletteColorRole, quint32> dark;
    for (PaletteColorRole role : paletteColorRoles) {
        light[role] = 0xFF2F6F8Fu;
        dark[role] = 0xFF6FB3D2u;
    }
    light[PaletteColorRole::surface] = 0xFFF7F4EEu;
    dark[PaletteColorRole::surface] = 0xFF151A1Fu;
    return {u"Harbour"_s, CustomPaletteColors(light), CustomPaletteColors(dark)};
}

// A themed window with the editor open over it, on the side given.
struct OpenEditor {
    explicit OpenEditor(bool dark)
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(900, 800);
        window.show();
        detach(showPaletteEditor(&window, AppThemeContrast::standard, true, dark, benchPalette()));
        editor = window.findChild<QDialog *>(u"palette-editor-dialog"_s);
        field = editor->findChild<QLineEdit *>(dark ? u"palette-dark-accent"_s : u"palette-light-accent"_s);
        preview = editor->findChild<QWidget *>(u"palette-preview"_s);
        QCoreApplication::sendPostedEvents();
    }
    ~OpenEditor()
    {
        editor->reject();
        QCoreApplication::sendPostedEvents();
    }

    // Types the text as the user would finish it, renders and paints the preview.
    void type(const QString &text)
    {
        field->setText(text);
        emit field->textEdited(text);
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(preview->grab());
    }

    QWidget window;
    QDialog *editor = nullptr;
    QLineEdit *field = nullptr;
    QWidget *preview = nullptr;
};

void report(benchmark::State &state)
{
    state.counters["frame_budget_ms"] = 1000.0 / 60.0;
}

void BM_PreviewRebuildNewColour(benchmark::State &state)
{
    OpenEditor open(state.range(0) == 1);
    quint32 next = 0x123456u;
    for (auto _ : state) {
        next = (next * 1103515245u + 12345u) & 0xFFFFFFu;
        open.type(u"#"_s + QString::number(next, 16).rightJustified(6, u'0'));
    }
    state.SetLabel(state.range(0) == 1 ? "dark side, theme built anew" : "light side, theme built anew");
    report(state);
}
BENCHMARK(BM_PreviewRebuildNewColour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreviewRebuildCachedColour(benchmark::State &state)
{
    OpenEditor open(state.range(0) == 1);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        open.type(flip ? u"#2F6F8F"_s : u"#8F2F6F"_s);
    }
    state.SetLabel(state.range(0) == 1 ? "dark side, theme from the cache" : "light side, theme from the cache");
    report(state);
}
BENCHMARK(BM_PreviewRebuildCachedColour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return bench::runBenchmarks(argc, argv, [] {
        if (!loadAppFonts())
            throw std::runtime_error("The embedded fonts could not be loaded.");
    });
}
