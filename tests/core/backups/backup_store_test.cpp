// The store's places, root preparation and its Git access, against the real git.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/direct_process_spawner.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"

#include "support/git_repo.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Runs everything for real except "/bin/chmod", which exits with the given code.
struct ChmodSpawner : RecordingSpawner {
    int chmodExit = 0;
    // Replaced as a whole at each chmod, so after several runs it holds the arguments of the last
    // one.
    QStringList chmodArguments;

    // The function kept in `standIn` captures `this`. A copied or moved spawner would still write
    // into the object it was made in, so each test keeps its spawner in one place for as long as
    // the core uses it.
    ChmodSpawner()
    {
        standIn = [this](const QString &executable, const QStringList &arguments) -> std::optional<SpawnResult> {
            // The whole path is compared. An empty optional hands the command on, which is how Git
            // stays real in the tests that use this spawner.
            if (executable != u"/bin/chmod")
                return std::nullopt;
            chmodArguments = arguments;
            // Just the exit code is filled in; the other fields of the result stay as they are by
            // default.
            SpawnResult result;
            result.exitCode = chmodExit;
            return result;
        };
    }
};

}  // namespace

// The test creates none of these folders, so every place it expects has to follow from the path
// texts alone.
TEST(BackupPlaces, RootsOfMainAndLinkedWorktreesAndStorageFolders)
{
    CoreServices core;
    GitService &service = core.git();
    RepositoryBackups &store = core.backups();
    EXPECT_EQ(store.service(), &service);
    EXPECT_TRUE(store.backupsEnabled);
    // 134'217'728 is 128 × 1024 × 1024, that is 128 MiB for one file. The limit for all contents,
    // 2'147'483'648, is 2048 MiB and one more than a signed 32-bit integer holds, so it needs a
    // 64-bit type.
    EXPECT_EQ(store.perFileLimit, 134'217'728);
    EXPECT_EQ(store.contentLimit, 2'147'483'648LL);

    // The three fields are the worktree, its own Git folder and the common Git folder. In a main
    // worktree the last two are the same.
    const GitRepository main{u"/r/A"_s, u"/r/A/.git"_s, u"/r/A/.git"_s};
    // A linked worktree has its own Git folder below "worktrees" of the common one, so the common
    // folder is what ties it to /r/A.
    const GitRepository linked{u"/r/B"_s, u"/r/A/.git/worktrees/B"_s, u"/r/A/.git"_s};
    // The common folder is a bare repository: its name ends in ".git" but is not ".git", so no
    // main worktree stands around it.
    const GitRepository bare{u"/r/C"_s, u"/r/repo.git/worktrees/C"_s, u"/r/repo.git"_s};
    const GitRepository top{u"/r/D"_s, u"/.git/worktrees/D"_s, u"/.git"_s};

    // The main worktree is what stands before a closing "/.git" of the common folder. "/r/A/.git"
    // gives "/r/A" for the main and the linked worktree alike, while "/r/repo.git" has no such
    // ending and gives nothing.
    EXPECT_EQ(RepositoryBackups::mainWorktree(main), u"/r/A"_s);
    EXPECT_EQ(RepositoryBackups::mainWorktree(linked), u"/r/A"_s);
    EXPECT_EQ(RepositoryBackups::mainWorktree(bare), std::nullopt);
    EXPECT_EQ(RepositoryBackups::mainWorktree(top), std::nullopt);  // the "/" is the first character
    // New backups go into the common Git folder; the earlier place in the main worktree and the
    // legacy root are still searched.
    EXPECT_EQ(RepositoryBackups::defaultRoot(linked), u"/r/A/.git/quorl/backups"_s);
    // Based on the main worktree even when asked for the linked one, so all worktrees of a
    // repository look in the same earlier place.
    EXPECT_EQ(RepositoryBackups::worktreeRoot(linked), u"/r/A/.quorl/backups"_s);
    EXPECT_EQ(store.root(linked), u"/r/A/.git/quorl/backups"_s);
    // The order matters: the first root is the one root() names for new backups, the others follow
    // as places to search.
    EXPECT_EQ(store.roots(linked), (QStringList{u"/r/A/.git/quorl/backups"_s, u"/r/A/.quorl/backups"_s,
                                                u"/r/A/.git/quorl-backups"_s}));
    EXPECT_EQ(store.root(bare), u"/r/repo.git/quorl/backups"_s);
    EXPECT_EQ(RepositoryBackups::worktreeRoot(bare), std::nullopt);
    // Without a main worktree the place inside it drops out, which leaves two roots instead of
    // three.
    EXPECT_EQ(store.roots(bare), (QStringList{u"/r/repo.git/quorl/backups"_s, u"/r/repo.git/quorl-backups"_s}));

    // Under a storage folder, one folder per repository named by the first 24 hexadecimal digits
    // of the SHA-256 of its common Git folder.
    const QString key = QString::fromLatin1(Digest::sha256("/r/A/.git").toHex().left(24));
    // The closing slash is kept and another one is put before the key, so the expected root is
    // "/S/" + "/" + key, with two slashes in a row.
    store.backupStoragePath = u"/S/"_s;  // as stored, not normalised
    // Three entries of which one adds a root: "/S/" is the storage folder in use already and the
    // second "/old" repeats the first. The list expected below therefore has "/old/" + key once,
    // at its end.
    store.backupPreviousPaths = {u"/old"_s, u"/S/"_s, u"/old"_s};
    EXPECT_EQ(store.root(linked), u"/S//"_s + key);
    // Choosing a storage folder takes no place away. It comes first, and the default root, the
    // worktree's and the legacy one are searched after it, so backups made before the choice are
    // still found.
    EXPECT_EQ(store.roots(linked), (QStringList{u"/S//"_s + key, u"/r/A/.git/quorl/backups"_s, u"/r/A/.quorl/backups"_s,
                                                u"/r/A/.git/quorl-backups"_s, u"/old/"_s + key}));
}

// Prepares the same root twice: first with a chmod that succeeds, then with one that fails.
TEST(BackupPlaces, PreparesTheDefaultRoot)
{
    TestRepo repo;
    ChmodSpawner spawner;
    CoreServices core(&spawner);
    GitService &service = core.git();
    RepositoryBackups &store = core.backups();
    const GitRepository repository = runTask(service.open(repo.path()));

    runTask(BackupPreparation(store).prepare(repository));
    // The folder itself is given to chmod by its full path, with a mode that leaves access to the
    // owner alone.
    EXPECT_EQ(spawner.chmodArguments, (QStringList{u"700"_s, repository.commonDir + u"/quorl/backups"_s}));
    EXPECT_EQ(kindOf(repository.commonDir + u"/quorl/backups"_s), EntryKind::folder);
    // Nothing lands in the worktree, so it stays clean and no clean of it reaches the backups.
    EXPECT_FALSE(present(repository.path + u"/.quorl"_s));
    // With --ignored and --untracked-files=all even a file hidden by an ignore rule would be
    // printed, so empty output means that nothing at all was added to the worktree.
    EXPECT_EQ(repo.gitText({u"status"_s, u"--porcelain"_s, u"--untracked-files=all"_s, u"--ignored"_s}), QString());

    // The root exists by now. That the call fails shows chmod is run for an existing folder too
    // and that its exit code is looked at each time.
    spawner.chmodExit = 1;
    EXPECT_EQ(failureOf(BackupPreparation(store).prepare(repository)), u"Cannot protect the backup directory permissions."_s);
}

// Covers both places side by side: a new backup in the common Git folder, which a clean does not
// reach, and a hand-made one in the worktree, which it does.
TEST(BackupPlaces, BackupsOutliveACleanAndTheEarlierWorktreePlaceStaysInUse)
{
    BackupFixture f;
    f.commitAndOpen();
    TestRepo &repo = f.repo;
    RepositoryBackups &store = f.store;
    const GitRepository &repository = f.repository;
    // A backup kept where earlier versions put them, in the main worktree.
    const QString earlier = *RepositoryBackups::worktreeRoot(repository);
    // The pattern "*" also matches this .gitignore itself, so Git counts everything below .quorl
    // as ignored and leaves it out of the untracked files.
    repo.write(u".quorl/.gitignore"_s, "*\n");
    writeBackupWith(earlier, repository, u"1-a"_s, u"2026-01-01T00:00:00.000Z"_s, {"kept\n"});

    repo.write(u"a.txt"_s, "edited\n");
    // Read without a check for an empty result: a.txt was edited just before, so there is
    // something to lose and a backup has to be taken.
    const RepositoryBackup taken = *runTask(store.beforeMutation(repository, u"Before reset"_s));
    EXPECT_EQ(parentFolderOf(taken.folder()), repository.commonDir + u"/quorl/backups"_s);
    // -X removes ignored files alone, -x untracked ones as well. Neither goes into the Git folder,
    // where the new backup is.
    for (const QStringList &clean : {QStringList{u"clean"_s, u"-fdX"_s}, QStringList{u"clean"_s, u"-fdx"_s}})
        repo.git(clean);
    EXPECT_FALSE(present(earlier));  // what a clean takes from the worktree
    QStringList ids;
    for (const RepositoryBackup &backup : runTask(store.list(repository)).backups)
        ids.append(backup.id());
    EXPECT_EQ(ids, QStringList{taken.id()});
    // Being listed needs no contents. Verifying reads them, so this shows that the clean left the
    // stored contents too.
    runTask(store.verify(taken));

    // A backup still in the earlier place is listed, restored and retired like the others.
    repo.write(u".quorl/.gitignore"_s, "*\n");
    // The clean removed the first copy, so the same backup is written again before it is listed.
    writeBackupWith(earlier, repository, u"1-a"_s, u"2026-01-01T00:00:00.000Z"_s, {"kept\n"});
    const BackupListing listing = runTask(store.list(repository));
    ASSERT_EQ(listing.backups.size(), 2);
    // The backup taken a moment ago comes first in the listing, so the hand-made one is at index
    // 1; its folder is checked next.
    const RepositoryBackup old = listing.backups[1];
    EXPECT_EQ(old.folder(), earlier + u"/1-a"_s);
    TempDir away;
    // The copy goes to a folder outside the repository, so what is read back cannot come from the
    // worktree.
    runTask(store.restoreCopy(repository, old, away.file(u"copy"_s)));
    EXPECT_EQ(away.read(u"copy/f0"_s), QByteArray("kept\n"));
    runTask(store.deleteBackup(repository, old));
    EXPECT_FALSE(present(earlier));  // the emptied earlier place goes too
    // The backup in the common Git folder stays when the one in the other root is deleted.
    EXPECT_EQ(runTask(store.list(repository)).backups.size(), 1);
}

// No spawner is handed to the core here, so /bin/chmod itself runs and the mode is read back from
// the folder.
TEST(BackupPlaces, RealChmodProtectsTheRoot)
{
    TestRepo repo;
    CoreServices core;
    GitService &service = core.git();
    const GitRepository repository = runTask(service.open(repo.path()));
    runTask(BackupPreparation(core.backups()).prepare(repository));
    EXPECT_EQ(modeOf(repository.commonDir + u"/quorl/backups"_s), 0700u);
}

TEST(BackupPlaces, RefusesLinksAndStorageInsideTheWorktree)
{
    TempDir elsewhere;
    // One arrangement and the outcome of preparing the root after it.
    struct Case {
        QString name;
        // Called after the repository was opened and before prepare(), so it can put things in the
        // way on disk or set the store's options.
        std::function<void(TestRepo &, RepositoryBackups &)> make;
        // The message of the failure, or "succeeded" where prepare() raises none.
        QString failure;
    };
    // Several cases keep `elsewhere` by reference and it outlives them all, so what one leaves
    // there is still present for the next. Their names in it (b, g, via, store) differ for that
    // reason.
    const std::vector<Case> cases{
        // The earlier place in the worktree is no longer prepared, whatever stands there.
        {u".quorl is a file"_s, [](TestRepo &r, RepositoryBackups &) { r.write(u".quorl"_s, "x"); }, u"succeeded"_s},
        {u".quorl/backups is a link"_s,
         [&](TestRepo &r, RepositoryBackups &) {
             QDir().mkpath(r.dir().file(u".quorl"_s));
             QDir().mkpath(elsewhere.file(u"b"_s));
             QFile::link(elsewhere.file(u"b"_s), r.dir().file(u".quorl/backups"_s));
         },
         u"succeeded"_s},
        {u"root is a link"_s,
         [&](TestRepo &r, RepositoryBackups &) {
             // The link leads to a real folder, so a check that followed it would find nothing
             // amiss. The root has to be judged without following links.
             QDir().mkpath(r.dir().file(u".git/quorl"_s));
             QDir().mkpath(elsewhere.file(u"g"_s));
             QFile::link(elsewhere.file(u"g"_s), r.dir().file(u".git/quorl/backups"_s));
         },
         u"The backup location must be a real directory."_s},
        {u"storage inside the worktree"_s,
         [](TestRepo &r, RepositoryBackups &s) { s.backupStoragePath = r.dir().file(u"store"_s); },
         u"Custom backup storage must be outside the working repository."_s},
        {u"storage reached through a link into the worktree"_s,
         [&](TestRepo &r, RepositoryBackups &s) {
             // The text of elsewhere/via lies outside the worktree and its target inside.
             // Comparing path texts would let it pass, so the link has to be resolved before the
             // two are compared.
             QDir().mkpath(r.dir().file(u"inside"_s));
             QFile::link(r.dir().file(u"inside"_s), elsewhere.file(u"via"_s));
             s.backupStoragePath = elsewhere.file(u"via"_s);
         },
         u"Custom backup storage must be outside the working repository."_s},
        {u"storage outside"_s,
         [&](TestRepo &, RepositoryBackups &s) { s.backupStoragePath = elsewhere.file(u"store"_s); }, u"succeeded"_s},
    };
    for (const Case &c : cases) {
        // A new repository and a new store for each case, since a case changes the files of the
        // one and the options of the other.
        TestRepo repo;
        // Its chmod succeeds throughout, so a failure here comes from the location and not from
        // the permissions.
        ChmodSpawner spawner;
        CoreServices core(&spawner);
        GitService &service = core.git();
        RepositoryBackups &store = core.backups();
        const GitRepository repository = runTask(service.open(repo.path()));
        c.make(repo, store);
        EXPECT_EQ(failureOf(BackupPreparation(store).prepare(repository)), c.failure) << c.name.toStdString();
    }
}

TEST(BackupGit, ObjectSizesAndBatchReadsOfRealBlobs)
{
    TestRepo repo;
    repo.write(u"small"_s, "tiny\n");
    repo.write(u"empty"_s, "");
    // Larger than the 8 MiB (8'388'608 bytes) of one read batch, so this blob has to be read
    // although no batch has room for it within the limit.
    QByteArray big(9'000'000, 'x');
    // A line end inside the content: the end of a blob has to come from its size, not from the
    // next newline.
    big[17] = '\n';
    repo.write(u"big"_s, big);
    QByteArray binary;
    // Every byte value once, NUL and newline included. With the 8 bytes added below the blob has
    // 264 bytes.
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    binary += "\nblob 3\n";  // framing-like bytes inside content
    repo.write(u"binary"_s, binary);
    // The commit's id is kept as an object that exists but is not a blob.
    const QString head = repo.commitAll(u"one"_s);
    CoreServices core;
    GitService &service = core.git();
    RepositoryBackups &store = core.backups();
    const GitRepository repository = runTask(service.open(repo.path()));

    const QStringList ids{blobId("tiny\n"), blobId(""), blobId(big), blobId(binary)};
    // No ids is a valid question with an empty answer, not a failure.
    EXPECT_TRUE(runTask(store.git().objectSizes(repository.path, {})).isEmpty());
    // Five ids are asked and the first is repeated, so the map has four entries.
    const QHash<QString, qint64> sizes = runTask(store.git().objectSizes(repository.path, ids + QStringList{ids[0]}));
    EXPECT_EQ(sizes.size(), 4);
    EXPECT_EQ(sizes.value(ids[0]), 5);
    EXPECT_EQ(sizes.value(ids[1]), 0);
    EXPECT_EQ(sizes.value(ids[2]), big.size());
    EXPECT_EQ(sizes.value(ids[3]), binary.size());
    // Also through an explicit Git folder, run from elsewhere.
    TempDir elsewhere;
    // The current folder is no repository here, so the third argument is all that leads Git to the
    // objects.
    EXPECT_EQ(runTask(store.git().objectSizes(elsewhere.path(), {ids[0]}, repository.commonDir)).value(ids[0]), 5);

    QList<QPair<QString, QByteArray>> seen;
    // The callback gets a view, which owns no bytes, so the content is copied to be looked at
    // later. `keep` is a named variable because a coroutine made from a lambda reaches its
    // captures through the lambda object, which has to live until the coroutine ends.
    RepositoryBackups::ObjectCallback keep = [&seen](QString id, QByteArrayView bytes) -> QCoro::Task<> {
        seen.append({id, bytes.toByteArray()});
        co_return;
    };
    // The sizes from the lookup above go in as the expected ones, and the blobs come back in the
    // order of `ids`.
    runTask(store.git().readObjects(repository.path, sizes, ids, keep));
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0], qMakePair(ids[0], QByteArray("tiny\n")));
    EXPECT_EQ(seen[1], qMakePair(ids[1], QByteArray()));
    EXPECT_EQ(seen[2].second, big);
    EXPECT_EQ(seen[3].second, binary);

    // A commit is not a blob; an unknown id is missing.
    EXPECT_EQ(failureOf(store.git().objectSizes(repository.path, {head})), u"Backup Git object is missing"_s);
    // Forty zeros have the form of a SHA-1 id, so it is the lookup that fails and not the reading
    // of the id.
    EXPECT_EQ(failureOf(store.git().objectSizes(repository.path, {QString(40, u'0')})), u"Backup Git object is missing"_s);
    // A size that does not match what Git has is caught in the header.
    QHash<QString, qint64> wrong = sizes;
    // The blob has 5 bytes. Git's header says 5 where 4 is expected, and the read stops there
    // instead of taking "tiny" and misreading what follows.
    wrong[ids[0]] = 4;
    EXPECT_EQ(failureOf(store.git().readObjects(repository.path, wrong, {ids[0]}, keep)), u"Invalid backup object response"_s);
}

TEST(BackupGit, SizeListsAnswerEveryAskedIdInOrder)
{
    // The commit made by fast-import, into a pack (it writes loose objects below 100 of them by
    // default): Git maps a loose object anew at every lookup, which makes tens of thousands of them
    // slow on a busy machine.
    TestRepo repo;
    // In this stream "data 5" counts "tiny" and its newline, and "data 0" makes b the empty blob.
    // The two files therefore have the ids worked out below from their contents.
    repo.git({u"-c"_s, u"fastimport.unpackLimit=0"_s, u"fast-import"_s, u"--quiet"_s},
             "commit refs/heads/main\ncommitter Test Committer <committer@example.com> 1767225660 +0000\n"
             "data 3\none\nM 100644 inline a\ndata 5\ntiny\n\nM 100644 inline b\ndata 0\n\n");
    repo.countCommits(1);
    // fast-import writes objects and moves the branch but leaves the index and the worktree alone,
    // so both are filled from the new commit here.
    repo.git({u"reset"_s, u"-q"_s, u"--hard"_s});
    CoreServices core;
    RepositoryBackups &store = core.backups();
    const GitRepository repository = runTask(core.git().open(repo.path()));
    const QString a = blobId("tiny\n");
    const QString b = blobId("");

    // Many ids, repeats answered each time.
    QList<ObjectId> ids;
    // Every third id is the empty blob: 10'000 answers of 0 among 20'000 of 5. A lost or shifted
    // answer breaks the pattern.
    for (int i = 0; i < 30'000; ++i)
        ids.append(objectId(i % 3 == 0 ? b : a));
    const QList<qint64> sizes = runTask(store.git().objectSizeList(repository.path, gitbytes::idLines(ids)));
    // Stops the test when the counts differ, since the loop below reads one size for each id.
    ASSERT_EQ(sizes.size(), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        ASSERT_EQ(sizes[i], i % 3 == 0 ? 0 : 5) << i;
    // An empty list of ids gives an empty list of sizes.
    EXPECT_TRUE(runTask(store.git().objectSizeList(repository.path, {})).isEmpty());

    // An id Git does not have, far into the list, fails as objectSizes fails.
    ids[25'000] = objectId(QString(40, u'0'));
    // The same ids as text for objectSizes, which takes strings where objectSizeList takes the ids
    // as lines of bytes.
    QStringList texts;
    for (const ObjectId &id : std::as_const(ids))
        texts.append(id.toString());
    EXPECT_EQ(failureOf(store.git().objectSizeList(repository.path, gitbytes::idLines(ids))),
              u"Backup Git object is missing"_s);
    EXPECT_EQ(failureOf(store.git().objectSizes(repository.path, texts)), u"Backup Git object is missing"_s);
}

// Feeds hand-written output to the parsers, so no repository is needed and each malformed byte can
// be placed exactly.
TEST(BackupGit, BatchFramingIsParsedByteExactly)
{
    const QString a = blobId("ab");
    const QString b = blobId("");
    const QHash<QString, qint64> sizes{{a, 2}, {b, 0}};
    // The framing of `git cat-file --batch`: a header with id, type and size, then the content and
    // one newline that is not counted in the size. The empty blob is thus a header followed by an
    // empty line.
    const QByteArray good = a.toLatin1() + " blob 2\nab\n" + b.toLatin1() + " blob 0\n\n";
    // The result holds views, which own no bytes, so `good` has to stay as it is while they are
    // read.
    const QList<QByteArrayView> objects = BackupGit::splitBatchOutput(good, {a, b}, sizes);
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0], QByteArrayView("ab"));
    EXPECT_TRUE(objects[1].isEmpty());

    // An output for the two ids a and b, and the message it has to fail with.
    struct Case {
        QByteArray output;
        QString failure;
    };
    // The first five fail in the header, which must have the type blob, single spaces and the
    // expected size. In the next three the content lacks its newline, lacks a byte, or has "X"
    // where the newline belongs. The last two hold both objects in full and then go on, even if
    // just by one newline.
    const Case cases[] = {
        {a.toLatin1() + " blob 2", u"Invalid backup object response"_s},
        {a.toLatin1() + " blob 3\nab\n", u"Invalid backup object response"_s},
        {a.toLatin1() + " tree 2\nab\n", u"Invalid backup object response"_s},
        {a.toLatin1() + " missing\n", u"Invalid backup object response"_s},
        {a.toLatin1() + "  blob 2\nab\n", u"Invalid backup object response"_s},
        {a.toLatin1() + " blob 2\nab", u"Truncated backup object"_s},
        {a.toLatin1() + " blob 2\na", u"Truncated backup object"_s},
        {a.toLatin1() + " blob 2\nabX", u"Truncated backup object"_s},
        {a.toLatin1() + " blob 2\nab\n" + b.toLatin1() + " blob 0\n\nextra", u"Unexpected backup object data"_s},
        {a.toLatin1() + " blob 2\nab\n" + b.toLatin1() + " blob 0\n\n\n", u"Unexpected backup object data"_s},
    };
    for (const Case &c : cases) {
        // Stays "accepted" if nothing is thrown, which no case in this table expects, so a parser
        // that lets one through fails the comparison.
        QString failure = u"accepted"_s;
        try {
            BackupGit::splitBatchOutput(c.output, {a, b}, sizes);
        } catch (const FormatError &e) {
            failure = e.message;
        }
        EXPECT_EQ(failure, c.failure) << c.output.toStdString();
    }

    // The same kind of case for the size lookup, whose output has a line for each id and no
    // contents.
    struct Check {
        QByteArray output;
        QString failure;
    };
    // Three kinds of failure are told apart. Fewer lines than ids lacks objects, a size that is
    // negative or no number is invalid, and a line that does not read as the asked id, "blob" and
    // a size counts as a missing object. Empty output falls under the last kind, not under the
    // first.
    const Check checks[] = {
        {a.toLatin1() + " blob 2\n" + b.toLatin1() + " blob 0\n", u"accepted"_s},
        {a.toLatin1() + " blob 2\n", u"Missing backup Git objects"_s},
        {a.toLatin1() + " blob -2\n" + b.toLatin1() + " blob 0\n", u"Invalid backup Git object"_s},
        {a.toLatin1() + " blob two\n", u"Invalid backup Git object"_s},
        {a.toLatin1() + " commit 2\n", u"Backup Git object is missing"_s},
        {QString(40, u'1').toLatin1() + " blob 2\n", u"Backup Git object is missing"_s},
        {a.toLatin1() + " missing\n", u"Backup Git object is missing"_s},
        {a.toLatin1() + " blob 2 x\n" + b.toLatin1() + " blob 0\n", u"Backup Git object is missing"_s},
        {a.toLatin1() + "  blob 2\n" + b.toLatin1() + " blob 0\n", u"Backup Git object is missing"_s},
        {a.toLatin1() + " blob 2\n\n" + b.toLatin1() + " blob 0\n", u"Backup Git object is missing"_s},
        {"", u"Backup Git object is missing"_s},
    };
    for (const Check &c : checks) {
        QString failure = u"accepted"_s;
        try {
            BackupGit::parseBatchCheck(c.output, {a, b});
        } catch (const FormatError &e) {
            failure = e.message;
        }
        EXPECT_EQ(failure, c.failure) << c.output.toStdString();
        // Read as it comes, in pieces of any size: the same sizes in order, or the same failure.
        for (qsizetype size = 1; size <= std::max<qsizetype>(1, c.output.size()); ++size) {
            // The reader is told the asked ids in advance, one to a line. It is new for each piece
            // size because it carries what it has read from one call to the next. An empty output
            // still gets one round, with no read() before finish().
            BackupGit::SizeListReader reader(a.toLatin1() + '\n' + b.toLatin1() + '\n');
            // The last piece may be shorter: 10 bytes in pieces of 4 arrive as 4, 4 and 2. read()
            // stands outside the try block, so malformed output has to be reported by finish().
            for (qsizetype at = 0; at < c.output.size(); at += size)
                reader.read(QByteArrayView(c.output).sliced(at, std::min(size, c.output.size() - at)));
            QString inPieces = u"accepted"_s;
            try {
                EXPECT_EQ(reader.finish(), (QList<qint64>{2, 0}));
            } catch (const FormatError &e) {
                inPieces = e.message;
            }
            EXPECT_EQ(inPieces, c.failure) << c.output.toStdString() << ", pieces of " << size;
        }
    }
}

// Checks the batch limit by counting how often Git is started.
TEST(BackupGit, ReadsInBatchesOfAtMostEightMebibytes)
{
    TestRepo repo;
    // Each file is filled with a byte of its own. Equal contents would be one blob with one id,
    // and the total would come out smaller.
    const QByteArray four(4 * 1024 * 1024, 'a');
    const QByteArray fourB(4 * 1024 * 1024, 'b');
    const QByteArray one(1, 'c');
    repo.write(u"a"_s, four);
    repo.write(u"b"_s, fourB);
    repo.write(u"c"_s, one);
    repo.commitAll(u"one"_s);
    // Counts the cat-file runs through the real runner.
    RecordingSpawner spawner;
    CoreServices core(&spawner);
    RepositoryBackups &store = core.backups();
    const QStringList ids{blobId(four), blobId(fourB), blobId(one)};
    // The reading below plans its batches from these sizes, so they are looked up first.
    const QHash<QString, qint64> sizes = runTask(store.git().objectSizes(repo.path(), ids));
    qint64 total = 0;
    RepositoryBackups::ObjectCallback add = [&total](QString, QByteArrayView bytes) -> QCoro::Task<> {
        total += bytes.size();
        co_return;
    };
    runTask(store.git().readObjects(repo.path(), sizes, ids, add));
    // 4 MiB + 4 MiB + 1 byte, so no blob is lost or read twice at the edge between batches.
    EXPECT_EQ(total, 8 * 1024 * 1024 + 1);
    // 4 + 4 MiB fill one batch exactly; the last byte needs a second.
    EXPECT_EQ(spawner.count(u"--batch"_s), 2);
}

TEST(BackupGit, IndexFlagsAndRecords)
{
    TestRepo repo;
    repo.write(u"a"_s, "a\n");
    repo.write(u"b"_s, "b\n");
    repo.commitAll(u"one"_s);
    CoreServices core;
    GitService &service = core.git();
    RepositoryBackups &store = core.backups();
    const GitRepository repository = runTask(service.open(repo.path()));
    // An index without flags passes; the task would throw otherwise.
    runTask(store.validateIndexFlags(repository));
    // With -z Git ends each name with NUL, the last one too. Two records come back, so that last
    // NUL does not make an empty third.
    EXPECT_EQ(runTask(store.git().records(repository.path, {u"ls-files"_s, u"-z"_s})), (QStringList{u"a"_s, u"b"_s}));
    // rev-parse ends its answer with a newline, which text() takes off.
    EXPECT_EQ(runTask(store.git().text(repository.path, {u"rev-parse"_s, u"--show-object-format"_s})), u"sha1"_s);
    // The command fails because no such revision exists. The last argument lets that pass, and the
    // answer is empty instead of an exception.
    EXPECT_EQ(runTask(store.git().text(repository.path, {u"rev-parse"_s, u"--verify"_s, u"nothing"_s}, true)), QString());

    // Each flag with the option that clears it again.
    const std::pair<QString, QString> flags[] = {{u"--skip-worktree"_s, u"--no-skip-worktree"_s},
                                                 {u"--assume-unchanged"_s, u"--no-assume-unchanged"_s}};
    for (const auto &[set, unset] : flags) {
        repo.git({u"update-index"_s, set, u"a"_s});
        EXPECT_EQ(failureOf(store.validateIndexFlags(repository)),
                  u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s);
        // Cleared before the next round, so the second flag is refused for itself and not because
        // the first is still set.
        repo.git({u"update-index"_s, unset, u"a"_s});
    }
    runTask(store.validateIndexFlags(repository));
}
