#pragma once

// The host's end of the window-support channel: the Trash, the pasteboard, screens, the
// appearance, folder sheets, and the window geometry store (each app window's frame kept in the
// host's defaults under the key the app binds to it). It also sends the "Repository" menu's
// commands and the quit requests to the app.
//
// Frames are [x, y, width, height] of a window's geometry in Qt's global coordinates (top-left
// origin, y growing downward); the screens' answers use the same coordinates.

#include "core/platform/channel_value.h"
#include "core/platform/method_channel.h"
#include "core/platform/method_codec.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace quorl {

class DesktopEmbedding;
class HostDefaults;

class WindowSupport : public QObject {
    Q_OBJECT

public:
    // Shows the folder sheet on a window; the chosen folder, or none when cancelled.
    using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QWidget *window)>;
    // Whether a window with this frame would be where the user sees it.
    using PlaceProbe = std::function<bool(const QRect &frame)>;

    // The prefix of every stored frame's key in the defaults.
    static inline const QString geometryPrefix = QStringLiteral("quorl.geometry.");

    WindowSupport(DesktopEmbedding &embedding, HostDefaults &defaults, QObject *parent = nullptr);
    ~WindowSupport() override;

    // Answers one call of the app; every path answers once.
    QCoro::Task<MethodResponse> handle(MethodCall call);

    // Asks the app whether it may quit; reply gets true only for a boolean true answer.
    void requestQuit(std::function<void(bool granted)> reply);
    // Sends "command" with the action to the key window's view; nothing without a live key window.
    void dispatchCommand(const QString &action);
    // Stores the window's frame under its bound key, unless it has none, holds a temporary frame,
    // or is minimized, maximized or full screen.
    void save(QWidget *window);

    void setFolderPicker(FolderPicker picker) { _pickFolder = std::move(picker); }
    void setPlaceProbe(PlaceProbe probe) { _onScreen = std::move(probe); }

    // The explicitly set appearance: "light", "dark", or "system" when none is set.
    const QString &appearance() const { return _appearance; }

    // The live app window with this view id, or null.
    QWidget *liveWindow(qint64 viewId) const;

signals:
    // A live app window appeared (the menu attaches itself to it).
    void windowAdded(QWidget *window);
    void appearanceChanged(const QString &appearance);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QPair<qint64, QWidget *>> _liveWindows() const;
    std::optional<qint64> _viewIdOf(const QObject *window) const;
    void _observe(qint64 viewId);
    // Drops a temporary mark the window has left, then saves it.
    void _settle(qint64 viewId, QWidget *window);
    ChannelValue _load(qint64 viewId, const ChannelValue &arguments);
    ChannelValue _setFrame(qint64 viewId, QWidget *window, const ChannelValue &arguments);
    ChannelValue _snapshot() const;

    DesktopEmbedding &_embedding;
    HostDefaults &_defaults;
    MethodChannel _channel;
    // The geometry store, by view id: the bound key and the temporary mark.
    QHash<qint64, QString> _keys;
    QHash<qint64, QRect> _temporaryFrames;
    // Windows whose moves or resizes wait to be stored.
    QSet<qint64> _pendingSaves;
    QString _appearance = QStringLiteral("system");
    FolderPicker _pickFolder;
    PlaceProbe _onScreen;
};

// A list of exactly four numbers as a rectangle (rounded to whole pixels), or none.
std::optional<QRect> frameFromValue(const ChannelValue &value);
// [x, y, width, height] as doubles.
ChannelValue frameValue(const QRect &frame);

}  // namespace quorl
