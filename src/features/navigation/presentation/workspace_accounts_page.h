#pragma once

// The workspace manager's accounts page: the workspace's default commit author and Git transport,
// and the catalog's account profiles: which of them this workspace uses, creating and editing them
// through the account dialog, and deleting them everywhere. Every change goes through the host's
// gate.

#include "core/git/account_profile.h"
#include "core/settings/workspace_catalog.h"
#include "features/navigation/presentation/workspace_manager_page.h"

#include <QCoroTask>

#include <optional>

class QVBoxLayout;

namespace quorl {

// The description of an account row: its detail, what the profile is for, and its Git transport.
QString accountNote(const AccountProfile &profile);
// The delete confirmation's text for these counts.
QString accountDeletionMessage(const AccountProfile &profile, const AccountUsage &usage);

// What the page shows.
struct WorkspaceAccountsPageShown {
    WorkspaceProfile workspace;
    QList<AccountProfile> accounts;
    bool busy = false;
    bool wide = true;
    bool operator==(const WorkspaceAccountsPageShown &) const = default;
};

// The accounts page of the workspace manager.
class WorkspaceAccountsPage : public ShownManagerPage<WorkspaceAccountsPageShown> {
public:
    WorkspaceAccountsPage(WorkspaceManagerPageHost &host, QWidget *parent);

    int buildCount() const { return _builds; }

    // Opens the account dialog (none: a new profile) and stores what it returns.
    QCoro::Task<> editAccount(std::optional<AccountProfile> profile = std::nullopt);
    // Names how many places use the profile, then deletes it everywhere.
    QCoro::Task<> deleteAccount(AccountProfile profile);

private:
    using Shown = WorkspaceAccountsPageShown;

    Shown readShown() const override;
    void buildShown(const Shown &shown) override;
    QWidget *_accountRow(const AccountProfile &profile, bool linked, bool busy, QWidget *parent);

    int _builds = 0;
};

}  // namespace quorl
