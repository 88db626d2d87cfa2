#pragma once

// Throttled change signals for a folder: a signal carries nothing but "something you care about
// changed; read it again". Events are filtered by suffix and by excluded folders, and a burst of
// them yields one signal.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorl {

struct FolderEvent;
class FolderSubscription;

struct WatchOptions {
    // Watch the whole tree below the folder.
    bool recursive = false;
    // Only events whose path ends with it count; an empty suffix matches every path.
    std::optional<QString> suffix;
    // Events at one of these paths, or anywhere below one, do not count.
    QStringList exclude;
    std::chrono::microseconds throttle = std::chrono::milliseconds(100);
};

// A single-listener stream of change signals. Connect to its signals, then listen(). It ends with
// failed() then ended() when its watch fails, with ended() alone when its watcher closes; it stays
// open while the watch runs. Destroying it cancels it.
class FileChangeStream : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(FileChangeStream &)> listen;
        std::function<void()> cancel;
    };

    // For watchers: the stream runs hooks.listen on listen() and hooks.cancel on cancel.
    explicit FileChangeStream(Hooks hooks, QObject *parent = nullptr);
    ~FileChangeStream() override;

    // Starts the watch. A stream is listened to once; a second call throws a state error.
    void listen();
    // Stops the watch; no signal follows.
    void cancel();

    bool isListening() const { return _listening && !_ended && !_cancelled; }
    bool isEnded() const { return _ended; }
    // The error the stream ended with, if any.
    std::exception_ptr error() const { return _error; }

    // For watchers.
    void deliverChange();
    void deliverError(std::exception_ptr error);
    // The same, from the event loop's next turn (never inside the caller's call).
    void deliverErrorLater(std::exception_ptr error);
    void deliverEnd();

signals:
    void changed();
    void failed(std::exception_ptr error);
    void ended();

private:
    Hooks _hooks;
    bool _listening = false;
    bool _cancelled = false;
    bool _ended = false;
    std::exception_ptr _error;
};

class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    // The change stream of the folder at path. Its work begins when it is listened to.
    virtual std::unique_ptr<FileChangeStream> changes(const QString &path, WatchOptions options = {}) = 0;
    // Ends every watch; the service container calls it at shutdown.
    virtual QCoro::Task<> close() = 0;
};

// One watch's filter and throttle, living in the thread that receives its raw events.
class WatchRelay {
public:
    WatchRelay(std::optional<QString> suffix, QStringList excluded, std::chrono::microseconds throttle,
               std::function<void()> signal);
    ~WatchRelay();
    WatchRelay(const WatchRelay &) = delete;
    WatchRelay &operator=(const WatchRelay &) = delete;

    void setSubscription(std::unique_ptr<FolderSubscription> subscription);

    // One raw event.
    void event(const FolderEvent &event);
    // Raw events were lost: counts as a matching event.
    void overflow();
    void stop();
    bool isStopped() const { return _stopped; }

private:
    void startPeriod();

    std::optional<QString> _suffix;
    QStringList _excluded;
    std::function<void()> _emit;
    std::unique_ptr<FolderSubscription> _subscription;
    QTimer _timer;
    bool _stopped = false;
};

}  // namespace quorl
