#include "core/storage/json.h"

#include "core/state/errors.h"

#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

QString fromStd(const std::string &text)
{
    if (!text.starts_with("\xEF\xBB\xBF"))
        return QString::fromStdString(text);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(QByteArrayView(text.data(), qsizetype(text.size())));
}

Json parseJson(QByteArrayView bytes, const QString &sentence)
{
    try {
        return parseJsonDocument(bytes);
    } catch (const FormatError &) {
        if (!sentence.isEmpty())
            throw FormatError(sentence);
        throw;
    }
}

std::optional<Json> tryParseJson(QByteArrayView bytes)
{
    try {
        return parseJsonDocument(bytes);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

void appendJsonMember(Json &object, std::string key, Json value)
{
    if (!object.is_object())
        object = Json::object();
    auto &members = static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>());
    if (members.size() == members.capacity()) {
        Json::object_t::Container grown;
        grown.reserve(std::max<std::size_t>(8, members.size() * 2));
        for (auto &member : members)
            grown.emplace_back(member.first, std::move(member.second));
        members.swap(grown);
    }
    members.emplace_back(std::move(key), std::move(value));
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
