#pragma once

// The complete theme of a window: the colour engine's scheme and extensions, the palette, the
// fonts and the look of every standard control, built once per palette, brightness and contrast.

#include "core/theme/app_theme_palette.h"
#include "core/theme/app_theme_tokens.h"
#include "shared/theme/focus_halo.h"

#include <QColor>
#include <QFont>
#include <QPalette>

#include <memory>
#include <optional>

class QWidget;

namespace quorl {

inline QColor toQColor(const ThemeColor &c) { return QColor::fromRgba(c.toArgb()); }

// A rounded rectangle with an optional border.
struct ShapeLook {
    double cornerRadius = 0;
    std::optional<OutlineSide> border;
};

// The values the style draws standard controls with.
struct ComponentLook {
    QColor surface;         // window and canvas
    QColor divider;
    QColor hover;
    QColor pressed;
    QColor focus;
    QColor secondaryText;
    QColor hint;
    QColor control;         // field and outlined-button fill
    QColor chrome;          // bars and drawers
    QColor popup;
    QColor popupShadow;
    OutlineSide popupBorder;
    QColor selectedRow;
    QColor fieldBorder;
    QColor disabledFieldBorder;
    QColor focusHalo;
    double iconSize = 18;
    double buttonHeight = 32;
    double buttonPaddingX = 12;
    double buttonRadius = 8;
    double iconButtonPadding = 7;
    double fieldRadius = 8;
    double fieldPaddingX = 10;
    double fieldPaddingY = 7;
    double menuRadius = 10;
    double dialogRadius = 16;
    double cardRadius = 16;
    double listTileRadius = 8;
    double listTilePaddingX = 10;
    double chipRadius = 6;
    double toolbarHeight = 44;
    double scrollbarThickness = 4;
    double tabIndicator = 2;
    double tabPaddingX = 15;
    QColor switchThumb, switchThumbSelected, switchThumbDisabled;
    QColor switchTrack, switchTrackSelected, switchTrackDisabled;
    QColor segmentedSelected, segmentedSelectedText;
    OutlineSide outlinedButtonSide;
    OutlineSide outlinedButtonFocusedSide;
};

// The type scale.
struct AppTextStyles {
    QFont bodyLarge;     // 13.5 px, line height 1.35
    QFont bodyMedium;    // 13.5 px
    QFont bodySmall;     // 12 px
    QFont labelMedium;   // 12 px, 600
    QFont titleMedium;   // 13.5 px, 400
    QFont buttonLabel;   // 13 px, 600
    QFont titleLarge;    // 17 px, 600
    double bodyLineHeight = 1.35;
};

struct BuiltAppTheme {
    AppTheme theme;
    QPalette palette;
    AppTextStyles text;
    ComponentLook look;
    ShapeLook enabledFieldBorder;
    FocusHaloInputBorder focusedFieldBorder;
    ShapeLook errorFieldBorder;
    FocusHaloInputBorder focusedErrorFieldBorder;
    ShapeLook disabledFieldBorder;

    AppThemeTokens tokens() const { return AppThemeTokens(theme); }
    const ColorScheme &scheme() const { return theme.scheme; }
    QColor color(SchemeRole role) const { return toQColor(theme.scheme[role]); }
    bool isDark() const { return theme.scheme.isDark(); }
    // Text and icons of a disabled control: on-surface at 38%.
    QColor disabledColor() const
    {
        QColor c = color(SchemeRole::onSurface);
        c.setAlphaF(0.38);
        return c;
    }
};

using AppThemeRef = std::shared_ptr<const BuiltAppTheme>;

// The cached theme: the same object for the same preset, brightness and contrast; with a custom
// seed (the preset is then ignored) one of the 16 most recently used.
AppThemeRef buildAppTheme(Brightness brightness, AppThemeContrast contrast,
                          const std::optional<AppThemeSeed> &customSeed = std::nullopt,
                          AppThemePreset preset = AppThemePreset::quorl);

// The widget's text colour in every state.
void setTextInk(QWidget *widget, const QColor &color);

// Gives a window (and everything inside it) the theme: the style, palette and font.
void applyAppTheme(QWidget *window, AppThemeRef theme);
// The theme applied to the widget or its nearest ancestor; the light quorl theme when none is.
AppThemeRef appThemeOf(const QWidget *widget);

}  // namespace quorl
