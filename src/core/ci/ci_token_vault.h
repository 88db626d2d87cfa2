#pragma once

// Where CI tokens are kept: one encrypted file per account.

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quorl {

class CiTokenVault {
public:
    virtual ~CiTokenVault() = default;

    // The stored value, or none.
    virtual QCoro::Task<std::optional<QString>> read(QString accountId) = 0;
    virtual QCoro::Task<> write(QString accountId, QString value) = 0;
    // Deletes the account's value; nothing stored is not an error.
    virtual QCoro::Task<> remove(QString accountId) = 0;
};

// One folder ("ci-tokens" beside the settings file) with "<account id>.secure" per account, each
// sealed with the purpose "ci-token:<account id>" so that a file copied under another account's name
// does not open. Nothing is read or created at construction. Failures are CiFailure: "Invalid CI
// connection identifier.", "Invalid CI token.", "Stored CI token could not be decrypted."; other
// file-system errors pass through.
class DesktopCiTokenVault : public CiTokenVault {
public:
    static constexpr qsizetype valueLimit = 8192;  // UTF-8 bytes

    explicit DesktopCiTokenVault(QString folder);

    const QString &folder() const { return _folder; }
    QString fileOf(const QString &accountId) const;

    QCoro::Task<std::optional<QString>> read(QString accountId) override;
    QCoro::Task<> write(QString accountId, QString value) override;
    QCoro::Task<> remove(QString accountId) override;

    static bool isAccountId(const QString &accountId);

private:
    QString _folder;
};

}  // namespace quorl
