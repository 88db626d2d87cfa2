#pragma once

// The one service through which the app reads, writes and deletes CI tokens. It turns a stored
// value into a usable access token, lets concurrent readers of one account share one lookup, and
// counts a revision per account so that bound panels notice a replaced or removed token.

#include "core/ci/ci_model.h"
#include "core/ci/ci_token_vault.h"
#include "core/ci/device_sign_in.h"
#include "core/platform/async.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class CiCredentials : public QObject {
    Q_OBJECT

public:
    // How long before its expiry an OAuth access token stops being handed out.
    static constexpr qint64 expiryMarginMs = 60'000;

    // Renews an OAuth sign-in: (provider, application id, origin, refresh token).
    using Refresh = std::function<QCoro::Task<OAuthTokens>(CiProvider, QString, QString, QString)>;

    // Nothing is read at construction. Without a refresh operation the device flow's own renews.
    explicit CiCredentials(std::shared_ptr<CiTokenVault> vault, QObject *parent = nullptr, Refresh refresh = {});

    CiTokenVault &vault() const { return *_vault; }

    // The account's usable token, or none when nothing is stored for it. A stored value that is
    // not an OAuth record is the token itself; an OAuth record gives its access token while it
    // stays valid for more than a minute, else it is renewed and the new tokens are written back
    // quietly (no revision, no notice) unless the account's token was written or deleted meanwhile.
    // Without what renewing needs: the CiFailure "The sign-in expired. Connect to the provider
    // again." (reconnect). Concurrent calls for one account share one lookup and one renewal.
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
                                    Refresh refresh, QString accountId, Completer<std::optional<QString>> result);
    static QCoro::Task<std::optional<QString>> _lookup(QPointer<CiCredentials> self,
                                                       std::shared_ptr<CiTokenVault> vault, Refresh refresh,
                                                       QString accountId);
    static QCoro::Task<> _writeBack(QPointer<CiCredentials> self, std::shared_ptr<CiTokenVault> vault,
                                    QString accountId, QString value);
    // Waits for a write-back of the account still running, so that a change never lands under it.
    QCoro::Task<> _afterWriteBack(QString accountId);
    bool _unchangedSince(const QString &accountId, qint64 revision) const;
    void _bump(const QString &accountId);

    std::shared_ptr<CiTokenVault> _vault;
    Refresh _refresh;
    QHash<QString, Lookup> _lookups;
    QHash<QString, qint64> _revisions;
    // Writes and deletes started and not yet finished, per account.
    QHash<QString, int> _changing;
    QHash<QString, Future<void>> _writeBacks;
};

}  // namespace quorl
