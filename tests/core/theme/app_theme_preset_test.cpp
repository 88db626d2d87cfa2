/*
 * Checks the built-in theme presets, the colour seeds behind them, the choice between a preset and
 * a saved palette, and the contrast settings. The two helpers build custom palettes whose colours
 * differ by role and by side, so a mix-up of either shows as a wrong number. Stored ids are the
 * way in: an id resolves to a preset or to a saved palette, and the result then yields a seed for
 * the brightness asked for. Ids that match nothing fall back to the default preset rather than
 * fail.
 */
#include "core/theme/app_theme_preset.h"
#include "core/theme/theme_preferences.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Adds the role's enum value to base, so no two roles share a colour. The base must carry FF in
// its top byte, since custom colours have to be opaque, and leave room in its low byte for the
// largest role.
CustomPaletteColors side(quint32 base)
{
    QMap<PaletteColorRole, quint32> colors;
    for (PaletteColorRole role : paletteColorRoles)
        colors.insert(role, base + quint32(role));
    return CustomPaletteColors(colors);
}

// The light side is the dark grey 101010 and the dark side the pale E0E0E0, so swapped sides
// cannot go unnoticed.
SavedCustomPalette saved(const QString &id)
{
    return SavedCustomPalette{id, CustomPalette{u"Mine"_s, side(0xFF101010u), side(0xFFE0E0E0u)}};
}

TEST(AppThemePreset, IdsLabelsAndLookUp)
{
    // A repeated id would shrink the set, so its size checks the number of presets and the
    // uniqueness of their ids at once.
    QSet<QString> ids;
    for (AppThemePreset preset : appThemePresets()) {
        ids.insert(idOf(preset));
        EXPECT_EQ(presetFromId(idOf(preset)), preset) << idOf(preset).toStdString();
    }
    EXPECT_EQ(ids.size(), 31);
    EXPECT_EQ(appThemePresets().front(), AppThemePreset::quorl);
    EXPECT_EQ(appThemePresets().back(), AppThemePreset::xcode);

    // Matching is exact and case-sensitive: "github" is found while "GitHub" falls back to quorl,
    // as do an empty id and the id of a custom palette.
    const struct {
        QString id;
        AppThemePreset expected;
    } rows[] = {
        {u""_s, AppThemePreset::quorl},          {u"GitHub"_s, AppThemePreset::quorl},
        {u"github"_s, AppThemePreset::gitHub},   {u"night-owl"_s, AppThemePreset::nightOwl},
        {u"quorl-classic"_s, AppThemePreset::classic}, {u"vscode-plus"_s, AppThemePreset::vsCodePlus},
        {u"custom-1"_s, AppThemePreset::quorl},
    };
    for (const auto &row : rows)
        EXPECT_EQ(presetFromId(row.id), row.expected) << row.id.toStdString();
    EXPECT_EQ(labelOf(AppThemePreset::vsCodePlus), u"VS Code Plus"_s);
    EXPECT_EQ(labelOf(AppThemePreset::classic), u"quorl Classic"_s);
}

TEST(AppThemePreset, SidesAndAccents)
{
    int withoutLight = 0;
    int withoutDark = 0;
    for (AppThemePreset preset : appThemePresets()) {
        withoutLight += supports(preset, Brightness::light) ? 0 : 1;
        withoutDark += supports(preset, Brightness::dark) ? 0 : 1;
    }
    // A preset may lack a side. The single one without a dark side is tessan, checked by name
    // below.
    EXPECT_EQ(withoutLight, 13);
    EXPECT_EQ(withoutDark, 1);
    EXPECT_FALSE(supports(AppThemePreset::tessan, Brightness::dark));
    EXPECT_TRUE(supports(AppThemePreset::quorl, Brightness::light));
    EXPECT_TRUE(supports(AppThemePreset::quorl, Brightness::dark));
    // The default preset supports both sides yet has no seed, and for the same reason no accent
    // below; callers must handle the empty result.
    EXPECT_FALSE(seedOf(AppThemePreset::quorl, Brightness::dark));

    // tessan does not support dark, but asking for its dark accent still gives a colour.
    EXPECT_EQ(accentOf(AppThemePreset::tessan, Brightness::dark), ThemeColor::rgb(0x3D755D));
    EXPECT_EQ(accentOf(AppThemePreset::dracula, Brightness::light), ThemeColor::rgb(0xFF79C6));
    EXPECT_EQ(accentOf(AppThemePreset::solarized, Brightness::dark), ThemeColor::rgb(0xD30102));
    EXPECT_EQ(accentOf(AppThemePreset::quorl, Brightness::light), std::nullopt);

    const AppThemeSeed rose = *seedOf(AppThemePreset::rosePine, Brightness::light);
    EXPECT_EQ(rose[PaletteColorRole::surface], ThemeColor::rgb(0xFAF4ED));
    EXPECT_EQ(rose[PaletteColorRole::info], ThemeColor::rgb(0x56949F));
    EXPECT_EQ(rose[PaletteColorRole::removed], ThemeColor::rgb(0x797593));
}

TEST(AppThemeSeed, CustomSidesConvertBothWays)
{
    const CustomPaletteColors colors = side(0xFF204060u);
    const AppThemeSeed seed = AppThemeSeed::fromCustom(colors);
    // The warning role has the value 7, so its colour is 0xFF204060 + 7 = 0xFF204067.
    EXPECT_EQ(seed[PaletteColorRole::warning], ThemeColor::fromArgb(0xFF204067u));
    EXPECT_EQ(seed.toCustom(), colors);
    // A translucent colour is stored opaque.
    const AppThemeSeed translucent = seed.with(PaletteColorRole::ink, ThemeColor::fromArgb(0x40112233u));
    EXPECT_EQ(translucent.toCustom()[PaletteColorRole::ink], 0xFF112233u);

    // Seeds compare and hash by value: two built separately from the same colours are equal, and a
    // single changed role makes them differ.
    EXPECT_EQ(AppThemeSeed::fromCustom(colors), seed);
    EXPECT_EQ(qHash(AppThemeSeed::fromCustom(colors)), qHash(seed));
    EXPECT_NE(translucent, seed);
}

TEST(AppPaletteChoice, ResolvesSavedPalettesAndPresets)
{
    // The two palettes differ in id alone, which lets the last comparison show that the id counts.
    const QList<SavedCustomPalette> palettes = {saved(u"custom-1"_s), saved(u"custom-2"_s)};
    const AppPaletteChoice custom = AppPaletteChoice::resolve(u"custom-2"_s, palettes);
    // Stops the test here when nothing was found, because the next line dereferences the result.
    ASSERT_TRUE(custom.custom);
    EXPECT_EQ(custom.custom->id, u"custom-2"_s);
    // A custom choice still carries the default preset, so the preset alone does not tell it from
    // the built-in default; the custom member does.
    EXPECT_EQ(custom.preset, AppThemePreset::quorl);
    EXPECT_EQ(custom.id(), u"custom-2"_s);
    EXPECT_EQ(custom.customSeed(Brightness::dark), AppThemeSeed::fromCustom(side(0xFFE0E0E0u)));
    EXPECT_EQ(custom.customSeed(Brightness::light), AppThemeSeed::fromCustom(side(0xFF101010u)));

    // A custom palette that is gone resolves to the built-in default.
    const AppPaletteChoice gone = AppPaletteChoice::resolve(u"custom-3"_s, palettes);
    EXPECT_FALSE(gone.custom);
    EXPECT_EQ(gone.preset, AppThemePreset::quorl);
    EXPECT_FALSE(gone.customSeed(Brightness::dark));

    const AppPaletteChoice nord = AppPaletteChoice::resolve(u"nord"_s, palettes);
    // A preset's choice does not depend on which palettes happen to be saved.
    EXPECT_EQ(nord, AppPaletteChoice::resolve(u"nord"_s, {}));
    EXPECT_EQ(qHash(nord), qHash(AppPaletteChoice::resolve(u"nord"_s, {})));
    EXPECT_NE(custom, AppPaletteChoice::resolve(u"quorl"_s, palettes));
    EXPECT_NE(custom, AppPaletteChoice::resolve(u"custom-1"_s, palettes));
}

TEST(ThemePreferences, ContrastOfEachChoice)
{
    // System has no contrast of its own; contrastFor settles it from the platform flag.
    EXPECT_EQ(contrastOf(ContrastPreference::system), std::nullopt);
    EXPECT_EQ(contrastOf(ContrastPreference::medium), AppThemeContrast::medium);
    // System follows the platform's increased-contrast setting; the others ignore it.
    EXPECT_EQ(contrastFor(ContrastPreference::system, false), AppThemeContrast::standard);
    EXPECT_EQ(contrastFor(ContrastPreference::system, true), AppThemeContrast::high);
    EXPECT_EQ(contrastFor(ContrastPreference::medium, false), AppThemeContrast::medium);
    EXPECT_EQ(contrastFor(ContrastPreference::medium, true), AppThemeContrast::medium);
    EXPECT_EQ(levelOf(AppThemeContrast::standard), 0.0);
    EXPECT_EQ(levelOf(AppThemeContrast::medium), 0.5);
    EXPECT_EQ(levelOf(AppThemeContrast::high), 1.0);
}

}  // namespace
