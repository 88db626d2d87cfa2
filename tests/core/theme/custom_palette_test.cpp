/*
 * Checks custom palettes from JSON value to file and back: reading and its error sentences,
 * writing, changing, naming and parsing typed colours. A valid palette is built first and then
 * broken or altered in one respect, so a failure points at one rule. Refusals arrive as
 * InvalidPaletteFile with a sentence meant for the user, and errors of the file system keep their
 * own type. The later cases share the harbour palette, whose colours differ for each role and
 * side, and go through temporary folders when a real file is needed.
 */
#include "core/theme/custom_palette.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/theme/theme_preferences.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include <sys/stat.h>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload stands in the global
// namespace beside QString. A failure then shows the text itself.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Gives all roles one colour, written as eight hex digits with the alpha first and no leading '#'.
Json side(const char *colour = "FF102030")
{
    Json object = Json::object();
    for (PaletteColorRole role : paletteColorRoles)
        object[toStd(toName(role))] = colour;
    return object;
}

// The valid starting point that the cases below modify. Light and dark differ, so the sides can be
// told apart.
Json paletteJson()
{
    return Json{{"type", "quorl-palette"}, {"version", 1}, {"name", "Harbour"}, {"light", side()}, {"dark", side("FFA0B0C0")}};
}

// Returns the sentence of a palette error. Another exception, or none, records a failure and
// returns an empty text, so the caller's comparison against a real sentence fails as well.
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
    // Reached when run returned normally, which is a failure because callers expect a refusal.
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace

TEST(CustomPalette, RefusesEachBrokenRuleWithItsSentence)
{
    // Each row breaks one rule and names the sentence that must come back. A version that is text
    // gets the same answer as a newer number, and a missing color the same as a translucent one.
    // The name of 81 characters is one over the limit.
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
        // Built anew for each row, because change edits it in place.
        Json value = paletteJson();
        row.change(value);
        EXPECT_EQ(paletteErrorOf([&] { CustomPalette::fromJson(value); }), row.message) << row.what;
    }
}

TEST(CustomPalette, ReadsTheOlderTypeAndWritesItsOwnForm)
{
    Json value = paletteJson();
    // An older type name is still read, and writing replaces it with the current one.
    value["type"] = "zun-theme";
    // White space at the ends is trimmed before the name is checked, so this final line break
    // passes while one inside the name is refused.
    value["name"] = " Harbour\n";
    // Hex digits are read in either case and written in upper case.
    value["light"]["surface"] = "ff0a0b0c";
    // Unknown keys, in a side or at the top, are ignored on reading and so are lost when the
    // palette is written again.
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
    // Compares the start of the text, because the key order is part of the written form and a
    // comparison of values might not notice a change in it.
    EXPECT_TRUE(dumpJson(written).startsWith(R"({"type":"quorl-palette","version":1,"name":"Harbour","light":{"surface":)"));
    EXPECT_EQ(CustomPalette::fromJson(written), palette);
}

TEST(CustomPalette, ColoursMustBeOpaque)
{
    QMap<PaletteColorRole, quint32> colours;
    for (PaletteColorRole role : paletteColorRoles)
        colours.insert(role, 0xFF000000u);
    // Built before the map loses a role below, since the constructor refuses an incomplete map.
    const CustomPaletteColors black(colours);
    EXPECT_EQ(paletteErrorOf([&] { black.withColor(PaletteColorRole::warning, 0x00FFFFFFu); }),
              u"Warning needs an opaque color."_s);
    // A role that is absent is reported with the same sentence as one that is not opaque.
    colours.remove(PaletteColorRole::ink);
    // Braces are needed: with parentheses this statement would declare a new variable called
    // colours instead of building from the captured map.
    EXPECT_EQ(paletteErrorOf([&] { CustomPaletteColors{colours}; }), u"Text needs an opaque color."_s);
}

TEST(SavedCustomPalette, NeedsAValidId)
{
    const Json good{{"id", "custom-1700000000000000"}, {"palette", paletteJson()}};
    const SavedCustomPalette saved = SavedCustomPalette::fromJson(good);
    EXPECT_EQ(saved.id, u"custom-1700000000000000"_s);
    EXPECT_EQ(saved.toJson(), good);

    // Refused are an upper-case letter, a trailing line break, which is not trimmed as it would be
    // in a name, an id of 7 + 58 = 65 characters, a missing id, and a value that is not an object.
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
    // Names match exactly, and an unknown one gives no value rather than a default, so the caller
    // decides what to fall back to.
    EXPECT_EQ(themePreferenceFromName(u"Dark"), std::nullopt);
    EXPECT_EQ(contrastPreferenceFromName(u"low"), std::nullopt);
    EXPECT_EQ(labelOf(ContrastPreference::high), u"High"_s);
}

namespace {

// Steps the light colour by 010203 per role: surface is FF102030 and ink, the next role, FF112233.
// The dark side flips the 24 colour bits and leaves alpha alone, so its surface is FFEFDFCF. The
// encoding test below spells out the first two light values.
CustomPalette harbour()
{
    QMap<PaletteColorRole, quint32> light, dark;
    quint32 value = 0xFF102030u;
    for (PaletteColorRole role : paletteColorRoles) {
        light.insert(role, value);
        dark.insert(role, value ^ 0x00FFFFFFu);
        value += 0x00010203u;
    }
    return CustomPalette{u"Harbour"_s, CustomPaletteColors(light), CustomPaletteColors(dark)};
}

// The palette's file bytes padded with spaces inside the object to exactly size bytes.
QByteArray paddedTo(const CustomPalette &palette, qsizetype size)
{
    // The size asked for must not be less than the encoded length, as the padding is the
    // difference between the two.
    QByteArray bytes = palette.encode().toUtf8();
    // Index 1 lies just behind the opening brace, where JSON allows white space, so the padded
    // bytes still decode to the same palette.
    bytes.insert(1, QByteArray(size - bytes.size(), ' '));
    return bytes;
}

TEST(PaletteFile, EncodesTwoSpaceJsonAndRoundTripsByteForByte)
{
    // The outer spaces stay in the renamed palette and disappear when it is encoded. The accented
    // letters must appear as themselves in the text, not as escapes.
    const CustomPalette palette = harbour().renamed(u"  Harbour \u00e9t\u00e9 "_s);
    const QString text = palette.encode();
    EXPECT_TRUE(text.startsWith(u"{\n  \"type\": \"quorl-palette\",\n  \"version\": 1,\n  \"name\": \"Harbour \u00e9t\u00e9\",\n"
                                u"  \"light\": {\n    \"surface\": \"FF102030\",\n    \"ink\": \"FF112233\","_s))
        << text.toStdString();
    EXPECT_FALSE(text.endsWith(u'\n'));
    EXPECT_TRUE(text.endsWith(u"\n  }\n}"_s));

    const CustomPalette read = CustomPalette::decode(text);
    EXPECT_EQ(read.name, u"Harbour \u00e9t\u00e9"_s);
    // Compares the encoded texts, not the palettes: the original still has spaces around its name,
    // so it would not equal the one read back.
    EXPECT_EQ(read.encode(), text);

    TempDir dir;
    const QString path = dir.write(u"harbour.json"_s, text.toUtf8());
    const CustomPalette fromFile = runTask(readPaletteFile(path));
    EXPECT_EQ(fromFile, read);
    EXPECT_EQ(fromFile.encode().toUtf8(), dir.read(u"harbour.json"_s));
}

TEST(PaletteFile, RefusesWhatIsNotAPaletteWithOneSentence)
{
    TempDir dir;
    const CustomPalette palette = harbour();
    // The limit is inclusive: a file of exactly that many bytes is read, and one byte more is
    // refused in the first row below.
    EXPECT_EQ(runTask(readPaletteFile(dir.write(u"exact"_s, paddedTo(palette, paletteFileLimit)))), palette);

    // The rows fail at successive stages: size, UTF-8, JSON, palette. The lone E9 byte is valid
    // Latin-1 but broken UTF-8. Encoded text has no final line break, so chopping one byte removes
    // the closing brace. "[]" is valid JSON and fails only for not being an object.
    const struct {
        const char *name;
        QByteArray bytes;
        QString message;
    } rows[] = {
        {"over", paddedTo(palette, paletteFileLimit + 1), u"The file is larger than 64 KiB."_s},
        {"latin1", QByteArray("{\"name\": \"caf\xe9\"}"), u"The file is not a palette: not text."_s},
        {"cut", palette.encode().toUtf8().chopped(1), u"The file is not a palette: not JSON."_s},
        {"empty", QByteArray(), u"The file is not a palette: not JSON."_s},
        {"list", QByteArray("[]"), u"The file is not an quorl palette."_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(failureOf(readPaletteFile(dir.write(QString::fromLatin1(row.name), row.bytes))), row.message) << row.name;

    // Text given directly is held to the same limit, in UTF-16 units and in UTF-8 bytes.
    EXPECT_EQ(paletteErrorOf([] { CustomPalette::decode(QString(paletteFileLimit + 1, u' ')); }), u"The file is larger than 64 KiB."_s);
    // This letter is one UTF-16 unit but two UTF-8 bytes. Half the limit plus one is within the
    // limit in units and, for an even limit, two bytes over it when encoded.
    EXPECT_EQ(paletteErrorOf([] { CustomPalette::decode(QString(paletteFileLimit / 2 + 1, u'\u00e9')); }), u"The file is larger than 64 KiB."_s);
    EXPECT_EQ(paletteErrorOf([] { CustomPalette::decode(u"not json"_s); }), u"The file is not a palette: not JSON."_s);
}

TEST(PaletteFile, FileSystemErrorsPassThrough)
{
    TempDir dir;
    // A missing file and a folder are file system errors, not palette errors, so the caller can
    // describe them with their path.
    EXPECT_THROW(runTask(readPaletteFile(dir.file(u"missing.json"_s))), FileSystemError);
    EXPECT_THROW(runTask(readPaletteFile(dir.path())), FileSystemError);
}

TEST(PaletteFile, ANamedPipeIsRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    const QString pipe = dir.file(u"palette.json"_s);
    // Opening a pipe for reading normally blocks until a writer appears, and here none ever does,
    // so a plain open would hang the test. The assertion matters too: without the pipe, the read
    // would fail for a missing file instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    try {
        runTask(readPaletteFile(pipe));
        ADD_FAILURE() << "read";
    } catch (const FileSystemError &e) {
        // The current exception can be fetched here because the handler is still running.
        EXPECT_EQ(describeError(std::current_exception()),
                  u"Only a regular file can be read here, not a folder, named pipe or device: "_s + pipe);
    }
}

TEST(CustomPalette, ChangesMakeNewPalettes)
{
    const CustomPalette palette = harbour();
    // The last argument picks the side: true changes dark, false changes light. The other side and
    // the original palette stay as they were.
    const CustomPalette darker = palette.withColor(PaletteColorRole::accent, 0xFF000001u, true);
    EXPECT_EQ(darker.dark[PaletteColorRole::accent], 0xFF000001u);
    EXPECT_EQ(darker.light, palette.light);
    EXPECT_EQ(palette.withColor(PaletteColorRole::ink, 0xFFABCDEFu, false).light[PaletteColorRole::ink], 0xFFABCDEFu);
    EXPECT_THROW(palette.withColor(PaletteColorRole::ink, 0x80ABCDEFu, false), InvalidPaletteFile);
    const CustomPalette renamed = palette.renamed(u" Dusk "_s);
    // Renaming keeps the spaces as typed; they are trimmed when the palette is written.
    EXPECT_EQ(renamed.name, u" Dusk "_s);
    EXPECT_EQ(renamed.dark, palette.dark);
    EXPECT_NE(renamed, palette);
}

TEST(CustomPalette, UniqueNames)
{
    const QString eighty(80, u'x');
    // 77 letters and three spaces, 80 characters in all. Cutting to 78 to make room for " 2"
    // leaves one space at the end, which is trimmed, so the result is 79 characters long with a
    // single space before the number.
    const QString spaced = QString(77, u'y') + u"   "_s;
    // Names are compared case-sensitively, numbering starts at 2, and a name at the limit is
    // shortened so that the suffix fits within 80 characters.
    const struct {
        QString name;
        QStringList taken;
        QString expected;
    } rows[] = {
        {u"Custom palette"_s, {}, u"Custom palette"_s},
        {u"Custom palette"_s, {u"custom palette"_s}, u"Custom palette"_s},
        {u"Custom palette"_s, {u"Custom palette"_s}, u"Custom palette 2"_s},
        {u"Custom palette"_s, {u"Custom palette"_s, u"Custom palette 2"_s}, u"Custom palette 3"_s},
        {eighty, {eighty}, QString(78, u'x') + u" 2"_s},
        {spaced, {spaced}, QString(77, u'y') + u" 2"_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(CustomPalette::uniqueName(row.name, row.taken), row.expected) << row.name.toStdString();

    // The suffix grows to two digits and the cut follows it.
    QStringList taken{eighty};
    // Takes the suffixes 2 to 9, so the first free one is " 10". It needs three characters, which
    // leaves 77 of the name: 77 + 3 = 80.
    for (int n = 2; n <= 9; ++n)
        taken << QString(78, u'x') + u' ' + QString::number(n);
    EXPECT_EQ(CustomPalette::uniqueName(eighty, taken), QString(77, u'x') + u" 10"_s);
}

TEST(CustomPalette, ExportFileNames)
{
    // A run of characters other than ASCII letters and digits becomes one hyphen, so the accented
    // letter and two spaces give "caf-au". Hyphens at the ends go, and a name with nothing left
    // becomes "palette". The cut to 60 comes after that: 59 letters, a hyphen and "b" make 61, and
    // the hyphen stays as the last character.
    const struct {
        QString name;
        QString expected;
    } rows[] = {
        {u"Night Shift!"_s, u"night-shift.json"_s},
        {u"  Café  au lait "_s, u"caf-au-lait.json"_s},
        {u"!!!"_s, u"palette.json"_s},
        {u"日本"_s, u"palette.json"_s},
        {QString(59, u'a') + u" b"_s, QString(59, u'a') + u"-.json"_s},
        {QString(70, u'z'), QString(60, u'z') + u".json"_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(paletteFileName(harbour().renamed(row.name)), row.expected) << row.name.toStdString();
}

TEST(CustomPalette, ParsesHexFields)
{
    // Accepts exactly six hex digits with at most one '#' before them and spaces around, and adds
    // the opaque FF alpha. Five or seven digits, a second '#' or an empty field give no value.
    const struct {
        QString text;
        std::optional<quint32> expected;
    } rows[] = {
        {u"#1a2B3c"_s, 0xFF1A2B3Cu}, {u"  1A2B3C "_s, 0xFF1A2B3Cu}, {u"ffffff"_s, 0xFFFFFFFFu},
        {u"#12345"_s, std::nullopt}, {u"1234567"_s, std::nullopt}, {u"##123456"_s, std::nullopt},
        {u"12345g"_s, std::nullopt}, {u""_s, std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(CustomPalette::parseHex(row.text), row.expected) << row.text.toStdString();
}

}  // namespace
