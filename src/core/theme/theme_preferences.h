#pragma once

// The user's light-or-dark and contrast choices, stored by name.

#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

enum class ThemePreference { system, light, dark };
enum class ContrastPreference { system, standard, medium, high };

QString toName(ThemePreference value);
std::optional<ThemePreference> themePreferenceFromName(QStringView name);
// "System", "Light", "Dark"
QString labelOf(ThemePreference value);

QString toName(ContrastPreference value);
std::optional<ContrastPreference> contrastPreferenceFromName(QStringView name);
// "System", "Standard", "Medium", "High"
QString labelOf(ContrastPreference value);

}  // namespace quorl
