#pragma once

// What the GitHub and GitLab readers share: their construction options, typed reads of the
// providers' JSON members, request addresses, page numbers and token redaction. A member of an
// unexpected type throws FormatError; each reader turns that into its own sentence.

#include "core/ci/ci_failure.h"
#include "core/ci/http_ci_transport.h"
#include "core/platform/time.h"
#include "core/storage/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace quorl {

struct CiReaderOptions {
    // The reader sets the provider and which transport downloads; the rest applies to all of them.
    HttpCiTransportOptions transport;
    // None: the system clock. Gates calls while a rate limit lasts.
    std::function<Micros()> clock;
};

// Query parameters in the order they are sent.
using CiQuery = QList<std::pair<QString, QString>>;

namespace ci_reads {

// The byte caps of a reader's reads.
inline constexpr qint64 artifactCap = 67'108'864;
inline constexpr qint64 logCap = 2'097'152;
inline constexpr qint64 apiCap = 4'194'304;

// What a request reads: the API's JSON, a job's log or an artifact's archive.
enum class Read { api, log, artifact };
// The byte cap of a read, and the transport's kind of fetch for it.
qint64 capOf(Read read);
CiFetch fetchOf(Read read);

// The transport options of a provider's reader: for its API, or (download) for the signed links
// of logs and archives.
HttpCiTransportOptions readerTransportOptions(HttpCiTransportOptions options, CiProvider provider, bool download);

// The task's value; any error other than a CiFailure is an answer the reader does not understand
// and becomes a CiFailure with sentence.
template<typename T>
QCoro::Task<T> parsedAs(QCoro::Task<T> task, QString sentence)
{
    try {
        T value = co_await std::move(task);
        co_return value;
    } catch (const CiFailure &) {
        throw;
    } catch (...) {
        throw CiFailure(sentence);
    }
}

// Each entry of list, converted, in order.
template<typename T, typename Convert>
QList<T> convertedEach(const Json &list, Convert convert)
{
    QList<T> items;
    items.reserve(qsizetype(list.size()));
    for (const Json &entry : list)
        items.append(convert(entry));
    return items;
}

// The identifier the member holds; a CiFailure with sentence when it holds none.
QString requiredId(const Json &object, const char *key, const QString &sentence);
// A caller's identifier, before it goes into a path; a CiFailure with sentence when it is not one.
QString checkedId(const QString &text, const QString &sentence);

[[noreturn]] void unexpected(const char *key);

// The value must be an object or a list (what names it in the error).
const Json &objectValue(const Json &value, const char *what);
const Json &listValue(const Json &value, const char *what);
// A list member that must be there.
const Json &requiredList(const Json &object, const char *key);
// A list member; null when absent or null.
const Json *optionalList(const Json &object, const char *key);
// An object member; null when absent or null.
const Json *optionalObject(const Json &object, const char *key);
// A member that must be a string.
QString requiredText(const Json &object, const char *key);
// A string member; none when absent or null.
std::optional<QString> optionalText(const Json &object, const char *key);
// A number member that must be there, truncated to a whole number of at least 0.
qint64 requiredCount(const Json &object, const char *key);
// A number member; none when absent or null.
std::optional<double> optionalNumber(const Json &object, const char *key);
// An ISO 8601 date-time member; none when absent, null or unreadable.
std::optional<Micros> optionalTime(const Json &object, const char *key);
// The member is the JSON value true.
bool isTrue(const Json &object, const char *key);
// The member is there and not null.
bool isPresent(const Json &object, const char *key);
// A value written as text: a string as it is, a missing value as "null", anything else as JSON.
QString writtenText(const Json *value);
// The provider identifier a member holds (a positive decimal, as text or integer); none otherwise.
std::optional<QString> identifierOf(const Json &object, const char *key);

// base (scheme, host, port and a path of its own) followed by each segment percent-encoded as one
// segment, and the query. A segment "." or ".." throws ArgumentError.
QUrl apiUrl(const QString &base, const QStringList &segments, const CiQuery &query);
// Scheme, host and port (a missing port as the scheme's default).
bool sameOrigin(const QUrl &a, const QUrl &b);
// Decimal digits only, within 64 bits.
std::optional<qint64> decimalNumber(QStringView text);
// The text with every occurrence of the token replaced by "[redacted]"; an empty token replaces
// nothing. A text cut short may end inside the token: then that beginning of it is replaced too.
QString redactToken(QString text, const QString &token, bool cut = false);
// Decodes a log's bytes as UTF-8, malformed sequences replaced, and redacts the token; cut: the
// bytes end at the log cap.
QString logText(const QByteArray &bytes, const QString &token, bool cut);

}  // namespace ci_reads

}  // namespace quorl
