// External merge tools run on private copies of a conflict's versions, and ended with everything
// they started.

#include "core/workflows/merge_tool_session.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/child_collector.h"
#include "core/platform/path_codec.h"
#include "core/state/describe_error.h"
#include "core/storage/atomic_file.h"
#include "core/storage/no_follow.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// How long the tool's output streams may stay open after it exited.
constexpr std::chrono::milliseconds mergeToolStreamGrace{2000};
// The most descendants a cancel looks for.
constexpr qsizetype mergeToolDescendantLimit = 64;

// The tool's descendants, breadth-first: each "pgrep -P" answer line that names a new process
// other than this one.
QCoro::Task<QList<qint64>> mergeToolDescendants(QPointer<GitService> service, qint64 root)
{
    // Every process found goes both to collected, the answer, and to queue, where it waits to be
    // asked for its own children; pgrep -P names direct children only.
    QList<qint64> collected;
    QList<qint64> queue{root};
    const qint64 own = QCoreApplication::applicationPid();
    while (!queue.isEmpty() && collected.size() < mergeToolDescendantLimit) {
        // The service may be destroyed during the wait below, so it is checked before each
        // question; what was found so far is still returned.
        if (!service)
            break;
        const QStringList arguments{u"-P"_s, QString::number(queue.takeFirst())};
        QCoro::Task<SpawnResult> asking = service->spawner()->run(u"/usr/bin/pgrep"_s, arguments);
        SpawnResult answer;
        try {
            answer = co_await asking;
        } catch (...) {
            break;  // No way to ask: the tool itself still ends.
        }
        for (const QByteArray &line : answer.stdout.split('\n')) {
            bool number = false;
            const qint64 id = line.trimmed().toLongLong(&number);
            // To kill, 0 and negative ids mean process groups and 1 is the system's first process,
            // so none of them may reach cancel. The contains test keeps a repeated id from being
            // asked about again.
            if (!number || id <= 1 || id == own || collected.contains(id))
                continue;
            collected.append(id);
            queue.append(id);
        }
    }
    co_return collected;
}

}  // namespace

// Keeps the extension last: "main.cpp" with BASE gives "main.BASE.cpp". A name without a dot, or
// with its last dot in front, gets the label at the end: "Makefile.BASE", ".gitignore.BASE".
QString mergeCopyName(const QString &fileName, const QString &label)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 1)
        return fileName + u'.' + label;
    return fileName.left(dot) + u'.' + label + fileName.mid(dot);
}

QCoro::Task<MergeToolOutcome> MergeToolSession::outcome() const
{
    const Future<MergeToolOutcome> result = _outcome.future();
    co_return co_await result;
}

// Runs once the child has been collected. It reads the merged copy before the folder may go and
// completes the future last, so whoever waits in outcome() sees the folder in its final state.
void MergeToolSession::_finish(int exitCode)
{
    MergeToolOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.cancelled = _cancelled;
    outcome.trustExitCode = _trustExitCode;
    outcome.merged = readConflictFile(_folder, _mergedName);
    // Compared with the bytes put into the copy at the start, not with the worktree's file, which
    // may have changed meanwhile.
    outcome.changed = outcome.merged && *outcome.merged != _written;
    outcome.folder = _folder;
    // The folder is removed when the result is usable and already read into the outcome. With
    // trustExitCode an exit code of 1 keeps it; without, the same code removes it. A cancelled run
    // or a missing merged file keeps it in either case.
    if (!_cancelled && outcome.merged && (exitCode == 0 || !_trustExitCode)) {
        try {
            removeTreeNoFollow(_folder);
        } catch (const FileSystemError &) {
            // The folder stays; the outcome names it.
        }
    }
    _outcome.complete(std::move(outcome));
}

QCoro::Task<> MergeToolSession::cancel()
{
    // Set before the first wait, so that a tool which exits during the search below is already
    // reported as cancelled.
    _cancelled = true;
    // The members are used again after the wait, when the caller may have dropped its last
    // reference.
    const std::shared_ptr<MergeToolSession> keep = shared_from_this();
    const qint64 tool = runningChildId(_process);
    if (tool <= 1)
        co_return;
    // The search must finish before the first signal: when a parent ends, its children pass to
    // another process and pgrep -P no longer finds them under the tool.
    QCoro::Task<QList<qint64>> finding = mergeToolDescendants(_service, tool);
    const QList<qint64> descendants = co_await finding;
    // Breadth-first order reversed signals the deepest processes first and leaves the tool itself
    // for last.
    for (auto it = descendants.crbegin(); it != descendants.crend(); ++it)
        ::kill(pid_t(*it), SIGTERM);
    // Only while it has not been collected does its id still name the tool.
    if (runningChildId(_process) == tool)
        ::kill(pid_t(tool), SIGTERM);
}

// Removes the folder that _finish left in place, for a caller that no longer needs the copies in
// it.
QCoro::Task<> MergeToolSession::discard()
{
    if (!_folder.isEmpty())
        removeTreeNoFollow(_folder);
    co_return;
}

// Checks that the tool may run, writes private copies of the versions, then starts the process and
// returns without waiting for it. Failures after the checks are turned into one GitFailure, with
// the folder removed first where possible.
QCoro::Task<std::shared_ptr<MergeToolSession>> MergeTools::start(MergeToolStatus status, GitRepository repository,
                                                                 ConflictVersions versions)
{
    const MergeTool &tool = status.tool;
    if (!status.executable)
        throw GitFailure(tool.name + u" is not installed."_s);
    // A command from Git's configuration may come with the repository: it runs only once the
    // user chose it for this repository, having seen the command and where it is defined.
    if (tool.isGitDefined() && _repositories.value(repository.commonDir) != tool.id)
        throw GitFailure(u"The merge tool "_s + tool.name + u" runs a command from "_s
                         + printablePath(status.definedIn.value_or(u"your Git configuration"_s))
                         + u". Choose it for this repository before running it."_s);

    // Keeps the last part of the path: "src/a.cpp" gives "a.cpp". Without a slash lastIndexOf
    // gives -1, so mid(0) takes the whole name.
    const QString fileName = versions.path.mid(versions.path.lastIndexOf(u'/') + 1);
    auto session = std::shared_ptr<MergeToolSession>(new MergeToolSession());
    session->_service = _service;
    session->_trustExitCode = tool.trustExitCode;
    try {
        session->_folder = makeTemporaryFolder(systemTemporaryFolder(), u"quorl-merge-"_s);
        if (::chmod(encodePath(session->_folder).constData(), 0700) != 0)
            throw FileSystemError::fromErrno(u"Could not make the merge folder private"_s, session->_folder, errno);
        // The merged copy starts from the worktree's file, which may hold conflict markers or
        // edits; without one it starts from ours, and without ours empty. _finish needs these
        // bytes to tell whether the tool changed anything.
        const std::optional<QByteArray> working = readConflictFile(repository.path, versions.path);
        session->_written = working.value_or(versions.ours.value_or(QByteArray()));
        session->_mergedName = mergeCopyName(fileName, u"MERGED"_s);
        session->_mergedPath = session->_folder + u'/' + session->_mergedName;

        const FileDescriptor folder = openFolderNoFollow(session->_folder);
        const QString base = mergeCopyName(fileName, u"BASE"_s);
        const QString local = mergeCopyName(fileName, u"LOCAL"_s);
        const QString remote = mergeCopyName(fileName, u"REMOTE"_s);
        // A version that does not exist becomes an empty file, such as BASE when both sides added
        // the path, so the tool finds all four files. The names are references to locals that
        // outlive the loop.
        const struct {
            const QString &name;
            QByteArray bytes;
        } copies[] = {{base, versions.base.value_or(QByteArray())},
                      {local, versions.ours.value_or(QByteArray())},
                      {remote, versions.theirs.value_or(QByteArray())},
                      {session->_mergedName, session->_written}};
        for (const auto &copy : copies)
            createFileAt(folder.get(), copy.name, copy.bytes, 0600, session->_folder + u'/' + copy.name);

        SpawnRequest request;
        request.workingDirectory = session->_folder;
        request.discardOutput = true;
        request.pipeGrace = mergeToolStreamGrace;
        const QString at = session->_folder + u'/';
        // As with Git's own mergetool, a configured command finds its files through the variables
        // BASE, LOCAL, REMOTE and MERGED, so the paths are not pasted into the command text.
        if (tool.isGitDefined()) {
            request.executable = *status.executable;
            request.arguments = QStringList{u"-c"_s, *tool.gitCommand};
            const QString path = QProcessEnvironment::systemEnvironment().value(u"PATH"_s);
            // The user's PATH comes first and the search folders follow. An empty PATH is left
            // out, since it would put an empty entry in front, which a shell reads as the current
            // folder.
            QStringList folders = path.isEmpty() ? QStringList() : QStringList{path};
            folders.append(MergeTools::searchFolders(QString()));
            request.environment = {{u"BASE"_s, at + base},
                                   {u"LOCAL"_s, at + local},
                                   {u"REMOTE"_s, at + remote},
                                   {u"MERGED"_s, session->_mergedPath},
                                   {u"PATH"_s, folders.join(u':')}};
        } else {
            request.executable = *status.executable;
            // Mind the order: base, local, merged, remote. All are paths, so the compiler would
            // not notice a swap.
            request.arguments = tool.argumentsFor(at + base, at + local, session->_mergedPath, at + remote);
        }
        // The callback holds the session, which keeps it alive until the child is collected even
        // if the caller drops it. An outcome without a SpawnResult has no exit code and is passed
        // on as -1.
        session->_process = startChildCollection(request, [session](ChildOutcome outcome) {
            const auto *result = std::get_if<SpawnResult>(&outcome);
            session->_finish(result ? result->exitCode : -1);
        });
    } catch (...) {
        const QString problem = describeError(std::current_exception());
        // Empty when creating the folder itself failed; there is nothing to remove then.
        if (!session->_folder.isEmpty()) {
            try {
                removeTreeNoFollow(session->_folder);
            } catch (const FileSystemError &) {
                // The sentence below is about the start; the folder is private either way.
            }
        }
        throw GitFailure(u"Could not start "_s + tool.name + u": "_s + problem);
    }
    co_return session;
}

}  // namespace quorl
