#pragma once

// Typed reads of the settings file's members that refuse a value of the wrong JSON type with a
// FormatError naming the member and the expected type. Absent and null count alike.

#include "core/storage/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quorl::settings_json {

// Arrays and objects nested deeper than this are refused: copying, comparing and writing a document
// recurse once per level.
constexpr std::size_t maxDepth = 512;

// Parses a whole document with parseJsonDocument (the same errors); nesting deeper than maxDepth is
// a FormatError.
Json parseDocument(QByteArrayView bytes);

// The member, or none when it is absent or null.
const Json *present(const Json &object, const char *key);

[[noreturn]] void wrongType(const char *key, const char *expected);

QString text(const Json &object, const char *key);
std::optional<QString> optionalText(const Json &object, const char *key);
qint64 integer(const Json &object, const char *key);
std::optional<qint64> optionalInteger(const Json &object, const char *key);
std::optional<bool> optionalBool(const Json &object, const char *key);
// An array (absent counts as an error).
const Json &array(const Json &object, const char *key);
const Json *optionalArray(const Json &object, const char *key);
const Json *optionalObject(const Json &object, const char *key);
// Every entry must be text.
QStringList texts(const Json &array, const char *key);

// Appends a member without looking for an earlier one of that name (the caller's keys are unique).
void append(Json &object, const QString &key, Json value);

}  // namespace quorl::settings_json
