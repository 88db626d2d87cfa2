#pragma once

// The colour engine: the colour scheme, surface layers and semantic colours of a theme from a
// brightness, a built-in palette or a custom palette side, and a contrast level. Text, accents,
// outlines and semantic colours are searched step by step for the nearest colour that keeps its
// contrast target over every surface it can appear on. Pure functions; one small cache of readable
// custom seeds (UI thread only).

#include "core/theme/app_theme_preset.h"
#include "core/theme/color_scheme.h"
#include "core/theme/theme_extensions.h"

#include <optional>

namespace quorl {

// OKLab lightness with chroma and hue in polar form.
struct OkLch {
    double lightness = 0;  // 0..1
    double chroma = 0;
    double hue = 0;  // radians

    static OkLch fromColor(const ThemeColor &color);
    // The colour at this hue and chroma with another lightness; out of sRGB, chroma gives way.
    ThemeColor withLightness(double lightness, double alpha) const;
};

struct ScrollThumbStates {
    bool dragged = false;
    bool hovered = false;
};

// Three colours of a palette swatch.
struct PalettePreview {
    ThemeColor accent;
    ThemeColor chrome;
    ThemeColor surface;

    bool operator==(const PalettePreview &) const = default;
};

class AppThemePalette {
public:
    static ColorScheme scheme(Brightness brightness, AppThemePreset preset,
                              AppThemeContrast contrast = AppThemeContrast::standard,
                              const std::optional<AppThemeSeed> &customSeed = std::nullopt);
    static AppThemeSurfaces surfaces(const ColorScheme &scheme, AppThemePreset preset = AppThemePreset::quorl,
                                     const std::optional<AppThemeSeed> &customSeed = std::nullopt,
                                     AppThemeContrast contrast = AppThemeContrast::standard);
    static StatusColors status(const ColorScheme &scheme, AppThemeContrast contrast,
                               const std::optional<AppThemeSeed> &customSeed, AppThemePreset preset);

    static double contrast(const ThemeColor &a, const ThemeColor &b) { return contrastRatio(a, b); }

    static ThemeColor control(const ColorScheme &scheme);
    static ThemeColor chrome(const ColorScheme &scheme);
    static ThemeColor frame(const ColorScheme &scheme);
    static ThemeColor hover(const ColorScheme &scheme);
    static ThemeColor pressed(const ColorScheme &scheme);
    static ThemeColor focus(const ColorScheme &scheme);
    static ThemeColor scrollThumb(const ColorScheme &scheme, ScrollThumbStates states);
    // The quiet border of popups and cards; surfaces absent counts as standard contrast.
    static ThemeColor subtleBorder(const ColorScheme &scheme, const std::optional<AppThemeSurfaces> &surfaces);

    static PalettePreview preview(AppThemePreset preset, Brightness brightness,
                                  const std::optional<AppThemeSeed> &customSeed = std::nullopt);
    // The seed a new custom palette starts from.
    static AppThemeSeed startingSeed(AppThemePreset preset, Brightness brightness);
};

}  // namespace quorl
