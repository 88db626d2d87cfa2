// Retention by count and age, unpinning, collection of unnamed content and tidying of old roots.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"

#include "support/git_repo.h"
#include "support/run_task.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Times are counted in microseconds: 3,600 seconds times 1,000,000. A day is 86,400,000,000 of
// them.
constexpr qint64 hour = 3'600'000'000;
constexpr qint64 day = 24 * hour;


// A newest-first list of backups created at the given ages before now.
QList<RepositoryBackup> aged(Micros now, const QList<qint64> &agesInMicros)
{
    // The ids follow the position in the list, so "2-a" is the third backup whatever its age. Only
    // objects in memory are made; no folder is written for them.
    QList<RepositoryBackup> list;
    const GitRepository repository{u"/w"_s, u"/w/.git"_s, u"/w/.git"_s};
    for (qsizetype i = 0; i < agesInMicros.size(); ++i) {
        const QString id = QString::number(i) + u"-a"_s;
        const Json manifest = manifestFor(repository, id, backups::createdText(now - std::chrono::microseconds(agesInMicros[i])));
        list.append(RepositoryBackup(u"/root/"_s + id, manifest));
    }
    return list;
}

QStringList ids(const QList<RepositoryBackup> &backups)
{
    QStringList out;
    for (const RepositoryBackup &backup : backups)
        out.append(backup.id());
    return out;
}

struct RetentionFixture : BackupFixture {
    // Worked out once, after the repository is open. It doesn't follow a later change of the
    // store's backupStoragePath, so a test that changes the path must pass the wanted root to
    // backup() itself.
    QString root;

    RetentionFixture()
    {
        commitAndOpen();
        root = store.root(repository);
    }

    // A backup with its pin, as taking one leaves it.
    QString backup(const QString &id, const QString &created, const QList<QByteArray> &contents,
                   const QString &in = {})
    {
        // An empty last argument means the current root as it was when the fixture was built.
        const QString folder = writeBackupWith(in.isEmpty() ? root : in, repository, id, created, contents);
        // The pin is a ref named after the backup's id. It points at the current HEAD, so the
        // repository needs a commit first, which commitAndOpen() has to provide.
        repo.git({u"update-ref"_s, u"refs/quorl/backups/"_s + id, repo.head()});
        return folder;
    }
};

}  // namespace

TEST(BackupExpiry, CountAndDayBoundaries)
{
    const Micros now = fromEpochMicros(1'800'000'000'000'000);
    // A count or a number of days of 0 means that this limit is off.
    struct Case {
        QString name;
        int count;
        int days;
        QList<qint64> ages;
        std::optional<QString> protectedId;
        QStringList expired;
    };
    // The first places up to the count stay, and so does a protected backup beyond them: with
    // three places and 4-a protected, only 3-a goes. By age, exactly seven days still stays and
    // one microsecond more goes, but the first in the list is kept whatever its age. In the last
    // row 2-a goes for its age while still using up one of the five places, so 5-a, 6-a and 7-a go
    // by count.
    const std::vector<Case> cases{
        {u"no limits"_s, 0, 0, {0, 400 * day, 800 * day}, std::nullopt, {}},
        {u"keep one"_s, 1, 0, {0, hour, 2 * hour, 3 * hour}, std::nullopt, {u"1-a"_s, u"2-a"_s, u"3-a"_s}},
        {u"keep one, the saved pull's backup stays"_s, 1, 0, {0, hour, 2 * hour}, u"2-a"_s, {u"1-a"_s}},
        {u"keep three, the protected one takes a place"_s, 3, 0, {0, 1, 2, 3, 4}, u"1-a"_s, {u"3-a"_s, u"4-a"_s}},
        {u"keep three, protected beyond them"_s, 3, 0, {0, 1, 2, 3, 4}, u"4-a"_s, {u"3-a"_s}},
        {u"count equals the list"_s, 3, 0, {0, 1, 2}, std::nullopt, {}},
        {u"seven days: exactly at the cut-off stays"_s, 0, 7, {0, 7 * day, 7 * day + 1}, std::nullopt, {u"2-a"_s}},
        {u"seven days: the newest stays however old"_s, 0, 7, {30 * day, 40 * day}, std::nullopt, {u"1-a"_s}},
        {u"seven days: the saved pull's old backup stays"_s, 0, 7, {0, 9 * day, 10 * day}, u"1-a"_s, {u"2-a"_s}},
        {u"either limit lets a backup go"_s, 5, 30, {0, hour, 40 * day, hour, hour, hour, hour, hour}, std::nullopt,
         {u"2-a"_s, u"5-a"_s, u"6-a"_s, u"7-a"_s}},
    };
    for (const Case &c : cases) {
        // New services for each row, so that the limits of one can't carry over to the next.
        CoreServices core;
        RepositoryBackups &store = core.backups();
        store.backupKeepCount = c.count;
        store.backupKeepDays = c.days;
        EXPECT_EQ(ids(store.expired(aged(now, c.ages), c.protectedId, now)), c.expired) << c.name.toStdString();
    }
}

TEST(BackupRetention, ExpiresUnpinsCollectsAndKeepsWhatIsNeeded)
{
    RetentionFixture f;
    // "shared" is also named by 400-d below, while "only old" is named by this backup alone. The
    // pair shows that content goes by whether a remaining backup names it, not by whether an
    // expired one did.
    f.backup(u"100-a"_s, u"2026-01-01T00:00:00.000Z"_s, {"shared\n", "only old\n"});
    f.backup(u"200-b"_s, u"2026-02-01T00:00:00.000Z"_s, {"only middle\n"});
    f.backup(u"300-c"_s, u"2026-03-01T00:00:00.000Z"_s, {"saved pull\n"});
    f.backup(u"400-d"_s, u"2026-04-01T00:00:00.000Z"_s, {"shared\n"});
    // Content that another worktree's backup in this root names survives collection.
    GitRepository sibling = f.repository;
    TempDir siblingFolder;
    sibling.path = siblingFolder.path();
    // By date this is the oldest of all, but it belongs to another worktree, so this repository's
    // limit must not touch it.
    writeBackupWith(f.root, sibling, u"50-e"_s, u"2025-01-01T00:00:00.000Z"_s, {"sibling\n"});
    // The saved pull still needs 300-c.
    const QString head = f.repo.head();
    // The record names 300-c as its backup. That one has to outlive the limit even though the pull
    // is in phase "done".
    f.repo.write(u".git/quorl-pull.json"_s, R"({"schema":1,"id":"5-a","repository":")" + f.repository.path.toUtf8()
                                                 + R"(","branch":"main","base":")" + head.toLatin1() + R"(","target":")"
                                                 + head.toLatin1() + R"(","backupId":"300-c","phase":"done","message":""})");
    const QString objects = f.root + u"/objects/"_s;
    // Names that collection never deletes.
    QFile odd(objects + u"not-a-digest"_s);
    // The first name doesn't look like a digest. The other two are 64 hex letters long, but one is
    // a folder and the other a symbolic link, not plain files.
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    odd.close();
    QDir().mkpath(objects + QString(64, u'e'));
    QFile::link(objects + digestOf("sibling\n"), objects + QString(64, u'f'));

    // With one place, 400-d stays as the newest and 300-c because the pull names it; 200-b and
    // 100-a go, together with their pins.
    f.store.backupKeepCount = 1;
    runTask(BackupRetention(f.store).retain(f.repository));

    EXPECT_FALSE(present(f.root + u"/100-a"_s));
    EXPECT_FALSE(present(f.root + u"/200-b"_s));
    EXPECT_TRUE(present(f.root + u"/300-c"_s));
    EXPECT_TRUE(present(f.root + u"/400-d"_s));
    EXPECT_TRUE(present(f.root + u"/50-e"_s));
    EXPECT_FALSE(f.pinned(u"100-a"_s));
    EXPECT_FALSE(f.pinned(u"200-b"_s));
    EXPECT_TRUE(f.pinned(u"300-c"_s));
    EXPECT_TRUE(f.pinned(u"400-d"_s));

    EXPECT_TRUE(present(objects + digestOf("shared\n")));
    EXPECT_FALSE(present(objects + digestOf("only old\n")));
    EXPECT_FALSE(present(objects + digestOf("only middle\n")));
    EXPECT_TRUE(present(objects + digestOf("saved pull\n")));
    EXPECT_TRUE(present(objects + digestOf("sibling\n")));
    EXPECT_TRUE(present(objects + u"not-a-digest"_s));
    EXPECT_TRUE(present(objects + QString(64, u'e')));
    EXPECT_TRUE(present(objects + QString(64, u'f')));
}

TEST(BackupRetention, DoesNothingWhileAnythingIsUncertain)
{
    // Each row makes one obstacle. With the usual count of 1, the older of the two backups would
    // expire without it; the row without limits sets the count to 0 instead.
    struct Case {
        QString name;
        std::function<void(RetentionFixture &)> make;
        int keepCount = 1;
    };
    const std::vector<Case> cases{
        {u"no limits"_s, [](RetentionFixture &) {}, 0},
        {u"a rebase is unfinished"_s, [](RetentionFixture &f) { QDir().mkpath(f.repository.gitDir + u"/rebase-merge"_s); }},
        {u"a merge is unfinished"_s, [](RetentionFixture &f) { f.repo.write(u".git/MERGE_HEAD"_s, f.repo.head().toLatin1()); }},
        {u"a stray file in the root"_s,
         [](RetentionFixture &f) {
             QFile stray(f.root + u"/stray"_s);
             stray.open(QIODevice::WriteOnly);
         }},
        {u"a damaged backup in the legacy root"_s,
         [](RetentionFixture &f) {
             // A backup that can't be read stops the work even in the legacy root, not only in the
             // current one.
             writeBackupFolder(RepositoryBackups::legacyRoot(f.repository) + u"/7-a"_s, QByteArray("{}"));
         }},
        {u"an interrupted backup"_s, [](RetentionFixture &f) { QDir().mkpath(f.root + u"/.pending-9-a"_s); }},
    };
    for (const Case &c : cases) {
        RetentionFixture f;
        f.backup(u"100-a"_s, u"2026-01-01T00:00:00.000Z"_s, {"old\n"});
        f.backup(u"200-b"_s, u"2026-02-01T00:00:00.000Z"_s, {"new\n"});
        // No backup names this content, so plain collection would delete it. That it is still
        // there afterwards shows that collection was held back as well as expiry.
        storeContent(f.root, "named by nobody\n");
        c.make(f);
        f.store.backupKeepCount = c.keepCount;
        runTask(BackupRetention(f.store).retain(f.repository));
        EXPECT_TRUE(present(f.root + u"/100-a"_s)) << c.name.toStdString();
        EXPECT_TRUE(f.pinned(u"100-a"_s)) << c.name.toStdString();
        EXPECT_TRUE(present(f.root + u"/objects/"_s + digestOf("named by nobody\n"))) << c.name.toStdString();
    }
}

TEST(BackupRetention, AnInvalidSavedPullRecordStopsRetention)
{
    RetentionFixture f;
    f.backup(u"100-a"_s, u"2026-01-01T00:00:00.000Z"_s, {"old\n"});
    f.backup(u"200-b"_s, u"2026-02-01T00:00:00.000Z"_s, {"new\n"});
    f.repo.write(u".git/quorl-pull.json"_s, "not json");
    f.store.backupKeepCount = 1;
    // Unlike the cases above, which end quietly, an unreadable record is reported as a failure: it
    // can't be told which backup the pull still needs.
    EXPECT_THROW(runTask(BackupRetention(f.store).retain(f.repository)), GitFailure);
    EXPECT_TRUE(present(f.root + u"/100-a"_s));
}

TEST(BackupCollection, DeletesNothingWhileAPendingOrUnreadableEntryIsInTheRoot)
{
    // The blockers act on the root folder alone. An unfinished backup or import may have stored
    // content that no manifest names yet, and a folder without a readable manifest may name
    // content that can't be known. The last one makes "11-d" a link to the valid backup 10-c; even
    // that counts as unreadable.
    const std::vector<std::pair<QString, std::function<void(const QString &)>>> blockers{
        {u"pending backup"_s, [](const QString &root) { QDir().mkpath(root + u"/.pending-1-a"_s); }},
        {u"pending import"_s, [](const QString &root) { QDir().mkpath(root + u"/.pending-import-ff"_s); }},
        {u"pending file"_s,
         [](const QString &root) {
             QFile file(root + u"/.pending-2-b"_s);
             file.open(QIODevice::WriteOnly);
         }},
        {u"unreadable folder"_s, [](const QString &root) { QDir().mkpath(root + u"/3-c"_s); }},
        {u"link to a backup"_s, [](const QString &root) { QFile::link(root + u"/10-c"_s, root + u"/11-d"_s); }},
    };
    for (const auto &[name, block] : blockers) {
        RetentionFixture f;
        f.backup(u"10-c"_s, u"2026-01-01T00:00:00.000Z"_s, {"kept\n"});
        const QString unnamed = storeContent(f.root, "unnamed\n");
        block(f.root);
        runTask(BackupRetention(f.store).collectObjects(f.root));
        EXPECT_TRUE(present(f.root + u"/objects/"_s + unnamed)) << name.toStdString();
    }
    // The same setup without a blocker. It shows that the unnamed content would have been deleted
    // in the loop above, so its survival there is due to the blocker.
    RetentionFixture f;
    f.backup(u"10-c"_s, u"2026-01-01T00:00:00.000Z"_s, {"kept\n"});
    const QString unnamed = storeContent(f.root, "unnamed\n");
    runTask(BackupRetention(f.store).collectObjects(f.root));
    EXPECT_FALSE(present(f.root + u"/objects/"_s + unnamed));
    EXPECT_TRUE(present(f.root + u"/objects/"_s + digestOf("kept\n")));
    // Missing roots and stores are nothing to do.
    runTask(BackupRetention(f.store).collectObjects(f.root + u"/nowhere"_s));
    // This root exists but has no object store in it.
    TempDir bare;
    runTask(BackupRetention(f.store).collectObjects(bare.path()));
}

TEST(BackupPins, APinStaysWhileAnyRootHoldsItsFolder)
{
    RetentionFixture f;
    f.repo.git({u"update-ref"_s, u"refs/quorl/backups/1-a"_s, f.repo.head()});
    const QString legacy = RepositoryBackups::legacyRoot(f.repository);
    // An unfinished backup counts as well, here under its ".pending-" name and in the legacy root,
    // since its pin may already be needed.
    QDir().mkpath(legacy + u"/.pending-1-a"_s);
    runTask(BackupRetention(f.store).unpinIfUnused(f.repository, u"1-a"_s));
    EXPECT_TRUE(f.pinned(u"1-a"_s));
    // rmdir removes only empty folders, which these are. The id then moves to the current root,
    // where a folder without a manifest is enough to hold the pin.
    QDir(legacy).rmdir(u".pending-1-a"_s);
    QDir().mkpath(f.root + u"/1-a"_s);
    runTask(BackupRetention(f.store).unpinIfUnused(f.repository, u"1-a"_s));
    EXPECT_TRUE(f.pinned(u"1-a"_s));
    QDir(f.root).rmdir(u"1-a"_s);
    // No root has a folder for the id any more, under either name, so now the pin goes.
    runTask(BackupRetention(f.store).unpinIfUnused(f.repository, u"1-a"_s));
    EXPECT_FALSE(f.pinned(u"1-a"_s));
    // A missing pin is no failure.
    runTask(BackupRetention(f.store).unpin(f.repository, u"1-a"_s));
}

TEST(BackupTidy, RemovesOldRootsThatHoldAtMostAnEmptyStore)
{
    RetentionFixture f;
    TempDir storage;
    const QString key = storageKeyOf(f.repository);
    // Moves the current root away from f.root. From here on the root is asked from the store
    // again, or given to backup() by hand.
    f.store.backupStoragePath = storage.file(u"now"_s);
    f.store.backupPreviousPaths = {storage.file(u"old"_s), storage.file(u"older"_s), storage.file(u"oldest"_s)};
    const QString old = storage.file(u"old/"_s) + key;
    const QString older = storage.file(u"older/"_s) + key;
    const QString oldest = storage.file(u"oldest/"_s) + key;
    // The three former roots differ in what they hold: a backup, an empty object store and nothing
    // at all. Only the first has something to lose.
    f.backup(u"1-a"_s, u"2020-01-01T00:00:00.000Z"_s, {"one\n"}, old);
    QDir().mkpath(older + u"/objects"_s);
    QDir().mkpath(oldest);
    QDir().mkpath(f.store.root(f.repository) + u"/objects"_s);
    const QString legacy = RepositoryBackups::legacyRoot(f.repository);
    storeContent(legacy, "left over\n");

    // Tidying alone deletes neither backups nor content; it removes roots that are already empty.
    runTask(BackupRetention(f.store).tidy(f.repository));
    EXPECT_TRUE(present(old + u"/1-a"_s));
    EXPECT_FALSE(present(older));
    EXPECT_FALSE(present(oldest));
    EXPECT_TRUE(present(legacy));  // its store is not empty
    EXPECT_TRUE(present(f.store.root(f.repository)));  // the current root always stays

    // Once its backup is gone and collection has emptied the store, the old root goes too.
    f.store.backupKeepDays = 1;
    // This new backup is needed for 1-a to expire: the newest one stays however old it is, and
    // without 9-f that would be 1-a. It also shows that backups in different roots are weighed
    // together.
    f.backup(u"9-f"_s, backups::createdText(nowMicros()), {"new\n"}, f.store.root(f.repository));
    // One call does the whole chain: 1-a expires and loses its pin, collection empties the old and
    // the legacy store, and the emptied roots are removed.
    runTask(BackupRetention(f.store).retain(f.repository));
    EXPECT_FALSE(present(old));
    EXPECT_FALSE(present(legacy));
    EXPECT_FALSE(f.pinned(u"1-a"_s));
    EXPECT_TRUE(present(f.store.root(f.repository) + u"/9-f"_s));
}
