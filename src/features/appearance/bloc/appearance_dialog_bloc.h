#pragma once

// The appearance dialog's own state (busy gating and its two result lines) and the rules it reads
// from the settings store: the palette choices of a picker, its fallback note, the sides a new
// palette is chosen for and the colours a new palette starts from.

#include "core/state/feature_bloc.h"
#include "core/theme/app_theme_preset.h"
#include "core/theme/theme_preferences.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace quorl {

struct AppearanceDialogData {
    bool busy = false;
    std::optional<QString> notice;
    std::optional<QString> error;

    // An omitted notice or error keeps the old value; a given none clears it.
    AppearanceDialogData copyWith(std::optional<bool> busy = std::nullopt,
                                  std::optional<std::optional<QString>> notice = std::nullopt,
                                  std::optional<std::optional<QString>> error = std::nullopt) const;

    bool operator==(const AppearanceDialogData &) const = default;
};

// A palette action: its result sentence, or none when the user cancelled.
using AppearanceAction = std::function<QCoro::Task<std::optional<QString>>()>;

class AppearanceDialogBloc : public FeatureBloc<AppearanceDialogData> {
public:
    explicit AppearanceDialogBloc(QObject *parent = nullptr);

    // One action at a time: ignored while busy. Clears both lines, awaits the action, then shows
    // its sentence or the wording of its failure; nothing is shown once the holder has closed.
    static QCoro::Task<> run(QPointer<AppearanceDialogBloc> bloc, AppearanceAction action);
};

// Which sides a picker covers: "both" while linked, else "light" or "dark".
enum class PaletteSide { both, light, dark };
QString toName(PaletteSide side);

// Every choice a picker offers: the saved palettes in stored order, then the built-in presets.
QList<AppPaletteChoice> paletteChoicesOf(const QList<SavedCustomPalette> &saved);

// The brightness the windows show for the preference; system follows systemDark.
Brightness shownBrightnessOf(ThemePreference theme, bool systemDark);

// The note under a picker whose choice is a preset lacking a variant it covers, light first.
std::optional<QString> paletteFallbackNote(const AppPaletteChoice &choice, PaletteSide side);

// The sides a new or imported palette is chosen for.
struct PaletteTargets {
    bool light = false;
    bool dark = false;

    bool operator==(const PaletteTargets &) const = default;
};
PaletteTargets paletteTargetsOf(bool linked, Brightness shown);

// The colours a new palette starts from: each side from the palette chosen for it.
CustomPalette newPaletteStart(const QString &name, const AppPaletteChoice &light, const AppPaletteChoice &dark);

// The sentence under the contrast choice.
QString contrastHintOf(ContrastPreference contrast);

}  // namespace quorl
