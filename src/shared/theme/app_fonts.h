#pragma once

// The app's typefaces, embedded as resources: "Inter" for text, "QuorlMono" for code and the icon
// font for glyph icons.

#include <QFont>
#include <QString>

namespace quorl {

inline const QString appTextFamily = QStringLiteral("Inter");
inline const QString appMonoFamily = QStringLiteral("QuorlMono");

// Registers the embedded fonts once; later calls do nothing. False when a font could not be read.
bool loadAppFonts();

// The family the icon font registered under (empty before loadAppFonts).
QString appIconFamily();

// The text font at a pixel size and weight.
QFont appTextFont(double pixelSize, QFont::Weight weight = QFont::Normal);
QFont appMonoFont(double pixelSize, QFont::Weight weight = QFont::Normal);

}  // namespace quorl
