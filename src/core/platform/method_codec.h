#pragma once

// The standard method codec of the channels between the app and the native host: method calls and
// their replies as bytes. A reply is a value, an error (code, message, details) or not-implemented;
// not-implemented travels as an empty message, which no other reply is.
//
// Values are tagged: null, true, false, a 64-bit integer, a double, text (UTF-16 code units, so a
// path with lone surrogates survives), bytes, a list, a map with text keys. Sizes are LEB128.

#include "core/platform/channel_value.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace quorl {

struct MethodCall {
    QString method;
    ChannelValue arguments;

    bool operator==(const MethodCall &) const = default;
};

struct MethodError {
    QString code;
    std::optional<QString> message;
    ChannelValue details;

    bool operator==(const MethodError &) const = default;
};

// The reply to a method call.
class MethodResponse {
public:
    static MethodResponse success(ChannelValue value = {});
    static MethodResponse error(QString code, std::optional<QString> message = std::nullopt,
                                ChannelValue details = {});
    static MethodResponse notImplemented();

    bool isSuccess() const { return _reply.index() == 0; }
    bool isError() const { return _reply.index() == 1; }
    bool isNotImplemented() const { return _reply.index() == 2; }
    // The value of a success (null for the other replies).
    const ChannelValue &value() const;
    // The error of an error reply (an empty error for the other replies).
    const MethodError &error() const;

    QString toDebugString() const;
    bool operator==(const MethodResponse &) const = default;

private:
    std::variant<ChannelValue, MethodError, std::monostate> _reply;
};

void PrintTo(const MethodResponse &response, std::ostream *out);

namespace StandardMethodCodec {

QByteArray encodeValue(const ChannelValue &value);
// Throws FormatError when the bytes are not exactly one encoded value.
ChannelValue decodeValue(QByteArrayView bytes);

QByteArray encodeMethodCall(const MethodCall &call);
// Throws FormatError when the bytes are not a method call.
MethodCall decodeMethodCall(QByteArrayView bytes);

QByteArray encodeResponse(const MethodResponse &response);
// An empty message is not-implemented. Throws FormatError for a malformed reply.
MethodResponse decodeResponse(QByteArrayView bytes);

}  // namespace StandardMethodCodec

}  // namespace quorl
