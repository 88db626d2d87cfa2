/*
 * Keeps two flags, dark and high contrast, in step with the settings portal on D-Bus. The
 * constructor subscribes to the change signal and then starts one asynchronous read per setting;
 * replies and signals both end in apply, which decodes the value through settingOf, stores it and
 * emits changed only on a real difference. Until a usable value arrives the flags keep their
 * defaults.
 */
#include "shared/platform/desktop_appearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quorl {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceSpace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString contrastKey = QStringLiteral("contrast");

// Peels one D-Bus variant per turn and stops at the first plain value: a variant inside a variant
// around 1 takes two turns and gives 1. The bound of four ends the loop on deeper nesting, and
// what is left then fails the number test in settingOf.
QVariant unwrap(QVariant value)
{
    // "Read" answers the value inside one more variant than "ReadOne" does.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

DesktopAppearance::DesktopAppearance(QObject *parent) : DesktopAppearance(QDBusConnection::sessionBus(), parent) {}

DesktopAppearance::DesktopAppearance(const QDBusConnection &bus, QObject *parent) : QObject(parent), _bus(bus)
{
    // Without a bus nothing is subscribed or read, so answered() stays false.
    if (!_bus.isConnected())
        return;
    // The change signal's value type must be known before the slot is matched to it, or no change arrives.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the first reads, so that a change made while they are under way is not
    // missed.
    _bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(colorSchemeKey, false);
    read(contrastKey, false);
}

std::optional<bool> DesktopAppearance::settingOf(const QString &key, const QVariant &value)
{
    const QVariant plain = unwrap(value);
    bool number = false;
    const uint level = plain.toUInt(&number);
    if (!number || (key != colorSchemeKey && key != contrastKey))
        return std::nullopt;
    return level == 1;
}

void DesktopAppearance::read(const QString &key, bool older)
{
    // "ReadOne" is the portal's current method; an older portal has only "Read".
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       older ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << appearanceSpace << key;
    // The watcher belongs to this object and so does the connection, so no reply reaches the
    // lambda after destruction.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, older](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *done;
        if (reply.isError()) {
            // The older flag limits this to one retry: an unknown "ReadOne" leads to "Read", while
            // an error from "Read" ends the attempt and leaves the setting as it was.
            if (!older && reply.error().type() == QDBusError::UnknownMethod)
                read(key, true);
            return;
        }
        apply(key, reply.argumentAt(0));
    });
}

void DesktopAppearance::apply(const QString &key, const QVariant &value)
{
    const std::optional<bool> on = settingOf(key, value);
    if (!on)
        return;
    // Set before the comparison: a first answer equal to the default counts as answered although
    // changed is not emitted.
    _answered = true;
    // settingOf has let through only the two known keys, so whatever is not the colour scheme is
    // the contrast.
    bool &setting = key == colorSchemeKey ? _dark : _highContrast;
    if (setting == *on)
        return;
    setting = *on;
    Q_EMIT changed();
}

void DesktopAppearance::settingChanged(const QString &space, const QString &key, const QDBusVariant &value)
{
    if (space == appearanceSpace)
        apply(key, QVariant::fromValue(value));
}

}  // namespace quorl
