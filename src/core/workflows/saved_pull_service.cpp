/*
 * Moves local work into a stash, fast-forwards the branch to its upstream and applies the work
 * again. A plan is collected first, compared with the repository before and after the fetch and
 * again after the backup, and only then does the journal open and the stash push run. The journal
 * record is passed by reference through the later steps, so the stash id and phase a failed step
 * leaves in it decide how recovery goes on. A retry resumes from the journal on disk, and
 * acknowledging removes it. Owners are held weakly and checked again after suspensions.
 */
#include "core/workflows/saved_pull_service.h"

#include "core/backups/backup_records.h"
#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/partial_clone.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/platform/scope_exit.h"
#include "core/platform/time.h"
#include "core/state/describe_error.h"
#include "core/storage/atomic_file.h"
#include "core/storage/no_follow.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QString workStillHere(const QString &stash)
{
    return u"The local changes are still in the checkout, and the stash "_s + stash + u" holds them too."_s;
}

const QString pullRecordChanged = u"The saved-pull record changed. Reopen recovery."_s;
const QString changedSincePlan =
    u"Files, branch, upstream or backup settings changed. Review pull again; local changes were not saved away."_s;
const QString restoringMessage = u"Restoration was started. Review files before attempting it again."_s;
const QString cancelledInPlace = u"Pull cancelled. Local changes stayed in place."_s;

// Skipping empty parts makes an empty output an empty list instead of a list with one empty id.
QStringList reflogLines(const QString &text) { return text.split(u'\n', Qt::SkipEmptyParts); }

// A control that no longer exists counts as a cancel, so a run whose dialog object is gone stops
// at its next check.
bool pullStopped(const QPointer<SavedPullControl> &control) { return !control || control->cancelled(); }

void advancePull(const QPointer<SavedPullControl> &control, SavedPullStep step)
{
    if (control)
        control->setValue(step);
}

SavedPullOutcome pullOutcomeWithoutRecord(const QString &message) { return SavedPullOutcome{message, std::nullopt}; }

// The upstream reference and the remote's name of a tracking text; none unless it is exactly
// those two, the reference a full one and the name not empty.
std::optional<std::pair<QString, QString>> splitPullTracking(const QString &tracking)
{
    // For example "refs/remotes/origin/main", NUL, "origin" gives both parts. A branch without an
    // upstream gives an empty first part, which fails the "refs/" test.
    const QStringList parts = tracking.split(QChar(u'\0'));
    if (parts.size() != 2 || !parts[0].startsWith(u"refs/"_s) || parts[1].isEmpty())
        return std::nullopt;
    return std::pair{parts[0], parts[1]};
}

// Paths without their trailing "/", and every folder above them: a path overlaps the set when it
// is one of them, lies below one of them, or has one of them below it.
class PullPathSet {
public:
    // "a/b/c.txt" is stored as a path, and "a/b" and "a" as its folders. The loop ends at slash 0
    // or -1: a leading slash names no folder, and a start position of -1 would make lastIndexOf
    // search from the end again.
    explicit PullPathSet(const QStringList &paths)
    {
        _paths.reserve(paths.size());
        for (const QString &path : paths) {
            const QString clean = withoutTrailingSlashes(path);
            _paths.insert(clean);
            for (qsizetype slash = clean.lastIndexOf(u'/'); slash > 0; slash = clean.lastIndexOf(u'/', slash - 1)) {
                const QString folder = clean.left(slash);
                // A folder already in the set had its parents inserted by the walk that added it,
                // so the rest of this walk would add nothing.
                if (_folders.contains(folder))
                    break;
                _folders.insert(folder);
            }
        }
    }

    // With "a/b/c.txt" in the set, "a/" overlaps as a folder above it and "a/b/c.txt/x" as
    // something below it, while "a/b/d" does not. Whole components are compared, so "a/b/c.txt2"
    // is no match either.
    bool overlaps(const QString &path) const
    {
        const QString clean = withoutTrailingSlashes(path);
        if (_paths.contains(clean) || _folders.contains(clean))
            return true;
        for (qsizetype slash = clean.lastIndexOf(u'/'); slash > 0; slash = clean.lastIndexOf(u'/', slash - 1))
            if (_paths.contains(clean.left(slash)))
                return true;
        return false;
    }

private:
    static QString withoutTrailingSlashes(QString path)
    {
        while (path.endsWith(u'/'))
            path.chop(1);
        return path;
    }

    QSet<QString> _paths;
    QSet<QString> _folders;
};

// The relation reads the same from both sides, so it does not matter which list becomes the set.
// An empty list on either side gives false.
bool anyPullOverlap(const QStringList &paths, const QStringList &others)
{
    const PullPathSet set(others);
    for (const QString &path : paths)
        if (set.overlaps(path))
            return true;
    return false;
}

// What a step failed with; none when it succeeded. (A task cannot carry an exception_ptr as its
// value.)
struct PullStepFailure {
    std::exception_ptr error;
};

// Turns an exception into a value, because co_await is not allowed inside a catch block and the
// recovery after a failed step has to await more Git commands. The step is taken by value, so this
// coroutine owns it until it ends.
QCoro::Task<PullStepFailure> pullStepFailure(QCoro::Task<> step)
{
    PullStepFailure failure;
    try {
        co_await keepActionContext(std::move(step));
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

// Removes one full stop, so that a description can be followed by a sentence that brings its own:
// "Disk full." becomes "Disk full".
QString withoutClosingStop(QString text)
{
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

}  // namespace

SavedPullService::SavedPullService(GitService *service, RepositoryBackups *backups)
    : _service(service), _backups(backups)
{
}

SavedPullService::~SavedPullService() = default;

std::exception_ptr SavedPullService::closedError()
{
    return std::make_exception_ptr(StateError(u"The saved-pull service was closed before the action could run."_s));
}

QCoro::Task<std::optional<SavedPullRecord>> SavedPullService::read(GitRepository repository)
{
    co_return SavedPullJournal::read(repository);
}

// The co_return makes this a coroutine, so an exception from the journal check reaches the caller
// when it awaits the task and not at the call itself.
QCoro::Task<> SavedPullService::requireReviewed(GitRepository repository)
{
    SavedPullJournal::requireReviewed(repository);
    co_return;
}

// ---- the saved stash ----

QCoro::Task<QString> SavedPullStash::find(GitService &service, GitRepository repository, SavedPullRecord record)
{
    // An id already in the record is returned without asking Git. The search by message below
    // serves a record written before the stash was known.
    if (const std::optional<QString> stash = record.stash())
        co_return *stash;
    const QStringList arguments{u"reflog"_s, u"show"_s, u"--format=%H%x00%gs%x00"_s, u"refs/stash"_s};
    QCoro::Task<QString> reading = service.text(repository.path, arguments, true);
    const QString output = co_await keepActionContext(std::move(reading));
    // Git stores the message of a stash push as "On <branch>: <message>", so the entry of this run
    // ends with a colon, a space and the token, whatever the branch is called.
    const QString suffix = u": "_s + record.token();
    const QStringList pieces = output.split(QChar(u'\0'));
    QStringList found;
    // Each entry is a hash, NUL, a subject, NUL and then a line feed, so from the second entry on
    // the hash piece starts with that line feed and is trimmed. The piece left after the last NUL
    // has no partner and is skipped by the bound.
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        const QString hash = pieces[i].trimmed();
        if (pieces[i + 1].endsWith(suffix) && !found.contains(hash))
            found.append(hash);
    }
    // One commit listed twice counts once. No match, or two different commits with the same token,
    // ends here, since choosing one could apply the wrong work.
    if (found.size() != 1 || !SavedPullJournal::isObjectId(found.first()))
        throw GitFailure(u"Cannot identify the saved stash. Use the backup; no stash was applied or removed."_s);
    co_return found.first();
}

// Finds the stash, proves that it belongs to this record and keeps it reachable through a
// reference of its own. It can be repeated: a reference that already names the stash is left as it
// is.
QCoro::Task<> SavedPullStash::pin(GitService &git, GitRepository repository, SavedPullRecord &record)
{
    QPointer<GitService> service(&git);
    QCoro::Task<QString> finding = find(git, repository, record);
    const QString stash = co_await keepActionContext(std::move(finding));
    // The id enters the caller's record before the checks below, so the record names the stash
    // even when one of them throws. The recovery in _executeSteps looks at exactly that.
    record.setStash(stash);
    requireOwner(service);

    const QStringList subjectArguments{u"show"_s, u"-s"_s, u"--format=%s"_s, stash};
    const QStringList parentArguments{u"rev-parse"_s, stash + u"^1"_s};
    QCoro::Task<QString> subjectRead = service->text(repository.path, subjectArguments);
    const QString subject = co_await keepActionContext(std::move(subjectRead));
    requireOwner(service);
    QCoro::Task<QString> parentRead = service->text(repository.path, parentArguments);
    const QString parent = co_await keepActionContext(std::move(parentRead));
    // The first parent of a stash is the commit that was checked out when it was made. The subject
    // is checked here as well because the id may come from the record and not from the search by
    // token.
    if (!subject.endsWith(u": "_s + record.token()) || parent != record.base())
        throw GitFailure(u"The saved stash has a different base. Recover from the backup."_s);

    requireOwner(service);
    const QString ref = record.ref();
    const QStringList pinRead{u"rev-parse"_s, u"--verify"_s, ref};
    QCoro::Task<QString> reading = service->text(repository.path, pinRead, true);
    const QString pinned = co_await keepActionContext(std::move(reading));
    // A reference that names another commit is not overwritten, as it may be the only thing that
    // keeps that commit reachable.
    if (!pinned.isEmpty() && pinned != stash)
        throw GitFailure(u"The recovery reference changed."_s);
    requireOwner(service);
    // The old value has as many zeros as the stash id has digits, which fits repositories with
    // 40-digit and with 64-digit ids.
    if (pinned.isEmpty()) {
        // Created only while it still does not exist.
        const QStringList create{u"update-ref"_s, ref, stash, QString(stash.size(), u'0')};
        QCoro::Task<QByteArray> creating = service->run(repository.path, create);
        co_await keepActionContext(std::move(creating));
    }
}

// ---- the steps save-and-pull and its retry share ----

void SavedPullService::_reach(QStringView step, const SavedPullRecord *record) const
{
    // The hook runs before the step it names, so a hook that throws keeps the step from happening.
    // The record is null for the fetch and the backup, which come before the journal exists.
    if (stepHook)
        stepHook(step, record);
}

void SavedPullService::_write(GitRepository repository, SavedPullRecord &record)
{
    _reach(u"journal", &record);
    SavedPullJournal::write(repository, record);
}

// The reference is created before the journal is written. If the run ends between the two, the
// journal still has no stash id, and a retry finds the stash by its token and accepts the
// reference already there.
QCoro::Task<> SavedPullService::_pin(GitRepository repository, SavedPullRecord &record)
{
    QPointer<SavedPullService> self(this);
    _reach(u"pin", &record);
    QCoro::Task<> pinning = SavedPullStash::pin(*_service, repository, record);
    co_await keepActionContext(std::move(pinning));
    requireOwner(self)._write(repository, record);
}

// The answer stays one text with a NUL inside, the form splitPullTracking takes apart and
// _validate compares as a whole. A change of the upstream or of its remote therefore shows as one
// difference.
QCoro::Task<QString> SavedPullService::_tracking(GitRepository repository, QString branch)
{
    const QStringList arguments{u"for-each-ref"_s, u"--format=%(upstream)%00%(upstream:remotename)"_s,
                                u"refs/heads/"_s + branch};
    QCoro::Task<QString> reading = _service->text(repository.path, arguments);
    co_return co_await keepActionContext(std::move(reading));
}

// The arguments must ask for NUL-ended output with -z, because the answer is split at NUL bytes.
// Names with spaces, quotes or line feeds then arrive unquoted.
QCoro::Task<QStringList> SavedPullService::_paths(GitRepository repository, QStringList arguments)
{
    QCoro::Task<QByteArray> running =
        _service->run(repository.path, std::move(arguments), GitRunOptions().withLimit(listingOutputLimit));
    const QByteArray output = co_await keepActionContext(std::move(running));
    co_return gitbytes::nulPaths(output);
}

// The arguments must ask for a raw diff with -z and without rename detection. Each change is then
// exactly one header and one path, while a rename would bring a second path and shift every pair
// after it.
QCoro::Task<QStringList> SavedPullService::_submoduleChanges(GitRepository repository, QStringList arguments)
{
    QCoro::Task<QByteArray> running =
        _service->run(repository.path, std::move(arguments), GitRunOptions().withLimit(listingOutputLimit));
    const QByteArray output = co_await keepActionContext(std::move(running));
    QStringList paths;
    gitbytes::NulItems items(output);
    QByteArrayView header;
    QByteArrayView path;
    // A header such as ":160000 160000 <old id> <new id> M" is followed by its path. Testing both
    // modes also catches a submodule that is added, removed or replaced by a file.
    while (items.next(header) && items.next(path)) {
        // ":<old mode> <new mode> ...": either side a submodule.
        const bool submodule = header.startsWith(":160000 ") || gitbytes::spaceField(header, 1) == "160000";
        if (!submodule)
            continue;
        const QString name = decodePath(path);
        if (!paths.contains(name))
            paths.append(name);
    }
    co_return paths;
}

// Compares the repository with what the user reviewed and throws on the first sign of a
// difference. It changes nothing, so _executeSteps can call it before the fetch, after it and
// after the backup.
QCoro::Task<> SavedPullService::_validate(GitRepository repository, SavedPullPlan plan)
{
    QPointer<SavedPullService> self(this);
    RepositoryBackups &backups = requireOwner(_backups);
    const bool enabled = backups.backupsEnabled;
    // Three reads at once; the upstream is read for the plan's branch, which the branch must be.
    QCoro::Task<GitPullState> reading = _service->pullState(repository);
    QCoro::Task<QString> tracking = _tracking(repository, plan.branch);
    QCoro::Task<QString> fingerprinting = backups.fingerprint(repository);
    const GitPullState state = co_await keepActionContext(std::move(reading));
    const QString upstream = co_await keepActionContext(std::move(tracking));
    const QString fingerprint = co_await keepActionContext(std::move(fingerprinting));
    requireOwner(self);
    // The head is optional: a branch without a commit differs from every base. The backup setting
    // was read before the first suspension, so it belongs to the moment the check began.
    if (state.branch != plan.branch || state.head != plan.base || enabled != plan.backupsEnabled
        || upstream != plan.tracking || fingerprint != plan.fingerprint)
        throw GitFailure(changedSincePlan);
}

// Guards two moments: after the stash push, when the checkout should be empty of local work, and
// right before a stash is applied. It throws with a message for the user and writes nothing
// itself.
QCoro::Task<> SavedPullService::_cleanForRestore(GitRepository repository, SavedPullRecord record)
{
    QPointer<SavedPullService> self(this);
    const QString changed =
        u"The checkout has changed or contains local work. Automatic restoration stopped. Review changes or recover into a new folder from Backups."_s;
    const std::optional<QString> stashId = record.stash();
    // The lock of a Git command that was killed while it rewrote the checkout: the files may be
    // half updated even when they read as clean, and the stash would not apply.
    const QString lock = repository.gitDir + u"/index.lock"_s;
    // Anything found under the lock's name stops the restore, whatever kind of entry it is. The
    // message names the stash when the record has one, so the user knows where the work is.
    if (kindOf(lock) != EntryKind::absent)
        throw GitFailure(changed + u" A Git command was stopped while it changed the checkout and left its lock file "_s
                         + lock + u" behind"_s
                         + (stashId ? u"; the saved work is in the stash "_s + *stashId + u'.' : u"."_s));
    QCoro::Task<GitPullState> reading = _service->pullState(repository);
    const GitPullState state = co_await keepActionContext(std::move(reading));
    requireOwner(self);
    // The head may be the base, when the update was cancelled or failed, or the target, when the
    // fast-forward went through. Any other commit means that something else moved the branch.
    if (state.branch != record.branch() || (state.head != record.base() && state.head != record.target())
        || !state.changes.isEmpty()) {
        bool stillHere = false;
        // The refusal is already decided here. The comparison only settles whether the message may
        // add that the work is still in the files, and it needs a stash to compare with.
        if (stashId) {
            QCoro::Task<bool> comparing = _workStillInCheckout(repository, *stashId);
            stillHere = co_await keepActionContext(std::move(comparing));
            requireOwner(self);
        }
        if (stillHere)
            throw GitFailure(changed + u' ' + workStillHere(*stashId));
        throw GitFailure(changed);
    }

    // Ignored files are listed apart from the other changes because they can block a restore too.
    // With --directory a wholly ignored folder comes as one entry with a trailing slash, such as
    // "build/", which PullPathSet accepts.
    const QStringList ignoredRead{u"ls-files"_s, u"--others"_s, u"--ignored"_s, u"--exclude-standard"_s,
                                  u"--directory"_s, u"-z"_s};
    QCoro::Task<QStringList> listingIgnored = _paths(repository, ignoredRead);
    const QStringList ignored = co_await keepActionContext(std::move(listingIgnored));
    requireOwner(self);
    if (ignored.isEmpty())
        co_return;

    const QString stash = record.stash().value_or(QString());
    // A stash commit holds the working files, its first parent is the base and its second parent
    // holds the index. Both differences are needed: a file staged and then put back in the
    // worktree appears only in the one against the index commit.
    const QStringList working{u"diff-tree"_s, u"--no-commit-id"_s, u"-r"_s, u"--name-only"_s, u"-z"_s,
                              stash + u"^1"_s, stash};
    const QStringList staged{u"diff-tree"_s, u"--no-commit-id"_s, u"-r"_s, u"--name-only"_s, u"-z"_s,
                             stash + u"^1"_s, stash + u"^2"_s};
    QCoro::Task<QStringList> listingWorking = _paths(repository, working);
    QStringList saved = co_await keepActionContext(std::move(listingWorking));
    requireOwner(self);
    QCoro::Task<QStringList> listingStaged = _paths(repository, staged);
    saved += co_await keepActionContext(std::move(listingStaged));
    requireOwner(self);
    // A stash has a third parent only when untracked files were saved. That commit's tree holds
    // just those files, so its whole tree is listed and no difference is taken.
    const QStringList untrackedRead{u"rev-parse"_s, u"--verify"_s, stash + u"^3"_s};
    QCoro::Task<QString> readingUntracked = _service->text(repository.path, untrackedRead, true);
    const QString untracked = co_await keepActionContext(std::move(readingUntracked));
    requireOwner(self);
    if (!untracked.isEmpty()) {
        const QStringList untrackedPaths{u"ls-tree"_s, u"-r"_s, u"--name-only"_s, u"-z"_s, untracked};
        QCoro::Task<QStringList> listingUntracked = _paths(repository, untrackedPaths);
        saved += co_await keepActionContext(std::move(listingUntracked));
    }
    // An ignored "build/" overlaps a saved "build/notes.txt", although neither list contains the
    // other's text. Stopping here keeps the stash from being applied over or against a file that
    // it does not know.
    if (anyPullOverlap(ignored, saved))
        throw GitFailure(u"An ignored file overlaps the saved changes. Move it safely before restoring, or use Backups."_s);
}

// Tells whether everything the stash holds is also in the checkout: index, tracked files and
// untracked files in turn. Every doubt gives false. Both callers use the answer for their message
// only, and it never permits a restore.
QCoro::Task<bool> SavedPullService::_workStillInCheckout(GitRepository repository, QString stash)
{
    QPointer<SavedPullService> self(this);
    try {
        const QStringList baseRead{u"rev-parse"_s, u"--verify"_s, stash + u"^1"_s};
        const QStringList headRead{u"rev-parse"_s, u"--verify"_s, u"HEAD"_s};
        QCoro::Task<QString> readingBase = _service->text(repository.path, baseRead);
        const QString base = co_await keepActionContext(std::move(readingBase));
        QCoro::Task<QString> readingHead = requireOwner(self)._service->text(repository.path, headRead);
        const QString head = co_await keepActionContext(std::move(readingHead));
        // After the head has moved, equal files would no longer mean an untouched checkout, so the
        // comparison ends before the costlier listings.
        if (base.isEmpty() || base != head)
            co_return false;
        // The index against the stash's index commit, the tracked files against its worktree commit.
        const QStringList staged{u"diff-index"_s, u"--cached"_s, u"--name-only"_s, u"-z"_s, stash + u"^2"_s, u"--"_s};
        const QStringList working{u"diff"_s, u"--name-only"_s, u"-z"_s, u"--no-renames"_s, stash, u"--"_s};
        QCoro::Task<QStringList> listingStaged = requireOwner(self)._paths(repository, staged);
        if (!(co_await keepActionContext(std::move(listingStaged))).isEmpty())
            co_return false;
        QCoro::Task<QStringList> listingWorking = requireOwner(self)._paths(repository, working);
        if (!(co_await keepActionContext(std::move(listingWorking))).isEmpty())
            co_return false;

        const QStringList untrackedRead{u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, stash + u"^3"_s};
        QCoro::Task<QString> readingUntracked = requireOwner(self)._service->text(repository.path, untrackedRead, true);
        const QString untracked = co_await keepActionContext(std::move(readingUntracked));
        // Without a third parent no untracked files were saved, and the index and tracked files
        // already matched.
        if (untracked.isEmpty())
            co_return true;
        const QStringList treeRead{u"ls-tree"_s, u"-r"_s, u"-z"_s, untracked};
        QCoro::Task<QByteArray> listing = requireOwner(self)._service->run(
            repository.path, treeRead, GitRunOptions().withLimit(listingOutputLimit));
        const QByteArray tree = co_await keepActionContext(std::move(listing));
        QByteArray paths;
        QStringList saved;
        for (const QByteArray &entry : tree.split('\0')) {
            if (entry.isEmpty())
                continue;
            // An entry reads "100644 blob <id>", a tab and the path. The first tab is the
            // separator, as a path may contain further tabs. A path with a line feed is refused
            // below because hash-object reads its paths one per line.
            const qsizetype tab = entry.indexOf('\t');
            const QByteArray path = entry.mid(tab + 1);
            // Only regular files are compared; anything else cannot be told the same this way.
            if (tab < 0 || !(entry.startsWith("100644 blob ") || entry.startsWith("100755 blob "))
                || path.contains('\n'))
                co_return false;
            // "100644 blob " and "100755 blob " are both 12 characters long, so the id starts at
            // 12 and ends before the tab. With a 40-digit id the tab is at 52, and 52 - 12 gives
            // the 40 digits.
            saved.append(QString::fromLatin1(entry.mid(12, tab - 12)));
            paths += path + '\n';
        }
        // Git hashes the files as they are on disk now and answers with one id per line in the
        // order of the paths. Nothing is written to the object store.
        const QStringList hashing{u"hash-object"_s, u"--stdin-paths"_s};
        QCoro::Task<QByteArray> hashingFiles =
            requireOwner(self)._service->run(repository.path, hashing, GitRunOptions().withInput(paths));
        const QByteArray hashes = co_await keepActionContext(std::move(hashingFiles));
        QStringList present;
        for (const QByteArray &line : hashes.split('\n'))
            if (!line.isEmpty())
                present.append(QString::fromLatin1(line));
        // Both lists follow the order of the tree, so comparing them position by position pairs
        // each file with its saved id.
        co_return present == saved;
    } catch (const Failure &) {
        // A file that went, a stash that cannot be read: the work is not known to be here.
    }
    co_return false;
}

// Checks the checkout, records that the restore begins, applies the stash and records the end. The
// message is what the journal shows after success. The record belongs to the caller, who reads
// from its phase how far a failed restore came.
QCoro::Task<> SavedPullService::_restore(GitRepository repository, SavedPullRecord &record, QString message)
{
    QPointer<SavedPullService> self(this);
    _reach(u"clean", &record);
    QCoro::Task<> cleaning = _cleanForRestore(repository, record);
    co_await keepActionContext(std::move(cleaning));
    // The phase is on disk before Git touches a file. If the program ends during the apply, the
    // journal tells that files may be partly restored, and the message asks for a look at them
    // first.
    record.setPhase(u"restoring"_s);
    record.setMessage(restoringMessage);
    requireOwner(self)._write(repository, record);
    _reach(u"apply", &record);
    // "--index" brings back what was staged as staged. The stash is applied and not popped, so it
    // stays in the list after success as well as after failure.
    const QStringList apply{u"--no-literal-pathspecs"_s, u"stash"_s, u"apply"_s, u"--index"_s,
                            record.stash().value_or(QString())};
    QCoro::Task<QByteArray> applying = _service->run(repository.path, apply, GitRunOptions().withTimeout(updateLimit));
    co_await keepActionContext(std::move(applying));
    // The phase changes before the write. If the write throws, the record in memory already says
    // done, and _executeSteps then does not try to restore a second time over work that is back.
    record.setPhase(u"done"_s);
    record.setMessage(message);
    requireOwner(self)._write(repository, record);
}

// ---- preparing ----

QCoro::Task<SavedPullPlan> SavedPullService::prepare(GitRepository repository)
{
    QPointer<SavedPullService> self(this);
    // The closure is no coroutine: it returns the task of the member, which copies its arguments
    // into its own frame, so nothing refers to the captures later. The owner is checked when the
    // action runs, which may be after a wait.
    auto steps = [self, repository]() -> QCoro::Task<SavedPullPlan> {
        return requireOwner(self)._prepareSteps(repository);
    };
    QCoro::Task<SavedPullPlan> action = _service->exclusive(repository, std::move(steps), false);
    co_return co_await action;
}

// Collects the state that the user reviews and that _validate compares later. It refuses here what
// save-and-pull cannot carry through, before the user confirms anything.
QCoro::Task<SavedPullPlan> SavedPullService::_prepareSteps(GitRepository repository)
{
    QPointer<SavedPullService> self(this);
    SavedPullJournal::requireReviewed(repository);
    QCoro::Task<GitPullState> reading = _service->pullState(repository);
    const GitPullState state = co_await keepActionContext(std::move(reading));
    requireOwner(self);
    bool conflicted = false;
    for (const GitChange &change : state.changes)
        conflicted = conflicted || change.scope == ChangeScope::conflict;
    // A missing commit leaves a stash without a base, and a checkout without changes has nothing
    // to save. Both are refused under the same message as a detached head and a conflict.
    if (!state.head || state.branch.startsWith(u"Detached HEAD"_s) || state.changes.isEmpty() || conflicted)
        throw GitFailure(u"Saving changes for pull requires a branch with a commit and no unresolved conflicts."_s);

    // The reads below at once, their answers checked in order once all have come.
    RepositoryBackups &backups = requireOwner(_backups);
    const bool enabled = backups.backupsEnabled;
    const QStringList mergeRead{u"config"_s, u"--get-all"_s, u"branch."_s + state.branch + u".merge"_s};
    const QStringList staged{u"diff-index"_s, u"--cached"_s, u"--raw"_s, u"-z"_s, u"HEAD"_s};
    // Submodules may be set to be ignored in the configuration, and the option overrides that, so
    // a moved one is still found. The staged side is covered by the comparison with HEAD above.
    const QStringList unstaged{u"diff-files"_s, u"--raw"_s, u"-z"_s, u"--ignore-submodules=none"_s};
    QCoro::Task<QString> tracking = _tracking(repository, state.branch);
    QCoro::Task<QString> merges = _service->text(repository.path, mergeRead, true);
    QCoro::Task<QString> fingerprinting = backups.fingerprint(repository);
    QCoro::Task<QStringList> stagedReading = _submoduleChanges(repository, staged);
    QCoro::Task<QStringList> unstagedReading = _submoduleChanges(repository, unstaged);
    const QString upstream = co_await keepActionContext(std::move(tracking));
    const QString merge = co_await keepActionContext(std::move(merges));
    const QString fingerprint = co_await keepActionContext(std::move(fingerprinting));
    QStringList submodules = co_await keepActionContext(std::move(stagedReading));
    submodules += co_await keepActionContext(std::move(unstagedReading));
    requireOwner(self);
    // A line feed in the merge setting means at least two values. The branch then has several
    // upstreams, and no single commit to fast-forward to.
    if (!splitPullTracking(upstream) || merge.contains(u'\n'))
        throw GitFailure(u"Set a single upstream branch before saving changes for pull."_s);
    if (!submodules.isEmpty())
        throw GitFailure(u"Submodule "_s + submodules.first()
                         + u" points to another commit than the branch. Save and pull cannot save submodules; commit or revert that change first."_s);

    // The head was tested above, so reading it is defined. The changes keep their scopes, from
    // which _executeSteps later picks the untracked paths.
    SavedPullPlan plan;
    plan.branch = state.branch;
    plan.base = *state.head;
    plan.fingerprint = fingerprint;
    plan.tracking = upstream;
    plan.backupsEnabled = enabled;
    plan.changes = state.changes;
    co_return plan;
}

// ---- running ----

QCoro::Task<SavedPullOutcome> SavedPullService::execute(GitRepository repository, SavedPullPlan plan,
                                                        SavedPullControl *control,
                                                        std::optional<GitTransport> transport)
{
    // The service and the control are held weakly, because the action may wait for its turn while
    // the dialog or the service goes away. A vanished control then reads as a cancel.
    QPointer<SavedPullService> self(this);
    QPointer<SavedPullControl> progress(control);
    auto steps = [self, repository, plan, progress, transport]() -> QCoro::Task<SavedPullOutcome> {
        return requireOwner(self)._executeSteps(repository, plan, progress, transport);
    };
    QCoro::Task<SavedPullOutcome> action = _service->exclusive(repository, std::move(steps), true);
    co_return co_await action;
}

// Before the journal exists a failure throws and a cancel returns an outcome without a record,
// with the local work still in place. After that a failed save or update is caught, recovered from
// where possible, and returned as an outcome.
QCoro::Task<SavedPullOutcome> SavedPullService::_executeSteps(GitRepository repository, SavedPullPlan plan,
                                                              QPointer<SavedPullControl> control,
                                                              std::optional<GitTransport> transport)
{
    QPointer<SavedPullService> self(this);
    QPointer<GitService> service(_service);
    SavedPullJournal::requireReviewed(repository);
    QCoro::Task<> validating = _validate(repository, plan);
    co_await keepActionContext(std::move(validating));
    requireOwner(self);
    if (pullStopped(control))
        co_return pullOutcomeWithoutRecord(cancelledInPlace);

    // The fetch.
    advancePull(control, SavedPullStep::fetching);
    // The plan is a plain value from the caller, so its tracking text is split and tested here
    // again before both parts are used.
    const std::optional<std::pair<QString, QString>> upstream = splitPullTracking(plan.tracking);
    if (!upstream)
        throw GitFailure(changedSincePlan);
    QCoro::Task<GitTransportInvocation> invoking = transportInvocation(*service, transport);
    const GitTransportInvocation invocation = co_await keepActionContext(std::move(invoking));
    requireOwner(self);
    _reach(u"fetch", nullptr);
    // The transport's options apply to Git as a whole and must stand before "fetch". The "--"
    // keeps a remote name that starts with a dash from being read as an option.
    QStringList fetch = invocation.options;
    fetch << u"fetch"_s << u"--progress"_s << u"--"_s << upstream->second;
    GitRunOptions fetchOptions;
    fetchOptions.environment = invocation.environment;
    // The value 0 lets Git fetch missing objects of a partial clone during this command. It is
    // inserted after the transport's environment is copied, so it wins over an entry of the same
    // name.
    fetchOptions.environment.insert(u"GIT_NO_LAZY_FETCH"_s, u"0"_s);
    fetchOptions.reportsProgress = true;
    fetchOptions.timeout = fetchStallLimit;
    QCoro::Task<QByteArray> fetching = requireOwner(service).run(repository.path, fetch, std::move(fetchOptions));
    co_await keepActionContext(std::move(fetching));
    requireOwner(self);
    // A cancel during the fetch is noticed only here, once Git has finished. Remote references may
    // have moved by then, but no local file has.
    if (pullStopped(control))
        co_return pullOutcomeWithoutRecord(u"Fetch finished; pull cancelled. Local changes stayed in place."_s);
    // The fetch can take long enough for the user to edit files or switch branches, so the plan is
    // compared again before it is built upon.
    QCoro::Task<> revalidating = _validate(repository, plan);
    co_await keepActionContext(std::move(revalidating));
    requireOwner(self);

    // Only a fast-forward that cannot collide with the local work.
    const QStringList targetRead{u"rev-parse"_s, u"--verify"_s, upstream->first + u"^{commit}"_s};
    QCoro::Task<QString> targeting = service->text(repository.path, targetRead);
    const QString target = co_await keepActionContext(std::move(targeting));
    requireOwner(self);
    if (!SavedPullJournal::isObjectId(target))
        throw GitFailure(u"Invalid upstream commit."_s);
    const QString nothingNew = u"No new commits to pull. Local changes stayed in place."_s;
    if (target == plan.base)
        co_return pullOutcomeWithoutRecord(nothingNew);
    const QStringList mergeBaseRead{u"merge-base"_s, plan.base, target};
    // Unrelated histories have no merge base: they count as diverged below.
    QCoro::Task<QString> mergeBasing = service->text(repository.path, mergeBaseRead, true);
    const QString mergeBase = co_await keepActionContext(std::move(mergeBasing));
    requireOwner(self);
    // The upstream is already part of the branch, which is the case when the branch has only local
    // commits on top of it. There is nothing to update, so this is no failure.
    if (mergeBase == target)
        co_return pullOutcomeWithoutRecord(nothingNew);
    bool diverged = false;
    try {
        const QStringList ancestry{u"merge-base"_s, u"--is-ancestor"_s, plan.base, target};
        QCoro::Task<QByteArray> checking = service->run(repository.path, ancestry);
        co_await keepActionContext(std::move(checking));
    } catch (const GitFailure &failure) {
        // Git answers "not an ancestor" with exit code 1. Any other code means the question itself
        // failed and must not be reported as diverged branches.
        if (failure.exitCode != 1)
            throw;
        diverged = true;
    }
    if (diverged)
        throw GitFailure(
            u"Branches have diverged. Save and pull only supports fast-forward updates; local work stayed in place."_s);
    requireOwner(self);
    const QStringList commits{target};
    // A partial clone may have the target commit without its trees, and the comparison and the
    // listing below walk those trees.
    QCoro::Task<> downloading = PartialClone::of(*service).ensureTrees(repository, commits, transport);
    co_await keepActionContext(std::move(downloading));
    requireOwner(self);
    // A fast-forward moves the recorded commit of a submodule but not by itself the submodule's
    // checkout, which may then read as a local change and block the restore. Such an update is
    // refused while the work is still in place.
    const QStringList incomingDiff{u"diff-tree"_s, u"-r"_s, u"--raw"_s, u"-z"_s, plan.base, target};
    QCoro::Task<QStringList> submoduleReading = _submoduleChanges(repository, incomingDiff);
    const QStringList submodules = co_await keepActionContext(std::move(submoduleReading));
    requireOwner(self);
    if (!submodules.isEmpty())
        throw GitFailure(u"Incoming commits move submodule "_s + submodules.first()
                         + u". Save and pull cannot update submodule checkouts; commit local changes and pull normally. Local changes stayed in place."_s);
    const QStringList incomingRead{u"ls-tree"_s, u"-r"_s, u"--name-only"_s, u"-z"_s, target};
    QCoro::Task<QStringList> incomingReading = _paths(repository, incomingRead);
    const QStringList incoming = co_await keepActionContext(std::move(incomingReading));
    requireOwner(self);
    QStringList untracked;
    for (const GitChange &change : plan.changes)
        if (change.scope == ChangeScope::untracked)
            untracked.append(change.path);
    // The stash would take the untracked files away and the merge could then put a file or folder
    // in their place, so they could not be restored. An untracked "docs" collides with an incoming
    // "docs/a.md", for example. The whole target tree is compared.
    if (anyPullOverlap(untracked, incoming))
        throw GitFailure(
            u"An untracked file overlaps the incoming tree. Move or commit it before pulling. Local changes stayed in place."_s);

    // The recovery backup.
    advancePull(control, SavedPullStep::backingUp);
    _reach(u"backup", nullptr);
    // The id stays null when backups are switched off, and the journal then records that there is
    // no backup.
    Json backupId = nullptr;
    if (plan.backupsEnabled) {
        QCoro::Task<RepositoryBackup> creating =
            requireOwner(_backups).createLocked(repository, u"Before pull on "_s + plan.branch);
        const RepositoryBackup backup = co_await keepActionContext(std::move(creating));
        requireOwner(self);
        // The manifest's map is decoded on first use; both that and the digest run off the main loop.
        QString (*digest)(RepositoryBackup) = [](RepositoryBackup taken) {
            return RepositoryBackups::fingerprintOf(taken.manifest());
        };
        QCoro::Task<QString> hashing = inBackground(digest, backup);
        const QString fingerprint = co_await hashing;
        requireOwner(self);
        // Equal fingerprints show that the backup holds the files the user reviewed, and not an
        // edit made while it was being taken.
        if (fingerprint != plan.fingerprint)
            throw GitFailure(
                u"The backup differs from the reviewed files. Review pull again; local work was not saved away."_s);
        backupId = toStd(backup.id());
    }
    QCoro::Task<> checking = _validate(repository, plan);
    co_await keepActionContext(std::move(checking));
    requireOwner(self);
    // This is the last cancel that leaves the files untouched. Later ones go through the stash and
    // its restore.
    if (pullStopped(control))
        co_return pullOutcomeWithoutRecord(cancelledInPlace);

    // The journal, and from here on every failure is recorded.
    Json data = Json::object();
    data["schema"] = 1;
    data["id"] = toStd(backups::newBackupId(nowMicros()));
    data["repository"] = toStd(repository.path);
    data["branch"] = toStd(plan.branch);
    data["base"] = toStd(plan.base);
    data["target"] = toStd(target);
    data["backupId"] = std::move(backupId);
    // The id is unknown until the stash exists. While it is null, SavedPullStash::find searches by
    // the record's token.
    data["stash"] = nullptr;
    data["phase"] = "saving";
    data["message"] = "Saving local changes was started. Review this operation before pulling again.";
    SavedPullRecord record(std::move(data));
    // The journal is written before the stash push. If the program ends during the push, the
    // record on disk still has the token by which a retry can find the stash.
    _write(repository, record);
    // Being tied to the scope, the announcement is made on each way out from here, exceptions
    // included.
    const ScopeExit announce(GitService::Announcement{service, repository.commonDir});

    // The record lives in this frame and the step refers to it. That holds because the step is
    // awaited to its end before the record is used again.
    QCoro::Task<> saving = _saveAndUpdate(repository, record, control);
    QCoro::Task<PullStepFailure> guarded = pullStepFailure(std::move(saving));
    const PullStepFailure saveFailure = co_await keepActionContext(std::move(guarded));
    const std::exception_ptr failure = saveFailure.error;
    requireOwner(self);
    if (failure) {
        const QString text = describeError(failure);
        const QString phase = record.phase();
        record.setMessage(text);
        // Only these two phases are restored automatically. In "restoring" a stash apply may
        // already have changed files, so a second one is left to the user, and in "done" the work
        // is back.
        if (record.stash() && (phase == u"saving" || phase == u"updating")) {
            advancePull(control, SavedPullStep::restoring);
            // The text keeps the reason of the failure, so that the user also learns after a
            // successful restore why the pull stopped.
            const QString restored =
                u"Pull stopped: "_s + text + u"\nLocal changes and staging were restored. "_s + record.retained();
            QCoro::Task<> restoring = _restore(repository, record, restored);
            QCoro::Task<PullStepFailure> retried = pullStepFailure(std::move(restoring));
            const PullStepFailure restoreFailure = co_await keepActionContext(std::move(retried));
            const std::exception_ptr second = restoreFailure.error;
            requireOwner(self);
            if (second) {
                // The first failure stays in the message beside the second one, as it explains how
                // the work came to be in the stash.
                record.setPhase(u"attention"_s);
                record.setMessage(u"Pull stopped: "_s + text + u"\nRestoration needs review: "_s + describeError(second));
            }
        } else if (phase != u"done") {
            record.setPhase(u"attention"_s);
            // A stash push that saved the work and stopped before it cleaned the checkout.
            std::optional<QString> kept;
            // With no stash id in the record, the push or the search for its stash failed. The
            // search is tried once more, and its result goes only into the message, not into the
            // record.
            if (phase == u"saving") {
                try {
                    QCoro::Task<QString> finding = SavedPullStash::find(*_service, repository, record);
                    const QString stash = co_await keepActionContext(std::move(finding));
                    QCoro::Task<bool> comparing = requireOwner(self)._workStillInCheckout(repository, stash);
                    if (co_await keepActionContext(std::move(comparing)))
                        kept = stash;
                } catch (const Failure &) {
                    // No stash of this run: the message stays Git's.
                }
                requireOwner(self);
            }
            if (kept)
                record.setMessage(text + u'\n' + workStillHere(*kept));
        }
        // This also repeats the write when the restore succeeded but its last write had failed. If
        // it fails again, the outcome would differ from the journal on disk, so an exception is
        // thrown instead.
        try {
            _write(repository, record);
        } catch (...) {
            throw GitFailure(u"Recovery details could not be updated: "_s
                             + withoutClosingStop(describeError(std::current_exception()))
                             + u". The earlier journal, stash and any backup were preserved."_s);
        }
    }
    // Success, recovery and failure all end here. The record's phase is then "done" or
    // "attention", and the message tells which case it was.
    SavedPullOutcome outcome;
    outcome.message = record.message();
    outcome.record = record;
    co_return outcome;
}

// Throws on failure and leaves the cleaning up to _executeSteps, for which the phase and the stash
// id in the shared record tell how far it came.
QCoro::Task<> SavedPullService::_saveAndUpdate(GitRepository repository, SavedPullRecord &record,
                                               QPointer<SavedPullControl> control)
{
    QPointer<SavedPullService> self(this);
    QPointer<GitService> service(_service);
    advancePull(control, SavedPullStep::saving);
    _reach(u"stash", &record);
    // Untracked files are saved too, and the index is cleared along with the files, so the
    // checkout is left equal to the base. The token as message is what the later search looks for.
    const QStringList push{u"--no-literal-pathspecs"_s, u"stash"_s,     u"push"_s,     u"--no-keep-index"_s,
                           u"--include-untracked"_s,    u"--message"_s, record.token()};
    GitRunOptions pushOptions;
    // A stash push creates commits, which need a name and an address. They come through the
    // environment, so the push does not depend on the user having configured any.
    pushOptions.environment = requireOwner(_backups).recoveryIdentity();
    pushOptions.timeout = updateLimit;
    QCoro::Task<QByteArray> pushing = service->run(repository.path, push, std::move(pushOptions));
    co_await keepActionContext(std::move(pushing));
    requireOwner(self);
    QCoro::Task<> pinning = _pin(repository, record);
    co_await keepActionContext(std::move(pinning));
    requireOwner(self);
    _reach(u"clean", &record);
    QCoro::Task<> cleaning = _cleanForRestore(repository, record);
    co_await keepActionContext(std::move(cleaning));
    requireOwner(self);
    const QStringList headRead{u"rev-parse"_s, u"HEAD"_s};
    QCoro::Task<QString> readingHead = service->text(repository.path, headRead);
    const QString head = co_await keepActionContext(std::move(readingHead));
    requireOwner(self);
    // _cleanForRestore accepts the target as head as well, so the stricter test for the base is
    // made here before the merge.
    if (head != record.base())
        throw GitFailure(u"The checkout changed while saving local work."_s);

    // From here a cancel skips the update but not the restore, because the work is in the stash
    // and has to come back.
    if (!pullStopped(control)) {
        record.setPhase(u"updating"_s);
        _write(repository, record);
        advancePull(control, SavedPullStep::updating);
        _reach(u"fast-forward", &record);
        // The step change notifies listeners at once, and one of them or the hook may cancel, so
        // the control is asked again right before the merge.
        if (!pullStopped(control)) {
            // Git refuses anything but a fast-forward, makes no second stash of its own even when
            // configured to, and stops at an ignored file in the way instead of overwriting it.
            const QStringList merge{u"merge"_s, u"--ff-only"_s, u"--no-autostash"_s, u"--no-overwrite-ignore"_s,
                                    record.target()};
            GitRunOptions mergeOptions;
            mergeOptions.environment.insert(u"GIT_NO_LAZY_FETCH"_s, u"0"_s);
            mergeOptions.timeout = updateLimit;
            QCoro::Task<QByteArray> merging = service->run(repository.path, merge, std::move(mergeOptions));
            co_await keepActionContext(std::move(merging));
            requireOwner(self);
        }
    }

    advancePull(control, SavedPullStep::restoring);
    QCoro::Task<QString> rereadingHead = service->text(repository.path, headRead);
    const QString now = co_await keepActionContext(std::move(rereadingHead));
    requireOwner(self);
    // The head decides the wording, not the cancel flag: a cancel that arrives while the merge is
    // running still ends as a pull when the branch has reached the target.
    const QString message = now == record.target()
                                ? u"Pulled updates and restored local changes, including staging. "_s + record.retained()
                                : u"Pull cancelled. Local changes and staging were restored. "_s + record.retained();
    QCoro::Task<> restoring = _restore(repository, record, message);
    co_await keepActionContext(std::move(restoring));
}

// ---- retrying the restore ----

QCoro::Task<SavedPullRecord> SavedPullService::restoreSaved(GitRepository repository, QString id)
{
    QPointer<SavedPullService> self(this);
    auto steps = [self, repository, id]() -> QCoro::Task<SavedPullRecord> {
        return requireOwner(self)._restoreSavedSteps(repository, id);
    };
    QCoro::Task<SavedPullRecord> action = _service->exclusive(repository, std::move(steps), true);
    co_return co_await action;
}

// Runs the pin and the restore again from the journal on disk. The pin works with or without a
// recorded stash id, so a run that ended right after the stash push can be resumed too.
QCoro::Task<SavedPullRecord> SavedPullService::_restoreSavedSteps(GitRepository repository, QString id)
{
    QPointer<SavedPullService> self(this);
    std::optional<SavedPullRecord> read = SavedPullJournal::read(repository);
    // The id must be the one the user was shown, so a journal replaced in the meantime is not
    // acted on. A completed one is refused, as its work is already back.
    if (!read || read->id() != id || read->complete())
        throw GitFailure(pullRecordChanged);
    SavedPullRecord record = std::move(*read);
    const ScopeExit announce(GitService::Announcement{_service, repository.commonDir});
    std::exception_ptr failure;
    try {
        QCoro::Task<> pinning = _pin(repository, record);
        co_await keepActionContext(std::move(pinning));
        const QString message = u"Saved changes and staging restored. "_s + record.retained();
        QCoro::Task<> restoring = requireOwner(self)._restore(repository, record, message);
        co_await keepActionContext(std::move(restoring));
    } catch (...) {
        // The exception is kept and handled after the block, so that a service that has gone is
        // noticed before its journal is written.
        failure = std::current_exception();
    }
    requireOwner(self);
    if (failure) {
        record.setPhase(u"attention"_s);
        record.setMessage(describeError(failure));
        _write(repository, record);
        // The failure goes into the journal and also to the caller, unlike in _executeSteps, which
        // returns it as an outcome. If the write above throws, that error is the one that leaves.
        std::rethrow_exception(failure);
    }
    co_return record;
}

// ---- closing a reviewed journal ----

QCoro::Task<> SavedPullService::acknowledge(GitRepository repository, QString id)
{
    QPointer<SavedPullService> self(this);
    auto steps = [self, repository, id]() -> QCoro::Task<> { return requireOwner(self)._acknowledgeSteps(repository, id); };
    QCoro::Task<> action = _service->exclusive(repository, std::move(steps), true);
    co_await action;
}

// Removes the recovery reference where that loses nothing, and then the journal. The stash itself
// stays in Git's list, and a record without a stash id has only its journal removed.
QCoro::Task<> SavedPullService::_acknowledgeSteps(GitRepository repository, QString id)
{
    QPointer<GitService> service(_service);
    const std::optional<SavedPullRecord> record = SavedPullJournal::read(repository);
    if (!record || record->id() != id)
        throw GitFailure(pullRecordChanged);
    if (const std::optional<QString> stash = record->stash()) {
        const QStringList reflog{u"reflog"_s, u"show"_s, u"--format=%H"_s, u"refs/stash"_s};
        const QStringList pinRead{u"rev-parse"_s, u"--verify"_s, record->ref()};
        QCoro::Task<QString> listing = service->text(repository.path, reflog, true);
        const QString listed = co_await keepActionContext(std::move(listing));
        requireOwner(service);
        QCoro::Task<QString> pinning = service->text(repository.path, pinRead, true);
        const QString pinned = co_await keepActionContext(std::move(pinning));
        requireOwner(service);
        // A stash dropped from the list is kept by the pin alone.
        if (!pinned.isEmpty() && reflogLines(listed).contains(*stash)) {
            // Passing the expected id makes Git delete the reference only while it still names
            // this stash, even if it was moved after the read above.
            const QStringList remove{u"update-ref"_s, u"-d"_s, record->ref(), *stash};
            QCoro::Task<QByteArray> removing = service->run(repository.path, remove);
            co_await keepActionContext(std::move(removing));
        }
    }
    // The journal goes last. If removing the reference fails, the record is still there and the
    // call can be repeated, and a reference that is already gone is then skipped.
    removeFileIfExists(SavedPullJournal::path(repository));
}

}  // namespace quorl
