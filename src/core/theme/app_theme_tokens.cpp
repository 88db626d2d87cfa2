/*
 * Turns a theme's scheme and its two optional extensions into colours and decorations. What the
 * theme leaves out is derived from the scheme, and the decorations are assembled from the other
 * getters, so a popup's fill, border and shadow follow the same theme.
 */
#include "core/theme/app_theme_tokens.h"

namespace quorl {

StatusColors StatusColors::ofTheme(const AppTheme &theme)
{
    return theme.status ? *theme.status : fixed(theme.scheme.brightness);
}

AppThemeSurfaces AppThemeTokens::surfaces() const
{
    return _theme.surfaces ? *_theme.surfaces : AppThemePalette::surfaces(_theme.scheme);
}

ThemeColor AppThemeTokens::secondaryTextColor() const { return _theme.scheme[SchemeRole::onSurfaceVariant]; }

// Holds the surfaces in a local because a theme without its own has them derived again on each
// call.
ThemeColor AppThemeTokens::focusedRowColor() const
{
    const AppThemeSurfaces layers = surfaces();
    return composite(layers.focusOverlay, layers.selectedRow);
}

BoxDecoration AppThemeTokens::cardDecoration() const { return {cardColor(), 16, popupBorderSide(), std::nullopt}; }

BoxShadow AppThemeTokens::popupShadow() const
{
    const ColorScheme &scheme = _theme.scheme;
    return {scheme[SchemeRole::shadow].withAlpha(scheme.isDark() ? 0.40 : 0.08), 0, 4, 8, 0};
}

BoxDecoration AppThemeTokens::popupDecoration() const { return {popupColor(), 10, popupBorderSide(), popupShadow()}; }

ThemeColor AppThemeTokens::focusHaloColor() const
{
    const ColorScheme &scheme = _theme.scheme;
    return scheme[SchemeRole::primary].withAlpha(scheme.isDark() ? 0.35 : 0.25);
}

// A contrast other than standard swaps outlineVariant for the outline role.
ThemeColor AppThemeTokens::fieldBorderColor() const
{
    const ColorScheme &scheme = _theme.scheme;
    return contrast() == AppThemeContrast::standard ? scheme[SchemeRole::outlineVariant] : scheme[SchemeRole::outline];
}

ThemeColor AppThemeTokens::subtleBorderColor() const { return AppThemePalette::subtleBorder(_theme.scheme, _theme.surfaces); }

}  // namespace quorl
