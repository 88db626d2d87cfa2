#pragma once

// The records of the catalog that the settings store keeps: workspaces, the projects they list,
// a project's membership in one workspace, and accounts (their record is the Git service's). Plain records, changed in place by the
// catalog operations; each has a JSON form inside the settings file.

#include "core/git/account_profile.h"
#include "core/storage/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quorl {

// A project's membership in one workspace: the worktree folder this workspace uses for it and the
// choices that override the workspace's defaults (none: the default applies).
struct WorkspaceProject {
    QString projectId{};
    QString path{};
    std::optional<QString> identityId{};
    std::optional<QString> ciAccountId{};
    std::optional<QString> transportId{};

    // {"projectId", "path", "identityId", "ciAccountId", "transportId"}
    Json toJson() const;
    // A member of the wrong JSON type throws FormatError naming the expected type.
    static WorkspaceProject fromJson(const Json &object);

    bool operator==(const WorkspaceProject &) const = default;
};

struct WorkspaceProfile {
    static constexpr quint32 defaultColor = 0xFF7292F5;

    QString id{};
    QString name{};
    quint32 color = defaultColor;  // ARGB
    QList<WorkspaceProject> projects{};
    QStringList accountIds{};
    std::optional<QString> identityId{};
    std::optional<QString> transportId{};

    // The first membership of the project, or none.
    const WorkspaceProject *membershipOf(const QString &projectId) const;
    WorkspaceProject *membershipOf(const QString &projectId);
    bool lists(const QString &projectId) const { return membershipOf(projectId) != nullptr; }

    // {"id", "name", "color", "projects", "accountIds", "identityId", "transportId"}
    Json toJson() const;
    static WorkspaceProfile fromJson(const Json &object);

    bool operator==(const WorkspaceProfile &) const = default;
};

// A repository known to the app, shared by all workspaces.
struct ProjectProfile {
    QString id{};
    QString name{};
    QString path{};       // the worktree folder the project was added with
    QString commonDir{};  // the repository's common Git folder; empty when not known

    // {"id", "name", "path", "commonDir"}
    Json toJson() const;
    static ProjectProfile fromJson(const Json &object);

    bool operator==(const ProjectProfile &) const = default;
};

// A saved link to an agent chat, kept for the sessions panel.
struct ChatLink {
    QString cwd;
    QString title;
    QString url;
    QString workspaceId;

    // {"cwd", "title", "url", "workspaceId"}
    Json toJson() const;

    bool operator==(const ChatLink &) const = default;
};

// How many places use an account, over all workspaces.
struct AccountUsage {
    int workspaces = 0;   // workspaces that link it
    int defaults = 0;     // workspace defaults naming it (identity and transport counted apart)
    int memberships = 0;  // memberships naming it in any of their three choices

    bool operator==(const AccountUsage &) const = default;
};

}  // namespace quorl
