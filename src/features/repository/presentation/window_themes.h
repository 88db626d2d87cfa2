#pragma once

// The four themes of a window (light, dark, and each in high contrast) from the appearance
// settings, and the one a window shows for the platform's appearance.

#include "core/theme/app_theme_preset.h"
#include "core/theme/custom_palette.h"
#include "core/theme/theme_preferences.h"
#include "shared/theme/app_theme_builder.h"

#include <QList>
#include <QString>

namespace quorl {

class GitWorkspace;

// What the platform asks for. Qt cannot read these here, so they are the app's own switches.
struct PlatformAppearance {
    bool dark = false;
    bool increasedContrast = false;
};

struct AppearanceSettings {
    ThemePreference theme = ThemePreference::system;
    ContrastPreference contrast = ContrastPreference::system;
    QString lightPalette;
    QString darkPalette;
    QList<SavedCustomPalette> customPalettes;

    static AppearanceSettings of(const GitWorkspace &workspace);
};

enum class ThemeSlot { light, dark, lightHighContrast, darkHighContrast };

// The contrast of a slot: the stored level for all four, or with "system" standard for the normal
// slots and high for the high-contrast ones.
AppThemeContrast slotContrast(ContrastPreference contrast, ThemeSlot slot);

// The theme of one slot: the dark palette id for the dark slots, the light one otherwise, resolved
// against the custom palettes.
AppThemeRef slotTheme(const AppearanceSettings &settings, ThemeSlot slot);

// The slot a window shows: the preference's brightness (system: the platform's), high contrast
// while the platform asks for it.
ThemeSlot shownSlot(ThemePreference theme, PlatformAppearance platform);

AppThemeRef windowTheme(const AppearanceSettings &settings, PlatformAppearance platform);

}  // namespace quorl
