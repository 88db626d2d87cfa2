#pragma once

// The user's own palettes: nine role colours for each side of the theme under a name, their JSON
// form (the palette file and the "palette" member of a stored palette) and the stored record.

#include "core/state/errors.h"
#include "core/storage/json.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

namespace quorl {

// Anything wrong with a palette; its message is the user's sentence. A kind of format error.
class InvalidPaletteFile : public FormatError {
public:
    explicit InvalidPaletteFile(QString message) : FormatError(std::move(message)) {}
};

enum class PaletteColorRole { surface, ink, accent, added, removed, error, success, warning, info };

inline constexpr std::array<PaletteColorRole, 9> paletteColorRoles = {
    PaletteColorRole::surface, PaletteColorRole::ink,     PaletteColorRole::accent,
    PaletteColorRole::added,   PaletteColorRole::removed, PaletteColorRole::error,
    PaletteColorRole::success, PaletteColorRole::warning, PaletteColorRole::info};

// The role's key in files.
QString toName(PaletteColorRole role);
// "Background", "Text", "Accent", "Added lines", ...
QString labelOf(PaletteColorRole role);

// One side of a palette: an opaque 32-bit ARGB colour for each of the nine roles.
class CustomPaletteColors {
public:
    // Throws InvalidPaletteFile "<label> needs an opaque color." for the first role, in role
    // order, that is missing or not opaque.
    explicit CustomPaletteColors(const QMap<PaletteColorRole, quint32> &colors);

    quint32 operator[](PaletteColorRole role) const { return _colors[std::size_t(role)]; }
    CustomPaletteColors withColor(PaletteColorRole role, quint32 color) const;

    // Role name to "FFRRGGBB", in role order.
    Json toJson() const;
    // side ("light" or "dark") only words the messages.
    static CustomPaletteColors fromJson(const Json &value, const QString &side);

    bool operator==(const CustomPaletteColors &) const = default;

private:
    std::array<quint32, 9> _colors{};
};

struct CustomPalette {
    QString name;  // as entered; trimmed when written and when read
    CustomPaletteColors light;
    CustomPaletteColors dark;

    // {"type": "quorl-palette", "version": 1, "name", "light", "dark"}
    Json toJson() const;
    // Throws InvalidPaletteFile with the sentence of the first rule the value breaks.
    static CustomPalette fromJson(const Json &value);
    // None when the name is usable, else the first problem: "Enter a name.", "Use at most 80
    // characters.", "Remove the line breaks and control characters.".
    static std::optional<QString> nameProblem(const QString &name);

    // The file text: toJson indented by two spaces, no trailing newline.
    QString encode() const;
    // Size check, JSON decoding, then fromJson; throws InvalidPaletteFile.
    static CustomPalette decode(const QString &text);
    // The bytes of a palette file: strict UTF-8, then decode; throws InvalidPaletteFile.
    static CustomPalette decodeFile(QByteArrayView bytes);

    // The side (dark or light) with one colour replaced; a colour that is not opaque throws.
    CustomPalette withColor(PaletteColorRole role, quint32 color, bool dark) const;
    CustomPalette renamed(const QString &newName) const;

    // The name, or the name with " 2", " 3", ... (cut to stay within 80 characters) that is not
    // among names.
    static QString uniqueName(const QString &name, const QStringList &names);
    // Six hexadecimal digits, with or without "#", as an opaque colour.
    static std::optional<quint32> parseHex(const QString &text);

    bool operator==(const CustomPalette &) const = default;
};

// Palette files and texts are at most this many bytes.
inline constexpr qsizetype paletteFileLimit = 65536;

// The palette in the file at path; its faults throw InvalidPaletteFile, file-system errors pass
// through unchanged. No more than one byte past the limit is ever read.
QCoro::Task<CustomPalette> readPaletteFile(QString path);

// The suggested file name for exporting the palette: its name in lower case with every run of
// other characters as one "-", then ".json".
QString paletteFileName(const CustomPalette &palette);

struct SavedCustomPalette {
    static constexpr QStringView idPattern = u"^custom-[a-z0-9-]{1,57}$";

    QString id;
    CustomPalette palette;

    // {"id", "palette"}
    Json toJson() const;
    // Throws InvalidPaletteFile "A saved palette has no valid id." or a message of the palette.
    static SavedCustomPalette fromJson(const Json &value);

    bool operator==(const SavedCustomPalette &) const = default;
};

}  // namespace quorl
