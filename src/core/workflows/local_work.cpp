/*
 * Collects the work that would be lost with this clone, by running Git listings and counting
 * commits that no remote tip reaches. localWork settles the remote tips first, because the
 * worktree, branch and tag steps all subtract them. It then reads stashes, worktrees, backup pins,
 * branches and tags one after another into a single LocalWork. countOnly does the counting for
 * refs, for detached worktrees and for commitsNotReached. Some reads are optional and count as
 * nothing when Git fails, while a failed ref or worktree listing ends the whole read.
 */
#include "core/workflows/local_work.h"

#include "core/backups/backup_records.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Git ends its last line with a newline, so a plain split leaves an empty piece at the end:
// "a\nb\n" yields a and b here, and empty output yields an empty list.
QList<QByteArray> nonEmptyLines(const QByteArray &output)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : output.split('\n'))
        if (!line.isEmpty())
            lines.append(line);
    return lines;
}

// "12\n" gives 12; the empty output of a failed optional run gives 0, so callers cannot tell a
// failure from a true zero.
qint64 decimalOrZero(const QByteArray &output)
{
    bool ok = false;
    const qint64 value = output.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// The commits reachable from commit and from none of tips (nor, with notOnBranches, from a local
// branch); 0 when Git cannot tell. The tips go to standard input, since a clone may have more of
// them than a command line holds; Git reads no options there, so they are negated with "^".
QCoro::Task<qint64> countOnly(QPointer<GitService> self, QString folder, QString commit, QStringList tips,
                              bool notOnBranches)
{
    QStringList count{u"rev-list"_s, u"--count"_s, u"--stdin"_s};
    // Placed after --stdin so that --not applies to the local branches and leaves the commit from
    // the input positive.
    if (notOnBranches)
        count += QStringList{u"--not"_s, u"--branches"_s};
    // For commit C and tips A and B the input is "C", "^A" and "^B" on lines of their own. Without
    // tips the whole history of C is counted.
    QByteArray input = commit.toLatin1() + '\n';
    for (const QString &tip : tips)
        input += '^' + tip.toLatin1() + '\n';
    GitRunOptions options;
    options.optional = true;
    options.input = input;
    const QByteArray output = co_await requireOwner(self).run(folder, count, options);
    co_return decimalOrZero(output);
}

// The changed, renamed or copied, unmerged and untracked entries of a worktree; 0 when its folder
// cannot be read.
QCoro::Task<qint64> changeCount(QPointer<GitService> self, QString folder)
{
    const QStringList status{u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s};
    GitRunOptions options;
    options.optional = true;
    QByteArray output;
    // The folder of a listed worktree may be missing or unreadable. That must not end the reading
    // of the other worktrees, so an Error becomes 0 changes.
    try {
        output = co_await requireOwner(self).run(folder, status, options);
    } catch (const Error &) {
        co_return 0;
    }
    qint64 changes = 0;
    // With -z, entries end in NUL and begin with a type and a space: "1 " changed, "2 " renamed or
    // copied, "u " unmerged, "? " untracked. A rename puts its old path in a field of its own, so
    // "2 R. ... new.txt" followed by "old.txt" counts once.
    for (const QByteArray &field : output.split('\0'))
        if (field.size() >= 2 && field[1] == ' ' && QByteArrayView("12u?").contains(field[0]))
            ++changes;
    co_return changes;
}

// Branches or tags under prefix whose commit no tip reaches, at most refLimit of them.
QCoro::Task<QList<LocalRefWork>> localRefs(QPointer<GitService> self, QString folder, QString prefix,
                                           QStringList tips)
{
    // The third field is the peeled object: the commit behind an annotated tag, and empty for a
    // branch or a lightweight tag. NUL separates the fields because it cannot occur in a ref name.
    const QStringList list{u"for-each-ref"_s, u"--format=%(refname:short)%00%(objectname)%00%(*objectname)"_s, prefix};
    const QByteArray output = co_await requireOwner(self).run(folder, list);
    QList<LocalRefWork> refs;
    for (const QByteArray &line : nonEmptyLines(output)) {
        // The limit applies to the refs kept, not to those examined. A clone with many fully
        // pushed refs therefore still costs one Git run for each of them.
        if (refs.size() >= LocalWork::refLimit)
            break;
        const QList<QByteArray> fields = line.split('\0');
        if (fields.size() != 3)
            continue;
        // An annotated tag's own object id is not a commit, so the peeled id is preferred whenever
        // there is one.
        const QString commit = QString::fromLatin1(fields[2].isEmpty() ? fields[1] : fields[2]);
        // A ref tip is local-only exactly when it has commits that no tip reaches; counting them
        // answers both without listing every local commit.
        const qint64 commits = co_await countOnly(self, folder, commit, tips, false);
        if (commits > 0)
            refs.append(LocalRefWork{commits, decodePath(fields[0])});
    }
    co_return refs;
}

// One entry of Git's worktree listing. No branch means a detached HEAD, and head stays empty when
// the entry has no HEAD line.
struct WorktreeBlock {
    QString path;
    QString head;
    std::optional<QString> branch;
};

// Entries are separated by an empty line. Where the output ends in "\n\n", start lands exactly on
// output.size() and one last empty block is parsed; it has no path, so it is dropped below, and
// the next start lies past the end and stops the loop.
QList<WorktreeBlock> worktreeBlocks(const QByteArray &output)
{
    QList<WorktreeBlock> blocks;
    qsizetype start = 0;
    while (start <= output.size()) {
        qsizetype end = output.indexOf("\n\n", start);
        if (end < 0)
            end = output.size();
        WorktreeBlock block;
        bool skipped = false;
        bool hasPath = false;
        for (const QByteArray &line : output.mid(start, end - start).split('\n')) {
            if (line.startsWith("worktree ")) {
                block.path = decodePath(line.mid(9));
                hasPath = true;
            } else if (line.startsWith("HEAD ")) {
                block.head = QString::fromLatin1(line.mid(5));
            } else if (line.startsWith("branch ")) {
                QString branch = decodePath(line.mid(7));
                // "refs/heads/" is 11 characters long, so "refs/heads/main" becomes "main", the
                // form LocalWorktreeWork promises.
                if (const qsizetype at = branch.indexOf(u"refs/heads/"_s); at >= 0)
                    branch.remove(at, 11);
                block.branch = branch;
            } else if (line.startsWith("prunable") || line == "bare") {
                skipped = true;
            }
        }
        if (hasPath && !skipped)
            blocks.append(block);
        start = end + 2;
    }
    return blocks;
}

}  // namespace

QCoro::Task<qint64> LocalWorkReads::commitsNotReached(GitService &service, QString folder, QString commit,
                                                      QStringList tips)
{
    QPointer<GitService> self(&service);
    // Passing false leaves local branches out of the subtraction: a commit that a local branch
    // holds still counts if no tip reaches it.
    QCoro::Task<qint64> counting = countOnly(self, folder, commit, tips, false);
    co_return co_await keepActionContext(std::move(counting));
}

// Includes deleted, which localWork leaves empty, so that a result filled in later by the
// conversion is not taken for empty.
bool LocalWork::isEmpty() const
{
    return branches.isEmpty() && stashes.isEmpty() && tags.isEmpty() && worktrees.isEmpty() && backups == 0
           && deleted.isEmpty();
}

QCoro::Task<LocalWork> LocalWorkReads::localWork(GitService &service, GitRepository repository, QString remote,
                                                 std::optional<QStringList> tips)
{
    QPointer<GitService> self(&service);
    const QString folder = repository.path;

    QStringList remoteTips;
    if (tips) {
        // Given tips are used as they are. An empty list is not the same as none: it subtracts
        // nothing, so all commits of a ref count as local.
        remoteTips = *tips;
    } else {
        const QStringList list{u"for-each-ref"_s, u"--format=%(objectname)"_s, u"refs/remotes/"_s + remote + u'/'};
        const QByteArray output = co_await service.run(folder, list);
        // Several remote branches often stand on one commit. Sending it once keeps the input of
        // the many later counts short, and the list keeps Git's order.
        QSet<QString> seen;
        for (const QByteArray &line : nonEmptyLines(output)) {
            const QString tip = QString::fromLatin1(line);
            if (!seen.contains(tip)) {
                seen.insert(tip);
                remoteTips.append(tip);
            }
        }
    }

    LocalWork work;
    // The format %gs prints the stash's reflog subject, one line for each entry, so the number of
    // lines is the number of stashes.
    const QStringList stashList{u"stash"_s, u"list"_s, u"--format=%gs"_s};
    GitRunOptions optional;
    optional.optional = true;
    const QByteArray stashes = co_await requireOwner(self).run(folder, stashList, optional);
    for (const QByteArray &line : nonEmptyLines(stashes))
        work.stashes.append(QString::fromUtf8(line));

    const QStringList worktreeList{u"worktree"_s, u"list"_s, u"--porcelain"_s};
    const QByteArray listing = co_await requireOwner(self).run(folder, worktreeList);
    for (const WorktreeBlock &block : worktreeBlocks(listing)) {
        LocalWorktreeWork entry;
        entry.path = block.path;
        entry.branch = block.branch;
        entry.changes = co_await changeCount(self, block.path);
        // Commits of a worktree on a branch are found through that branch in localRefs, so
        // counting them here would report them twice.
        if (!block.branch && !block.head.isEmpty()) {
            // Runs in the repository's own folder because linked worktrees share its objects; the
            // count works even where the worktree's folder cannot be read.
            entry.detached = co_await countOnly(self, folder, block.head, remoteTips, true);
        }
        // A worktree with neither changes nor commits of its own holds nothing that exists only
        // here, so it is left out.
        if (entry.changes > 0 || entry.detached > 0)
            work.worktrees.append(entry);
    }

    const QStringList pins{u"for-each-ref"_s, u"--format=%(refname)"_s, QString::fromLatin1(backups::pinPrefix)};
    const QByteArray pinned = co_await requireOwner(self).run(folder, pins);
    work.backups = nonEmptyLines(pinned).size();

    const QString heads = u"refs/heads/"_s;
    work.branches = co_await localRefs(self, folder, heads, remoteTips);
    const QString tagPrefix = u"refs/tags/"_s;
    work.tags = co_await localRefs(self, folder, tagPrefix, remoteTips);
    co_return work;
}

}  // namespace quorl
