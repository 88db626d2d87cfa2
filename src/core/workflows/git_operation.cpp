// Merge, rebase, cherry-pick and revert from reviewed plans, and the unfinished operation they
// leave: which one it is, continue, abort and skip.

#include "core/workflows/git_workflow.h"

#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/git/partial_clone.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/state/enum_names.h"
#include "core/storage/no_follow.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Nothing about an unfinished operation is kept in memory: operation() derives it from marker
// files in the Git folder whenever it is asked. The public entry points integrate, finishOperation
// and skipOperationStep wrap their steps in an action and hand it to _workflow with the caller's
// plan. Starting an operation goes through _idle, resolving the target, the ignored-file check and
// the partial-clone download before Git changes anything. Finishing and skipping first read which
// operation is open, since that decides the Git subcommand. Waits are followed by an owner check
// before the service is used again.
const Named<GitOperation> operationNames[] = {
    {GitOperation::merge, u"merge"_s},
    {GitOperation::rebase, u"rebase"_s},
    {GitOperation::cherryPick, u"cherryPick"_s},
    {GitOperation::revert, u"revert"_s},
};

}  // namespace

QString toName(GitOperation operation) { return nameIn(operationNames, operation); }

std::optional<GitOperation> gitOperationFromName(QStringView name) { return valueIn(operationNames, name); }

// Git spells the command "cherry-pick" while the stored name is "cherryPick"; the other three
// names serve as both.
QString subcommandOf(GitOperation operation)
{
    return operation == GitOperation::cherryPick ? u"cherry-pick"_s : toName(operation);
}

namespace {

const QString noOperation = u"No unfinished Git operation."_s;

// Git takes prepared messages without an editor and may download what a partial clone lacks.
GitRunOptions operationOptions()
{
    GitRunOptions options;
    // "true" is a program here, not a flag: Git runs it as the editor, it exits with success at
    // once, and the message stays as prepared. With a real editor, continuing could wait for input
    // that does not come.
    options.environment = {{u"GIT_EDITOR"_s, u"true"_s}, {u"GIT_NO_LAZY_FETCH"_s, u"0"_s}};
    return options;
}

bool hasConflict(const ParsedStatus &status)
{
    return std::any_of(status.changes.cbegin(), status.changes.cend(),
                       [](const GitChange &change) { return change.scope == ChangeScope::conflict; });
}

// Shared by finishing and skipping, which both need an operation to be open. The caller checks the
// owner again afterwards, because this waits.
QCoro::Task<GitOperation> requireOperation(QPointer<GitService> self, GitRepository repository)
{
    QCoro::Task<std::optional<GitOperation>> reading = GitWorkflow::operation(*self, repository);
    const std::optional<GitOperation> operation = co_await keepActionContext(std::move(reading));
    if (!operation)
        throw GitFailure(noOperation);
    co_return *operation;
}

// The first ignored path (Git's order; a wholly ignored folder listed once, as "folder/") that
// is a path of the target's tree, a folder of one, or below one.
std::optional<QString> overlappingIgnored(QByteArray ignored, QByteArray tree)
{
    // Both sets hold views into the bytes of tree instead of copies. Tree is a by-value parameter
    // and must stay unmodified until the function returns.
    QSet<QByteArrayView> files;
    QSet<QByteArrayView> folders;
    gitbytes::NulItems paths(tree);
    QByteArrayView path;
    while (paths.next(path)) {
        if (path.isEmpty())
            continue;
        files.insert(path);
        // For "a/b/c.txt" this adds "a" and then "a/b"; the search for the next slash gives -1 and
        // ends the loop.
        for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1))
            folders.insert(path.first(slash));
    }
    gitbytes::NulItems records(ignored);
    QByteArrayView record;
    while (records.next(record)) {
        // Git lists a wholly ignored folder as "build/", but the sets hold names without the final
        // slash.
        const QByteArrayView name = record.endsWith('/') ? record.chopped(1) : record;
        if (name.isEmpty())
            continue;
        // A hit in files means the ignored path itself would be overwritten. A hit in folders
        // means the target needs a folder of that name, as when "build/" is ignored and the tree
        // holds "build/out.txt".
        bool overlaps = files.contains(name) || folders.contains(name);
        // The parents of the ignored path are compared with files alone: ignored "a/b/c" clashes
        // with a target file "a". Looking in folders as well would refuse harmless neighbours,
        // such as ignored "src/x.o" beside the target's "src/x.c".
        for (qsizetype slash = name.indexOf('/'); !overlaps && slash > 0; slash = name.indexOf('/', slash + 1))
            overlaps = files.contains(name.first(slash));
        if (overlaps)
            return decodePath(name);
    }
    return std::nullopt;
}

// Bundles both listings so that inBackground can pass them to the job as one argument.
struct OverlapInput {
    QByteArray ignored;
    QByteArray tree;
};

std::optional<QString> overlapJob(OverlapInput input) { return overlappingIgnored(input.ignored, input.tree); }

// Downloads what the operation needs from the promisor remote of a partial clone.
QCoro::Task<> ensureContent(QPointer<GitService> self, GitRepository repository, GitOperation operation,
                            QString commit)
{
    PartialClone &partial = PartialClone::of(*self);
    QCoro::Task<std::optional<QString>> finding = partial.promisorRemote(repository);
    const std::optional<QString> remote = co_await keepActionContext(std::move(finding));
    // Without a promisor remote this is not a partial clone, and there is nothing to download.
    if (!remote)
        co_return;
    requireOwner(self);
    // A rebase gets the trees of the target commit and needs no base from here, so it leaves
    // before the base is worked out.
    if (operation == GitOperation::rebase) {
        QCoro::Task<> downloading = PartialClone::of(*self).ensureTrees(repository, {commit});
        co_await keepActionContext(std::move(downloading));
        co_return;
    }
    // A merge compares the target with its common ancestor with HEAD. A cherry-pick or a revert
    // concerns the change one commit made, so its base is that commit's first parent.
    const QStringList baseArguments = operation == GitOperation::merge
                                          ? QStringList{u"merge-base"_s, u"HEAD"_s, commit}
                                          : QStringList{u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, commit + u"^1"_s};
    QCoro::Task<QString> baseRead = self->text(repository.path, baseArguments, true);
    QString base = co_await keepActionContext(std::move(baseRead));
    requireOwner(self);
    // The base is empty when a root commit has no parent or the two histories share no ancestor.
    // The empty tree takes its place, so that everything in the commit counts as changed.
    if (base.isEmpty()) {
        QCoro::Task<QString> empty = self->emptyTree(repository);
        base = co_await keepActionContext(std::move(empty));
        requireOwner(self);
    }
    QCoro::Task<> downloading = PartialClone::of(*self).ensureChanges(repository, base, commit);
    co_await keepActionContext(std::move(downloading));
}

}  // namespace

QCoro::Task<> GitWorkflow::_integrateSteps(QPointer<GitService> self, GitRepository repository, GitOperation operation,
                                           QString target)
{
    // The true asks for a tree without local changes; a failure here ends the steps before
    // anything else is read.
    QCoro::Task<> idle = _idle(*self, repository, true);
    co_await keepActionContext(std::move(idle));
    requireOwner(self);
    // The name is resolved once, and the tree listing, the download and the final command all use
    // the resulting id. A branch that moves meanwhile cannot make Git integrate something other
    // than what was checked.
    QCoro::Task<QString> resolving = self->resolveCommit(repository, target);
    const QString commit = co_await keepActionContext(std::move(resolving));
    requireOwner(self);

    // An ignored folder is listed whole, so one the target's files would land in is caught too.
    const QStringList ignoredArguments{u"ls-files"_s, u"--others"_s, u"--ignored"_s, u"--exclude-standard"_s,
                                       u"--directory"_s, u"-z"_s};
    // With -z Git separates names by zero bytes and does not quote unusual characters, so both
    // listings can be compared byte by byte.
    const QStringList treeArguments{u"ls-tree"_s, u"-r"_s, u"--name-only"_s, u"-z"_s, commit};
    QCoro::Task<QByteArray> ignoredRead = self->run(repository.path, ignoredArguments);
    OverlapInput input;
    input.ignored = co_await keepActionContext(std::move(ignoredRead));
    requireOwner(self);
    QCoro::Task<QByteArray> treeRead = self->run(repository.path, treeArguments);
    input.tree = co_await keepActionContext(std::move(treeRead));
    // Both listings can be long in a large repository, so the comparison runs in the background.
    // The input is moved and must not be used after this.
    QCoro::Task<std::optional<QString>> checking = inBackground(&overlapJob, std::move(input));
    const std::optional<QString> overlap = co_await keepActionContext(std::move(checking));
    if (overlap)
        throw GitFailure(u"An ignored file overlaps the target checkout: "_s + *overlap
                         + u". Move it before integrating."_s);
    requireOwner(self);

    QStringList arguments;
    switch (operation) {
    case GitOperation::merge:
        // The explicit --no-autostash overrides a user's merge.autoStash setting, as it does
        // rebase.autoStash below. With --no-overwrite-ignore Git itself also refuses to overwrite
        // ignored files, which covers one that appears after the check above.
        arguments = {u"merge"_s, u"--no-edit"_s, u"--no-autostash"_s, u"--no-overwrite-ignore"_s, commit};
        break;
    case GitOperation::rebase: arguments = {u"rebase"_s, u"--no-autostash"_s, commit}; break;
    case GitOperation::cherryPick: arguments = {u"cherry-pick"_s, commit}; break;
    case GitOperation::revert: arguments = {u"revert"_s, u"--no-edit"_s, commit}; break;
    }
    // The download comes after every refusal above, so an integration that is turned down costs no
    // transfer.
    QCoro::Task<> downloading = ensureContent(self, repository, operation, commit);
    co_await keepActionContext(std::move(downloading));
    requireOwner(self);
    // Filled inside the handler and thrown after it. Other failures, including a merge, rebase or
    // cherry-pick that stops on a conflict, leave through the plain rethrow unchanged.
    std::optional<GitFailure> nothingToCommit;
    try {
        QCoro::Task<QByteArray> running = self->run(repository.path, arguments, operationOptions());
        co_await keepActionContext(std::move(running));
    } catch (const GitFailure &failure) {
        // A revert whose changes are already undone says so on standard output only.
        if (operation != GitOperation::revert || !failure.silent
            || !failure.output.contains(u"nothing to commit"_s))
            throw;
        // Git's own output is appended and its exit code kept, so the caller loses nothing by the
        // clearer first sentence.
        nothingToCommit.emplace(
            u"The revert leaves nothing to commit: the commit's changes are already undone.\n"_s + failure.output,
            failure.exitCode);
    }
    if (nothingToCommit)
        throw *nothingToCommit;
}

QCoro::Task<> GitWorkflow::_finishSteps(QPointer<GitService> self, GitRepository repository, bool abort)
{
    QCoro::Task<GitOperation> reading = requireOperation(self, repository);
    const GitOperation operation = co_await keepActionContext(std::move(reading));
    requireOwner(self);
    // Aborting skips this check, since an operation with open conflicts is just what a user may
    // want to abandon.
    if (!abort) {
        const QStringList statusArguments{u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s};
        QCoro::Task<ParsedStatus> statusRead = _readStatus(self, repository, statusArguments);
        const ParsedStatus status = co_await keepActionContext(std::move(statusRead));
        if (hasConflict(status))
            throw GitFailure(u"Mark every conflict resolved before continuing."_s);
        requireOwner(self);
    }
    // For example "cherry-pick --continue" or "rebase --abort"; the four operations accept the
    // same two options.
    const QStringList arguments{subcommandOf(operation), abort ? u"--abort"_s : u"--continue"_s};
    try {
        QCoro::Task<QByteArray> running = self->run(repository.path, arguments, operationOptions());
        co_await keepActionContext(std::move(running));
    } catch (const GitFailure &failure) {
        // Git has no single exit code for a step that became empty, so its wording is matched,
        // whichever operation produced it.
        static const QRegularExpression empty(
            u"now empty|nothing to commit|No changes|nothing added to commit|skip this patch"_s,
            QRegularExpression::CaseInsensitiveOption);
        // A revert says "nothing to commit" on standard output only.
        const QString said = failure.silent ? failure.output : failure.message;
        // Both message and output are searched because the wording may be in either. A merge keeps
        // its original failure: the advice to skip would be wrong for it, as skipSteps refuses
        // merges.
        if (abort || operation == GitOperation::merge
            || !(empty.match(failure.message).hasMatch() || empty.match(failure.output).hasMatch()))
            throw;
        throw GitFailure(u"The resolution leaves this commit with nothing to apply. Skip it to go on, or abort the operation.\n"_s
                             + said,
                         failure.exitCode);
    }
}

namespace {

// Unlike continuing, skipping does not ask for resolved conflicts, because Git discards the
// current commit's changes together with them.
QCoro::Task<> skipSteps(QPointer<GitService> self, GitRepository repository)
{
    QCoro::Task<GitOperation> reading = requireOperation(self, repository);
    const GitOperation operation = co_await keepActionContext(std::move(reading));
    if (operation == GitOperation::merge)
        throw GitFailure(u"A merge has no commit to skip. Continue or abort it."_s);
    requireOwner(self);
    const QStringList arguments{subcommandOf(operation), u"--skip"_s};
    QCoro::Task<QByteArray> running = self->run(repository.path, arguments, operationOptions());
    co_await keepActionContext(std::move(running));
}

}  // namespace

QCoro::Task<std::optional<GitOperation>> GitWorkflow::operation(GitService &service, GitRepository repository)
{
    // The order matters, as the first marker found decides. A rebase that stops while picking a
    // commit can leave CHERRY_PICK_HEAD as well, and must still be reported as a rebase so that
    // the right subcommand continues it.
    static const std::pair<const char *, GitOperation> markers[] = {
        {"rebase-merge", GitOperation::rebase},         {"rebase-apply", GitOperation::rebase},
        {"MERGE_HEAD", GitOperation::merge},             {"CHERRY_PICK_HEAD", GitOperation::cherryPick},
        {"REVERT_HEAD", GitOperation::revert},
    };
    for (const auto &[name, operation] : markers)
        if (existsFollowingLinks(repository.gitDir + u'/' + QLatin1StringView(name)))
            co_return operation;
    co_return std::nullopt;
}

// The callers pass "--porcelain=v2", "--branch" and "-z", and differ in the rest; a new caller
// should keep these three, since the raw output goes straight to parseStatus.
QCoro::Task<ParsedStatus> GitWorkflow::_readStatus(QPointer<GitService> self, GitRepository repository,
                                                   QStringList arguments)
{
    QCoro::Task<QByteArray> reading = self->run(repository.path, arguments);
    QByteArray output = co_await keepActionContext(std::move(reading));
    QCoro::Task<ParsedStatus> parsing = inBackground(&parseStatus, std::move(output));
    co_return co_await keepActionContext(std::move(parsing));
}

// The refusals go from the most specific to the most general: an open operation, then conflicts,
// then local changes. The user is thus told to resolve a conflict before being told to commit or
// stash. With clean false, local changes pass but the first two still refuse.
QCoro::Task<> GitWorkflow::_idle(GitService &service, GitRepository repository, bool clean)
{
    QPointer<GitService> self(&service);
    QCoro::Task<std::optional<GitOperation>> reading = operation(service, repository);
    const std::optional<GitOperation> unfinished = co_await keepActionContext(std::move(reading));
    if (unfinished)
        throw GitFailure(u"Continue or abort the unfinished Git operation first."_s);
    requireOwner(self);
    // Naming the untracked and submodule options here overrides the user's Git configuration,
    // which could otherwise hide such changes from the check.
    const QStringList arguments{u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s, u"--untracked-files=all"_s,
                                u"--ignore-submodules=none"_s};
    QCoro::Task<ParsedStatus> statusRead = _readStatus(self, repository, arguments);
    const ParsedStatus status = co_await keepActionContext(std::move(statusRead));
    if (hasConflict(status))
        throw GitFailure(u"Resolve the conflicts first."_s);
    if (clean && !status.changes.isEmpty())
        throw GitFailure(u"Commit or stash local changes before this action."_s);
}

QCoro::Task<> GitWorkflow::integrate(GitService &service, GitRepository repository, GitOperation operation,
                                     QString target, WorkflowPlan plan)
{
    QPointer<GitService> self(&service);
    // The target is captured as the name the caller gave and is resolved inside the action, at the
    // time the steps run.
    std::function<QCoro::Task<>()> action = [self, repository, operation, target]() -> QCoro::Task<> {
        requireOwner(self);
        return _integrateSteps(self, repository, operation, target);
    };
    // The reason uses the stored name, so a cherry-pick reads "Before cherryPick".
    QCoro::Task<> running =
        _workflow(service, repository, std::move(plan), u"Before "_s + toName(operation), std::move(action));
    co_await running;
}

QCoro::Task<> GitWorkflow::finishOperation(GitService &service, GitRepository repository, WorkflowPlan plan, bool abort)
{
    QPointer<GitService> self(&service);
    // The operation is not captured: _finishSteps reads it when the action runs, so it acts on
    // what is open then.
    std::function<QCoro::Task<>()> action = [self, repository, abort]() -> QCoro::Task<> {
        requireOwner(self);
        return _finishSteps(self, repository, abort);
    };
    const QString reason = abort ? u"Before aborting operation"_s : u"Before continuing operation"_s;
    QCoro::Task<> running = _workflow(service, repository, std::move(plan), reason, std::move(action));
    co_await running;
}

QCoro::Task<> GitWorkflow::skipOperationStep(GitService &service, GitRepository repository, WorkflowPlan plan)
{
    QPointer<GitService> self(&service);
    // As in the other entry points, the lambda checks the owner and returns the task of a function
    // that takes copies, so the steps do not refer back to the captures.
    std::function<QCoro::Task<>()> action = [self, repository]() -> QCoro::Task<> {
        requireOwner(self);
        return skipSteps(self, repository);
    };
    QCoro::Task<> running =
        _workflow(service, repository, std::move(plan), u"Before skipping a commit"_s, std::move(action));
    co_await running;
}

}  // namespace quorl
