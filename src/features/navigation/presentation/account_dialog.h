#pragma once

// _AccountDialog: creates or edits one account profile of the catalog, a Git identity (who commits
// and how commits are signed) or a GitHub, GitLab, Codex or Claude account reference, where a
// GitHub or GitLab profile may carry a Git transport (an SSH key file or the saved CI token). It
// only checks and assembles the profile: the accounts page stores it. It never asks for a secret.

#include "core/git/account_profile.h"
#include "core/state/feature_bloc.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace quorl {

class GitWorkspace;

struct AccountDialogData {
    AccountProvider provider = AccountProvider::git;
    std::optional<QString> error{};
    bool httpsToken = false;
    QString signing{};

    // Each given field replaces the current one; error takes none to clear it.
    AccountDialogData copyWith(std::optional<AccountProvider> provider = std::nullopt,
                               std::optional<std::optional<QString>> error = std::nullopt,
                               std::optional<bool> httpsToken = std::nullopt,
                               std::optional<QString> signing = std::nullopt) const;

    bool operator==(const AccountDialogData &) const = default;
};

class AccountDialogBloc : public FeatureBloc<AccountDialogData> {
public:
    explicit AccountDialogBloc(AccountDialogData initial, QObject *parent = nullptr);

    // Each publishes only a changed value.
    void setProvider(AccountProvider provider);
    void setSigning(const QString &signing);
    void setHttpsToken(bool on);
    void setError(std::optional<QString> error);
};

// The texts of the form's fields as typed.
struct AccountForm {
    QString label;
    QString login;
    QString host;
    QString name;
    QString email;
    QString sshKey;
    QString signingKey;
};

// "ssh", "openpgp" and "x509" need a key.
bool signingNeedsKey(const QString &signing);
// GitHub and GitLab profiles can carry a Git transport.
bool canTransport(AccountProvider provider);

// What Save makes of the form: the profile, or the sentence that keeps the dialog open. newId is
// asked only for a new profile that passed the checks.
struct AccountFormResult {
    std::optional<AccountProfile> profile;
    std::optional<QString> error;
};
AccountFormResult assembleAccount(const AccountForm &form, const AccountDialogData &data,
                                  const std::optional<AccountProfile> &edited, const std::function<QString()> &newId);

// Opens the dialog window-modal over parent and completes with the assembled profile, or none when
// cancelled. profile: the one to edit; none for a new one.
QCoro::Task<std::optional<AccountProfile>> showAccountDialog(QWidget *parent, QPointer<GitWorkspace> store,
                                                             std::optional<AccountProfile> profile);

}  // namespace quorl
