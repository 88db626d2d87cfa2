// The versions of a conflicted path read for the user, and the user's resolution written back as
// a reviewed action: a side or edited bytes for a file, a commit for a submodule, or a deletion.

#include "core/workflows/git_workflow.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/platform/time.h"
#include "core/storage/no_follow.h"
#include "core/workflows/workflow_state.h"

#include <QPointer>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Reading and resolving are two separate runs tied together by ConflictVersions. The read stores
// the index listing and a workflow fingerprint beside the contents; the resolution goes through
// _workflow with that plan and compares the listing again before Git stages written bytes or a
// submodule commit. Paths are checked as text first, and the file functions then work from an
// opened parent folder. After waiting on a task, the steps check that the service still exists
// before using it again, since self is a QPointer that becomes null when the service is destroyed.
const QString parentLinkedSentence = u"The conflict parent is missing or linked."_s;
const QString conflictChangedSentence = u"The conflict changed. Open it again."_s;

// Refuses a path that could leave the worktree or reach into a Git folder.
void conflictSafePath(const QString &path)
{
    // Git separates path segments with "/" on every platform, so a backslash is refused outright,
    // and a zero character would cut the path short in a system call.
    bool unsafe = path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0));
    if (!unsafe) {
        for (QStringView part : QStringView(path).split(u'/')) {
            // An empty part comes from "a//b" or a trailing slash. The ".git" comparison ignores
            // case because on a case-insensitive file system ".GIT/config" reaches the same
            // folder.
            if (part.isEmpty() || part == u".." || part == u"." || part.compare(u".git", Qt::CaseInsensitive) == 0) {
                unsafe = true;
                break;
            }
        }
    }
    if (unsafe)
        throw GitFailure(u"Unsupported conflict path."_s);
}

// The folder holding the path's last segment, opened from the worktree one real folder at a time.
// Throws FileSystemError when a folder on the way is missing, a link or not a folder.
FileDescriptor openConflictParent(const QString &worktree, const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // For "a/b/c.txt" the parent is "a/b"; for "c.txt" there is no slash, and the empty parent
    // stands for the worktree itself.
    const QString parent = slash < 0 ? QString() : path.left(slash);
    const FileDescriptor top = openFolderNoFollow(worktree);
    return openFolderBelow(top.get(), parent, false, worktree + u'/' + parent);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
QString lastSegment(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// One unmerged index entry: stage 1 is the common base, 2 is ours and 3 is theirs.
struct ConflictStage {
    QString mode;
    QString objectId;
};

// The stages of "ls-files --stage" lines.
QMap<int, ConflictStage> parseConflictStages(const QString &entries)
{
    // Stage 0, a path without a conflict, does not match, so a path that was resolved meanwhile
    // yields an empty map. The object id may have any length, which covers both SHA-1 and SHA-256
    // repositories.
    static const QRegularExpression line(u"^(\\d+) ([a-f0-9]+) ([123])\\t"_s);
    QMap<int, ConflictStage> stages;
    for (const QString &text : entries.split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            stages.insert(match.captured(3).toInt(), ConflictStage{match.captured(1), match.captured(2)});
    }
    return stages;
}

// The reader and resolveSteps share this one command, so their two results can be compared as
// plain strings to detect a changed index.
QCoro::Task<QString> conflictIndexEntries(GitService &service, const GitRepository &repository, const QString &path)
{
    const QStringList arguments{u"ls-files"_s, u"--stage"_s, u"--"_s, path};
    QCoro::Task<QString> listing = service.text(repository.path, arguments);
    co_return co_await keepActionContext(std::move(listing));
}

QCoro::Task<ConflictVersions> readConflictSteps(QPointer<GitService> self, GitRepository repository, QString path)
{
    conflictSafePath(path);
    SavedPullJournal::requireReviewed(repository);
    ConflictVersions versions;
    versions.path = path;
    versions.plan.path = repository.path;
    // The fingerprint is taken before the index and the contents are read, so a change made during
    // the reading is not hidden behind a newer fingerprint.
    QCoro::Task<QString> fingerprinting = WorkflowState::workflowFingerprint(*self, repository);
    versions.plan.fingerprint = co_await keepActionContext(std::move(fingerprinting));
    requireOwner(self);

    QCoro::Task<QString> listing = conflictIndexEntries(*self, repository, path);
    versions.indexEntries = co_await keepActionContext(std::move(listing));
    const QMap<int, ConflictStage> stages = parseConflictStages(versions.indexEntries);
    if (stages.isEmpty())
        throw GitFailure(u"This file no longer has unresolved index stages."_s);
    // Modes and ids are kept for submodule stages too, although those get no content below:
    // resolveSteps needs the id to stage the chosen commit.
    for (auto it = stages.constBegin(); it != stages.constEnd(); ++it) {
        versions.modes.insert(it.key(), it->mode);
        versions.objectIds.insert(it.key(), it->objectId);
    }
    versions.working = readConflictFile(repository.path, path);

    for (int stage = 1; stage <= 3; ++stage) {
        const auto found = stages.constFind(stage);
        // A submodule stage names a commit of another repository, which "git show" could not read
        // here. Content that stays none therefore means an absent stage or a submodule; modes
        // tells them apart.
        if (found == stages.constEnd() || found->mode == u"160000"_s)
            continue;
        requireOwner(self);
        // ":2:a/b.txt" names the stage 2 entry of that path in the index, so the content comes
        // from there and not from the working file.
        const QStringList arguments{u"show"_s, u':' + QString::number(stage) + u':' + path};
        const GitRunOptions options = GitRunOptions().withLimit(conflictContentLimit);
        QCoro::Task<QByteArray> showing = self->run(repository.path, arguments, options);
        QByteArray content = co_await keepActionContext(std::move(showing));
        (stage == 1 ? versions.base : stage == 2 ? versions.ours : versions.theirs) = std::move(content);
    }
    requireOwner(self);
    QCoro::Task<std::optional<GitOperation>> operation = GitWorkflow::operation(*self, repository);
    versions.operation = co_await keepActionContext(std::move(operation));
    co_return versions;
}

// A link target written from edited content must stay inside the worktree: relative, and never
// climbing above the worktree from the link's own folder.
void requireTargetInsideWorktree(const QString &path, const QString &target)
{
    const QString refused = u"A link may only point inside the worktree."_s;
    if (target.isEmpty() || target.startsWith(u'/') || target.contains(QChar(0)))
        throw GitFailure(refused);
    // For "a/b/link" the depth starts at 2. The target "../../x" goes 1, 0, 1 and passes, while
    // "../../../x" reaches -1 and is refused. The check runs at every "..", so a target that
    // climbs out and comes back in is refused as well.
    qsizetype depth = path.count(u'/');  // folders between the worktree and the link
    for (QStringView part : QStringView(target).split(u'/')) {
        if (part == u"..") {
            if (--depth < 0)
                throw GitFailure(refused);
        } else if (!part.isEmpty() && part != u".") {
            ++depth;
        }
    }
}

// Writes the resolution under a temporary sibling name and renames it over the path, inside the
// parent folder opened without following links. Nothing temporary stays behind on failure.
void writeConflictResult(const QString &worktree, const QString &path, const QByteArray &bytes, const QString &mode)
{
    // Declared outside the try because the descriptor is needed for all the calls below; they name
    // files relative to it, so swapping a folder on the path for a link meanwhile does not
    // redirect them.
    FileDescriptor parent;
    try {
        parent = openConflictParent(worktree, path);
    } catch (const FileSystemError &) {
        throw GitFailure(parentLinkedSentence);
    }
    const QString absolute = worktree + u'/' + path;
    const QString name = lastSegment(path);
    // The time in microseconds keeps the names of successive attempts apart. The sibling stays in
    // the same folder, and so on the same file system, which renameat needs.
    const QString temporary = name + u".quorl-resolved-"_s + QString::number(toEpochMicros(nowMicros()));
    const QString temporaryPath = absolute.left(absolute.size() - name.size()) + temporary;
    // Git stores a symbolic link as a blob holding its target, so the bytes are the target path
    // here and not file content.
    if (mode == u"120000"_s) {
        createLinkAt(parent.get(), temporary, decodePath(bytes), temporaryPath);
    } else {
        const FileDescriptor file = createFileAt(parent.get(), temporary, bytes, 0666, temporaryPath);
        // The permission bits given at creation are reduced by the process umask; fchmod sets them
        // exactly.
        if (mode == u"100755"_s && ::fchmod(file.get(), 0755) != 0) {
            // errno is saved first because the unlinkat that follows may overwrite it.
            const int code = errno;
            ::unlinkat(parent.get(), encodePath(temporary).constData(), 0);
            throw FileSystemError::fromErrno(u"Could not make the resolution executable"_s, temporaryPath, code);
        }
    }
    // The rename replaces the old entry in one step, so a reader sees either the old file or the
    // complete new one. If the old entry is a link, the link itself is replaced and its target is
    // left alone.
    if (::renameat(parent.get(), encodePath(temporary).constData(), parent.get(), encodePath(name).constData()) != 0) {
        const int code = errno;
        ::unlinkat(parent.get(), encodePath(temporary).constData(), 0);
        // Git's conflict is a file: a folder standing there now is another change.
        if (code == EISDIR || code == ENOTEMPTY || code == EEXIST)
            throw GitFailure(conflictChangedSentence);
        throw FileSystemError::fromErrno(u"Could not write the resolution"_s, absolute, code);
    }
}

QString resolutionMode(const ConflictVersions &versions, std::optional<int> chosenStage)
{
    // Edited content has no stage of its own and takes the mode of ours, or of theirs when ours is
    // absent. An absent chosen stage gives an empty mode, which writeConflictResult treats as a
    // plain file.
    return chosenStage ? versions.modes.value(*chosenStage) : versions.modes.value(2, versions.modes.value(3));
}

// What can be refused from the request alone, before the runner takes a backup.
void checkResolutionRequest(const ConflictVersions &versions, const std::optional<QByteArray> &resolution,
                            std::optional<int> chosenStage)
{
    conflictSafePath(versions.path);
    // Stage 1, the base, is refused as a choice; no stage at all means edited bytes or a deletion.
    if (chosenStage && *chosenStage != 2 && *chosenStage != 3)
        throw ArgumentError(u"Choose stage 2 (ours) or 3 (theirs)."_s, u"chosenStage"_s);
    if (versions.submodule()) {
        // resolveSteps dereferences chosenStage for a submodule without a test of its own and
        // relies on this refusal.
        if (resolution || !chosenStage)
            throw GitFailure(u"A submodule conflict is resolved by choosing the ours or theirs commit."_s);
        return;
    }
    // No bytes on a path that is not a submodule means deletion, so there is no content to check.
    if (!resolution)
        return;
    // Bytes with a zero byte are binary and may hold anything.
    if (!resolution->contains('\0') && hasConflictMarkers(QString::fromUtf8(*resolution)))
        throw GitFailure(u"Remove conflict markers before marking this file resolved."_s);
    // Edited content comes from the user or an agent: its link may not lead out of the worktree.
    if (!chosenStage && resolutionMode(versions, chosenStage) == u"120000"_s)
        requireTargetInsideWorktree(versions.path, decodePath(*resolution));
}

QCoro::Task<> resolveSteps(QPointer<GitService> self, GitRepository repository, ConflictVersions versions,
                           std::optional<QByteArray> resolution, std::optional<int> chosenStage)
{
    // The reference stays valid across the waits because versions is a by-value parameter kept in
    // the coroutine's frame.
    const QString &path = versions.path;
    conflictSafePath(path);
    try {
        // The descriptor is dropped at once; the call is there for its exception. The deletion and
        // submodule branches do not go through writeConflictResult and would otherwise miss this
        // check.
        openConflictParent(repository.path, path);
    } catch (const FileSystemError &) {
        throw GitFailure(parentLinkedSentence);
    }

    QStringList command;
    if (versions.submodule()) {
        QCoro::Task<QString> listing = conflictIndexEntries(*self, repository, path);
        const QString entries = co_await keepActionContext(std::move(listing));
        // A submodule resolution changes nothing but the index, so the comparison comes before the
        // command is even built.
        if (entries != versions.indexEntries)
            throw GitFailure(conflictChangedSentence);
        if (!versions.modes.contains(*chosenStage) || !versions.objectIds.contains(*chosenStage)) {
            // That side deleted the submodule.
            command = QStringList{u"update-index"_s, u"--force-remove"_s, u"--"_s, path};
        } else if (versions.modes.value(*chosenStage) != u"160000"_s) {
            throw GitFailure(u"This side is a file, not a submodule. Resolve it in a terminal or with a merge tool."_s);
        } else {
            // The value has the form "160000,<id>,<path>". Staging it replaces the conflict stages
            // with one ordinary entry; the submodule's own checkout is not touched.
            const QString entry = u"160000,"_s + versions.objectIds.value(*chosenStage) + u',' + path;
            command = QStringList{u"update-index"_s, u"--cacheinfo"_s, entry};
        }
    } else if (!resolution) {
        // "git rm" removes the path from the index, with all its stages, and from the working
        // tree.
        command = QStringList{u"rm"_s, u"--"_s, path};
    } else {
        // The file is written before the index is compared, so after a mismatch the user's result
        // is already on disk, unstaged, as the message says.
        writeConflictResult(repository.path, path, *resolution, resolutionMode(versions, chosenStage));
        requireOwner(self);
        QCoro::Task<QString> listing = conflictIndexEntries(*self, repository, path);
        const QString entries = co_await keepActionContext(std::move(listing));
        if (entries != versions.indexEntries)
            throw GitFailure(u"The index changed while writing the resolution. The result is saved; review before "
                             "staging."_s);
        command = QStringList{u"add"_s, u"--"_s, path};
    }
    requireOwner(self);
    QCoro::Task<QByteArray> running = self->run(repository.path, command);
    co_await keepActionContext(std::move(running));
}

}  // namespace

bool hasConflictMarkers(const QString &text)
{
    // The optional carriage return is needed because "$" matches before a line feed but not before
    // "\r\n". "<<<<<<< HEAD" matches; eight "<" in a row do not, as the eighth is neither a space
    // nor the line's end.
    static const QRegularExpression markers(u"^(?:<{7}|\\|{7}|>{7})(?: |\\r?$)"_s,
                                            QRegularExpression::MultilineOption);
    return markers.match(text).hasMatch();
}

std::optional<QByteArray> readConflictFile(const QString &folder, const QString &path)
{
    try {
        const FileDescriptor parent = openConflictParent(folder, path);
        const std::optional<RegularFile> file = openRegularAt(parent.get(), lastSegment(path), folder + u'/' + path);
        // The size is tested before reading, so an oversized file is not loaded into memory.
        if (!file || file->size() > conflictContentLimit)
            return std::nullopt;
        QByteArray bytes = file->readAtMost(conflictContentLimit);
        if (bytes.size() > conflictContentLimit)
            return std::nullopt;
        return bytes;
    } catch (const FileSystemError &) {
        // An unreadable folder or file gives the same answer as a missing one, so one bad working
        // file does not stop the index stages from being shown.
        return std::nullopt;
    }
}

QCoro::Task<ConflictVersions> GitWorkflow::conflictVersions(GitService &service, GitRepository repository, QString path)
{
    QPointer<GitService> self(&service);
    // The lambda is not a coroutine itself: it returns the task of readConflictSteps, which copies
    // its by-value parameters. The running steps therefore do not depend on the lambda's captures
    // staying alive.
    auto steps = [self, repository, path]() -> QCoro::Task<ConflictVersions> {
        requireOwner(self);
        return readConflictSteps(self, repository, path);
    };
    QCoro::Task<ConflictVersions> reading = service.exclusive(repository, std::move(steps), false);
    co_return co_await reading;
}

QCoro::Task<> GitWorkflow::resolveConflict(GitService &service, GitRepository repository, ConflictVersions versions,
                                           std::optional<QByteArray> resolution, std::optional<int> chosenStage)
{
    // Runs before _workflow is called, so a request that is refused here leaves nothing behind.
    checkResolutionRequest(versions, resolution, chosenStage);
    QPointer<GitService> self(&service);
    const WorkflowPlan plan = versions.plan;
    const QString reason = u"Before resolving "_s + versions.path;
    // Versions is captured whole because resolveSteps needs the listing, modes and ids as they
    // were when the user saw them, not as they are now.
    std::function<QCoro::Task<>()> action = [self, repository, versions, resolution, chosenStage]() -> QCoro::Task<> {
        requireOwner(self);
        return resolveSteps(self, repository, versions, resolution, chosenStage);
    };
    QCoro::Task<> running = _workflow(service, repository, plan, reason, std::move(action));
    co_await running;
}

}  // namespace quorl
