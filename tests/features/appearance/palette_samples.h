#pragma once

// Palettes for the tests: every role of a side in one colour.

#include "core/theme/custom_palette.h"

namespace quorl::test {

inline CustomPalette solidPalette(const QString &name, quint32 light, quint32 dark)
{
    QMap<PaletteColorRole, quint32> l;
    QMap<PaletteColorRole, quint32> d;
    for (PaletteColorRole role : paletteColorRoles) {
        l[role] = light;
        d[role] = dark;
    }
    return {name, CustomPaletteColors(l), CustomPaletteColors(d)};
}

}  // namespace quorl::test
