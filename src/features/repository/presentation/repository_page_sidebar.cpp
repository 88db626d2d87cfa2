// The repository page's part of the workspace sidebar: the actions of the branch list it hosts, and
// its value at every build from the window's state, bound to the window's actions.

#include "features/repository/presentation/repository_page.h"

#include "app/page/app_services.h"
#include "core/git/repository_model.h"
#include "core/platform/desktop_open.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/workflows/worktree_health_index.h"
#include "features/repository/presentation/repository_branch_actions.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Runs a catalog edit of the page; its failure becomes the page's message.
QCoro::Task<> editCatalog(QPointer<RepositoryPage> page, std::function<QCoro::Task<>()> edit)
{
    // The edit is a by-value parameter, so it lives in this coroutine's frame and its captures
    // last while the edit is suspended. Both the call and the await sit inside the try, which
    // catches a failure raised at either point.
    try {
        QCoro::Task<> editing = edit();
        co_await editing;
    } catch (...) {
        // The sentence is made inside the handler, where current_exception still holds the
        // failure. If the page has gone by then, the message is dropped.
        const QString sentence = describeError(std::current_exception());
        if (page)
            page->page().setMessage(sentence);
    }
}

}  // namespace

PageSidebar *RepositoryPage::_buildSidebar(QWidget *body)
{
    QPointer<RepositoryPage> self(this);
    BranchListActions branchActions;
    branchActions.inspect = [self](const QString &ref) {
        if (self)
            detach(self->selectHistoryRef(ref));
    };
    // Looks up the sidebar's own open action at the moment of the click, so a worktree chosen in
    // the branch list takes the same route as a path chosen in the sidebar. `_sidebar` is tested
    // then too, because this callback is made before the sidebar exists.
    branchActions.openWorktree = [self](const QString &path) {
        if (self && self->_sidebar && self->_sidebar->workspaceSidebar()->inputs().actions.open)
            self->_sidebar->workspaceSidebar()->inputs().actions.open(path);
    };
    using BranchStep = QCoro::Task<> (RepositoryBranchActions::*)(GitBranch);
    // Turns a member pointer into a list callback, so the test for a living page is written once.
    // The steps take their branch by value, so they keep a copy after the list's reference has
    // ended.
    const auto branchStep = [self](BranchStep step) {
        return [self, step](const GitBranch &branch) {
            if (self) {
                RepositoryBranchActions actions(*self);
                detach((actions.*step)(branch));
            }
        };
    };
    branchActions.switchBranch = branchStep(&RepositoryBranchActions::switchBranch);
    branchActions.rename = branchStep(&RepositoryBranchActions::renameBranch);
    branchActions.changeUpstream = branchStep(&RepositoryBranchActions::changeUpstream);
    branchActions.deleteBranch = branchStep(&RepositoryBranchActions::deleteBranch);
    branchActions.compare = branchStep(&RepositoryBranchActions::compareBranch);
    branchActions.track = branchStep(&RepositoryBranchActions::trackRemoteBranch);
    return new PageSidebar(std::move(branchActions), this, body);
}

// Makes a fresh value at every call and changes no state of the page. It reads `_bloc` directly,
// so the caller must have one. The callbacks hold guarded pointers because the sidebar may keep
// them beyond this call.
PageSidebarValue RepositoryPage::_sidebarValue(const WorkbenchLayout &layout)
{
    PageSidebarValue value;
    value.column = layout.sidebarColumnShown;
    // The width of the shared sidebar state wins; the window's own size counts when there is no
    // such state.
    value.width = _actions.sidebar ? _actions.sidebar->value().width : _bloc->sizes.sidebarWidth;
    QPointer<RepositoryPage> self(this);
    GitWorkspace *workspace = _bloc->workspace();
    const WindowContext &context = _bloc->context();
    RepositoryModel *m = model();
    const std::optional<GitSnapshot> *read = snapshot();
    const bool hasSnapshot = read && read->has_value();
    // Work of the window, the page or the model is enough to make the sidebar busy.
    const bool busy = _bloc->working || page().page().working || (m && m->busy());

    WorkspaceSidebarInputs &inputs = value.inputs;
    inputs.workspace = workspace;
    inputs.workspaceId = context.workspaceId;
    inputs.state = _actions.sidebar;
    inputs.currentPath = context.path;
    inputs.busy = busy;
    inputs.health = AppServicesScope::read(this)->worktreeHealth;
    inputs.agentStatus = AppServicesScope::read(this)->agentStatusIndex;
    // The snapshot is handed over as a pointer into the optional that `read` points to, not as a
    // copy, so the value must not be used after that snapshot is replaced.
    if (hasSnapshot) {
        value.snapshot = &**read;
        value.inspectedRef = _bloc->historyRef();
    }

    WorkspaceSidebarActions &actions = inputs.actions;
    actions.open = [self](const QString &path) {
        if (self)
            self->openSidebarPath(path);
    };
    actions.openInNewWindow = [self](const QString &path) {
        if (!self || !self->_actions.openInNewWindow)
            return;
        std::function<QCoro::Task<>(QString)> open = self->_actions.openInNewWindow;
        auto action = [open, path]() -> QCoro::Task<> {
            QCoro::Task<> opened = open(path);
            co_await opened;
        };
        detach(self->run(action));
    };
    // Needs no page test here: the folder can be shown without the page, and editCatalog tests it
    // before it sets a message.
    actions.reveal = [self](const QString &path) {
        detach(editCatalog(self, [path]() -> QCoro::Task<> {
            QCoro::Task<> revealing = revealRepositoryFolder(path);
            co_await revealing;
        }));
    };
    const QPointer<GitWorkspace> store(workspace);
    const QString workspaceId = context.workspaceId;
    actions.unlink = [self](const QString &projectId) {
        if (self)
            detach(self->unlinkProject(projectId));
    };
    actions.relocate = [self](const QString &projectId) {
        if (self)
            detach(self->relocateProject(projectId));
    };
    // The store is resolved inside the task, so a failure to get it lands in editCatalog's handler
    // along with a failed move.
    actions.move = [self, store, workspaceId](const QString &projectId, int delta) {
        detach(editCatalog(self, [store, workspaceId, projectId, delta]() -> QCoro::Task<> {
            GitWorkspace &s = requireOwner(store);
            QCoro::Task<> moving = s.moveProject(workspaceId, projectId, delta);
            co_await moving;
        }));
    };
    // Without a model and a read snapshot both actions stay unset, so a receiver has to test them
    // before calling.
    if (hasSnapshot && m) {
        actions.removeWorktree = [self](const QString &path) {
            if (self)
                self->removeWorktree(path);
        };
        actions.prune = [self] {
            if (self)
                self->showPruneDialog();
        };
    }
    actions.openRepository = [self] {
        if (self)
            self->commands().trigger(WindowCommand::open);
    };
    actions.clone = [self] {
        if (self)
            detach(self->cloneRepository());
    };
    actions.showAgentsIn = [self](const QString &) {
        if (self)
            self->selectArea(WorkbenchArea::agents);
    };
    // The plain string becomes a filled optional, so openAgent does not take its early exit for a
    // missing folder.
    actions.openAgent = [self](const QString &key, const QString &folder) {
        if (self)
            detach(self->openAgent(key, folder));
    };

    // The workspace switcher: no switching while the page runs an operation.
    WorkspaceBarInputs &bar = value.bar;
    bar.store = workspace;
    bar.workspaceId = context.workspaceId;
    // Narrower than `busy` above: a model that is busy on its own still leaves the switch
    // available. Otherwise switchTo stays empty.
    if (!_bloc->working && !page().page().working)
        bar.switchTo = _actions.switchWorkspace;
    bar.openRepository = [self] {
        if (self)
            self->commands().trigger(WindowCommand::open);
    };
    return value;
}

}  // namespace quorl
