#pragma once

// The built-in palettes, one side of a palette as nine role colours, and the resolved choice of a
// stored palette id.

#include "core/theme/custom_palette.h"
#include "core/theme/theme_color.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quorl {

// One side (light or dark) of a palette: a colour per PaletteColorRole, in role order.
class AppThemeSeed {
public:
    AppThemeSeed() = default;
    explicit AppThemeSeed(const std::array<ThemeColor, 9> &colors) : _colors(colors) {}

    const ThemeColor &operator[](PaletteColorRole role) const { return _colors[std::size_t(role)]; }
    AppThemeSeed with(PaletteColorRole role, const ThemeColor &color) const;

    // Each stored ARGB value becomes the role's colour.
    static AppThemeSeed fromCustom(const CustomPaletteColors &colors);
    // Each colour made opaque and stored as ARGB; the side's own validation applies.
    CustomPaletteColors toCustom() const;

    bool operator==(const AppThemeSeed &) const = default;

private:
    std::array<ThemeColor, 9> _colors{};
};

size_t qHash(const AppThemeSeed &seed, size_t hashSeed = 0);

enum class AppThemePreset {
    quorl, classic, codex, velmora, ayu, catppuccin, dracula, everforest, gitHub, gruvbox, linear,
    carmoor, material, matrix, monokai, nightOwl, nord, notion, fendel, one, dunmarle, tessan,
    raycast, rosePine, sentry, solarized, brenlo, tokyoNight, vercel, vsCodePlus, xcode,
};

// Every preset, in the order the appearance dialog lists them.
const std::array<AppThemePreset, 31> &appThemePresets();

// The stored palette id ("quorl", "quorl-classic", "night-owl", ...).
QString idOf(AppThemePreset preset);
// The name shown to the user.
QString labelOf(AppThemePreset preset);
// The preset whose id equals the text exactly; quorl for any other text.
AppThemePreset presetFromId(QStringView id);
// The preset's own seed for the brightness, if it has one.
std::optional<AppThemeSeed> seedOf(AppThemePreset preset, Brightness brightness);
// True for quorl; otherwise whether the preset has a seed for the brightness.
bool supports(AppThemePreset preset, Brightness brightness);
// The accent of the seed for the brightness, else of the light seed, else of the dark one; none for
// quorl.
std::optional<ThemeColor> accentOf(AppThemePreset preset, Brightness brightness);

// A resolved palette selection; its identity is its id alone.
struct AppPaletteChoice {
    std::optional<SavedCustomPalette> custom;
    AppThemePreset preset = AppThemePreset::quorl;  // quorl when custom is set

    QString id() const;
    // The first saved palette with the id as a custom choice, else the preset of that id.
    static AppPaletteChoice resolve(const QString &id, const QList<SavedCustomPalette> &saved);
    // The saved palette's side for the brightness; none for a preset choice.
    std::optional<AppThemeSeed> customSeed(Brightness brightness) const;

    bool operator==(const AppPaletteChoice &other) const { return id() == other.id(); }
};

size_t qHash(const AppPaletteChoice &choice, size_t hashSeed = 0);

}  // namespace quorl
