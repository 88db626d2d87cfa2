/*
 * Builds colours from one seed by giving each role a tonal palette and a tone, then solving the
 * two into a colour. makeScheme derives the palettes from the seed and variant, while the
 * roleRules table holds each role's palette, starting tone, background and contrast curve. toneOf
 * resolves a role through computeTone, which resolves the role's backgrounds first, so rules may
 * build on each other provided that no chain of backgrounds returns to its start. Tones run from 0
 * to 100, and a memo array shares resolved tones within one call.
 */
#include "core/theme/dynamic_scheme.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace quorl::hct {

namespace {

// An amount of 0 gives start and 1 gives stop.
double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }
// Halves go upwards, also below zero: 59.5 gives 60 and -2.5 gives -2.
int roundHalfUp(double x) { return int(std::floor(x + 0.5)); }

// ---- Contrast of tones (WCAG ratios over the 0..100 luminance scale) ----

double ratioOfYs(double y1, double y2)
{
    const double lighter = y1 > y2 ? y1 : y2;
    const double darker = lighter == y2 ? y1 : y2;
    // The added 5 keeps the divisor above zero for black and bounds the ratio: white on black is
    // 105 / 5 = 21.
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double a, double b)
{
    return ratioOfYs(yFromLstar(std::clamp(a, 0.0, 100.0)), yFromLstar(std::clamp(b, 0.0, 100.0)));
}

// A tone lighter than the given one with at least the ratio, or -1 when none exists.
double lighterTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    // Solves the ratio formula for the lighter luminance. On black with a ratio of 4.5 this is 4.5
    // * 5 - 5 = 17.5.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double real = ratioOfYs(lightY, darkY);
    if (real < ratio && std::abs(real - ratio) > 0.04)
        return -1.0;
    // The extra 0.4 goes slightly past the exact solution, leaving margin for rounding to a stored
    // colour. It also makes solutions very close to 100 count as unreachable.
    const double value = lstarFromY(lightY) + 0.4;
    return value < 0 || value > 100 ? -1.0 : value;
}

// Mirror of lighterTone: solves for the darker luminance, steps 0.4 further down, and returns -1
// when the tone would leave the scale.
double darkerTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    const double real = ratioOfYs(lightY, darkY);
    if (real < ratio && std::abs(real - ratio) > 0.04)
        return -1.0;
    const double value = lstarFromY(darkY) - 0.4;
    return value < 0 || value > 100 ? -1.0 : value;
}

// Falls back to white when no tone reaches the ratio, so the result always is a usable tone but
// may miss the requested contrast.
double lighterUnsafe(double tone, double ratio)
{
    const double safe = lighterTone(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

// Falls back to black in the same way.
double darkerUnsafe(double tone, double ratio)
{
    const double safe = darkerTone(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

// The tone is rounded before the comparison, so 59.4 still prefers light text and 59.5 does not.
bool tonePrefersLightForeground(double tone) { return roundHalfUp(tone) < 60; }

// Tries both directions and keeps the preferred one if it reaches the ratio or at least matches
// the other. For a background of tone 50 and a ratio of 4.5, light is preferred, but white reaches
// only about 4.48, while a tone near 1.4 reaches the goal, so the dark one is returned.
double foregroundTone(double bgTone, double ratio)
{
    const double lighter = lighterUnsafe(bgTone, ratio);
    const double darker = darkerUnsafe(bgTone, ratio);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // When both directions fall short by nearly the same amount, the light one is kept rather
        // than switching for a gain below 0.1.
        const bool negligible = std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligible ? lighter : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// Required contrast at the levels -1, 0, 0.5 and 1, linear in between and constant outside. With
// {3, 4.5, 7, 7}, level 0.25 lies halfway between normal and medium and gives 5.75.
struct ContrastCurve {
    double low, normal, medium, high;

    double at(double level) const
    {
        if (level <= -1.0)
            return low;
        if (level < 0.0)
            return lerp(low, normal, level + 1.0);
        if (level < 0.5)
            return lerp(normal, medium, level / 0.5);
        if (level < 1.0)
            return lerp(medium, high, (level - 0.5) / 0.5);
        return high;
    }
};

// ---- Palettes ----

struct TonalPalette {
    double hue = 0;
    double chroma = 0;
    Argb tone(double t) const { return solveToArgb(hue, chroma, t); }
    // Reads the solved colour back, so chroma and tone are those actually obtained, not those
    // asked for.
    Hct hctAt(double t) const { return Hct::fromArgb(tone(t)); }
};

TonalPalette paletteOf(const Hct &hct) { return {hct.hue(), hct.chroma()}; }

bool isDisliked(const Hct &hct)
{
    const int hue = roundHalfUp(hct.hue());
    return hue >= 90 && hue <= 111 && roundHalfUp(hct.chroma()) > 16 && roundHalfUp(hct.tone()) < 65;
}

// Raises the tone to 70 and keeps hue and chroma as requested: hue 100, chroma 40, tone 50 becomes
// tone 70.
Hct fixIfDisliked(const Hct &hct) { return isDisliked(hct) ? Hct::from(hct.hue(), hct.chroma(), 70.0) : hct; }

// The colour of the same chroma and tone whose warmth is the opposite of the input's.
Hct temperatureComplement(const Hct &input)
{
    const auto rawTemperature = [](const Hct &color) {
        const auto lab = labFromArgb(color.toArgb());
        const double hue = sanitizeDegrees(std::atan2(lab[2], lab[1]) * 180.0 / std::numbers::pi);
        const double chroma = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
        // Warmth peaks at Lab hue 50 and is lowest opposite, at 230. The effect grows with chroma,
        // so a pure grey gets -0.5 whatever its hue.
        return -0.5 + 0.02 * std::pow(chroma, 1.07) * std::cos(sanitizeDegrees(hue - 50.0) * std::numbers::pi / 180.0);
    };
    std::vector<Hct> byHue;
    std::vector<double> hueTemps;
    byHue.reserve(361);
    hueTemps.reserve(361);
    // Both 0 and 360 are stored, so a hue such as 359.7, which rounds to 360, is still a valid
    // index below.
    for (int hue = 0; hue <= 360; ++hue) {
        byHue.push_back(Hct::from(hue, input.chroma(), input.tone()));
        hueTemps.push_back(rawTemperature(byHue.back()));
    }
    const double inputTemp = rawTemperature(input);

    // Coldest and warmest of the hue sweep and the input, as a stable sort would order them.
    std::vector<int> order(362);
    for (int i = 0; i < 362; ++i)
        order[std::size_t(i)] = i;
    // Index 361 stands for the input itself, which the sweep of whole degrees need not contain.
    const auto tempOf = [&](int i) { return i == 361 ? inputTemp : hueTemps[std::size_t(i)]; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return tempOf(a) < tempOf(b); });
    const auto hctOf = [&](int i) { return i == 361 ? input : byHue[std::size_t(i)]; };
    const Hct coldest = hctOf(order.front());
    const Hct warmest = hctOf(order.back());
    const double coldestTemp = tempOf(order.front());
    const double warmestTemp = tempOf(order.back());
    const double range = warmestTemp - coldestTemp;

    const auto isBetween = [](double angle, double a, double b) {
        // Handles arcs that pass through 0: from 350 to 20, hue 5 fails the first test of the
        // second form but passes the other, so it is inside.
        return a < b ? a <= angle && angle <= b : a <= angle || angle <= b;
    };
    // Decides which of the two arcs between the extremes holds the input. The search then runs
    // over the other arc, so the complement comes from the opposite side of the colour wheel.
    const bool coldToWarm = isBetween(input.hue(), coldest.hue(), warmest.hue());
    const double startHue = coldToWarm ? warmest.hue() : coldest.hue();
    const double endHue = coldToWarm ? coldest.hue() : warmest.hue();
    const double inputRelative = range == 0.0 ? 0.5 : (inputTemp - coldestTemp) / range;
    // Position on the scale from coldest (0) to warmest (1), mirrored: an input at 0.3 looks for a
    // hue at 0.7.
    const double complementRelative = 1.0 - inputRelative;
    double smallestError = 1000.0;
    // Stays the result if no candidate improves on the error. That happens when all temperatures
    // are equal: range is then 0, the division below gives NaN, and comparisons with NaN fail.
    int answer = roundHalfUp(input.hue());
    for (double addend = 0.0; addend <= 360.0; addend += 1.0) {
        const double hue = sanitizeDegrees(startHue + addend);
        if (!isBetween(hue, startHue, endHue))
            continue;
        const int candidate = roundHalfUp(hue);
        const double relative = (hueTemps[std::size_t(candidate)] - coldestTemp) / range;
        const double error = std::abs(complementRelative - relative);
        if (error < smallestError) {
            smallestError = error;
            answer = candidate;
        }
    }
    return byHue[std::size_t(answer)];
}

// The tone nearest the given one at which the palette reaches its chroma.
double toneOfDesiredChroma(double hue, double chroma, double tone, bool byDecreasingTone)
{
    double answer = tone;
    Hct closest = Hct::from(hue, chroma, tone);
    // A palette that already reaches its chroma at the given tone skips the search and keeps that
    // tone.
    if (closest.chroma() < chroma) {
        double peak = closest.chroma();
        while (closest.chroma() < chroma) {
            // Walks one tone at a time in a single direction. The result is the last tone tried;
            // closest only decides whether the walk goes on.
            answer += byDecreasingTone ? -1.0 : 1.0;
            const Hct candidate = Hct::from(hue, chroma, answer);
            // Chroma has passed its maximum for this hue, so further steps would only lose colour.
            if (peak > candidate.chroma())
                break;
            if (std::abs(candidate.chroma() - chroma) < 0.4)
                break;
            if (std::abs(candidate.chroma() - chroma) < std::abs(closest.chroma() - chroma))
                closest = candidate;
            peak = std::max(peak, candidate.chroma());
        }
    }
    return answer;
}

// ---- Roles ----

enum class Pal { primary, secondary, tertiary, neutral, neutralVariant, error };

// The inputs of one generation with the palettes derived from them. makeScheme fills the first
// members by position, so their order matters.
struct Scheme {
    Hct source;
    SchemeVariant variant;
    bool dark;
    double contrast;
    // Indexed by Pal; mutable so that the const palette() can fill in the tertiary entry later.
    // That makes a const read a possible write, so a Scheme must not be shared between threads
    // without a lock.
    mutable std::array<TonalPalette, 6> palettes;
    // Under fidelity the tertiary palette is the seed's warmth complement, which takes a sweep of
    // every hue; it is found only when a tertiary role is asked for.
    mutable bool tertiaryPending = false;

    const TonalPalette &palette(Pal p) const
    {
        if (p == Pal::tertiary && tertiaryPending) {
            // The complement passes through ARGB, so the palette takes its hue and chroma from the
            // colour as stored.
            palettes[std::size_t(p)] = paletteOf(Hct::fromArgb(fixIfDisliked(temperatureComplement(source)).toArgb()));
            tertiaryPending = false;
        }
        return palettes[std::size_t(p)];
    }
    bool monochrome() const { return variant == SchemeVariant::monochrome; }
    bool fidelity() const { return variant == SchemeVariant::fidelity; }
};

using R = SchemeRole;

// Two roles whose tones must stay at least delta apart. With nearer set, roleA is the one closer
// to the surface in both brightnesses; otherwise roleA is the lighter one, which makes it the
// closer one only in light schemes. stayTogether moves both when either falls into the 50 to 59
// band.
struct TonePair {
    R roleA, roleB;
    double delta;
    bool nearer;  // else lighter
    bool stayTogether;
};

// How one role gets its tone. Without a background the tone function's value is final and curve is
// not read; with one, the value is a starting point that computeTone moves until the curve's ratio
// is met.
struct RoleRule {
    Pal palette;
    std::function<double(const Scheme &)> tone;
    bool isBackground = false;
    std::optional<R> background;  // highest surface when highestBackground
    bool highestBackground = false;
    std::optional<R> secondBackground;
    ContrastCurve curve{};
    std::optional<TonePair> pair;
};

RoleRule plain(Pal p, std::function<double(const Scheme &)> tone, bool isBackground = false)
{
    RoleRule s;
    s.palette = p;
    s.tone = std::move(tone);
    s.isBackground = isBackground;
    return s;
}

// An empty bg does not mean no background: it selects the highest surface, which depends on the
// scheme's brightness and so is looked up later.
RoleRule over(Pal p, std::function<double(const Scheme &)> tone, std::optional<R> bg, ContrastCurve curve,
              bool isBackground = false, std::optional<TonePair> pair = {})
{
    RoleRule s = plain(p, std::move(tone), isBackground);
    if (bg)
        s.background = bg;
    else
        s.highestBackground = true;
    s.curve = curve;
    s.pair = pair;
    return s;
}

auto byDark(double dark, double light)
{
    return [=](const Scheme &s) { return s.dark ? dark : light; };
}

// Monochrome tones, then the others' tones, each for dark and light.
auto byVariant(double monoDark, double monoLight, double dark, double light)
{
    return [=](const Scheme &s) {
        if (s.monochrome())
            return s.dark ? monoDark : monoLight;
        return s.dark ? dark : light;
    };
}

// The role's own tone before its background and partner move it.
double rawTone(R role, const Scheme &s);

// Text on a container: fixed tones, except under fidelity, where it follows the container's own
// tone.
auto onContainerTone(R container, double monoDark, double monoLight)
{
    return [=](const Scheme &s) {
        if (s.monochrome())
            return s.dark ? monoDark : monoLight;
        if (!s.fidelity())
            return s.dark ? 90.0 : 30.0;
        // Uses the container's raw tone, before contrast or pairing moves it. computeTone
        // afterwards checks the result against the container's final tone and corrects it where
        // needed.
        return foregroundTone(rawTone(container, s), 4.5);
    };
}

auto byCurve(ContrastCurve dark, ContrastCurve light)
{
    return [=](const Scheme &s) { return s.dark ? dark.at(s.contrast) : light.at(s.contrast); };
}

const std::array<RoleRule, schemeRoleCount> &roleRules()
{
    // Built once, on first use, and indexed by role value. A new role needs an entry here, because
    // calling an empty std::function throws.
    static const std::array<RoleRule, schemeRoleCount> rules = [] {
        std::array<RoleRule, schemeRoleCount> t;
        const auto at = [&](R r) -> RoleRule & { return t[std::size_t(r)]; };
        constexpr ContrastCurve accentCurve{3, 4.5, 7, 7};
        constexpr ContrastCurve onAccentCurve{4.5, 7, 11, 21};
        constexpr ContrastCurve containerCurve{1, 1, 3, 4.5};
        constexpr ContrastCurve onContainerCurve{3, 4.5, 7, 11};
        // In these four pairs the container is the one nearer the surface, and the accent must lie
        // at least 10 tones beyond it.
        const TonePair primaryPair{R::primaryContainer, R::primary, 10, true, false};
        const TonePair secondaryPair{R::secondaryContainer, R::secondary, 10, true, false};
        const TonePair tertiaryPair{R::tertiaryContainer, R::tertiary, 10, true, false};
        const TonePair errorPair{R::errorContainer, R::error, 10, true, false};
        // Here the order is by lightness: the fixed role stays at least 10 tones lighter than its
        // dim partner in both brightnesses.
        const TonePair primaryFixedPair{R::primaryFixed, R::primaryFixedDim, 10, false, true};
        const TonePair secondaryFixedPair{R::secondaryFixed, R::secondaryFixedDim, 10, false, true};
        const TonePair tertiaryFixedPair{R::tertiaryFixed, R::tertiaryFixedDim, 10, false, true};

        // Tones of this role ignore the contrast level, while the surfaces below follow it through
        // curves.
        at(R::surface) = plain(Pal::neutral, byDark(6, 98), true);
        at(R::surfaceDim) = plain(Pal::neutral, byCurve({6, 6, 6, 6}, {87, 87, 80, 75}), true);
        at(R::surfaceBright) = plain(Pal::neutral, byCurve({24, 24, 29, 34}, {98, 98, 98, 98}), true);
        at(R::surfaceContainerLowest) = plain(Pal::neutral, byCurve({4, 4, 2, 0}, {100, 100, 100, 100}), true);
        at(R::surfaceContainerLow) = plain(Pal::neutral, byCurve({10, 10, 11, 12}, {96, 96, 96, 95}), true);
        at(R::surfaceContainer) = plain(Pal::neutral, byCurve({12, 12, 16, 20}, {94, 94, 92, 90}), true);
        at(R::surfaceContainerHigh) = plain(Pal::neutral, byCurve({17, 17, 21, 25}, {92, 92, 88, 85}), true);
        at(R::surfaceContainerHighest) = plain(Pal::neutral, byCurve({22, 22, 26, 30}, {90, 90, 84, 80}), true);
        // At the highest level the curve asks for 21, which no tone reaches on a surface of tone
        // 34, so foregroundTone falls back to white and dark schemes get text of tone 100.
        at(R::onSurface) = over(Pal::neutral, byDark(90, 10), {}, onAccentCurve);
        at(R::onSurfaceVariant) = over(Pal::neutralVariant, byDark(80, 30), {}, onContainerCurve);
        at(R::inverseSurface) = plain(Pal::neutral, byDark(90, 20));
        at(R::onInverseSurface) = over(Pal::neutral, byDark(20, 95), R::inverseSurface, onAccentCurve);
        at(R::outline) = over(Pal::neutralVariant, byDark(60, 50), {}, {1.5, 3, 4.5, 7});
        at(R::outlineVariant) = over(Pal::neutralVariant, byDark(30, 80), {}, containerCurve);
        at(R::shadow) = plain(Pal::neutral, byDark(0, 0));
        at(R::scrim) = plain(Pal::neutral, byDark(0, 0));
        at(R::surfaceTint) = plain(Pal::primary, byDark(80, 40), true);

        at(R::primary) = over(Pal::primary, byVariant(100, 0, 80, 40), {}, accentCurve, true, primaryPair);
        at(R::onPrimary) = over(Pal::primary, byVariant(10, 90, 20, 100), R::primary, onAccentCurve);
        at(R::primaryContainer) = over(Pal::primary, [](const Scheme &s) {
            // Under fidelity the container starts at the seed's own tone, so the seed colour
            // itself can show up in the scheme.
            if (s.fidelity())
                return s.source.tone();
            if (s.monochrome())
                return s.dark ? 85.0 : 25.0;
            return s.dark ? 30.0 : 90.0;
        }, {}, containerCurve, true, primaryPair);
        at(R::onPrimaryContainer) =
            over(Pal::primary, onContainerTone(R::primaryContainer, 0, 100), R::primaryContainer, onContainerCurve);
        at(R::inversePrimary) = over(Pal::primary, byDark(40, 80), R::inverseSurface, accentCurve);

        at(R::secondary) = over(Pal::secondary, byDark(80, 40), {}, accentCurve, true, secondaryPair);
        at(R::onSecondary) = over(Pal::secondary, byVariant(10, 100, 20, 100), R::secondary, onAccentCurve);
        at(R::secondaryContainer) = over(Pal::secondary, [](const Scheme &s) {
            const double initial = s.dark ? 30.0 : 90.0;
            if (s.monochrome())
                return s.dark ? 30.0 : 85.0;
            if (!s.fidelity())
                return initial;
            const TonalPalette &p = s.palette(Pal::secondary);
            // Starts at 30 and rises in dark schemes, or at 90 and falls in light ones, until the
            // palette's chroma is reached or stops growing.
            return toneOfDesiredChroma(p.hue, p.chroma, initial, !s.dark);
        }, {}, containerCurve, true, secondaryPair);
        at(R::onSecondaryContainer) = over(Pal::secondary, onContainerTone(R::secondaryContainer, 90, 10),
                                           R::secondaryContainer, onContainerCurve);

        at(R::tertiary) = over(Pal::tertiary, byVariant(90, 25, 80, 40), {}, accentCurve, true, tertiaryPair);
        at(R::onTertiary) = over(Pal::tertiary, byVariant(10, 90, 20, 100), R::tertiary, onAccentCurve);
        at(R::tertiaryContainer) = over(Pal::tertiary, [](const Scheme &s) {
            if (s.monochrome())
                return s.dark ? 60.0 : 49.0;
            if (!s.fidelity())
                return s.dark ? 30.0 : 90.0;
            // The palette is solved at the seed's tone first, because whether the colour is
            // disliked depends on the chroma obtained there.
            return fixIfDisliked(s.palette(Pal::tertiary).hctAt(s.source.tone())).tone();
        }, {}, containerCurve, true, tertiaryPair);
        at(R::onTertiaryContainer) = over(Pal::tertiary, onContainerTone(R::tertiaryContainer, 0, 100),
                                          R::tertiaryContainer, onContainerCurve);

        at(R::error) = over(Pal::error, byDark(80, 40), {}, accentCurve, true, errorPair);
        at(R::onError) = over(Pal::error, byDark(20, 100), R::error, onAccentCurve);
        at(R::errorContainer) = over(Pal::error, byDark(30, 90), {}, containerCurve, true, errorPair);
        at(R::onErrorContainer) = over(Pal::error, byVariant(90, 10, 90, 30), R::errorContainer, onContainerCurve);

        // Apart from the monochrome numbers, the starting tones are the same for the three
        // accents, and none depends on dark or light. Contrast against the surface can still move
        // them.
        const auto fixedRoles = [&](Pal p, R fixed, R dim, R on, R onVariant, TonePair pair, double monoFixed,
                                    double monoDim, double monoOn, double monoOnVariant) {
            at(fixed) = over(p, [=](const Scheme &s) { return s.monochrome() ? monoFixed : 90.0; }, {}, containerCurve,
                             true, pair);
            at(dim) = over(p, [=](const Scheme &s) { return s.monochrome() ? monoDim : 80.0; }, {}, containerCurve,
                           true, pair);
            at(on) = over(p, [=](const Scheme &s) { return s.monochrome() ? monoOn : 10.0; }, dim, onAccentCurve);
            // Text on a fixed colour has to be readable on the dim variant as well, so both are
            // given as backgrounds.
            at(on).secondBackground = fixed;
            at(onVariant) = over(p, [=](const Scheme &s) { return s.monochrome() ? monoOnVariant : 30.0; }, dim,
                                 onContainerCurve);
            at(onVariant).secondBackground = fixed;
        };
        fixedRoles(Pal::primary, R::primaryFixed, R::primaryFixedDim, R::onPrimaryFixed, R::onPrimaryFixedVariant,
                   primaryFixedPair, 40, 30, 100, 90);
        fixedRoles(Pal::secondary, R::secondaryFixed, R::secondaryFixedDim, R::onSecondaryFixed,
                   R::onSecondaryFixedVariant, secondaryFixedPair, 80, 70, 10, 25);
        fixedRoles(Pal::tertiary, R::tertiaryFixed, R::tertiaryFixedDim, R::onTertiaryFixed,
                   R::onTertiaryFixedVariant, tertiaryFixedPair, 40, 30, 100, 90);
        return t;
    }();
    return rules;
}

double rawTone(R role, const Scheme &s) { return roleRules()[std::size_t(role)].tone(s); }

double toneOf(R role, const Scheme &s, std::array<std::optional<double>, schemeRoleCount> &memo);

// The surface that is hardest to read on: the lightest one in dark schemes, the darkest in light
// ones. At normal contrast these have tones 24 and 87, so text that passes here passes on the
// other surfaces too.
R highestSurface(const Scheme &s) { return s.dark ? R::surfaceBright : R::surfaceDim; }

// Paired roles are solved together and return early; the others are adjusted against one
// background or two. Partners are read through their raw tone functions and not through toneOf,
// since each would otherwise wait for the other without end.
double computeTone(R role, const Scheme &s, std::array<std::optional<double>, schemeRoleCount> &memo)
{
    const RoleRule &rule = roleRules()[std::size_t(role)];
    const bool hasBackground = rule.background || rule.highestBackground;
    const R bgRole = rule.background ? *rule.background : highestSurface(s);
    // Below normal contrast, a tone that exceeds its requirement is also brought back to it;
    // otherwise lowering the level would change nothing for tones that already pass.
    const bool decreasing = s.contrast < 0;

    if (rule.pair) {
        const TonePair &pair = *rule.pair;
        const double bgTone = toneOf(bgRole, s, memo);
        const bool aIsNearer = pair.nearer || !s.dark;
        const R nearer = aIsNearer ? pair.roleA : pair.roleB;
        const R farther = aIsNearer ? pair.roleB : pair.roleA;
        const RoleRule &nearRule = roleRules()[std::size_t(nearer)];
        const RoleRule &farRule = roleRules()[std::size_t(farther)];
        // Direction away from the surface: towards lighter in dark schemes, darker in light ones.
        // Multiplying by it lets one comparison serve both.
        const double expansion = s.dark ? 1 : -1;
        const double nContrast = nearRule.curve.at(s.contrast);
        const double fContrast = farRule.curve.at(s.contrast);
        const double nInitial = nearRule.tone(s);
        // Keeps the starting tone if it has enough contrast, and replaces it only when it has not.
        double nTone = ratioOfTones(bgTone, nInitial) >= nContrast ? nInitial : foregroundTone(bgTone, nContrast);
        const double fInitial = farRule.tone(s);
        double fTone = ratioOfTones(bgTone, fInitial) >= fContrast ? fInitial : foregroundTone(bgTone, fContrast);
        if (decreasing) {
            nTone = foregroundTone(bgTone, nContrast);
            fTone = foregroundTone(bgTone, fContrast);
        }
        // The farther role gives way first. In a dark scheme with a container at 75 and an accent
        // at 80, the accent moves to 85. With the container at 95 it stops at 100, still too
        // close, so the container moves back to 90.
        if ((fTone - nTone) * expansion < pair.delta) {
            fTone = std::clamp(nTone + pair.delta * expansion, 0.0, 100.0);
            if ((fTone - nTone) * expansion < pair.delta)
                nTone = std::clamp(fTone - pair.delta * expansion, 0.0, 100.0);
        }
        // Tones 50 to 59 read poorly against both light and dark: step out of that band.
        const auto moveNearerOut = [&] {
            if (expansion > 0) {
                nTone = 60;
                fTone = std::max(fTone, nTone + pair.delta * expansion);
            } else {
                nTone = 49;
                fTone = std::min(fTone, nTone + pair.delta * expansion);
            }
        };
        // Example for a light scheme: a container at 55 goes to 49, and its accent at 40 is pushed
        // to 39 to keep the distance of 10. In a dark scheme, 55 would go to 60.
        if (50 <= nTone && nTone < 60) {
            moveNearerOut();
        } else if (50 <= fTone && fTone < 60) {
            if (pair.stayTogether)
                moveNearerOut();
            else
                fTone = expansion > 0 ? 60 : 49;
        }
        // The calculation does not depend on which partner was asked for, so the two separate
        // calls agree with each other.
        return role == nearer ? nTone : fTone;
    }

    double answer = rule.tone(s);
    if (!hasBackground)
        return answer;
    const double bgTone = toneOf(bgRole, s, memo);
    const double desired = rule.curve.at(s.contrast);
    if (ratioOfTones(bgTone, answer) < desired)
        answer = foregroundTone(bgTone, desired);
    // Runs even if the contrast is already sufficient, so that a level below 0 really softens the
    // role.
    if (decreasing)
        answer = foregroundTone(bgTone, desired);
    if (rule.isBackground && 50 <= answer && answer < 60)
        answer = ratioOfTones(49, bgTone) >= desired ? 49 : 60;
    if (rule.secondBackground) {
        const double bgTone1 = bgTone;
        const double bgTone2 = toneOf(*rule.secondBackground, s, memo);
        // Light text is hardest to read on the lighter background and dark text on the darker one,
        // so these two are the ones to solve against.
        const double upper = std::max(bgTone1, bgTone2);
        const double lower = std::min(bgTone1, bgTone2);
        // The tone found for the first background stays if it suits both. onPrimaryFixed at tone
        // 10 gives ratios of about 10 and 13 on tones 80 and 90, above the 7 needed at normal
        // contrast.
        if (ratioOfTones(upper, answer) >= desired && ratioOfTones(lower, answer) >= desired)
            return answer;
        const double lightOption = lighterTone(upper, desired);
        const double darkOption = darkerTone(lower, desired);
        int available = 0;
        double only = 0;
        if (lightOption != -1) {
            ++available;
            only = lightOption;
        }
        if (darkOption != -1) {
            ++available;
            only = darkOption;
        }
        // One background that prefers light text is enough to choose it, with white as the
        // fallback when no light tone reaches the ratio.
        if (tonePrefersLightForeground(bgTone1) || tonePrefersLightForeground(bgTone2))
            return lightOption < 0 ? 100 : lightOption;
        if (available == 1)
            return only;
        // Dark text is the default for light backgrounds. In a dark scheme at level 1, no tone
        // reaches 21 on backgrounds of 80 and 90, so the text becomes black.
        return darkOption < 0 ? 0 : darkOption;
    }
    return answer;
}

double toneOf(R role, const Scheme &s, std::array<std::optional<double>, schemeRoleCount> &memo)
{
    // The reference stays valid while computeTone fills other slots recursively, because the array
    // never reallocates. A role shared as background by many others is computed once.
    std::optional<double> &slot = memo[std::size_t(role)];
    if (!slot)
        slot = computeTone(role, s, memo);
    return *slot;
}

Scheme makeScheme(Argb seed, bool dark, SchemeVariant variant, double contrastLevel)
{
    Scheme s{Hct::fromArgb(seed), variant, dark, contrastLevel, {}};
    const double hue = s.source.hue();
    const double chroma = s.source.chroma();
    auto &p = s.palettes;
    switch (variant) {
    case SchemeVariant::tonalSpot:
        // The tertiary hue is turned by 60 degrees and wrapped, so 330 becomes 30. Apart from the
        // hue, nothing of the seed's colourfulness enters this variant.
        p = {TonalPalette{hue, 36.0}, TonalPalette{hue, 16.0}, TonalPalette{sanitizeDegrees(hue + 60.0), 24.0},
             TonalPalette{hue, 6.0}, TonalPalette{hue, 8.0}, TonalPalette{}};
        break;
    case SchemeVariant::fidelity:
        // The secondary palette loses 32 chroma but never more than half: 80 gives 48, while 48
        // gives 24. The empty third entry is a placeholder that palette() replaces on first use.
        p = {TonalPalette{hue, chroma}, TonalPalette{hue, std::max(chroma - 32.0, chroma * 0.5)}, TonalPalette{},
             TonalPalette{hue, chroma / 8.0}, TonalPalette{hue, chroma / 8.0 + 4.0}, TonalPalette{}};
        s.tertiaryPending = true;
        break;
    case SchemeVariant::monochrome:
        p = {TonalPalette{hue, 0.0}, TonalPalette{hue, 0.0}, TonalPalette{hue, 0.0},
             TonalPalette{hue, 0.0}, TonalPalette{hue, 0.0}, TonalPalette{}};
        break;
    }
    // The error palette is the same for all seeds and variants. It is set after the switch because
    // each case assigns the whole array.
    p[std::size_t(Pal::error)] = TonalPalette{25.0, 84.0};
    return s;
}

// Looked up by role value, so the order must match SchemeRole exactly.
constexpr std::string_view roleNames[schemeRoleCount] = {
    "primary", "onPrimary", "primaryContainer", "onPrimaryContainer",
    "primaryFixed", "primaryFixedDim", "onPrimaryFixed", "onPrimaryFixedVariant",
    "secondary", "onSecondary", "secondaryContainer", "onSecondaryContainer",
    "secondaryFixed", "secondaryFixedDim", "onSecondaryFixed", "onSecondaryFixedVariant",
    "tertiary", "onTertiary", "tertiaryContainer", "onTertiaryContainer",
    "tertiaryFixed", "tertiaryFixedDim", "onTertiaryFixed", "onTertiaryFixedVariant",
    "error", "onError", "errorContainer", "onErrorContainer",
    "surface", "onSurface", "surfaceDim", "surfaceBright",
    "surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh",
    "surfaceContainerHighest", "onSurfaceVariant", "outline", "outlineVariant",
    "shadow", "scrim", "inverseSurface", "onInverseSurface", "inversePrimary", "surfaceTint",
};

}  // namespace

std::string_view roleName(SchemeRole role) { return roleNames[std::size_t(role)]; }

// Resolves just the one role and the backgrounds it depends on, so a role outside the tertiary
// palette also avoids the hue sweep under fidelity.
Argb generateRole(Argb seed, bool dark, SchemeVariant variant, double contrastLevel, SchemeRole role)
{
    const Scheme s = makeScheme(seed, dark, variant, contrastLevel);
    std::array<std::optional<double>, schemeRoleCount> memo;
    return s.palette(roleRules()[std::size_t(role)].palette).tone(toneOf(role, s, memo));
}

GeneratedScheme generateScheme(Argb seed, bool dark, SchemeVariant variant, double contrastLevel)
{
    const Scheme s = makeScheme(seed, dark, variant, contrastLevel);
    // Shared by the whole loop, so surfaces and accents needed by several roles are resolved once.
    // It belongs to this scheme and must not be reused with another.
    std::array<std::optional<double>, schemeRoleCount> memo;
    GeneratedScheme out;
    for (std::size_t i = 0; i < schemeRoleCount; ++i) {
        const R role = R(i);
        out.roles[i] = s.palette(roleRules()[i].palette).tone(toneOf(role, s, memo));
    }
    return out;
}

}  // namespace quorl::hct
