/*
 * Turns raw folder events into throttled change signals. WatchRelay drops events that its suffix
 * or exclusions rule out, and the first that passes starts a single-shot timer whose timeout calls
 * the callback. FileChangeStream is the listener's side: it emits between listen() and whichever
 * comes first of cancel, error or end.
 */
#include "core/platform/file_watcher.h"

#include "core/platform/folder_events.h"
#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl {

FileChangeStream::FileChangeStream(Hooks hooks, QObject *parent) : QObject(parent), _hooks(std::move(hooks)) {}

FileChangeStream::~FileChangeStream()
{
    cancel();
}

void FileChangeStream::listen()
{
    if (_listening)
        throw StateError(u"Stream has already been listened to."_s);
    _listening = true;
    if (_hooks.listen)
        _hooks.listen(*this);
}

void FileChangeStream::cancel()
{
    if (_cancelled || _ended)
        return;
    _cancelled = true;
    // The hook is moved out before it runs, so it runs at most once; a stream that was not
    // listened to has nothing to stop.
    if (_listening && _hooks.cancel)
        std::exchange(_hooks.cancel, nullptr)();
}

void FileChangeStream::deliverChange()
{
    if (isListening())
        emit changed();
}

void FileChangeStream::deliverError(std::exception_ptr error)
{
    if (_ended || _cancelled)
        return;
    _ended = true;
    _error = error;
    // A slot on failed() may delete this stream, so the pointer is checked before ended() is
    // emitted.
    QPointer<FileChangeStream> self = this;
    emit failed(error);
    if (self)
        emit ended();
}

void FileChangeStream::deliverErrorLater(std::exception_ptr error)
{
    QMetaObject::invokeMethod(this, [this, error] { deliverError(error); }, Qt::QueuedConnection);
}

void FileChangeStream::deliverEnd()
{
    if (_ended || _cancelled)
        return;
    _ended = true;
    emit ended();
}

namespace {

QString slashes(QString path)
{
    path.replace(u'\\', u'/');
    return path;
}

}  // namespace

WatchRelay::WatchRelay(std::optional<QString> suffix, QStringList excluded, std::chrono::microseconds throttle,
                       std::function<void()> signal)
    : _suffix(std::move(suffix)), _emit(std::move(signal))
{
    for (const QString &path : excluded)
        _excluded.append(slashes(path));
    _timer.setSingleShot(true);
    // Rounded up to whole milliseconds, so the period is not shorter than asked: 1500 µs gives 2
    // ms, and a negative throttle gives 0.
    _timer.setInterval(std::chrono::ceil<std::chrono::milliseconds>(std::max(throttle, std::chrono::microseconds(0))));
    QObject::connect(&_timer, &QTimer::timeout, [this] {
        if (!_stopped && _emit)
            _emit();
    });
}

WatchRelay::~WatchRelay() = default;

void WatchRelay::setSubscription(std::unique_ptr<FolderSubscription> subscription)
{
    if (_stopped)
        return;
    _subscription = std::move(subscription);
}

void WatchRelay::event(const FolderEvent &event)
{
    // While a period runs, the coming signal covers every event: nothing else is looked at.
    if (_stopped || _timer.isActive())
        return;
    const QString path = slashes(event.path());
    if (_suffix && !path.endsWith(*_suffix))
        return;
    for (const QString &excluded : _excluded) {
        // The "/" test keeps siblings: excluding "/a/b" drops "/a/b/c" but not "/a/bc".
        if (path == excluded || (path.startsWith(excluded) && path.size() > excluded.size() && path[excluded.size()] == u'/'))
            return;
    }
    startPeriod();
}

void WatchRelay::overflow()
{
    if (!_stopped && !_timer.isActive())
        startPeriod();
}

void WatchRelay::startPeriod()
{
    // The signal comes at the period's end. With 100 ms, events at 0 and 30 ms give one signal at
    // 100 ms.
    _timer.start();
}

void WatchRelay::stop()
{
    _stopped = true;
    _timer.stop();
    _subscription.reset();
}

}  // namespace quorl
