/*
 * Keeps the built-in palettes in one constant table and answers lookups on it by preset, by id and
 * by brightness. The table is indexed by the numeric value of the preset, so row order is part of
 * the contract. An id read from outside goes through the resolve step, which tries the saved
 * custom palettes before the table and falls back to the default preset. The resulting choice then
 * yields colours along one of two paths: a custom palette is converted to a seed on request, while
 * a preset's seed is copied out of its row. Seeds are nine colours stored in role order, and the
 * conversions and the hash rely on that.
 */
#include "core/theme/app_theme_preset.h"

#include <QHashFunctions>

namespace quorl {

namespace {

struct PresetEntry {
    // Must equal the row's own position in the table, because lookups index by it and do not
    // search for it.
    AppThemePreset preset;
    // A view of a string literal, which lives as long as the program, so the row owns no text.
    QStringView id;
    QStringView label;
    // Empty when the palette has no colours for this brightness; a palette may have one side, both
    // or, for quorl, neither.
    std::optional<AppThemeSeed> light;
    std::optional<AppThemeSeed> dark;
};

// Position in the array decides the role: entry i becomes the colour of the role whose numeric
// value is i. Swapping two numbers in a row still compiles but exchanges, say, error and success.
AppThemeSeed seedOf9(const std::array<quint32, 9> &rgb)
{
    std::array<ThemeColor, 9> colors;
    for (std::size_t i = 0; i < 9; ++i)
        colors[i] = ThemeColor::rgb(rgb[i]);
    return AppThemeSeed(colors);
}

// surface, ink, accent, added, removed, error, success, warning, info
const std::array<PresetEntry, 31> &entries()
{
    // Built on the first call and then kept, so references to rows and their seeds stay valid for
    // callers. A new preset needs its row at the index of its enum value, and the array size has
    // to grow here and in appThemePresets().
    static const std::array<PresetEntry, 31> table = {{
    {AppThemePreset::quorl, u"quorl", u"quorl", std::nullopt, std::nullopt},
    {AppThemePreset::classic, u"quorl-classic", u"quorl Classic", seedOf9({0xFFFFFF, 0x20242C, 0x315ED5, 0x17653D, 0xA52038, 0xA52038, 0x17653D, 0x8C5700, 0x1F7FA3}), seedOf9({0x17181B, 0xE8EAF0, 0x8B9CFF, 0x80D4A7, 0xFFA0AB, 0xFFA0AB, 0x80D4A7, 0xFFD08A, 0x6EC6E4})},
    {AppThemePreset::codex, u"codex", u"Codex", seedOf9({0xFFFFFF, 0x0D0D0D, 0x0169CC, 0x00A240, 0xE02E2A, 0xD53538, 0x008809, 0xCC8F01, 0x0169CC}), seedOf9({0x111111, 0xFCFCFC, 0x0169CC, 0x00A240, 0xE02E2A, 0xF67576, 0x85DF7B, 0xCC8F01, 0x0169CC})},
    {AppThemePreset::velmora, u"velmora", u"Velmora", seedOf9({0xF9F9F7, 0x2D2D2B, 0xCC7D5E, 0x00C853, 0xFF5F38, 0xFF5F38, 0x00C853, 0xCCAB5E, 0xCC7D5E}), seedOf9({0x2D2D2B, 0xF9F9F7, 0xCC7D5E, 0x00C853, 0xFF5F38, 0xFF5F38, 0x00C853, 0xCCAB5E, 0xCC7D5E})},
    {AppThemePreset::ayu, u"ayu", u"Ayu", std::nullopt, seedOf9({0x10141C, 0xBFBDB6, 0xE6B450, 0x70BF56, 0xF26D78, 0xD95757, 0x70BF56, 0xE6B450, 0x4FBFFF})},
    {AppThemePreset::catppuccin, u"catppuccin", u"Catppuccin", seedOf9({0xEFF1F5, 0x4C4F69, 0x8839EF, 0x40A02B, 0xD20F39, 0xD20F39, 0x40A02B, 0xFE640B, 0x1E66F5}), seedOf9({0x1E1E2E, 0xCDD6F4, 0xCBA6F7, 0xA6E3A1, 0xF38BA8, 0xF38BA8, 0xA6E3A1, 0xFAB387, 0x89B4FA})},
    {AppThemePreset::dracula, u"dracula", u"Dracula", std::nullopt, seedOf9({0x282A36, 0xF8F8F2, 0xFF79C6, 0x50FA7B, 0xFF5555, 0xFF5555, 0x50FA7B, 0x8BE9FD, 0xBD93F9})},
    {AppThemePreset::everforest, u"everforest", u"Everforest", seedOf9({0xFDF6E3, 0x5C6A72, 0x93B259, 0x8DA101, 0xF85552, 0xF1706F, 0x8DA101, 0xE4B649, 0x6CB3C6}), seedOf9({0x2D353B, 0xD3C6AA, 0xA7C080, 0xA7C080, 0xE67E80, 0xDA6362, 0xA7C080, 0xBF983D, 0x5A93A2})},
    {AppThemePreset::gitHub, u"github", u"GitHub", seedOf9({0xFFFFFF, 0x1F2328, 0x0969DA, 0x1A7F37, 0xCF222E, 0xCF222E, 0x116329, 0x4D2D00, 0x0969DA}), seedOf9({0x0D1117, 0xE6EDF3, 0x1F6FEB, 0x3FB950, 0xF85149, 0xFF7B72, 0x3FB950, 0xD29922, 0x58A6FF})},
    {AppThemePreset::gruvbox, u"gruvbox", u"Gruvbox", seedOf9({0xFBF1C7, 0x3C3836, 0x458588, 0x3C3836, 0xCC241D, 0xCC241D, 0x98971A, 0xD79921, 0x458588}), seedOf9({0x282828, 0xEBDBB2, 0x458588, 0xEBDBB2, 0xCC241D, 0xCC241D, 0x98971A, 0xD79921, 0x458588})},
    {AppThemePreset::linear, u"linear", u"Linear", seedOf9({0xFCFCFD, 0x1B1B1B, 0x5E6AD2, 0x52A450, 0xC94446, 0xC94446, 0x52A450, 0xD2AF5E, 0x5E6AD2}), seedOf9({0x0F0F11, 0xE3E4E6, 0x606ACC, 0x69C967, 0xFF7E78, 0xFF7E78, 0x69C967, 0xCCAC60, 0x606ACC})},
    {AppThemePreset::carmoor, u"carmoor", u"Carmoor", std::nullopt, seedOf9({0x111827, 0xE4E4E7, 0xFF5C5C, 0x22C55E, 0xFF5C5C, 0xFF5C5C, 0x22C55E, 0xFFCE5C, 0xFF5C5C})},
    {AppThemePreset::material, u"material", u"Material", std::nullopt, seedOf9({0x212121, 0xEEFFFF, 0x80CBC4, 0xC3E88D, 0xF07178, 0xF07178, 0xC3E88D, 0xFFCB6B, 0x82AAFF})},
    {AppThemePreset::matrix, u"matrix", u"Matrix", std::nullopt, seedOf9({0x040805, 0xB8FFCA, 0x1EFF5A, 0x1EFF5A, 0xFA423E, 0xFA423E, 0x1EFF5A, 0xFFBC1E, 0x1EFF5A})},
    {AppThemePreset::monokai, u"monokai", u"Monokai", std::nullopt, seedOf9({0x272822, 0xF8F8F2, 0x99947C, 0x86B42B, 0xC4265E, 0xC4265E, 0x86B42B, 0xB3B42B, 0x6A7EC8})},
    {AppThemePreset::nightOwl, u"night-owl", u"Night Owl", std::nullopt, seedOf9({0x011627, 0xD6DEEB, 0x44596B, 0xC5E478, 0xEF5350, 0xEF5350, 0x22DA6E, 0xB39554, 0x82AAFF})},
    {AppThemePreset::nord, u"nord", u"Nord", std::nullopt, seedOf9({0x2E3440, 0xD8DEE9, 0x88C0D0, 0xA3BE8C, 0xBF616A, 0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1})},
    {AppThemePreset::notion, u"notion", u"Notion", seedOf9({0xFFFFFF, 0x37352F, 0x3183D8, 0x008000, 0xA31515, 0xA31515, 0x008000, 0xD8A631, 0x3183D8}), seedOf9({0x191919, 0xD9D9D8, 0x3183D8, 0x4EC9B0, 0xFA423E, 0xFA423E, 0x4EC9B0, 0xD8A631, 0x3183D8})},
    {AppThemePreset::fendel, u"fendel", u"Fendel", std::nullopt, seedOf9({0x343541, 0xD1D5DB, 0x10A37F, 0x65C99A, 0xF28B82, 0xF28B82, 0x65C99A, 0xA37710, 0x10A37F})},
    {AppThemePreset::one, u"one", u"One", seedOf9({0xFAFAFA, 0x383A42, 0x526FFF, 0x3BBA54, 0xE45649, 0xE45649, 0x3BBA54, 0xFFCB52, 0x526FFF}), seedOf9({0x282C34, 0xABB2BF, 0x4D78CC, 0x8CC265, 0xE05561, 0xC24038, 0x8CC265, 0xD19A66, 0x4AA5F0})},
    {AppThemePreset::dunmarle, u"dunmarle", u"Dunmarle", std::nullopt, seedOf9({0x0B0B0F, 0xE6E6E6, 0xF9B98C, 0x40C977, 0xFA423E, 0xFA423E, 0x40C977, 0xF9D88C, 0xF9B98C})},
    {AppThemePreset::tessan, u"tessan", u"Tessan", seedOf9({0xF5F3ED, 0x2F312D, 0x3D755D, 0x3D755D, 0xBA2623, 0xBA2623, 0x3D755D, 0x856B2D, 0x3D755D}), std::nullopt},
    {AppThemePreset::raycast, u"raycast", u"Raycast", seedOf9({0xFFFFFF, 0x030303, 0xFF6363, 0x006B4F, 0xB12424, 0xB12424, 0x006B4F, 0xC75D07, 0x138AF2}), seedOf9({0x101010, 0xFEFEFE, 0xFF6363, 0x59D499, 0xFF6363, 0xFF6363, 0x59D499, 0xFF9217, 0x56C2FF})},
    {AppThemePreset::rosePine, u"rose-pine", u"Rose Pine", seedOf9({0xFAF4ED, 0x575279, 0xD7827E, 0x56949F, 0x797593, 0xB4637A, 0x286983, 0xEA9D34, 0x56949F}), seedOf9({0x232136, 0xE0DEF4, 0xEA9A97, 0x9CCFD8, 0x908CAA, 0xEB6F92, 0x3E8FB0, 0xF6C177, 0x9CCFD8})},
    {AppThemePreset::sentry, u"sentry", u"Sentry", std::nullopt, seedOf9({0x2D2935, 0xE6DFF9, 0x7055F6, 0x8EE6D7, 0xFA423E, 0xFA423E, 0x8EE6D7, 0xF6C655, 0x7055F6})},
    {AppThemePreset::solarized, u"solarized", u"Solarized", seedOf9({0xFDF6E3, 0x657B83, 0xB58900, 0x859900, 0xDC322F, 0xDC322F, 0x859900, 0xB58900, 0x268BD2}), seedOf9({0x002B36, 0x839496, 0xD30102, 0x859900, 0xDC322F, 0xDC322F, 0x859900, 0xB58900, 0x268BD2})},
    {AppThemePreset::brenlo, u"brenlo", u"Brenlo", std::nullopt, seedOf9({0x02120C, 0xC7E6DA, 0xE4F222, 0x40C977, 0xFA423E, 0xFA423E, 0x40C977, 0xF2B422, 0xE4F222})},
    {AppThemePreset::tokyoNight, u"tokyo-night", u"Tokyo Night", std::nullopt, seedOf9({0x1A1B26, 0xA9B1D6, 0x3D59A1, 0x449DAB, 0x914C54, 0xDB4B4B, 0x73DACA, 0xE0AF68, 0x0DA0BA})},
    {AppThemePreset::vercel, u"vercel", u"Vercel", seedOf9({0xFFFFFF, 0x171717, 0x006AFF, 0x28A948, 0xEB001D, 0xEB001D, 0x28A948, 0xFFB200, 0x006AFF}), seedOf9({0x000000, 0xEDEDED, 0x006EFE, 0x00AD3A, 0xF13342, 0xF13342, 0x00AD3A, 0xFEB200, 0x006EFE})},
    {AppThemePreset::vsCodePlus, u"vscode-plus", u"VS Code Plus", seedOf9({0xFFFFFF, 0x000000, 0x007ACC, 0x008000, 0xEE0000, 0xEE0000, 0x008000, 0xCC8F00, 0x007ACC}), seedOf9({0x1E1E1E, 0xD4D4D4, 0x007ACC, 0x369432, 0xF44747, 0xF44747, 0x369432, 0xCC8F00, 0x007ACC})},
    {AppThemePreset::xcode, u"xcode", u"Xcode", seedOf9({0xFFFFFF, 0x000000, 0x0E0EFF, 0x00A240, 0xC41A16, 0xC41A16, 0x00A240, 0xFFB70E, 0x0E0EFF}), seedOf9({0x1F1F24, 0xFFFFFF, 0x5482FF, 0x67B7A4, 0xFC6A5D, 0xFC6A5D, 0x67B7A4, 0xFFCC54, 0x5482FF})},
    }};
    return table;
}

// Direct index with no range check: the preset must be a real enumerator. Text from outside should
// come through presetFromId(), which returns only presets found in the table or quorl.
const PresetEntry &entryOf(AppThemePreset preset) { return entries()[std::size_t(preset)]; }

}  // namespace

// Leaves this seed untouched and returns a changed copy, so calls can be chained to replace
// several roles.
AppThemeSeed AppThemeSeed::with(PaletteColorRole role, const ThemeColor &color) const
{
    AppThemeSeed copy = *this;
    copy._colors[std::size_t(role)] = color;
    return copy;
}

// Fills each slot by role value, so the order in which paletteColorRoles lists the roles does not
// matter, but a role absent from that list would keep a default colour.
AppThemeSeed AppThemeSeed::fromCustom(const CustomPaletteColors &colors)
{
    std::array<ThemeColor, 9> out;
    for (PaletteColorRole role : paletteColorRoles)
        out[std::size_t(role)] = ThemeColor::fromArgb(colors[role]);
    return AppThemeSeed(out);
}

CustomPaletteColors AppThemeSeed::toCustom() const
{
    QMap<PaletteColorRole, quint32> colors;
    // Alpha is forced to 1 before packing, so a translucent colour is stored opaque and its
    // transparency does not survive a round trip through fromCustom().
    for (PaletteColorRole role : paletteColorRoles)
        colors.insert(role, (*this)[role].withAlpha(1).toArgb());
    return CustomPaletteColors(colors);
}

// Mixes all four channels of each role into a running value. The chain depends on order, so two
// seeds with the same colours in different roles normally hash differently.
size_t qHash(const AppThemeSeed &seed, size_t hashSeed)
{
    QtPrivate::QHashCombine combine;
    size_t h = hashSeed;
    for (PaletteColorRole role : paletteColorRoles) {
        const ThemeColor &c = seed[role];
        h = combine(h, c.a);
        h = combine(h, c.r);
        h = combine(h, c.g);
        h = combine(h, c.b);
    }
    return h;
}

const std::array<AppThemePreset, 31> &appThemePresets()
{
    // Derived once from the table, so the list follows the row order and cannot disagree with it.
    static const std::array<AppThemePreset, 31> all = [] {
        std::array<AppThemePreset, 31> out;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = entries()[i].preset;
        return out;
    }();
    return all;
}

QString idOf(AppThemePreset preset) { return entryOf(preset).id.toString(); }

QString labelOf(AppThemePreset preset) { return entryOf(preset).label.toString(); }

// Exact, case-sensitive match. An empty or unknown id, or one that differs in case such as "Nord",
// gives quorl, so the caller cannot tell a fallback from a real match on "quorl".
AppThemePreset presetFromId(QStringView id)
{
    for (const PresetEntry &entry : entries()) {
        if (entry.id == id)
            return entry.preset;
    }
    return AppThemePreset::quorl;
}

// An empty result has two meanings: quorl, which has no seed at all, or a palette without this
// side, such as ayu in light. Use supports() to tell them apart.
std::optional<AppThemeSeed> seedOf(AppThemePreset preset, Brightness brightness)
{
    const PresetEntry &entry = entryOf(preset);
    return brightness == Brightness::dark ? entry.dark : entry.light;
}

bool supports(AppThemePreset preset, Brightness brightness)
{
    // quorl has to be named here because both its seeds are empty; by the seed test alone it would
    // count as unsupported in either brightness.
    return preset == AppThemePreset::quorl || seedOf(preset, brightness).has_value();
}

// Finds an accent even for a brightness the palette lacks. Only quorl, with no seed on either
// side, yields an empty result.
std::optional<ThemeColor> accentOf(AppThemePreset preset, Brightness brightness)
{
    const PresetEntry &entry = entryOf(preset);
    const std::optional<AppThemeSeed> &own = brightness == Brightness::dark ? entry.dark : entry.light;
    // The requested side comes first, then light, then dark. For ayu in light the first two are
    // empty, so the dark accent 0xE6B450 is used; for tessan in dark the light accent 0x3D755D is.
    // Pointers avoid copying the seeds, and one side being visited twice is harmless.
    for (const std::optional<AppThemeSeed> *seed : {&own, &entry.light, &entry.dark}) {
        if (*seed)
            return (**seed)[PaletteColorRole::accent];
    }
    return std::nullopt;
}

// A custom palette takes precedence: while it is set, the preset field has no influence on the id.
QString AppPaletteChoice::id() const { return custom ? custom->id : idOf(preset); }

AppPaletteChoice AppPaletteChoice::resolve(const QString &id, const QList<SavedCustomPalette> &saved)
{
    // Saved palettes are searched before the presets, so one that shares a built-in id hides that
    // preset, and the first of several with equal ids wins. The quorl beside it is only a filler.
    // An id whose saved palette has since been removed ends up as quorl through presetFromId().
    for (const SavedCustomPalette &palette : saved) {
        if (palette.id == id)
            return {palette, AppThemePreset::quorl};
    }
    return {std::nullopt, presetFromId(id)};
}

std::optional<AppThemeSeed> AppPaletteChoice::customSeed(Brightness brightness) const
{
    // Empty means a built-in palette is chosen, whose colours come from seedOf() instead. A custom
    // palette gives a seed for both brightnesses.
    if (!custom)
        return std::nullopt;
    return AppThemeSeed::fromCustom(brightness == Brightness::dark ? custom->palette.dark : custom->palette.light);
}

// Hashes the id alone, so two versions of one custom palette with different colours share a hash
// value; telling them apart is left to the equality comparison.
size_t qHash(const AppPaletteChoice &choice, size_t hashSeed) { return qHash(choice.id(), hashSeed); }

}  // namespace quorl
