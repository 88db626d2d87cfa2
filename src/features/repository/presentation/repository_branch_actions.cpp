/*
 * Carries out the branch, commit and worktree actions of a repository page: it asks the user
 * first, then runs Git. A typical action copies what it needs from the page, awaits a prompt,
 * checks that the page still exists and hands its Git step to runOperated. Switching to a branch
 * or to a commit shares the dialog in confirmSwitch, while graphOffer starts whatever action a
 * graph badge offers. Delete, rename and upstream changes prepare a WorkflowPlan before their
 * dialog and give Git that same plan afterwards. Page, model and input widgets are held through
 * QPointer because they may be gone when a co_await returns.
 */
#include "features/repository/presentation/repository_branch_actions.h"

#include "core/backups/repository_backups.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "core/state/failures.h"
#include "core/workflows/git_workflow.h"
#include "features/git_workflow/presentation/workflow_prompts.h"
#include "features/repository/presentation/repository_page.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Reads the setting at the moment of the call. A page whose workspace is gone counts as having
// backups off, so callers take the more careful path.
bool backupsOn(RepositoryPage &page)
{
    GitWorkspace *workspace = page.windowBloc().workspace();
    return workspace && workspace->backupSettings().enabled;
}

// Ends the actions that catch their own failures with failureTextOf. An empty failure leaves the
// message on the page as it is, and a page that went away during the wait is skipped.
void say(const QPointer<RepositoryPage> &page, const std::optional<QString> &failure)
{
    if (page && failure)
        page->page().setMessage(*failure);
}

// Builds one text line of a prompt. The label has no parent yet; the layout it is added to gives
// it one. Plain text format matters because the lines carry branch names and paths, which must
// show as typed even if they look like markup. An empty key leaves the object name unset.
QLabel *promptLine(const QString &text, const QString &key = {}, bool selectable = false)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

// Runs the Git step inside the model's operate, through the page's runner.
QCoro::Task<> runOperated(QPointer<RepositoryPage> page, std::function<QCoro::Task<>()> step,
                          std::function<QCoro::Task<>()> after = {})
{
    // Both functions are kept by value inside the action, so they live as long as the page's
    // runner holds it. A page that is gone, or one without a model, makes this a silent no-op.
    if (!page || !page->model())
        co_return;
    QPointer<RepositoryModel> model = page->model();
    std::function<QCoro::Task<>()> action = [model, step, after]() -> QCoro::Task<> {
        // The runner decides when the action starts, so the model is tested again here rather than
        // relying on the check made when the action was built.
        if (!model)
            co_return;
        QCoro::Task<> operating = model->operate(step);
        co_await operating;
        // Runs after operate has returned, outside it but still within the page's runner. A step
        // that throws skips it, so a new worktree is not opened when making it failed.
        if (after) {
            QCoro::Task<> then = after();
            co_await then;
        }
    };
    QCoro::Task<> ran = page->run(action);
    co_await ran;
}

// Opens folder in the page's window after a new worktree was made there.
std::function<QCoro::Task<>()> opening(const QPointer<RepositoryPage> &page, QString folder)
{
    // An empty function stands for a page that is gone or has no handler for opening. runOperated
    // then has nothing to do after its step, and graphOffer tests for it before running.
    if (!page || !page->actions().openRepository)
        return {};
    // The handler itself is copied, so the returned function does not need the page to be alive
    // when it finally runs.
    std::function<QCoro::Task<>(QString)> open = page->actions().openRepository;
    return [open, folder]() -> QCoro::Task<> {
        QCoro::Task<> opened = open(folder);
        co_await opened;
    };
}

// Shared by worktreeAtCommit and worktreeDialog, which refuse a relative folder in the same words.
const QString absoluteFolderNeeded = u"Give the worktree folder as an absolute path."_s;

}  // namespace

// Tells the user in the switch dialog how many files have changes and what Git does with them. It
// only reads the snapshot it is given, so the count is as old as that snapshot.
QString switchChangesLine(const GitSnapshot &snapshot)
{
    // A set, because one path can appear in several changes. Changes to a.txt, a.txt and b.txt
    // give two paths, so the line starts with "2 changed files"; a single path gives "1 changed
    // file".
    QSet<QString> paths;
    for (const GitChange &change : snapshot.changes)
        paths.insert(change.path);
    if (paths.isEmpty())
        return u"The working tree is clean."_s;
    return QString::number(paths.size()) + u" changed "_s + (paths.size() == 1 ? u"file"_s : u"files"_s)
           + u". Compatible changes carry over; Git will stop if switching would overwrite them."_s;
}

QString switchBackupLine(bool backupsEnabled)
{
    return backupsEnabled ? u"Local changes will be backed up before switching."_s
                          : u"Automatic backups are turned off."_s;
}

// Takes no ownership of the page. The actions test the pointer before using it, since the page can
// go away before or during one.
RepositoryBranchActions::RepositoryBranchActions(RepositoryPage &page) : _page(&page) {}

// ---- switching ----

QCoro::Task<> RepositoryBranchActions::confirmSwitch(SwitchRequest request)
{
    // From here on the method uses this local copy and no member, so what follows a co_await does
    // not depend on the actions object still being there.
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model() || !page->model()->snapshot())
        co_return;
    QPointer<RepositoryModel> model = page->model();
    // A copy, not a reference into the model, which may load a newer snapshot while the dialog is
    // open. The dialog describes this state, and the same copy goes to request.action, so Git is
    // told the branch and head the user saw.
    const GitSnapshot snapshot = *model->snapshot();
    const RepositoryGit git = *page->page().git();
    const GitRepository repository = git.repository();
    int count = 0;
    // Only a detached HEAD can hold commits that no branch reaches, so on a branch the count stays
    // 0 and Git is not asked. If counting fails, the method shows the failure and stops before the
    // dialog: the user would otherwise decide without knowing what may be lost.
    if (snapshot.detached()) {
        // The lambda writes to count by reference. That holds because this method awaits the
        // guarded task below, keeping count in its own frame until the lambda is done.
        std::function<QCoro::Task<>()> counting = [git, &count]() -> QCoro::Task<> {
            QCoro::Task<int> commits = git.unreferencedHeadCommits();
            count = co_await commits;
        };
        QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(counting));
        const std::optional<QString> failure = co_await guarded;
        if (!page)
            co_return;
        if (failure) {
            say(page, failure);
            co_return;
        }
    }
    // Read once, so that the backup line, the notice and the state of the confirm button agree
    // with each other even if the setting changes while the dialog is open.
    const bool backups = backupsOn(*page);
    const std::optional<QString> notice = detachedCommitsNotice(count, backups);

    QPointer<WorkflowPromptDialog> dialog =
        new WorkflowPromptDialog(page, u"Switch to "_s + request.target + u"?"_s, 460);
    dialog->setObjectName(u"switch-dialog"_s);
    QVBoxLayout *content = dialog->content();
    content->addWidget(promptLine(snapshot.branch + u" to "_s + request.target, u"switch-summary"_s));
    content->addSpacing(12);
    content->addWidget(promptLine(repository.path, u"switch-path"_s, true));
    content->addSpacing(12);
    content->addWidget(promptLine(switchChangesLine(snapshot), u"switch-changes"_s));
    content->addSpacing(8);
    content->addWidget(promptLine(switchBackupLine(backups), u"switch-backups"_s));
    if (request.note) {
        content->addSpacing(8);
        content->addWidget(promptLine(*request.note, u"switch-note"_s));
    }
    if (notice) {
        content->addSpacing(8);
        content->addWidget(promptLine(*notice, u"switch-detached-commits"_s));
    }
    // Each button answers with the int value of a SwitchChoice, which is turned back into the enum
    // after the prompt. The alternative shows only when the request has one, and branching first
    // only when there is a notice about detached commits.
    if (request.alternative)
        dialog->addButton(request.alternative->label, u"switch-alternative"_s, int(SwitchChoice::alternative));
    if (notice)
        dialog->addButton(u"Create branch, then switch…"_s, u"switch-branch-first"_s, int(SwitchChoice::branchFirst));
    QPushButton *confirm =
        dialog->addButton(request.confirmLabel, u"confirm-switch"_s, int(SwitchChoice::proceed), true);
    // Without backups, commits only the detached HEAD holds would be lost: branch first.
    confirm->setEnabled(!(notice && !backups));
    QCoro::Task<std::optional<int>> asking = openPrompt(dialog);
    const std::optional<int> answer = co_await asking;
    // No answer means the prompt ended without a choice. Nothing has been changed by then, so
    // returning is enough.
    if (!answer || !page)
        co_return;
    const auto choice = SwitchChoice(*answer);
    if (choice == SwitchChoice::alternative) {
        // The alternative replaces the switch: whether or not it has an action to run, the method
        // returns afterwards and request.action is not called.
        if (request.alternative && request.alternative->action) {
            QCoro::Task<> instead = request.alternative->action();
            co_await instead;
        }
        co_return;
    }
    std::optional<QString> branchName;
    if (choice == SwitchChoice::branchFirst) {
        // Branching first needs a commit to put the branch on. This check is also what lets the
        // step below dereference snapshot.head.
        if (!snapshot.head)
            co_return;
        QCoro::Task<std::optional<QString>> naming =
            askBranchName(page.data(), u"Create and switch"_s, u"Branch at "_s + GitChange::refLabel(snapshot.head));
        // Giving no name cancels the whole switch, not just the new branch, because going on would
        // leave the detached commits without the branch the user asked for.
        branchName = co_await naming;
        if (!branchName || !page)
            co_return;
    }
    std::function<QCoro::Task<>(GitSnapshot)> switching = request.action;
    // One step does both parts, in this order: the branch is put on the old head first, then HEAD
    // moves to the target. If making the branch throws, the switch is not tried, so the commits
    // are not left behind. The user ends up on request.target, not on the new branch.
    std::function<QCoro::Task<>()> step = [git, snapshot, branchName, switching]() -> QCoro::Task<> {
        if (branchName) {
            // The plan is prepared here, after the user has answered, and goes straight into
            // branchFromCommit. The commit still comes from the reviewed snapshot.
            QCoro::Task<WorkflowPlan> preparing = git.prepareWorkflow();
            const WorkflowPlan plan = co_await preparing;
            QCoro::Task<> creating = git.branchFromCommit(*branchName, *snapshot.head, plan);
            co_await creating;
        }
        QCoro::Task<> switched = switching(snapshot);
        co_await switched;
    };
    QCoro::Task<> ran = runOperated(page, step);
    co_await ran;
}

// Fills a SwitchRequest for an existing branch and leaves the dialog, the detached HEAD handling
// and the run to confirmSwitch, which also checks that a snapshot is there.
QCoro::Task<> RepositoryBranchActions::switchBranch(GitBranch branch)
{
    if (!_page || !_page->model())
        co_return;
    const RepositoryGit git = *_page->page().git();
    const QString name = branch.name;
    SwitchRequest request;
    request.confirmLabel = u"Switch branch"_s;
    request.target = name;
    // The false argument asks for an existing branch; branchDialog passes true to create one. The
    // branch and head come from the snapshot shown in the dialog.
    request.action = [git, name](GitSnapshot reviewed) -> QCoro::Task<> {
        QCoro::Task<> checking = git.checkout(name, false, reviewed.branch, reviewed.head);
        co_await checking;
    };
    QCoro::Task<> confirming = confirmSwitch(std::move(request));
    co_await confirming;
}

// Like switchBranch, but the target is a commit, so the dialog adds a note about the detached HEAD
// and a way out that leaves this worktree alone.
QCoro::Task<> RepositoryBranchActions::switchToCommit(GitCommit commit)
{
    if (!_page || !_page->model())
        co_return;
    const RepositoryGit git = *_page->page().git();
    const QString id = commit.oid;
    SwitchRequest request;
    request.confirmLabel = u"Switch to commit"_s;
    request.target = GitChange::refLabel(id) + u" (detached HEAD)"_s;
    request.note = u"On a detached HEAD, new commits belong to no branch: create a branch before committing. A new "
                   u"worktree at this commit leaves this one as it is."_s;
    // The alternative runs only after the dialog, so it keeps its own copy of this object instead
    // of this. The coroutine then copies it once more into held, which lives in its frame until
    // worktreeAtCommit is done.
    RepositoryBranchActions actions = *this;
    request.alternative = SwitchAlternative{u"New worktree instead…"_s, [actions, commit]() mutable -> QCoro::Task<> {
                                                RepositoryBranchActions held = actions;
                                                QCoro::Task<> making = held.worktreeAtCommit(commit);
                                                co_await making;
                                            }};
    request.action = [git, id](GitSnapshot reviewed) -> QCoro::Task<> {
        QCoro::Task<> switching = git.switchDetached(id, reviewed.branch, reviewed.head);
        co_await switching;
    };
    QCoro::Task<> confirming = confirmSwitch(std::move(request));
    co_await confirming;
}

// Makes a worktree with a detached HEAD at the commit and then opens it in the page's window. It
// is called as the alternative in switchToCommit, and the current worktree is not switched.
QCoro::Task<> RepositoryBranchActions::worktreeAtCommit(GitCommit commit)
{
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model())
        co_return;
    const RepositoryGit git = *page->page().git();
    const GitRepository repository = git.repository();
    const QString id = commit.oid;
    // The short id is for people: the folder handed to the prompt, its note and its title. With
    // the repository at /src/app and a commit starting 1a2b3c4d5e, that folder is
    // /src/app-1a2b3c4d. Git gets the full id.
    const QString shortId = id.left(8);
    QCoro::Task<std::optional<QString>> asking =
        askWorktreeFolder(page.data(), repository.path + u'-' + shortId,
                          u"Its HEAD is detached at "_s + shortId + u": create a branch there before committing."_s,
                          u"New worktree at "_s + shortId);
    const std::optional<QString> folder = co_await asking;
    if (!folder || !page)
        co_return;
    // Refused before the step is built, for the same reason as in worktreeDialog: Git and the
    // window must mean the same folder.
    if (!QDir::isAbsolutePath(*folder)) {
        page->page().setMessage(absoluteFolderNeeded);
        co_return;
    }
    const QString path = *folder;
    std::function<QCoro::Task<>()> step = [git, path, id]() -> QCoro::Task<> {
        QCoro::Task<> adding = git.addDetachedWorktree(path, id);
        co_await adding;
    };
    // The same path goes to Git and to opening, so the window opens the folder that was just made,
    // and only once the step has succeeded.
    QCoro::Task<> ran = runOperated(page, step, opening(page, path));
    co_await ran;
}

// Creates a branch from a typed name and switches to it. Unlike switchBranch it does not pass
// through confirmSwitch; its own small dialog is the confirmation.
QCoro::Task<> RepositoryBranchActions::branchDialog()
{
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model())
        co_return;
    const RepositoryGit git = *page->page().git();
    QPointer<WorkflowPromptDialog> dialog = new WorkflowPromptDialog(page, u"Create and switch branch"_s, 420);
    auto *field = new QLineEdit;
    field->setObjectName(u"new-branch-name"_s);
    dialog->content()->addWidget(new LabeledField(u"New branch name"_s, field));
    dialog->addButton(u"Create and switch"_s, u"confirm-create-branch"_s, 1, true);
    // Enter gives the same answer, 1, as the button, so both ways continue below. With the dialog
    // as context object, the connection ends when the dialog is destroyed.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] {
        if (dialog)
            dialog->answer(1);
    });
    field->setFocus(Qt::OtherFocusReason);
    // The text is read after the prompt has closed, when the field may already have been destroyed
    // with its dialog. In that case the method gives up instead of reading a dead widget.
    QPointer<QLineEdit> edit(field);
    QCoro::Task<std::optional<int>> asking = openPrompt(dialog);
    const std::optional<int> answer = co_await asking;
    if (!answer || !page || !edit)
        co_return;
    const QString name = edit->text();
    std::function<QCoro::Task<>()> step = [git, name]() -> QCoro::Task<> {
        QCoro::Task<> creating = git.checkout(name, true);
        co_await creating;
    };
    QCoro::Task<> ran = runOperated(page, step);
    co_await ran;
}

// Makes a worktree for a new or an existing branch and opens it. The check box starts ticked, so
// the default is a new branch; its state becomes the last argument of addWorktree.
QCoro::Task<> RepositoryBranchActions::worktreeDialog()
{
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model())
        co_return;
    const RepositoryGit git = *page->page().git();
    QPointer<WorkflowPromptDialog> dialog = new WorkflowPromptDialog(page, u"Create worktree"_s, 500);
    QVBoxLayout *content = dialog->content();
    auto *folderField = new QLineEdit;
    folderField->setObjectName(u"worktree-dialog-folder"_s);
    content->addWidget(new LabeledField(u"New worktree folder (absolute path)"_s, folderField));
    content->addSpacing(12);
    auto *branchField = new QLineEdit;
    branchField->setObjectName(u"worktree-dialog-branch"_s);
    content->addWidget(new LabeledField(u"Branch name"_s, branchField));
    content->addSpacing(12);
    auto *create = new QCheckBox(u"Create a new branch"_s);
    create->setObjectName(u"worktree-dialog-create"_s);
    create->setChecked(true);
    content->addWidget(create);
    content->addSpacing(8);
    content->addWidget(promptLine(
        u"An existing branch cannot be checked out in another worktree. Git checks this before creating the worktree."_s));
    dialog->addButton(u"Create and open"_s, u"confirm-create-worktree"_s, 1, true);
    folderField->setFocus(Qt::OtherFocusReason);
    QPointer<QLineEdit> folderEdit(folderField);
    QPointer<QLineEdit> branchEdit(branchField);
    QPointer<QCheckBox> createBox(create);
    QCoro::Task<std::optional<int>> asking = openPrompt(dialog);
    const std::optional<int> answer = co_await asking;
    // All three inputs must still exist, since their values are read only now. They are then
    // copied out, so the Git step touches no widget.
    if (!answer || !page || !folderEdit || !branchEdit || !createBox)
        co_return;
    const QString folder = folderEdit->text();
    const QString branch = branchEdit->text();
    const bool creates = createBox->isChecked();
    // Git would make a relative folder inside the repository, and the window would then look for it
    // elsewhere: refused before anything runs.
    if (!QDir::isAbsolutePath(folder)) {
        page->page().setMessage(absoluteFolderNeeded);
        co_return;
    }
    std::function<QCoro::Task<>()> step = [git, folder, branch, creates]() -> QCoro::Task<> {
        QCoro::Task<> adding = git.addWorktree(folder, branch, creates);
        co_await adding;
    };
    QCoro::Task<> ran = runOperated(page, step, opening(page, folder));
    co_await ran;
}

// ---- branch actions ----

QCoro::Task<std::optional<WorkflowPlan>> RepositoryBranchActions::_reviewBranch(QPointer<RepositoryPage> page,
                                                                                GitBranch branch)
{
    // Prepares the plan for one branch through the page's runner, before renameBranch or
    // changeUpstream shows its dialog. Callers need not test the page first: a missing page or
    // model gives nullopt here.
    if (!page || !page->model())
        co_return std::nullopt;
    const RepositoryGit git = *page->page().git();
    // The runner takes an action without a result, so the plan comes back through this shared
    // value. If the action ends before filling it, it stays empty and the caller gets nullopt,
    // which means stop.
    auto plan = std::make_shared<std::optional<WorkflowPlan>>();
    const QString reference = branch.fullRef;
    std::function<QCoro::Task<>()> action = [git, reference, plan]() -> QCoro::Task<> {
        QCoro::Task<WorkflowPlan> preparing = git.prepareWorkflow({reference});
        *plan = co_await preparing;
    };
    QCoro::Task<> ran = page->run(action);
    co_await ran;
    if (!page)
        co_return std::nullopt;
    std::optional<WorkflowPlan> reviewed = *plan;
    co_return reviewed;
}

// Creates a local branch that tracks the remote one and switches to it, in two prompts: first the
// name, then the review in confirmWorkflow, which carries out the action.
QCoro::Task<> RepositoryBranchActions::trackRemoteBranch(GitBranch branch)
{
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model())
        co_return;
    QPointer<RepositoryModel> model = page->model();
    const RepositoryGit git = *page->page().git();
    QCoro::Task<std::optional<QString>> asking =
        askBranchName(page.data(), u"Review"_s, u"Track "_s + branch.name, branch.displayName());
    const std::optional<QString> typed = co_await asking;
    // The snapshot is tested and copied only after the name prompt, so the name is compared with
    // the branches known now and not with those from before the wait.
    if (!typed || !page || !model || !model->snapshot())
        co_return;
    const QString name = *typed;
    const GitSnapshot snapshot = *model->snapshot();
    // Only local branches count as a clash; the remote branch may well share the name. Stopping
    // here saves the user a review of something that cannot be created.
    for (const GitBranch &local : snapshot.branches) {
        if (!local.isRemote && local.name == name) {
            page->page().setMessage(u"A local branch named "_s + name + u" already exists. Choose another name."_s);
            co_return;
        }
    }
    // Captures by reference, which is valid because this method awaits the task below while its
    // locals are still in its frame. Failures from counting or from the workflow come out as one
    // text and go to the page through say.
    std::function<QCoro::Task<>()> tracking = [&]() -> QCoro::Task<> {
        std::optional<QString> notice;
        const bool backups = backupsOn(*page);
        if (snapshot.branch.startsWith(u"Detached HEAD"_s)) {
            QCoro::Task<int> counting = git.unreferencedHeadCommits();
            const int count = co_await counting;
            notice = detachedCommitsNotice(count, backups);
        }
        // Counting may have waited on Git, so the page is tested again before its window and
        // workspace are used.
        if (page) {
            GitWorkspace *workspace = page->windowBloc().workspace();
            // The store is held weakly because the action runs only once the user has confirmed,
            // and the store may be gone by then. A missing workspace gives a null pointer from the
            // start.
            QPointer<RepositoryBackups> store(workspace ? workspace->backupStore() : nullptr);
            const QString remoteRef = branch.fullRef;
            std::function<QCoro::Task<>(WorkflowPlan)> action = [git, store, name,
                                                                 remoteRef](WorkflowPlan plan) -> QCoro::Task<> {
                // Creating the branch needs the store, so without it the action fails with the
                // closed error before Git is called.
                if (!store)
                    std::rethrow_exception(RepositoryBackups::closedError());
                QCoro::Task<> tracking = git.createTrackingBranch(*store, name, remoteRef, plan);
                co_await tracking;
            };
            QString detail = u"Compatible local changes carry over; Git stops if switching would overwrite them."_s;
            if (notice)
                detail += u' ' + *notice;
            // The remote ref is passed along as the ref this workflow is about, and the plan that
            // confirmWorkflow gives back to the action is the one createTrackingBranch uses.
            QCoro::Task<bool> confirming = confirmWorkflow(
                page.data(), model, u"Create "_s + name + u" tracking "_s + branch.name + u" and switch to it"_s,
                action, detail, {remoteRef}, backups);
            co_await confirming;
        }
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(tracking));
    const std::optional<QString> failure = co_await guarded;
    say(page, failure);
}

// Shows how the branch compares with HEAD. It does not use runOperated, as it changes nothing in
// the repository; failures still reach the page through say. The full ref keeps the branch apart
// from a tag with the same short name.
QCoro::Task<> RepositoryBranchActions::compareBranch(GitBranch branch)
{
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model())
        co_return;
    std::function<QCoro::Task<>()> comparing = [page, branch]() -> QCoro::Task<> {
        QCoro::Task<> shown = showCommitComparison(page.data(), page->model(), u"HEAD"_s, branch.fullRef);
        co_await shown;
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(comparing));
    const std::optional<QString> failure = co_await guarded;
    say(page, failure);
}

// Deletes a local branch after showing what would be lost. The plan and the preview are read in
// one run before the dialog, and the deletion uses what that run found.
QCoro::Task<> RepositoryBranchActions::deleteBranch(GitBranch branch)
{
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model())
        co_return;
    const RepositoryGit git = *page->page().git();
    const QString name = branch.name;
    const QString reference = branch.fullRef;
    auto plan = std::make_shared<std::optional<WorkflowPlan>>();
    auto preview = std::make_shared<std::optional<BranchDeletionPreview>>();
    std::function<QCoro::Task<>()> reviewing = [git, reference, name, plan, preview]() -> QCoro::Task<> {
        QCoro::Task<WorkflowPlan> preparing = git.prepareWorkflow({reference});
        *plan = co_await preparing;
        QCoro::Task<BranchDeletionPreview> previewing = git.previewBranchDeletion(name);
        *preview = co_await previewing;
    };
    QCoro::Task<> reviewed = page->run(reviewing);
    co_await reviewed;
    // Either value stays empty when the run stopped early. Both are needed: the preview for the
    // dialog, the plan for the deletion.
    if (!page || !*plan || !*preview)
        co_return;
    const BranchDeletionPreview seen = **preview;
    // This one value chooses the title, the button, the note and the last argument of
    // deleteBranch. The user therefore confirms the same case that is run: an unmerged branch is
    // named as such in the dialog and passes true, a merged one passes false.
    const bool safe = seen.merged();

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Selectable so that the hash can be copied: for an unmerged branch, the note below tells the
    // user to keep it for recreating the branch.
    column->addWidget(promptLine(reference + u'\n' + seen.commit, u"delete-branch-ref"_s, true));
    column->addSpacing(12);
    column->addWidget(
        promptLine((seen.mergedIntoHead ? u"Merged into "_s : u"Not merged into "_s) + seen.currentBranch + u'.',
                   u"delete-branch-head"_s));
    if (seen.upstream) {
        // mergedIntoUpstream has three states. Without a value, the upstream is configured but no
        // longer exists, and this must be tested first, before the value is read; true and false
        // then say whether the branch is merged into it.
        const QString line = !seen.mergedIntoUpstream   ? u"Upstream "_s + *seen.upstream + u" no longer exists."_s
                             : *seen.mergedIntoUpstream ? u"Merged into upstream "_s + *seen.upstream + u'.'
                                                        : u"Not merged into upstream "_s + *seen.upstream + u'.';
        column->addWidget(promptLine(line, u"delete-branch-upstream"_s));
    }
    column->addSpacing(8);
    column->addWidget(promptLine(safe ? u"Working files do not change. Remote branches are not deleted."_s
                                      : u"Commits only on this branch stay in the reflog until Git expires them. Keep "
                                        u"the hash above to recreate the branch with Branch from commit."_s,
                                 u"delete-branch-note"_s));
    ConfirmOptions options;
    options.content = content;
    options.confirmKey = u"confirm-delete-branch"_s;
    QCoro::Task<bool> asking =
        confirmAction(page, safe ? u"Delete "_s + name + u'?' : u"Delete unmerged "_s + name + u'?',
                      safe ? u"Delete branch"_s : u"Delete unmerged branch"_s, true, options);
    const bool confirmed = co_await asking;
    if (!confirmed || !page)
        co_return;
    // The plan from before the dialog, not a fresh one, so that the deletion is tied to the state
    // the user reviewed.
    const WorkflowPlan pinned = **plan;
    std::function<QCoro::Task<>()> step = [git, name, pinned, safe]() -> QCoro::Task<> {
        QCoro::Task<> deleting = git.deleteBranch(name, pinned, !safe);
        co_await deleting;
    };
    QCoro::Task<> ran = runOperated(page, step);
    co_await ran;
}

// Renames a local branch: plan first, then the dialog, then the Git step with that plan. The field
// starts with the current name, ready to edit.
QCoro::Task<> RepositoryBranchActions::renameBranch(GitBranch branch)
{
    QPointer<RepositoryPage> page = _page;
    QCoro::Task<std::optional<WorkflowPlan>> reviewing = _reviewBranch(page, branch);
    const std::optional<WorkflowPlan> plan = co_await reviewing;
    if (!plan || !page || !page->model())
        co_return;
    const RepositoryGit git = *page->page().git();
    const QString name = branch.name;
    QPointer<WorkflowPromptDialog> dialog = new WorkflowPromptDialog(page, u"Rename "_s + name, 460);
    auto *field = new QLineEdit(name);
    field->setObjectName(u"branch-rename-name"_s);
    QVBoxLayout *content = dialog->content();
    content->addWidget(new LabeledField(u"New branch name"_s, field));
    content->addSpacing(12);
    content->addWidget(promptLine(branch.isHead ? u"The current checkout follows the renamed branch."_s
                                                : u"Working files do not change."_s));
    content->addSpacing(4);
    content->addWidget(promptLine(u"Upstream configuration and reflog move with the branch. Remote branches keep "
                                  u"their names."_s));
    dialog->addButton(u"Rename"_s, u"confirm-rename-branch"_s, 1, true);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] {
        if (dialog)
            dialog->answer(1);
    });
    field->setFocus(Qt::OtherFocusReason);
    QPointer<QLineEdit> edit(field);
    QCoro::Task<std::optional<int>> asking = openPrompt(dialog);
    const std::optional<int> answer = co_await asking;
    if (!answer || !page || !edit)
        co_return;
    const QString newName = edit->text();
    // Copied out of the optional so the step carries its own plan, the one prepared before the
    // user typed the new name.
    const WorkflowPlan pinned = *plan;
    std::function<QCoro::Task<>()> step = [git, name, newName, pinned]() -> QCoro::Task<> {
        QCoro::Task<> renaming = git.renameBranch(name, newName, pinned);
        co_await renaming;
    };
    QCoro::Task<> ran = runOperated(page, step);
    co_await ran;
}

// Sets, changes or removes the upstream of a local branch. The choices are the remote-tracking
// branches in the snapshot, taken before the plan is prepared; nothing is fetched to find more.
QCoro::Task<> RepositoryBranchActions::changeUpstream(GitBranch branch)
{
    QPointer<RepositoryPage> page = _page;
    if (!page || !page->model() || !page->model()->snapshot())
        co_return;
    QStringList remotes;
    for (const GitBranch &candidate : page->model()->snapshot()->branches)
        if (candidate.isRemote)
            remotes.append(candidate.fullRef);
    std::sort(remotes.begin(), remotes.end());
    // An empty string means no upstream, here, in the select's first option and in the final step,
    // so the comparisons below need no separate case for it.
    const QString current = branch.upstream.value_or(QString());
    QCoro::Task<std::optional<WorkflowPlan>> reviewing = _reviewBranch(page, branch);
    const std::optional<WorkflowPlan> plan = co_await reviewing;
    if (!plan || !page || !page->model())
        co_return;
    const RepositoryGit git = *page->page().git();
    const QString name = branch.name;
    // Starts at the configured upstream only if that branch still exists. If origin/old is
    // configured but gone, selected is empty while current is not, so Save is enabled at once and
    // saving removes the dead setting. The value is shared so that it outlives the dialog.
    auto selected = std::make_shared<QString>(remotes.contains(current) ? current : QString());

    QPointer<WorkflowPromptDialog> dialog = new WorkflowPromptDialog(
        page, (branch.upstream ? u"Change upstream for "_s : u"Set upstream for "_s) + name, 460);
    QVBoxLayout *content = dialog->content();
    QPushButton *save = nullptr;
    AppSelect<QString> *choice = nullptr;
    if (!remotes.isEmpty()) {
        choice = new AppSelect<QString>;
        choice->setObjectName(u"branch-upstream"_s);
        std::vector<AppSelectOption<QString>> options;
        options.push_back({QString(), u"No upstream"_s, std::nullopt, {}, QString(), true, u"upstream-none"_s});
        // The value stays the full ref and only the label is shortened: refs/remotes/origin/main
        // is shown as origin/main, since the prefix refs/remotes/ has 13 characters.
        for (const QString &ref : std::as_const(remotes))
            options.push_back({ref, ref.mid(13), std::nullopt, {}, QString(), true, ref});
        choice->setOptions(std::move(options));
        choice->setValue(*selected);
        content->addWidget(new LabeledField(u"Upstream"_s, choice));
    } else {
        content->addWidget(
            promptLine(u"No remote-tracking branches. Fetch or push first."_s, u"upstream-none-found"_s));
    }
    content->addSpacing(12);
    // The gone case is tested first, because such a branch still has an upstream configured and
    // would otherwise be described as having a current one.
    const QString state = branch.gone        ? u"The configured upstream "_s + current + u" no longer exists."_s
                          : !branch.upstream ? u"No upstream is configured."_s
                                             : u"Current upstream: "_s + current;
    content->addWidget(promptLine(state, u"upstream-state"_s));
    content->addSpacing(4);
    content->addWidget(promptLine(u"Pull and push use the upstream. This change fetches and pushes nothing."_s));
    save = dialog->addButton(u"Save"_s, u"confirm-upstream"_s, 1, true);
    // Enabled only when saving would change something. With no upstream and no remote branches
    // both values are empty, so the button stays off.
    save->setEnabled(*selected != current);
    if (choice) {
        QPointer<QPushButton> saving(save);
        QPointer<AppSelect<QString>> select(choice);
        // Keeps three things in step on a change: the shared value that is saved, what the select
        // shows, and the Save button, which turns off again when the user goes back to the current
        // upstream.
        choice->connectChangeRequested(choice, [selected, current, saving, select](const QString &value) {
            *selected = value;
            if (select)
                select->setValue(value);
            if (saving)
                saving->setEnabled(value != current);
        });
    }
    QCoro::Task<std::optional<int>> asking = openPrompt(dialog);
    const std::optional<int> answer = co_await asking;
    // No widget needs testing here, unlike in renameBranch: the choice was already written to
    // selected while the dialog was open.
    if (!answer || !page)
        co_return;
    const QString upstream = *selected;
    const WorkflowPlan pinned = *plan;
    std::function<QCoro::Task<>()> step = [git, name, upstream, pinned]() -> QCoro::Task<> {
        // Empty is the "No upstream" option, or a gone upstream left as it was, and removes the
        // setting. Otherwise Git gets the full ref.
        if (upstream.isEmpty()) {
            QCoro::Task<> unsetting = git.unsetUpstream(name, pinned);
            co_await unsetting;
        } else {
            QCoro::Task<> setting = git.setUpstream(name, upstream, pinned);
            co_await setting;
        }
    };
    QCoro::Task<> ran = runOperated(page, step);
    co_await ran;
}

// Starts the action behind a badge and returns without waiting for it. The badge may come from an
// older view, so its branch is looked up in the current snapshot; if none matches, nothing
// happens.
void RepositoryBranchActions::graphOffer(const RefBadge &badge)
{
    if (!_page || !_page->model() || !_page->model()->snapshot())
        return;
    const GitSnapshot &snapshot = *_page->model()->snapshot();
    switch (badge.offer) {
    case RefOffer::none:
        return;
    case RefOffer::switchBranch:
        for (const GitBranch &branch : snapshot.branches) {
            // Matched by short name, so remote branches are excluded first. The action takes its
            // branch by value and keeps its own copy; returning right after starting it means the
            // snapshot is not read again.
            if (!branch.isRemote && badge.localBranch && branch.name == *badge.localBranch) {
                detach(switchBranch(branch));
                return;
            }
        }
        return;
    case RefOffer::openWorktree:
        if (badge.worktreePath) {
            // Only opens an existing folder, so it goes through the page's runner without the
            // model's operate. An empty function means there is no way to open it, and the offer
            // is dropped.
            if (std::function<QCoro::Task<>()> open = opening(_page, *badge.worktreePath))
                detach(_page->run(open));
        }
        return;
    case RefOffer::track:
        for (const GitBranch &branch : snapshot.branches) {
            // Matched by full ref, which tells apart branches of the same name on different
            // remotes, such as origin/main and fork/main.
            if (branch.isRemote && badge.fullRef && branch.fullRef == *badge.fullRef) {
                detach(trackRemoteBranch(branch));
                return;
            }
        }
        return;
    }
}

}  // namespace quorl
