// Retention by count and age, unpinning, collection of content that no backup names, and removal
// of old roots that have become empty. Every step errs on the side of keeping data.

#include "core/backups/backup_reader.h"
#include "core/backups/backup_support.h"
#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/git/saved_pull.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace quorl {

using backups::removeFolderTree;

namespace {

// Deletes backups past the count or age limit, then what they leave behind: pins, content files
// and old roots with no further use. createLocked calls _retainLocked once a new backup is in
// place, and the order there matters. The expired backups are chosen first and their folders
// removed, each followed by its pin; only then can collect see which content has lost its last
// name, and only after that can _tidy find an objects folder empty. Folder trees and content files
// are deleted on the background pool.
constexpr qint64 microsPerDay = 86'400'000'000;

// Deletes the unnamed content files of one root; nothing at all while a pending or unreadable
// entry lies there.
bool collect(QString root)
{
    if (!existsFollowingLinks(root) || !isRealFolder(root))
        return false;
    const QString objects = root + u"/objects"_s;
    if (!isRealFolder(objects))
        return false;
    // Names are gathered from the whole root before the first deletion, so a return from this loop
    // leaves all content in place.
    QSet<QString> named;
    for (const QString &name : listFolderNoFollow(root)) {
        if (name == u"objects")
            continue;
        // createLocked stores content before it writes the manifest naming it, so a pending
        // backup's content would look unused here.
        if (name.startsWith(QLatin1StringView(backups::pendingPrefix)))
            return false;
        std::optional<LoadedBackup> loaded;
        try {
            loaded.emplace(backups::loadBackupFolder(root + u'/' + name));
        } catch (...) {
            // What this entry names is unknown, so no content file can be shown to be unused.
            return false;
        }
        if (loaded->backup.schema() == 1)
            continue;
        for (const QString &section : backups::entrySections())
            for (const BackupEntry &entry : loaded->section(section))
                if (entry.digest)
                    named.insert(*entry.digest);
    }
    bool removed = false;
    for (const QString &name : listFolderNoFollow(objects)) {
        if (!backups::isDigest(name) || named.contains(name))
            continue;
        const QString file = objects + u'/' + name;
        // Links and folders named like a digest stay. The removal stands left of || so that it
        // still runs once removed is true.
        if (kindOf(file) == EntryKind::file)
            removed = removeFileIfExists(file) || removed;
    }
    return removed;
}

}  // namespace

QList<RepositoryBackup> RepositoryBackups::expired(const QList<RepositoryBackup> &backups,
                                                   const std::optional<QString> &protectedId,
                                                   std::optional<Micros> now) const
{
    QList<RepositoryBackup> out;
    if (backupKeepCount <= 0 && backupKeepDays <= 0)
        return out;
    // For 30 days this subtracts 2,592,000,000,000 microseconds. With no day limit the value goes
    // unused, as byAge is then false.
    const Micros cutOff = now.value_or(nowMicros()) - std::chrono::microseconds(backupKeepDays * microsPerDay);
    // Starting at 1 keeps the first backup of the list whatever its age.
    for (qsizetype i = 1; i < backups.size(); ++i) {
        const RepositoryBackup &backup = backups[i];
        if (protectedId && backup.id() == *protectedId)
            continue;
        // With a count of 3 and five backups, positions 3 and 4 expire. A protected backup still
        // takes up its position.
        const bool byCount = backupKeepCount > 0 && i >= backupKeepCount;
        const std::optional<Micros> created = backup.created();
        // A backup without a readable creation time can expire by count alone, and one made
        // exactly at cutOff is kept.
        const bool byAge = backupKeepDays > 0 && created && *created < cutOff;
        if (byCount || byAge)
            out.append(backup);
    }
    return out;
}

QCoro::Task<> RepositoryBackups::_retainLocked(GitRepository repository)
{
    // With both limits off, unnamed content and empty old roots are left alone too.
    if (backupKeepCount <= 0 && backupKeepDays <= 0)
        co_return;
    static const char *const unfinished[] = {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD",
                                             "rebase-apply", "rebase-merge", "sequencer"};
    for (const char *name : unfinished)
        if (existsFollowingLinks(repository.gitDir + u'/' + QString::fromLatin1(name)))
            co_return;
    QPointer<RepositoryBackups> self(this);
    const BackupListing listing = co_await list(repository);
    requireOwner(self);
    if (!listing.problems.isEmpty())
        co_return;
    const std::optional<SavedPullRecord> pull = SavedPullJournal::read(repository);
    requireOwner(self);
    // The backup that a saved pull refers to is exempt from both limits.
    const std::optional<QString> protectedId = pull ? pull->backupId() : std::nullopt;
    const QList<RepositoryBackup> doomed = expired(listing.backups, protectedId);
    for (const RepositoryBackup &backup : doomed) {
        co_await _removeBackup(repository, backup);
        requireOwner(self);
    }
    for (const QString &folder : roots(repository)) {
        co_await self->_collectObjects(folder);
        requireOwner(self);
    }
    co_await self->_tidy(repository);
}

QCoro::Task<> RepositoryBackups::_unpin(GitRepository repository, QString id)
{
    // The ref may be absent, since createLocked pins only a backup that has a head.
    const QStringList arguments{u"update-ref"_s, u"-d"_s, QString::fromLatin1(backups::pinPrefix) + id};
    co_await _git.run(repository.path, arguments, gitOptions().withOptional(true));
}

QCoro::Task<> RepositoryBackups::_removeBackup(GitRepository repository, RepositoryBackup backup)
{
    QPointer<RepositoryBackups> self(this);
    // The folder goes before the pin: if its removal throws, the pin stays, and _unpinIfUnused
    // would find a folder still in place and keep the pin.
    QCoro::Task<bool> removing = inBackground(&removeFolderTree, backup.folder());
    co_await removing;
    requireOwner(self);
    co_await self->_unpinIfUnused(repository, backup.id());
}

// One pin serves an id in all roots, so an entry of any kind under that id, finished or pending,
// keeps it.
QCoro::Task<> RepositoryBackups::_unpinIfUnused(GitRepository repository, QString id)
{
    const QString pending = QString::fromLatin1(backups::pendingPrefix) + id;
    for (const QString &folder : roots(repository))
        if (kindOf(folder + u'/' + id) != EntryKind::absent || kindOf(folder + u'/' + pending) != EntryKind::absent)
            co_return;
    co_await _unpin(std::move(repository), std::move(id));
}

QCoro::Task<> RepositoryBackups::_collectObjects(QString root)
{
    QCoro::Task<bool> collecting = inBackground(&collect, std::move(root));
    co_await collecting;
}

QCoro::Task<> RepositoryBackups::_tidy(GitRepository repository)
{
    const QString current = root(repository);
    for (const QString &folder : roots(repository)) {
        // The current root stays even when empty, as createLocked puts new backups there.
        if (folder == current || !isRealFolder(folder))
            continue;
        const QStringList names = listFolderNoFollow(folder);
        if (std::any_of(names.cbegin(), names.cend(), [](const QString &name) { return name != u"objects"; }))
            continue;
        try {
            // Here names holds objects or nothing. If objects still has content, its removal
            // throws and the root is kept as well.
            if (!names.isEmpty())
                removeEmptyFolder(folder + u"/objects"_s);
            removeEmptyFolder(folder);
        } catch (const FileSystemError &) {
            // Left in place: something is still in it, or it may not be removed.
        }
    }
    co_return;
}

}  // namespace quorl
