// Export of a backup as a self-contained folder, import of such a folder, moving backups from old
// roots into the current one, and deleting backups. Every result appears in one step: it is built
// under a temporary or pending name in the folder where it stays and renamed at the end.

#include "core/backups/backup_capture.h"
#include "core/backups/backup_reader.h"
#include "core/backups/backup_support.h"
#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/git/git_failure.h"
#include "core/git/saved_pull.h"
#include "core/platform/path_codec.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"

#include <QPointer>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace quorl {

using backups::isInside;
using backups::removeFolderTree;
using backups::failedWith;
using backups::FileWrite;
using backups::writeFlushed;

namespace {

// A secure random number below 2^32 in lower-case hexadecimal.
QString randomHex()
{
    // Four random bytes are read as one big-endian number. The text isn't padded, so its length
    // varies from 1 to 8 digits: the bytes 00 00 01 ff give "1ff".
    const QByteArray random = secureRandomBytes(4);
    return QString::number(qFromBigEndian<quint32>(random.constData()), 16);
}

// Both paths in one value, because the background copy in _moveBackups takes a single argument.
struct FolderCopy {
    QString source;
    QString target;
};

// An exported content: stored under its digest unless a file of that name is already there.
struct ContentWrite {
    QString objects;
    QByteArray bytes;
};
struct StoredContent {
    QString digest;
    // True only when this call created the file. storeExportedObject relies on it to count a
    // content's size once.
    bool written = false;
};

// Hashes and writes in one background call. Whatever already stands under the digest's name counts
// as the content and is neither read nor replaced here.
StoredContent storeContent(ContentWrite write)
{
    StoredContent stored;
    stored.digest = backups::sha256Hex(write.bytes);
    const QString path = write.objects + u'/' + stored.digest;
    if (kindOf(path) == EntryKind::absent) {
        createFileFlushed(path, write.bytes, 0600);
        stored.written = true;
    }
    return stored;
}

// Where the export of Git's copies keeps its count, the digests written and each id's digest.
struct ExportedObjects {
    // The three pointers refer to locals of _writeSelfContained. They stay valid because that
    // coroutine waits for readObjects to finish before it goes on.
    QString objects;
    qint64 *total;
    QSet<QString> *written;
    QHash<QString, QString> *digestOf;
};

// Stores one Git object and records its digest. The parameters are taken by value so that they
// live in the coroutine's own frame while the background write runs.
QCoro::Task<> storeExportedObject(ExportedObjects into, QString id, QByteArray bytes)
{
    // The size has to be read here, since the next line moves the bytes away.
    const qint64 size = bytes.size();
    ContentWrite write{into.objects, std::move(bytes)};
    QCoro::Task<StoredContent> storing = inBackground(&storeContent, std::move(write));
    const StoredContent stored = co_await storing;
    // Recorded even when the content was already there, because the manifest needs a digest for
    // this id. For a 10-byte object whose digest was copied earlier, the total stays as it is but
    // the id still gets its digest.
    into.digestOf->insert(id, stored.digest);
    if (stored.written && !into.written->contains(stored.digest)) {
        into.written->insert(stored.digest);
        *into.total += size;
    }
}

// Whether a folder holds the backup under the id of its manifest, directly in one of the roots.
bool liesInRoot(const RepositoryBackup &backup, const QStringList &roots)
{
    // A plain comparison of path texts. With root "/r" and id "x" only "/r/x" matches; a renamed
    // or more deeply nested folder does not.
    for (const QString &root : roots)
        if (backup.folder() == root + u'/' + backup.id())
            return true;
    return false;
}

QString copiesText(int count) { return QString::number(count) + (count == 1 ? u" copy"_s : u" copies"_s); }

}  // namespace

// ---- public operations: each one action of the repository's exclusive section ----

QCoro::Task<QString> RepositoryBackups::exportCopy(GitRepository repository, RepositoryBackup backup, QString folder)
{
    // The steps hold a guarded pointer instead of this, so if the object is gone when they start,
    // they end with closedError instead of calling into it.
    QPointer<RepositoryBackups> self(this);
    // The lambda is an ordinary function that returns a task, not a coroutine itself. Its captures
    // are copied into the parameters of _exportBackup, so they need not outlive the call. A
    // co_await added inside it would change that.
    auto steps = [self, repository, backup, folder]() -> QCoro::Task<QString> {
        if (!self)
            return failedWith<QString>(RepositoryBackups::closedError());
        return self->_exportBackup(repository, backup, folder);
    };
    QCoro::Task<QString> action = _service->exclusive(repository, std::move(steps), true);
    co_return co_await action;
}

// An empty result means that a backup with the same id is already in one of the roots; failures
// arrive as exceptions.
QCoro::Task<std::optional<RepositoryBackup>> RepositoryBackups::importCopy(GitRepository repository, QString folder)
{
    QPointer<RepositoryBackups> self(this);
    auto steps = [self, repository, folder]() -> QCoro::Task<std::optional<RepositoryBackup>> {
        if (!self)
            return failedWith<std::optional<RepositoryBackup>>(RepositoryBackups::closedError());
        return self->_importBackup(repository, folder);
    };
    QCoro::Task<std::optional<RepositoryBackup>> action = _service->exclusive(repository, std::move(steps), true);
    co_return co_await action;
}

// Returns how many backups left the old roots, including duplicates that were only deleted there.
QCoro::Task<int> RepositoryBackups::moveHere(GitRepository repository)
{
    QPointer<RepositoryBackups> self(this);
    auto steps = [self, repository]() -> QCoro::Task<int> {
        if (!self)
            return failedWith<int>(RepositoryBackups::closedError());
        return self->_moveBackups(repository);
    };
    QCoro::Task<int> action = _service->exclusive(repository, std::move(steps), true);
    co_return co_await action;
}

// With admitRemoved, a backup whose worktree folder no longer exists may be deleted from another
// worktree of the same repository; see _owned.
QCoro::Task<> RepositoryBackups::deleteBackup(GitRepository repository, RepositoryBackup backup, bool admitRemoved)
{
    QPointer<RepositoryBackups> self(this);
    auto steps = [self, repository, backup, admitRemoved]() -> QCoro::Task<> {
        if (!self)
            return failedWith<void>(RepositoryBackups::closedError());
        return self->_deleteBackup(repository, backup, admitRemoved);
    };
    QCoro::Task<> action = _service->exclusive(repository, std::move(steps), true);
    co_await action;
}

QCoro::Task<int> RepositoryBackups::deleteAll(GitRepository repository, QList<RepositoryBackup> backups,
                                              bool removeOrphanPins)
{
    // The same work as cleanUp, with the freed bytes dropped. It doesn't enter the exclusive
    // section itself, because cleanUp does.
    QCoro::Task<BackupCleanupOutcome> cleaning = cleanUp(std::move(repository), std::move(backups), removeOrphanPins);
    const BackupCleanupOutcome outcome = co_await cleaning;
    co_return outcome.deleted;
}

QCoro::Task<BackupCleanupOutcome> RepositoryBackups::cleanUp(GitRepository repository, QList<RepositoryBackup> backups,
                                                             bool removeOrphanPins)
{
    QPointer<RepositoryBackups> self(this);
    auto steps = [self, repository, backups, removeOrphanPins]() -> QCoro::Task<BackupCleanupOutcome> {
        if (!self)
            return failedWith<BackupCleanupOutcome>(RepositoryBackups::closedError());
        return self->_deleteBackups(repository, backups, removeOrphanPins);
    };
    QCoro::Task<BackupCleanupOutcome> action = _service->exclusive(repository, std::move(steps), true);
    co_return co_await action;
}

// ---- export ----

void RepositoryBackups::requireFree(const QString &path)
{
    // An entry of whatever kind blocks the path, not just a folder. The export asks twice: early,
    // to refuse before any work, and again just before the rename, since the writing in between
    // can take long.
    if (kindOf(path) != EntryKind::absent)
        throw GitFailure(path + u" already exists. Existing folders are never overwritten."_s);
}

QCoro::Task<QString> RepositoryBackups::_exportBackup(GitRepository repository, RepositoryBackup backup, QString folder)
{
    QPointer<RepositoryBackups> self(this);
    // The backup is read again from disk, so the checks and the export use its present manifest
    // and not the caller's older value.
    const RepositoryBackup loaded = co_await load(backup.folder());
    // This object can be destroyed while a coroutine waits, so ownership is checked after a wait
    // before members are used again.
    requireOwner(self);
    // Only the common Git directory is compared, not the worktree path as in _owned. A backup made
    // in one worktree can therefore be exported from another worktree of the same repository.
    if (!liesInRoot(loaded, roots(repository)) || backups::pathMember(loaded.manifest(), "commonDir") != repository.commonDir)
        throw GitFailure(u"This backup does not belong to this repository."_s);
    // Verified before anything is created at the destination, so a damaged backup fails without
    // leaving a trace there.
    co_await self->verify(loaded);
    requireOwner(self);
    if (!folder.startsWith(u'/') || _kind(folder) != EntryKind::folder)
        throw GitFailure(u"Choose an existing folder for the export."_s);
    // The check for lying inside the repository and the later writes both use the resolved path,
    // so they speak of the same folder.
    backups::ResolvedPlace place{folder, repository.path};
    QCoro::Task<backups::ResolvedPlace> resolving = inBackground(&backups::resolvePlace, std::move(place));
    const backups::ResolvedPlace resolved = co_await resolving;
    requireOwner(self);
    const QString chosen = resolved.path;
    if (resolved.inside)
        throw GitFailure(u"Export outside the repository so the copy is never committed."_s);
    // The root folder is turned into an empty text first; otherwise "/" would give a path
    // beginning with two slashes.
    const QString final = (chosen == u"/" ? QString() : chosen) + u"/quorl-backup-"_s + loaded.id();
    requireFree(final);
    const QString temporary = makeTemporaryFolder(chosen, u".quorl-backup-export-"_s);

    // C++ does not allow co_await in a catch block, so the exception is kept here and the clean-up
    // runs after the handler.
    std::exception_ptr failure;
    try {
        Json manifest = loaded.manifest();
        // Schema 1 marks a self-contained copy. _importBackup refuses other schemas.
        manifest["schema"] = 1;
        manifest.erase("exportedAt");
        manifest["exportedAt"] = toStd(backups::createdText(nowMicros()));
        QCoro::Task<RepositoryBackup> writing = self->_writeSelfContained(loaded, temporary, std::move(manifest));
        co_await writing;
        requireOwner(self);
        requireFree(final);
        renameWithoutReplacing(temporary, final);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An error while removing the temporary folder is swallowed, so that the reported reason
        // stays the one that made the export fail.
        try {
            QCoro::Task<bool> removing = inBackground(&removeFolderTree, temporary);
            co_await removing;
        } catch (...) {
        }
        throw GitFailure(u"Export failed; nothing was left at the destination. "_s + describeError(failure));
    }
    co_return final;
}

// Fills an existing folder with an "objects" folder and a manifest. Contents come from two
// sources: those the backup holds by digest, then those it knows only by Git id. Every entry ends
// up with a digest, so the result can be read without the repository. The caller owns the folder,
// and must rename it or remove it on failure.
QCoro::Task<RepositoryBackup> RepositoryBackups::_writeSelfContained(RepositoryBackup backup, QString folder,
                                                                     Json manifest)
{
    QPointer<RepositoryBackups> self(this);
    const QString objects = folder + u"/objects"_s;
    makeFolderNoFollow(objects);
    qint64 total = 0;
    QSet<QString> written;
    const QStringList digests = contentDigests(backup);
    for (const QString &digest : digests) {
        const QByteArray bytes = co_await self->_blob(backup, digest);
        requireOwner(self);
        total += bytes.size();
        QCoro::Task<bool> writing = inBackground(&writeFlushed, FileWrite{objects + u'/' + digest, bytes});
        co_await writing;
        // Remembered so that a Git object with the same content doesn't add its size to the total
        // a second time.
        written.insert(digest);
        requireOwner(self);
    }

    QStringList inGit;
    // The set drops repeated ids while the list keeps their order. A file unchanged between base,
    // index and working has one id in all three sections and is fetched once.
    QSet<ObjectId> seen;
    for (const QString &section : {u"base"_s, u"index"_s, u"working"_s})
        for (const BackupEntry &entry : backup.entries(section))
            if (!entry.digest && entry.oid && !seen.contains(*entry.oid)) {
                seen.insert(*entry.oid);
                inGit.append(entry.oid->toString());
            }
    QHash<QString, QString> digestOf;
    if (!inGit.isEmpty()) {
        // The repository comes from the backup's own manifest, not from the one about to be
        // written, because an import has already put the new repository's paths into the latter.
        const QString gitFolder = backups::pathMember(backup.manifest(), "commonDir").value_or(QString());
        const std::optional<QString> gitDir = gitFolder;
        // Sizes are asked for first, so an oversized copy is refused before Git objects are read
        // into memory.
        const QHash<QString, qint64> sizes = co_await self->git().objectSizes(gitFolder, inGit, gitDir);
        requireOwner(self);
        // An upper bound: a Git object whose content was already copied is counted again here,
        // though not in total. With 100 bytes copied and a 40-byte object of the same content as
        // one of them, sum is 140 and total stays 100.
        qint64 sum = total;
        bool tooLarge = false;
        for (const QString &id : std::as_const(inGit)) {
            const qint64 size = sizes.value(id);
            tooLarge = tooLarge || size > perFileLimit;
            sum += size;
        }
        // The total limit is printed from contentLimit, divided by 1,048,576 to give MiB, while
        // the 128 for one file is plain text and has to be kept in step with perFileLimit by hand.
        if (tooLarge || sum > contentLimit)
            throw GitFailure(u"This copy is too large to export: the limits are 128 MiB per file and "_s
                             + QString::number(contentLimit / 1'048'576) + u" MiB per copy."_s);
        qint64 *totalAt = &total;
        QSet<QString> *writtenAt = &written;
        QHash<QString, QString> *digestsAt = &digestOf;
        // The callback receives only a view of the bytes. They are copied before the coroutine
        // starts, because its background write must not depend on the reader's buffer.
        ObjectCallback store = [objects, totalAt, writtenAt, digestsAt](QString id, QByteArrayView bytes) {
            ExportedObjects into{objects, totalAt, writtenAt, digestsAt};
            return storeExportedObject(std::move(into), std::move(id), QByteArray(bytes.data(), bytes.size()));
        };
        co_await self->git().readObjects(gitFolder, sizes, inGit, store, gitDir);
        requireOwner(self);
    }

    // Gives each entry without a digest the one found for its Git id. Entries that already have a
    // digest keep it.
    for (const QString &section : backups::entrySections()) {
        if (!manifest.contains(toStd(section)) || !manifest[toStd(section)].is_array())
            continue;
        for (Json &entry : manifest[toStd(section)]) {
            const Json *digest = jsonMember(entry, "digest");
            if (digest && !digest->is_null())
                continue;
            // An entry with neither a digest nor a copied object would make the folder incomplete,
            // so it stops the whole copy.
            const std::optional<QString> oid = jsonString(entry, "oid");
            if (!oid || !digestOf.contains(*oid))
                throw FormatError(u"Invalid backup entry "_s + printablePath(backups::pathMember(entry, "path").value_or(QString()))
                                  + u": its content is not in the copy."_s);
            entry["digest"] = toStd(digestOf.value(*oid));
        }
    }
    // The size of the distinct contents: one shared by several entries is counted once.
    manifest["bytes"] = total;
    // The whole manifest as the header, with two empty passes: written as it is.
    backups::ManifestWrite write;
    write.folder = folder;
    write.header = std::move(manifest);
    write.first = Json::object();
    write.second = Json::object();
    QCoro::Task<backups::WrittenManifest> writingManifest = inBackground(&backups::writeManifest, std::move(write));
    co_await writingManifest;
    requireOwner(self);
    // The finished folder is loaded and verified like any other backup before it is returned, so
    // the callers rename it into place only after it has passed.
    const RepositoryBackup result = co_await self->load(folder);
    requireOwner(self);
    co_await self->verify(result);
    co_return result;
}

// ---- import ----

QCoro::Task<std::optional<RepositoryBackup>> RepositoryBackups::_importBackup(GitRepository repository, QString folder)
{
    QPointer<RepositoryBackups> self(this);
    // Runs before this import makes its own pending folder, so the clean-up can't meet it.
    co_await self->discardInterrupted(repository);
    requireOwner(self);
    if (!folder.startsWith(u'/') || _kind(folder) != EntryKind::folder)
        throw GitFailure(u"Choose a folder exported from quorl Backups."_s);

    std::optional<RepositoryBackup> exported;
    QString invalid;
    // Only format errors become the "not a valid export" message. Others, such as a failed read,
    // leave this block unchanged.
    try {
        const LoadedBackup loaded = co_await self->_loadEntries(folder);
        requireOwner(self);
        if (loaded.backup.schema() != 1)
            throw FormatError(u"it is stored backup data, not an export"_s);
        requirePlaceable(loaded);
        co_await self->verify(loaded.backup);
        exported = loaded.backup;
    } catch (const FormatError &error) {
        invalid = error.message;
    }
    if (!exported)
        throw GitFailure(u"This folder is not a valid quorl backup export: "_s + invalid);
    requireOwner(self);

    // The id decides whether the backup is already here, and all roots are searched, not just the
    // current one. On a match the import ends before _prepare and adds nothing.
    const QString id = exported->id();
    for (const QString &root : roots(repository))
        if (kindOf(root + u'/' + id) != EntryKind::absent)
            co_return std::nullopt;
    co_await self->_prepare(repository);
    requireOwner(self);
    const QString current = root(repository);
    // The random part keeps the name apart from other pending folders. If the name is taken all
    // the same, the import fails instead of writing into that folder.
    const QString pending = current + u"/.pending-import-"_s + randomHex();
    if (!makeFolderNoFollow(pending))
        throw FileSystemError::fromErrno(u"Creation of directory failed"_s, pending, EEXIST);

    const QString target = current + u'/' + id;
    std::optional<RepositoryBackup> result;
    std::exception_ptr failure;
    try {
        const Json &source = exported->manifest();
        Json manifest = source;
        manifest["schema"] = 1;
        // The byte forms of both paths describe the exporting repository. They are erased before
        // the new paths are set, so none of them is left beside a path it doesn't belong to.
        for (const char *key : {"repositoryPath", "commonDir"})
            manifest.erase(backups::pathBytesKey(key));
        backups::setPathMember(manifest, "repositoryPath", repository.path);
        backups::setPathMember(manifest, "commonDir", repository.commonDir);
        // The copy counts as created now; its original time is kept under "importedFrom" below.
        manifest["created"] = toStd(backups::createdText(nowMicros()));
        manifest.erase("exportedAt");
        // Only the latest origin is kept. A backup exported from A to B and then from B to C names
        // B in C, and A is no longer mentioned.
        manifest.erase("importedFrom");
        Json from = Json::object();
        // Read from source, which is untouched by the edits above. A missing value is stored as
        // null, so these four keys are present in every import.
        for (const char *key : {"repositoryPath", "commonDir", "created", "exportedAt"}) {
            const Json *value = jsonMember(source, key);
            from[key] = value ? *value : Json(nullptr);
        }
        for (const char *key : {"repositoryPath", "commonDir"})
            if (const Json *bytes = jsonMember(source, backups::pathBytesKey(key).c_str()))
                from[backups::pathBytesKey(key)] = *bytes;
        manifest["importedFrom"] = std::move(from);
        QCoro::Task<RepositoryBackup> writing = self->_writeSelfContained(*exported, pending, std::move(manifest));
        const RepositoryBackup written = co_await writing;
        requireOwner(self);
        renameWithoutReplacing(pending, target);
        // Built anew with the final path, because written still refers to the pending folder,
        // which has just been renamed.
        result.emplace(target, written.manifest());
    } catch (...) {
        failure = std::current_exception();
    }
    // As in the export, clean-up waits until after the catch block, and its own errors don't hide
    // the first one.
    if (failure) {
        try {
            QCoro::Task<bool> removing = inBackground(&removeFolderTree, pending);
            co_await removing;
        } catch (...) {
        }
        throw GitFailure(u"Import failed; nothing was added. "_s + describeError(failure));
    }
    co_return result;
}

// ---- move ----

void RepositoryBackups::_copyFolder(const QString &source, const QString &target)
{
    // The target must be new, at every level of the recursion, so a copy never mixes with files
    // that were there before.
    if (!makeFolderNoFollow(target))
        throw FileSystemError::fromErrno(u"Creation of directory failed"_s, target, EEXIST);
    for (const QString &name : listFolderNoFollow(source)) {
        const QString from = source + u'/' + name;
        const QString to = target + u'/' + name;
        // Only real folders and regular files are copied. Everything else ends the copy with an
        // error, so the result can't depend on something outside the folder.
        const EntryKind kind = kindOf(from);
        if (kind == EntryKind::folder)
            _copyFolder(from, to);
        else if (kind != EntryKind::file || !copyRegularFile(from, to, backups::perFileLimit))
            throw GitFailure(u"A backup folder contains a link: "_s + from);
    }
}

// Moves this repository's backups from the older roots into the current one. For each backup, its
// contents arrive first, then its folder, and the source is removed last, so stopping between two
// steps leaves a complete copy somewhere.
QCoro::Task<int> RepositoryBackups::_moveBackups(GitRepository repository)
{
    QPointer<RepositoryBackups> self(this);
    const QString current = root(repository);
    const QString store = current + u"/objects"_s;
    QString staging;
    std::exception_ptr failure;
    try {
        co_await self->_prepare(repository);
        requireOwner(self);
        co_await self->discardInterrupted(repository);
        requireOwner(self);
        // The shared store may be missing, but a link or file in its place is refused, since
        // contents would otherwise be written elsewhere.
        const EntryKind storeKind = kindOf(store);
        if (storeKind != EntryKind::absent && storeKind != EntryKind::folder)
            throw GitFailure(u"Backup content location must be a real directory."_s);
        // The result is ignored because an existing folder is fine here; for the staging folder
        // below it is an error.
        makeFolderNoFollow(store);
        const QString name = current + u"/.pending-move-"_s + randomHex();
        if (!makeFolderNoFollow(name))
            throw FileSystemError::fromErrno(u"Creation of directory failed"_s, name, EEXIST);
        staging = name;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw GitFailure(u"Copies were not moved. "_s + describeError(failure));

    // Tells moveStepHook, if one is set, which step has just finished. It does nothing once the
    // object is gone, so it may be called before requireOwner.
    const auto step = [self](const QString &name) {
        if (self && self->moveStepHook)
            self->moveStepHook(name);
    };
    int moved = 0;
    try {
        const QStringList places = roots(repository);
        for (const QString &old : places) {
            if (old == current || !isRealFolder(old))
                continue;
            // The names are listed in full before the loop, which renames and deletes the very
            // folders listed.
            const QStringList names = listFolderNoFollow(old);
            for (const QString &name : names) {
                const QString source = old + u'/' + name;
                // "objects" is the content store of the root, not a backup.
                if (name == u"objects" || !isRealFolder(source))
                    continue;
                std::optional<RepositoryBackup> backup;
                // A folder that can't be loaded is left where it is and doesn't stop the other
                // backups from moving.
                try {
                    backup = co_await self->load(source);
                } catch (...) {
                }
                requireOwner(self);
                // Backups of other repositories and folders whose name differs from their id stay
                // in the old root.
                if (!backup || backups::pathMember(backup->manifest(), "commonDir") != repository.commonDir
                    || name != backup->id())
                    continue;
                const QString target = current + u'/' + backup->id();
                if (kindOf(target) == EntryKind::absent) {
                    // A schema 1 backup carries its contents inside its own folder. Others depend
                    // on the store of their root, so their contents must be in the current store
                    // before the folder is placed.
                    const QStringList named = backup->schema() == 1 ? QStringList() : contentDigests(*backup);
                    {
                        for (const QString &digest : named) {
                            const QString file = store + u'/' + digest;
                            const EntryKind kind = kindOf(file);
                            // Stores are addressed by digest, so a content that is already
                            // present, perhaps from a backup moved earlier, is not written again.
                            if (kind == EntryKind::file)
                                continue;
                            if (kind != EntryKind::absent)
                                throw GitFailure(u"Existing backup content is damaged: "_s + digest);
                            const QByteArray bytes = co_await self->_blob(*backup, digest);
                            requireOwner(self);
                            // Written in staging and then renamed, so a half-written file never
                            // stands under a digest in the store.
                            const QString staged = staging + u'/' + digest;
                            QCoro::Task<bool> writing = inBackground(&writeFlushed, FileWrite{staged, bytes});
                            co_await writing;
                            renameWithoutReplacing(staged, file);
                            step(u"content"_s);
                        }
                    }
                    // A rename is tried first because it moves the folder in one step. It fails
                    // between file systems, for example, and then the folder is copied.
                    bool renamed = false;
                    try {
                        renameWithoutReplacing(source, target);
                        renamed = true;
                    } catch (const FileSystemError &) {
                    }
                    if (renamed) {
                        step(u"renamed"_s);
                    } else {
                        const QString copy = staging + u'/' + backup->id();
                        auto copyTree = [](FolderCopy folders) {
                            _copyFolder(folders.source, folders.target);
                            return true;
                        };
                        QCoro::Task<bool> copying = inBackground(copyTree, FolderCopy{source, copy});
                        co_await copying;
                        requireOwner(self);
                        step(u"copied"_s);
                        // The copy has to load from staging before it is placed, and the source is
                        // deleted only after that. Up to the last step the source stays complete.
                        co_await self->load(copy);
                        requireOwner(self);
                        renameWithoutReplacing(copy, target);
                        step(u"placed"_s);
                        QCoro::Task<bool> removing = inBackground(&removeFolderTree, source);
                        co_await removing;
                        step(u"source deleted"_s);
                    }
                } else {
                    // The id exists in both roots. The source is dropped only if the first 64
                    // bytes of both checksum files agree, the length of a SHA-256 digest in
                    // hexadecimal. If one is missing or they differ, both folders stay and nothing
                    // is counted.
                    const QString ours = target + u"/manifest.sha256"_s;
                    const std::optional<RegularFile> file = openRegularNoFollow(ours);
                    const std::optional<RegularFile> theirs = openRegularNoFollow(source + u"/manifest.sha256"_s);
                    if (!file || !theirs || file->readAtMost(64) != theirs->readAtMost(64))
                        continue;
                    // A target that fails to load throws here, which ends the move before the
                    // source is deleted.
                    co_await self->load(target);
                    requireOwner(self);
                    QCoro::Task<bool> removing = inBackground(&removeFolderTree, source);
                    co_await removing;
                    step(u"duplicate deleted"_s);
                }
                requireOwner(self);
                ++moved;
            }
            // Comes after the loop over the whole root, because backups still to be moved read
            // their contents from the old store.
            co_await self->_collectObjects(old);
            requireOwner(self);
        }
        QCoro::Task<bool> removing = inBackground(&removeFolderTree, staging);
        co_await removing;
        requireOwner(self);
        co_await self->_tidy(repository);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is rolled back: backups already moved stay moved, and the message gives their
    // number. A later call finds the rest still in the old roots.
    if (failure) {
        try {
            QCoro::Task<bool> removing = inBackground(&removeFolderTree, staging);
            co_await removing;
        } catch (...) {
        }
        throw GitFailure(u"Moving stopped after "_s + copiesText(moved)
                         + u"; every copy is complete in one place or the other. "_s + describeError(failure));
    }
    co_return moved;
}

// ---- delete ----

QCoro::Task<RepositoryBackup> RepositoryBackups::_owned(GitRepository repository, RepositoryBackup backup,
                                                        bool admitRemoved)
{
    const RepositoryBackup loaded = co_await load(backup.folder());
    const QString path = backups::pathMember(loaded.manifest(), "repositoryPath").value_or(QString());
    // A backup normally belongs to the worktree it was made in. With admitRemoved, one made in
    // /w/a can also be handled from /w/b, but only once /w/a is no longer a folder.
    const bool here = path == repository.path || (admitRemoved && !isFolderFollowingLinks(path));
    if (!liesInRoot(loaded, roots(repository)) || !here
        || backups::pathMember(loaded.manifest(), "commonDir") != repository.commonDir
        || !isRealFolder(parentFolderOf(loaded.folder())))
        throw GitFailure(u"This backup does not belong to this worktree."_s);
    co_return loaded;
}

QCoro::Task<> RepositoryBackups::_deleteBackup(GitRepository repository, RepositoryBackup backup, bool admitRemoved)
{
    QPointer<RepositoryBackups> self(this);
    const RepositoryBackup owned = co_await _owned(repository, backup, admitRemoved);
    requireOwner(self);
    // A saved pull may name this backup as its recovery copy. While that record exists, the backup
    // must stay.
    const std::optional<SavedPullRecord> pull = SavedPullJournal::read(repository);
    requireOwner(self);
    if (pull && pull->backupId() == owned.id())
        throw GitFailure(u"Review the saved pull before deleting its recovery copy."_s);
    // The order matters: contents can be collected only after the backup that used them is gone,
    // and _collectObjects works on the root that held it.
    co_await _removeBackup(repository, owned);
    requireOwner(self);
    co_await self->discardInterrupted(repository);
    requireOwner(self);
    co_await self->_collectObjects(parentFolderOf(owned.folder()));
    requireOwner(self);
    co_await self->_tidy(repository);
}

// Measures all roots together, so a clean-up that touches several of them yields one difference.
QCoro::Task<qint64> RepositoryBackups::_placesBytes(GitRepository repository)
{
    auto sum = [](QStringList places) {
        qint64 bytes = 0;
        for (const QString &place : std::as_const(places))
            bytes += treeBytes(place);
        return bytes;
    };
    QCoro::Task<qint64> measuring = inBackground(sum, roots(repository));
    co_return co_await measuring;
}

QCoro::Task<BackupCleanupOutcome> RepositoryBackups::_deleteBackups(GitRepository repository,
                                                                    QList<RepositoryBackup> backups, bool removePins)
{
    QPointer<RepositoryBackups> self(this);
    const std::optional<SavedPullRecord> pull = SavedPullJournal::read(repository);
    requireOwner(self);
    const std::optional<QString> protectedId = pull ? pull->backupId() : std::nullopt;
    QList<RepositoryBackup> owned;
    // All backups are checked before the first one is removed, so one that is foreign or protected
    // stops the call with everything still in place.
    for (const RepositoryBackup &backup : std::as_const(backups)) {
        const RepositoryBackup checked = co_await self->_owned(repository, backup, true);
        requireOwner(self);
        if (protectedId && checked.id() == *protectedId)
            throw GitFailure(u"Review the saved pull before deleting its recovery copy. Nothing was deleted."_s);
        owned.append(checked);
    }
    // Taken before the first removal and compared with the size after _tidy, so freed contents
    // count as well as the backup folders.
    const qint64 before = co_await self->_placesBytes(repository);
    requireOwner(self);
    // Each root is listed once, so deleting ten backups from one root collects its contents once,
    // not ten times.
    QStringList homes;
    for (const RepositoryBackup &backup : std::as_const(owned)) {
        co_await _removeBackup(repository, backup);
        requireOwner(self);
        const QString home = parentFolderOf(backup.folder());
        if (!homes.contains(home))
            homes.append(home);
    }
    co_await self->discardInterrupted(repository);
    requireOwner(self);
    for (const QString &home : std::as_const(homes)) {
        co_await self->_collectObjects(home);
        requireOwner(self);
    }
    if (removePins) {
        // Scanned after the deletions, so the records that decide which pins are orphans no longer
        // include the backups just removed.
        const QList<BackupScanRecord> records = co_await self->_scanBackups(repository);
        requireOwner(self);
        const QStringList orphans = co_await self->_orphanPins(repository, records);
        requireOwner(self);
        for (const QString &id : orphans) {
            // A pin is a Git ref named by the prefix and the id; update-ref -d deletes that ref.
            const QStringList arguments{u"update-ref"_s, u"-d"_s, QString::fromLatin1(backups::pinPrefix) + id};
            co_await self->git().run(repository.path, arguments, gitOptions().withOptional(true));
            requireOwner(self);
        }
    }
    co_await self->_tidy(repository);
    requireOwner(self);
    const qint64 after = co_await self->_placesBytes(repository);
    BackupCleanupOutcome outcome;
    outcome.deleted = int(owned.size());
    // Never negative: if the roots grew meanwhile, say from 500 to 520 bytes, the result is 0.
    outcome.freedBytes = std::max<qint64>(0, before - after);
    co_return outcome;
}

}  // namespace quorl
