#pragma once

// The one Git engine of a process. Every Git command runs through run(): the system git from the
// PATH with a fixed head of arguments and a fixed environment, an output and a time limit, and
// every way it can go wrong turned into one GitFailure with a sentence for the user. On top of it:
// open() (a folder as a GitRepository), exclusive() (one action at a time per repository, writes
// also under the cross-process lock file "quorl-writer") and mutate() (a repository-changing
// command: a recovery backup first for the risky subcommands, then the command, then the
// repository announced on changes(), whatever happened).

#include "core/git/account_profile.h"
#include "core/git/action_context.h"
#include "core/git/git_failure.h"
#include "core/git/git_model.h"
#include "core/git/git_prompts.h"
#include "core/git/git_transport.h"
#include "core/git/writer_lock.h"
#include "core/platform/async.h"
#include "core/platform/file_watcher.h"
#include "core/platform/process_spawner.h"
#include "core/state/errors.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace quorl {

class MergeTools;
class PartialContent;

// The options of one Git command. Not an aggregate on purpose: GCC 12 destroys aggregate
// temporaries that appear inside a co_await expression twice, and these are often written there.
// The output limit of reads that list a whole repository (status, references, worktrees): they are
// no previews, so they have room for a large monorepo; previews keep GitRunOptions' 64 MiB.
inline constexpr qint64 listingOutputLimit = 1'073'741'824;  // 1 GiB

struct GitRunOptions {
    GitRunOptions() {}

    // Laid over the fixed environment (an entry of the same name replaces the fixed one).
    QMap<QString, QString> environment;
    // Written to standard input, which is then closed.
    std::optional<QByteArray> input;
    // Given standard output piece by piece as Git writes it, instead of returning it (the result is
    // then empty): for outputs too large to be worth holding whole. Called off the main thread;
    // must not throw. What a run that then fails wrote has reached it all the same.
    std::function<void(QByteArrayView)> outputReader;
    qint64 limit = 67'108'864;  // 64 MiB
    // A failing exit gives an empty result instead of a failure.
    bool optional = false;
    std::chrono::milliseconds timeout{120'000};
    // A transfer run with "--progress": the time limit ends it only after that long without any
    // output (it stalled), however long it runs while it makes progress.
    bool reportsProgress = false;

    GitRunOptions withEnvironment(QMap<QString, QString> value) const;
    GitRunOptions withInput(std::optional<QByteArray> value) const;
    GitRunOptions withOutputReader(std::function<void(QByteArrayView)> value) const;
    GitRunOptions withLimit(qint64 value) const;
    GitRunOptions withOptional(bool value) const;
    GitRunOptions withTimeout(std::chrono::milliseconds value) const;
};

// How the output readers want a command's outcome.
struct GitOutputMode {
    // Exit status 1 counts as success (Git's diff commands report differences that way).
    bool diffExitCode = false;
    // On success: standard output followed by standard error.
    bool withErrors = false;
};

class GitService : public QObject {
    Q_OBJECT

public:
    using RunOptions = GitRunOptions;
    using OutputMode = GitOutputMode;

    // Awaited before a risky command, under the repository's write order, with the reason
    // "Before " and the subcommand; its failure stops the command.
    using BackupHook = std::function<QCoro::Task<>(GitRepository repository, QString reason)>;

    // The steps of the switches and the pull that belong to the layers above the service (the
    // recovery backups and the workflows); the composition root installs them. An unset step is
    // left out.
    struct GuardHooks {
        // Before HEAD leaves for target (a branch name or a short commit id), under the write
        // order: keeps the commits only HEAD reaches (unless createsBranch, which keeps them) or
        // else takes the switch's recovery backup.
        std::function<QCoro::Task<>(GitRepository repository, QString target, bool createsBranch)> beforeSwitch;
        // Before a pull starts changing the worktree: refuses index entries backups cannot hold.
        std::function<QCoro::Task<>(GitRepository repository)> beforePull;
    };

    // spawner: runs every Git command; none gives a DirectProcessSpawner owned by the service.
    // watcher: held for the live repository models; none gives a DirectFileWatcher owned by the
    // service, made on first use.
    explicit GitService(ProcessSpawner *spawner = nullptr, FileWatcher *watcher = nullptr, QObject *parent = nullptr);
    ~GitService() override;

    ProcessSpawner *spawner() const { return _spawner; }
    FileWatcher *watcher();
    // The merge-tool preferences, made on first use.
    MergeTools &mergeTools();

    // The worktree's top folder, its own Git folder and the shared one, for any folder inside it.
    QCoro::Task<GitRepository> open(QString path);

    // Git's standard output. folder: the working folder, none for the process's current folder.
    QCoro::Task<QByteArray> run(std::optional<QString> folder, QStringList arguments, RunOptions options = {});
private:
    friend class GitOutputReader;
    friend class BranchTargets;
    // run() for the output readers, with their two extra ways of reading the outcome.
    QCoro::Task<QByteArray> _run(std::optional<QString> folder, QStringList arguments, RunOptions options,
                                 OutputMode mode);
public:

    // Standard output as text: UTF-8 with malformed bytes replaced, trailing white space removed.
    QCoro::Task<QString> text(QString folder, QStringList arguments, bool optional = false);
    // Standard output followed by standard error, decoded and trimmed like text().
    QCoro::Task<QString> textWithErrors(QString folder, QStringList arguments);

    // Runs action after every earlier action on the same common Git folder, in call order, also
    // after failures; writes also hold "quorl-writer" in that folder. The action's own result or
    // error is passed through. An action must never await a later action of its own repository:
    // debug builds refuse that wait with a StateError instead of hanging.
    // GCC 12 destroys aggregate temporaries, lambdas included, that appear inside a co_await
    // expression twice: make the action a named local (or the task a local) before awaiting.
    template<typename Action>
    auto exclusive(GitRepository repository, Action action, bool write = true)
        -> QCoro::Task<typename std::invoke_result_t<Action &>::value_type>;

    // A repository-changing command, run as one write action. Its output is not returned.
    QCoro::Task<> mutate(GitRepository repository, QStringList arguments, QMap<QString, QString> environment = {},
                         std::optional<QByteArray> input = std::nullopt);

    // ---- Snapshot reading (git_snapshot.cpp) ----
    // One consistent read of the worktree, in the repository's order (not as a write): status,
    // references, worktrees and fetch refspecs read at once, the history reused while nothing it
    // depends on changed, files moved in the working tree paired into renames. When the history has
    // to be read afresh, early (if given) gets the rest first, as a snapshot whose history is pending.
    QCoro::Task<GitSnapshot> snapshot(GitRepository repository, int historyLimit = 200,
                                      std::function<void(const GitSnapshot &)> early = {});
private:
    // changes with each unstaged deletion whose content exactly one untracked file holds (and no
    // other deleted file) turned into a rename of that file.
    // workingDeletion: some change is a worktree file deleted and not staged (else nothing pairs).
    QCoro::Task<QList<GitChange>> _workingRenames(GitRepository repository, QList<GitChange> changes,
                                                  bool workingDeletion);

public:

    // ---- History, diffs and file versions (git_history.cpp) ----
    // A page of the history over every reference but the stash and the app's own (or of ref), or
    // of a search.
    QCoro::Task<QList<GitCommit>> log(GitRepository repository, int limit = 200, std::optional<QString> ref = std::nullopt,
                                      std::optional<CommitSearch> search = std::nullopt, int skip = 0);
private:
    QCoro::Task<QList<GitCommit>> _commitsByHash(GitRepository repository, QString hash, int limit, int skip);
public:
    // The changes of a commit against its first parent (the empty tree for a root commit).
    QCoro::Task<QList<GitChange>> commitChanges(GitRepository repository, GitCommit commit);
    // The whole message of commit (HEAD by default) as Git stored it, its trailing white space
    // removed; fails with Git's sentence when commit names none.
    QCoro::Task<QString> commitMessage(GitRepository repository, QString commit = QStringLiteral("HEAD"));
    // The unified diff of one change.
    QCoro::Task<QString> diff(GitRepository repository, GitChange change);
    // The bytes of Git's unified diff of a staged or unstaged change, undecoded.
    QCoro::Task<QByteArray> workingDiff(GitRepository repository, GitChange change);
    QCoro::Task<QString> emptyTree(GitRepository repository);
    // The bytes of one side of a change; none when that side is absent.
    QCoro::Task<std::optional<QByteArray>> readVersion(GitRepository repository, GitChange change, bool before,
                                                       qint64 limit = 33'554'432);
    // A text that changes whenever either image version of the change may have changed.
    QCoro::Task<QString> imageVersionStamp(GitRepository repository, GitChange change, bool recheck);
    // What the reads above find and download in a partial clone; by default PartialClone.
    std::shared_ptr<PartialContent> partialContent();
    void setPartialContent(std::shared_ptr<PartialContent> content) { _partialContent = std::move(content); }

    // ---- Write commands (git_service_writes.cpp) ----
    // Commits with the message (untrimmed) on standard input, under the identity's committer (and,
    // unless amending, author) name and e-mail and its signing options; no identity: Git's own
    // configuration decides. Refused, as one write action, while a saved pull awaits review.
    QCoro::Task<> commit(GitRepository repository, QString message, std::optional<AccountProfile> identity,
                         bool amend = false);
    // The "-c" pairs that sign (or do not sign) a commit for the identity's signing choice.
    static QStringList signingOptions(const std::optional<AccountProfile> &identity);
    // Switches to branch (a new one at HEAD with create) as one write action: refused while a
    // saved pull awaits review or when the branch or head are no longer the confirmed ones
    // (expectedBranch none: not checked); detached-only commits kept, a backup taken, the checkout's
    // objects downloaded first in a partial clone.
    QCoro::Task<> checkout(GitRepository repository, QString branch, bool create = false,
                           std::optional<QString> expectedBranch = std::nullopt,
                           std::optional<QString> expectedHead = std::nullopt);
    // Detaches HEAD at commit (any commit text), with the checks of checkout.
    QCoro::Task<> switchDetached(GitRepository repository, QString commit, std::optional<QString> expectedBranch,
                                 std::optional<QString> expectedHead);
    // Fails with Git's sentence when Git refuses name as a branch name, and also when Git would
    // read it as some other branch ("@{-1}", "@{upstream}", "@").
    QCoro::Task<> checkBranchName(QString folder, QString name);
    // A new worktree in folder on branch: a new branch at HEAD with create, else the existing one.
    QCoro::Task<> addWorktree(GitRepository repository, QString folder, QString branch, bool create = true);
    QCoro::Task<> addDetachedWorktree(GitRepository repository, QString folder, QString commit);
    // The full commit id that reference names. A reference that is blank after trimming or holds a
    // NUL character fails with "Choose a commit or full reference."; one that names no commit fails
    // with Git's own sentence. Takes no lock.
    QCoro::Task<QString> resolveCommit(GitRepository repository, QString reference);
    // Whether ancestor is an ancestor of commit (or commit itself); false for anything Git refuses.
    QCoro::Task<bool> reaches(GitRepository repository, QString commit, QString ancestor);
    // "fetch" and "push" with Git's default remote and refspecs; "pull": fetch the branch's single
    // upstream, then a fast-forward only, refused with local changes or a changed checkout.
    QCoro::Task<> remote(GitRepository repository, QString operation, std::optional<GitTransport> transport,
                         std::optional<QString> expectedBranch = std::nullopt,
                         std::optional<QString> expectedHead = std::nullopt);
    // Clones source into target (blob-less with partial) and opens the new clone.
    QCoro::Task<GitRepository> clone(QString source, QString target, bool partial,
                                     std::optional<GitTransport> transport);
    // Refused while a merge, cherry-pick, revert, rebase or sequence is unfinished.
    QCoro::Task<GitPullState> pullState(GitRepository repository);
    // pullState after every running write of the repository, without the writer lock.
    QCoro::Task<GitPullState> pullPreflight(GitRepository repository);
private:
    // The commit of the local branch, else of the one commit that remote branches of that name
    // share; none otherwise.
    QCoro::Task<std::optional<QString>> _branchTarget(GitRepository repository, QString branch);
    // Fails unless the branch label and head are the expected ones; no expected branch: no check.
    QCoro::Task<> _requireConfirmed(GitRepository repository, std::optional<QString> expectedBranch,
                                    std::optional<QString> expectedHead);
    // The steps that checkout, switchDetached and pull run inside their write action.
    QCoro::Task<> _checkoutSteps(GitRepository repository, QString branch, bool create,
                                 std::optional<QString> expectedBranch, std::optional<QString> expectedHead);
    // The common end of both switches: the guard before HEAD leaves, the confirmation check
    // again, then the switch itself.
    QCoro::Task<> _switchAfterChecks(GitRepository repository, bool createsBranch, QString target,
                                     std::optional<QString> expectedBranch, std::optional<QString> expectedHead,
                                     QStringList arguments);
    QCoro::Task<> _switchDetachedSteps(GitRepository repository, QString commit, std::optional<QString> expectedBranch,
                                       std::optional<QString> expectedHead);
    QCoro::Task<> _pullSteps(GitRepository repository, GitTransportInvocation invocation,
                             std::optional<GitTransport> transport, std::optional<QString> expectedBranch,
                             std::optional<QString> expectedHead);
public:
    // ---- end of write commands ----

    // Waits for every queued action, then closes changes().
    QCoro::Task<> dispose();
    // "The Git service was closed before the action could run.": the failure of an action whose
    // service went away while it waited.
    static std::exception_ptr closedError();
    bool isClosed() const { return _closed; }

    // Where mutate() and the reviewed actions take their recovery backups (the composition root
    // installs the store's beforeMutation); none: no backups.
    void setBackupHook(BackupHook hook) { _backupHook = std::move(hook); }
    // The recovery backup before a risky change, through that hook. The caller holds the
    // repository's write order; a failure stops the change.
    QCoro::Task<> backUpBeforeChange(GitRepository repository, QString reason);
    // The action of a ScopeExit that announces a write however it ends: posts the repository's
    // common Git folder on changes(), unless the service is gone or closed.
    struct Announcement {
        QPointer<GitService> service;
        QString commonDir;
        void operator()() const
        {
            if (service)
                service->_announce(commonDir);
        }
    };
    void setGuardHooks(GuardHooks hooks) { _guardHooks = std::move(hooks); }
    // Taken before a command whose environment names QUORL_PROMPT_DIR starts, released when it
    // ends, whatever the outcome.
    void setPromptLeaseHooks(std::function<void()> take, std::function<void()> release);
    // The credential-prompt bridge: windows attach their handlers to it while they are open.
    GitPrompts *prompts() const { return _prompts; }
    // Where partial-clone downloads take their credentials (none: the installed setup); unset
    // until the workspace installs it.
    using ContentTransport = std::function<QCoro::Task<std::optional<GitTransport>>(GitRepository repository)>;
    const std::optional<ContentTransport> &contentTransport() const { return _contentTransport; }
    void setContentTransport(std::optional<ContentTransport> transport) { _contentTransport = std::move(transport); }
    // How long a write waits for another process's "quorl-writer" lock (default 60 seconds).
    void setWriterLockWait(std::chrono::milliseconds wait) { _writerLockWait = wait; }

    // The subcommand of a caller's argument list: the first argument after any "-c" pairs.
    static QString subcommandOf(const QStringList &arguments);
    // The "-c" pairs every command carries, so that what Git prints and applies does not depend on
    // the configuration.
    static const QStringList &pinnedSettings();
    // The whole argument list git receives for a caller's arguments.
    static QStringList commandLine(const QStringList &arguments, const QMap<QString, QString> &environment);
    // The fixed environment with the caller's entries laid over it.
    static QMap<QString, QString> commandEnvironment(const QMap<QString, QString> &environment);

Q_SIGNALS:
    // The common Git folder of a repository that a command may have changed.
    void changes(const QString &commonDir);
    // Writes to the repository of commonDir run without the writer lock, because its file system
    // cannot lock files (ENOLCK, EOPNOTSUPP, ...). Sent once per repository.
    void writesUnguarded(const QString &commonDir);

private:
    struct ChainTail {
        Future<void> future;
        quint64 sequence = 0;
    };
    struct ChainSlot {
        QString key;
        quint64 sequence = 0;
        Future<void> previous;
        Completer<void> tail;
        ActionFramePtr frame;
        std::exception_ptr refused;  // set when the caller would wait for itself
    };

    ChainSlot _enqueue(const QString &key);
    void _finish(const ChainSlot &slot);
    QCoro::Task<> _mutateSteps(GitRepository repository, QStringList arguments, QMap<QString, QString> environment,
                               std::optional<QByteArray> input);
    static QCoro::Task<std::unique_ptr<WriterLockFile>> _lockWriter(QString commonDir, std::chrono::milliseconds wait);
    // Sends writesUnguarded for the repository, the first time only.
    void _reportUnguarded(const QString &commonDir);

    template<typename R, typename Action>
    QCoro::Task<R> _acrossProcesses(GitRepository repository, Action action);

    template<typename R, typename Action>
    static QCoro::Task<> _runInChain(QPointer<GitService> self, GitRepository repository, Action action, bool write,
                                     ChainSlot slot, Completer<R> result);

    template<typename R>
    static QCoro::Task<R> _awaitResult(Future<R> future);
    template<typename R>
    static QCoro::Task<R> _failed(std::exception_ptr error);


    struct SnapshotCaches;
    std::shared_ptr<SnapshotCaches> _caches();
    QCoro::Task<GitSnapshot> _snapshotSteps(GitRepository repository, int historyLimit,
                                            std::function<void(const GitSnapshot &)> early);
    // The cached history when its key matches, else a fresh read; `started` is a read already under
    // way (there was no cached entry).
    QCoro::Task<QList<GitCommit>> _historyFor(GitRepository repository, int historyLimit, QByteArray key,
                                              std::optional<QCoro::Task<QList<GitCommit>>> started);

    // Posts the repository's common Git folder on changes(), unless the service is closed.
    void _announce(const QString &commonDir);

    ProcessSpawner *_spawner = nullptr;
    std::shared_ptr<ProcessSpawner> _ownedSpawner;
    FileWatcher *_watcher = nullptr;
    std::unique_ptr<FileWatcher> _ownedWatcher;
    QHash<QString, ChainTail> _queues;
    quint64 _nextSequence = 0;
    bool _closed = false;
    BackupHook _backupHook;
    GuardHooks _guardHooks;
    std::function<void()> _takePromptLease;
    std::function<void()> _releasePromptLease;
    std::chrono::milliseconds _writerLockWait{60'000};
    QSet<QString> _unguarded;  // common Git folders whose writes were reported to run without the lock
    GitPrompts *_prompts = nullptr;
    std::optional<ContentTransport> _contentTransport;
    std::unique_ptr<MergeTools> _mergeTools;
    // The snapshot reader's history and rename-hash caches, made on first use.
    std::shared_ptr<SnapshotCaches> _snapshotCaches;
    std::shared_ptr<PartialContent> _partialContent;
};

// ---- templates ----

template<typename Action>
auto GitService::exclusive(GitRepository repository, Action action, bool write)
    -> QCoro::Task<typename std::invoke_result_t<Action &>::value_type>
{
    using R = typename std::invoke_result_t<Action &>::value_type;
    ChainSlot slot = _enqueue(repository.commonDir);
    if (slot.refused)
        return _failed<R>(slot.refused);
    Completer<R> result;
    Future<R> future = result.future();
    _runInChain<R>(QPointer<GitService>(this), std::move(repository), std::move(action), write, std::move(slot),
                   std::move(result));
    return _awaitResult<R>(std::move(future));
}

template<typename R, typename Action>
QCoro::Task<> GitService::_runInChain(QPointer<GitService> self, GitRepository repository, Action action, bool write,
                                      ChainSlot slot, Completer<R> result)
{
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    co_await slot.previous;
    std::optional<Value> value;
    std::exception_ptr error;
    try {
        requireOwner(self);
        QCoro::Task<R> task;
        {
            slot.frame->running = true;
            ActionScope scope(slot.frame);
            if (write)
                task = self->_acrossProcesses<R>(repository, std::move(action));
            else
                task = action();
        }
        if constexpr (std::is_void_v<R>) {
            co_await task;
            value.emplace();
        } else {
            value.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    slot.frame->running = false;
    {
        // The caller goes on in its own context.
        ActionScope scope(slot.frame->caller);
        if (error)
            result.completeError(error);
        else if constexpr (std::is_void_v<R>)
            result.complete();
        else
            result.complete(std::move(*value));
    }
    ActionScope none(nullptr);
    if (self)
        self->_finish(slot);
    slot.tail.complete();
}

template<typename R, typename Action>
QCoro::Task<R> GitService::_acrossProcesses(GitRepository repository, Action action)
{
    // Released (unlocked and closed) when this coroutine ends, before its caller resumes.
    const std::unique_ptr<WriterLockFile> lock =
        co_await keepActionContext(_lockWriter(repository.commonDir, _writerLockWait));
    if (lock && !lock->locked())
        _reportUnguarded(repository.commonDir);
    if constexpr (std::is_void_v<R>)
        co_await action();
    else
        co_return co_await action();
}

template<typename R>
QCoro::Task<R> GitService::_awaitResult(Future<R> future)
{
    if constexpr (std::is_void_v<R>)
        co_await future;
    else
        co_return co_await future;
}

template<typename R>
QCoro::Task<R> GitService::_failed(std::exception_ptr error)
{
    Completer<R> failed;
    failed.completeError(error);
    return _awaitResult<R>(failed.future());
}

// Git runs of the output readers, with their two extra ways of reading the outcome.
class GitOutputReader {
public:
    explicit GitOutputReader(GitService &service) : _service(service) {}

    QCoro::Task<QByteArray> run(std::optional<QString> folder, QStringList arguments, GitRunOptions options,
                                GitOutputMode mode)
    {
        return _service._run(std::move(folder), std::move(arguments), std::move(options), mode);
    }

private:
    GitService &_service;
};

// Where a switch to a branch name leads before the switch downloads anything.
class BranchTargets {
public:
    explicit BranchTargets(GitService &service) : _service(service) {}

    // The commit of the local branch, else of the one commit that remote branches of that name
    // share; none otherwise.
    QCoro::Task<std::optional<QString>> of(GitRepository repository, QString branch)
    {
        return _service._branchTarget(std::move(repository), std::move(branch));
    }

private:
    GitService &_service;
};

}  // namespace quorl
