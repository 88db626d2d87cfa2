// Taking and verifying backups: the hook of risky commands, manual backups, the two capture passes,
// the manifest, verification, the pin and the move into place. Git runs on the main loop through
// the service; the parsing, the walk over the files, the reading and the hashing run as jobs on the
// background pool (backup_capture.h), one after another, so the order of the steps and their
// failures stays that of one pass.

#include "core/backups/backup_capture.h"
#include "core/backups/backup_support.h"
#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/git/git_failure.h"
#include "core/git/git_snapshot.h"
#include "core/platform/background.h"
#include "core/platform/path_codec.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/state/failures.h"
#include "core/storage/no_follow.h"

#include <QPointer>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

using backups::removeFolderTree;

namespace {

using backups::StoreState;

constexpr qint64 blobBatchBytes = 8'388'608;  // contents read from Git are stored 8 MiB at a time

const char failedPrefix[] = "Backup failed; the operation was stopped. ";

QCoro::Task<RepositoryBackup> failedBackup(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return RepositoryBackup(QString(), Json());
}

// Contents read from Git, stored in batches on the background pool in the order they came.
struct BlobCollector {
    StoreState state;
    QStringList ids;
    QList<QByteArray> contents;
    qint64 bytes = 0;
    QHash<ObjectId, QString> digestById;
};

QCoro::Task<> flushBlobs(BlobCollector *collector)
{
    if (collector->contents.isEmpty())
        co_return;
    backups::BlobBatch batch;
    batch.state = std::move(collector->state);
    batch.contents = std::move(collector->contents);
    const QStringList ids = std::move(collector->ids);
    collector->contents.clear();
    collector->ids.clear();
    collector->bytes = 0;
    QCoro::Task<backups::StoredBlobs> storing = inBackground(&backups::storeBlobs, std::move(batch));
    backups::StoredBlobs stored = co_await storing;
    collector->state = std::move(stored.state);
    for (qsizetype i = 0; i < ids.size(); ++i)
        collector->digestById.insert(ObjectId::fromHex(ids[i]).value_or(ObjectId()), stored.digests[i]);
}

QCoro::Task<> collectBlob(BlobCollector *collector, QString id, QByteArray bytes)
{
    collector->bytes += bytes.size();
    collector->ids.append(std::move(id));
    collector->contents.append(std::move(bytes));
    if (collector->bytes >= blobBatchBytes) {
        QCoro::Task<> flushing = flushBlobs(collector);
        co_await flushing;
    }
}

struct StagedContent {
    QList<qint64> sizes;  // of the plan's all
    QHash<ObjectId, QString> digestById;
    StoreState state;
};

// The staged contents of an earlier pass over the same records: the store's count of them and
// their blob sizes (the entries already hold their digests).
QCoro::Task<StagedContent> stagedAsEarlier(backups::ListingReuse earlier, StoreState state)
{
    StagedContent out;
    out.sizes = std::move(earlier.sizes);
    state.total = earlier.stagedTotal;
    state.stored = std::move(earlier.stagedStored);
    out.state = std::move(state);
    co_return out;
}

// The sizes of every blob of HEAD and the index, then the staged contents that HEAD does not hold,
// read from Git and stored.
QCoro::Task<StagedContent> storeStaged(QPointer<RepositoryBackups> self, QString folder, backups::StagingPlan plan,
                                       StoreState state)
{
    StagedContent out;
    QCoro::Task<QList<qint64>> sizing = self->git().objectSizeList(folder, std::move(plan.all));
    out.sizes = co_await sizing;
    requireOwner(self);
    const QStringList &toRead = plan.toRead;
    QHash<QString, qint64> sizes;
    sizes.reserve(toRead.size());
    qint64 total = 0;
    for (qsizetype i = 0; i < toRead.size(); ++i) {
        const qint64 size = out.sizes.value(plan.toReadAt.at(i));
        sizes.insert(toRead.at(i), size);
        total += size;
        if (size > backups::perFileLimit || total > backups::contentLimit)
            throw GitFailure(u"Repository content exceeds the backup size limits."_s);
    }
    BlobCollector collector;
    collector.state = std::move(state);
    if (!toRead.isEmpty()) {
        BlobCollector *into = &collector;
        RepositoryBackups::ObjectCallback callback = [into](QString id, QByteArrayView bytes) {
            return collectBlob(into, std::move(id), QByteArray(bytes.data(), bytes.size()));
        };
        QCoro::Task<> reading = self->git().readObjects(folder, std::move(sizes), toRead, std::move(callback));
        co_await reading;
        requireOwner(self);
        QCoro::Task<> flushing = flushBlobs(&collector);
        co_await flushing;
    }
    out.digestById = std::move(collector.digestById);
    out.state = std::move(collector.state);
    co_return out;
}

Json textOrNull(const QString &text) { return text.isEmpty() ? Json(nullptr) : Json(toStd(text)); }

bool isNestedRepository(const QString &path) { return path.endsWith(u'/'); }

// The modification time of a folder just made, in nanoseconds, when it lies on the file system of
// worktree: a time that every later change of the worktree's files is stamped with or after.
std::optional<backups::FileSystemMoment> fileSystemTimeAt(const QString &made, const QString &worktree)
{
    struct stat folder {};
    struct stat top {};
    if (::lstat(encodePath(made).constData(), &folder) != 0 || ::stat(encodePath(worktree).constData(), &top) != 0
        || folder.st_dev != top.st_dev)
        return std::nullopt;
    return backups::FileSystemMoment{qint64(folder.st_mtim.tv_sec) * 1'000'000'000 + folder.st_mtim.tv_nsec,
                                     quint64(folder.st_dev)};
}

// The other worktrees of the repository that lie inside worktree, as Git lists them among its
// untracked paths: the folder relative to worktree, followed by "/".
QCoro::Task<QSet<QString>> worktreesBelow(QPointer<RepositoryBackups> self, QString worktree)
{
    const QStringList arguments{u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s};
    QCoro::Task<QByteArray> listing = self->git().run(worktree, arguments);
    const QByteArray output = co_await listing;
    requireOwner(self);
    QSet<QString> below;
    const QString inside = worktree.endsWith(u'/') ? worktree : worktree + u'/';
    for (const GitWorktree &other : parseWorktrees(output)) {
        QString real;
        try {
            real = resolvedPath(other.path);
        } catch (const FileSystemError &) {
            continue;  // a worktree that is gone
        }
        if (real.startsWith(inside))
            below.insert(real.mid(inside.size()) + u'/');
    }
    co_return below;
}

}  // namespace

// ---- the hook and the two ways of taking a backup ----

QCoro::Task<std::optional<RepositoryBackup>> RepositoryBackups::beforeMutation(GitRepository repository, QString reason)
{
    if (!backupsEnabled)
        co_return std::nullopt;
    QPointer<RepositoryBackups> self(this);
    QCoro::Task<> checking = validateIndexFlags(repository);
    co_await checking;
    requireOwner(self);
    const QStringList arguments{u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s,
                                u"--ignore-submodules=none"_s};
    QCoro::Task<QStringList> status = self->git().records(repository.path, arguments);
    const QStringList records = co_await status;
    requireOwner(self);
    if (records.isEmpty())
        co_return std::nullopt;
    // Worktrees of this repository inside this one are no loss of this worktree.
    const auto nested = [](const QString &record) { return record.startsWith(u"? "_s) && record.endsWith(u'/'); };
    if (std::all_of(records.cbegin(), records.cend(), nested)) {
        QCoro::Task<QSet<QString>> listing = worktreesBelow(self, repository.path);
        const QSet<QString> linked = co_await listing;
        requireOwner(self);
        const auto isLinked = [&linked](const QString &record) { return linked.contains(record.mid(2)); };
        if (std::all_of(records.cbegin(), records.cend(), isLinked))
            co_return std::nullopt;
    }
    QCoro::Task<RepositoryBackup> taking = self->createLocked(repository, std::move(reason));
    RepositoryBackup backup = co_await taking;
    co_return backup;
}

QCoro::Task<RepositoryBackup> RepositoryBackups::create(GitRepository repository)
{
    QPointer<RepositoryBackups> self(this);
    auto action = [self, repository]() -> QCoro::Task<RepositoryBackup> {
        if (!self)
            return failedBackup(RepositoryBackups::closedError());
        return self->createLocked(repository, u"Manual backup"_s, false);
    };
    QCoro::Task<RepositoryBackup> running = _service->exclusive(repository, std::move(action), true);
    RepositoryBackup backup = co_await running;
    co_return backup;
}

QCoro::Task<RepositoryBackup> RepositoryBackups::createLocked(GitRepository repository, QString reason,
                                                              bool includeIgnored)
{
    QPointer<RepositoryBackups> self(this);
    const QString id = backups::newBackupId(nowMicros());
    const QString target = root(repository);
    const QString pending = target + u'/' + QString::fromLatin1(backups::pendingPrefix) + id;
    const QString finished = target + u'/' + id;
    const QString pin = QString::fromLatin1(backups::pinPrefix) + id;
    bool created = false;
    bool pinned = false;
    bool moved = false;
    // The flush of what the first pass stored, run while the second pass looks again.
    std::optional<QCoro::Task<backups::StoreFlush>> flushing;
    std::optional<RepositoryBackup> result;
    std::exception_ptr error;
    try {
        QCoro::Task<> preparing = _prepare(repository);
        co_await preparing;
        requireOwner(self);
        QCoro::Task<int> discarding = self->discardInterrupted(repository);
        co_await discarding;
        requireOwner(self);

        if (!makeFolderNoFollow(pending, 0700))
            throw FileSystemError(u"The pending backup folder already exists"_s, pending);
        created = true;
        const QString objects = target + u"/objects"_s;
        const EntryKind objectsKind = kindOf(objects);
        if (objectsKind != EntryKind::absent && objectsKind != EntryKind::folder)
            throw GitFailure(u"Backup content location must be a real directory."_s);
        if (objectsKind == EntryKind::absent)
            makeFolderNoFollow(objects, 0700);

        // The second pass takes what the first made of HEAD's and the index's records as it is
        // when Git lists the same records again, and then holds the first pass's very lists; and
        // the digests of the files the first read that are as they were.
        auto reuse = std::make_shared<backups::ListingReuse>();
        reuse->settledBefore = fileSystemTimeAt(pending, repository.path);
        QCoro::Task<backups::CaptureParts> capturing =
            self->_captureParts(repository, pending, false, includeIgnored, nullptr, reuse.get());
        backups::CaptureParts first = co_await capturing;
        requireOwner(self);
        // The first pass stored every content (the second only looks): they, their renames and
        // the pending folder are made durable while the second pass runs.
        flushing.emplace(inBackground(&backups::flushStoredContent, pending));
        // The first pass's text is measured and hashed, and its working and ignored entries let go
        // (the second pass makes them again), while the second pass looks again. A failure of its
        // text follows the second pass's own.
        QCoro::Task<backups::EncodedCapture> encoding = inBackground(
            [](backups::CaptureParts parts) {
                backups::EncodedCapture encoded = backups::encodeCapture(std::move(parts));
                backups::letGoOfWalkedSections(encoded);
                return encoded;
            },
            std::move(first));
        if (self->afterFirstCaptureHook)
            self->afterFirstCaptureHook();
        QCoro::Task<backups::CaptureParts> recapturing =
            self->_captureParts(repository, std::nullopt, false, includeIgnored, std::move(reuse));
        std::optional<backups::CaptureParts> second;
        std::exception_ptr secondError;
        try {
            second.emplace(co_await recapturing);
        } catch (...) {
            secondError = std::current_exception();
        }
        backups::EncodedCapture encoded;
        std::exception_ptr encodingError;
        try {
            encoded = co_await encoding;
        } catch (...) {
            encodingError = std::current_exception();
        }
        requireOwner(self);
        if (secondError)
            std::rethrow_exception(secondError);
        if (encodingError)
            std::rethrow_exception(encodingError);

        Json header = Json::object();
        header["schema"] = 3;
        header["id"] = toStd(id);
        header["created"] = toStd(backups::createdText(nowMicros()));
        header["reason"] = backups::jsonText(reason);
        backups::setPathMember(header, "repositoryPath", repository.path);
        backups::setPathMember(header, "commonDir", repository.commonDir);
        backups::CapturedManifestWrite write;
        write.folder = pending;
        write.header = std::move(header);
        write.first = std::move(encoded);
        write.second = std::move(*second);
        QCoro::Task<backups::StoreFlush> flushed = std::move(*flushing);
        flushing.reset();
        const backups::StoreFlush flush = co_await flushed;
        write.flushError = flush.error;
        write.flushed = true;
        requireOwner(self);
        // The written manifest is checked from the pass it encodes rather than read back, and the
        // stored contents are verified, while the files are flushed.
        QCoro::Task<RepositoryBackup> writing = inBackground(&backups::writeVerifiedManifest, std::move(write));
        const RepositoryBackup backup = co_await writing;
        requireOwner(self);
        const std::optional<QString> head = backup.head();
        if (head) {
            const QStringList arguments{u"update-ref"_s, pin, *head, QString()};
            QCoro::Task<QByteArray> pinning = self->git().run(repository.path, arguments);
            co_await pinning;
            requireOwner(self);
            pinned = true;
        }
        renameWithoutReplacing(pending, finished);
        moved = true;
        result.emplace(backup.withFolder(finished));

        QCoro::Task<> retaining = self->_retainLocked(repository);
        co_await retaining;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return std::move(*result);
    if (flushing) {
        QCoro::Task<backups::StoreFlush> flushed = std::move(*flushing);
        flushing.reset();
        co_await flushed;
    }
    if (created && !moved && self && kindOf(pending) != EntryKind::absent) {
        try {
            QCoro::Task<bool> removing = inBackground(&removeFolderTree, pending);
            co_await removing;
            if (pinned && self) {
                const QStringList arguments{u"update-ref"_s, u"-d"_s, pin};
                QCoro::Task<QByteArray> unpinning =
                    self->git().run(repository.path, arguments, gitOptions().withOptional(true));
                co_await unpinning;
            }
        } catch (...) {
            // The failure that stopped the backup is the one reported; what is left is removed by
            // the next backup as an interrupted one.
        }
    }
    throw GitFailure(QString::fromLatin1(failedPrefix) + describeError(error));
}

// ---- verifying ----

QCoro::Task<> RepositoryBackups::verify(RepositoryBackup backup)
{
    QPointer<RepositoryBackups> self(this);
    QCoro::Task<LoadedBackup> loading = _loadEntries(backup.folder());
    LoadedBackup loaded = co_await loading;
    requireOwner(self);
    QCoro::Task<> verifying = self->_verify(std::move(loaded), true);
    co_await verifying;
}

QCoro::Task<> RepositoryBackups::_verify(LoadedBackup loaded, bool inGit)
{
    QPointer<RepositoryBackups> self(this);
    const QString commonDir = inGit ? backups::pathMember(loaded.backup.manifest(), "commonDir").value_or(QString()) : QString();
    const auto check = [inGit](LoadedBackup checked) { return backups::verifyStoredContent(checked, inGit); };
    QCoro::Task<QList<ObjectId>> checking = inBackground(check, std::move(loaded));
    QList<ObjectId> unchanged = co_await checking;
    requireOwner(self);
    if (!inGit || unchanged.isEmpty())
        co_return;
    try {
        QCoro::Task<QList<qint64>> sizing =
            self->git().objectSizeList(commonDir, gitbytes::idLines(unchanged), commonDir);
        co_await sizing;
    } catch (const FormatError &) {
        throw FormatError(u"Backup Git object mismatch: unchanged contents are no longer in the repository"_s);
    } catch (const GitFailure &) {
        throw FormatError(u"Backup Git object mismatch: unchanged contents are no longer in the repository"_s);
    }
}

// ---- interrupted backups ----

QCoro::Task<int> RepositoryBackups::discardInterrupted(GitRepository repository)
{
    QPointer<RepositoryBackups> self(this);
    QStringList found;
    for (const QString &folder : roots(repository)) {
        if (!isRealFolder(folder))
            continue;
        for (const QString &name : listFolderNoFollow(folder))
            if (name.startsWith(QLatin1StringView(backups::pendingPrefix))
                && kindOf(folder + u'/' + name) == EntryKind::folder)
                found.append(folder + u'/' + name);
    }
    int removed = 0;
    for (const QString &folder : std::as_const(found)) {
        QCoro::Task<bool> removing = inBackground(&removeFolderTree, folder);
        co_await removing;
        requireOwner(self);
        const QString name = folder.mid(folder.lastIndexOf(u'/') + 1);
        const QStringList arguments{u"update-ref"_s, u"-d"_s,
                                    QString::fromLatin1(backups::pinPrefix) + name.mid(9)};
        QCoro::Task<QByteArray> unpinning = self->git().run(repository.path, arguments, gitOptions().withOptional(true));
        co_await unpinning;
        requireOwner(self);
        ++removed;
    }
    co_return removed;
}

// ---- fingerprints ----

QCoro::Task<QString> RepositoryBackups::fingerprint(GitRepository repository)
{
    QPointer<RepositoryBackups> self(this);
    QCoro::Task<Json> capturing = _capture(repository, std::nullopt, false, false);
    Json capture = co_await capturing;
    requireOwner(self);
    auto digest = [](Json map) { return backups::fingerprintOf(map); };
    QCoro::Task<QString> hashing = inBackground(digest, std::move(capture));
    const QString text = co_await hashing;
    co_return text;
}

QString RepositoryBackups::fingerprintOf(const Json &capture) { return backups::fingerprintOf(capture); }

// ---- the capture ----

QCoro::Task<QSet<QString>> RepositoryBackups::_changedInWorktree(QString folder, QStringList paths)
{
    QStringList arguments{u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=no"_s};
    arguments << u"--ignore-submodules=none"_s << u"--no-renames"_s;
    if (!paths.isEmpty())
        arguments << u"--"_s << paths;
    QCoro::Task<QStringList> status = _git.records(std::move(folder), arguments);
    QStringList records = co_await status;
    QCoro::Task<QSet<QString>> parsing = inBackground(&backups::parseChangedInWorktree, std::move(records));
    co_return co_await parsing;
}

QCoro::Task<QSet<QString>> RepositoryBackups::_converted(QString folder, QByteArray input)
{
    if (input.isEmpty())
        co_return QSet<QString>();
    const QStringList arguments{u"check-attr"_s, u"-z"_s, u"--stdin"_s, u"filter"_s, u"working-tree-encoding"_s};
    // Two records of every path come back: they are read as Git writes them, not held. GIT_FLUSH=0:
    // Git buffers its output instead of writing each path's records on their own.
    auto reader = std::make_shared<backups::ConvertedReader>();
    GitRunOptions options = BackupGit::options()
                                .withInput(std::move(input))
                                .withEnvironment({{u"GIT_FLUSH"_s, u"0"_s}})
                                .withOutputReader([reader](QByteArrayView piece) { reader->read(piece); });
    QCoro::Task<QByteArray> attributes = _git.run(std::move(folder), arguments, std::move(options));
    co_await attributes;
    co_return reader->finish();
}

QCoro::Task<QSet<QString>> RepositoryBackups::_convertedAmong(QString folder, QCoro::Task<QByteArray> writing)
{
    QPointer<RepositoryBackups> self(this);
    QByteArray paths = co_await writing;
    requireOwner(self);
    QCoro::Task<QSet<QString>> converting = _converted(std::move(folder), std::move(paths));
    co_return co_await converting;
}

QCoro::Task<Json> RepositoryBackups::_capture(GitRepository repository, std::optional<QString> pending,
                                              bool complete, bool includeIgnored)
{
    QPointer<RepositoryBackups> self(this);
    QCoro::Task<backups::CaptureParts> capturing =
        _captureParts(std::move(repository), std::move(pending), complete, includeIgnored);
    backups::CaptureParts parts = co_await capturing;
    requireOwner(self);
    QCoro::Task<Json> mapping = inBackground(&backups::captureMap, std::move(parts));
    co_return co_await mapping;
}

QCoro::Task<backups::CaptureParts> RepositoryBackups::_captureParts(
    GitRepository repository, std::optional<QString> pending, bool complete, bool includeIgnored,
    std::shared_ptr<backups::ListingReuse> earlier, backups::ListingReuse *keep)
{
    QPointer<RepositoryBackups> self(this);
    const QString folder = repository.path;

    // The Git reads, started together; failures are held back until all have ended.
    const QStringList headArguments{u"rev-parse"_s, u"--verify"_s, u"HEAD"_s};
    const QStringList branchArguments{u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s};
    const QStringList formatArguments{u"rev-parse"_s, u"--show-object-format"_s};
    // The index with each record's tag: the flags that backups cannot represent are checked from
    // the same listing.
    const QStringList indexArguments{u"ls-files"_s, u"--stage"_s, u"-v"_s, u"-z"_s};
    const QStringList untrackedArguments{u"ls-files"_s, u"--others"_s, u"--exclude-standard"_s, u"-z"_s};
    const QStringList ignoredArguments{u"ls-files"_s, u"--others"_s, u"--ignored"_s, u"--exclude-standard"_s,
                                       u"-z"_s};

    // The index file an earlier pass listed and read, unchanged since before that pass began, holds
    // the records Git listed then: they are not listed again (unless HEAD turns out to have moved).
    const QString indexFile = repository.gitDir + u"/index"_s;
    const bool readsIndexFile =
        !complete && !repository.gitDir.isEmpty() && qEnvironmentVariableIsEmpty("GIT_INDEX_FILE");
    const auto unchangedSinceEarlier = [&earlier](const backups::FileStamp &now) {
        return earlier && earlier->indexFile && earlier->settledBefore && now.dev == earlier->settledBefore->device
               && backups::indexFileUnchanged(*earlier->indexFile, now, earlier->settledBefore->time);
    };
    bool indexAsEarlier = false;
    if (readsIndexFile && earlier && earlier->indexFile) {
        const std::optional<backups::FileStamp> now = backups::indexFileStamp(indexFile);
        indexAsEarlier = now && unchangedSinceEarlier(*now);
    }

    QCoro::Task<QString> headTask = _git.text(folder, headArguments, true);
    QCoro::Task<QString> branchTask = _git.text(folder, branchArguments, true);
    QCoro::Task<QString> formatTask = _git.text(folder, formatArguments);
    std::optional<QCoro::Task<QByteArray>> indexTask;
    if (!indexAsEarlier)
        indexTask.emplace(_git.run(folder, indexArguments));
    QCoro::Task<QStringList> untrackedTask = _git.records(folder, untrackedArguments);
    std::optional<QCoro::Task<QStringList>> ignoredTask;
    if (includeIgnored)
        ignoredTask.emplace(_git.records(folder, ignoredArguments));
    std::optional<QCoro::Task<QSet<QString>>> changedTask;

    FirstFailure failure;
    QString head;
    try {
        head = co_await headTask;
    } catch (...) {
        failure.keep();
    }
    // The tree of the commit an earlier pass listed is the same: it is listed again only when the
    // index turns out to differ.
    const bool treeAsEarlier = earlier && !complete && !head.isEmpty() && earlier->head == head;
    if (indexAsEarlier && !treeAsEarlier && self) {
        indexAsEarlier = false;
        indexTask.emplace(self->git().run(folder, indexArguments));
    }
    std::optional<QCoro::Task<QByteArray>> treeTask;
    if (self && !head.isEmpty() && !treeAsEarlier) {
        const QStringList treeArguments{u"ls-tree"_s, u"-r"_s, u"-z"_s, head};
        treeTask.emplace(self->git().run(folder, treeArguments));
    }
    QString branch;
    QString objectFormat;
    backups::CaptureListingInput listingInput;
    try {
        branch = co_await branchTask;
    } catch (...) {
        failure.keep();
    }
    try {
        objectFormat = co_await formatTask;
    } catch (...) {
        failure.keep();
    }
    // The index file's stat data, read while Git lists: the files whose stat data tells Git itself
    // whether they changed need no "git status", which would look at every file once more.
    std::optional<backups::IndexStats> indexStats;
    if (!complete) {
        const int hashBytes = objectFormat == u"sha1" ? 20 : objectFormat == u"sha256" ? 32 : 0;
        if (hashBytes > 0 && readsIndexFile) {
            std::pair<QString, int> file{indexFile, hashBytes};
            const auto read = [](std::pair<QString, int> index) {
                return backups::readIndexStats(index.first, index.second);
            };
            QCoro::Task<std::optional<backups::IndexStats>> reading = inBackground(read, std::move(file));
            indexStats = co_await reading;
        }
        if (!indexStats && self)
            changedTask.emplace(self->_changedInWorktree(folder));
    }
    // The stat data must be read from that very file, too; else Git lists the records after all.
    if (indexAsEarlier && !(indexStats && unchangedSinceEarlier(indexStats->file)) && self) {
        indexAsEarlier = false;
        indexTask.emplace(self->git().run(folder, indexArguments));
    }
    if (indexTask) {
        try {
            QByteArray tagged = co_await *indexTask;
            QCoro::Task<QByteArray> untagging = inBackground(&backups::untaggedIndexOutput, std::move(tagged));
            listingInput.indexOutput = co_await untagging;
        } catch (...) {
            failure.keep();
        }
    }
    if (treeTask) {
        try {
            listingInput.treeOutput = co_await *treeTask;
        } catch (...) {
            failure.keep();
        }
    }
    try {
        listingInput.untracked = co_await untrackedTask;
    } catch (...) {
        failure.keep();
    }
    if (ignoredTask) {
        try {
            listingInput.ignored = co_await *ignoredTask;
        } catch (...) {
            failure.keep();
        }
    }
    QSet<QString> changed;
    std::exception_ptr changedError;
    if (changedTask) {
        try {
            changed = co_await *changedTask;
        } catch (...) {
            changedError = std::current_exception();
        }
    }
    requireOwner(self);
    failure.rethrow();

    // Git lists a nested repository as its folder followed by "/". Worktrees of this repository
    // placed inside this one are backed up on their own and left out; any other is refused.
    if (std::any_of(listingInput.untracked.cbegin(), listingInput.untracked.cend(), isNestedRepository)
        || std::any_of(listingInput.ignored.cbegin(), listingInput.ignored.cend(), isNestedRepository)) {
        QCoro::Task<QSet<QString>> listing = worktreesBelow(self, folder);
        const QSet<QString> linked = co_await listing;
        requireOwner(self);
        const auto isLinked = [&linked](const QString &path) { return linked.contains(path); };
        listingInput.untracked.removeIf(isLinked);
        listingInput.ignored.removeIf(isLinked);
        for (const QString &path : std::as_const(listingInput.untracked))
            if (isNestedRepository(path))
                throw GitFailure(u"The untracked nested repository "_s + printablePath(path)
                                 + u" needs a backup of its own. To leave it out, add \"/"_s + printablePath(path)
                                 + u"\" to .git/info/exclude."_s);
    }

    // The listings checked and parsed; records the same as the earlier pass's are not parsed again.
    if (earlier && !complete) {
        listingInput.earlierDigests = earlier->outputDigests;
        listingInput.treeAsEarlier = treeAsEarlier;
        listingInput.earlierTreeRecords = earlier->treeRecords;
        listingInput.indexAsEarlier = indexAsEarlier;
        listingInput.earlierIndexRecords = earlier->indexRecords;
    }
    QCoro::Task<backups::CaptureListing> parsing = inBackground(&backups::parseCaptureListing, std::move(listingInput));
    backups::CaptureListing listing = co_await parsing;
    requireOwner(self);
    if (listing.needsTree) {
        const QStringList treeArguments{u"ls-tree"_s, u"-r"_s, u"-z"_s, head};
        QCoro::Task<QByteArray> listingTree = self->git().run(folder, treeArguments);
        backups::CaptureListingInput again;
        again.treeOutput = co_await listingTree;
        requireOwner(self);
        again.indexOutput = std::move(listing.indexOutput);
        again.untracked = std::move(listing.untracked);
        again.ignored = std::move(listing.ignored);
        QCoro::Task<backups::CaptureListing> reparsing = inBackground(&backups::parseCaptureListing, std::move(again));
        listing = co_await reparsing;
        requireOwner(self);
    }
    const bool again = listing.sameAsEarlier;
    // The first pass keeps the settled files it reads; the second takes them.
    backups::SettledInput settled;
    if (keep)
        settled.before = keep->settledBefore;
    if (earlier)
        settled.earlier = earlier->settled;
    // The earlier pass's records are taken (moved, so that they are freed off the main loop).
    std::optional<backups::ListingReuse> same;
    if (again)
        same.emplace(std::move(*earlier));
    earlier.reset();
    if (same) {
        listing.gitlinkPaths = std::move(same->gitlinkPaths);
        listing.baseLinks = std::move(same->baseLinks);
        listing.indexLinks = std::move(same->indexLinks);
        listing.candidateCount = same->candidateCount;
    }
    // The earlier pass listed no reuse candidates where its index entries are they.
    const QList<backups::ReuseCandidate> earlierCandidates = same ? same->candidates : QList<backups::ReuseCandidate>();
    const bool earlierCandidatesInIndex = same && same->entries.indexInRecordOrder;
    if (keep) {
        keep->outputDigests = listing.outputDigests;
        keep->head = head;
        keep->treeRecords = listing.recordCounts[0];
        keep->candidateCount = listing.candidateCount;
        keep->gitlinkPaths = listing.gitlinkPaths;
        keep->baseLinks = listing.baseLinks;
        keep->indexLinks = listing.indexLinks;
    }

    // Which of the files Git's copies may stand for have a filter or encoding attribute is asked of
    // Git for every candidate at once, while the pass finds which of them are unchanged: as soon as
    // the earlier pass's are at hand, or else with the staging plan.
    std::optional<QCoro::Task<QSet<QString>>> converting;
    if (same) {
        const auto write =
            [earlierCandidatesInIndex](std::pair<QList<backups::ReuseCandidate>, QList<BackupEntry>> from) {
                return earlierCandidatesInIndex ? backups::candidatePaths(from.second)
                                                : backups::candidatePaths(from.first);
            };
        converting.emplace(
            self->_convertedAmong(folder, inBackground(write, std::pair{earlierCandidates, same->entries.index})));
    }
    // What to ask of Git about the staged content is planned by the entries' making, so that its
    // queries run while the files are examined. The earlier pass's answers stand for them again.
    const bool plans = !complete && !again;

    StoreState state;
    state.pending = pending;
    if (pending)
        state.objects = root(repository) + u"/objects"_s;
    state.complete = complete;

    // The index file's stat data stands in for Git's status only when it holds the very records Git
    // listed (as the earlier pass found of the same file).
    if (indexStats && !indexAsEarlier && indexStats->listingDigest != listing.indexDigest) {
        indexStats.reset();
        QCoro::Task<QSet<QString>> status = self->_changedInWorktree(folder);
        try {
            changed = co_await status;
        } catch (...) {
            changedError = std::current_exception();
        }
        requireOwner(self);
    }
    const bool judging = indexStats.has_value();
    if (keep && judging) {
        keep->indexFile = indexStats->file;
        keep->indexRecords = listing.recordCounts[1];
    }
    // Without the index's stat data, the files Git's copies may stand for are found before the
    // entries are awaited: the reuse candidates are listed from the records (or from the earlier
    // pass's index entries).
    std::optional<QCoro::Task<QList<backups::ReuseCandidate>>> listingCandidates;
    if (!complete && !judging && !(same && !earlierCandidatesInIndex)) {
        if (same)
            listingCandidates.emplace(inBackground(
                [](QList<BackupEntry> index) { return backups::reuseCandidatesOf(index); }, same->entries.index));
        else
            listingCandidates.emplace(inBackground(
                [](QList<backups::GitFileRecord> index) { return backups::reuseCandidatesOf(index); }, listing.index));
    }

    // The entries of HEAD and the index and the paths to visit need nothing of the staged content:
    // they are made while Git answers for it, and their failures are held until it has. Judged from
    // the index's stat data, which files changed is known only once they are made.
    const QStringList untracked = listing.untracked;
    backups::CaptureEntriesInput entriesInput;
    entriesInput.base = std::move(listing.base);
    entriesInput.index = std::move(listing.index);
    entriesInput.untracked = std::move(listing.untracked);
    entriesInput.worktree = folder;
    entriesInput.gitlinks = QSet<QString>(listing.gitlinkPaths.cbegin(), listing.gitlinkPaths.cend());
    if (!complete && !judging)
        entriesInput.changed = changed;
    if (judging)
        entriesInput.indexStats = std::make_shared<const backups::IndexStats>(std::move(*indexStats));
    indexStats.reset();
    entriesInput.store = state;
    entriesInput.settled = settled;
    if (same)
        entriesInput.earlier = std::move(same->entries);
    std::optional<QFuture<BackgroundOutcome<backups::StagingPlan>>> planned;
    if (plans) {
        entriesInput.planned = std::make_shared<QPromise<BackgroundOutcome<backups::StagingPlan>>>();
        entriesInput.planned->start();
        planned.emplace(entriesInput.planned->future());
    }
    QCoro::Task<backups::CaptureEntries> building =
        inBackground(&backups::buildCaptureEntries, std::move(entriesInput));

    // The staged content that HEAD does not hold is read and stored, and the blob sizes found, as
    // soon as they are planned.
    const StoreState storeBefore = state;
    std::optional<QCoro::Task<StagedContent>> staging;
    std::exception_ptr planningError;
    if (same) {
        staging.emplace(stagedAsEarlier(std::move(*same), std::move(state)));
    } else if (plans) {
        co_await keepActionContext(QFuture<void>(*planned));
        requireOwner(self);
        // No plan: the entries' making failed before it, and its failure is the pass's.
        if (planned->resultCount() > 0) {
            BackgroundOutcome<backups::StagingPlan> outcome = planned->takeResult();
            if (outcome.error) {
                planningError = outcome.error;
            } else {
                converting.emplace(self->_converted(folder, std::move(outcome.value->candidatePaths)));
                staging.emplace(storeStaged(self, folder, std::move(*outcome.value), std::move(state)));
            }
        }
        planned.reset();
    }

    backups::CaptureEntries entries;
    std::exception_ptr buildingError;
    if (judging) {
        try {
            entries = co_await building;
        } catch (...) {
            buildingError = std::current_exception();
        }
        requireOwner(self);
        if (!buildingError && entries.judged && entries.doubtful.isEmpty()) {
            changed = std::move(entries.changed);
        } else {
            // What the stat data leaves open Git tells: of those files alone when they are few.
            constexpr qsizetype fewPaths = 64;
            const bool few = !buildingError && entries.judged && entries.doubtful.size() <= fewPaths;
            QCoro::Task<QSet<QString>> status =
                self->_changedInWorktree(folder, few ? entries.doubtful : QStringList());
            try {
                QSet<QString> found = co_await status;
                if (few) {
                    changed = std::move(entries.changed);
                    for (const QString &path : std::as_const(entries.doubtful))
                        if (found.contains(path))
                            changed.insert(path);
                } else {
                    changed = std::move(found);
                }
            } catch (...) {
                changedError = std::current_exception();
            }
            requireOwner(self);
        }
        entries.changed = QSet<QString>();
        entries.doubtful = QStringList();
    }

    std::exception_ptr changedFirst = listing.candidateCount == 0 ? nullptr : changedError;
    // Judged entries: the files the walk is sure to store are read and hashed while Git answers.
    std::optional<QCoro::Task<backups::CaptureEntries>> hashing;
    // The index entries made already, which the reusable files are found among.
    const QList<BackupEntry> madeIndex = judging && !buildingError ? entries.index : QList<BackupEntry>();
    // The reuse candidates: the index entries made already when they keep the records' order, else
    // listed.
    bool candidatesInIndex = false;
    QList<backups::ReuseCandidate> candidates = earlierCandidates;
    if (judging && !buildingError) {
        candidatesInIndex = entries.indexInRecordOrder;
        if (!same)
            candidates = std::move(entries.candidates);
    }
    if (judging && !buildingError && !complete && !changedFirst) {
        backups::HashAheadInput hashInput{std::move(entries), untracked, changed, storeBefore, folder, settled};
        hashing.emplace(inBackground(&backups::hashAhead, std::move(hashInput)));
    }

    // Staged content that HEAD does not hold, and which unchanged files Git's copies may stand for.
    // Git's answers are waited for even when a failure before them leaves them unused.
    QHash<ObjectId, QString> digestById;
    backups::ReusableFiles reusable;
    FirstFailure stagedFailure;
    std::optional<StagedContent> staged;
    std::optional<QSet<QString>> converted;
    FirstFailure queryFailure;
    if (planningError) {
        try {
            std::rethrow_exception(planningError);
        } catch (...) {
            queryFailure.keep();
        }
    }
    if (staging) {
        try {
            QCoro::Task<StagedContent> stored = std::move(*staging);
            staging.reset();
            staged.emplace(co_await stored);
        } catch (...) {
            queryFailure.keep();
        }
    }
    if (converting) {
        try {
            QCoro::Task<QSet<QString>> attributes = std::move(*converting);
            converting.reset();
            converted.emplace(co_await attributes);
        } catch (...) {
            queryFailure.keep();
        }
    }
    if (listingCandidates) {
        QCoro::Task<QList<backups::ReuseCandidate>> listed = std::move(*listingCandidates);
        listingCandidates.reset();
        candidates = co_await listed;
    }
    requireOwner(self);
    if (!complete) {
        try {
            if (changedFirst)
                std::rethrow_exception(changedFirst);
            queryFailure.rethrow();
            // Without a plan (the entries' making failed first) nothing was asked: that failure
            // follows.
            if (staged && converted) {
                digestById = std::move(staged->digestById);
                state = std::move(staged->state);
                if (keep) {
                    keep->sizes = staged->sizes;
                    keep->stagedTotal = state.total;
                    keep->stagedStored = state.stored;
                    keep->candidates = candidates;
                }
                backups::ReusableInput reusableInput{std::move(candidates), candidatesInIndex,        changed,
                                                     std::move(*converted), std::move(staged->sizes), madeIndex};
                QCoro::Task<backups::ReusableFiles> finding =
                    inBackground(&backups::reusableFiles, std::move(reusableInput));
                reusable = co_await finding;
            }
        } catch (...) {
            stagedFailure.keep();
        }
    }
    try {
        if (buildingError)
            std::rethrow_exception(buildingError);
        if (!judging)
            entries = co_await building;
        else if (hashing)
            entries = co_await *hashing;
    } catch (...) {
        stagedFailure.keep();
    }
    requireOwner(self);
    stagedFailure.rethrow();
    // The staged contents' digests join the entries that name their blobs.
    backups::StagedDigests digestsInput{std::move(entries), std::move(digestById)};
    QCoro::Task<backups::CaptureEntries> adding = inBackground(&backups::withStagedDigests, std::move(digestsInput));
    entries = co_await adding;
    requireOwner(self);
    if (keep) {
        keep->entries.base = entries.base;
        keep->entries.index = entries.index;
        keep->entries.indexInRecordOrder = entries.indexInRecordOrder;
        // The candidates can be found again from the entries: they are let go, off the main loop.
        if (entries.indexInRecordOrder)
            freeInBackground(std::move(keep->candidates));
    }

    // Submodules.
    const bool hasGitlinks = !listing.gitlinkPaths.isEmpty();
    Json workingLinks = Json::array();
    QList<BackupEntry> linkFiles;
    QStringList linkPaths = listing.gitlinkPaths;
    std::sort(linkPaths.begin(), linkPaths.end());
    QSet<QString> indexLinks;
    for (const Json &record : listing.indexLinks)
        indexLinks.insert(backups::pathMember(record, "path").value_or(QString()));
    for (const QString &path : std::as_const(linkPaths)) {
        const QString full = folder + u'/' + path;
        const EntryKind kind = kindOf(full);
        if (kind == EntryKind::absent)
            continue;
        if (kind == EntryKind::folder && kindOf(full + u"/.git"_s) == EntryKind::absent) {
            if (!indexLinks.contains(path))
                continue;
            if (!listFolderNoFollow(full).isEmpty())
                throw GitFailure(u"Submodule folder "_s + path
                                 + u" has files but no checkout. Move them out before backing up."_s);
            Json record = Json::object();
            backups::setPathMember(record, "path", path);
            record["head"] = nullptr;
            workingLinks.push_back(std::move(record));
            continue;
        }
        if (kind == EntryKind::folder) {
            const QStringList statusArguments{u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s,
                                              u"--ignore-submodules=none"_s};
            QCoro::Task<QByteArray> status = self->git().run(full, statusArguments, gitOptions().withOptional(true));
            const QByteArray output = co_await status;
            requireOwner(self);
            if (!output.isEmpty())
                throw GitFailure(u"Submodule "_s + path
                                 + u" has local changes. Commit, stash or back them up inside the submodule first."_s);
            QCoro::Task<QString> reading = self->git().text(full, headArguments, true);
            const QString submoduleHead = co_await reading;
            requireOwner(self);
            Json record = Json::object();
            backups::setPathMember(record, "path", path);
            record["head"] = textOrNull(submoduleHead);
            workingLinks.push_back(std::move(record));
            continue;
        }
        backups::FileStepInput stepInput;
        stepInput.state = std::move(state);
        stepInput.path = path;
        stepInput.fullPath = full;
        QCoro::Task<backups::FileStepResult> stepping = inBackground(&backups::fileStepJob, std::move(stepInput));
        backups::FileStepResult step = co_await stepping;
        requireOwner(self);
        state = std::move(step.state);
        if (!step.entry)
            throw GitFailure(u"Unsupported file type in backup: "_s + path);
        linkFiles.append(std::move(*step.entry));
    }

    // The working files and, on request, the ignored ones.
    backups::WalkInput walkInput;
    walkInput.worktree = folder;
    walkInput.visit = std::move(entries.visit);
    walkInput.ahead = std::move(entries.ahead);
    walkInput.hashed = std::move(entries.hashed);
    walkInput.gitlinks = QSet<QString>(listing.gitlinkPaths.cbegin(), listing.gitlinkPaths.cend());
    walkInput.reusable = std::move(reusable);
    walkInput.index = entries.index;
    walkInput.gitlinkFiles = std::move(linkFiles);
    walkInput.includeIgnored = includeIgnored;
    walkInput.ignored = std::move(listing.ignored);
    walkInput.state = std::move(state);
    walkInput.settled = std::move(settled);
    QCoro::Task<backups::WalkResult> walking = inBackground(&backups::walkWorktree, std::move(walkInput));
    backups::WalkResult walked = co_await walking;
    requireOwner(self);
    if (keep)
        keep->settled = std::move(walked.settled);

    backups::CaptureParts parts;
    parts.head = head;
    parts.branch = branch;
    parts.objectFormat = objectFormat;
    parts.base = std::move(entries.base);
    parts.index = std::move(entries.index);
    parts.working = std::move(walked.working);
    if (hasGitlinks) {
        Json links = Json::object();
        links["base"] = std::move(listing.baseLinks);
        links["index"] = std::move(listing.indexLinks);
        links["working"] = std::move(workingLinks);
        parts.gitlinks = std::move(links);
    }
    if (includeIgnored)
        parts.ignored = std::move(walked.ignored);
    parts.bytes = walked.state.total;
    co_return std::move(parts);
}

}  // namespace quorl
