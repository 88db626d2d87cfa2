/*
 * Checks how the desktop's colour scheme and contrast settings reach the app, using a private
 * D-Bus daemon and a settings portal played by the test itself. The fake portal sits on one
 * connection and the reader on another, so values really travel over the bus, first as replies to
 * reads and then as change signals. Both arrive through the event loop, so tests wait for a state
 * instead of checking at once. The last test follows a change through to the theme of open and
 * newly opened windows.
 */
#include "shared/platform/desktop_appearance.h"
#include "shared/theme/app_theme_builder.h"
#include "features/repository/presentation/repository_app.h"
#include "support/run_task.h"
#include "windows_fixture.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// A bus of the test's own, from dbus-daemon, gone with the fixture.
struct PrivateBus {
    PrivateBus()
    {
        // --print-address makes the daemon write its address to standard output, the only way this
        // fixture learns it. --nofork keeps the daemon the direct child of QProcess, so kill() in
        // the destructor reaches it.
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address"_s});
        // On a failed or slow start the address stays empty; tests assert on that before relying
        // on the bus.
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process. Without this, the next fixture
        // asking for "portal" or "reader" would be handed the old connection to a daemon that is
        // gone.
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    QDBusConnection connect(const QString &name)
    {
        names << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QProcess daemon;
    QString address;
    QStringList names;
};

// The settings portal as a desktop offers it: "ReadOne" (or only "Read"), and the change signal.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    QHash<QString, QVariant> values;
    bool older = false;
    int reads = 0;

public Q_SLOTS:
    // Qt fills in the trailing message parameter with the incoming call; callers on the bus pass
    // only the two strings.
    QDBusVariant ReadOne(const QString &space, const QString &key, const QDBusMessage &message)
    {
        ++reads;
        if (older) {
            // A delayed reply stops Qt from sending the return value, so the error is the only
            // answer the caller gets and the empty variant below is dropped.
            message.setDelayedReply(true);
            _bus->send(message.createErrorReply(QDBusError::UnknownMethod, u"No such method"_s));
            return {};
        }
        return QDBusVariant(valueOf(space, key));
    }
    QDBusVariant Read(const QString &space, const QString &key)
    {
        ++reads;
        // The older method wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(valueOf(space, key))));
    }

Q_SIGNALS:
    void SettingChanged(const QString &space, const QString &key, const QDBusVariant &value);

public:
    void change(const QString &key, uint value)
    {
        // Stored before the signal goes out, so a read that comes late gives the same value as the
        // signal.
        values[key] = value;
        Q_EMIT SettingChanged(u"org.freedesktop.appearance"_s, key, QDBusVariant(value));
    }
    // Not owned. The fixture points it at its own connection before the object is registered,
    // since ReadOne needs it to send the error.
    QDBusConnection *_bus = nullptr;

private:
    QVariant valueOf(const QString &space, const QString &key) const
    {
        // A key without a value, or another namespace, answers an unsigned 0, which keeps the type
        // on the bus the same as for real values.
        return space == u"org.freedesktop.appearance" ? values.value(key, 0u) : QVariant(0u);
    }
};

// The portal on one connection of the private bus, the reader on another.
struct PortalFixture {
    PortalFixture()
    {
        if (bus.address.isEmpty())
            return;
        portalBus = bus.connect(u"portal"_s);
        portal._bus = &portalBus;
        // The object is registered before the service name is taken, so whoever sees the name
        // finds the object already there.
        portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        portalBus.registerService(u"org.freedesktop.portal.Desktop"_s);
    }
    QDBusConnection reader() { return bus.connect(u"reader"_s); }

    // Declared first and so destroyed last: the portal and its connection go while the daemon
    // still runs.
    PrivateBus bus;
    QDBusConnection portalBus{u"none"_s};
    FakePortal portal;
};

TEST(DesktopAppearance, SettingValuesAsThePortalSendsThem)
{
    struct Case {
        const char *name;
        QString key;
        QVariant value;
        std::optional<bool> expected;
    };
    const QVariant wrapped = QVariant::fromValue(QDBusVariant(QVariant(1u)));
    // An empty result differs from false: false is a known setting that is off, while an unknown
    // key or a text value gives no setting at all. For color-scheme, 1 gives true and both 0 and 2
    // give false.
    const Case cases[] = {
        {"no preference", u"color-scheme"_s, 0u, false},
        {"prefer dark", u"color-scheme"_s, 1u, true},
        {"prefer light", u"color-scheme"_s, 2u, false},
        {"dark inside a variant", u"color-scheme"_s, wrapped, true},
        {"high contrast", u"contrast"_s, 1u, true},
        {"no contrast preference", u"contrast"_s, 0u, false},
        {"another key", u"accent-color"_s, 1u, std::nullopt},
        {"not a number", u"color-scheme"_s, u"dark"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopAppearance::settingOf(c.key, c.value), c.expected);
    }
}

TEST(DesktopAppearance, WithoutAPortalLightAndStandard)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon runs";
    DesktopAppearance appearance(bus.connect(u"alone"_s));
    nothingMoreWithin(std::chrono::milliseconds(200));
    EXPECT_FALSE(appearance.answered());
    EXPECT_FALSE(appearance.dark());
    EXPECT_FALSE(appearance.highContrast());
    // No connection was ever made under this name, so the handle is a disconnected one; the reader
    // must cope with it and stay light.
    DesktopAppearance disconnected(QDBusConnection(u"never connected"_s));
    EXPECT_FALSE(disconnected.dark());
}

TEST(DesktopAppearance, ReadsThePortalAndFollowsItsChanges)
{
    // In the second round ReadOne fails with UnknownMethod, so the starting values can only come
    // from Read, with its extra variant to unwrap.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "a portal with only Read" : "a portal with ReadOne");
        PortalFixture f;
        ASSERT_FALSE(f.bus.address.isEmpty()) << "dbus-daemon runs";
        f.portal.older = older;
        f.portal.values = {{u"color-scheme"_s, 1u}, {u"contrast"_s, 0u}};
        DesktopAppearance appearance(f.reader());
        ASSERT_TRUE(waitUntil([&] { return appearance.answered() && appearance.dark(); }));
        EXPECT_FALSE(appearance.highContrast());
        int changes = 0;
        // Connected after the first values are in, so the count covers just the two changes below:
        // contrast 0 to 1, then color-scheme 1 to 2.
        QObject::connect(&appearance, &DesktopAppearance::changed, [&] { ++changes; });
        f.portal.change(u"contrast"_s, 1);
        ASSERT_TRUE(waitUntil([&] { return appearance.highContrast(); }));
        f.portal.change(u"color-scheme"_s, 2);
        ASSERT_TRUE(waitUntil([&] { return !appearance.dark(); }));
        EXPECT_EQ(changes, 2);
    }
}

TEST(DesktopAppearance, SystemWindowsFollowTheDesktop)
{
    PortalFixture f;
    ASSERT_FALSE(f.bus.address.isEmpty()) << "dbus-daemon runs";
    DesktopFixture desktop;
    runTask(desktop.workspace->setTheme(ThemePreference::system));
    runTask(desktop.coordinator.open(WindowContext::home(desktop.home())));
    DesktopWindow *window = desktop.windows.windows().first();
    EXPECT_FALSE(appThemeOf(window)->isDark()) << "light before the portal says otherwise";
    DesktopAppearance appearance(f.reader());
    desktop.windows.setDesktopAppearance(&appearance);
    // There is no wait for the first answer here: the value is both stored and signalled, so the
    // reader learns of it either way.
    f.portal.change(u"color-scheme"_s, 1);
    ASSERT_TRUE(waitUntil([&] { return appThemeOf(window)->isDark(); }));
    // A window opened later starts dark too.
    runTask(desktop.coordinator.open(WindowContext::home(desktop.home()), true));
    ASSERT_EQ(desktop.windows.windows().size(), 2);
    EXPECT_TRUE(appThemeOf(desktop.windows.windows().last())->isDark());
    f.portal.change(u"color-scheme"_s, 0);
    ASSERT_TRUE(waitUntil([&] { return !appThemeOf(window)->isDark(); }));
    // The reader is declared after the windows and destroyed before them, so they must let go of
    // the pointer first.
    desktop.windows.setDesktopAppearance(nullptr);
}

}  // namespace

#include "desktop_appearance_test.moc"
