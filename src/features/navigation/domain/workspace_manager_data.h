#pragma once

// The values of the workspace settings screens: the manager's page and state record, the name
// dialog's record and colour palette, and the words both use for a count of projects.

#include <QCoroTask>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace quorl {

// The manager's pages, in the order of its page switch.
enum class WorkspaceSettingsPage { projects, accounts, workspace };

// The state of the workspace manager (its holder is WorkspaceManagerBloc).
struct WorkspaceManagerData {
    using Action = std::function<QCoro::Task<>()>;

    // The sentence of the last failed action.
    std::optional<QString> error;
    WorkspaceSettingsPage page = WorkspaceSettingsPage::projects;
    // The result of the last successful import or export.
    std::optional<QString> notice;
    // An action is running.
    bool busy = false;
    // The action that failed last, to run again; compared by identity.
    std::shared_ptr<const Action> retryAction;

    WorkspaceManagerData withError(std::optional<QString> value) const;
    WorkspaceManagerData withPage(WorkspaceSettingsPage value) const;
    WorkspaceManagerData withNotice(std::optional<QString> value) const;
    WorkspaceManagerData withBusy(bool value) const;
    WorkspaceManagerData withRetryAction(std::shared_ptr<const Action> value) const;

    bool operator==(const WorkspaceManagerData &) const = default;
};

// The state of the workspace name dialog (its holder is WorkspaceNameDialogBloc).
struct WorkspaceNameDialogData {
    quint32 color = 0;
    QString name;

    WorkspaceNameDialogData withColor(quint32 value) const;
    WorkspaceNameDialogData withName(QString value) const;

    bool operator==(const WorkspaceNameDialogData &) const = default;
};

// What the name dialog answers: the trimmed name and the chosen colour.
struct WorkspaceNameChoice {
    QString name;
    quint32 color = 0;

    bool operator==(const WorkspaceNameChoice &) const = default;
};

// The colours a workspace can be given, in the order the dialog shows them; a new workspace gets
// the first.
inline constexpr std::array<quint32, 5> workspaceColors{0xFF7292F5, 0xFFD9A45C, 0xFF66BFA3, 0xFFCB86BC, 0xFF8C9BAA};
inline constexpr quint32 newWorkspaceColor = workspaceColors[0];

// "0 projects", "1 project", "2 projects".
QString projectCountText(qsizetype count);

// "Exported 3 workspaces to /path. Tokens are not included." (the word stays plural).
QString exportNotice(qsizetype workspaces, const QString &path);

}  // namespace quorl
