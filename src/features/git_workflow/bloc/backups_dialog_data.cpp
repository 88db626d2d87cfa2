/*
 * Supplies the backups dialog with its immutable data steps, its wording and its cleanup lists.
 * The with functions return changed copies, so a state already handed out stays as it was. The
 * texts in backup_texts sort a backup by its parent folder and read manifests in a way that turns
 * a failure into an empty answer. BackupCleanupLists::of splits an overview into overlapping
 * groups for cleanup, and ticked() later picks from its selectable list by folder.
 */
#include "features/git_workflow/bloc/backups_dialog_data.h"

#include "core/backups/repository_backups.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"

#include <QDateTime>

#include <chrono>

using namespace Qt::StringLiterals;

namespace quorl {

// The copy shares the overview through its pointer. Like the other with functions it changes one
// field only, so busy, error and notice stay until they are set themselves.
BackupsDialogData BackupsDialogData::withOverview(std::shared_ptr<const BackupOverview> value) const
{
    BackupsDialogData next = *this;
    next.overview = std::move(value);
    return next;
}

BackupsDialogData BackupsDialogData::withBusy(bool value) const
{
    BackupsDialogData next = *this;
    next.busy = value;
    return next;
}

BackupsDialogData BackupsDialogData::withError(std::optional<QString> value) const
{
    BackupsDialogData next = *this;
    next.error = std::move(value);
    return next;
}

BackupsDialogData BackupsDialogData::withRestoredPath(std::optional<QString> value) const
{
    BackupsDialogData next = *this;
    next.restoredPath = std::move(value);
    return next;
}

BackupsDialogData BackupsDialogData::withNotice(std::optional<QString> value) const
{
    BackupsDialogData next = *this;
    next.notice = std::move(value);
    return next;
}

// The set holds backup folders, not ids, since ticked() compares it with folder().
BackupCleanupData BackupCleanupData::withSelected(QSet<QString> value) const
{
    BackupCleanupData next = *this;
    next.selected = std::move(value);
    return next;
}

BackupCleanupData BackupCleanupData::withRemovePins(bool value) const
{
    BackupCleanupData next = *this;
    next.removePins = value;
    return next;
}

namespace backup_texts {

QString copies(qsizetype n) { return n == 1 ? u"1 copy"_s : QString::number(n) + u" copies"_s; }

QString references(qsizetype n) { return n == 1 ? u"1 Git reference"_s : QString::number(n) + u" Git references"_s; }

QString created(Micros time)
{
    // Formats down to the milliseconds and then cuts at the dot, so "2024-03-05 14:07:09.123" is
    // shown as "2024-03-05 14:07:09".
    const QString text = toDateTime(time).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    return text.left(text.indexOf(u'.'));
}

QString importedCreated(const QString &text)
{
    // Works on the text alone, without converting to local time: "2024-03-05T14:07:09.123Z"
    // becomes "2024-03-05 14:07:09". Without a dot, left(-1) returns the whole text, so a trailing
    // "Z" then stays.
    QString shown = text.left(text.indexOf(u'.'));
    const qsizetype t = shown.indexOf(u'T');
    if (t >= 0)
        shown[t] = u' ';
    return shown;
}

QString place(const BackupOverview *overview)
{
    if (!overview)
        return u"the backup folder"_s;
    if (overview->mainWorktree) {
        QString main = *overview->mainWorktree;
        main.replace(u'\\', u'/');
        // The slash keeps a sibling from matching: with the main worktree at "C:\work\app", a root
        // of "C:/work/app/data" is shown as "app/data", while "C:/work/app2/data" is shown in
        // full.
        const QString prefix = main + u'/';
        if (overview->root.startsWith(prefix))
            return lastSegmentOf(main) + overview->root.mid(main.size());
    }
    return overview->root;
}

namespace {

enum class BackupPlace { current, legacy, worktree, gitFolder, storage };

// The first match wins, so a root that coincides with one of the older places still counts as
// current. Paths are compared as exact strings, and what matches nowhere counts as storage.
BackupPlace backupPlaceOf(const BackupOverview &overview, const GitRepository &repository, const QString &folder)
{
    const QString home = parentFolderOf(folder);
    if (home == overview.root)
        return BackupPlace::current;
    if (home == overview.legacyRoot)
        return BackupPlace::legacy;
    if (home == RepositoryBackups::worktreeRoot(repository))
        return BackupPlace::worktree;
    if (home == RepositoryBackups::defaultRoot(repository))
        return BackupPlace::gitFolder;
    return BackupPlace::storage;
}

}  // namespace

std::optional<QString> olderPlace(const BackupOverview &overview, const GitRepository &repository,
                                  const QString &folder)
{
    switch (backupPlaceOf(overview, repository, folder)) {
    case BackupPlace::current:
        // No text for a copy in the current place, as only the other places need naming.
        return std::nullopt;
    case BackupPlace::legacy:
        return u"In .git/quorl-backups"_s;
    case BackupPlace::worktree:
        return u"In .quorl/backups"_s;
    case BackupPlace::gitFolder:
        return u"In the Git folder"_s;
    case BackupPlace::storage:
        break;
    }
    return u"In an earlier storage folder"_s;
}

// Names the one place all the folders share, or speaks of several. Once set, mixed stays set:
// legacy, worktree, worktree is mixed although the last two agree. An empty list reads as an
// earlier storage folder.
QString elsewhere(const BackupOverview &overview, const GitRepository &repository)
{
    std::optional<BackupPlace> shared;
    bool mixed = false;
    for (const QString &folder : overview.elsewhere) {
        const BackupPlace at = backupPlaceOf(overview, repository, folder);
        if (shared && *shared != at)
            mixed = true;
        shared = at;
    }
    if (mixed)
        return u"in places earlier versions used"_s;
    switch (shared.value_or(BackupPlace::storage)) {
    case BackupPlace::legacy:
        return u"still inside .git/quorl-backups, where earlier versions kept them"_s;
    case BackupPlace::worktree:
        return u"still in .quorl/backups in the main worktree, where earlier versions kept them"_s;
    case BackupPlace::gitFolder:
        return u"in the repository's Git folder"_s;
    case BackupPlace::current:
    case BackupPlace::storage:
        break;
    }
    return u"in an earlier storage folder"_s;
}

// Zero or less means that limit is off: 10 and 0 give "retention: newest 10 per worktree", and 10
// and 30 add ", up to 30 days".
QString retention(qint64 keepCount, qint64 keepDays)
{
    QStringList parts;
    if (keepCount > 0)
        parts.append(u"newest "_s + QString::number(keepCount) + u" per worktree"_s);
    if (keepDays > 0)
        parts.append(u"up to "_s + QString::number(keepDays) + u" days"_s);
    if (parts.isEmpty())
        return u"kept until you delete them"_s;
    return u"retention: "_s + parts.join(u", "_s);
}

QString worktreeOf(const RepositoryBackup &copy)
{
    // A manifest that can't be read gives an empty path instead of an exception, so one damaged
    // copy doesn't stop the rest from being listed.
    try {
        return backups::pathMember(copy.manifest(), "repositoryPath").value_or(QString());
    } catch (...) {
        return QString();
    }
}

QString reasonOf(const RepositoryBackup &copy)
{
    try {
        return jsonString(copy.manifest(), "reason").value_or(QString());
    } catch (...) {
        return QString();
    }
}

bool imported(const RepositoryBackup &copy)
{
    try {
        // Asks only whether the member is there and doesn't look at its value.
        return jsonMember(copy.manifest(), "importedFrom") != nullptr;
    } catch (...) {
        return false;
    }
}

}  // namespace backup_texts

BackupCleanupLists
BackupCleanupLists::of(const BackupOverview &overview, const QString &worktree, Micros now,
                       const std::function<QList<RepositoryBackup>(const QList<RepositoryBackup> &,
                                                                   const std::optional<QString> &, Micros)> &expired)
{
    BackupCleanupLists lists;
    lists.pinned = overview.savedPullBackupId;
    // 2,592,000 seconds are 30 days of 86,400. A copy exactly that old is not yet older, and one
    // without a creation time never is.
    const Micros monthAgo = now - std::chrono::seconds(2'592'000);
    QList<RepositoryBackup> own;
    for (const RepositoryBackup &copy : overview.listing.backups) {
        const bool here = backup_texts::worktreeOf(copy) == worktree;
        // Collected before the pinned copy is skipped, so expired sees that copy too, along with
        // its id, while the lists offered for ticking leave it out.
        if (here)
            own.append(copy);
        if (lists.pinned && copy.id() == *lists.pinned)
            continue;
        lists.selectable.append(copy);
        const std::optional<Micros> created = copy.created();
        if (created && *created < monthAgo)
            lists.older.append(copy);
        // Takes the copies whose manifest names another worktree, and those that name none when
        // the given worktree isn't empty.
        if (!here)
            lists.removed.append(copy);
    }
    if (expired)
        lists.pastRetention = expired(own, lists.pinned, now);
    return lists;
}

// Walks selectable rather than the set, so the result keeps the listing's order, and a ticked
// folder that is pinned or no longer listed drops out.
QList<RepositoryBackup> BackupCleanupLists::ticked(const QSet<QString> &selected) const
{
    QList<RepositoryBackup> out;
    for (const RepositoryBackup &copy : selectable)
        if (selected.contains(copy.folder()))
            out.append(copy);
    return out;
}

// Compares member by member, so a field added to BackupOverview has to be added here or its
// changes go unnoticed. The listing comes last and is compared only when the rest agrees.
bool sameOverview(const BackupOverview &a, const BackupOverview &b)
{
    return a.root == b.root && a.legacyRoot == b.legacyRoot && a.mainWorktree == b.mainWorktree
           && a.rootExists == b.rootExists && a.totalBytes == b.totalBytes && a.elsewhere == b.elsewhere
           && a.orphanPins == b.orphanPins && a.savedPullBackupId == b.savedPullBackupId
           && a.folderBytes == b.folderBytes && a.objectBytes == b.objectBytes && a.backupObjects == b.backupObjects
           && a.listing == b.listing;
}

QStringList foldersOf(const QList<RepositoryBackup> &copies)
{
    QStringList folders;
    folders.reserve(copies.size());
    for (const RepositoryBackup &copy : copies)
        folders.append(copy.folder());
    return folders;
}

}  // namespace quorl
