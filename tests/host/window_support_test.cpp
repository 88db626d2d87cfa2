/*
 * Tests the host's window support by calling it over the channel as the app does, and the defaults
 * file in which it keeps window frames. A typical test registers a real widget, sends calls with
 * its view id and compares the reply, the widget's geometry and what a fresh reader finds in the
 * file. A window must be bound to a key by a load before its frame is stored. Moves are stored
 * with a delay, so tests poll for an expected frame, or wait a fixed time when nothing should be
 * written. The last tests use the defaults directly, and the app's save and restore functions
 * across two runs.
 */
#include "host_fixture.h"

#include "support/qt_printers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScreen>

using namespace Qt::StringLiterals;
using namespace quorl;
using namespace quorl::test;

namespace {

using WindowSupportTest = HostFixture;

MethodResponse errorReply(const QString &code, const QString &message)
{
    return MethodResponse::error(code, message);
}

TEST_F(WindowSupportTest, AnswersEveryMethodAsTheTableSays)
{
    std::unique_ptr<QWidget> window;
    const qint64 viewId = addWindow(window);
    const MethodResponse notAbsolute = errorReply(u"not_absolute"_s, u"Not an absolute path"_s);
    const MethodResponse missing = errorReply(u"missing_window"_s, u"No live view has this identifier"_s);
    struct Case {
        const char *what;
        QString method;
        ChannelValue arguments;
        MethodResponse expected;
    };
    // The rows show the order of the checks: "resize" without arguments fails for the missing
    // window, and only with a live view id is the method reported as not implemented. An
    // identifier must be an integer; the same number as a double finds no window. A malformed
    // frame or key is answered with an empty success, not with an error. The rows share one host
    // and run in order.
    const Case cases[] = {
        {"relative path to the Trash", u"trashItem"_s, ChannelValue(u"relative/file"_s), notAbsolute},
        {"no path to the Trash", u"trashItem"_s, ChannelValue(), notAbsolute},
        {"bytes as the Trash path", u"trashItem"_s, ChannelValue(QByteArray("/x")), notAbsolute},
        {"a JPEG for the clipboard", u"copyImagePng"_s, ChannelValue(QByteArray("\xff\xd8\xff\xe0", 4)),
         errorReply(u"invalid_png"_s, u"Unable to decode the image PNG"_s)},
        {"text for the clipboard", u"copyImagePng"_s, ChannelValue(u"png"_s),
         errorReply(u"invalid_png"_s, u"Unable to decode the image PNG"_s)},
        {"the clipboard test", u"testImageClipboard"_s, ChannelValue(true), MethodResponse::notImplemented()},
        {"appearance before any is set", u"appearance"_s, ChannelValue(), MethodResponse::success(ChannelValue(u"system"_s))},
        {"an unknown method without arguments", u"resize"_s, ChannelValue(), missing},
        {"an unknown method of a live window", u"resize"_s, viewArguments(viewId), MethodResponse::notImplemented()},
        {"a view id given as a double", u"save"_s,
         ChannelValue(ChannelValue::Map{{u"viewId"_s, ChannelValue(double(viewId))}}), missing},
        {"a view id of no window", u"load"_s, viewArguments(viewId + 100, {{u"key"_s, ChannelValue(u"k"_s)}}), missing},
        {"a list for arguments", u"pickFolder"_s, ChannelValue(ChannelValue::List{ChannelValue(viewId)}), missing},
        {"save of an unbound window", u"save"_s, viewArguments(viewId), MethodResponse::success()},
        {"load without a text key", u"load"_s, viewArguments(viewId, {{u"key"_s, ChannelValue(5)}}), MethodResponse::success()},
        {"load of a key never stored", u"load"_s, viewArguments(viewId, {{u"key"_s, ChannelValue(u"new"_s)}}),
         MethodResponse::success()},
        {"a frame of three numbers", u"setFrame"_s, viewArguments(viewId, {{u"frame"_s, numbers({1, 2, 3})}}),
         MethodResponse::success()},
        {"a frame with text in it", u"setFrame"_s,
         viewArguments(viewId, {{u"frame"_s, ChannelValue(ChannelValue::List{ChannelValue(1), ChannelValue(2),
                                                                                ChannelValue(3), ChannelValue(u"4"_s)})}}),
         MethodResponse::success()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.method, c.arguments), c.expected) << c.what;
    // A move or save that comes late would otherwise escape the check of the geometry below.
    settle();
    EXPECT_EQ(window->geometry(), QRect(100, 100, 800, 600)) << "no case moved the window";
}

TEST_F(WindowSupportTest, AppearanceFollowsTheSystemForAnythingButLightOrDark)
{
    // The order matters, because the setting carries over from row to row. "Dark" follows "dark",
    // so the answer "system" proves that an unknown value resets the appearance and does not
    // merely leave the last one in place. The empty argument is tried after "dark" for the same
    // reason.
    const struct {
        ChannelValue argument;
        QString expected;
    } cases[] = {
        {ChannelValue(u"light"_s), u"light"_s}, {ChannelValue(u"dark"_s), u"dark"_s},
        {ChannelValue(u"Dark"_s), u"system"_s}, {ChannelValue(u"dark"_s), u"dark"_s},
        {ChannelValue(), u"system"_s},          {ChannelValue(1), u"system"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(call(u"setAppearance"_s, c.argument), MethodResponse::success());
        EXPECT_EQ(call(u"appearance"_s), MethodResponse::success(ChannelValue(c.expected))) << c.argument.toDebugString().toStdString();
    }
}

TEST_F(WindowSupportTest, ScreensAndSnapshotDescribeWhatIsThere)
{
    std::unique_ptr<QWidget> first;
    std::unique_ptr<QWidget> second;
    const qint64 one = addWindow(first, u"one"_s);
    const qint64 two = addWindow(second, u"two"_s);
    // Having a parent makes this a child widget, which Qt does not treat as a window. It is
    // registered as a view all the same, so the snapshot has to leave it out by itself. The parent
    // deletes it.
    auto *notAWindow = new QWidget(second.get());
    embedding.views().add(notAWindow);

    const MethodResponse screens = call(u"screens"_s);
    ASSERT_TRUE(screens.isSuccess());
    // The size is asserted before the first element is read, since front() on an empty list is
    // undefined.
    ASSERT_EQ(screens.value().list()->size(), size_t(QGuiApplication::screens().size()));
    // The primary screen comes first, and its frame is the available area, without the space that
    // panels or docks reserve.
    EXPECT_EQ(screens.value().list()->front(), frameValue(QGuiApplication::primaryScreen()->availableGeometry()));

    const MethodResponse details = call(u"screenDetails"_s);
    ASSERT_TRUE(details.isSuccess());
    EXPECT_EQ(*details.value().list()->front().member(u"frame"), screens.value().list()->front());

    const MethodResponse snapshot = call(u"snapshot"_s);
    ASSERT_TRUE(snapshot.isSuccess());
    const ChannelValue::List &windows = *snapshot.value().list();
    ASSERT_EQ(windows.size(), 2u) << "a child widget is no window";
    // Windows are listed in the order in which they were registered.
    EXPECT_EQ(*windows[0].member(u"viewId"), ChannelValue(one));
    EXPECT_EQ(*windows[1].member(u"viewId"), ChannelValue(two));
    EXPECT_EQ(*windows[1].member(u"title"), ChannelValue(u"two"_s));
    // Both windows belong to one embedding, so they report the same engine.
    EXPECT_EQ(*windows[0].member(u"engine"), *windows[1].member(u"engine"));
    EXPECT_EQ(*windows[0].member(u"frame"), numbers({100, 100, 800, 600}));
    EXPECT_EQ(*windows[0].member(u"visible"), ChannelValue(true));
}

TEST_F(WindowSupportTest, PickFolderAnswersWhenTheSheetEnds)
{
    std::unique_ptr<QWidget> window;
    const qint64 viewId = addWindow(window);
    QWidget *shownOn = nullptr;
    std::optional<QString> answer;
    // Replaces the folder dialog, so nothing has to be clicked. The lambda reads the answer
    // through a reference at each call, which lets the test change it between the two calls.
    support->setFolderPicker([&](QWidget *on) -> QCoro::Task<std::optional<QString>> {
        shownOn = on;
        co_return answer;
    });
    // The answer is still empty here, and a cancelled choice is a success without a value, not an
    // error. The picker must also have received the very widget that the view id stands for.
    EXPECT_EQ(call(u"pickFolder"_s, viewArguments(viewId)), MethodResponse::success()) << "cancelled";
    EXPECT_EQ(shownOn, window.get());
    answer = u"/home/someone/repo"_s;
    EXPECT_EQ(call(u"pickFolder"_s, viewArguments(viewId)), MethodResponse::success(ChannelValue(*answer)));
}

// The geometry store: which moves, applies and closes store a frame, and where.
TEST_F(WindowSupportTest, StoresFramesOnlyAsTheRulesAllow)
{
    std::unique_ptr<QWidget> window;
    const qint64 viewId = addWindow(window);
    // A load does two things: it answers the stored frame, and it binds the window to the key
    // under which later frames are saved.
    const auto load = [&](const QString &key) { return call(u"load"_s, viewArguments(viewId, {{u"key"_s, ChannelValue(key)}})); };
    // Moves the window directly, without the channel, as a user would.
    const auto place = [&](int x, int y, int width, int height) { window->setGeometry(x, y, width, height); };

    place(150, 120, 800, 600);
    // Nothing is expected to be stored, so there is no value to poll for; the full delay has to
    // pass before the check means anything.
    settle();
    EXPECT_FALSE(stored(u"a"_s)) << "a window never bound is never stored";

    // The key has no frame yet, so the reply is empty, but the window is bound from now on.
    EXPECT_EQ(load(u"a"_s), MethodResponse::success());
    place(160, 130, 800, 600);
    EXPECT_TRUE(storedBecomes(u"a"_s, numbers({160, 130, 800, 600})));

    // Rebinding: later saves go to the new key only.
    load(u"b"_s);
    place(160, 130, 900, 700);
    EXPECT_TRUE(storedBecomes(u"b"_s, numbers({160, 130, 900, 700})));
    // The frame under the old key stays as it was when the window left it.
    EXPECT_EQ(stored(u"a"_s), numbers({160, 130, 800, 600}));
    EXPECT_EQ(load(u"b"_s), MethodResponse::success(numbers({160, 130, 900, 700})));

    // A temporary frame is not stored until the user moves the window off it.
    const MethodResponse temporary = call(
        u"setFrame"_s, viewArguments(viewId, {{u"frame"_s, numbers({10, 20, 640, 480})}, {u"temporary"_s, ChannelValue(true)}}));
    EXPECT_EQ(*temporary.value().member(u"applied"), ChannelValue(true));
    // The reply carries the frame from before the call, here the one placed under key b.
    EXPECT_EQ(*temporary.value().member(u"previous"), numbers({160, 130, 900, 700}));
    EXPECT_EQ(window->geometry(), QRect(10, 20, 640, 480));
    // Even an explicit save skips a window that carries the temporary mark, so the stored frame is
    // still the one of 900 by 700 below.
    call(u"save"_s, viewArguments(viewId));
    place(10, 20, 640, 480);  // no change of place: the mark stays
    settle();
    EXPECT_EQ(stored(u"b"_s), numbers({160, 130, 900, 700}));
    // One pixel is enough: x goes from 10 to 11, the mark is gone and the frame is stored.
    place(11, 20, 640, 480);
    EXPECT_TRUE(storedBecomes(u"b"_s, numbers({11, 20, 640, 480})));

    // A non-temporary frame off every screen changes nothing.
    support->setPlaceProbe([](const QRect &) { return false; });
    // The probe now refuses every place, so the outcome does not depend on the screens of the
    // machine that runs the test.
    const MethodResponse away =
        call(u"setFrame"_s, viewArguments(viewId, {{u"frame"_s, numbers({5000, 5000, 640, 480})}}));
    // A refused frame is still a successful call: applied is false, and previous holds the frame
    // that the window keeps.
    EXPECT_EQ(away.value(), ChannelValue(ChannelValue::Map{{u"applied"_s, ChannelValue(false)},
                                                           {u"previous"_s, numbers({11, 20, 640, 480})}}));
    EXPECT_EQ(window->geometry(), QRect(11, 20, 640, 480));

    // One on a screen clears an earlier temporary mark, so it is stored.
    support->setPlaceProbe([](const QRect &) { return true; });
    // Sets the mark again, so that the next call has one to clear. Without it the final check
    // would pass even if a lasting frame left the mark in place.
    call(u"setFrame"_s, viewArguments(viewId, {{u"frame"_s, numbers({30, 40, 700, 500})}, {u"temporary"_s, ChannelValue(true)}}));
    settle();
    call(u"setFrame"_s, viewArguments(viewId, {{u"frame"_s, numbers({50, 60, 700, 500})}}));
    EXPECT_TRUE(storedBecomes(u"b"_s, numbers({50, 60, 700, 500})));
}

TEST_F(WindowSupportTest, MaximizedAndFullScreenWindowsKeepTheLastFrame)
{
    std::unique_ptr<QWidget> window;
    const qint64 viewId = addWindow(window);
    call(u"load"_s, viewArguments(viewId, {{u"key"_s, ChannelValue(u"k"_s)}}));
    window->setGeometry(120, 110, 800, 600);
    // A normal frame has to be in the file first, or there would be nothing for the three states
    // to overwrite.
    ASSERT_TRUE(storedBecomes(u"k"_s, numbers({120, 110, 800, 600})));
    // In each state both the delayed save and the explicit one must leave the stored frame alone.
    // Minimized windows follow the same rule.
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen, Qt::WindowMinimized}) {
        window->setWindowState(state);
        settle();
        call(u"save"_s, viewArguments(viewId));
        EXPECT_EQ(stored(u"k"_s), numbers({120, 110, 800, 600})) << int(state);
        window->setWindowState(Qt::WindowNoState);
        // Each round ends with the original frame and an empty queue, so the next state starts
        // from the same place.
        window->setGeometry(120, 110, 800, 600);
        settle();
    }
}

TEST_F(WindowSupportTest, ClosingKeepsTheLastFrameAndDropsTheBinding)
{
    std::unique_ptr<QWidget> window;
    const qint64 viewId = addWindow(window);
    call(u"load"_s, viewArguments(viewId, {{u"key"_s, ChannelValue(u"k"_s)}}));
    window->setGeometry(200, 210, 820, 610);
    // Follows the move at once, so the delayed save has had no time to run. The check below does
    // not wait either, so hiding itself must write the frame.
    window->hide();
    EXPECT_EQ(stored(u"k"_s), numbers({200, 210, 820, 610})) << "stored at once as the window closes";
    window.reset();
    // Once the widget is destroyed its view id is no longer known, so a late save gets an error
    // and cannot write under the old key.
    EXPECT_EQ(call(u"save"_s, viewArguments(viewId)).error().code, u"missing_window"_s);

    // The next run finds it.
    HostDefaults again(defaults->file());
    // A second reader of the same file shows that the frame is on disk and not just in the memory
    // of the first.
    EXPECT_EQ(again.value(WindowSupport::geometryPrefix + u"k"_s), numbers({200, 210, 820, 610}));
}

TEST_F(WindowSupportTest, LoadAnswersWhatIsStoredWhateverItsShape)
{
    // Written past the channel, because these shapes do not come from a window's frame.
    defaults->setValue(WindowSupport::geometryPrefix + u"odd"_s, numbers({1, 2}));
    defaults->setValue(WindowSupport::geometryPrefix + u"text"_s, ChannelValue(u"1,2,3,4"_s));
    std::unique_ptr<QWidget> window;
    const qint64 viewId = addWindow(window);
    // A list is handed back as it is, even with two numbers where a frame has four. The text is
    // not a list, so the load below answers without a value.
    EXPECT_EQ(call(u"load"_s, viewArguments(viewId, {{u"key"_s, ChannelValue(u"odd"_s)}})),
              MethodResponse::success(numbers({1, 2})));
    EXPECT_EQ(call(u"load"_s, viewArguments(viewId, {{u"key"_s, ChannelValue(u"text"_s)}})), MethodResponse::success());
}

TEST(HostDefaultsTest, ADamagedFileIsSetAsideNotLost)
{
    TempDir folder;
    // The JSON breaks off inside the list, so it cannot be parsed.
    const QString file = folder.write(u"host-defaults.json"_s, "{\"quorl.geometry.k\": [1, 2,");
    HostDefaults defaults(file);
    // Construction does not fail on a damaged file: the problem is reported as text and the values
    // read as absent.
    EXPECT_FALSE(defaults.problem().isEmpty());
    EXPECT_FALSE(defaults.value(u"quorl.geometry.k"_s));
    EXPECT_EQ(folder.read(u"host-defaults.json"_s), "{\"quorl.geometry.k\": [1, 2,") << "reading changes nothing";
    // The first write moves the damaged content to a file of its own and then starts a new one, so
    // the old bytes can still be recovered.
    defaults.setValue(u"quorl.geometry.k"_s, numbers({1, 2, 3, 4}));
    EXPECT_EQ(folder.read(u"host-defaults.json.damaged"_s), "{\"quorl.geometry.k\": [1, 2,");
    // Fresh objects are used, so both checks read the new file and not the state of the writer.
    EXPECT_EQ(HostDefaults(file).value(u"quorl.geometry.k"_s), numbers({1, 2, 3, 4}));
    EXPECT_TRUE(HostDefaults(file).problem().isEmpty());
}

TEST(HostDefaultsTest, ValuesKeepTheirKinds)
{
    TempDir folder;
    const QString file = folder.file(u"d.json"_s);
    // One value of each of several kinds, nested in a list. The number 2 must come back as an
    // integer, since integers and doubles are different kinds to the channel.
    const ChannelValue value(ChannelValue::List{ChannelValue(1.5), ChannelValue(2), ChannelValue(u"x"_s),
                                                ChannelValue(true), ChannelValue()});
    // The writer is a temporary, so the value must be on disk by the end of this statement; the
    // next one reads it with a new object.
    HostDefaults(file).setValue(u"v"_s, value);
    EXPECT_EQ(HostDefaults(file).value(u"v"_s), value);
}

}  // namespace

namespace {

// The app's own calls against the host, across two runs that share the defaults file.
TEST(WindowGeometryTest, AFrameSavedInOneRunIsRestoredInTheNext)
{
    TempDir folder;
    const QString file = folder.file(u"host-defaults.json"_s);
    // The app's save and restore functions are given no embedding, so the test works on the shared
    // instance.
    DesktopEmbedding &embedding = DesktopEmbedding::instance();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed relative to the available area, so it lies on the screen wherever that area begins,
    // provided it is at least 660 by 490: 40 + 620 and 30 + 460.
    const QRect chosen(screen.x() + 40, screen.y() + 30, 620, 460);
    // One run of the host: its defaults from the file, one window restored as the app does it.
    struct Run {
        explicit Run(const QString &file, DesktopEmbedding &embedding) : defaults(file), support(embedding, defaults)
        {
            new QVBoxLayout(&window);
            viewId = embedding.views().add(&window);
            window.show();
            // Runs once the view is registered and shown, since the host finds the window by its
            // view id. With an empty file it leaves a default frame; in the second run it brings
            // back the saved one.
            runTask(restoreGeometry(viewId, u"home"_s, u"w1"_s));
        }
        // The support uses the defaults, so these come first. The window comes after both and is
        // therefore destroyed while they still exist.
        HostDefaults defaults;
        WindowSupport support;
        QWidget window;
        qint64 viewId = 0;
    };
    {
        // The inner scope ends this run before the next begins, so the second run can know the
        // frame only from the file.
        Run first(file, embedding);
        EXPECT_TRUE(screen.contains(first.window.geometry())) << "the default frame fitted to the screen";
        first.window.setGeometry(chosen);
        // An explicit save, so the test does not depend on the delay after a move.
        runTask(saveGeometry(first.viewId, u"home"_s, u"w1"_s));
    }
    Run second(file, embedding);
    EXPECT_EQ(second.window.geometry(), chosen);
    const qint64 viewId = second.viewId;
    // A window the host no longer has is ignored by the save.
    EXPECT_NO_THROW(runTask(saveGeometry(viewId + 1000, u"home"_s, u"w1"_s)));
}

}  // namespace

TEST(HostDefaultsTest, TheConfigurationFolderIsPrivate)
{
    TempDir home;
    // Made by the first write, or left by another program with the default mode.
    const QString made = home.file(u"made/quorl/host-defaults.json"_s);
    const QString existing = home.file(u"existing/quorl/host-defaults.json"_s);
    ASSERT_TRUE(QDir().mkpath(home.file(u"existing/quorl"_s)));
    // These permissions are 0755, so others can list and enter the folder until the first write
    // narrows it.
    ASSERT_TRUE(QFile::setPermissions(home.file(u"existing/quorl"_s), QFile::ReadOwner | QFile::WriteOwner
                                          | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::ExeOther));
    for (const QString &file : {made, existing}) {
        SCOPED_TRACE(file.toStdString());
        HostDefaults defaults(file);
        defaults.setValue(u"quorl.geometry.k"_s, ChannelValue(u"x"_s));
        // The folder ends as 0700 on both paths: created that way in one case, changed from 0755
        // in the other. The file itself is readable and writable by its owner alone.
        EXPECT_EQ(modeOf(QFileInfo(file).absolutePath()), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
    }
    // The write had to create two levels of folders, and the outer one must be just as private as
    // the inner.
    EXPECT_EQ(modeOf(home.file(u"made"_s)), 0700u);
}
