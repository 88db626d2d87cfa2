#pragma once

// Small secrets of this installation kept in the desktop's secret service, reached over the session
// bus. Every call blocks on D-Bus and may wait while the desktop asks the user to unlock the
// keyring: call from a worker thread, never from the main thread. Nothing here logs or shows a
// secret, and no error sentence carries one.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorl {

struct DesktopSecretLookup {
    // False when there is no session bus (DBUS_SESSION_BUS_ADDRESS unset or unreachable) or the bus
    // offers no secret service; nothing was asked then.
    bool serviceFound = false;
    // The secret kept under the name, when the service has one.
    std::optional<QByteArray> secret;
};

// The secret that quorl keeps under name.
DesktopSecretLookup lookUpDesktopSecret(const QString &name);
// Keeps secret under name in the default collection, replacing what that name held; description
// is what the desktop's keyring manager lists. Throws StateError when there is no secret service or
// it refuses.
void storeDesktopSecret(const QString &name, const QString &description, QByteArrayView secret);
// Forgets the secret under name; false when the service kept none or there is no secret service.
bool removeDesktopSecret(const QString &name);

}  // namespace quorl
