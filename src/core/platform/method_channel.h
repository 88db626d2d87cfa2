#pragma once

// A named method channel over one end of the desktop embedding, with the standard method codec.

#include "core/platform/channel_value.h"
#include "core/platform/desktop_embedding.h"
#include "core/platform/method_codec.h"
#include "core/state/errors.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quorl {

// An error reply of the other end: its code, message and details. Its text form is the message
// (or "Platform error " and the code when there is none).
class PlatformError : public Error {
public:
    explicit PlatformError(QString code, std::optional<QString> message = std::nullopt, ChannelValue details = {});
    QString code;
    std::optional<QString> message;
    ChannelValue details;
};

// The other end does not implement the method (or nothing handles the channel).
class MissingPluginError : public Error {
public:
    MissingPluginError(QString method, QString channel);
    QString method;
    QString channel;
};

class MethodChannel {
public:
    // The handler of calls from the other end. It answers with a response; a PlatformError it
    // throws becomes that error reply, a MissingPluginError not-implemented, and any other error
    // the reply "error" with the error's wording.
    using Handler = std::function<QCoro::Task<MethodResponse>(MethodCall call)>;

    MethodChannel(QString name, BinaryMessenger *messenger);

    const QString &name() const { return _name; }

    // Calls method and awaits the reply as it came.
    QCoro::Task<MethodResponse> call(QString method, ChannelValue arguments = {}) const;
    // Calls method and awaits its value; throws PlatformError for an error reply and
    // MissingPluginError for not-implemented.
    QCoro::Task<ChannelValue> invokeMethod(QString method, ChannelValue arguments = {}) const;
    // Calls method without waiting for an answer.
    void notify(QString method, ChannelValue arguments = {}) const;

    // Installs (or, with an empty handler, removes) the handler of this channel on this end.
    void setMethodCallHandler(Handler handler) const;

private:
    QString _name;
    QPointer<BinaryMessenger> _messenger;
};

}  // namespace quorl
