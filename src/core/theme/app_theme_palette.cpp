/*
 * Derives all colours of the app from a brightness, a preset or custom seed, and a contrast level.
 * A seed's surface is spread into a ladder of layers by copying the lightness distances of the
 * standard palette; text, accent and outline colours are then moved until they reach a contrast
 * ratio over the layers they lie on. Without a seed, a fixed table laid over a generated scheme
 * takes the ladder's place. The order matters throughout: surfaces come first, then ink and
 * primary, then colours checked against blends of those, and the error roles last. Custom seeds
 * are first adjusted and kept in a small cache shared by all calls.
 */
#include "core/theme/app_theme_palette.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

namespace quorl {

namespace {

using R = SchemeRole;
using Colors = std::vector<ThemeColor>;

constexpr ThemeColor hex(quint32 rgb) { return ThemeColor::rgb(rgb); }

bool isLight(Brightness brightness) { return brightness == Brightness::light; }

// ---- Reference colours of the standard palette ----

struct Reference {
    // For a seeded palette these are not drawn: ladderLayer takes only their lightness distance
    // from base. Without a seed, surfaces hands several of them out as they are.
    ThemeColor base, low, mid, high, highest, header, card, raised, inset, hover;
};

const Reference &referenceOf(Brightness brightness)
{
    static const Reference light{hex(0xFFFFFF), hex(0xE4E7EC), hex(0xF8F9FB), hex(0xF8FAFC), hex(0xF1F5F9),
                                 hex(0xEEF0F3), hex(0xFFFFFF), hex(0xF8FAFC), hex(0xF5F6F8), hex(0xE7E9EC)};
    static const Reference dark{hex(0x0F1116), hex(0x0F1116), hex(0x080A0E), hex(0x1C1F25), hex(0x23262D),
                                hex(0x1C1F25), hex(0x15181E), hex(0x23262D), hex(0x16191F), hex(0x23262D)};
    return isLight(brightness) ? light : dark;
}

constexpr ThemeColor lightBorderReference = hex(0xE4E7EC);

// Semantic colours for palettes without a seed; semanticRole still moves them to a readable
// contrast.
struct Fallback {
    ThemeColor added, removed, error, success, warning, info;
};

const Fallback &fallbackOf(Brightness brightness)
{
    static const Fallback light{hex(0x1A7F37), hex(0xEF4444), hex(0xEF4444), hex(0x1A7F37), hex(0xFB923C), hex(0x25699B)};
    static const Fallback dark{hex(0x3FB950), hex(0xFF6F74), hex(0xFF6F74), hex(0x3FB950), hex(0xEFBB55), hex(0x7EB2E6)};
    return isLight(brightness) ? light : dark;
}

// These equal the primary row of standardOverrides. preview shows this colour while the scheme
// starts from that row, so change both together.
ThemeColor standardSeedColor(Brightness brightness) { return isLight(brightness) ? hex(0x2563EB) : hex(0x60A5FA); }

// Starting colours only: status moves each one until it has 3:1 over the layers it is drawn on.
const std::array<ThemeColor, 5> &seriesOf(Brightness brightness)
{
    static const std::array<ThemeColor, 5> light = {hex(0x3D5FD9), hex(0x0F8A6C), hex(0xB26200), hex(0xA446AD), hex(0x1F7FA3)};
    static const std::array<ThemeColor, 5> dark = {hex(0x8BA6FF), hex(0x58CDB0), hex(0xE2A45E), hex(0xD391D9), hex(0x6EC6E4)};
    return isLight(brightness) ? light : dark;
}

// ---- Contrast, lightness and on-colours ----

double cieLightness(const ThemeColor &c)
{
    // CIE L* from relative luminance: 0 for black, 100 for white. The cube root applies above
    // 216/24389, and both branches give 8 at that point, so the curve has no jump.
    const double y = luminance(c);
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * (24389.0 / 27.0);
}

// A distance without direction; callers that need to know which side is darker decide that
// separately.
double lightnessStep(const ThemeColor &a, const ThemeColor &b) { return std::abs(cieLightness(a) - cieLightness(b)); }

// Whichever of white and black contrasts more; a tie goes to white.
ThemeColor onColor(const ThemeColor &c) { return contrastRatio(white, c) >= contrastRatio(black, c) ? white : black; }

bool meets(const ThemeColor &c, const Colors &backgrounds, double target)
{
    // An empty list of backgrounds counts as met.
    return std::all_of(backgrounds.begin(), backgrounds.end(),
                       [&](const ThemeColor &bg) { return contrastRatio(c, bg) >= target; });
}

struct Search {
    // Moves only the OKLCH lightness, so an accent stays recognisable; otherwise the colour is
    // blended towards black or white.
    bool keepHue = false;
    // Rounds each candidate before it is measured, so that the colour tested is the very one
    // returned.
    bool snapToBytes = false;
};

// The nearest colour with the target contrast over every background: darker in light, lighter in
// dark, in 64 steps; the last step when none reaches it.
ThemeColor readableColor(const ThemeColor &color, const Colors &backgrounds, Brightness brightness, double target,
                         Search search = {})
{
    const auto snap = [&](const ThemeColor &c) { return search.snapToBytes ? byteColor(c) : c; };
    ThemeColor candidate = snap(color);
    // A colour that already passes is returned without any move, apart from the rounding when
    // asked for.
    if (meets(candidate, backgrounds, target))
        return candidate;
    const bool light = isLight(brightness);
    std::optional<OkLch> lch;
    if (search.keepHue)
        lch = OkLch::fromColor(color);
    const double end = light ? 0.0 : 1.0;
    for (int i = 1; i <= 64; ++i) {
        // Each step starts again from the original colour, so rounding does not add up. In light,
        // a lightness of 0.5 is 0.375 at step 16: 0.5 + (0 - 0.5) * 0.25.
        const double t = i / 64.0;
        if (lch)
            candidate = lch->withLightness(lch->lightness + (end - lch->lightness) * t, color.a);
        else
            candidate = lerp(color, light ? black : white, t);
        candidate = snap(candidate);
        if (meets(candidate, backgrounds, target))
            return candidate;
    }
    // By now the candidate is practically black in light or white in dark. The target may still be
    // missed, so a caller that needs it must see to it that the backgrounds allow it, as
    // readableSeed does.
    return candidate;
}

// The strongest tint, in 64ths of the overlay's alpha, over which text keeps 7:1 on every
// background.
ThemeColor readableOverlay(const ThemeColor &overlay, const Colors &backgrounds, const ThemeColor &text)
{
    // Counts down so that the first hit is the strongest: an overlay of alpha 0.08 is tried at
    // 0.08 first and at 0.04 when n is 32.
    for (int n = 64; n >= 0; --n) {
        const ThemeColor c = overlay.withAlpha(overlay.a * (n / 64.0));
        const bool readable = std::all_of(backgrounds.begin(), backgrounds.end(), [&](const ThemeColor &bg) {
            return contrastRatio(text, composite(c, bg)) >= 7.0;
        });
        if (readable)
            return c;
    }
    // Reached when the text misses 7:1 even on the bare backgrounds, where no tint could help.
    return overlay.withAlpha(0);
}

// ---- The surface ladder ----

ThemeColor ladderStep(const AppThemeSeed &seed, Brightness brightness, bool darker, double distance)
{
    // Walks from the surface towards a target colour in steps of 1/200 and stops at the first one
    // whose lightness differs from the surface by at least distance.
    const ThemeColor &surface = seed[PaletteColorRole::surface];
    if (distance <= 0)
        return surface;
    const ThemeColor &ink = seed[PaletteColorRole::ink];
    // Light darkens towards the ink and lightens towards white; dark darkens towards black and
    // lightens towards the ink. The ink therefore tints the layers, and changing it changes them
    // too.
    const ThemeColor target = isLight(brightness) ? (darker ? ink : white) : (darker ? black : ink);
    const double l0 = cieLightness(surface);
    ThemeColor c = target;
    for (int i = 1; i <= 200; ++i) {
        c = lerp(surface, target, i / 200.0);
        // When the target itself lies closer than distance, the walk ends on the target and the
        // layer is simply less distinct.
        if (std::abs(cieLightness(c) - l0) >= distance)
            break;
    }
    return byteColor(c);
}

// Distances for the dark ladder, where the three raised references each move up one rung: 0x15181E
// gets the distance of 0x1C1F25, that one gets the distance of 0x23262D, and the top one goes on
// by the same gap. In lightness that is about 6.6, 10.1 and 13.5. Other references keep their own
// distance.
double darkPresetStep(const ThemeColor &reference)
{
    static const ThemeColor base = hex(0x0F1116);
    static const double d1 = lightnessStep(hex(0x1C1F25), base);
    static const double d2 = lightnessStep(hex(0x23262D), base);
    if (reference == hex(0x15181E))
        return d1;
    if (reference == hex(0x1C1F25))
        return d2;
    // There is no higher reference to borrow from, so the last gap, d2 - d1, is added once more.
    if (reference == hex(0x23262D))
        return d2 + (d2 - d1);
    return lightnessStep(reference, base);
}

// Gives the seed's counterpart of a standard colour: as far from the seed's surface as the
// reference is from the standard base, and on the same side of it.
ThemeColor ladderLayer(const ThemeColor &reference, const AppThemeSeed &seed, Brightness brightness)
{
    const ThemeColor &base = referenceOf(brightness).base;
    // A reference equal to the base is the surface itself, as with low in dark or 0xFFFFFF in
    // light.
    if (reference == base)
        return seed[PaletteColorRole::surface];
    const double distance = isLight(brightness) ? lightnessStep(reference, white) : darkPresetStep(reference);
    // Direction comes from the references, not from the seed. In dark, 0x080A0E is darker than the
    // base and walks to black, while 0x1C1F25 is lighter and walks to the ink.
    const bool darker = luminance(reference) < luminance(base);
    return ladderStep(seed, brightness, darker, distance);
}

ThemeColor lightPresetCard(const AppThemeSeed &seed, bool raised)
{
    // How far the surface already is from white, as a share of the distance of 0xF5F6F8: 0 for a
    // white surface, 1 for one at least that dark.
    const double x = std::min(1.0, lightnessStep(seed[PaletteColorRole::surface], white) / lightnessStep(hex(0xF5F6F8), white));
    const double a = raised ? lightnessStep(hex(0xF8FAFC), white) : 0.0;
    const double s = raised ? lightnessStep(hex(0xE7E9EC), white) : lightnessStep(hex(0xEEF0F3), white);
    // Slides from a to s as the surface darkens. On white, x is 0: the plain card is the surface
    // itself and the raised one takes the small step of 0xF8FAFC. At x = 1 they take the full
    // steps of 0xEEF0F3 and 0xE7E9EC.
    return ladderStep(seed, Brightness::light, true, a + (s - a) * x);
}

// ---- Surface layers ----

ThemeColor checkedOverlay(const ColorScheme &scheme)
{
    return scheme[R::primary].withAlpha(scheme.isDark() ? 0.10 : 0.08);
}

// The opaque layers come first, then the selected row, then the focus overlay, which is checked
// over all of them. secondaryText and contrast are left for surfaces to fill in.
AppThemeSurfaces presetSurfaces(Brightness brightness, const AppThemeSeed &seed)
{
    const Reference &ref = referenceOf(brightness);
    const bool light = isLight(brightness);
    const ThemeColor &surface = seed[PaletteColorRole::surface];
    AppThemeSurfaces out;
    out.inset = ladderLayer(ref.inset, seed, brightness);
    out.rowHover = ladderLayer(ref.hover, seed, brightness);
    out.headerBar = ladderLayer(ref.header, seed, brightness);
    out.card = light ? lightPresetCard(seed, false) : ladderLayer(hex(0x15181E), seed, brightness);
    out.raisedCard = light ? lightPresetCard(seed, true) : ladderLayer(hex(0x23262D), seed, brightness);
    // In dark the border stays unset, and subtleBorder derives one from outlineVariant instead.
    if (light)
        out.border = ladderLayer(lightBorderReference, seed, brightness);
    const ThemeColor tint = seed[PaletteColorRole::accent].withAlpha(light ? 0.08 : 0.10);
    // Plain black or white stands in for the ink, because the readable ink is worked out later in
    // presetScheme from these very layers.
    const ThemeColor text = light ? black : white;
    // Stored flattened over the surface, so that it can serve as an opaque background in the
    // checks that follow.
    out.selectedRow = composite(readableOverlay(tint, {surface}, text), surface);
    out.focusOverlay = readableOverlay(tint, {surface, out.inset, out.rowHover, out.selectedRow}, text);
    return out;
}

void appendLevels(Colors &out, const AppThemeSurfaces &s, const ThemeColor &surface)
{
    // Ten opaque backgrounds that text may lie on. The focus overlay is translucent, so it is
    // listed as it looks over the surface, the inset, a hovered row and a selected row.
    out.insert(out.end(), {s.headerBar, s.card, s.raisedCard, s.inset, s.rowHover, s.selectedRow,
                           composite(s.focusOverlay, surface), composite(s.focusOverlay, s.inset),
                           composite(s.focusOverlay, s.rowHover), composite(s.focusOverlay, s.selectedRow)});
}

// ---- Seeds ----

Colors seedLayers(Brightness brightness, const AppThemeSeed &seed)
{
    const Reference &ref = referenceOf(brightness);
    const ThemeColor &surface = seed[PaletteColorRole::surface];
    Colors out = {surface, ladderLayer(ref.low, seed, brightness), ladderLayer(ref.mid, seed, brightness),
                  ladderLayer(ref.high, seed, brightness), ladderLayer(ref.highest, seed, brightness)};
    // Five ladder layers here plus the ten of appendLevels.
    out.reserve(15);
    appendLevels(out, presetSurfaces(brightness, seed), surface);
    return out;
}

// Each entry pairs the brightness and the seed as given with its adjusted result. A hit does not
// move an entry, so the one added first is dropped first.
struct SeedCache {
    static constexpr std::size_t limit = 32;
    std::deque<std::pair<std::pair<Brightness, AppThemeSeed>, AppThemeSeed>> entries;  // oldest first
};

SeedCache &seedCache()
{
    static SeedCache cache;
    return cache;
}

// A custom side moved until text and every surface layer stay readable: the surface is lightened in
// light (darkened in dark) in 64 steps and the ink follows it.
AppThemeSeed readableSeed(Brightness brightness, const AppThemeSeed &seed)
{
    SeedCache &cache = seedCache();
    // Brightness belongs to the key because the same seed is moved in opposite directions in light
    // and dark.
    const std::pair<Brightness, AppThemeSeed> key{brightness, seed};
    for (const auto &entry : cache.entries) {
        if (entry.first == key)
            return entry.second;
    }
    const bool light = isLight(brightness);
    const ThemeColor &surface = seed[PaletteColorRole::surface];
    const OkLch lch = OkLch::fromColor(surface);
    const double end = light ? 1.0 : 0.0;
    const ThemeColor text = light ? black : white;
    AppThemeSeed trial;
    // Step 0 tries the surface as given, only made opaque; step 64 is white in light and black in
    // dark.
    for (int i = 0; i <= 64; ++i) {
        const ThemeColor moved =
            i == 0 ? surface.withAlpha(1) : lch.withLightness(lch.lightness + (end - lch.lightness) * (i / 64.0), 1);
        const ThemeColor trialSurface = byteColor(moved);
        // The ink needs only 3:1 over the bare surface here, since it merely steers the ladder;
        // presetScheme later raises it to 7:1 over every layer. It is found anew at each step
        // because it depends on the moved surface.
        const ThemeColor trialInk = readableColor(seed[PaletteColorRole::ink].withAlpha(1), {trialSurface}, brightness,
                                                  3.0, {true, true});
        trial = seed.with(PaletteColorRole::surface, trialSurface).with(PaletteColorRole::ink, trialInk);
        // Once plain black or white has 7:1 on every layer, the ink search in presetScheme has a
        // colour to end on that meets its target.
        if (meets(text, seedLayers(brightness, trial), 7.0))
            break;
    }
    if (cache.entries.size() >= SeedCache::limit)
        cache.entries.pop_front();
    // Stores the last trial even when no step passed, so a hopeless seed is not searched again
    // while its entry lasts.
    cache.entries.emplace_back(key, trial);
    return trial;
}

// A custom seed wins over the preset and is adjusted first; a preset's own seed is used as it
// stands. None sends callers to the standard palette.
std::optional<AppThemeSeed> seedFor(Brightness brightness, AppThemePreset preset, const std::optional<AppThemeSeed> &customSeed)
{
    if (customSeed)
        return readableSeed(brightness, *customSeed);
    return seedOf(preset, brightness);
}

// ---- Schemes ----

void takeRoles(ColorScheme &into, const ColorScheme &from, std::initializer_list<R> roles)
{
    for (R role : roles)
        into[role] = from[role];
}

// Each colour is searched over those found before it: the layers give the ink and the primary, and
// their blends give the variant. Reordering these steps would check against colours that are not
// final.
ColorScheme presetScheme(Brightness brightness, const AppThemeSeed &seed)
{
    const Reference &ref = referenceOf(brightness);
    const bool light = isLight(brightness);
    const ThemeColor &s = seed[PaletteColorRole::surface];
    const ThemeColor &accent = seed[PaletteColorRole::accent];
    const AppThemeSurfaces layers = presetSurfaces(brightness, seed);
    const ThemeColor low = ladderLayer(ref.low, seed, brightness);
    const ThemeColor mid = ladderLayer(ref.mid, seed, brightness);
    const ThemeColor high = ladderLayer(ref.high, seed, brightness);
    const ThemeColor highest = ladderLayer(ref.highest, seed, brightness);

    Colors backgrounds = {s, low, mid, high, highest};
    appendLevels(backgrounds, layers, s);
    const ThemeColor ink = readableColor(seed[PaletteColorRole::ink], backgrounds, brightness, 7.0, {true, true});
    // The lists hold the surface and what control, chrome and frame return for this scheme, so a
    // change of their roles must be followed here. The repeated entries do not affect the result.
    const ThemeColor primary =
        readableColor(accent, light ? Colors{s, low, mid} : Colors{s, mid, s, high}, brightness, 4.5, {true, false});
    Colors blended;
    blended.reserve(backgrounds.size() * 3);
    // Secondary text must also stay readable while a control is pressed or focused, so each
    // background is tested plain, under the ink at the strength of pressed, and under the primary
    // at that of focus. Fifteen backgrounds make 45.
    for (const ThemeColor &b : backgrounds)
        blended.insert(blended.end(), {b, composite(ink.withAlpha(light ? 0.08 : 0.12), b), composite(primary.withAlpha(0.16), b)});
    // Starts as ink at 78 percent over the surface and gains strength only as far as the blends
    // demand.
    const ThemeColor variant = readableColor(composite(ink.withAlpha(0.78), s), blended, brightness, 4.5, {true, true});
    // A line needs less contrast than text, hence 3:1, and only over the layers listed.
    const ThemeColor outline = readableColor(composite(ink.withAlpha(0.5), s),
                                             light ? Colors{s, low, s, high} : Colors{s, mid, high, high}, brightness,
                                             3.0, {true, true});

    // Fills every role first; those not replaced below keep the value generated from the accent.
    ColorScheme out = generatedScheme(accent, brightness);
    out[R::primary] = primary;
    out[R::onPrimary] = onColor(primary);
    out[R::primaryContainer] = composite(accent.withAlpha(0.14), s);
    out[R::onPrimaryContainer] = ink;
    out[R::secondary] = variant;
    out[R::onSecondary] = onColor(variant);
    out[R::secondaryContainer] = highest;
    out[R::onSecondaryContainer] = ink;
    out[R::surface] = s;
    out[R::surfaceDim] = ladderLayer(light ? hex(0xF1F5F9) : hex(0x080A0E), seed, brightness);
    // In light the reference equals the base, so this is the surface itself; in dark it is a
    // clearly lighter step.
    out[R::surfaceBright] = ladderLayer(light ? hex(0xFFFFFF) : hex(0x43474F), seed, brightness);
    out[R::surfaceContainerLowest] = s;
    out[R::surfaceContainerLow] = low;
    out[R::surfaceContainer] = mid;
    out[R::surfaceContainerHigh] = high;
    out[R::surfaceContainerHighest] = highest;
    out[R::onSurface] = ink;
    out[R::onSurfaceVariant] = variant;
    out[R::outline] = outline;
    out[R::outlineVariant] = ladderLayer(light ? hex(0xD8DDE2) : hex(0x43474F), seed, brightness);
    out[R::surfaceTint] = transparent;
    return out;
}

struct Override {
    R role;
    quint32 light, dark;
};

// Laid over the generated scheme when there is no seed. The primary is only a starting value:
// standardScheme moves it to a readable contrast or replaces it with the preset's accent.
constexpr Override standardOverrides[] = {
    {R::primary, 0x2563EB, 0x60A5FA},
    {R::onPrimary, 0xFFFFFF, 0x080A0E},
    {R::primaryContainer, 0xEFF6FF, 0x1C2A40},
    {R::onPrimaryContainer, 0x2563EB, 0x60A5FA},
    {R::secondary, 0x636363, 0xAFB3BB},
    {R::onSecondary, 0xFFFFFF, 0x080A0E},
    {R::secondaryContainer, 0xF8FAFC, 0x23262D},
    {R::onSecondaryContainer, 0x171717, 0xF9FAFC},
    {R::onSurface, 0x171717, 0xF9FAFC},
    {R::onSurfaceVariant, 0x636363, 0xAFB3BB},
    {R::outline, 0x767E8B, 0x6E737E},
    {R::outlineVariant, 0xD8DDE2, 0x43474F},
    {R::surface, 0xFFFFFF, 0x0F1116},
    {R::surfaceDim, 0xF1F5F9, 0x080A0E},
    {R::surfaceBright, 0xFFFFFF, 0x43474F},
    {R::surfaceContainerLowest, 0xFFFFFF, 0x0F1116},
    {R::surfaceContainerLow, 0xE4E7EC, 0x0F1116},
    {R::surfaceContainer, 0xF8F9FB, 0x080A0E},
    {R::surfaceContainerHigh, 0xF8FAFC, 0x1C1F25},
    {R::surfaceContainerHighest, 0xF1F5F9, 0x23262D},
};

// Takes one of three ways: a seed leads to presetScheme, a preset with only an accent gets the
// standard neutrals with its own primary roles, and the rest get the table as it is.
ColorScheme standardScheme(Brightness brightness, AppThemePreset preset, const std::optional<AppThemeSeed> &customSeed)
{
    if (const std::optional<AppThemeSeed> seed = seedFor(brightness, preset, customSeed))
        return presetScheme(brightness, *seed);
    const bool light = isLight(brightness);
    const ThemeColor seedColor = standardSeedColor(brightness);
    // Needed only for the two inverse roles, which are to be neutral and not tinted by the seed
    // colour.
    const ColorScheme mono = generatedScheme(seedColor, brightness, SchemeVariant::monochrome);
    ColorScheme out = generatedScheme(seedColor, brightness);
    for (const Override &o : standardOverrides)
        out[o.role] = hex(light ? o.light : o.dark);
    takeRoles(out, mono, {R::inverseSurface, R::onInverseSurface});
    out[R::surfaceTint] = transparent;

    // Read after the table was applied, since control, chrome and frame look up the container
    // roles in out.
    const Colors backgrounds = {out[R::surface], AppThemePalette::control(out), AppThemePalette::chrome(out),
                                AppThemePalette::frame(out)};
    const std::optional<ThemeColor> accent = accentOf(preset, brightness);
    if (!accent) {
        out[R::primary] = readableColor(out[R::primary], backgrounds, brightness, 4.5, {true, true});
        return out;
    }
    const ThemeColor primary = readableColor(*accent, backgrounds, brightness, 4.5, {true, false});
    const ThemeColor container = composite(accent->withAlpha(0.14), out[R::surface]);
    out[R::primary] = primary;
    out[R::onPrimary] = onColor(primary);
    out[R::primaryContainer] = container;
    // Searched separately: the container carries 14 percent of the accent, so a primary that reads
    // well on the surface may fall short on it.
    out[R::onPrimaryContainer] = readableColor(primary, {container}, brightness, 4.5, {true, false});
    // The one role taken from a scheme generated from the accent; the others built from seedColor
    // stay.
    out[R::inversePrimary] = generatedScheme(*accent, brightness)[R::inversePrimary];
    return out;
}

// Raises contrast by changing text, accents and lines while the surfaces stay where they were.
ColorScheme withContrast(const ColorScheme &scheme, AppThemeContrast contrast, AppThemePreset preset,
                         const std::optional<AppThemeSeed> &customSeed)
{
    if (contrast == AppThemeContrast::standard)
        return scheme;
    const Brightness brightness = scheme.brightness;
    const bool light = isLight(brightness);
    const double level = levelOf(contrast);
    // Two schemes from the same primary: fidelity supplies the coloured roles, monochrome the
    // neutral text and lines.
    const ColorScheme fidelity = generatedScheme(scheme[R::primary], brightness, SchemeVariant::fidelity, level);
    const ColorScheme mono = generatedScheme(scheme[R::primary], brightness, SchemeVariant::monochrome, level);
    const ThemeColor &surface = scheme[R::surface];

    // The old scheme's surfaces are the right ones to measure against, because takeRoles puts them
    // back into the result below.
    Colors backgrounds = {surface, AppThemePalette::control(scheme), AppThemePalette::chrome(scheme),
                          AppThemePalette::frame(scheme), scheme[R::surfaceContainerHighest]};
    appendLevels(backgrounds, AppThemePalette::surfaces(scheme, preset, customSeed), surface);
    // Without Search flags the colour is blended towards black or white and not rounded.
    const ThemeColor text = readableColor(mono[R::onSurface], backgrounds, brightness, 7.0);
    const ThemeColor primary = readableColor(fidelity[R::primary], backgrounds, brightness, 4.5);
    Colors blended;
    blended.reserve(backgrounds.size() * 3);
    // The same three blends as in presetScheme, with the ink of the incoming scheme and the new
    // primary.
    for (const ThemeColor &b : backgrounds)
        blended.insert(blended.end(), {b, composite(scheme[R::onSurface].withAlpha(light ? 0.08 : 0.12), b),
                                       composite(primary.withAlpha(0.16), b)});
    const ThemeColor variant = readableColor(mono[R::onSurfaceVariant], blended, brightness, 4.5);
    const ThemeColor outline = readableColor(
        mono[R::outline], {surface, AppThemePalette::control(scheme), AppThemePalette::chrome(scheme)}, brightness, 4.5);

    ColorScheme out = fidelity;
    out[R::primary] = primary;
    out[R::onPrimary] = onColor(primary);
    out[R::onSurface] = text;
    out[R::onSurfaceVariant] = variant;
    out[R::outline] = outline;
    out[R::outlineVariant] = mono[R::outlineVariant];
    out[R::onInverseSurface] = mono[R::onInverseSurface];
    // Overwrites the surfaces that fidelity generated. Leaving one out would let a surface appear
    // that none of the searches above measured.
    takeRoles(out, scheme, {R::inverseSurface, R::surface, R::surfaceDim, R::surfaceBright, R::surfaceContainerLowest,
                            R::surfaceContainerLow, R::surfaceContainer, R::surfaceContainerHigh,
                            R::surfaceContainerHighest});
    out[R::surfaceTint] = transparent;
    return out;
}

// The four roles of a semantic colour made readable over the scheme's surfaces.
struct SemanticRole {
    ThemeColor primary, onPrimary, primaryContainer, onPrimaryContainer;
};

// extra lists further backgrounds on which the colour is drawn, such as a selected row or a diff
// line.
SemanticRole semanticRole(const ThemeColor &colour, const ColorScheme &scheme, AppThemeContrast contrast, const Colors &extra)
{
    const bool standard = contrast == AppThemeContrast::standard;
    // The tint is both the container returned and one of the backgrounds searched, so the one
    // readable colour also serves as the text on that container.
    const ThemeColor tint = composite(colour.withAlpha(0.12), scheme[R::surface]);
    // At standard contrast the search starts from the colour itself; otherwise it starts from the
    // generator's primary for that level, and the target rises from 4.5 to 7.
    const ThemeColor start =
        standard ? colour
                 : ThemeColor::fromArgb(hct::generateRole(colour.withAlpha(1).toArgb(), scheme.isDark(),
                                                          SchemeVariant::fidelity, levelOf(contrast), R::primary));
    Colors backgrounds = {scheme[R::surface], scheme[R::surfaceContainerLow], scheme[R::surfaceContainer],
                          scheme[R::surfaceContainerHigh], scheme[R::surfaceContainerHighest], tint};
    backgrounds.insert(backgrounds.end(), extra.begin(), extra.end());
    const ThemeColor readable = readableColor(start, backgrounds, scheme.brightness, standard ? 4.5 : 7.0, {true, false});
    return {readable, onColor(readable), tint, readable};
}

ThemeColor diffLine(const ThemeColor &colour, const ColorScheme &scheme)
{
    // Made opaque and rounded, because it also serves as a background in contrast checks.
    return byteColor(composite(colour.withAlpha(0.16), scheme[R::surface]));
}

}  // namespace

// ---- OKLCH ----

OkLch OkLch::fromColor(const ThemeColor &color)
{
    // Undoes the sRGB transfer curve; the matrices below hold for linear light only.
    const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double r = lin(color.r), g = lin(color.g), b = lin(color.b);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    // Lightness, chroma and hue in radians. For a grey, A and B are close to 0, so the hue is
    // arbitrary, but a chroma near 0 keeps it from showing.
    return {L, std::sqrt(A * A + B * B), std::atan2(B, A)};
}

// Keeps the hue and as much of the chroma as sRGB can show at the new lightness.
ThemeColor OkLch::withLightness(double L, double alpha) const
{
    // The ends are returned directly: no chroma fits at pure white or black.
    if (L >= 1)
        return white.withAlpha(alpha);
    if (L <= 0)
        return black.withAlpha(alpha);
    // Linear RGB for a given chroma at this lightness and hue; components outside 0 to 1 cannot be
    // shown.
    const auto linearOf = [&](double c) {
        const double a = c * std::cos(hue);
        const double b = c * std::sin(hue);
        const double l = L + 0.3963377774 * a + 0.2158037573 * b;
        const double m = L - 0.1055613458 * a - 0.0638541728 * b;
        const double s = L - 0.0894841775 * a - 1.2914855480 * b;
        const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
        return std::array<double, 3>{+4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
                                     -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
                                     -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3};
    };
    const auto inGamut = [](const std::array<double, 3> &rgb) {
        // The small tolerance keeps rounding in the matrices from rejecting colours on the edge,
        // such as a pure red.
        return std::all_of(rgb.begin(), rgb.end(), [](double v) { return v >= -0.0001 && v <= 1.0001; });
    };
    std::array<double, 3> rgb = linearOf(chroma);
    if (!inGamut(rgb)) {
        // Halves the chroma range 24 times. lo stays displayable, since chroma 0 is a grey, and hi
        // stays out of range, so lo ends just inside the limit.
        double lo = 0, hi = chroma;
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) / 2;
            if (inGamut(linearOf(mid)))
                lo = mid;
            else
                hi = mid;
        }
        rgb = linearOf(lo);
    }
    const auto encode = [](double v) {
        // Cuts off what the tolerance let through before the transfer curve is applied.
        v = std::clamp(v, 0.0, 1.0);
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    return {alpha, encode(rgb[0]), encode(rgb[1]), encode(rgb[2])};
}

ColorScheme generatedScheme(const ThemeColor &seed, Brightness brightness, SchemeVariant variant, double contrastLevel)
{
    // The generator gets an opaque colour, so a translucent seed gives the same scheme as its
    // solid form.
    const hct::GeneratedScheme generated =
        hct::generateScheme(seed.withAlpha(1).toArgb(), brightness == Brightness::dark, variant, contrastLevel);
    ColorScheme out;
    out.brightness = brightness;
    // Copied by position, so SchemeRole and the generator's role list must keep the same order.
    for (std::size_t i = 0; i < hct::schemeRoleCount; ++i)
        out.roles[i] = ThemeColor::fromArgb(generated.roles[i]);
    return out;
}

// ---- The engine ----

ColorScheme AppThemePalette::scheme(Brightness brightness, AppThemePreset preset, AppThemeContrast contrast,
                                    const std::optional<AppThemeSeed> &customSeed)
{
    ColorScheme s = withContrast(standardScheme(brightness, preset, customSeed), contrast, preset, customSeed);
    // At raised contrast the accent would colour the generated roles as well, so the scheme is
    // rebuilt from the standard preset and only the primary roles are carried over.
    if (!customSeed && preset != AppThemePreset::quorl && !supports(preset, brightness) &&
        contrast != AppThemeContrast::standard) {
        // Such a palette keeps the standard neutrals and shows only its accent.
        ColorScheme standard = withContrast(standardScheme(brightness, AppThemePreset::quorl, std::nullopt), contrast,
                                            AppThemePreset::quorl, std::nullopt);
        takeRoles(standard, s, {R::primary, R::onPrimary, R::primaryContainer, R::onPrimaryContainer, R::inversePrimary});
        s = standard;
    }
    // The error roles come last because they are measured over the final surfaces, after the
    // contrast step and the possible rebuild.
    const std::optional<AppThemeSeed> seed = seedFor(brightness, preset, customSeed);
    const ThemeColor errorColour = seed ? (*seed)[PaletteColorRole::error] : fallbackOf(brightness).error;
    const ThemeColor removedColour = seed ? (*seed)[PaletteColorRole::removed] : fallbackOf(brightness).error;
    // Error text also appears on removed diff lines and on the selected row, so both are added to
    // the backgrounds.
    const SemanticRole error =
        semanticRole(errorColour, s, contrast, {diffLine(removedColour, s), surfaces(s, preset, customSeed).selectedRow});
    s[R::error] = error.primary;
    s[R::onError] = error.onPrimary;
    s[R::errorContainer] = error.primaryContainer;
    s[R::onErrorContainer] = error.onPrimaryContainer;
    return s;
}

AppThemeSurfaces AppThemePalette::surfaces(const ColorScheme &scheme, AppThemePreset preset,
                                           const std::optional<AppThemeSeed> &customSeed, AppThemeContrast contrast)
{
    const std::optional<AppThemeSeed> seed = seedFor(scheme.brightness, preset, customSeed);
    if (seed) {
        // Recomputed from the seed, not read from the scheme, which gives only its brightness and
        // the secondary text colour.
        AppThemeSurfaces out = presetSurfaces(scheme.brightness, *seed);
        out.secondaryText = scheme[R::onSurfaceVariant];
        out.contrast = contrast;
        return out;
    }
    // Without a seed the reference colours are used directly and the overlay comes from the
    // scheme's primary. The border stays unset, so subtleBorder uses lightBorderReference in
    // light.
    const Reference &ref = referenceOf(scheme.brightness);
    AppThemeSurfaces out;
    out.headerBar = ref.header;
    out.card = ref.card;
    out.raisedCard = ref.raised;
    out.inset = ref.inset;
    out.rowHover = ref.hover;
    out.focusOverlay = checkedOverlay(scheme);
    out.selectedRow = composite(out.focusOverlay, scheme[R::surface]);
    out.contrast = contrast;
    return out;
}

StatusColors AppThemePalette::status(const ColorScheme &scheme, AppThemeContrast contrast,
                                     const std::optional<AppThemeSeed> &customSeed, AppThemePreset preset)
{
    const Brightness brightness = scheme.brightness;
    const std::optional<AppThemeSeed> seed = seedFor(brightness, preset, customSeed);
    const Fallback &fallback = fallbackOf(brightness);
    // The seed's colour when there is a seed, else the fallback of this brightness.
    const auto role = [&](PaletteColorRole r, const ThemeColor &otherwise) { return seed ? (*seed)[r] : otherwise; };

    StatusColors out;
    // Set before success, which is checked over the added line as well.
    out.addedLine = diffLine(role(PaletteColorRole::added, fallback.added), scheme);
    out.removedLine = diffLine(role(PaletteColorRole::removed, fallback.removed), scheme);
    const AppThemeSurfaces layers = surfaces(scheme, preset, customSeed, contrast);
    const ThemeColor &selected = layers.selectedRow;
    out.success = semanticRole(role(PaletteColorRole::success, fallback.success), scheme, contrast, {selected, out.addedLine}).primary;
    out.warning = semanticRole(role(PaletteColorRole::warning, fallback.warning), scheme, contrast, {selected}).primary;
    out.info = semanticRole(role(PaletteColorRole::info, fallback.info), scheme, contrast, {selected}).primary;
    // Already made readable by scheme, over the removed line and the selected row.
    out.error = scheme[R::error];
    const Colors seriesBackgrounds = {scheme[R::surface], layers.inset, layers.rowHover, selected};
    const std::array<ThemeColor, 5> &series = seriesOf(brightness);
    // Series colours are marks and not text, so 3:1 is enough, and keeping the hue leaves them
    // distinguishable.
    for (std::size_t i = 0; i < series.size(); ++i)
        out.series[i] = readableColor(series[i], seriesBackgrounds, brightness, 3.0, {true, false});
    return out;
}

ThemeColor AppThemePalette::control(const ColorScheme &scheme)
{
    // presetScheme spells out the results of control, chrome and frame in its background lists;
    // keep them in step.
    return scheme.isDark() ? scheme[R::surfaceContainerHigh] : scheme[R::surfaceContainerLowest];
}

ThemeColor AppThemePalette::chrome(const ColorScheme &scheme)
{
    return scheme.isDark() ? scheme[R::surfaceContainer] : scheme[R::surfaceContainerLow];
}

ThemeColor AppThemePalette::frame(const ColorScheme &scheme)
{
    return scheme.isDark() ? scheme[R::surfaceContainerLowest] : scheme[R::surfaceContainer];
}

ThemeColor AppThemePalette::hover(const ColorScheme &scheme)
{
    return scheme[R::onSurface].withAlpha(scheme.isDark() ? 0.07 : 0.045);
}

ThemeColor AppThemePalette::pressed(const ColorScheme &scheme)
{
    // presetScheme and withContrast blend the ink at these same strengths when they check
    // secondary text; a stronger value here would go beyond what they measured.
    return scheme[R::onSurface].withAlpha(scheme.isDark() ? 0.12 : 0.08);
}

// The 0.16 is also the primary blend in those checks.
ThemeColor AppThemePalette::focus(const ColorScheme &scheme) { return scheme[R::primary].withAlpha(0.16); }

ThemeColor AppThemePalette::scrollThumb(const ColorScheme &scheme, ScrollThumbStates states)
{
    // Dragging wins over hovering, as both are usually true at once.
    return scheme[R::onSurfaceVariant].withAlpha(states.dragged ? 0.7 : states.hovered ? 0.55 : 0.4);
}

ThemeColor AppThemePalette::subtleBorder(const ColorScheme &scheme, const std::optional<AppThemeSurfaces> &surfaces)
{
    // Missing surfaces count as standard contrast.
    if (!surfaces || surfaces->contrast == AppThemeContrast::standard) {
        if (scheme.isDark())
            return scheme[R::outlineVariant].withAlpha(0.55);
        return surfaces && surfaces->border ? *surfaces->border : lightBorderReference;
    }
    // At raised contrast the line is drawn at full strength in light and dark alike.
    return scheme[R::outlineVariant];
}

PalettePreview AppThemePalette::preview(AppThemePreset preset, Brightness brightness,
                                        const std::optional<AppThemeSeed> &customSeed)
{
    const bool light = isLight(brightness);
    const ThemeColor chromeReference = light ? hex(0xE4E7EC) : hex(0x080A0E);
    // Needs three colours only, so no full scheme is generated; a custom seed appears in its
    // adjusted form.
    if (const std::optional<AppThemeSeed> seed = seedFor(brightness, preset, customSeed))
        return {(*seed)[PaletteColorRole::accent], ladderLayer(chromeReference, *seed, brightness),
                (*seed)[PaletteColorRole::surface]};
    return {accentOf(preset, brightness).value_or(standardSeedColor(brightness)), chromeReference,
            referenceOf(brightness).base};
}

AppThemeSeed AppThemePalette::startingSeed(AppThemePreset preset, Brightness brightness)
{
    if (const std::optional<AppThemeSeed> own = seedOf(preset, brightness))
        return *own;
    // A preset without a seed of its own starts from what it shows: the surface, onSurface as ink
    // and primary as accent, completed with the fallback semantic colours.
    const ColorScheme s = scheme(brightness, preset);
    const Fallback &f = fallbackOf(brightness);
    return AppThemeSeed({s[R::surface], s[R::onSurface], s[R::primary], f.added, f.removed, f.error, f.success,
                         f.warning, f.info});
}

}  // namespace quorl
