/*
 * Checks the value codec on its own, then whole method calls between the two ends of one
 * in-process embedding. A call is encoded on one messenger, delivered on a later turn of the event
 * loop, answered by a coroutine handler on the channel of the same name and decoded again for the
 * caller. Tests hold the pending task and pass it to runTask, which runs it to its result or
 * rethrows its error. The last test covers the registry that hands out view ids.
 */
#include "core/platform/channel_value.h"
#include "core/platform/desktop_embedding.h"
#include "core/platform/method_channel.h"
#include "core/platform/method_codec.h"
#include "core/state/describe_error.h"

#include "support/run_task.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::runTask;

namespace {

const QString channelName = u"test/channel"_s;

ChannelValue roundTrip(const ChannelValue &value)
{
    return StandardMethodCodec::decodeValue(StandardMethodCodec::encodeValue(value));
}

TEST(ChannelValueTest, KindsStayApartThroughTheCodec)
{
    // An unpaired low surrogate, the form in which decodePath keeps an invalid byte (0xFF becomes
    // 0xDCFF). It has no valid UTF-8 encoding, so an ordinary lossy conversion to UTF-8 would not
    // bring this text back.
    const QString loneSurrogate = u"bad"_s + QChar(0xDC80) + u"name"_s;
    // The neighbours here are easy to confuse: null, false, 0, empty text, empty bytes and an
    // empty list must each come back as themselves. The integers include both ends of the 64-bit
    // range, and the byte array states its length because a NUL would otherwise end it at once.
    const std::vector<ChannelValue> values{
        ChannelValue(),
        true,
        false,
        0,
        -1,
        std::numeric_limits<qint64>::max(),
        std::numeric_limits<qint64>::min(),
        5.0,
        -0.5,
        std::numeric_limits<double>::infinity(),
        u""_s,
        u"h\u00e9llo \U0001F600"_s,
        loneSurrogate,
        QByteArray(),
        QByteArray("\x00\xff text", 7),
        ChannelValue::List{},
        ChannelValue::List{1, 2.0, u"3"_s, QByteArray("4"), ChannelValue(), ChannelValue::List{true}},
        ChannelValue::Map{{u"z"_s, 1}, {u"a"_s, ChannelValue::Map{{u"inner"_s, ChannelValue::List{1.5}}}}},
    };
    for (const auto &value : values) {
        SCOPED_TRACE(value.toDebugString().toStdString());
        const ChannelValue back = roundTrip(value);
        EXPECT_EQ(back, value);
        // Compares the kind apart from the value, so a looser equality could not hide an integer
        // that came back as a double.
        EXPECT_EQ(back.type(), value.type());
    }
    // Map members keep their order.
    const ChannelValue map = roundTrip(ChannelValue::Map{{u"z"_s, 1}, {u"a"_s, 2}});
    ASSERT_TRUE(map.map());
    // A container sorted by key would put "a" first; "z" was inserted first and must stay there.
    EXPECT_EQ(map.map()->front().first, u"z"_s);
    // A double that is not a number survives as one.
    const auto nan = roundTrip(std::numeric_limits<double>::quiet_NaN()).toDouble();
    // NaN is unequal even to itself, so it cannot go through the EXPECT_EQ of the table above. The
    // read gives an optional, which must hold a value before it is dereferenced.
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ChannelValueTest, StrictReads)
{
    // A read answers only for its own kind and otherwise comes back empty, without converting.
    // toNumber is the one exception, taking integers and doubles alike, though not null.
    EXPECT_NE(ChannelValue(5.0), ChannelValue(5));
    EXPECT_FALSE(ChannelValue(5.0).toInt());
    EXPECT_FALSE(ChannelValue(5).toDouble());
    EXPECT_EQ(ChannelValue(5).toNumber(), 5.0);
    EXPECT_EQ(ChannelValue(5.5).toNumber(), 5.5);
    EXPECT_NE(ChannelValue(QByteArray("a")), ChannelValue(u"a"_s));
    EXPECT_FALSE(ChannelValue(QByteArray("a")).text());
    EXPECT_FALSE(ChannelValue(u"a"_s).bytes());
    EXPECT_FALSE(ChannelValue(1).toBool());
    EXPECT_FALSE(ChannelValue().toNumber());

    // With a duplicate key the first member wins, so "viewId" reads as 7, not 8. member returns a
    // pointer, null both for an absent key and for a value that is not a map.
    const ChannelValue map = ChannelValue::Map{{u"viewId"_s, 7}, {u"viewId"_s, 8}};
    ASSERT_TRUE(map.member(u"viewId"));
    EXPECT_EQ(*map.member(u"viewId"), ChannelValue(7));
    EXPECT_EQ(map.member(u"missing"), nullptr);
    EXPECT_EQ(ChannelValue(u"x"_s).member(u"viewId"), nullptr);
}

TEST(ChannelValueTest, MalformedMessagesAreFormatErrors)
{
    const QByteArray text = StandardMethodCodec::encodeValue(u"abc"_s);
    // Ten thousand levels of nesting in 20,001 bytes. A decoder that recursed for each level
    // without a limit could run out of stack, so this has to end in FormatError as well.
    QByteArray deep;
    for (int i = 0; i < 10'000; ++i)
        deep.append(char(7)).append(char(1));
    deep.append(char(0));
    // The first entry is an empty message. It is malformed as a value, although decodeResponse
    // accepts the same empty bytes as "not implemented".
    const QList<QByteArray> broken{
        {},
        text.left(text.size() - 1),  // truncated
        text + QByteArray(1, '\0'),  // trailing bytes
        QByteArray(1, char(42)),     // unknown tag
        QByteArray("\x06\xff\xff\xff\xff\x0f", 6),  // bytes longer than the message
        QByteArray("\x08\x01\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12),  // map key that is not text
        deep,
    };
    for (const auto &bytes : broken) {
        SCOPED_TRACE(bytes.toHex().left(40).toStdString());
        EXPECT_THROW(StandardMethodCodec::decodeValue(bytes), FormatError);
    }
    // The envelopes are checked too: the integer 5 is a well-formed value but not a method call,
    // and a lone byte 9 is not a reply.
    EXPECT_THROW(StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeValue(5)), FormatError);
    EXPECT_THROW(StandardMethodCodec::decodeResponse(QByteArray(1, char(9))), FormatError);
}

TEST(ChannelValueTest, CallsAndRepliesRoundTrip)
{
    const MethodCall call{u"load"_s, ChannelValue::Map{{u"viewId"_s, 3}, {u"key"_s, u"window:a"_s}}};
    EXPECT_EQ(StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call)), call);

    // Message and details of an error are optional independently: one error here has no details,
    // the other has details but no message.
    const QList<MethodResponse> responses{
        MethodResponse::success(),
        MethodResponse::success(ChannelValue::List{1.0, 2.0}),
        MethodResponse::error(u"missing_window"_s, u"No live view has the id 3"_s),
        MethodResponse::error(u"odd"_s, std::nullopt, ChannelValue::Map{{u"more"_s, 1}}),
        MethodResponse::notImplemented(),
    };
    for (const auto &response : responses) {
        SCOPED_TRACE(response.toDebugString().toStdString());
        const QByteArray bytes = StandardMethodCodec::encodeResponse(response);
        // Empty bytes are reserved for "not implemented", so even a success without a value has to
        // write something.
        EXPECT_EQ(bytes.isEmpty(), response.isNotImplemented());
        EXPECT_EQ(StandardMethodCodec::decodeResponse(bytes), response);
    }
}

// Both channels have the same name but sit on opposite messengers of one embedding, so each
// reaches the other's handler. The embedding is declared first because the channels take addresses
// inside it; members are destroyed in reverse order, so it also outlives them.
class MethodChannelTest : public ::testing::Test {
protected:
    DesktopEmbedding embedding;
    MethodChannel app{channelName, &embedding.appMessenger()};
    MethodChannel host{channelName, &embedding.hostMessenger()};
};

TEST_F(MethodChannelTest, CallsArriveOnALaterTurnAndAnswerWithAValue)
{
    QList<MethodCall> received;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<MethodResponse> {
        received.append(call);
        co_return MethodResponse::success(ChannelValue::List{call.arguments, u"done"_s});
    });
    auto task = app.invokeMethod(u"echo"_s, 5.0);
    EXPECT_TRUE(received.isEmpty());  // not delivered inside the call
    const ChannelValue answer = runTask(std::move(task));
    ASSERT_EQ(received.size(), 1);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(received[0], (MethodCall{u"echo"_s, 5.0}));
    EXPECT_EQ(answer, (ChannelValue(ChannelValue::List{5.0, u"done"_s})));
}

TEST_F(MethodChannelTest, RepliesOfEveryKind)
{
    // One handler yields each kind of failure. An error reply and a thrown PlatformError both
    // reach the caller as PlatformError, another exception becomes an error with the code "error"
    // and its own message, and MissingPluginError becomes "not implemented".
    host.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResponse> {
        if (call.method == u"fail")
            co_return MethodResponse::error(u"missing_window"_s, u"No live view has this id"_s, 9);
        if (call.method == u"throwPlatform")
            throw PlatformError(u"invalid_png"_s, u"Unable to decode the image PNG"_s);
        if (call.method == u"throwOther")
            throw StateError(u"Something broke."_s);
        if (call.method == u"throwMissing")
            throw MissingPluginError(call.method, channelName);
        co_return MethodResponse::notImplemented();
    });

    try {
        runTask(app.invokeMethod(u"fail"_s));
        FAIL() << "no error";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.code, u"missing_window"_s);
        EXPECT_EQ(error.message, u"No live view has this id"_s);
        EXPECT_EQ(error.details, ChannelValue(9));
        EXPECT_EQ(describeError(std::current_exception()), u"No live view has this id"_s);
    }
    try {
        runTask(app.invokeMethod(u"throwPlatform"_s));
        FAIL() << "no error";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.code, u"invalid_png"_s);
    }
    // call hands back the response as it came, where invokeMethod unwraps the value or throws.
    // That lets the reply made from a foreign exception be compared whole.
    const MethodResponse other = runTask(app.call(u"throwOther"_s));
    EXPECT_EQ(other, MethodResponse::error(u"error"_s, u"Something broke."_s));
    EXPECT_TRUE(runTask(app.call(u"throwMissing"_s)).isNotImplemented());
    EXPECT_THROW(runTask(app.invokeMethod(u"unknown"_s)), MissingPluginError);
}

TEST_F(MethodChannelTest, AChannelWithoutAHandlerIsNotImplemented)
{
    EXPECT_TRUE(runTask(app.call(u"anything"_s)).isNotImplemented());
    host.setMethodCallHandler(
        [](MethodCall) -> QCoro::Task<MethodResponse> { co_return MethodResponse::success(1); });
    EXPECT_EQ(runTask(app.invokeMethod(u"x"_s)), ChannelValue(1));
    // An empty handler takes the registration back, and the channel answers as it did before one
    // was set.
    host.setMethodCallHandler({});
    EXPECT_TRUE(runTask(app.call(u"x"_s)).isNotImplemented());
    // Another channel's handler does not answer this one.
    MethodChannel(u"other"_s, &embedding.hostMessenger())
        .setMethodCallHandler([](MethodCall) -> QCoro::Task<MethodResponse> { co_return MethodResponse::success(); });
    EXPECT_TRUE(runTask(app.call(u"x"_s)).isNotImplemented());
}

TEST_F(MethodChannelTest, AHandlerMayAnswerLater)
{
    host.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResponse> {
        // The timer lives in the coroutine's frame, so it survives the suspension at co_await, and
        // the reply goes out only after it fires.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5);
        co_await timer;
        co_return MethodResponse::success(call.arguments);
    });
    // Both calls are under way before either is awaited, so each answer must find its own caller:
    // 1 for the first, 2 for the second.
    auto first = app.invokeMethod(u"slow"_s, 1);
    auto second = app.invokeMethod(u"slow"_s, 2);
    EXPECT_EQ(runTask(std::move(first)), ChannelValue(1));
    EXPECT_EQ(runTask(std::move(second)), ChannelValue(2));
}

TEST_F(MethodChannelTest, HostCallsReachTheApp)
{
    QList<MethodCall> received;
    app.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<MethodResponse> {
        received.append(call);
        co_return MethodResponse::success(true);
    });
    host.notify(u"command"_s, ChannelValue::Map{{u"viewId"_s, 2}, {u"action"_s, u"refresh"_s}});
    // notify gives nothing to wait for. Messages arrive in the order sent, so the answer to this
    // later call shows that the command before it was delivered too.
    EXPECT_EQ(runTask(host.invokeMethod(u"requestQuit"_s)), ChannelValue(true));
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].method, u"command"_s);
    EXPECT_EQ(received[1].method, u"requestQuit"_s);
}

TEST_F(MethodChannelTest, OnlyTheFirstReplyCounts)
{
    // Works on the messenger below MethodChannel, because a method handler returns one response
    // and could not reply twice.
    embedding.hostMessenger().setMessageHandler(channelName, [](QByteArray, BinaryMessenger::Reply reply) {
        reply(StandardMethodCodec::encodeResponse(MethodResponse::success(1)));
        reply(StandardMethodCodec::encodeResponse(MethodResponse::success(2)));
    });
    int replies = 0;
    QByteArray last;
    embedding.appMessenger().send(channelName, StandardMethodCodec::encodeMethodCall({u"m"_s, {}}),
                                  [&](QByteArray answer) {
                                      ++replies;
                                      last = answer;
                                  });
    ASSERT_TRUE(quorl::test::waitUntil([&] { return replies > 0; }));
    // Keeps waiting after the first reply; a second one still on its way would otherwise arrive
    // after the count was checked.
    quorl::test::nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(StandardMethodCodec::decodeResponse(last), MethodResponse::success(1));
}

TEST(ViewRegistryTest, AssignsIdsAndForgetsDestroyedViews)
{
    ViewRegistry views;
    auto *first = new QObject;
    QObject second;
    const qint64 a = views.add(first);
    const qint64 b = views.add(&second);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(views.find(a), first);
    EXPECT_EQ(views.ids(), (QList<qint64>{1, 2}));
    // Deleting the object is enough: the registry drops the id without a call to remove, so find
    // cannot return a dangling pointer.
    delete first;
    EXPECT_EQ(views.find(a), nullptr);
    EXPECT_EQ(views.ids(), (QList<qint64>{2}));
    views.remove(b);
    EXPECT_TRUE(views.ids().isEmpty());
    EXPECT_EQ(views.add(&second), 3);  // ids are never reused
}

}  // namespace
