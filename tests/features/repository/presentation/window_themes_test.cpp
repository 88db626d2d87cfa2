/*
 * Checks how the stored theme and contrast preferences and the platform's appearance lead to one
 * of four theme slots, and which theme each slot gets. The first two tests are tables over
 * slotContrast and shownSlot, which answer one half of the question each: the contrast level of a
 * slot, and the slot to show. The last test runs both halves on real settings, where slotTheme
 * builds the theme of a given slot and windowTheme first picks the slot.
 */
#include "features/repository/presentation/window_themes.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

TEST(WindowThemes, SlotContrast)
{
    struct Case {
        ContrastPreference stored;
        AppThemeContrast normal;
        AppThemeContrast highSlot;
    };
    // Only the system row has two different levels: an explicit preference holds in all four
    // slots, so a stored medium stays medium even in a high-contrast slot.
    const Case cases[] = {
        {ContrastPreference::system, AppThemeContrast::standard, AppThemeContrast::high},
        {ContrastPreference::standard, AppThemeContrast::standard, AppThemeContrast::standard},
        {ContrastPreference::medium, AppThemeContrast::medium, AppThemeContrast::medium},
        {ContrastPreference::high, AppThemeContrast::high, AppThemeContrast::high},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toName(c.stored).toStdString());
        EXPECT_EQ(slotContrast(c.stored, ThemeSlot::light), c.normal);
        EXPECT_EQ(slotContrast(c.stored, ThemeSlot::dark), c.normal);
        EXPECT_EQ(slotContrast(c.stored, ThemeSlot::lightHighContrast), c.highSlot);
        EXPECT_EQ(slotContrast(c.stored, ThemeSlot::darkHighContrast), c.highSlot);
    }
}

TEST(WindowThemes, ShownSlotFollowsPreferenceAndPlatform)
{
    struct Case {
        ThemePreference theme;
        PlatformAppearance platform;
        ThemeSlot slot;
    };
    // The platform pair is dark first, then high contrast. A fixed light theme ignores the dark
    // flag but still obeys the second one, so {false, true} gives lightHighContrast.
    const Case cases[] = {
        {ThemePreference::system, {false, false}, ThemeSlot::light},
        {ThemePreference::system, {true, false}, ThemeSlot::dark},
        {ThemePreference::system, {true, true}, ThemeSlot::darkHighContrast},
        {ThemePreference::light, {true, false}, ThemeSlot::light},
        {ThemePreference::light, {false, true}, ThemeSlot::lightHighContrast},
        {ThemePreference::dark, {false, false}, ThemeSlot::dark},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toName(c.theme).toStdString());
        EXPECT_EQ(shownSlot(c.theme, c.platform), c.slot);
    }
}

TEST(WindowThemes, EachBrightnessUsesItsOwnPalette)
{
    AppearanceSettings settings;
    settings.lightPalette = idOf(AppThemePreset::quorl);
    settings.darkPalette = idOf(AppThemePreset::nord);
    settings.contrast = ContrastPreference::system;
    EXPECT_EQ(slotTheme(settings, ThemeSlot::dark), buildAppTheme(Brightness::dark, AppThemeContrast::standard, std::nullopt,
                                                                 AppThemePreset::nord));
    EXPECT_EQ(slotTheme(settings, ThemeSlot::light),
              buildAppTheme(Brightness::light, AppThemeContrast::standard, std::nullopt, AppThemePreset::quorl));
    EXPECT_EQ(slotTheme(settings, ThemeSlot::darkHighContrast),
              buildAppTheme(Brightness::dark, AppThemeContrast::high, std::nullopt, AppThemePreset::nord));
    // Turning the platform's contrast on switches to the high-contrast theme of the same brightness.
    settings.theme = ThemePreference::dark;
    // The platform is light here, so the stored dark preference must decide the brightness while
    // the platform decides the contrast.
    EXPECT_EQ(windowTheme(settings, {false, true}), slotTheme(settings, ThemeSlot::darkHighContrast));
    settings.contrast = ContrastPreference::high;
    EXPECT_EQ(windowTheme(settings, {false, false}), windowTheme(settings, {false, true}))
        << "a stored level leaves the platform's switch nothing to change";
}

}  // namespace
