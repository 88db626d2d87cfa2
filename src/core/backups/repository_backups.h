#pragma once

// The recovery-backup store of the process's Git service: the backup preferences, the places that
// hold a repository's backups and their preparation, the checking reader of backup folders and
// stored content, the Git access that all backup code shares, the listing and storage overview,
// and retention with garbage collection.
//
// Layout of a root: one folder per backup named by its id with "manifest.json" and
// "manifest.sha256"; the shared content store "objects" (one file per distinct content, named by
// its SHA-256); ".pending-" + id while a backup is written. Each backup with a head commit is
// pinned by "refs/quorl/backups/" + id. Nothing here follows a symbolic link.

#include "core/backups/backup_git.h"
#include "core/backups/backup_listing.h"
#include "core/backups/backup_records.h"
#include "core/git/git_model.h"
#include "core/git/git_service.h"
#include "core/platform/time.h"
#include "core/storage/no_follow.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

namespace backups {
struct CaptureParts;
struct ListingReuse;
}

// What a clean-up removed: the backups deleted, and the bytes the repository's places hold less
// than before it (their folders, content no other backup names, interrupted backups).
struct BackupCleanupOutcome {
    int deleted = 0;
    qint64 freedBytes = 0;

    bool operator==(const BackupCleanupOutcome &) const = default;
};

class RepositoryBackups : public QObject {
    Q_OBJECT

public:
    using ObjectCallback = BackupGit::ObjectCallback;

    explicit RepositoryBackups(GitService *service);
    ~RepositoryBackups() override;

    // "The backup store was closed before the operation finished.": the failure of an action whose
    // store went away while it ran.
    static std::exception_ptr closedError();

    GitService *service() const { return _service; }

    // Fixed limits; only a size above a limit fails.
    const qint64 perFileLimit = backups::perFileLimit;
    const qint64 contentLimit = backups::contentLimit;

    // Preferences, set by the workspace after loading the settings and on every change.
    bool backupsEnabled = true;
    std::optional<QString> backupStoragePath;  // none: the default place
    QStringList backupPreviousPaths;           // earlier storage folders, still searched
    qint64 backupKeepCount = 0;                // 0: no limit by number
    qint64 backupKeepDays = 0;                 // 0: no limit by age
    // The e-mail of the recovery identity ("quorl recovery") of recovery commits and stashes.
    QString recoveryEmail = QStringLiteral("recovery@quorl.invalid");
    // GIT_AUTHOR_NAME, GIT_AUTHOR_EMAIL, GIT_COMMITTER_NAME and GIT_COMMITTER_EMAIL of that identity.
    QMap<QString, QString> recoveryIdentity() const;

    // ---- places ----

    // Where new backups of the repository go: the storage folder + "/" + storage key when one is
    // set, else the default root.
    QString root(const GitRepository &repository) const;
    // Every folder that may hold the repository's backups, once each: root, default root, the
    // earlier place in the main worktree, legacy root, then each earlier storage folder + "/" +
    // storage key.
    QStringList roots(const GitRepository &repository) const;
    // commonDir + "/quorl/backups": inside the Git folder, where no clean of a worktree reaches.
    static QString defaultRoot(const GitRepository &repository);
    // mainWorktree + "/.quorl/backups", where backups were kept before; still listed, restored and
    // retired. None without a main worktree.
    static std::optional<QString> worktreeRoot(const GitRepository &repository);
    // commonDir + "/quorl-backups".
    static QString legacyRoot(const GitRepository &repository);
    // The folder of the repository's main worktree, or none.
    static std::optional<QString> mainWorktree(const GitRepository &repository);

    // ---- records and reading ----

private:
    // The first 24 hexadecimal digits of the SHA-256 of commonDir's bytes.
    static QString _storageKey(const GitRepository &repository);
    // Makes the root ready for writing: the root itself, the check that a storage folder lies
    // outside the worktree, mode 700.
    QCoro::Task<> _prepare(GitRepository repository);
    // The path rule of entries (GitFailure "Unsupported backup path: " and the path).
    static void _path(const QString &path) { backups::checkBackupPath(path); }
    // Reads and checks a backup folder (on a background thread).
    QCoro::Task<LoadedBackup> _loadEntries(QString folder);
public:
    // A backup folder read and checked, as a backup (on a background thread).
    QCoro::Task<RepositoryBackup> load(QString folder);
private:
    // One stored content file, checked against its digest (on a background thread).
    QCoro::Task<QByteArray> _blob(RepositoryBackup backup, QString digest);
public:

    // ---- Git access ----

    // The Git access of all backup code.
    const BackupGit &git() const { return _git; }
    static GitRunOptions gitOptions() { return BackupGit::options(); }
    // Refuses index entries that backups cannot represent (skip-worktree, assume-unchanged, ...).
    QCoro::Task<> validateIndexFlags(GitRepository repository);

    // ---- listing and overview ----

    // The restorable backups of the worktree, newest first, and the problems of its places.
    QCoro::Task<BackupListing> list(GitRepository repository);
private:
    // Every entry directly in every root, in the roots' order.
    QCoro::Task<QList<BackupScanRecord>> _scanBackups(GitRepository repository);
    static BackupListing _listBackups(const GitRepository &repository, const QList<BackupScanRecord> &records,
                                      bool includeOthers);
public:
    // The storage overview of the repository: its backups (of removed worktrees too), places, sizes
    // and orphan pins.
    QCoro::Task<BackupOverview> overview(GitRepository repository);
private:
    // Ids of pins under "refs/quorl/backups/" without a backup folder; none while a storage place is
    // unreachable.
    QCoro::Task<QStringList> _orphanPins(GitRepository repository, QList<BackupScanRecord> records);
public:
    // The distinct content digests a backup names, in first-seen order.
    static QStringList contentDigests(const RepositoryBackup &backup);
private:
    static qint64 _bytesOf(const QString &entry) { return treeBytes(entry); }
public:

    // ---- taking and verifying ----

    // The hook of risky commands: a backup of the worktree when backups are on and it has
    // anything to lose; none otherwise. The caller holds the write lock.
    QCoro::Task<std::optional<RepositoryBackup>> beforeMutation(GitRepository repository, QString reason);
    // A manual backup, inside the repository's exclusive section.
    QCoro::Task<RepositoryBackup> create(GitRepository repository);
    // Takes one backup; the caller holds the write lock.
    QCoro::Task<RepositoryBackup> createLocked(GitRepository repository, QString reason, bool includeIgnored = false);
    // Re-reads and verifies a stored backup; throws on any fault.
    QCoro::Task<> verify(RepositoryBackup backup);
private:
    // The checks of a loaded backup: every stored content against its digest and the entries'
    // oids, the total against "bytes", and with inGit the unchanged contents still in the
    // repository.
    QCoro::Task<> _verify(LoadedBackup loaded, bool inGit = true);
    // One capture pass of HEAD, the index, the working files, the submodules' commits and, on
    // request, the ignored files, as the ordered map "head", "branch", "objectFormat", "base",
    // "index", "working", ["gitlinks"], ["ignored"], "bytes". With a pending folder, contents go
    // into the content store beside it; without one they are only hashed. complete: everything by
    // content, without limits and without reusing Git's copies. Git runs on the main loop; the
    // parsing, the walk, the reading and the hashing run on the background pool.
    QCoro::Task<Json> _capture(GitRepository repository, std::optional<QString> pending, bool complete = false,
                               bool includeIgnored = false);
    // The same pass before it becomes a map. keep, when given, receives what the pass made of HEAD's
    // and the index's records; a later pass given it as earlier takes that as it is when Git lists
    // the same records again.
    QCoro::Task<backups::CaptureParts> _captureParts(GitRepository repository, std::optional<QString> pending,
                                                     bool complete, bool includeIgnored,
                                                     std::shared_ptr<backups::ListingReuse> earlier = {},
                                                     backups::ListingReuse *keep = nullptr);
public:
    // Removes every ".pending-" folder of the repository's roots with its pin; returns how many.
    QCoro::Task<int> discardInterrupted(GitRepository repository);
    // The state fingerprint of the worktree now (a capture that stores nothing).
    QCoro::Task<QString> fingerprint(GitRepository repository);
    // The fingerprint of a capture map or a backup's manifest map.
    static QString fingerprintOf(const Json &capture);
private:
    // The paths whose working file differs from the index.
    // Of the given paths only, when there are any.
    QCoro::Task<QSet<QString>> _changedInWorktree(QString folder, QStringList paths = {});
    // The paths under a filter or working-tree-encoding attribute.
    QCoro::Task<QSet<QString>> _converted(QString folder, QByteArray paths);  // nulSeparated
    // Those among the paths being written (nulSeparated).
    QCoro::Task<QSet<QString>> _convertedAmong(QString folder, QCoro::Task<QByteArray> writing);

public:
    // Test seam: called between the two capture passes of createLocked.
    std::function<void()> afterFirstCaptureHook;

    // ---- retention and collection ----

    // The backups (of a newest-first list) that retention would delete. The newest and the
    // protected one are never among them.
    QList<RepositoryBackup> expired(const QList<RepositoryBackup> &backups, const std::optional<QString> &protectedId,
                                    std::optional<Micros> now = std::nullopt) const;
private:
    friend class BackupRetention;
    friend class BackupPreparation;
    // Retention, then collection and tidying, for the worktree; the caller holds the repository's
    // exclusive section.
    QCoro::Task<> _retainLocked(GitRepository repository);
    QCoro::Task<> _unpin(GitRepository repository, QString id);
    // Deletes the pin only when no root holds the backup's folder or its pending folder.
    QCoro::Task<> _unpinIfUnused(GitRepository repository, QString id);
    // Deletes a backup's folder, then its pin when no root holds it any more.
    QCoro::Task<> _removeBackup(GitRepository repository, RepositoryBackup backup);
    // Deletes content files of one root's store that no backup of the root names; deletes nothing
    // while a pending or unreadable entry is in the root.
    QCoro::Task<> _collectObjects(QString root);
    // Removes the repository's old roots that hold at most an empty content store.
    QCoro::Task<> _tidy(GitRepository repository);
private:
    static EntryKind _kind(const QString &path) { return kindOf(path); }
public:

    // ---- restore / export / import / move / delete ----

    // Rebuilds a backup as a new repository at destination, an absolute path where nothing exists,
    // outside the worktree: the branch "quorl-recovery" with one parentless commit of the backed-up
    // HEAD's tree, the index with every stage, the working and ignored files with their modes and
    // links, and the ignored files excluded. Built in a ".quorl-recovery-" folder beside the
    // destination, checked by a fresh capture and only then renamed into place; a failure keeps
    // that folder and names it. admitRemoved admits a backup of a worktree that no longer exists.
    // Runs in the repository's exclusive section.
    QCoro::Task<GitRepository> restoreCopy(GitRepository repository, RepositoryBackup backup, QString destination,
                                           bool admitRemoved = false);
    // Writes the backup as a self-contained folder "quorl-backup-" + id into folder (outside the
    // worktree); returns that folder.
    QCoro::Task<QString> exportCopy(GitRepository repository, RepositoryBackup backup, QString folder);
    // Adds an export as a backup of this worktree in the current root, checked completely first;
    // none when a backup with its id is already in one of the repository's roots.
    QCoro::Task<std::optional<RepositoryBackup>> importCopy(GitRepository repository, QString folder);
    // Brings every backup of the repository that lies in an older root into the current root, one
    // complete backup at a time; returns how many were moved.
    QCoro::Task<int> moveHere(GitRepository repository);
    // Deletes one of this worktree's backups (never the one the saved pull needs), then its pin,
    // interrupted backups, unreferenced content and emptied old roots.
    QCoro::Task<> deleteBackup(GitRepository repository, RepositoryBackup backup, bool admitRemoved = false);
    // Deletes the given backups after checking all of them; removeOrphanPins also deletes pins
    // whose backup is gone. Returns the number deleted.
    QCoro::Task<int> deleteAll(GitRepository repository, QList<RepositoryBackup> backups, bool removeOrphanPins);
    // deleteAll, measuring what it freed on disk inside the same exclusive section.
    QCoro::Task<BackupCleanupOutcome> cleanUp(GitRepository repository, QList<RepositoryBackup> backups,
                                              bool removeOrphanPins);

private:
    // The bodies of the operations above; the caller holds the exclusive section.
    QCoro::Task<GitRepository> _restoreCopy(GitRepository repository, RepositoryBackup backup, QString destination,
                                            bool admitRemoved);
    QCoro::Task<QString> _exportBackup(GitRepository repository, RepositoryBackup backup, QString folder);
    QCoro::Task<std::optional<RepositoryBackup>> _importBackup(GitRepository repository, QString folder);
    QCoro::Task<int> _moveBackups(GitRepository repository);
    QCoro::Task<> _deleteBackup(GitRepository repository, RepositoryBackup backup, bool admitRemoved);
    QCoro::Task<BackupCleanupOutcome> _deleteBackups(GitRepository repository, QList<RepositoryBackup> backups,
                                                     bool removePins);
    // The bytes of everything in the repository's places (on a background thread).
    QCoro::Task<qint64> _placesBytes(GitRepository repository);
    // Fills the existing folder with a self-contained copy of backup under manifest: every content
    // in its own "objects" (Git's copies included), every entry with a digest, "bytes" recomputed;
    // then loads and verifies it.
    QCoro::Task<RepositoryBackup> _writeSelfContained(RepositoryBackup backup, QString folder, Json manifest);
    // The backup reloaded from disk when it is one of this worktree's (GitFailure otherwise).
    QCoro::Task<RepositoryBackup> _owned(GitRepository repository, RepositoryBackup backup, bool admitRemoved);
    // Copies a folder tree whose parent exists; a link or anything but files and folders fails.
    static void _copyFolder(const QString &source, const QString &target);
public:
    // Fails when anything is at path: "<path> already exists. Existing folders are never overwritten."
    static void requireFree(const QString &path);
    // Refuses (FormatError) a backup that would place a file, link or submodule folder below
    // another working or ignored entry of its own: written out, it would go through that entry.
    static void requirePlaceable(const LoadedBackup &loaded);

    // The exclude pattern of one ignored path: a backslash before each of \ * ? [ ] space ! #, and
    // "?" for a line feed or carriage return, which no exclude line can hold.
    static QString excludePattern(const QString &path);
    // The exclude file of a copy: one anchored line per ignored path, then the working paths that a
    // wildcard line would also match, taken back in with "!".
    static QByteArray excludeText(const QList<BackupEntry> &ignored, const QList<BackupEntry> &working);
private:
    // Steps of a restore into the copy's folder top: the pending import stream of blobs, handed to
    // "fast-import" at 8 MiB and at the end; the index from entries and submodule records; one
    // working or ignored file (remembering the digest of what was written for an entry without
    // one); the check of the copy against the backup by a complete capture.
    QCoro::Task<> _addObject(QString top, QByteArray *stream, QByteArrayView bytes);
    QCoro::Task<> _writePack(QString top, QByteArray *stream);
    QCoro::Task<> _index(QString top, QList<BackupEntry> entries, QList<Json> records);
    QCoro::Task<> _place(QString top, BackupEntry entry, QByteArray bytes, QHash<QString, QString> *placed);
    QCoro::Task<> _placeAll(QString top, QList<BackupEntry> entries, QByteArray bytes, QHash<QString, QString> *placed);
    QCoro::Task<> _checkRecovery(QString top, LoadedBackup loaded, QHash<QString, QString> placed);
public:

    // Test seam: called with the name of each step of a move after which the process could die.
    std::function<void(const QString &step)> moveStepHook;

private:
    GitService *_service;
    BackupGit _git;
};

// The retention steps of a store, one at a time.
class BackupRetention {
public:
    explicit BackupRetention(RepositoryBackups &store) : _store(store) {}

    // Retention, then collection and tidying, for the worktree; the caller holds the repository's
    // exclusive section.
    QCoro::Task<> retain(GitRepository repository) { return _store._retainLocked(std::move(repository)); }
    // Deletes the backup's pin.
    QCoro::Task<> unpin(GitRepository repository, QString id) { return _store._unpin(std::move(repository), std::move(id)); }
    // Deletes the pin only when no root holds the backup's folder or its pending folder.
    QCoro::Task<> unpinIfUnused(GitRepository repository, QString id)
    {
        return _store._unpinIfUnused(std::move(repository), std::move(id));
    }
    // Deletes content files of one root's store that no backup of the root names.
    QCoro::Task<> collectObjects(QString root) { return _store._collectObjects(std::move(root)); }
    // Removes the repository's old roots that hold at most an empty content store.
    QCoro::Task<> tidy(GitRepository repository) { return _store._tidy(std::move(repository)); }

private:
    RepositoryBackups &_store;
};

// The preparation of a store's root for writing.
class BackupPreparation {
public:
    explicit BackupPreparation(RepositoryBackups &store) : _store(store) {}

    // Makes the root ready for writing: the root itself, the check that a storage folder lies
    // outside the worktree, mode 700.
    QCoro::Task<> prepare(GitRepository repository) { return _store._prepare(std::move(repository)); }

private:
    RepositoryBackups &_store;
};

}  // namespace quorl
