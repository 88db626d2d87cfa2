// Taking and verifying backups against the real git: the hook of risky commands, the manifest
// entries, the two passes, the refusals, fingerprints and interrupted backups.

#include "core/backups/backup_capture.h"
#include "core/backups/backup_reader.h"
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"
#include "core/storage/no_follow.h"

#include "support/git_repo.h"
#include "support/run_task.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <set>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Put before the reason when taking a backup fails. A check made before the taking starts reports
// its reason bare, as IndexFlagsAndStatusFailBeforeMutationWithoutThePrefix shows.
const QString prefix = u"Backup failed; the operation was stopped. "_s;
// The one message for any difference between the two passes over the repository.
const QString changedText = u"Files or the index changed while backing up. No operation started; try again."_s;

// Sixty-four lower-case hexadecimal digits, the form in which a digest stands in the manifest and
// names a file in the content store.
QString sha256Of(const QByteArray &bytes) { return QString::fromLatin1(Digest::sha256(bytes).toHex()); }

// The backup folders of a root (everything but the content store).
QStringList entriesOf(const QString &root)
{
    // A root that was never made counts as one without backups, so tests can ask before anything
    // was written.
    if (!isRealFolder(root))
        return {};
    // Lists the folder without following a link in its place, in keeping with the check above.
    QStringList names = listFolderNoFollow(root);
    // The content store stands beside the backup folders and is shared by them, so it is no backup
    // itself.
    names.removeAll(u"objects"_s);
    names.sort();
    return names;
}

// One line for each ref below refs/quorl/, as name and object id. Tests compare the whole text, so
// an extra pin shows as well as a missing one.
QString pinsOf(TestRepo &repo)
{
    return repo.gitText({u"for-each-ref"_s, u"--format=%(refname) %(objectname)"_s, u"refs/quorl/"_s});
}

// The entry of a section with the given path, as JSON.
Json entryAt(const Json &manifest, const char *section, const QString &path, int stage = 0)
{
    // A path in conflict has an entry for each of its stages, so the path alone does not name an
    // entry; stage 0 is the ordinary one.
    for (const Json &entry : manifest[section])
        if (fromStd(entry["path"].get<std::string>()) == path && entry["stage"].get<int>() == stage)
            return entry;
    // A null value stands for "no such entry", which tests look for with is_null().
    return Json();
}

// Gives no text both for a missing entry and for a field that is null. Where the difference
// matters a test checks the entry itself as well.
std::optional<QString> textOf(const Json &entry, const char *key)
{
    if (!entry.is_object() || entry[key].is_null())
        return std::nullopt;
    return fromStd(entry[key].get<std::string>());
}

// The common start: one commit with a.txt holding "alpha\n", and the repository opened.
struct TakingFixture : BackupFixture {
    TakingFixture() { commitAndOpen("alpha\n", u"first"_s); }

    // Asks the store at each call, so it follows a change of the store's options.
    QString root() const { return store.root(repository); }
};

}  // namespace

// Goes the whole way of a risky command: the backup is taken on its behalf, the command runs, and
// the backup is then loaded, verified and read back.
TEST(BackupTaking, ResetInADirtyWorktreeLeavesOneVerifiedBackup)
{
    TakingFixture f;
    f.repo.write(u"a.txt"_s, "changed\n");
    f.repo.write(u"new.txt"_s, "untracked\n");
    // Read before the reset, so the pin and the manifest are compared with HEAD as it was when the
    // backup was taken.
    const QString head = f.repo.head();

    // Takes the backup first and runs the reset after it. The reason "Before reset" in the
    // manifest comes from the command.
    runTask(f.service.mutate(f.repository, {u"reset"_s, u"--hard"_s}));

    EXPECT_EQ(f.repo.read(u"a.txt"_s), QByteArray("alpha\n"));
    const QStringList folders = entriesOf(f.root());
    ASSERT_EQ(folders.size(), 1);
    const QString id = folders[0];
    EXPECT_TRUE(isBackupId(id)) << id.toStdString();
    const QString folder = f.root() + u'/' + id;
    // Hidden files are listed too, so a leftover of the writing would show. The contents are not
    // here but in the store's shared folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{u"manifest.json"_s, u"manifest.sha256"_s}));
    // The pin is a ref at the commit that was HEAD. It keeps the commit's objects reachable, and
    // the manifest can then name unchanged files by their ids alone.
    EXPECT_EQ(pinsOf(f.repo), u"refs/quorl/backups/"_s + id + u' ' + head);

    const RepositoryBackup backup = runTask(f.store.load(folder));
    EXPECT_EQ(backup.manifest()["reason"], "Before reset");
    EXPECT_EQ(backup.head(), head);
    EXPECT_NO_THROW(runTask(f.store.verify(backup)));
    const Json changed = entryAt(backup.manifest(), "working", u"a.txt"_s);
    // Stops here if there is no digest, since the next line reads it without a check.
    ASSERT_TRUE(textOf(changed, "digest"));
    EXPECT_EQ(backups::readBackupBlob(backup, *textOf(changed, "digest")), QByteArray("changed\n"));
    EXPECT_TRUE(textOf(entryAt(backup.manifest(), "working", u"new.txt"_s), "digest"));
    // The untracked file survives the reset, and the backup is still the only one.
    EXPECT_EQ(f.repo.read(u"new.txt"_s), QByteArray("untracked\n"));
    // The reset made one backup, not one before and one after.
    EXPECT_EQ(runTask(f.store.list(f.repository)).backups.size(), 1);
}

// Two ways to no backup, and in both the command still runs.
TEST(BackupTaking, NothingToLoseOrBackupsOffTakesNone)
{
    TakingFixture f;
    f.repo.write(u".gitignore"_s, "*.log\n");
    f.repo.commitAll(u"ignore logs"_s);
    f.repo.write(u"build.log"_s, "noise\n");
    // The ignored log is the one file that differs from HEAD. Ignored files do not count as
    // something to lose, so no backup is taken.
    EXPECT_EQ(runTask(f.store.beforeMutation(f.repository, u"Before reset"_s)), std::nullopt);
    runTask(f.service.mutate(f.repository, {u"reset"_s, u"--hard"_s}));
    // With nothing to back up no folder is made in the worktree either.
    EXPECT_FALSE(existsFollowingLinks(f.repo.path() + u"/.quorl"_s));

    f.repo.write(u"a.txt"_s, "dirty\n");
    f.store.backupsEnabled = false;
    // Off: no Git at all, so not even a repository is needed.
    const GitRepository nowhere{u"/nonexistent/w"_s, u"/nonexistent/w/.git"_s, u"/nonexistent/w/.git"_s};
    // The folders do not exist, so any Git command run there would fail. An empty result shows
    // that the switch is looked at first.
    EXPECT_EQ(runTask(f.store.beforeMutation(nowhere, u"Before reset"_s)), std::nullopt);
    runTask(f.service.mutate(f.repository, {u"reset"_s, u"--hard"_s}));
    EXPECT_TRUE(entriesOf(f.root()).isEmpty());
    // The edit is gone: the reset ran although no backup holds the change.
    EXPECT_EQ(f.repo.read(u"a.txt"_s), QByteArray("alpha\n"));
}

// One backup of a worktree with a file of each kind, checked section by section. A content is
// stored where Git's copy cannot stand for it, and an id is recorded where it can.
TEST(BackupTaking, EntriesRecordWhatGitKeepsByIdAndStoreTheRest)
{
    TakingFixture f;
    // No driver called noop is set up, so Git passes the bytes through unchanged. The attribute
    // alone is enough for the file to be stored by content.
    f.repo.write(u".gitattributes"_s, "*.crlf filter=noop\n");
    f.repo.write(u"same.txt"_s, "unchanged\n");
    f.repo.write(u"filtered.crlf"_s, "filtered\n");
    f.repo.write(u"gone.txt"_s, "to delete\n");
    f.repo.write(u"tool.sh"_s, "#!/bin/sh\n");
    ::chmod(QFile::encodeName(f.repo.path() + u"/tool.sh"_s).constData(), 0755);
    f.repo.write(u"real/inside.txt"_s, "inside\n");
    f.repo.commitAll(u"more"_s);
    const QString head = f.repo.head();

    f.repo.write(u"a.txt"_s, "modified\n");          // differs from the index
    f.repo.write(u"staged.txt"_s, "staged only\n");  // staged, HEAD does not hold it
    // The blob is now in the index and in no commit, so HEAD's pin does not keep it.
    f.repo.git({u"add"_s, u"staged.txt"_s});
    // Two files of one content, to see it stored and counted once.
    f.repo.write(u"twin1.txt"_s, "twin\n");
    f.repo.write(u"twin2.txt"_s, "twin\n");
    QFile::remove(f.repo.path() + u"/gone.txt"_s);
    // A link to a folder. What is inside can also be reached as link/..., which the walk must not
    // do.
    QFile::link(u"real"_s, f.repo.path() + u"/link"_s);
    // Untracked, and visible at real/ghost.txt and link/ghost.txt alike. It belongs in the backup
    // once, under its real path.
    f.repo.write(u"real/ghost.txt"_s, "seen through the link only\n");

    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    const Json &m = backup.manifest();
    // The manifest's top level first, then the entries.
    EXPECT_EQ(m["schema"], 3);
    EXPECT_EQ(m["branch"], "refs/heads/main");
    EXPECT_EQ(m["objectFormat"], "sha1");
    EXPECT_EQ(m["head"], toStd(head));
    QStringList keys;
    for (auto it = m.begin(); it != m.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    // The order is compared too, so the manifest has to keep its keys in the order they were
    // written. "ignored" and "gitlinks" are left out when there is nothing for them.
    EXPECT_EQ(keys, (QStringList{u"schema"_s, u"id"_s, u"created"_s, u"reason"_s, u"repositoryPath"_s,
                                 u"commonDir"_s, u"head"_s, u"branch"_s, u"objectFormat"_s, u"base"_s, u"index"_s,
                                 u"working"_s, u"bytes"_s}));

    // Unchanged: only the index blob's id.
    const Json same = entryAt(m, "working", u"same.txt"_s);
    EXPECT_EQ(textOf(same, "oid"), blobId("unchanged\n"));
    EXPECT_EQ(textOf(same, "digest"), std::nullopt);
    // Modified, filtered, staged, untracked: stored.
    EXPECT_EQ(textOf(entryAt(m, "working", u"a.txt"_s), "digest"), sha256Of("modified\n"));
    EXPECT_EQ(textOf(entryAt(m, "working", u"a.txt"_s), "oid"), std::nullopt);
    // Stored by content although its bytes are those in the index: a filter may turn Git's copy
    // into other bytes, so the id would not vouch for the file.
    EXPECT_EQ(textOf(entryAt(m, "working", u"filtered.crlf"_s), "digest"), sha256Of("filtered\n"));
    // A blob that is merely staged has both: its id, and its content in the store because no
    // commit holds it.
    EXPECT_EQ(textOf(entryAt(m, "index", u"staged.txt"_s), "digest"), sha256Of("staged only\n"));
    EXPECT_EQ(textOf(entryAt(m, "index", u"staged.txt"_s), "oid"), blobId("staged only\n"));
    // Staged and unchanged since: Git's copy, without the content stored for the index.
    EXPECT_EQ(textOf(entryAt(m, "working", u"staged.txt"_s), "oid"), blobId("staged only\n"));
    EXPECT_EQ(textOf(entryAt(m, "working", u"staged.txt"_s), "digest"), std::nullopt);
    // What HEAD holds is kept by the pin, so its entry needs the id alone.
    EXPECT_EQ(textOf(entryAt(m, "base", u"a.txt"_s), "digest"), std::nullopt);
    EXPECT_EQ(textOf(entryAt(m, "base", u"a.txt"_s), "oid"), blobId("alpha\n"));
    // Executable bits and links.
    EXPECT_EQ(entryAt(m, "working", u"tool.sh"_s)["mode"], "100755");
    const Json link = entryAt(m, "working", u"link"_s);
    EXPECT_EQ(link["mode"], "120000");
    // The content of a link is the text of its target, here the four bytes "real".
    EXPECT_EQ(textOf(link, "digest"), sha256Of("real"));
    // Deleted: in HEAD and the index, not in the working files; nothing below a link.
    EXPECT_TRUE(entryAt(m, "base", u"gone.txt"_s).is_object());
    EXPECT_TRUE(entryAt(m, "index", u"gone.txt"_s).is_object());
    EXPECT_TRUE(entryAt(m, "working", u"gone.txt"_s).is_null());
    EXPECT_TRUE(entryAt(m, "working", u"link/ghost.txt"_s).is_null());
    EXPECT_TRUE(entryAt(m, "working", u"real/ghost.txt"_s).is_object());

    // Twins are stored once and counted once.
    EXPECT_EQ(textOf(entryAt(m, "working", u"twin1.txt"_s), "digest"), textOf(entryAt(m, "working", u"twin2.txt"_s), "digest"));
    // 9 + 12 + 5 + 9 + 4 + 27 = 66 bytes: each stored content once, in which "twin\n" stands for
    // two files. Contents kept by Git's id add nothing.
    qint64 expected = 0;
    for (const char *content : {"modified\n", "staged only\n", "twin\n", "filtered\n", "real", "seen through the link only\n"})
        expected += qint64(qstrlen(content));
    EXPECT_EQ(backup.bytes(), expected);
    QStringList stored = listFolderNoFollow(f.root() + u"/objects"_s);
    // One file for each of the six contents, and no temporary file left beside them.
    EXPECT_EQ(stored.size(), 6);
    EXPECT_EQ(stored.filter(u".tmp"_s).size(), 0);

    // Sorted by path, NUL, stage.
    QStringList paths;
    for (const Json &entry : m["working"])
        paths.append(fromStd(entry["path"].get<std::string>()));
    QStringList sorted = paths;
    // Sorted as QStrings compare, by their UTF-16 units, which is the order the manifest keeps.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(paths, sorted);

    EXPECT_NO_THROW(runTask(f.store.verify(backup)));
    // The returned map is the manifest as written.
    EXPECT_EQ(runTask(f.store.load(backup.folder())).manifest(), m);
}

// A working file that Git calls unchanged is Git's copy in the mode the file has, which is not the
// index's where Git does not look at modes.
TEST(BackupTaking, AnUnchangedFileKeepsItsOwnModeWhereGitIgnoresModes)
{
    TakingFixture f;
    f.repo.write(u"same.txt"_s, "unchanged\n");
    f.repo.write(u"other.txt"_s, "other\n");
    f.repo.commitAll(u"more"_s);
    // From here on Git does not look at the executable bit, so the chmod below does not make
    // same.txt a changed file.
    f.repo.git({u"config"_s, u"core.fileMode"_s, u"false"_s});
    ::chmod(QFile::encodeName(f.repo.path() + u"/same.txt"_s).constData(), 0755);
    settleIndex(f.repo);
    // One real change, so that the backup has something to store beside the unchanged files.
    f.repo.write(u"a.txt"_s, "modified\n");
    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    const Json &m = backup.manifest();
    // The index keeps the mode from the commit while the file on disk is executable. Taking the
    // working entry over from the index would lose the bit on restoring.
    EXPECT_EQ(entryAt(m, "index", u"same.txt"_s)["mode"], "100644");
    const Json same = entryAt(m, "working", u"same.txt"_s);
    EXPECT_EQ(same["mode"], "100755");
    EXPECT_EQ(textOf(same, "oid"), blobId("unchanged\n"));
    EXPECT_EQ(textOf(same, "digest"), std::nullopt);
    const Json other = entryAt(m, "working", u"other.txt"_s);
    // Where the mode agrees as well, the working entry equals the index entry in every field.
    EXPECT_EQ(other, entryAt(m, "index", u"other.txt"_s));
    EXPECT_NO_THROW(runTask(f.store.verify(backup)));
}

TEST(BackupTaking, PathsWhoseBytesSortOtherwiseThanTheirTextKeepTheirEntries)
{
    // Git lists U+FF21 before U+1F600 (byte order); as text the pair sorts the other way round.
    TakingFixture f;
    // U+FF21 is EF BC A1 in UTF-8 and the single unit FF21 in UTF-16. U+1F600 is F0 9F 98 80 in
    // UTF-8 and starts with D83D in UTF-16. So bytes put U+FF21 first and text puts U+1F600 first.
    const QString wide = u"d/a"_s + QChar(0xFF21) + u".txt"_s;
    const QString emoji = u"d/a"_s + QString::fromUcs4(U"\U0001F600") + u".txt"_s;
    const QString plain = u"d/b.txt"_s;
    // Each file holds its own path, so no two ids are alike and an entry matched to the wrong
    // record would show.
    for (const QString &path : {wide, emoji, plain})
        f.repo.write(path, path.toUtf8() + '\n');
    f.repo.commitAll(u"wide"_s);
    // One of the pair is changed and the other is not. Matching lists sorted in two ways would mix
    // up which is which.
    f.repo.write(emoji, "changed\n");
    // An untracked path right beside the others, so the list of untracked files has to be merged
    // in at the same spot.
    f.repo.write(u"d/a"_s + QChar(0xFF22) + u".new"_s, "new\n");

    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    const Json &m = backup.manifest();
    // All three sections end up in text order, although Git lists the records in byte order.
    for (const char *section : {"base", "index", "working"}) {
        QStringList paths;
        for (const Json &entry : m[section])
            paths.append(fromStd(entry["path"].get<std::string>()));
        QStringList sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(paths, sorted) << section;
        EXPECT_TRUE(paths.contains(wide) && paths.contains(emoji) && paths.contains(plain)) << section;
    }
    // The unchanged files by their index blob, the changed and the new one by content.
    EXPECT_EQ(textOf(entryAt(m, "working", wide), "oid"), blobId(wide.toUtf8() + '\n'));
    EXPECT_EQ(textOf(entryAt(m, "working", wide), "digest"), std::nullopt);
    EXPECT_EQ(textOf(entryAt(m, "working", plain), "oid"), blobId(plain.toUtf8() + '\n'));
    EXPECT_EQ(textOf(entryAt(m, "working", emoji), "digest"), sha256Of("changed\n"));
    EXPECT_EQ(textOf(entryAt(m, "working", u"d/a"_s + QChar(0xFF22) + u".new"_s), "digest"), sha256Of("new\n"));
}

TEST(BackupTaking, UnbornAndDetachedHeads)
{
    // An empty repository, opened before its first commit.
    TestRepo repo;
    CoreServices core;
    GitService &service = core.git();
    const GitRepository repository = runTask(service.open(repo.path()));
    repo.write(u"first.txt"_s, "first\n");
    repo.git({u"add"_s, u"first.txt"_s});
    // Without a commit there is no head and no base, and nothing to pin. The branch that HEAD
    // names is recorded all the same.
    const RepositoryBackup unborn = runTask(core.backups().createLocked(repository, u"Manual backup"_s));
    EXPECT_TRUE(unborn.manifest()["head"].is_null());
    EXPECT_EQ(unborn.manifest()["branch"], "refs/heads/main");
    EXPECT_TRUE(unborn.manifest()["base"].empty());
    // No commit holds the staged blob, so its content is stored.
    EXPECT_EQ(textOf(entryAt(unborn.manifest(), "index", u"first.txt"_s), "digest"), sha256Of("first\n"));
    EXPECT_EQ(pinsOf(repo), QString());
    EXPECT_NO_THROW(runTask(core.backups().verify(unborn)));

    repo.commitAll(u"first"_s);
    repo.git({u"checkout"_s, u"--detach"_s});
    repo.write(u"first.txt"_s, "edited\n");
    const RepositoryBackup detached = runTask(core.backups().createLocked(repository, u"Manual backup"_s));
    // A detached HEAD is the reverse of the unborn one: a commit without a branch, given as an
    // empty text and not as null.
    EXPECT_EQ(detached.manifest()["branch"], "");
    EXPECT_EQ(detached.head(), repo.head());
}

TEST(BackupTaking, AFileChangedBetweenThePassesLeavesNothing)
{
    TakingFixture f;
    f.repo.write(u"a.txt"_s, "changed\n");
    // The hook runs after the first pass and before the second, which makes a change at that
    // moment repeatable.
    f.store.afterFirstCaptureHook = [&]() { f.repo.write(u"a.txt"_s, "changed again\n"); };
    EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)), prefix + changedText);
    // Nothing is left of the attempt: neither a folder of the backup nor a ref that pins it.
    EXPECT_TRUE(entriesOf(f.root()).isEmpty());
    EXPECT_EQ(pinsOf(f.repo), QString());

    // The index changing counts too.
    f.store.afterFirstCaptureHook = [&]() { f.repo.git({u"add"_s, u"a.txt"_s}); };
    // The file keeps its bytes and just the index moves, so the index is compared as well as the
    // files.
    EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)), prefix + changedText);
    EXPECT_TRUE(entriesOf(f.root()).isEmpty());

    // The command behind a failed backup does not run.
    f.store.afterFirstCaptureHook = [&]() { f.repo.write(u"a.txt"_s, "once more\n"); };
    // The same failure reached through a command: it comes out of mutate() itself.
    EXPECT_EQ(failureOf(f.service.mutate(f.repository, {u"reset"_s, u"--hard"_s})), prefix + changedText);
    // Still what the hook wrote. Had the reset run, it would be "alpha\n" again.
    EXPECT_EQ(f.repo.read(u"a.txt"_s), QByteArray("once more\n"));
    EXPECT_EQ(pinsOf(f.repo), QString());
}

// What changes between the passes fails the backup as the second pass finds it, whether HEAD
// stays (its tree is then not listed again) or moves.
TEST(BackupTaking, ChangesBetweenThePassesFailAsTheSecondPassFindsThem)
{
    // A change made between the passes, and the failure it has to end in.
    struct Case {
        const char *name;
        QStringList change;  // Git's arguments; empty: a commit of everything
        QString failure;
    };
    const QString flags = u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s;
    // A staged file and a new commit show as a difference between the passes. The flag is refused
    // by the index check of the second pass, so it gives the message of that check and not that of
    // a change.
    const std::vector<Case> cases = {
        {"a file staged", {u"add"_s, u"a.txt"_s}, changedText},
        {"a new commit", {}, changedText},
        {"an index flag", {u"update-index"_s, u"--skip-worktree"_s, u"b.txt"_s}, flags},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new repository for each case, because the change stays in it.
        TakingFixture f;
        f.repo.write(u"b.txt"_s, "b\n");
        f.repo.commitAll(u"b"_s);
        f.repo.write(u"a.txt"_s, "changed\n");
        // An empty argument list stands for the commit, since that takes more than one Git command
        // can express.
        f.store.afterFirstCaptureHook = [&]() {
            if (c.change.isEmpty())
                f.repo.commitAll(u"moved"_s);
            else
                f.repo.git(c.change);
        };
        EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)), prefix + c.failure);
        EXPECT_TRUE(entriesOf(f.root()).isEmpty());
        EXPECT_EQ(pinsOf(f.repo), QString());
        // Unchanged after that, the backup is taken.
        f.store.afterFirstCaptureHook = nullptr;
        // The flag would refuse the next backup as well, so it is cleared. The other changes may
        // stay: a moved HEAD or index is fine as long as it stands still.
        if (c.failure == flags)
            f.repo.git({u"update-index"_s, u"--no-skip-worktree"_s, u"b.txt"_s});
        EXPECT_NO_THROW(runTask(f.store.createLocked(f.repository, u"Manual backup"_s)));
    }
}

// With the index's stat data trusted and the files older than the backup, the second pass takes
// what the first found of them: a change between the passes is caught all the same.
TEST(BackupTaking, ChangesBetweenThePassesAreCaughtWhereTheFirstPassIsTaken)
{
    // A change between the passes and whether it has to be found. A false one leads to a backup
    // whose entries are checked.
    struct Case {
        const char *name;
        std::function<void(TestRepo &)> change;
        bool caught;
    };
    // Rewritten with the same size, the modification time set back to what it was.
    const auto rewriteKeepingTime = [](TestRepo &repo, const QString &path, const QByteArray &bytes) {
        // Taken before the write, to put both times back afterwards.
        struct stat before {};
        ASSERT_EQ(::lstat(encodePath(repo.path() + u'/' + path).constData(), &before), 0);
        repo.write(path, bytes);
        // Times to the nanosecond, since one cut to seconds would itself give the rewriting away.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // Access and modification time can be set back, the change time cannot: the system sets it
        // at each change of the file. It is the trace by which such a rewrite is found.
        ASSERT_EQ(::utimensat(AT_FDCWD, encodePath(repo.path() + u'/' + path).constData(), times, 0), 0);
    };
    // Touching a file alters its times but neither its bytes nor its mode, so those two cases must
    // pass. The executable bit is part of an entry and counts as a change even with the same
    // bytes.
    const std::vector<Case> cases = {
        {"nothing", [](TestRepo &) {}, false},
        {"an untracked file rewritten", [](TestRepo &repo) { repo.write(u"new.txt"_s, "fresh!\n"); }, true},
        {"an untracked file rewritten in its old time",
         [&](TestRepo &repo) { rewriteKeepingTime(repo, u"new.txt"_s, "fresh!\n"); }, true},
        {"a modified file rewritten in its old time",
         [&](TestRepo &repo) { rewriteKeepingTime(repo, u"a.txt"_s, "modified?\n"); }, true},
        // (In its old time, whether Git finds it depends on whether the change time is in another
        // second than the one it recorded.)
        {"an unchanged file rewritten", [](TestRepo &repo) { repo.write(u"kept.txt"_s, "KEPT\n"); }, true},
        {"an untracked file touched", [](TestRepo &repo) { backdate(repo.path() + u"/new.txt"_s, 5); }, false},
        {"an unchanged file touched", [](TestRepo &repo) { backdate(repo.path() + u"/kept.txt"_s, 5); }, false},
        {"an untracked file made executable",
         [](TestRepo &repo) { ::chmod(encodePath(repo.path() + u"/new.txt"_s).constData(), 0755); }, true},
        {"a file added", [](TestRepo &repo) { repo.write(u"newer.txt"_s, "newer\n"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TakingFixture f;
        f.repo.write(u"kept.txt"_s, "kept\n");
        f.repo.commitAll(u"kept"_s);
        // The unchanged files are then told by the index's stat data, which is the path these
        // cases are about.
        settleIndex(f.repo);
        // Ten bytes, as many as the "modified?\n" that one case puts in its place, so neither size
        // nor modification time gives that change away.
        f.repo.write(u"a.txt"_s, "modified!\n");
        f.repo.write(u"new.txt"_s, "fresh\n");
        // The files have to be older than the start of the backup. One written in the same tick of
        // the clock could change again without its times showing it, so it would be read twice and
        // the shortcut not reached.
        waitForTheFileSystemClock(f.repo.path());
        f.store.afterFirstCaptureHook = [&]() { c.change(f.repo); };
        // Where the change has to be found, there is no backup to look into.
        if (c.caught) {
            EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)), prefix + changedText);
            EXPECT_TRUE(entriesOf(f.root()).isEmpty());
            continue;
        }
        const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
        const Json &m = backup.manifest();
        // A kept file is still Git's copy by id and the two others are stored. A touched file has
        // been looked at again and found the same.
        EXPECT_EQ(textOf(entryAt(m, "working", u"kept.txt"_s), "oid"), blobId("kept\n"));
        EXPECT_EQ(textOf(entryAt(m, "working", u"a.txt"_s), "digest"), sha256Of("modified!\n"));
        EXPECT_EQ(textOf(entryAt(m, "working", u"new.txt"_s), "digest"), sha256Of("fresh\n"));
        EXPECT_NO_THROW(runTask(f.store.verify(backup)));
    }
}

// The second pass takes the index records the first listed only while the index file is the very
// one the first read, unchanged since before it began: one rewritten in place between the passes,
// in the same size and with its modification time set back, is listed again and the change caught.
TEST(BackupTaking, AnIndexRewrittenInPlaceBetweenThePassesIsListedAgain)
{
    TakingFixture f;
    f.repo.write(u"kept.txt"_s, "kept\n");
    f.repo.write(u"other.txt"_s, "other\n");
    f.repo.commitAll(u"kept"_s);
    f.repo.write(u"kept.txt"_s, "changed in the worktree\n");
    // Done before the two indexes are made, so the worktree is not what differs between them.
    settleIndex(f.repo);
    // Two indexes of one size that differ in the blob staged for kept.txt alone (the working file
    // differs from either, so the working entries are the same).
    const QString index = f.repo.path() + u"/.git/index"_s;
    const auto indexBytes = [&index]() {
        QFile file(index);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // "KEPT\n" is written as a blob without a file. An index record holds an id of fixed length,
    // so exchanging one blob for another leaves the size of the index as it was.
    const QString other = QString::fromUtf8(f.repo.git({u"hash-object"_s, u"-w"_s, u"--stdin"_s}, "KEPT\n").trimmed());
    // --cacheinfo sets the record's mode, blob and path directly and does not read the working
    // file, which stays as it is.
    const auto stage = [&](const QString &blob) {
        f.repo.git({u"update-index"_s, u"--cacheinfo"_s, u"100644,"_s + blob + u",kept.txt"_s});
    };
    stage(other);
    // The index that will be put in place between the passes. Its bytes are kept before the other
    // blob is staged again.
    const QByteArray second = indexBytes();
    stage(blobId("kept\n"));
    // The index as it stands on disk when the backup starts.
    const QByteArray first = indexBytes();
    ASSERT_EQ(first.size(), second.size());
    ASSERT_NE(first, second);
    // Puts other bytes into the same file and sets its times back. Inode, size and modification
    // time then agree with those from before, and the change time is left to tell the difference.
    const auto rewrite = [&index](const QByteArray &bytes) {
        struct stat before {};
        ASSERT_EQ(::lstat(encodePath(index).constData(), &before), 0);
        QFile file(index);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // in place: the same file, truncated
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, encodePath(index).constData(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::lstat(encodePath(index).constData(), &after), 0);
        // Makes sure of what the case rests on: a new inode or another size would give the change
        // away by easier means.
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);
    };
    // The index was written just now. It has to be older than the start of the backup for its
    // records to be taken over at all.
    waitForTheFileSystemClock(f.repo.path());
    f.store.afterFirstCaptureHook = [&]() { rewrite(second); };
    EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)), prefix + changedText);
    EXPECT_TRUE(entriesOf(f.root()).isEmpty());
    // Left alone between the passes, either index makes a backup.
    waitForTheFileSystemClock(f.repo.path());
    f.store.afterFirstCaptureHook = nullptr;
    // The file now holds the second index, put there by the hook, so this backup records the blob
    // of "KEPT\n".
    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    EXPECT_EQ(textOf(entryAt(backup.manifest(), "index", u"kept.txt"_s), "oid"), other);
    // The working file was different from both staged blobs, so it is stored by content whichever
    // index is in place.
    EXPECT_EQ(textOf(entryAt(backup.manifest(), "working", u"kept.txt"_s), "digest"),
              sha256Of("changed in the worktree\n"));
}

// Which files changed is found from the index's stat data where it tells, else from Git: either
// way the backup is the one Git's status alone would give.
TEST(BackupTaking, TheIndexsStatDataJudgesFilesAsGitDoes)
{
    TakingFixture f;
    // Names and contents by number, so each file has an id of its own.
    for (int i = 0; i < 80; ++i)
        f.repo.write(u"many/f"_s + QString::number(i) + u".txt"_s, "file " + QByteArray::number(i) + '\n');
    f.repo.write(u"tool.sh"_s, "#!/bin/sh\n");
    f.repo.write(u"gone.txt"_s, "gone\n");
    f.repo.write(u"linked.txt"_s, "to be a link\n");
    f.repo.commitAll(u"many"_s);
    settleIndex(f.repo);
    f.repo.write(u"a.txt"_s, "a longer alpha\n");    // another size
    // "file 1\n" and "file X\n" both have seven bytes, so the size does not tell that the file
    // changed.
    f.repo.write(u"many/f1.txt"_s, "file X\n");      // the same size
    // Its stat data no longer agrees with the index although the bytes do. It has to be compared
    // and still come out as unchanged.
    backdate(f.repo.path() + u"/many/f2.txt"_s, 5);  // touched only
    ::chmod(encodePath(f.repo.path() + u"/tool.sh"_s).constData(), 0755);
    QFile::remove(f.repo.path() + u"/gone.txt"_s);
    QFile::remove(f.repo.path() + u"/linked.txt"_s);
    // A tracked file replaced by a link: the path stays and the kind of entry changes.
    QFile::link(u"a.txt"_s, f.repo.path() + u"/linked.txt"_s);
    f.repo.write(u"many/f3.txt"_s, "staged 3\n");
    f.repo.git({u"add"_s, u"many/f3.txt"_s});
    f.repo.write(u"intended.txt"_s, "intended\n");
    // With -N the index gets a record for the path without the file's content.
    f.repo.git({u"add"_s, u"-N"_s, u"intended.txt"_s});
    f.repo.write(u"untracked.txt"_s, "untracked\n");
    // Just the three lists of entries are compared. The id and the time of creation differ between
    // two backups of the same state.
    const auto sections = [&]() {
        const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
        Json out = Json::object();
        for (const char *section : {"base", "index", "working"})
            out[section] = backup.manifest()[section];
        return out;
    };
    // The first answer, with the index's stat data of use for the files left alone.
    const Json judged = sections();
    EXPECT_EQ(textOf(entryAt(judged, "working", u"many/f2.txt"_s), "oid"), blobId("file 2\n"));
    EXPECT_EQ(textOf(entryAt(judged, "working", u"many/f1.txt"_s), "digest"), sha256Of("file X\n"));
    EXPECT_EQ(textOf(entryAt(judged, "working", u"a.txt"_s), "digest"), sha256Of("a longer alpha\n"));
    EXPECT_EQ(entryAt(judged, "working", u"tool.sh"_s)["mode"], "100755");
    // Every file racy (written no earlier than the index): Git is asked about all of them.
    backdate(f.repo.path() + u"/.git/index"_s, 3600);
    EXPECT_EQ(sections(), judged);
}

TEST(BackupTaking, ManualBackupTakesTheLockItself)
{
    TakingFixture f;
    // create() needs neither the lock nor a reason from its caller; it gives the reason "Manual
    // backup" itself.
    const RepositoryBackup backup = runTask(f.store.create(f.repository));
    EXPECT_EQ(backup.manifest()["reason"], "Manual backup");
    EXPECT_EQ(backup.folder(), f.root() + u'/' + backup.id());
    // A clean worktree still gets its manual backup, pinned at HEAD.
    EXPECT_EQ(pinsOf(f.repo), backup.pin() + u' ' + f.repo.head());
}

TEST(BackupTaking, IgnoredFilesOnRequest)
{
    TakingFixture f;
    f.repo.write(u".gitignore"_s, "*.log\n");
    f.repo.commitAll(u"ignore"_s);
    f.repo.write(u"build.log"_s, "log\n");
    // The last argument asks for the ignored files. They get a section of their own and are not
    // mixed with the working files.
    const RepositoryBackup with = runTask(f.store.createLocked(f.repository, u"Manual backup"_s, true));
    ASSERT_TRUE(with.manifest().contains("ignored"));
    const Json log = entryAt(with.manifest(), "ignored", u"build.log"_s);
    EXPECT_EQ(textOf(log, "digest"), sha256Of("log\n"));
    // The store's own folder is never in it.
    for (const Json &entry : with.manifest()["ignored"])
        EXPECT_FALSE(QString::fromStdString(entry["path"].get<std::string>()).startsWith(u".quorl"_s));
    const RepositoryBackup without = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    // Not asked for means no key at all, which is different from an empty list.
    EXPECT_FALSE(without.manifest().contains("ignored"));
}

TEST(BackupTaking, RefusalsOfTheFailureTable)
{
    // A repository that cannot be backed up and the reason expected after the prefix.
    struct Case {
        const char *name;
        // Gets the backup root as well, since some cases put something in the store's way before
        // it exists.
        std::function<void(TestRepo &, const QString &root)> setUp;
        QString expected;
        // Set for the case whose nested repository is found among the ignored files; without it
        // that folder would not be visited.
        bool includeIgnored = false;
    };
    const std::vector<Case> cases = {
        {"skip-worktree",
         [](TestRepo &repo, const QString &) { repo.git({u"update-index"_s, u"--skip-worktree"_s, u"a.txt"_s}); },
         u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s},
        {"assume-unchanged",
         [](TestRepo &repo, const QString &) { repo.git({u"update-index"_s, u"--assume-unchanged"_s, u"a.txt"_s}); },
         u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s},
        {"sparse index",
         [](TestRepo &repo, const QString &) {
             // With a sparse index Git replaces the files below drop/ by one record for the
             // folder. The backup needs a record for each file, so it refuses.
             repo.write(u"keep/k.txt"_s, "k\n");
             repo.write(u"drop/d.txt"_s, "d\n");
             repo.commitAll(u"folders"_s);
             repo.git({u"sparse-checkout"_s, u"init"_s, u"--cone"_s, u"--sparse-index"_s});
             repo.git({u"sparse-checkout"_s, u"set"_s, u"keep"_s});
         },
         u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s},
        {"untracked nested repository",
         [](TestRepo &, const QString &) {},  // set up below
         u"The untracked nested repository nested/ needs a backup of its own. To leave it out, add \"/nested/\" to "
         ".git/info/exclude."_s},
        {"tracked path inside a nested repository",
         [](TestRepo &repo, const QString &) {
             // The file is committed first and the folder turned into a repository after that, so
             // a tracked path lies inside another repository.
             repo.write(u"sub/file.txt"_s, "f\n");
             repo.commitAll(u"sub"_s);
             git(repo.path() + u"/sub"_s, {u"init"_s, u"-q"_s});
         },
         u"Nested repositories need a separate backup: sub/file.txt"_s},
        {"ignored nested repository",
         [](TestRepo &repo, const QString &) {
             // inner/ is ignored as a folder, so Git names the folder and not the files in it. The
             // message therefore ends in "inner/".
             repo.write(u".gitignore"_s, "inner/\n");
             repo.commitAll(u"ignore inner"_s);
             repo.write(u"inner/x.txt"_s, "x\n");
             git(repo.path() + u"/inner"_s, {u"init"_s, u"-q"_s});
         },
         u"Nested repositories need a separate backup: inner/"_s, true},
        // Git lists no FIFO as untracked or ignored; one at a tracked path is visited.
        {"FIFO",
         [](TestRepo &repo, const QString &) {
             // Committed as a plain file and then replaced by a FIFO, because the walk goes to a
             // path that Git tracks whatever stands there now.
             repo.commitFile(u"pipe"_s, "was a file\n", u"pipe"_s);
             QFile::remove(repo.path() + u"/pipe"_s);
             ASSERT_EQ(::mkfifo(QFile::encodeName(repo.path() + u"/pipe"_s).constData(), 0600), 0);
         },
         u"Unsupported file type in backup: pipe"_s},
        {"file above 128 MiB",
         [](TestRepo &repo, const QString &) { makeSparseFile(repo.path() + u"/big.bin"_s, 134'217'729); },
         u"Backup file is too large: big.bin"_s},
        {"content store not a folder",
         [](TestRepo &repo, const QString &root) {
             // Makes a content that has to be stored; without one the store would have nothing to
             // write.
             repo.write(u"a.txt"_s, "dirty\n");
             QDir().mkpath(root);
             QFile file(root + u"/objects"_s);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         u"Backup content location must be a real directory."_s},
        {"damaged content in the store",
         [](TestRepo &repo, const QString &root) {
             repo.write(u"a.txt"_s, "dirty\n");
             QDir().mkpath(root + u"/objects"_s);
             // A file with the right name and the wrong bytes. Reusing it by name alone would
             // leave the backup without the real content, so what is already stored is compared.
             QFile file(root + u"/objects/"_s + sha256Of("dirty\n"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not it\n");
         },
         u"Existing backup content is damaged: "_s + sha256Of("dirty\n")},
        // Files are read and compared with the store many at a time; the first path still decides.
        {"the first of many damaged contents",
         [](TestRepo &repo, const QString &root) {
             QDir().mkpath(root + u"/objects"_s);
             for (int i = 0; i < 40; ++i) {
                 const QByteArray content = "content " + QByteArray::number(i) + '\n';
                 // Numbers from 100 to 139 have three digits each, so the order of the paths is
                 // that of the numbers and "content 0\n" belongs to the first.
                 repo.write(u"f"_s + QString::number(100 + i) + u".txt"_s, content);
                 QFile file(root + u"/objects/"_s + sha256Of(content));
                 ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                 file.write("not it\n");
             }
         },
         u"Existing backup content is damaged: "_s + sha256Of("content 0\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TakingFixture f;
        // Compared as text: `==` on two char pointers would compare addresses.
        if (std::string_view(c.name) == "untracked nested repository") {
            f.repo.write(u"nested/x.txt"_s, "x\n");
            git(f.repo.path() + u"/nested"_s, {u"init"_s, u"-q"_s});
        }
        c.setUp(f.repo, f.root());
        // Each refusal comes with the prefix, since each is found while the backup is being taken.
        EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s, c.includeIgnored)), prefix + c.expected);
        // Holds for failures late in the taking as well, where contents may already have been
        // read: no folder of a backup and no pin may stay.
        EXPECT_TRUE(entriesOf(f.root()).isEmpty());
        EXPECT_EQ(pinsOf(f.repo), QString());
    }
}

TEST(BackupTaking, IndexFlagsAndStatusFailBeforeMutationWithoutThePrefix)
{
    TakingFixture f;
    f.repo.git({u"update-index"_s, u"--skip-worktree"_s, u"a.txt"_s});
    // The hook looks at the index flags before it starts a backup, so the reason stands without
    // the prefix and the root is not even made.
    EXPECT_EQ(failureOf(f.store.beforeMutation(f.repository, u"Before reset"_s)),
              u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s);
    EXPECT_FALSE(existsFollowingLinks(f.root()));
}

TEST(BackupTaking, StagedContentBeyondTheLimits)
{
    TakingFixture f;
    // One byte over the 128 MiB for a single file.
    makeSparseFile(f.repo.path() + u"/big.bin"_s, 134'217'729);
    f.repo.git({u"add"_s, u"big.bin"_s});
    // The large blob is now in the index alone. It is refused by its size in Git, with another
    // message than for a large working file.
    QFile::remove(f.repo.path() + u"/big.bin"_s);
    EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)),
              prefix + u"Repository content exceeds the backup size limits."_s);
}

TEST(BackupTaking, Submodules)
{
    TestRepo inner;
    inner.commitFile(u"lib.txt"_s, "lib\n", u"lib"_s);
    TakingFixture f;
    // Git does not clone a submodule from a local path by default, so the file protocol is allowed
    // for this one command.
    f.repo.git({u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"add"_s, inner.path(), u"sub"_s});
    f.repo.commitAll(u"add sub"_s);
    // The commit checked out in the submodule, which is also the one recorded in the outer
    // repository.
    const QString subHead = inner.head();

    const RepositoryBackup clean = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    const Json &links = clean.manifest()["gitlinks"];
    ASSERT_TRUE(links.is_object());
    // A submodule is recorded by its path and commit. The base and index lists have a stage, the
    // working list has the commit that is checked out.
    EXPECT_EQ(links["base"], Json::parse(R"([{"path":"sub","oid":")" + subHead.toStdString() + R"(","stage":0}])"));
    EXPECT_EQ(links["index"], links["base"]);
    EXPECT_EQ(links["working"], Json::parse(R"([{"path":"sub","head":")" + subHead.toStdString() + R"("}])"));
    // A submodule is not listed among the files as well.
    EXPECT_TRUE(entryAt(clean.manifest(), "working", u"sub"_s).is_null());
    EXPECT_NO_THROW(runTask(f.store.verify(clean)));

    f.repo.write(u"sub/untracked.txt"_s, "u\n");
    // An untracked file is enough. The backup records just the submodule's commit, so anything
    // beyond that commit would be lost without a word.
    EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)),
              prefix + u"Submodule sub has local changes. Commit, stash or back them up inside the submodule first."_s);
    QFile::remove(f.repo.path() + u"/sub/untracked.txt"_s);

    // Not checked out: an empty folder is recorded with no head; files in it refuse the backup.
    f.repo.git({u"submodule"_s, u"deinit"_s, u"-f"_s, u"sub"_s});
    // After deinit the index still has the submodule but its folder is empty, so the working list
    // names it with no head.
    const RepositoryBackup empty = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    EXPECT_EQ(empty.manifest()["gitlinks"]["working"], Json::parse(R"([{"path":"sub","head":null}])"));
    EXPECT_NO_THROW(runTask(f.store.verify(empty)));
    f.repo.write(u"sub/stray.txt"_s, "s\n");
    // Files in a folder without a checkout belong to neither repository, so the backup would miss
    // them.
    EXPECT_EQ(failureOf(f.store.createLocked(f.repository, u"Manual backup"_s)),
              prefix + u"Submodule folder sub has files but no checkout. Move them out before backing up."_s);
}

TEST(BackupTaking, FingerprintIsStableMatchesTheManifestAndIgnoresIgnoredFiles)
{
    TakingFixture f;
    f.repo.write(u".gitignore"_s, "*.log\n");
    f.repo.commitAll(u"ignore"_s);
    f.repo.write(u"a.txt"_s, "dirty\n");
    f.repo.write(u"u.txt"_s, "untracked\n");

    // Taken over a modified and an untracked file, so both kinds have a part in it.
    const QString first = runTask(f.store.fingerprint(f.repository));
    // The length of a SHA-256 in hexadecimal.
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(runTask(f.store.fingerprint(f.repository)), first);
    f.repo.write(u"x.log"_s, "ignored\n");
    EXPECT_EQ(runTask(f.store.fingerprint(f.repository)), first);
    // Fingerprints store nothing.
    EXPECT_FALSE(existsFollowingLinks(f.root()));

    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    // The same value from the manifest as from the worktree. The backup's id, time and reason can
    // have no part in it, as a plain fingerprint has none of them.
    EXPECT_EQ(RepositoryBackups::fingerprintOf(backup.manifest()), first);
    EXPECT_EQ(RepositoryBackups::fingerprintOf(runTask(f.store.load(backup.folder())).manifest()), first);

    f.repo.write(u"u.txt"_s, "untracked, changed\n");
    // The change is in an untracked file, which the index knows nothing of.
    EXPECT_NE(runTask(f.store.fingerprint(f.repository)), first);
}

TEST(BackupTaking, InterruptedBackupsAreRemovedWithTheirPins)
{
    TakingFixture f;
    const QString head = f.repo.head();
    const QString root = f.root();
    // A backup is built in a folder named .pending- and its id. One found there is from an attempt
    // that did not finish.
    QDir().mkpath(root + u"/.pending-111-abc/sub"_s);
    QFile stray(root + u"/.pending-111-abc/sub/f"_s);
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // The pin of the same id, so what has to go is the folder and the ref together.
    f.repo.git({u"update-ref"_s, u"refs/quorl/backups/111-abc"_s, head});
    // A pending entry that is a link is left alone, and so is what it points at.
    TempDir elsewhere;
    QDir().mkpath(elsewhere.path() + u"/keep"_s);
    // Removing what a link leads to would reach outside the root, so the target is looked at
    // afterwards.
    QFile::link(elsewhere.path() + u"/keep"_s, root + u"/.pending-222-def"_s);

    f.repo.write(u"a.txt"_s, "dirty\n");
    // Clears the leftovers on the way to a new backup; no call for it is needed.
    const std::optional<RepositoryBackup> backup = runTask(f.store.beforeMutation(f.repository, u"Before stash"_s));
    ASSERT_TRUE(backup);
    EXPECT_EQ(kindOf(root + u"/.pending-111-abc"_s), EntryKind::absent);
    EXPECT_EQ(kindOf(root + u"/.pending-222-def"_s), EntryKind::link);
    EXPECT_TRUE(isRealFolder(elsewhere.path() + u"/keep"_s));
    // One pin is left, that of the new backup, so the ref of 111-abc is gone.
    EXPECT_EQ(pinsOf(f.repo), backup->pin() + u' ' + head);

    QDir().mkpath(root + u"/.pending-333-fed"_s);
    // The link with a pending name is still there and is not counted.
    EXPECT_EQ(runTask(f.store.discardInterrupted(f.repository)), 1);
    EXPECT_EQ(runTask(f.store.discardInterrupted(f.repository)), 0);
}

TEST(BackupTaking, VerifyFindsDamage)
{
    TakingFixture f;
    f.repo.write(u"a.txt"_s, "dirty\n");
    // Good when taken and verified as such; the damage is done afterwards.
    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    EXPECT_NO_THROW(runTask(f.store.verify(backup)));

    // Content that no longer matches its name.
    const QString file = backup.objectFile(sha256Of("dirty\n"));
    ::chmod(QFile::encodeName(file).constData(), 0600);
    {
        // The inner block closes the file before the next check, so the new bytes are on disk by
        // then.
        QFile content(file);
        ASSERT_TRUE(content.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Six bytes like "dirty\n", so the size does not give the damage away and the digest has
        // to be worked out.
        content.write("DIRTY\n");
    }
    EXPECT_EQ(failureOf(f.store.verify(backup)), u"Backup content checksum mismatch"_s);

    // Hand-made manifests: a wrong oid beside a digest, a wrong total, an id Git does not have.
    const QString root = f.root();
    // Eight bytes under their proper digest, so in the cases below the fault is in the manifest
    // and not in the store.
    const QString digest = storeContent(root, "content\n");
    struct Case {
        const char *name;
        Json entry;
        // The total the manifest claims. Contents named by id alone count nothing, which is why
        // that case has 0.
        qint64 bytes;
        QString expected;
    };
    const QString missing = u"0123456789012345678901234567890123456789"_s;
    // The entry that names an id beside a digest is checked against both: the content has to give
    // the Git id as well. The last case shows that the same entry passes with the right values.
    const std::vector<Case> cases = {
        {"oid mismatch", entryJson(u"x"_s, u"100644"_s, digest, blobId("other\n")), 8, u"Backup Git object mismatch"_s},
        {"size mismatch", entryJson(u"x"_s, u"100644"_s, digest, std::nullopt), 9, u"Backup size mismatch"_s},
        {"unchanged content gone", entryJson(u"x"_s, u"100644"_s, std::nullopt, missing), 0,
         u"Backup Git object mismatch: unchanged contents are no longer in the repository"_s},
        {"matching", entryJson(u"x"_s, u"100644"_s, digest, blobId("content\n")), 8, u"succeeded"_s},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = u"100-"_s + QString::number(++n);
        // A manifest without entries for this repository, to which each case adds its one entry.
        Json manifest = manifestFor(f.repository, id);
        manifest["working"].push_back(c.entry);
        manifest["bytes"] = c.bytes;
        writeBackupFolder(root + u'/' + id, manifest);
        // Loading takes all of these manifests; it is verifying that compares them with the
        // contents.
        const RepositoryBackup made = runTask(f.store.load(root + u'/' + id));
        EXPECT_EQ(failureOf(f.store.verify(made)), c.expected);
    }
}

// Contents are checked many at a time; the fault reported is that of the first content in entry
// order, whichever check finds it.
TEST(BackupTaking, VerificationReportsTheFirstFaultInEntryOrder)
{
    TakingFixture f;
    const QString root = f.root();
    const QString good = storeContent(root, "content\n");
    // A content file whose bytes no longer match its name.
    const QString renamed = sha256Of("expected\n");
    {
        QFile file(root + u"/objects/"_s + renamed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("other\n");
    }
    // The name is the digest of "expected\n" and the file holds "other\n", so the checksum fails.
    const Json damaged = entryJson(u"damaged"_s, u"100644"_s, renamed, std::nullopt);
    const Json wrongOid =
        entryJson(u"wrong"_s, u"100644"_s, storeContent(root, "second\n"), blobId("not second\n"));
    // The same two faulty entries in either order. The expected message changes with the order and
    // with nothing else.
    struct Case {
        const char *name;
        std::vector<Json> entries;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"damaged first", {damaged, wrongOid}, u"Backup content checksum mismatch"_s},
        {"wrong oid first", {wrongOid, damaged}, u"Backup Git object mismatch"_s},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = u"200-"_s + QString::number(++n);
        Json manifest = manifestFor(f.repository, id);
        // Thirty good entries come before the faulty ones, so the checks of both faults can run at
        // the same time and finish in either order.
        for (int i = 0; i < 30; ++i)
            manifest["working"].push_back(
                entryJson(u"pad"_s + QString::number(i), u"100644"_s, good, blobId("content\n")));
        for (const Json &entry : c.entries)
            manifest["working"].push_back(entry);
        // One content for each digest: "content\n", shared by all thirty, "second\n" and
        // "expected\n". The total is right, so it cannot be the fault that is reported.
        manifest["bytes"] = 8 + 7 + 9;
        writeBackupFolder(root + u'/' + id, manifest);
        const RepositoryBackup made = runTask(f.store.load(root + u'/' + id));
        EXPECT_EQ(failureOf(f.store.verify(made)), c.expected);
    }
}

TEST(BackupTaking, RetentionRunsAfterEachBackup)
{
    TakingFixture f;
    // Keeps one backup, so the second pushes the first out.
    f.store.backupKeepCount = 1;
    f.repo.write(u"a.txt"_s, "one\n");
    const RepositoryBackup first = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    f.repo.write(u"a.txt"_s, "two\n");
    const RepositoryBackup second = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    // The folder, the pin and the content of the first are all gone, and those of the second are
    // untouched.
    EXPECT_EQ(entriesOf(f.root()), QStringList{second.id()});
    EXPECT_EQ(pinsOf(f.repo), second.pin() + u' ' + f.repo.head());
    // The first backup's content went with it.
    EXPECT_EQ(listFolderNoFollow(f.root() + u"/objects"_s), QStringList{sha256Of("two\n")});
}

namespace {

// Steps are reported from worker threads, so the list is guarded.
std::mutex stepsLock;
std::vector<std::pair<std::string, bool>> stepsSeen;  // step, ran on the main thread

// The observer is given as a plain function, which can hold no state, so what it records goes into
// the two variables above.
void recordStep(const char *step)
{
    // Compares with the thread of the application object, which is the one the tests run on.
    const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    std::lock_guard<std::mutex> lock(stepsLock);
    stepsSeen.emplace_back(step, onMain);
}

}  // namespace

// Into an empty store, more new content than the read-ahead keeps: what it lets go is read again
// by the walk, and every content is stored under its own digest.
TEST(BackupTaking, NewContentBeyondWhatTheReadAheadKeepsIsReadAgain)
{
    TakingFixture f;
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 4; ++i) {
        // Four contents of 6 MiB and one byte, together more than 24 MiB, each filled with another
        // letter. A content taken for its neighbour would have another digest.
        QByteArray bytes(6 * 1024 * 1024, char('a' + i));
        bytes.append(QByteArray::number(i));
        files.emplace_back(u"big-"_s + QString::number(i) + u".bin"_s, bytes);
    }
    // The first content goes into the tracked a.txt and the others into new files, so both
    // modified and untracked files are among the large ones.
    f.repo.write(u"a.txt"_s, files[0].second);
    for (size_t i = 1; i < files.size(); ++i)
        f.repo.write(files[i].first, files[i].second);
    // The list named this one big-0.bin; it is looked up below under the path it was written to.
    files[0].first = u"a.txt"_s;
    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    for (const auto &[path, bytes] : files) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<QString> digest = textOf(entryAt(backup.manifest(), "working", path), "digest");
        ASSERT_TRUE(digest);
        EXPECT_EQ(*digest, sha256Of(bytes));
        // Reads the content back from the store, so the bytes written are compared and not just
        // the digest in the manifest.
        EXPECT_EQ(backups::readBackupBlob(backup, *digest), bytes);
    }
    runTask(f.store.verify(backup));
}

TEST(BackupTaking, ReadingAndHashingRunOffTheMainThreadInOrder)
{
    TakingFixture f;
    f.repo.write(u"a.txt"_s, "dirty\n");
    f.repo.write(u"staged.txt"_s, "staged\n");
    f.repo.git({u"add"_s, u"staged.txt"_s});
    {
        // Drops what an earlier test may have recorded.
        std::lock_guard<std::mutex> lock(stepsLock);
        stepsSeen.clear();
    }
    backups::setStepObserver(&recordStep);
    const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Manual backup"_s));
    // Taken off before the list is read, so that no later step is added to it.
    backups::setStepObserver(nullptr);
    std::vector<std::string> names;
    for (const auto &[step, onMain] : stepsSeen) {
        names.push_back(step);
        // A step on the main thread would hold up everything else that runs there, however short
        // it is.
        EXPECT_FALSE(onMain) << step;
    }
    // The second pass finds the same records in HEAD and the index, so the staged contents are not
    // read again.
    std::vector<std::string> expected = {"listing", "blobs", "entries", "walk", "listing", "entries", "walk"};
    expected.push_back("manifest");
    expected.push_back("verify");
    EXPECT_EQ(names, expected);
    // The digest read in the first pass is in the manifest although the second did not read the
    // blob.
    EXPECT_EQ(textOf(entryAt(backup.manifest(), "index", u"staged.txt"_s), "digest"), sha256Of("staged\n"));
}

TEST(BackupTaking, RetentionFailingAfterTheMoveFailsTheCallButKeepsTheBackup)
{
    TakingFixture f;
    f.store.backupKeepCount = 1;
    f.repo.write(u"a.txt"_s, "dirty\n");
    // A saved-pull record that cannot be read stops retention.
    QFile journal(f.repository.gitDir + u"/quorl-pull.json"_s);
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    // Valid JSON without anything a record needs, so it is the record that is refused and not the
    // file that is missing.
    journal.write("{}");
    journal.close();
    // The message begins with the prefix like any failed backup; the rest depends on the record
    // and is not compared.
    const QString failure = failureOf(f.store.createLocked(f.repository, u"Manual backup"_s));
    EXPECT_TRUE(failure.startsWith(prefix)) << failure.toStdString();
    const BackupListing listing = runTask(f.store.list(f.repository));
    // Retention runs when the backup is already in its place. Its failure reaches the caller but
    // takes back neither the folder nor the pin.
    ASSERT_EQ(listing.backups.size(), 1);
    EXPECT_EQ(pinsOf(f.repo), listing.backups[0].pin() + u' ' + f.repo.head());
}

TEST(BackupCapture, ParsersRefuseMalformedGitOutput)
{
    using namespace backups;
    // Gives the message whichever of the two exceptions a parser throws. Anything else goes
    // through and fails the test.
    const auto parseFailure = [](const std::function<void()> &parse) -> QString {
        try {
            parse();
            return u"succeeded"_s;
        } catch (const GitFailure &e) {
            return e.message;
        } catch (const FormatError &e) {
            return e.message;
        }
    };
    // Builds the input now and parses when called. The returned function holds its own copy of the
    // input, so it can outlive the arguments.
    const auto listing = [](QStringList tree, QStringList index, QStringList untracked = {}) {
        CaptureListingInput input;
        input.tree = std::move(tree);
        input.index = std::move(index);
        input.untracked = std::move(untracked);
        return [input]() { parseCaptureListing(input); };
    };
    const QString id = blobId("x");
    // A space where the tab before the path belongs.
    EXPECT_EQ(parseFailure(listing({}, {u"100644 "_s + id + u" 0 a"_s})), u"Invalid Git entry"_s);
    // One field too many, the stage missing, and two spaces in a row: the fields are counted
    // exactly and not split loosely.
    for (const QString &fields : {u"100644 "_s + id + u" 0 x"_s, u"100644 "_s + id, u"100644  "_s + id + u" 0"_s})
        EXPECT_EQ(parseFailure(listing({}, {fields + u"\ta"_s})), u"Invalid Git entry"_s) << fields.toStdString();
    EXPECT_EQ(parseFailure(listing({u"040000 tree "_s + id + u"\tdir"_s}, {})),
              u"Backups do not yet support sparse directories."_s);
    EXPECT_EQ(parseFailure(listing({}, {u"040000 "_s + id + u" 0\tdir"_s})),
              u"Backups do not yet support sparse directories."_s);
    // A path that leads out of the worktree is refused for a submodule as well, before anything is
    // looked up on disk.
    EXPECT_EQ(parseFailure(listing({}, {u"160000 "_s + id + u" 0\t../x"_s})), u"Unsupported backup path: ../x"_s);
    // 200'000 untracked paths and one index record make 200'001. The next check has 200'000
    // exactly and passes, so the limit itself is allowed. Repeated paths are counted each time.
    EXPECT_EQ(parseFailure(listing({}, {u"100644 "_s + id + u" 0\ta"_s}, QStringList(200'000, u"u"_s))),
              u"Backup exceeds the 200000 entry limit."_s);
    EXPECT_EQ(parseFailure(listing({}, {}, QStringList(200'000, u"u"_s))), u"succeeded"_s);

    // ".quorl" is dropped from the untracked and ignored paths before counting.
    CaptureListingInput quorl;
    // The name has to match as a whole path part: ".quorl" and what is below it go, ".quorlx"
    // stays.
    quorl.untracked = {u".quorl"_s, u".quorl/backups/x"_s, u".quorlx"_s};
    EXPECT_EQ(parseCaptureListing(quorl).untracked, QStringList{u".quorlx"_s});

    // The index listed with its tags: a normal or unmerged record loses its tag, any other tag
    // refuses the index.
    const QByteArray record = "100644 " + id.toLatin1() + " 0\ta";
    const QByteArray unmerged = "100644 " + id.toLatin1() + " 2\tb";
    // The tag and its space go and the NULs stay, so the result reads like an index listed without
    // tags.
    EXPECT_EQ(untaggedIndexOutput("H " + record + '\0' + "M " + unmerged + '\0'), record + '\0' + unmerged + '\0');
    // Output that ends without a NUL does not get one.
    EXPECT_EQ(untaggedIndexOutput("H " + record), record);
    EXPECT_EQ(untaggedIndexOutput(QByteArray()), QByteArray());
    // The bad tag is on the second record, so a good first one does not settle it. "H" without its
    // space is refused too, which shows that both characters are compared.
    for (const char *tag : {"h ", "S ", "s ", "H", "C "})
        EXPECT_EQ(parseFailure([&] { untaggedIndexOutput("H " + record + '\0' + tag + unmerged + '\0'); }),
                  u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s)
            << tag;

    EXPECT_EQ(parseFailure([] { parseChangedInWorktree({u"? new"_s}); }), u"Unexpected Git status record"_s);
    // A record cut off after its first mode: too few fields are refused, not read as an empty
    // path.
    EXPECT_EQ(parseFailure([] { parseChangedInWorktree({u"1 .M N... 100644"_s}); }), u"Unexpected Git status record"_s);
    // The tail of a porcelain v2 status record, with a space in the path. Chopping six characters
    // takes off " space" and leaves the path "with".
    const QString rest = u" N... 100644 100644 100644 "_s + id + u' ' + id + u" with space"_s;
    // ".M" is changed in the worktree and is found under its whole path "with space". "M." is
    // staged but the same on disk, so "with" is not in the set.
    EXPECT_EQ(parseChangedInWorktree({u"1 .M"_s + rest, u"1 M."_s + rest.chopped(6)}),
              (QSet<QString>{u"with space"_s}));
    // Attributes come in threes: path, attribute and value. Two fields are an unfinished record.
    EXPECT_EQ(parseFailure([] { parseConverted({u"a"_s, u"filter"_s}); }), u"Invalid Git attributes"_s);
    // "unspecified" and "unset" both mean that nothing converts the file, so a is left out. One
    // attribute with a real value is enough for b.
    EXPECT_EQ(parseConverted({u"a"_s, u"filter"_s, u"unspecified"_s, u"a"_s, u"working-tree-encoding"_s, u"unset"_s,
                              u"b"_s, u"filter"_s, u"lfs"_s, u"b"_s, u"working-tree-encoding"_s, u"unspecified"_s}),
              (QSet<QString>{u"b"_s}));

    // Read as Git writes it, in pieces of any size: the same paths, or the same failure at the end.
    const QByteArray whole("a\0filter\0unspecified\0\0a\0working-tree-encoding\0UTF-16\0"
                           "b\xff c\0filter\0lfs\0b\xff c\0working-tree-encoding\0unset\0"
                           "d\0filter\0unset\0d\0working-tree-encoding\0set",
                           144);
    const QSet<QString> expected = parseConvertedOutput(whole);
    EXPECT_EQ(expected.size(), 3);
    for (const QByteArray &output : {whole, whole.chopped(4)})
        for (qsizetype size = 1; size <= output.size(); ++size) {
            SCOPED_TRACE("pieces of " + std::to_string(size) + (output == whole ? "" : ", one record short"));
            ConvertedReader reader;
            // Pieces may end anywhere, in the middle of a field as well. read() is called outside
            // parseFailure, so a fault has to wait for finish().
            for (qsizetype at = 0; at < output.size(); at += size)
                reader.read(QByteArrayView(output).sliced(at, std::min(size, output.size() - at)));
            if (output == whole)
                EXPECT_EQ(reader.finish(), expected);
            else
                EXPECT_EQ(parseFailure([&] { reader.finish(); }), u"Invalid Git attributes"_s);
        }
}

// Listings long enough to be parsed in several slices, with gitlinks among the files: the files
// keep their order, each reuse candidate names its own record, the index shares HEAD's texts, and
// the same records given again are recognised without being parsed.
TEST(BackupCapture, ListingsParseInSlicesAroundGitlinks)
{
    using namespace backups;
    // A tree record takes 68 bytes here and an index record 65, so the listings have about 408'000
    // and 390'000 bytes against slices of 262'144.
    const int count = 6'000;  // well over one 256 KiB slice of records per listing
    const QString linkId = blobId("link");
    // Numbers padded to five digits, so the paths in text order are the records in order.
    const auto pathOf = [](int i) { return u"dir/file-"_s + QString::number(i).rightJustified(5, u'0'); };
    struct Case {
        const char *name;
        std::vector<int> links;  // the records that are gitlinks
    };
    const std::vector<Case> cases = {
        {"no gitlinks", {}},
        {"the first and the last", {0, count - 1}},
        {"two together, one in a later slice", {10, 11, 4'500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList tree;
        QStringList index;
        QStringList files;
        QStringList linked;
        for (int i = 0; i < count; ++i) {
            // The mode is what marks a gitlink here; the tree records are written with the word
            // "blob" for all.
            const bool link = std::find(c.links.begin(), c.links.end(), i) != c.links.end();
            const QString id = link ? linkId : blobId(QByteArray::number(i));
            // Every third index record stages other content.
            const QString staged = link || i % 3 != 0 ? id : blobId("staged " + QByteArray::number(i));
            const QString mode = link ? u"160000"_s : u"100644"_s;
            tree.append(mode + u" blob "_s + id + u'\t' + pathOf(i));
            // The index names the same paths as the tree, so each index record has a partner in
            // HEAD, with the same id for two out of three.
            index.append(mode + u' ' + staged + u" 0\t"_s + pathOf(i));
            (link ? linked : files).append(pathOf(i));
        }
        CaptureListingInput input;
        input.tree = tree;
        input.index = index;
        const CaptureListing listing = parseCaptureListing(input);
        ASSERT_EQ(listing.base.size(), files.size());
        ASSERT_EQ(listing.index.size(), files.size());
        // Each index entry is at stage 0 and a plain file, so all of them may be reused; the
        // gitlinks are not among them.
        EXPECT_EQ(listing.candidateCount, files.size());
        const QList<ReuseCandidate> candidates = reuseCandidatesOf(listing.index);
        ASSERT_EQ(candidates.size(), files.size());
        EXPECT_EQ(listing.gitlinkPaths, linked);
        EXPECT_EQ(listing.baseLinks.size(), linked.size());
        EXPECT_EQ(listing.indexLinks.size(), linked.size());
        // More than one digest for each of the two listings, so they really were parsed in slices.
        EXPECT_GT(listing.outputDigests.size(), 2);
        int shared = 0;
        for (qsizetype k = 0; k < files.size(); ++k) {
            EXPECT_EQ(listing.base.at(k).path, files.at(k));
            EXPECT_EQ(listing.index.at(k).path, files.at(k));
            const ReuseCandidate &candidate = candidates.at(k);
            // The position counts files and not records: after a gitlink the two differ by one,
            // which is where a slip would show.
            ASSERT_EQ(candidate.at, k);
            EXPECT_EQ(candidate.path, listing.index.at(k).path);
            EXPECT_EQ(candidate.id, listing.index.at(k).id);
            // Compares the addresses of the texts and not their characters: both paths have to be
            // the very same buffer, so that one copy serves both lists.
            EXPECT_EQ(listing.index.at(k).path.constData(), listing.base.at(k).path.constData());
            // Without gitlinks 4'000 of the 6'000 ids are equal, as every third record stages
            // another content; more than half is the check.
            if (listing.index.at(k).id == listing.base.at(k).id)
                ++shared;
        }
        EXPECT_GT(shared, files.size() / 2);

        // Given again with the digests of the first parse: recognised, only counted.
        input.earlierDigests = listing.outputDigests;
        // The digests of the slices agree, so the records are not made into entries again. The
        // lists are empty and the caller goes on with those of the first parse.
        const CaptureListing again = parseCaptureListing(input);
        EXPECT_TRUE(again.sameAsEarlier);
        EXPECT_TRUE(again.base.isEmpty());
        EXPECT_EQ(again.recordCounts[0], count);
        // HEAD's tree taken as the earlier pass's without its records: recognised by the index's.
        CaptureListingInput treeAsEarlier;
        // HEAD's records are left out here and replaced by the statement that they are as before,
        // with their count.
        treeAsEarlier.index = index;
        treeAsEarlier.earlierDigests = listing.outputDigests;
        treeAsEarlier.treeAsEarlier = true;
        // Needed because the entry limit counts HEAD's records even when they are not given.
        treeAsEarlier.earlierTreeRecords = listing.recordCounts[0];
        const CaptureListing sameIndex = parseCaptureListing(treeAsEarlier);
        EXPECT_TRUE(sameIndex.sameAsEarlier);
        EXPECT_FALSE(sameIndex.needsTree);
        EXPECT_EQ(sameIndex.outputDigests, listing.outputDigests);
        EXPECT_EQ(sameIndex.recordCounts[0], count);
        // One record more in the index: parsed afresh, or, without HEAD's records, handed back
        // for a parse with them.
        input.index.append(u"100644 "_s + blobId("new") + u" 0\tzz-new"_s);
        // The extra record changes the digest of its slice, and everything is parsed with the tree
        // at hand.
        const CaptureListing changed = parseCaptureListing(input);
        EXPECT_FALSE(changed.sameAsEarlier);
        EXPECT_EQ(changed.index.size(), files.size() + 1);
        treeAsEarlier.index = input.index;
        // The index differs, but without HEAD's records the entries cannot be made. The result
        // says so instead of giving half a listing.
        const CaptureListing needsTree = parseCaptureListing(treeAsEarlier);
        EXPECT_FALSE(needsTree.sameAsEarlier);
        EXPECT_TRUE(needsTree.needsTree);
        // The index output comes back whole, so the parse with HEAD's records can start from it.
        EXPECT_EQ(needsTree.indexOutput, nulSeparated(input.index));
        // Still counted with HEAD's records.
        treeAsEarlier.untracked = QStringList(200'000 - 2 * count, u"u"_s);
        // 188'000 untracked paths, 6'000 tree records that are only stated and 6'001 index records
        // make 200'001, one over the limit.
        EXPECT_THROW(parseCaptureListing(treeAsEarlier), GitFailure);
    }
}

// The reuse candidates are those of the index entries when the entries keep the order of the
// records, and are listed from the records when they do not; either way the staging plan that the
// entries' making hands over is that of the records.
TEST(BackupCapture, ReuseCandidatesAndTheStagingPlanComeWithTheEntries)
{
    using namespace backups;
    // Left empty: the entries are made from the records and need no files.
    TempDir worktree;
    const QString a = blobId("a");
    const QString b = blobId("b");
    // HEAD's tree records for index records (mode, id, stage, path).
    const auto treeOf = [](const QStringList &index) {
        QStringList tree;
        for (const QString &record : index) {
            // Split at spaces, the third field still holds the stage, the tab and the path. The
            // path is therefore taken from behind the tab, where it may have spaces of its own.
            const QStringList fields = record.split(u' ');
            tree.append(fields[0] + u" blob "_s + fields[1] + u'\t' + record.section(u'\t', 1));
        }
        return tree;
    };
    struct Case {
        const char *name;
        QStringList index;
        QStringList tree;
        // Whether the entries keep the order of the records, which decides where the candidates
        // are read from.
        bool inOrder;
    };
    const QStringList nothingStaged{u"100644 "_s + a + u" 0\ta.txt"_s, u"100755 "_s + b + u" 0\te.sh"_s};
    // In the first case a conflict puts three records at one path and a gitlink makes no entry. In
    // the last the records come as z, y, so sorting the entries moves them.
    const std::vector<Case> cases = {
        {"files, a link, a gitlink and a conflict",
         {u"100644 "_s + a + u" 0\ta.txt"_s, u"120000 "_s + b + u" 0\tb-link"_s, u"160000 "_s + a + u" 0\tc-module"_s,
          u"100644 "_s + a + u" 1\td.txt"_s, u"100644 "_s + b + u" 2\td.txt"_s, u"100644 "_s + a + u" 3\td.txt"_s,
          u"100755 "_s + b + u" 0\te.sh"_s},
         {},
         true},
        {"nothing staged", nothingStaged, treeOf(nothingStaged), true},
        {"a staged change",
         nothingStaged,
         {u"100644 blob "_s + b + u"\ta.txt"_s, u"100755 blob "_s + b + u"\te.sh"_s},
         true},
        {"records in another order", {u"100644 "_s + a + u" 0\tz.txt"_s, u"100644 "_s + b + u" 0\ty.txt"_s}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureListingInput listingInput;
        listingInput.index = c.index;
        listingInput.tree = c.tree;
        const CaptureListing listing = parseCaptureListing(listingInput);
        const QList<ReuseCandidate> listed = reuseCandidatesOf(listing.index);
        EXPECT_EQ(listing.candidateCount, listed.size());
        // The plan worked out directly from the listing, as the measure for the one handed over
        // below.
        const StagingPlan expected = planStaging(StagingInput{listing.base, listing.index});
        EXPECT_EQ(expected.candidatePaths, candidatePaths(listed));

        CaptureEntriesInput input;
        input.base = listing.base;
        input.index = listing.index;
        input.worktree = worktree.path();
        input.gitlinks = QSet<QString>(listing.gitlinkPaths.cbegin(), listing.gitlinkPaths.cend());
        input.planned = std::make_shared<QPromise<BackgroundOutcome<StagingPlan>>>();
        // A promise has to be started before it can take a result.
        input.planned->start();
        // Taken before the input is moved away, since the promise goes with it.
        QFuture<BackgroundOutcome<StagingPlan>> planned = input.planned->future();
        const CaptureEntries entries = buildCaptureEntries(std::move(input));
        // The plan is there when the call returns, so nothing has to be waited for.
        ASSERT_TRUE(planned.isFinished());
        ASSERT_EQ(planned.resultCount(), 1);
        BackgroundOutcome<StagingPlan> outcome = planned.takeResult();
        const StagingPlan plan = outcome.take();
        EXPECT_EQ(plan.toRead, expected.toRead);
        // Positions are compared as well as ids: they say which entries a content read belongs to.
        EXPECT_EQ(plan.toReadAt, expected.toReadAt);
        EXPECT_EQ(plan.all, expected.all);
        EXPECT_EQ(plan.candidatePaths, expected.candidatePaths);

        EXPECT_EQ(entries.indexInRecordOrder, c.inOrder);
        // In record order the candidates can be read off the index entries and no second list is
        // kept. Otherwise they are listed apart, with positions that are those of the records.
        const QList<ReuseCandidate> found = c.inOrder ? reuseCandidatesOf(entries.index) : entries.candidates;
        if (c.inOrder) {
            EXPECT_TRUE(entries.candidates.isEmpty());
            EXPECT_EQ(candidatePaths(entries.index), expected.candidatePaths);
        }
        ASSERT_EQ(found.size(), listed.size());
        for (qsizetype k = 0; k < found.size(); ++k) {
            EXPECT_EQ(found.at(k).path, listed.at(k).path);
            EXPECT_EQ(found.at(k).id, listed.at(k).id);
            EXPECT_EQ(found.at(k).at, listed.at(k).at);
        }
    }
}

// The paths to visit are the sorted union of HEAD's, the index's and the untracked paths, each
// once, whether each list comes in path order or not.
TEST(BackupCapture, PathsToVisitAreTheSortedUnionOfEveryList)
{
    using namespace backups;
    TempDir worktree;
    const QString a = blobId("a");
    const QString b = blobId("b");
    // Tree records for the given paths. The ids differ from those of the index records, so the two
    // sides never agree and every path counts by its name.
    const auto tree = [&](const QStringList &paths) {
        QStringList records;
        for (const QString &path : paths)
            records.append(u"100644 blob "_s + a + u'\t' + path);
        return records;
    };
    // The stage can be given, to make the records of a conflict.
    const auto index = [&](const QStringList &paths, int stage = 0) {
        QStringList records;
        for (const QString &path : paths)
            records.append(u"100644 "_s + b + u' ' + QString::number(stage) + u'\t' + path);
        return records;
    };
    struct Case {
        const char *name;
        QStringList tree;
        QStringList index;
        QStringList untracked;
    };
    // Lists in order can be merged as they come, while one out of order has to be sorted first.
    // Both kinds are here, with paths at either end and paths that stand in several lists.
    const std::vector<Case> cases = {
        {"in order, overlapping", tree({u"a"_s, u"c"_s, u"e"_s}), index({u"b"_s, u"c"_s, u"f"_s}), {u"d"_s, u"g"_s}},
        {"a conflict's stages at one path", tree({u"m"_s}), index({u"m"_s}, 1) + index({u"m"_s}, 2) + index({u"n"_s}),
         {u"a"_s}},
        {"only untracked", {}, {}, {u"x"_s, u"y"_s}},
        {"index out of order", tree({u"a"_s, u"b"_s}), index({u"z"_s, u"b"_s, u"c"_s}), {u"d"_s}},
        {"untracked out of order", tree({u"b"_s}), index({u"b"_s}), {u"z"_s, u"a"_s, u"b"_s}},
        {"untracked before and after every record", tree({u"m"_s}), index({u"m"_s, u"n"_s}), {u"A"_s, u"zz"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureListingInput listingInput;
        listingInput.tree = c.tree;
        listingInput.index = c.index;
        const CaptureListing listing = parseCaptureListing(listingInput);
        CaptureEntriesInput input;
        input.base = listing.base;
        input.index = listing.index;
        input.untracked = c.untracked;
        input.worktree = worktree.path();
        // A std::set sorts and drops repeats, so it gives the expected union without the merging
        // that is being checked.
        std::set<QString> expected(c.untracked.cbegin(), c.untracked.cend());
        for (const QStringList *records : {&c.tree, &c.index})
            for (const QString &record : *records)
                expected.insert(record.section(u'\t', 1));
        const CaptureEntries entries = buildCaptureEntries(std::move(input));
        // The order counts too. In the conflict case the three records of m give one visit.
        EXPECT_EQ(entries.visit, QStringList(expected.cbegin(), expected.cend()));
    }
}

TEST(BackupCapture, IndexRecordsTakeHeadsTextsOnlyForTheSamePath)
{
    // Paths as raw bytes: UTF-8 "café", the byte 0xE9 alone (not UTF-8: kept as an escaped byte,
    // though it reads as "é" in Latin-1), and plain ASCII. Only records of the same bytes share a text.
    using namespace backups;
    const QString id = blobId("x");
    const QByteArray paths[] = {QByteArray("caf\xC3\xA9"), QByteArray("caf\xE9"), QByteArray("plain")};
    CaptureListingInput input;
    // HEAD gets the first and the last path, so the middle one is in the index alone.
    for (const QByteArray &path : {paths[0], paths[2]})
        input.treeOutput += "100644 blob " + id.toLatin1() + '\t' + path + '\0';
    for (const QByteArray &path : paths)
        input.indexOutput += "100644 " + id.toLatin1() + " 0\t" + path + '\0';
    const CaptureListing listing = parseCaptureListing(input);
    ASSERT_EQ(listing.base.size(), 2);
    ASSERT_EQ(listing.index.size(), 3);
    struct Case {
        qsizetype index;
        qsizetype head;  // -1: a path HEAD lacks
    };
    // Each index record with its partner in HEAD's list. "plain" is third in the index and second
    // in HEAD, since HEAD lacks the path between.
    for (const Case c : {Case{0, 0}, Case{1, -1}, Case{2, 1}}) {
        SCOPED_TRACE(c.index);
        const GitFileRecord &record = listing.index.at(c.index);
        EXPECT_EQ(record.path, decodePath(paths[c.index]));
        EXPECT_EQ(record.id, objectId(id));
        if (c.head >= 0) {
            // The same buffer and not just equal characters.
            EXPECT_EQ(record.path.constData(), listing.base.at(c.head).path.constData());
        } else {
            // Taking the lone byte for "é" would make this path equal to HEAD's first one, and two
            // files would become one.
            for (const GitFileRecord &head : listing.base)
                EXPECT_NE(record.path, head.path);
        }
    }
}

TEST(BackupCapture, StagedDigestsReachHeadAndTheIndexWhetherTheyShareOneListOrNot)
{
    // Nothing staged: the index is held as HEAD's very list, and stays one list with the digests.
    using namespace backups;
    const QString id = u"1111111111111111111111111111111111111111"_s;
    // An id given as repeated digits: no repository is asked, the digests are looked up in a map.
    const QString digest = QString(64, u'a');
    const QList<BackupEntry> head{BackupEntry{u"a.txt"_s, u"100644"_s, std::nullopt, objectId(id), 0},
                                  BackupEntry{u"b.txt"_s, u"100644"_s, std::nullopt, objectId(QString(40, u'2')), 0}};
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        StagedDigests input;
        input.entries.base = head;
        // Copying a QList shares its data until one side is changed, while building it from
        // iterators makes a list of its own with the same entries.
        input.entries.index = shared ? input.entries.base : QList<BackupEntry>(head.cbegin(), head.cend());
        // One of the two ids has a digest, so the second entry shows that the others are left
        // without.
        input.digestById.insert(objectId(id), digest);
        const CaptureEntries out = withStagedDigests(std::move(input));
        for (const QList<BackupEntry> *list : {&out.base, &out.index}) {
            EXPECT_EQ(list->at(0).digest, digest);
            EXPECT_EQ(list->at(1).digest, std::nullopt);
        }
        // Filling in digests writes to the lists, and a write to a shared QList makes a copy.
        // Lists that were one have to be one again afterwards, and separate ones stay separate.
        EXPECT_EQ(out.index.isSharedWith(out.base), shared);
    }
}

TEST(BackupCapture, TheWalkRefusesWhatItCannotStore)
{
    using namespace backups;
    TempDir dir;
    dir.write(u"plain.txt"_s, "p\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path() + u"/x.fifo"_s).constData(), 0600), 0);
    // Runs one walk over the same folder, with the given paths as tracked or untracked ones to
    // visit and as ignored ones.
    const auto walkFailure = [&](QStringList visit, QStringList ignored) -> QString {
        WalkInput input;
        input.worktree = dir.path();
        input.visit = std::move(visit);
        input.includeIgnored = true;
        input.ignored = std::move(ignored);
        try {
            walkWorktree(std::move(input));
            return u"succeeded"_s;
        } catch (const GitFailure &e) {
            return e.message;
        }
    };
    // The same FIFO gives two messages, depending on the list in which it was found.
    EXPECT_EQ(walkFailure({}, {u"x.fifo"_s}), u"Unsupported ignored file type in backup: x.fifo"_s);
    EXPECT_EQ(walkFailure({u"x.fifo"_s}, {}), u"Unsupported file type in backup: x.fifo"_s);
    // An ignored file that is gone by the time of the walk is passed over, and the walk goes on.
    EXPECT_EQ(walkFailure({}, {u"gone.txt"_s, u"plain.txt"_s}), u"succeeded"_s);
}

// A walk keeps the files it read that are older than its pass; a later walk takes one as it was
// only while its stat data is the same.
TEST(BackupCapture, TheSecondWalkTakesOnlyFilesWhoseStatDataStands)
{
    using namespace backups;
    TempDir dir;
    const QStringList names{u"replaced.txt"_s, u"restored.txt"_s, u"rewritten.txt"_s, u"same.txt"_s, u"touched.txt"_s};
    for (const QString &name : names)
        dir.write(name, "first\n");
    // The moment the five files are older than. One written after it may change again within the
    // same tick, so its times prove nothing.
    const FileSystemMoment before = waitForTheFileSystemClock(dir.path());
    dir.write(u"written-since.txt"_s, "since\n");
    WalkInput first;
    first.worktree = dir.path();
    first.visit = names;
    first.visit.append(u"written-since.txt"_s);
    first.settled.before = before;
    const WalkResult walked = walkWorktree(std::move(first));
    // What was kept is handed over apart from the entries and is there because a moment was given.
    ASSERT_TRUE(walked.settled);
    QStringList kept = walked.settled->files.keys();
    kept.sort();
    // Six files were walked and five kept: written-since.txt is in the backup like the others but
    // may not be taken over.
    EXPECT_EQ(kept, names);

    // What the second walk takes shows as the digest given for it.
    auto earlier = std::make_shared<SettledFiles>(*walked.settled);
    // A digest no content here has. Where it turns up later the file was taken over, and where a
    // real one stands the file was read.
    for (SettledFiles::File &file : earlier->files)
        file.digest = QString(64, u'f');
    struct stat old {};
    ASSERT_EQ(::lstat(encodePath(dir.file(u"restored.txt"_s)).constData(), &old), 0);
    // Six bytes like "first\n", in both rewritten files, so the size does not tell.
    dir.write(u"rewritten.txt"_s, "other\n");
    dir.write(u"restored.txt"_s, "other\n");
    const timespec times[2] = {old.st_atim, old.st_mtim};
    // Leaves the change time as the one difference for restored.txt.
    ASSERT_EQ(::utimensat(AT_FDCWD, encodePath(dir.file(u"restored.txt"_s)).constData(), times, 0), 0);
    backdate(dir.file(u"touched.txt"_s), 3);
    // A file with the same bytes under the same name but with another inode: renaming puts a new
    // file in the old one's place.
    dir.write(u"new.txt"_s, "first\n");
    ASSERT_TRUE(QFile::remove(dir.file(u"replaced.txt"_s)));
    ASSERT_TRUE(QFile::rename(dir.file(u"new.txt"_s), dir.file(u"replaced.txt"_s)));
    WalkInput second;
    second.worktree = dir.path();
    second.visit = names;
    // Without this the second walk would read each file.
    second.settled.earlier = earlier;
    const WalkResult again = walkWorktree(std::move(second));
    QHash<QString, QString> digests;
    for (const BackupEntry &entry : again.working)
        digests.insert(entry.path, entry.digest.value_or(QString()));
    // The one file left alone carries the marker. The four others have digests of what is on disk
    // now, also where that is the same as before.
    EXPECT_EQ(digests.value(u"same.txt"_s), QString(64, u'f'));
    EXPECT_EQ(digests.value(u"rewritten.txt"_s), sha256Of("other\n"));
    EXPECT_EQ(digests.value(u"restored.txt"_s), sha256Of("other\n"));
    EXPECT_EQ(digests.value(u"touched.txt"_s), sha256Of("first\n"));
    EXPECT_EQ(digests.value(u"replaced.txt"_s), sha256Of("first\n"));
}

TEST(BackupCapture, StoreStepLimits)
{
    using namespace backups;
    // Takes the state by value, so each call starts from the total given and the contents of one
    // do not count for the next.
    const auto storeFailure = [](StoreState state, QByteArray bytes) -> QString {
        try {
            storeContent(state, bytes);
            return u"succeeded"_s;
        } catch (const GitFailure &e) {
            return e.message;
        }
    };
    StoreState nearlyFull;
    // Room for two more bytes: "ab" fills it and "abc" is one byte over.
    nearlyFull.total = contentLimit - 2;
    EXPECT_EQ(storeFailure(nearlyFull, "ab"), u"succeeded"_s);  // exactly the limit
    EXPECT_EQ(storeFailure(nearlyFull, "abc"), u"Backup exceeds the 2048 MiB content limit."_s);
    // With this set the total is no longer held against the limit, so the same three bytes pass.
    nearlyFull.complete = true;
    EXPECT_EQ(storeFailure(nearlyFull, "abc"), u"succeeded"_s);

    // One byte over 128 MiB with an empty total, so it is the limit for a single file that refuses
    // it.
    EXPECT_EQ(storeFailure(StoreState(), QByteArray(134'217'729, 'x')), u"A backup file exceeds the 128 MiB limit."_s);

    StoreState state;
    // Called with one state twice: the digest is given both times, and the four bytes are added to
    // the total the first time alone.
    EXPECT_EQ(storeContent(state, "same"), sha256Of("same"));
    EXPECT_EQ(storeContent(state, "same"), sha256Of("same"));
    EXPECT_EQ(state.total, 4);  // counted once
}
