#include "core/theme/custom_palette.h"
#include "core/theme/theme_preferences.h"

#include <gtest/gtest.h>

#include <functional>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

Json side(const char *colour = "FF102030")
{
    Json object = Json::object();
    for (PaletteColorRole role : paletteColorRoles)
        object[toStd(toName(role))] = colour;
    return object;
}

Json paletteJson()
{
    return Json{{"type", "quorl-palette"}, {"version", 1}, {"name", "Harbour"}, {"light", side()}, {"dark", side("FFA0B0C0")}};
}

QString paletteErrorOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const InvalidPaletteFile &e) {
        return e.message;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a palette error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace

TEST(CustomPalette, RefusesEachBrokenRuleWithItsSentence)
{
    const struct {
        const char *what;
        std::function<void(Json &)> change;
        QString message;
    } rows[] = {
        {"not an object", [](Json &v) { v = Json::array(); }, u"The file is not an quorl palette."_s},
        {"no type", [](Json &v) { v.erase("type"); }, u"The file is not an quorl palette."_s},
        {"version 2", [](Json &v) { v["version"] = 2; }, u"The palette is from a newer version of quorl."_s},
        {"version as text", [](Json &v) { v["version"] = "1"; }, u"The palette is from a newer version of quorl."_s},
        {"name of spaces", [](Json &v) { v["name"] = "   "; }, u"The palette name is not usable. Enter a name."_s},
        {"name not text", [](Json &v) { v["name"] = 5; }, u"The palette name is not usable. Enter a name."_s},
        {"name of 81", [](Json &v) { v["name"] = std::string(81, 'n'); },
         u"The palette name is not usable. Use at most 80 characters."_s},
        {"inner line break", [](Json &v) { v["name"] = "a\nb"; },
         u"The palette name is not usable. Remove the line breaks and control characters."_s},
        {"dark is an array", [](Json &v) { v["dark"] = Json::array(); }, u"The file has no dark colors."_s},
        {"translucent light accent", [](Json &v) { v["light"]["accent"] = "7F102030"; },
         u"The light accent color is not an opaque FFRRGGBB value."_s},
        {"missing dark removed", [](Json &v) { v["dark"].erase("removed"); },
         u"The dark removed lines color is not an opaque FFRRGGBB value."_s},
    };
    for (const auto &row : rows) {
        Json value = paletteJson();
        row.change(value);
        EXPECT_EQ(paletteErrorOf([&] { CustomPalette::fromJson(value); }), row.message) << row.what;
    }
}

TEST(CustomPalette, ReadsTheOlderTypeAndWritesItsOwnForm)
{
    Json value = paletteJson();
    value["type"] = "zun-theme";
    value["name"] = " Harbour\n";
    value["light"]["surface"] = "ff0a0b0c";
    value["light"]["extra"] = "FF000000";
    value["extra"] = true;
    const CustomPalette palette = CustomPalette::fromJson(value);
    EXPECT_EQ(palette.name, u"Harbour"_s);
    EXPECT_EQ(palette.light[PaletteColorRole::surface], 0xFF0A0B0Cu);
    const Json written = palette.toJson();
    EXPECT_EQ(written["type"], "quorl-palette");
    EXPECT_EQ(written["light"]["surface"], "FF0A0B0C");
    EXPECT_FALSE(written["light"].contains("extra"));
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_TRUE(dumpJson(written).startsWith(R"({"type":"quorl-palette","version":1,"name":"Harbour","light":{"surface":)"));
    EXPECT_EQ(CustomPalette::fromJson(written), palette);
}

TEST(CustomPalette, ColoursMustBeOpaque)
{
    QMap<PaletteColorRole, quint32> colours;
    for (PaletteColorRole role : paletteColorRoles)
        colours.insert(role, 0xFF000000u);
    const CustomPaletteColors black(colours);
    EXPECT_EQ(paletteErrorOf([&] { black.withColor(PaletteColorRole::warning, 0x00FFFFFFu); }),
              u"Warning needs an opaque color."_s);
    colours.remove(PaletteColorRole::ink);
    EXPECT_EQ(paletteErrorOf([&] { CustomPaletteColors{colours}; }), u"Text needs an opaque color."_s);
}

TEST(SavedCustomPalette, NeedsAValidId)
{
    const Json good{{"id", "custom-1700000000000000"}, {"palette", paletteJson()}};
    const SavedCustomPalette saved = SavedCustomPalette::fromJson(good);
    EXPECT_EQ(saved.id, u"custom-1700000000000000"_s);
    EXPECT_EQ(saved.toJson(), good);

    for (const Json &value : {Json{{"id", "Custom-1"}, {"palette", paletteJson()}},
                              Json{{"id", "custom-1\n"}, {"palette", paletteJson()}},
                              Json{{"id", "custom-" + std::string(58, 'a')}, {"palette", paletteJson()}},
                              Json{{"palette", paletteJson()}}, Json("custom-1")})
        EXPECT_EQ(paletteErrorOf([&] { SavedCustomPalette::fromJson(value); }), u"A saved palette has no valid id."_s)
            << value.dump();
    // The palette's own sentence passes through.
    EXPECT_EQ(paletteErrorOf([] { SavedCustomPalette::fromJson(Json{{"id", "custom-1"}, {"palette", 3}}); }),
              u"The file is not an quorl palette."_s);
}

TEST(ThemePreferences, NamesRoundTrip)
{
    for (ThemePreference value : {ThemePreference::system, ThemePreference::light, ThemePreference::dark})
        EXPECT_EQ(themePreferenceFromName(toName(value)), value);
    for (ContrastPreference value :
         {ContrastPreference::system, ContrastPreference::standard, ContrastPreference::medium, ContrastPreference::high})
        EXPECT_EQ(contrastPreferenceFromName(toName(value)), value);
    EXPECT_EQ(themePreferenceFromName(u"Dark"), std::nullopt);
    EXPECT_EQ(contrastPreferenceFromName(u"low"), std::nullopt);
    EXPECT_EQ(labelOf(ContrastPreference::high), u"High"_s);
}
