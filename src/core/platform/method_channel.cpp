/*
 * Turns method calls into encoded messages for a messenger and decodes the replies, and does the
 * reverse for incoming calls. Outgoing calls build on call(), with invokeMethod() turning failed
 * replies into exceptions. Incoming ones run through a coroutine that turns the handler's
 * exceptions back into replies. A messenger that is gone is treated as an end that implements
 * nothing.
 */
#include "core/platform/method_channel.h"

#include "core/state/describe_error.h"

using namespace Qt::StringLiterals;

namespace quorl {

PlatformError::PlatformError(QString c, std::optional<QString> m, ChannelValue d)
    : code(std::move(c)), message(std::move(m)), details(std::move(d))
{
    // An empty message counts as none here, though the message field keeps it as given.
    setText(message && !message->isEmpty() ? *message : u"Platform error "_s + code);
}

MissingPluginError::MissingPluginError(QString m, QString c) : method(std::move(m)), channel(std::move(c))
{
    setText(u"No implementation found for method "_s + method + u" on channel "_s + channel);
}

MethodChannel::MethodChannel(QString name, BinaryMessenger *messenger) : _name(std::move(name)), _messenger(messenger)
{
}

QCoro::Task<MethodResponse> MethodChannel::call(QString method, ChannelValue arguments) const
{
    QPointer<BinaryMessenger> messenger = _messenger;
    if (!messenger)
        co_return MethodResponse::notImplemented();
    const QByteArray message = StandardMethodCodec::encodeMethodCall(MethodCall{method, std::move(arguments)});
    const QByteArray reply = co_await messenger->request(_name, message);
    co_return StandardMethodCodec::decodeResponse(reply);
}

QCoro::Task<ChannelValue> MethodChannel::invokeMethod(QString method, ChannelValue arguments) const
{
    // Copied before the wait, since this channel may be destroyed before the reply arrives.
    const QString channel = _name;
    MethodResponse response = co_await call(method, std::move(arguments));
    if (response.isError()) {
        const auto &error = response.error();
        throw PlatformError(error.code, error.message, error.details);
    }
    if (response.isNotImplemented())
        throw MissingPluginError(method, channel);
    co_return response.value();
}

void MethodChannel::notify(QString method, ChannelValue arguments) const
{
    // Without a messenger the call is dropped silently, as there is no reply to report it in.
    if (_messenger)
        _messenger->send(_name, StandardMethodCodec::encodeMethodCall(MethodCall{std::move(method), std::move(arguments)}));
}

namespace {

// Owns its handler, message and reply, so they last while the handler is suspended, even if the
// channel's handler is replaced meanwhile.
QCoro::Task<> answer(MethodChannel::Handler handler, QByteArray message, BinaryMessenger::Reply reply)
{
    MethodResponse response = MethodResponse::notImplemented();
    try {
        // Decoded inside the try, so a malformed message is answered with an "error" reply rather
        // than left unanswered.
        const MethodCall call = StandardMethodCodec::decodeMethodCall(message);
        response = co_await handler(call);
    } catch (const PlatformError &e) {
        response = MethodResponse::error(e.code, e.message, e.details);
    } catch (const MissingPluginError &) {
        response = MethodResponse::notImplemented();
    } catch (...) {
        response = MethodResponse::error(u"error"_s, describeError(std::current_exception()));
    }
    reply(StandardMethodCodec::encodeResponse(response));
}

}  // namespace

void MethodChannel::setMethodCallHandler(Handler handler) const
{
    if (!_messenger)
        return;
    // An empty handler must not be wrapped below: the wrapper itself would not be empty and would
    // count as installed.
    if (!handler) {
        _messenger->setMessageHandler(_name, {});
        return;
    }
    _messenger->setMessageHandler(_name, [handler = std::move(handler)](QByteArray message, BinaryMessenger::Reply reply) {
        // The returned task is not awaited; the coroutine goes on by itself and sends the reply
        // when the handler finishes.
        answer(handler, std::move(message), std::move(reply));
    });
}

}  // namespace quorl
