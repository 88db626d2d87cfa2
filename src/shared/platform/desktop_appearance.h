#pragma once

// The desktop's colour scheme and contrast, from the freedesktop settings portal over D-Bus
// (namespace "org.freedesktop.appearance", keys "color-scheme" and "contrast"), followed through
// the portal's change signal. Without a portal, or before it answers: light and standard.

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

class QDBusVariant;

namespace quorl {

class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    // Asks the portal on the session bus.
    explicit DesktopAppearance(QObject *parent = nullptr);
    // Asks the portal on bus (a private bus, say).
    explicit DesktopAppearance(const QDBusConnection &bus, QObject *parent = nullptr);

    bool dark() const { return _dark; }
    bool highContrast() const { return _highContrast; }
    // Whether the portal has answered at least one of the two settings.
    bool answered() const { return _answered; }

    // A setting's value as the portal sends it, a variant or a variant inside one: "color-scheme"
    // 1 is dark (0, no preference, and 2, light, are not); "contrast" 1 is high. Other keys and
    // values that are not numbers change nothing (none).
    static std::optional<bool> settingOf(const QString &key, const QVariant &value);

Q_SIGNALS:
    // dark() or highContrast() changed.
    void changed();

private Q_SLOTS:
    void settingChanged(const QString &space, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &key, bool older);
    void apply(const QString &key, const QVariant &value);

    QDBusConnection _bus;
    bool _dark = false;
    bool _highContrast = false;
    bool _answered = false;
};

}  // namespace quorl
