#include "core/storage/settings_json.h"

#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl::settings_json {

namespace {

using Members = Json::object_t::Container;

class DocumentBuilder : public nlohmann::json_sax<Json> {
public:
    Json root;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return add(Json(value)); }
    bool string(string_t &value) override { return add(Json(std::move(value))); }
    bool binary(binary_t &value) override { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t &value) override
    {
        _key = std::move(value);
        return true;
    }
    bool end_object() override
    {
        removeRepeatedMembers(static_cast<Members &>(_open.back()->get_ref<Json::object_t &>()));
        _open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override
    {
        _open.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        throw FormatError(u"The data is not valid JSON ("_s + QString::fromUtf8(error.what()) + u")."_s);
    }

private:
    // Only the innermost open container grows, so the pointers to the outer ones stay valid.
    Json *place(Json value)
    {
        if (_open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json &parent = *_open.back();
        if (parent.is_array()) {
            Json::array_t &items = parent.get_ref<Json::array_t &>();
            items.push_back(std::move(value));
            return &items.back();
        }
        Members &members = static_cast<Members &>(parent.get_ref<Json::object_t &>());
        members.emplace_back(std::move(_key), std::move(value));
        return &members.back().second;
    }
    bool add(Json value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        if (_open.size() >= maxDepth)
            throw FormatError(u"The data is not valid JSON (nested deeper than "_s + QString::number(maxDepth)
                              + u" levels)."_s);
        _open.push_back(place(std::move(container)));
        return true;
    }

    static void removeRepeatedMembers(Members &members)
    {
        if (members.size() < 2)
            return;
        QHash<QByteArray, std::size_t> first;
        first.reserve(qsizetype(members.size()));
        std::vector<bool> repeated;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const QByteArray key = QByteArray::fromRawData(members[i].first.data(), qsizetype(members[i].first.size()));
            const auto earlier = first.constFind(key);
            if (earlier == first.constEnd()) {
                first.insert(key, i);
                continue;
            }
            if (repeated.empty())
                repeated.resize(members.size(), false);
            members[*earlier].second = std::move(members[i].second);
            repeated[i] = true;
        }
        if (repeated.empty())
            return;
        Members kept;
        kept.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!repeated[i])
                kept.emplace_back(std::move(members[i].first), std::move(members[i].second));
        }
        members.swap(kept);
    }

    std::vector<Json *> _open;
    string_t _key;
};

}  // namespace

Json parseDocument(QByteArrayView bytes)
{
    DocumentBuilder builder;
    Json::sax_parse(bytes.begin(), bytes.end(), &builder);
    return std::move(builder.root);
}

const Json *present(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && !value->is_null() ? value : nullptr;
}

void wrongType(const char *key, const char *expected)
{
    throw FormatError(u"\""_s + QString::fromUtf8(key) + u"\" must be "_s + QString::fromUtf8(expected) + u'.');
}

QString text(const Json &object, const char *key)
{
    if (std::optional<QString> value = optionalText(object, key))
        return *value;
    wrongType(key, "text");
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "text");
    return fromStd(value->get_ref<const std::string &>());
}

qint64 integer(const Json &object, const char *key)
{
    if (std::optional<qint64> value = optionalInteger(object, key))
        return *value;
    wrongType(key, "an integer");
}

std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    // 12.0 is not an integer; neither is a number past the 64-bit range.
    const std::optional<qint64> number = jsonInt(object, key);
    if (!number)
        wrongType(key, "an integer");
    return number;
}

std::optional<bool> optionalBool(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "true or false");
    return value->get<bool>();
}

const Json &array(const Json &object, const char *key)
{
    if (const Json *value = optionalArray(object, key))
        return *value;
    wrongType(key, "an array");
}

const Json *optionalArray(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (value && !value->is_array())
        wrongType(key, "an array");
    return value;
}

const Json *optionalObject(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (value && !value->is_object())
        wrongType(key, "an object");
    return value;
}

QStringList texts(const Json &array, const char *key)
{
    QStringList list;
    list.reserve(qsizetype(array.size()));
    for (const Json &entry : array) {
        if (!entry.is_string())
            wrongType(key, "an array of texts");
        list.append(fromStd(entry.get_ref<const std::string &>()));
    }
    return list;
}

void append(Json &object, const QString &key, Json value)
{
    if (!object.is_object())
        object = Json::object();
    // ordered_json's map is a vector of pairs; operator[] would search it for every member.
    Json::object_t &members = object.get_ref<Json::object_t &>();
    static_cast<Json::object_t::Container &>(members).emplace_back(toStd(key), std::move(value));
}

}  // namespace quorl::settings_json
