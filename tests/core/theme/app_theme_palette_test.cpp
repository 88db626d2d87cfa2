/*
 * Pins down the colours the theme palette derives, partly as exact values and partly as contrast
 * ratios measured again here. A typical test builds a scheme first, then surfaces and status
 * colours from that scheme with the same contrast and seed, and hands all three to expectTargets,
 * which calls expectReadable for each text or marker colour and its backgrounds. The later tests
 * cover the pieces underneath: OkLch lightness moves, compositing and rounding, the token layer
 * that reads a finished theme, and interpolation between themes. The tests share no mutable state,
 * and the random ones use fixed generator seeds, so each run sees the same colours.
 */
#include "core/theme/app_theme_palette.h"
#include "core/theme/app_theme_tokens.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace quorl;
using R = SchemeRole;

namespace {

constexpr ThemeColor hex(quint32 rgb) { return ThemeColor::rgb(rgb); }

// Formats a colour as eight hex digits from its toArgb value, so failures show a readable code.
// Comparing two of these strings compares the packed integers, not the floating point channels.
std::string text(const ThemeColor &c)
{
    char out[32];
    std::snprintf(out, sizeof out, "#%08X", c.toArgb());
    return out;
}

std::string nameOf(Brightness b) { return b == Brightness::dark ? "dark" : "light"; }

// Whatever is neither standard nor medium reads as "high", so a further contrast level would be
// mislabelled until it gets its own case.
std::string nameOf(AppThemeContrast c)
{
    return c == AppThemeContrast::standard ? "standard" : c == AppThemeContrast::medium ? "medium" : "high";
}

constexpr Brightness brightnesses[] = {Brightness::light, Brightness::dark};
constexpr AppThemeContrast contrasts[] = {AppThemeContrast::standard, AppThemeContrast::medium, AppThemeContrast::high};

// A searched colour either keeps its target over every background or is the search's last step:
// black in light, white in dark (or lightness 0 or 1 at its hue).
void expectReadable(const ThemeColor &c, const std::vector<ThemeColor> &backgrounds, double target, Brightness b,
                    const std::string &what)
{
    // One failing background is enough to clear the flag, and an empty list counts as met.
    bool meets = true;
    for (const ThemeColor &bg : backgrounds)
        meets = meets && contrastRatio(c, bg) >= target;
    // The luminance limits leave almost no room around the end points. #010101 has a luminance of
    // about 0.0003 and is already too bright to count as the last step in light, while #FFFFFE, at
    // about 0.9994, is too dark to count in dark. A search that gave up early therefore still
    // fails.
    const double y = luminance(c);
    const bool lastStep = b == Brightness::light ? y <= 1e-4 : y >= 0.9997;
    EXPECT_TRUE(meets || lastStep) << what << " " << text(c) << " misses " << target;
}

// The contrast targets of a whole theme.
void expectTargets(const ColorScheme &s, const AppThemeSurfaces &layers, const StatusColors &status,
                   AppThemeContrast contrast, const std::string &label)
{
    // The brightness comes from the scheme itself, because it decides which extreme expectReadable
    // accepts as the last step.
    const Brightness b = s.brightness;
    // Control, chrome and frame resolve to different container roles in light and dark (see
    // RoleHelpers), so they are asked for through the palette and not named as roles here.
    const std::vector<ThemeColor> base = {s[R::surface], AppThemePalette::control(s), AppThemePalette::chrome(s),
                                          AppThemePalette::frame(s)};
    // Status text can sit on any of these container levels, so it is held to a wider set of
    // backgrounds than the primary colour is.
    const std::vector<ThemeColor> containers = {s[R::surface], s[R::surfaceContainerLow], s[R::surfaceContainer],
                                                s[R::surfaceContainerHigh], s[R::surfaceContainerHighest]};
    const bool standard = contrast == AppThemeContrast::standard;
    // Medium and high share the stricter 7:1 for status colours. The targets for onSurface,
    // primary and onSurfaceVariant below stay the same at each contrast level.
    const double semantic = standard ? 4.5 : 7.0;
    expectReadable(s[R::onSurface], base, 7.0, b, label + " onSurface");
    expectReadable(s[R::primary], base, 4.5, b, label + " primary");
    expectReadable(s[R::onSurfaceVariant], base, 4.5, b, label + " onSurfaceVariant");
    // An outline is a shape and not text, so 3:1 is enough at standard contrast. It is checked
    // over the surface and chrome alone.
    expectReadable(s[R::outline], {s[R::surface], AppThemePalette::chrome(s)}, standard ? 3.0 : 4.5, b, label + " outline");
    expectReadable(s[R::error], containers, semantic, b, label + " error");
    expectReadable(status.success, containers, semantic, b, label + " success");
    expectReadable(status.warning, containers, semantic, b, label + " warning");
    expectReadable(status.info, containers, semantic, b, label + " info");
    // The diff line tints and the selected row are separate backgrounds from the containers, and
    // each status colour is paired with the line it is drawn on: success with added, error with
    // removed.
    expectReadable(status.success, {status.addedLine, layers.selectedRow}, semantic, b, label + " success on lines");
    expectReadable(s[R::error], {status.removedLine, layers.selectedRow}, semantic, b, label + " error on lines");
    // Series colours keep the 3:1 target even at high contrast, but must hold it over the inset,
    // hovered and selected rows too.
    for (const ThemeColor &series : status.series)
        expectReadable(series, {s[R::surface], layers.inset, layers.rowHover, layers.selectedRow}, 3.0, b, label + " series");
    // With both error colours equal, the checks on the scheme's error above hold for the status
    // error as well.
    EXPECT_EQ(status.error, s[R::error]);
    EXPECT_EQ(s[R::surfaceTint], transparent);
}

TEST(AppThemePalette, StandardSchemeUsesTheFixedOverrides)
{
    // One role with its expected light and dark value. Primary has no row because it is adjusted
    // for contrast and is checked separately further down.
    struct Row { R role; quint32 light, dark; };
    const Row rows[] = {
        {R::onPrimary, 0xFFFFFF, 0x080A0E},
        {R::primaryContainer, 0xEFF6FF, 0x1C2A40}, {R::onPrimaryContainer, 0x2563EB, 0x60A5FA},
        {R::secondary, 0x636363, 0xAFB3BB},        {R::onSecondary, 0xFFFFFF, 0x080A0E},
        {R::secondaryContainer, 0xF8FAFC, 0x23262D}, {R::onSecondaryContainer, 0x171717, 0xF9FAFC},
        {R::onSurface, 0x171717, 0xF9FAFC},        {R::onSurfaceVariant, 0x636363, 0xAFB3BB},
        {R::outline, 0x767E8B, 0x6E737E},          {R::outlineVariant, 0xD8DDE2, 0x43474F},
        {R::surface, 0xFFFFFF, 0x0F1116},          {R::surfaceDim, 0xF1F5F9, 0x080A0E},
        {R::surfaceBright, 0xFFFFFF, 0x43474F},    {R::surfaceContainerLowest, 0xFFFFFF, 0x0F1116},
        {R::surfaceContainerLow, 0xE4E7EC, 0x0F1116}, {R::surfaceContainer, 0xF8F9FB, 0x080A0E},
        {R::surfaceContainerHigh, 0xF8FAFC, 0x1C1F25}, {R::surfaceContainerHighest, 0xF1F5F9, 0x23262D},
    };
    for (Brightness b : brightnesses) {
        const ColorScheme s = AppThemePalette::scheme(b, AppThemePreset::quorl);
        // The inverse pair has no fixed values. It is taken from a monochrome scheme generated
        // from the same seed colour as the brightness under test.
        const ColorScheme mono = generatedScheme(b == Brightness::light ? hex(0x2563EB) : hex(0x60A5FA), b,
                                                 SchemeVariant::monochrome);
        // Comparing the text form makes a mismatch print both colours as hex codes.
        for (const Row &row : rows)
            EXPECT_EQ(text(s[row.role]), text(hex(b == Brightness::light ? row.light : row.dark)))
                << nameOf(b) << " " << hct::roleName(row.role);
        EXPECT_EQ(s[R::inverseSurface], mono[R::inverseSurface]) << nameOf(b);
        EXPECT_EQ(s[R::onInverseSurface], mono[R::onInverseSurface]) << nameOf(b);
        EXPECT_EQ(s[R::surfaceTint], transparent);
        // The standard primary is then made readable over surface, control, chrome and frame at
        // 8 bits per channel: light #2563EB misses 4.5:1 over #E4E7EC and darkens, hue kept.
        const ThemeColor seed = b == Brightness::light ? hex(0x2563EB) : hex(0x60A5FA);
        // The light chrome is #E4E7EC. Against it #2563EB reaches only about 4.2:1, although it
        // has about 5.2:1 on white, so the chrome is what forces the darkening.
        const ThemeColor primary = s[R::primary];
        // A colour that equals its own byteColor already lies on 8-bit levels, so the contrast
        // measured here is the contrast of the rounded colour.
        EXPECT_EQ(primary, byteColor(primary));
        // The hue gets a tolerance because rounding each channel to 8 bits shifts it slightly even
        // when only the lightness was moved.
        EXPECT_NEAR(OkLch::fromColor(primary).hue, OkLch::fromColor(seed).hue, 0.02);
        for (const ThemeColor &bg : {s[R::surface], AppThemePalette::control(s), AppThemePalette::chrome(s), AppThemePalette::frame(s)})
            EXPECT_GE(contrastRatio(primary, bg), 4.5) << nameOf(b);
        // The dark seed already passes over its four backgrounds and must come back untouched,
        // which shows that the adjustment does nothing when it is not needed.
        if (b == Brightness::light)
            EXPECT_LT(luminance(primary), luminance(seed));
        else
            EXPECT_EQ(primary, seed);
    }
}

TEST(AppThemePalette, StandardSurfacesAreTheReferenceLayers)
{
    struct Row { Brightness b; quint32 header, card, raised, inset, hover; };
    const Row rows[] = {{Brightness::light, 0xEEF0F3, 0xFFFFFF, 0xF8FAFC, 0xF5F6F8, 0xE7E9EC},
                        {Brightness::dark, 0x1C1F25, 0x15181E, 0x23262D, 0x16191F, 0x23262D}};
    for (const Row &row : rows) {
        const ColorScheme s = AppThemePalette::scheme(row.b, AppThemePreset::quorl);
        // High contrast is passed over a scheme built at standard contrast. The layer colours must
        // still be the fixed ones, and the requested level is simply carried in the result.
        const AppThemeSurfaces layers = AppThemePalette::surfaces(s, AppThemePreset::quorl, std::nullopt, AppThemeContrast::high);
        EXPECT_EQ(layers.headerBar, hex(row.header));
        EXPECT_EQ(layers.card, hex(row.card));
        EXPECT_EQ(layers.raisedCard, hex(row.raised));
        EXPECT_EQ(layers.inset, hex(row.inset));
        EXPECT_EQ(layers.rowHover, hex(row.hover));
        EXPECT_EQ(layers.focusOverlay, s[R::primary].withAlpha(row.b == Brightness::light ? 0.08 : 0.10));
        // The selected row is the translucent overlay flattened onto the surface without rounding
        // to 8 bits, so it has to be compared with the composite and not with a hex code.
        EXPECT_EQ(layers.selectedRow, composite(layers.focusOverlay, s[R::surface]));
        // The fixed layers carry neither a secondary text colour nor a border. Both stay empty,
        // which leaves readers of the layers to fall back on scheme roles.
        EXPECT_FALSE(layers.secondaryText);
        EXPECT_FALSE(layers.border);
        EXPECT_EQ(layers.contrast, AppThemeContrast::high);
    }
}

TEST(AppThemePalette, EveryPresetKeepsItsContrastTargets)
{
    for (AppThemePreset preset : appThemePresets()) {
        for (Brightness b : brightnesses) {
            for (AppThemeContrast c : contrasts) {
                // The label names preset, brightness and contrast, because one failing expectation
                // inside expectTargets would otherwise not say which theme it came from.
                const std::string label = idOf(preset).toStdString() + " " + nameOf(b) + " " + nameOf(c);
                const ColorScheme s = AppThemePalette::scheme(b, preset, c);
                // The contrast must be the same in all three calls. No custom seed is given, so
                // the preset's own colours, or the standard ones, are used.
                const AppThemeSurfaces layers = AppThemePalette::surfaces(s, preset, std::nullopt, c);
                const StatusColors status = AppThemePalette::status(s, c, std::nullopt, preset);
                expectTargets(s, layers, status, c, label);
                EXPECT_EQ(s.brightness, b);
            }
        }
    }
}

// Takes nine draws from the generator, one per colour. The bound is exclusive, so values run from
// 0x000000 to 0xFFFFFF. The caller's generator advances, which makes the order of calls part of
// what each seed contains.
AppThemeSeed randomSeed(QRandomGenerator &random)
{
    std::array<ThemeColor, 9> colors;
    for (ThemeColor &c : colors)
        c = ThemeColor::rgb(random.bounded(0x1000000u));
    return AppThemeSeed(colors);
}

TEST(AppThemePalette, RandomCustomSeedsKeepTheirContrastTargets)
{
    // The fixed start value makes "seed 3" in a failure message mean the same nine colours on each
    // run. Twelve seeds with two brightnesses and three contrasts give 72 themes.
    QRandomGenerator random(20261215);
    for (int i = 0; i < 12; ++i) {
        const AppThemeSeed seed = randomSeed(random);
        for (Brightness b : brightnesses) {
            for (AppThemeContrast c : contrasts) {
                const std::string label = "seed " + std::to_string(i) + " " + nameOf(b) + " " + nameOf(c);
                // The custom seed has to reach scheme, surfaces and status alike. Leaving it out
                // of one call would mix seeded colours with those of the preset.
                const ColorScheme s = AppThemePalette::scheme(b, AppThemePreset::quorl, c, seed);
                const AppThemeSurfaces layers = AppThemePalette::surfaces(s, AppThemePreset::quorl, seed, c);
                const StatusColors status = AppThemePalette::status(s, c, seed, AppThemePreset::quorl);
                expectTargets(s, layers, status, c, label);

                // Every surface layer keeps 7:1 with plain text, or the surface was pushed all the way.
                const ThemeColor text = b == Brightness::light ? black : white;
                // The last entry lays the overlay on a row that already carries it, which is the
                // focused row the tokens report and the strongest tint in the list.
                const std::vector<ThemeColor> ladder = {
                    s[R::surface], s[R::surfaceContainerLow], s[R::surfaceContainer], s[R::surfaceContainerHigh],
                    s[R::surfaceContainerHighest], layers.headerBar, layers.card, layers.raisedCard, layers.inset,
                    layers.rowHover, layers.selectedRow, composite(layers.focusOverlay, layers.selectedRow)};
                // Arbitrary colours can make 7:1 unreachable for some layer. That is accepted only
                // once the surface itself has arrived at white in light or black in dark.
                const double y = luminance(s[R::surface]);
                const bool lastTrial = b == Brightness::light ? y >= 0.999 : y <= 0.001;
                bool readable = true;
                for (const ThemeColor &layer : ladder)
                    readable = readable && contrastRatio(text, layer) >= 7.0;
                EXPECT_TRUE(readable || lastTrial) << label;
                // A seeded theme fills in the secondary text colour, unlike the standard layers,
                // and it must be the adjusted role of the scheme and not a raw seed colour.
                EXPECT_EQ(layers.secondaryText, s[R::onSurfaceVariant]);
            }
        }
    }
}

TEST(AppThemePalette, SeededLadderFollowsTheSurface)
{
    // A white light surface: the card and the bright surface are the surface itself, and each
    // layer lies on the line from white to the ink.
    const AppThemeSeed light = *seedOf(AppThemePreset::gitHub, Brightness::light);
    // The expectations below measure distances from white, so they mean nothing for another
    // surface. The assertion ends the test there if the preset's seed changes.
    ASSERT_EQ(light[PaletteColorRole::surface], white);
    const ColorScheme s = AppThemePalette::scheme(Brightness::light, AppThemePreset::gitHub);
    const AppThemeSurfaces layers = AppThemePalette::surfaces(s, AppThemePreset::gitHub);
    EXPECT_EQ(layers.card, white);
    EXPECT_EQ(s[R::surfaceBright], white);
    EXPECT_EQ(s[R::surfaceContainerLowest], white);
    // CIE lightness computed from luminance, 0 for black and 100 for white. Dark values use the
    // linear branch, and both branches give 8 at the limit 216/24389, so the curve has no jump.
    const auto lightnessOf = [](const ThemeColor &c) {
        const double y = luminance(c);
        return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
    };
    const ThemeColor ink = light[PaletteColorRole::ink];
    // Each seeded layer is paired with the standard light layer whose distance from white it
    // should imitate.
    for (const auto &[layer, reference] : {std::pair{layers.inset, hex(0xF5F6F8)}, std::pair{layers.headerBar, hex(0xEEF0F3)},
                                           std::pair{layers.rowHover, hex(0xE7E9EC)}}) {
        // The distance is the drop in lightness from white to the reference: about 3.1 for #F5F6F8
        // and about 7.7 for #E7E9EC.
        const double distance = 100.0 - lightnessOf(reference);
        int first = 0;
        // Walks from white towards the ink in steps of half a percent and keeps the first step
        // that is at least as far from white as the reference. A nonzero result ends the loop.
        for (int i = 1; i <= 200 && !first; ++i) {
            if (100.0 - lightnessOf(lerp(white, ink, i / 200.0)) >= distance)
                first = i;
        }
        EXPECT_EQ(layer, byteColor(lerp(white, ink, first / 200.0))) << text(reference);
        // Zero would mean that no step reached the distance, and one that the very first did.
        // Either way the search would have shown nothing.
        EXPECT_GT(first, 1);
    }
    EXPECT_TRUE(layers.border);
    // Black text reads over the accent's full 8% tint on every layer, so the tint is kept whole.
    EXPECT_EQ(layers.focusOverlay, light[PaletteColorRole::accent].withAlpha(0.08));
    EXPECT_EQ(layers.selectedRow, composite(layers.focusOverlay, white));

    // In dark the low reference is the base itself.
    for (AppThemePreset preset : {AppThemePreset::dracula, AppThemePreset::nord, AppThemePreset::gitHub}) {
        const ColorScheme dark = AppThemePalette::scheme(Brightness::dark, preset, AppThemeContrast::high);
        const ThemeColor surface = (*seedOf(preset, Brightness::dark))[PaletteColorRole::surface];
        EXPECT_EQ(dark[R::surfaceContainerLow], surface) << idOf(preset).toStdString();
        EXPECT_EQ(dark[R::surfaceContainerLowest], surface) << idOf(preset).toStdString();
        // The border layer belongs to seeded light themes; in dark it stays empty although the
        // preset has a seed.
        EXPECT_FALSE(AppThemePalette::surfaces(dark, preset).border);
    }
}

TEST(AppThemePalette, SurfacesNeverChangeWithContrast)
{
    // The standard preset has no seed and takes its fixed values, while the other two add named
    // palettes. Text and outline roles are left out because contrast is allowed to move them.
    for (AppThemePreset preset : {AppThemePreset::quorl, AppThemePreset::solarized, AppThemePreset::ayu}) {
        for (Brightness b : brightnesses) {
            const ColorScheme standard = AppThemePalette::scheme(b, preset);
            const ColorScheme high = AppThemePalette::scheme(b, preset, AppThemeContrast::high);
            for (R role : {R::surface, R::surfaceDim, R::surfaceBright, R::surfaceContainerLowest, R::surfaceContainerLow,
                           R::surfaceContainer, R::surfaceContainerHigh, R::surfaceContainerHighest, R::inverseSurface})
                EXPECT_EQ(standard[role], high[role]) << idOf(preset).toStdString() << " " << hct::roleName(role);
        }
    }
}

TEST(AppThemePalette, PresetWithoutASideShowsTheStandardSchemeWithItsAccent)
{
    // Dracula has only a dark seed: shown light it is the standard light scheme with its accent,
    // made readable over the light surfaces with its hue kept.
    const ColorScheme standard = AppThemePalette::scheme(Brightness::light, AppThemePreset::quorl);
    const ColorScheme dracula = AppThemePalette::scheme(Brightness::light, AppThemePreset::dracula);
    const ThemeColor accent = hex(0xFF79C6);
    for (R role : {R::surface, R::onSurface, R::outline, R::surfaceContainerLow, R::secondary})
        EXPECT_EQ(dracula[role], standard[role]) << hct::roleName(role);
    // The raw accent has only about 2.4:1 on white, so it cannot serve as the light primary
    // unchanged.
    EXPECT_NE(dracula[R::primary], accent);
    EXPECT_GE(contrastRatio(dracula[R::primary], white), 4.5);
    EXPECT_NEAR(OkLch::fromColor(dracula[R::primary]).hue, OkLch::fromColor(accent).hue, 0.02);
    // The container is tinted with the raw accent at 14%, not with the darkened primary, so it
    // keeps the preset's own colour.
    EXPECT_EQ(dracula[R::primaryContainer], composite(accent.withAlpha(0.14), white));
    // The label colour on primary is whichever of white and black contrasts more with it, and a
    // tie goes to white.
    EXPECT_EQ(dracula[R::onPrimary], AppThemePalette::contrast(white, dracula[R::primary]) >=
                                             AppThemePalette::contrast(black, dracula[R::primary]) ? white : black);
    // The inverse primary comes from a scheme generated from the raw accent, so it does not follow
    // the darkening of primary either.
    EXPECT_EQ(dracula[R::inversePrimary], generatedScheme(accent, Brightness::light)[R::inversePrimary]);

    // At high contrast it keeps the standard neutrals, text and outlines and its own accent family.
    const ColorScheme standardHigh = AppThemePalette::scheme(Brightness::light, AppThemePreset::quorl, AppThemeContrast::high);
    // The opposite case: this preset is shown dark and must borrow the standard dark neutrals in
    // the same way.
    const ColorScheme tessanDark = AppThemePalette::scheme(Brightness::dark, AppThemePreset::tessan, AppThemeContrast::high);
    const ColorScheme standardDarkHigh = AppThemePalette::scheme(Brightness::dark, AppThemePreset::quorl, AppThemeContrast::high);
    const ColorScheme draculaHigh = AppThemePalette::scheme(Brightness::light, AppThemePreset::dracula, AppThemeContrast::high);
    for (R role : {R::onSurface, R::onSurfaceVariant, R::outline, R::outlineVariant, R::surface, R::secondary}) {
        EXPECT_EQ(draculaHigh[role], standardHigh[role]) << hct::roleName(role);
        EXPECT_EQ(tessanDark[role], standardDarkHigh[role]) << hct::roleName(role);
    }
    // Without this the loop above would also pass if the preset were ignored altogether.
    EXPECT_NE(draculaHigh[R::primary], standardHigh[R::primary]);
    EXPECT_NE(tessanDark[R::primary], standardDarkHigh[R::primary]);
}

TEST(AppThemePalette, SemanticColoursStayTheirOwnWhenReadable)
{
    // GitHub light's success #116329 already reads at 4.5:1 everywhere; Velmora light's bright
    // green does not and is darkened with its hue kept.
    const ColorScheme github = AppThemePalette::scheme(Brightness::light, AppThemePreset::gitHub);
    const StatusColors githubStatus = AppThemePalette::status(github, AppThemeContrast::standard, std::nullopt, AppThemePreset::gitHub);
    EXPECT_EQ(githubStatus.success, hex(0x116329));
    // The line tint starts from #1A7F37 and not from the success text colour. It is laid over the
    // surface at 16% and then rounded to 8 bits.
    EXPECT_EQ(githubStatus.addedLine, byteColor(composite(hex(0x1A7F37).withAlpha(0.16), github[R::surface])));

    const ColorScheme velmora = AppThemePalette::scheme(Brightness::light, AppThemePreset::velmora);
    const StatusColors velmoraStatus = AppThemePalette::status(velmora, AppThemeContrast::standard, std::nullopt, AppThemePreset::velmora);
    // Even on white #00C853 reaches only about 2.2:1, far below the 4.5:1 needed, so it has to
    // change.
    EXPECT_NE(velmoraStatus.success, hex(0x00C853));
    EXPECT_LT(luminance(velmoraStatus.success), luminance(hex(0x00C853)));
    EXPECT_NEAR(OkLch::fromColor(velmoraStatus.success).hue, OkLch::fromColor(hex(0x00C853)).hue, 0.02);

    // The error role is the seed's error made readable; its container is the error's 12% tint.
    EXPECT_EQ(velmora[R::errorContainer], composite(hex(0xFF5F38).withAlpha(0.12), velmora[R::surface]));
    EXPECT_EQ(velmora[R::onErrorContainer], velmora[R::error]);
    // Without a seed the fallback error colour is used.
    const ColorScheme standard = AppThemePalette::scheme(Brightness::light, AppThemePreset::quorl);
    EXPECT_EQ(standard[R::errorContainer], composite(hex(0xEF4444).withAlpha(0.12), white));
}

TEST(AppThemePalette, StatusUsesFallbacksWithoutASeed)
{
    for (Brightness b : brightnesses) {
        const ColorScheme s = AppThemePalette::scheme(b, AppThemePreset::quorl);
        const StatusColors status = AppThemePalette::status(s, AppThemeContrast::standard, std::nullopt, AppThemePreset::quorl);
        // For example, #1A7F37 at 16% over the white light surface gives channels 218.36, 234.52
        // and 223, which round to #DAEBDF.
        const ThemeColor added = b == Brightness::light ? hex(0x1A7F37) : hex(0x3FB950);
        const ThemeColor removed = b == Brightness::light ? hex(0xEF4444) : hex(0xFF6F74);
        EXPECT_EQ(status.addedLine, byteColor(composite(added.withAlpha(0.16), s[R::surface])));
        EXPECT_EQ(status.removedLine, byteColor(composite(removed.withAlpha(0.16), s[R::surface])));
    }
}

TEST(AppThemePalette, RoleHelpers)
{
    for (Brightness b : brightnesses) {
        const bool light = b == Brightness::light;
        const ColorScheme s = AppThemePalette::scheme(b, AppThemePreset::nord);
        EXPECT_EQ(AppThemePalette::control(s), light ? s[R::surfaceContainerLowest] : s[R::surfaceContainerHigh]);
        EXPECT_EQ(AppThemePalette::chrome(s), light ? s[R::surfaceContainerLow] : s[R::surfaceContainer]);
        EXPECT_EQ(AppThemePalette::frame(s), light ? s[R::surfaceContainer] : s[R::surfaceContainerLowest]);
        // Hover and pressed are translucent forms of the text colour, stronger in dark. Focus uses
        // the primary at one strength for both brightnesses.
        EXPECT_EQ(AppThemePalette::hover(s), s[R::onSurface].withAlpha(light ? 0.045 : 0.07));
        EXPECT_EQ(AppThemePalette::pressed(s), s[R::onSurface].withAlpha(light ? 0.08 : 0.12));
        EXPECT_EQ(AppThemePalette::focus(s), s[R::primary].withAlpha(0.16));
    }
    const ColorScheme s = AppThemePalette::scheme(Brightness::dark, AppThemePreset::quorl);
    // The thumb starts at 0.4. The second flag alone raises it to 0.55, and both flags together to
    // 0.7.
    struct Case { ScrollThumbStates states; double alpha; };
    for (const Case &c : {Case{{true, true}, 0.7}, Case{{false, true}, 0.55}, Case{{false, false}, 0.4}})
        EXPECT_EQ(AppThemePalette::scrollThumb(s, c.states), s[R::onSurfaceVariant].withAlpha(c.alpha));
}

TEST(AppThemePalette, PreviewAndStartingSeed)
{
    // A preset with a seed shows its own accent and surface.
    const PalettePreview nord = AppThemePalette::preview(AppThemePreset::nord, Brightness::dark);
    EXPECT_EQ(nord.accent, hex(0x88C0D0));
    EXPECT_EQ(nord.surface, hex(0x2E3440));
    EXPECT_NE(nord.chrome, nord.surface);
    // Without one: the preset's accent, else the standard seed colour, over the reference layers.
    EXPECT_EQ(AppThemePalette::preview(AppThemePreset::nord, Brightness::light),
              (PalettePreview{hex(0x88C0D0), hex(0xE4E7EC), hex(0xFFFFFF)}));
    EXPECT_EQ(AppThemePalette::preview(AppThemePreset::quorl, Brightness::dark),
              (PalettePreview{hex(0x60A5FA), hex(0x080A0E), hex(0x0F1116)}));

    EXPECT_EQ(AppThemePalette::startingSeed(AppThemePreset::one, Brightness::light), *seedOf(AppThemePreset::one, Brightness::light));
    // Without a seed of its own, the preset's starting seed is read back from the finished scheme,
    // so its accent is the adjusted primary. Warning and info are fallback colours.
    const AppThemeSeed fromStandard = AppThemePalette::startingSeed(AppThemePreset::quorl, Brightness::light);
    const ColorScheme standard = AppThemePalette::scheme(Brightness::light, AppThemePreset::quorl);
    EXPECT_EQ(fromStandard[PaletteColorRole::surface], standard[R::surface]);
    EXPECT_EQ(fromStandard[PaletteColorRole::ink], standard[R::onSurface]);
    EXPECT_EQ(fromStandard[PaletteColorRole::accent], standard[R::primary]);
    EXPECT_EQ(fromStandard[PaletteColorRole::warning], hex(0xFB923C));
    EXPECT_EQ(fromStandard[PaletteColorRole::info], hex(0x25699B));
}

TEST(AppThemePalette, EqualCustomSeedsGiveEqualThemes)
{
    // Value-equal seeds share one readable form; more distinct seeds than the cache holds still
    // give the same answers when asked again.
    QRandomGenerator random(7);
    std::vector<AppThemeSeed> seeds;
    for (int i = 0; i < 34; ++i)
        seeds.push_back(randomSeed(random));
    // The answer for the first seed is stored before the other seeds are requested, to be compared
    // after the cache has been overrun.
    const ColorScheme first = AppThemePalette::scheme(Brightness::dark, AppThemePreset::quorl, AppThemeContrast::standard, seeds[0]);
    // The returned schemes are dropped on purpose. The loop is there to send 33 further seeds
    // through the cache after the first one.
    for (const AppThemeSeed &seed : seeds)
        AppThemePalette::scheme(Brightness::dark, AppThemePreset::quorl, AppThemeContrast::standard, seed);
    // Replacing a colour with itself yields a separate seed object of equal value, so the
    // comparison depends on the contents and not on identity.
    const AppThemeSeed copy = seeds[0].with(PaletteColorRole::info, seeds[0][PaletteColorRole::info]);
    EXPECT_EQ(AppThemePalette::scheme(Brightness::dark, AppThemePreset::quorl, AppThemeContrast::standard, copy), first);
}

TEST(OkLch, LightnessMovesKeepHueAndStayInGamut)
{
    struct Case { double lightness; ThemeColor expected; };
    const OkLch vivid = OkLch::fromColor(hex(0xFF00FF));
    // Lightness at or beyond either end gives exact white or black whatever the hue and chroma,
    // and the second argument becomes the alpha.
    for (const Case &c : {Case{1.0, white}, Case{1.5, white}, Case{0.0, black}, Case{-0.2, black}})
        EXPECT_EQ(vivid.withLightness(c.lightness, 0.5), c.expected.withAlpha(0.5));

    // Keeping the same lightness must return the same colour. The grey belongs here because its
    // chroma is almost zero, which leaves its hue without meaning.
    for (quint32 rgb : {0x2563EBu, 0x17653Du, 0xFFD08Au, 0x808080u}) {
        const ThemeColor colour = hex(rgb);
        const OkLch lch = OkLch::fromColor(colour);
        const ThemeColor back = lch.withLightness(lch.lightness, 1);
        EXPECT_NEAR(back.r, colour.r, 1e-6);
        EXPECT_NEAR(back.g, colour.g, 1e-6);
        EXPECT_NEAR(back.b, colour.b, 1e-6);
    }
    // Saturated magenta at a high lightness leaves sRGB: the chroma gives way, the hue stays.
    const ThemeColor pale = vivid.withLightness(0.9, 1);
    const OkLch paleLch = OkLch::fromColor(pale);
    EXPECT_LT(paleLch.chroma, vivid.chroma);
    EXPECT_NEAR(paleLch.hue, vivid.hue, 1e-3);
    EXPECT_NEAR(paleLch.lightness, 0.9, 1e-3);
    // The bounds have no tolerance: a channel even slightly outside 0 to 1 fails.
    for (double channel : {pale.r, pale.g, pale.b}) {
        EXPECT_GE(channel, 0.0);
        EXPECT_LE(channel, 1.0);
    }
}

TEST(ThemeColor, CompositingRoundingAndContrast)
{
    EXPECT_EQ(composite(transparent, hex(0x123456)), hex(0x123456));
    // The first argument lies on top, and ThemeColor lists alpha first. Half white over opaque
    // black gives channels of 0.5 with full alpha.
    EXPECT_EQ(composite(white.withAlpha(0.5), black), (ThemeColor{1, 0.5, 0.5, 0.5}));
    const ThemeColor under = composite(white.withAlpha(0.5), black.withAlpha(0.5));
    // Half over half covers 0.5 + 0.5 * 0.5 = 0.75. The colour is divided by that alpha, so the
    // result is 0.5 / 0.75 and not premultiplied.
    EXPECT_DOUBLE_EQ(under.a, 0.75);
    EXPECT_DOUBLE_EQ(under.r, 0.5 / 0.75);
    // Half a level rounds away from zero.
    EXPECT_EQ(byteColor(ThemeColor{1, 0.5 / 255.0, 1.5 / 255.0, 2.4 / 255.0}), (ThemeColor{1, 1 / 255.0, 2 / 255.0, 2 / 255.0}));
    EXPECT_DOUBLE_EQ(contrastRatio(white, black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(hex(0x777777), hex(0x777777)), 1.0);
    // A position beyond 1 ends at the second colour and does not extrapolate past it.
    EXPECT_EQ(lerp(black, white, 2.0), white);
}

TEST(AppThemeTokens, ReadThroughTheThemeExtensions)
{
    for (Brightness b : brightnesses) {
        const bool light = b == Brightness::light;
        const ColorScheme s = AppThemePalette::scheme(b, AppThemePreset::quorl);
        // Both extensions are empty, so the tokens have nothing but the scheme to work from.
        const AppTheme bare{s, std::nullopt, std::nullopt};
        const AppThemeTokens tokens(bare);
        // Without extensions: the fixed status colours and the standard layers at standard contrast.
        EXPECT_EQ(StatusColors::ofTheme(bare), StatusColors::fixed(b));
        EXPECT_EQ(tokens.contrast(), AppThemeContrast::standard);
        EXPECT_EQ(tokens.insetColor(), light ? hex(0xF5F6F8) : hex(0x16191F));
        // The focused row is the overlay applied twice over the surface.
        const ThemeColor overlay = s[R::primary].withAlpha(light ? 0.08 : 0.10);
        EXPECT_EQ(tokens.focusedRowColor(), composite(overlay, composite(overlay, s[R::surface])));
        EXPECT_EQ(tokens.subtleBorderColor(), light ? hex(0xE4E7EC) : s[R::outlineVariant].withAlpha(0.55));
        EXPECT_EQ(tokens.fieldBorderColor(), s[R::outlineVariant]);
        EXPECT_EQ(tokens.popupColor(), tokens.controlColor());
        EXPECT_EQ(tokens.panelColor(), s[R::surface]);
        EXPECT_EQ(tokens.focusHaloColor(), s[R::primary].withAlpha(light ? 0.25 : 0.35));
        EXPECT_EQ(tokens.cardDecoration(), (BoxDecoration{tokens.cardColor(), 16, {tokens.subtleBorderColor(), 1}, std::nullopt}));
        EXPECT_EQ(tokens.popupDecoration().shadow, (BoxShadow{black.withAlpha(light ? 0.08 : 0.40), 0, 4, 8, 0}));

        // At high contrast the borders take full strength.
        const ColorScheme high = AppThemePalette::scheme(b, AppThemePreset::quorl, AppThemeContrast::high);
        // The surfaces must be built with high contrast too, as the tokens read the contrast level
        // from that extension. The scheme's colours do not tell it.
        const AppTheme built{high, AppThemePalette::surfaces(high, AppThemePreset::quorl, std::nullopt, AppThemeContrast::high),
                             AppThemePalette::status(high, AppThemeContrast::high, std::nullopt, AppThemePreset::quorl)};
        const AppThemeTokens strong(built);
        // Each border moves up one role: the field border from outlineVariant to outline, the
        // subtle border to a full outlineVariant.
        EXPECT_EQ(strong.fieldBorderColor(), high[R::outline]);
        EXPECT_EQ(strong.subtleBorderColor(), high[R::outlineVariant]);
        EXPECT_EQ(StatusColors::ofTheme(built), *built.status);
    }
    // A seeded light palette's border layer is its subtle border at standard contrast.
    const ColorScheme s = AppThemePalette::scheme(Brightness::light, AppThemePreset::solarized);
    const AppTheme seeded{s, AppThemePalette::surfaces(s, AppThemePreset::solarized), std::nullopt};
    // The seeded border replaces the fixed #E4E7EC that a bare light theme would use.
    EXPECT_EQ(AppThemeTokens(seeded).subtleBorderColor(), *seeded.surfaces->border);
}

TEST(ThemeExtensions, FixedStatusColours)
{
    // One brightness with its fixed status colours. The added and removed values are finished
    // opaque line colours, not sources for a tint.
    struct Row { Brightness b; quint32 success, warning, error, info, added, removed; std::array<quint32, 5> series; };
    const Row rows[] = {
        {Brightness::light, 0x17653D, 0x8C5700, 0xA52038, 0x1F7FA3, 0xE5F5EB, 0xFFEBEE,
         {0x3D5FD9, 0x0F8A6C, 0xB26200, 0xA446AD, 0x1F7FA3}},
        {Brightness::dark, 0x80D4A7, 0xFFD08A, 0xFFA0AB, 0x6EC6E4, 0x19372B, 0x44252E,
         {0x8BA6FF, 0x58CDB0, 0xE2A45E, 0xD391D9, 0x6EC6E4}},
    };
    for (const Row &row : rows) {
        const StatusColors fixed = StatusColors::fixed(row.b);
        EXPECT_EQ(fixed.success, hex(row.success));
        EXPECT_EQ(fixed.warning, hex(row.warning));
        EXPECT_EQ(fixed.error, hex(row.error));
        EXPECT_EQ(fixed.info, hex(row.info));
        EXPECT_EQ(fixed.addedLine, hex(row.added));
        EXPECT_EQ(fixed.removedLine, hex(row.removed));
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(fixed.series[i], hex(row.series[i])) << nameOf(row.b) << " series " << i;
    }
}

TEST(ThemeExtensions, Interpolation)
{
    const ColorScheme s = AppThemePalette::scheme(Brightness::light, AppThemePreset::catppuccin);
    const AppThemeSurfaces seeded = AppThemePalette::surfaces(s, AppThemePreset::catppuccin, std::nullopt, AppThemeContrast::high);
    const AppThemeSurfaces standard = AppThemePalette::surfaces(AppThemePalette::scheme(Brightness::light, AppThemePreset::quorl));
    // The checks on dropping this value mean something only if it was present at the start.
    ASSERT_TRUE(seeded.secondaryText);
    // With no other side to move to, the layers come back unchanged at any position.
    EXPECT_EQ(seeded.lerp(std::nullopt, 0.7), seeded);
    // Optional fields and the contrast level cannot be blended, so they switch over. At 0.25 they
    // still come from the start, and from 0.5 on they come from the target, even when that means
    // becoming empty.
    const AppThemeSurfaces early = seeded.lerp(standard, 0.25);
    const AppThemeSurfaces late = seeded.lerp(standard, 0.5);
    EXPECT_EQ(early.secondaryText, seeded.secondaryText);
    EXPECT_EQ(early.contrast, AppThemeContrast::high);
    EXPECT_FALSE(late.secondaryText);
    EXPECT_FALSE(late.border);
    EXPECT_EQ(late.contrast, AppThemeContrast::standard);
    // The colours do blend, channel by channel, independently of the switch at the half.
    EXPECT_EQ(late.card, lerp(seeded.card, standard.card, 0.5));
    EXPECT_EQ(seeded.copyWith(AppThemeContrast::medium, std::nullopt).inset, seeded.inset);
    // An empty argument clears the secondary text; it does not mean "keep the old value".
    EXPECT_FALSE(seeded.copyWith(AppThemeContrast::medium, std::nullopt).secondaryText);

    const StatusColors light = StatusColors::fixed(Brightness::light);
    const StatusColors dark = StatusColors::fixed(Brightness::dark);
    // Both ends must be exact, so a finished transition leaves no rounding residue.
    EXPECT_EQ(light.lerp(dark, 0), light);
    EXPECT_EQ(light.lerp(dark, 1), dark);
    EXPECT_EQ(light.lerp(dark, 0.5).series[3], lerp(light.series[3], dark.series[3], 0.5));
    EXPECT_EQ(light.lerp(std::nullopt, 0.5), light);
}

}  // namespace
