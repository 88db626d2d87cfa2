#pragma once

// The workspace manager's projects page: the projects of the managed workspace with the commit
// author and Git transport each uses, removing them, and adding projects the catalog knows from
// other workspaces. It also holds the two choice controls and the settings row around one that
// the accounts page uses for the workspace defaults. Every change goes through the host's gate.

#include "core/settings/workspace_catalog.h"
#include "features/navigation/presentation/workspace_manager_page.h"
#include "shared/kit/app_select.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace quorl {

class GitWorkspace;

// The managed workspace as the catalog holds it; one without projects or accounts once it is gone.
WorkspaceProfile managedWorkspace(const WorkspaceManagerPageHost &host);

// The host's action that runs edit on the store, or fails with the store's closed error once the
// store is gone.
WorkspaceManagerPageHost::Action storeAction(QPointer<GitWorkspace> store,
                                             std::function<QCoro::Task<>(GitWorkspace &)> edit);

// The commit-author choice of a membership, or of the workspace default without one: "inherit"
// (the workspace default, projects only), "repository" or a linked Git identity. Disabled while
// the host is busy.
AppSelect<QString> *identitySelect(WorkspaceManagerPageHost &host, const WorkspaceProject *member, QWidget *parent);
// The same for the Git transport: "inherit", "installed" or a linked account with a transport.
AppSelect<QString> *transportSelect(WorkspaceManagerPageHost &host, const WorkspaceProject *member, QWidget *parent);
// A settings row holding a select: at its end, 260 px wide, when wide; else under the description.
QWidget *defaultRow(QWidget *select, const QString &description, const QString &title, bool wide, QWidget *parent);
// A hint in the secondary text colour at 12 pt.
QLabel *mutedText(const QString &text, QWidget *parent);

// What the page shows.
struct WorkspaceProjectsPageShown {
    WorkspaceProfile workspace;
    QList<ProjectProfile> members;
    QList<ProjectProfile> others;
    QList<AccountProfile> accounts;
    bool busy = false;
    bool wide = true;
    bool operator==(const WorkspaceProjectsPageShown &) const = default;
};

// The projects page of the workspace manager.
class WorkspaceProjectsPage : public ShownManagerPage<WorkspaceProjectsPageShown> {
public:
    WorkspaceProjectsPage(WorkspaceManagerPageHost &host, QWidget *parent);

    // How many times the rows were made.
    int buildCount() const { return _builds; }

    // Adds the project to the workspace, or asks and then removes it.
    QCoro::Task<> setProjectMembership(ProjectProfile project, bool link);

private:
    using Shown = WorkspaceProjectsPageShown;

    Shown readShown() const override;
    void buildShown(const Shown &shown) override;
    QWidget *_memberRow(const ProjectProfile &project, const WorkspaceProject &member, bool wide, bool busy,
                        QWidget *parent);
    QWidget *_otherRow(const ProjectProfile &project, bool busy, QWidget *parent);

    int _builds = 0;
};

}  // namespace quorl
