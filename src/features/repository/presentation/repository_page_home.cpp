// What the user does on the workspace home of a page: open a folder of a project or of an agent,
// clone a repository, and take a project out of the window's workspace.

#include "features/repository/presentation/repository_page.h"

#include "app/page/app_services.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "core/state/errors.h"
#include "features/navigation/presentation/workspace_manager.h"
#include "features/repository/presentation/workspace_home.h"

#include <QDir>
#include <QStackedWidget>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The workspace manager over the page's workspace; the window moves to a workspace it created.
QCoro::Task<> manageHomeWorkspace(QPointer<RepositoryPage> page)
{
    // Both are tested up front because the lines below read the store and the workspace id
    // straight from the page without testing again.
    if (!page || !page->windowBloc().workspace())
        co_return;
    WorkspaceManagerInputs inputs;
    inputs.store = page->windowBloc().workspace();
    inputs.workspaceId = page->windowBloc().context().workspaceId;
    // Asked from inside the manager's dialog, where the window's command refuses to run.
    inputs.openRepository = [page] {
        if (page)
            page->showOpenDialog();
    };
    inputs.pickSave = workspaceExportPicker();
    inputs.pickOpen = workspaceImportPicker();
    QCoro::Task<std::optional<QString>> showing = showWorkspaceManager(page.data(), std::move(inputs));
    const std::optional<QString> created = co_await showing;
    // The dialog may have been open for long, so everything is tested anew: the page may be gone,
    // and it or the window may have begun other work. If one test fails, the created workspace
    // stays in the store and the window stays where it is.
    if (created && page && !page->page().page().working && !page->windowBloc().working
        && page->actions().switchWorkspace)
        page->actions().switchWorkspace(*created);
}

}  // namespace

void RepositoryPage::_buildWorkspaceHome()
{
    _workspaceHome = new WorkspaceHome(_content);
    _content->setWorkspaceHome(_workspaceHome);
    connect(_workspaceHome, &WorkspaceHome::openRequested, this, [this] { _commands->trigger(WindowCommand::open); });
    connect(_workspaceHome, &WorkspaceHome::cloneRequested, this, [this] { detach(cloneRepository()); });
    connect(_workspaceHome, &WorkspaceHome::connectRequested, this,
            [this] { detach(manageHomeWorkspace(QPointer<RepositoryPage>(this))); });
    connect(_workspaceHome, &WorkspaceHome::openPathRequested, this,
            [this](const QString &path) { detach(openHomePath(path)); });
    connect(_workspaceHome, &WorkspaceHome::unlinkRequested, this,
            [this](const QString &projectId) { detach(unlinkProject(projectId)); });
    connect(_workspaceHome, &WorkspaceHome::agentRequested, this,
            [this](const QString &key, const QString &cwd) { detach(openAgent(key, cwd)); });
    connect(_workspaceHome, &WorkspaceHome::sourcesChanged, this, [this] { requestRender(); });
}

void RepositoryPage::_renderHome()
{
    WorkspaceHomeInputs inputs;
    // Without a window bloc the home is still rendered, with a null workspace and a null id.
    inputs.workspace = _bloc ? _bloc->workspace() : nullptr;
    inputs.workspaceId = _bloc ? _bloc->context().workspaceId : QString();
    inputs.working = page().page().working;
    inputs.index = AppServicesScope::read(this)->agentStatusIndex;
    _workspaceHome->setInputs(std::move(inputs));
}

QCoro::Task<> RepositoryPage::openHomePath(QString path)
{
    if (page().page().working || !_actions.openRepository)
        co_return;
    std::function<QCoro::Task<>(QString)> open = _actions.openRepository;
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. As a
    // local of this coroutine, `action` stays alive until the await below has ended; a temporary
    // would not.
    auto action = [open, path]() -> QCoro::Task<> {
        QCoro::Task<> opened = open(path);
        co_await opened;
    };
    QCoro::Task<> ran = run(action);
    co_await ran;
}

QCoro::Task<> RepositoryPage::unlinkProject(QString projectId)
{
    GitWorkspace *store = _bloc ? _bloc->workspace() : nullptr;
    if (!store || page().page().working)
        co_return;
    const ProjectProfile *known = store->projects().find(projectId);
    if (!known)
        co_return;
    const ProjectProfile project = *known;
    // Linked worktrees of one repository share its common directory, so the match covers them all:
    // with a checkout in /a and its worktree in /b, a fetch running in /b stops the removal asked
    // for in /a.
    for (OpenRepositoryModel *open : store->models()) {
        if (open && open->repository().commonDir == project.commonDir && open->busy()) {
            page().setMessage(u"Wait for the project operation to finish before removing it from this workspace."_s);
            co_return;
        }
    }
    // Taken before the dialog is awaited, since the page or the store can be destroyed while the
    // question is open. The workspace id is copied for the same reason: the removal applies to the
    // workspace the user was asked about, even if the window has moved on.
    QPointer<RepositoryPage> self(this);
    QPointer<GitWorkspace> workspace(store);
    const QString workspaceId = _bloc->context().workspaceId;
    QCoro::Task<bool> asking = confirmProjectUnlink(this, project.name, store->profile(workspaceId).name);
    const bool confirmed = co_await asking;
    // No member may be touched after the await until `self` has been tested.
    if (!confirmed || !self)
        co_return;
    auto action = [workspace, workspaceId, projectId]() -> QCoro::Task<> {
        // A closed store ends the action with an error, so that it does not pass for a finished
        // removal.
        if (!workspace)
            std::rethrow_exception(GitWorkspace::closedError());
        QCoro::Task<> unlinking = workspace->unlinkProject(workspaceId, projectId);
        co_await unlinking;
    };
    QCoro::Task<> ran = self->run(action);
    co_await ran;
}

QCoro::Task<> RepositoryPage::openAgent(QString key, std::optional<QString> folder)
{
    Q_UNUSED(key);
    // Until the sessions view can reveal one session, the agent's folder opens in this window.
    if (!folder)
        co_return;
    // Going through openHomePath keeps its rules: nothing opens while the page is working or when
    // the window gave no open action.
    QCoro::Task<> opening = openHomePath(*folder);
    co_await opening;
}

}  // namespace quorl
