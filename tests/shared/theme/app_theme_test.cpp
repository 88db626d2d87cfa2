/*
 * Checks the fonts, icons, theme builder, focus halo and widget style that together make up the
 * app's look. The builder turns brightness, contrast and a preset or custom seed into a theme
 * object, and applyAppTheme() hands that object to a window and the widgets under it. Theme
 * references are compared to tell a cached object from one built again, so the order of the
 * builder calls matters in the cache tests. Painting is checked by reading single pixels from
 * images.
 */
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_style.h"
#include "shared/theme/app_theme_builder.h"
#include "shared/theme/focus_halo.h"

#include <QDialog>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRawFont>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <set>

using namespace quorl;

namespace {

// Changes only the surface of one preset's seed, so that each colour gives a distinct custom seed
// and with it a distinct cache entry.
AppThemeSeed seedWithSurface(quint32 rgb)
{
    AppThemeSeed seed = *seedOf(AppThemePreset::dracula, Brightness::dark);
    return seed.with(PaletteColorRole::surface, ThemeColor::rgb(rgb));
}

}  // namespace

TEST(AppFonts, EmbeddedFamiliesResolveWithoutTheMachinesFonts)
{
    // The embedded fonts must be loaded before any family can resolve to them.
    ASSERT_TRUE(loadAppFonts());
    for (const QFont &font : {appTextFont(13.5), appMonoFont(13), appIconFont(18)}) {
        const QString family = QFontInfo(font).family();
        // DejaVu is a common fallback on Linux; meeting it would mean that an embedded family was
        // not found.
        EXPECT_FALSE(family.contains("DejaVu")) << family.toStdString();
    }
    EXPECT_EQ(QFontInfo(appTextFont(13.5)).family(), "Inter");
    EXPECT_TRUE(QFontInfo(appMonoFont(13)).fixedPitch());
    // The size is given in pixels and stored in points, at 0.75 points to a pixel: 13.5 becomes
    // 10.125 points, and dividing by 0.75 gives 13.5 again.
    EXPECT_DOUBLE_EQ(appTextFont(13.5).pointSizeF() / 0.75, 13.5);
}

TEST(AppIcons, EveryIconOfTheTableIsAGlyphOfTheIconFont)
{
    // A QRawFont stands for one physical font, so a character missing from it is not silently
    // supplied by a fallback font.
    const QRawFont raw = QRawFont::fromFont(appIconFont(18));
    ASSERT_TRUE(raw.isValid());
    std::set<char16_t> codepoints;
    std::set<std::string> names;
    int index = 0;
    for (const AppIconGlyph &glyph : appIconTable()) {
        // An entry's position must equal its enumeration value, so a new icon goes in at the same
        // place in both.
        EXPECT_EQ(int(glyph.icon), index++) << glyph.name << " is out of enumeration order";
        EXPECT_TRUE(raw.supportsCharacter(QChar(glyph.codepoint))) << glyph.name;
        EXPECT_TRUE(codepoints.insert(glyph.codepoint).second) << glyph.name << " repeats a glyph";
        EXPECT_TRUE(names.insert(glyph.name).second) << glyph.name;
    }
    // Drawn, a glyph leaves ink in its box.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The scope ends the painter before the pixels are read.
        QPainter painter(&image);
        paintAppIcon(painter, QRectF(0, 0, 24, 24), AppIcon::settings, Qt::black);
    }
    // Counts the pixels that are more than about half opaque. More than 40 of the 576 must be,
    // which a blank box or a faint trace would not reach.
    int inked = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            inked += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(inked, 40);
}

TEST(BuildAppTheme, PresetThemesAreCachedObjects)
{
    const AppThemeRef first = buildAppTheme(Brightness::dark, AppThemeContrast::standard, std::nullopt, AppThemePreset::nord);
    for (AppThemeContrast contrast : {AppThemeContrast::standard, AppThemeContrast::medium, AppThemeContrast::high})
        for (Brightness brightness : {Brightness::light, Brightness::dark})
            buildAppTheme(brightness, contrast);
    // Twenty custom themes are more than the sixteen the custom cache keeps, so preset themes
    // would be pushed out here if they shared its places.
    for (int i = 0; i < 20; ++i)
        buildAppTheme(Brightness::dark, AppThemeContrast::standard, seedWithSurface(0x101010 + i));
    EXPECT_EQ(buildAppTheme(Brightness::dark, AppThemeContrast::standard, std::nullopt, AppThemePreset::nord), first);
    EXPECT_NE(buildAppTheme(Brightness::light, AppThemeContrast::standard, std::nullopt, AppThemePreset::nord), first);
    EXPECT_TRUE(first->theme.surfaces && first->theme.status);
}

TEST(BuildAppTheme, CustomThemesKeepTheSixteenMostRecentlyUsed)
{
    std::vector<AppThemeSeed> seeds;
    std::vector<AppThemeRef> themes;
    // Fills all sixteen places, with surfaces from 0x202020 to 0x20202F, oldest first.
    for (int i = 0; i < 16; ++i) {
        seeds.push_back(seedWithSurface(0x202020 + i));
        themes.push_back(buildAppTheme(Brightness::dark, AppThemeContrast::high, seeds.back()));
    }
    // Using the oldest again keeps it; the next new theme drops the second oldest.
    EXPECT_EQ(buildAppTheme(Brightness::dark, AppThemeContrast::high, seeds[0]), themes[0]);
    // The seventeenth theme. seeds[0] was just used again, so seeds[1] is now the oldest and loses
    // its place.
    buildAppTheme(Brightness::dark, AppThemeContrast::high, seedWithSurface(0x303030));
    EXPECT_EQ(buildAppTheme(Brightness::dark, AppThemeContrast::high, seeds[0]), themes[0]);
    // This call builds seeds[1] again and so pushes out a further entry, seeds[2]. It has to come
    // after the check on seeds[0].
    EXPECT_NE(buildAppTheme(Brightness::dark, AppThemeContrast::high, seeds[1]), themes[1]);
    // The same seed at another contrast or brightness is another theme.
    EXPECT_NE(buildAppTheme(Brightness::dark, AppThemeContrast::standard, seeds[5]), themes[5]);
}

TEST(BuildAppTheme, ACustomSeedIgnoresThePreset)
{
    const AppThemeSeed seed = seedWithSurface(0x1B1D2A);
    const AppThemeRef dracula = buildAppTheme(Brightness::dark, AppThemeContrast::medium, seed, AppThemePreset::dracula);
    const AppThemeRef quorlTheme = buildAppTheme(Brightness::dark, AppThemeContrast::medium, seed, AppThemePreset::quorl);
    // The same object for both presets shows that the preset does not take part in the lookup once
    // a seed is given.
    EXPECT_EQ(dracula, quorlTheme);
    // Another brightness forces a new build with the Dracula preset named, whose colours must
    // still match those computed with the quorl preset.
    const AppThemeRef fresh = buildAppTheme(Brightness::light, AppThemeContrast::medium, seed, AppThemePreset::dracula);
    const ColorScheme expected = AppThemePalette::scheme(Brightness::light, AppThemePreset::quorl,
                                                          AppThemeContrast::medium, seed);
    EXPECT_EQ(fresh->scheme(), expected);
}

TEST(BuildAppTheme, FieldBordersFollowTheTable)
{
    const AppThemeRef t = buildAppTheme(Brightness::light, AppThemeContrast::standard);
    const AppThemeTokens tokens = t->tokens();
    EXPECT_EQ(t->focusedFieldBorder.side.color, t->color(SchemeRole::primary));
    EXPECT_EQ(t->focusedFieldBorder.side.width, 1);
    EXPECT_EQ(t->focusedFieldBorder.haloColor, toQColor(tokens.focusHaloColor()));
    EXPECT_EQ(t->focusedFieldBorder.haloWidth, 2);
    // The halo of a field in error is the error colour itself at 30 percent opacity.
    QColor errorHalo = t->color(SchemeRole::error);
    errorHalo.setAlphaF(0.3);
    EXPECT_EQ(t->focusedErrorFieldBorder.haloColor, errorHalo);
    EXPECT_EQ(t->enabledFieldBorder.border->color, toQColor(tokens.fieldBorderColor()));
    EXPECT_EQ(t->palette.color(QPalette::Window), t->color(SchemeRole::surface));
}

struct HaloProbe {
    QImage image;
    QColor at(int x, int y) const { return image.pixelColor(x, y); }
};

HaloProbe paintHalo(const FocusHaloInputBorder &border)
{
    HaloProbe probe{QImage(60, 40, QImage::Format_ARGB32_Premultiplied)};
    probe.image.fill(Qt::white);
    QPainter painter(&probe.image);
    // With the edge at 10.5, a line one pixel wide covers 10 to 11, exactly one row of pixels, so
    // the colours can be compared without antialiased blends.
    border.paint(painter, QRectF(10.5, 10.5, 40, 20));
    return probe;
}

TEST(FocusHaloInputBorder, HaloLiesOutsideTheBorderLine)
{
    // The rectangle runs from x = 10.5 to 50.5, so the probes at x = 30 are well away from the
    // rounded corners.
    const FocusHaloInputBorder border{{Qt::blue, 1}, 4, 4, Qt::red, 2};
    const HaloProbe probe = paintHalo(border);
    // Top edge at x = 30: the line at y = 10, the halo at y = 8 and 9, white beyond and inside.
    EXPECT_EQ(probe.at(30, 10), QColor(Qt::blue));
    EXPECT_EQ(probe.at(30, 9), QColor(Qt::red));
    EXPECT_EQ(probe.at(30, 8), QColor(Qt::red));
    EXPECT_EQ(probe.at(30, 7), QColor(Qt::white));
    EXPECT_EQ(probe.at(30, 12), QColor(Qt::white));
}

TEST(FocusHaloInputBorder, ScaleCopyAndEquality)
{
    const FocusHaloInputBorder border{{Qt::blue, 1}, 8, 4, Qt::red, 2};
    // Every length is halved, the line from 1 to 0.5, the radius from 8 to 4 and the halo from 2
    // to 1, while the colour stays.
    const FocusHaloInputBorder half = border.scale(0.5);
    EXPECT_EQ(half.side.width, 0.5);
    EXPECT_EQ(half.cornerRadius, 4);
    EXPECT_EQ(half.haloWidth, 1);
    EXPECT_EQ(half.haloColor, QColor(Qt::red));
    const FocusHaloInputBorder green = border.copyWith(OutlineSide{Qt::green, 1});
    EXPECT_EQ(green.side.color, QColor(Qt::green));
    EXPECT_EQ(green.cornerRadius, 8);
    // Without a new side the copy keeps the old one and is equal to the original.
    EXPECT_EQ(border.copyWith(std::nullopt), border);
    EXPECT_NE(green, border);
    // Equal borders must have equal hashes, or lookups in a QHash would miss them.
    EXPECT_EQ(qHash(border.copyWith(std::nullopt)), qHash(border));
}

TEST(AppStyle, FocusedFieldShowsTheHaloInsideItsMargin)
{
    QWidget window;
    const AppThemeRef theme = buildAppTheme(Brightness::light, AppThemeContrast::standard);
    applyAppTheme(&window, theme);
    auto *field = new QLineEdit(&window);
    field->setGeometry(0, 0, 200, 38);
    EXPECT_EQ(appThemeOf(field), theme);
    EXPECT_TRUE(qobject_cast<AppStyle *>(field->style()));
    // Taken without focus, for the comparison at the end.
    const QImage plain = field->grab().toImage();
    QStyleOptionFrame option;
    option.initFrom(field);
    // Focus is set in the option by hand, so the test needs no active window.
    option.state |= QStyle::State_HasFocus;
    QImage focused(field->size(), QImage::Format_ARGB32_Premultiplied);
    // The halo is translucent, so the ground beneath it must be the surface colour for the blend
    // below to come out.
    focused.fill(theme->look.surface);
    {
        QPainter painter(&focused);
        field->style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, field);
    }
    // One pixel into the margin, at the middle of the top edge: the halo colour over the surface.
    const QColor halo = focused.pixelColor(100, AppStyle::haloMargin - 1);
    const QColor expected = theme->focusedFieldBorder.haloColor;
    const QColor surface = theme->look.surface;
    const double a = expected.alphaF();
    // Ordinary blending: a channel of 200 at alpha 0.25 over 100 gives 200 x 0.25 + 100 x 0.75 =
    // 125. The tolerance of 3 allows for rounding in the premultiplied image.
    EXPECT_NEAR(halo.red(), expected.red() * a + surface.red() * (1 - a), 3);
    EXPECT_NEAR(halo.blue(), expected.blue() * a + surface.blue() * (1 - a), 3);
    // Without focus the same pixel shows the bare surface, so the margin is kept free even when no
    // halo is drawn.
    EXPECT_EQ(plain.pixelColor(100, AppStyle::haloMargin - 1).rgb(), surface.rgb());
}

TEST(AppStyle, DialogsAndPopupsTakeTheWindowsPaletteFontAndStyle)
{
    QWidget window;
    applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
    // Dialogs and menus are windows of their own, and by default Qt does not pass a parent's
    // palette and font on to such children. The theme has to reach them by other means.
    auto *dialog = new QDialog(&window);
    auto *field = new QLineEdit(dialog);
    auto *menu = new QMenu(&window);
    const AppThemeRef dark = buildAppTheme(Brightness::dark, AppThemeContrast::high);
    struct Case {
        const char *name;
        AppThemeRef theme;
    };
    // Made before and after the theme changes.
    for (const Case &c : {Case{"light", appThemeOf(&window)}, Case{"dark after a change", dark}}) {
        SCOPED_TRACE(c.name);
        applyAppTheme(&window, c.theme);
        // Made after the theme was applied, so it has to pick the theme up on creation, whereas
        // the earlier widgets have to follow the change.
        auto *later = new QDialog(&window);
        auto *laterField = new QLineEdit(later);
        // The element type is spelled out because the pointers have different types, from which
        // the list's type could not be deduced.
        for (QWidget *widget : std::initializer_list<QWidget *>{dialog, field, menu, later, laterField}) {
            SCOPED_TRACE(widget->metaObject()->className());
            EXPECT_EQ(widget->palette().color(QPalette::Text), c.theme->palette.color(QPalette::Text));
            EXPECT_EQ(widget->palette().color(QPalette::Base), c.theme->palette.color(QPalette::Base));
            EXPECT_EQ(widget->palette().color(QPalette::Window), c.theme->palette.color(QPalette::Window));
            EXPECT_EQ(widget->font(), c.theme->text.bodyMedium);
            EXPECT_TRUE(qobject_cast<AppStyle *>(widget->style()));
        }
    }
}
