#pragma once

// The seed-based colour-scheme generator: tonal palettes from a seed colour and the colour roles
// chosen from them by tone, with contrast curves that strengthen the roles as the contrast level
// rises from 0 to 1.

#include "core/theme/hct.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace quorl::hct {

enum class SchemeVariant { tonalSpot, fidelity, monochrome };

// Every role the generator gives, in this order.
enum class SchemeRole {
    primary, onPrimary, primaryContainer, onPrimaryContainer,
    primaryFixed, primaryFixedDim, onPrimaryFixed, onPrimaryFixedVariant,
    secondary, onSecondary, secondaryContainer, onSecondaryContainer,
    secondaryFixed, secondaryFixedDim, onSecondaryFixed, onSecondaryFixedVariant,
    tertiary, onTertiary, tertiaryContainer, onTertiaryContainer,
    tertiaryFixed, tertiaryFixedDim, onTertiaryFixed, onTertiaryFixedVariant,
    error, onError, errorContainer, onErrorContainer,
    surface, onSurface, surfaceDim, surfaceBright,
    surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
    surfaceContainerHighest, onSurfaceVariant, outline, outlineVariant,
    shadow, scrim, inverseSurface, onInverseSurface, inversePrimary, surfaceTint,
};
inline constexpr std::size_t schemeRoleCount = std::size_t(SchemeRole::surfaceTint) + 1;

// The role's name as written in code ("primary", "onPrimaryContainer", ...).
std::string_view roleName(SchemeRole role);

struct GeneratedScheme {
    std::array<Argb, schemeRoleCount> roles{};
    Argb operator[](SchemeRole role) const { return roles[std::size_t(role)]; }
};

// contrastLevel runs from -1 (reduced) through 0 (standard) to 1 (high).
GeneratedScheme generateScheme(Argb seed, bool dark, SchemeVariant variant, double contrastLevel);
// One role of that scheme, computing only what the role depends on.
Argb generateRole(Argb seed, bool dark, SchemeVariant variant, double contrastLevel, SchemeRole role);

}  // namespace quorl::hct
