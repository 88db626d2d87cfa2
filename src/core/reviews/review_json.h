#pragma once

// Typed reads of the providers' review answers and the review service's sentences, shared by its
// reads and writes. A member of an unexpected type throws FormatError naming it.

#include "core/ci/ci_failure.h"
#include "core/reviews/review_model.h"
#include "core/storage/json.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace quorl::review_json {

inline const QString canceled = QStringLiteral("Request canceled.");
inline const QString invalidFilter = QStringLiteral("Invalid review filter.");
inline const QString invalidIdentifier = QStringLiteral("Invalid review identifier.");
inline const QString revisionsMissing = QStringLiteral("Diff revisions are not available yet. Refresh the request.");
inline const QString unsupported = QStringLiteral("Provider returned an unsupported review response.");
inline const QString rateLimited = QStringLiteral("Provider rate limit reached. Wait before refreshing.");
inline const QString outcomeUnknown = QStringLiteral("Write outcome unknown. Refresh the request before retrying.");

[[noreturn]] void wrongType(const char *key);

// The value must be an object (what names it in the error).
const Json &object(const Json &value, const char *what);
// A member that must be a string.
QString text(const Json &object, const char *key);
// A string member, empty when absent or null.
QString optionalText(const Json &object, const char *key);
// An object member, null when absent or null.
const Json *optionalObject(const Json &object, const char *key);
// An object member that must be there.
const Json &requiredObject(const Json &object, const char *key);
// An integer member, none when absent or null.
std::optional<qint64> optionalInteger(const Json &object, const char *key);
// The member is the JSON value true.
bool isTrue(const Json &object, const char *key);
// A value written as text: a string as it is, a missing value as "null", anything else as JSON.
QString valueText(const Json *value);
// The provider identifier a value holds, else CiFailure "Invalid review identifier.".
QString identifier(const Json *value);
// 40 or 64 lowercase hexadecimal digits, else CiFailure "Diff revisions are not available yet...".
QString revision(const Json *value);
bool isRevision(QStringView text);
// Strict UTF-8, then JSON; FormatError otherwise.
Json decode(QByteArrayView bytes);
// A plain refusal of the review service.
CiFailure failure(const QString &message);

}  // namespace quorl::review_json
