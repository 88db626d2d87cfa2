/*
 * Turns requests about windows, appearance, folders, the Trash and images into named method calls
 * to the native host, and checks the loosely typed answers before using them. Restoring a window
 * chains several calls: the saved frame and the screens are read, fitFrame makes the frame usable,
 * and the result is sent back. Restoring and saving derive their key in the same way, so one finds
 * what the other stored. The shortcut list and the native command object are shared by the whole
 * process.
 */
#include "core/platform/platform_services.h"

#include "core/state/describe_error.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

MethodChannel windowSupportChannel()
{
    return MethodChannel(windowSupportChannelName, &DesktopEmbedding::instance().appMessenger());
}

std::optional<Frame> Frame::fromValue(const ChannelValue &value)
{
    const auto *items = value.list();
    if (!items || items->size() != 4)
        return std::nullopt;
    // One element that is not a number rejects the whole list, so no partly filled frame gets out.
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        const auto number = (*items)[static_cast<size_t>(i)].toNumber();
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    return Frame{numbers[0], numbers[1], numbers[2], numbers[3]};
}

ChannelValue Frame::toValue() const { return ChannelValue::List{x, y, width, height}; }

namespace {

// Dart-style clamp: lower wins over a value below it, upper over one above it.
double clampTo(double value, double lower, double upper) { return std::min(std::max(value, lower), upper); }

// Intersects the two ranges on each axis: x from 0 to 100 and from 50 to 150 overlap by 100 - 50 =
// 50. Frames that only touch, or stand apart on one axis, give 0; without the check two negative
// extents would multiply to a positive area.
double overlapArea(const Frame &a, const Frame &b)
{
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (!(w > 0) || !(h > 0))
        return 0;
    return w * h;
}

}  // namespace

Frame fitFrame(const Frame &input, const QList<Frame> &screens)
{
    // With no screen to fit to, the input is ignored and a fixed frame is returned.
    if (screens.isEmpty())
        return Frame{40, 40, 900, 650};
    const Frame &first = screens.first();
    Frame frame = input;
    const bool finite = std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width)
                        && std::isfinite(frame.height);
    // The negated comparisons cover zero and negative sizes. Replacing such a frame before the
    // clamps keeps NaN and infinity out of the result.
    if (!finite || !(frame.width > 0) || !(frame.height > 0))
        frame = Frame{first.x + 40, first.y + 40, 900, 650};

    const Frame *target = &first;
    for (qsizetype i = 1; i < screens.size(); ++i) {
        // The strict comparison keeps the earlier screen on a tie, so a frame that overlaps no
        // screen goes to the first one.
        if (overlapArea(screens[i], frame) > overlapArea(*target, frame))
            target = &screens[i];
    }

    // The inner clamp lowers the minimum on a small screen: with a width of 400, the minimum 520
    // becomes 400 and the result is 400. On a 1920 wide screen, 300 grows to 520 and 2500 shrinks
    // to 1920.
    const double width = clampTo(frame.width, clampTo(520, 0, target->width), target->width);
    const double height = clampTo(frame.height, clampTo(420, 0, target->height), target->height);
    // Needs the final size: since width is at most the screen's width, the upper bound is not
    // below the lower. On a screen from 0 to 1920, a frame 900 wide at x = 1500 moves to 1020.
    const double x = clampTo(frame.x, target->x, target->x + target->width - width);
    const double y = clampTo(frame.y, target->y, target->y + target->height - height);
    return Frame{x, y, width, height};
}

QString windowContextKey(const QString &workspaceId, const std::optional<QString> &path,
                         const std::optional<QString> &changeId)
{
    // Without a path the change id is ignored.
    if (!path)
        return workspaceId + u"|launcher"_s;
    return workspaceId + u'|' + *path + u'|' + (changeId ? *changeId : u"repository"_s);
}

QString geometryKey(const QString &contextKey, const std::optional<QString> &windowId)
{
    return windowId ? u"window:"_s + *windowId : contextKey;
}

MissingWindowException::MissingWindowException() { setText(u"The window is no longer open."_s); }

namespace {

bool isMissingWindow(const PlatformError &error) { return error.code == u"missing_window"_s; }

// Parameters are taken by value because a coroutine can outlive the caller's arguments while it is
// suspended. Only the missing window code is translated; other platform errors pass through
// unchanged.
QCoro::Task<ChannelValue> windowCall(QString method, ChannelValue arguments)
{
    try {
        const MethodChannel channel = windowSupportChannel();
        ChannelValue answer = co_await channel.invokeMethod(method, std::move(arguments));
        co_return answer;
    } catch (const PlatformError &error) {
        if (isMissingWindow(error))
            throw MissingWindowException();
        throw;
    }
}

}  // namespace

namespace {

// Arguments are built outside the coroutines: GCC 12 rejects braced lists inside co_await.
ChannelValue keyArguments(qint64 viewId, const QString &key)
{
    return ChannelValue::Map{{u"viewId"_s, viewId}, {u"key"_s, key}};
}

ChannelValue frameArguments(qint64 viewId, const Frame &frame, bool temporary)
{
    ChannelValue::Map arguments{{u"viewId"_s, viewId}, {u"frame"_s, frame.toValue()}};
    // The key is left out, not sent as false, for a lasting frame.
    if (temporary)
        arguments.emplace_back(u"temporary"_s, true);
    return arguments;
}

ChannelValue viewArguments(qint64 viewId) { return ChannelValue::Map{{u"viewId"_s, viewId}}; }

}  // namespace

// The calls depend on each other's answers and run strictly in order. A window that disappears on
// the way surfaces as MissingWindowException from whichever call notices it.
QCoro::Task<> restoreGeometry(qint64 viewId, QString contextKey, std::optional<QString> windowId)
{
    const QString key = geometryKey(contextKey, windowId);
    const ChannelValue saved = co_await windowCall(u"load"_s, keyArguments(viewId, key));
    const ChannelValue screensAnswer = co_await windowCall(u"screens"_s, ChannelValue());

    QList<Frame> screens;
    if (const auto *entries = screensAnswer.list()) {
        for (const auto &entry : *entries) {
            // An entry that is not four numbers is skipped rather than failing the whole restore.
            if (const auto screen = Frame::fromValue(entry))
                screens.append(*screen);
        }
    }

    // An absent or malformed saved frame falls back to this default, which is then fitted like a
    // saved one.
    const Frame start = Frame::fromValue(saved).value_or(Frame{100, 100, 1280, 848});
    const Frame fitted = fitFrame(start, screens);
    const ChannelValue answer = co_await windowCall(u"setFrame"_s, frameArguments(viewId, fitted, false));

    const ChannelValue *applied = answer.member(u"applied");
    const ChannelValue *previousValue = answer.member(u"previous");
    // The second setFrame is sent only if the host reports applied as false and also returns a
    // previous frame; otherwise the first call was the last step.
    if (!applied || applied->toBool() != false || !previousValue)
        co_return;
    const auto previous = Frame::fromValue(*previousValue);
    if (!previous)
        co_return;
    // Keeps the previous position but takes the fitted size, then fits again because that pair may
    // run off the screen. With a previous x of 1500 and a fitted width of 1280 on a 1920 wide
    // screen at 0, x becomes 640.
    const Frame moved = fitFrame(Frame{previous->x, previous->y, fitted.width, fitted.height}, screens);
    co_await windowCall(u"setFrame"_s, frameArguments(viewId, moved, true));
}

QCoro::Task<> saveGeometry(qint64 viewId, QString contextKey, std::optional<QString> windowId)
{
    const ChannelValue arguments = keyArguments(viewId, geometryKey(contextKey, windowId));
    try {
        // Calls the channel directly instead of through windowCall, so the original error code is
        // still there to be tested below.
        const MethodChannel channel = windowSupportChannel();
        co_await channel.invokeMethod(u"save"_s, arguments);
    } catch (const PlatformError &error) {
        if (!isMissingWindow(error))
            throw;
    }
}

QCoro::Task<> setNativeAppearance(QString preferenceName)
{
    const MethodChannel channel = windowSupportChannel();
    co_await channel.invokeMethod(u"setAppearance"_s, preferenceName);
}

QCoro::Task<std::optional<QString>> pickRepositoryFolder(qint64 viewId)
{
    const ChannelValue arguments = viewArguments(viewId);
    const MethodChannel channel = windowSupportChannel();
    const ChannelValue answer = co_await channel.invokeMethod(u"pickFolder"_s, arguments);
    // Anything but text counts as no choice, not just a null answer.
    if (const auto *path = answer.text())
        co_return *path;
    co_return std::nullopt;
}

QCoro::Task<QString> moveToTrash(QString path)
{
    // Checked before the host is contacted, so a relative path is never sent to it.
    if (!path.startsWith(u'/'))
        throw ArgumentError(u"Not an absolute path"_s, u"path"_s, path);
    const MethodChannel channel = windowSupportChannel();
    const ChannelValue answer = co_await channel.invokeMethod(u"trashItem"_s, path);
    if (const auto *location = answer.text())
        co_return *location;
    // Null means the host refused the item, while another non-text answer breaks the protocol; the
    // two get different error types so that callers can tell them apart.
    if (answer.isNull())
        throw FileSystemError(u"The Trash did not take this item"_s, path);
    throw FormatError(u"The Trash answered with something other than the item's new path."_s);
}

QCoro::Task<> ImageClipboard::writePng(QByteArray png) const
{
    try {
        const MethodChannel channel = windowSupportChannel();
        co_await channel.invokeMethod(u"copyImagePng"_s, std::move(png));
    } catch (...) {
        // Every exception is folded into StateError, with the cause kept only as text. The
        // description is built inside the handler, where current_exception still refers to the
        // failure.
        throw StateError(u"Unable to copy image to the system clipboard: "_s + describeError(std::current_exception()));
    }
}

std::optional<NativeCommand> NativeCommand::fromArguments(const ChannelValue &arguments)
{
    const ChannelValue *action = arguments.member(u"action");
    const ChannelValue *viewId = arguments.member(u"viewId");
    // Both members must be present and of the right type; a map with an action but no view id
    // gives none.
    if (!action || !action->text() || !viewId || !viewId->toInt())
        return std::nullopt;
    return NativeCommand{*action->text(), *viewId->toInt()};
}

namespace {

QStringList &ownedShortcuts()
{
    // Built on first use, so code that runs during static initialization can already reach it.
    static QStringList shortcuts;
    return shortcuts;
}

}  // namespace

const QStringList &hostOwnedShortcuts()
{
    return ownedShortcuts();
}

void setHostOwnedShortcuts(QStringList shortcuts)
{
    // Replaces the whole list in place, so references handed out earlier by hostOwnedShortcuts
    // show the new contents.
    ownedShortcuts() = std::move(shortcuts);
}

NativeCommands &nativeCommands()
{
    // The application object owns the instance and deletes it with its other children. The
    // QPointer then reads as null, and the next call creates a new object, to which receivers must
    // connect again.
    static QPointer<NativeCommands> commands;
    if (!commands)
        commands = new NativeCommands(QCoreApplication::instance());
    return *commands;
}

}  // namespace quorl
