/*
 * Turns the stored appearance settings and the platform's switches into a concrete theme.
 * windowTheme first picks a slot with shownSlot, then slotTheme builds that slot's theme from one
 * palette choice and the contrast that slotContrast gives. The functions here keep no state of
 * their own.
 */
#include "features/repository/presentation/window_themes.h"

#include "core/settings/git_workspace.h"

namespace quorl {

namespace {

bool slotIsDark(ThemeSlot slot) { return slot == ThemeSlot::dark || slot == ThemeSlot::darkHighContrast; }

bool slotIsHighContrast(ThemeSlot slot)
{
    return slot == ThemeSlot::lightHighContrast || slot == ThemeSlot::darkHighContrast;
}

}  // namespace

AppearanceSettings AppearanceSettings::of(const GitWorkspace &workspace)
{
    // Positional initialisation: the values must stay in the field order of AppearanceSettings.
    // The two palette ids share a type, so swapping them would still compile.
    return {workspace.theme(), workspace.contrast(), workspace.lightPalette(), workspace.darkPalette(),
            workspace.customPalettes()};
}

AppThemeContrast slotContrast(ContrastPreference contrast, ThemeSlot slot)
{
    if (const std::optional<AppThemeContrast> level = contrastOf(contrast))
        return *level;
    return slotIsHighContrast(slot) ? AppThemeContrast::high : AppThemeContrast::standard;
}

AppThemeRef slotTheme(const AppearanceSettings &settings, ThemeSlot slot)
{
    const bool dark = slotIsDark(slot);
    const AppPaletteChoice choice =
        AppPaletteChoice::resolve(dark ? settings.darkPalette : settings.lightPalette, settings.customPalettes);
    const Brightness brightness = dark ? Brightness::dark : Brightness::light;
    return buildAppTheme(brightness, slotContrast(settings.contrast, slot), choice.customSeed(brightness), choice.preset);
}

ThemeSlot shownSlot(ThemePreference theme, PlatformAppearance platform)
{
    // Example: a light preference on a dark platform with increased contrast gives
    // lightHighContrast, as the platform's brightness counts only under the system preference.
    const bool dark = theme == ThemePreference::dark || (theme == ThemePreference::system && platform.dark);
    if (platform.increasedContrast)
        return dark ? ThemeSlot::darkHighContrast : ThemeSlot::lightHighContrast;
    return dark ? ThemeSlot::dark : ThemeSlot::light;
}

AppThemeRef windowTheme(const AppearanceSettings &settings, PlatformAppearance platform)
{
    return slotTheme(settings, shownSlot(settings.theme, platform));
}

}  // namespace quorl
