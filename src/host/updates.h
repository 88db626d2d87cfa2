#pragma once

// Required updates: the update feed names critical updates, the highest of them is the minimum
// supported build, and a build below it gets an alert that offers only the download page and
// quitting. There is no installer on this desktop; a feed that cannot be read never locks anyone
// out.

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quorl {

struct UpdateSettings {
    // The update feed's address, as built in; the build information must name the same.
    QString feedEndpoint;
    // The namespace of the feed's criticalUpdate elements and their version attribute.
    QString appcastNamespace;
    // Where a newer build is offered.
    QString downloadPage;
};

// The build settings and the QUORL_UPDATE_FEED environment variable in place of the built-in
// endpoint (the build information then names it too, as a bundle built with it would).
UpdateSettings updateSettingsOfThisBuild();
// The build information: "QuorlUpdatePublicKey", "QuorlUpdateFeedURL", "CFBundleVersion".
QVariantMap buildInformationOfThisBuild(const UpdateSettings &settings);

class MacUpdater : public QObject {
    Q_OBJECT

public:
    // Shows the required-update alert; 0 for its first button, anything else for quitting.
    using Alert = std::function<QCoro::Task<int>()>;

    explicit MacUpdater(UpdateSettings settings, QObject *parent = nullptr);
    ~MacUpdater() override;

    // Starts once: when the information is configured, checks the feed now and every hour.
    void start(const QVariantMap &info);
    bool started() const { return _started; }

    // The public key decodes from strict Base64 to exactly 32 bytes, and the feed entry equals the
    // built-in endpoint.
    static bool isConfigured(const QVariantMap &info, const QString &endpoint);
    // The highest critical-update build in the feed, or none.
    static std::optional<quint64> minimumBuild(QByteArrayView appcast, const QString &appcastNamespace);
    // Whether the installed build is below the minimum; false when either is missing or unreadable.
    static bool mustUpdate(const std::optional<QString> &installed, std::optional<quint64> minimum);

    // Fetches the feed; a fetched feed sets (or clears) the minimum, a failed fetch keeps it.
    QCoro::Task<> checkMinimum();
    // Shows the alert unless it is shown already.
    void requireUpdate();
    // The user's own check: the download page, then the alert when the build is too old.
    void checkForUpdates();

    std::optional<quint64> minimum() const { return _minimumBuild; }
    const std::optional<QString> &installedBuild() const { return _installedBuild; }
    bool prompting() const { return _prompting; }

    void setAlert(Alert alert) { _alert = std::move(alert); }
    void setQuit(std::function<void()> quit) { _quit = std::move(quit); }
    void setOpenDownloadPage(std::function<void(const QString &)> open) { _openPage = std::move(open); }

signals:
    // A feed check ended, whatever its outcome.
    void checked();

private:
    QCoro::Task<> _prompt();

    UpdateSettings _settings;
    bool _started = false;
    QTimer _timer;
    std::optional<QString> _installedBuild;
    std::optional<quint64> _minimumBuild;
    bool _installing = false;
    bool _prompting = false;
    std::unique_ptr<QNetworkAccessManager> _network;
    Alert _alert;
    std::function<void()> _quit;
    std::function<void(const QString &)> _openPage;
};

}  // namespace quorl
