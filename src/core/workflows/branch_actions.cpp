// Branches made, renamed and deleted, upstreams set and removed, a tracking branch switched to and
// the first push of a branch, each as a reviewed action without the runner's backup.

#include "core/workflows/git_workflow.h"

#include "core/backups/repository_backups.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/git/git_transport.h"
#include "core/platform/async.h"

#include <QDir>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Git's own sentence when it refuses the name; refused too when Git reads it as another branch.
QCoro::Task<> checkName(QPointer<GitService> self, GitRepository repository, QString name)
{
    // Arguments come by value, since a reference could dangle once the coroutine is suspended. The
    // service is held by a QPointer, which turns null if it is destroyed during the wait, so self
    // is checked again before the callers go on to use it.
    QCoro::Task<> checking = self->checkBranchName(repository.path, name);
    co_await keepActionContext(std::move(checking));
    requireOwner(self);
}

void requirePinned(const WorkflowPlan &plan, const QString &reference)
{
    // Rename and delete call this with the full refs/heads/ name before they change anything, so a
    // plan that holds no commit for that branch stops them.
    if (!plan.commitOf(reference))
        throw GitFailure(u"Review "_s + reference + u" before changing it."_s);
}

QCoro::Task<bool> refExists(QPointer<GitService> self, GitRepository repository, QString reference)
{
    // show-ref --verify wants the exact full reference, so a bare x would not be found. Git prints
    // a line for a match and exits with an error otherwise; the true marks the read as optional,
    // and the answer rests on whether any text came back.
    const QStringList arguments{u"show-ref"_s, u"--verify"_s, u"--"_s, reference};
    QCoro::Task<QString> showing = self->text(repository.path, arguments, true);
    const QString shown = co_await keepActionContext(std::move(showing));
    co_return !shown.isEmpty();
}

// The worktree that has branch checked out, if any.
QCoro::Task<std::optional<GitWorktree>> occupant(QPointer<GitService> self, GitRepository repository, QString branch)
{
    // With -z the fields end in NUL instead of a line break, so a path that contains a line break
    // stays whole.
    const QStringList arguments{u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s};
    QCoro::Task<QByteArray> listing = self->run(repository.path, arguments);
    const QByteArray output = co_await keepActionContext(std::move(listing));
    const QString reference = u"refs/heads/"_s + branch;
    for (const GitWorktree &worktree : parseWorktrees(output))
        if (worktree.fullBranchRef() == reference)
            co_return worktree;
    co_return std::nullopt;
}

bool isThisWorktree(const GitWorktree &worktree, const GitRepository &repository)
{
    // Both paths are normalised as text, so /a/b/../c/ equals /a/c; the file system is not asked.
    return QDir::cleanPath(worktree.path) == QDir::cleanPath(repository.path);
}

// The name of the checked-out branch; empty on a detached HEAD. Read as the full reference: the
// short form is "heads/x" when a tag x exists too.
QCoro::Task<QString> currentBranch(QPointer<GitService> self, GitRepository repository, bool optional)
{
    // On a detached HEAD, symbolic-ref --quiet exits with an error and prints nothing. A caller
    // that wants an empty name there passes true for optional, as previewSteps does.
    const QStringList arguments{u"symbolic-ref"_s, u"--quiet"_s, u"HEAD"_s};
    QCoro::Task<QString> reading = self->text(repository.path, arguments, optional);
    const QString reference = co_await keepActionContext(std::move(reading));
    static const QString heads = u"refs/heads/"_s;
    // Cutting just the prefix keeps slashes in the name: refs/heads/feature/x gives feature/x. A
    // HEAD that points outside refs/heads/ counts as no branch.
    co_return reference.startsWith(heads) ? reference.mid(heads.size()) : QString();
}

QCoro::Task<> runGit(QPointer<GitService> self, GitRepository repository, QStringList arguments)
{
    // self is used unchecked, so callers must have passed requireOwner since their last wait. They
    // also make this their final step, because the service is not checked again afterwards.
    QCoro::Task<QByteArray> running = self->run(repository.path, std::move(arguments));
    co_await keepActionContext(std::move(running));
}

}  // namespace

// Runs steps as the reviewed action of plan, without the runner's backup.
QCoro::Task<> GitWorkflow::_reviewed(GitService &service, GitRepository repository, WorkflowPlan plan,
                                     std::function<QCoro::Task<>(QPointer<GitService>)> steps)
{
    QPointer<GitService> self(&service);
    // The action keeps a QPointer and its own copy of steps, so it does not rely on the caller's
    // service reference when it runs. Steps that need a backup must make it themselves, as
    // _trackingSteps does.
    std::function<QCoro::Task<>()> action = [self, steps]() -> QCoro::Task<> {
        requireOwner(self);
        return steps(self);
    };
    QCoro::Task<> running =
        _workflow(service, repository, std::move(plan), QString(), std::move(action), false);
    co_await running;
}

namespace {

QCoro::Task<> branchSteps(QPointer<GitService> self, GitRepository repository, QString name, QString reference)
{
    QCoro::Task<> checking = checkName(self, repository, name);
    co_await checking;
    // The reference is turned into a commit first and the branch is made from that. Git therefore
    // sets no upstream, as it would by default for a remote-tracking start point, and without
    // --force it refuses a name already taken.
    QCoro::Task<QString> resolving = self->resolveCommit(repository, reference);
    const QString commit = co_await keepActionContext(std::move(resolving));
    requireOwner(self);
    QCoro::Task<> creating = runGit(self, repository, {u"branch"_s, u"--"_s, name, commit});
    co_await creating;
}

// The branch name checked, then a remote-tracking reference that resolves to a commit.
QCoro::Task<> checkNameAndRemoteRef(QPointer<GitService> self, GitRepository repository, QString name,
                                    QString remoteRef)
{
    QCoro::Task<> checking = checkName(self, repository, name);
    co_await checking;
    // Only the full form passes: refs/remotes/origin/main is accepted, origin/main is not.
    if (!remoteRef.startsWith(u"refs/remotes/"_s))
        throw GitFailure(u"Choose a remote-tracking branch."_s);
    // The commit is not kept; resolving it makes a stale reference fail before any branch is
    // touched.
    QCoro::Task<QString> resolving = self->resolveCommit(repository, remoteRef);
    co_await keepActionContext(std::move(resolving));
    requireOwner(self);
}

QCoro::Task<> setUpstreamSteps(QPointer<GitService> self, GitRepository repository, QString branch, QString upstream)
{
    QCoro::Task<> checking = checkNameAndRemoteRef(self, repository, branch, upstream);
    co_await checking;
    // The upstream is joined to its option by the equals sign and -- ends the options, so neither
    // name can be taken for an option.
    QCoro::Task<> setting = runGit(self, repository, {u"branch"_s, u"--set-upstream-to="_s + upstream, u"--"_s, branch});
    co_await setting;
}

QCoro::Task<> unsetUpstreamSteps(QPointer<GitService> self, GitRepository repository, QString branch)
{
    QCoro::Task<> checking = checkName(self, repository, branch);
    co_await checking;
    QCoro::Task<> unsetting = runGit(self, repository, {u"branch"_s, u"--unset-upstream"_s, u"--"_s, branch});
    co_await unsetting;
}

}  // namespace

// Switching moves HEAD and rewrites files, so more is done first than for the other actions: the
// worktree must be idle, the names must hold, the present state must be kept, and the plan must
// still match. The switch comes last.
QCoro::Task<> GitWorkflow::_trackingSteps(QPointer<GitService> self, QPointer<RepositoryBackups> store,
                                          GitRepository repository, QString name, QString remoteRef, WorkflowPlan plan)
{
    QCoro::Task<> idle = _idle(*self, repository, false);
    co_await keepActionContext(std::move(idle));
    requireOwner(self);
    QCoro::Task<> checking = checkNameAndRemoteRef(self, repository, name, remoteRef);
    co_await checking;
    // The backup store is held by a QPointer too and may be gone by the time the action runs. It
    // is checked before each use, again after the wait below.
    if (!store)
        std::rethrow_exception(RepositoryBackups::closedError());
    // Commits made on a detached HEAD lose their only name when HEAD moves away. If this call
    // reports that it kept them, the general backup below is skipped.
    QCoro::Task<bool> keeping = GitWorkflow::keepDetachedCommits(*self, *store, repository, name);
    const bool kept = co_await keepActionContext(std::move(keeping));
    if (!kept) {
        if (!store)
            std::rethrow_exception(RepositoryBackups::closedError());
        QCoro::Task<std::optional<RepositoryBackup>> backing =
            store->beforeMutation(repository, u"Before tracking branch"_s);
        co_await keepActionContext(std::move(backing));
    }
    requireOwner(self);
    // The steps above take time in which the repository can change, so the plan is checked again
    // right before the switch, with no other Git step between.
    QCoro::Task<> validating = _validatePlan(*self, repository, plan);
    co_await keepActionContext(std::move(validating));
    requireOwner(self);
    // Git overwrites ignored files by default when the new branch contains them;
    // --no-overwrite-ignore makes it stop instead. With -c an existing branch is refused, where -C
    // would reset it.
    QCoro::Task<> switching = runGit(
        self, repository, {u"switch"_s, u"--no-overwrite-ignore"_s, u"-c"_s, name, u"--track"_s, remoteRef});
    co_await switching;
}

namespace {

QCoro::Task<> firstPushSteps(QPointer<GitService> self, GitRepository repository, QString remote,
                             std::optional<GitTransport> transport)
{
    QCoro::Task<> checking = GitWorkflow::_remoteExists(*self, repository, remote);
    co_await keepActionContext(std::move(checking));
    requireOwner(self);
    QCoro::Task<GitTransportInvocation> invoking = transportInvocation(*self, transport);
    const GitTransportInvocation invocation = co_await keepActionContext(std::move(invoking));
    requireOwner(self);
    // The full reference: the short name is "heads/x" when a tag x exists too.
    const QStringList headRead{u"symbolic-ref"_s, u"--quiet"_s, u"HEAD"_s};
    // The branch is not passed in: what gets pushed is the one HEAD is on when the action runs.
    QCoro::Task<QString> reading = self->text(repository.path, headRead);
    const QString reference = co_await keepActionContext(std::move(reading));
    requireOwner(self);
    if (!reference.startsWith(u"refs/heads/"_s))
        throw GitFailure(u"Switch to a local branch before pushing it."_s);
    // On main this is refs/heads/main:refs/heads/main. Both sides are spelled out, so the remote
    // branch gets the same name whatever push.default says, and with no leading plus sign Git
    // refuses a push that is not a fast-forward.
    const QString refspec = reference + u':' + reference;
    // The transport's options belong to git itself and have to stand before the push subcommand.
    QStringList arguments = invocation.options;
    arguments << u"push"_s << u"--set-upstream"_s << u"--"_s << remote << refspec;
    GitRunOptions options;
    options.environment = invocation.environment;
    QCoro::Task<QByteArray> pushing = self->run(repository.path, arguments, options);
    co_await keepActionContext(std::move(pushing));
}

}  // namespace

QCoro::Task<> GitWorkflow::_renameSteps(QPointer<GitService> self, GitRepository repository, QString branch,
                                        QString newName, WorkflowPlan plan)
{
    QCoro::Task<> checkingOld = checkName(self, repository, branch);
    co_await checkingOld;
    // Trimmed before the comparison, so the old name with a space after it still counts as
    // unchanged.
    const QString name = newName.trimmed();
    if (name.isEmpty() || name == branch)
        throw GitFailure(u"Choose a different branch name."_s);
    QCoro::Task<> checkingNew = checkName(self, repository, name);
    co_await checkingNew;
    const QString reference = u"refs/heads/"_s + branch;
    // From here the checks run from the plan to the repository: the old branch was reviewed, it
    // exists, the new name is free, and no other worktree holds the branch. refExists and occupant
    // do not check the service after their wait, hence the requireOwner calls between them.
    requirePinned(plan, reference);
    QCoro::Task<bool> existing = refExists(self, repository, reference);
    const bool exists = co_await existing;
    if (!exists)
        throw GitFailure(branch + u" is not a local branch."_s);
    requireOwner(self);
    QCoro::Task<bool> taken = refExists(self, repository, u"refs/heads/"_s + name);
    const bool clash = co_await taken;
    if (clash)
        throw GitFailure(u"A branch named "_s + name + u" already exists."_s);
    requireOwner(self);
    QCoro::Task<std::optional<GitWorktree>> finding = occupant(self, repository, branch);
    const std::optional<GitWorktree> holder = co_await finding;
    requireOwner(self);
    if (holder && !isThisWorktree(*holder, repository))
        throw GitFailure(branch + u" is checked out in "_s + holder->path + u". Rename it from that worktree."_s);
    // The holder can only be this worktree now. Renaming its branch also rewrites HEAD, so it must
    // be idle; a branch that is not checked out skips this.
    if (holder) {
        QCoro::Task<> idle = _idle(*self, repository, false);
        co_await keepActionContext(std::move(idle));
        requireOwner(self);
    }
    QCoro::Task<> renaming = runGit(self, repository, {u"branch"_s, u"-m"_s, u"--"_s, branch, name});
    co_await renaming;
}

namespace {

QCoro::Task<bool> mergedInto(QPointer<GitService> self, GitRepository repository, QString commit, QString target)
{
    // Counts commits reachable from commit but not from target, stopping at the first. Forty
    // unmerged commits therefore print 1, and 0 means target already contains them all.
    const QStringList arguments{u"rev-list"_s, u"--count"_s, u"--max-count=1"_s, commit, u"--not"_s, target};
    QCoro::Task<QString> counting = self->text(repository.path, arguments);
    const QString count = co_await keepActionContext(std::move(counting));
    co_return count == u"0"_s;
}

QCoro::Task<BranchDeletionPreview> previewSteps(QPointer<GitService> self, GitRepository repository, QString branch)
{
    QCoro::Task<> checking = checkName(self, repository, branch);
    co_await checking;
    const QString reference = u"refs/heads/"_s + branch;
    BranchDeletionPreview preview;
    QCoro::Task<QString> resolving = self->resolveCommit(repository, reference);
    preview.commit = co_await keepActionContext(std::move(resolving));
    requireOwner(self);
    QCoro::Task<QString> reading = currentBranch(self, repository, true);
    const QString current = co_await reading;
    preview.currentBranch = current.isEmpty() ? u"detached HEAD"_s : current;
    requireOwner(self);
    const QStringList upstreamRead{u"for-each-ref"_s, u"--format=%(upstream)"_s, reference};
    QCoro::Task<QString> readingUpstream = self->text(repository.path, upstreamRead);
    const QString upstream = co_await keepActionContext(std::move(readingUpstream));
    requireOwner(self);
    QString upstreamCommit;
    if (!upstream.isEmpty()) {
        preview.upstream = upstream;
        // An upstream can be configured while its reference is gone. The optional read then leaves
        // upstreamCommit empty: the preview still names the upstream, but the merge test against
        // it is skipped and mergedIntoUpstream keeps its default.
        const QStringList resolve{u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"--end-of-options"_s,
                                  upstream + u"^{commit}"_s};
        QCoro::Task<QString> resolvingUpstream = self->text(repository.path, resolve, true);
        upstreamCommit = co_await keepActionContext(std::move(resolvingUpstream));
        requireOwner(self);
    }
    QCoro::Task<bool> head = mergedInto(self, repository, preview.commit, u"HEAD"_s);
    preview.mergedIntoHead = co_await head;
    if (!upstreamCommit.isEmpty()) {
        requireOwner(self);
        QCoro::Task<bool> intoUpstream = mergedInto(self, repository, preview.commit, upstreamCommit);
        preview.mergedIntoUpstream = co_await intoUpstream;
    }
    co_return preview;
}

QCoro::Task<> deleteSteps(QPointer<GitService> self, GitRepository repository, QString branch, WorkflowPlan plan,
                          bool unmerged)
{
    QCoro::Task<> checking = checkName(self, repository, branch);
    co_await checking;
    requirePinned(plan, u"refs/heads/"_s + branch);
    QCoro::Task<std::optional<GitWorktree>> finding = occupant(self, repository, branch);
    const std::optional<GitWorktree> holder = co_await finding;
    requireOwner(self);
    // The two cases need different remedies: a branch checked out here is freed by switching away,
    // one held elsewhere by removing that worktree.
    if (holder && isThisWorktree(*holder, repository))
        throw GitFailure(u"Switch to another branch before deleting "_s + branch + u"."_s);
    if (holder)
        throw GitFailure(branch + u" is checked out in "_s + holder->path + u". Remove that worktree first."_s);
    // The merge state is worked out afresh instead of relying on a preview shown earlier, since
    // the branch or its upstream may have moved since.
    if (!unmerged) {
        QCoro::Task<BranchDeletionPreview> previewing = previewSteps(self, repository, branch);
        const BranchDeletionPreview preview = co_await previewing;
        if (!preview.merged())
            throw GitFailure(branch + u" is not merged. Confirm an unmerged deletion to discard its commits."_s);
        requireOwner(self);
    }
    // With -d Git applies its own merge test as well; -D skips it, so it is used only when the
    // caller asked for an unmerged deletion.
    QCoro::Task<> deleting =
        runGit(self, repository, {u"branch"_s, unmerged ? u"-D"_s : u"-d"_s, u"--"_s, branch});
    co_await deleting;
}

}  // namespace

QCoro::Task<> GitWorkflow::branchFromCommit(GitService &service, GitRepository repository, QString name,
                                            QString reference, WorkflowPlan plan)
{
    // This lambda is not a coroutine itself: it passes its captures by value to one, whose frame
    // keeps its own copies. A coroutine lambda would go on reading them from the closure, which
    // may be destroyed before it ends.
    return _reviewed(service, repository, std::move(plan), [repository, name, reference](QPointer<GitService> self) {
        return branchSteps(self, repository, name, reference);
    });
}

QCoro::Task<> GitWorkflow::setUpstream(GitService &service, GitRepository repository, QString branch,
                                       QString upstream, WorkflowPlan plan)
{
    return _reviewed(service, repository, std::move(plan), [repository, branch, upstream](QPointer<GitService> self) {
        return setUpstreamSteps(self, repository, branch, upstream);
    });
}

QCoro::Task<> GitWorkflow::unsetUpstream(GitService &service, GitRepository repository, QString branch,
                                         WorkflowPlan plan)
{
    return _reviewed(service, repository, std::move(plan), [repository, branch](QPointer<GitService> self) {
        return unsetUpstreamSteps(self, repository, branch);
    });
}

QCoro::Task<> GitWorkflow::createTrackingBranch(GitService &service, RepositoryBackups &backups,
                                                GitRepository repository, QString name, QString remoteRef,
                                                WorkflowPlan plan)
{
    QPointer<RepositoryBackups> store(&backups);
    // plan is copied into both the call and the lambda. Argument order is unspecified, so moving
    // it here could leave the lambda an emptied plan; renameBranch and deleteBranch copy it for
    // the same reason.
    return _reviewed(service, repository, plan, [store, repository, name, remoteRef, plan](QPointer<GitService> self) {
        return _trackingSteps(self, store, repository, name, remoteRef, plan);
    });
}

QCoro::Task<> GitWorkflow::firstPush(GitService &service, GitRepository repository, QString remote, WorkflowPlan plan,
                                     std::optional<GitTransport> transport)
{
    return _reviewed(service, repository, std::move(plan), [repository, remote, transport](QPointer<GitService> self) {
        return firstPushSteps(self, repository, remote, transport);
    });
}

QCoro::Task<> GitWorkflow::renameBranch(GitService &service, GitRepository repository, QString branch,
                                        QString newName, WorkflowPlan plan)
{
    return _reviewed(service, repository, plan, [repository, branch, newName, plan](QPointer<GitService> self) {
        return _renameSteps(self, repository, branch, newName, plan);
    });
}

QCoro::Task<BranchDeletionPreview> GitWorkflow::previewBranchDeletion(GitService &service, GitRepository repository,
                                                                      QString branch)
{
    // Runs directly, without a plan, because its Git commands only read.
    return previewSteps(QPointer<GitService>(&service), std::move(repository), std::move(branch));
}

QCoro::Task<> GitWorkflow::deleteBranch(GitService &service, GitRepository repository, QString branch,
                                        WorkflowPlan plan, bool unmerged)
{
    return _reviewed(service, repository, plan, [repository, branch, plan, unmerged](QPointer<GitService> self) {
        return deleteSteps(self, repository, branch, plan, unmerged);
    });
}

QCoro::Task<> GitWorkflow::_remoteExists(GitService &service, GitRepository repository, QString remote)
{
    QCoro::Task<QStringList> listing = remoteNames(service, repository);
    const QStringList names = co_await keepActionContext(std::move(listing));
    // The match is on the exact name, so a URL or path, which git push would accept as well, is
    // refused.
    if (!names.contains(remote))
        throw GitFailure(u"Choose a configured remote."_s);
}

}  // namespace quorl
