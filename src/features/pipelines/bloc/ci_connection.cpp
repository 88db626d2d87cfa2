/*
 * Connects a remote to an account in a fixed order: verify the token, build the profile, write the
 * vault, save the account, and undo the vault write when that save fails. The helpers bring
 * profile and remote hosts into one form, so that a chosen account can be compared with the
 * remote. Failures leave as exceptions; an empty result means that the asker was gone after
 * verification.
 */
#include "features/pipelines/bloc/ci_connection.h"

#include "core/ci/ci_failure.h"
#include "core/platform/scope_exit.h"
#include "core/state/describe_error.h"

using namespace Qt::StringLiterals;

namespace quorl {

QString profileHostOf(const QString &remoteHost)
{
    QString host = remoteHost;
    if (host.startsWith(u"https://"_s))
        host.remove(0, 8);
    return host;
}

std::optional<QString> ciHostOf(const AccountProfile &profile)
{
    try {
        return CiRemote::normalizeHost(profile.transportHost());
    } catch (const CiFailure &) {
        return std::nullopt;
    }
}

std::optional<CiProvider> ciProviderOf(const AccountProfile &profile)
{
    if (profile.provider == AccountProvider::github)
        return CiProvider::github;
    if (profile.provider == AccountProvider::gitlab)
        return CiProvider::gitlab;
    return std::nullopt;
}

namespace {

bool sameAccountPlace(const AccountProfile &profile, const QString &host, CiProvider provider)
{
    // A profile whose host cannot be read yields an empty optional, which equals no host, so it
    // never counts as the same place.
    return ciHostOf(profile) == host && ciProviderOf(profile) == provider;
}

}  // namespace

// The parameters are taken by value because the coroutine uses them after it suspends. The
// credentials object is held by plain pointer and must outlive the task.
QCoro::Task<std::optional<AccountProfile>> saveCiConnection(CiConnectionInputs inputs, QString token,
                                                            std::optional<QString> storedValue)
{
    const CiRemote remote = inputs.remote;
    if (!inputs.readerFactory)
        throw CiFailure(u"This build cannot verify "_s + ciProviderLabel(remote.provider) + u" connections yet."_s);
    std::unique_ptr<CiReader> reader = inputs.readerFactory(remote.provider, remote.host, token);
    CiReader *const verifying = reader.get();
    // Declared after reader and so destroyed before it: close() runs on a live object, also when
    // an exception leaves the function.
    const ScopeExit closeReader([verifying] { verifying->close(); });

    // A user id means something only on its own host, so an account chosen for another place sets
    // no expectation.
    std::optional<QString> expectedUser;
    if (inputs.chosen && sameAccountPlace(*inputs.chosen, remote.host, remote.provider))
        expectedUser = inputs.chosen->verifiedUserId;
    const CiIdentity identity = co_await verifying->verify(remote, expectedUser);
    // Nothing is stored up to here. The question is not asked again, so a save that has begun runs
    // through to its end or its rollback.
    if (inputs.stillWanted && !inputs.stillWanted())
        co_return std::nullopt;
    if (identity.host != remote.host || identity.provider != remote.provider)
        throw CiFailure(u"The verified provider does not match this connection."_s);

    const bool sameAccount = inputs.chosen && sameAccountPlace(*inputs.chosen, identity.host, identity.provider);
    AccountProfile profile;
    if (sameAccount)
        profile = *inputs.chosen;
    // Keeping the id makes this an update of the chosen account; another place gets a new id and
    // leaves the chosen account's entry alone.
    profile.id = sameAccount ? inputs.chosen->id : inputs.newAccountId();
    profile.label = inputs.chosen ? inputs.chosen->label
                                  : ciProviderLabel(identity.provider) + u" @"_s + identity.login;
    profile.provider = identity.provider == CiProvider::github ? AccountProvider::github : AccountProvider::gitlab;
    profile.login = identity.login;
    profile.host = profileHostOf(identity.host);
    profile.verifiedUserId = identity.userId;
    if (!sameAccount) {
        profile.sshKeyPath.clear();
        profile.httpsToken = false;
        profile.authorName.clear();
        profile.authorEmail.clear();
        profile.signing.clear();
        profile.signingKey.clear();
    }

    CiCredentials &credentials = *inputs.credentials;
    // Must be read before the write below, which replaces the value a rollback needs.
    const std::optional<QString> previous = co_await credentials.vault().read(profile.id);
    co_await credentials.write(profile.id, storedValue.value_or(token));

    // C++ allows no co_await inside a catch block, so the exception is kept and the rollback runs
    // after it.
    std::exception_ptr saveError;
    try {
        co_await inputs.putAccount(profile);
    } catch (...) {
        saveError = std::current_exception();
    }
    if (!saveError)
        co_return profile;

    std::exception_ptr rollbackError;
    try {
        // An account that had no token before gets its entry removed.
        if (previous)
            co_await credentials.write(profile.id, *previous);
        else
            co_await credentials.remove(profile.id);
    } catch (...) {
        rollbackError = std::current_exception();
    }
    if (rollbackError) {
        throw CiFailure(describeError(saveError) + u" The token saved for it could not be taken back: "_s
                        + describeError(rollbackError));
    }
    // After a successful rollback the caller sees the original exception with its own type.
    std::rethrow_exception(saveError);
}

}  // namespace quorl
