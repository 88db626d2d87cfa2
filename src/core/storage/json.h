#pragma once

// JSON reading and writing: nlohmann's ordered JSON (member order kept, 12 and 12.0 told apart),
// converted to Qt text at the edge.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorl {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &text) { return text.toStdString(); }
inline QString fromStd(const std::string &text) { return QString::fromStdString(text); }
// The text, or null when there is none.
inline Json jsonOptional(const std::optional<QString> &value) { return value ? Json(toStd(*value)) : Json(nullptr); }

// Parses a whole document; malformed input throws FormatError with the given sentence (or a generic
// one naming the parser's complaint when none is given).
Json parseJson(QByteArrayView bytes, const QString &sentence = {});
// Parses, giving none for malformed input.
std::optional<Json> tryParseJson(QByteArrayView bytes);

// Parses a JSON document into ordered JSON in time linear in its size, also for objects with very
// many members (nlohmann's own ordered parse inserts members one linear search at a time). A later
// duplicate member replaces the earlier value in its first place. None for malformed JSON, a
// leading byte order mark, or arrays and objects nested deeper than maxJsonDepth (writing or
// comparing such a value would recurse past the stack).
inline constexpr std::size_t maxJsonDepth = 512;
std::optional<Json> parseOrderedJson(QByteArrayView bytes);

// Compact (indent < 0) or indented text; invalid UTF-8 in strings is replaced rather than thrown.
QByteArray dumpJson(const Json &value, int indent = -1);

// Typed reads of one member; none when it is absent or of another type. Integers are only
// integers (12.0 is not one); numbers accept both.
std::optional<QString> jsonString(const Json &object, const char *key);
std::optional<qint64> jsonInt(const Json &object, const char *key);
std::optional<double> jsonNumber(const Json &object, const char *key);
std::optional<bool> jsonBool(const Json &object, const char *key);
const Json *jsonMember(const Json &object, const char *key);

}  // namespace quorl
