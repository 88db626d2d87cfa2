// The commands of GitService that change a repository directly: commit, switches, worktree
// additions, fetch, push, pull and clone, and the small reads they rely on.

#include "core/git/git_service.h"

#include "core/git/background.h"
#include "core/git/git_snapshot.h"
#include "core/git/partial_clone.h"
#include "core/git/saved_pull.h"
#include "core/platform/path_codec.h"
#include "core/platform/scope_exit.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Git reads this variable as a switch: when it is true, an object that a partial clone lacks is
// not downloaded on demand. The value "0" leaves that download on.
const QString lazyFetch = u"GIT_NO_LAZY_FETCH"_s;

// Meant for commands that write files into a worktree: switch, worktree add and merge need file
// contents, which a clone made with --filter=blob:none may still have to get from its remote.
QMap<QString, QString> lazyFetchAllowed() { return {{lazyFetch, u"0"_s}}; }

// Uses stat, not lstat, so a symbolic link to a key file passes. A directory gives false, and so
// does a path that is missing or cannot be examined.
bool isRegularFile(const QString &path)
{
    struct stat st {};
    return ::stat(encodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts directories as well as files, because pullState looks for both, such as the file
// MERGE_HEAD and the directory rebase-merge.
bool exists(const QString &path)
{
    struct stat st {};
    return ::stat(encodePath(path).constData(), &st) == 0;
}

QString confirmationChanged()
{
    return u"The current branch changed while confirmation was open. Review it and try again."_s;
}

// The upstream of a branch as "for-each-ref" prints it, checked: the full reference and the
// remote's name.
struct PullUpstream {
    QString text;
    QString ref;
    QString remote;
};

// Two parts around one NUL are required. "refs/remotes/origin/main", NUL, "origin" gives that
// reference and the remote "origin"; a branch without an upstream prints empty fields and fails
// the "refs/" test.
std::optional<PullUpstream> readUpstream(const QString &text)
{
    const QStringList parts = text.split(QChar(u'\0'));
    if (parts.size() != 2 || !parts[0].startsWith(u"refs/"_s) || parts[1].isEmpty())
        return std::nullopt;
    return PullUpstream{text, parts[0], parts[1]};
}

}  // namespace

// ---- commit ----

QStringList GitService::signingOptions(const std::optional<AccountProfile> &identity)
{
    // No identity and an identity without a signing value are treated alike: no options are added,
    // and Git's own configuration decides about signing.
    const QString signing = identity ? identity->signing : QString();
    if (signing.isEmpty())
        return {};
    // Unlike the empty value, "none" turns signing off for this command even where the
    // configuration turns it on.
    if (signing == u"none")
        return {u"-c"_s, u"commit.gpgsign=false"_s};
    if (signing != u"ssh" && signing != u"openpgp" && signing != u"x509")
        throw GitFailure(u"Unsupported signing format: "_s + signing);
    QString key = identity->signingKey.trimmed();
    // The key becomes part of a command-line option, so it must be a single non-empty line that
    // does not look like an option itself. A NUL would end the argument early.
    if (key.isEmpty() || key.startsWith(u'-') || key.contains(u'\n') || key.contains(QChar(u'\0')))
        throw GitFailure(u"Enter the signing key for "_s + identity->label + u"."_s);
    // The path is expanded before isRegularFile looks at it, since stat knows nothing of "~".
    // Dropping one character keeps the slash: with HOME set to /home/u, "~/keys/a" becomes
    // "/home/u/keys/a".
    if (key.startsWith(u"~/"_s) && qEnvironmentVariableIsSet("HOME"))
        key = qEnvironmentVariable("HOME") + key.mid(1);
    // The file test applies to SSH alone: the other two formats name a key by its identifier. With
    // the "key::" prefix the value is the public key itself, so there is no file to look for.
    if (signing == u"ssh" && !key.startsWith(u"key::"_s) && !isRegularFile(key))
        throw GitFailure(u"SSH signing key not found: "_s + key);
    // These are options of git itself and must stand before the subcommand, which is why commit
    // starts its argument list with them.
    return {u"-c"_s, u"commit.gpgsign=true"_s, u"-c"_s, u"gpg.format="_s + signing, u"-c"_s,
            u"user.signingkey="_s + key};
}

// The message and the signing options are checked before the exclusive action is requested, so a
// bad value fails without starting any step. Without an identity, the author and committer come
// from Git's configuration.
QCoro::Task<> GitService::commit(GitRepository repository, QString message, std::optional<AccountProfile> identity,
                                 bool amend)
{
    if (message.trimmed().isEmpty())
        throw GitFailure(u"Enter a commit message."_s);
    QStringList arguments = signingOptions(identity);
    arguments << u"commit"_s;
    if (amend)
        arguments << u"--amend"_s;
    // The message arrives on standard input, so neither its length nor a leading hyphen can affect
    // the command line.
    arguments << u"--file=-"_s;
    QMap<QString, QString> environment;
    if (identity) {
        environment.insert(u"GIT_COMMITTER_NAME"_s, identity->authorName);
        environment.insert(u"GIT_COMMITTER_EMAIL"_s, identity->authorEmail);
        // An amended commit keeps its author.
        if (!amend) {
            environment.insert(u"GIT_AUTHOR_NAME"_s, identity->authorName);
            environment.insert(u"GIT_AUTHOR_EMAIL"_s, identity->authorEmail);
        }
    }
    QPointer<GitService> self(this);
    // The steps may begin after the service is gone, which the QPointer reveals. The lambda is no
    // coroutine: it returns the task of _mutateSteps or a failed one, so a refusal by
    // requireReviewed is thrown while the lambda itself is being called.
    auto steps = [self, repository, arguments, environment, input = message.toUtf8()]() -> QCoro::Task<> {
        if (!self)
            return _failed<void>(closedError());
        // Nothing is committed while a saved pull waits for review; that refusal changes nothing.
        SavedPullJournal::requireReviewed(repository);
        return self->_mutateSteps(repository, arguments, environment, input);
    };
    QCoro::Task<> action = exclusive(repository, std::move(steps), true);
    co_await action;
}

// ---- confirmation and branch targets ----

QCoro::Task<> GitService::_requireConfirmed(GitRepository repository, std::optional<QString> expectedBranch,
                                            std::optional<QString> expectedHead)
{
    // Without an expected branch nothing is compared, and an expected head given alone is not
    // looked at. _pullSteps treats that second case differently.
    if (!expectedBranch)
        co_return;
    // The branch headers are what matters here, so untracked files are left out to spare Git a
    // walk through the worktree.
    const QStringList arguments{u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s, u"--untracked-files=no"_s};
    const QByteArray output = co_await run(repository.path, arguments);
    const ParsedStatus status = parseStatus(output);
    // parseStatus replaces a detached branch by a label, so the expected name has to come from the
    // same parser. An absent expected head means a branch without commits and matches only a
    // status that has none.
    if (status.branch != *expectedBranch || status.head != expectedHead)
        throw GitFailure(confirmationChanged());
}

QCoro::Task<std::optional<QString>> GitService::_branchTarget(GitRepository repository, QString branch)
{
    // Predicts the commit that a switch to this name would check out, so that callers can request
    // its trees first. A local branch wins over remote-tracking ones; with no clear answer the
    // callers skip the download and leave the decision to Git.
    QPointer<GitService> self(this);
    // The "refs/heads/" prefix keeps a tag or a commit id of the same name from answering. A
    // branch that does not exist shows as empty text.
    const QStringList local{u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"--end-of-options"_s,
                            u"refs/heads/"_s + branch + u"^{commit}"_s};
    const QString commit = co_await text(repository.path, local, true);
    if (!commit.isEmpty())
        co_return commit;
    requireOwner(self);
    // The "*" stands for the remote, one path component: for the branch "topic" it finds
    // refs/remotes/origin/topic.
    const QStringList remotes{u"for-each-ref"_s, u"--format=%(objectname)"_s, u"refs/remotes/*/"_s + branch};
    const QString listed = co_await self->text(repository.path, remotes);
    QStringList commits;
    for (const QString &line : listed.split(u'\n')) {
        const QString id = line.trimmed();
        // Counts different commits, not remotes. Two remotes holding the branch at the same commit
        // still give one answer; at two commits the result is nullopt.
        if (!id.isEmpty() && !commits.contains(id))
            commits.append(id);
    }
    if (commits.size() == 1)
        co_return commits.first();
    co_return std::nullopt;
}

// ---- switches ----

QCoro::Task<> GitService::checkout(GitRepository repository, QString branch, bool create,
                                   std::optional<QString> expectedBranch, std::optional<QString> expectedHead)
{
    QPointer<GitService> self(this);
    // The captured values are copied on into the parameters of _checkoutSteps, which live in that
    // coroutine's frame, so the steps do not depend on this lambda staying alive.
    auto steps = [self, repository, branch, create, expectedBranch, expectedHead]() -> QCoro::Task<> {
        if (!self)
            return _failed<void>(closedError());
        return self->_checkoutSteps(repository, branch, create, expectedBranch, expectedHead);
    };
    QCoro::Task<> action = exclusive(repository, std::move(steps), true);
    co_await action;
}

QCoro::Task<> GitService::_checkoutSteps(GitRepository repository, QString branch, bool create,
                                         std::optional<QString> expectedBranch, std::optional<QString> expectedHead)
{
    QPointer<GitService> self(this);
    SavedPullJournal::requireReviewed(repository);
    co_await checkBranchName(repository.path, branch);
    requireOwner(self);
    // The first of two comparisons with what the user confirmed. It fails early, before any
    // download; _switchAfterChecks repeats it because the download and the hook take time.
    QCoro::Task<> confirmed = _requireConfirmed(repository, expectedBranch, expectedHead);
    co_await confirmed;
    requireOwner(self);

    // From here on the repository is announced, whatever happens.
    const ScopeExit announce(Announcement{self, repository.commonDir});
    // A new branch starts at the current HEAD, so there is no other commit whose trees would be
    // needed.
    if (!create) {
        const std::optional<QString> target = co_await _branchTarget(repository, branch);
        requireOwner(self);
        if (target) {
            const QStringList commits{*target};
            QCoro::Task<> download = PartialClone::of(*this).ensureTrees(repository, commits, std::nullopt);
            co_await keepActionContext(std::move(download));
            requireOwner(self);
        }
    }
    // The new branch is the value of -c; an existing one comes after "--".
    QStringList arguments{u"switch"_s, u"--no-overwrite-ignore"_s};
    // With create the command ends in "-c topic", otherwise in "-- topic". The option
    // --no-overwrite-ignore makes Git refuse the switch when it would replace an ignored file.
    arguments << (create ? u"-c"_s : u"--"_s) << branch;
    QCoro::Task<> switching = _switchAfterChecks(repository, create, branch, expectedBranch, expectedHead, arguments);
    co_await switching;
}

// The last stage shared by checkout and switchDetached: the hook, the confirmation, then the
// command. The confirmation has to follow the hook, since the checkout can change while the hook
// is awaited.
QCoro::Task<> GitService::_switchAfterChecks(GitRepository repository, bool createsBranch, QString target,
                                             std::optional<QString> expectedBranch,
                                             std::optional<QString> expectedHead, QStringList arguments)
{
    QPointer<GitService> self(this);
    if (_guardHooks.beforeSwitch) {
        // The copy keeps the callable alive while the task it returned is suspended, even if the
        // service or its hooks go in the meantime.
        const auto guard = _guardHooks.beforeSwitch;
        QCoro::Task<> guarding = guard(repository, target, createsBranch);
        co_await keepActionContext(std::move(guarding));
        requireOwner(self);
    }
    QCoro::Task<> again = _requireConfirmed(repository, expectedBranch, expectedHead);
    co_await again;
    requireOwner(self);
    RunOptions options;
    options.environment = lazyFetchAllowed();
    co_await run(repository.path, arguments, std::move(options));
}

QCoro::Task<> GitService::switchDetached(GitRepository repository, QString commit,
                                         std::optional<QString> expectedBranch, std::optional<QString> expectedHead)
{
    QPointer<GitService> self(this);
    auto steps = [self, repository, commit, expectedBranch, expectedHead]() -> QCoro::Task<> {
        if (!self)
            return _failed<void>(closedError());
        return self->_switchDetachedSteps(repository, commit, expectedBranch, expectedHead);
    };
    QCoro::Task<> action = exclusive(repository, std::move(steps), true);
    co_await action;
}

QCoro::Task<> GitService::_switchDetachedSteps(GitRepository repository, QString commit,
                                               std::optional<QString> expectedBranch,
                                               std::optional<QString> expectedHead)
{
    QPointer<GitService> self(this);
    SavedPullJournal::requireReviewed(repository);
    // Resolving comes first so that a reference that names no commit fails before anything is
    // announced. Later steps use the full id, so a reference that moves meanwhile does not change
    // the target.
    QCoro::Task<QString> resolving = resolveCommit(repository, commit);
    const QString full = co_await keepActionContext(std::move(resolving));
    requireOwner(self);
    // The short form is just the name handed to the hook; the switch itself gets the full id.
    const QString shortId = full.left(8);
    QCoro::Task<> confirmed = _requireConfirmed(repository, expectedBranch, expectedHead);
    co_await confirmed;
    requireOwner(self);

    // From here on the repository is announced, whatever happens.
    const ScopeExit announce(Announcement{self, repository.commonDir});
    const QStringList commits{full};
    QCoro::Task<> download = PartialClone::of(*this).ensureTrees(repository, commits, std::nullopt);
    co_await keepActionContext(std::move(download));
    requireOwner(self);
    const QStringList arguments{u"switch"_s, u"--detach"_s, u"--no-overwrite-ignore"_s, full};
    // The false tells the hook that no branch is created.
    QCoro::Task<> switching = _switchAfterChecks(repository, false, shortId, expectedBranch, expectedHead, arguments);
    co_await switching;
}

QCoro::Task<> GitService::checkBranchName(QString folder, QString name)
{
    // The command runs in the repository's folder because a form such as "@{-1}" is answered from
    // that repository's own checkout history.
    const QStringList format{u"check-ref-format"_s, u"--branch"_s, name};
    const QString checked = co_await text(folder, format);
    // Git prints the branch a name stands for: "@{-1}" comes back as the branch checked out
    // before, so anything but the name itself is another branch.
    if (checked != name || name == u"@" || name.contains(u"@{"))
        throw GitFailure(u"'"_s + name + u"' is not a valid branch name: Git reads it as another branch."_s);
}

// ---- worktrees ----

QCoro::Task<> GitService::addWorktree(GitRepository repository, QString folder, QString branch, bool create)
{
    // The check and the download run before mutate, outside an exclusive action, unlike the steps
    // of checkout. No confirmed branch is needed, because the present worktree keeps its checkout.
    QPointer<GitService> self(this);
    co_await checkBranchName(repository.path, branch);
    requireOwner(self);
    if (!create) {
        const std::optional<QString> target = co_await _branchTarget(repository, branch);
        requireOwner(self);
        if (target) {
            const QStringList commits{*target};
            QCoro::Task<> download = PartialClone::of(*this).ensureTrees(repository, commits, std::nullopt);
            co_await download;
            requireOwner(self);
        }
    }
    // The new branch is the value of -b, while an existing one follows the folder: "worktree add
    // -b topic -- /w/t" against "worktree add -- /w/t topic".
    QStringList arguments{u"worktree"_s, u"add"_s};
    if (create)
        arguments << u"-b"_s << branch;
    arguments << u"--"_s << folder;
    if (!create)
        arguments << branch;
    QCoro::Task<> adding = mutate(repository, arguments, lazyFetchAllowed());
    co_await adding;
}

QCoro::Task<> GitService::addDetachedWorktree(GitRepository repository, QString folder, QString commit)
{
    QPointer<GitService> self(this);
    QCoro::Task<QString> resolving = resolveCommit(repository, commit);
    const QString full = co_await resolving;
    requireOwner(self);
    const QStringList commits{full};
    QCoro::Task<> download = PartialClone::of(*this).ensureTrees(repository, commits, std::nullopt);
    co_await download;
    requireOwner(self);
    // The same full id goes to ensureTrees and to this command, so the worktree is made at the
    // commit whose trees were requested.
    const QStringList arguments{u"worktree"_s, u"add"_s, u"--detach"_s, u"--"_s, folder, full};
    QCoro::Task<> adding = mutate(repository, arguments, lazyFetchAllowed());
    co_await adding;
}

// ---- reachability ----

QCoro::Task<QString> GitService::resolveCommit(GitRepository repository, QString reference)
{
    // An empty reference would leave just the suffix added below, and a NUL cannot be carried in a
    // command argument.
    if (reference.trimmed().isEmpty() || reference.contains(QChar(u'\0')))
        throw GitFailure(u"Choose a commit or full reference."_s);
    // --verify insists on a single object, and "^{commit}" follows an annotated tag to its commit
    // and rejects a blob or a tree. --end-of-options lets a reference begin with a hyphen.
    const QStringList arguments{u"rev-parse"_s, u"--verify"_s, u"--end-of-options"_s, reference + u"^{commit}"_s};
    QCoro::Task<QString> resolving = text(repository.path, arguments);
    co_return co_await keepActionContext(std::move(resolving));
}

QCoro::Task<bool> GitService::reaches(GitRepository repository, QString commit, QString ancestor)
{
    // Operands that look like options are taken as commits.
    const QStringList arguments{u"merge-base"_s, u"--end-of-options"_s, ancestor, commit};
    const QString base = co_await text(repository.path, arguments, true);
    // The merge base of a commit and its ancestor is that ancestor. In the history A, B, C, asking
    // whether C reaches A gives base A and true; whether A reaches C also gives A, so false. Git
    // prints full ids, so the ancestor must be one too; unrelated histories print nothing and give
    // false.
    co_return base == ancestor;
}

// ---- fetch, push and pull ----

QCoro::Task<> GitService::remote(GitRepository repository, QString operation, std::optional<GitTransport> transport,
                                 std::optional<QString> expectedBranch, std::optional<QString> expectedHead)
{
    // The name goes into the command line as it stands, so just these three words are let through.
    if (operation != u"fetch" && operation != u"pull" && operation != u"push")
        throw ArgumentError(u"Unknown remote operation"_s, u"operation"_s, operation);
    QPointer<GitService> self(this);
    QCoro::Task<GitTransportInvocation> invoking = transportInvocation(*this, transport);
    GitTransportInvocation invocation = co_await invoking;
    requireOwner(self);
    // Fetch and push are single commands and go straight to mutate; the expected branch and head
    // play no part in them.
    if (operation != u"pull") {
        QStringList arguments = invocation.options;
        arguments << operation;
        QMap<QString, QString> environment = invocation.environment;
        environment.insert(lazyFetch, u"0"_s);
        QCoro::Task<> running = mutate(repository, arguments, environment);
        co_await running;
        co_return;
    }
    // For a pull, the status reads, the fetch and the merge form one exclusive action.
    auto steps = [self, repository, invocation, transport, expectedBranch, expectedHead]() -> QCoro::Task<> {
        if (!self)
            return _failed<void>(closedError());
        return self->_pullSteps(repository, invocation, transport, expectedBranch, expectedHead);
    };
    QCoro::Task<> action = exclusive(repository, std::move(steps), true);
    co_await action;
}

QCoro::Task<> GitService::_pullSteps(GitRepository repository, GitTransportInvocation invocation,
                                     std::optional<GitTransport> transport, std::optional<QString> expectedBranch,
                                     std::optional<QString> expectedHead)
{
    QPointer<GitService> self(this);
    SavedPullJournal::requireReviewed(repository);
    // Calls pullState directly, since these steps already run inside an exclusive action;
    // pullPreflight would request another one.
    QCoro::Task<GitPullState> reading = pullState(repository);
    const GitPullState state = co_await reading;
    requireOwner(self);
    // Untracked files count as changes too, because pullState lists them.
    if (!state.changes.isEmpty())
        throw GitFailure(
            u"Local changes are present. Review or commit them first, or choose Fetch only. Pull has not started."_s);
    const bool headChanged = state.head != expectedHead;
    // With an expected branch, branch and head must both match. With just an expected head, the
    // head alone is compared; with neither, the pull goes on unchecked.
    if ((expectedBranch && (state.branch != *expectedBranch || headChanged)) || (!expectedBranch && expectedHead && headChanged))
        throw GitFailure(u"The checkout changed while preparing pull. Review the current branch and try again."_s);

    // From here on the repository is announced, whatever happens.
    const ScopeExit announce(Announcement{self, repository.commonDir});
    if (_guardHooks.beforePull) {
        const auto guard = _guardHooks.beforePull;
        QCoro::Task<> flags = guard(repository);
        co_await keepActionContext(std::move(flags));
        requireOwner(self);
    }
    const QString branch = state.branch;
    // The same arguments are used again after the fetch, so the two texts can be compared as they
    // are.
    const QStringList upstreamRead{u"for-each-ref"_s, u"--format=%(upstream)%00%(upstream:remotename)"_s,
                                   u"refs/heads/"_s + branch};
    const QString upstreamText = co_await text(repository.path, upstreamRead);
    requireOwner(self);
    const std::optional<PullUpstream> upstream = readUpstream(upstreamText);
    const QStringList mergeRead{u"config"_s, u"--get-all"_s, u"branch."_s + branch + u".merge"_s};
    const QString merges = co_await text(repository.path, mergeRead, true);
    requireOwner(self);
    // Several values of branch.<name>.merge come one to a line, so a newline means more than one
    // upstream and no single commit to move to.
    if (!upstream || merges.isEmpty() || merges.contains(u'\n'))
        throw GitFailure(u"Set a single upstream branch before pulling."_s);

    QStringList fetch = invocation.options;
    // Names the remote and no refspec, so the refspecs configured for that remote decide which
    // references are updated.
    fetch << u"fetch"_s << u"--progress"_s << u"--"_s << upstream->remote;
    RunOptions fetchOptions;
    fetchOptions.reportsProgress = true;
    fetchOptions.environment = invocation.environment;
    fetchOptions.environment.insert(lazyFetch, u"0"_s);
    co_await run(repository.path, fetch, std::move(fetchOptions));
    requireOwner(self);

    // The fetch can take long, and other programs may use the worktree meanwhile. Branch, head,
    // changes and upstream must all be as before; if not, the fetched objects stay and the merge
    // is not attempted.
    QCoro::Task<GitPullState> rereading = pullState(repository);
    const GitPullState after = co_await rereading;
    requireOwner(self);
    const QString upstreamAfter = co_await text(repository.path, upstreamRead);
    requireOwner(self);
    if (after.branch != state.branch || after.head != state.head || !after.changes.isEmpty()
        || upstreamAfter != upstreamText)
        throw GitFailure(
            u"Fetched updates, but the checkout or upstream changed. Review local changes before pulling again."_s);

    // Read after the fetch to get the upstream's new position. It is resolved once, so the
    // download and the merge use the same commit even if the reference moves again.
    const QStringList targetRead{u"rev-parse"_s, u"--verify"_s, upstream->ref + u"^{commit}"_s};
    const QString target = co_await text(repository.path, targetRead);
    requireOwner(self);
    const QStringList commits{target};
    QCoro::Task<> download = PartialClone::of(*this).ensureTrees(repository, commits, transport);
    co_await keepActionContext(std::move(download));
    requireOwner(self);
    // --ff-only makes a diverged branch fail instead of creating a merge commit, and
    // --no-autostash overrides a configuration that would stash local changes.
    const QStringList merge{u"merge"_s, u"--ff-only"_s, u"--no-autostash"_s, u"--no-overwrite-ignore"_s, target};
    RunOptions mergeOptions;
    mergeOptions.environment = lazyFetchAllowed();
    co_await run(repository.path, merge, std::move(mergeOptions));
}

// ---- clone ----

QCoro::Task<GitRepository> GitService::clone(QString source, QString target, bool partial,
                                             std::optional<GitTransport> transport)
{
    QPointer<GitService> self(this);
    QCoro::Task<GitTransportInvocation> invoking = transportInvocation(*this, transport);
    const GitTransportInvocation invocation = co_await invoking;
    requireOwner(self);
    QStringList arguments = invocation.options;
    arguments << u"clone"_s << u"--progress"_s;
    // A partial clone leaves out file contents that the checkout does not need; Git downloads
    // those when they are first used.
    if (partial)
        arguments << u"--filter=blob:none"_s;
    arguments << u"--"_s << source << target;
    RunOptions options;
    options.environment = invocation.environment;
    options.environment.insert(lazyFetch, u"0"_s);
    // Ten minutes, as a clone transfers a whole history.
    options.timeout = std::chrono::seconds(600);
    options.reportsProgress = true;
    // There is no repository yet, so the command gets no folder to run in.
    co_await run(std::nullopt, arguments, std::move(options));
    requireOwner(self);
    co_return co_await self->open(target);
}

// ---- pull state ----

QCoro::Task<GitPullState> GitService::pullState(GitRepository repository)
{
    // Git leaves these files or directories in place while an operation is unfinished. They belong
    // to one worktree, so they are looked up in gitDir and not in the shared commonDir.
    static const QStringList unfinished{u"MERGE_HEAD"_s,   u"CHERRY_PICK_HEAD"_s, u"REVERT_HEAD"_s,
                                        u"rebase-merge"_s, u"rebase-apply"_s,     u"sequencer"_s};
    for (const QString &name : unfinished) {
        if (exists(repository.gitDir + u'/' + name))
            throw GitFailure(u"Finish or abort the current Git operation before pulling."_s);
    }
    // Both settings are spelled out because a user's configuration may hide untracked files or
    // submodule changes, and a pull must see them.
    const QStringList arguments{u"status"_s,   u"--porcelain=v2"_s,         u"--branch"_s,
                                u"-z"_s,       u"--untracked-files=all"_s, u"--ignore-submodules=none"_s};
    QByteArray output = co_await run(repository.path, arguments, RunOptions().withLimit(listingOutputLimit));
    // The listing can be large, so it is parsed away from the calling thread.
    ParsedStatus status = co_await inBackground(&parseStatus, std::move(output));
    GitPullState state;
    state.branch = std::move(status.branch);
    state.changes = std::move(status.changes);
    state.head = std::move(status.head);
    co_return state;
}

// Gives the state a caller can show before a pull is confirmed. Its branch and head are what
// remote compares again once the pull starts.
QCoro::Task<GitPullState> GitService::pullPreflight(GitRepository repository)
{
    QPointer<GitService> self(this);
    auto reading = [self, repository]() -> QCoro::Task<GitPullState> {
        if (!self)
            return _failed<GitPullState>(closedError());
        return self->pullState(repository);
    };
    QCoro::Task<GitPullState> action = exclusive(repository, std::move(reading), false);
    co_return co_await action;
}

}  // namespace quorl
