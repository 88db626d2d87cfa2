#pragma once

// A theme as screens read it: its colour scheme with the two extensions, and the derived colours
// and decorations every screen and shared control takes from it.

#include "core/theme/app_theme_palette.h"

#include <optional>
#include <utility>

namespace quorl {

struct AppTheme {
    ColorScheme scheme;
    std::optional<AppThemeSurfaces> surfaces;
    std::optional<StatusColors> status;
};

// A solid side drawn inside the edge.
struct BorderSide {
    ThemeColor color;
    double width = 1;

    bool operator==(const BorderSide &) const = default;
};

struct BoxShadow {
    ThemeColor color;
    double offsetX = 0;
    double offsetY = 0;
    double blurRadius = 0;
    double spreadRadius = 0;

    bool operator==(const BoxShadow &) const = default;
};

// A rectangle with the same radius on all four corners and the same border on all four sides.
struct BoxDecoration {
    ThemeColor fill;
    double cornerRadius = 0;
    BorderSide border;
    std::optional<BoxShadow> shadow;

    bool operator==(const BoxDecoration &) const = default;
};

// Getters computed on each read.
class AppThemeTokens {
public:
    explicit AppThemeTokens(AppTheme theme) : _theme(std::move(theme)) {}

    ThemeColor secondaryTextColor() const;
    ThemeColor insetColor() const { return surfaces().inset; }
    ThemeColor selectedRowColor() const { return surfaces().selectedRow; }
    // The focus overlay over the selected row, not over the surface.
    ThemeColor focusedRowColor() const;
    ThemeColor rowHoverColor() const { return surfaces().rowHover; }
    ThemeColor headerBarColor() const { return surfaces().headerBar; }
    ThemeColor cardColor() const { return surfaces().card; }
    BoxDecoration cardDecoration() const;
    ThemeColor chromeColor() const { return AppThemePalette::chrome(_theme.scheme); }
    ThemeColor controlColor() const { return AppThemePalette::control(_theme.scheme); }
    ThemeColor popupColor() const { return AppThemePalette::control(_theme.scheme); }
    ThemeColor frameColor() const { return AppThemePalette::frame(_theme.scheme); }
    ThemeColor panelColor() const { return _theme.scheme[SchemeRole::surface]; }
    BorderSide popupBorderSide() const { return {subtleBorderColor(), 1}; }
    BoxShadow popupShadow() const;
    BoxDecoration popupDecoration() const;
    ThemeColor focusHaloColor() const;
    ThemeColor fieldBorderColor() const;
    ThemeColor subtleBorderColor() const;
    AppThemeContrast contrast() const { return surfaces().contrast; }

private:
    // The theme's surfaces, else those of its own scheme with the defaults.
    AppThemeSurfaces surfaces() const;

    AppTheme _theme;
};

}  // namespace quorl
