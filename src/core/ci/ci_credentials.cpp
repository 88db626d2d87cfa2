#include "core/ci/ci_credentials.h"

#include "core/ci/ci_failure.h"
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

bool isNumberOne(const Json *value)
{
    return value && value->is_number() && value->get<double>() == 1.0;
}

}  // namespace

CiCredentials::CiCredentials(std::shared_ptr<CiTokenVault> vault, QObject *parent)
    : QObject(parent), _vault(std::move(vault))
{
}

QCoro::Task<std::optional<QString>> CiCredentials::accessToken(QString accountId)
{
    Lookup lookup;
    if (auto it = _lookups.constFind(accountId); it != _lookups.constEnd()) {
        lookup = *it;
    } else {
        Completer<std::optional<QString>> result;
        lookup = result.future();
        _lookups.insert(accountId, lookup);
        _runLookup(QPointer<CiCredentials>(this), _vault, accountId, result);
    }
    co_return co_await lookup;
}

QCoro::Task<> CiCredentials::_runLookup(QPointer<CiCredentials> self, std::shared_ptr<CiTokenVault> vault,
                                        QString accountId, Completer<std::optional<QString>> result)
{
    std::optional<QString> token;
    std::exception_ptr error;
    try {
        token = co_await _lookup(vault, accountId);
    } catch (...) {
        error = std::current_exception();
    }
    // Forgotten before the callers resume, so a caller that asks again starts a fresh lookup.
    if (self)
        self->_lookups.remove(accountId);
    if (error)
        result.completeError(error);
    else
        result.complete(std::move(token));
}

QCoro::Task<std::optional<QString>> CiCredentials::_lookup(std::shared_ptr<CiTokenVault> vault, QString accountId)
{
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
    const std::optional<QString> refresh = optionalText(*parsed, "refresh");
    const std::optional<QString> host = optionalText(*parsed, "host");
    const std::optional<QString> client = optionalText(*parsed, "client");
    const std::optional<qint64> expires = optionalInteger(*parsed, "expires");
    if (access && (!expires || QDateTime::currentMSecsSinceEpoch() < *expires - expiryMarginMs))
        co_return access;
    // Renewing a sign-in needs the device flow, which is not part of this build: an expired
    // sign-in is connected again.
    Q_UNUSED(refresh);
    Q_UNUSED(host);
    Q_UNUSED(client);
    throw CiFailure(u"The sign-in expired. Connect to the provider again."_s, true);
}

QCoro::Task<> CiCredentials::write(QString accountId, QString value)
{
    QPointer<CiCredentials> self(this);
    std::shared_ptr<CiTokenVault> vault = _vault;
    co_await vault->write(accountId, std::move(value));
    if (self)
        self->_bump(accountId);
}

QCoro::Task<> CiCredentials::remove(QString accountId)
{
    QPointer<CiCredentials> self(this);
    std::shared_ptr<CiTokenVault> vault = _vault;
    co_await vault->remove(accountId);
    if (self)
        self->_bump(accountId);
}

void CiCredentials::_bump(const QString &accountId)
{
    _revisions[accountId] = revision(accountId) + 1;
    Q_EMIT changed();
}

void CiCredentials::dispose() { disconnect(this, nullptr, nullptr, nullptr); }

}  // namespace quorl
