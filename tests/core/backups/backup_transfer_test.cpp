// Export, import, moving between roots (also across file systems, and interrupted at every step)
// and deleting backups.

#include "core/backups/backup_reader.h"
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"

#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Whether the folder holds a backup that loads and whose every content reads back checked.
bool complete(const QString &folder)
{
    // A load or read that throws becomes false through the catch-all, so the caller learns that
    // something failed but not what. The bytes that are read back are thrown away, because getting
    // through the loop without an exception is the whole result.
    try {
        const LoadedBackup loaded = backups::loadBackupFolder(folder);
        for (const QString &digest : RepositoryBackups::contentDigests(loaded.backup))
            backups::readBackupBlob(loaded.backup, digest);
        return true;
    } catch (...) {
        return false;
    }
}

// The constructor commits and opens the repository first, because both backup() and
// savedPullNeeds() ask for repo.head() and need a commit to exist.
struct TransferFixture : BackupFixture {
    TransferFixture() { commitAndOpen(); }

    // Writes the backup folder and then pins it with a ref at HEAD. Tests that want a backup
    // without a pin call writeBackupWith directly. The creation time is fixed, so two backups made
    // here differ by id and contents alone.
    QString backup(const QString &root, const QString &id, const QList<QByteArray> &contents)
    {
        const QString folder = writeBackupWith(root, repository, id, u"2026-01-01T00:00:00.000Z"_s, contents);
        repo.git({u"update-ref"_s, u"refs/quorl/backups/"_s + id, repo.head()});
        return folder;
    }

    // Lists the refs anywhere below refs/quorl/, not just those of backups. Skipping empty parts
    // matters for the no-ref case: splitting empty output would otherwise give a list with one
    // empty string, and isEmpty() would be false.
    QStringList pins()
    {
        const QString out = repo.git({u"for-each-ref"_s, u"--format=%(refname)"_s, u"refs/quorl/"_s});
        return out.split(u'\n', Qt::SkipEmptyParts);
    }

    // Writes the saved-pull record by hand, with the given id as the backup it depends on. The
    // values are pasted into the JSON without escaping, so the repository path and the id must not
    // contain quotes or backslashes.
    void savedPullNeeds(const QString &id)
    {
        const QByteArray head = repo.head().toLatin1();
        repo.write(u".git/quorl-pull.json"_s,
                   R"({"schema":1,"id":"5-a","repository":")" + repository.path.toUtf8()
                       + R"(","branch":"main","base":")" + head + R"(","target":")" + head + R"(","backupId":")"
                       + id.toUtf8() + R"(","stash":null,"phase":"done","message":"ok"})");
    }
};

// A private folder on another file system than the test's temporary folder, when the machine has
// one (/dev/shm is a tmpfs on most Linux systems).
class OtherVolume {
public:
    // Leaves the path empty when there is no usable second file system. The tests take an empty
    // path as the signal to skip, so a failure here must not leave a half-valid path behind.
    OtherVolume()
    {
        // mkdtemp replaces the X characters in this buffer, so afterwards templ holds the real
        // folder name and is used again below for stat.
        QByteArray templ = "/dev/shm/quorl-test-XXXXXX";
        if (!::mkdtemp(templ.data()))
            return;
        _path = QString::fromLocal8Bit(templ);
        struct stat here {}, there {};
        TempDir probe;
        // Two paths are on different file systems when their st_dev differs. A failed stat counts
        // as no second volume, since nothing has then shown that a move between the two would have
        // to copy.
        if (::stat(QFile::encodeName(probe.path()).constData(), &here) != 0
            || ::stat(templ.constData(), &there) != 0 || here.st_dev == there.st_dev) {
            // The folder is already removed here, so the path is cleared as well; that tells the
            // tests to skip and keeps the destructor from removing it again.
            removeTree(_path);
            _path.clear();
        }
    }
    ~OtherVolume()
    {
        // An empty path means there is nothing to clean up, and removeTree must not be called with
        // it.
        if (!_path.isEmpty())
            removeTree(_path);
    }
    const QString &path() const { return _path; }

private:
    QString _path;
};

}  // namespace

TEST(BackupDelete, TheSavedPullsBackupIsRefusedAndNothingIsDeleted)
{
    TransferFixture f;
    const QString root = f.store.root(f.repository);
    // Both backups name the content "shared\n", so the root's store holds three contents for four
    // references. That sharing is what the last checks of this test rely on.
    const QString a = f.backup(root, u"100-a"_s, {"shared\n", "only a\n"});
    const QString b = f.backup(root, u"200-b"_s, {"shared\n", "only b\n"});
    const RepositoryBackup backupA = runTask(f.store.load(a));
    const RepositoryBackup backupB = runTask(f.store.load(b));
    f.savedPullNeeds(u"100-a"_s);

    EXPECT_EQ(outcomeOf(f.store.deleteBackup(f.repository, backupA)),
              u"Review the saved pull before deleting its recovery copy."_s);
    // B, which the saved pull does not need, comes first in the list on purpose. If the check were
    // made backup by backup during deletion, B would be gone before A was refused; the complete(b)
    // check below shows that it is not.
    EXPECT_EQ(outcomeOf(f.store.deleteAll(f.repository, {backupB, backupA}, true)),
              u"Review the saved pull before deleting its recovery copy. Nothing was deleted."_s);
    EXPECT_TRUE(complete(a));
    EXPECT_TRUE(complete(b));
    EXPECT_TRUE(f.pinned(u"100-a"_s) && f.pinned(u"200-b"_s));

    // A record that cannot be read stops deleting too.
    f.repo.write(u".git/quorl-pull.json"_s, "{");
    // The broken record cannot say which backup it needs, so even B, which the readable record did
    // not name, is refused.
    EXPECT_TRUE(outcomeOf(f.store.deleteBackup(f.repository, backupB)).startsWith(u"The saved-pull record is invalid."_s));
    EXPECT_TRUE(complete(b));

    // Without the record the backup goes with its pin and the content only it named.
    QFile::remove(f.repository.gitDir + u"/quorl-pull.json"_s);
    // With the record gone the same call that was refused above now goes through.
    runTask(f.store.deleteBackup(f.repository, backupA));
    EXPECT_FALSE(present(a));
    EXPECT_FALSE(f.pinned(u"100-a"_s));
    // "only a\n" lost its last reference together with A, while "shared\n" has to stay because B
    // still names it.
    EXPECT_FALSE(present(root + u"/objects/"_s + digestOf("only a\n")));
    EXPECT_TRUE(present(root + u"/objects/"_s + digestOf("shared\n")));
    EXPECT_TRUE(complete(b));
}

TEST(BackupDelete, OnlyThisWorktreesBackupsAndThoseOfRemovedWorktrees)
{
    TransferFixture f;
    const QString root = f.store.root(f.repository);
    TempDir other;
    // A copy of the repository with another path stands for another worktree: the common directory
    // is unchanged, and only the worktree path differs.
    GitRepository elsewhere = f.repository;
    elsewhere.path = other.path();  // a worktree that still exists
    GitRepository removed = f.repository;
    // This path is never created, which is what makes the worktree count as removed.
    removed.path = other.file(u"gone"_s);
    const QString ofOther = writeBackupWith(root, elsewhere, u"300-c"_s, u"2026-01-01T00:00:00.000Z"_s, {"c\n"});
    const QString ofRemoved = writeBackupWith(root, removed, u"400-d"_s, u"2026-01-01T00:00:00.000Z"_s, {"d\n"});
    // A copy that lies in a root under a name that is not its id.
    const QString renamed = writeBackupWith(root, f.repository, u"500-e"_s, u"2026-01-01T00:00:00.000Z"_s, {"e\n"});
    // The manifest inside still says 500-e, so the folder name and the id now disagree.
    QDir().rename(renamed, root + u"/copy-of-500"_s);

    const RepositoryBackup c = runTask(f.store.load(ofOther));
    const RepositoryBackup d = runTask(f.store.load(ofRemoved));
    const RepositoryBackup e = runTask(f.store.load(root + u"/copy-of-500"_s));
    const QString refused = u"This backup does not belong to this worktree."_s;
    // The last argument allows deleting backups of removed worktrees. C is refused even with it
    // because its worktree still exists, D is refused because it is off, and the renamed copy is
    // refused even with it although it belongs to this very worktree.
    EXPECT_EQ(outcomeOf(f.store.deleteBackup(f.repository, c, true)), refused);
    EXPECT_EQ(outcomeOf(f.store.deleteBackup(f.repository, d, false)), refused);
    EXPECT_EQ(outcomeOf(f.store.deleteBackup(f.repository, e, true)), refused);
    EXPECT_EQ(outcomeOf(f.store.deleteAll(f.repository, {d, c}, false)), refused);
    EXPECT_TRUE(complete(ofOther) && complete(ofRemoved));

    // The same backup D that was refused above with false is deleted with true.
    runTask(f.store.deleteBackup(f.repository, d, true));
    EXPECT_FALSE(present(ofRemoved));
}

TEST(BackupDelete, DeleteAllLeavesNoPinNoPendingFolderAndNoUnreferencedContent)
{
    TransferFixture f;
    const QString root = f.store.root(f.repository);
    TempDir old;
    f.store.backupPreviousPaths = {old.path()};
    // Under a previous path a repository's backups lie in a subfolder named by its storage key, so
    // the test has to build the same layout for them to be found.
    const QString oldRoot = old.path() + u'/' + storageKeyOf(f.repository);
    const QString a = f.backup(root, u"100-a"_s, {"shared\n", "only a\n"});
    const QString b = f.backup(root, u"200-b"_s, {"shared\n", "only b\n"});
    const QString c = f.backup(oldRoot, u"300-c"_s, {"in the old root\n"});
    GitRepository removed = f.repository;
    removed.path = old.file(u"gone"_s);
    // Written without a pin and for a worktree path that does not exist, so the cleanup only takes
    // it because of the true passed below.
    const QString d = writeBackupWith(root, removed, u"400-d"_s, u"2026-01-01T00:00:00.000Z"_s, {"d\n"});
    // An interrupted backup with its pin, and a pin whose backup is long gone.
    QDir().mkpath(root + u"/.pending-600-f"_s);
    // Neither this ref nor the next belongs to a backup in the list handed to cleanUp, so the
    // cleanup has to find both of them, and the pending folder, by itself.
    f.repo.git({u"update-ref"_s, u"refs/quorl/backups/600-f"_s, f.repo.head()});
    f.repo.git({u"update-ref"_s, u"refs/quorl/backups/999-dead"_s, f.repo.head()});

    QList<RepositoryBackup> all;
    for (const QString &folder : {a, b, c, d})
        all.append(runTask(f.store.load(folder)));
    // Measured over both roots after the pending folder was made, so the total covers the
    // leftovers as well as the four backups.
    const qint64 before = treeBytes(root) + treeBytes(oldRoot);
    ASSERT_GT(before, 0);
    const BackupCleanupOutcome outcome = runTask(f.store.cleanUp(f.repository, all, true));
    // The four listed backups count; the pending folder and the stale pins are removed without
    // being counted.
    EXPECT_EQ(outcome.deleted, 4);
    EXPECT_EQ(outcome.freedBytes, before);  // the folders, their contents and the interrupted one

    EXPECT_TRUE(f.pins().isEmpty()) << f.pins().join(u' ').toStdString();
    // In the current root the empty objects folder stays, unlike the old root, which disappears
    // completely.
    EXPECT_EQ(listFolderNoFollow(root), (QStringList{u"objects"_s}));
    EXPECT_TRUE(listFolderNoFollow(root + u"/objects"_s).isEmpty());
    EXPECT_FALSE(present(oldRoot));  // emptied old roots are tidied away
    EXPECT_EQ(runTask(f.store.list(f.repository)), BackupListing());
}

TEST(BackupMove, RenamesWithinOneVolumeAndSettlesDuplicates)
{
    TransferFixture f;
    TempDir current, old;
    // The storage path is set before root() is asked, so that the root used below is the one
    // moveHere will move into.
    f.store.backupStoragePath = current.path();
    f.store.backupPreviousPaths = {old.path()};
    const QString root = f.store.root(f.repository);
    const QString oldRoot = old.path() + u'/' + storageKeyOf(f.repository);
    f.backup(oldRoot, u"100-a"_s, {"shared\n", "only a\n"});
    f.backup(oldRoot, u"200-b"_s, {"shared\n"});
    // The same backup already in the current root: the old copy goes and counts.
    const QString same = f.backup(oldRoot, u"300-c"_s, {"c\n"});
    QDir().mkpath(root);
    // Contents lie in the root's objects folder and not inside the backup folder, so copying the
    // folder is not enough; the content is stored separately on the next line to make this
    // duplicate complete.
    std::filesystem::copy(same.toStdString(), (root + u"/300-c"_s).toStdString(),
                          std::filesystem::copy_options::recursive);
    storeContent(root, "c\n");
    // A different backup under the same id in the current root: both stay, not counted.
    f.backup(oldRoot, u"400-d"_s, {"old d\n"});
    // It has the id of the old backup but another creation time and other content, so it is a
    // conflict and not a duplicate.
    writeBackupWith(root, f.repository, u"400-d"_s, u"2026-02-01T00:00:00.000Z"_s, {"new d\n"});
    // Another repository's backup and a stray file stay where they are.
    GitRepository stranger = f.repository;
    // A different common directory makes this another repository, even though its backup lies in
    // the same old root.
    stranger.commonDir = u"/elsewhere/.git"_s;
    const QString foreign = writeBackupWith(oldRoot, stranger, u"500-e"_s, u"2026-01-01T00:00:00.000Z"_s, {"e\n"});

    QStringList steps;
    f.store.moveStepHook = [&steps](const QString &step) { steps.append(step); };
    // 100-a and 200-b are moved and 300-c is settled as a duplicate, which makes 3. The
    // conflicting 400-d and the foreign 500-e do not count.
    EXPECT_EQ(runTask(f.store.moveHere(f.repository)), 3);
    // Both roots are temporary folders on one file system, so a rename is enough and no copy step
    // may appear. Two renames are reported, as the duplicate needs none.
    EXPECT_FALSE(steps.contains(u"copied"_s));
    EXPECT_EQ(steps.count(u"renamed"_s), 2);

    // For 400-d this checks the newer backup that was already in the current root; the old one is
    // checked separately below.
    for (const QString &id : {u"100-a"_s, u"200-b"_s, u"300-c"_s, u"400-d"_s})
        EXPECT_TRUE(complete(root + u'/' + id)) << id.toStdString();
    EXPECT_FALSE(present(oldRoot + u"/100-a"_s));
    EXPECT_FALSE(present(oldRoot + u"/300-c"_s));
    EXPECT_TRUE(complete(oldRoot + u"/400-d"_s));
    EXPECT_TRUE(complete(foreign));
    // The old root's store keeps only what its remaining backups name.
    EXPECT_EQ(listFolderNoFollow(oldRoot + u"/objects"_s).size(), 2);
    for (const QString &name : listFolderNoFollow(root))
        EXPECT_FALSE(name.startsWith(u".pending-"_s)) << name.toStdString();
    // The pin is a ref in the repository and does not depend on the backup's folder, so a move
    // must leave it in place.
    EXPECT_TRUE(f.pinned(u"100-a"_s));
}

TEST(BackupMove, AcrossVolumesEveryBackupIsCompleteAtEveryStepAndAKillLosesNothing)
{
    OtherVolume volume;
    if (volume.path().isEmpty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QStringList ids{u"100-a"_s, u"200-b"_s};
    // Kill the move after each of its steps in turn; the last round runs to the end.
    for (int kill = 0;; ++kill) {
        SCOPED_TRACE(kill);
        TransferFixture f;
        TempDir current;
        f.store.backupStoragePath = current.path();
        // Each round gets its own source folder on the shared volume, so what an earlier round
        // left there cannot affect a later one.
        const QString previous = volume.path() + u"/round-"_s + QString::number(kill);
        f.store.backupPreviousPaths = {previous};
        const QString root = f.store.root(f.repository);
        const QString oldRoot = previous + u'/' + storageKeyOf(f.repository);
        f.backup(oldRoot, ids[0], {"shared\n", "only a\n"});
        f.backup(oldRoot, ids[1], {"shared\n", "only b\n"});

        int step = 0;
        bool broken = false;
        // A backup may be in both places at once, because the copy is placed before the source is
        // deleted, but it must be in at least one and must be complete wherever it appears under
        // its final name.
        const auto everyBackupIsWhole = [&]() {
            for (const QString &id : ids) {
                int places = 0;
                for (const QString &folder : {root + u'/' + id, oldRoot + u'/' + id}) {
                    if (!present(folder))
                        continue;
                    if (!complete(folder))
                        broken = true;  // nothing half-made under a final name
                    ++places;
                }
                if (places == 0)
                    broken = true;
            }
        };
        // The state is checked before the throw, so it is seen exactly as the step left it, before
        // the move's own error handling can tidy up. With kill 0 the very first step throws.
        f.store.moveStepHook = [&](const QString &) {
            everyBackupIsWhole();
            if (step++ == kill)
                throw StateError(u"killed"_s);
        };
        const QString outcome = outcomeOf(f.store.moveHere(f.repository));
        // Checked once more after the move has returned, since its error handling may also have
        // changed the folders.
        everyBackupIsWhole();
        EXPECT_FALSE(broken);
        const bool finished = outcome == u"succeeded"_s;
        if (!finished) {
            EXPECT_TRUE(outcome.startsWith(u"Moving stopped after "_s)) << outcome.toStdString();
            EXPECT_TRUE(outcome.contains(u"; every copy is complete in one place or the other. killed"_s))
                << outcome.toStdString();
            // A real crash also leaves the staging folder behind, half written.
            QDir().mkpath(root + u"/.pending-move-dead/"_s + ids[0]);
            // The second move runs without interruption and has to finish from whatever the first
            // one left, including the abandoned staging folder.
            f.store.moveStepHook = nullptr;
            runTask(f.store.moveHere(f.repository));
        }
        for (const QString &id : ids) {
            EXPECT_TRUE(complete(root + u'/' + id)) << id.toStdString();
            EXPECT_TRUE(f.pinned(id));
        }
        // Whether the move was killed or not, the end state must be the same: no old root, and in
        // the new one just the two backups and the store, with no staging folder.
        EXPECT_FALSE(present(oldRoot));
        QStringList names = listFolderNoFollow(root);
        names.sort();
        EXPECT_EQ(names, (QStringList{ids[0], ids[1], u"objects"_s}));
        // "shared\n", "only a\n" and "only b\n"; the shared content is stored once although both
        // backups name it.
        EXPECT_EQ(listFolderNoFollow(root + u"/objects"_s).size(), 3);
        if (finished) {
            // Three contents, then for each backup its copy, its placement and the source's deletion.
            EXPECT_EQ(kill, 9);
            break;
        }
        // Stops the loop if the move should never finish; the limit lies well above the 9 steps
        // expected.
        ASSERT_LT(kill, 40);
    }
}

TEST(BackupMove, ALinkInsideABackupFolderStopsTheCopy)
{
    // The second file system is needed because the folder's entries have to be copied one by one
    // only there.
    OtherVolume volume;
    if (volume.path().isEmpty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    TransferFixture f;
    TempDir current;
    f.store.backupStoragePath = current.path();
    f.store.backupPreviousPaths = {volume.path()};
    const QString oldRoot = volume.path() + u'/' + storageKeyOf(f.repository);
    const QString folder = f.backup(oldRoot, u"100-a"_s, {"a\n"});
    // The link is added after the backup was written and the manifest does not name it, so the
    // backup itself still loads and reads back, as checked below.
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(folder + u"/sneaky"_s).constData()), 0);

    EXPECT_EQ(outcomeOf(f.store.moveHere(f.repository)),
              u"Moving stopped after 0 copies; every copy is complete in one place or the other. "
              u"A backup folder contains a link: "_s
                  + folder + u"/sneaky"_s);
    EXPECT_TRUE(complete(folder));
    const QString root = f.store.root(f.repository);
    // The failed copy must leave neither a folder under the final name nor its staging folder.
    EXPECT_FALSE(present(root + u"/100-a"_s));
    for (const QString &name : listFolderNoFollow(root))
        EXPECT_FALSE(name.startsWith(u".pending-"_s)) << name.toStdString();
}

TEST(BackupMove, APreparationFailureMovesNothing)
{
    TransferFixture f;
    TempDir current;
    f.store.backupStoragePath = current.path();
    const QString root = f.store.root(f.repository);
    QDir().mkpath(root);
    // An empty regular file takes the place of the objects folder, so the store cannot be set up
    // in the current root.
    QFile file(root + u"/objects"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString legacy = RepositoryBackups::legacyRoot(f.repository);
    const QString folder = f.backup(legacy, u"100-a"_s, {"a\n"});
    // The failure comes before the first copy, so the message says that nothing was moved instead
    // of giving a count as an interrupted move does.
    EXPECT_EQ(outcomeOf(f.store.moveHere(f.repository)),
              u"Copies were not moved. Backup content location must be a real directory."_s);
    EXPECT_TRUE(complete(folder));
}

namespace {

// The entries of every section, as the manifest holds them.
Json sectionsOf(const RepositoryBackup &backup)
{
    Json out = Json::object();
    for (const QString &section : backups::entrySections()) {
        // A section that the manifest leaves out becomes an empty array, so a missing section and
        // an empty one compare as equal.
        const Json *list = jsonMember(backup.manifest(), section.toUtf8().constData());
        out[section.toStdString()] = list ? *list : Json::array();
    }
    return out;
}

}  // namespace

TEST(BackupExport, ASelfContainedCopyThatImportsIdenticallyOnAnotherRoot)
{
    // The three files cover the different sources of content: kept.txt is unchanged since its
    // commit, edited.txt differs from it, and new.txt is unknown to Git.
    TransferFixture a;
    a.repo.write(u"kept.txt"_s, "unchanged, only in Git\n");
    a.repo.write(u"edited.txt"_s, "before\n");
    a.repo.commitAll(u"two files"_s);
    a.repo.write(u"edited.txt"_s, "after\n");
    a.repo.write(u"new.txt"_s, "untracked\n");
    const RepositoryBackup taken = runTask(a.store.createLocked(a.repository, u"Manual backup"_s));
    bool onlyInGit = false;
    // An entry without a digest has its content in Git and not in the backup's store. The
    // assertion makes sure there is one, as otherwise the export would have nothing to fetch from
    // Git and the checks below would prove little.
    for (const BackupEntry &entry : taken.entries(u"working"_s))
        onlyInGit = onlyInGit || !entry.digest;
    ASSERT_TRUE(onlyInGit);

    TempDir carry;
    const QString exported = runTask(a.store.exportCopy(a.repository, taken, carry.path()));
    EXPECT_EQ(exported, carry.path() + u"/quorl-backup-"_s + taken.id());
    const LoadedBackup loaded = backups::loadBackupFolder(exported);
    EXPECT_EQ(loaded.backup.schema(), 1);
    EXPECT_TRUE(complete(exported));
    // The export must not lean on the repository, so the entries that had no digest in the stored
    // backup must have one here.
    for (const QString &section : backups::entrySections())
        for (const BackupEntry &entry : loaded.section(section))
            EXPECT_TRUE(entry.digest.has_value()) << entry.path.toStdString();
    EXPECT_TRUE(present(exported + u"/objects/"_s + digestOf("unchanged, only in Git\n")));
    // The byte count in the manifest must match what the exported store really takes up, including
    // the contents added from Git.
    EXPECT_EQ(loaded.backup.bytes(), treeBytes(exported + u"/objects"_s));
    // Collects the member names in manifest order, since the position matters: schema has to come
    // first and exportedAt last.
    const QStringList keys = [&] {
        QStringList out;
        for (const auto &member : loaded.backup.manifest().items())
            out.append(QString::fromStdString(member.key()));
        return out;
    }();
    EXPECT_EQ(keys.first(), u"schema"_s);
    EXPECT_EQ(keys.last(), u"exportedAt"_s);
    for (const QString &name : listFolderNoFollow(carry.path()))
        EXPECT_FALSE(name.startsWith(u".quorl-backup-export-"_s));

    // Exporting again into the same folder is refused; so is a folder inside the worktree.
    EXPECT_EQ(outcomeOf(a.store.exportCopy(a.repository, taken, carry.path())),
              exported + u" already exists. Existing folders are never overwritten."_s);
    // The link lies in the carry folder but points into the worktree. The spelled path of the
    // second case below is therefore outside the repository, and the refusal depends on resolving
    // the link.
    QDir().mkpath(a.repo.dir().file(u"out/deeper"_s));
    ::symlink(QFile::encodeName(a.repo.dir().file(u"out"_s)).constData(),
              QFile::encodeName(carry.file(u"into-worktree"_s)).constData());
    for (const QString &inside : {a.repo.dir().file(u"out"_s), carry.file(u"into-worktree/deeper"_s)})
        EXPECT_EQ(outcomeOf(a.store.exportCopy(a.repository, taken, inside)),
                  u"Export outside the repository so the copy is never committed."_s);
    EXPECT_EQ(outcomeOf(a.store.exportCopy(a.repository, taken, carry.file(u"missing"_s))),
              u"Choose an existing folder for the export."_s);

    // Import on another repository, after the source is gone.
    TransferFixture b;
    // With the source repository removed, the import can draw on nothing but the exported folder.
    removeTree(a.repo.path());
    const std::optional<RepositoryBackup> imported = runTask(b.store.importCopy(b.repository, exported));
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(imported->folder(), b.store.root(b.repository) + u'/' + taken.id());
    EXPECT_EQ(sectionsOf(*imported), sectionsOf(loaded.backup));
    EXPECT_EQ(imported->schema(), 1);
    // The import takes on the path and common directory of the repository it is imported into;
    // where it came from moves to importedFrom.
    EXPECT_EQ(jsonString(imported->manifest(), "repositoryPath"), b.repository.path);
    EXPECT_EQ(jsonString(imported->manifest(), "commonDir"), b.repository.commonDir);
    EXPECT_FALSE(imported->manifest().contains("exportedAt"));
    // The texts are compared, so the order of the members counts as well as their values.
    const Json &from = imported->manifest()["importedFrom"];
    EXPECT_EQ(from.dump(), (Json{{"repositoryPath", a.repository.path.toStdString()},
                                 {"commonDir", a.repository.commonDir.toStdString()},
                                 {"created", loaded.backup.manifest()["created"]},
                                 {"exportedAt", loaded.backup.manifest()["exportedAt"]}})
                               .dump());
    EXPECT_EQ(QString::fromStdString(imported->manifest().items().begin().key()), u"schema"_s);
    // An import gets no pin. Its entries all carry digests, so their content does not depend on
    // objects in this repository's Git.
    EXPECT_FALSE(b.pinned(taken.id()));
    runTask(b.store.verify(*imported));
    const BackupListing listing = runTask(b.store.list(b.repository));
    ASSERT_EQ(listing.backups.size(), 1);
    EXPECT_EQ(listing.backups[0].id(), taken.id());

    // The second import of the same export is skipped and writes nothing.
    const QStringList before = listFolderNoFollow(b.store.root(b.repository));
    // An empty result means that the backup was already there, which is not a failure; the folder
    // listing taken before must be unchanged.
    EXPECT_EQ(runTask(b.store.importCopy(b.repository, exported)), std::nullopt);
    EXPECT_EQ(listFolderNoFollow(b.store.root(b.repository)), before);

    // It restores without the repository it came from.
    TempDir away;
    // In the first repository kept.txt was held by Git alone, so reading it back here shows that
    // its bytes travelled through the export.
    runTask(b.store.restoreCopy(b.repository, *imported, away.file(u"copy"_s)));
    QFile kept(away.file(u"copy/kept.txt"_s));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("unchanged, only in Git\n"));
}

TEST(BackupImport, RefusesWhatIsNotAnExportBeforeWritingAnything)
{
    TransferFixture f;
    const QString root = f.store.root(f.repository);
    TempDir source, outside;
    // A stored backup (schema 3) is not an export.
    const QString stored = writeBackupWith(source.file(u"root"_s), f.repository, u"100-a"_s,
                                           u"2026-01-01T00:00:00.000Z"_s, {"a\n"});
    // An export that would put a file below one of its own links.
    const QString hostile = source.file(u"quorl-backup-200-b"_s);
    Json manifest = manifestFor(f.repository, u"200-b"_s);
    manifest["schema"] = 1;
    const QByteArray target = outside.path().toUtf8();
    const QString linkDigest = storeContent(hostile, target);
    const QString fileDigest = storeContent(hostile, "owned\n");
    // Mode 120000 is Git's mode for a symbolic link, and the stored content is the link's target,
    // here a folder outside the repository.
    manifest["working"] = Json::array({entryJson(u"x"_s, u"120000"_s, linkDigest, std::nullopt)});
    manifest["bytes"] = target.size();
    Json gitlinks = Json::object();
    gitlinks["base"] = Json::array();
    gitlinks["index"] = Json::array();
    // The gitlink x/sub lies below the link x. Restoring it through that link would reach into the
    // outside folder.
    gitlinks["working"] = Json::array({Json{{"path", "x/sub"}, {"head", nullptr}}});
    // The members keep the order in which they were added, so removing bytes and setting it again
    // puts it behind gitlinks.
    manifest.erase("bytes");
    manifest["gitlinks"] = gitlinks;
    manifest["bytes"] = target.size();
    writeBackupFolder(hostile, manifest);
    // One whose ignored file lies below its working link.
    const QString overlapping = source.file(u"quorl-backup-250-b"_s);
    // The manifest is used again under a new id. The gitlinks are removed so that the ignored file
    // below x is what this export is refused for.
    manifest["id"] = "250-b";
    manifest.erase("gitlinks");
    manifest.erase("bytes");
    manifest["ignored"] = Json::array({entryJson(u"x/evil"_s, u"100644"_s, fileDigest, std::nullopt)});
    // "owned\n" is 6 bytes long, added to the length of the link target, so the byte count is
    // right and cannot be the reason for the refusal.
    manifest["bytes"] = target.size() + 6;
    storeContent(overlapping, target);
    storeContent(overlapping, "owned\n");
    writeBackupFolder(overlapping, manifest);
    // A damaged export.
    const QString damaged = source.file(u"quorl-backup-300-c"_s);
    // The checksum is 64 letters a, which is not the digest of "{}", so the import has to stop at
    // the checksum before it looks at the manifest's content.
    writeBackupFolder(damaged, QByteArray("{}"), QByteArray(64, 'a'));

    const QString invalid = u"This folder is not a valid quorl backup export: "_s;
    struct Case {
        QString folder;
        QString failure;
    };
    const std::vector<Case> cases{
        {stored, invalid + u"it is stored backup data, not an export"_s},
        {hostile, invalid + u"A backup entry lies below a link or file of the same backup: x/sub"_s},
        {overlapping, invalid + u"Overlapping backup paths"_s},
        {damaged, invalid + u"Backup manifest checksum mismatch"_s},
        {source.file(u"missing"_s), u"Choose a folder exported from quorl Backups."_s},
        {u"relative"_s, u"Choose a folder exported from quorl Backups."_s},
    };
    // The expected messages differ by cause, which shows that each folder is refused for its own
    // defect and not by an earlier, more general check.
    for (const Case &c : cases)
        EXPECT_EQ(outcomeOf(f.store.importCopy(f.repository, c.folder)), c.failure) << c.folder.toStdString();
    // Even the root folder was not created, so the refusals came before any content was stored.
    EXPECT_FALSE(present(root));
    EXPECT_TRUE(listFolderNoFollow(outside.path()).isEmpty());
}
