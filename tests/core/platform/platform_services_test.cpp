/*
 * Checks the window, folder, Trash and clipboard requests that the app sends to its host, and the
 * commands that come back. The frame and key functions are pure and compared directly. The
 * requests run to completion under runTask against a ScriptedHost, which gives prepared answers by
 * method name and records the calls, so a test can check both the result and what was sent in
 * which order. The last channel test installs real handlers on the shared DesktopEmbedding
 * instance instead, and has to take its handler off again.
 */
#include "core/platform/platform_services.h"

#include "core/platform/scripted_host.h"
#include "core/state/describe_error.h"
#include "support/qt_printers.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::runTask;
using quorl::test::ScriptedHost;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

void PrintFrame(const Frame &f, std::ostream *out) { *out << f.x << ", " << f.y << ", " << f.width << " x " << f.height; }

}  // namespace

namespace quorl {
// googletest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Frame; in the unnamed namespace it would be missed and a failure would print raw bytes.
void PrintTo(const Frame &f, std::ostream *out) { PrintFrame(f, out); }
}  // namespace quorl

namespace {

TEST(FitFrameTest, Table)
{
    // The right screen begins at x = 1440, just where the laptop screen ends, so a frame can lie
    // across both.
    const Frame wide{0, 0, 1920, 1055};
    const Frame laptop{0, 0, 1440, 875};
    const Frame right{1440, 0, 1920, 1080};
    // A frame with a non-finite number, or with a width or height of zero or less, is not fitted
    // but replaced by 900 x 650, placed 40 in from the first screen's origin: -1440 + 40 = -1400
    // and 200 + 40 = 240. Without screens even a good frame gives way to that size at 40, 40.
    struct Case {
        const char *name;
        Frame frame;
        QList<Frame> screens;
        Frame expected;
    };
    // A usable frame is raised to at least 520 x 420, cut to the screen and then moved inside it:
    // at 848 high it can start no lower than 875 - 848 = 27. Overlap is measured before widening.
    // From x = 1340 to 1540 a frame covers 100 of each screen, so the earlier one wins, and x
    // becomes 1440 - 520 = 920; measured after widening, the right screen would win with 420. The
    // minimum yields to a smaller screen, hence 400 x 300.
    const QList<Case> cases{
        {"default frame fits unchanged", {100, 100, 1280, 848}, {wide}, {100, 100, 1280, 848}},
        {"default frame clamped in y", {100, 100, 1280, 848}, {laptop}, {100, 27, 1280, 848}},
        {"larger than the screen", {0, 0, 2000, 1500}, {laptop}, {0, 0, 1440, 875}},
        {"too small is widened", {10, 10, 300, 200}, {laptop}, {10, 10, 520, 420}},
        {"overlapping no screen goes to the first", {5000, 5000, 800, 600}, {laptop, right}, {640, 275, 800, 600}},
        {"most overlap wins", {1500, 100, 800, 600}, {laptop, right}, {1500, 100, 800, 600}},
        {"equal overlap keeps the earlier screen", {1340, 100, 200, 600}, {laptop, right}, {920, 100, 520, 600}},
        {"zero width", {300, 300, 0, 500}, {laptop}, {40, 40, 900, 650}},
        {"negative height", {300, 300, 500, -1}, {laptop}, {40, 40, 900, 650}},
        {"not a number", {nan, 300, 800, 600}, {laptop}, {40, 40, 900, 650}},
        {"infinite", {300, 300, infinity, 600}, {laptop}, {40, 40, 900, 650}},
        {"replacement starts at the first screen", {0, 0, 0, 0}, {Frame{-1440, 200, 1440, 900}}, {-1400, 240, 900, 650}},
        {"no screens", {300, 300, 800, 600}, {}, {40, 40, 900, 650}},
        {"no screens and a bad frame", {nan, nan, nan, nan}, {}, {40, 40, 900, 650}},
        {"screen narrower than the minimum", {0, 0, 300, 300}, {Frame{0, 0, 400, 300}}, {0, 0, 400, 300}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitFrame(c.frame, c.screens), c.expected);
    }
}

TEST(GeometryKeyTest, WindowIdOrContextKey)
{
    // Without a repository path the key ends in "launcher" and the third argument is dropped; with
    // one, the third argument is the last part and "repository" stands in when it is absent.
    EXPECT_EQ(windowContextKey(u"personal"_s, std::nullopt, std::nullopt), u"personal|launcher"_s);
    EXPECT_EQ(windowContextKey(u"personal"_s, std::nullopt, u"c1"_s), u"personal|launcher"_s);
    EXPECT_EQ(windowContextKey(u"w"_s, u"/src/app"_s, std::nullopt), u"w|/src/app|repository"_s);
    EXPECT_EQ(windowContextKey(u"w"_s, u"/src/app"_s, u"staged:a.txt"_s), u"w|/src/app|staged:a.txt"_s);
    // A window id takes precedence over the context key, and its "window:" prefix keeps the two
    // sorts of key apart.
    EXPECT_EQ(geometryKey(u"w|launcher"_s, u"abc"_s), u"window:abc"_s);
    EXPECT_EQ(geometryKey(u"w|launcher"_s, std::nullopt), u"w|launcher"_s);
}

// The numbers are doubles, and a ChannelValue of 5.0 does not equal one of 5. Comparing with this
// therefore also proves that a frame saved as integers is sent on as doubles.
ChannelValue frameValue(double x, double y, double w, double h) { return ChannelValue::List{x, y, w, h}; }

// The "temporary" key is added only when true, so a plain expected frame also demands that the key
// is absent from the call.
ChannelValue setFrameArguments(qint64 viewId, ChannelValue frame, bool temporary = false)
{
    ChannelValue::Map map{{u"viewId"_s, viewId}, {u"frame"_s, std::move(frame)}};
    if (temporary)
        map.emplace_back(u"temporary"_s, true);
    return map;
}

// The shape of the host's answer to "setFrame": whether the frame took effect, and the frame the
// window had before.
ChannelValue applied(ChannelValue value, ChannelValue previous)
{
    return ChannelValue::Map{{u"applied"_s, std::move(value)}, {u"previous"_s, std::move(previous)}};
}

TEST(RestoreGeometryTest, CallsInOrder)
{
    struct Case {
        const char *name;
        std::optional<QString> windowId;
        ChannelValue saved;
        ChannelValue screens;
        ChannelValue setFrameAnswer;
        QList<ChannelValue> expectedFrames;  // arguments of each "setFrame"
    };
    const ChannelValue laptop = ChannelValue::List{frameValue(0, 0, 1440, 875)};
    // A saved value that is not four numbers counts as none, and the default 100, 100, 1280 x 848
    // is fitted instead. When the answer says false, a second, temporary frame keeps the wanted
    // size at the window's previous origin and is fitted again: 800 x 600 at 1000, 500 moves to
    // 1440 - 800 = 640 and 875 - 600 = 275. Only a boolean false does this, not the number 0, and
    // only with a complete previous frame.
    const QList<Case> cases{
        {"no saved frame",
         std::nullopt,
         {},
         ChannelValue::List{frameValue(0, 0, 1920, 1055)},
         applied(true, frameValue(0, 0, 10, 10)),
         {setFrameArguments(7, frameValue(100, 100, 1280, 848))}},
        {"saved frame of integers is fitted",
         u"w1"_s,
         ChannelValue::List{0, 0, 2000, 1500},
         laptop,
         applied(true, {}),
         {setFrameArguments(7, frameValue(0, 0, 1440, 875))}},
        {"saved frame of three numbers is ignored",
         std::nullopt,
         ChannelValue::List{1.0, 2.0, 3.0},
         laptop,
         ChannelValue(),
         {setFrameArguments(7, frameValue(100, 27, 1280, 848))}},
        {"no screens",
         std::nullopt,
         frameValue(500, 500, 800, 600),
         ChannelValue(),
         ChannelValue(),
         {setFrameArguments(7, frameValue(40, 40, 900, 650))}},
        {"not applied: a temporary frame at the previous origin",
         std::nullopt,
         frameValue(200, 100, 800, 600),
         laptop,
         applied(false, frameValue(1000, 500, 300, 300)),
         {setFrameArguments(7, frameValue(200, 100, 800, 600)),
          setFrameArguments(7, frameValue(640, 275, 800, 600), true)}},
        {"not applied without a previous frame",
         std::nullopt,
         frameValue(200, 100, 800, 600),
         laptop,
         applied(false, ChannelValue::List{1.0, 2.0}),
         {setFrameArguments(7, frameValue(200, 100, 800, 600))}},
        {"applied given as a number is not false",
         std::nullopt,
         frameValue(200, 100, 800, 600),
         laptop,
         applied(0, frameValue(0, 0, 600, 600)),
         {setFrameArguments(7, frameValue(200, 100, 800, 600))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.answerValue(u"load"_s, c.saved);
        host.answerValue(u"screens"_s, c.screens);
        host.answerValue(u"setFrame"_s, c.setFrameAnswer);
        runTask(restoreGeometry(7, u"ws|launcher"_s, c.windowId));

        // The whole list of methods is compared, so an extra or missing "setFrame" fails the case
        // even if the arguments of the others match.
        QStringList expectedMethods{u"load"_s, u"screens"_s};
        for (qsizetype i = 0; i < c.expectedFrames.size(); ++i)
            expectedMethods << u"setFrame"_s;
        EXPECT_EQ(host.methods(), expectedMethods);
        const QString key = c.windowId ? u"window:"_s + *c.windowId : u"ws|launcher"_s;
        EXPECT_EQ(host.calls()[0].arguments, (ChannelValue(ChannelValue::Map{{u"viewId"_s, 7}, {u"key"_s, key}})));
        EXPECT_TRUE(host.calls()[1].arguments.isNull());
        // The frames start at index 2, behind "load" and "screens". The second bound matters
        // because EXPECT_EQ does not stop the test: if too few calls were made, the index would
        // run past the end.
        for (qsizetype i = 0; i < c.expectedFrames.size() && i + 2 < host.calls().size(); ++i)
            EXPECT_EQ(host.calls()[i + 2].arguments, c.expectedFrames[i]);
    }
}

TEST(RestoreGeometryTest, MissingWindowFromAnyCall)
{
    const MethodResponse missing = MethodResponse::error(u"missing_window"_s, u"No live view has this id"_s);
    for (const QString &failing : {u"load"_s, u"screens"_s, u"setFrame"_s}) {
        SCOPED_TRACE(failing.toStdString());
        ScriptedHost host;
        host.answerValue(u"load"_s, {});
        host.answerValue(u"screens"_s, {});
        host.answerValue(u"setFrame"_s, applied(false, frameValue(0, 0, 100, 100)));
        // A later answer for the same method replaces the earlier one, so all three calls are
        // scripted to succeed first and then just one is made to fail.
        host.answer(failing, missing);
        EXPECT_THROW(runTask(restoreGeometry(3, u"k"_s, std::nullopt)), MissingWindowException);
        // The failing call is also the last one made: nothing more is asked of the host once the
        // window is gone.
        EXPECT_EQ(host.methods().last(), failing);
    }
    // Other errors pass through unchanged.
    ScriptedHost host;
    host.answer(u"load"_s, MethodResponse::error(u"other"_s, u"Broken"_s));
    try {
        runTask(restoreGeometry(3, u"k"_s, std::nullopt));
        FAIL() << "no error";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.code, u"other"_s);
    }
}

TEST(SaveGeometryTest, SendsTheKeyAndIgnoresAMissingWindow)
{
    {
        // Each block has a host of its own, so answers and recorded calls do not carry over from
        // one to the next.
        ScriptedHost host;
        host.answerValue(u"save"_s, {});
        runTask(saveGeometry(4, u"ws|/repo|repository"_s, std::nullopt));
        runTask(saveGeometry(4, u"ws|/repo|repository"_s, u"s1"_s));
        ASSERT_EQ(host.calls().size(), 2);
        EXPECT_EQ(host.calls()[0],
                  (MethodCall{u"save"_s, ChannelValue::Map{{u"viewId"_s, 4}, {u"key"_s, u"ws|/repo|repository"_s}}}));
        EXPECT_EQ(host.calls()[1],
                  (MethodCall{u"save"_s, ChannelValue::Map{{u"viewId"_s, 4}, {u"key"_s, u"window:s1"_s}}}));
    }
    {
        ScriptedHost host;
        host.answer(u"save"_s, MethodResponse::error(u"missing_window"_s, u"No live view"_s));
        // The same error code that makes restoreGeometry throw ends a save quietly. The blocks
        // below show that this holds for "missing_window" alone; other failures still reach the
        // caller.
        EXPECT_NO_THROW(runTask(saveGeometry(4, u"k"_s, std::nullopt)));
    }
    {
        ScriptedHost host;
        host.answer(u"save"_s, MethodResponse::error(u"disk_full"_s, u"No space"_s));
        EXPECT_THROW(runTask(saveGeometry(4, u"k"_s, std::nullopt)), PlatformError);
    }
    {
        ScriptedHost host;  // a host that does not know "save"
        EXPECT_THROW(runTask(saveGeometry(4, u"k"_s, std::nullopt)), MissingPluginError);
    }
}

TEST(HostRequestsTest, AppearanceAndFolderPicking)
{
    ScriptedHost host;
    host.answerValue(u"setAppearance"_s, {});
    for (const QString &name : {u"system"_s, u"light"_s, u"dark"_s})
        runTask(setNativeAppearance(name));
    ASSERT_EQ(host.calls().size(), 3);
    // The name travels as bare text, not inside a map as the arguments with a view id do.
    EXPECT_EQ(host.calls()[2], (MethodCall{u"setAppearance"_s, u"dark"_s}));

    host.answerValue(u"pickFolder"_s, u"/home/me/src"_s);
    EXPECT_EQ(runTask(pickRepositoryFolder(9)), u"/home/me/src"_s);
    EXPECT_EQ(host.calls().last(), (MethodCall{u"pickFolder"_s, ChannelValue::Map{{u"viewId"_s, 9}}}));
    // A null answer is a normal outcome, not an error: the caller gets an empty optional.
    host.answerValue(u"pickFolder"_s, {});
    EXPECT_EQ(runTask(pickRepositoryFolder(9)), std::nullopt);
    host.answer(u"pickFolder"_s, MethodResponse::error(u"missing_window"_s, u"No live view"_s));
    try {
        runTask(pickRepositoryFolder(9));
        FAIL() << "no error";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.code, u"missing_window"_s);  // passed through, not turned into MissingWindowException
    }
}

TEST(MoveToTrashTest, AnswersOfTheHost)
{
    ScriptedHost host;
    // The path is checked before anything is sent, which the empty call list below confirms. The
    // error carries the argument's name and the rejected value.
    try {
        runTask(moveToTrash(u"relative/file.txt"_s));
        FAIL() << "no error";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message, u"Not an absolute path"_s);
        EXPECT_EQ(error.name, u"path"_s);
        EXPECT_EQ(error.invalidValue, u"relative/file.txt"_s);
    }
    EXPECT_TRUE(host.calls().isEmpty());

    // On success the result is the item's new path, taken from the host's answer.
    host.answerValue(u"trashItem"_s, u"/home/me/.local/share/Trash/files/a.txt"_s);
    EXPECT_EQ(runTask(moveToTrash(u"/work/a.txt"_s)), u"/home/me/.local/share/Trash/files/a.txt"_s);
    EXPECT_EQ(host.calls().last(), (MethodCall{u"trashItem"_s, u"/work/a.txt"_s}));

    // Null from the host means that the item was not moved. It becomes a FileSystemError naming
    // the original path, so a caller cannot mistake it for success.
    host.answerValue(u"trashItem"_s, {});
    try {
        runTask(moveToTrash(u"/work/a.txt"_s));
        FAIL() << "no error";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.message, u"The Trash did not take this item"_s);
        EXPECT_EQ(error.path, u"/work/a.txt"_s);
    }

    // An error reply, unlike a null answer, passes through as PlatformError with the host's own
    // message.
    host.answer(u"trashItem"_s, MethodResponse::error(u"trash_failed"_s, u"Permission denied"_s));
    try {
        runTask(moveToTrash(u"/work/a.txt"_s));
        FAIL() << "no error";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.message, u"Permission denied"_s);
    }
}

TEST(ImageClipboardTest, FailuresCarryTheSentence)
{
    // Just the eight-byte PNG signature, not a whole image. That is enough because the scripted
    // host does not decode it; the test is about the bytes arriving unchanged.
    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    ScriptedHost host;
    host.answerValue(u"copyImagePng"_s, {});
    runTask(ImageClipboard().writePng(png));
    EXPECT_EQ(host.calls().last(), (MethodCall{u"copyImagePng"_s, png}));

    // Here a PlatformError does not pass through: it is rewrapped as StateError, with the host's
    // message appended to a fixed sentence.
    host.answer(u"copyImagePng"_s, MethodResponse::error(u"invalid_png"_s, u"Unable to decode the image PNG"_s));
    try {
        runTask(ImageClipboard().writePng(png));
        FAIL() << "no error";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message, u"Unable to copy image to the system clipboard: Unable to decode the image PNG"_s);
    }

    ScriptedHost silent;  // replaces the handler: nothing implements the call
    try {
        runTask(ImageClipboard().writePng(png));
        FAIL() << "no error";
    } catch (const StateError &error) {
        // Only the beginning is compared, which leaves the rest of the missing-implementation
        // wording open.
        EXPECT_TRUE(error.message.startsWith(u"Unable to copy image to the system clipboard: No implementation"_s))
            << error.message.toStdString();
    }
}

TEST(NativeCommandsTest, HostCommandsReachEveryListener)
{
    // The app's handler of host calls, as the shell installs it.
    MethodChannel app(windowSupportChannelName, &DesktopEmbedding::instance().appMessenger());
    // Arguments that do not parse add no command, yet the call is still answered with success, so
    // the sender does not learn that its command was dropped.
    app.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResponse> {
        if (call.method == u"command") {
            if (const auto command = NativeCommand::fromArguments(call.arguments))
                nativeCommands().add(*command);
        }
        co_return MethodResponse::success();
    });
    QList<NativeCommand> first;
    QList<NativeCommand> second;
    // Context object for both connections. nativeCommands() is shared and outlives this test,
    // while the lambdas refer to local lists; declared after them, this object is destroyed first
    // and cuts the connections in time.
    QObject listeners;
    QObject::connect(&nativeCommands(), &NativeCommands::received, &listeners,
                     [&](const NativeCommand &command) { first.append(command); });
    QObject::connect(&nativeCommands(), &NativeCommands::received, &listeners,
                     [&](const NativeCommand &command) { second.append(command); });

    MethodChannel host(windowSupportChannelName, &DesktopEmbedding::instance().hostMessenger());
    host.notify(u"command"_s, ChannelValue::Map{{u"viewId"_s, 2}, {u"action"_s, u"fetch"_s}});
    host.notify(u"command"_s, ChannelValue::Map{{u"viewId"_s, 2.0}, {u"action"_s, u"pull"_s}});  // not an integer
    // Waiting for this call also lets the two notifications sent before it arrive, so no further
    // wait is needed before the lists are compared.
    runTask(host.invokeMethod(u"command"_s, ChannelValue::Map{{u"action"_s, u"push"_s}, {u"viewId"_s, 3}}));
    // The embedding instance is shared by the whole process, so a handler left here would go on
    // answering for tests that run later.
    app.setMethodCallHandler({});

    // "pull" is missing because its view id was 2.0: ids are read strictly as integers, and a
    // double is not converted even when it is whole.
    const QList<NativeCommand> expected{{u"fetch"_s, 2}, {u"push"_s, 3}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

TEST(MissingWindowExceptionTest, HasAWording)
{
    // make_exception_ptr supplies the pointer that describeError takes, without a throw and catch.
    EXPECT_EQ(describeError(std::make_exception_ptr(MissingWindowException())), u"The window is no longer open."_s);
}

}  // namespace
