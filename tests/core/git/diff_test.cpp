// Diffs, file versions and image version stamps of real changes.

#include "core/git/git_service.h"
#include "core/platform/path_codec.h"

#include "scripted_spawner.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// The result points into the caller's list and is valid only while that list lives unchanged; null
// means no change has both this scope and this path.
const GitChange *changeAt(const QList<GitChange> &changes, ChangeScope scope, const QString &path)
{
    for (const GitChange &c : changes)
        if (c.scope == scope && c.path == path)
            return &c;
    return nullptr;
}

// Takes a new snapshot on each call, so it sees whatever the test last did to the repository. It
// returns a copy because the snapshot ends with the function, and throws when the change is
// absent, so that a test stops with the scope and path instead of using a null pointer.
GitChange changeOf(GitService &service, const GitRepository &repository, ChangeScope scope, const QString &path)
{
    const GitSnapshot snapshot = runTask(service.snapshot(repository));
    const GitChange *change = changeAt(snapshot.changes, scope, path);
    if (!change)
        throw std::runtime_error("no " + toName(scope).toStdString() + " change of " + path.toStdString());
    return *change;
}

// Catches GitFailure alone; another exception type escapes and fails the test. The text for no
// failure matches none of the expected messages, so a call that wrongly succeeds shows up in the
// comparison.
std::string failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const GitFailure &e) {
        return e.message.toStdString();
    }
    return "(no failure)";
}

// Points the system's temporary folder at a private one for the life of the object.
class PrivateTemp {
public:
    // The old value is read in the initializer, before the body overwrites the variable.
    PrivateTemp() : _saved(qgetenv("TMPDIR")) { qputenv("TMPDIR", _dir.path().toLocal8Bit()); }
    // Runs before _dir is destroyed, so the variable no longer points at the private folder when
    // that goes away.
    ~PrivateTemp() { qputenv("TMPDIR", _saved); }
    const QString &path() const { return _dir.path(); }
    // Rename folders still present; an empty list is how the tests show that a diff cleaned up
    // after itself.
    QStringList renameFolders() const
    {
        return QDir(_dir.path()).entryList({u"quorl-rename-diff-*"_s}, QDir::AllEntries | QDir::Hidden);
    }

private:
    TempDir _dir;
    QByteArray _saved;
};

}  // namespace

TEST(Diff, StagedUnstagedCommitAndConflictChanges)
{
    // Builds three versions of a.txt: "two" in the last commit, "three" in the index and "four" on
    // disk. A staged diff must therefore show two to three and an unstaged one three to four, so
    // mixing up the sides cannot pass.
    TestRepo repo;
    repo.write(u"a.txt"_s, "one\n");
    repo.write(u"b.txt"_s, "bee\n");
    const QString root = repo.commitAll(u"root"_s);
    repo.write(u"a.txt"_s, "two\n");
    const QString second = repo.commitAll(u"second"_s);
    repo.write(u"a.txt"_s, "three\n");
    repo.git({u"add"_s, u"a.txt"_s});
    repo.write(u"a.txt"_s, "four\n");

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    const QString staged = runTask(service.diff(repository, changeOf(service, repository, ChangeScope::staged, u"a.txt"_s)));
    EXPECT_TRUE(staged.startsWith(u"diff --git a/a.txt b/a.txt\n"_s)) << staged.toStdString();
    EXPECT_TRUE(staged.contains(u"\n-two\n+three\n"_s)) << staged.toStdString();
    const QString unstaged =
        runTask(service.diff(repository, changeOf(service, repository, ChangeScope::unstaged, u"a.txt"_s)));
    EXPECT_TRUE(unstaged.contains(u"\n-three\n+four\n"_s)) << unstaged.toStdString();

    // The log is newest first: history[0] is the second commit and history[1] the root.
    const QList<GitCommit> history = runTask(service.log(repository));
    const QList<GitChange> secondChanges = runTask(service.commitChanges(repository, history[0]));
    ASSERT_EQ(secondChanges.size(), 1);
    const QString commitDiff = runTask(service.diff(repository, secondChanges[0]));
    EXPECT_TRUE(commitDiff.contains(u"\n-one\n+two\n"_s)) << commitDiff.toStdString();
    // The index line begins with the abbreviated blob id of the old side, which is a.txt as the
    // root commit holds it.
    EXPECT_TRUE(commitDiff.contains(u"index "_s + repo.gitText({u"rev-parse"_s, u"--short"_s, root + u":a.txt"_s})))
        << commitDiff.toStdString();

    // A root commit compares with the empty tree.
    const QList<GitChange> rootChanges = runTask(service.commitChanges(repository, history[1]));
    const QString rootDiff = runTask(service.diff(repository, rootChanges[0]));
    EXPECT_TRUE(rootDiff.contains(u"new file mode 100644"_s)) << rootDiff.toStdString();
    EXPECT_TRUE(rootDiff.contains(u"+one"_s));
    // This is the id Git gives the empty tree in SHA-1 repositories.
    EXPECT_EQ(runTask(service.emptyTree(repository)), u"4b825dc642cb6eb9a060e54bf8d69288fbee4904"_s);

    // A conflict compares the working file with the index.
    repo.git({u"checkout"_s, u"-q"_s, u"-f"_s, u"-b"_s, u"other"_s, root});
    repo.commitFile(u"a.txt"_s, "theirs\n", u"theirs"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    // A non-zero exit is wanted here: it leaves the conflicted index entry that the next diff
    // needs.
    EXPECT_NE(repo.tryGit({u"merge"_s, u"other"_s}).exitCode, 0);
    const QString conflict =
        runTask(service.diff(repository, changeOf(service, repository, ChangeScope::conflict, u"a.txt"_s)));
    // The combined form, "diff --cc", is what Git prints for a path with unmerged index entries.
    EXPECT_TRUE(conflict.startsWith(u"diff --cc a.txt"_s)) << conflict.toStdString();
    EXPECT_TRUE(conflict.contains(u"<<<<<<<"_s));
    (void)second;
}

TEST(Diff, UntrackedFiles)
{
    TestRepo repo;
    repo.commitFile(u"keep.txt"_s, "k\n", u"root"_s);
    repo.write(u"text.txt"_s, "a\nb\n");
    // The length is given because the data has a zero byte after "PNG", where a plain C string
    // would end; 1 + 3 + 1 + 5 bytes make the 10 in the expected message.
    repo.write(u"binary.bin"_s, QByteArray("\x89PNG\0\x01\x02\x03\x04\x05", 10));
    repo.write(u"no newline.txt"_s, "x");
    // 3 MiB, above the 2 MiB preview limit.
    repo.write(u"big.txt"_s, QByteArray(3 * 1024 * 1024, 'x'));

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    auto untracked = [&](const QString &path) {
        return runTask(service.diff(repository, changeOf(service, repository, ChangeScope::untracked, path)));
    };
    // The text is split at line feeds and each piece gets a plus: "a\nb\n" yields "a", "b" and an
    // empty last piece, hence the lone plus at the end. The file without a final newline yields
    // one piece and no such plus.
    EXPECT_EQ(untracked(u"text.txt"_s), u"+a\n+b\n+"_s);
    EXPECT_EQ(untracked(u"no newline.txt"_s), u"+x"_s);
    EXPECT_EQ(untracked(u"binary.bin"_s), u"Binary file added (10 bytes)."_s);
    EXPECT_EQ(failureOf([&] { untracked(u"big.txt"_s); }), "File exceeds the 2 MiB preview limit.");
}

TEST(Diff, WorkingTreeRenames)
{
    // Declared before the repository and the service, so the variable is set before either is
    // created and restored after both are gone.
    PrivateTemp temp;
    TestRepo repo;
    repo.write(u"same \"quoted\".txt"_s, "unchanged content\n");
    repo.write(u"edit.txt"_s, "first line\nsecond line\n");
    repo.commitAll(u"root"_s);
    // Renamed on disk without telling Git, so the index still holds the old paths and the rename
    // has to be detected in the working tree.
    ASSERT_TRUE(QFile::rename(repo.dir().file(u"same \"quoted\".txt"_s), repo.dir().file(u"renamed.txt"_s)));
    ASSERT_TRUE(QFile::rename(repo.dir().file(u"edit.txt"_s), repo.dir().file(u"edited.txt"_s)));

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    GitChange same = changeOf(service, repository, ChangeScope::unstaged, u"renamed.txt"_s);
    EXPECT_EQ(same.status, u"R"_s);
    // Equal content gives a header with 100% similarity and no hunks. Both names are quoted, and
    // the quotes inside the old one are escaped.
    EXPECT_EQ(runTask(service.diff(repository, same)),
              u"diff --git \"a/same \\\"quoted\\\".txt\" \"b/renamed.txt\"\nsimilarity index 100%\nrename from \"same \\\"quoted\\\".txt\"\nrename to \"renamed.txt\""_s);

    // The rename is paired by content, so editing the file afterwards gives a diff of the two.
    repo.write(u"edited.txt"_s, "first line\nsecond line\n");
    // Taken while both contents are still equal, so the pairing is certain. The edit below comes
    // after the snapshot, and the diff must read the file as it is by then.
    GitChange edited = changeOf(service, repository, ChangeScope::unstaged, u"edited.txt"_s);
    repo.write(u"edited.txt"_s, "first line\nchanged line\n");
    const QString diff = runTask(service.diff(repository, edited));
    // With differing content there is no similarity line; the index line follows the rename lines
    // directly.
    EXPECT_TRUE(diff.startsWith(
        u"diff --git \"a/edit.txt\" \"b/edited.txt\"\nrename from \"edit.txt\"\nrename to \"edited.txt\"\nindex "_s))
        << diff.toStdString();
    EXPECT_TRUE(diff.contains(u"\n--- \"a/edit.txt\"\n+++ \"b/edited.txt\"\n@@"_s)) << diff.toStdString();
    EXPECT_TRUE(diff.contains(u"\n-second line\n+changed line"_s)) << diff.toStdString();
    // "before" is the name the old side has in the temporary folder, and it must not leak into the
    // result.
    EXPECT_FALSE(diff.contains(u"before"_s));
    // Nothing of the temporary folder stays.
    EXPECT_EQ(temp.renameFolders(), QStringList());

    // A side that cannot be read still removes the folder.
    QFile::remove(repo.dir().file(u"edited.txt"_s));
    // The change is stale now: its working file was deleted after the snapshot.
    EXPECT_EQ(failureOf([&] { runTask(service.diff(repository, edited)); }),
              "Working version is missing or is not a regular file: edited.txt");
    EXPECT_EQ(temp.renameFolders(), QStringList());
}

TEST(Diff, AWorkingTreeRenameDiffRunsInAFolderOfItsOwn)
{
    PrivateTemp temp;
    TempDir worktree;
    worktree.write(u"new.txt"_s, "after\n");
    // No Git process runs here. The scripted answers are used in order, one per command: the size
    // of the old blob, its content, then the diff.
    ScriptedSpawner spawner;
    GitService service(&spawner);
    // Filled in by hand, since opening a repository through the service could use up scripted
    // answers.
    const GitRepository repository{worktree.path(), worktree.path() + u"/.git"_s, worktree.path() + u"/.git"_s};
    GitChange rename;
    rename.path = u"new.txt"_s;
    rename.oldPath = u"old.txt"_s;
    rename.scope = ChangeScope::unstaged;
    rename.status = u"R"_s;
    // A lone colon means the index, so the old side is read as ":old.txt", the object name checked
    // below.
    rename.beforeRef = u":"_s;
    // The size Git reports for the old blob: "before\n" is six letters and a line feed, 7 bytes.
    spawner.answer(exited(0, "7\n"));
    spawner.answer(exited(0, "before\n"));
    // With --no-index, exit code 1 means that the files differ, so it has to count as success.
    spawner.answer(exited(1, "diff --git a/before b/after\nindex 1..2 100600\n--- a/before\n+++ b/after\n@@ -1 +1 @@\n-before\n+after\n"));
    EXPECT_EQ(runTask(service.diff(repository, rename)),
              u"diff --git \"a/old.txt\" \"b/new.txt\"\nrename from \"old.txt\"\nrename to \"new.txt\"\nindex 1..2 100600\n--- \"a/old.txt\"\n+++ \"b/new.txt\"\n@@ -1 +1 @@\n-before\n+after\n"_s);
    ASSERT_EQ(spawner.calls.size(), 3u);
    // Starts at the subcommand, so the check does not depend on the arguments placed ahead of it.
    EXPECT_EQ(spawner.calls[0].arguments.mid(spawner.calls[0].arguments.indexOf(u"cat-file"_s)), (QStringList{u"cat-file"_s, u"-s"_s, u":old.txt"_s}));
    const SpawnCall &diff = spawner.calls[2];
    EXPECT_EQ(diff.arguments.mid(diff.arguments.indexOf(u"diff"_s)),
              (QStringList{u"diff"_s, u"--no-index"_s, u"--no-ext-diff"_s, u"--no-textconv"_s, u"--no-color"_s, u"--"_s,
                           u"before"_s, u"after"_s}));
    // 2 MiB, that is 2 * 1024 * 1024 bytes.
    EXPECT_EQ(diff.options.limit, 2'097'152);
    ASSERT_TRUE(diff.options.workingDirectory);
    // Git runs inside the private folder and gets the bare names "before" and "after", which is
    // why the headers need rewriting to the real paths.
    EXPECT_TRUE(diff.options.workingDirectory->startsWith(temp.path() + u"/quorl-rename-diff-"_s))
        << diff.options.workingDirectory->toStdString();
    // The recorded path outlives the folder, which has to be gone once the diff has returned.
    EXPECT_FALSE(QFileInfo::exists(*diff.options.workingDirectory));

    // A failing diff removes the folder as well.
    spawner.answer(exited(0, "7\n"));
    spawner.answer(exited(0, "before\n"));
    // Exit code 2, unlike 1, is an error, and its error text becomes the message of the failure.
    spawner.answer(exited(2, {}, "error: cannot diff"));
    EXPECT_EQ(failureOf([&] { runTask(service.diff(repository, rename)); }), "error: cannot diff");
    EXPECT_EQ(temp.renameFolders(), QStringList());
}

TEST(Diff, OutputOverTwoMebibytesFails)
{
    TestRepo repo;
    // Each line has 12 fixed characters, its number and a line feed, about 2.17 million bytes in
    // total. That is already over 2,097,152 for one side, and the diff carries both.
    QByteArray lines;
    for (int i = 0; i < 120'000; ++i)
        lines += "line number " + QByteArray::number(i) + '\n';
    repo.commitFile(u"big.txt"_s, lines, u"root"_s);
    // replace() changes lines in place, which is fine only because the original was committed
    // first. Every line differs, so none is left as context.
    repo.write(u"big.txt"_s, lines.replace("line", "LINE"));
    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    EXPECT_EQ(failureOf([&] {
                  runTask(service.diff(repository, changeOf(service, repository, ChangeScope::unstaged, u"big.txt"_s)));
              }),
              "Output exceeds the 2 MiB preview limit. Narrow the selection or use the terminal.");
}

TEST(ReadVersion, SidesAndLimits)
{
    TestRepo repo;
    // The three contents written to a.txt name the place they end up in: commit, index or disk. A
    // read of the wrong side is then visible at once.
    repo.write(u"a.txt"_s, "committed\n");
    repo.write(u"gone.txt"_s, "gone\n");
    repo.write(u"large.bin"_s, QByteArray(3 * 1024 * 1024, 'z'));
    const QString root = repo.commitAll(u"root"_s);
    repo.write(u"a.txt"_s, "indexed\n");
    repo.git({u"add"_s, u"a.txt"_s});
    repo.write(u"a.txt"_s, "working\n");
    // Removed from disk only; the index still has the file, so its old side stays readable.
    QFile::remove(repo.dir().file(u"gone.txt"_s));
    ASSERT_EQ(::symlink("a.txt", encodePath(repo.dir().file(u"link"_s)).constData()), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so a read that did not
    // check the file type first could hang the test here.
    ASSERT_EQ(::mkfifo(encodePath(repo.dir().file(u"pipe"_s)).constData(), 0600), 0);

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    const GitChange staged = changeOf(service, repository, ChangeScope::staged, u"a.txt"_s);
    const GitChange unstaged = changeOf(service, repository, ChangeScope::unstaged, u"a.txt"_s);
    const GitChange deleted = changeOf(service, repository, ChangeScope::unstaged, u"gone.txt"_s);
    // The last argument picks the side: true reads the version before the change, false the one
    // after it.
    EXPECT_EQ(runTask(service.readVersion(repository, staged, true)), QByteArray("committed\n"));
    EXPECT_EQ(runTask(service.readVersion(repository, staged, false)), QByteArray("indexed\n"));
    EXPECT_EQ(runTask(service.readVersion(repository, unstaged, true)), QByteArray("indexed\n"));
    EXPECT_EQ(runTask(service.readVersion(repository, unstaged, false)), QByteArray("working\n"));
    // The missing side of a deletion is an empty optional, not a failure; compare the untracked
    // "missing" case below, which does fail.
    EXPECT_EQ(runTask(service.readVersion(repository, deleted, false)), std::nullopt);
    EXPECT_EQ(runTask(service.readVersion(repository, deleted, true)), QByteArray("gone\n"));

    // Built by hand to read a blob from a commit: afterRef names the commit, and there is no old
    // side.
    GitChange committed;
    committed.scope = ChangeScope::commit;
    committed.path = u"large.bin"_s;
    committed.status = u"A"_s;
    committed.afterRef = root;
    committed.beforeAbsent = true;
    // Without a limit argument the 3 MiB blob is returned whole.
    EXPECT_EQ(runTask(service.readVersion(repository, committed, false))->size(), 3 * 1024 * 1024);
    EXPECT_EQ(failureOf([&] { runTask(service.readVersion(repository, committed, false, 2'097'152)); }),
              "Git version exceeds the 2 MiB preview limit.");

    // No afterRef is set, so the new side is the file on disk.
    GitChange working;
    working.scope = ChangeScope::untracked;
    working.status = u"?"_s;
    working.beforeAbsent = true;
    struct Case {
        QString path;
        qint64 limit;
        std::string failure;
    };
    // The second case is one byte short of the file's size and must fail, while the exact size
    // passes after the loop: the limit is inclusive. The 32 MiB limit of the others rules out size
    // as the reason for their failure.
    const std::vector<Case> cases = {
        {u"large.bin"_s, 2'097'152, "File exceeds the 2 MiB preview limit."},
        {u"large.bin"_s, 3 * 1024 * 1024 - 1, "File exceeds the 2 MiB preview limit."},
        {u"link"_s, 33'554'432, "Working version is missing or is not a regular file: link"},
        {u"pipe"_s, 33'554'432, "Working version is missing or is not a regular file: pipe"},
        {u"missing"_s, 33'554'432, "Working version is missing or is not a regular file: missing"},
    };
    for (const Case &c : cases) {
        working.path = c.path;
        EXPECT_EQ(failureOf([&] { runTask(service.readVersion(repository, working, false, c.limit)); }), c.failure)
            << c.path.toStdString();
    }
    working.path = u"large.bin"_s;
    EXPECT_EQ(runTask(service.readVersion(repository, working, false, 3 * 1024 * 1024))->size(), 3 * 1024 * 1024);
}

TEST(ImageVersionStamp, ChangesWithEitherVersion)
{
    TestRepo repo;
    repo.write(u"logo.png"_s, "png one");
    const QString root = repo.commitAll(u"root"_s);
    repo.write(u"logo.png"_s, "png two");
    repo.git({u"add"_s, u"logo.png"_s});
    repo.write(u"new.svg"_s, "<svg/>");

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    const GitChange untracked = changeOf(service, repository, ChangeScope::untracked, u"new.svg"_s);
    const QString fresh = runTask(service.imageVersionStamp(repository, untracked, false));
    // The stamp is a JSON array. The part for the working file is itself JSON held in a string,
    // hence the escaped quote after its bracket.
    EXPECT_TRUE(fresh.startsWith(u"[true,true,\"absent\",\"[\\\""_s)) << fresh.toStdString();
    // Repeating the call on an untouched file must give the same stamp, or unchanged images would
    // look changed.
    EXPECT_EQ(runTask(service.imageVersionStamp(repository, untracked, false)), fresh);
    // Moves the file times and leaves the content alone, so the next check shows that the stamp
    // follows file metadata.
    struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, encodePath(repo.dir().file(u"new.svg"_s)).constData(), times, 0), 0);
    EXPECT_NE(runTask(service.imageVersionStamp(repository, untracked, false)), fresh);

    // Object ids from the status read cost no Git command; a recheck asks Git.
    const GitChange staged = changeOf(service, repository, ChangeScope::staged, u"logo.png"_s);
    const QString stamp = runTask(service.imageVersionStamp(repository, staged, false));
    // The old side is identified by commit and path, the new side by the object id that the
    // snapshot already carried.
    EXPECT_EQ(stamp, u"[false,false,\"commit:"_s + root + u":logo.png\",\""_s + *staged.afterObject + u"\"]"_s);
    EXPECT_EQ(runTask(service.imageVersionStamp(repository, staged, true)), stamp);

    // Has no answers prepared and records each call, so an empty list proves that the stamp came
    // from the change alone.
    ScriptedSpawner spawner;
    GitService offline(&spawner);
    EXPECT_EQ(runTask(offline.imageVersionStamp(repository, staged, false)), stamp);
    EXPECT_TRUE(spawner.calls.empty());

    GitChange missing = untracked;
    missing.path = u"missing.png"_s;
    EXPECT_EQ(failureOf([&] { runTask(service.imageVersionStamp(repository, missing, false)); }),
              "Working image is missing or is not a regular file.");
}
