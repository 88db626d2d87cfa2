/*
 * Serves the app's calls about its windows and keeps their frames in the host defaults. Calls
 * reach handle() through the channel handler set in the constructor; methods that need no window
 * are answered first, the others need the id of a live view. Frames are stored on another path:
 * the event filter notices moves, resizes and hides, and _settle() passes the window to save(). A
 * view's frame is stored only after a load call has bound a key to it. Key, temporary mark and
 * pending save are held per view id and dropped when the view is removed.
 */
#include "host/window_support.h"

#include "core/platform/async.h"
#include "core/platform/desktop_embedding.h"
#include "core/platform/platform_services.h"
#include "core/platform/trash.h"
#include "host/host_defaults.h"
#include "shared/platform/file_panels.h"
#include "shared/platform/image_clipboard_host.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// How long a window's frame must stay put before it is stored.
constexpr int settleMs = 250;

MethodResponse missingWindow()
{
    return MethodResponse::error(u"missing_window"_s, u"No live view has this identifier"_s);
}

// On this desktop a frame is seen when it overlaps the visible area of a screen.
bool overlapsAScreen(const QRect &frame)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        // One shared pixel is enough. With a single available area of 1920x1080 at the origin, a
        // frame at x = 1919, y = 0 still counts as seen, while one at x = 1920 does not.
        if (screen->availableGeometry().intersects(frame))
            return true;
    }
    return false;
}

QCoro::Task<std::optional<QString>> showFolderSheet(QWidget *window)
{
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::folder;
    request.confirmText = u"Open repository"_s;
    return showFileDialogOn(window, std::move(request));
}

QString appearanceOf(const QWidget *window)
{
    // Lightness runs from 0 to 255, so 127 is still dark and 128 is light. A window colour of (30,
    // 30, 30) has lightness 30 and gives "dark".
    return window->palette().color(QPalette::Window).lightness() < 128 ? u"dark"_s : u"light"_s;
}

}  // namespace

std::optional<QRect> frameFromValue(const ChannelValue &value)
{
    const ChannelValue::List *list = value.list();
    if (!list || list->size() != 4)
        return std::nullopt;
    // NaN needs the isfinite test because it would pass the size comparison, and the limit keeps
    // each number well inside int for qRound. [10.4, 20.6, 800, 600] becomes x 10, y 21, width
    // 800, height 600. The sign of width and height is not checked here.
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<double> number = (*list)[i].toNumber();
        // Beyond what a screen can hold: not a frame.
        if (!number || !std::isfinite(*number) || std::abs(*number) > 1e6)
            return std::nullopt;
        numbers[i] = *number;
    }
    return QRect(qRound(numbers[0]), qRound(numbers[1]), qRound(numbers[2]), qRound(numbers[3]));
}

ChannelValue frameValue(const QRect &frame)
{
    return ChannelValue(ChannelValue::List{double(frame.x()), double(frame.y()), double(frame.width()),
                                           double(frame.height())});
}

WindowSupport::WindowSupport(DesktopEmbedding &embedding, HostDefaults &defaults, QObject *parent)
    : QObject(parent), _embedding(embedding), _defaults(defaults),
      _channel(windowSupportChannelName, &embedding.hostMessenger()), _pickFolder(&showFolderSheet),
      _onScreen(&overlapsAScreen)
{
    // The handler holds a guarded pointer instead of this, so a call that arrives after
    // destruction is answered as not implemented.
    QPointer<WindowSupport> self(this);
    _channel.setMethodCallHandler([self](MethodCall call) -> QCoro::Task<MethodResponse> {
        if (!self)
            co_return MethodResponse::notImplemented();
        QCoro::Task<MethodResponse> handling = self->handle(std::move(call));
        MethodResponse response = co_await handling;
        co_return response;
    });
    ViewRegistry &views = _embedding.views();
    connect(&views, &ViewRegistry::added, this, [this](qint64 viewId) { _observe(viewId); });
    connect(&views, &ViewRegistry::removed, this, [this](qint64 viewId) {
        // Besides freeing the entries, this disarms a save timer still running for the view, since
        // the timer acts only while its pending mark exists. A view that comes back under the same
        // id has to bind its key again.
        _keys.remove(viewId);
        _temporaryFrames.remove(viewId);
        _pendingSaves.remove(viewId);
    });
    // Views registered before the connection above send no added signal for it, so they are picked
    // up here.
    for (const qint64 viewId : views.ids())
        _observe(viewId);
}

WindowSupport::~WindowSupport()
{
    _channel.setMethodCallHandler({});
}

// A view is live only while it is a top-level window. An unknown id, an object that is not a
// widget and a widget embedded in another one all give null.
QWidget *WindowSupport::liveWindow(qint64 viewId) const
{
    auto *widget = qobject_cast<QWidget *>(_embedding.views().find(viewId));
    return widget && widget->isWindow() ? widget : nullptr;
}

QList<QPair<qint64, QWidget *>> WindowSupport::_liveWindows() const
{
    QList<QPair<qint64, QWidget *>> windows;
    for (const qint64 viewId : _embedding.views().ids()) {
        if (QWidget *window = liveWindow(viewId))
            windows.append({viewId, window});
    }
    return windows;
}

// Compares addresses only and never dereferences the argument. Null matches nothing, because the
// live windows are all non-null.
std::optional<qint64> WindowSupport::_viewIdOf(const QObject *window) const
{
    for (const auto &[viewId, live] : _liveWindows()) {
        if (live == window)
            return viewId;
    }
    return std::nullopt;
}

void WindowSupport::_observe(qint64 viewId)
{
    QWidget *window = liveWindow(viewId);
    if (!window)
        return;
    // Qt does not install the same filter twice on an object, so observing a window again does not
    // double its events.
    window->installEventFilter(this);
    emit windowAdded(window);
}

// Only watches: every path returns false, so the window still handles the event itself.
bool WindowSupport::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Hide)
        return false;
    auto *window = qobject_cast<QWidget *>(watched);
    const std::optional<qint64> viewId = _viewIdOf(watched);
    if (!window || !viewId)
        return false;
    if (type == QEvent::Hide) {
        // A window hides as it closes: its last frame is kept.
        _pendingSaves.remove(*viewId);
        _settle(*viewId, window);
        return false;
    }
    // Moves and resizes come in bursts while the user drags, and a window state change reports
    // its new geometry before the state: the frame is taken once things have settled.
    if (!_pendingSaves.contains(*viewId)) {
        _pendingSaves.insert(*viewId);
        QPointer<QWidget> target(window);
        QTimer::singleShot(settleMs, this, [this, id = *viewId, target] {
            // The mark is gone if the window was hidden or its view removed in the meantime, and
            // the target is null if the widget was destroyed.
            if (!_pendingSaves.remove(id) || !target)
                return;
            _settle(id, target);
        });
    }
    return false;
}

void WindowSupport::_settle(qint64 viewId, QWidget *window)
{
    // A move or resize away from the temporary frame makes it the user's own.
    const auto mark = _temporaryFrames.constFind(viewId);
    // With a mark of (100, 100, 800, 600), a window now at x = 120 loses the mark and is stored.
    // If it still has exactly the marked frame, the mark stays and save() returns without storing.
    if (mark != _temporaryFrames.constEnd() && *mark != window->geometry())
        _temporaryFrames.remove(viewId);
    save(window);
}

void WindowSupport::save(QWidget *window)
{
    const std::optional<qint64> viewId = _viewIdOf(window);
    if (!viewId)
        return;
    const auto key = _keys.constFind(*viewId);
    if (key == _keys.constEnd() || _temporaryFrames.contains(*viewId))
        return;
    // Storing these states would overwrite the last normal frame with the geometry of the screen
    // or of a minimized window.
    if (window->isMinimized() || window->isMaximized() || window->isFullScreen())
        return;
    try {
        // geometry() leaves out the window decorations, and _setFrame() applies frames with
        // setGeometry(), which does the same, so a stored frame does not creep by the title bar's
        // height. The key "main" is stored as "quorl.geometry.main".
        _defaults.setValue(geometryPrefix + *key, frameValue(window->geometry()));
    } catch (...) {
        // The frame stays unsaved; the next move or close tries again.
    }
}

void WindowSupport::requestQuit(std::function<void(bool granted)> reply)
{
    // Channel and reply are parameters because parameters live in the coroutine's frame. Captures
    // would belong to this local lambda, which is gone while the call is still awaited.
    auto asking = [](MethodChannel channel, std::function<void(bool)> reply) -> QCoro::Task<> {
        bool granted = false;
        try {
            QCoro::Task<MethodResponse> calling = channel.call(u"requestQuit"_s);
            const MethodResponse answer = co_await calling;
            granted = answer.isSuccess() && answer.value().toBool() == true;
        } catch (...) {
            // A failed call counts as a refusal, so the caller still gets its reply.
            granted = false;
        }
        reply(granted);
    };
    detach(asking(_channel, std::move(reply)));
}

void WindowSupport::dispatchCommand(const QString &action)
{
    QWidget *key = QApplication::activeWindow();
    if (!key)
        return;
    // The active window can be a dialog or another widget that is no view of the app; the command
    // is then dropped.
    const std::optional<qint64> viewId = _viewIdOf(key);
    if (!viewId)
        return;
    _channel.notify(u"command"_s, ChannelValue(ChannelValue::Map{{u"viewId"_s, ChannelValue(*viewId)},
                                                                 {u"action"_s, ChannelValue(action)}}));
}

ChannelValue WindowSupport::_snapshot() const
{
    ChannelValue::List windows;
    // The embedding's address as hex text, the same for all windows of one snapshot.
    const QString engine = QString::number(reinterpret_cast<quintptr>(&_embedding), 16);
    const QWidget *key = QApplication::activeWindow();
    for (const auto &[viewId, window] : _liveWindows()) {
        // winId() would create a native window where none exists yet, so a snapshot reports 0 for
        // such a window instead of changing it.
        const qint64 number = window->testAttribute(Qt::WA_WState_Created) ? qint64(window->winId()) : 0;
        windows.push_back(ChannelValue(ChannelValue::Map{
            {u"viewId"_s, ChannelValue(viewId)},
            {u"engine"_s, ChannelValue(engine)},
            {u"number"_s, ChannelValue(number)},
            {u"title"_s, ChannelValue(window->windowTitle())},
            {u"visible"_s, ChannelValue(window->isVisible())},
            {u"key"_s, ChannelValue(window == key)},
            {u"scale"_s, ChannelValue(window->devicePixelRatioF())},
            {u"frame"_s, frameValue(window->geometry())},
            {u"appearance"_s, ChannelValue(appearanceOf(window))},
        }));
    }
    return ChannelValue(std::move(windows));
}

ChannelValue WindowSupport::_load(qint64 viewId, const ChannelValue &arguments)
{
    const ChannelValue *key = arguments.member(u"key");
    if (!key || !key->text())
        return ChannelValue();
    // Bound before the lookup, so a window with nothing stored yet can still be saved later. A
    // second load replaces the key; one without a text key leaves the earlier binding alone.
    _keys.insert(viewId, *key->text());
    const std::optional<ChannelValue> stored = _defaults.value(geometryPrefix + *key->text());
    if (!stored || !stored->list())
        return ChannelValue();
    return *stored;
}

ChannelValue WindowSupport::_setFrame(qint64 viewId, QWidget *window, const ChannelValue &arguments)
{
    const ChannelValue *frameArgument = arguments.member(u"frame");
    const std::optional<QRect> frame = frameArgument ? frameFromValue(*frameArgument) : std::nullopt;
    if (!frame)
        return ChannelValue();
    // Read before anything moves, so the app can put the window back.
    const ChannelValue previous = frameValue(window->geometry());
    const ChannelValue *temporary = arguments.member(u"temporary");
    if (temporary && temporary->toBool() == true) {
        window->setGeometry(*frame);
        // The mark is the geometry read back, not the one asked for, since size limits may have
        // changed it. _settle() compares with the real geometry and would otherwise take the
        // difference for a move by the user.
        _temporaryFrames.insert(viewId, window->geometry());
        return ChannelValue(ChannelValue::Map{{u"applied"_s, ChannelValue(true)}, {u"previous"_s, previous}});
    }
    const bool seen = _onScreen(*frame);
    if (seen) {
        // Without this, a frame equal to the temporary one would look unmoved to _settle() and
        // never be stored. A frame that is not seen leaves both the window and the mark as they
        // were.
        _temporaryFrames.remove(viewId);
        window->setGeometry(*frame);
    }
    return ChannelValue(ChannelValue::Map{{u"applied"_s, ChannelValue(seen)}, {u"previous"_s, previous}});
}

QCoro::Task<MethodResponse> WindowSupport::handle(MethodCall call)
{
    // The reference stays valid across the awaits below, because call is a by-value parameter kept
    // in the coroutine's frame.
    const QString &method = call.method;
    if (method == u"trashItem")
        co_return answerTrashItem(call.arguments);
    if (method == u"copyImagePng" || method == u"testImageClipboard") {
        if (method == u"testImageClipboard")
            co_return MethodResponse::notImplemented();
        co_return answerCopyImagePng(call.arguments);
    }
    if (method == u"snapshot")
        co_return MethodResponse::success(_snapshot());
    if (method == u"screenDetails" || method == u"screens") {
        ChannelValue::List screens;
        const QList<QScreen *> all = QGuiApplication::screens();
        for (const QScreen *screen : all) {
            const ChannelValue frame = frameValue(screen->availableGeometry());
            if (method == u"screens")
                screens.push_back(frame);
            else
                screens.push_back(ChannelValue(ChannelValue::Map{
                    {u"scale"_s, ChannelValue(screen->devicePixelRatio())}, {u"frame"_s, frame}}));
        }
        co_return MethodResponse::success(ChannelValue(std::move(screens)));
    }
    if (method == u"setAppearance") {
        const QString *name = call.arguments.text();
        // Anything but the two exact names, such as "Dark" or a value that is not text, selects
        // "system". The signal goes out only on a real change.
        const QString chosen = name && (*name == u"light" || *name == u"dark") ? *name : u"system"_s;
        if (chosen != _appearance) {
            _appearance = chosen;
            emit appearanceChanged(_appearance);
        }
        co_return MethodResponse::success();
    }
    if (method == u"appearance")
        co_return MethodResponse::success(ChannelValue(_appearance));

    // Everything else is about one window.
    const ChannelValue *viewIdValue = call.arguments.member(u"viewId");
    const std::optional<qint64> viewId = viewIdValue ? viewIdValue->toInt() : std::nullopt;
    QWidget *window = viewId ? liveWindow(*viewId) : nullptr;
    // A missing, unreadable or unknown id ends here, and so does an unknown method sent without a
    // live view: it gets missing_window, not notImplemented.
    if (!window)
        co_return missingWindow();
    if (method == u"pickFolder") {
        QCoro::Task<std::optional<QString>> picking = _pickFolder(window);
        // The sheet can stay open for long. After it, neither the window nor this object is used,
        // so either may be gone by then.
        const std::optional<QString> chosen = co_await picking;
        if (chosen && !chosen->isEmpty())
            co_return MethodResponse::success(ChannelValue(*chosen));
        co_return MethodResponse::success();
    }
    if (method == u"load")
        co_return MethodResponse::success(_load(*viewId, call.arguments));
    if (method == u"setFrame")
        co_return MethodResponse::success(_setFrame(*viewId, window, call.arguments));
    if (method == u"save") {
        save(window);
        co_return MethodResponse::success();
    }
    co_return MethodResponse::notImplemented();
}

}  // namespace quorl
