#pragma once

// JSON reading and writing: nlohmann's ordered JSON (member order kept, 12 and 12.0 told apart),
// converted to Qt text at the edge.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &text) { return text.toStdString(); }
// Keeps a byte order mark at the start: it is part of the text (a file name, say), which
// QString::fromStdString would drop.
QString fromStd(const std::string &text);
// The text, or null when there is none.
inline Json jsonOptional(const std::optional<QString> &value) { return value ? Json(toStd(*value)) : Json(nullptr); }

// Parses a whole document, keeping every object's member order, in time linear in the number of
// members (the library's own ordered parse searches each object for every member it adds). A
// repeated member keeps its first place and its last value, as there. Malformed input, or arrays
// and objects nested deeper than maxDepth, throw FormatError "The data is not valid JSON (...)."
// naming the complaint. Every reader of JSON text goes through here.
Json parseJsonDocument(QByteArrayView bytes, std::size_t maxDepth = std::numeric_limits<std::size_t>::max());
// Parses a whole document; malformed input throws FormatError with the given sentence (or the
// generic one above when none is given).
Json parseJson(QByteArrayView bytes, const QString &sentence = {});
// Parses, giving none for malformed input.
std::optional<Json> tryParseJson(QByteArrayView bytes);

// Parses with parseJsonDocument. None for malformed JSON, a leading byte order mark, or arrays and
// objects nested deeper than maxJsonDepth (writing or comparing such a value would recurse past the
// stack).
inline constexpr std::size_t maxJsonDepth = 512;
std::optional<Json> parseOrderedJson(QByteArrayView bytes);

// Appends a member without looking for an earlier one of that name (the caller's keys are unique);
// a value that is not an object becomes an empty one first. The members are a vector of pairs with
// a const key, which the vector would copy, values and all, each time it grows: here the values
// already there are moved instead.
void appendJsonMember(Json &object, std::string key, Json value);

// Compact (indent < 0) or indented text; invalid UTF-8 in strings is replaced rather than thrown.
QByteArray dumpJson(const Json &value, int indent = -1);
// The compact text of dumpJson byte for byte, written straight into one buffer; none when a
// string is not valid UTF-8.
std::optional<QByteArray> strictCompactJson(const Json &value);
// Appends a text as strictCompactJson writes the string toStd(text); false, with out unchanged,
// when its UTF-8 is not well-formed.
bool appendStrictJsonText(QByteArray &out, QStringView text);

// A JSON string literal, as the library writes it without ensure_ascii. Lone surrogates (bytes of a
// name that is not UTF-8) are written as \u escapes, so distinct texts never give one literal.
QString jsonQuoted(QStringView text);

// Typed reads of one member; none when it is absent or of another type. Integers are only
// integers (12.0 is not one); numbers accept both.
std::optional<QString> jsonString(const Json &object, const char *key);
std::optional<qint64> jsonInt(const Json &object, const char *key);
std::optional<double> jsonNumber(const Json &object, const char *key);
std::optional<bool> jsonBool(const Json &object, const char *key);
const Json *jsonMember(const Json &object, const char *key);

}  // namespace quorl
