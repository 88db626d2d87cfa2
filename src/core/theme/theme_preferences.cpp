/*
 * Translates the theme and contrast choices to and from text and works out the contrast a theme is
 * built with. Each choice has one table of names, searched in both directions, and a separate
 * table of labels for display. Contrast goes from the user's choice through contrastFor to an
 * engine contrast, which levelOf turns into a number.
 */
#include "core/theme/theme_preferences.h"

#include "core/state/enum_names.h"

using namespace Qt::StringLiterals;

namespace quorl {

// Choices are stored under these names, so changing one leaves values saved under the old name
// unmatched. The labels can be reworded freely.
const Named<ThemePreference> themePreferenceNames[] = {
    {ThemePreference::system, u"system"_s},
    {ThemePreference::light, u"light"_s},
    {ThemePreference::dark, u"dark"_s},
};

QString toName(ThemePreference value) { return nameIn(themePreferenceNames, value, u"system"_s); }

std::optional<ThemePreference> themePreferenceFromName(QStringView name) { return valueIn(themePreferenceNames, name); }

const Named<ThemePreference> themePreferenceLabels[] = {
    {ThemePreference::system, u"System"_s},
    {ThemePreference::light, u"Light"_s},
    {ThemePreference::dark, u"Dark"_s},
};

QString labelOf(ThemePreference value) { return nameIn(themePreferenceLabels, value); }

const Named<ContrastPreference> contrastPreferenceNames[] = {
    {ContrastPreference::system, u"system"_s},
    {ContrastPreference::standard, u"standard"_s},
    {ContrastPreference::medium, u"medium"_s},
    {ContrastPreference::high, u"high"_s},
};

QString toName(ContrastPreference value) { return nameIn(contrastPreferenceNames, value, u"system"_s); }

std::optional<ContrastPreference> contrastPreferenceFromName(QStringView name)
{
    return valueIn(contrastPreferenceNames, name);
}

const Named<ContrastPreference> contrastPreferenceLabels[] = {
    {ContrastPreference::system, u"System"_s},
    {ContrastPreference::standard, u"Standard"_s},
    {ContrastPreference::medium, u"Medium"_s},
    {ContrastPreference::high, u"High"_s},
};

QString labelOf(ContrastPreference value) { return nameIn(contrastPreferenceLabels, value); }

double levelOf(AppThemeContrast contrast)
{
    switch (contrast) {
    case AppThemeContrast::standard:
        return 0.0;
    case AppThemeContrast::medium:
        return 0.5;
    case AppThemeContrast::high:
        return 1.0;
    }
    // Reached only by a value outside the enumerators; the function must still return something.
    return 0.0;
}

std::optional<AppThemeContrast> contrastOf(ContrastPreference value)
{
    switch (value) {
    case ContrastPreference::system:
        return std::nullopt;
    case ContrastPreference::standard:
        return AppThemeContrast::standard;
    case ContrastPreference::medium:
        return AppThemeContrast::medium;
    case ContrastPreference::high:
        return AppThemeContrast::high;
    }
    return std::nullopt;
}

AppThemeContrast contrastFor(ContrastPreference value, bool increasedContrast)
{
    // An explicit choice wins over the platform: medium stays medium even with increasedContrast
    // set. Only system yields no value here and falls through to the flag.
    if (const std::optional<AppThemeContrast> contrast = contrastOf(value))
        return *contrast;
    return increasedContrast ? AppThemeContrast::high : AppThemeContrast::standard;
}

}  // namespace quorl
