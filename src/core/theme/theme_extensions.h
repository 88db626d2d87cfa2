#pragma once

// The two records every theme carries beside its colour scheme: the layered surfaces of the palette
// in force and its semantic colours.

#include "core/theme/theme_color.h"
#include "core/theme/theme_preferences.h"

#include <array>
#include <optional>

namespace quorl {

struct AppTheme;

struct AppThemeSurfaces {
    ThemeColor headerBar;
    ThemeColor card;
    ThemeColor raisedCard;
    ThemeColor inset;
    ThemeColor rowHover;
    ThemeColor selectedRow;
    ThemeColor focusOverlay;
    std::optional<ThemeColor> secondaryText;
    std::optional<ThemeColor> border;
    AppThemeContrast contrast = AppThemeContrast::standard;

    AppThemeSurfaces copyWith(AppThemeContrast newContrast, std::optional<ThemeColor> newSecondaryText) const;
    // Channel by channel towards other; the optional layers and the contrast switch at the middle.
    AppThemeSurfaces lerp(const std::optional<AppThemeSurfaces> &other, double t) const;

    bool operator==(const AppThemeSurfaces &) const = default;
};

struct StatusColors {
    ThemeColor success;
    ThemeColor warning;
    ThemeColor error;
    ThemeColor info;
    ThemeColor addedLine;    // background of an added diff line
    ThemeColor removedLine;  // background of a removed diff line
    std::array<ThemeColor, 5> series;

    StatusColors lerp(const std::optional<StatusColors> &other, double t) const;
    // The colours used when a theme carries none.
    static StatusColors fixed(Brightness brightness);
    // The theme's own colours, else the fixed ones of its brightness.
    static StatusColors ofTheme(const AppTheme &theme);

    bool operator==(const StatusColors &) const = default;
};

}  // namespace quorl
