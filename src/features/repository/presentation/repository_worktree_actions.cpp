// The page's actions on the folders around its repository: remove a linked worktree after its
// recovery backup, prune stale worktree metadata, clone a repository into a new folder and make a
// full clone lighter.

#include "features/repository/presentation/repository_page.h"

#include "core/backups/repository_backups.h"
#include "core/git/git_failure.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/platform/text.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/state/failures.h"
#include "core/workflows/git_workflow.h"
#include "core/workflows/partial_conversion.h"
#include "core/workflows/worktree_health.h"
#include "features/git_workflow/presentation/clone_repository_dialog.h"
#include "features/git_workflow/presentation/make_lighter_dialog.h"
#include "features/git_workflow/presentation/prune_worktrees_dialog.h"
#include "shared/kit/confirm_action.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Marks the window as running an operation (or gives it back the page's own flag), so that
// closing and quitting refuse while a removal, a prune or a conversion runs outside the page's
// runner.
void markWindowBusy(const QPointer<RepositoryPage> &page, const QPointer<WindowBloc> &window, bool busy)
{
    if (!window)
        return;
    // The page's own flag is mixed in so that giving back one operation does not hide another:
    // with busy false while the page's runner still works, the window stays marked as working.
    window->working = busy || (page && page->page().page().working);
    window->markChanged();
}

QString lines(const QStringList &parts) { return parts.join(u'\n'); }

// Works in three phases: read the facts about the worktree, ask the user with those facts, then
// remove it inside the model's operate. Nothing is changed before the confirmation. A failure in
// any phase ends up as one message on the page.
QCoro::Task<> removing(QPointer<RepositoryPage> page, QString path)
{
    RepositoryModel *found = page ? page->model() : nullptr;
    const std::optional<GitSnapshot> *read = page ? page->snapshot() : nullptr;
    const std::optional<RepositoryGit> bound = page ? page->page().git() : std::nullopt;
    // A loaded snapshot is required, since the worktree is looked up in its list rather than taken
    // from the path alone.
    if (!found || !bound || !bound->available() || !read || !read->has_value())
        co_return;
    // Holds a copy rather than a pointer into the snapshot, which could be replaced while the
    // steps below wait.
    std::optional<GitWorktree> listed;
    for (const GitWorktree &worktree : (*read)->worktrees)
        if (worktree.path == path)
            listed = worktree;
    if (!listed) {
        page->page().setMessage(u"This worktree is no longer listed. Refresh and try again."_s);
        co_return;
    }
    const GitWorktree worktree = *listed;
    QPointer<RepositoryModel> model(found);
    const RepositoryGit git = *bound;
    QPointer<WindowBloc> window(&page->windowBloc());
    GitWorkspace *workspace = window->workspace();
    // Stays null without a workspace. That is not reported here but when the removal starts, where
    // the pointer is tested once more.
    QPointer<RepositoryBackups> store(workspace ? workspace->backupStore() : nullptr);
    // Remembers whether the window was marked, so that a cancelled question or a failed read
    // leaves its flag alone.
    bool marked = false;
    // Captures by reference, which holds because this coroutine's frame keeps the locals until the
    // steps have been awaited below. Detaching them instead would leave the references dangling.
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        QCoro::Task<GitRepository> opening = git.open(path);
        const GitRepository opened = co_await opening;
        // Two handles are in play: target reads the state of the worktree's own folder, while git
        // stays bound to the page's repository and later performs the removal.
        const RepositoryGit target = git.on(opened);
        QCoro::Task<WorkflowPlan> preparing = target.prepareWorkflow();
        // Taken before the facts are read and the question is asked, and handed unchanged to the
        // removal, which so receives the state from before the user's decision.
        const WorkflowPlan plan = co_await preparing;
        QCoro::Task<GitSnapshot> reading = target.snapshot();
        const GitSnapshot shot = co_await reading;
        QCoro::Task<QStringList> listing = target.ignoredFiles();
        const QStringList ignored = co_await listing;
        QCoro::Task<int> counting = target.unreferencedHeadCommits();
        const int count = co_await counting;
        std::optional<WorktreeHealth> health;
        try {
            QCoro::Task<WorktreeHealth> judging = git.worktreeHealth(path);
            health = co_await judging;
        } catch (...) {
            // Only the health sentence goes.
        }
        // Reading can take a while. If the page has been closed or hidden meanwhile, no question
        // is put up.
        if (!page || !page->isVisible())
            co_return;
        const bool changed = !shot.changes.isEmpty();
        QStringList message{path};
        // With 3 changes and 2 ignored files the question has the path, a line starting "3 local
        // changes", a line starting "2 ignored files" with the first one as an example, the notice
        // on commits and, if there is one, the health sentence.
        message << (changed ? QString::number(shot.changes.size())
                                  + u" local changes will be backed up, then this working folder will be removed."_s
                            : u"This clean working folder will be removed."_s);
        if (!ignored.isEmpty())
            message << QString::number(ignored.size()) + u" ignored files (for example "_s + ignored.first()
                           + u") are backed up too; large build output may exceed the backup limits. Recovery copies "
                             u"are plain, unencrypted files: .env files and keys among them stay readable in the "
                             u"backup folder until the copy is deleted."_s;
        message << worktreeCommitsNotice(worktree, count);
        if (const std::optional<QString> sentence = worktreeHealthNotice(health))
            message << *sentence;
        ConfirmOptions options;
        options.message = lines(message);
        options.confirmKey = u"confirm-remove-worktree"_s;
        QCoro::Task<bool> asking =
            confirmAction(page, u"Remove worktree "_s + worktree.branch + u"?"_s, u"Remove worktree"_s, true, options);
        const bool confirmed = co_await asking;
        // The question is another wait, so page, visibility and model are tested again before
        // anything is removed.
        if (!confirmed || !page || !page->isVisible() || !model)
            co_return;
        const bool hasIgnored = !ignored.isEmpty();
        // Captures by value, unlike the steps around it, so the operation carries its own copies
        // of the plan and of the two flags the question was based on.
        std::function<QCoro::Task<>()> action = [git, store, worktree, plan, changed, hasIgnored]() -> QCoro::Task<> {
            if (!store)
                std::rethrow_exception(RepositoryBackups::closedError());
            QCoro::Task<> removal = git.removeWorktree(*store, worktree, plan, changed, hasIgnored);
            co_await removal;
        };
        // Set before the operation starts, so that the flag is given back even when operate
        // throws.
        marked = true;
        markWindowBusy(page, window, true);
        QCoro::Task<> operating = model->operate(action);
        co_await operating;
    };
    // Exceptions from the steps arrive here as text instead of propagating, so the lines below run
    // after success, cancellation and failure alike.
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    if (marked)
        markWindowBusy(page, window, false);
    if (failure && page)
        page->page().setMessage(*failure);
}

// Fetches what the prune dialog shows, one read after the other; if either throws, no partial
// result is returned.
QCoro::Task<PruneLoad> loadPrune(RepositoryGit git)
{
    QCoro::Task<QString> previewing = git.previewPrune();
    const QString preview = co_await previewing;
    QCoro::Task<QList<StrandedHead>> finding = git.strandedHeads();
    const QList<StrandedHead> stranded = co_await finding;
    co_return PruneLoad{preview, stranded};
}

// Puts a new branch on the commit of a stranded head, called by the prune dialog while it is still
// open. Failures are thrown to the dialog rather than written to the page.
QCoro::Task<> keepStranded(QPointer<RepositoryModel> model, RepositoryGit git, StrandedHead head, QString name)
{
    std::function<QCoro::Task<>()> action = [git, head, name]() -> QCoro::Task<> {
        QCoro::Task<WorkflowPlan> preparing = git.prepareWorkflow();
        // Prepared inside the operation, directly before the branch is made, so the plan does not
        // age while the user types a name.
        const WorkflowPlan plan = co_await preparing;
        QCoro::Task<> creating = git.branchFromCommit(name, head.head, plan);
        co_await creating;
    };
    // A plain return would look like success to the dialog, which would then take the commit as
    // kept.
    if (!model)
        throw GitFailure(u"The repository window was closed."_s);
    QCoro::Task<> operating = model->operate(action);
    co_await operating;
}

QCoro::Task<> pruning(QPointer<RepositoryPage> page)
{
    RepositoryModel *found = page ? page->model() : nullptr;
    const std::optional<RepositoryGit> bound = page ? page->page().git() : std::nullopt;
    if (!found || !bound || !bound->available())
        co_return;
    QPointer<RepositoryModel> model(found);
    const RepositoryGit git = *bound;
    QPointer<WindowBloc> window(&page->windowBloc());
    bool marked = false;
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        // This first preview only decides whether there is anything to show. The dialog loads its
        // own through inputs.load, together with the stranded heads.
        QCoro::Task<QString> previewing = git.previewPrune();
        const QString preview = co_await previewing;
        if (!page)
            co_return;
        if (preview.isEmpty()) {
            page->page().setMessage(u"No stale worktree metadata to prune."_s);
            co_return;
        }
        PruneWorktreesInputs inputs;
        // The lambda is not a coroutine itself: it passes a copy of git to one, whose frame then
        // owns it. The task therefore does not depend on how long the dialog keeps this closure.
        inputs.load = [git]() { return loadPrune(git); };
        inputs.keep = [model, git](StrandedHead head, QString name) {
            return keepStranded(model, git, std::move(head), std::move(name));
        };
        QCoro::Task<std::optional<QString>> reviewing = showPruneWorktreesDialog(page.data(), std::move(inputs));
        const std::optional<QString> reviewed = co_await reviewing;
        // No reviewed text means that the user did not agree, and nothing is pruned.
        if (!reviewed || !page || !model)
            co_return;
        const QString text = *reviewed;
        std::function<QCoro::Task<>()> action = [git, text]() -> QCoro::Task<> {
            // Passes on the very text that came back from the dialog, not a newly read preview, so
            // the prune is tied to what the user reviewed.
            QCoro::Task<> pruned = git.pruneWorktrees(text);
            co_await pruned;
        };
        marked = true;
        markWindowBusy(page, window, true);
        QCoro::Task<> operating = model->operate(action);
        co_await operating;
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    // Runs after failure too, but only if the prune had started; ending at the empty preview or in
    // the dialog never touched the flag.
    if (marked)
        markWindowBusy(page, window, false);
    if (failure && page)
        page->page().setMessage(*failure);
}

QCoro::Task<LighterAnalysis> analyseLighter(RepositoryGit git)
{
    QCoro::Task<LighterAnalysis> measuring = git.analyzeLighter();
    const LighterAnalysis analysis = co_await measuring;
    co_return analysis;
}

// Looks up the transport at the moment of the conversion rather than when the dialog opens. With
// the workspace gone, the conversion runs with an empty transport instead of failing here.
QCoro::Task<LighterResult> convertLighter(RepositoryGit git, QPointer<GitWorkspace> workspace, QString workspaceId,
                                          std::function<void(LighterStep)> onStep)
{
    std::optional<GitTransport> transport;
    if (workspace) {
        QCoro::Task<std::optional<GitTransport>> finding = workspace->transportFor(workspaceId, git.repository().path);
        transport = co_await finding;
    }
    QCoro::Task<LighterResult> converting = git.makeLighter(std::move(onStep), transport);
    const LighterResult result = co_await converting;
    co_return result;
}

// Unlike removal and pruning, the work is not wrapped in the model's operate here: the dialog
// calls analyse and convert itself and reports through busy when the window has to count as
// working.
QCoro::Task<> makingLighter(QPointer<RepositoryPage> page)
{
    const std::optional<RepositoryGit> bound = page ? page->page().git() : std::nullopt;
    if (!bound || !bound->available() || page->page().page().working)
        co_return;
    const RepositoryGit git = *bound;
    QPointer<WindowBloc> window(&page->windowBloc());
    // Guarded because convert is called later, at a time the dialog chooses, when the workspace
    // may be gone.
    QPointer<GitWorkspace> workspace(window->workspace());
    const QString workspaceId = window->context().workspaceId;
    MakeLighterInputs inputs;
    inputs.name = git.repository().name();
    inputs.analyse = [git]() { return analyseLighter(git); };
    inputs.convert = [git, workspace, workspaceId](std::function<void(LighterStep)> onStep) {
        return convertLighter(git, workspace, workspaceId, std::move(onStep));
    };
    inputs.busy = [page, window](bool busy) { markWindowBusy(page, window, busy); };
    QCoro::Task<> showing = showMakeLighterDialog(page.data(), std::move(inputs));
    co_await showing;
    // Refreshes however the dialog ended, since it returns no result that would tell whether a
    // conversion took place.
    if (page && page->model())
        page->model()->refresh();
}

// The sentence of a clone failure with any user information of an address taken out.
[[noreturn]] void rethrowRedacted(std::exception_ptr failure)
{
    // Only the text survives: the original exception type is replaced by GitFailure, so callers
    // further up cannot tell the causes apart by type.
    throw GitFailure(withoutUrlUserInfo(describeError(failure)));
}

}  // namespace

// Starts the work and returns at once. The coroutine holds a guarded pointer, so the page may be
// destroyed while it runs.
void RepositoryPage::removeWorktree(QString path) { detach(removing(QPointer<RepositoryPage>(this), path)); }

void RepositoryPage::showPruneDialog() { detach(pruning(QPointer<RepositoryPage>(this))); }

void RepositoryPage::showLighterDialog() { detach(makingLighter(QPointer<RepositoryPage>(this))); }

// Asks for a folder, records it as the project's new place and then opens it. The picker runs
// before the page's runner starts, so the page is not marked as working while the user chooses.
QCoro::Task<> RepositoryPage::relocateProject(QString projectId)
{
    GitWorkspace *store = _bloc ? _bloc->workspace() : nullptr;
    if (!store || page().page().working || !store->projects().find(projectId) || !_actions.pickFolder)
        co_return;
    QPointer<RepositoryPage> self(this);
    QPointer<GitWorkspace> workspace(store);
    QCoro::Task<std::optional<QString>> picking = _actions.pickFolder();
    const std::optional<QString> folder = co_await picking;
    if (!folder || !self)
        co_return;
    const QString chosen = *folder;
    // Copied out of the page, so that the action can still open the project without reaching back
    // into it.
    std::function<QCoro::Task<>(QString)> open = self->_actions.openRepository;
    auto action = [workspace, projectId, chosen, open]() -> QCoro::Task<> {
        QCoro::Task<ProjectProfile> moving = requireOwner(workspace).relocateProject(projectId, chosen);
        const ProjectProfile moved = co_await moving;
        // Without an open function the relocation still stands; only the opening is left out.
        if (!open)
            co_return;
        // Opens the path of the returned profile rather than the chosen text, so the window
        // follows what was stored.
        QCoro::Task<> opened = open(moved.path);
        co_await opened;
    };
    QCoro::Task<> ran = self->run(action);
    co_await ran;
}

void RepositoryPage::openSidebarPath(QString path)
{
    if (!_bloc || page().page().working || !_actions.openRepository)
        return;
    const WindowContext &context = _bloc->context();
    // The path already on show is not opened again, unless the context also has a change set; then
    // the same path is opened anew.
    if (context.path == path && !context.change)
        return;
    if (_drawerOpen)
        _setDrawerOpen(false);
    std::function<QCoro::Task<>(QString)> open = _actions.openRepository;
    auto action = [open, path]() -> QCoro::Task<> {
        QCoro::Task<> opened = open(path);
        co_await opened;
    };
    detach(run(action));
}

// Collects the answers first and clones afterwards: both dialogs come before the page's runner,
// while checks on the input and the clone itself run inside it, where their exceptions can be
// reported.
QCoro::Task<> RepositoryPage::cloneRepository()
{
    if (page().page().working || !_bloc || !_bloc->workspace())
        co_return;
    QPointer<RepositoryPage> self(this);
    QCoro::Task<std::optional<CloneAnswer>> asking = askCloneRepository(self.data());
    const std::optional<CloneAnswer> answer = co_await asking;
    if (!answer || !self || !self->_bloc || !self->_actions.openRepository)
        co_return;
    const CloneAnswer chosen = *answer;
    // Asked before anything is written. The question shows the address with the user part removed,
    // so the token does not appear on screen, and declining ends the clone.
    if (hasUrlUserInfo(chosen.url)) {
        ConfirmOptions options;
        options.message = u"The address "_s + withoutUrlUserInfo(chosen.url)
                          + u" carries a user name or token. Git keeps the whole address, token included, in plain "
                            u"text in the new clone’s .git/config, where other programs can read it. A credential "
                            u"helper keeps it out of the address."_s;
        options.confirmKey = u"confirm-clone-credentials"_s;
        QCoro::Task<bool> warning =
            confirmAction(self.data(), u"Clone with a token in the address?"_s, u"Clone anyway"_s, true, options);
        const bool confirmed = co_await warning;
        if (!confirmed || !self || !self->_bloc)
            co_return;
    }
    QPointer<GitWorkspace> workspace = self->_bloc->workspace();
    const QString workspaceId = self->_bloc->context().workspaceId;
    std::function<QCoro::Task<>(QString)> open = self->_actions.openRepository;
    auto action = [workspace, workspaceId, open, chosen]() -> QCoro::Task<> {
        // Git would clone a blank source into nothing and a relative folder into the app's own
        // working folder: both are refused here.
        if (chosen.url.trimmed().isEmpty() || chosen.destination.trimmed().isEmpty())
            throw ArgumentError(u"Enter where to clone from and a new destination folder."_s);
        // Comes after the blank test because an empty path also counts as relative and would get
        // the wrong message. Trimming is used only for that test: " /srv/app" with a leading space
        // is not blank, yet is relative and refused.
        if (QDir::isRelativePath(chosen.destination))
            throw ArgumentError(u"Enter the destination as a full folder path."_s);
        if (!WorkspaceGit::available(workspace))
            std::rethrow_exception(GitWorkspace::closedError());
        std::optional<GitRepository> cloned;
        std::exception_ptr failure;
        try {
            QCoro::Task<std::optional<GitTransport>> resolving = workspace->transportFor(workspaceId, QString());
            const std::optional<GitTransport> transport = co_await resolving;
            // Tested a second time because the workspace may have closed while the transport was
            // being resolved, and it is dereferenced next.
            if (!WorkspaceGit::available(workspace))
                std::rethrow_exception(GitWorkspace::closedError());
            QCoro::Task<GitRepository> cloning =
                WorkspaceGit::clone(*workspace, chosen.url, chosen.destination, chosen.partial, transport);
            cloned = co_await cloning;
        } catch (...) {
            // Covers finding the transport and cloning, whose messages can quote the address.
            // Opening the new folder stays outside, so its errors keep their own type and text.
            failure = std::current_exception();
        }
        if (failure)
            rethrowRedacted(failure);
        // A failure has thrown by now, so cloned holds a value here.
        QCoro::Task<> opened = open(cloned->path);
        co_await opened;
    };
    QCoro::Task<> ran = self->run(action);
    co_await ran;
}

}  // namespace quorl
