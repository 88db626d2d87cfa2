#pragma once

// The one service through which the app reads, writes and deletes CI tokens. It turns a stored
// value into a usable access token, lets concurrent readers of one account share one lookup, and
// counts a revision per account so that bound panels notice a replaced or removed token.

#include "core/ci/ci_token_vault.h"
#include "core/platform/async.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quorl {

class CiCredentials : public QObject {
    Q_OBJECT

public:
    // How long before its expiry an OAuth access token stops being handed out.
    static constexpr qint64 expiryMarginMs = 60'000;

    // Nothing is read at construction.
    explicit CiCredentials(std::shared_ptr<CiTokenVault> vault, QObject *parent = nullptr);

    CiTokenVault &vault() const { return *_vault; }

    // The account's usable token, or none when nothing is stored for it. A stored value that is
    // not an OAuth record is the token itself; an OAuth record gives its access token while it
    // stays valid for more than a minute, else fails with the CiFailure "The sign-in expired.
    // Connect to the provider again." (reconnect). Concurrent calls for one account share one
    // lookup.
    QCoro::Task<std::optional<QString>> accessToken(QString accountId);
    // 0 for an account whose token did not change in this run.
    qint64 revision(const QString &accountId) const { return _revisions.value(accountId, 0); }
    // Stores the value, then raises the account's revision and notifies.
    QCoro::Task<> write(QString accountId, QString value);
    // Deletes the account's token (none stored is fine), then raises the revision and notifies.
    QCoro::Task<> remove(QString accountId);

    // Releases the listeners.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    using Lookup = Future<std::optional<QString>>;

    static QCoro::Task<> _runLookup(QPointer<CiCredentials> self, std::shared_ptr<CiTokenVault> vault,
                                    QString accountId, Completer<std::optional<QString>> result);
    static QCoro::Task<std::optional<QString>> _lookup(std::shared_ptr<CiTokenVault> vault, QString accountId);
    void _bump(const QString &accountId);

    std::shared_ptr<CiTokenVault> _vault;
    QHash<QString, Lookup> _lookups;
    QHash<QString, qint64> _revisions;
};

}  // namespace quorl
