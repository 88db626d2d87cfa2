/*
 * Converts channel values, method calls and responses to bytes and back. A value is a tag byte
 * followed by its content, and lists and maps nest by recursion; calls and responses are values in
 * a row, with responses led by an envelope byte. Writing goes through one growing buffer, reading
 * through a cursor that checks the remaining length before it advances. Input that doesn't fit the
 * format, including leftover bytes, ends in one FormatError.
 */
#include "core/platform/method_codec.h"

#include "core/state/errors.h"

#include <QtEndian>

#include <bit>
#include <cstring>
#include <ostream>

using namespace Qt::StringLiterals;

namespace quorl {

MethodResponse MethodResponse::success(ChannelValue value)
{
    MethodResponse response;
    response._reply = std::move(value);
    return response;
}

MethodResponse MethodResponse::error(QString code, std::optional<QString> message, ChannelValue details)
{
    MethodResponse response;
    response._reply = MethodError{std::move(code), std::move(message), std::move(details)};
    return response;
}

MethodResponse MethodResponse::notImplemented()
{
    MethodResponse response;
    response._reply = std::monostate{};
    return response;
}

// For an error or not-implemented response this returns a shared null value instead of throwing,
// so test isSuccess() to tell that apart from a null result.
const ChannelValue &MethodResponse::value() const
{
    static const ChannelValue none;
    const auto *value = std::get_if<ChannelValue>(&_reply);
    return value ? *value : none;
}

// Gives a shared empty error when the response is not one; the reference otherwise lives as long
// as the response.
const MethodError &MethodResponse::error() const
{
    static const MethodError none;
    const auto *error = std::get_if<MethodError>(&_reply);
    return error ? *error : none;
}

QString MethodResponse::toDebugString() const
{
    if (isSuccess())
        return u"success("_s + value().toDebugString() + u')';
    if (isError()) {
        const auto &e = error();
        return u"error("_s + e.code + u", "_s + (e.message ? *e.message : u"null"_s) + u", "_s
               + e.details.toDebugString() + u')';
    }
    return u"notImplemented"_s;
}

void PrintTo(const MethodResponse &response, std::ostream *out) { *out << response.toDebugString().toStdString(); }

namespace {

// These numbers are part of the message format: both ends must agree on them, so existing ones
// can't be renumbered. True and false have their own tags and no content.
enum Tag : quint8 {
    tagNull = 0,
    tagTrue = 1,
    tagFalse = 2,
    tagInteger = 3,
    tagDouble = 4,
    tagText = 5,
    tagBytes = 6,
    tagList = 7,
    tagMap = 8,
};

// Not-implemented has no envelope of its own; it is the empty reply.
enum Envelope : quint8 { envelopeSuccess = 0, envelopeError = 1 };

// Deeper nesting than this is refused rather than risking the stack.
constexpr int maxDepth = 256;

class Writer {
public:
    QByteArray bytes;

    void byte(quint8 value) { bytes.append(static_cast<char>(value)); }

    // Writes seven bits per byte, lowest first, with the top bit set on all but the last. For
    // example, 300 becomes 0xAC 0x02: the low seven bits, 44, with the top bit set, then 300 >> 7
    // = 2.
    void size(quint64 value)
    {
        while (value >= 0x80) {
            byte(static_cast<quint8>(value | 0x80));
            value >>= 7;
        }
        byte(static_cast<quint8>(value));
    }

    void fixed64(quint64 value)
    {
        char raw[8];
        qToLittleEndian(value, raw);
        bytes.append(raw, 8);
    }

    // The size counts UTF-16 units, not bytes, and each unit follows low byte first. "A" becomes
    // 01 41 00.
    void text(const QString &value)
    {
        size(static_cast<quint64>(value.size()));
        for (QChar unit : value) {
            byte(static_cast<quint8>(unit.unicode() & 0xff));
            byte(static_cast<quint8>(unit.unicode() >> 8));
        }
    }

    void value(const ChannelValue &value)
    {
        switch (value.type()) {
        case ChannelValue::Type::null:
            byte(tagNull);
            return;
        case ChannelValue::Type::boolean:
            byte(*value.toBool() ? tagTrue : tagFalse);
            return;
        case ChannelValue::Type::integer:
            byte(tagInteger);
            fixed64(static_cast<quint64>(*value.toInt()));
            return;
        case ChannelValue::Type::real:
            byte(tagDouble);
            // Keeps the exact bit pattern, so negative zero and NaN survive the trip.
            fixed64(std::bit_cast<quint64>(*value.toDouble()));
            return;
        case ChannelValue::Type::text:
            byte(tagText);
            text(*value.text());
            return;
        case ChannelValue::Type::bytes:
            byte(tagBytes);
            size(static_cast<quint64>(value.bytes()->size()));
            bytes.append(*value.bytes());
            return;
        case ChannelValue::Type::list:
            byte(tagList);
            size(value.list()->size());
            for (const auto &item : *value.list())
                this->value(item);
            return;
        case ChannelValue::Type::map:
            byte(tagMap);
            size(value.map()->size());
            for (const auto &[key, item] : *value.map()) {
                // Keys carry a text tag like any other text value, and the reader insists on it.
                byte(tagText);
                text(key);
                this->value(item);
            }
            return;
        }
    }
};

// Marked noreturn, so functions that return a value may end in this call.
[[noreturn]] void malformed() { throw FormatError(u"The channel message is malformed."_s); }

// Reads from a view without copying it, so the bytes must outlive the reader. The position moves
// forward only after a length check.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : _bytes(bytes) {}

    bool atEnd() const { return _position == _bytes.size(); }

    quint8 byte()
    {
        if (_position >= _bytes.size())
            malformed();
        return static_cast<quint8>(_bytes[_position++]);
    }

    // Undoes Writer::size(): 0xAC 0x02 gives 44 + (2 << 7) = 300. Ten bytes are the most it takes,
    // at shifts 0 to 63; if the tenth still announces another, the message is refused.
    quint64 size()
    {
        quint64 result = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const quint8 next = byte();
            result |= static_cast<quint64>(next & 0x7f) << shift;
            if (!(next & 0x80))
                return result;
        }
        malformed();
    }

    // A size that the rest of the message can hold, at unit bytes per element.
    qsizetype boundedSize(qsizetype unit)
    {
        const quint64 count = size();
        const auto left = static_cast<quint64>(_bytes.size() - _position);
        // Divides rather than multiplies, so a huge count can't overflow. With 9 bytes left and a
        // unit of 2, a count of 4 passes and 5 fails. The check comes before callers reserve
        // memory, so a short message can't demand a large allocation.
        if (count > left / static_cast<quint64>(unit))
            malformed();
        return static_cast<qsizetype>(count);
    }

    quint64 fixed64()
    {
        if (_bytes.size() - _position < 8)
            malformed();
        const quint64 value = qFromLittleEndian<quint64>(_bytes.data() + _position);
        _position += 8;
        return value;
    }

    QString text()
    {
        // Ensures two bytes for each unit, which is why the loop indexes without further checks.
        const qsizetype count = boundedSize(2);
        QString result(count, Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i) {
            const auto low = static_cast<quint8>(_bytes[_position + 2 * i]);
            const auto high = static_cast<quint8>(_bytes[_position + 2 * i + 1]);
            result[i] = QChar(static_cast<char16_t>(low | (high << 8)));
        }
        _position += 2 * count;
        return result;
    }

    ChannelValue value(int depth = 0)
    {
        // The outermost value has depth 0, so an item at depth 256 is still read and one at 257 is
        // refused.
        if (depth > maxDepth)
            malformed();
        switch (byte()) {
        case tagNull:
            return {};
        case tagTrue:
            return true;
        case tagFalse:
            return false;
        case tagInteger:
            return static_cast<qint64>(fixed64());
        case tagDouble:
            return std::bit_cast<double>(fixed64());
        case tagText:
            return text();
        case tagBytes: {
            const qsizetype count = boundedSize(1);
            QByteArray result(_bytes.data() + _position, count);
            _position += count;
            return result;
        }
        case tagList: {
            // Each item takes at least its tag byte, so there can't be more items than bytes left.
            const qsizetype count = boundedSize(1);
            ChannelValue::List items;
            items.reserve(static_cast<size_t>(count));
            for (qsizetype i = 0; i < count; ++i)
                items.push_back(value(depth + 1));
            return items;
        }
        case tagMap: {
            // An entry takes at least three bytes (key tag, key size, value tag), so a bound of
            // two never refuses a valid map. Shortfalls it lets through are caught by the reads
            // below.
            const qsizetype count = boundedSize(2);
            ChannelValue::Map entries;
            entries.reserve(static_cast<size_t>(count));
            for (qsizetype i = 0; i < count; ++i) {
                if (byte() != tagText)
                    malformed();
                // Read in its own statement, because the order in which function arguments are
                // evaluated is not fixed and the key must be consumed before the value.
                QString key = text();
                entries.emplace_back(std::move(key), value(depth + 1));
            }
            return entries;
        }
        default:
            malformed();
        }
    }

private:
    QByteArrayView _bytes;
    qsizetype _position = 0;
};

}  // namespace

namespace StandardMethodCodec {

QByteArray encodeValue(const ChannelValue &value)
{
    Writer writer;
    writer.value(value);
    return writer.bytes;
}

ChannelValue decodeValue(QByteArrayView bytes)
{
    Reader reader(bytes);
    ChannelValue value = reader.value();
    // Leftover bytes mean the message is not the single value it should be.
    if (!reader.atEnd())
        malformed();
    return value;
}

// Writes the name and the arguments back to back, with no envelope. Null arguments still take
// their tag byte: "a" without arguments is 05 01 61 00 00.
QByteArray encodeMethodCall(const MethodCall &call)
{
    Writer writer;
    writer.value(call.method);
    writer.value(call.arguments);
    return writer.bytes;
}

MethodCall decodeMethodCall(QByteArrayView bytes)
{
    Reader reader(bytes);
    // Two separate statements keep the reading order the same as the writing order.
    ChannelValue method = reader.value();
    ChannelValue arguments = reader.value();
    if (!method.text() || !reader.atEnd())
        malformed();
    return MethodCall{*method.text(), std::move(arguments)};
}

// A not-implemented response matches neither branch and leaves the bytes empty, which
// decodeResponse() recognizes.
QByteArray encodeResponse(const MethodResponse &response)
{
    Writer writer;
    if (response.isSuccess()) {
        writer.byte(envelopeSuccess);
        writer.value(response.value());
    } else if (response.isError()) {
        const auto &error = response.error();
        writer.byte(envelopeError);
        writer.value(error.code);
        // A missing message is written as null, so an error always holds three values after its
        // envelope.
        writer.value(error.message ? ChannelValue(*error.message) : ChannelValue());
        writer.value(error.details);
    }
    return writer.bytes;
}

MethodResponse decodeResponse(QByteArrayView bytes)
{
    // Checked before the reader is used, as reading the envelope from an empty message would
    // throw.
    if (bytes.isEmpty())
        return MethodResponse::notImplemented();
    Reader reader(bytes);
    const quint8 envelope = reader.byte();
    if (envelope == envelopeSuccess) {
        ChannelValue value = reader.value();
        if (!reader.atEnd())
            malformed();
        return MethodResponse::success(std::move(value));
    }
    if (envelope != envelopeError)
        malformed();
    ChannelValue code = reader.value();
    ChannelValue message = reader.value();
    ChannelValue details = reader.value();
    // The code must be text and the message text or null, while details may be any value. All of
    // this is checked before code.text() is dereferenced below.
    if (!code.text() || !(message.isNull() || message.text()) || !reader.atEnd())
        malformed();
    return MethodResponse::error(*code.text(), message.text() ? std::optional<QString>(*message.text()) : std::nullopt,
                                 std::move(details));
}

}  // namespace StandardMethodCodec

}  // namespace quorl
