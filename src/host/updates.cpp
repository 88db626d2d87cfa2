/*
 * Checks an update feed for the lowest build that is still supported and, when the installed build
 * is below it, keeps asking the user to open the download page or quit. start() accepts only a
 * complete configuration, then runs checkMinimum() at once and on an hourly timer. Each successful
 * fetch replaces the stored minimum through minimumBuild(), and mustUpdate() compares it with the
 * installed build. requireUpdate() shows one alert at a time, and its answer leads to the page and
 * a new alert, or to quitting. The alert, the quit and the page opening are replaceable functions.
 */
#include "host/updates.h"

#include "core/platform/async.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>
#include <QXmlStreamReader>

#include <QCoroNetworkReply>
#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int hourMs = 3'600'000;
constexpr int feedTimeoutMs = 30'000;

// Accepts plain ASCII digits only: "0042" gives 42, while "", "+5", " 5" and "1.2" give none. A
// number too large for 64 bits also gives none.
std::optional<quint64> decimalBuild(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

QCoro::Task<int> showRequiredUpdateAlert()
{
    // Guarded because the box is a child of the active window and can be destroyed with it during
    // the wait below.
    QPointer<QMessageBox> box = new QMessageBox(QApplication::activeWindow());
    box->setIcon(QMessageBox::Critical);
    box->setText(u"Update required"_s);
    box->setInformativeText(u"This version of quorl is no longer supported. Install the update to keep using quorl."_s);
    QPushButton *download = box->addButton(u"Open Download Page"_s, QMessageBox::AcceptRole);
    box->addButton(u"Quit quorl"_s, QMessageBox::RejectRole);
    box->setDefaultButton(download);
    // The box must outlive its closing, since the clicked button is read afterwards; deleteLater()
    // then disposes of it.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->open();
    const std::optional<int> finished = co_await qCoro(box.data(), &QMessageBox::finished);
    const bool first = box && box->clickedButton() == download;
    if (box)
        box->deleteLater();
    (void)finished;
    // Only a click on the download button gives 0; the other button or a box that is gone gives 1.
    co_return first ? 0 : 1;
}

}  // namespace

UpdateSettings updateSettingsOfThisBuild()
{
    UpdateSettings settings{QStringLiteral(QUORL_UPDATE_FEED), QStringLiteral(QUORL_APPCAST_NAMESPACE),
                            QStringLiteral(QUORL_DOWNLOAD_PAGE)};
    // A variable that is set but empty counts too: the endpoint becomes empty, and isConfigured()
    // then refuses to start the checks.
    if (qEnvironmentVariableIsSet("QUORL_UPDATE_FEED"))
        settings.feedEndpoint = qEnvironmentVariable("QUORL_UPDATE_FEED");
    return settings;
}

QVariantMap buildInformationOfThisBuild(const UpdateSettings &settings)
{
    QVariantMap info;
    const QString key = qEnvironmentVariableIsSet("QUORL_UPDATE_PUBLIC_KEY")
                            ? qEnvironmentVariable("QUORL_UPDATE_PUBLIC_KEY")
                            : QStringLiteral(QUORL_UPDATE_PUBLIC_KEY);
    // An empty key or feed is left out of the map, so isConfigured() finds no string there and
    // returns false.
    if (!key.isEmpty())
        info.insert(u"QuorlUpdatePublicKey"_s, key);
    if (!settings.feedEndpoint.isEmpty())
        info.insert(u"QuorlUpdateFeedURL"_s, settings.feedEndpoint);
    info.insert(u"CFBundleVersion"_s, QStringLiteral(QUORL_BUILD_NUMBER));
    return info;
}

MacUpdater::MacUpdater(UpdateSettings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings)), _alert(&showRequiredUpdateAlert),
      _quit([] { QApplication::quit(); }), _openPage([](const QString &page) { QDesktopServices::openUrl(QUrl(page)); })
{
    _timer.setInterval(hourMs);
    connect(&_timer, &QTimer::timeout, this, [this] { detach(checkMinimum()); });
}

MacUpdater::~MacUpdater() = default;

bool MacUpdater::isConfigured(const QVariantMap &info, const QString &endpoint)
{
    const QVariant key = info.value(u"QuorlUpdatePublicKey"_s);
    if (key.typeId() != QMetaType::QString)
        return false;
    // Strict decoding fails on a stray character instead of skipping it. Thirty-two bytes
    // correspond to 44 Base64 characters with padding.
    const auto decoded = QByteArray::fromBase64Encoding(key.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.size() != 32)
        return false;
    // Latin-1 would turn other characters into something else: only ASCII is Base64.
    for (const QChar c : key.toString()) {
        if (c.unicode() > 0x7f)
            return false;
    }
    const QVariant feed = info.value(u"QuorlUpdateFeedURL"_s);
    return feed.typeId() == QMetaType::QString && !endpoint.isEmpty() && feed.toString() == endpoint;
}

std::optional<quint64> MacUpdater::minimumBuild(QByteArrayView appcast, const QString &appcastNamespace)
{
    QXmlStreamReader reader(appcast.toByteArray());
    // The names from the document element down: rss, channel, item, then the item's children.
    QList<QString> path;
    std::optional<quint64> highest;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const bool unnamespaced = reader.namespaceUri().isEmpty();
            // Namespaced elements are pushed as empty names, so they keep the depth right but can
            // never pass for rss, channel or item. A size of 4 therefore means a direct child of
            // an item.
            path.append(unnamespaced ? reader.name().toString() : QString());
            const bool inItem = path.size() == 4 && path[0] == u"rss" && path[1] == u"channel" && path[2] == u"item";
            if (inItem && reader.namespaceUri() == appcastNamespace && reader.name() == u"criticalUpdate") {
                const QXmlStreamAttributes attributes = reader.attributes();
                for (const QXmlStreamAttribute &attribute : attributes) {
                    if (attribute.namespaceUri() != appcastNamespace || attribute.name() != u"version")
                        continue;
                    // Versions that are not plain numbers are skipped and the largest of the rest
                    // wins: 40, 52 and "x" give 52.
                    if (const std::optional<quint64> build = decimalBuild(attribute.value()))
                        highest = highest ? std::max(*highest, *build) : *build;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    // A malformed feed yields none, even if a version was read before the error.
    if (reader.hasError())
        return std::nullopt;
    return highest;
}

bool MacUpdater::mustUpdate(const std::optional<QString> &installed, std::optional<quint64> minimum)
{
    if (!installed || !minimum)
        return false;
    const std::optional<quint64> build = decimalBuild(*installed);
    // Strictly below: with a minimum of 52, build 51 must update and build 52 need not.
    return build && *build < *minimum;
}

void MacUpdater::start(const QVariantMap &info)
{
    if (_started)
        return;
    // A refused start leaves _started false, so a later call with complete information can still
    // succeed.
    if (!isConfigured(info, _settings.feedEndpoint))
        return;
    _started = true;
    _network = std::make_unique<QNetworkAccessManager>();
    // Without a string here the installed build stays unset, and mustUpdate() is then false
    // whatever the feed says.
    const QVariant build = info.value(u"CFBundleVersion"_s);
    if (build.typeId() == QMetaType::QString)
        _installedBuild = build.toString();
    // The timer first fires after a full hour, so the first check is made directly.
    detach(checkMinimum());
    _timer.start();
}

QCoro::Task<> MacUpdater::checkMinimum()
{
    const QUrl url(_settings.feedEndpoint);
    if (!_network || !url.isValid() || url.scheme().isEmpty())
        co_return;
    QPointer<MacUpdater> self(this);
    QNetworkRequest request(url);
    // Asks the network each time, so a cached feed cannot hide a new minimum.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects are not followed, so a reply such as 302 fails the test for 200 below and counts
    // as a failed fetch.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(feedTimeoutMs);
    QNetworkReply *reply = _network->get(request);
    // Waits 31 seconds, one more than the transfer timeout, so that the request's own timeout
    // comes first.
    QCoro::Task<bool> finishing = qCoro(reply).waitForFinished(std::chrono::milliseconds(feedTimeoutMs + 1000));
    co_await finishing;
    reply->deleteLater();
    if (!self)
        co_return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() == 200) {
        const QByteArray feed = reply->readAll();
        // A feed that arrives without a usable version sets none here and so lifts an earlier
        // requirement; a failed fetch skips this line.
        _minimumBuild = minimumBuild(feed, _settings.appcastNamespace);
        if (mustUpdate(_installedBuild, _minimumBuild))
            requireUpdate();
    }
    emit checked();
}

void MacUpdater::requireUpdate()
{
    if (_installing || _prompting || !_started)
        return;
    // Set before the coroutine starts, so a second call made while the alert is up returns above.
    _prompting = true;
    detach(_prompt());
}

QCoro::Task<> MacUpdater::_prompt()
{
    QPointer<MacUpdater> self(this);
    QCoro::Task<int> asking = _alert();
    const int answer = co_await asking;
    if (!self)
        co_return;
    // Must be cleared before the alert is asked for again, or requireUpdate() would return at
    // once.
    _prompting = false;
    if (answer == 0) {
        _openPage(_settings.downloadPage);
        // Nothing installs here: the requirement stands, so the alert comes back.
        QTimer::singleShot(0, this, [this] {
            // Tested again because a check may have changed the minimum while the alert was open.
            if (mustUpdate(_installedBuild, _minimumBuild))
                requireUpdate();
        });
    } else {
        _quit();
    }
}

void MacUpdater::checkForUpdates()
{
    if (!_started)
        return;
    _openPage(_settings.downloadPage);
    // Uses the minimum from the last successful fetch; no new fetch is made here.
    if (mustUpdate(_installedBuild, _minimumBuild))
        requireUpdate();
}

}  // namespace quorl
