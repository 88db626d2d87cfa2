/*
 * Runs read-only Git commands in one worktree and folds their output into a single WorktreeHealth.
 * The coroutine worktreeHealth awaits its reads one after another: HEAD, branch, status and
 * remotes, then, only when HEAD names a commit, the unpushed count, the commit's time, the default
 * branch and two diffs against it. Parsing of the status and of the diffs runs on the background
 * pool in free functions that own their input, so they share nothing with the coroutine. The
 * service is held in a QPointer and asked for again through requireOwner after a suspension, since
 * it may close in the meantime.
 */
#include "core/workflows/worktree_health.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/async.h"
#include "core/platform/background.h"
#include "core/platform/path_codec.h"

#include <QCoroFuture>
#include <QPointer>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Text without the prefix comes back whole, so a symbolic HEAD that points outside refs/heads/
// keeps its full ref name.
QString afterPrefix(const QString &text, const QString &prefix)
{
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// Empty, non-numeric or overflowing text gives nullopt, which keeps a count that could not be read
// apart from a count of 0.
std::optional<qint64> wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Appends path unless it was seen before.
void addOnce(QStringList &paths, QSet<QString> &seen, const QString &path)
{
    if (!seen.contains(path)) {
        seen.insert(path);
        paths.append(path);
    }
}

// Fields from `first` onward of a record split at blanks, joined back (paths may hold blanks).
QString fieldsFrom(const QList<QByteArray> &fields, qsizetype first)
{
    // The split keeps empty fields, so blanks in a row survive too: "a  b" becomes "a", "", "b"
    // and joins back unchanged.
    return decodePath(fields.mid(first).join(' '));
}

// Follows symbolic links, so the time is the target's. A deleted file or a dangling link gives
// nullopt and takes no part in the newest time.
std::optional<Micros> modificationTime(const QString &path)
{
    struct stat st;
    if (::stat(encodePath(path).constData(), &st) != 0)
        return std::nullopt;
    return fromEpochMicros(epochMicros(st.st_mtim));
}

// What the status read gives a worktree's health.
struct ChangedWork {
    // Counts the changed paths before the list is cut, so it can exceed paths.size().
    qint64 count = 0;
    QStringList paths;  // the first WorktreeHealth::pathLimit
    std::optional<Micros> lastChange;
};

// Parses the status and finds the newest modification time among the kept paths that exist: a
// background job, since a large worktree's status and its files take long to go through.
ChangedWork changedWork(QString folder, QByteArray status)
{
    const QStringList changed = WorktreeHealthReads::changedPaths(status);
    ChangedWork work;
    work.count = changed.size();
    // With 250 changed paths, count is 250 while 200 are kept, and only those 200 cost a stat call
    // below.
    work.paths = changed.mid(0, WorktreeHealth::pathLimit);
    for (const QString &path : std::as_const(work.paths)) {
        // With -z, Git gives status paths relative to the top of the worktree, so folder has to be
        // that top folder for the joined path to exist.
        const std::optional<Micros> time = modificationTime(folder + u'/' + path);
        if (time && (!work.lastChange || *time > *work.lastChange))
            work.lastChange = time;
    }
    return work;
}

// The sorted paths changed on the side of the worktree since the fork point that still differ
// between the tips, from two `git diff --raw -z` outputs; a background job.
QStringList ownPaths(QByteArray sinceBase, QByteArray betweenTips)
{
    const QStringList sideOnly = WorktreeHealthReads::rawDiffPaths(sinceBase);
    const QStringList differing = WorktreeHealthReads::rawDiffPaths(betweenTips);
    // Example: the side changed a and b, and a has since reached the other tip in the same form,
    // while c changed only there. sinceBase holds a and b, betweenTips holds b and c, so only b
    // remains.
    const QSet<QString> differs(differing.begin(), differing.end());
    QStringList own;
    for (const QString &changedPath : sideOnly)
        if (differs.contains(changedPath))
            own.append(changedPath);
    // Sorted before the caller cuts the list to pathLimit, so which paths are kept does not depend
    // on the order of Git's output.
    std::sort(own.begin(), own.end());
    return own;
}

// The output of `git diff --raw -z -M` over revisions; empty when Git fails.
QCoro::Task<QByteArray> rawDiff(QPointer<GitService> self, QString path, QStringList revisions)
{
    QStringList arguments{u"diff"_s, u"--raw"_s, u"-z"_s, u"-M"_s};
    arguments += revisions;
    QByteArray output;
    bool contentMissing = false;
    try {
        output = co_await requireOwner(self).run(path, arguments);
    } catch (const GitContentMissing &) {
        // A catch handler cannot contain co_await, so it only sets this flag and the second
        // command runs after the try block.
        contentMissing = true;
    } catch (const GitFailure &) {
        // One such failure is a three-dot range whose two commits have no merge base.
        co_return QByteArray();
    }
    if (contentMissing) {
        // A partial clone without the contents can still tell exact renames.
        QStringList exact{u"diff"_s, u"--raw"_s, u"-z"_s, u"-M100%"_s};
        exact += revisions;
        GitRunOptions optional;
        optional.optional = true;
        output = co_await requireOwner(self).run(path, exact, optional);
    }
    co_return output;
}

}  // namespace

QString DefaultBranch::ref() const
{
    // The full name cannot be taken for a tag or a local branch that happens to be called
    // "origin/main".
    return u"refs/remotes/"_s + remote + u'/' + branch;
}

QString WorktreeHealth::name() const
{
    if (branch)
        return *branch;
    // Backslashes count as separators and empty segments are dropped: "C:\work\app\" gives "app",
    // while "/" has no segment and is returned as it is.
    QString normalized = path;
    normalized.replace(u'\\', u'/');
    const QStringList segments = normalized.split(u'/', Qt::SkipEmptyParts);
    return segments.isEmpty() ? path : segments.last();
}

std::optional<Micros> WorktreeHealth::lastActivity() const
{
    if (lastCommit && lastChange)
        return std::max(*lastCommit, *lastChange);
    // At most one of the two is set here; with neither, the result is nullopt.
    return lastCommit ? lastCommit : lastChange;
}

bool WorktreeHealth::forgotten(Micros now, bool active) const
{
    const std::optional<Micros> last = lastActivity();
    // Without any known time there is nothing to measure from, so the worktree does not count as
    // forgotten.
    if (active || !last)
        return false;
    // The limit itself counts: a clean worktree is not yet forgotten after 71 hours but is after
    // exactly 72, and one with changes is after exactly 1.
    const std::chrono::seconds idle = changedCount > 0 ? std::chrono::hours(1) : std::chrono::hours(72);
    return now - *last >= idle;
}

QStringList WorktreeHealthReads::changedPaths(const QByteArray &status)
{
    QStringList paths;
    QSet<QString> seen;
    const QList<QByteArray> records = status.split('\0');
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QByteArray &record = records[i];
        if (record.isEmpty())
            continue;
        const char kind = record[0];
        // An untracked record is "? " and then the path, so cutting two bytes keeps blanks in the
        // path without splitting.
        if (kind == '?') {
            addOnce(paths, seen, decodePath(record.mid(2)));
            continue;
        }
        // Header and ignored records, which start with '#' and '!', are dropped here together with
        // unknown kinds.
        if (kind != '1' && kind != 'u' && kind != '2')
            continue;
        const QList<QByteArray> fields = record.split(' ');
        if (kind == '2') {
            // The old path of a rename or copy follows as its own record.
            const bool whole = fields.size() >= 10 && !fields[2].startsWith('S');
            if (whole)
                addOnce(paths, seen, fieldsFrom(fields, 9));
            // Skipped even when the record itself was not taken. Otherwise an old path such as "?
            // notes" would be parsed as an untracked record of its own.
            ++i;
            continue;
        }
        // An ordinary record has eight fields before the path; an unmerged one has ten, because it
        // carries the modes and object ids of three stages.
        const qsizetype pathField = kind == '1' ? 8 : 10;
        if (fields.size() > pathField && !fields[2].startsWith('S'))
            addOnce(paths, seen, fieldsFrom(fields, pathField));
    }
    return paths;
}

QStringList WorktreeHealthReads::rawDiffPaths(const QByteArray &diff)
{
    QStringList paths;
    QSet<QString> seen;
    const QList<QByteArray> entries = diff.split('\0');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray &entry = entries[i];
        if (!entry.startsWith(':'))
            continue;
        // After the colon come the old mode, new mode, old id, new id and status. The paths are
        // entries of their own, so the blanks split here are never part of a path.
        const QList<QByteArray> fields = entry.mid(1).split(' ');
        if (fields.size() < 5 || i + 1 >= entries.size())
            continue;
        // Renames and copies are followed by the old path and then the new one, and the new one is
        // kept. For ":100644 100644 1a2b 3c4d R090", "old.txt", "new.txt" at i = 0, pathEntry is
        // 2.
        const bool twoPaths = fields[4].startsWith('R') || fields[4].startsWith('C');
        const qsizetype pathEntry = twoPaths ? i + 2 : i + 1;
        // Moves past the paths before any entry is rejected, so that a file name starting with ':'
        // is never read as the next entry.
        i += twoPaths ? 2 : 1;
        // Mode 160000 marks a submodule; testing both sides also leaves out a file that became a
        // submodule or the reverse.
        if (pathEntry >= entries.size() || fields[0] == "160000" || fields[1] == "160000")
            continue;
        addOnce(paths, seen, decodePath(entries[pathEntry]));
    }
    return paths;
}

QCoro::Task<std::optional<DefaultBranch>> WorktreeHealthReads::defaultBranch(GitService &service, QString path)
{
    const QStringList listRemotes{u"remote"_s};
    const QString listing = co_await service.text(path, listRemotes, true);
    co_return co_await defaultBranchAmong(service, path, listing);
}

QCoro::Task<std::optional<DefaultBranch>> WorktreeHealthReads::defaultBranchAmong(GitService &service, QString path,
                                                                                  QString listing)
{
    QPointer<GitService> self(&service);
    QStringList remotes;
    for (const QString &line : listing.split(u'\n')) {
        const QString name = line.trimmed();
        if (!name.isEmpty())
            remotes.append(name);
    }
    if (remotes.isEmpty())
        co_return std::nullopt;
    // "origin" wins wherever it stands in the listing; without it, the first remote listed is
    // used.
    const QString remote = remotes.contains(u"origin"_s) ? u"origin"_s : remotes.first();
    const QString prefix = u"refs/remotes/"_s + remote + u'/';

    const QStringList remoteHead{u"symbolic-ref"_s, u"-q"_s, prefix + u"HEAD"_s};
    const QString target = co_await requireOwner(self).text(path, remoteHead, true);
    // The target must lie under the same remote. Everything after the prefix is the branch, so
    // "release/2.0" keeps its slash.
    if (target.startsWith(prefix) && target.size() > prefix.size())
        co_return DefaultBranch{remote, target.mid(prefix.size())};

    // The remote's HEAD ref can be absent locally, for example after `git remote add`, so two
    // usual names are tried in order against the remote-tracking refs already here.
    const QStringList fallbacks{u"main"_s, u"master"_s};
    for (const QString &name : fallbacks) {
        const QStringList verify{u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, prefix + name + u"^{commit}"_s};
        const QString found = co_await requireOwner(self).text(path, verify, true);
        if (!found.isEmpty())
            co_return DefaultBranch{remote, name};
    }
    co_return std::nullopt;
}

QCoro::Task<WorktreeHealth> WorktreeHealthReads::worktreeHealth(GitService &service, QString path)
{
    QPointer<GitService> self(&service);
    WorktreeHealth health;
    health.path = path;

    const QStringList headRead{u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"HEAD^{commit}"_s};
    // The later commands get this commit id instead of "HEAD", so the count, the time and both
    // diffs describe one commit even if HEAD moves between them. It is empty on a branch without
    // commits.
    const QString head = co_await service.text(path, headRead, true);

    const QStringList branchRead{u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s};
    const QString branchRef = co_await requireOwner(self).text(path, branchRead, true);
    // symbolic-ref prints nothing when HEAD holds a commit directly. A branch without commits
    // still has its name here and is not detached.
    health.detached = branchRef.isEmpty();
    if (!health.detached)
        health.branch = afterPrefix(branchRef, u"refs/heads/"_s);

    // Submodules count for nothing here: Git need not look inside them.
    const QStringList statusRead{u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s,
                                 u"--ignore-submodules=all"_s};
    // Unlike the reads around it, this one is not optional: its failure leaves the coroutine,
    // since no health can be told without the status.
    QByteArray status = co_await requireOwner(self).run(path, statusRead);
    QFuture<BackgroundOutcome<ChangedWork>> examined = startInBackground(&changedWork, path, std::move(status));
    BackgroundOutcome<ChangedWork> examinedOutcome = co_await examined;
    ChangedWork changed = examinedOutcome.take();
    health.changedCount = changed.count;
    health.changedPaths = std::move(changed.paths);
    health.lastChange = changed.lastChange;

    const QStringList listRemotes{u"remote"_s};
    const QString remotes = co_await requireOwner(self).text(path, listRemotes, true);
    health.hasRemotes = !remotes.trimmed().isEmpty();
    // Without a commit there is nothing to count, date or compare; branch, changes and hasRemotes
    // are already filled in.
    if (head.isEmpty())
        co_return health;

    // Counts commits reachable from head but from no remote-tracking ref: of five commits, three
    // of them on origin/main, two are unpushed. Without remotes the value stays nullopt, as the
    // whole history would count otherwise.
    if (health.hasRemotes) {
        // --remotes is expanded inside Git, so no remote tip reaches the command line.
        const QStringList count{u"rev-list"_s, u"--count"_s, head, u"--not"_s, u"--remotes"_s};
        const QString counted = co_await requireOwner(self).text(path, count, true);
        health.unpushed = wholeNumber(counted);
    }
    // %ct is the committer time in whole seconds since the epoch, so an amended or rebased commit
    // counts from when it was rewritten.
    const QStringList timeRead{u"log"_s, u"-1"_s, u"--format=%ct"_s, head};
    const QString committed = co_await requireOwner(self).text(path, timeRead, true);
    if (const std::optional<qint64> seconds = wholeNumber(committed))
        health.lastCommit = Micros(std::chrono::seconds(*seconds));

    health.defaultBranch = co_await defaultBranchAmong(requireOwner(self), path, remotes);
    if (!health.defaultBranch)
        co_return health;
    const QString ref = health.defaultBranch->ref();
    // Three dots compare head with its merge base, which leaves out what only the default branch
    // changed.
    const QStringList sinceBase{ref + u"..."_s + head};
    QByteArray sideOnly = co_await rawDiff(self, path, sinceBase);
    // Two separate revisions compare the tips directly, so changes that reached the default branch
    // by another commit, such as a squash, drop out.
    const QStringList betweenTips{ref, head};
    QByteArray differing = co_await rawDiff(self, path, betweenTips);
    QFuture<BackgroundOutcome<QStringList>> comparing =
        startInBackground(&ownPaths, std::move(sideOnly), std::move(differing));
    BackgroundOutcome<QStringList> compared = co_await comparing;
    const QStringList own = compared.take();
    // The full count is taken before the list is cut to pathLimit.
    health.ownPathCount = own.size();
    health.ownPaths = own.mid(0, WorktreeHealth::pathLimit);
    co_return health;
}

}  // namespace quorl
