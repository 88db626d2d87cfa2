/*
 * Validates, edits and serialises user palettes, and names and reads their files. Reading narrows
 * step by step: readPaletteFile fetches bounded bytes off the calling thread, decodeFile checks
 * that they are text, decode checks size and JSON, and fromJson checks the header, the name and
 * then both sides. Palette faults are thrown as InvalidPaletteFile with a sentence for the user.
 * Colours end in the CustomPaletteColors constructor, which is where opacity is enforced for files
 * and edits alike.
 */
#include "core/theme/custom_palette.h"

#include "core/platform/background.h"
#include "core/platform/text.h"
#include "core/state/enum_names.h"
#include "core/storage/atomic_file.h"
#include "core/storage/encoding.h"

#include <QCoroFuture>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Counted in UTF-16 units of the trimmed name; the sentence in nameProblem repeats the number and
// has to change with it.
constexpr qsizetype nameLimit = 80;

const QString tooLarge = QStringLiteral("The file is larger than 64 KiB.");

// Alpha is the top byte, so comparing the whole value is enough: 0xFEFFFFFF is below the bound and
// fails, 0xFF000000 passes.
bool isOpaque(quint32 color) { return color >= 0xFF000000u; }

// QString::number drops leading zeros, so 0xFF would come out as "FF"; the padding makes it
// "000000FF".
QString colorText(quint32 color) { return QString::number(color, 16).toUpper().rightJustified(8, u'0'); }

}  // namespace

// These strings are the keys in palette files. Changing one makes existing files fail to load,
// because fromJson requires all nine.
const Named<PaletteColorRole> paletteColorRoleNames[] = {
    {PaletteColorRole::surface, u"surface"_s},
    {PaletteColorRole::ink, u"ink"_s},
    {PaletteColorRole::accent, u"accent"_s},
    {PaletteColorRole::added, u"added"_s},
    {PaletteColorRole::removed, u"removed"_s},
    {PaletteColorRole::error, u"error"_s},
    {PaletteColorRole::success, u"success"_s},
    {PaletteColorRole::warning, u"warning"_s},
    {PaletteColorRole::info, u"info"_s},
};

QString toName(PaletteColorRole role) { return nameIn(paletteColorRoleNames, role); }

// Wording for people, also used in error messages, so it can change without affecting files.
const Named<PaletteColorRole> paletteColorRoleLabels[] = {
    {PaletteColorRole::surface, u"Background"_s},
    {PaletteColorRole::ink, u"Text"_s},
    {PaletteColorRole::accent, u"Accent"_s},
    {PaletteColorRole::added, u"Added lines"_s},
    {PaletteColorRole::removed, u"Removed lines"_s},
    {PaletteColorRole::error, u"Error"_s},
    {PaletteColorRole::success, u"Success"_s},
    {PaletteColorRole::warning, u"Warning"_s},
    {PaletteColorRole::info, u"Info"_s},
};

QString labelOf(PaletteColorRole role) { return nameIn(paletteColorRoleLabels, role); }

CustomPaletteColors::CustomPaletteColors(const QMap<PaletteColorRole, quint32> &colors)
{
    // Walks the roles rather than the map, so a missing role is noticed and the first fault
    // reported follows role order.
    for (PaletteColorRole role : paletteColorRoles) {
        auto it = colors.constFind(role);
        if (it == colors.constEnd() || !isOpaque(*it))
            throw InvalidPaletteFile(labelOf(role) + u" needs an opaque color."_s);
        _colors[std::size_t(role)] = *it;
    }
}

// Rebuilds the side through the validating constructor, so a translucent replacement throws and
// this object stays as it was.
CustomPaletteColors CustomPaletteColors::withColor(PaletteColorRole role, quint32 color) const
{
    QMap<PaletteColorRole, quint32> colors;
    for (PaletteColorRole each : paletteColorRoles)
        colors.insert(each, (*this)[each]);
    // QMap::insert replaces the value already stored for the key, so this must come after the copy
    // loop.
    colors.insert(role, color);
    return CustomPaletteColors(colors);
}

Json CustomPaletteColors::toJson() const
{
    Json object = Json::object();
    for (PaletteColorRole role : paletteColorRoles)
        object[toStd(toName(role))] = toStd(colorText((*this)[role]));
    return object;
}

CustomPaletteColors CustomPaletteColors::fromJson(const Json &value, const QString &side)
{
    if (!value.is_object())
        throw InvalidPaletteFile(u"The file has no "_s + side + u" colors."_s);
    // The leading FF makes opacity part of the format. Lower case is accepted too: "ffa1b2c3" is
    // read and later written back as "FFA1B2C3".
    static const QRegularExpression fileColor =
        anchoredPattern(u"FF[0-9A-F]{6}"_s, QRegularExpression::CaseInsensitiveOption);
    QMap<PaletteColorRole, quint32> colors;
    for (PaletteColorRole role : paletteColorRoles) {
        const std::optional<QString> text = jsonString(value, toStd(toName(role)).c_str());
        if (!text || !matchesWhole(fileColor, *text))
            throw InvalidPaletteFile(u"The "_s + side + u' ' + labelOf(role).toLower()
                                     + u" color is not an opaque FFRRGGBB value."_s);
        // The pattern has already guaranteed eight hexadecimal digits, which fit 32 bits, so the
        // conversion needs no check of its own.
        colors.insert(role, text->toUInt(nullptr, 16));
    }
    return CustomPaletteColors(colors);
}

Json CustomPalette::toJson() const
{
    Json object = Json::object();
    object["type"] = "quorl-palette";
    object["version"] = 1;
    object["name"] = toStd(name.trimmed());
    object["light"] = light.toJson();
    object["dark"] = dark.toJson();
    return object;
}

std::optional<QString> CustomPalette::nameProblem(const QString &name)
{
    // Trimming comes first, so a trailing line break is harmless, while one inside the name is
    // still reported below.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return u"Enter a name."_s;
    if (trimmed.size() > nameLimit)
        return u"Use at most 80 characters."_s;
    static const QRegularExpression controls(u"[\\x00-\\x1F\\x7F]"_s);
    if (controls.match(trimmed).hasMatch())
        return u"Remove the line breaks and control characters."_s;
    return std::nullopt;
}

CustomPalette CustomPalette::fromJson(const Json &value)
{
    const std::optional<QString> type = jsonString(value, "type");
    // Both type strings are accepted on reading, but toJson writes just the first, so a palette
    // read under the second changes its type when saved.
    if (!value.is_object() || !type || (*type != u"quorl-palette"_s && *type != u"zun-theme"_s))
        throw InvalidPaletteFile(u"The file is not an quorl palette."_s);
    const std::optional<double> version = jsonNumber(value, "version");
    if (!version || *version != 1.0)
        throw InvalidPaletteFile(u"The palette is from a newer version of quorl."_s);
    const std::optional<QString> name = jsonString(value, "name");
    if (!name)
        throw InvalidPaletteFile(u"The palette name is not usable. Enter a name."_s);
    if (const std::optional<QString> problem = nameProblem(*name))
        throw InvalidPaletteFile(u"The palette name is not usable. "_s + *problem);
    // Stands in for an absent side. It is not an object, so CustomPaletteColors::fromJson reports
    // the side as having no colors instead of a null pointer being followed.
    static const Json none;
    const Json *light = jsonMember(value, "light");
    const Json *dark = jsonMember(value, "dark");
    // Separate statements fix the order: with faults in both sides, the light one is reported.
    CustomPaletteColors lightColors = CustomPaletteColors::fromJson(light ? *light : none, u"light"_s);
    CustomPaletteColors darkColors = CustomPaletteColors::fromJson(dark ? *dark : none, u"dark"_s);
    return CustomPalette{name->trimmed(), std::move(lightColors), std::move(darkColors)};
}

Json SavedCustomPalette::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(id);
    object["palette"] = palette.toJson();
    return object;
}

SavedCustomPalette SavedCustomPalette::fromJson(const Json &value)
{
    // idPattern, anchored without a bare "$".
    static const QRegularExpression pattern = anchoredPattern(u"custom-[a-z0-9-]{1,57}"_s);
    // The pattern allows at most 64 characters: the seven of "custom-" and up to 57 more.
    const std::optional<QString> id = jsonString(value, "id");
    if (!value.is_object() || !id || !matchesWhole(pattern, *id))
        throw InvalidPaletteFile(u"A saved palette has no valid id."_s);
    static const Json none;
    const Json *palette = jsonMember(value, "palette");
    return SavedCustomPalette{*id, CustomPalette::fromJson(palette ? *palette : none)};
}

QString CustomPalette::encode() const { return QString::fromUtf8(dumpJson(toJson(), 2)); }

CustomPalette CustomPalette::decode(const QString &text)
{
    // A cheap check before converting: a UTF-16 unit never takes less than one byte in UTF-8, so
    // too many units already means too many bytes. The exact check follows, since 40000 letters
    // "é" pass here but make 80000 bytes.
    if (text.size() > paletteFileLimit)
        throw InvalidPaletteFile(tooLarge);
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > paletteFileLimit)
        throw InvalidPaletteFile(tooLarge);
    const std::optional<Json> value = tryParseJson(bytes);
    if (!value)
        throw InvalidPaletteFile(u"The file is not a palette: not JSON."_s);
    return fromJson(*value);
}

CustomPalette CustomPalette::decodeFile(QByteArrayView bytes)
{
    if (bytes.size() > paletteFileLimit)
        throw InvalidPaletteFile(tooLarge);
    QString text;
    // Only the decoding is inside the try. InvalidPaletteFile is itself a FormatError, so a call
    // to decode in here would have its more precise message replaced.
    try {
        text = decodeUtf8Strict(bytes);
    } catch (const FormatError &) {
        throw InvalidPaletteFile(u"The file is not a palette: not text."_s);
    }
    return decode(text);
}

CustomPalette CustomPalette::withColor(PaletteColorRole role, quint32 color, bool dark) const
{
    // The parameter hides the member of the same name, hence this->dark for the colours.
    if (dark)
        return CustomPalette{name, light, this->dark.withColor(role, color)};
    return CustomPalette{name, light.withColor(role, color), this->dark};
}

// Does not check the new name; nameProblem is the check for that.
CustomPalette CustomPalette::renamed(const QString &newName) const { return CustomPalette{newName, light, dark}; }

// Compares exactly, including case. A free name is returned unchanged, even when it is longer than
// the limit.
QString CustomPalette::uniqueName(const QString &name, const QStringList &names)
{
    if (!names.contains(name))
        return name;
    for (qint64 n = 2;; ++n) {
        const QString suffix = u' ' + QString::number(n);
        QString base = name;
        // Room for the suffix is taken from the name: with 80 characters and " 2", the first 78
        // are kept. Spaces left at the cut are dropped so that two do not meet before the number.
        if (name.size() + suffix.size() > nameLimit) {
            base = name.left(nameLimit - suffix.size());
            while (!base.isEmpty() && base.back().isSpace())
                base.chop(1);
        }
        const QString candidate = base + suffix;
        if (!names.contains(candidate))
            return candidate;
    }
}

// Surrounding spaces are ignored, so " #1a2b3c " gives 0xFF1A2B3C, while the three-digit "#abc"
// gives nothing.
std::optional<quint32> CustomPalette::parseHex(const QString &text)
{
    QString digits = text.trimmed();
    const qsizetype hash = digits.indexOf(u'#');
    if (hash >= 0)
        digits.remove(hash, 1);
    static const QRegularExpression sixDigits = anchoredPattern(u"[0-9A-Fa-f]{6}"_s);
    if (!matchesWhole(sixDigits, digits))
        return std::nullopt;
    return 0xFF000000u | digits.toUInt(nullptr, 16);
}

// Takes the path by value because the coroutine can outlive the caller's string across the await.
QCoro::Task<CustomPalette> readPaletteFile(QString path)
{
    // The length is checked before reading, and again by reading one byte past the limit.
    const auto readBytes = [](QString file) {
        const QFileInfo info(file);
        if (info.exists() && info.size() > paletteFileLimit)
            throw InvalidPaletteFile(tooLarge);
        // Asking for one byte more than allowed tells a full file from an oversized one: 65536
        // bytes pass, 65537 do not. This also covers a file that grew after its size was read.
        QByteArray bytes = readFilePrefix(file, paletteFileLimit + 1);
        if (bytes.size() > paletteFileLimit)
            throw InvalidPaletteFile(tooLarge);
        return bytes;
    };
    QFuture<BackgroundOutcome<QByteArray>> future = startInBackground(readBytes, std::move(path));
    BackgroundOutcome<QByteArray> outcome = co_await future;
    const QByteArray bytes = outcome.take();
    co_return CustomPalette::decodeFile(bytes);
}

// Only a-z and 0-9 survive. "My Théme!" becomes "my-th-me-" in the loop and "my-th-me.json" at the
// end.
QString paletteFileName(const CustomPalette &palette)
{
    const QString lower = palette.name.toLower();
    QString dashed;
    dashed.reserve(lower.size());
    bool inRun = false;
    for (QChar c : lower) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (kept)
            dashed.append(c);
        else if (!inRun)
            dashed.append(u'-');
        // Remembers whether the last character was replaced, so a run such as ", " adds a single
        // dash.
        inRun = !kept;
    }
    qsizetype start = 0;
    qsizetype end = dashed.size();
    while (start < end && dashed[start] == u'-')
        ++start;
    while (end > start && dashed[end - 1] == u'-')
        --end;
    QString stem = dashed.mid(start, end - start).left(60);
    // A name with no kept character, for example one written entirely in Chinese, has been trimmed
    // to nothing and would otherwise give just ".json".
    if (stem.isEmpty())
        stem = u"palette"_s;
    return stem + u".json"_s;
}

}  // namespace quorl
