// Restoring a backup as a new, independent repository beside the destination: built in a
// ".quorl-recovery-" folder, checked against the backup by a fresh capture, then renamed into place.
// Below that folder nothing follows a symbolic link: every parent is opened with O_NOFOLLOW, and a
// backup that would place anything below one of its own links or files is refused before anything
// is written.

#include "core/backups/backup_reader.h"
#include "core/backups/backup_support.h"
#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/git/git_failure.h"
#include "core/git/writer_lock.h"
#include "core/platform/path_codec.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/encoding.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <fnmatch.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

using backups::isInside;
using backups::failedWith;

namespace {

constexpr qsizetype streamBytes = 8'388'608;  // hand the import stream to Git at 8 MiB

// Given both to "git init -b" and to update-ref in _restoreCopy. The two must name the same
// branch, or HEAD of the copy would not point at the recovery commit.
const QString recoveryBranch = u"quorl-recovery"_s;

const QString badDestination = u"Choose an absolute path to a new folder. Existing folders are never overwritten."_s;

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r'; }

// Shared by makeTemporaryFolder and removeRecoveryLeftovers: with a different text in one of them,
// folders left by a killed restore would no longer be found.
const QString recoveryPrefix = u".quorl-recovery-"_s;

// Removes the ".quorl-recovery-" folders in parent that no restore holds any more: a restore keeps
// its folder locked while it runs, so what can be locked was left by one that ended or was killed.
bool removeRecoveryLeftovers(QString parent)
{
    for (const QString &name : listFolderNoFollow(parent)) {
        const QString folder = parent + u'/' + name;
        if (!name.startsWith(recoveryPrefix) || kindOf(folder) != EntryKind::folder)
            continue;
        // The lock lives until the end of this loop step, so the folder stays held while its tree
        // is removed. A folder that cannot be opened for locking, or whose lock is not obtained,
        // is left alone.
        const std::unique_ptr<WriterLockFile> lock = WriterLockFile::openFolder(folder);
        if (lock && lock->tryLock() == WriterLockFile::Attempt::taken)
            removeTreeNoFollow(folder);
    }
    return true;
}

// The permission bits the copy's folder takes: the original worktree's, or those a new folder gets
// when the worktree is gone.
mode_t folderModeLike(const QString &original)
{
    struct stat status {};
    // 07777 keeps the set-id and sticky bits beside the ordinary permissions. stat follows links,
    // so a worktree path that is a link gives the mode of the folder it leads to.
    if (::stat(encodePath(original).constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return status.st_mode & 07777;
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the result is 0777 & ~022 = 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
}

// One file to write below the copy's folder.
struct Placement {
    QString top;   // the copy's folder
    QString path;  // relative, "/"-separated
    QString mode;
    QByteArray bytes;
    bool hashed = false;  // also gives the digest of bytes
};

// Writes one file or link through folder descriptors, making missing parents on the way, and
// returns the SHA-256 of the bytes when asked to. Both modes other than "120000" end in a regular
// file.
std::optional<QString> placeFile(Placement placement)
{
    std::optional<QString> digest;
    if (placement.hashed)
        digest = backups::sha256Hex(placement.bytes);
    const FileDescriptor top = openFolderNoFollow(placement.top);
    // "a/b/c.txt" splits into parent "a/b" and name "c.txt". For "c.txt" lastIndexOf gives -1, so
    // the parent is empty (the top folder itself) and mid(0) takes the whole text.
    const qsizetype slash = placement.path.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QString() : placement.path.left(slash);
    const QString name = placement.path.mid(slash + 1);
    const QString full = placement.top + u'/' + placement.path;
    const FileDescriptor folder = openFolderBelow(top.get(), parent, true, placement.top);
    // For a link the stored content is its target, so the bytes are decoded as text and become the
    // link instead of being written to a file.
    if (placement.mode == u"120000") {
        createLinkAt(folder.get(), name, decodeUtf8Strict(placement.bytes), full);
        return digest;
    }
    // Created without execute bits; an executable then gets exactly 0755 through its descriptor,
    // because fchmod, unlike creation, is not reduced by the umask.
    const FileDescriptor file = createFileAt(folder.get(), name, placement.bytes, 0666, full);
    if (placement.mode == u"100755" && ::fchmod(file.get(), 0755) != 0)
        throw GitFailure(u"Could not restore executable permissions."_s);
    return digest;
}

struct FolderMaking {
    QString top;
    QString path;
};

// Makes path and its missing parents. The descriptor that openFolderBelow returns is dropped at
// once, since creating the folders is the whole purpose.
bool makeFolders(FolderMaking making)
{
    const FileDescriptor top = openFolderNoFollow(making.top);
    openFolderBelow(top.get(), making.path, true, making.top);
    return true;
}

struct ExcludeWriting {
    QString top;
    QByteArray text;
};

// Relies on "git init" having run with an empty template, which puts no "exclude" file in place;
// the "info" folder is made here when it is missing.
bool writeExclude(ExcludeWriting writing)
{
    const FileDescriptor top = openFolderNoFollow(writing.top);
    const FileDescriptor info = openFolderBelow(top.get(), u".git/info"_s, true, writing.top);
    createFileAt(info.get(), u"exclude"_s, writing.text, 0666, writing.top + u"/.git/info/exclude"_s);
    return true;
}

// "path", "mode", "oid" and "stage" of each entry object, as they stand.
Json ids(const Json &list)
{
    Json out = Json::array();
    for (const Json &entry : list) {
        // Five values at fixed positions, "pathBytes" included, with null for an absent member, so
        // that absent and null compare equal. The digest is left out: the object id already
        // identifies the content, and a capture need not store it the same way.
        Json item = Json::array();
        for (const char *key : {"path", "mode", "oid", "stage", "pathBytes"}) {
            const Json *value = jsonMember(entry, key);
            item.push_back(value ? *value : Json(nullptr));
        }
        out.push_back(std::move(item));
    }
    return out;
}

// An absent member, or one that is not an array, reads as empty, so a section missing on one side
// equals an empty one on the other.
Json arrayAt(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_array() ? *value : Json::array();
}

Json gitlinksAt(const Json &object, const char *section)
{
    const Json *links = jsonMember(object, "gitlinks");
    return links && links->is_object() ? arrayAt(*links, section) : Json::array();
}

// Path, mode and digest of each file, sorted by path.
Json contents(QList<BackupEntry> entries, const QHash<QString, QString> &placed)
{
    // Sorting makes the comparison independent of the order in which the entries were gathered,
    // which matters because _checkRecovery joins two sections on both sides.
    std::sort(entries.begin(), entries.end(),
              [](const BackupEntry &a, const BackupEntry &b) { return a.path < b.path; });
    Json out = Json::array();
    for (const BackupEntry &entry : std::as_const(entries)) {
        // The entry's own digest comes first, then the hash noted in placed when the file was
        // written, else null. The captured side is given an empty map, so there just the digests
        // of the capture itself count.
        const std::optional<QString> digest = entry.digest ? entry.digest : placed.contains(entry.path)
                                                                ? std::optional<QString>(placed.value(entry.path))
                                                                : std::nullopt;
        Json item = Json::array();
        // An escaped path cannot be encoded as manifest text, so its printable form stands in for
        // it, and the base64 of its bytes beside it keeps the comparison exact. Other paths have
        // null in that position.
        const bool escaped = hasEscapedBytes(entry.path);
        item.push_back(toStd(escaped ? printablePath(entry.path) : entry.path));
        item.push_back(escaped ? Json(toStd(backups::pathBytesText(entry.path))) : Json(nullptr));
        item.push_back(toStd(entry.mode));
        item.push_back(digest ? Json(toStd(*digest)) : Json(nullptr));
        out.push_back(std::move(item));
    }
    return out;
}

// Every element passes through BackupEntry::fromJson, so a malformed one throws here instead of
// being compared.
QList<BackupEntry> entriesOf(const Json &list)
{
    QList<BackupEntry> out;
    for (const Json &entry : list)
        out.append(BackupEntry::fromJson(entry));
    return out;
}

// One record of "git update-index -z --index-info": mode, id and stage separated by spaces, a tab,
// the path and a NUL, as in "100644 <id> 0<tab>src/a.c<NUL>". The closing NUL lets a path hold
// line ends; the path goes in as its raw bytes.
QByteArray indexItem(const QString &mode, const QString &oid, qint64 stage, const QString &path)
{
    QByteArray item = mode.toLatin1() + ' ' + oid.toLatin1() + ' ' + QByteArray::number(stage) + '\t';
    item += encodePath(path);
    item += '\0';
    return item;
}

// The state of one restore while the copy is built.
struct Build {
    // Lives in the frame of _restoreCopy. The helpers and object callbacks get pointers to stream
    // and placed, so those calls must be awaited before it goes out of scope.
    QString top;
    // fast-import commands not yet handed to Git; _writePack empties it.
    QByteArray stream;
    QHash<QString, QString> placed;  // path -> SHA-256 of what was written for an entry without digest
};

}  // namespace

QString RepositoryBackups::excludePattern(const QString &path)
{
    QString out;
    out.reserve(path.size() + 8);
    for (const QChar c : path) {
        // An exclude line cannot hold a line end: a wildcard stands for it.
        if (isLineEnd(c)) {
            out += u'?';
            continue;
        }
        // Spaces are escaped because Git drops unescaped ones at the end of a line. "!" and "#"
        // matter just at the start of a line, but a backslash before them elsewhere does no harm.
        if (c == u'\\' || c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u' ' || c == u'!' || c == u'#')
            out += u'\\';
        out += c;
    }
    return out;
}

// One line per ignored file, anchored to the top folder by its leading "/", then the exceptions.
// The exceptions must come last, since the last matching line decides: an ignored file
// "a<newline>b" gives "/a?b", which also matches a working file "axb", so "!/axb" follows.
QByteArray RepositoryBackups::excludeText(const QList<BackupEntry> &ignored, const QList<BackupEntry> &working)
{
    QByteArray text;
    QList<QByteArray> wildcards;
    for (const BackupEntry &entry : ignored) {
        const QByteArray pattern = encodePath(excludePattern(entry.path));
        text += '/' + pattern + '\n';
        if (std::any_of(entry.path.cbegin(), entry.path.cend(), isLineEnd))
            wildcards.append(pattern);
    }
    // A wildcard line may match a working file too: that one is taken back in.
    for (const BackupEntry &entry : working) {
        const QByteArray path = encodePath(entry.path);
        // Pattern and path are both compared without the leading "/". FNM_PATHNAME keeps "?" from
        // matching a "/", as in Git's own rules; fnmatch returns 0 for a match.
        const bool matched = std::any_of(wildcards.cbegin(), wildcards.cend(), [&path](const QByteArray &pattern) {
            return ::fnmatch(pattern.constData(), path.constData(), FNM_PATHNAME) == 0;
        });
        if (matched)
            text += "!/" + encodePath(excludePattern(entry.path)) + '\n';
    }
    return text;
}

// Refuses a backup in which a file or link would have to serve as a parent folder. For "a/b/c" the
// loop tests "a" and then "a/b" against the entries; the full path itself is not tested, so an
// entry does not clash with itself.
void RepositoryBackups::requirePlaceable(const LoadedBackup &loaded)
{
    QSet<QString> entries;
    QStringList placed;
    for (const QList<BackupEntry> *section : {&loaded.working, &loaded.ignored})
        for (const BackupEntry &entry : *section) {
            entries.insert(entry.path);
            placed.append(entry.path);
        }
    // Submodule paths are tested as things to be placed but do not count as entries, because they
    // become folders and a file may lie below one.
    for (const Json &record : loaded.backup.gitlinks(u"working"_s))
        placed.append(backups::pathMember(record, "path").value_or(QString()));
    for (const QString &path : std::as_const(placed))
        for (qsizetype slash = path.indexOf(u'/'); slash > 0; slash = path.indexOf(u'/', slash + 1))
            if (entries.contains(path.left(slash)))
                throw FormatError(u"A backup entry lies below a link or file of the same backup: "_s + path);
}

QCoro::Task<GitRepository> RepositoryBackups::restoreCopy(GitRepository repository, RepositoryBackup backup,
                                                          QString destination, bool admitRemoved)
{
    // This object can be destroyed while the steps wait for their turn, so they hold a guarded
    // pointer and fail with the closed error in that case. The arguments are captured by value
    // because they must outlast that wait.
    QPointer<RepositoryBackups> self(this);
    auto steps = [self, repository, backup, destination, admitRemoved]() -> QCoro::Task<GitRepository> {
        if (!self)
            return failedWith<GitRepository>(RepositoryBackups::closedError());
        return self->_restoreCopy(repository, backup, destination, admitRemoved);
    };
    QCoro::Task<GitRepository> action = _service->exclusive(repository, std::move(steps), true);
    co_return co_await action;
}

// Hands the collected blobs to one fast-import run in top; an empty stream starts no process. The
// buffer behind the pointer belongs to the caller.
QCoro::Task<> RepositoryBackups::_writePack(QString top, QByteArray *stream)
{
    if (stream->isEmpty())
        co_return;
    // The bytes are taken out and the buffer emptied before the first suspension, so whatever is
    // added afterwards starts a new stream and nothing is sent twice.
    const QByteArray bytes = std::move(*stream);
    stream->clear();
    const QStringList arguments{u"fast-import"_s, u"--quiet"_s};
    co_await _git.run(std::move(top), arguments, gitOptions().withInput(bytes));
}

// Appends one blob command with its exact byte count, so the content may hold any bytes: "hello"
// becomes "blob", "data 5", "hello" on three lines. The view is copied into the stream before
// anything is awaited.
QCoro::Task<> RepositoryBackups::_addObject(QString top, QByteArray *stream, QByteArrayView bytes)
{
    *stream += "blob\ndata ";
    *stream += QByteArray::number(bytes.size());
    *stream += '\n';
    stream->append(bytes.data(), bytes.size());
    *stream += '\n';
    // Tested after appending, so the buffer can pass the limit by nearly the size of the last
    // blob; blobs are not split between two runs.
    if (stream->size() >= streamBytes)
        co_await _writePack(std::move(top), stream);
}

// Replaces the whole index of the copy by the given entries and gitlinks. _restoreCopy calls it
// for the base section to write the commit's tree, and again for the index section.
QCoro::Task<> RepositoryBackups::_index(QString top, QList<BackupEntry> entries, QList<Json> records)
{
    QPointer<RepositoryBackups> self(this);
    // Without emptying first, paths that are in HEAD but were removed from the index would survive
    // from the earlier call.
    const QStringList empty{u"read-tree"_s, u"--empty"_s};
    co_await _git.run(top, empty);
    requireOwner(self);
    QByteArray input;
    for (const BackupEntry &entry : std::as_const(entries))
        input += indexItem(entry.mode, entry.oid ? entry.oid->toString() : QString(), entry.stage, entry.path);
    // Mode 160000 marks a submodule. Its id names a commit of another repository, which Git does
    // not require to be present in this one.
    for (const Json &record : std::as_const(records))
        input += indexItem(u"160000"_s, jsonString(record, "oid").value_or(QString()),
                           jsonInt(record, "stage").value_or(0), backups::pathMember(record, "path").value_or(QString()));
    const QStringList arguments{u"update-index"_s, u"-z"_s, u"--index-info"_s};
    co_await self->git().run(top, arguments, gitOptions().withInput(input));
}

QCoro::Task<> RepositoryBackups::_place(QString top, BackupEntry entry, QByteArray bytes,
                                        QHash<QString, QString> *placed)
{
    // Hashing is asked for just when the entry has no digest of its own: _checkRecovery then has
    // something to compare the captured file with.
    Placement placement{top, entry.path, entry.mode, std::move(bytes), !entry.digest};
    QCoro::Task<std::optional<QString>> placing = inBackground(&placeFile, std::move(placement));
    const std::optional<QString> digest = co_await placing;
    if (digest)
        placed->insert(entry.path, *digest);
}

// Runs the checks, builds the copy in a temporary folder, verifies it and renames it to the
// destination. After an await, requireOwner must run before this object is used again, since it
// may have been destroyed meanwhile. The order matters: objects come before the index and commit,
// folders and files before the exclude list, and verification before the rename.
QCoro::Task<GitRepository> RepositoryBackups::_restoreCopy(GitRepository repository, RepositoryBackup backup,
                                                           QString destination, bool admitRemoved)
{
    QPointer<RepositoryBackups> self(this);
    // Checks before anything is written.
    const LoadedBackup loaded = co_await _loadEntries(backup.folder());
    requireOwner(self);
    const RepositoryBackup &copy = loaded.backup;
    const Json &manifest = copy.manifest();
    const QString backedUp = backups::pathMember(manifest, "repositoryPath").value_or(QString());
    // The recorded worktree must be the current one, or, with admitRemoved, no longer be a folder.
    // The common Git directory must match in both cases, because missing blobs are later read from
    // this repository.
    const bool here = backedUp == repository.path || (admitRemoved && !isFolderFollowingLinks(backedUp));
    if (backups::pathMember(manifest, "commonDir") != repository.commonDir || !here)
        throw GitFailure(u"This backup belongs to another worktree."_s);
    requirePlaceable(loaded);
    co_await self->verify(copy);
    requireOwner(self);
    QString target = destination;
    // "/home/copy//" becomes "/home/copy". A lone "/" is kept, which leaves an empty name that is
    // refused below.
    while (target.size() > 1 && target.endsWith(u'/'))
        target.chop(1);
    const QString name = target.mid(target.lastIndexOf(u'/') + 1);
    if (!target.startsWith(u'/') || name.isEmpty() || name == u"." || name == u".."
        || kindOf(target) != EntryKind::absent)
        throw GitFailure(badDestination);
    backups::ResolvedPlace place{parentFolderOf(target), repository.path};
    QCoro::Task<backups::ResolvedPlace> resolving = inBackground(&backups::resolvePlace, std::move(place));
    const backups::ResolvedPlace resolved = co_await resolving;
    requireOwner(self);
    const QString parent = resolved.path;
    if (resolved.inside)
        throw GitFailure(u"Create the recovery copy outside the original repository."_s);
    QCoro::Task<bool> clearing = inBackground(&removeRecoveryLeftovers, parent);
    co_await clearing;
    requireOwner(self);
    // Made in the destination's own parent, so that the final step is a rename within one folder
    // and not a copy.
    const QString top = makeTemporaryFolder(parent, recoveryPrefix);
    // For the parent "/" the prefix is left empty, giving "/name" instead of "//name".
    const QString final = (parent == u"/" ? QString() : parent) + u'/' + name;
    // Held until the restore ends, so that no other restore takes this folder for a leftover.
    const std::unique_ptr<WriterLockFile> inUse = WriterLockFile::openFolder(top);
    if (inUse)
        inUse->tryLock();

    // Any failure from here on, including the loss of this object, is kept and reported after the
    // block together with the path of the temporary copy.
    std::exception_ptr failure;
    try {
        Build build;
        build.top = top;
        // Object ids depend on the format, so the copy must use the backup's; a manifest without
        // the member reads as SHA-1.
        const QString objectFormat = jsonString(manifest, "objectFormat").value_or(u"sha1"_s);
        const QStringList init{u"init"_s, u"--template="_s, u"--object-format="_s + objectFormat, u"-b"_s,
                               recoveryBranch};
        co_await self->git().run(top, init);
        requireOwner(self);

        // The blobs of HEAD's tree and of the index, once each: stored copies first, then what
        // only the backed-up repository keeps.
        const std::array<const QList<BackupEntry> *, 3> withContent{&loaded.base, &loaded.index, &loaded.working};
        const std::array<const QList<BackupEntry> *, 2> inIndex{&loaded.base, &loaded.index};
        const std::array<const QList<BackupEntry> *, 2> files{&loaded.working, &loaded.ignored};
        // Object id to content digest. The working section counts too, so a blob of HEAD or the
        // index is found in the store even when just a working file records its digest.
        QHash<QString, QString> digestOf;
        for (const QList<BackupEntry> *section : withContent)
            for (const BackupEntry &entry : *section)
                if (entry.oid && entry.digest)
                    digestOf.insert(entry.oid->toString(), *entry.digest);
        QStringList toImport;
        QSet<ObjectId> seen;
        for (const QList<BackupEntry> *section : inIndex)
            for (const BackupEntry &entry : *section)
                if (entry.oid && !seen.contains(*entry.oid)) {
                    seen.insert(*entry.oid);
                    toImport.append(entry.oid->toString());
                }
        QStringList fromRepository;
        for (const QString &id : std::as_const(toImport)) {
            // A blob without stored content has to come from the original repository; such ids are
            // gathered and read together after this loop.
            if (!digestOf.contains(id)) {
                fromRepository.append(id);
                continue;
            }
            const QByteArray bytes = co_await self->_blob(copy, digestOf.value(id));
            requireOwner(self);
            co_await self->_addObject(top, &build.stream, bytes);
            requireOwner(self);
        }
        if (!fromRepository.isEmpty()) {
            const QHash<QString, qint64> sizes = co_await self->git().objectSizes(repository.path, fromRepository);
            requireOwner(self);
            QPointer<RepositoryBackups> store = self;
            QByteArray *stream = &build.stream;
            // The callback writes into build.stream, which outlasts it because readObjects is
            // awaited inside this block.
            ObjectCallback add = [store, top, stream](QString, QByteArrayView bytes) -> QCoro::Task<> {
                if (!store)
                    return failedWith<void>(RepositoryBackups::closedError());
                return store->_addObject(top, stream, bytes);
            };
            co_await self->git().readObjects(repository.path, sizes, fromRepository, add);
            requireOwner(self);
        }
        // Sends what stayed below the streamBytes limit; without it the last blobs would not reach
        // the copy.
        co_await self->_writePack(top, &build.stream);
        requireOwner(self);
        bool mismatch = false;
        try {
            // Git names imported blobs by their content, so stored bytes that differ from what the
            // manifest claims get another id, and the expected id is then missing from the copy.
            // Asking for all expected ids brings that to light.
            co_await self->git().objectSizes(top, toImport);
        } catch (const FormatError &) {
            mismatch = true;
        }
        if (mismatch)
            throw FormatError(u"Backup Git object mismatch"_s);
        requireOwner(self);

        // The recovery commit and the index.
        const std::optional<QString> head = copy.head();
        // Without a head no commit is made and the recovery branch stays unborn; the index and
        // files are still restored.
        if (head) {
            co_await self->_index(top, loaded.base, copy.gitlinks(u"base"_s));
            requireOwner(self);
            const QStringList writeTree{u"write-tree"_s};
            const QString tree = co_await self->git().text(top, writeTree);
            requireOwner(self);
            const QMap<QString, QString> identity = self->recoveryIdentity();
            // No "-p" is given, so the commit has no parent: the copy holds the content of HEAD
            // but not its history.
            const QStringList commitTree{u"-c"_s, u"commit.gpgsign=false"_s, u"commit-tree"_s, tree, u"-m"_s,
                                         u"Recovery base for "_s + *head};
            const QByteArray output = co_await self->git().run(top, commitTree, gitOptions().withEnvironment(identity));
            requireOwner(self);
            const QString commit = decodeUtf8Strict(output).trimmed();
            const QStringList updateRef{u"update-ref"_s, u"refs/heads/"_s + recoveryBranch, commit};
            co_await self->git().run(top, updateRef);
            requireOwner(self);
        }
        // Must follow write-tree, which reads the same index while it holds the base section.
        co_await self->_index(top, loaded.index, copy.gitlinks(u"index"_s));
        requireOwner(self);

        // Submodule folders, then the working and ignored files.
        const QList<Json> submodules = copy.gitlinks(u"working"_s);
        for (const Json &record : submodules) {
            QCoro::Task<bool> making =
                inBackground(&makeFolders, FolderMaking{top, backups::pathMember(record, "path").value_or(QString())});
            co_await making;
            requireOwner(self);
        }
        // Files without stored content are grouped by object id. If "a" and "b" share one id,
        // setAside holds it once and waiting holds both entries, so the object is read once and
        // written twice.
        QStringList setAside;
        QHash<QString, QList<BackupEntry>> waiting;
        for (const QList<BackupEntry> *section : files)
            for (const BackupEntry &entry : *section) {
                if (!entry.digest) {
                    const QString id = entry.oid->toString();
                    if (!waiting.contains(id))
                        setAside.append(id);
                    waiting[id].append(entry);
                    continue;
                }
                QByteArray bytes = co_await self->_blob(copy, *entry.digest);
                requireOwner(self);
                co_await self->_place(top, entry, std::move(bytes), &build.placed);
                requireOwner(self);
            }
        if (!setAside.isEmpty()) {
            // Read from the copy, not from the original repository: the blobs were imported above.
            const QHash<QString, qint64> sizes = co_await self->git().objectSizes(top, setAside);
            requireOwner(self);
            QPointer<RepositoryBackups> store = self;
            QHash<QString, QList<BackupEntry>> *entriesOfId = &waiting;
            QHash<QString, QString> *placed = &build.placed;
            ObjectCallback write = [store, top, entriesOfId, placed](QString id, QByteArrayView bytes) {
                if (!store)
                    return failedWith<void>(RepositoryBackups::closedError());
                // The bytes are copied out of the view because _placeAll suspends between files
                // and needs them until the last one.
                return store->_placeAll(top, entriesOfId->value(id), QByteArray(bytes.data(), bytes.size()), placed);
            };
            co_await self->git().readObjects(top, sizes, setAside, write);
            requireOwner(self);
        }

        // Ignored files stay ignored in the copy.
        const QByteArray exclude = excludeText(loaded.ignored, loaded.working);
        if (!exclude.isEmpty()) {
            QCoro::Task<bool> writing = inBackground(&writeExclude, ExcludeWriting{top, exclude});
            co_await writing;
            requireOwner(self);
        }

        co_await self->_checkRecovery(top, loaded, build.placed);
        requireOwner(self);

        // Done just before the rename, so the copy has its final permissions when it appears under
        // its name.
        if (::chmod(encodePath(top).constData(), folderModeLike(repository.path)) != 0)
            throw FileSystemError::fromErrno(u"Cannot set the permissions of the recovery copy"_s, top, errno);
        if (kindOf(final) != EntryKind::absent)
            throw GitFailure(u"The destination was created while restoring; choose another folder."_s);
        // The destination may appear between the test above and the rename, which does not replace
        // anything. Testing again tells that case from other file system errors, which pass on
        // unchanged.
        try {
            renameWithoutReplacing(top, final);
        } catch (const FileSystemError &) {
            if (kindOf(final) != EntryKind::absent)
                throw GitFailure(u"The destination was created while restoring; choose another folder."_s);
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The temporary copy is not removed here, so that its files can still be reached. Its lock
    // ends with this method, so a later restore into the same parent clears it away.
    if (failure)
        throw GitFailure(u"Recovery did not complete. Temporary copy: "_s + top + u". "_s + describeError(failure));
    requireOwner(self);
    GitService *service = _service;
    co_return co_await service->open(final);
}

// Writes the same content for several entries, one after the other; the first failure ends the
// sequence and passes to the caller.
QCoro::Task<> RepositoryBackups::_placeAll(QString top, QList<BackupEntry> entries, QByteArray bytes,
                                           QHash<QString, QString> *placed)
{
    QPointer<RepositoryBackups> self(this);
    for (const BackupEntry &entry : std::as_const(entries)) {
        co_await _place(top, entry, bytes, placed);
        requireOwner(self);
    }
}

// Captures the finished copy and compares it with the manifest in three steps: ids of base and
// index, contents of files, then submodule records. The sides are compared as encoded text, so a
// difference in any compared value fails the restore.
QCoro::Task<> RepositoryBackups::_checkRecovery(QString top, LoadedBackup loaded, QHash<QString, QString> placed)
{
    QPointer<RepositoryBackups> self(this);
    GitService *service = _service;
    const GitRepository copy = co_await service->open(top);
    requireOwner(self);
    const Json &manifest = loaded.backup.manifest();
    // Ignored files are captured just when the backup recorded them, so that both sides cover the
    // same files.
    const bool withIgnored = manifest.contains("ignored");
    const std::optional<QString> noFolder;
    const Json capture = co_await self->_capture(copy, noFolder, true, withIgnored);
    requireOwner(self);
    for (const char *section : {"base", "index"})
        if (backups::encodeManifest(ids(arrayAt(capture, section))) != backups::encodeManifest(ids(arrayAt(manifest, section))))
            throw GitFailure(u"Recovery verification failed for "_s + QString::fromLatin1(section) + u"."_s);
    // The two sections are joined on both sides, so a file that counts as ignored on one side and
    // as working on the other still compares equal.
    QList<BackupEntry> captured = entriesOf(arrayAt(capture, "working"));
    captured += entriesOf(arrayAt(capture, "ignored"));
    QList<BackupEntry> expected = loaded.working;
    expected += loaded.ignored;
    if (backups::encodeManifest(contents(captured, {})) != backups::encodeManifest(contents(expected, placed)))
        throw GitFailure(u"Recovery verification failed for working files."_s);
    // Here the records are compared whole and in their order, unlike the entries above, which are
    // reduced to the members that ids picks.
    for (const char *section : {"base", "index"})
        if (backups::encodeManifest(gitlinksAt(capture, section)) != backups::encodeManifest(gitlinksAt(manifest, section)))
            throw GitFailure(u"Recovery verification failed for submodules."_s);
}

}  // namespace quorl
