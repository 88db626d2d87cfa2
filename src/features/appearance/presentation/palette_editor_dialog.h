#pragma once

// The palette editor: the name and the nine role colours of each side of one custom palette, typed
// as hexadecimal colours, with a live preview of the shown side in the theme the app would build
// from it. It stores nothing: it completes with the edited palette, or none when cancelled.

#include "core/theme/custom_palette.h"
#include "core/theme/theme_preferences.h"

#include <QCoroTask>

#include <optional>

class QWidget;

namespace quorl {

// Opens the editor modally over parent's window; newMode words it for a palette not yet saved.
QCoro::Task<std::optional<CustomPalette>> showPaletteEditor(QWidget *parent, AppThemeContrast contrast, bool newMode,
                                                            bool darkFirst, CustomPalette palette);

}  // namespace quorl
