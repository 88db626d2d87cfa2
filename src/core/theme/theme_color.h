#pragma once

// Colours of the theme engine: sRGB with alpha, each channel a real number in 0..1, and the few
// operations on them that every step of the engine shares.

#include <QtGlobal>

namespace quorl {

enum class Brightness { light, dark };

struct ThemeColor {
    double a = 1;
    double r = 0;
    double g = 0;
    double b = 0;

    // A 32-bit ARGB value; channels are bytes / 255.
    static constexpr ThemeColor fromArgb(quint32 argb)
    {
        return {((argb >> 24) & 255) / 255.0, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0,
                (argb & 255) / 255.0};
    }
    // Opaque #RRGGBB.
    static constexpr ThemeColor rgb(quint32 rgb) { return fromArgb(0xFF000000u | rgb); }

    // Each channel × 255 rounded half away from zero.
    quint32 toArgb() const;
    ThemeColor withAlpha(double alpha) const { return {alpha, r, g, b}; }

    bool operator==(const ThemeColor &) const = default;
};

inline constexpr ThemeColor white = ThemeColor::rgb(0xFFFFFF);
inline constexpr ThemeColor black = ThemeColor::rgb(0x000000);
inline constexpr ThemeColor transparent = ThemeColor{0, 0, 0, 0};

// Source-over compositing of fg on bg.
ThemeColor composite(const ThemeColor &fg, const ThemeColor &bg);
// Each channel, alpha included, from x to y, clamped to 0..1.
ThemeColor lerp(const ThemeColor &x, const ThemeColor &y, double t);
// WCAG 2 relative luminance; alpha is ignored.
double luminance(const ThemeColor &c);
// WCAG 2 contrast ratio, at least 1.
double contrastRatio(const ThemeColor &a, const ThemeColor &b);
// Each channel rounded to the nearest of 256 levels.
ThemeColor byteColor(const ThemeColor &c);

}  // namespace quorl
