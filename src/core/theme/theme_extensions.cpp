/*
 * Blends a theme's surfaces and semantic colours between two themes and supplies fallback semantic
 * colours for each brightness. Both lerp methods send each colour through the same helper and
 * return an unchanged copy when there is no other theme. The records are filled by position, so
 * the order of values must follow the order of the members in the header.
 */
#include "core/theme/theme_extensions.h"

namespace quorl {

namespace {

ThemeColor mix(const ThemeColor &x, const ThemeColor &y, double t) { return lerp(x, y, t); }

std::optional<ThemeColor> mixOptional(const std::optional<ThemeColor> &x, const std::optional<ThemeColor> &y, double t)
{
    if (x && y)
        return mix(*x, *y, t);
    // With one side absent there is nothing to blend, so the value jumps: a border fading to none
    // is whole at 0.49 and gone at 0.5.
    return t < 0.5 ? x : y;
}

}  // namespace

AppThemeSurfaces AppThemeSurfaces::copyWith(AppThemeContrast newContrast, std::optional<ThemeColor> newSecondaryText) const
{
    AppThemeSurfaces copy = *this;
    copy.contrast = newContrast;
    // Replaced even when empty, so passing no colour clears the old one.
    copy.secondaryText = newSecondaryText;
    return copy;
}

AppThemeSurfaces AppThemeSurfaces::lerp(const std::optional<AppThemeSurfaces> &other, double t) const
{
    if (!other)
        return *this;
    const AppThemeSurfaces &o = *other;
    return {mix(headerBar, o.headerBar, t),
            mix(card, o.card, t),
            mix(raisedCard, o.raisedCard, t),
            mix(inset, o.inset, t),
            mix(rowHover, o.rowHover, t),
            mix(selectedRow, o.selectedRow, t),
            mix(focusOverlay, o.focusOverlay, t),
            mixOptional(secondaryText, o.secondaryText, t),
            mixOptional(border, o.border, t),
            t < 0.5 ? contrast : o.contrast};
}

StatusColors StatusColors::lerp(const std::optional<StatusColors> &other, double t) const
{
    if (!other)
        return *this;
    const StatusColors &o = *other;
    StatusColors out{mix(success, o.success, t),         mix(warning, o.warning, t), mix(error, o.error, t),
                     mix(info, o.info, t),               mix(addedLine, o.addedLine, t),
                     mix(removedLine, o.removedLine, t), {}};
    // Colours pair by position; both arrays hold five, so the modulo leaves i unchanged.
    for (std::size_t i = 0; i < series.size(); ++i)
        out.series[i] = mix(series[i], o.series[i % o.series.size()], t);
    return out;
}

StatusColors StatusColors::fixed(Brightness brightness)
{
    const auto c = [](quint32 rgb) { return ThemeColor::rgb(rgb); };
    // In both sets the last series colour equals info.
    if (brightness == Brightness::dark)
        return {c(0x80D4A7), c(0xFFD08A), c(0xFFA0AB), c(0x6EC6E4), c(0x19372B), c(0x44252E),
                {c(0x8BA6FF), c(0x58CDB0), c(0xE2A45E), c(0xD391D9), c(0x6EC6E4)}};
    return {c(0x17653D), c(0x8C5700), c(0xA52038), c(0x1F7FA3), c(0xE5F5EB), c(0xFFEBEE),
            {c(0x3D5FD9), c(0x0F8A6C), c(0xB26200), c(0xA446AD), c(0x1F7FA3)}};
}

}  // namespace quorl
