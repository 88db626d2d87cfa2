/*
 * Builds complete themes, keeps them in two caches, and puts them on windows. buildAppTheme
 * derives the colours, control looks, fonts and palette through build, or returns a theme it
 * already holds. applyAppTheme keeps the chosen theme in a holder object parented to the window
 * and gives the window its own AppStyle. The holder then filters child events, so widgets added
 * later take the same style, and appThemeOf finds a widget's theme by climbing its parents to the
 * nearest holder. The caches are static and take no lock, so calls must not overlap between
 * threads.
 */
#include "shared/theme/app_theme_builder.h"

#include "shared/theme/app_fonts.h"
#include "shared/theme/app_style.h"

#include <QChildEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <list>
#include <map>
#include <tuple>

namespace quorl {

namespace {

// Counts brightness and contrast variants separately: one seed shown in light and dark takes two
// of the 16 places.
constexpr std::size_t maxCustomThemes = 16;

AppTextStyles textStyles()
{
    AppTextStyles text;
    text.bodyLarge = appTextFont(13.5);
    text.bodyMedium = appTextFont(13.5);
    text.bodySmall = appTextFont(12);
    text.labelMedium = appTextFont(12, QFont::DemiBold);
    text.titleMedium = appTextFont(13.5, QFont::Normal);
    text.buttonLabel = appTextFont(13, QFont::DemiBold);
    text.titleLarge = appTextFont(17, QFont::DemiBold);
    return text;
}

// Reads both t.theme and t.look, so build must have filled these before it calls here.
QPalette paletteOf(const BuiltAppTheme &t)
{
    const ColorScheme &s = t.theme.scheme;
    const AppThemeTokens tokens = t.tokens();
    auto c = [&](SchemeRole role) { return toQColor(s[role]); };
    QPalette p;
    // A role given no disabled colour looks the same in all three groups; the text roles pass one
    // so that disabled controls fade.
    auto set = [&](QPalette::ColorRole role, const QColor &active, std::optional<QColor> disabled = std::nullopt) {
        p.setColor(QPalette::Active, role, active);
        p.setColor(QPalette::Inactive, role, active);
        QColor off = disabled.value_or(active);
        p.setColor(QPalette::Disabled, role, off);
    };
    QColor disabledText = c(SchemeRole::onSurface);
    disabledText.setAlphaF(0.38);
    set(QPalette::Window, c(SchemeRole::surface));
    set(QPalette::WindowText, c(SchemeRole::onSurface), disabledText);
    set(QPalette::Base, toQColor(tokens.controlColor()));
    set(QPalette::AlternateBase, toQColor(tokens.insetColor()));
    set(QPalette::Text, c(SchemeRole::onSurface), disabledText);
    set(QPalette::PlaceholderText, t.look.hint);
    set(QPalette::Button, toQColor(tokens.controlColor()));
    set(QPalette::ButtonText, c(SchemeRole::onSurface), disabledText);
    set(QPalette::BrightText, c(SchemeRole::onError));
    set(QPalette::Highlight, c(SchemeRole::primary));
    set(QPalette::HighlightedText, c(SchemeRole::onPrimary));
    set(QPalette::Link, c(SchemeRole::primary));
    set(QPalette::LinkVisited, c(SchemeRole::tertiary));
    set(QPalette::ToolTipBase, toQColor(tokens.popupColor()));
    set(QPalette::ToolTipText, c(SchemeRole::onSurface));
    set(QPalette::Light, c(SchemeRole::surfaceBright));
    set(QPalette::Midlight, c(SchemeRole::surfaceContainerHigh));
    set(QPalette::Mid, t.look.divider);
    set(QPalette::Dark, c(SchemeRole::outline));
    set(QPalette::Shadow, c(SchemeRole::shadow));
    return p;
}

// The order matters: surfaces and status are derived from the scheme, the tokens from the stored
// theme, the look from the tokens, and the palette from the finished look.
std::shared_ptr<BuiltAppTheme> build(Brightness brightness, AppThemePreset preset,
                                     const std::optional<AppThemeSeed> &seed, AppThemeContrast contrast)
{
    auto built = std::make_shared<BuiltAppTheme>();
    ColorScheme scheme = AppThemePalette::scheme(brightness, preset, contrast, seed);
    AppThemeSurfaces surfaces = AppThemePalette::surfaces(scheme, preset, seed, contrast);
    StatusColors status = AppThemePalette::status(scheme, contrast, seed, preset);
    built->theme = AppTheme{scheme, surfaces, status};
    // tokens() reads built->theme, so it has to come after the assignment above.
    const AppThemeTokens tokens = built->tokens();
    auto c = [&](SchemeRole role) { return toQColor(scheme[role]); };
    // Scales the alpha the colour already has instead of replacing it: at 0.6 an opaque colour
    // ends at 0.6, and one at 0.5 ends at 0.3.
    auto alpha = [](QColor color, double a) {
        color.setAlphaF(color.alphaF() * a);
        return color;
    };

    ComponentLook &look = built->look;
    look.surface = c(SchemeRole::surface);
    look.divider = toQColor(AppThemePalette::subtleBorder(scheme, surfaces));
    look.hover = toQColor(AppThemePalette::hover(scheme));
    look.pressed = toQColor(AppThemePalette::pressed(scheme));
    look.focus = toQColor(AppThemePalette::focus(scheme));
    look.secondaryText = toQColor(tokens.secondaryTextColor());
    look.hint = c(SchemeRole::onSurfaceVariant);
    look.control = toQColor(tokens.controlColor());
    look.chrome = toQColor(tokens.chromeColor());
    look.popup = toQColor(tokens.popupColor());
    look.popupShadow = toQColor(tokens.popupShadow().color);
    look.popupBorder = {toQColor(tokens.popupBorderSide().color), tokens.popupBorderSide().width};
    look.selectedRow = toQColor(tokens.selectedRowColor());
    look.fieldBorder = toQColor(tokens.fieldBorderColor());
    look.disabledFieldBorder = alpha(c(SchemeRole::outlineVariant), 0.6);
    look.focusHalo = toQColor(tokens.focusHaloColor());
    // Copies a field set above, so look.control must be assigned first.
    look.switchThumb = look.control;
    look.switchThumbSelected = c(SchemeRole::onPrimary);
    look.switchThumbDisabled = alpha(c(SchemeRole::onSurface), 0.38);
    look.switchTrack = c(SchemeRole::outline);
    look.switchTrackSelected = c(SchemeRole::primary);
    look.switchTrackDisabled = alpha(c(SchemeRole::outlineVariant), 0.5);
    look.segmentedSelected = c(SchemeRole::primaryContainer);
    look.segmentedSelectedText = c(SchemeRole::onPrimaryContainer);
    look.outlinedButtonSide = {c(SchemeRole::outlineVariant), 1};
    look.outlinedButtonFocusedSide = {c(SchemeRole::primary), 1.4};

    built->enabledFieldBorder = {8, OutlineSide{look.fieldBorder, 1}};
    // The values follow the field order of FocusHaloInputBorder: side, corner radius 8, gap
    // padding 4, halo colour, halo width 2. Reordering that struct would silently swap the numbers
    // here.
    built->focusedFieldBorder = {{c(SchemeRole::primary), 1}, 8, 4, look.focusHalo, 2};
    built->errorFieldBorder = {8, OutlineSide{c(SchemeRole::error), 1}};
    built->focusedErrorFieldBorder = {{c(SchemeRole::error), 1}, 8, 4, alpha(c(SchemeRole::error), 0.3), 2};
    built->disabledFieldBorder = {8, OutlineSide{look.disabledFieldBorder, 1}};

    built->text = textStyles();
    built->palette = paletteOf(*built);
    return built;
}

using PresetKey = std::tuple<Brightness, AppThemePreset, AppThemeContrast>;

// Entries stay until the program ends; the number of preset, brightness and contrast combinations
// bounds the map.
std::map<PresetKey, AppThemeRef> &presetThemes()
{
    static std::map<PresetKey, AppThemeRef> themes;
    return themes;
}

// Has no preset, because a theme with a custom seed is built with the quorl preset whatever the
// caller passed.
struct CustomEntry {
    Brightness brightness;
    AppThemeSeed seed;
    AppThemeContrast contrast;
    AppThemeRef theme;
};

// Most recently used last.
std::list<CustomEntry> &customThemes()
{
    static std::list<CustomEntry> themes;
    return themes;
}

// Holds the theme applied to a window.
class AppThemeHolder : public QObject {
public:
    // Parented to the window, so it is deleted with it and can be found among its direct children.
    AppThemeHolder(QWidget *window, AppThemeRef theme) : QObject(window), theme(std::move(theme))
    {
        // The class has no Q_OBJECT, so findChild can tell it from other children by this name
        // alone. applyAppTheme and appThemeOf use the same text; change all three together.
        setObjectName(QStringLiteral("quorl-app-theme"));
    }
    AppThemeRef theme;
    // Turns null when the style is deleted, and adopt then leaves the widget's style as it is.
    QPointer<AppStyle> style;

    // Widgets added later anywhere inside the window take its style too; dialogs and popups,
    // windows of their own, take its palette and font as well.
    void adopt(QWidget *widget)
    {
        widget->installEventFilter(this);
        if (widget->isWindow() && widget->parentWidget() && !widget->testAttribute(Qt::WA_WindowPropagation)) {
            // Inherited from the owner from now on, as a child widget's are, unless set on the
            // window itself.
            widget->setAttribute(Qt::WA_WindowPropagation);
            // An empty palette sets no role of its own, which makes Qt resolve the colours again,
            // now through the owner.
            if (!widget->testAttribute(Qt::WA_SetPalette))
                widget->setPalette(QPalette());
            if (!widget->testAttribute(Qt::WA_SetFont))
                widget->setFont(QFont());
        }
        // Qt does not pass a style set with setStyle on to child widgets, so every adopted widget
        // is given it directly.
        if (style && widget->style() != style)
            widget->setStyle(style);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child());
            if (child && watched != child) {
                adopt(child);
                // A subtree assembled before it was attached raised its child events unseen, so
                // its inner widgets are adopted here. Later additions to them arrive through the
                // filter adopt installs.
                for (QWidget *inner : child->findChildren<QWidget *>())
                    adopt(inner);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

AppThemeRef buildAppTheme(Brightness brightness, AppThemeContrast contrast, const std::optional<AppThemeSeed> &customSeed,
                          AppThemePreset preset)
{
    if (!customSeed) {
        auto &themes = presetThemes();
        const PresetKey key{brightness, preset, contrast};
        auto found = themes.find(key);
        // Looks before emplacing, so that build runs only on a miss.
        if (found == themes.end())
            found = themes.emplace(key, build(brightness, preset, std::nullopt, contrast)).first;
        return found->second;
    }
    auto &themes = customThemes();
    AppThemeRef theme;
    for (auto it = themes.begin(); it != themes.end(); ++it) {
        if (it->brightness == brightness && it->contrast == contrast && it->seed == *customSeed) {
            // Takes a reference before erase drops the entry's own. The loop must then stop, since
            // the iterator is no longer valid.
            theme = it->theme;
            themes.erase(it);
            break;
        }
    }
    if (!theme)
        theme = build(brightness, AppThemePreset::quorl, customSeed, contrast);
    // Hit or miss, the theme goes to the back, which keeps the front the least recently used.
    themes.push_back({brightness, *customSeed, contrast, theme});
    // The 17th entry pushes out the first. Windows still showing that theme keep it alive through
    // their own references.
    if (themes.size() > maxCustomThemes)
        themes.pop_front();
    return theme;
}

// Starts from the widget's current palette, so other roles keep their colours, and gives disabled
// text the full ink in place of the theme's 38%.
void setTextInk(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    widget->setPalette(palette);
}

// May be called again to change the theme: the holder and style from the first call are reused.
// The theme must not be null.
void applyAppTheme(QWidget *window, AppThemeRef theme)
{
    auto *holder = window->findChild<AppThemeHolder *>(QStringLiteral("quorl-app-theme"), Qt::FindDirectChildrenOnly);
    if (!holder)
        holder = new AppThemeHolder(window, theme);
    holder->theme = theme;
    auto *style = qobject_cast<AppStyle *>(window->style());
    // window->style() may return a style shared with other widgets. The parent check makes sure
    // setTheme changes only a style made for this window.
    if (!style || style->parent() != window) {
        style = new AppStyle(theme);
        // setStyle does not take ownership; the parent deletes the style together with the window.
        style->setParent(window);
        window->setStyle(style);
    } else {
        style->setTheme(theme);
    }
    // Must be set before the loop below, because adopt hands out holder->style.
    holder->style = style;
    window->setPalette(theme->palette);
    window->setFont(theme->text.bodyMedium);
    window->installEventFilter(holder);
    for (QWidget *child : window->findChildren<QWidget *>())
        holder->adopt(child);
    window->update();
}

// Starts at the widget itself and crosses from a dialog to its owner through parentWidget. A null
// widget skips the loop and gets the light theme.
AppThemeRef appThemeOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *holder = w->findChild<AppThemeHolder *>(QStringLiteral("quorl-app-theme"), Qt::FindDirectChildrenOnly))
            return holder->theme;
    }
    return buildAppTheme(Brightness::light, AppThemeContrast::standard);
}

}  // namespace quorl
