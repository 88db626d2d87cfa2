// History pages and searches, the changes of a commit, diffs and the two versions of a change.
// None of these reads waits for the repository's order: they only show content.

#include "core/git/git_history.h"

#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_service.h"
#include "core/git/partial_content.h"
#include "core/platform/allocator.h"
#include "core/platform/path_codec.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"
#include "core/platform/time.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

using gitbytes::indexRef;
using gitbytes::lossyUtf8;
using gitbytes::NulItems;
using gitbytes::strictUtf8;

namespace {

constexpr qint64 diffLimit = 2'097'152;  // 2 MiB
// Both log runs get this long limit, while the short object lookups before them do not.
constexpr auto historyTimeout = std::chrono::seconds(300);

// Five fields a commit: id, parents, author, author date and subject, with a NUL between them. The
// -z of the log commands ends each commit with a NUL too, which makes five NULs a commit. parseLog
// reads groups of five, so a field added here must be added there as well.
const QString &logFormat()
{
    static const QString format = u"--format=%H%x00%P%x00%an%x00%aI%x00%s"_s;
    return format;
}

// Whole division: 2,097,152 gives "2", and a limit that is no multiple of 1 MiB is rounded down in
// the messages.
QString wholeMiB(qint64 limit) { return QString::number(limit / 1'048'576); }

QString jsonBool(bool value) { return value ? u"true"_s : u"false"_s; }

// The path of the chosen side: the old path for the before side of a change that has one.
QString sidePath(const GitChange &change, bool before)
{
    return before && change.oldPath ? *change.oldPath : change.path;
}

// The object name of a Git side: ":path" for the index, else "ref:path".
QString versionName(const QString &ref, const QString &path)
{
    return ref == u":" ? u":"_s + path : ref + u':' + path;
}

// One value carries all three inputs, because inBackground hands its function a single one.
struct WorkingRead {
    QString file;      // the whole path
    QString relative;  // the path the messages name
    qint64 limit = 0;
};

[[noreturn]] void workingMissing(const QString &relative)
{
    throw GitFailure(u"Working version is missing or is not a regular file: "_s + relative);
}

// The working file's bytes, refused when it is not a regular file or larger than the limit.
QByteArray readWorkingFile(const WorkingRead &read)
{
    const QByteArray encoded = encodePath(read.file);
    // No link is followed, and a named pipe never blocks the open.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        workingMissing(read.relative);
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The check is made on the open descriptor, so it speaks of the very file read below even if
    // another file takes over the path in between.
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        workingMissing(read.relative);
    if (info.st_size > read.limit)
        throw GitFailure(u"File exceeds the "_s + wholeMiB(read.limit) + u" MiB preview limit."_s);
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(u"Cannot read the working file"_s, read.file, errno);
        }
        if (got == 0)
            break;
        // The file may grow after fstat, so the limit is checked again before each append and
        // bytes never exceeds it. With a limit of 2,097,152, a file of 2,097,000 bytes that gains
        // 200 passes the first check and is refused here.
        if (bytes.size() + got > read.limit)
            throw GitFailure(u"File grew beyond the preview limit."_s);
        bytes.append(chunk, got);
    }
    return bytes;
}

// Removes a temporary folder and everything in it when it goes.
struct TemporaryFolder {
    QString path;
    ~TemporaryFolder()
    {
        // The path stays empty when making the folder throws. QDir takes an empty path as the
        // current directory, so without this test that directory would be removed.
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

void writeSide(const QString &path, const QByteArray &bytes)
{
    const QByteArray encoded = encodePath(path);
    // O_EXCL makes the call fail when the file already exists, and mode 0600 gives access to the
    // owner alone. Empty bytes skip the loop below but still leave an empty file, which the diff
    // needs as a side.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemError::fromErrno(u"Cannot write a diff side"_s, path, errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close may change errno before the error is built.
            const int code = errno;
            ::close(fd);
            throw FileSystemError::fromErrno(u"Cannot write a diff side"_s, path, code);
        }
        // write may take fewer bytes than asked, so the loop goes on from the first unwritten one.
        written += wrote;
    }
    ::close(fd);
}

QString unixMicros(const struct timespec &time) { return QString::number(epochMicros(time)); }

// Git's unified diff of a change: the index against the working tree, HEAD against the index for a
// staged change, or between the two commits of a range.
QStringList diffArguments(const GitChange &change, const std::optional<std::pair<QString, QString>> &range)
{
    // --no-ext-diff and --no-textconv keep configured diff programs and converters out of the
    // result, so it stays a plain unified diff of the stored text. -M turns on rename detection.
    QStringList arguments{u"diff"_s, u"--no-ext-diff"_s, u"--no-textconv"_s, u"--no-color"_s, u"-M"_s};
    if (change.scope == ChangeScope::staged)
        arguments << u"--cached"_s;
    if (range)
        arguments << range->first << range->second;
    // What follows is read as paths, so a file named like an option or a revision is not mistaken
    // for one.
    arguments << u"--"_s;
    arguments += change.paths();
    return arguments;
}

}  // namespace

// Reads the output in groups of five items and stops at the first group with fewer. The empty item
// after the last NUL starts such a group, which is how complete output ends. The views in group,
// previousParentBytes and authors point into bytes, so bytes must stay unchanged until the loop is
// done; the texts in the result do not depend on it.
QList<GitCommit> parseLog(const QByteArray &bytes)
{
    QList<GitCommit> commits;
    const char *const begin = bytes.constData();
    const char *const end = begin + bytes.size();
    // Five items a commit.
    commits.reserve(std::count(begin, end, '\0') / 5 + 1);
    adviseLargePages(commits.constData(), size_t(commits.capacity()) * sizeof(GitCommit));
    gitbytes::NulCursor cursor(bytes);
    // A commit's id is most often the first parent of the commit before it, and a history has far
    // fewer authors than commits: both texts are shared instead of made again.
    QString previousParent;
    QByteArrayView previousParentBytes;
    QHash<QByteArrayView, QString> authors;
    gitbytes::TextBlocks texts(bytes.size());
    QByteArrayView group[5];
    for (;;) {
        int got = 0;
        while (got < 5 && cursor.next(group[got]))
            ++got;
        if (got < 5)
            break;
        GitCommit &commit = commits.emplace_back();
        // In a straight history C, B, A, the parent text made for C becomes B's id, and the one
        // made for B becomes A's. For the first commit, and after a commit without parents, the
        // remembered bytes are null and a new text is made.
        if (!previousParentBytes.isNull() && group[0] == previousParentBytes)
            commit.oid = previousParent;
        else
            commit.oid = texts.lossy(group[0]);
        const QByteArrayView parents = group[1];
        if (!parents.isEmpty()) {
            // One more than the number of spaces: "p1 p2" has one space and two parents. Empty
            // stretches between spaces are skipped below, so the list may end up shorter.
            commit.parents.reserve(std::count(parents.begin(), parents.end(), ' ') + 1);
            qsizetype from = 0;
            for (;;) {
                const qsizetype space = parents.indexOf(' ', from);
                const QByteArrayView parent = parents.sliced(from, (space < 0 ? parents.size() : space) - from);
                if (!parent.isEmpty())
                    commit.parents.append(texts.lossy(parent));
                if (space < 0)
                    break;
                from = space + 1;
            }
        }
        if (!commit.parents.isEmpty()) {
            previousParent = commit.parents.front();
            // The bytes of that first parent: the text before the first space after any leading ones.
            const qsizetype lead = [&] {
                qsizetype i = 0;
                while (i < parents.size() && parents[i] == ' ')
                    ++i;
                return i;
            }();
            const QByteArrayView rest = parents.sliced(lead);
            const qsizetype space = rest.indexOf(' ');
            previousParentBytes = space < 0 ? rest : rest.first(space);
        } else {
            previousParent = QString();
            previousParentBytes = QByteArrayView();
        }
        // Keyed by the raw bytes, so a name is decoded at its first commit and found again without
        // decoding.
        auto author = authors.constFind(group[2]);
        if (author == authors.constEnd())
            author = authors.insert(group[2], lossyUtf8(group[2]));
        commit.author = *author;
        commit.date = texts.lossy(group[3]);
        commit.subject = texts.lossy(group[4]);
    }
    return commits;
}

// Records differ in length: a status and a path, or for R and C a status, the old path and the new
// one. "M\0a\0R100\0b\0c\0" splits into six items, the last one empty. The first record moves at
// to 2, the second to 5, and the one item left ends the loop. A record that lacks an item is
// dropped.
QList<GitChange> parseCommitChanges(const CommitChangesOutput &output)
{
    QList<QByteArrayView> items;
    {
        NulItems split(output.bytes);
        QByteArrayView item;
        while (split.next(item))
            items.append(item);
    }
    QList<GitChange> changes;
    qsizetype at = 0;
    while (items.size() - at >= 2) {
        const QString status = strictUtf8(items[at], u"Git's list of a commit's changes is not valid UTF-8."_s);
        GitChange change;
        if (status.startsWith(u'R') || status.startsWith(u'C')) {
            if (items.size() - at < 3)
                break;
            change.oldPath = decodePath(items[at + 1]);
            change.path = decodePath(items[at + 2]);
            at += 3;
        } else {
            change.path = decodePath(items[at + 1]);
            at += 2;
        }
        if (change.path.isEmpty())
            break;  // a record cut short
        change.scope = ChangeScope::commit;
        change.status = status;
        change.beforeRef = output.parent;
        change.afterRef = output.commit;
        // Without a parent commit there is nothing on the before side, whatever the status says.
        // readVersion and imageVersionStamp test these flags first and then ask Git nothing about
        // an absent side.
        change.beforeAbsent = !output.parent || status == u"A";
        change.afterAbsent = status == u"D";
        changes.append(std::move(change));
    }
    return changes;
}

// A hash search goes to _commitsByHash, which does not take ref into account. The other searches
// become arguments of a single log run, and Git itself applies limit and skip, so only the wanted
// page is written and parsed.
QCoro::Task<QList<GitCommit>> GitService::log(GitRepository repository, int limit, std::optional<QString> ref,
                                              std::optional<CommitSearch> search, int skip)
{
    if (search && search->field == CommitSearchField::hash) {
        QList<GitCommit> found = co_await _commitsByHash(repository, search->text, limit, skip);
        co_return found;
    }
    QStringList arguments{u"log"_s, u"--topo-order"_s};
    // --exclude affects only the --all that comes after it, so this order must be kept. Otherwise
    // the stash and the refs under refs/quorl would show up in the history.
    if (!ref)
        arguments << u"--exclude=refs/stash"_s << u"--exclude=refs/quorl/*"_s << u"--all"_s;
    arguments << u"--date=iso-strict"_s << logFormat() << u"-z"_s << u"--max-count="_s + QString::number(limit)
              << u"--skip="_s + QString::number(skip);
    if (search) {
        switch (search->field) {
        case CommitSearchField::message:
            // --fixed-strings has Git take the text literally, so "a.b" does not match "axb".
            arguments << u"--regexp-ignore-case"_s << u"--fixed-strings"_s << u"--grep="_s + search->text;
            break;
        case CommitSearchField::author:
            arguments << u"--regexp-ignore-case"_s << u"--fixed-strings"_s << u"--author="_s + search->text;
            break;
        case CommitSearchField::content:
            // -S lists commits that change how many times the text occurs. Git must read file
            // contents for that, and a partial clone may lack them.
            arguments << u"-S"_s + search->text;
            break;
        // A hash search has already returned above, and a path goes behind the -- below instead of
        // among the options.
        case CommitSearchField::hash:
        case CommitSearchField::path:
            break;
        }
    }
    // A ref that starts with a dash is then still read as a revision. Options must therefore be
    // added before this point.
    arguments << u"--end-of-options"_s;
    if (ref)
        arguments << *ref;
    if (search && search->field == CommitSearchField::path)
        arguments << u"--"_s << search->text;

    RunOptions options;
    options.timeout = historyTimeout;
    QByteArray output;
    bool contentMissing = false;
    try {
        output = co_await run(repository.path, arguments, options);
    } catch (const GitContentMissing &) {
        contentMissing = true;
    }
    if (contentMissing)
        throw GitFailure(
            u"Content search reads every earlier version of every file, and this partial clone downloads them only when they are opened. Search messages, authors, paths or hashes instead."_s);
    QList<GitCommit> commits = co_await inBackground(&parseLog, std::move(output));
    co_return commits;
}

// Takes three Git runs: rev-parse lists the objects whose ids start with hash, cat-file tells
// their types, and log reads the ones that are commits. --no-walk keeps log to those commits
// without following their parents. Since several objects can share a prefix, the result may hold
// more than one commit.
QCoro::Task<QList<GitCommit>> GitService::_commitsByHash(GitRepository repository, QString hash, int limit, int skip)
{
    if (!CommitSearch::hashPattern().match(hash).hasMatch())
        throw GitFailure(u"A commit hash has 4 to 64 hexadecimal characters (0-9, a-f)."_s);
    QPointer<GitService> self(this);
    const QStringList disambiguate{u"rev-parse"_s, u"--disambiguate="_s + hash.toLower()};
    const QString matches = co_await text(repository.path, disambiguate, true);
    QByteArray input;
    for (const QStringView line : QStringView(matches).tokenize(u'\n'))
        if (!line.trimmed().isEmpty())
            input += line.trimmed().toLatin1() + '\n';
    // Either nothing matched or the service went away during the wait; both give an empty page.
    if (input.isEmpty() || !self)
        co_return QList<GitCommit>();

    RunOptions withInput;
    withInput.input = input;
    const QStringList check{u"cat-file"_s, u"--batch-check=%(objectname) %(objecttype)"_s};
    const QByteArray types = co_await self->run(repository.path, check, withInput);
    QStringList commits;
    NulItems lines(types, '\n');
    QByteArrayView line;
    // Each answer reads "<id> <type>". Trees, blobs and tags with the same prefix end differently
    // and are passed over.
    while (lines.next(line))
        if (line.endsWith(" commit"))
            commits.append(lossyUtf8(line.first(line.indexOf(' '))));
    // This return is needed even with the service alive: without a named commit, git log falls
    // back to HEAD and would show a commit nobody searched for.
    if (commits.isEmpty() || !self)
        co_return QList<GitCommit>();

    QStringList arguments{u"log"_s, u"--no-walk=sorted"_s, u"--date=iso-strict"_s, logFormat(), u"-z"_s,
                          u"--end-of-options"_s};
    arguments += commits;
    RunOptions options;
    options.timeout = historyTimeout;
    QByteArray output = co_await self->run(repository.path, arguments, options);
    const QList<GitCommit> all = co_await inBackground(&parseLog, std::move(output));
    // The page is cut here rather than by Git. With 5 commits, skip 3 and limit 10 give the last
    // 2. A skip beyond the end is lowered to the size, and a negative limit becomes 0, so both
    // give an empty list.
    co_return all.mid(std::min<qsizetype>(std::max(skip, 0), all.size()), std::max(limit, 0));
}

QCoro::Task<QList<GitChange>> GitService::commitChanges(GitRepository repository, GitCommit commit)
{
    // Only the first parent counts, so a merge is shown as its changes against that parent.
    const std::optional<QString> parent =
        commit.parents.isEmpty() ? std::nullopt : std::optional<QString>(commit.parents.first());
    const QString commitId = commit.oid;
    // The lambda holds copies of both ids, because it is moved into runWithRenames, which supplies
    // the rename option.
    PartialContent::ArgumentBuilder build = [parent, commitId](QString renameOption) -> QStringList {
        if (parent)
            return {u"diff"_s, u"--name-status"_s, u"-z"_s, renameOption, *parent, commitId};
        return {u"diff-tree"_s, u"--root"_s, u"--no-commit-id"_s, u"-r"_s, u"--name-status"_s, u"-z"_s, renameOption,
                commitId};
    };
    QPointer<GitService> self(this);
    QString base;
    if (parent) {
        base = *parent;
    } else {
        // A root commit has no parent to name as the base, so the empty tree stands in for it. The
        // Git command itself uses --root for the same comparison.
        base = co_await emptyTree(repository);
        requireOwner(self);
    }
    const std::shared_ptr<PartialContent> content = self->partialContent();
    QCoro::Task<QByteArray> read = content->runWithRenames(repository, std::move(build), base, commitId, RunOptions());
    QByteArray output = co_await read;
    CommitChangesOutput parsed;
    parsed.bytes = std::move(output);
    parsed.parent = parent;
    parsed.commit = commit.oid;
    QList<GitChange> changes = co_await inBackground(&parseCommitChanges, std::move(parsed));
    co_return changes;
}

// Made on first use and then shared. Callers keep their own shared_ptr across waits, so the object
// stays alive for them even if the service lets go of its pointer.
std::shared_ptr<PartialContent> GitService::partialContent()
{
    if (!_partialContent)
        _partialContent = std::make_shared<PartialCloneContent>(*this);
    return _partialContent;
}

QCoro::Task<QString> GitService::commitMessage(GitRepository repository, QString commit)
{
    // No signature lines and no re-encoding in the output, whatever the configuration says.
    const QStringList arguments{
        u"log"_s, u"-1"_s, u"--no-show-signature"_s, u"--encoding=UTF-8"_s, u"--format=%B"_s, u"--end-of-options"_s,
        commit,   u"--"_s};
    QCoro::Task<QString> reading = text(repository.path, arguments);
    QString message = co_await reading;
    co_return message;
}

// With no input, hash-object computes the id of a tree without entries. Git uses the repository's
// own object format, so the id fits SHA-1 and SHA-256 repositories alike, and without -w nothing
// is stored.
QCoro::Task<QString> GitService::emptyTree(GitRepository repository)
{
    const QStringList arguments{u"hash-object"_s, u"-t"_s, u"tree"_s, u"--stdin"_s};
    const QString id = co_await text(repository.path, arguments);
    co_return id.trimmed();
}

// Gives Git's bytes undecoded. Unlike diff, it has no separate route for moved, untracked or
// committed changes.
QCoro::Task<QByteArray> GitService::workingDiff(GitRepository repository, GitChange change)
{
    const QStringList arguments = diffArguments(change, std::nullopt);
    RunOptions options;
    options.limit = diffLimit;
    QByteArray output = co_await run(repository.path, arguments, options);
    co_return output;
}

// Chooses among several routes: a file moved in the working tree is compared through two temporary
// files, an untracked file is shown as added lines, a commit is diffed between two trees, and
// other changes get Git's own diff of the index. After a wait the service is reached through self,
// since it may have gone meanwhile.
QCoro::Task<QString> GitService::diff(GitRepository repository, GitChange change)
{
    QPointer<GitService> self(this);
    if (change.scope == ChangeScope::unstaged && change.oldPath && change.status.startsWith(u'R')) {
        // A file moved in the working tree: the index version at the old path against the file.
        const std::optional<QByteArray> before = co_await readVersion(repository, change, true, diffLimit);
        requireOwner(self);
        const std::optional<QByteArray> after = co_await self->readVersion(repository, change, false, diffLimit);
        const bool same = sameBytes(before, after);
        QString header = u"diff --git "_s + jsonQuoted(u"a/"_s + *change.oldPath) + u' '
                         + jsonQuoted(u"b/"_s + change.path) + u'\n';
        if (same)
            header += u"similarity index 100%\n"_s;
        header += u"rename from "_s + jsonQuoted(*change.oldPath) + u"\nrename to "_s + jsonQuoted(change.path);
        // Equal contents have no hunks, so the header is the whole result and no temporary file is
        // written.
        if (same)
            co_return header;
        requireOwner(self);

        // Lives in the coroutine's frame across the wait for Git, and removes both sides when this
        // block is left, by an error as well.
        TemporaryFolder folder;
        folder.path = makeTemporaryFolder(QDir::tempPath(), u"quorl-rename-diff-"_s);
        writeSide(folder.path + u"/before"_s, before.value_or(QByteArray()));
        writeSide(folder.path + u"/after"_s, after.value_or(QByteArray()));
        const QStringList arguments{u"diff"_s,       u"--no-index"_s, u"--no-ext-diff"_s, u"--no-textconv"_s,
                                    u"--no-color"_s, u"--"_s,         u"before"_s,        u"after"_s};
        RunOptions options;
        options.limit = diffLimit;
        OutputMode mode;
        // git diff --no-index exits with 1 when the files differ, which is the expected outcome
        // here and not an error.
        mode.diffExitCode = true;
        const QByteArray output = co_await self->_run(folder.path, arguments, options, mode);
        // Git's first line names the temporary files, and the header built above takes its place.
        // The loop then puts the change's own paths into the --- and +++ lines.
        QStringList lines = lossyUtf8(output).split(u'\n');
        if (!lines.isEmpty())
            lines.removeFirst();
        for (QString &line : lines) {
            if (line == u"--- a/before")
                line = u"--- "_s + jsonQuoted(u"a/"_s + *change.oldPath);
            else if (line == u"+++ b/after")
                line = u"+++ "_s + jsonQuoted(u"b/"_s + change.path);
        }
        co_return header + u'\n' + lines.join(u'\n');
    }

    if (change.scope == ChangeScope::untracked) {
        const std::optional<QByteArray> bytes = co_await readVersion(repository, change, false, diffLimit);
        const QByteArray content = bytes.value_or(QByteArray());
        // A NUL byte marks the file as binary, and only its size is told. Otherwise each line gets
        // a plus sign, without a hunk header: "a\nb" becomes "+a\n+b".
        if (content.contains('\0'))
            co_return u"Binary file added ("_s + QString::number(content.size()) + u" bytes)."_s;
        QStringList lines = lossyUtf8(content).split(u'\n');
        for (QString &line : lines)
            line.prepend(u'+');
        co_return lines.join(u'\n');
    }

    std::optional<std::pair<QString, QString>> range;
    if (change.scope == ChangeScope::commit) {
        QString from;
        if (change.beforeRef) {
            // The parent recorded by parseCommitChanges. A commit without one is diffed from the
            // empty tree, so its files show as added.
            from = *change.beforeRef;
        } else {
            from = co_await emptyTree(repository);
            requireOwner(self);
        }
        range.emplace(from, change.afterRef.value_or(QString()));
    }
    const QStringList arguments = diffArguments(change, range);
    RunOptions options;
    options.limit = diffLimit;
    // The handler only notes the failure, because co_await is not allowed inside a catch block.
    // The download and the second read therefore come after it.
    bool contentMissing = false;
    try {
        const QByteArray output = co_await self->run(repository.path, arguments, options);
        co_return lossyUtf8(output);
    } catch (const GitContentMissing &) {
        // Only a range between commits has versions to download; the index and the working
        // tree are local.
        if (!range)
            throw;
        contentMissing = true;
    }
    if (!contentMissing || !self)
        std::rethrow_exception(closedError());
    // Download both versions of the change's paths once, then read again.
    const std::shared_ptr<PartialContent> content = self->partialContent();
    QCoro::Task<QStringList> versions = content->pathVersions(repository, range->first, range->second, change.paths());
    const QStringList ids = co_await versions;
    QCoro::Task<> download = content->ensureObjects(repository, ids);
    co_await download;
    requireOwner(self);
    // The same arguments again, this time with no handler: content still missing after the
    // download reaches the caller as an error.
    const QByteArray output = co_await self->run(repository.path, arguments, options);
    co_return lossyUtf8(output);
}

// A result without a value means that this side does not exist, which differs from an existing
// empty file, given as an empty array. A side without a ref is the working file; any other ref,
// the index included, is read from Git's objects.
QCoro::Task<std::optional<QByteArray>> GitService::readVersion(GitRepository repository, GitChange change, bool before,
                                                               qint64 limit)
{
    if (before ? change.beforeAbsent : change.afterAbsent)
        co_return std::nullopt;
    const QString path = sidePath(change, before);
    const std::optional<QString> ref = before ? change.beforeRef : change.afterRef;
    if (!ref) {
        WorkingRead read;
        read.file = repository.path + u'/' + path;
        read.relative = path;
        read.limit = limit;
        QByteArray bytes = co_await inBackground(&readWorkingFile, std::move(read));
        co_return bytes;
    }
    QPointer<GitService> self(this);
    const QString name = versionName(*ref, path);
    if (*ref != indexRef()) {
        // A version of a commit may not be downloaded yet in a partial clone.
        const std::shared_ptr<PartialContent> content = partialContent();
        QCoro::Task<std::optional<QString>> promisor = content->promisorRemote(repository);
        const std::optional<QString> remote = co_await promisor;
        if (remote) {
            requireOwner(self);
            // Turns "ref:path" into the id of the file's object, the form in which ensureObjects
            // is told what to download.
            const QStringList resolve{u"rev-parse"_s, u"--verify"_s, u"--end-of-options"_s, name};
            const QString id = co_await self->text(repository.path, resolve);
            QCoro::Task<> download = content->ensureObjects(repository, QStringList{id.trimmed()});
            co_await download;
        }
        requireOwner(self);
    }
    // The size is asked first, so a blob that is too large is refused before its content is read.
    // The limit itself is allowed: with 2,097,152, exactly that many bytes pass and one more
    // fails.
    const QStringList sizeArguments{u"cat-file"_s, u"-s"_s, name};
    const QByteArray sizeOutput = co_await run(repository.path, sizeArguments);
    requireOwner(self);
    bool ok = false;
    const qint64 size = sizeOutput.trimmed().toLongLong(&ok);
    if (!ok)
        throw GitFailure(u"Git reported no size for "_s + name + u'.');
    if (size > limit)
        throw GitFailure(u"Git version exceeds the "_s + wholeMiB(limit) + u" MiB preview limit."_s);
    const QStringList blobArguments{u"cat-file"_s, u"blob"_s, name};
    RunOptions options;
    options.limit = limit;
    QByteArray bytes = co_await self->run(repository.path, blobArguments, options);
    co_return bytes;
}

// Builds a text that changes when either version of an image may have changed, without reading the
// image. Each side gets the cheapest mark that identifies it, and recheck asks Git again instead
// of using the object id stored in the change.
QCoro::Task<QString> GitService::imageVersionStamp(GitRepository repository, GitChange change, bool recheck)
{
    static const QRegularExpression commitId(u"\\A[a-fA-F0-9]{40,64}\\z"_s);
    QPointer<GitService> self(this);
    QString stamps[2];
    for (int side = 0; side < 2; ++side) {
        const bool before = side == 0;
        if (before ? change.beforeAbsent : change.afterAbsent) {
            stamps[side] = u"absent"_s;
            continue;
        }
        const QString path = sidePath(change, before);
        const std::optional<QString> ref = before ? change.beforeRef : change.afterRef;
        if (!ref) {
            // A working file has no object id, so its size and times stand for its content. The
            // change time moves even when a program sets the modification time back. A symbolic
            // link is refused, as in readWorkingFile.
            struct stat info;
            if (::lstat(encodePath(repository.path + u'/' + path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
                throw GitFailure(u"Working image is missing or is not a regular file."_s);
            stamps[side] = u'[' + jsonQuoted(repository.path) + u',' + jsonQuoted(path) + u','
                           + QString::number(qint64(info.st_size)) + u',' + unixMicros(info.st_mtim) + u','
                           + unixMicros(info.st_ctim) + u']';
            continue;
        }
        // A full commit id always names the same content, so id and path are enough and Git is not
        // run. Other refs, such as the index, can come to mean something else.
        if (commitId.match(*ref).hasMatch()) {
            stamps[side] = u"commit:"_s + *ref + u':' + path;
            continue;
        }
        const std::optional<QString> object = before ? change.beforeObject : change.afterObject;
        // Saves a Git run by taking the id already recorded for this side, which may be older than
        // the ref's present state.
        if (!recheck && object) {
            stamps[side] = *object;
            continue;
        }
        requireOwner(self);
        const QStringList arguments{u"rev-parse"_s, u"--verify"_s, u"--end-of-options"_s, versionName(*ref, path)};
        const QString id = co_await self->text(repository.path, arguments);
        stamps[side] = id.trimmed();
    }
    const auto isSvg = [](const QString &path) { return path.endsWith(u".svg"_s, Qt::CaseInsensitive); };
    // A bracketed list of both SVG flags and both marks. A PNG added in a commit gives false,
    // false, "absent" and "commit:<id>:<path>". Without an old path, the first flag is taken from
    // the current path.
    co_return u'[' + jsonBool(isSvg(change.oldPath.value_or(change.path))) + u',' + jsonBool(isSvg(change.path)) + u','
        + jsonQuoted(stamps[0]) + u',' + jsonQuoted(stamps[1]) + u']';
}

}  // namespace quorl
