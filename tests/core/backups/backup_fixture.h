#pragma once

// Writes backup folders the way the store lays them out, so that tests can build valid, damaged
// and hostile backups without taking one.

#include "core/backups/backup_capture.h"
#include "core/backups/backup_records.h"
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_model.h"
#include "core/storage/json.h"
#include "core/storage/no_follow.h"
#include "support/git_repo.h"
#include "support/object_ids.h"
#include "support/run_task.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorl::test {

// What the store's tests start from: a repository, the composition root's Git service and backup
// store, and the repository once opened.
struct BackupFixture {
    TestRepo repo;
    CoreServices core;
    GitService &service = core.git();
    RepositoryBackups &store = core.backups();
    GitRepository repository;

    void open() { repository = runTask(service.open(repo.path())); }
    // Commits "a.txt" with content and message, then opens the repository.
    void commitAndOpen(const QByteArray &content = "a\n", const QString &message = QStringLiteral("one"))
    {
        repo.commitFile(QStringLiteral("a.txt"), content, message);
        open();
    }
    // Whether the pin of backup id exists.
    bool pinned(const QString &id)
    {
        return repo.tryGit({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                            QStringLiteral("refs/quorl/backups/") + id})
                   .exitCode
               == 0;
    }
};

// A blob id as Git computes it (sha1).
QString blobId(const QByteArray &content);

// The SHA-256 of bytes in lower-case hexadecimal: the name of their object in the store.
QString digestOf(const QByteArray &bytes);
// The folder name of the repository's backups inside a storage folder: the first 24 hexadecimal
// digits of the SHA-256 of its common Git folder.
QString storageKeyOf(const GitRepository &repository);

// One entry object, members in the manifest's order.
Json entryJson(const QString &path, const QString &mode, const std::optional<QString> &digest,
               const std::optional<QString> &oid, int stage = 0);

// A valid schema 3 manifest of the repository: no entries, 0 bytes, sha1, no head.
Json manifestFor(const GitRepository &repository, const QString &id,
                 const QString &created = QStringLiteral("2026-01-02T03:04:05.000Z"));

// A valid schema 3 manifest whose working files hold the given contents (stored under root), with
// "bytes" the size of the distinct contents. The contents must already be in the store.
Json manifestWithFiles(const GitRepository &repository, const QString &id, const QString &created,
                       const QList<QByteArray> &contents);
// Stores the contents in root's store and writes the backup root/id; returns its folder.
QString writeBackupWith(const QString &root, const GitRepository &repository, const QString &id,
                        const QString &created, const QList<QByteArray> &contents);

// Writes folder (created with its parents) with "manifest.json" holding bytes and
// "manifest.sha256" holding their checksum, or the given checksum text.
void writeBackupFolder(const QString &folder, const QByteArray &manifestBytes,
                       const std::optional<QByteArray> &checksum = std::nullopt);
// The same with the store's manifest encoder.
void writeBackupFolder(const QString &folder, const Json &manifest);

// Puts content into root/objects under its SHA-256 and returns the digest.
QString storeContent(const QString &root, const QByteArray &content);

// A file of a given length without writing its bytes (sparse).
void makeSparseFile(const QString &path, qint64 length);

// A fake repository of paths below base: worktree base/work, Git folder base/work/.git.
GitRepository fakeRepository(const QString &base);

// Sets the modification time of path (not followed) seconds back from now.
void backdate(const QString &path, int seconds);
// Every tracked file a minute old, its stat data then recorded by a refresh: the index is not racy
// and Git trusts its stat data for every file it still describes.
void settleIndex(TestRepo &repo);
// Waits until the clock of the file system that holds folder has moved past every change made so
// far, and returns its time then, with its device.
backups::FileSystemMoment waitForTheFileSystemClock(const QString &folder);

// Whether anything stands at path (links not followed).
inline bool present(const QString &path) { return kindOf(path) != EntryKind::absent; }

// As failureOf, with a format error's message behind "format: ".
template<typename T>
QString outcomeOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        return QStringLiteral("succeeded");
    } catch (const GitFailure &e) {
        return e.message;
    } catch (const FormatError &e) {
        return QStringLiteral("format: ") + e.message;
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

}  // namespace quorl::test
