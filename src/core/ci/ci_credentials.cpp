/*
 * Resolves an account's stored sign-in to a token, renewing OAuth records near expiry, and orders
 * those renewals against explicit writes and deletes. A read goes through a per-account future to
 * a static coroutine that holds the vault itself and reaches the object only through a guarded
 * pointer, so it can finish after the object is gone. Renewals and explicit changes meet in three
 * per-account tables: revisions, changes in progress and write-backs in progress. An explicit
 * change announces itself first, then waits for a running write-back, then touches the vault, and
 * raises the revision last.
 */
#include "core/ci/ci_credentials.h"

#include "core/ci/ci_failure.h"
#include "core/platform/scope_exit.h"
#include "core/storage/json.h"

#include <QDateTime>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// A text, or none for an absent or null member; any other type fails.
std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw FormatError(u"The stored sign-in has a malformed \""_s + QString::fromLatin1(key) + u"\"."_s);
    return fromStd(value->get_ref<const std::string &>());
}

// Checks for absent or null before converting, because an empty result from the conversion must
// mean a malformed number and fail, not pass as "no expiry".
std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    const std::optional<qint64> number = jsonInt(object, key);
    if (!number)
        throw FormatError(u"The stored sign-in has a malformed \""_s + QString::fromLatin1(key) + u"\"."_s);
    return number;
}

// Accepts 1 and 1.0 alike, but not true or the text "1".
bool isNumberOne(const Json *value)
{
    return value && value->is_number() && value->get<double>() == 1.0;
}

const QString expiredSentence = u"The sign-in expired. Connect to the provider again."_s;

}  // namespace

CiCredentials::CiCredentials(std::shared_ptr<CiTokenVault> vault, QObject *parent, Refresh refresh)
    : QObject(parent), _vault(std::move(vault)), _refresh(std::move(refresh))
{
    if (!_refresh) {
        _refresh = [](CiProvider provider, QString client, QString host, QString token) {
            return OAuthDeviceFlow::refresh(provider, std::move(client), std::move(host), std::move(token));
        };
    }
}

QCoro::Task<std::optional<QString>> CiCredentials::accessToken(QString accountId)
{
    Lookup lookup;
    if (auto it = _lookups.constFind(accountId); it != _lookups.constEnd()) {
        lookup = *it;
    } else {
        Completer<std::optional<QString>> result;
        lookup = result.future();
        // Entered before the lookup starts: the coroutine runs at once up to its first suspension
        // and removes this entry when done. Inserted afterwards, an already finished lookup would
        // stay and answer later calls with an old token.
        _lookups.insert(accountId, lookup);
        _runLookup(QPointer<CiCredentials>(this), _vault, _refresh, accountId, result);
    }
    co_return co_await lookup;
}

QCoro::Task<> CiCredentials::_runLookup(QPointer<CiCredentials> self, std::shared_ptr<CiTokenVault> vault,
                                        Refresh refresh, QString accountId, Completer<std::optional<QString>> result)
{
    std::optional<QString> token;
    std::exception_ptr error;
    try {
        token = co_await _lookup(self, vault, refresh, accountId);
    } catch (...) {
        error = std::current_exception();
    }
    // Forgotten before the callers resume, so a caller that asks again starts a fresh lookup.
    if (self)
        self->_lookups.remove(accountId);
    // Success and failure both settle the shared future, so every caller waiting on it gets the
    // same outcome.
    if (error)
        result.completeError(error);
    else
        result.complete(std::move(token));
}

QCoro::Task<std::optional<QString>> CiCredentials::_lookup(QPointer<CiCredentials> self,
                                                           std::shared_ptr<CiTokenVault> vault, Refresh refresh,
                                                           QString accountId)
{
    // What the account held when this lookup read it; a later write or delete wins over a renewal.
    const qint64 readRevision = self ? self->revision(accountId) : 0;
    const std::optional<QString> stored = co_await vault->read(accountId);
    if (!stored)
        co_return std::nullopt;
    if (!stored->startsWith(u'{'))
        co_return stored;
    const std::optional<Json> parsed = tryParseJson(stored->toUtf8());
    // A token may begin with a brace.
    if (!parsed || !parsed->is_object() || !isNumberOne(jsonMember(*parsed, "oauth")))
        co_return stored;
    const std::optional<QString> access = optionalText(*parsed, "access");
    const std::optional<QString> refreshToken = optionalText(*parsed, "refresh");
    const std::optional<QString> host = optionalText(*parsed, "host");
    const std::optional<QString> client = optionalText(*parsed, "client");
    const std::optional<qint64> expires = optionalInteger(*parsed, "expires");
    // Records written before the provider was kept renew where GitLab does.
    const std::optional<QString> providerName = optionalText(*parsed, "provider");
    // With expires at 1,000,000 the token is handed out while the clock is below 940,000; from
    // 940,000 on it is renewed. A record without an expiry gives its access token without renewal.
    if (access && (!expires || QDateTime::currentMSecsSinceEpoch() < *expires - expiryMarginMs))
        co_return access;
    // Only a missing name falls back to GitLab; a name that gives no provider ends in the expired
    // failure below.
    const std::optional<CiProvider> provider =
        providerName ? ciProviderFromName(*providerName) : std::optional(CiProvider::gitlab);
    if (!refreshToken || refreshToken->isEmpty() || !host || !client || !provider)
        throw CiFailure(expiredSentence, true);
    const OAuthTokens renewed = co_await refresh(*provider, *client, *host, *refreshToken);
    if (self && self->_unchangedSince(accountId, readRevision)) {
        const QString value = renewed.vaultValue(*provider, *client, *host);
        co_await _writeBack(self, vault, accountId, value);
    }
    // The caller gets the renewed token even when a concurrent change kept it from being stored.
    co_return renewed.accessToken;
}

// Both checks are needed: the revision shows a change that has finished, the table one still under
// way, whose revision has not risen yet.
bool CiCredentials::_unchangedSince(const QString &accountId, qint64 readRevision) const
{
    return revision(accountId) == readRevision && !_changing.contains(accountId);
}

QCoro::Task<> CiCredentials::_writeBack(QPointer<CiCredentials> self, std::shared_ptr<CiTokenVault> vault,
                                        QString accountId, QString value)
{
    Completer<void> done;
    // Registered before the vault write begins, so a change arriving during it finds something to
    // wait for.
    self->_writeBacks.insert(accountId, done.future());
    // Runs on failure too, so a waiting write or delete is always released; it sees completion,
    // not the error.
    const ScopeExit finish([self, accountId, done]() mutable {
        if (self)
            self->_writeBacks.remove(accountId);
        done.complete();
    });
    co_await vault->write(accountId, std::move(value));
}

QCoro::Task<> CiCredentials::_afterWriteBack(QString accountId)
{
    // Without a running write-back this is a default future, which is not valid, and the wait is
    // skipped.
    const Future<void> running = _writeBacks.value(accountId);
    if (running.isValid())
        co_await running;
}

QCoro::Task<> CiCredentials::write(QString accountId, QString value)
{
    QPointer<CiCredentials> self(this);
    std::shared_ptr<CiTokenVault> vault = _vault;
    // Counted before the first suspension, so a renewal that ends while this call waits does not
    // write back. A count rather than a flag lets changes overlap: with two running, the first to
    // leave lowers 2 to 1 and the entry stays until the second.
    ++_changing[accountId];
    const ScopeExit leave([self, accountId] {
        if (self && --self->_changing[accountId] <= 0)
            self->_changing.remove(accountId);
    });
    co_await _afterWriteBack(accountId);
    co_await vault->write(accountId, std::move(value));
    // Reached only if the vault write did not throw. The change is still counted here, so there is
    // no moment at which a renewal could see neither the count nor the new revision.
    if (self)
        self->_bump(accountId);
}

QCoro::Task<> CiCredentials::remove(QString accountId)
{
    QPointer<CiCredentials> self(this);
    std::shared_ptr<CiTokenVault> vault = _vault;
    // Counts as a change just as a write does; otherwise a renewal finishing meanwhile could store
    // the deleted sign-in again.
    ++_changing[accountId];
    const ScopeExit leave([self, accountId] {
        if (self && --self->_changing[accountId] <= 0)
            self->_changing.remove(accountId);
    });
    co_await _afterWriteBack(accountId);
    co_await vault->remove(accountId);
    if (self)
        self->_bump(accountId);
}

void CiCredentials::_bump(const QString &accountId)
{
    // Raised before the signal, so a directly connected listener already reads the new number; the
    // first change takes an account from 0 to 1.
    _revisions[accountId] = revision(accountId) + 1;
    Q_EMIT changed();
}

void CiCredentials::dispose() { disconnect(this, nullptr, nullptr, nullptr); }

}  // namespace quorl
