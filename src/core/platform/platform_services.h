#pragma once

// The app's side of the window-support channel to the native host: window geometry, the native
// appearance, the folder picked in a sheet, the Trash, the pasteboard and the native menu's commands.

#include "core/platform/channel_value.h"
#include "core/platform/method_channel.h"
#include "core/state/errors.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quorl {

inline const QString windowSupportChannelName = QStringLiteral("dev.quorl/window_support");

// The window-support channel on the app's end of the process-wide embedding.
MethodChannel windowSupportChannel();

// A window or screen rectangle in the host's global screen coordinates.
struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // A list of exactly four numbers (integers or doubles), or none.
    static std::optional<Frame> fromValue(const ChannelValue &value);
    // [x, y, width, height] as doubles.
    ChannelValue toValue() const;

    bool operator==(const Frame &) const = default;
};

// Fits a frame onto the screen it overlaps most (the first screen on a tie), never larger than
// that screen and at least 520 by 420 where the screen allows.
Frame fitFrame(const Frame &frame, const QList<Frame> &screens);

// The identity text of a page: the workspace id, "|", then "launcher" without a repository path,
// else the path, "|" and the single change's id, or "repository" without one.
QString windowContextKey(const QString &workspaceId, const std::optional<QString> &path,
                         const std::optional<QString> &changeId);

// The key under which the host keeps a window's frame: "window:" and the window's id when it has
// one, else the key of the page it shows.
QString geometryKey(const QString &contextKey, const std::optional<QString> &windowId);

// The host has no live window for a view id.
class MissingWindowException : public Error {
public:
    MissingWindowException();
};

// Loads the window's saved frame, fits it to the screens and applies it.
QCoro::Task<> restoreGeometry(qint64 viewId, QString contextKey, std::optional<QString> windowId);
// Has the host store the window's frame; a window that is already gone is ignored.
QCoro::Task<> saveGeometry(qint64 viewId, QString contextKey, std::optional<QString> windowId);

// Sends the theme preference's name ("system", "light" or "dark").
QCoro::Task<> setNativeAppearance(QString preferenceName);

// The folder the user picked in the window's sheet, or none when cancelled.
QCoro::Task<std::optional<QString>> pickRepositoryFolder(qint64 viewId);

// Moves an item to the Trash through the host; returns its path in the Trash.
QCoro::Task<QString> moveToTrash(QString path);

// The pasteboard, reached through the host.
class ImageClipboard {
public:
    // Completes when the pasteboard holds the image; fails with "Unable to copy image to the
    // system clipboard: " and the cause.
    QCoro::Task<> writePng(QByteArray png) const;
};

// A command of the native menu for one window.
struct NativeCommand {
    QString action;
    qint64 viewId = 0;

    // From the arguments map of the host's "command" call: "action" (text) and "viewId" (integer).
    static std::optional<NativeCommand> fromArguments(const ChannelValue &arguments);

    bool operator==(const NativeCommand &) const = default;
};

// The process-wide stream of native commands. A command sent while nobody listens is lost.
class NativeCommands : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void add(const NativeCommand &command) { emit received(command); }

signals:
    void received(const quorl::NativeCommand &command);
};

NativeCommands &nativeCommands();

// The key sequences (in Qt's portable text form, such as "Ctrl+R") that the native host's menus
// own: each arrives as a native command, so a window binds no shortcut of its own for it (Qt fires
// neither of two equal shortcuts). Empty when no host menu exists (the app inside a test).
const QStringList &hostOwnedShortcuts();
void setHostOwnedShortcuts(QStringList shortcuts);

}  // namespace quorl
