/*
 * Registers the embedded fonts on first use and builds text and monospaced fonts from them. Every
 * public function goes through loadedFonts, whose static result is computed once, so callers need
 * no set order among themselves, but a QGuiApplication must exist before the first call.
 */
#include "shared/theme/app_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace quorl {

namespace {

struct LoadedFonts {
    bool ok = true;
    QString iconFamily;
};

LoadedFonts load()
{
    LoadedFonts loaded;
    const QStringList files = {
        "Inter-Regular.otf",       "Inter-Medium.otf", "Inter-SemiBold.otf",
        "Inter-Bold.otf",          "JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf",
        "MaterialIcons-Regular.ttf"};
    QString monoFamily;
    for (const QString &file : files) {
        const int id = QFontDatabase::addApplicationFont(":/fonts/" + file);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        // A font that fails makes the overall result false, but the remaining ones are still
        // registered.
        if (families.isEmpty()) {
            loaded.ok = false;
            continue;
        }
        if (file.startsWith("JetBrainsMono"))
            monoFamily = families.first();
        else if (file.startsWith("MaterialIcons"))
            loaded.iconFamily = families.first();
    }
    // The monospaced face is known to the app by its own family name.
    if (!monoFamily.isEmpty())
        QFont::insertSubstitution(appMonoFamily, monoFamily);
    return loaded;
}

const LoadedFonts &loadedFonts()
{
    // A failed load is kept as well and not tried again.
    static const LoadedFonts fonts = load();
    return fonts;
}

QFont sized(const QString &family, double pixelSize, QFont::Weight weight)
{
    QFont font(family);
    // Sizes are logical pixels at 96 dpi; points keep the fractions (13.5 px).
    font.setPointSizeF(qMax(1.0, pixelSize) * 0.75);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace

bool loadAppFonts() { return loadedFonts().ok; }

QString appIconFamily() { return loadedFonts().iconFamily; }

QFont appTextFont(double pixelSize, QFont::Weight weight)
{
    loadAppFonts();
    return sized(appTextFamily, pixelSize, weight);
}

QFont appMonoFont(double pixelSize, QFont::Weight weight)
{
    // Loading first puts the substitution for appMonoFamily in place before a font of that name is
    // made.
    loadAppFonts();
    QFont font = sized(appMonoFamily, pixelSize, weight);
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace quorl
