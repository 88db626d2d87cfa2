// Stage, unstage and discard by selection.

#include "core/workflows/change_actions.h"

#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_history.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/platform/scope_exit.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"
#include "core/storage/json.h"
#include "core/storage/no_follow.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <functional>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

using gitbytes::NulItems;

namespace {

// Thrown by validateDiscard when a reviewed change no longer matches the status, or when one of
// its paths is in conflict. This can happen while a plan is prepared as well as when it is carried
// out.
const QString outOfDate = u"Changes are out of date. Refresh and review them before discarding."_s;
// Thrown by verifyPlan when the status still matches but the fingerprint differs, as after a
// further edit to a file that was already modified.
const QString changedAfterConfirmation =
    u"Files or the index changed after confirmation opened. Review the changes and try again."_s;

// Paths reach Git on standard input, so a long selection cannot exceed the limit on command line
// length and a name with a leading dash is not read as an option. A command given these options
// must get its input from pathInput.
const QStringList pathsFromInput{u"--pathspec-from-file=-"_s, u"--pathspec-file-nul"_s};

QStringList withPathInput(QStringList arguments)
{
    arguments += pathsFromInput;
    return arguments;
}

// The distinct paths of the changes in first-seen order, each checked to stay inside the worktree
// and outside its Git folder.
QStringList validatedPaths(const QList<GitChange> &changes)
{
    QStringList paths;
    QSet<QString> seen;
    for (const GitChange &change : changes) {
        // A rename yields both its paths, so the old one passes the same checks as the new one.
        for (const QString &path : change.paths()) {
            if (seen.contains(path))
                continue;
            seen.insert(path);
            // A NUL would end the item early in pathInput and make Git see two paths; a leading
            // slash would make the path absolute.
            bool valid = !path.isEmpty() && !path.contains(QChar(u'\0')) && !path.startsWith(u'/');
            if (valid) {
                for (const QStringView segment : QStringView(path).split(u'/')) {
                    // "a//b" fails on its empty segment and "a/../../b" on "..", which would climb
                    // out of the worktree. The comparison ignores case because ".GIT/config" names
                    // the Git folder on a file system that does so.
                    if (segment.isEmpty() || segment == u"." || segment == u".."
                        || segment.compare(u".git", Qt::CaseInsensitive) == 0) {
                        valid = false;
                        break;
                    }
                }
            }
            // One bad path refuses the whole selection. Callers validate before they run Git on
            // the paths, so nothing is half done at this point.
            if (!valid)
                throw GitFailure(u"Invalid change path: "_s + path);
            paths.append(path);
        }
    }
    return paths;
}

GitRunOptions withInput(QByteArray input)
{
    GitRunOptions options;
    options.input = std::move(input);
    return options;
}

// Runs a command for its effect and drops its output. The parameters are values because the
// coroutine's frame has to own them while it is suspended; a reference to a caller's temporary
// could dangle.
QCoro::Task<> runGit(QPointer<GitService> self, GitRepository repository, QStringList arguments,
                     GitRunOptions options = {})
{
    // A QPointer turns null when the service is destroyed, which can happen during any suspension.
    // The check is therefore repeated after an await before self is used again.
    requireOwner(self);
    QCoro::Task<QByteArray> running = self->run(repository.path, std::move(arguments), std::move(options));
    co_await keepActionContext(std::move(running));
}

// ---- unstaging ----

QCoro::Task<> unstageSteps(QPointer<GitService> self, GitRepository repository, QByteArray input)
{
    // Set up before the first Git run, so the announcement is also made when a step throws and the
    // index may have changed in part.
    const ScopeExit announce(GitService::Announcement{self, repository.commonDir});
    GitRunOptions optional;
    // A repository without commits makes this rev-parse fail. That is an expected answer here, and
    // empty output selects "rm --cached" below.
    optional.optional = true;
    const QStringList verify{u"rev-parse"_s, u"--verify"_s, u"HEAD"_s};
    QCoro::Task<QByteArray> reading = self->run(repository.path, verify, optional);
    const QByteArray head = co_await keepActionContext(std::move(reading));
    requireOwner(self);
    // Before the first commit there is nothing to reset to: the entries leave the index.
    const QStringList arguments = head.trimmed().isEmpty()
                                      ? withPathInput({u"rm"_s, u"--cached"_s, u"-f"_s})
                                      : withPathInput({u"reset"_s, u"HEAD"_s});
    // Before the first commit an entry counts as staged, and "rm --cached" would refuse one whose
    // file was edited since; -f lets it go while the file stays on disk.
    QCoro::Task<> unstaging = runGit(self, repository, arguments, withInput(std::move(input)));
    co_await std::move(unstaging);
}

// ---- discarding ----

QCoro::Task<ParsedStatus> currentStatus(QPointer<GitService> self, GitRepository repository)
{
    // The options override the user's settings. With "all", a new folder is listed file by file,
    // so a selected new/a.txt can be found by its path instead of being hidden behind "new/". The
    // -z form gives paths unquoted, and "none" keeps submodule changes visible.
    const QStringList arguments{u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s,
                                u"--ignore-submodules=none"_s};
    QCoro::Task<QByteArray> reading = self->run(repository.path, arguments);
    QByteArray output = co_await keepActionContext(std::move(reading));
    QCoro::Task<ParsedStatus> parsing = inBackground(&parseStatus, std::move(output));
    co_return co_await keepActionContext(std::move(parsing));
}

// Compares what kind of change it is, not the content: a modified file that is edited again still
// counts as the same change. The fingerprint is what catches that second edit.
bool sameChange(const GitChange &a, const GitChange &b)
{
    return a.path == b.path && a.scope == b.scope && a.statusLetter() == b.statusLetter() && a.oldPath == b.oldPath
           && a.beforeAbsent == b.beforeAbsent && a.afterAbsent == b.afterAbsent;
}

// The current changes by path.
using ChangesByPath = QHash<QString, QList<const GitChange *>>;

// One path can carry several changes at once, such as a staged and an unstaged edit, so the
// predicate is tried on each. A path without changes gives false.
bool hasChange(const ChangesByPath &current, const QString &path,
               const std::function<bool(const GitChange &)> &predicate)
{
    const auto found = current.constFind(path);
    if (found == current.cend())
        return false;
    return std::any_of(found->cbegin(), found->cend(), [&](const GitChange *now) { return predicate(*now); });
}

// A rename the repository model paired from a deleted tracked file and an untracked one: current
// while both halves are, and neither path is staged.
bool pairedRenameHolds(const GitChange &change, const ChangesByPath &current)
{
    // For old.txt moved to new.txt without Git's knowledge, status lists old.txt as deleted and
    // new.txt as untracked. Neither equals the rename under sameChange, so the two halves are
    // looked up separately.
    if (change.scope != ChangeScope::unstaged || change.statusLetter() != u"R" || !change.oldPath)
        return false;
    // A staged change on either path means the index has moved on since the pairing, for instance
    // because new.txt was added.
    const auto staged = [](const GitChange &now) { return now.scope == ChangeScope::staged; };
    if (hasChange(current, change.path, staged) || hasChange(current, *change.oldPath, staged))
        return false;
    return hasChange(current, *change.oldPath,
                     [](const GitChange &now) {
                         return now.scope == ChangeScope::unstaged && now.statusLetter() == u"D";
                     })
           && hasChange(current, change.path,
                        [](const GitChange &now) { return now.scope == ChangeScope::untracked; });
}

// Throws at the first change that is no longer current and returns nothing otherwise. It reads the
// status anew on each call, so its answer holds only for that moment.
QCoro::Task<> validateDiscard(QPointer<GitService> self, GitRepository repository, QList<GitChange> changes)
{
    // Called for its exception alone; the list is not needed here.
    validatedPaths(changes);
    QCoro::Task<ParsedStatus> reading = currentStatus(self, repository);
    const ParsedStatus status = co_await keepActionContext(std::move(reading));
    // The hash points into status.changes, so status must stay alive and unmodified while current
    // is in use.
    ChangesByPath current;
    current.reserve(status.changes.size());
    for (const GitChange &now : status.changes)
        current[now.path].append(&now);
    const auto conflict = [](const GitChange &now) { return now.scope == ChangeScope::conflict; };
    for (const GitChange &change : changes) {
        const bool holds =
            hasChange(current, change.path, [&](const GitChange &now) { return sameChange(change, now); });
        // The direct match comes first; the paired rename is the fallback for a change that status
        // itself does not report.
        if (!holds && !pairedRenameHolds(change, current))
            throw GitFailure(outOfDate);
        // Entries are keyed by their own path only, so both paths of a rename are looked up to
        // find a conflict on the old one.
        for (const QString &path : change.paths())
            if (hasChange(current, path, conflict))
                throw GitFailure(outOfDate);
    }
}

// Every folder above the path's last segment, top down, must be a real folder; the first missing
// one ends the walk. A folder swapped for a link after the review never leads outside the worktree.
void validateParents(const QString &worktree, const QString &path)
{
    QString folder = worktree;
    const QList<QStringView> segments = QStringView(path).split(u'/');
    // Stops before the last segment: "a/b/c.txt" checks a and a/b but leaves c.txt to the caller.
    // A path without a slash has no parents to check.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        folder += u'/';
        folder += segments[i];
        const EntryKind kind = kindOf(folder);
        // Nothing can exist below a missing folder, so the caller will find the path itself
        // absent, which is a valid state for a deleted file.
        if (kind == EntryKind::absent)
            return;
        if (kind != EntryKind::folder)
            throw GitFailure(u"The parent folder changed: "_s + path);
    }
}

// The stage-0 index entries ("mode object stage") of the paths, from "ls-files --stage -z".
struct IndexListing {
    QByteArray bytes;
    // The paths to keep; the listing covers the whole index.
    QSet<QString> paths;
};

QHash<QString, QString> indexEntries(const IndexListing &listing)
{
    QHash<QString, QString> entries;
    // The items are views into listing.bytes, which must outlive the loop.
    NulItems items(listing.bytes);
    QByteArrayView item;
    while (items.next(item)) {
        // In "100644 ID 0", a tab, then "src/a.c", the first tab is the divider, since the fields
        // before it contain none while a file name may.
        const qsizetype tab = item.indexOf('\t');
        if (tab < 0)
            continue;
        const QString path = decodePath(item.sliced(tab + 1));
        if (!listing.paths.contains(path))
            continue;
        const QByteArrayView entry = item.first(tab);
        // A submodule has no file content to restore, and an unmerged path has entries at stages 1
        // to 3 instead of 0. Either one stops the discard, but only if its path was selected.
        if (entry.startsWith("160000 ") || !entry.endsWith(" 0"))
            throw GitFailure(u"Resolve conflicts or submodule changes separately: "_s + path);
        entries.insert(path, QString::fromLatin1(entry));
    }
    return entries;
}

// A line of "hash-object --stdin-paths": always C-quoted, so that no name with a line feed, a
// carriage return or a leading quote changes what Git reads.
void appendQuotedLine(QByteArray &out, const QString &path)
{
    out += '"';
    for (const char c : encodePath(path)) {
        // Plain char may be signed, in which case a UTF-8 byte such as 0xC3 would be negative and
        // pass for a control character below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // Three octal digits, high to low: a line feed (10) becomes \012 and 0x7f (127)
            // becomes \177.
            out += '\\';
            out += char('0' + (byte >> 6));
            out += char('0' + ((byte >> 3) & 7));
            out += char('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    out += "\"\n";
}

// The result of one fingerprint run. prepareSteps keeps the fingerprint, while discardSteps needs
// the indexed paths to decide which entries to remove.
struct DiscardState {
    QString fingerprint;
    // Paths with an index entry of their own.
    QSet<QString> indexed;
};

// Condenses the index entry and the disk state of each path into one hash, so that two runs agree
// only if neither has changed. It reads without writing, which lets it run before the confirmation
// and again during the discard.
QCoro::Task<DiscardState> fingerprintOf(QPointer<GitService> self, GitRepository repository,
                                        QList<GitChange> changes)
{
    QStringList paths = validatedPaths(changes);
    // Sorting makes the result independent of the order of selection. From here on paths, and
    // later records, share one index.
    std::sort(paths.begin(), paths.end());

    IndexListing listing;
    listing.paths = QSet<QString>(paths.cbegin(), paths.cend());
    const QStringList listArguments{u"ls-files"_s, u"--stage"_s, u"-z"_s};
    QCoro::Task<QByteArray> listingTask = self->run(repository.path, listArguments);
    listing.bytes = co_await keepActionContext(std::move(listingTask));
    requireOwner(self);
    QCoro::Task<QHash<QString, QString>> parsing = inBackground(&indexEntries, std::move(listing));
    const QHash<QString, QString> entries = co_await keepActionContext(std::move(parsing));
    requireOwner(self);

    // A regular file has a mode and an object id, a link only its target, and a missing path
    // neither. The empty fields are written as null.
    struct Record {
        QString kind;
        std::optional<mode_t> mode;
        std::optional<QString> value;  // the object id or the link target
    };
    QList<Record> records;
    records.reserve(paths.size());
    QByteArray hashInput;
    // Positions in records of the regular files, in the order their names go into hashInput. Git
    // answers in that order, so the nth id belongs to files[n].
    QList<qsizetype> files;
    for (const QString &path : paths) {
        // Checked before the entry is examined, as a linked parent folder would lead to a file
        // elsewhere.
        validateParents(repository.path, path);
        const QString full = repository.path + u'/' + path;
        const EntryStatus entry = statNoFollow(full);
        Record record;
        switch (entry.kind) {
        case EntryKind::file:
            record.kind = u"file"_s;
            // Makes a change of permissions alone alter the fingerprint.
            record.mode = entry.mode;
            // Taken before the record is appended, so the current size is the index it is about to
            // get.
            files.append(records.size());
            appendQuotedLine(hashInput, path);
            break;
        case EntryKind::link:
            record.kind = u"link"_s;
            // The target's text counts, not the content it leads to, because a discard replaces or
            // deletes the link itself.
            record.value = decodePath(readLinkTarget(full));
            break;
        case EntryKind::absent:
            record.kind = u"notFound"_s;
            break;
        default:
            throw GitFailure(u"Discard individual files, not directories or submodules: "_s + path);
        }
        records.append(std::move(record));
    }

    if (!files.isEmpty()) {
        // One Git run hashes every regular file's raw bytes, without clean filters or writing.
        const QStringList hashArguments{u"hash-object"_s, u"--no-filters"_s, u"--stdin-paths"_s};
        QCoro::Task<QByteArray> hashing = self->run(repository.path, hashArguments, withInput(std::move(hashInput)));
        const QByteArray output = co_await keepActionContext(std::move(hashing));
        requireOwner(self);
        // Trimming removes the last line feed, which would otherwise add an empty item and upset
        // the count.
        const QList<QByteArray> ids = output.trimmed().split('\n');
        // With a missing or extra line, ids would be given to the wrong files.
        if (ids.size() != files.size())
            throw GitFailure(u"Git hashed a different number of files than it was given."_s);
        for (qsizetype i = 0; i < files.size(); ++i)
            records[files[i]].value = QString::fromLatin1(ids[i].trimmed());
    }

    // A modified a.txt gives ["a.txt","100644 ID 0","file",MODE,"ID"], a deleted one
    // ["a.txt","100644 ID 0","notFound",null,null]. Quoting the strings keeps a name with commas
    // or quotes from imitating another record.
    QString document = u"["_s;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const Record &record = records[i];
        const auto entry = entries.constFind(paths[i]);
        if (i > 0)
            document += u',';
        document += u'[' + jsonQuoted(paths[i]) + u',';
        document += entry == entries.cend() ? u"null"_s : jsonQuoted(*entry);
        document += u',' + jsonQuoted(record.kind) + u',';
        document += record.mode ? QString::number(*record.mode) : u"null"_s;
        document += u',';
        document += record.value ? jsonQuoted(*record.value) : u"null"_s;
        document += u']';
    }
    document += u']';

    DiscardState state;
    state.fingerprint = QString::fromLatin1(Digest::sha256(document.toUtf8()).toHex());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        state.indexed.insert(it.key());
    co_return state;
}

// The current-state test, then the fingerprint, which must equal the plan's.
QCoro::Task<DiscardState> verifyPlan(QPointer<GitService> self, GitRepository repository, DiscardChangesPlan plan)
{
    // The status test goes first, so a change that has vanished is reported as out of date and
    // only a difference in content or index reaches the second message.
    QCoro::Task<> validating = validateDiscard(self, repository, plan.changes());
    co_await keepActionContext(std::move(validating));
    requireOwner(self);
    QCoro::Task<DiscardState> fingerprinting = fingerprintOf(self, repository, plan.changes());
    DiscardState state = co_await keepActionContext(std::move(fingerprinting));
    if (state.fingerprint != plan.fingerprint())
        throw GitFailure(changedAfterConfirmation);
    co_return state;
}

// A path set in first-seen order.
struct PathSet {
    QStringList paths;
    QSet<QString> seen;

    void add(const QString &path)
    {
        if (!seen.contains(path)) {
            seen.insert(path);
            paths.append(path);
        }
    }
};

void removeEntry(const QString &worktree, const QString &path)
{
    // Repeated right before the deletion, because Git commands have run since the fingerprint and
    // a folder may have been swapped meanwhile.
    validateParents(worktree, path);
    const QString full = worktree + u'/' + path;
    const EntryKind kind = kindOf(full);
    // The goal is already reached, so a missing file is no error; the same holds for ENOENT below,
    // if it vanishes between the two calls.
    if (kind == EntryKind::absent)
        return;
    // A folder that has since appeared here holds content the user never reviewed.
    if (kind != EntryKind::file && kind != EntryKind::link)
        throw GitFailure(u"Cannot discard a directory: "_s + path);
    // unlink removes a link itself, never what it points at.
    if (::unlink(encodePath(full).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(u"Cannot delete the file."_s, full, errno);
}

QCoro::Task<> discardSteps(QPointer<GitService> self, GitRepository repository, DiscardChangesPlan plan)
{
    // A plan is bound to the worktree it was made for; its relative paths could name other files
    // in another one.
    if (plan.path() != repository.path)
        throw GitFailure(u"The repository changed."_s);
    // Checked first so that a stale plan fails before a backup is made. The state is dropped,
    // since the later check supplies a newer one.
    QCoro::Task<DiscardState> verifying = verifyPlan(self, repository, plan);
    co_await keepActionContext(std::move(verifying));
    requireOwner(self);
    QCoro::Task<> backingUp = self->backUpBeforeChange(repository, u"Before discarding changes"_s);
    co_await keepActionContext(std::move(backingUp));
    requireOwner(self);
    // Files can be edited while the backup runs, so the plan is tested again before anything is
    // changed.
    QCoro::Task<DiscardState> reverifying = verifyPlan(self, repository, plan);
    const DiscardState state = co_await keepActionContext(std::move(reverifying));
    requireOwner(self);

    PathSet removals;
    PathSet indexRemovals;
    PathSet restores;
    for (const GitChange &change : plan.changes()) {
        // An untracked note.txt is only deleted. An unstaged change without a before side also has
        // an index entry, which must go too or the path would then show as deleted.
        if (change.scope == ChangeScope::untracked || change.beforeAbsent) {
            removals.add(change.path);
            if (change.scope == ChangeScope::unstaged)
                indexRemovals.add(change.path);
            continue;
        }
        // For old.txt renamed to new.txt, the old file comes back from the index and the new one
        // is deleted.
        if (change.oldPath) {
            restores.add(*change.oldPath);
            removals.add(change.path);
            // A rename Git itself reports ends at an intent-to-add entry, which goes as well.
            if (state.indexed.contains(change.path))
                indexRemovals.add(change.path);
        } else {
            // A modified or deleted file is rewritten from the index, not from HEAD, so edits
            // already staged survive.
            restores.add(change.path);
        }
    }

    // Created after both checks, so a refused plan does not reach it, while a failure in a later
    // step is still announced.
    const ScopeExit announce(GitService::Announcement{self, repository.commonDir});
    // Skipped without paths, since restore refuses to run when given none.
    if (!restores.paths.isEmpty()) {
        const QStringList arguments = withPathInput({u"restore"_s, u"--worktree"_s});
        QCoro::Task<> restoring = runGit(self, repository, arguments, withInput(ChangeActions::pathInput(restores.paths)));
        co_await std::move(restoring);
    }
    if (!indexRemovals.paths.isEmpty()) {
        const QStringList arguments = withPathInput({u"rm"_s, u"--cached"_s, u"-f"_s});
        QCoro::Task<> removing =
            runGit(self, repository, arguments, withInput(ChangeActions::pathInput(indexRemovals.paths)));
        co_await std::move(removing);
    }
    // Deletions come last: if restore or rm throws, none of these files has been removed. If a
    // deletion itself throws, earlier ones stand and the rest are not attempted.
    for (const QString &path : std::as_const(removals.paths))
        removeEntry(repository.path, path);
}

}  // namespace

QByteArray ChangeActions::pathInput(const QStringList &paths)
{
    QByteArray input;
    for (const QString &path : paths) {
        input += encodePath(path);
        // Each path is terminated, the last one included: "a" and "b/c" give six bytes. An empty
        // list gives empty input.
        input += '\0';
    }
    return input;
}

QCoro::Task<> ChangeActions::stageChanges(GitService &service, GitRepository repository, QList<GitChange> changes)
{
    if (changes.isEmpty())
        co_return;
    for (const GitChange &change : changes)
        if (change.scope == ChangeScope::staged || change.scope == ChangeScope::commit)
            throw GitFailure(u"Select working changes to stage."_s);
    // With both paths of a rename, add records the old file's removal together with the new file.
    const QByteArray input = pathInput(validatedPaths(changes));
    const QStringList arguments = withPathInput({u"add"_s});
    QCoro::Task<> staging = service.mutate(repository, arguments, {}, input);
    co_await std::move(staging);
}

QCoro::Task<> ChangeActions::unstageChanges(GitService &service, GitRepository repository, QList<GitChange> changes)
{
    if (changes.isEmpty())
        co_return;
    for (const GitChange &change : changes)
        if (change.scope != ChangeScope::staged)
            throw GitFailure(u"Select staged changes to unstage."_s);
    QByteArray input = pathInput(validatedPaths(changes));
    // The service reference is used only before the first suspension; the steps, which may run
    // later, hold a QPointer instead.
    QPointer<GitService> self(&service);
    // The lambda is not a coroutine itself. It returns a task whose frame has its own copies of
    // the arguments, so the captures need not outlive the call.
    auto steps = [self, repository, input]() -> QCoro::Task<> {
        requireOwner(self);
        return unstageSteps(self, repository, input);
    };
    QCoro::Task<> running = service.exclusive(repository, std::move(steps), true);
    co_await std::move(running);
}

QCoro::Task<DiscardChangesPlan> ChangeActions::prepareDiscardChanges(GitService &service, GitRepository repository,
                                                                     QList<GitChange> changes)
{
    QPointer<GitService> self(&service);
    auto steps = [self, repository, changes]() -> QCoro::Task<DiscardChangesPlan> {
        requireOwner(self);
        return prepareSteps(self, repository, changes);
    };
    // Passes false where unstaging and discarding pass true, because preparing a plan changes
    // nothing in the repository.
    QCoro::Task<DiscardChangesPlan> reading = service.exclusive(repository, std::move(steps), false);
    co_return co_await std::move(reading);
}

// A member rather than a free function like the other steps, because the plan's constructor is
// private and open only to this class.
QCoro::Task<DiscardChangesPlan> ChangeActions::prepareSteps(QPointer<GitService> self, GitRepository repository,
                                                            QList<GitChange> changes)
{
    // all_of is true for an empty list, hence the separate test: unlike staging, an empty discard
    // is an error.
    const bool discardable =
        !changes.isEmpty() && std::all_of(changes.cbegin(), changes.cend(), [](const GitChange &change) {
            return change.scope == ChangeScope::unstaged || change.scope == ChangeScope::untracked;
        });
    if (!discardable)
        throw GitFailure(u"Only unstaged changes can be discarded."_s);
    QCoro::Task<> validating = validateDiscard(self, repository, changes);
    co_await keepActionContext(std::move(validating));
    requireOwner(self);
    QCoro::Task<DiscardState> fingerprinting = fingerprintOf(self, repository, changes);
    const DiscardState state = co_await keepActionContext(std::move(fingerprinting));
    co_return DiscardChangesPlan(repository.path, changes, state.fingerprint);
}

QCoro::Task<> ChangeActions::discardChanges(GitService &service, GitRepository repository, DiscardChangesPlan plan)
{
    QPointer<GitService> self(&service);
    // The scopes are not tested again, as a plan can only come from prepareSteps, which has
    // already refused staged changes.
    auto steps = [self, repository, plan]() -> QCoro::Task<> {
        requireOwner(self);
        return discardSteps(self, repository, plan);
    };
    QCoro::Task<> running = service.exclusive(repository, std::move(steps), true);
    co_await std::move(running);
}

}  // namespace quorl
