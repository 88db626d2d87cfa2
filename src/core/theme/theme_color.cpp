/*
 * Does the arithmetic on theme colours in doubles and goes to byte levels in toArgb and byteColor,
 * which share one rounding. Contrast is built from luminance, and neither looks at alpha, so a
 * translucent colour has to be composited on its background before the ratio describes what is
 * seen.
 */
#include "core/theme/theme_color.h"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

double toByte(double channel) { return std::round(channel * 255.0); }

double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

quint32 ThemeColor::toArgb() const
{
    // Clamped before the cast, as 1.2 would give 306 and spill into the next channel.
    const auto byte = [](double c) { return quint32(std::clamp(toByte(c), 0.0, 255.0)); };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

ThemeColor composite(const ThemeColor &fg, const ThemeColor &bg)
{
    const double a = fg.a;
    if (a == 0)
        return bg;
    if (bg.a == 1)
        return {1, a * fg.r + (1 - a) * bg.r, a * fg.g + (1 - a) * bg.g, a * fg.b + (1 - a) * bg.b};
    // The share of bg left showing. Half-opaque on half-opaque gives b 0.25 and alpha 0.75; alpha
    // is not 0 here because a is not.
    const double b = bg.a * (1 - a);
    const double alpha = a + b;
    return {alpha, (fg.r * a + bg.r * b) / alpha, (fg.g * a + bg.g * b) / alpha, (fg.b * a + bg.b * b) / alpha};
}

ThemeColor lerp(const ThemeColor &x, const ThemeColor &y, double t)
{
    const auto mix = [t](double p, double q) { return std::clamp(p * (1 - t) + q * t, 0.0, 1.0); };
    return {mix(x.a, y.a), mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b)};
}

double luminance(const ThemeColor &c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrastRatio(const ThemeColor &a, const ThemeColor &b)
{
    const double ya = luminance(a);
    const double yb = luminance(b);
    return (std::max(ya, yb) + 0.05) / (std::min(ya, yb) + 0.05);
}

ThemeColor byteColor(const ThemeColor &c)
{
    return {toByte(c.a) / 255.0, toByte(c.r) / 255.0, toByte(c.g) / 255.0, toByte(c.b) / 255.0};
}

}  // namespace quorl
