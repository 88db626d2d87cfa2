/*
 * Keeps one QAction for each window command and makes it the common point for shortcuts, buttons,
 * menus and the host's calls. A static table supplies the names, texts and keys, from which the
 * constructor builds the actions; triggering one emits triggered() with its command. Enabled state
 * lives in the action and the reason for a disabled one in _reasons, both set through
 * setEnabled(). Bound buttons follow the action as it changes, while menu items copy its state
 * when they are made.
 */
#include "app/page/window_commands.h"

#include "core/platform/platform_services.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

struct CommandInfo {
    WindowCommand command;
    QString name;
    QString text;
    // Keys in their Control form; each is bound with Control and with Command (Meta).
    QList<QKeyCombination> keys;
    QList<QKeySequence> plainKeys;
    // Whether the host's "command" call may name it.
    bool hosted = false;
};

const std::array<CommandInfo, windowCommandCount> &commandInfos()
{
    using C = WindowCommand;
    // wireName() indexes this table by the enum value, so the entries must stand in the order of
    // the enumerators. An entry out of place would give a command another one's name.
    static const std::array<CommandInfo, windowCommandCount> infos{{
        {C::open, u"open"_s, u"Open repository…"_s, {Qt::NoModifier | Qt::Key_O}, {}, true},
        {C::refresh,
         u"refresh"_s,
         u"Refresh repository"_s,
         {Qt::NoModifier | Qt::Key_R},
         {QKeySequence(Qt::Key_F5)},
         true},
        {C::filter, u"filter"_s, u"Filter files"_s, {Qt::NoModifier | Qt::Key_F}, {}, true},
        {C::detach, u"detach"_s, u"Open selected diff in a window"_s, {}, {}, true},
        {C::jump, u"jump"_s, u"Jump to session or worktree…"_s, {Qt::ShiftModifier | Qt::Key_J}, {}, true},
        {C::commit,
         u"commit"_s,
         u"Commit staged"_s,
         {Qt::NoModifier | Qt::Key_Return, Qt::NoModifier | Qt::Key_Enter},
         {},
         true},
        {C::backups, u"backups"_s, u"Backups…"_s, {}, {}, true},
        {C::gitActions, u"git-actions"_s, u"Git actions…"_s, {}, {}, true},
        {C::close, u"close"_s, u"Close window"_s, {Qt::NoModifier | Qt::Key_W}, {}, true},
        {C::back, u"back"_s, u"Back"_s, {}, {}, false},
        {C::forward, u"forward"_s, u"Forward"_s, {}, {}, false},
        {C::home, u"home"_s, u"Home"_s, {}, {}, false},
        {C::clone, u"clone"_s, u"Clone repository…"_s, {}, {}, false},
        {C::restoreWindow, u"restore-window"_s, u"Reopen saved window"_s, {}, {}, false},
        {C::appearance, u"appearance"_s, u"Appearance…"_s, {}, {}, false},
        {C::agents, u"agents"_s, u"Coding agents (MCP)…"_s, {}, {}, false},
        {C::newWindow, u"window"_s, u"Open repository in separate window"_s, {}, {}, false},
        {C::reviews, u"reviews"_s, u"Pull / merge requests…"_s, {}, {}, false},
        {C::pullRecovery, u"pull-recovery"_s, u"Pull recovery…"_s, {}, {}, false},
        {C::lighter, u"lighter"_s, u"Make lighter…"_s, {}, {}, false},
        {C::branch, u"branch"_s, u"Create branch…"_s, {}, {}, false},
        {C::worktree, u"worktree"_s, u"Create worktree…"_s, {}, {}, false},
        {C::fetch, u"fetch"_s, u"Fetch"_s, {}, {}, false},
    }};
    return infos;
}

}  // namespace

QString wireName(WindowCommand command) { return commandInfos()[std::size_t(command)].name; }

std::optional<WindowCommand> windowCommandNamed(const QString &name)
{
    // Commands that are not hosted are passed over, so "back" gives none although it stands in the
    // table.
    for (const CommandInfo &info : commandInfos()) {
        if (info.hosted && info.name == name)
            return info.command;
    }
    return std::nullopt;
}

WindowCommands::WindowCommands(QWidget *keys) : QObject(keys)
{
    setObjectName(u"window-commands"_s);
    const QStringList &owned = hostOwnedShortcuts();
    for (const CommandInfo &info : commandInfos()) {
        auto *action = new QAction(info.text, this);
        action->setObjectName(u"command-"_s + info.name);
        if (info.hosted)
            action->setData(info.name);
        QList<QKeySequence> shortcuts;
        for (const QKeyCombination &combination : info.keys) {
            // The primary modifier is added to those in the table: Shift+J yields Control+Shift+J
            // and Meta+Shift+J, and commit, with Return and Enter, yields four sequences.
            for (Qt::KeyboardModifier primary : {Qt::ControlModifier, Qt::MetaModifier}) {
                const QKeySequence sequence(
                    QKeyCombination(combination.keyboardModifiers() | primary, combination.key()));
                // A key of the host's menu comes as the host's "command" call instead.
                if (!owned.contains(sequence.toString(QKeySequence::PortableText)))
                    shortcuts.append(sequence);
            }
        }
        // Plain keys are added without the check against the host's shortcuts, so refresh keeps F5
        // even if the host owns both of its other sequences.
        shortcuts.append(info.plainKeys);
        action->setShortcuts(shortcuts);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setAutoRepeat(true);
        // Qt fires an action's shortcut only once the action belongs to a widget; being a child of
        // this object is not enough. Commands without shortcuts need no such link and still work
        // through buttons, menus and trigger().
        if (keys && !shortcuts.isEmpty())
            keys->addAction(action);
        const WindowCommand command = info.command;
        connect(action, &QAction::triggered, this, [this, command] { emit triggered(command); });
        _actions[std::size_t(command)] = action;
    }
}

WindowCommands *WindowCommands::of(const QWidget *widget)
{
    // The search starts at the widget itself and climbs, so the nearest enclosing set of commands
    // wins. Looking only at direct children keeps an outer widget from returning a set that
    // belongs to some other widget nested inside it. A null widget gives null.
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        if (auto *found = at->findChild<WindowCommands *>(u"window-commands"_s, Qt::FindDirectChildrenOnly))
            return found;
    }
    return nullptr;
}

QAction *WindowCommands::actionNamed(const QString &name) const
{
    const std::optional<WindowCommand> command = windowCommandNamed(name);
    return command ? action(*command) : nullptr;
}

bool WindowCommands::trigger(WindowCommand command)
{
    // Listeners connected directly can bring the enabled state up to date here, before it is read
    // below.
    emit updateRequested();
    QAction *shown = action(command);
    if (!shown->isEnabled())
        return false;
    // The result true means that the action was triggered, not that the command's work succeeded.
    shown->trigger();
    return true;
}

void WindowCommands::setEnabled(WindowCommand command, bool enabled, const QString &reason)
{
    QAction *shown = action(command);
    QString &kept = _reasons[std::size_t(command)];
    // A reason passed along with enabled is dropped, so _reasons holds text only for disabled
    // commands.
    const QString why = enabled ? QString() : reason;
    // A command that stays disabled for a new reason passes this test, so its tooltip is still
    // updated.
    if (shown->isEnabled() == enabled && kept == why)
        return;
    // Stored before the action is touched, because its changed signal may run listeners that call
    // menuItem() and read the reason.
    kept = why;
    shown->setToolTip(why);
    shown->setEnabled(enabled);
}

void WindowCommands::bind(QAbstractButton *button, WindowCommand command)
{
    QAction *shown = action(command);
    QPointer<QAbstractButton> target(button);
    // A click goes straight to the action and does not emit updateRequested() as trigger() does.
    // Bind a button only once, since a second call would add another connection and trigger twice
    // per click.
    connect(button, &QAbstractButton::clicked, shown, [shown] { shown->trigger(); });
    auto follow = [target, shown] {
        if (target)
            target->setEnabled(shown->isEnabled());
    };
    connect(shown, &QAction::changed, button, follow);
    // The signal reports later changes only, so the button takes its first state here.
    follow();
}

AppMenuItem<QAction *> WindowCommands::menuItem(WindowCommand command, const QString &label, AppIcon icon) const
{
    QAction *shown = action(command);
    // The tooltip comes from _reasons because QAction::toolTip() falls back to the action's text
    // when none is set.
    return AppMenuItem<QAction *>{.value = shown,
                                  .label = label,
                                  .icon = icon,
                                  .enabled = shown->isEnabled(),
                                  .tooltip = _reasons[std::size_t(command)]};
}

}  // namespace quorl
