// The palette file reader, and the colour engine fed with every palette it accepts.

#include "targets/fuzz_targets.h"

#include "core/theme/app_theme_palette.h"
#include "core/theme/custom_palette.h"

#include <optional>

namespace quorl::fuzz {

namespace {

bool inRange(const ThemeColor &c)
{
    for (double channel : {c.a, c.r, c.g, c.b}) {
        if (!(channel >= 0.0 && channel <= 1.0))
            return false;
    }
    return true;
}

}  // namespace

void fuzzPaletteFile(QByteArrayView input)
{
    std::optional<CustomPalette> read;
    try {
        read.emplace(CustomPalette::decodeFile(input));
    } catch (const InvalidPaletteFile &error) {
        QUORL_FUZZ_CHECK(!error.message.isEmpty() && error.message.endsWith(u'.'), quoted(input));
        return;
    }
    const CustomPalette &palette = *read;
    // What was read writes back in one form, which reads as the same palette.
    const QString text = palette.encode();
    const CustomPalette again = CustomPalette::decode(text);
    QUORL_FUZZ_CHECK(again == palette, quoted(input));
    QUORL_FUZZ_CHECK(again.encode() == text, quoted(input));
    QUORL_FUZZ_CHECK(!CustomPalette::nameProblem(palette.name), quoted(input));

    // Every colour of the theme built from either side is a colour.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const AppThemeSeed seed =
            AppThemeSeed::fromCustom(brightness == Brightness::dark ? palette.dark : palette.light);
        const ColorScheme scheme = AppThemePalette::scheme(brightness, AppThemePreset::quorl, AppThemeContrast::standard, seed);
        for (const ThemeColor &role : scheme.roles)
            QUORL_FUZZ_CHECK(inRange(role), quoted(input));
        const StatusColors status = AppThemePalette::status(scheme, AppThemeContrast::standard, seed, AppThemePreset::quorl);
        for (const ThemeColor &c : {status.success, status.warning, status.info, status.addedLine, status.removedLine})
            QUORL_FUZZ_CHECK(inRange(c), quoted(input));
    }
}

}  // namespace quorl::fuzz
