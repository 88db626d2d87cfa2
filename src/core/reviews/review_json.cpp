#include "core/reviews/review_json.h"

#include "core/platform/text.h"
#include "core/storage/encoding.h"
#include "core/state/errors.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorl::review_json {

namespace {

const QRegularExpression revisionPattern = anchoredPattern(u"[a-f0-9]{40}|[a-f0-9]{64}"_s);

}  // namespace

void wrongType(const char *key)
{
    throw FormatError(u"The provider's review answer has an unexpected value for \""_s + QString::fromLatin1(key)
                      + u"\"."_s);
}

const Json &object(const Json &value, const char *what)
{
    if (!value.is_object())
        wrongType(what);
    return value;
}

QString text(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_string())
        wrongType(key);
    return fromStd(value->get_ref<const std::string &>());
}

QString optionalText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return {};
    if (!value->is_string())
        wrongType(key);
    return fromStd(value->get_ref<const std::string &>());
}

const Json *optionalObject(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_object())
        wrongType(key);
    return value;
}

const Json &requiredObject(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_object())
        wrongType(key);
    return *value;
}

std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number_integer())
        wrongType(key);
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        wrongType(key);
    return value->get<qint64>();
}

bool isTrue(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

QString valueText(const Json *value)
{
    if (!value)
        return u"null"_s;
    if (value->is_string())
        return fromStd(value->get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(*value));
}

QString identifier(const Json *value)
{
    QString written = valueText(value);
    if (!isCiIdentifier(written))
        throw failure(invalidIdentifier);
    return written;
}

bool isRevision(QStringView text) { return matchesWhole(revisionPattern, text); }

QString revision(const Json *value)
{
    QString written = valueText(value);
    if (!isRevision(written))
        throw failure(revisionsMissing);
    return written;
}

Json decode(QByteArrayView bytes)
{
    decodeUtf8Strict(bytes);
    return parseJsonDocument(bytes, maxJsonDepth);
}

CiFailure failure(const QString &message) { return CiFailure(message); }

}  // namespace quorl::review_json
