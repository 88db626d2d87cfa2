/*
 * Checks the dialog's rules as plain functions, without a window, and then the bloc that runs its
 * actions. The rules turn stored choices into the palettes listed, the sides targeted, the notes
 * shown and the start of a new palette. The bloc holds a busy flag and the two lines: run() admits
 * one action at a time, clears both lines, and sets the action's sentence or its failure when it
 * ends. HeldAction keeps an action open so that the state in between can be seen.
 */
#include "features/appearance/bloc/appearance_dialog_bloc.h"

#include "core/state/errors.h"
#include "core/theme/app_theme_palette.h"
#include "palette_samples.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

SavedCustomPalette savedPalette(const QString &id, const QString &name, quint32 lightSurface, quint32 darkSurface)
{
    // The last argument picks the side: false sets the light surface, true the dark one. Different
    // surfaces let a test tell the sides apart.
    const CustomPalette palette = solidPalette(name, 0xFF336699u, 0xFF99CCFFu)
                                      .withColor(PaletteColorRole::surface, lightSurface, false)
                                      .withColor(PaletteColorRole::surface, darkSurface, true);
    return {id, palette};
}

// With no saved palette in it, the choice goes by the preset's own id.
AppPaletteChoice presetChoice(AppThemePreset preset) { return {std::nullopt, preset}; }

TEST(AppearanceRules, ChoicesListSavedPalettesFirstThenEveryPreset)
{
    const QList<SavedCustomPalette> saved{savedPalette(u"custom-2"_s, u"Zed"_s, 0xFFFFFFFFu, 0xFF000000u),
                                          savedPalette(u"custom-1"_s, u"Abe"_s, 0xFFFFFFFFu, 0xFF000000u)};
    const QList<AppPaletteChoice> choices = paletteChoicesOf(saved);
    // Two saved palettes and 31 presets. The saved ones keep the order given: custom-2 stays
    // before custom-1, though neither the ids nor the names sort that way.
    ASSERT_EQ(choices.size(), 33);
    EXPECT_EQ(choices[0].id(), u"custom-2"_s);
    EXPECT_EQ(choices[1].id(), u"custom-1"_s);
    EXPECT_EQ(choices[2].id(), u"quorl"_s);
    EXPECT_EQ(choices[32].id(), u"xcode"_s);
    EXPECT_EQ(paletteChoicesOf({}).size(), 31);
}

TEST(AppearanceRules, FallbackNoteNamesTheFirstMissingSide)
{
    const QString draculaLight = u"Dracula has no light variant: Light uses the quorl palette with its accent."_s;
    const QString tessanDark = u"Tessan has no dark variant: Dark uses the quorl palette with its accent."_s;
    // A single side asks only about itself, so Dracula gets no note in the dark picker. For both
    // sides the note names the one the preset lacks.
    const struct {
        const char *name;
        AppPaletteChoice choice;
        PaletteSide side;
        std::optional<QString> note;
    } cases[] = {
        {"dark-only preset in the dark picker", presetChoice(AppThemePreset::dracula), PaletteSide::dark, std::nullopt},
        {"dark-only preset in the light picker", presetChoice(AppThemePreset::dracula), PaletteSide::light, draculaLight},
        {"dark-only preset for both", presetChoice(AppThemePreset::dracula), PaletteSide::both, draculaLight},
        {"light-only preset for both", presetChoice(AppThemePreset::tessan), PaletteSide::both, tessanDark},
        {"light-only preset in the light picker", presetChoice(AppThemePreset::tessan), PaletteSide::light, std::nullopt},
        {"the default supports both", presetChoice(AppThemePreset::quorl), PaletteSide::both, std::nullopt},
        {"a preset with both sides", presetChoice(AppThemePreset::nord), PaletteSide::dark, std::nullopt},
        {"a saved palette never has one",
         AppPaletteChoice{savedPalette(u"custom-1"_s, u"Mine"_s, 0xFFFFFFFFu, 0xFF000000u), AppThemePreset::quorl},
         PaletteSide::both, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(paletteFallbackNote(c.choice, c.side), c.note) << c.name;
}

TEST(AppearanceRules, TargetsAndShownBrightness)
{
    // When the sides are linked the brightness makes no difference; otherwise it picks the one
    // side that is targeted.
    const struct {
        bool linked;
        Brightness shown;
        PaletteTargets targets;
    } cases[] = {
        {true, Brightness::light, {true, true}},
        {true, Brightness::dark, {true, true}},
        {false, Brightness::light, {true, false}},
        {false, Brightness::dark, {false, true}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(paletteTargetsOf(c.linked, c.shown), c.targets) << c.linked << int(c.shown);

    // The second argument tells whether the system is dark and counts only for the system
    // preference.
    EXPECT_EQ(shownBrightnessOf(ThemePreference::light, true), Brightness::light);
    EXPECT_EQ(shownBrightnessOf(ThemePreference::dark, false), Brightness::dark);
    EXPECT_EQ(shownBrightnessOf(ThemePreference::system, true), Brightness::dark);
    EXPECT_EQ(shownBrightnessOf(ThemePreference::system, false), Brightness::light);
}

TEST(AppearanceRules, NewPaletteStartsFromEachSidesChoice)
{
    const SavedCustomPalette saved = savedPalette(u"custom-1"_s, u"Mine"_s, 0xFFF0F0F0u, 0xFF101820u);
    const AppPaletteChoice custom{saved, AppThemePreset::quorl};

    // A saved palette gives its own side; a preset its seed, or one derived where it has none.
    const CustomPalette mixed = newPaletteStart(u"Custom palette"_s, custom, presetChoice(AppThemePreset::nord));
    EXPECT_EQ(mixed.name, u"Custom palette"_s);
    EXPECT_EQ(mixed.light, saved.palette.light);
    // seedOf() gives an optional, which can be dereferenced here because Nord has a dark side.
    EXPECT_EQ(mixed.dark, seedOf(AppThemePreset::nord, Brightness::dark)->toCustom());

    const CustomPalette derived = newPaletteStart(u"P"_s, presetChoice(AppThemePreset::dracula), custom);
    // Dracula has no light side, so startingSeed() has to derive one for the new palette.
    EXPECT_EQ(derived.light, AppThemePalette::startingSeed(AppThemePreset::dracula, Brightness::light).toCustom());
    EXPECT_EQ(derived.dark, saved.palette.dark);
    // The top byte is the alpha, so 0xFF0D1117 >> 24 gives 0xFF. The derived side must be opaque
    // in each role.
    for (PaletteColorRole role : paletteColorRoles)
        EXPECT_EQ(derived.light[role] >> 24, 0xFFu) << toName(role).toStdString();
}

TEST(AppearanceRules, ContrastHintFollowsTheStoredChoice)
{
    const QString system = u"Standard, or High while Increase contrast is on in the system accessibility settings."_s;
    const QString fixed = u"Medium and High make text, accents and outlines stronger in every palette."_s;
    EXPECT_EQ(contrastHintOf(ContrastPreference::system), system);
    for (ContrastPreference value : {ContrastPreference::standard, ContrastPreference::medium, ContrastPreference::high})
        EXPECT_EQ(contrastHintOf(value), fixed);
}

TEST(AppearanceDialogDataTest, CopyWithKeepsOmittedLinesAndClearsGivenNones)
{
    const AppearanceDialogData start{false, u"Saved A."_s, u"Broken."_s};
    EXPECT_EQ(start.copyWith(true), (AppearanceDialogData{true, u"Saved A."_s, u"Broken."_s}));
    // copyWith() tells a line left out from a line given as none: std::nullopt keeps it, an empty
    // std::optional<QString> clears it. Here the notice goes and "Broken." stays.
    EXPECT_EQ(start.copyWith(std::nullopt, std::optional<QString>()), (AppearanceDialogData{false, std::nullopt, u"Broken."_s}));
    EXPECT_EQ(start.copyWith(std::nullopt, std::nullopt, std::optional<QString>()),
              (AppearanceDialogData{false, u"Saved A."_s, std::nullopt}));
    EXPECT_EQ(start.copyWith(std::nullopt, u"Next."_s), (AppearanceDialogData{false, u"Next."_s, u"Broken."_s}));
}

// An action that waits for the test to finish it.
struct HeldAction {
    // Set as soon as the coroutine is entered, so it stays false when run() turns the action away.
    bool started = false;
    bool release = false;
    bool fail = false;
    std::optional<QString> result;

    AppearanceAction action()
    {
        return [this]() -> QCoro::Task<std::optional<QString>> {
            // The local copy outlives the closure, which may be gone when the coroutine resumes.
            // The HeldAction itself has to live until the action ends.
            HeldAction *self = this;
            self->started = true;
            while (!self->release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            // Looked at only after the release, and before result, so a failing action never gives
            // a sentence.
            if (self->fail)
                throw StateError(u"That palette was deleted."_s);
            const std::optional<QString> value = self->result;
            co_return value;
        };
    }
};

TEST(AppearanceDialogBlocTest, RunAdmitsOneActionAndShowsItsSentenceOrFailure)
{
    auto bloc = std::make_unique<AppearanceDialogBloc>();
    // Old lines are there from the start, so the check made while the first action is held proves
    // that run() clears them when it begins.
    bloc->update(AppearanceDialogData{false, u"Old notice."_s, u"Old error."_s});

    HeldAction first;
    first.result = u"Saved Mine."_s;
    // Detached because the action cannot end before release is set further down; waiting for it
    // here would block that.
    detach(AppearanceDialogBloc::run(bloc.get(), first.action()));
    ASSERT_TRUE(waitUntil([&] { return first.started; }));
    EXPECT_EQ(*bloc->data(), (AppearanceDialogData{true, std::nullopt, std::nullopt}));

    // A second action while busy never starts.
    HeldAction second;
    // Released beforehand, so if run() did admit it, the check below would fail instead of the
    // test hanging.
    second.release = true;
    runTask(AppearanceDialogBloc::run(bloc.get(), second.action()));
    EXPECT_FALSE(second.started);

    first.release = true;
    ASSERT_TRUE(waitUntil([&] { return !bloc->data()->busy; }));
    EXPECT_EQ(*bloc->data(), (AppearanceDialogData{false, u"Saved Mine."_s, std::nullopt}));

    // A cancelled action shows nothing; a failed one its sentence.
    HeldAction cancelled;
    cancelled.release = true;
    // An action without a result counts as cancelled: "Saved Mine." is cleared at the start and
    // nothing takes its place.
    runTask(AppearanceDialogBloc::run(bloc.get(), cancelled.action()));
    EXPECT_EQ(*bloc->data(), (AppearanceDialogData{false, std::nullopt, std::nullopt}));
    HeldAction failing;
    failing.release = true;
    failing.fail = true;
    // The StateError does not leave run(); its text becomes the error line and busy goes back to
    // false.
    runTask(AppearanceDialogBloc::run(bloc.get(), failing.action()));
    EXPECT_EQ(*bloc->data(), (AppearanceDialogData{false, std::nullopt, u"That palette was deleted."_s}));
    runTask(bloc->close());
}

TEST(AppearanceDialogBlocTest, AResultAfterTheHolderClosedIsDropped)
{
    auto bloc = std::make_unique<AppearanceDialogBloc>();
    HeldAction held;
    held.result = u"Imported Late."_s;
    bool ended = false;
    // The QPointer is a parameter, so it lives in the coroutine frame and turns null when the bloc
    // is deleted. done points at a local of the test, which waits for it below.
    auto running = [](QPointer<AppearanceDialogBloc> b, AppearanceAction action, bool *done) -> QCoro::Task<> {
        co_await AppearanceDialogBloc::run(b, std::move(action));
        *done = true;
    };
    detach(running(bloc.get(), held.action(), &ended));
    ASSERT_TRUE(waitUntil([&] { return held.started; }));
    // The order matters: the bloc is closed and deleted first, and only then is the action
    // released. run() therefore resumes with no bloc to report to and must still come to its end,
    // which ended shows.
    runTask(bloc->close());
    bloc.reset();
    held.release = true;
    EXPECT_TRUE(waitUntil([&] { return ended; }));
}

}  // namespace
