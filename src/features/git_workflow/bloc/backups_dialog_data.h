#pragma once

// The immutable data of the backups dialog and of its clean-up dialog, the texts both word their
// copies with, and the clean-up's derived lists (which copies each quick set ticks, what a choice
// frees).

#include "core/backups/backup_listing.h"
#include "core/backups/backup_records.h"
#include "core/git/git_model.h"
#include "core/platform/time.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

// BackupsDialogData: what the backups dialog shows. The overview is compared by identity: every
// read is a new one.
struct BackupsDialogData {
    std::shared_ptr<const BackupOverview> overview;  // the last storage overview read; null: none yet
    bool busy = false;                               // an action runs
    std::optional<QString> error;                    // the sentence of the last failure
    std::optional<QString> restoredPath;             // folder of the copy restored last
    std::optional<QString> notice;                   // the outcome of the last action

    bool operator==(const BackupsDialogData &) const = default;

    // Copies with one field set; the optional ones can be set back to none.
    BackupsDialogData withOverview(std::shared_ptr<const BackupOverview> value) const;
    BackupsDialogData withBusy(bool value) const;
    BackupsDialogData withError(std::optional<QString> value) const;
    BackupsDialogData withRestoredPath(std::optional<QString> value) const;
    BackupsDialogData withNotice(std::optional<QString> value) const;
};

// BackupCleanupData: the clean-up dialog's choice.
struct BackupCleanupData {
    QSet<QString> selected;   // the folders of the ticked copies
    bool removePins = false;  // the removal of orphan references is ticked

    bool operator==(const BackupCleanupData &) const = default;

    BackupCleanupData withSelected(QSet<QString> value) const;
    BackupCleanupData withRemovePins(bool value) const;
};

// What the clean-up dialog hands back: what the choice frees as it was measured when the dialog
// opened, the chosen copies and whether orphan references go too.
struct BackupCleanupChoice {
    qint64 bytes = 0;
    QList<RepositoryBackup> copies;
    bool removePins = false;
};

namespace backup_texts {

// "1 copy", else the number and " copies".
QString copies(qsizetype n);
// "1 Git reference", else the number and " Git references".
QString references(qsizetype n);
// Local time as YYYY-MM-DD HH:MM:SS.
QString created(Micros time);
// The "created" text of an imported copy's origin: cut before its first ".", its first "T" a blank.
QString importedCreated(const QString &text);
// Where new copies go, as the storage panel names it: "the backup folder" without an overview;
// for the default place in the repository's Git folder, the main worktree's folder name followed by
// the place below it (".git/quorl/backups" for a usual clone); else the full path.
QString place(const BackupOverview *overview);
// The older place a copy's folder lies in, when that is not the current storage place: "In
// .git/quorl-backups", "In .quorl/backups", "In the Git folder" or "In an earlier storage folder".
std::optional<QString> olderPlace(const BackupOverview &overview, const GitRepository &repository,
                                  const QString &folder);
// What the storage panel says of copies kept outside the current place: "still inside
// .git/quorl-backups, where earlier versions kept them", "still in .quorl/backups in the main
// worktree, where earlier versions kept them", "in the repository's Git folder", "in an earlier
// storage folder" or, for a mix, "in places earlier versions used".
QString elsewhere(const BackupOverview &overview, const GitRepository &repository);
// "retention: " and its parts joined by ", ", or "kept until you delete them".
QString retention(qint64 keepCount, qint64 keepDays);
// The recorded worktree path of a copy.
QString worktreeOf(const RepositoryBackup &copy);
// The copy's "reason".
QString reasonOf(const RepositoryBackup &copy);
// Whether the manifest has "importedFrom".
bool imported(const RepositoryBackup &copy);

}  // namespace backup_texts

// The clean-up dialog's lists, derived from the overview, the worktree's path, the store's
// retention and the time.
struct BackupCleanupLists {
    std::optional<QString> pinned;       // the copy a pending saved pull still needs
    QList<RepositoryBackup> selectable;  // every listed copy but the pinned one
    QList<RepositoryBackup> older;       // created strictly before now minus 30 days
    QList<RepositoryBackup> removed;     // of worktrees other than this one
    QList<RepositoryBackup> pastRetention;

    // expired: the store's retention (copies newest first, protected id, now).
    static BackupCleanupLists
    of(const BackupOverview &overview, const QString &worktree, Micros now,
       const std::function<QList<RepositoryBackup>(const QList<RepositoryBackup> &, const std::optional<QString> &,
                                                   Micros)> &expired);
    // The selectable copies whose folder is selected, in listing order.
    QList<RepositoryBackup> ticked(const QSet<QString> &selected) const;
};

// Whether two overviews report the same copies, places and sizes: a read that finds nothing new
// keeps the one the dialog holds, so nothing is rebuilt.
bool sameOverview(const BackupOverview &a, const BackupOverview &b);

// The folders of copies.
QStringList foldersOf(const QList<RepositoryBackup> &copies);

}  // namespace quorl
