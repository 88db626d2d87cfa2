/*
 * Runs one appearance action at a time while publishing its busy state and outcome, and holds the
 * plain functions that turn palette and theme settings into choices, targets and texts. run drives
 * the state through copyWith: once to mark the start and once with the result. The other functions
 * keep no state and depend only on their arguments and the theme presets.
 */
#include "features/appearance/bloc/appearance_dialog_bloc.h"

#include "core/state/describe_error.h"
#include "core/theme/app_theme_palette.h"

using namespace Qt::StringLiterals;

namespace quorl {

// An absent outer optional keeps the field, while a present one holding an empty inner value
// clears it.
AppearanceDialogData AppearanceDialogData::copyWith(std::optional<bool> busy,
                                                    std::optional<std::optional<QString>> notice,
                                                    std::optional<std::optional<QString>> error) const
{
    AppearanceDialogData next = *this;
    if (busy)
        next.busy = *busy;
    if (notice)
        next.notice = std::move(*notice);
    if (error)
        next.error = std::move(*error);
    return next;
}

AppearanceDialogBloc::AppearanceDialogBloc(QObject *parent)
    : FeatureBloc<AppearanceDialogData>(AppearanceDialogData{}, QWEventConcurrency::sequential, parent)
{
}

QCoro::Task<> AppearanceDialogBloc::run(QPointer<AppearanceDialogBloc> bloc, AppearanceAction action)
{
    // A call made while another action is busy is dropped, not queued.
    if (!bloc || bloc->isClosing() || bloc->data()->busy)
        co_return;
    // An empty std::optional<QString> arrives as a present outer value, so the old notice and
    // error are cleared; std::nullopt would keep them.
    bloc->update(bloc->data()->copyWith(true, std::optional<QString>(), std::optional<QString>()));
    std::optional<QString> notice;
    std::optional<QString> error;
    try {
        QCoro::Task<std::optional<QString>> running = action();
        notice = co_await running;
    } catch (...) {
        // A throwing action leaves notice empty, so a notice and an error are never published
        // together.
        error = describeError(std::current_exception());
    }
    // The bloc may be closed or destroyed during the await; the outcome is then discarded.
    if (!bloc || bloc->isClosing())
        co_return;
    bloc->update(bloc->data()->copyWith(false, notice, error));
}

QString toName(PaletteSide side)
{
    switch (side) {
    case PaletteSide::both:
        return u"both"_s;
    case PaletteSide::light:
        return u"light"_s;
    case PaletteSide::dark:
        return u"dark"_s;
    }
    return {};
}

QList<AppPaletteChoice> paletteChoicesOf(const QList<SavedCustomPalette> &saved)
{
    QList<AppPaletteChoice> choices;
    choices.reserve(saved.size() + qsizetype(appThemePresets().size()));
    // Saved palettes come before the presets. Their preset field is filled with quorl, while
    // custom tells the two kinds apart.
    for (const SavedCustomPalette &palette : saved)
        choices.append(AppPaletteChoice{palette, AppThemePreset::quorl});
    for (AppThemePreset preset : appThemePresets())
        choices.append(AppPaletteChoice{std::nullopt, preset});
    return choices;
}

Brightness shownBrightnessOf(ThemePreference theme, bool systemDark)
{
    switch (theme) {
    case ThemePreference::light:
        return Brightness::light;
    case ThemePreference::dark:
        return Brightness::dark;
    case ThemePreference::system:
        break;
    }
    return systemDark ? Brightness::dark : Brightness::light;
}

std::optional<QString> paletteFallbackNote(const AppPaletteChoice &choice, PaletteSide side)
{
    if (choice.custom)
        return std::nullopt;
    // Only the brightnesses that the side covers are checked, so a preset without a dark variant
    // gives no note for the light side. Light goes first, and the first gap found is the one
    // reported.
    QList<Brightness> covered;
    if (side != PaletteSide::dark)
        covered.append(Brightness::light);
    if (side != PaletteSide::light)
        covered.append(Brightness::dark);
    for (Brightness brightness : covered) {
        if (supports(choice.preset, brightness))
            continue;
        const bool dark = brightness == Brightness::dark;
        return labelOf(choice.preset) + u" has no "_s + (dark ? u"dark"_s : u"light"_s) + u" variant: "_s +
               (dark ? u"Dark"_s : u"Light"_s) + u" uses the quorl palette with its accent."_s;
    }
    return std::nullopt;
}

// Linked palettes change together; otherwise only the brightness on screen is changed.
PaletteTargets paletteTargetsOf(bool linked, Brightness shown)
{
    if (linked)
        return {true, true};
    return {shown == Brightness::light, shown == Brightness::dark};
}

namespace {

CustomPaletteColors startingColorsOf(const AppPaletteChoice &choice, Brightness brightness)
{
    // The choice's own custom colours win; the preset's starting seed is used when it has none for
    // this brightness.
    if (const std::optional<AppThemeSeed> seed = choice.customSeed(brightness))
        return seed->toCustom();
    return AppThemePalette::startingSeed(choice.preset, brightness).toCustom();
}

}  // namespace

// Each half starts from its own side's choice, so the two may come from different palettes.
CustomPalette newPaletteStart(const QString &name, const AppPaletteChoice &light, const AppPaletteChoice &dark)
{
    return CustomPalette{name, startingColorsOf(light, Brightness::light), startingColorsOf(dark, Brightness::dark)};
}

QString contrastHintOf(ContrastPreference contrast)
{
    // Every value other than system shares the second text.
    if (contrast == ContrastPreference::system)
        return u"Standard, or High while Increase contrast is on in the system accessibility settings."_s;
    return u"Medium and High make text, accents and outlines stronger in every palette."_s;
}

}  // namespace quorl
