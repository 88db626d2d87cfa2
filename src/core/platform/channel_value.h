#pragma once

// A value that crosses a method channel between the app and the native host: null, bool, 64-bit
// integer, double, text, bytes, list, or map with text keys (in insertion order). The kinds are
// kept strictly apart: 5.0 is a double, never the integer 5, and bytes are never text.

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

class ChannelValue {
public:
    using List = std::vector<ChannelValue>;
    using Map = std::vector<std::pair<QString, ChannelValue>>;

    enum class Type { null, boolean, integer, real, text, bytes, list, map };

    ChannelValue() = default;
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool value) : _value(value) {}
    template<std::integral I>
        requires(!std::same_as<I, bool>)
    ChannelValue(I value) : _value(static_cast<qint64>(value))
    {
    }
    ChannelValue(double value) : _value(value) {}
    ChannelValue(QString value) : _value(std::move(value)) {}
    ChannelValue(const char *) = delete;  // say whether it is text (QString) or bytes (QByteArray)
    ChannelValue(QByteArray value) : _value(std::move(value)) {}
    ChannelValue(List value) : _value(std::move(value)) {}
    ChannelValue(Map value) : _value(std::move(value)) {}

    Type type() const { return static_cast<Type>(_value.index()); }
    bool isNull() const { return type() == Type::null; }

    std::optional<bool> toBool() const;
    std::optional<qint64> toInt() const;
    // Only a double; an integer is not one.
    std::optional<double> toDouble() const;
    // An integer or a double, as a double.
    std::optional<double> toNumber() const;
    const QString *text() const { return std::get_if<QString>(&_value); }
    const QByteArray *bytes() const { return std::get_if<QByteArray>(&_value); }
    const List *list() const { return std::get_if<List>(&_value); }
    const Map *map() const { return std::get_if<Map>(&_value); }

    // The member of a map under key (the first one, should a key repeat); null when this is no map
    // or has no such member.
    const ChannelValue *member(QStringView key) const;

    // A short readable form for messages and test output, such as {"viewId": 5, "frame": [1.0, 2.0]}.
    QString toDebugString() const;

    bool operator==(const ChannelValue &) const = default;

private:
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray, List, Map> _value;
};

void PrintTo(const ChannelValue &value, std::ostream *out);

}  // namespace quorl
