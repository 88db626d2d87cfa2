#pragma once

// A colour scheme: a brightness and a colour for every role of the scheme generator.

#include "core/theme/dynamic_scheme.h"
#include "core/theme/theme_color.h"

#include <array>

namespace quorl {

using hct::SchemeRole;
using hct::SchemeVariant;

struct ColorScheme {
    Brightness brightness = Brightness::light;
    std::array<ThemeColor, hct::schemeRoleCount> roles{};

    const ThemeColor &operator[](SchemeRole role) const { return roles[std::size_t(role)]; }
    ThemeColor &operator[](SchemeRole role) { return roles[std::size_t(role)]; }
    bool isDark() const { return brightness == Brightness::dark; }

    bool operator==(const ColorScheme &) const = default;
};

// The generator's scheme from a seed colour (taken at 8 bits per channel) at a contrast level.
ColorScheme generatedScheme(const ThemeColor &seed, Brightness brightness, SchemeVariant variant = SchemeVariant::tonalSpot,
                            double contrastLevel = 0.0);

}  // namespace quorl
