/*
 * Finds out which objects a partial clone lacks and fetches them before a read needs them. The
 * ensure methods share one path: ask promisorRemote, stop when there is none, turn the input into
 * object ids, reduce them to the missing ones and hand those to _download, which runs one fetch.
 * The remote's name is cached by common Git folder, so asking for it again within one operation is
 * cheap. The service owns the object and can go away while a coroutine waits, so coroutines that
 * use members after a wait hold a QPointer and pass it to requireOwner first.
 */
#include "core/git/partial_clone.h"

#include "core/git/git_bytes.h"

#include "core/git/git_failure.h"
#include "core/platform/path_codec.h"
#include "core/platform/text.h"
#include "core/state/errors.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr auto downloadTimeout = std::chrono::milliseconds(600'000);

const QString missingSentence =
    u"This file version is not downloaded yet. The repository is a partial clone, which keeps earlier versions on its remote until they are opened."_s;

// Matches a run of zeros of any length, so that the null ids of both 40-digit and 64-digit
// repositories are recognised.
const QRegularExpression &allZeros()
{
    static const QRegularExpression pattern = anchoredPattern(u"0+"_s);
    return pattern;
}

// Accepts 40 or 64 lower-case hex digits and nothing shorter, longer or mixed with other text.
const QRegularExpression &fullObjectId()
{
    static const QRegularExpression pattern = anchoredPattern(u"(?:[0-9a-f]{40}|[0-9a-f]{64})"_s);
    return pattern;
}

// Git 2.39 names the first missing object of a batch check this way and stops there.
const QRegularExpression &stoppedAtMissing()
{
    // The first capture is the object's id, which missingObjects looks up in its pending list.
    static const QRegularExpression pattern(u"could not fetch ([0-9a-f]{40}|[0-9a-f]{64}) from promisor remote"_s);
    return pattern;
}

// The modification time of a file in nanoseconds; none when it does not exist.
std::optional<qint64> modificationTime(const QString &path)
{
    struct stat st {};
    if (::stat(encodePath(path).constData(), &st) != 0) {
        // Only a path that does not exist gives none. Another failure, such as denied permission,
        // throws, because promisorRemote would otherwise take the repository for a full clone.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileSystemError::fromErrno(u"Cannot read the repository configuration"_s, path, errno);
    }
    // The seconds are widened before the multiplication, so the product is computed in 64 bits.
    // For example, 2 s and 5 ns give 2,000,000,005.
    return qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

std::exception_ptr PartialClone::closedError()
{
    return std::make_exception_ptr(
        StateError(u"The Git service was closed before the partial-clone content was read."_s));
}

PartialClone::PartialClone(GitService &service) : QObject(&service), _service(service) {}

PartialClone &PartialClone::of(GitService &service)
{
    // The service's list of children serves as the registry: the constructor makes the service the
    // parent, so a later call finds the object made by the first one, and Qt deletes it together
    // with the service.
    if (auto *existing = service.findChild<PartialClone *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new PartialClone(service);
}

QString PartialClone::countText(qsizetype count)
{
    if (count == 1)
        return u"1 file version"_s;
    return QString::number(count) + u" file versions"_s;
}

QCoro::Task<std::optional<QString>> PartialClone::promisorRemote(GitRepository repository)
{
    // Taken before Git reads the file. If the file changes during that read, the cache holds the
    // older time and the next call reads again instead of keeping an outdated answer.
    const std::optional<qint64> modified = modificationTime(repository.commonDir + u"/config"_s);
    if (!modified)
        co_return std::nullopt;
    const auto cached = _promisors.constFind(repository.commonDir);
    if (cached != _promisors.constEnd() && cached->modified == *modified)
        co_return cached->remote;

    // The service can be destroyed during the wait, and this object with it, so the cache is
    // touched only after the check on this pointer.
    QPointer<PartialClone> self(this);
    const QStringList arguments{u"config"_s, u"--get-regexp"_s,
                                u"^(remote\\..+\\.promisor|extensions\\.partialclone)$"_s};
    const QString output = co_await _service.text(repository.path, arguments, true);
    requireOwner(self);

    std::optional<QString> remote;
    const QStringList lines = output.split(u'\n');
    for (const QString &line : lines) {
        // Git prints the key, a space and the value. Splitting at the first space keeps further
        // spaces in the value, and lines without one, such as the empty last line, are skipped.
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString key = line.left(space);
        const QString value = line.mid(space + 1);
        // The extension's value fills in only while no name is known. A remote marked as promisor
        // replaces it whatever the order of the lines, and among several such remotes the last one
        // wins.
        if (key == u"extensions.partialclone") {
            if (!remote)
                remote = value;
        } else if (value == u"true" && key.size() >= 16) {
            // Cuts "remote." (7 characters) and ".promisor" (9) off the key:
            // "remote.origin.promisor" has 22, so 6 remain, "origin". The size check above keeps
            // this length from going negative.
            remote = key.mid(7, key.size() - 7 - 9);
        }
    }
    // The name becomes an argument of git fetch, where a leading dash would make it an option.
    // Such a name, or an empty one, counts as no promisor remote.
    if (remote && (remote->isEmpty() || remote->startsWith(u'-')))
        remote.reset();
    // An answer of none is cached as well, which is what spares a full clone the Git read on later
    // calls.
    self->_promisors.insert(repository.commonDir, CachedRemote{*modified, remote});
    co_return remote;
}

// Asks Git about all pending ids at once and repeats for the rest when Git stops at a missing one.
// With A, B, C, D pending and B and D missing, the first run stops at B, so A is present and C, D
// stay pending; the second stops at D, and the result is B, D.
QCoro::Task<QStringList> PartialClone::missingObjects(GitRepository repository, QStringList ids)
{
    QStringList pending = ids;
    pending.removeDuplicates();
    QStringList missing;
    if (pending.isEmpty())
        co_return missing;
    QPointer<PartialClone> self(this);
    const QStringList arguments{u"cat-file"_s, u"--batch-check=%(objectname)"_s};
    int stops = 0;
    while (!pending.isEmpty()) {
        GitRunOptions options;
        options.input = gitbytes::idLines(pending);
        std::optional<QByteArray> output;
        std::exception_ptr failure;
        QString failureMessage;
        try {
            output = co_await self->_service.run(repository.path, arguments, std::move(options));
        } catch (const GitFailure &error) {
            failure = std::current_exception();
            failureMessage = error.message;
        }
        // Runs after success and failure alike, before the kept failure is looked at, since both
        // paths may go on to use self.
        requireOwner(self);
        if (output) {
            const QList<QByteArray> lines = output->split('\n');
            for (const QByteArray &line : lines) {
                // A missing object is reported as its id followed by " missing", 8 characters that
                // are cut off. Lines of present objects hold the id alone and are passed over.
                if (line.endsWith(" missing"))
                    missing.append(QString::fromUtf8(line.left(line.size() - 8)));
            }
            // A run that succeeds has answered for all pending ids, so no further one is needed.
            break;
        }
        // Git 2.39 does not print "<id> missing" for an object the promisor remote should have: it
        // fails at the first one, after the ids before it have been found present.
        if (!failureMessage.contains(u"from promisor remote"_s))
            std::rethrow_exception(failure);
        const QRegularExpressionMatch stop = stoppedAtMissing().match(failureMessage);
        // The position is -1 when the message names no id or one that was not asked about; the
        // pending ids then all count as missing. The same happens at the 33rd stop, which bounds
        // the number of Git processes for a long list.
        const qsizetype at = stop.hasMatch() ? pending.indexOf(stop.captured(1)) : -1;
        if (at < 0 || ++stops > missingStopLimit) {
            missing += pending;  // not told apart: download them all
            break;
        }
        missing.append(pending[at]);
        // Drops the ids before the stop as present along with the stopped one, so the list shrinks
        // on each round and the loop ends.
        pending = pending.mid(at + 1);
    }
    co_return missing;
}

// Takes ids already known to be missing and does not check them again. An empty list returns
// before a transport is looked for, so a repository that has everything needs neither credentials
// nor network.
QCoro::Task<> PartialClone::_download(GitRepository repository, QString remote, QStringList ids,
                                      std::optional<GitTransport> transport)
{
    if (ids.isEmpty())
        co_return;
    QPointer<PartialClone> self(this);
    if (!transport) {
        // The source may be unset or hold an empty function. Either way nothing can be downloaded,
        // and the caller gets GitContentMissing with the number of versions and the remote's name.
        const std::optional<GitService::ContentTransport> &source = _service.contentTransport();
        if (!source || !*source)
            throw GitContentMissing(missingSentence + u'\n' + countText(ids.size()) + u" not downloaded from "_s
                                    + remote + u'.');
        // A copy kept in this coroutine, because the reference points into the service and the
        // callable must stay alive while the task it returned is suspended.
        GitService::ContentTransport find = *source;
        QCoro::Task<std::optional<GitTransport>> found = find(repository);
        transport = co_await found;
        requireOwner(self);
    }
    QCoro::Task<GitTransportInvocation> invoking = transportInvocation(self->_service, transport);
    const GitTransportInvocation invocation = co_await invoking;
    requireOwner(self);

    // The transport's options and -c belong to git itself and must come before the "fetch"
    // subcommand.
    QStringList arguments = invocation.options;
    // The noop negotiation skips telling the remote which commits are present, as the wanted
    // objects are named outright. Tags, FETCH_HEAD and submodules stay untouched, and the filter
    // keeps blobs that were not asked for out of the download. The ids go through standard input,
    // so their number is not bound by the length of a command line.
    arguments << u"-c"_s << u"fetch.negotiationAlgorithm=noop"_s << u"fetch"_s << u"--progress"_s << u"--no-tags"_s
              << u"--no-write-fetch-head"_s << u"--recurse-submodules=no"_s << u"--filter=blob:none"_s
              << u"--stdin"_s << remote;
    GitRunOptions options;
    options.environment = invocation.environment;
    // Must follow the assignment of the environment, which would otherwise overwrite it.
    options.environment.insert(u"GIT_NO_LAZY_FETCH"_s, u"0"_s);
    options.input = gitbytes::idLines(ids);
    options.timeout = downloadTimeout;
    options.reportsProgress = true;
    std::optional<QString> failedMessage;
    std::optional<int> failedExit;
    try {
        co_await self->_service.run(repository.path, arguments, std::move(options));
    } catch (const GitFailure &error) {
        failedMessage = error.message;
        failedExit = error.exitCode;
    }
    // The new error keeps Git's own message as its last part and the exit code, so callers can
    // still tell failures apart by code.
    if (failedMessage)
        throw GitFailure(u"Could not download "_s + countText(ids.size()) + u" from "_s + remote
                             + u". This repository is a partial clone, which keeps earlier versions on its remote; check the connection and try again.\n"_s
                             + *failedMessage,
                         failedExit);
}

QCoro::Task<> PartialClone::ensureObjects(GitRepository repository, QStringList ids,
                                          std::optional<GitTransport> transport)
{
    QPointer<PartialClone> self(this);
    const std::optional<QString> remote = co_await promisorRemote(repository);
    requireOwner(self);
    if (!remote)
        co_return;
    const QStringList missing = co_await self->missingObjects(repository, ids);
    requireOwner(self);
    QCoro::Task<> download = self->_download(repository, *remote, missing, std::move(transport));
    co_await download;
}

QCoro::Task<> PartialClone::ensureTrees(GitRepository repository, QStringList commits,
                                        std::optional<GitTransport> transport)
{
    QPointer<PartialClone> self(this);
    const std::optional<QString> remote = co_await promisorRemote(repository);
    requireOwner(self);
    if (!remote || commits.isEmpty())
        co_return;
    // With --missing=print Git lists absent objects instead of failing at them, and --no-walk
    // keeps to the given commits without their ancestors. --end-of-options keeps a commit name
    // with a leading dash from being read as an option.
    QStringList arguments{u"rev-list"_s, u"--objects"_s, u"--missing=print"_s, u"--no-walk"_s, u"--end-of-options"_s};
    arguments += commits;
    const QByteArray output = co_await self->_service.run(repository.path, arguments);
    requireOwner(self);
    QStringList missing;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        // An absent object is printed as "?" and its id. These are known to be missing, so they go
        // to _download without a pass through missingObjects.
        if (line.startsWith('?'))
            missing.append(QString::fromUtf8(line.mid(1)));
    }
    QCoro::Task<> download = self->_download(repository, *remote, missing, std::move(transport));
    co_await download;
}

QCoro::Task<QList<PartialClone::RawDiffEntry>> PartialClone::_rawDiff(GitRepository repository, QString from,
                                                                       QString to, QStringList paths)
{
    // --no-renames gives each entry exactly one path, which the loop below relies on when it steps
    // by two; a rename would carry two paths. --no-abbrev yields full ids that can be fetched.
    QStringList arguments{u"diff"_s, u"--raw"_s, u"-z"_s, u"--no-renames"_s, u"--no-abbrev"_s, u"--no-ext-diff"_s};
    arguments << from << to << u"--"_s;
    arguments += paths;
    const QByteArray output = co_await _service.run(repository.path, arguments);
    QList<RawDiffEntry> entries;
    const QList<QByteArray> items = output.split('\0');
    // Fields and path alternate, each ended by a NUL, so one changed file splits into three items,
    // the last empty, and the bound leaves that one out. ":100644 100644 <old> <new> M" splits
    // into five fields, with the ids at 2 and 3 and the status at 4.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        const QList<QByteArray> fields = items[i].split(' ');
        if (fields.size() < 5)
            continue;
        entries.append(RawDiffEntry{QString::fromUtf8(fields[2]), QString::fromUtf8(fields[3]),
                                    QString::fromUtf8(fields[4])});
    }
    co_return entries;
}

QCoro::Task<QStringList> PartialClone::pathVersions(GitRepository repository, QString from, QString to,
                                                    QStringList paths)
{
    const QList<RawDiffEntry> entries = co_await _rawDiff(repository, from, to, paths);
    QStringList versions;
    for (const RawDiffEntry &entry : entries) {
        // A modified file adds two ids, an added or deleted one adds a single id. Repeated ids are
        // kept here; missingObjects removes them.
        if (!matchesWhole(allZeros(), entry.before))
            versions.append(entry.before);
        if (!matchesWhole(allZeros(), entry.after))
            versions.append(entry.after);
    }
    co_return versions;
}

QCoro::Task<> PartialClone::ensureChanges(GitRepository repository, QString from, QString to)
{
    QPointer<PartialClone> self(this);
    const std::optional<QString> remote = co_await promisorRemote(repository);
    requireOwner(self);
    // Leaves before the diff, so a full clone does not pay for it. ensureObjects asks for the
    // remote again, which the cache answers while the configuration is unchanged.
    if (!remote)
        co_return;
    const QStringList all;
    const QStringList versions = co_await self->pathVersions(repository, from, to, all);
    requireOwner(self);
    QCoro::Task<> ensure = self->ensureObjects(repository, versions);
    co_await ensure;
}

QCoro::Task<> PartialClone::ensureVersions(GitRepository repository, QList<GitChange> changes)
{
    QStringList names;
    QSet<QString> seen;
    auto add = [&](bool absent, const std::optional<QString> &ref, const std::optional<QString> &object,
                   const QString &path) {
        // Sides that do not exist, have no ref or come from the index need no download.
        if (absent || !ref || *ref == u":")
            return;
        // A known object id is used as it is; otherwise ref and path form a name for rev-parse,
        // such as "HEAD:src/a.txt".
        const QString name = object ? *object : *ref + u':' + path;
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    };
    for (const GitChange &change : changes) {
        // The old side of a renamed file is found under its old path, which is the current path
        // when none is recorded.
        add(change.beforeAbsent, change.beforeRef, change.beforeObject, change.oldPath.value_or(change.path));
        add(change.afterAbsent, change.afterRef, change.afterObject, change.path);
    }
    if (names.isEmpty())
        co_return;
    QPointer<PartialClone> self(this);
    const std::optional<QString> remote = co_await promisorRemote(repository);
    requireOwner(self);
    if (!remote)
        co_return;
    QStringList ids;
    // Resolves the names in slices to keep the argument lists short: 600 names take three runs of
    // 256, 256 and 88.
    for (qsizetype at = 0; at < names.size(); at += nameBatch) {
        QStringList arguments{u"rev-parse"_s};
        arguments += names.mid(at, nameBatch);
        const QString output = co_await self->_service.text(repository.path, arguments);
        requireOwner(self);
        const QStringList lines = output.split(u'\n');
        for (const QString &line : lines) {
            if (matchesWhole(fullObjectId(), line))
                ids.append(line);
        }
    }
    QCoro::Task<> ensure = self->ensureObjects(repository, ids);
    co_await ensure;
}

QCoro::Task<QStringList> PartialClone::_renameSources(GitRepository repository, QString from, QString to)
{
    const QStringList all;
    const QList<RawDiffEntry> entries = co_await _rawDiff(repository, from, to, all);
    QStringList added;
    QStringList deleted;
    for (const RawDiffEntry &entry : entries) {
        if (entry.status == u"A")
            added.append(entry.after);
        else if (entry.status == u"D")
            deleted.append(entry.before);
    }
    // A rename pairs a deleted file with an added one, so with either side empty there is nothing
    // to compare and nothing worth downloading.
    if (added.isEmpty() || deleted.isEmpty())
        co_return QStringList();
    co_return added + deleted;
}

QCoro::Task<QByteArray> PartialClone::runWithRenames(GitRepository repository, ArgumentBuilder build, QString from,
                                                     QString to, GitRunOptions options)
{
    QPointer<PartialClone> self(this);
    const QStringList withRenames = build(u"-M"_s);
    bool contentMissing = false;
    try {
        // The options are passed without a move, because up to three runs need them.
        QByteArray output = co_await _service.run(repository.path, withRenames, options);
        co_return output;
    } catch (const GitContentMissing &) {
        // C++ does not allow co_await inside a handler, so the flag carries the result out and the
        // download starts below.
        contentMissing = true;
    }
    requireOwner(self);
    if (contentMissing) {
        bool retried = false;
        QByteArray output;
        try {
            const QStringList sources = co_await self->_renameSources(repository, from, to);
            requireOwner(self);
            QCoro::Task<> ensure = self->ensureObjects(repository, sources);
            co_await ensure;
            requireOwner(self);
            output = co_await self->_service.run(repository.path, withRenames, options);
            // Reached only when the download and the second run both succeeded. A GitFailure in
            // any step before it leaves the flag false and leads to the exact-only run.
            retried = true;
        } catch (const GitFailure &) {
            // Without the content, exact renames need none.
        }
        if (retried)
            co_return output;
        // The failure may have come from a wait during which the service went away, so the owner
        // is checked again before self is used.
        requireOwner(self);
    }
    // At 100% similarity Git pairs files by equal object ids and does not have to open their
    // contents.
    const QStringList exactOnly = build(u"-M100%"_s);
    QByteArray output = co_await self->_service.run(repository.path, exactOnly, options);
    co_return output;
}

}  // namespace quorl
