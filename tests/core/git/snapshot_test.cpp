// Snapshots of real repositories made with the real git.

#include "core/git/git_service.h"
#include "core/platform/path_codec.h"

#include "scripted_spawner.h"
#include "support/fake_executable.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Builds temporary repositories with Git commands and checks what GitService reads from them as
// one snapshot: changes, branches, references, worktrees and history. A test prepares the
// repository, opens it through the service, and drives the asynchronous read to its end; the lists
// are then reduced to short lines that compare as a whole. Tests of reuse keep one service over
// several reads and count the Git commands that a spawner recorded, or check whether two lists
// share storage. Where the outcome of a command matters more than a repository, a scripted spawner
// answers instead.
GitRepository openRepository(GitService &service, const QString &path) { return runTask(service.open(path)); }

// Blocks until the read is done and lets its failure through as an exception. The limit takes part
// in deciding whether history is read again, so tests that count log commands must keep it
// constant between calls.
GitSnapshot snapshotOf(GitService &service, const GitRepository &repository, int limit = 200)
{
    return runTask(service.snapshot(repository, limit));
}

// scope:status:path, with " <- old" for a change with an old path.
QStringList summary(const QList<GitChange> &changes)
{
    // For example "staged:M:a.txt", or "unstaged:R:moved-new.txt <- moved.txt" for a rename. The
    // order of the list is kept, so comparing summaries checks the order too.
    QStringList lines;
    for (const GitChange &c : changes)
        lines << toName(c.scope) + u':' + c.status + u':' + c.path + (c.oldPath ? u" <- "_s + *c.oldPath : QString());
    return lines;
}

// The scope is part of the search because one path can have both a staged and an unstaged change.
// The result points into the given list, so it may be used just as long as that list lives; it is
// null when nothing matches.
const GitChange *find(const QList<GitChange> &changes, ChangeScope scope, const QString &path)
{
    for (const GitChange &c : changes)
        if (c.scope == scope && c.path == path)
            return &c;
    return nullptr;
}

// Uses the system calls so that the name reaches the disk byte for byte, with no text decoding on
// the way. An ASSERT leaves this helper but not the calling test, and it needs a function that
// returns void.
void writeRaw(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray path = encodePath(folder) + '/' + name;
    // Creates the file or empties the old one, so a second call with the same name makes an edit.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Deletes the file on disk and leaves the index alone, so Git reports an unstaged deletion.
void remove(TestRepo &repo, const QString &relative) { ASSERT_TRUE(QFile::remove(repo.dir().file(relative))); }

// Renames on disk without telling Git, which then sees a deleted tracked file and an unrelated
// untracked one.
void move(TestRepo &repo, const QString &from, const QString &to)
{
    ASSERT_TRUE(QFile::rename(repo.dir().file(from), repo.dir().file(to)));
}

}  // namespace

TEST(Snapshot, HoldsEveryPartOfARealRepository)
{
    TestRepo repo;
    repo.write(u"a.txt"_s, "a\n");
    repo.write(u"b.txt"_s, "b\n");
    repo.write(u"c.txt"_s, "c\n");
    // The remote branch, topic and the tag all point at this commit. The second commit below moves
    // main alone, which gives the "+1 -0" expected later.
    const QString base = repo.commitAll(u"base"_s);
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, u"/nowhere/origin.git"_s});
    // Writes the remote-tracking ref directly, so nothing is fetched and the remote's address need
    // not exist. It must come before --set-upstream-to, which needs that ref.
    repo.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, base});
    repo.git({u"symbolic-ref"_s, u"refs/remotes/origin/HEAD"_s, u"refs/remotes/origin/main"_s});
    repo.git({u"branch"_s, u"--set-upstream-to=origin/main"_s, u"main"_s});
    repo.git({u"branch"_s, u"topic"_s});
    // An annotated tag is an object with its own id, so the snapshot has to look through it to
    // reach the commit.
    repo.git({u"tag"_s, u"-a"_s, u"v1"_s, u"-m"_s, u"release"_s});
    repo.git({u"update-ref"_s, u"refs/quorl/backups/x"_s, base});
    const QString second = repo.commitFile(u"d.txt"_s, "d\n", u"second"_s);
    // Lies outside the repository; a worktree folder inside it would show up among the untracked
    // files.
    TempDir elsewhere;
    const QString linked = elsewhere.path() + u"/linked"_s;
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, linked, u"topic"_s});

    // From here each file gets one kind of change: a.txt is staged, b.txt edited, c.txt deleted on
    // disk, and a new file sits in a new folder.
    repo.write(u"a.txt"_s, "a staged\n");
    repo.git({u"add"_s, u"a.txt"_s});
    repo.write(u"b.txt"_s, "b edited\n");
    remove(repo, u"c.txt"_s);
    repo.write(u"new dir/new file.txt"_s, "fresh\n");

    GitService service;
    const GitRepository repository = openRepository(service, repo.path());
    const GitSnapshot snapshot = snapshotOf(service, repository);

    EXPECT_EQ(snapshot.branch, u"main"_s);
    EXPECT_FALSE(snapshot.detached());
    EXPECT_EQ(snapshot.head, second);
    // Tracked changes come first and untracked ones last. The new file is listed by its own path,
    // not folded into "new dir/".
    EXPECT_EQ(summary(snapshot.changes), (QStringList{u"staged:M:a.txt"_s, u"unstaged:M:b.txt"_s,
                                                      u"unstaged:D:c.txt"_s, u"untracked:?:new dir/new file.txt"_s}));
    const GitChange *staged = find(snapshot.changes, ChangeScope::staged, u"a.txt"_s);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->beforeRef, second);
    EXPECT_EQ(staged->afterRef, u":"_s);
    // Git itself gives the expected ids: "HEAD:a.txt" names the committed content and ":a.txt" the
    // staged one.
    EXPECT_EQ(staged->beforeObject, repo.gitText({u"rev-parse"_s, u"HEAD:a.txt"_s}));
    EXPECT_EQ(staged->afterObject, repo.gitText({u"rev-parse"_s, u":a.txt"_s}));
    EXPECT_TRUE(find(snapshot.changes, ChangeScope::unstaged, u"c.txt"_s)->afterAbsent);

    // One line per branch, with "*" after the ref of the current one, so a wrong field shows up
    // next to the name of its branch.
    QStringList branches;
    for (const GitBranch &b : snapshot.branches)
        branches << b.fullRef + (b.isHead ? u" *"_s : QString()) + u" remote="_s + b.remote.value_or(u"-"_s)
                        + u" up="_s + b.upstream.value_or(u"-"_s) + u" +"_s + QString::number(b.ahead) + u" -"_s
                        + QString::number(b.behind);
    EXPECT_EQ(branches, (QStringList{u"refs/heads/main * remote=- up=refs/remotes/origin/main +1 -0"_s,
                                     u"refs/heads/topic remote=- up=- +0 -0"_s,
                                     u"refs/remotes/origin/main remote=origin up=- +0 -0"_s}));

    QStringList references;
    for (const GitReference &r : snapshot.references)
        references << r.name + u'=' + r.oid;
    // The remote's HEAD is symbolic; the annotated tag carries its commit; refs/quorl is not read.
    EXPECT_EQ(references, (QStringList{u"refs/heads/main="_s + second, u"refs/heads/topic="_s + base,
                                       u"refs/remotes/origin/main="_s + base, u"refs/tags/v1="_s + base}));

    // Git lists the main worktree first, also when others are linked to it.
    ASSERT_EQ(snapshot.worktrees.size(), 2);
    EXPECT_EQ(snapshot.worktrees[0].path, repository.path);
    EXPECT_TRUE(snapshot.worktrees[0].isMain);
    EXPECT_EQ(snapshot.worktrees[1].path, linked);
    EXPECT_EQ(snapshot.worktrees[1].branch, u"topic"_s);
    EXPECT_FALSE(snapshot.worktrees[1].isMain);

    ASSERT_EQ(snapshot.history.size(), 2);
    EXPECT_EQ(snapshot.history[0].oid, second);
    // History runs from newest to oldest, so the first entry names the second as its parent.
    EXPECT_EQ(snapshot.history[0].parents, QStringList{base});
    EXPECT_EQ(snapshot.history[0].subject, u"second"_s);
    EXPECT_EQ(snapshot.history[0].author, u"Test Author"_s);
    EXPECT_EQ(snapshot.history[1].oid, base);

    // The linked worktree reads its own branch and changes.
    const GitRepository linkedRepository = openRepository(service, linked);
    const GitSnapshot linkedSnapshot = snapshotOf(service, linkedRepository);
    EXPECT_EQ(linkedSnapshot.branch, u"topic"_s);
    // The edits above were made in the main worktree. The linked one has its own index and files,
    // but shares the references.
    EXPECT_TRUE(linkedSnapshot.changes.isEmpty());
    EXPECT_EQ(linkedSnapshot.references, snapshot.references);
}

TEST(Snapshot, ConflictsCarryTheirCodes)
{
    // All three files start out equal on both sides. Then both.txt is edited on both, and each of
    // the others is deleted on one side and edited on the other, which Git cannot merge by itself.
    TestRepo repo;
    repo.write(u"both.txt"_s, "base\n");
    repo.write(u"ours-deletes.txt"_s, "base\n");
    repo.write(u"theirs-deletes.txt"_s, "base\n");
    repo.commitAll(u"base"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"other"_s});
    repo.write(u"both.txt"_s, "theirs\n");
    repo.write(u"ours-deletes.txt"_s, "theirs\n");
    remove(repo, u"theirs-deletes.txt"_s);
    repo.commitAll(u"theirs"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    repo.write(u"both.txt"_s, "ours\n");
    remove(repo, u"ours-deletes.txt"_s);
    repo.write(u"theirs-deletes.txt"_s, "ours\n");
    const QString ours = repo.commitAll(u"ours"_s);
    // A merge that stops at conflicts exits with a non-zero code; this confirms that the conflicts
    // exist before they are read.
    EXPECT_NE(repo.tryGit({u"merge"_s, u"other"_s}).exitCode, 0);

    GitService service;
    const GitSnapshot snapshot = snapshotOf(service, openRepository(service, repo.path()));
    // The first letter is our side and the second theirs, with U for changed and D for deleted.
    EXPECT_EQ(summary(snapshot.changes), (QStringList{u"conflict:UU:both.txt"_s, u"conflict:DU:ours-deletes.txt"_s,
                                                      u"conflict:UD:theirs-deletes.txt"_s}));
    for (const GitChange &c : snapshot.changes) {
        // The merge is not committed yet, so HEAD is still our own commit.
        EXPECT_EQ(c.beforeRef, ours) << c.path.toStdString();
        EXPECT_EQ(c.afterRef, std::nullopt);
        EXPECT_EQ(c.statusLabel(), u"Conflict"_s);
        // A D within a conflict code does not make the change a deletion.
        EXPECT_FALSE(c.isDeleted());
        // The worktree keeps a file in all three cases; only "deleted by us" lacks the HEAD side.
        EXPECT_EQ(c.beforeAbsent, c.status == u"DU") << c.path.toStdString();
        // Git leaves the edited version on disk when the other side deleted the file. This holds
        // for UD too, so the absent after side depends on the worktree and not on the letter.
        EXPECT_FALSE(c.afterAbsent) << c.path.toStdString();
    }
}

TEST(Snapshot, BeforeTheFirstCommitAndDetached)
{
    // Staged but not committed: the branch has a name while HEAD points to no commit.
    TestRepo repo;
    repo.write(u"a.txt"_s, "a\n");
    repo.git({u"add"_s, u"a.txt"_s});
    GitService service;
    const GitRepository repository = openRepository(service, repo.path());
    const GitSnapshot initial = snapshotOf(service, repository);
    EXPECT_EQ(initial.branch, u"main"_s);
    EXPECT_EQ(initial.head, std::nullopt);
    EXPECT_TRUE(initial.history.isEmpty());
    ASSERT_EQ(initial.changes.size(), 1);
    EXPECT_EQ(initial.changes[0].beforeRef, u"HEAD"_s);
    EXPECT_TRUE(initial.changes[0].beforeAbsent);
    // A missing head is spelled "null" in the key, so the state before the first commit has a key
    // of its own.
    EXPECT_EQ(initial.historyKey(), u"null:"_s);

    const QString head = repo.commitAll(u"first"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"--detach"_s});
    // The repository opened before the commit is used again: it identifies the place and does not
    // hold on to a branch or a commit.
    const GitSnapshot detached = snapshotOf(service, repository);
    EXPECT_EQ(detached.branch, u"Detached HEAD · "_s + head.left(8));
    EXPECT_TRUE(detached.detached());
    EXPECT_EQ(detached.history.size(), 1);
}

TEST(Snapshot, AMovedFileBecomesOneRenameOnlyWhenThePairingIsOneToOne)
{
    TestRepo repo;
    repo.write(u"moved.txt"_s, "moved content\n");
    repo.write(u"dup.txt"_s, "dup content\n");
    repo.write(u"twin-a.txt"_s, "twin content\n");
    repo.write(u"twin-b.txt"_s, "twin content\n");
    repo.write(u"md.txt"_s, "md content\n");
    repo.write(u"edited.txt"_s, "edited content\n");
    repo.write(u"keep.txt"_s, "keep\n");
    repo.commitAll(u"base"_s);

    // The plain case: one deleted file and one untracked file with the same content, which become
    // one rename.
    move(repo, u"moved.txt"_s, u"moved-new.txt"_s);
    // One deletion with two possible targets. Choosing either would be a guess, so all three
    // entries stay apart.
    remove(repo, u"dup.txt"_s);
    repo.write(u"dup-1.txt"_s, "dup content\n");
    repo.write(u"dup-2.txt"_s, "dup content\n");
    // The reverse: two deletions and one possible target.
    remove(repo, u"twin-a.txt"_s);
    remove(repo, u"twin-b.txt"_s);
    repo.write(u"twin-new.txt"_s, "twin content\n");
    // md-copy.txt matches the staged content of md.txt, but md.txt also has a staged change. It is
    // not paired, and its staged and unstaged entries both stay.
    repo.write(u"md.txt"_s, "md staged\n");
    repo.git({u"add"_s, u"md.txt"_s});
    remove(repo, u"md.txt"_s);
    repo.write(u"md-copy.txt"_s, "md staged\n");
    // The move comes with an edit: 15 bytes become 25, so the content no longer matches the
    // deleted blob.
    move(repo, u"edited.txt"_s, u"edited-new.txt"_s);
    repo.write(u"edited-new.txt"_s, "edited content, and more\n");

    // Declared before the service that holds a pointer to it, so that it is destroyed after the
    // service.
    RecordingSpawner spawner;
    GitService service(&spawner);
    const GitSnapshot snapshot = snapshotOf(service, openRepository(service, repo.path()));
    // One pair out of five attempts is joined. The rename stands among the tracked changes, and
    // moved-new.txt is gone from the untracked ones.
    EXPECT_EQ(summary(snapshot.changes),
              (QStringList{u"unstaged:D:dup.txt"_s, u"unstaged:D:edited.txt"_s, u"staged:M:md.txt"_s,
                           u"unstaged:D:md.txt"_s, u"unstaged:R:moved-new.txt <- moved.txt"_s,
                           u"unstaged:D:twin-a.txt"_s, u"unstaged:D:twin-b.txt"_s, u"untracked:?:dup-1.txt"_s,
                           u"untracked:?:dup-2.txt"_s, u"untracked:?:edited-new.txt"_s, u"untracked:?:md-copy.txt"_s,
                           u"untracked:?:twin-new.txt"_s}));
    const GitChange *rename = find(snapshot.changes, ChangeScope::unstaged, u"moved-new.txt"_s);
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->beforeRef, u":"_s);
    EXPECT_EQ(rename->afterRef, std::nullopt);
    // A pairing found here carries no object id, unlike a rename that Git reports in its own
    // status output.
    EXPECT_EQ(rename->beforeObject, std::nullopt);
    EXPECT_FALSE(rename->beforeAbsent);
    EXPECT_FALSE(rename->afterAbsent);
    // Of the three colons in a row, the middle one is the index as before ref and the outer two
    // are separators; "null" is the unset after ref.
    EXPECT_EQ(rename->id(), u"unstaged:::null:moved-new.txt"_s);
    // Only files of a deleted blob's size were hashed.
    ASSERT_EQ(spawner.countSubcommand(u"hash-object"_s), 1);
    for (const RecordingSpawner::Call &call : spawner.calls) {
        if (RecordingSpawner::subcommandOf(call.arguments) == u"hash-object") {
            EXPECT_FALSE(call.arguments.contains(u"edited-new.txt"_s));
        }
    }
}

TEST(Snapshot, RenameHashesAreReusedWhileTheFileIsUnchanged)
{
    TestRepo repo;
    repo.write(u"moved.txt"_s, "moved content\n");
    repo.commitAll(u"base"_s);
    move(repo, u"moved.txt"_s, u"moved-new.txt"_s);

    RecordingSpawner spawner;
    GitService service(&spawner);
    const GitRepository repository = openRepository(service, repo.path());
    // Every call takes a new snapshot, so the command counts below grow by what that single read
    // needed. The pointer from find is compared with null and not kept, because the snapshot ends
    // with the lambda.
    auto renamed = [&] {
        const GitSnapshot s = snapshotOf(service, repository);
        return find(s.changes, ChangeScope::unstaged, u"moved-new.txt"_s) != nullptr;
    };
    EXPECT_TRUE(renamed());
    EXPECT_EQ(spawner.countSubcommand(u"hash-object"_s), 1);
    // The rename is found again from the remembered hash, so the count stays at 1.
    EXPECT_TRUE(renamed());
    EXPECT_EQ(spawner.countSubcommand(u"hash-object"_s), 1);

    // A new modification time means hashing again.
    struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, encodePath(repo.dir().file(u"moved-new.txt"_s)).constData(), times, 0), 0);
    EXPECT_TRUE(renamed());
    EXPECT_EQ(spawner.countSubcommand(u"hash-object"_s), 2);

    // A file that stops being untracked leaves the cache, even if it comes back unchanged.
    repo.git({u"add"_s, u"moved-new.txt"_s});
    // This read is needed: it is where the service sees that the file is no longer untracked.
    // Without it the old hash would still be there and the last count would stay at 2.
    snapshotOf(service, repository);
    // Takes the file out of the index and leaves it on disk, so its size and time are the same as
    // before.
    repo.git({u"rm"_s, u"-q"_s, u"--cached"_s, u"moved-new.txt"_s});
    EXPECT_TRUE(renamed());
    EXPECT_EQ(spawner.countSubcommand(u"hash-object"_s), 3);
}

TEST(Snapshot, AnUnchangedStatusGivesTheSameListsBackAndEveryChangeIsSeen)
{
    TestRepo repo;
    repo.write(u"a.txt"_s, "a\n");
    repo.commitAll(u"base"_s);
    repo.write(u"a.txt"_s, "a, edited\n");

    GitService service;
    const GitRepository repository = openRepository(service, repo.path());
    // Not const: expectNext replaces it after each step, so every list is compared with the one
    // just before it.
    GitSnapshot last = snapshotOf(service, repository);
    // The same output shares the last read's list: nothing is compared or freed again.
    const GitSnapshot again = snapshotOf(service, repository);
    // Asks whether both lists use the same storage, which is more than being equal.
    EXPECT_TRUE(again.changes.isSharedWith(last.changes));
    EXPECT_EQ(summary(again.changes), summary(last.changes));

    // Each change is seen, in a list of its own.
    auto expectNext = [&](const QStringList &expected) {
        const GitSnapshot next = snapshotOf(service, repository);
        EXPECT_EQ(summary(next.changes), expected);
        EXPECT_FALSE(next.changes.isSharedWith(last.changes));
        last = next;
    };
    repo.write(u"b.txt"_s, "b\n");
    expectNext({u"unstaged:M:a.txt"_s, u"untracked:?:b.txt"_s});
    // Staging keeps the same two paths and the same number of changes; the scope alone differs,
    // and that must be noticed too.
    repo.git({u"add"_s, u"a.txt"_s});
    expectNext({u"staged:M:a.txt"_s, u"untracked:?:b.txt"_s});
    QFile::remove(repo.dir().file(u"b.txt"_s));
    expectNext({u"staged:M:a.txt"_s});
}

TEST(Snapshot, ANameThatIsNotUtf8IsListedAndCanBeActedOn)
{
    TestRepo repo;
    // The byte 0xff never occurs in UTF-8, so this name has no plain text form.
    const QByteArray tracked = "tracked-\xff.txt";
    writeRaw(repo.path(), tracked, "one\n");
    repo.commitAll(u"base"_s);
    writeRaw(repo.path(), tracked, "two\n");
    // The other scope gets such a name as well, since tracked and untracked files come from
    // different status records.
    const QByteArray untracked = "caf\xe9.txt";
    writeRaw(repo.path(), untracked, "new\n");

    GitService service;
    const GitRepository repository = openRepository(service, repo.path());
    const GitSnapshot snapshot = snapshotOf(service, repository);
    ASSERT_EQ(snapshot.changes.size(), 2);
    const GitChange modified = snapshot.changes[0];
    const GitChange added = snapshot.changes[1];
    EXPECT_EQ(encodePath(modified.path), tracked);
    EXPECT_EQ(modified.scope, ChangeScope::unstaged);
    EXPECT_EQ(encodePath(added.path), untracked);
    EXPECT_EQ(added.scope, ChangeScope::untracked);

    // The last argument chooses the side: false reads the file as it is now, true the version
    // before the change. Both reads have to turn the path back into the raw bytes to find the
    // file.
    EXPECT_EQ(runTask(service.readVersion(repository, added, false)), QByteArray("new\n"));
    EXPECT_EQ(runTask(service.readVersion(repository, modified, true)), QByteArray("one\n"));
    EXPECT_TRUE(runTask(service.diff(repository, modified)).contains(u"+two"_s));

    // The path travels as text in the argument list. If it were not encoded back to the same
    // bytes, git add would find no such file.
    const QStringList stage{u"add"_s, u"--"_s, added.path};
    runTask(service.mutate(repository, stage));
    const GitSnapshot after = snapshotOf(service, repository);
    // Searching with the path of the earlier snapshot also shows that the same bytes decode to the
    // same text each time.
    const GitChange *staged = find(after.changes, ChangeScope::staged, added.path);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->status, u"A"_s);
}

TEST(Snapshot, HistoryIsReadAgainOnlyWhenItsKeyChanges)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    RecordingSpawner spawner;
    GitService service(&spawner);
    const GitRepository repository = openRepository(service, repo.path());
    // Returns the total number of log commands so far, not those of the last read: an unchanged
    // number means that the history was reused.
    auto logsAfterSnapshot = [&](int limit = 200) {
        snapshotOf(service, repository, limit);
        return spawner.countSubcommand(u"log"_s);
    };
    EXPECT_EQ(logsAfterSnapshot(), 1);
    EXPECT_EQ(logsAfterSnapshot(), 1);
    repo.write(u"a.txt"_s, "edited\n");  // changes alone keep the history
    EXPECT_EQ(logsAfterSnapshot(), 1);
    // A commit moves HEAD, which makes the remembered history stale.
    repo.commitFile(u"b.txt"_s, "b\n", u"second"_s);
    EXPECT_EQ(logsAfterSnapshot(), 2);
    // A new branch counts although HEAD stays where it is.
    repo.git({u"branch"_s, u"side"_s, u"HEAD~1"_s});
    EXPECT_EQ(logsAfterSnapshot(), 3);
    // The branch names are the same as before; the commit that side points to is what changed.
    repo.git({u"branch"_s, u"-f"_s, u"side"_s, u"HEAD"_s});
    EXPECT_EQ(logsAfterSnapshot(), 4);
    TempDir elsewhere;
    // A detached worktree adds no branch, so this shows that worktrees also count towards the key.
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, elsewhere.path() + u"/wt"_s});
    EXPECT_EQ(logsAfterSnapshot(), 5);
    // With two commits both limits give the same history, but another limit still means another
    // read.
    EXPECT_EQ(logsAfterSnapshot(10), 6);
    EXPECT_EQ(logsAfterSnapshot(10), 6);
}

TEST(Snapshot, TheHistoryCacheKeepsTheLast32Worktrees)
{
    // Every command answers with empty output: only the worktree paths differ.
    ScriptedSpawner spawner;
    GitService service(&spawner);
    QList<GitRepository> repositories;
    // One more than the cache holds, so that the last read pushes out exactly one entry.
    for (int i = 0; i < 33; ++i)
        repositories << GitRepository{u"/r/wt"_s + QString::number(i), u"/r/.git/worktrees/"_s + QString::number(i),
                                      u"/r/.git"_s};
    // Counts over all calls recorded so far; each comparison adds 0 or 1.
    auto logs = [&] {
        int n = 0;
        for (const SpawnCall &call : spawner.calls)
            n += RecordingSpawner::subcommandOf(call.arguments) == u"log";
        return n;
    };
    for (const GitRepository &r : repositories)
        snapshotOf(service, r);
    EXPECT_EQ(logs(), 33);
    // The newest 32 are kept: the last one read needs no log, the first one read does.
    snapshotOf(service, repositories.last());
    EXPECT_EQ(logs(), 33);
    // The 33rd worktree had pushed this one out, so it is read again and pushes out the next
    // oldest in turn.
    snapshotOf(service, repositories.first());
    EXPECT_EQ(logs(), 34);
    // Reading the first again pushed out the least recently read, the second.
    snapshotOf(service, repositories[1]);
    EXPECT_EQ(logs(), 35);
    snapshotOf(service, repositories[2]);
    EXPECT_EQ(logs(), 36);
    // Reading the second pushed out the third, and reading the third pushed out the fourth. The
    // first was put back just before them, so it is still there and the count stays at 36.
    snapshotOf(service, repositories.first());
    EXPECT_EQ(logs(), 36);
}

TEST(Snapshot, FailuresOfTheReads)
{
    // The status command fails: the snapshot fails with its failure, after all the reads ended (the
    // history of a worktree read for the first time starts with the other four).
    {
        ScriptedSpawner spawner;
        GitService service(&spawner);
        const GitRepository repository{u"/r"_s, u"/r/.git"_s, u"/r/.git"_s};
        // Scripted answers are used up in the order of the calls, and status is the first call.
        // The other reads get the empty fallback.
        spawner.answer(exited(128, {}, "fatal: not a git repository"));
        // Catches the failure by hand because its fields are checked; ADD_FAILURE is reached when
        // nothing is thrown.
        try {
            runTask(service.snapshot(repository));
            ADD_FAILURE();
        } catch (const GitFailure &e) {
            EXPECT_EQ(e.message, u"fatal: not a git repository"_s);
            EXPECT_EQ(e.exitCode, 128);
        }
        // Five calls although the first one failed: the reads start together and do not wait for
        // the status.
        ASSERT_EQ(spawner.calls.size(), 5u);
        EXPECT_EQ(RecordingSpawner::subcommandOf(spawner.calls[4].arguments), u"log"_s);
    }
    // The fetch refspecs fail: every remote is left empty, nothing else changes.
    {
        ScriptedSpawner spawner;
        GitService service(&spawner);
        const GitRepository repository{u"/r"_s, u"/r/.git"_s, u"/r/.git"_s};
        // Put together in pieces because a plain literal would end at its first NUL. The five NULs
        // after the id close the id field and four empty fields.
        QByteArray refs = "refs/remotes/origin/main";
        refs += '\0';
        refs += ' ';
        refs += '\0';
        refs += QByteArray(40, 'a');
        refs += QByteArray(5, '\0') + '\n';
        QByteArray status = "# branch.oid (initial)";
        status += '\0';
        status += "# branch.head main";
        status += '\0';
        // The four answers must stay in the order in which the service starts its reads; the log
        // that follows gets the fallback.
        spawner.answer(exited(0, status));
        spawner.answer(exited(0, refs));
        spawner.answer(exited(0, {}));
        spawner.answer(exited(1, {}, "error: no such section"));
        const GitSnapshot snapshot = runTask(service.snapshot(repository));
        ASSERT_EQ(snapshot.branches.size(), 1);
        // The ref is still listed as a branch. Without refspecs nothing says which remote it
        // belongs to, and the rest of the snapshot is intact.
        EXPECT_EQ(snapshot.branches[0].remote, std::nullopt);
        EXPECT_EQ(snapshot.branch, u"main"_s);
    }
}

TEST(Snapshot, AStatusLargerThanThePreviewLimitIsStillRead)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"one"_s);
    // A Git whose status lists a large untracked tree: 72 MB of records, above the 64 MiB of a
    // preview. Long paths keep the records few: reading a record costs more than its bytes.
    const QString realGit = QStandardPaths::findExecutable(u"git"_s);
    ASSERT_FALSE(realGit.isEmpty());
    TempDir tools;
    // A record is about 3,619 bytes: 12 for "? untracked/", up to 5 digits, a dash, the padding
    // and the NUL. Times 20,000 that is about 72 million bytes, against 67.1 million in 64 MiB.
    const QString pad(3600, u'x');
    // The spaces around the arguments make "status" match as a whole word. For status the real
    // records come first and then the invented ones, with tr turning the line ends into NULs; a
    // failure of the real Git ends the script with its code. Other commands go straight to the
    // real Git.
    makeFakeExecutable(tools.path(), u"git"_s,
                       u"case \" $* \" in *\" status \"*) '"_s + realGit + u"' \"$@\" || exit $?; seq 1 20000 | "_s
                           + u"sed 's|.*|? untracked/&-"_s + pad + u"|' | tr '\\n' '\\0';; *) exec '"_s + realGit
                           + u"' \"$@\";; esac"_s);
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front, so the script is found before the real Git, which stays reachable
    // behind it.
    qputenv("PATH", encodePath(tools.path()) + ':' + path);
    GitService service;
    const GitRepository repository = openRepository(service, repo.path());
    // The failure is kept as text and checked later, so that PATH is put back first and the tests
    // that follow find the real Git.
    QString failure;
    qsizetype changes = 0;
    try {
        changes = snapshotOf(service, repository).changes.size();
    } catch (const GitFailure &e) {
        failure = e.message;
    }
    qputenv("PATH", path);
    EXPECT_EQ(failure, QString());
    // The repository has no changes of its own, so the count is that of the invented records, and
    // a list cut off at the limit would fall short.
    EXPECT_EQ(changes, 20000);
}
