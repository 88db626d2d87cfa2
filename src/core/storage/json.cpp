#include "core/storage/json.h"

#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl {

Json parseJson(QByteArrayView bytes, const QString &sentence)
{
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception &e) {
        if (!sentence.isEmpty())
            throw FormatError(sentence);
        throw FormatError(u"The data is not valid JSON ("_s + QString::fromUtf8(e.what()) + u")."_s);
    }
}

std::optional<Json> tryParseJson(QByteArrayView bytes)
{
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QByteArray dumpJson(const Json &value, int indent)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

const Json *jsonMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> jsonString(const Json &object, const char *key)
{
    const Json *v = jsonMember(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return fromStd(v->get_ref<const std::string &>());
}

std::optional<qint64> jsonInt(const Json &object, const char *key)
{
    const Json *v = jsonMember(object, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    return v->get<qint64>();
}

std::optional<double> jsonNumber(const Json &object, const char *key)
{
    const Json *v = jsonMember(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<bool> jsonBool(const Json &object, const char *key)
{
    const Json *v = jsonMember(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

}  // namespace quorl
