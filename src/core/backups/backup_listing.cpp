/*
 * Scans a repository's backup roots and builds from the result both the plain list and the fuller
 * overview with sizes. A scan gives one record per root entry, holding the loaded backup, the
 * error that loading raised, or neither for an interrupted one. Filtering, sorting and measuring
 * then work on these records without loading the manifests again. Scanning and measuring run
 * through background tasks on copies of their input, and the overview reuses one scan for its
 * listing, its sizes and its search for orphan pins.
 */
#include "core/backups/backup_listing.h"
#include "core/backups/backup_support.h"

#include "core/backups/backup_reader.h"
#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/git/git_failure.h"
#include "core/git/saved_pull.h"
#include "core/platform/path_codec.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <utility>

using namespace Qt::StringLiterals;

namespace quorl {


namespace {

const QString interruptedProblem =
    u"An interrupted backup is incomplete and cannot be restored. It is removed by the next backup or retention run."_s;

// A root that does not exist yet adds nothing, but one that is anything else than a folder ends
// the whole scan. A single backup that fails to load does not: its record carries the exception.
QList<BackupScanRecord> scanRoots(QStringList roots)
{
    QList<BackupScanRecord> records;
    for (const QString &root : std::as_const(roots)) {
        const EntryKind kind = kindOf(root);
        if (kind == EntryKind::absent)
            continue;
        if (kind != EntryKind::folder)
            throw GitFailure(u"The backup location must be a real directory."_s);
        const QString store = root + u"/objects"_s;
        for (const QString &name : listFolderNoFollow(root)) {
            BackupScanRecord record;
            record.entry = root + u'/' + name;
            // The object store lies beside the backups in the same root and is no backup itself.
            if (record.entry == store)
                continue;
            record.home = root;
            record.kind = kindOf(record.entry);
            // A pending entry is not loaded, so its record keeps neither copy nor error.
            if (!name.startsWith(QLatin1StringView(backups::pendingPrefix))) {
                try {
                    record.copy = backups::loadBackupFolder(record.entry).backup;
                } catch (...) {
                    record.error = std::current_exception();
                }
            }
            records.append(std::move(record));
        }
    }
    return records;
}

// The overview's measurements: what lies on disk, read off the main thread.
struct Measured {
    qint64 totalBytes = 0;
    QHash<QString, qint64> folderBytes;
    // Keyed by backup folder; the values are full paths of object files, the same keys as in
    // objectBytes. A path whose file is not on disk has no size there and counts as 0.
    QHash<QString, QSet<QString>> backupObjects;
    QHash<QString, qint64> objectBytes;
};

struct MeasureInput {
    QStringList roots;
    QList<BackupScanRecord> records;
};

// Object files are counted once per root, however many backups name them, and each record's own
// tree is added on top. Interrupted and unreadable entries thus count in the total, but get no
// folderBytes of their own.
Measured measure(MeasureInput input)
{
    Measured out;
    for (const QString &root : std::as_const(input.roots)) {
        const QString objects = root + u"/objects"_s;
        if (!isRealFolder(objects))
            continue;
        for (const QString &name : listFolderNoFollow(objects)) {
            const QString file = objects + u'/' + name;
            const EntryStatus status = statNoFollow(file);
            if (status.kind != EntryKind::file)
                continue;
            out.objectBytes.insert(file, status.size);
            out.totalBytes += status.size;
        }
    }
    for (const BackupScanRecord &record : std::as_const(input.records)) {
        // An entry removed since the scan ends the overview rather than counting as empty.
        if (kindOf(record.entry) == EntryKind::absent)
            throw FileSystemError::fromErrno(u"Cannot read file status"_s, record.entry, ENOENT);
        const qint64 size = treeBytes(record.entry);
        out.totalBytes += size;
        if (!record.copy)
            continue;
        out.folderBytes.insert(record.entry, size);
        // A backup of schema 1 gets no set of objects, so removing it is reckoned to free its
        // folder alone.
        if (record.copy->schema() != 1) {
            QSet<QString> files;
            for (const QString &digest : RepositoryBackups::contentDigests(*record.copy))
                files.insert(record.home + u"/objects/"_s + digest);
            out.backupObjects.insert(record.entry, files);
        }
    }
    return out;
}

}  // namespace

// "/a/b" gives "b"; a path without a slash is returned whole, since lastIndexOf then gives -1 and
// mid starts at 0.
QString lastSegmentOf(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

bool BackupOverview::inGitFolder(const RepositoryBackup &backup) const
{
    return parentFolderOf(backup.folder()) == legacyRoot;
}

// Also true when elsewhere is empty.
bool BackupOverview::elsewhereInGitFolder() const
{
    return std::all_of(elsewhere.cbegin(), elsewhere.cend(),
                       [this](const QString &folder) { return parentFolderOf(folder) == legacyRoot; });
}

// An object is freed only when no backup outside the chosen ones names it. Say A has a folder of
// 10 bytes and objects x (100) and y (50), and B a folder of 20 and y: removing A frees 10 + 100 =
// 110, removing both frees 10 + 20 + 100 + 50 = 180.
qint64 BackupOverview::freedBy(const QStringList &folders) const
{
    // As a set, so that a folder given twice is counted once.
    const QSet<QString> chosen(folders.cbegin(), folders.cend());
    qint64 sum = 0;
    QSet<QString> candidates;
    for (const QString &folder : chosen) {
        sum += folderBytes.value(folder, 0);
        candidates.unite(backupObjects.value(folder));
    }
    for (auto it = backupObjects.cbegin(); it != backupObjects.cend() && !candidates.isEmpty(); ++it)
        if (!chosen.contains(it.key()))
            candidates.subtract(it.value());
    for (const QString &file : std::as_const(candidates))
        sum += objectBytes.value(file, 0);
    return sum;
}

// Each digest appears once, at the place where the sections first name it.
QStringList RepositoryBackups::contentDigests(const RepositoryBackup &backup)
{
    QStringList digests;
    QSet<QString> seen;
    for (const QString &section : backups::entrySections())
        for (const BackupEntry &entry : backup.entries(section))
            if (entry.digest && !seen.contains(*entry.digest)) {
                seen.insert(*entry.digest);
                digests.append(*entry.digest);
            }
    return digests;
}

QCoro::Task<QList<BackupScanRecord>> RepositoryBackups::_scanBackups(GitRepository repository)
{
    QCoro::Task<QList<BackupScanRecord>> scanning = inBackground(&scanRoots, roots(repository));
    co_return co_await scanning;
}

BackupListing RepositoryBackups::_listBackups(const GitRepository &repository, const QList<BackupScanRecord> &records,
                                              bool includeOthers)
{
    BackupListing listing;
    QSet<QString> ids;
    std::vector<std::pair<Micros, RepositoryBackup>> found;
    for (const BackupScanRecord &record : records) {
        if (record.interrupted()) {
            listing.problems.append(interruptedProblem);
            continue;
        }
        if (record.unreadable()) {
            listing.problems.append(u"Unreadable backup: "_s + printablePath(lastSegmentOf(record.entry)) + u": "_s
                                    + describeError(record.error));
            continue;
        }
        const RepositoryBackup &backup = *record.copy;
        const QString path = backups::pathMember(backup.manifest(), "repositoryPath").value_or(QString());
        // With includeOthers, backups of another path are taken in only when no folder is there
        // any more; a worktree that still exists keeps its backups to itself.
        if (path != repository.path && (!includeOthers || isFolderFollowingLinks(path)))
            continue;
        if (backups::pathMember(backup.manifest(), "commonDir") != repository.commonDir)
            continue;
        const QString id = backup.id();
        // The first copy of an id in root order wins. This comes after the filters, so a copy they
        // drop does not hide a later one that passes.
        if (ids.contains(id))
            continue;
        ids.insert(id);
        found.emplace_back(backup.created().value_or(Micros()), backup);
    }
    // Newest first; backups of equal time stay in scan order because the sort is stable.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &[created, backup] : found)
        listing.backups.append(std::move(backup));
    return listing;
}

QCoro::Task<BackupListing> RepositoryBackups::list(GitRepository repository)
{
    const QList<BackupScanRecord> records = co_await _scanBackups(repository);
    co_return _listBackups(repository, records, false);
}

// Finds the pins whose backup is in none of the scanned roots. If a configured place is not a real
// folder now, the answer is empty, as backups kept there would otherwise look gone and their pins
// orphaned.
QCoro::Task<QStringList> RepositoryBackups::_orphanPins(GitRepository repository, QList<BackupScanRecord> records)
{
    QStringList places;
    if (backupStoragePath)
        places.append(*backupStoragePath);
    places += backupPreviousPaths;
    for (const QString &place : std::as_const(places))
        if (!isRealFolder(place))
            co_return QStringList();
    QSet<QString> known;
    for (const BackupScanRecord &record : std::as_const(records)) {
        QString name = lastSegmentOf(record.entry);
        const qsizetype pending = name.indexOf(QLatin1StringView(backups::pendingPrefix));
        // An interrupted backup counts as known under its id, so its pin is not an orphan. The 1
        // taken off sizeof is the terminating NUL.
        if (pending >= 0)
            name.remove(pending, qsizetype(sizeof backups::pendingPrefix - 1));
        known.insert(name);
    }
    const QStringList arguments{u"for-each-ref"_s, u"--format=%(refname)"_s, QString::fromLatin1(backups::pinPrefix)};
    const QString text = co_await _git.text(repository.path, arguments);
    const QString prefix = QString::fromLatin1(backups::pinPrefix);
    QStringList orphans;
    for (const QString &line : text.split(u'\n')) {
        // Also drops the one empty line that split gives for empty output.
        if (!line.startsWith(prefix))
            continue;
        const QString id = line.mid(prefix.size());
        if (isBackupId(id) && !known.contains(id))
            orphans.append(id);
    }
    co_return orphans;
}

QCoro::Task<BackupOverview> RepositoryBackups::overview(GitRepository repository)
{
    QPointer<RepositoryBackups> self(this);
    const QList<BackupScanRecord> records = co_await _scanBackups(repository);
    // The object may be destroyed while a task is awaited, so its members are touched again only
    // after this check.
    requireOwner(self);
    BackupOverview overview;
    overview.listing = _listBackups(repository, records, true);
    overview.root = root(repository);

    MeasureInput input;
    input.roots = roots(repository);
    input.records = records;
    QCoro::Task<Measured> measuring = inBackground(&measure, std::move(input));
    Measured measured = co_await measuring;
    requireOwner(self);
    overview.totalBytes = measured.totalBytes;
    overview.folderBytes = std::move(measured.folderBytes);
    overview.backupObjects = std::move(measured.backupObjects);
    overview.objectBytes = std::move(measured.objectBytes);
    // Compared by commonDir alone, so backups of the repository's other worktrees count here too,
    // even those the listing leaves out.
    for (const BackupScanRecord &record : records)
        if (record.copy && record.home != overview.root
            && backups::pathMember(record.copy->manifest(), "commonDir") == repository.commonDir)
            overview.elsewhere.append(record.entry);

    std::optional<QString> savedPullBackup;
    try {
        const std::optional<SavedPullRecord> pull = SavedPullJournal::read(repository);
        if (pull)
            savedPullBackup = pull->backupId();
    } catch (const GitFailure &) {
        // A saved pull that cannot be read leaves the overview without its backup id instead of
        // failing it; exceptions of other types pass through.
        savedPullBackup.reset();
    }
    requireOwner(self);
    overview.savedPullBackupId = savedPullBackup;

    if (overview.root == defaultRoot(repository))
        overview.mainWorktree = mainWorktree(repository);
    overview.rootExists = isRealFolder(overview.root);
    overview.orphanPins = co_await _orphanPins(repository, records);
    overview.legacyRoot = legacyRoot(repository);
    co_return overview;
}

}  // namespace quorl
