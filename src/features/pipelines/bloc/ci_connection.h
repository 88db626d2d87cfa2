#pragma once

// Saving a connection of a Git remote to a provider account: the token is verified for exactly
// that remote, written to the token vault, and the account profile is saved; when the profile
// cannot be saved the vault gets its previous content back.

#include "core/ci/ci_credentials.h"
#include "core/ci/ci_reader.h"
#include "core/ci/ci_remote.h"
#include "core/git/account_profile.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quorl {

struct CiConnectionInputs {
    CiRemote remote;
    // The account chosen in the panel, if any.
    std::optional<AccountProfile> chosen;
    CiReaderFactory readerFactory;
    CiCredentials *credentials = nullptr;
    std::function<QString()> newAccountId;
    // Saves the profile and links it to the workspace.
    std::function<QCoro::Task<>(AccountProfile)> putAccount;
    // False once the asker is gone: the save then stops after its verification.
    std::function<bool()> stillWanted;
};

// The remote's host as a profile keeps it: without "https://".
QString profileHostOf(const QString &remoteHost);
// The profile's host in the remote's form, or none when it has none that reads.
std::optional<QString> ciHostOf(const AccountProfile &profile);
std::optional<CiProvider> ciProviderOf(const AccountProfile &profile);

// Verifies token for the remote (against the chosen profile's user when it is for the same
// provider and host), stores storedValue (else the token), saves the profile and returns it; none
// when the asker went away during verification. A profile that cannot be saved puts the previous
// vault content back first; when that fails too, both are told in one CiFailure.
QCoro::Task<std::optional<AccountProfile>> saveCiConnection(CiConnectionInputs inputs, QString token,
                                                            std::optional<QString> storedValue);

}  // namespace quorl
