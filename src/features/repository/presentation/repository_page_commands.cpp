// The window's commands on a repository page: when each can run, what each does, and the main
// and repository actions menus made of them.

#include "features/repository/presentation/repository_page.h"

#include "app/page/window_commands.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "features/appearance/presentation/appearance_dialog.h"
#include "features/repository/presentation/repository_branch_actions.h"
#include "features/repository/presentation/repository_pull_actions.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"

#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace quorl {

// Decides which window commands a repository page accepts, carries them out and builds two menus
// from them. A triggered command reaches _runCommand, and a request for fresh states reaches
// _updateCommands. _runCommand and both menu builders call _updateCommands first, so they judge by
// the present state of the page and not by the last one shown. Work that has to wait is started as
// a detached task. The commands object must be set here before a menu is built, because the menu
// builders use it without a check.
void RepositoryPage::_connectCommands()
{
    _commands = WindowCommands::of(parentWidget());
    // A page on its own (a test's) has commands of its own.
    if (!_commands)
        _commands = new WindowCommands(this);
    connect(_commands, &WindowCommands::triggered, this, [this](WindowCommand command) { _runCommand(command); });
    connect(_commands, &WindowCommands::updateRequested, this, [this] { _updateCommands(); });
}

// Sets each command's enabled state from the model, the section on screen, the callbacks the page
// was given and whether it is working. Without commands or a bloc the states stay as they were.
void RepositoryPage::_updateCommands()
{
    if (!_commands || !_bloc)
        return;
    using C = WindowCommand;
    WindowCommands &commands = *_commands;
    const WindowUi &ui = _bloc->ui();
    const bool idle = !page().page().working;
    const bool repository = model() != nullptr;
    // The sections of the agents area take no keys of the repository area.
    const bool agents = ui.activity || ui.sessions;
    // History keeps its own selection, so the one that counts depends on the section on screen.
    const std::optional<GitChange> &chosen = ui.history ? ui.historySelected : ui.selected;

    commands.setEnabled(C::open, idle);
    commands.setEnabled(C::refresh, repository && idle && !agents);
    commands.setEnabled(C::filter, !agents);
    // A selection can outlast a change of section, so the pipelines and agents sections are ruled
    // out explicitly.
    commands.setEnabled(C::detach, chosen.has_value() && !ui.pipelines && !agents);
    commands.setEnabled(C::jump, true);
    // Possible only in the changes section, and not in a window whose context holds a change.
    // Whether a commit can go ahead right now is checked again in commit() through canCommit.
    commands.setEnabled(C::commit, repository && !ui.pipelines && !ui.history && !agents && !_bloc->context().change);
    commands.setEnabled(C::close, true);
    // Back and forward need a callback as well as an idle page; an unset std::function converts to
    // false.
    commands.setEnabled(C::back, bool(_actions.back) && idle);
    commands.setEnabled(C::forward, bool(_actions.forward) && idle);
    commands.setEnabled(C::home, true);
    commands.setEnabled(C::clone, true);
    commands.setEnabled(C::restoreWindow, idle);
    commands.setEnabled(C::appearance, true);
    // Disabled in every state, with the reason passed along as text.
    commands.setEnabled(C::agents, false, u"Setting up coding agents is not available yet."_s);
    // These three need a repository but, unlike the group below, stay available while the page is
    // working.
    commands.setEnabled(C::newWindow, repository);
    commands.setEnabled(C::branch, repository);
    commands.setEnabled(C::worktree, repository);
    for (C command : {C::reviews, C::gitActions, C::pullRecovery, C::backups, C::lighter, C::fetch})
        commands.setEnabled(command, repository && idle);
}

// Runs a command in steps: refresh the enabled states, drop a disabled command, handle close,
// apply the limits for covered pages and text editing, then dispatch. A new command needs a case
// in the last switch and a state in _updateCommands.
void RepositoryPage::_runCommand(WindowCommand command)
{
    if (!_bloc)
        return;
    using C = WindowCommand;
    // A key bound to an action that has just been disabled.
    _updateCommands();
    if (!_commands->isEnabled(command))
        return;
    // Close is handled ahead of the checks below, so a dialog above the page or an open jump list
    // doesn't hold it back.
    if (command == C::close) {
        if (_actions.closeWindow)
            _actions.closeWindow();
        return;
    }
    // What a key can reach: nothing while a dialog or the jump list lies above the page, and
    // neither the filter nor the jump while a text is being written.
    switch (command) {
    case C::open:
    case C::refresh:
    case C::filter:
    case C::detach:
    case C::jump:
    case C::commit:
    case C::backups:
    case C::gitActions:
        if (covered() || page().page().jumpOpen)
            return;
        // Only these two are withheld during text editing; commit, for example, still runs while
        // the message is being written.
        if ((command == C::filter || command == C::jump) && editingNavigationText())
            return;
        break;
    // The commands not listed above, such as back, home or fetch, skip the check for dialogs and
    // the jump list.
    default:
        break;
    }
    RepositoryModel *m = model();
    switch (command) {
    case C::open:
        showOpenDialog();
        break;
    case C::refresh:
        if (m)
            m->refresh();
        break;
    case C::filter:
        filterText()->setFocus(Qt::ShortcutFocusReason);
        // With the old filter selected, typing replaces it.
        filterText()->selectAll();
        break;
    case C::detach: {
        const WindowUi &ui = _bloc->ui();
        // A copy of the selection, so it no longer depends on the window's state once the task has
        // started.
        const std::optional<GitChange> chosen = ui.history ? ui.historySelected : ui.selected;
        if (chosen && _actions.openChangeWindow)
            detach(_actions.openChangeWindow(*chosen));
        break;
    }
    case C::jump:
        _note(u"Jumping to a session or worktree is not available yet."_s);
        break;
    case C::commit:
        detach(commit(false));
        break;
    case C::backups:
        showBackupsDialog();
        break;
    case C::gitActions:
        showGitActionsDialog();
        break;
    // Not reached, since close has already returned above; the case keeps the switch complete.
    case C::close:
        break;
    case C::back:
        if (_actions.back)
            _actions.back();
        break;
    case C::forward:
        if (_actions.forward)
            _actions.forward();
        break;
    case C::home:
        if (_actions.goHome)
            detach(_actions.goHome());
        break;
    case C::clone:
        detach(cloneRepository());
        break;
    case C::restoreWindow:
        if (_actions.reopenSavedWindow)
            detach(_actions.reopenSavedWindow());
        break;
    case C::appearance:
        if (_bloc->workspace())
            detach(showAppearanceDialog(this, *_bloc->workspace()));
        break;
    // Not reached while _updateCommands keeps this command disabled.
    case C::agents:
        break;
    case C::newWindow: {
        if (!m || !_actions.openInNewWindow)
            return;
        // The callback and the path are copied into the action, so it reads neither the page nor
        // the model when it runs.
        std::function<QCoro::Task<>(QString)> open = _actions.openInNewWindow;
        const QString path = m->repository().path;
        auto action = [open, path]() -> QCoro::Task<> {
            QCoro::Task<> opened = open(path);
            co_await opened;
        };
        detach(run(action));
        break;
    }
    case C::reviews:
        if (m)
            showReviewPanel();
        break;
    case C::pullRecovery:
        if (m)
            detach(_pullActions->reviewPull());
        break;
    case C::lighter:
        if (m)
            showLighterDialog();
        break;
    case C::branch:
        if (m) {
            RepositoryBranchActions actions(*this);
            detach(actions.branchDialog());
        }
        break;
    case C::worktree:
        if (m) {
            RepositoryBranchActions actions(*this);
            detach(actions.worktreeDialog());
        }
        break;
    // Goes through _fetchOrPush, which also checks that the model itself isn't busy.
    case C::fetch:
        if (m)
            detach(_fetchOrPush(u"fetch"_s));
        break;
    }
}

// Asks for a repository path in a dialog and opens it through the page's run. Cancelling, or
// having no openRepository callback, ends it without opening anything.
void RepositoryPage::showOpenDialog()
{
    QPointer<RepositoryPage> self(this);
    // The page is handed over as a parameter and not captured, because the lambda object is gone
    // when this method returns while the coroutine may still be waiting.
    auto opening = [](QPointer<RepositoryPage> page) -> QCoro::Task<> {
        auto *field = new QLineEdit;
        field->setObjectName(u"open-path"_s);
        field->setMinimumWidth(452);
        auto *content = new LabeledField(u"Local Git repository path"_s, field);
        QPointer<QLineEdit> edit(field);
        QPointer<QWidget> holder(content);
        // The desktop's folder picker; a chosen folder replaces the typed path, and the dialog
        // stays open.
        auto *choose = new QPushButton(u"Choose folder…"_s);
        choose->setObjectName(u"open-choose-folder"_s);
        // Set once when the dialog is built; the click handler tests the callback again before
        // using it.
        choose->setEnabled(bool(page->_actions.pickFolder));
        QObject::connect(choose, &QPushButton::clicked, choose, [page, edit] {
            if (!page || !page->_actions.pickFolder)
                return;
            // The picker callback and the field are parameters as well, so they last through the
            // wait after the click handler has returned.
            auto picking = [](std::function<QCoro::Task<std::optional<QString>>()> pick,
                              QPointer<QLineEdit> target) -> QCoro::Task<> {
                QCoro::Task<std::optional<QString>> asking = pick();
                const std::optional<QString> chosen = co_await asking;
                // A cancelled picker leaves the typed path alone, and a field destroyed in the
                // meantime is skipped.
                if (chosen && target) {
                    target->setText(*chosen);
                    target->setFocus(Qt::OtherFocusReason);
                }
            };
            detach(picking(page->_actions.pickFolder, edit));
        });
        ConfirmOptions options{QString(), content, u"open-repository"_s};
        options.leadingButton = choose;
        QCoro::Task<bool> asking = confirmAction(page, u"Open repository"_s, u"Open"_s, false, options);
        const bool confirmed = co_await asking;
        // The path is read before the content is scheduled for deletion, and both happen before
        // the page is required again, so the clean-up doesn't depend on the page.
        const QString path = edit ? edit->text() : QString();
        if (holder)
            holder->deleteLater();
        RepositoryPage &shown = requireOwner(page);
        if (!confirmed || !shown._actions.openRepository)
            co_return;
        // Taken as a copy, so the action has its own callback and path and needs nothing from the
        // page while opening.
        std::function<QCoro::Task<>(QString)> open = shown._actions.openRepository;
        auto action = [open, path]() -> QCoro::Task<> {
            QCoro::Task<> opened = open(path);
            co_await opened;
        };
        std::function<QCoro::Task<>()> running = action;
        QCoro::Task<> ran = shown.run(running);
        co_await ran;
    };
    detach(opening(self));
}

// Builds the main menu from the shared commands. The states are refreshed first, so the items
// match what _runCommand would accept at this moment.
std::vector<AppMenuEntry<QAction *>> RepositoryPage::_mainMenuEntries()
{
    _updateCommands();
    using C = WindowCommand;
    const WindowCommands &c = *_commands;
    return std::vector<AppMenuEntry<QAction *>>{
        c.menuItem(C::back, u"Back"_s, AppIcon::chevronLeft),
        c.menuItem(C::forward, u"Forward"_s, AppIcon::chevronRight),
        c.menuItem(C::home, u"Home"_s, AppIcon::inbox),
        c.menuItem(C::jump, u"Jump to session or worktree…"_s, AppIcon::search),
        AppMenuDivider{},
        c.menuItem(C::open, u"Open repository…"_s, AppIcon::folderOpen),
        c.menuItem(C::clone, u"Clone repository…"_s, AppIcon::download),
        c.menuItem(C::restoreWindow, u"Reopen saved window"_s, AppIcon::restore),
        AppMenuDivider{},
        c.menuItem(C::appearance, u"Appearance…"_s, AppIcon::palette),
        c.menuItem(C::agents, u"Coding agents (MCP)…"_s, AppIcon::terminal),
    };
}

// Builds the repository actions menu in the same way. Every command in it needs a model, so on a
// page without one the whole menu is disabled; while the page is working, only the separate
// window, branch and worktree entries remain enabled.
std::vector<AppMenuEntry<QAction *>> RepositoryPage::_repositoryMenuEntries()
{
    _updateCommands();
    using C = WindowCommand;
    const WindowCommands &c = *_commands;
    return std::vector<AppMenuEntry<QAction *>>{
        c.menuItem(C::newWindow, u"Open repository in separate window"_s, AppIcon::openInNew),
        c.menuItem(C::reviews, u"Pull / merge requests…"_s, AppIcon::merge),
        c.menuItem(C::gitActions, u"Git actions…"_s, AppIcon::branch),
        c.menuItem(C::refresh, u"Refresh"_s, AppIcon::refresh),
        c.menuItem(C::pullRecovery, u"Pull recovery…"_s, AppIcon::restore),
        c.menuItem(C::backups, u"Backups…"_s, AppIcon::backup),
        c.menuItem(C::lighter, u"Make lighter…"_s, AppIcon::cloud),
        c.menuItem(C::branch, u"Create branch…"_s, AppIcon::branch),
        c.menuItem(C::worktree, u"Create worktree…"_s, AppIcon::folder),
        c.menuItem(C::fetch, u"Fetch"_s, AppIcon::sync),
    };
}

}  // namespace quorl
