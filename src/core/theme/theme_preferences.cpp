#include "core/theme/theme_preferences.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr ThemePreference themes[] = {ThemePreference::system, ThemePreference::light, ThemePreference::dark};
constexpr ContrastPreference contrasts[] = {ContrastPreference::system, ContrastPreference::standard,
                                            ContrastPreference::medium, ContrastPreference::high};

}  // namespace

QString toName(ThemePreference value)
{
    switch (value) {
    case ThemePreference::system:
        return u"system"_s;
    case ThemePreference::light:
        return u"light"_s;
    case ThemePreference::dark:
        return u"dark"_s;
    }
    return u"system"_s;
}

std::optional<ThemePreference> themePreferenceFromName(QStringView name)
{
    for (ThemePreference value : themes) {
        if (name == toName(value))
            return value;
    }
    return std::nullopt;
}

QString labelOf(ThemePreference value)
{
    switch (value) {
    case ThemePreference::system:
        return u"System"_s;
    case ThemePreference::light:
        return u"Light"_s;
    case ThemePreference::dark:
        return u"Dark"_s;
    }
    return {};
}

QString toName(ContrastPreference value)
{
    switch (value) {
    case ContrastPreference::system:
        return u"system"_s;
    case ContrastPreference::standard:
        return u"standard"_s;
    case ContrastPreference::medium:
        return u"medium"_s;
    case ContrastPreference::high:
        return u"high"_s;
    }
    return u"system"_s;
}

std::optional<ContrastPreference> contrastPreferenceFromName(QStringView name)
{
    for (ContrastPreference value : contrasts) {
        if (name == toName(value))
            return value;
    }
    return std::nullopt;
}

QString labelOf(ContrastPreference value)
{
    switch (value) {
    case ContrastPreference::system:
        return u"System"_s;
    case ContrastPreference::standard:
        return u"Standard"_s;
    case ContrastPreference::medium:
        return u"Medium"_s;
    case ContrastPreference::high:
        return u"High"_s;
    }
    return {};
}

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
    if (const std::optional<AppThemeContrast> contrast = contrastOf(value))
        return *contrast;
    return increasedContrast ? AppThemeContrast::high : AppThemeContrast::standard;
}

}  // namespace quorl
