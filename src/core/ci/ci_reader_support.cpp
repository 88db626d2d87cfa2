#include "core/ci/ci_reader_support.h"

#include "core/ci/ci_model.h"
#include "core/state/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace quorl::ci_reads {

qint64 capOf(Read read)
{
    return read == Read::artifact ? artifactCap : read == Read::log ? logCap : apiCap;
}

CiFetch fetchOf(Read read)
{
    return read == Read::artifact ? CiFetch::artifact : read == Read::log ? CiFetch::log : CiFetch::api;
}

HttpCiTransportOptions readerTransportOptions(HttpCiTransportOptions options, CiProvider provider, bool download)
{
    options.provider = provider;
    options.logDownload = download;
    return options;
}

QString requiredId(const Json &object, const char *key, const QString &sentence)
{
    std::optional<QString> text = identifierOf(object, key);
    if (!text)
        throw CiFailure(sentence);
    return *text;
}

QString checkedId(const QString &text, const QString &sentence)
{
    if (!isCiIdentifier(text))
        throw CiFailure(sentence);
    return text;
}

void unexpected(const char *key)
{
    throw FormatError(u"The provider's answer has an unexpected value for \""_s + QString::fromLatin1(key) + u"\"."_s);
}

const Json &objectValue(const Json &value, const char *what)
{
    if (!value.is_object())
        unexpected(what);
    return value;
}

const Json &listValue(const Json &value, const char *what)
{
    if (!value.is_array())
        unexpected(what);
    return value;
}

const Json &requiredList(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_array())
        unexpected(key);
    return *value;
}

const Json *optionalList(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_array())
        unexpected(key);
    return value;
}

const Json *optionalObject(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_object())
        unexpected(key);
    return value;
}

QString requiredText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_string())
        unexpected(key);
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        unexpected(key);
    return fromStd(value->get_ref<const std::string &>());
}

qint64 requiredCount(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_number())
        unexpected(key);
    if (value->is_number_unsigned()) {
        if (value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            unexpected(key);
        return qint64(value->get<quint64>());
    }
    if (value->is_number_integer()) {
        if (value->get<qint64>() < 0)
            unexpected(key);
        return value->get<qint64>();
    }
    const double number = std::trunc(value->get<double>());
    // The largest double below 2^63, so that the conversion stays defined.
    if (!(number >= 0.0) || number >= 9.2233720368547748e18)
        unexpected(key);
    return qint64(number);
}

std::optional<double> optionalNumber(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number())
        unexpected(key);
    return value->get<double>();
}

std::optional<Micros> optionalTime(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return parseIso8601(fromStd(value->get_ref<const std::string &>()));
}

bool isTrue(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

bool isPresent(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && !value->is_null();
}

QString writtenText(const Json *value)
{
    if (!value)
        return u"null"_s;
    if (value->is_string())
        return fromStd(value->get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(*value));
}

std::optional<QString> identifierOf(const Json &object, const char *key)
{
    const Json *value = object.is_object() ? jsonMember(object, key) : nullptr;
    if (!value)
        return std::nullopt;
    return ciIdentifierOf(*value);
}

QUrl apiUrl(const QString &base, const QStringList &segments, const CiQuery &query)
{
    QByteArray text = base.toUtf8();
    while (text.endsWith('/'))
        text.chop(1);
    for (const QString &segment : segments) {
        // "." and ".." would move the path (encoded too: "%2E" means "."); callers refuse them first.
        if (segment == u"." || segment == u"..")
            throw ArgumentError(u"A request address cannot have a \".\" or \"..\" part."_s);
        text += '/';
        text += QUrl::toPercentEncoding(segment);
    }
    char separator = '?';
    for (const auto &[name, value] : query) {
        text += separator;
        text += QUrl::toPercentEncoding(name);
        text += '=';
        text += QUrl::toPercentEncoding(value);
        separator = '&';
    }
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultPort = a.scheme() == u"https" ? 443 : a.scheme() == u"http" ? 80 : -1;
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(defaultPort) == b.port(defaultPort);
}

std::optional<qint64> decimalNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QString redactToken(QString text, const QString &token, bool cut)
{
    if (token.isEmpty())
        return text;
    text.replace(token, u"[redacted]"_s);
    if (!cut)
        return text;
    for (qsizetype length = std::min(token.size() - 1, text.size()); length > 0; --length) {
        if (text.endsWith(QStringView(token).first(length))) {
            text.chop(length);
            text += u"[redacted]"_s;
            break;
        }
    }
    return text;
}

QString logText(const QByteArray &bytes, const QString &token, bool cut)
{
    return redactToken(QString::fromUtf8(bytes), token, cut);
}

}  // namespace quorl::ci_reads
