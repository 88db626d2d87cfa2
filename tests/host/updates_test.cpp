/*
 * Tests the update check first through its static functions, which read the minimum build from an
 * appcast, compare it with the installed build and judge a configuration, and then through whole
 * updaters that talk to a small HTTP server on loopback. The tables pass each input straight in
 * and compare the result. In the long run the test changes the server's status and body between
 * checks and reads the effects from the updater's minimum and from the counters that its callbacks
 * share with the test. The callbacks must be set before the start, because starting already begins
 * a check.
 */
#include "host/updates.h"

#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorl;
using namespace quorl::test;

namespace {

// Must equal the URI that feed() binds to the prefix q. Elements and attributes are matched by
// namespace, so with two different URIs no case would find a minimum.
const QString ns = u"https://example.test/appcast"_s;

// The items go in unchanged and directly under the channel, so a case can put an element outside
// an item simply by not wrapping it.
QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\"?><rss xmlns:q=\"https://example.test/appcast\"><channel>" + items
           + "</channel></rss>";
}

TEST(UpdatesTest, MinimumBuildIsTheHighestCriticalUpdate)
{
    // A bad entry is passed over and does not spoil the feed: version 200 without the namespace is
    // ignored and 7 still counts. The numeric limit is that of quint64: 18446744073709551615 is
    // accepted, and one more gives no minimum.
    const struct {
        const char *what;
        QByteArray appcast;
        std::optional<quint64> expected;
    } cases[] = {
        {"two items", feed("<item><q:criticalUpdate q:version=\"118\"/></item><item><q:criticalUpdate q:version=\"121\"/></item>"), 121},
        {"order does not matter", feed("<item><q:criticalUpdate q:version=\"121\"/></item><item><q:criticalUpdate q:version=\"118\"/></item>"), 121},
        {"one listed twice", feed("<item><q:criticalUpdate q:version=\"120\"/></item><item><q:criticalUpdate q:version=\"120\"/></item>"), 120},
        {"several in one item", feed("<item><q:criticalUpdate q:version=\"5\"/><q:criticalUpdate q:version=\"9\"/></item>"), 9},
        {"a version without the namespace", feed("<item><q:criticalUpdate version=\"200\"/><q:criticalUpdate q:version=\"7\"/></item>"), 7},
        {"not a number", feed("<item><q:criticalUpdate q:version=\"12a\"/><q:criticalUpdate q:version=\"\"/></item>"), std::nullopt},
        {"a signed number", feed("<item><q:criticalUpdate q:version=\"+12\"/><q:criticalUpdate q:version=\"-1\"/></item>"), std::nullopt},
        {"beyond 64 bits", feed("<item><q:criticalUpdate q:version=\"18446744073709551616\"/></item>"), std::nullopt},
        {"the largest build", feed("<item><q:criticalUpdate q:version=\"18446744073709551615\"/></item>"), 18446744073709551615ull},
        {"an element of another namespace", feed("<item><criticalUpdate q:version=\"50\"/></item>"), std::nullopt},
        {"outside an item", feed("<q:criticalUpdate q:version=\"50\"/><item/>"), std::nullopt},
        {"deeper than an item's child", feed("<item><x><q:criticalUpdate q:version=\"50\"/></x></item>"), std::nullopt},
        {"no critical update", feed("<item><title>1.2</title></item>"), std::nullopt},
        {"not XML", "<rss><channel><item>", std::nullopt},
        {"an entity that is never loaded", "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                                           "<rss><channel><item>&e;</item></channel></rss>", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MacUpdater::minimumBuild(c.appcast, ns), c.expected) << c.what;
}

TEST(UpdatesTest, MustUpdateOnlyBelowTheMinimum)
{
    // The comparison is strict: build 120 must update for a minimum of 121, but not for 120. An
    // installed version that is absent or not a whole number never forces an update, whatever the
    // minimum.
    const struct {
        std::optional<QString> installed;
        std::optional<quint64> minimum;
        bool expected;
    } cases[] = {
        {u"120"_s, 121, true}, {u"120"_s, 120, false}, {u"120"_s, 118, false}, {std::nullopt, 5, false},
        {u"120"_s, std::nullopt, false}, {u""_s, 5, false}, {u"1.2"_s, 5, false}, {u"abc"_s, 5, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MacUpdater::mustUpdate(c.installed, c.minimum), c.expected) << c.installed.value_or(u"none"_s).toStdString();
}

TEST(UpdatesTest, IsConfiguredChecksTheKeyAndTheFeed)
{
    const QString endpoint = u"https://updates.example.test/appcast.xml"_s;
    // An invalid QVariant leaves its entry out, so "no key" and "no feed" test a missing entry and
    // not an empty one.
    const auto info = [&](const QVariant &key, const QVariant &feed) {
        QVariantMap map;
        if (key.isValid())
            map.insert(u"QuorlUpdatePublicKey"_s, key);
        if (feed.isValid())
            map.insert(u"QuorlUpdateFeedURL"_s, feed);
        return map;
    };
    // 31, 32 and 33 bytes all encode to 44 Base64 characters, so only the decoded size can tell
    // the good key from the two bad ones.
    const QString key32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    const struct {
        const char *what;
        QVariantMap info;
        bool expected;
    } cases[] = {
        {"32 bytes and the endpoint", info(key32, endpoint), true},
        {"31 bytes", info(QString::fromLatin1(QByteArray(31, 'k').toBase64()), endpoint), false},
        {"33 bytes", info(QString::fromLatin1(QByteArray(33, 'k').toBase64()), endpoint), false},
        {"a space inside the key", info(key32.left(8) + u' ' + key32.mid(8), endpoint), false},
        {"no key", info(QVariant(), endpoint), false},
        {"a key that is not text", info(QVariant(QByteArray(32, 'k')), endpoint), false},
        {"a feed one character off", info(key32, endpoint.chopped(1) + u'X'), false},
        {"no feed", info(key32, QVariant()), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MacUpdater::isConfigured(c.info, endpoint), c.expected) << c.what;
}

// A feed on loopback that answers every request with the status and body of the moment.
class FeedServer : public QObject {
public:
    FeedServer()
    {
        // No port is given, so the system picks a free one; url() is useful only after this call.
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Qt sends what is still waiting to be written before it closes the
                    // connection, so the reply is not cut short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return u"http://127.0.0.1:%1/appcast.xml"_s.arg(_server.serverPort()); }

    int status = 200;
    QByteArray body;
    // Counts the answered requests, so a test can show that none was made.
    int requests = 0;

private:
    QTcpServer _server;
};

TEST(UpdatesTest, TheFeedSetsKeepsOrClearsTheMinimum)
{
    FeedServer server;
    // The same address goes into the settings and into the info map below, since the updater
    // counts as configured only when the two are equal.
    UpdateSettings settings{server.url(), ns, u"https://example.test/download"_s};
    MacUpdater updater(settings);
    int alerts = 0;
    int quits = 0;
    // What the alert returns: 1 leads to the quit callback, 0 to the download page.
    int answer = 1;
    QStringList opened;
    updater.setAlert([&]() -> QCoro::Task<int> {
        ++alerts;
        co_return answer;
    });
    updater.setQuit([&] { ++quits; });
    updater.setOpenDownloadPage([&](const QString &page) { opened.append(page); });

    server.body = feed("<item><q:criticalUpdate q:version=\"118\"/></item><item><q:criticalUpdate q:version=\"121\"/></item>");
    QVariantMap info{{u"QuorlUpdatePublicKey"_s, QString::fromLatin1(QByteArray(32, 'k').toBase64())},
                     {u"QuorlUpdateFeedURL"_s, server.url()},
                     {u"CFBundleVersion"_s, u"120"_s}};
    updater.start(info);
    ASSERT_TRUE(updater.started());
    // The check that start begins ends later, on the event loop, so its result has to be waited
    // for. Build 120 is below 121, which gives one alert and one quit.
    ASSERT_TRUE(waitUntil([&] { return quits == 1; })) << "the check at start finds the build too old";
    EXPECT_EQ(updater.minimum(), 121u);
    EXPECT_EQ(alerts, 1);

    // The body is still a valid feed here; the status alone decides that the known minimum stays.
    for (const int status : {304, 500}) {
        server.status = status;
        runTask(updater.checkMinimum());
        EXPECT_EQ(updater.minimum(), 121u) << status << " keeps the last minimum";
    }

    server.status = 200;
    server.body = feed("<item><title>no critical update</title></item>");
    runTask(updater.checkMinimum());
    EXPECT_EQ(updater.minimum(), std::nullopt) << "a feed without critical updates clears it";
    // Still the single alert from the start: none of the checks since then raised another.
    EXPECT_EQ(alerts, 1);

    server.body = "not a feed";
    runTask(updater.checkMinimum());
    EXPECT_EQ(updater.minimum(), std::nullopt);

    // The download page, and the alert is back while the build is still too old.
    server.body = feed("<item><q:criticalUpdate q:version=\"130\"/></item>");
    // From here each alert is answered with the download page. 130 is above the installed 120, so
    // this check raises the second alert, and the third can come only from the alert returning
    // after the page was opened.
    answer = 0;
    runTask(updater.checkMinimum());
    ASSERT_TRUE(waitUntil([&] { return alerts >= 3; }));
    EXPECT_EQ(opened.value(0), u"https://example.test/download"_s);
    EXPECT_EQ(quits, 1);
}

TEST(UpdatesTest, AnUnconfiguredBuildChecksNothing)
{
    FeedServer server;
    MacUpdater updater(UpdateSettings{server.url(), ns, {}});
    // The public key is left out, so the updater does not start, and even a direct check sends no
    // request.
    updater.start(QVariantMap{{u"QuorlUpdateFeedURL"_s, server.url()}});
    EXPECT_FALSE(updater.started());
    runTask(updater.checkMinimum());
    EXPECT_EQ(server.requests, 0);
}

}  // namespace
