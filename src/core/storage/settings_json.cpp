/*
 * Reads members in layers: present folds absent and null into a null pointer, the optional readers
 * add a type check on top, and the required readers wrap those and turn none into an error. Each
 * refusal goes through wrongType, which never returns; that is why the required readers can end
 * with it and need no return value. Pointers and references handed out lead into the caller's
 * document, so they hold only while it lives unchanged.
 */
#include "core/storage/settings_json.h"

#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl::settings_json {

Json parseDocument(QByteArrayView bytes) { return parseJsonDocument(bytes, maxDepth); }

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
    // Reached only for an absent or null member; a value of another type has already thrown in
    // optionalText.
    wrongType(key, "text");
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    // Nothing is converted: the number 5 where text is expected is an error, not "5".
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
    // The member is known to be there, so none from jsonInt means an unfit value, not a missing
    // one.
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
        // A null entry is refused too, although a null member counts as absent. key serves only to
        // name the array in the error.
        if (!entry.is_string())
            wrongType(key, "an array of texts");
        list.append(fromStd(entry.get_ref<const std::string &>()));
    }
    return list;
}

void append(Json &object, const QString &key, Json value)
{
    // ordered_json's map is a vector of pairs; operator[] would search it for every member.
    appendJsonMember(object, toStd(key), std::move(value));
}

}  // namespace quorl::settings_json
