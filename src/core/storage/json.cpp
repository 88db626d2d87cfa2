/*
 * Parses JSON, reads typed members from it and writes it back as UTF-8 text. There are two ways of
 * writing: dumpJson replaces malformed UTF-8, while the strict writers check each string and
 * report failure. The strict path walks the value recursively and appends to one buffer, sharing
 * its escape table with jsonQuoted. The typed readers all go through jsonMember and answer none
 * both for a missing member and for one of another type, without converting text to numbers or
 * back.
 */
#include "core/storage/json.h"

#include "core/state/errors.h"

#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

// fromStdString drops a leading byte order mark (EF BB BF), so text that starts with one takes the
// decoder that keeps it as U+FEFF.
QString fromStd(const std::string &text)
{
    if (!text.starts_with("\xEF\xBB\xBF"))
        return QString::fromStdString(text);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(QByteArrayView(text.data(), qsizetype(text.size())));
}

// A non-empty sentence takes the place of the parser's own message; an empty one lets the original
// error through. Exceptions of other types pass unchanged.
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

// Appends without looking for the key, which avoids a search per member. The caller must know that
// the key is new, or it will stand there twice. A value that is not an object is discarded and
// replaced by an empty one.
void appendJsonMember(Json &object, std::string key, Json value)
{
    if (!object.is_object())
        object = Json::object();
    auto &members = static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>());
    // Growing by hand lets the member values be moved across, while the keys are copied. Room goes
    // from 0 to 8, then 16, 32 and so on, so long runs of appends reallocate rarely.
    if (members.size() == members.capacity()) {
        Json::object_t::Container grown;
        grown.reserve(std::max<std::size_t>(8, members.size() * 2));
        for (auto &member : members)
            grown.emplace_back(member.first, std::move(member.second));
        members.swap(grown);
    }
    members.emplace_back(std::move(key), std::move(value));
}

// Malformed UTF-8 becomes U+FFFD instead of throwing, so the output can differ from the stored
// string. A negative indent gives a single line.
QByteArray dumpJson(const Json &value, int indent)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isWellFormedUtf8(const unsigned char *at, const unsigned char *end)
{
    while (at < end) {
        const unsigned char c = *at;
        if (c < 0x80) {
            ++at;
            continue;
        }
        qsizetype length = 0;
        // Narrowing the second byte is enough to exclude the bad forms. E0 9F BF would be an
        // overlong 0x7FF, so E0 needs at least A0; ED A0 80 would be the surrogate U+D800, so ED
        // allows at most 9F. F0 and F4 bound the four-byte range likewise.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length test comes first, so at[1] is not read past the end.
        if (end - at < length || at[1] < low || at[1] > high)
            return false;
        for (qsizetype i = 2; i < length; ++i)
            if (at[i] < 0x80 || at[i] > 0xBF)
                return false;
        at += length;
    }
    return true;
}

// How a JSON string writes a quote, a backslash or a control character: the short escapes, else
// "\u" and four lowercase hex digits.
struct JsonEscape {
    char text[6];
    qsizetype size;
};

JsonEscape jsonEscape(char16_t c)
{
    switch (c) {
    case u'"':
        return {{'\\', '"'}, 2};
    case u'\\':
        return {{'\\', '\\'}, 2};
    case u'\b':
        return {{'\\', 'b'}, 2};
    case u'\f':
        return {{'\\', 'f'}, 2};
    case u'\n':
        return {{'\\', 'n'}, 2};
    case u'\r':
        return {{'\\', 'r'}, 2};
    case u'\t':
        return {{'\\', 't'}, 2};
    default: {
        static const char hex[] = "0123456789abcdef";
        return {{'\\', 'u', hex[(c >> 12) & 0xF], hex[(c >> 8) & 0xF], hex[(c >> 4) & 0xF], hex[c & 0xF]}, 6};
    }
    }
}

// Appends a string as the library writes it without ensure_ascii: quotes, the short escapes, and
// "\u00xx" for the other control characters.
bool appendJsonString(QByteArray &out, std::string_view text)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = begin + text.size();
    // Checked before anything is appended, so a refused string leaves out as it was.
    if (!isWellFormedUtf8(begin, end))
        return false;
    out += '"';
    // run marks the start of the stretch not yet copied, so ordinary bytes go over in blocks. For
    // a"b the quote flushes a, the escape follows, and the last append adds b. Bytes of multi-byte
    // characters are 0x80 or above and never stop the run.
    const unsigned char *run = begin;
    for (const unsigned char *at = begin; at < end; ++at) {
        const unsigned char c = *at;
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(reinterpret_cast<const char *>(run), at - run);
        run = at + 1;
        const JsonEscape escape = jsonEscape(c);
        out.append(escape.text, escape.size);
    }
    out.append(reinterpret_cast<const char *>(run), end - run);
    out += '"';
    return true;
}

// False means that some key or string is not well-formed UTF-8. By then out may hold the beginning
// of the value, so the caller has to discard it. The recursion goes as deep as the value is
// nested.
bool appendCompactJson(QByteArray &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            if (!appendJsonString(out, it.key()))
                return false;
            out += ':';
            if (!appendCompactJson(out, it.value()))
                return false;
        }
        out += '}';
        return true;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first)
                out += ',';
            first = false;
            if (!appendCompactJson(out, element))
                return false;
        }
        out += ']';
        return true;
    }
    case Json::value_t::string:
        return appendJsonString(out, value.get_ref<const std::string &>());
    case Json::value_t::number_integer:
        out += QByteArray::number(value.get<qint64>());
        return true;
    case Json::value_t::number_unsigned:
        out += QByteArray::number(value.get<quint64>());
        return true;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return true;
    case Json::value_t::null:
        out += "null";
        return true;
    default: {
        // Reals and the rest as the library writes them.
        const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
        out.append(text.data(), qsizetype(text.size()));
        return true;
    }
    }
}

}  // namespace

// Surrogate pairs are copied whole. A lone surrogate has no UTF-8 form, so it is written as an
// escape and the result can still be encoded.
QString jsonQuoted(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            // The increment steps over the low half, which the loop would otherwise take for a
            // lone surrogate.
            out += text[++i];
        } else if (c < 0x20 || c == u'"' || c == u'\\' || QChar::isSurrogate(c)) {
            const JsonEscape escape = jsonEscape(c);
            out += QLatin1StringView(escape.text, escape.size);
        } else {
            out += text[i];
        }
    }
    out += u'"';
    return out;
}

bool appendStrictJsonText(QByteArray &out, QStringView text)
{
    // Printable ASCII without quotes or backslashes is its own UTF-8 and needs no escape.
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    bool plain = true;
    for (qsizetype i = 0; i < size && plain; ++i)
        plain = chars[i] >= 0x20 && chars[i] < 0x80 && chars[i] != u'"' && chars[i] != u'\\';
    if (!plain) {
        const QByteArray utf8 = text.toUtf8();
        return appendJsonString(out, std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    // One resize makes room for the characters and two quotes, so "ab" adds 4 bytes, and the plain
    // case needs neither a conversion nor a temporary.
    const qsizetype at = out.size();
    out.resize(at + size + 2);
    char *to = out.data() + at;
    *to++ = '"';
    for (qsizetype i = 0; i < size; ++i)
        *to++ = char(chars[i]);
    *to = '"';
    return true;
}

// The partly written buffer is dropped on failure, so callers see either the whole text or none.
std::optional<QByteArray> strictCompactJson(const Json &value)
{
    QByteArray out;
    if (!appendCompactJson(out, value))
        return std::nullopt;
    return out;
}

// The pointer leads into object itself: it holds only while object lives and its members are not
// changed. Null stands for a missing key and for a value that is no object; a member holding JSON
// null is still returned.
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

// A real such as 5.0 is not an integer here and gives none. Values held as unsigned are compared
// with the largest qint64 first, since 9223372036854775808 would otherwise turn negative.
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

// Integers are accepted as well; beyond 2^53 the conversion to double may round them.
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
