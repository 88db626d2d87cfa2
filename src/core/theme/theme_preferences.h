#pragma once

// The user's light-or-dark and contrast choices, stored by name.

#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

enum class ThemePreference { system, light, dark };
enum class ContrastPreference { system, standard, medium, high };

// The engine's contrast levels; level() is the scheme generator's contrast level.
enum class AppThemeContrast { standard, medium, high };
double levelOf(AppThemeContrast contrast);

// The contrast of the same name; none for system.
std::optional<AppThemeContrast> contrastOf(ContrastPreference value);
// The contrast a theme uses: system gives high while the platform asks for more contrast, else
// standard.
AppThemeContrast contrastFor(ContrastPreference value, bool increasedContrast);

QString toName(ThemePreference value);
std::optional<ThemePreference> themePreferenceFromName(QStringView name);
// "System", "Light", "Dark"
QString labelOf(ThemePreference value);

QString toName(ContrastPreference value);
std::optional<ContrastPreference> contrastPreferenceFromName(QStringView name);
// "System", "Standard", "Medium", "High"
QString labelOf(ContrastPreference value);

}  // namespace quorl
