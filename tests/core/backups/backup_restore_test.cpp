// Restoring a backup into a new folder: what comes back, what is refused, what a failure leaves,
// and that nothing is ever written through a symbolic link.

#include "core/backups/backup_reader.h"
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/writer_lock.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"

#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Reads where the link itself points, without following it. A path that is missing or is no link
// gives a null string, so a comparison with the expected target then fails.
QString readLink(const QString &path)
{
    char buffer[4096];
    // readlink writes no ending zero, so the returned count n is the only mark of where the target
    // ends and must be passed on as the length.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QString::fromUtf8(buffer, n);
}

// Names directly in a folder that begin with prefix.
QStringList namesStarting(const QString &folder, const QString &prefix)
{
    QStringList out;
    // Matches on the bare name alone, so plain files with the prefix are listed as well as
    // folders.
    for (const QString &name : listFolderNoFollow(folder))
        if (name.startsWith(prefix))
            out.append(name);
    return out;
}

// Adds a second temporary folder to the backup fixture, so that destinations lie outside the
// worktree and leftover ".quorl-recovery-" copies can be looked for beside them. The tests call
// open() before take(), written() or file().
struct RestoreFixture : BackupFixture {
    TempDir away;  // where copies go

    // Ignored files are left out unless asked for; a test that expects them back has to pass true.
    RepositoryBackup take(bool includeIgnored = false)
    {
        return runTask(store.createLocked(repository, u"Before reset"_s, includeIgnored));
    }

    // A backup written by hand into the current root (schema 3, no head).
    RepositoryBackup written(const QString &id, const Json &working, const Json &ignored = Json(),
                             const Json &gitlinks = Json())
    {
        const QString root = store.root(repository);
        Json manifest = manifestFor(repository, id);
        // The byte count that comes with the prepared manifest does not belong to the entries put
        // in here, so it is dropped and worked out again below.
        manifest.erase("bytes");
        manifest["working"] = working;
        // A null argument means the section is absent: the key is left out rather than written
        // with a null value.
        if (!gitlinks.is_null())
            manifest["gitlinks"] = gitlinks;
        if (!ignored.is_null())
            manifest["ignored"] = ignored;
        // Content is stored once per digest, so it is counted once across both sections: two
        // entries with the same 5-byte content add 5, not 10. The sizes are read from the stored
        // objects, so file() must have stored the content before this runs.
        qint64 bytes = 0;
        QSet<QString> seen;
        for (const char *section : {"working", "ignored"})
            if (manifest.contains(section))
                for (const Json &entry : manifest[section]) {
                    const QString digest = QString::fromStdString(entry["digest"].get<std::string>());
                    if (!seen.contains(digest)) {
                        seen.insert(digest);
                        bytes += QFile(root + u"/objects/"_s + digest).size();
                    }
                }
        manifest["bytes"] = bytes;
        writeBackupFolder(root + u'/' + id, manifest);
        // Loading goes through the store's own reader, so a manifest that breaks the format throws
        // FormatError here, before a restore is even started.
        return runTask(store.load(root + u'/' + id));
    }

    // Stores the content in the current root at once and returns only the entry that names its
    // digest. With mode 120000 the entry is a symbolic link and the content is its target path.
    Json file(const QString &path, const QByteArray &content, const QString &mode = u"100644"_s)
    {
        return entryJson(path, mode, storeContent(store.root(repository), content), std::nullopt);
    }
};

}  // namespace

TEST(BackupRestore, ExcludePatternsEscapeWhatGitWouldReadAsPattern)
{
    struct Case {
        QString path;
        QString pattern;
    };
    // A backslash goes before each character that an exclude line treats specially: "my notes
    // #2.log" gets three, for its two spaces and its "#". A line end can't be escaped that way, so
    // it becomes "?", which matches any one character except a slash; such a pattern is therefore
    // wider than the name it came from.
    const std::vector<Case> cases{
        {u"plain/file.txt"_s, u"plain/file.txt"_s},
        {u"my notes #2.log"_s, u"my\\ notes\\ \\#2.log"_s},
        {u"!important"_s, u"\\!important"_s},
        {u"a*b?c[d]e\\f"_s, u"a\\*b\\?c\\[d\\]e\\\\f"_s},
        {u"two\nlines\r.log"_s, u"two?lines?.log"_s},  // no exclude line can hold a line end
    };
    for (const Case &c : cases)
        EXPECT_EQ(RepositoryBackups::excludePattern(c.path), c.pattern) << c.path.toStdString();
}

TEST(BackupRestore, NothingBelowTheCopyFollowsALink)
{
    TempDir top, outside;
    // Two links lead to the outside folder: "a" directly in the top folder, and "real/b/c" below
    // folders that are real. Anything that followed either one would leave its traces in outside.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(top.file(u"a"_s)).constData()), 0);
    QDir().mkpath(top.file(u"real/b"_s));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(top.file(u"real/b/c"_s)).constData()), 0);
    const FileDescriptor folder = openFolderNoFollow(top.path());
    // The link is met in three places: as the last part of the path, as a part on the way to "x",
    // and only after two real folders have been passed.
    for (const QString &relative : {u"a"_s, u"a/x"_s, u"real/b/c/y"_s}) {
        try {
            // The true asks for missing folders to be created. That makes this the harsher check,
            // since following a link would not only open outside but also make "x" or "y" in it.
            openFolderBelow(folder.get(), relative, true, top.path());
            ADD_FAILURE() << "opened " << relative.toStdString();
        } catch (const FileSystemError &e) {
            // The refusal has to carry the system's error number, so that it is known to be a
            // failed file operation and not some other complaint.
            ASSERT_TRUE(e.osError.has_value());
        }
    }
    EXPECT_TRUE(listFolderNoFollow(outside.path()).isEmpty());
    // Real folders are made and opened as usual.
    const FileDescriptor made = openFolderBelow(folder.get(), u"real/b/new/deep"_s, true, top.path());
    createFileAt(made.get(), u"f"_s, "x", 0600, top.file(u"real/b/new/deep/f"_s));
    EXPECT_EQ(top.read(u"real/b/new/deep/f"_s), QByteArray("x"));
    try {
        // The last name is covered too: "a" is already taken by a link, and creating a file there
        // must fail instead of writing to what the link points at.
        createFileAt(folder.get(), u"a"_s, "y", 0600, top.file(u"a"_s));
        ADD_FAILURE() << "wrote through a link";
    } catch (const FileSystemError &) {
    }
    EXPECT_TRUE(listFolderNoFollow(outside.path()).isEmpty());
}

TEST(BackupRestore, ABackupThatWouldWriteBelowItsOwnLinkIsRefusedBeforeAnythingIsWritten)
{
    RestoreFixture f;
    f.repo.commitFile(u"a.txt"_s, "a\n", u"one"_s);
    f.open();
    TempDir outside;
    // The links in these backups hold this path as their content, so a restore that made the link
    // first and then wrote below it would write into outside.
    const QByteArray target = outside.path().toUtf8();
    // Builds a gitlinks section with one submodule in the working list and nothing in base or
    // index. The null head means that no commit is named, so only the folder's path matters for
    // the check.
    const auto submodule = [](const QString &path) {
        return Json{{"base", Json::array()}, {"index", Json::array()},
                    {"working", Json::array({Json{{"path", path.toStdString()}, {"head", nullptr}}})}};
    };
    struct Case {
        QString name;
        Json working;
        Json ignored;
        Json gitlinks;
        QString failure;
    };
    // Each row puts one entry below another that can't be a folder. The first row is caught as an
    // overlap between working and ignored files. The others pair a submodule folder with a link or
    // a plain file, and the message names the submodule's path, even when it lies two levels down
    // as in "z/deep/sub".
    const std::vector<Case> cases{
        {u"ignored file below a working link"_s, Json::array({f.file(u"x"_s, target, u"120000"_s)}),
         Json::array({f.file(u"x/evil"_s, "owned\n")}), Json(), u"format: Overlapping backup paths"_s},
        {u"submodule folder below a working link"_s, Json::array({f.file(u"y"_s, target, u"120000"_s)}), Json(),
         submodule(u"y/sub"_s), u"format: A backup entry lies below a link or file of the same backup: y/sub"_s},
        {u"submodule folder below an ignored link"_s, Json::array(),
         Json::array({f.file(u"z"_s, target, u"120000"_s)}), submodule(u"z/deep/sub"_s),
         u"format: A backup entry lies below a link or file of the same backup: z/deep/sub"_s},
        {u"submodule folder below a working file"_s, Json::array({f.file(u"w"_s, "file\n")}), Json(),
         submodule(u"w/sub"_s), u"format: A backup entry lies below a link or file of the same backup: w/sub"_s},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The rows share one fixture and one root, so each backup needs its own id: 100-a, 101-a
        // and so on.
        const QString id = QString::number(100 + n++) + u"-a"_s;
        QString outcome;
        // written() stands inside the try because it loads what it wrote, and the refusal may come
        // from there. The "format: " prefix makes that outcome comparable with the expected text.
        try {
            const RepositoryBackup backup = f.written(id, c.working, c.ignored, c.gitlinks);
            outcome = outcomeOf(f.store.restoreCopy(f.repository, backup, f.away.file(u"copy"_s)));
        } catch (const FormatError &e) {
            outcome = u"format: "_s + e.message;  // the reader refuses it already
        }
        EXPECT_EQ(outcome, c.failure) << c.name.toStdString();
        // An empty folder rules out the destination and also a temporary copy beside it, so the
        // refusal came before any writing.
        EXPECT_TRUE(listFolderNoFollow(f.away.path()).isEmpty()) << c.name.toStdString();
        EXPECT_TRUE(listFolderNoFollow(outside.path()).isEmpty()) << c.name.toStdString();
    }
}

TEST(BackupRestore, ABackupTakenBeforeAResetComesBackWhole)
{
    RestoreFixture f;
    f.repo.write(u".gitignore"_s, "*.log\n");
    f.repo.write(u"a.txt"_s, "committed a\n");
    f.repo.write(u"tools/run.sh"_s, "#!/bin/sh\necho hi\n");
    ::chmod(QFile::encodeName(f.repo.dir().file(u"tools/run.sh"_s)).constData(), 0755);
    ::symlink("a.txt", QFile::encodeName(f.repo.dir().file(u"link"_s)).constData());
    f.repo.write(u"unchanged.txt"_s, "never touched\n");
    // The ignore rule, the script's mode and the link are part of this commit, so they are present
    // before the changes that a reset would lose.
    const QString head = f.repo.commitAll(u"base"_s);
    // What a reset would lose: an edit, a staged new file, a staged edit that the worktree changed
    // again, an untracked file, an ignored one with a space and a "#".
    f.repo.write(u"a.txt"_s, "edited a\n");
    f.repo.write(u"staged.txt"_s, "staged\n");
    f.repo.write(u"unchanged2.txt"_s, "x\n");
    f.repo.git({u"add"_s, u"staged.txt"_s});
    // From here the index holds "staged" while the worktree holds other text. No commit has
    // either, so the backup must keep the two separately.
    f.repo.write(u"staged.txt"_s, "staged, then edited\n");
    f.repo.write(u"notes/todo.md"_s, "untracked\n");
    f.repo.write(u"build #1 out.log"_s, "ignored\n");
    f.open();
    // Passing true includes the ignored log file, which is checked for below.
    const RepositoryBackup backup = f.take(true);
    // The index listing has to be taken before the reset, which drops staged.txt from the index.
    // It is later compared byte for byte with the copy's listing.
    const QByteArray stages = f.repo.git({u"ls-files"_s, u"--stage"_s});
    f.repo.git({u"reset"_s, u"--hard"_s});
    f.repo.git({u"clean"_s, u"-fdx"_s});  // the backups live in the Git folder, out of its reach
    EXPECT_FALSE(present(f.repo.dir().file(u"build #1 out.log"_s)));

    const QString destination = f.away.file(u"recovered"_s);
    const GitRepository copy = runTask(f.store.restoreCopy(f.repository, backup, destination));
    EXPECT_EQ(copy.path, destination);
    const auto read = [&](const QString &relative) {
        QFile file(destination + u'/' + relative);
        // A file that can't be opened reads as "<missing>", so it can't be mistaken for one that
        // came back empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(read(u"a.txt"_s), QByteArray("edited a\n"));
    EXPECT_EQ(read(u"staged.txt"_s), QByteArray("staged, then edited\n"));
    EXPECT_EQ(read(u"unchanged.txt"_s), QByteArray("never touched\n"));
    EXPECT_EQ(read(u"notes/todo.md"_s), QByteArray("untracked\n"));
    EXPECT_EQ(read(u"build #1 out.log"_s), QByteArray("ignored\n"));
    EXPECT_EQ(modeOf(destination + u"/tools/run.sh"_s) & 0777, 0755u);
    // Only the execute bits are checked here, because Git records no other permission of a plain
    // file.
    EXPECT_EQ(modeOf(destination + u"/a.txt"_s) & 0111, 0u);
    EXPECT_EQ(kindOf(destination + u"/link"_s), EntryKind::link);
    EXPECT_EQ(readLink(destination + u"/link"_s), u"a.txt"_s);

    // The index with the staged blob, and one parentless commit of the backed-up HEAD's tree.
    EXPECT_EQ(git(destination, {u"ls-files"_s, u"--stage"_s}), stages);
    EXPECT_EQ(QString::fromUtf8(git(destination, {u"symbolic-ref"_s, u"HEAD"_s})).trimmed(),
              u"refs/heads/quorl-recovery"_s);
    // One commit in total, together with the empty %P below, shows that the copy doesn't carry the
    // history of the backed-up repository.
    EXPECT_EQ(QString::fromUtf8(git(destination, {u"rev-list"_s, u"--count"_s, u"HEAD"_s})).trimmed(), u"1"_s);
    EXPECT_EQ(QString::fromUtf8(git(destination, {u"log"_s, u"-1"_s, u"--format=%P|%an|%cn|%s"_s})).trimmed(),
              u"|quorl recovery|quorl recovery|Recovery base for "_s + head);
    // The commits differ in author, message and parents, but a tree's id depends on its content
    // alone, so equal ids prove that the same files are recorded.
    EXPECT_EQ(git(destination, {u"rev-parse"_s, u"HEAD^{tree}"_s}), f.repo.git({u"rev-parse"_s, u"HEAD^{tree}"_s}));
    // The ignored file stays ignored by an escaped exclude line.
    EXPECT_EQ(read(u".git/info/exclude"_s), QByteArray("/build\\ \\#1\\ out.log\n"));
    // check-ignore exits with 0 for an ignored path and 1 for one that is not. The second call
    // shows that an untracked file was not turned into an ignored one.
    EXPECT_EQ(tryGit(destination, {u"check-ignore"_s, u"-q"_s, u"build #1 out.log"_s}).exitCode, 0);
    EXPECT_EQ(tryGit(destination, {u"check-ignore"_s, u"-q"_s, u"notes/todo.md"_s}).exitCode, 1);
    EXPECT_FALSE(present(destination + u"/.git/hooks"_s));
    EXPECT_TRUE(namesStarting(f.away.path(), u".quorl-recovery-"_s).isEmpty());
    // The backed-up repository and the backup are untouched.
    EXPECT_EQ(f.repo.head(), head);
    runTask(f.store.verify(backup));
}

// An intent-to-add entry is an empty blob in the index and a file in the worktree: both are kept.
TEST(BackupRestore, AnIntentToAddEntryIsBackedUpAndComesBack)
{
    RestoreFixture f;
    f.repo.write(u"a.txt"_s, "committed a\n");
    f.repo.commitAll(u"base"_s);
    f.repo.write(u"later.txt"_s, "not staged yet\n");
    // With -N only the path is recorded; the text stays in the worktree and no blob is made from
    // it.
    f.repo.git({u"add"_s, u"-N"_s, u"later.txt"_s});
    f.open();
    const RepositoryBackup backup = f.take();
    runTask(f.store.verify(backup));
    // Both the index entry and the file are removed, so what comes back can only have come from
    // the backup.
    f.repo.git({u"rm"_s, u"-q"_s, u"--cached"_s, u"later.txt"_s});
    QFile::remove(f.repo.dir().file(u"later.txt"_s));

    const QString destination = f.away.file(u"recovered"_s);
    runTask(f.store.restoreCopy(f.repository, backup, destination));
    QFile later(destination + u"/later.txt"_s);
    ASSERT_TRUE(later.open(QIODevice::ReadOnly));
    EXPECT_EQ(later.readAll(), QByteArray("not staged yet\n"));
    const QString staged = QString::fromUtf8(git(destination, {u"ls-files"_s, u"--stage"_s, u"later.txt"_s}));
    // The long id is Git's well-known id for empty content. The entry comes back at stage 0 with
    // that blob, while the file beside it has its full text.
    EXPECT_TRUE(staged.startsWith(u"100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\tlater.txt"_s))
        << staged.toStdString();
}

TEST(BackupRestore, UnmergedStagesAndAnUnbornBranch)
{
    {
        RestoreFixture f;
        f.repo.commitFile(u"c.txt"_s, "base\n", u"base"_s);
        f.repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"other"_s});
        f.repo.commitFile(u"c.txt"_s, "theirs\n", u"theirs"_s);
        f.repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
        f.repo.commitFile(u"c.txt"_s, "ours\n", u"ours"_s);
        // Both branches changed the one line of c.txt since "base", so the merge must stop. That
        // leaves the path in the index three times: stage 1 for the base, 2 for ours and 3 for
        // theirs.
        EXPECT_NE(f.repo.tryGit({u"merge"_s, u"other"_s}).exitCode, 0);
        f.open();
        const QByteArray stages = f.repo.git({u"ls-files"_s, u"--stage"_s});
        // Makes sure that there really is a conflict to restore; without stage 3 the comparison
        // below would prove little.
        ASSERT_TRUE(stages.contains(" 3\tc.txt"));
        const RepositoryBackup backup = f.take();
        const QString destination = f.away.file(u"merge"_s);
        runTask(f.store.restoreCopy(f.repository, backup, destination));
        EXPECT_EQ(git(destination, {u"ls-files"_s, u"--stage"_s}), stages);
        QFile conflicted(destination + u"/c.txt"_s);
        ASSERT_TRUE(conflicted.open(QIODevice::ReadOnly));
        // The worktree file is kept as the merge left it, conflict markers included, and is not
        // rebuilt from the stages.
        EXPECT_TRUE(conflicted.readAll().contains("<<<<<<<"));
    }
    {
        // Nothing is committed in this repository, so there is no HEAD commit to record: one file
        // is only staged, the other is untracked.
        RestoreFixture f;
        f.repo.write(u"first.txt"_s, "first\n");
        f.repo.git({u"add"_s, u"first.txt"_s});
        f.repo.write(u"loose.txt"_s, "loose\n");
        f.open();
        const RepositoryBackup backup = f.take();
        EXPECT_EQ(backup.head(), std::nullopt);
        const QString destination = f.away.file(u"unborn"_s);
        runTask(f.store.restoreCopy(f.repository, backup, destination));
        // The copy gets no invented base commit either. HEAD names the recovery branch, which has
        // no commit yet, so resolving it fails while symbolic-ref still works.
        EXPECT_NE(tryGit(destination, {u"rev-parse"_s, u"--verify"_s, u"-q"_s, u"HEAD"_s}).exitCode, 0);
        EXPECT_EQ(QString::fromUtf8(git(destination, {u"symbolic-ref"_s, u"HEAD"_s})).trimmed(),
                  u"refs/heads/quorl-recovery"_s);
        EXPECT_EQ(git(destination, {u"ls-files"_s, u"--stage"_s}), f.repo.git({u"ls-files"_s, u"--stage"_s}));
        QFile loose(destination + u"/loose.txt"_s);
        ASSERT_TRUE(loose.open(QIODevice::ReadOnly));
        EXPECT_EQ(loose.readAll(), QByteArray("loose\n"));
    }
}

TEST(BackupRestore, RefusesDestinationsThatExistOrLieInsideTheWorktree)
{
    RestoreFixture f;
    f.repo.commitFile(u"a.txt"_s, "a\n", u"one"_s);
    f.repo.write(u"a.txt"_s, "changed\n");
    QDir().mkpath(f.repo.dir().file(u"inside"_s));
    f.open();
    const RepositoryBackup backup = f.take();
    QDir().mkpath(f.away.file(u"empty"_s));
    ::symlink("/nonexistent/target", QFile::encodeName(f.away.file(u"dangling"_s)).constData());
    ::symlink(QFile::encodeName(f.repo.dir().file(u"inside"_s)).constData(),
              QFile::encodeName(f.away.file(u"into-worktree"_s)).constData());
    const QString exists = u"Choose an absolute path to a new folder. Existing folders are never overwritten."_s;
    const QString inside = u"Create the recovery copy outside the original repository."_s;
    struct Case {
        QString destination;
        QString failure;
    };
    // An empty folder and a dangling link both count as existing, since the name is taken. The
    // worktree itself gets the "exists" message, not the "outside" one. The last row has a
    // harmless-looking path whose parent is a link into the worktree, so the parent must be
    // resolved before it is compared.
    const std::vector<Case> cases{
        {f.away.file(u"empty"_s), exists},
        {f.away.file(u"dangling"_s), exists},
        {u"relative/copy"_s, exists},
        {f.repo.path(), exists},
        {f.repo.dir().file(u"copy"_s), inside},
        {f.repo.dir().file(u"inside/copy"_s), inside},
        {f.away.file(u"into-worktree/copy"_s), inside},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outcomeOf(f.store.restoreCopy(f.repository, backup, c.destination)), c.failure)
            << c.destination.toStdString();
    // Refusals come before the temporary copy is made, so neither folder may hold one.
    EXPECT_EQ(namesStarting(f.away.path(), u".quorl-recovery-"_s), QStringList());
    EXPECT_EQ(namesStarting(f.repo.path(), u".quorl-recovery-"_s), QStringList());

    // A backup of another worktree: refused unless that worktree is gone and the flag is set.
    GitRepository other = f.repository;
    // Only the worktree path differs; the Git folder stays the same, so the path is what decides
    // whom a backup belongs to.
    other.path = f.away.file(u"empty"_s);
    EXPECT_EQ(outcomeOf(f.store.restoreCopy(other, backup, f.away.file(u"c1"_s))),
              u"This backup belongs to another worktree."_s);
    // The flag alone changes nothing, because the worktree that the backup was taken from is still
    // there.
    EXPECT_EQ(outcomeOf(f.store.restoreCopy(other, backup, f.away.file(u"c1"_s), true)),
              u"This backup belongs to another worktree."_s);
}

TEST(BackupRestore, AFailedRestoreKeepsItsTemporaryCopyAndSaysSo)
{
    RestoreFixture f;
    f.repo.commitFile(u"a.txt"_s, "a\n", u"one"_s);
    f.open();
    // A file the copy's own capture never reports (untracked files in ".quorl" are not backed
    // up), so the check of the copy fails.
    const RepositoryBackup backup = f.written(u"100-a"_s, Json::array({f.file(u".quorl/stray"_s, "stray\n")}));
    const QString destination = f.away.file(u"copy"_s);
    const QString failure = outcomeOf(f.store.restoreCopy(f.repository, backup, destination));
    const QStringList temporary = namesStarting(f.away.path(), u".quorl-recovery-"_s);
    // The temporary folder's name is not known beforehand, so it is found by its prefix; exactly
    // one must be left.
    ASSERT_EQ(temporary.size(), 1) << failure.toStdString();
    const QString kept = f.away.file(temporary[0]);
    EXPECT_EQ(failure, u"Recovery did not complete. Temporary copy: "_s + kept
                           + u". Recovery verification failed for working files."_s);
    // The chosen name stays free: a copy that didn't pass its check is not put in its place. What
    // had been written can still be read in the temporary folder.
    EXPECT_FALSE(present(destination));
    QFile stray(kept + u"/.quorl/stray"_s);
    ASSERT_TRUE(stray.open(QIODevice::ReadOnly));
    EXPECT_EQ(stray.readAll(), QByteArray("stray\n"));
}

TEST(BackupRestore, IgnoredNamesWithLineEndsStayIgnoredAndNothingElseIs)
{
    RestoreFixture f;
    f.repo.commitFile(u"a.txt"_s, "a\n", u"one"_s);
    // Rules outside the tracked files, so that only the copy's own exclude file decides there.
    f.repo.write(u".git/info/exclude"_s, "*.log\n!two-lines.log\n");
    // The first rule ignores this name. The other file matches it too, but the later "!" rule
    // takes it back, so it is untracked and not ignored.
    f.repo.write(u"two\nlines.log"_s, "ignored\n");
    f.repo.write(u"two-lines.log"_s, "untracked\n");
    f.open();
    const RepositoryBackup backup = f.take(true);
    ASSERT_EQ(backup.entries(u"ignored"_s).size(), 1);

    const QString destination = f.away.file(u"copy"_s);
    runTask(f.store.restoreCopy(f.repository, backup, destination));
    EXPECT_EQ(f.away.read(u"copy/two\nlines.log"_s), QByteArray("ignored\n"));
    // The copy's pattern for the ignored name has "?" in place of the line end and would match
    // "two-lines.log" as well, yet that file must still show up as untracked. The length 14 is
    // given because each name has 13 characters and the closing zero of -z has to be compared too.
    EXPECT_EQ(git(destination, {u"ls-files"_s, u"--others"_s, u"--exclude-standard"_s, u"-z"_s}),
              QByteArray("two-lines.log\0", 14));
    EXPECT_EQ(git(destination, {u"ls-files"_s, u"--others"_s, u"--ignored"_s, u"--exclude-standard"_s, u"-z"_s}),
              QByteArray("two\nlines.log\0", 14));
}

TEST(BackupRestore, LeftoversOfEndedRestoresGoAndTheCopyTakesTheWorktreeMode)
{
    RestoreFixture f;
    f.repo.commitFile(u"a.txt"_s, "a\n", u"one"_s);
    f.repo.write(u"a.txt"_s, "edited\n");
    // An unusual mode, so that the copy can't have it by chance from the defaults for new folders.
    ASSERT_EQ(::chmod(QFile::encodeName(f.repo.path()).constData(), 0750), 0);
    f.open();
    const RepositoryBackup backup = f.take();
    // One restore was killed; another is running and holds its folder.
    f.away.write(u".quorl-recovery-dead01/.git/big"_s, QByteArray(4096, 'x'));
    f.away.write(u".quorl-recovery-live01/part"_s, "being written\n");
    f.away.write(u".quorl-recovery-note.txt"_s, "a file, not a copy\n");
    // The lock on the folder is what tells a running restore from an ended one. The object must
    // live until restoreCopy is done, or the folder would look abandoned like dead01.
    const std::unique_ptr<WriterLockFile> running = WriterLockFile::openFolder(f.away.file(u".quorl-recovery-live01"_s));
    ASSERT_TRUE(running && running->tryLock() == WriterLockFile::Attempt::taken);

    runTask(f.store.restoreCopy(f.repository, backup, f.away.file(u"copy"_s)));
    QStringList left = namesStarting(f.away.path(), u".quorl-recovery-"_s);
    // Sorted so that the comparison doesn't depend on the order in which the folder is listed.
    left.sort();
    EXPECT_EQ(left,
              (QStringList{u".quorl-recovery-live01"_s, u".quorl-recovery-note.txt"_s}));
    EXPECT_EQ(modeOf(f.away.file(u"copy"_s)), 0750u);
    EXPECT_EQ(f.away.read(u"copy/a.txt"_s), QByteArray("edited\n"));
}
