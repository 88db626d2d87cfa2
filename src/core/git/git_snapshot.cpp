// Reading one consistent snapshot of a worktree, and the parsers of its Git output.

#include "core/git/git_snapshot.h"

#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_service.h"
#include "core/git/snapshot_caches.h"
#include "core/platform/allocator.h"
#include "core/platform/path_codec.h"
#include "core/storage/crypto.h"
#include "core/state/failures.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

using gitbytes::afterSpaces;
using gitbytes::indexRef;
using gitbytes::lossyUtf8;
using gitbytes::NulItems;
using gitbytes::spaceField;
using gitbytes::strictUtf8;

namespace {

// For modes, status letters and object ids, which Git prints in ASCII. Latin-1 turns one byte into
// one character and cannot fail, so no check is made here.
QString ascii(QByteArrayView bytes) { return QString::fromLatin1(bytes.data(), bytes.size()); }

// ---- status ----

QString statusSentence() { return u"Git's status output is not valid UTF-8."_s; }

[[noreturn]] void malformedStatus()
{
    throw FormatError(u"Git's status output could not be read: an entry is incomplete."_s);
}

// The one-letter status of a change, shared by every change of that letter.
QString statusLetter(char letter)
{
    // Strings that share their data make a list of many thousand changes cheaper than one
    // allocation for each status. A letter outside this list gets a string of its own.
    static const QString letters[] = {u"A"_s, u"C"_s, u"D"_s, u"M"_s, u"R"_s, u"T"_s, u"U"_s};
    for (const QString &known : letters)
        if (known.front() == QLatin1Char(letter))
            return known;
    return QString(QLatin1Char(letter));
}

// "000000" is the mode of a side that has no file.
bool isAbsentMode(QByteArrayView mode) { return mode == "000000"; }

// ---- references ----

// A fetch refspec's destination as pieces between its "*" wildcards.
struct RemotePattern {
    QStringList pieces;
    QString remote;

    // The whole name matches the destination, each "*" standing for any text.
    bool matches(QStringView name) const
    {
        if (pieces.size() == 1)
            return name == pieces.first();
        const QString &first = pieces.first();
        const QString &last = pieces.last();
        // The length test keeps the first and last piece from sharing characters: the pieces "ab"
        // and "ba" do not match "aba", which has 3 characters where 4 are needed.
        if (name.size() < first.size() + last.size() || !name.startsWith(first) || !name.endsWith(last))
            return false;
        qsizetype at = first.size();
        const qsizetype end = name.size() - last.size();
        for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
            // Middle pieces are taken at their earliest place, which leaves the most room for
            // those after them. None may reach into the text held by the last piece.
            const qsizetype found = name.indexOf(pieces[i], at);
            if (found < 0 || found + pieces[i].size() > end)
                return false;
            at = found + pieces[i].size();
        }
        return true;
    }
};

QList<RemotePattern> parseFetchRefspecs(const QByteArray &bytes)
{
    QList<RemotePattern> patterns;
    const QString sentence = u"Git's remote configuration is not valid UTF-8."_s;
    NulItems items(bytes);
    QByteArrayView item;
    while (items.next(item)) {
        // With --null, git config separates a key from its value by a newline; an item without one
        // has no value.
        const qsizetype newline = item.indexOf('\n');
        if (newline < 0)
            continue;
        const QString key = strictUtf8(item.first(newline), sentence);
        // "remote." and ".fetch" have 7 and 6 characters, so 13 is the least length at which they
        // do not overlap. The shorter "remote.fetch" passes both text tests and is stopped by its
        // 12 characters.
        if (!key.startsWith(u"remote.") || !key.endsWith(u".fetch") || key.size() < 13)
            continue;
        const QString value = strictUtf8(item.sliced(newline + 1), sentence);
        // A refspec starting with "^" excludes references and has no destination.
        if (value.startsWith(u'^'))
            continue;
        const qsizetype colon = value.indexOf(u':');
        if (colon < 0)
            continue;
        const QString destination = value.mid(colon + 1);
        if (destination.isEmpty())
            continue;
        // For "remote.origin.fetch", 19 characters long, mid(7, 6) gives "origin". A remote name
        // with dots in it stays whole, since both ends are cut by length.
        patterns.append(RemotePattern{destination.split(u'*'), key.mid(7, key.size() - 13)});
    }
    return patterns;
}

// The number after the first "word " that a digit follows, 0 when there is none.
int trackingCount(QByteArrayView track, QByteArrayView word)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype found = track.indexOf(word, from);
        if (found < 0)
            return 0;
        qsizetype at = found + word.size();
        if (at < track.size() && track[at] >= '0' && track[at] <= '9') {
            qint64 value = 0;
            while (at < track.size() && track[at] >= '0' && track[at] <= '9') {
                // The value is held at the largest int after each digit, so a long run of digits
                // can overflow neither the 64-bit sum nor the result.
                value = std::min<qint64>(value * 10 + (track[at] - '0'), std::numeric_limits<int>::max());
                ++at;
            }
            return static_cast<int>(value);
        }
        // A match without a digit behind it is passed over and the search goes on one byte
        // further.
        from = found + 1;
    }
}

// Drops blanks, tabs and line ends. parseBranchReferences needs it because for-each-ref puts a
// newline after a record, which then sits in front of the next reference name.
QByteArrayView withoutLeadingSpace(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (at < bytes.size() && (bytes[at] == ' ' || (bytes[at] >= '\t' && bytes[at] <= '\r')))
        ++at;
    return bytes.sliced(at);
}

}  // namespace

// Turns the NUL-separated output of "status --porcelain=v2 --branch -z" into changes. A file with
// both a staged and an unstaged change gives two of them, staged first. An entry with missing
// fields throws, so a cut-off output is not taken for a short list; unknown kinds of line are
// passed over.
ParsedStatus parseStatus(const QByteArray &bytes)
{
    ParsedStatus result;
    // Stands until a branch.head header replaces it.
    result.branch = u"No commits yet"_s;
    QString headRef = u"HEAD"_s;  // the before ref of staged changes and conflicts
    static const QString untrackedStatus = u"?"_s;
    // One scan of the whole output: the entries, each cut at its spaces once.
    const char *const begin = bytes.constData();
    const char *const end = begin + bytes.size();
    // At most two changes an entry, and an entry takes at least its path and a NUL; most outputs
    // are one change an entry, so the first guess is that.
    result.changes.reserve(std::count(begin, end, '\0') + 1);
    adviseLargePages(result.changes.constData(), size_t(result.changes.capacity()) * sizeof(GitChange));
    gitbytes::NulCursor cursor(bytes);
    // The starts of the first n space-separated fields of item (fields[n] is the rest after the
    // n-th space); false when item has fewer than n spaces.
    auto cut = [](QByteArrayView item, int n, const char **fields) {
        const char *p = item.data();
        const char *const stop = p + item.size();
        fields[0] = p;
        for (int i = 1; i <= n; ++i) {
            const void *space = std::memchr(p, ' ', size_t(stop - p));
            // Stopping after n spaces leaves the rest whole, so a path such as "my file.txt" keeps
            // its own spaces.
            if (!space)
                return false;
            p = static_cast<const char *>(space) + 1;
            fields[i] = p;
        }
        return true;
    };
    auto field = [](const char **fields, int i) {
        // A field ends one byte before the next one starts, so it can be read only when the start
        // after it was cut too. The last start belongs to the path, which is taken separately.
        return QByteArrayView(fields[i], fields[i + 1] - 1 - fields[i]);
    };
    QByteArrayView item;
    // Eleven starts are enough for the longest entry, a conflict, whose path is field 10.
    const char *fields[11];
    while (cursor.next(item)) {
        // Headers begin with "#" and ignored files with "!"; of the headers, the commit and the
        // branch name are used.
        if (item.size() < 2 || item[0] == '#' || item[0] == '!') {
            if (item.startsWith("# branch.oid ")) {
                const QByteArrayView oid = item.sliced(13);
                // A branch without commits has no head, and staged changes then name "HEAD" as
                // their before side.
                if (oid == "(initial)") {
                    result.head.reset();
                    headRef = u"HEAD"_s;
                } else {
                    result.head = strictUtf8(oid, statusSentence());
                    // The commit id instead of the word HEAD ties the before side to this
                    // snapshot, even if HEAD moves later.
                    headRef = *result.head;
                }
            } else if (item.startsWith("# branch.head ")) {
                result.branch = strictUtf8(item.sliced(14), statusSentence());
            }
            continue;
        }
        const char kind = item[0];
        if (item[1] != ' ')
            continue;
        if (kind == '?') {
            // A "?" and a space with no path behind them.
            if (item.size() == 2)
                malformedStatus();
            GitChange &change = result.changes.emplace_back();
            change.path = decodePath(item.sliced(2));
            change.scope = ChangeScope::untracked;
            change.status = untrackedStatus;
            change.beforeAbsent = true;
            continue;
        }
        if (kind != '1' && kind != '2' && kind != 'u')
            continue;
        // The XY field runs from the first space to the next one or the end.
        {
            const char *xyStart = item.data() + 2;
            const void *space = std::memchr(xyStart, ' ', size_t(item.size() - 2));
            const qsizetype xySize = space ? static_cast<const char *>(space) - xyStart : item.size() - 2;
            // Checked by itself because xy[0] and xy[1] are read below without another test.
            if (xySize != 2)
                malformedStatus();
        }
        // An ordinary entry has 8 fields before its path. A rename or copy adds a score and has 9;
        // a conflict lists three modes and three objects and has 10.
        const int pathAfter = kind == '1' ? 8 : kind == '2' ? 9 : 10;
        if (!cut(item, pathAfter, fields))
            malformedStatus();
        const QByteArrayView rawPath(fields[pathAfter], item.data() + item.size() - fields[pathAfter]);
        if (rawPath.isEmpty())
            malformedStatus();
        const QByteArrayView xy = field(fields, 1);
        QString path = decodePath(rawPath);

        if (kind == 'u') {
            GitChange &change = result.changes.emplace_back();
            change.path = std::move(path);
            change.scope = ChangeScope::conflict;
            change.status = ascii(xy);
            change.beforeRef = headRef;
            // Stage 2 is the checked-out side; the worktree mode tells whether a file is there.
            change.beforeAbsent = !result.head || isAbsentMode(field(fields, 4));
            change.afterAbsent = isAbsentMode(field(fields, 6));
            continue;
        }

        std::optional<QString> source;
        if (kind == '2') {
            QByteArrayView sourceItem;
            // With -z the source path of a rename is an item of its own after the entry. It has to
            // be taken here, or the loop would read that path as the next entry.
            if (!cursor.next(sourceItem))
                malformedStatus();
            source = decodePath(sourceItem);
        }
        const char x = xy[0];
        const char y = xy[1];
        // The index object is the after side of the staged change and the before side of the
        // unstaged one: one text for both.
        QString indexObject = ascii(field(fields, 7));
        // X is the index against HEAD and Y the worktree against the index, with "." for no
        // difference. "MM" gives a staged and an unstaged change, ".M" just the unstaged one.
        if (x != '.') {
            GitChange &change = result.changes.emplace_back();
            change.path = path;
            change.oldPath = source;
            change.scope = ChangeScope::staged;
            change.status = statusLetter(x);
            change.beforeRef = headRef;
            change.afterRef = indexRef();
            change.beforeObject = ascii(field(fields, 6));
            change.afterObject = indexObject;
            // Without a head there is nothing to compare with, whatever the letter says.
            change.beforeAbsent = x == 'A' || !result.head;
            change.afterAbsent = x == 'D';
        }
        if (y != '.') {
            GitChange &change = result.changes.emplace_back();
            // The path and the index object can be moved now because the staged change, made
            // first, already took its copies.
            change.path = std::move(path);
            // The source belongs to the side that was renamed. For "RM" the staged change has the
            // old path, while the unstaged edit is a plain change of the new path.
            if (y == 'R')
                change.oldPath = std::move(source);
            change.scope = ChangeScope::unstaged;
            change.status = statusLetter(y);
            change.beforeRef = indexRef();
            change.beforeObject = std::move(indexObject);
            change.beforeAbsent = y == 'A';
            change.afterAbsent = y == 'D';
        }
    }
    // Done after the loop, when the head is known, since the label is made from it.
    if (result.branch == u"(detached)")
        result.branch = GitSnapshot::detachedLabel(result.head);
    return result;
}

BranchReferences parseBranchReferences(const QByteArray &references, const QByteArray &fetchRefspecs)
{
    // The references come in groups of seven NUL-ended fields, in the order of the format in
    // _snapshotSteps: name, HEAD mark, object, peeled object, symbolic target, upstream and
    // tracking. A change of that format has to be made here as well.
    const QList<RemotePattern> patterns = parseFetchRefspecs(fetchRefspecs);
    BranchReferences result;
    NulItems items(references);
    QByteArrayView group[7];
    for (;;) {
        int got = 0;
        while (got < 7 && items.next(group[got]))
            ++got;
        // The newline after the last record cannot fill a group, so the loop ends there.
        if (got < 7)
            break;
        const QByteArrayView name = withoutLeadingSpace(group[0]);
        // A symbolic reference such as refs/remotes/origin/HEAD repeats another one and is left
        // out of both lists.
        if (!name.startsWith("refs/") || !group[4].isEmpty())
            continue;
        GitReference reference;
        reference.name = lossyUtf8(name);
        // An annotated tag is an object of its own. The peeled id, when there is one, is the
        // commit the tag points to.
        reference.oid = lossyUtf8(group[3].isEmpty() ? group[2] : group[3]);
        const bool remote = name.startsWith("refs/remotes/");
        if (remote || name.startsWith("refs/heads/")) {
            GitBranch branch;
            // The numbers are the lengths of "refs/remotes/" and "refs/heads/":
            // "refs/remotes/origin/main" becomes "origin/main".
            branch.name = reference.name.mid(remote ? 13 : 11);
            branch.isHead = group[1] == "*";
            branch.isRemote = remote;
            branch.oid = reference.oid;
            branch.fullRef = reference.name;
            if (remote) {
                std::optional<QString> only;
                bool several = false;
                for (const RemotePattern &pattern : patterns) {
                    if (!pattern.matches(reference.name))
                        continue;
                    // Several refspecs of one remote may match and still agree. When two different
                    // remotes claim the reference, the branch names none.
                    if (only && *only != pattern.remote)
                        several = true;
                    only = pattern.remote;
                }
                if (!several)
                    branch.remote = only;
            }
            if (!group[5].isEmpty())
                branch.upstream = lossyUtf8(group[5]);
            // "[ahead 2, behind 1]" gives 2 and 1; a side that is not mentioned counts as 0.
            // "[gone]" means that the upstream is configured but no longer exists.
            branch.ahead = trackingCount(group[6], "ahead ");
            branch.behind = trackingCount(group[6], "behind ");
            branch.gone = group[6] == "[gone]";
            result.branches.append(std::move(branch));
        }
        result.references.append(std::move(reference));
    }
    return result;
}

QList<GitWorktree> parseWorktrees(const QByteArray &bytes)
{
    const QString sentence = u"Git's worktree list is not valid UTF-8."_s;
    QList<GitWorktree> result;
    GitWorktree current;
    // Holds unless a "branch" line follows, and is set again after each finished worktree.
    current.branch = u"Detached HEAD"_s;
    bool hasPath = false;
    NulItems items(bytes);
    QByteArrayView item;
    while (items.next(item)) {
        // An empty item closes a worktree's record. Nothing is appended before it, so a record cut
        // off at the end is left out.
        if (item.isEmpty()) {
            if (hasPath) {
                // Git lists the main worktree first, so the first one appended is the main one.
                current.isMain = result.isEmpty();
                result.append(std::move(current));
                current = GitWorktree();
                current.branch = u"Detached HEAD"_s;
                hasPath = false;
            }
        } else if (item.startsWith("worktree ")) {
            current.path = decodePath(item.sliced(9));
            hasPath = true;
        } else if (item.startsWith("branch ")) {
            const QString ref = strictUtf8(item.sliced(7), sentence);
            current.branchRef = ref;
            QString name = ref;
            const qsizetype at = name.indexOf(u"refs/heads/");
            if (at >= 0)
                name.remove(at, 11);
            current.branch = name;
        } else if (item.startsWith("HEAD ")) {
            current.head = strictUtf8(item.sliced(5), sentence);
        } else if (item.startsWith("locked")) {
            current.locked = true;
        } else if (item.startsWith("prunable")) {
            current.prunable = true;
        }
    }
    return result;
}

// ---- the snapshot ----

namespace {

struct StatusRead {
    // The scanned lists inside it are still empty here; scanStatus fills them.
    CachedStatus read;                     // the worktree and the new output
    std::optional<CachedStatus> previous;  // the last read of that worktree
};

// Runs in the background: the output the last read gave yields that read's lists, shared. The copy
// not kept (the new output or the last read) is freed here too, not on the UI thread.
CachedStatus scanStatus(StatusRead read)
{
    // Comparing bytes is far cheaper than parsing. Returning the earlier lists also lets later
    // code go on sharing their data instead of holding a second copy.
    if (read.previous && read.previous->output == read.read.output)
        return std::move(*read.previous);
    ScannedStatus &scanned = read.read.scanned;
    scanned.parsed = parseStatus(read.read.output);
    for (const GitChange &change : std::as_const(scanned.parsed.changes)) {
        // Tells _workingRenames whether there is any deletion it could pair, so that it can stop
        // early without looking through the list.
        if (change.scope == ChangeScope::unstaged && change.status == u"D" && !change.oldPath) {
            scanned.workingDeletion = true;
            break;
        }
    }
    return std::move(read.read);
}

// Bounds how many paths go on one command line: 300 paths make three commands of 128, 128 and 44.
constexpr qsizetype pathBatch = 128;
// The limit is inclusive. Larger blobs are left out so that looking for renames does not mean
// reading huge files.
constexpr qint64 largestRenameBlob = 33'554'432;  // 32 MiB

void addText(Digest &digest, QStringView text)
{
    // Hashes the UTF-16 units as they lie in memory, two bytes for each, so no conversion is
    // needed. The result depends on the machine's byte order and suits a key that stays in memory.
    digest.add(QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * qsizetype(sizeof(char16_t))));
}

// The digest of the history key: the head, the limit, the worktree list and every reference.
QByteArray historyKeyDigest(const std::optional<QString> &head, int limit, const QByteArray &worktrees,
                            const QList<GitReference> &references)
{
    Digest digest(Digest::Algorithm::sha256);
    // "null" stands for a repository without commits and cannot be mistaken for an object id.
    addText(digest, head ? QStringView(*head) : QStringView(u"null"));
    addText(digest, u":");
    // The limit is part of the key because a history read with another limit has another length.
    addText(digest, QString::number(limit));
    addText(digest, u":");
    addText(digest, decodePath(worktrees));
    addText(digest, u":");
    bool first = true;
    for (const GitReference &reference : references) {
        if (!first)
            addText(digest, u"|");
        first = false;
        addText(digest, reference.name);
        addText(digest, u":");
        addText(digest, reference.oid);
    }
    return digest.finish();
}

// The file at path when it is a regular file (links not followed).
std::optional<FileStamp> regularFileStamp(const QString &path)
{
    struct stat info;
    // A file that cannot be examined, or that is gone by now, simply gives no stamp.
    if (::lstat(encodePath(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.size = info.st_size;
    stamp.modified = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // The change time is kept beside the modification time because a program can set the latter
    // back after an edit. Both are in nanoseconds: 5 s and 7 ns become 5'000'000'007.
    stamp.changed = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    stamp.mode = info.st_mode;
    return stamp;
}

// Puts two changes into one: the new path comes from the untracked file and the old one from the
// deletion. The index stays the before side, since nothing was staged.
GitChange workingRename(const GitChange &deleted, const GitChange &untracked)
{
    GitChange rename;
    rename.path = untracked.path;
    rename.oldPath = deleted.path;
    rename.scope = ChangeScope::unstaged;
    rename.status = u"R"_s;
    rename.beforeRef = indexRef();
    return rename;
}

}  // namespace

// Made at the first use. Callers keep the shared pointer they get, so the caches outlive a service
// that goes while a read is suspended.
std::shared_ptr<GitService::SnapshotCaches> GitService::_caches()
{
    if (!_snapshotCaches)
        _snapshotCaches = std::make_shared<SnapshotCaches>();
    return _snapshotCaches;
}

QCoro::Task<GitSnapshot> GitService::snapshot(GitRepository repository, int historyLimit,
                                              std::function<void(const GitSnapshot &)> early)
{
    QPointer<GitService> self(this);
    // The steps may start after the service is gone; then the task fails instead of touching it.
    auto steps = [self, repository, historyLimit, early = std::move(early)]() -> QCoro::Task<GitSnapshot> {
        if (!self)
            return _failed<GitSnapshot>(closedError());
        return self->_snapshotSteps(repository, historyLimit, early);
    };
    QCoro::Task<GitSnapshot> action = exclusive(repository, std::move(steps), false);
    co_return co_await action;
}

QCoro::Task<GitSnapshot> GitService::_snapshotSteps(GitRepository repository, int historyLimit,
                                                    std::function<void(const GitSnapshot &)> early)
{
    QPointer<GitService> self(this);
    const QStringList statusArguments{u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s,
                                      u"--untracked-files=all"_s};
    // Seven fields, each closed by a NUL, as parseBranchReferences expects them. The three
    // prefixes leave out other references, such as notes.
    const QStringList referenceArguments{
        u"for-each-ref"_s,
        u"--format=%(refname)%00%(HEAD)%00%(objectname)%00%(*objectname)%00%(symref)%00%(upstream)%00%(upstream:track)%00"_s,
        u"refs/heads"_s, u"refs/remotes"_s, u"refs/tags"_s};
    const QStringList worktreeArguments{u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s};
    // git config reports failure when no key matches, which is usual in a repository without
    // remotes, so this read is optional.
    const QStringList fetchArguments{u"config"_s, u"--null"_s, u"--get-regexp"_s, u"^remote\\..*\\.fetch$"_s};
    RunOptions optional;
    optional.optional = true;
    const RunOptions listing = RunOptions().withLimit(listingOutputLimit);

    // Without a cached history for this worktree the history is read whatever the others say, so it
    // starts with them.
    const std::shared_ptr<SnapshotCaches> caches = _caches();
    // Looks just for an entry of this worktree. Whether its key still fits is known only after the
    // status and references are read, and _historyFor decides that.
    const bool historyCached = std::any_of(caches->history.cbegin(), caches->history.cend(),
                                           [&](const SnapshotCaches::HistoryEntry &entry) {
                                               return entry.worktree == repository.path;
                                           });

    // The reads run at once; all of them are awaited before anything fails.
    QCoro::Task<QByteArray> statusRead = run(repository.path, statusArguments, listing);
    QCoro::Task<QByteArray> referenceRead = run(repository.path, referenceArguments, listing);
    QCoro::Task<QByteArray> worktreeRead = run(repository.path, worktreeArguments, listing);
    QCoro::Task<QByteArray> fetchRead = run(repository.path, fetchArguments, optional);
    std::optional<QCoro::Task<QList<GitCommit>>> historyRead;
    // Started here, the history read overlaps the other commands. It is handed to _historyFor at
    // the end, or awaited and dropped where a failure is caught.
    if (!historyCached)
        historyRead.emplace(log(repository, historyLimit));
    FirstFailure failures;
    QByteArray statusOutput;
    QByteArray referenceOutput;
    QByteArray worktreeOutput;
    QByteArray fetchOutput;
    try {
        // The catch blocks store a failure instead of leaving at once, so the remaining tasks are
        // still awaited and no command is left running behind a finished snapshot.
        statusOutput = co_await keepActionContext(std::move(statusRead));
    } catch (...) {
        failures.keep();
    }
    try {
        referenceOutput = co_await keepActionContext(std::move(referenceRead));
    } catch (...) {
        failures.keep();
    }
    try {
        worktreeOutput = co_await keepActionContext(std::move(worktreeRead));
    } catch (...) {
        failures.keep();
    }
    try {
        fetchOutput = co_await keepActionContext(std::move(fetchRead));
    } catch (...) {
        // Without fetch refspecs no remote-tracking branch names its remote.
        fetchOutput.clear();
    }
    // The history's own failure is swallowed here, because the one kept before is the one to
    // report.
    if (failures && historyRead) {
        try {
            co_await keepActionContext(std::move(*historyRead));
        } catch (...) {
        }
    }
    failures.rethrow();

    // The status, the largest output, is parsed in the background while the rest is read here.
    StatusRead statusInput{CachedStatus{repository.path, std::move(statusOutput), {}}, std::nullopt};
    for (auto it = caches->status.begin(); it != caches->status.end(); ++it) {
        if (it->worktree == repository.path) {
            // The earlier read is moved out of the cache so that scanStatus can own it. If that
            // parse fails, the worktree has no entry and the next status is parsed from the start.
            statusInput.previous = std::move(*it);
            caches->status.erase(it);
            break;
        }
    }
    QCoro::Task<CachedStatus> statusParse = inBackground(&scanStatus, std::move(statusInput));
    std::optional<BranchReferences> references;
    std::optional<QList<GitWorktree>> worktrees;
    // Errors are held back while the background parse is running, so that it is awaited first.
    try {
        references = parseBranchReferences(referenceOutput, fetchOutput);
        worktrees = parseWorktrees(worktreeOutput);
    } catch (...) {
        failures.keep();
    }
    CachedStatus statusEntry = co_await keepActionContext(std::move(statusParse));
    // A copy whose lists are shared with the cache. The moves further down take from this copy and
    // leave the cached entry whole for the next comparison.
    ScannedStatus scanned = statusEntry.scanned;
    // Another read of the worktree may have finished meanwhile: the newest is kept.
    caches->status.remove_if([&](const CachedStatus &cached) { return cached.worktree == repository.path; });
    caches->status.push_front(std::move(statusEntry));
    while (caches->status.size() > size_t(SnapshotCaches::statusWorktrees)) {
        // The oldest entry is dropped at the limit. Its lists may be long, so they are freed away
        // from this thread.
        freeInBackground(std::move(caches->status.back()));
        caches->status.pop_back();
    }
    ParsedStatus &status = scanned.parsed;
    if ((failures || !self) && historyRead) {
        try {
            co_await keepActionContext(std::move(*historyRead));
        } catch (...) {
        }
    }
    failures.rethrow();
    requireOwner(self);

    // Computed before the references are moved into the snapshot. It covers what can change the
    // history: head, limit, worktrees and references.
    const QByteArray key = historyKeyDigest(status.head, historyLimit, worktreeOutput, references->references);
    QList<GitChange> changes;
    try {
        // The changes are moved in and come back with matching deletions and untracked files
        // joined into renames.
        changes = co_await keepActionContext(
            self->_workingRenames(repository, std::move(status.changes), scanned.workingDeletion));
    } catch (...) {
        failures.keep();
    }
    if (failures && historyRead) {
        try {
            co_await keepActionContext(std::move(*historyRead));
        } catch (...) {
        }
    }
    failures.rethrow();
    requireOwner(self);

    GitSnapshot snapshot;
    snapshot.branch = std::move(status.branch);
    snapshot.head = std::move(status.head);
    snapshot.changes = std::move(changes);
    snapshot.branches = std::move(references->branches);
    snapshot.worktrees = std::move(*worktrees);
    snapshot.references = std::move(references->references);
    // A fresh history read can take seconds on a long history: the rest is shown meanwhile.
    if (early && historyRead) {
        GitSnapshot first = snapshot;
        first.historyPending = true;
        early(first);
    }
    // Gets the task that was started above, or nothing, in which case it looks at the cache.
    QCoro::Task<QList<GitCommit>> historyStep = self->_historyFor(repository, historyLimit, key, std::move(historyRead));
    snapshot.history = co_await keepActionContext(std::move(historyStep));
    requireOwner(self);
    co_return snapshot;
}

QCoro::Task<QList<GitCommit>> GitService::_historyFor(GitRepository repository, int historyLimit, QByteArray key,
                                                      std::optional<QCoro::Task<QList<GitCommit>>> started)
{
    // Held so that a dispose meanwhile does not pull the cache from under this read.
    const std::shared_ptr<SnapshotCaches> caches = _caches();
    std::optional<SnapshotCaches::HistoryEntry> entry;
    // The entry is taken out, not copied, and put back at the front afterwards, so the list runs
    // from the most to the least recently used worktree.
    for (auto it = caches->history.begin(); it != caches->history.end(); ++it) {
        if (it->worktree == repository.path) {
            entry = std::move(*it);
            caches->history.erase(it);
            break;
        }
    }
    QList<GitCommit> history;
    // A started read takes precedence over an entry that appeared meanwhile, since it has to be
    // awaited anyway.
    if (started) {
        // A failed read leaves the worktree without an entry.
        history = co_await keepActionContext(std::move(*started));
    } else if (entry && entry->key == key) {
        history = std::move(entry->history);
    } else {
        // A failed read leaves the worktree without an entry.
        history = co_await keepActionContext(log(repository, historyLimit));
    }
    caches->history.push_front(SnapshotCaches::HistoryEntry{repository.path, std::move(key), history});
    // The entry just added is at the front, so the one dropped is the worktree unused for longest.
    while (caches->history.size() > size_t(SnapshotCaches::historyWorktrees))
        caches->history.pop_back();
    co_return history;
}

QCoro::Task<QList<GitChange>> GitService::_workingRenames(GitRepository repository, QList<GitChange> changes,
                                                          bool workingDeletion)
{
    QPointer<GitService> self(this);
    const std::shared_ptr<SnapshotCaches> caches = _caches();

    // Cached hashes of files that are no longer untracked go.
    if (auto found = caches->renameHashes.find(repository.path); found != caches->renameHashes.end()) {
        // Collected first, then the cache is thinned in one pass. This happens before the early
        // return below, so old hashes go even when there is no deletion to pair.
        QSet<QString> seen;
        for (const GitChange &change : std::as_const(changes))
            if (change.scope == ChangeScope::untracked && found->contains(change.path))
                seen.insert(change.path);
        for (auto it = found->begin(); it != found->end();)
            it = seen.contains(it.key()) ? std::next(it) : found->erase(it);
        if (found->isEmpty())
            caches->renameHashes.erase(found);
    }

    if (!workingDeletion)
        co_return changes;

    // Paths with a staged change or a conflict keep their own entries, and so do the old paths of
    // staged renames. Joining them into a worktree rename would hide that state.
    QSet<QString> protectedPaths;
    for (const GitChange &change : std::as_const(changes))
        if (change.scope == ChangeScope::staged || change.scope == ChangeScope::conflict)
            for (const QString &path : change.paths())
                protectedPaths.insert(path);
    QList<qsizetype> deleted;
    QList<qsizetype> untracked;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const GitChange &change = changes[i];
        if (protectedPaths.contains(change.path))
            continue;
        // Positions in the list are stored, not copies, so the final pass can replace entries
        // where they stand.
        if (change.scope == ChangeScope::unstaged && change.status == u"D" && !change.oldPath)
            deleted.append(i);
        else if (change.scope == ChangeScope::untracked)
            untracked.append(i);
    }
    // A rename needs both sides, so no command runs when one of them is missing.
    if (deleted.isEmpty() || untracked.isEmpty())
        co_return changes;

    bool unchanged = false;
    QHash<qsizetype, qsizetype> renameOf;  // deleted change -> untracked change
    try {
        // The index entries of the deleted paths, grouped by object.
        QHash<QString, qsizetype> deletedByPath;
        for (const qsizetype i : std::as_const(deleted))
            deletedByPath.insert(changes[i].path, i);
        QStringList objectOrder;
        QHash<QString, QList<qsizetype>> deletedByObject;
        for (qsizetype start = 0; start < deleted.size(); start += pathBatch) {
            // The index is asked because the deleted file can no longer be hashed; its entry still
            // names the blob it had.
            QStringList arguments{u"ls-files"_s, u"--stage"_s, u"-z"_s, u"--"_s};
            for (qsizetype j = start; j < std::min(deleted.size(), start + pathBatch); ++j)
                arguments.append(changes[deleted[j]].path);
            const QByteArray output = co_await keepActionContext(run(repository.path, arguments));
            // The service may have gone during the await. The plain list is still a correct
            // answer, so it is returned instead of an error.
            if (!self)
                co_return changes;
            NulItems items(output);
            QByteArrayView item;
            while (items.next(item)) {
                // An entry reads "mode object stage", a tab, then the path; an item without a tab
                // is no entry.
                const qsizetype tab = item.indexOf('\t');
                if (tab < 0)
                    continue;
                const QByteArrayView header = item.first(tab);
                const QByteArrayView mode = spaceField(header, 0);
                // Stage 0 is an entry without conflict, and the two modes are regular files.
                // Symbolic links and submodules are not paired.
                if (spaceField(header, 2) != "0" || (mode != "100644" && mode != "100755"))
                    continue;
                const auto found = deletedByPath.constFind(decodePath(item.sliced(tab + 1)));
                // Git takes the arguments as patterns, so a name with "*" in it may bring entries
                // that were not asked for. The same reason makes the check for duplicates below
                // necessary.
                if (found == deletedByPath.constEnd())
                    continue;
                const QString object = strictUtf8(spaceField(header, 1), u"Git's index entries are not valid UTF-8."_s);
                QList<qsizetype> &group = deletedByObject[object];
                if (group.isEmpty())
                    objectOrder.append(object);
                if (!group.contains(*found))
                    group.append(*found);
            }
        }
        QStringList kept;
        for (const QString &object : std::as_const(objectOrder))
            if (deletedByObject.value(object).size() == 1)
                kept.append(object);
        if (kept.isEmpty())
            co_return changes;

        // The sizes of those blobs.
        QByteArray input;
        for (const QString &object : std::as_const(kept))
            input += object.toLatin1() + '\n';
        RunOptions withInput;
        withInput.input = input;
        const QStringList batchCheck{u"cat-file"_s, u"--batch-check"_s};
        // The ids go in on standard input, one to a line, so their number is not limited by the
        // command line.
        const QByteArray sizeOutput = co_await keepActionContext(run(repository.path, batchCheck, withInput));
        if (!self)
            co_return changes;
        QSet<qint64> sizes;
        NulItems lines(sizeOutput, '\n');
        QByteArrayView line;
        while (lines.next(line)) {
            // A found object prints "id type size", with two spaces. A missing one prints "id
            // missing", with one, and is passed over.
            if (line.count(' ') != 2 || spaceField(line, 1) != "blob")
                continue;
            bool ok = false;
            const qint64 size = spaceField(line, 2).toLongLong(&ok);
            // The sizes serve as a cheap first test: if the deleted blobs have 120 and 900 bytes,
            // an untracked file of 500 bytes is never hashed.
            if (ok && size >= 0 && size <= largestRenameBlob)
                sizes.insert(size);
        }
        if (sizes.isEmpty())
            co_return changes;

        // Untracked files of one of those sizes, hashed unless the cache knows them unchanged.
        struct Candidate {
            qsizetype index;
            FileStamp stamp;
            std::optional<QString> hash;
        };
        QList<Candidate> candidates;
        QList<qsizetype> toHash;
        {
            const QHash<QString, SnapshotCaches::RenameHash> cached = caches->renameHashes.value(repository.path);
            for (const qsizetype i : std::as_const(untracked)) {
                // The stamp is taken before the hash is computed, so that a change made in between
                // can be noticed afterwards.
                const std::optional<FileStamp> stamp = regularFileStamp(repository.path + u'/' + changes[i].path);
                if (!stamp || !sizes.contains(stamp->size))
                    continue;
                Candidate candidate{i, *stamp, std::nullopt};
                const auto hit = cached.constFind(changes[i].path);
                if (hit != cached.constEnd() && hit->stamp == *stamp)
                    candidate.hash = hit->hash;
                else
                    toHash.append(candidates.size());
                candidates.append(std::move(candidate));
            }
        }
        for (qsizetype start = 0; start < toHash.size(); start += pathBatch) {
            const qsizetype end = std::min(toHash.size(), start + pathBatch);
            // --no-filters hashes the bytes on disk, the same bytes whose size was compared above.
            QStringList arguments{u"hash-object"_s, u"--no-filters"_s, u"--"_s};
            for (qsizetype j = start; j < end; ++j)
                arguments.append(changes[candidates[toHash[j]].index].path);
            RunOptions optional;
            optional.optional = true;
            const QByteArray output = co_await keepActionContext(run(repository.path, arguments, optional));
            if (!self)
                co_return changes;
            const QList<QByteArray> lines = output.trimmed().split('\n');
            // The lines are matched to files by position, so a batch with a missing line is
            // dropped whole. The empty output is tested apart, because splitting it gives one
            // empty line, which would pass for a batch of one file.
            if (output.trimmed().isEmpty() || lines.size() != end - start)
                continue;
            QHash<QString, SnapshotCaches::RenameHash> &cache = caches->renameHashes[repository.path];
            for (qsizetype j = start; j < end; ++j) {
                Candidate &candidate = candidates[toHash[j]];
                const QString &path = changes[candidate.index].path;
                // Equal stamps before and after mean that the hash belongs to the content the
                // stamp describes. Only then may it enter the cache, where a later snapshot will
                // trust it.
                const std::optional<FileStamp> again = regularFileStamp(repository.path + u'/' + path);
                if (!again || !(*again == candidate.stamp))
                    continue;  // changed while it was hashed
                const QString hash = strictUtf8(lines[j - start], u"Git's content hashes are not valid UTF-8."_s);
                cache.insert(path, SnapshotCaches::RenameHash{hash, candidate.stamp});
                candidate.hash = hash;
            }
        }

        // Pair each kept object with the one untracked file of that content.
        QHash<QString, QList<qsizetype>> untrackedByHash;
        for (const Candidate &candidate : std::as_const(candidates))
            if (candidate.hash)
                untrackedByHash[*candidate.hash].append(candidate.index);
        for (const QString &object : std::as_const(kept)) {
            const QList<qsizetype> files = untrackedByHash.value(object);
            // Two untracked files of the same content leave open which one is the new place, so
            // the deletion stays a deletion.
            if (files.size() == 1)
                renameOf.insert(deletedByObject.value(object).first(), files.first());
        }
    } catch (const GitFailure &) {
        // Finding renames is an addition to the status. When Git or the file system fails on the
        // way, the snapshot still gets the changes as Git listed them.
        unchanged = true;
    } catch (const FileSystemError &) {
        unchanged = true;
    }
    if (unchanged || renameOf.isEmpty())
        co_return changes;

    QSet<qsizetype> moved;
    for (auto it = renameOf.cbegin(); it != renameOf.cend(); ++it)
        moved.insert(it.value());
    QList<GitChange> merged;
    merged.reserve(changes.size() - moved.size());
    // The rename takes the place of the deletion and the untracked entry goes. With a deletion at
    // 0, an edit at 1 and the matching new file at 2, renameOf holds 0 to 2 and the result is the
    // rename followed by the edit.
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (moved.contains(i))
            continue;
        const auto rename = renameOf.constFind(i);
        if (rename != renameOf.constEnd())
            merged.append(workingRename(changes[i], changes[*rename]));
        else
            merged.append(std::move(changes[i]));
    }
    co_return merged;
}

}  // namespace quorl
