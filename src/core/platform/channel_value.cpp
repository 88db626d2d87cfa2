/*
 * Reads a channel value back out of its variant and renders it as text. Each accessor answers for
 * its own kind and returns nothing for another; only toNumber converts, from integer to double.
 * toDebugString goes through lists and maps recursively.
 */
#include "core/platform/channel_value.h"

#include <ostream>

using namespace Qt::StringLiterals;

namespace quorl {

std::optional<bool> ChannelValue::toBool() const
{
    if (const auto *value = std::get_if<bool>(&_value))
        return *value;
    return std::nullopt;
}

std::optional<qint64> ChannelValue::toInt() const
{
    if (const auto *value = std::get_if<qint64>(&_value))
        return *value;
    return std::nullopt;
}

std::optional<double> ChannelValue::toDouble() const
{
    if (const auto *value = std::get_if<double>(&_value))
        return *value;
    return std::nullopt;
}

std::optional<double> ChannelValue::toNumber() const
{
    if (const auto *value = std::get_if<double>(&_value))
        return *value;
    // Integers beyond 2^53 can lose their low digits here.
    if (const auto *value = std::get_if<qint64>(&_value))
        return static_cast<double>(*value);
    return std::nullopt;
}

const ChannelValue *ChannelValue::member(QStringView key) const
{
    const auto *entries = map();
    if (!entries)
        return nullptr;
    for (const auto &[name, value] : *entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

namespace {

QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes go first, or those added for quotes and newlines would be doubled.
    escaped.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s).replace(u'\n', u"\\n"_s);
    return u'"' + escaped + u'"';
}

}  // namespace

QString ChannelValue::toDebugString() const
{
    // type() is the variant's index, so in each case the matching accessor holds a value and can
    // be dereferenced.
    switch (type()) {
    case Type::null:
        return u"null"_s;
    case Type::boolean:
        return *toBool() ? u"true"_s : u"false"_s;
    case Type::integer:
        return QString::number(*toInt());
    case Type::real: {
        // 17 digits identify a double exactly, so 0.1 shows as 0.10000000000000001. A whole 5
        // becomes 5.0 to differ from the integer; the n test spares inf and nan.
        QString text = QString::number(*toDouble(), 'g', 17);
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u"n"_s))
            text += u".0"_s;
        return text;
    }
    case Type::text:
        return quoted(*text());
    case Type::bytes:
        return u"bytes["_s + QString::fromLatin1(bytes()->toHex()) + u']';
    case Type::list: {
        QStringList parts;
        for (const auto &item : *list())
            parts << item.toDebugString();
        return u'[' + parts.join(u", "_s) + u']';
    }
    case Type::map: {
        QStringList parts;
        for (const auto &[name, value] : *map())
            parts << quoted(name) + u": "_s + value.toDebugString();
        return u'{' + parts.join(u", "_s) + u'}';
    }
    }
    return {};
}

void PrintTo(const ChannelValue &value, std::ostream *out) { *out << value.toDebugString().toStdString(); }

}  // namespace quorl
