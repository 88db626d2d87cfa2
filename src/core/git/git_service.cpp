/*
 * Runs Git commands and lines up the ones that change a repository. Reads and changes alike end in
 * _run(), which builds the command line and environment, starts Git through the spawner and turns
 * the result into bytes or a GitFailure. mutate() hands its steps to exclusive(); they back up
 * where needed, run the command and announce the repository. _enqueue() and _finish() keep one
 * chain of futures per key in _queues, and _lockWriter() adds a lock file against other processes.
 * dispose() waits for these chains before it closes the prompts and sets _closed, after which
 * _run() refuses.
 */
#include "core/git/git_service.h"

#include "core/git/background.h"
#include "core/git/git_filter_failure.h"
#include "core/git/merge_tools.h"
#include "core/platform/direct_file_watcher.h"
#include "core/platform/direct_process_spawner.h"
#include "core/platform/path_codec.h"
#include "core/platform/scope_exit.h"
#include "core/storage/no_follow.h"

#include <QCoroTimer>
#include <QDebug>

#include <cerrno>
#include <climits>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr auto lockRetryInterval = std::chrono::milliseconds(50);

const QStringList &riskySubcommands()
{
    static const QStringList names = {u"reset"_s, u"restore"_s, u"rm"_s,   u"merge"_s,
                                      u"rebase"_s, u"cherry-pick"_s, u"stash"_s};
    return names;
}

// Porcelain commands that would hand a diff to an external diff program.
bool showsDiffs(const QString &subcommand)
{
    return subcommand == u"diff" || subcommand == u"log" || subcommand == u"show" || subcommand == u"whatchanged";
}

// Skips leading "-c name=value" pairs: for {"-c", "a=b", "diff"} the index is 2. An empty list
// gives 0, which is already past the end, so callers check the range or use value(). Other global
// options are not skipped.
qsizetype subcommandIndex(const QStringList &arguments)
{
    qsizetype i = 0;
    while (i + 1 < arguments.size() && arguments[i] == u"-c")
        i += 2;
    return i;
}

// Git ends a printed path with one line feed, but a folder name may end in one itself, so trimming
// further would change the path.
QByteArray withoutOneLineFeed(QByteArray bytes)
{
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return bytes;
}

bool isTrailingSpace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

// Only the end is trimmed, since leading blanks can carry meaning: the short status line " M
// a.txt" must keep its first column. Invalid UTF-8 turns into replacement characters, so this
// suits text rather than file contents.
QString decodeAndTrimEnd(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    qsizetype end = text.size();
    while (end > 0 && isTrailingSpace(text[end - 1]))
        --end;
    text.truncate(end);
    return text;
}

// Holds a prompt lease for the life of one command.
class PromptLease {
public:
    // Either function may be empty. The lease holds its own copy of release, so replacing the
    // service's hooks while a command runs does not separate a take from its release.
    PromptLease(std::function<void()> take, std::function<void()> release) : _release(std::move(release))
    {
        if (take)
            take();
    }
    ~PromptLease()
    {
        if (_release)
            _release();
    }
    PromptLease(const PromptLease &) = delete;
    PromptLease &operator=(const PromptLease &) = delete;

private:
    std::function<void()> _release;
};

}  // namespace

// These helpers change a copy, so a shared set of options can be varied per call. The map replaces
// the whole earlier environment and is not merged with it.
GitRunOptions GitRunOptions::withEnvironment(QMap<QString, QString> value) const
{
    GitRunOptions copy = *this;
    copy.environment = std::move(value);
    return copy;
}

GitRunOptions GitRunOptions::withInput(std::optional<QByteArray> value) const
{
    GitRunOptions copy = *this;
    copy.input = std::move(value);
    return copy;
}

GitRunOptions GitRunOptions::withOutputReader(std::function<void(QByteArrayView)> value) const
{
    GitRunOptions copy = *this;
    copy.outputReader = std::move(value);
    return copy;
}

GitRunOptions GitRunOptions::withLimit(qint64 value) const
{
    GitRunOptions copy = *this;
    copy.limit = value;
    return copy;
}

// With true, a failing exit status yields empty output instead of an exception. Timeouts,
// oversized output and a Git that cannot start still throw.
GitRunOptions GitRunOptions::withOptional(bool value) const
{
    GitRunOptions copy = *this;
    copy.optional = value;
    return copy;
}

GitRunOptions GitRunOptions::withTimeout(std::chrono::milliseconds value) const
{
    GitRunOptions copy = *this;
    copy.timeout = value;
    return copy;
}

GitService::GitService(ProcessSpawner *spawner, FileWatcher *watcher, QObject *parent)
    : QObject(parent), _spawner(spawner), _watcher(watcher)
{
    // Only a spawner made here is owned; one passed in must outlive the commands that use it. The
    // shared pointer lets _run() keep the service's own spawner alive past the service.
    if (!_spawner) {
        _ownedSpawner = std::make_shared<DirectProcessSpawner>();
        _spawner = _ownedSpawner.get();
    }
    _prompts = new GitPrompts(this);
    // The hooks may be called by a command that ends after the GitPrompts child is gone, so they
    // test a QPointer instead of holding the bare pointer.
    QPointer<GitPrompts> prompts(_prompts);
    setPromptLeaseHooks([prompts]() { if (prompts) prompts->takeLease(); },
                        [prompts]() { if (prompts) prompts->releaseLease(); });
}

GitService::~GitService() = default;

QCoro::Task<> GitService::backUpBeforeChange(GitRepository repository, QString reason)
{
    if (!_backupHook)
        co_return;
    // Copied because _backupHook may be replaced while the backup is under way, which would
    // destroy the function object its coroutine may still use.
    BackupHook hook = _backupHook;
    QCoro::Task<> taking = hook(std::move(repository), std::move(reason));
    co_await keepActionContext(std::move(taking));
}

MergeTools &GitService::mergeTools()
{
    if (!_mergeTools)
        _mergeTools = std::make_unique<MergeTools>(this);
    return *_mergeTools;
}

FileWatcher *GitService::watcher()
{
    if (!_watcher) {
        _ownedWatcher = std::make_unique<DirectFileWatcher>();
        _watcher = _ownedWatcher.get();
    }
    return _watcher;
}

void GitService::setPromptLeaseHooks(std::function<void()> take, std::function<void()> release)
{
    _takePromptLease = std::move(take);
    _releasePromptLease = std::move(release);
}

QString GitService::subcommandOf(const QStringList &arguments) { return arguments.value(subcommandIndex(arguments)); }

QMap<QString, QString> GitService::commandEnvironment(const QMap<QString, QString> &environment)
{
    // LC_ALL=C keeps Git's messages in the wording that _run() searches for. The caller's entries
    // are inserted last and win: _mutateSteps() passes GIT_NO_LAZY_FETCH as 0, which permits the
    // fetches that reads are denied by default.
    QMap<QString, QString> result{
        {u"GIT_TERMINAL_PROMPT"_s, u"0"_s}, {u"GCM_INTERACTIVE"_s, u"Never"_s}, {u"GIT_OPTIONAL_LOCKS"_s, u"0"_s},
        {u"LC_ALL"_s, u"C"_s},              {u"GIT_NO_LAZY_FETCH"_s, u"1"_s},
    };
    result.insert(environment);
    return result;
}

const QStringList &GitService::pinnedSettings()
{
    // What the readers of Git's output and the patches handed to "apply" rely on, whatever the
    // repository's or the user's configuration says: plain "a/" and "b/" prefixes, a space on
    // blank context lines, three lines of context and hunks as Git first makes them, files in
    // Git's order, no colour, raw UTF-8 names and UTF-8 messages, renames in status, submodule
    // changes and no stash count in status, no signature checks and no rename following in logs,
    // and patches applied exactly as written.
    static const QStringList settings = [] {
        const char *const pairs[] = {
            "core.quotePath=false",      "color.ui=false",           "color.diff=false",
            "color.status=false",        "color.branch=false",       "color.grep=false",
            "color.showBranch=false",    "color.interactive=false",  "color.remote=false",
            "color.push=false",          "color.transport=false",    "color.advice=false",
            "diff.noprefix=false",       "diff.mnemonicPrefix=false", "diff.srcPrefix=a/",
            "diff.dstPrefix=b/",         "diff.suppressBlankEmpty=false", "diff.relative=false",
            "diff.submodule=short",      "diff.context=3",           "diff.interHunkContext=0",
            "diff.orderFile=/dev/null",  "diff.ignoreSubmodules=none", "status.renames=true",
            "status.showStash=false",    "log.showSignature=false",  "log.follow=false",
            "i18n.logOutputEncoding=UTF-8", "apply.whitespace=nowarn", "apply.ignoreWhitespace=no",
        };
        // Each pair becomes two arguments, "-c" and "name=value". Git gives these precedence over
        // its configuration files, and a later "-c" of the caller precedence over these.
        QStringList list;
        for (const char *pair : pairs)
            list << u"-c"_s << QString::fromLatin1(pair);
        return list;
    }();
    return settings;
}

// For {"diff", "HEAD"} and no extra environment the result is --no-pager, -c core.fsmonitor=false,
// the pinned settings, --literal-pathspecs, diff, --no-ext-diff, HEAD. Git's global options have
// to stand before the subcommand.
QStringList GitService::commandLine(const QStringList &arguments, const QMap<QString, QString> &environment)
{
    QStringList line{u"--no-pager"_s};
    // A read never runs the file-system monitor hook that the repository's configuration names.
    if (commandEnvironment(environment).value(u"GIT_NO_LAZY_FETCH"_s) == u"1")
        line << u"-c"_s << u"core.fsmonitor=false"_s;
    line += pinnedSettings();
    if (arguments.value(0) != u"stash")
        line << u"--literal-pathspecs"_s;
    const qsizetype at = subcommandIndex(arguments);
    // The option goes directly behind the subcommand; at the end it could land after "--" and be
    // read as a path.
    if (at < arguments.size() && showsDiffs(arguments[at]) && !arguments.contains(u"--no-ext-diff"_s)) {
        line += arguments.mid(0, at + 1);
        line << u"--no-ext-diff"_s;
        line += arguments.mid(at + 1);
    } else {
        line += arguments;
    }
    return line;
}

namespace {

// Standard error of a transfer as a terminal would leave it: of each line that progress rewrote
// with carriage returns, only its last state.
QString withoutProgress(const QByteArray &errors)
{
    QStringList lines;
    for (QString line : QString::fromUtf8(errors).split(u'\n')) {
        // Trailing carriage returns go first, or the text after the last one would be empty and
        // the line lost. "10%\r100%, done.\r" becomes "100%, done.".
        while (line.endsWith(u'\r'))
            line.chop(1);
        const QString shown = line.mid(line.lastIndexOf(u'\r') + 1);
        if (!shown.trimmed().isEmpty())
            lines.append(shown);
    }
    return lines.join(u'\n').trimmed();
}

}  // namespace

QCoro::Task<QByteArray> GitService::run(std::optional<QString> folder, QStringList arguments, RunOptions options)
{
    const OutputMode plain;
    co_return co_await _run(std::move(folder), std::move(arguments), std::move(options), plain);
}

// Outcomes are checked in this order: Git did not start, time ran out, too much output, failing
// exit status, success. A command that was cut short is thus explained by that and not by its exit
// status.
QCoro::Task<QByteArray> GitService::_run(std::optional<QString> folder, QStringList arguments, RunOptions options,
                                         OutputMode mode)
{
    // A closed service's runner may already be gone; late readers get a failure instead.
    if (_closed)
        throw GitFailure(u"quorl is closing, so this Git command did not run."_s);
    // Keeps the service's own runner alive until this command has ended.
    const std::shared_ptr<ProcessSpawner> keepSpawner = _ownedSpawner;
    ProcessSpawner *spawner = _spawner;
    // Held until the coroutine ends, also by an exception, so questions are polled for as long as
    // Git can ask them. QUORL_PROMPT_DIR is among the variables that GitPrompts::environment()
    // sets.
    std::optional<PromptLease> lease;
    if (options.environment.contains(u"QUORL_PROMPT_DIR"_s))
        lease.emplace(_takePromptLease, _releasePromptLease);

    SpawnOptions spawn;
    spawn.environment = commandEnvironment(options.environment);
    spawn.input = std::move(options.input);
    spawn.outputReader = options.outputReader;
    spawn.limit = options.limit;
    spawn.timeout = options.timeout;
    spawn.reportsProgress = options.reportsProgress;
    spawn.workingDirectory = folder;
    const QStringList line = commandLine(arguments, options.environment);

    SpawnResult result;
    std::optional<GitFailure> failure;
    try {
        result = co_await keepActionContext(spawner->run(u"git"_s, line, std::move(spawn)));
    } catch (const ProcessStartError &error) {
        failure.emplace(u"Cannot start Git. Install Git and make it available on PATH. "_s + error.message);
    } catch (const ProcessSpawnerLost &) {
        failure.emplace(u"quorl lost track of a Git command before it finished, so it may have run. Refresh before trying again."_s);
    }
    if (failure)
        throw *failure;
    if (result.timedOut && options.reportsProgress) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count();
        throw GitFailure(u"Git stalled: it made no progress for "_s + QString::number(seconds)
                         + (seconds == 1 ? u" second"_s : u" seconds"_s)
                         + u". Check credentials, signing prompts, hooks, or the remote connection."_s);
    }
    if (result.timedOut)
        throw GitFailure(u"Git timed out. Check credentials, signing prompts, hooks, or the remote connection."_s);
    if (result.tooLarge)
        throw GitFailure(u"Output exceeds the "_s + QString::number(options.limit / 1'048'576)
                         + u" MiB preview limit. Narrow the selection or use the terminal."_s);
    // With diffExitCode, status 1 means that differences were found and counts as success; other
    // nonzero values still fail.
    const bool failed = result.exitCode != 0 && !(mode.diffExitCode && result.exitCode == 1);
    if (failed) {
        if (options.optional)
            co_return QByteArray();
        const QString errorText =
            options.reportsProgress ? withoutProgress(result.stderr) : QString::fromUtf8(result.stderr).trimmed();
        // A read ran into an object that GIT_NO_LAZY_FETCH kept it from fetching. The separate
        // type lets callers tell this from other failures.
        if (errorText.contains(u"lazy fetching disabled"_s))
            throw GitContentMissing(u"This file version is not downloaded yet. The repository is a partial clone, which keeps earlier versions on its remote until they are opened.\n"_s
                                        + errorText,
                                    result.exitCode);
        if (errorText.contains(u"from promisor remote"_s))
            throw GitFailure(u"Git could not download file versions this partial clone keeps on its remote. Check the connection and try again.\n"_s
                                 + errorText,
                             result.exitCode);
        constexpr qsizetype outputKept = 4096;
        const QString output = QString::fromUtf8(result.stdout.right(outputKept)).trimmed();
        if (folder && mayBeFilterFailure(subcommandOf(arguments), errorText)) {
            QCoro::Task<std::optional<QString>> naming = filterFailureSentence(*this, *folder);
            const std::optional<QString> sentence = co_await keepActionContext(std::move(naming));
            if (sentence) {
                GitFailure filtered(*sentence + u'\n' + errorText, result.exitCode);
                filtered.output = output;
                throw filtered;
            }
        }
        // Commands that stop on what the user asked for say why on standard output ("nothing to
        // commit"): that is the sentence when the error output is empty.
        static const QStringList explainOnOutput{u"commit"_s, u"revert"_s, u"cherry-pick"_s, u"merge"_s,
                                                 u"rebase"_s, u"am"_s, u"stash"_s};
        // Standard error wins, then standard output for the listed commands, then a built
        // sentence. A commit with nothing staged reports Git's "nothing to commit"; a diff that
        // exits with 129 and prints no error becomes "Git diff failed (129).".
        const QString said = !errorText.isEmpty() ? errorText
                             : explainOnOutput.contains(subcommandOf(arguments)) ? output
                                                                                 : QString();
        GitFailure exited = said.isEmpty()
                                ? GitFailure(u"Git "_s + arguments.value(0) + u" failed ("_s
                                                 + QString::number(result.exitCode) + u")."_s,
                                             result.exitCode)
                                : GitFailure(said, result.exitCode);
        exited.silent = errorText.isEmpty();
        exited.output = output;
        throw exited;
    }
    // A runner that kept the output whole rather than handing it on hands it on now.
    if (options.outputReader && !result.stdout.isEmpty()) {
        // Cleared after handing on, so the bytes a reader has received are not returned a second
        // time.
        options.outputReader(result.stdout);
        result.stdout.clear();
    }
    if (mode.withErrors)
        co_return result.stdout + result.stderr;
    co_return std::move(result.stdout);
}

QCoro::Task<QString> GitService::text(QString folder, QStringList arguments, bool optional)
{
    RunOptions options;
    options.optional = optional;
    const QByteArray output = co_await run(std::move(folder), std::move(arguments), std::move(options));
    co_return decodeAndTrimEnd(output);
}

QCoro::Task<QString> GitService::textWithErrors(QString folder, QStringList arguments)
{
    RunOptions options;
    OutputMode mode;
    mode.withErrors = true;
    const QByteArray output = co_await _run(std::move(folder), std::move(arguments), std::move(options), mode);
    co_return decodeAndTrimEnd(output);
}

QCoro::Task<GitRepository> GitService::open(QString path)
{
    if (path.isEmpty())
        throw GitFailure(u"Enter a repository path."_s);
    // Git would be started in a folder that is not there, which reads as if Git were missing.
    if (!isFolderFollowingLinks(path))
        throw GitFailure(u"There is no folder at "_s + path + u"."_s);
    // (Named lists: GCC 12 miscompiles braced lists inside co_await expressions.)
    const QStringList showTop{u"rev-parse"_s, u"--path-format=absolute"_s, u"--show-toplevel"_s};
    const QStringList showGitDir{u"rev-parse"_s, u"--path-format=absolute"_s, u"--git-dir"_s};
    const QStringList showCommonDir{u"rev-parse"_s, u"--path-format=absolute"_s, u"--git-common-dir"_s};
    QPointer<GitService> self(this);
    // Absolute paths are the same from any folder of the worktree: the three reads run at once.
    QCoro::Task<QByteArray> topRead = run(path, showTop);
    QCoro::Task<QByteArray> gitDirRead = run(path, showGitDir);
    QCoro::Task<QByteArray> commonDirRead = run(path, showCommonDir);
    const QByteArray topOutput = co_await topRead;
    requireOwner(self);
    // Git prints raw bytes, and a path need not be valid UTF-8, so decodePath() is used instead of
    // the text helpers.
    QCoro::Task<QString> resolvingTop = inBackground(&resolvedPath, decodePath(withoutOneLineFeed(topOutput)));
    const QString top = co_await resolvingTop;
    requireOwner(self);
    const QByteArray gitDirOutput = co_await gitDirRead;
    const QByteArray commonDirOutput = co_await commonDirRead;
    GitRepository repository;
    repository.path = top;
    // In a linked worktree this folder belongs to that worktree alone, while commonDir is shared
    // by all of them. That is why the writer lock and the announcements use commonDir.
    repository.gitDir = decodePath(withoutOneLineFeed(gitDirOutput));
    QCoro::Task<QString> resolvingCommonDir =
        inBackground(&resolvedPath, decodePath(withoutOneLineFeed(commonDirOutput)));
    repository.commonDir = co_await resolvingCommonDir;
    co_return repository;
}

GitService::ChainSlot GitService::_enqueue(const QString &key)
{
    ChainSlot slot;
    slot.key = key;
#ifndef NDEBUG
    // The new action would wait for the running one, which waits for it in turn. Debug builds
    // refuse such a slot before it gets a number or enters the queue.
    if (runningActionFrame(key)) {
        const QString message =
            u"An action of the repository %1 waited for a later action of the same repository, which could never start."_s
                .arg(key);
        qCritical().noquote() << message;
        slot.refused = std::make_exception_ptr(StateError(message));
        return slot;
    }
#endif
    // Traced for one key in a new service: A gets 1 and an already completed previous, B gets 2
    // and A's tail as previous. Later actions and dispose() wait on slot.tail, so whoever holds a
    // slot has to complete it on every path.
    slot.sequence = ++_nextSequence;
    const auto it = _queues.constFind(key);
    if (it != _queues.constEnd()) {
        slot.previous = it->future;
    } else {
        Completer<void> done;
        done.complete();
        slot.previous = done.future();
    }
    slot.frame = std::make_shared<ActionFrame>(ActionFrame{key, slot.sequence, false, nearestRunningFrame()});
    _queues.insert(key, ChainTail{slot.tail.future(), slot.sequence});
    return slot;
}

void GitService::_finish(const ChainSlot &slot)
{
    // Only the newest action may remove the entry. If A (1) finishes while B (2) is queued, the
    // stored sequence is 2 and the entry stays; without it a third action would start beside B.
    const auto it = _queues.find(slot.key);
    if (it != _queues.end() && it->sequence == slot.sequence)
        _queues.erase(it);
}

std::exception_ptr GitService::closedError()
{
    return std::make_exception_ptr(StateError(u"The Git service was closed before the action could run."_s));
}

void GitService::_reportUnguarded(const QString &commonDir)
{
    if (_unguarded.contains(commonDir))
        return;
    // Stored before the signal, so a listener that leads back here does not set it off again. Each
    // folder is reported once in the life of the service.
    _unguarded.insert(commonDir);
    Q_EMIT writesUnguarded(commonDir);
}

QCoro::Task<std::unique_ptr<WriterLockFile>> GitService::_lockWriter(QString commonDir, std::chrono::milliseconds wait)
{
    std::unique_ptr<WriterLockFile> file = WriterLockFile::open(commonDir + u"/quorl-writer"_s);
    if (!file)
        co_return std::unique_ptr<WriterLockFile>();  // the folder refuses the file: go on without the lock
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        switch (file->tryLock()) {
        case WriterLockFile::Attempt::taken:
        case WriterLockFile::Attempt::unusable:
            co_return std::move(file);
        case WriterLockFile::Attempt::held:
            break;
        }
        // Tested after the attempt, so even a wait of 0 tries once. A wait of 200 ms allows about
        // five tries: at 0, 50, 100, 150 and 200 ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            file->release();
            throw GitFailure(u"Another quorl process is changing this repository. Try again when it finishes."_s);
        }
        co_await keepActionContext(QCoro::sleepFor(lockRetryInterval));
    }
}

QCoro::Task<> GitService::mutate(GitRepository repository, QStringList arguments, QMap<QString, QString> environment,
                                 std::optional<QByteArray> input)
{
    QPointer<GitService> self(this);
    // The lambda is not a coroutine itself: it returns the task of _mutateSteps(), which has its
    // own copies of the parameters, so nothing refers to the captures once it has returned. self
    // is tested when the turn comes, as the service may be gone by then.
    auto steps = [self, repository, arguments, environment, input]() -> QCoro::Task<> {
        if (!self)
            return _failed<void>(closedError());
        return self->_mutateSteps(repository, arguments, environment, input);
    };
    QCoro::Task<> action = exclusive(repository, std::move(steps), true);
    co_await action;
}

QCoro::Task<> GitService::_mutateSteps(GitRepository repository, QStringList arguments,
                                       QMap<QString, QString> environment, std::optional<QByteArray> input)
{
    QPointer<GitService> self(this);
    // From here on the repository is announced, whatever happens.
    const ScopeExit announce(Announcement{self, repository.commonDir});
    const QString subcommand = subcommandOf(arguments);
    // A backup that throws leaves here, so the risky command does not run without it.
    if (riskySubcommands().contains(subcommand)) {
        QCoro::Task<> backingUp = backUpBeforeChange(repository, u"Before "_s + subcommand);
        co_await keepActionContext(std::move(backingUp));
        requireOwner(self);
    }
    RunOptions options;
    // Changes may fetch missing objects. The caller's entries go in afterwards and can override
    // this. The value 0 also keeps commandLine() from switching the file-system monitor off.
    options.environment = {{u"GIT_NO_LAZY_FETCH"_s, u"0"_s}};
    options.environment.insert(environment);
    options.input = std::move(input);
    co_await self->run(repository.path, arguments, std::move(options));
}

void GitService::_announce(const QString &commonDir)
{
    if (_closed)
        return;
    // Listeners start their own work; none of it belongs to the action that announces.
    ActionScope none(nullptr);
    Q_EMIT changes(commonDir);
}

QCoro::Task<> GitService::dispose()
{
    // Copied first, because _queues changes while the loop below waits. One tail per key is
    // enough, since the newest action waits for those before it. Actions queued during the waiting
    // are not waited for.
    QList<Future<void>> tails;
    for (const ChainTail &tail : std::as_const(_queues))
        tails.append(tail.future);
    QPointer<GitService> self(this);
    for (const Future<void> &tail : tails)
        co_await tail;
    if (!self)
        co_return;
    // Only after the waits: a running command may still need an answer, and an earlier _closed
    // would make the queued actions fail in _run().
    _prompts->dispose();
    _closed = true;
    _snapshotCaches.reset();
}

}  // namespace quorl
