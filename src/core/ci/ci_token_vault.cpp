/*
 * Stores, reads and deletes one sealed token file per account. Each operation checks the account
 * id before building a SecureFile from it, then awaits that file's own operation. The checks run
 * inside the coroutines, so their failures reach the caller through the awaited task.
 */
#include "core/ci/ci_token_vault.h"

#include "core/ci/ci_failure.h"
#include "core/platform/text.h"
#include "core/storage/secure_file.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

void requireAccountId(const QString &accountId)
{
    if (!DesktopCiTokenVault::isAccountId(accountId))
        throw CiFailure(u"Invalid CI connection identifier."_s);
}

SecureFile secureFileOf(const DesktopCiTokenVault &vault, const QString &accountId)
{
    return SecureFile(vault.fileOf(accountId), u"ci-token:"_s + accountId);
}

}  // namespace

DesktopCiTokenVault::DesktopCiTokenVault(QString folder) : _folder(std::move(folder)) {}

bool DesktopCiTokenVault::isAccountId(const QString &accountId)
{
    // The id becomes a file name, so it may hold no dot or slash that could lead out of the
    // folder.
    static const QRegularExpression pattern = anchoredPattern(u"[a-zA-Z0-9-]{1,100}"_s);
    return matchesWhole(pattern, accountId);
}

QString DesktopCiTokenVault::fileOf(const QString &accountId) const
{
    return _folder + u'/' + accountId + u".secure"_s;
}

QCoro::Task<std::optional<QString>> DesktopCiTokenVault::read(QString accountId)
{
    requireAccountId(accountId);
    const SecureFile file = secureFileOf(*this, accountId);
    // The await must stay inside the try: returning the inner task unawaited would let its
    // FormatError escape untranslated.
    try {
        co_return co_await file.read();
    } catch (const FormatError &) {
        throw CiFailure(u"Stored CI token could not be decrypted."_s);
    }
}

QCoro::Task<> DesktopCiTokenVault::write(QString accountId, QString value)
{
    // The limit is on encoded bytes, not characters: 4097 two-byte characters make 8194 bytes and
    // are refused.
    if (value.isEmpty() || value.toUtf8().size() > valueLimit)
        throw CiFailure(u"Invalid CI token."_s);
    requireAccountId(accountId);
    const SecureFile file = secureFileOf(*this, accountId);
    co_await file.write(std::move(value));
}

QCoro::Task<> DesktopCiTokenVault::remove(QString accountId)
{
    requireAccountId(accountId);
    const SecureFile file = secureFileOf(*this, accountId);
    co_await file.remove();
}

}  // namespace quorl
