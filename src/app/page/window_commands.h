#pragma once

// The commands of one app window, one QAction each: its text, its keys and whether it can run
// now (with the reason when it cannot). The page's buttons and menus, the main menu and the
// host's "Repository" menu all trigger these actions; the page keeps their enabled state current
// and runs what is triggered.

#include "shared/kit/app_menu.h"
#include "shared/theme/app_icons.h"

#include <QAction>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class QAbstractButton;
class QWidget;

namespace quorl {

enum class WindowCommand {
    // The keys and the host's menu.
    open,
    refresh,
    filter,
    detach,
    jump,
    commit,
    backups,
    gitActions,
    close,
    // The main menu.
    back,
    forward,
    home,
    clone,
    restoreWindow,
    appearance,
    agents,
    // The repository actions menu.
    newWindow,
    reviews,
    pullRecovery,
    lighter,
    branch,
    worktree,
    fetch,
};

inline constexpr int windowCommandCount = int(WindowCommand::fetch) + 1;

// The command's "action" in the host's "command" call ("open", "git-actions", …).
QString wireName(WindowCommand command);
// The command a host's "command" call names; none for an unknown name.
std::optional<WindowCommand> windowCommandNamed(const QString &name);

class WindowCommands : public QObject {
    Q_OBJECT

public:
    // The actions' keys work anywhere in keys's window; the keys the host's menu owns are left
    // to it (they come back as its "command" calls).
    explicit WindowCommands(QWidget *keys);

    // The commands of the window that holds widget; null when it has none.
    static WindowCommands *of(const QWidget *widget);

    QAction *action(WindowCommand command) const { return _actions[std::size_t(command)]; }
    // The action whose data is this host name; null for an unknown name.
    QAction *actionNamed(const QString &name) const;

    // Asks for current enabled states, then triggers the action; false when it is disabled.
    bool trigger(WindowCommand command);
    // Enabled, or disabled with the sentence that says why (empty: no reason shown); the reason is
    // the action's tooltip.
    void setEnabled(WindowCommand command, bool enabled, const QString &reason = QString());
    bool isEnabled(WindowCommand command) const { return action(command)->isEnabled(); }

    // A button that triggers the command and is enabled with it.
    void bind(QAbstractButton *button, WindowCommand command);
    // A menu row that triggers the command, enabled with it and showing its reason.
    AppMenuItem<QAction *> menuItem(WindowCommand command, const QString &label, AppIcon icon) const;

Q_SIGNALS:
    // A command's action was triggered (a key, a menu row, a button or the host's call).
    void triggered(quorl::WindowCommand command);
    // The owner should set every enabled state now: a trigger or a menu is about to read them.
    void updateRequested();

private:
    std::array<QAction *, windowCommandCount> _actions{};
    std::array<QString, windowCommandCount> _reasons;
};

}  // namespace quorl
