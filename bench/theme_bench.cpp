// Building a whole theme from nothing (colour scheme, surfaces and status colours), for each
// built-in palette, both brightnesses and each contrast level; beside it one bare scheme from the
// seed-based generator, the unit most of a theme's time goes to, and custom seeds that miss the
// readable-seed cache every time.

#include "core/theme/app_theme_palette.h"

#include <benchmark/benchmark.h>

using namespace quorl;

namespace {

constexpr AppThemeContrast contrastOf(int64_t index)
{
    return index == 0 ? AppThemeContrast::standard : index == 1 ? AppThemeContrast::medium : AppThemeContrast::high;
}

void buildTheme(Brightness brightness, AppThemePreset preset, AppThemeContrast contrast,
                const std::optional<AppThemeSeed> &seed)
{
    const ColorScheme scheme = AppThemePalette::scheme(brightness, preset, contrast, seed);
    const AppThemeSurfaces surfaces = AppThemePalette::surfaces(scheme, preset, seed, contrast);
    const StatusColors status = AppThemePalette::status(scheme, contrast, seed, preset);
    benchmark::DoNotOptimize(scheme);
    benchmark::DoNotOptimize(surfaces);
    benchmark::DoNotOptimize(status);
}

// One preset, light and dark, at one contrast level.
void BM_PresetTheme(benchmark::State &state)
{
    const AppThemePreset preset = appThemePresets()[std::size_t(state.range(0))];
    const AppThemeContrast contrast = contrastOf(state.range(1));
    for (auto _ : state) {
        buildTheme(Brightness::light, preset, contrast, std::nullopt);
        buildTheme(Brightness::dark, preset, contrast, std::nullopt);
    }
    state.SetLabel(idOf(preset).toStdString());
}
BENCHMARK(BM_PresetTheme)->ArgsProduct({benchmark::CreateDenseRange(0, 30, 1), {0, 1, 2}})->Unit(benchmark::kMillisecond);

// A custom seed never seen before, light and dark: its 65 surface trials are part of the cost.
void BM_CustomSeedTheme(benchmark::State &state)
{
    const AppThemeContrast contrast = contrastOf(state.range(0));
    quint32 next = 0x123456u;
    for (auto _ : state) {
        std::array<ThemeColor, 9> colours;
        for (ThemeColor &c : colours) {
            next = next * 1103515245u + 12345u;
            c = ThemeColor::rgb(next & 0xFFFFFFu);
        }
        const AppThemeSeed seed(colours);
        buildTheme(Brightness::light, AppThemePreset::quorl, contrast, seed);
        buildTheme(Brightness::dark, AppThemePreset::quorl, contrast, seed);
    }
}
BENCHMARK(BM_CustomSeedTheme)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The comparison: one scheme of the generator (every role), tonal spot and fidelity.
void BM_GeneratorScheme(benchmark::State &state)
{
    const SchemeVariant variant = state.range(0) == 0 ? SchemeVariant::tonalSpot : SchemeVariant::fidelity;
    for (auto _ : state)
        benchmark::DoNotOptimize(generatedScheme(ThemeColor::rgb(0x2563EB), Brightness::light, variant, 1.0));
}
BENCHMARK(BM_GeneratorScheme)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
