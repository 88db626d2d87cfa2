// Listing the backups of a worktree with the problems of its places, and the storage overview.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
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
#include <QFileInfo>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

const QString interrupted =
    u"An interrupted backup is incomplete and cannot be restored. It is removed by the next backup or retention run."_s;


qint64 sizeOf(const QString &path) { return QFileInfo(path).size(); }

qint64 folderSize(const QString &folder)
{
    // Counts the two files of a backup folder itself. The contents of schema 3 backups lie in the
    // shared store and are counted there.
    return sizeOf(folder + u"/manifest.json"_s) + sizeOf(folder + u"/manifest.sha256"_s);
}

// Keeps the order of the listing, so comparing with a fixed list also checks that the newest
// backup comes first.
QStringList ids(const BackupListing &listing)
{
    QStringList out;
    for (const RepositoryBackup &backup : listing.backups)
        out.append(backup.id());
    return out;
}

// For results whose order is not part of what a test checks, such as problems gathered from a
// folder.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

struct Fixture : BackupFixture {
    QString root;
    QString legacy;

    Fixture()
    {
        // Must come first: both roots are worked out from the repository, which is empty until it
        // has been opened.
        commitAndOpen();
        root = store.root(repository);
        legacy = RepositoryBackups::legacyRoot(repository);
    }
};

}  // namespace

// The fixture works out the roots without making them, so this is the state before the first
// backup: an empty listing and no problem.
TEST(BackupListing, AMissingRootListsNothing)
{
    Fixture f;
    const BackupListing listing = runTask(f.store.list(f.repository));
    EXPECT_TRUE(listing.backups.isEmpty());
    EXPECT_TRUE(listing.problems.isEmpty());
}

TEST(BackupListing, ProblemsAndWhatIsListed)
{
    Fixture f;
    TempDir removed;
    // Just a path inside the temporary folder. Nothing is made there, which is what a removed
    // worktree looks like.
    const QString gone = removed.file(u"gone-worktree"_s);
    TempDir existing;

    writeBackupWith(f.root, f.repository, u"100-a"_s, u"2026-01-01T00:00:00.000Z"_s, {"one"});
    writeBackupWith(f.root, f.repository, u"300-c"_s, u"2026-03-01T00:00:00.000Z"_s, {"three"});
    writeBackupWith(f.legacy, f.repository, u"200-b"_s, u"2026-02-01T00:00:00.000Z"_s, {"two"});
    // The same id in a later root: the copy met first, in the earlier root, is listed.
    writeBackupWith(f.legacy, f.repository, u"100-a"_s, u"2026-06-01T00:00:00.000Z"_s, {"one"});
    // Another repository's backup in this root is skipped without a problem.
    GitRepository other = f.repository;
    // A different common folder makes this another repository, while the sibling worktrees below
    // keep the common folder and differ in the path alone.
    other.commonDir = u"/elsewhere/.git"_s;
    writeBackupWith(f.root, other, u"400-d"_s, u"2026-04-01T00:00:00.000Z"_s, {"four"});
    // Another worktree that still exists: never listed; one that is gone: only in the overview.
    GitRepository sibling = f.repository;
    sibling.path = existing.path();
    writeBackupWith(f.root, sibling, u"500-e"_s, u"2026-05-01T00:00:00.000Z"_s, {"five"});
    GitRepository removedSibling = f.repository;
    removedSibling.path = gone;
    writeBackupWith(f.root, removedSibling, u"600-f"_s, u"2026-05-02T00:00:00.000Z"_s, {"six"});
    // Interrupted, unreadable and foreign entries.
    QDir().mkpath(f.root + u"/.pending-700-a"_s);
    // An unfinished move counts as an interrupted backup like the unfinished backup above, so the
    // same message is expected twice.
    QDir().mkpath(f.root + u"/.pending-move-1f"_s);
    QFile stray(f.root + u"/notes.txt"_s);
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // The manifest is empty as well, but the expected problem is the checksum, so the checksum is
    // compared before the content is judged.
    writeBackupFolder(f.root + u"/800-b"_s, QByteArray("{}"), QByteArray(64, '0'));

    const BackupListing listing = runTask(f.store.list(f.repository));
    // Sorted by creation time across both roots. 100-a comes last with its January date; had the
    // copy from June in the legacy root been taken, it would come first.
    EXPECT_EQ(ids(listing), (QStringList{u"300-c"_s, u"200-b"_s, u"100-a"_s}));
    EXPECT_EQ(listing.backups[2].folder(), f.root + u"/100-a"_s);
    EXPECT_EQ(sorted(listing.problems),
              sorted({interrupted, interrupted, u"Unreadable backup: notes.txt: Invalid backup directory"_s,
                      u"Unreadable backup: 800-b: Backup manifest checksum mismatch"_s}));

    // The overview adds the backup of the removed worktree. Its list of folders elsewhere also
    // holds the legacy copy of 100-a, which the listing leaves out as a duplicate but which still
    // takes up space.
    const BackupOverview overview = runTask(f.store.overview(f.repository));
    EXPECT_EQ(ids(overview.listing), (QStringList{u"600-f"_s, u"300-c"_s, u"200-b"_s, u"100-a"_s}));
    EXPECT_EQ(overview.listing.problems.size(), 4);
    // The other repository's backup lies in the root but is not the repository's: not elsewhere.
    EXPECT_EQ(sorted(overview.elsewhere), (QStringList{f.legacy + u"/100-a"_s, f.legacy + u"/200-b"_s}));
}

TEST(BackupListing, ARootThatIsALinkFails)
{
    Fixture f;
    TempDir real;
    // The link can be made only when its parent folder exists, and the root itself must not exist
    // yet.
    QDir().mkpath(parentFolderOf(f.root));
    ASSERT_TRUE(QFile::link(real.path(), f.root));
    // The link leads to a real, empty folder, so following it would give an empty listing instead
    // of this error.
    EXPECT_EQ(failureOf(f.store.list(f.repository)), u"The backup location must be a real directory."_s);
    EXPECT_EQ(failureOf(f.store.overview(f.repository)), u"The backup location must be a real directory."_s);
}

TEST(BackupOverview, SizesSharingPinsAndTheSavedPull)
{
    Fixture f;
    const QByteArray shared = "shared content\n";
    const QByteArray onlyA = "only in A\n";
    const QByteArray onlyB = "only in B, longer\n";
    const QByteArray legacyContent = "legacy\n";
    // The first two backups share one content and have one each of their own, which is what the
    // sums of freed bytes below depend on.
    const QString a = writeBackupWith(f.root, f.repository, u"100-a"_s, u"2026-01-01T00:00:00.000Z"_s, {shared, onlyA});
    const QString b = writeBackupWith(f.root, f.repository, u"200-b"_s, u"2026-02-01T00:00:00.000Z"_s, {shared, onlyB});
    const QString c = writeBackupWith(f.legacy, f.repository, u"300-c"_s, u"2026-03-01T00:00:00.000Z"_s, {legacyContent});
    // A schema 1 backup keeps its content inside its folder.
    Json selfContained = manifestWithFiles(f.repository, u"400-d"_s, u"2026-04-01T00:00:00.000Z"_s, {"inside\n"});
    // The schema is changed before the folder is written, so that the checksum matches the changed
    // manifest.
    selfContained["schema"] = 1;
    const QString d = f.legacy + u"/400-d"_s;
    writeBackupFolder(d, selfContained);
    storeContent(d, "inside\n");
    // Other things in the stores and the roots.
    storeContent(f.root, "named by nobody\n");
    // A file in the store that is not named by a digest still takes space and is counted with its
    // 5 bytes, while the folder made below adds no entry.
    QFile junk(f.root + u"/objects/readme"_s);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("12345");
    junk.close();
    QDir().mkpath(f.root + u"/objects/folder"_s);
    const QString pending = f.root + u"/.pending-555-f"_s;
    QDir().mkpath(pending);
    // These 7 bytes belong to no listed backup, so they show up in the total alone.
    QFile part(pending + u"/manifest.json"_s);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write("1234567");
    part.close();
    // Pins: two of backups, one of the pending backup, one orphan, one that is no id.
    const QString head = f.repo.head();
    // 100-a and 300-c have backups and 555-f has its pending folder, so none of them is an orphan.
    // "not-an-id" does not have the form of an id and is left out, which leaves 999-dead.
    for (const QString &id : {u"100-a"_s, u"300-c"_s, u"555-f"_s, u"999-dead"_s, u"not-an-id"_s})
        f.repo.git({u"update-ref"_s, u"refs/quorl/backups/"_s + id, head});
    // A saved pull that still needs a backup.
    f.repo.write(u".git/quorl-pull.json"_s,
                 R"({"schema":1,"id":"5-a","repository":")" + f.repository.path.toUtf8() + R"(","branch":"main","base":")"
                     + head.toLatin1() + R"(","target":")" + head.toLatin1()
                     + R"(","backupId":"100-a","stash":null,"phase":"done","message":"ok"})");

    const BackupOverview overview = runTask(f.store.overview(f.repository));
    EXPECT_EQ(overview.root, f.root);
    EXPECT_EQ(overview.legacyRoot, f.legacy);
    EXPECT_EQ(overview.mainWorktree, f.repository.path);
    EXPECT_TRUE(overview.rootExists);
    EXPECT_EQ(overview.savedPullBackupId, u"100-a"_s);
    EXPECT_EQ(overview.orphanPins, (QStringList{u"999-dead"_s}));
    EXPECT_EQ(ids(overview.listing), (QStringList{u"400-d"_s, u"300-c"_s, u"200-b"_s, u"100-a"_s}));
    EXPECT_TRUE(overview.listing.problems.size() == 1 && overview.listing.problems[0] == interrupted);

    const QString store = f.root + u"/objects/"_s;
    // Six files, each counted once however many backups use it: 15 + 10 + 18 + 16 + 5 + 7 = 71
    // bytes. The content of the schema 1 backup is missing here because it counts towards its
    // folder.
    const QHash<QString, qint64> objectBytes{
        {store + digestOf(shared), shared.size()},
        {store + digestOf(onlyA), onlyA.size()},
        {store + digestOf(onlyB), onlyB.size()},
        {store + digestOf("named by nobody\n"), 16},
        {store + u"readme"_s, 5},
        {f.legacy + u"/objects/"_s + digestOf(legacyContent), legacyContent.size()},
    };
    EXPECT_EQ(overview.objectBytes, objectBytes);
    // The 7 bytes added for the last folder are the content kept inside it.
    const QHash<QString, qint64> folderBytes{
        {a, folderSize(a)}, {b, folderSize(b)}, {c, folderSize(c)}, {d, folderSize(d) + 7}};
    EXPECT_EQ(overview.folderBytes, folderBytes);
    // The total is made of three parts that do not overlap: the unfinished backup, the stored
    // objects and the backup folders.
    qint64 total = 7;  // the pending folder
    for (const qint64 size : objectBytes)
        total += size;
    for (const qint64 size : folderBytes)
        total += size;
    EXPECT_EQ(overview.totalBytes, total);

    EXPECT_EQ(overview.backupObjects.size(), 3);  // not the schema 1 backup
    EXPECT_EQ(overview.backupObjects.value(a), (QSet<QString>{store + digestOf(shared), store + digestOf(onlyA)}));
    EXPECT_EQ(overview.backupObjects.value(c), (QSet<QString>{f.legacy + u"/objects/"_s + digestOf(legacyContent)}));

    // The shared content stays because 200-b still needs it, so deleting 100-a frees its folder
    // and the 10 bytes that it alone uses.
    EXPECT_EQ(overview.freedBy({a}), folderBytes[a] + onlyA.size());
    // With both users gone the shared content is freed too, once: 15 + 10 + 18 = 43 bytes besides
    // the folders. Naming a folder twice must not count it twice.
    EXPECT_EQ(overview.freedBy({a, b, a}), folderBytes[a] + folderBytes[b] + shared.size() + onlyA.size() + onlyB.size());
    // The folder size already includes the content, so there is no object to add.
    EXPECT_EQ(overview.freedBy({d}), folderBytes[d]);
    EXPECT_EQ(overview.freedBy({u"/unknown"_s}), 0);
    EXPECT_EQ(overview.freedBy({}), 0);

    EXPECT_EQ(sorted(overview.elsewhere), (QStringList{c, d}));
    EXPECT_TRUE(overview.elsewhereInGitFolder());
    // The newest backup, 400-d, lies in the legacy root inside the Git folder; the oldest, 100-a,
    // lies in the current root outside it.
    EXPECT_TRUE(overview.inGitFolder(overview.listing.backups[0]));
    EXPECT_FALSE(overview.inGitFolder(overview.listing.backups[3]));

    // A damaged saved-pull record leaves the id out and stops nothing.
    f.repo.write(u".git/quorl-pull.json"_s, "{");
    EXPECT_EQ(runTask(f.store.overview(f.repository)).savedPullBackupId, std::nullopt);
}

TEST(BackupOverview, UnreachableStoragePlacesHideOrphansAndTheDefaultRoot)
{
    Fixture f;
    f.repo.git({u"update-ref"_s, u"refs/quorl/backups/999-dead"_s, f.repo.head()});
    // The pin counts as an orphan while the places for backups can be looked at. This is the state
    // that the checks below take away and bring back.
    EXPECT_EQ(runTask(f.store.overview(f.repository)).orphanPins, (QStringList{u"999-dead"_s}));

    TempDir storage;
    // The path is named but not made, as with a disk that is not connected.
    f.store.backupStoragePath = storage.file(u"unplugged"_s);
    const BackupOverview unplugged = runTask(f.store.overview(f.repository));
    // The backup of the pin may lie in the place that cannot be reached, so the pin must not be
    // offered as an orphan: removing it could cost that backup its objects.
    EXPECT_TRUE(unplugged.orphanPins.isEmpty());
    EXPECT_EQ(unplugged.mainWorktree, std::nullopt);
    EXPECT_FALSE(unplugged.rootExists);
    EXPECT_TRUE(unplugged.elsewhere.isEmpty());
    // True for an empty list as well: no backup elsewhere lies outside the Git folder.
    EXPECT_TRUE(unplugged.elsewhereInGitFolder());

    f.store.backupStoragePath = storage.path();
    // The current place can be reached now, but one missing earlier place is enough to hold the
    // orphans back.
    f.store.backupPreviousPaths = {storage.file(u"old-disk"_s)};
    EXPECT_TRUE(runTask(f.store.overview(f.repository)).orphanPins.isEmpty());
    // An empty folder is enough: the place can then be searched and holds no backup for the pin.
    QDir().mkpath(storage.file(u"old-disk"_s));
    EXPECT_EQ(runTask(f.store.overview(f.repository)).orphanPins, (QStringList{u"999-dead"_s}));

    // A backup in the earlier place in the worktree now lies elsewhere, outside the Git folder.
    writeBackupWith(*RepositoryBackups::worktreeRoot(f.repository), f.repository, u"1-a"_s,
                    u"2026-01-01T00:00:00.000Z"_s, {"x"});
    const BackupOverview moved = runTask(f.store.overview(f.repository));
    // Changing the storage path moves nothing. The backup stays where it was written and is
    // reported as lying elsewhere.
    EXPECT_EQ(moved.elsewhere.size(), 1);
    EXPECT_FALSE(moved.elsewhereInGitFolder());
}

TEST(BackupListing, ProblemLinesShowPathsEscapedAndNameWhatIsWrong)
{
    Fixture f;
    const QString digest = storeContent(f.root, "x\n");
    const auto withWorking = [&](const QString &id, const Json &entry) {
        Json manifest = manifestFor(f.repository, id);
        manifest["working"].push_back(entry);
        // Matches the 2 bytes of the stored content, so the size gives no reason to refuse the
        // manifest and the bad entry is what gets reported.
        manifest["bytes"] = 2;
        writeBackupFolder(f.root + u'/' + id, manifest);
    };
    // The literal keeps its length, so the NUL stays inside the path instead of ending it. The
    // problem line has to show it as \x00.
    withWorking(u"1-a"_s, entryJson(QString(u"bad\0name"_s), u"100644"_s, digest, std::nullopt));
    withWorking(u"2-b"_s, entryJson(u"notes\ttodo.txt"_s, u"040000"_s, digest, std::nullopt));
    // The folder has no manifest, so its name is all the message can show, and that name holds a
    // line break.
    QDir().mkpath(f.root + u"/odd\nname"_s);

    const BackupListing listing = runTask(f.store.list(f.repository));
    EXPECT_TRUE(listing.backups.isEmpty());
    EXPECT_EQ(sorted(listing.problems),
              (QStringList{u"Unreadable backup: 1-a: Unsupported backup path: bad\\x00name"_s,
                           u"Unreadable backup: 2-b: Invalid backup entry notes\\ttodo.txt: the mode 040000 is not "
                           "100644, 100755 or 120000."_s,
                           u"Unreadable backup: odd\\nname: Backup metadata is missing or linked"_s}));
    // Characters below 0x20 are control characters. With none of them in the text, each problem
    // stays on one line and a file name cannot break up the display.
    for (const QString &problem : listing.problems)
        for (const QChar c : problem)
            EXPECT_GE(c.unicode(), 0x20) << problem.toStdString();
}
