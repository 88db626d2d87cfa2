// Backups of worktrees whose shape the everyday tests do not have: file names that are not UTF-8 or
// hold control characters, nested repositories and linked worktrees inside the worktree, hooks.

#include "core/backups/repository_backups.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"

#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Both parameterized tests compare the whole failure text, this prefix plus the text of the case,
// so a change to either wording in the store breaks them.
const QString stoppedPrefix = u"Backup failed; the operation was stopped. "_s;

// Writes bytes to a file whose name is given as bytes, below folder.
void writeRawName(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    // Folder and name are joined as bytes, so a name that is not valid UTF-8 never has to pass
    // through a QString.
    const QByteArray full = encodePath(folder) + '/' + name;
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A fatal assertion returns from this helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_GE(fd, 0) << full.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Reads at most 4096 bytes in one call, which is enough for the short payloads here. A file that
// cannot be opened gives "<missing>", so a failed comparison shows the reason in its output.
QByteArray readRawName(const QString &folder, const QByteArray &name)
{
    const QByteArray full = encodePath(folder) + '/' + name;
    const int fd = ::open(full.constData(), O_RDONLY);
    if (fd < 0)
        return QByteArray("<missing>");
    QByteArray out(4096, '\0');
    const ssize_t n = ::read(fd, out.data(), size_t(out.size()));
    ::close(fd);
    // Cuts off the zero padding behind the bytes read; a read error (-1) becomes an empty result.
    out.resize(n < 0 ? 0 : n);
    return out;
}

// A repository with one commit and an opened store, plus a separate folder for what the tests
// write elsewhere: the restored copy and the hook's marker.
struct Fixture : BackupFixture {
    TempDir away;

    Fixture() { commitAndOpen("alpha\n", u"first"_s); }

    // Lists what lies directly in the store's roots. A root that is not a real folder is skipped,
    // so a repository without backups gives an empty list, and "objects" alone does not count as a
    // backup.
    QStringList backupNames() const
    {
        QStringList names;
        for (const QString &root : store.roots(repository))
            if (isRealFolder(root))
                for (const QString &name : listFolderNoFollow(root))
                    if (name != u"objects")
                        names.append(name);
        return names;
    }
};

QString fingerprintOfNow(Fixture &f) { return runTask(f.store.fingerprint(f.repository)); }

}  // namespace

TEST(BackupWorktreeShapes, UntrackedNamesAreRecordedByteForByteOrRefusedByName)
{
    struct Case {
        const char *name;
        QByteArray file;
        QString failure;  // empty: recorded and restored
    };
    // The byte order mark literal is split in two because a hex escape takes every hex digit that
    // follows: written in one piece, the "b" of "bom" would become part of the last escape.
    const std::vector<Case> cases{
        {"not UTF-8", QByteArray("caf\xe9.txt"), QString()},
        {"backslash", QByteArray("back\\slash.txt"), u"Unsupported backup path: back\\slash.txt"_s},
        {"tab", QByteArray("tab\there.txt"), QString()},
        {"line feed", QByteArray("two\nlines.txt"), QString()},
        {"byte order mark", QByteArray("\xef\xbb\xbf" "bom.txt"), QString()},
    };
    // The names a backup refuses each stop one of their own; the others share one backup, each
    // file with its own payload.
    Fixture together;
    // The committed file belongs to the "working" section too, so it is expected next to the
    // untracked names.
    QList<QByteArray> expected{QByteArray("a.txt")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.failure.isEmpty()) {
            // A fresh repository for each refused name, as its failure would otherwise stop the
            // shared backup of the accepted names.
            Fixture f;
            writeRawName(f.repo.path(), c.file, "payload\n");
            EXPECT_EQ(outcomeOf(f.store.beforeMutation(f.repository, u"Before reset"_s)), stoppedPrefix + c.failure);
            // A refused backup must leave no partly written entry behind.
            EXPECT_TRUE(f.backupNames().isEmpty());
            continue;
        }
        writeRawName(together.repo.path(), c.file, "payload of " + QByteArray(c.name) + '\n');
        expected.append(c.file);
    }
    // The result is empty when there is nothing to back up, so it is checked before it is
    // dereferenced below.
    const std::optional<RepositoryBackup> backup =
        runTask(together.store.beforeMutation(together.repository, u"Before reset"_s));
    ASSERT_TRUE(backup.has_value());
    QList<QByteArray> recorded;
    // Encoding the recorded paths again compares bytes with bytes, which shows a name changed on
    // its way through QString.
    for (const BackupEntry &entry : backup->entries(u"working"_s))
        recorded.append(encodePath(entry.path));
    // Both lists are sorted because the order of the entries is not part of this check.
    std::sort(recorded.begin(), recorded.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
    const QString destination = together.away.file(u"copy"_s);
    runTask(together.store.restoreCopy(together.repository, *backup, destination));
    // The refused names were never written to the shared repository, so only the accepted ones are
    // looked up in the copy.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(readRawName(destination, c.file), "payload of " + QByteArray(c.name) + '\n');
        }
    }
}

TEST(BackupWorktreeShapes, NestedRepositoriesAndWorktreesInsideTheWorktree)
{
    struct Case {
        const char *name;
        std::function<void(TestRepo &)> setUp;
        QString failure;  // empty: the backup is taken and holds nothing below "inner/"
        bool includeIgnored = false;
    };
    // The first two cases differ only in the exclude file: the second does what the first one's
    // message advises, and the backup then goes through. The last two use linked worktrees, which
    // need no exclude entry.
    const std::vector<Case> cases{
        {"untracked nested repository",
         [](TestRepo &repo) {
             repo.write(u"inner/x.txt"_s, "x\n");
             git(repo.path() + u"/inner"_s, {u"init"_s, u"-q"_s});
         },
         u"The untracked nested repository inner/ needs a backup of its own. To leave it out, add \"/inner/\" to "
         ".git/info/exclude."_s},
        {"nested repository left out by the exclude file",
         [](TestRepo &repo) {
             repo.write(u"inner/x.txt"_s, "x\n");
             git(repo.path() + u"/inner"_s, {u"init"_s, u"-q"_s});
             repo.write(u".git/info/exclude"_s, "/inner/\n");
         },
         QString()},
        {"linked worktree inside the worktree",
         [](TestRepo &repo) { repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"agent"_s, u"inner"_s}); },
         QString()},
        {"linked worktree deeper inside, ignored files requested",
         [](TestRepo &repo) {
             // The rule is committed first, so the linked worktree lies in an ignored folder. With
             // ignored files requested, its files would show up in the "ignored" section if the
             // backup went into it.
             repo.write(u".gitignore"_s, "/trees/\n");
             repo.commitAll(u"ignore trees"_s);
             repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"agent"_s, u"trees/inner"_s});
         },
         QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.setUp(f.repo);
        f.repo.write(u"a.txt"_s, "edited\n");  // something to lose
        if (!c.failure.isEmpty()) {
            // createLocked is called directly because it takes the choice about ignored files,
            // which these beforeMutation calls do not pass.
            EXPECT_EQ(outcomeOf(f.store.createLocked(f.repository, u"Before reset"_s, c.includeIgnored)),
                      stoppedPrefix + c.failure);
            EXPECT_TRUE(f.backupNames().isEmpty());
            continue;
        }
        const RepositoryBackup backup = runTask(f.store.createLocked(f.repository, u"Before reset"_s, c.includeIgnored));
        // Both sections are searched, and the name is matched anywhere in the path, so
        // "trees/inner/a.txt" would be caught as well as "inner/a.txt".
        for (const char *section : {"working", "ignored"})
            for (const BackupEntry &entry : backup.entries(QString::fromLatin1(section)))
                EXPECT_FALSE(entry.path.contains(u"inner"_s)) << entry.path.toStdString();
        // The fingerprint of the live worktree and the one worked out from the manifest must leave
        // out the same nested folders, or an unchanged worktree would look changed.
        EXPECT_EQ(fingerprintOfNow(f), RepositoryBackups::fingerprintOf(backup.manifest()));
    }
    // A worktree inside is nothing this worktree could lose: no backup before a risky command.
    Fixture f;
    // Here a.txt stays unedited, so the linked worktree is the only difference from the commit.
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"agent"_s, u"inner"_s});
    EXPECT_EQ(runTask(f.store.beforeMutation(f.repository, u"Before reset"_s)), std::nullopt);
    EXPECT_TRUE(f.backupNames().isEmpty());
}

TEST(BackupWorktreeShapes, PinsAreWrittenWithTheRepositorysHooksOff)
{
    Fixture f;
    const QString marker = f.away.file(u"hook-ran"_s);
    // Git runs this hook on reference updates with the state of the transaction as its first
    // argument. Each run appends a line to the marker, so the marker's existence shows that the
    // hook ran.
    const QString hook = f.repo.write(u".git/hooks/reference-transaction"_s,
                                      "#!/bin/sh\necho \"$1\" >> '" + marker.toUtf8() + "'\n");
    // Git skips a hook that is not executable, and the test would then pass without proving
    // anything.
    ASSERT_EQ(::chmod(QFile::encodeName(hook).constData(), 0755), 0);
    f.repo.git({u"update-ref"_s, u"refs/heads/probe"_s, u"HEAD"_s});
    ASSERT_TRUE(present(marker));  // the hook runs for everybody else
    // Removed after the probe, so only a later run of the hook can bring it back.
    QFile::remove(marker);

    f.repo.write(u"a.txt"_s, "edited\n");
    // The edit above gives the backup something to hold, so the optional has a value here.
    const RepositoryBackup backup = *runTask(f.store.beforeMutation(f.repository, u"Before reset"_s));
    EXPECT_FALSE(f.repo.gitText({u"rev-parse"_s, u"--verify"_s, u"-q"_s, backup.pin()}).isEmpty());
    runTask(f.store.deleteBackup(f.repository, backup));
    // With --verify and -q, rev-parse exits with 1 and prints nothing when the ref does not exist,
    // so the pin is gone along with the backup.
    EXPECT_EQ(f.repo.tryGit({u"rev-parse"_s, u"--verify"_s, u"-q"_s, backup.pin()}).exitCode, 1);
    // Checked last, so it covers the pin's creation and its deletion.
    EXPECT_FALSE(present(marker));
}
