// Backups of worktrees whose shape the everyday tests do not have: file names that are not UTF-8 or
// hold control characters.

#include "core/git/backups/repository_backups.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"

#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "../qt_printers.h"
#include "backup_fixture.h"

#include <gtest/gtest.h>

#include <QFile>


#include <fcntl.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Leads the expected text of each refused case below.
const QString prefix = u"Backup failed; the operation was stopped. "_s;

// Writes bytes to a file whose name is given as bytes, below folder.
void writeRawName(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    // Joined as bytes because a name such as caf\xe9.txt is not valid UTF-8 and must reach the
    // file system unchanged.
    const QByteArray full = encodePath(folder) + '/' + name;
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A fatal assertion returns from this helper alone; the calling test goes on with the failure
    // recorded.
    ASSERT_GE(fd, 0) << full.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// The "<missing>" marker keeps a file that cannot be opened apart from one that is empty.
QByteArray readRawName(const QString &folder, const QByteArray &name)
{
    QFile file(decodePath(encodePath(folder) + '/' + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Member order matters: store is a reference obtained from service, so service has to be declared,
// and thus constructed, before it.
struct Fixture {
    TestRepo repo;
    GitService service;
    RepositoryBackups &store = service.backups();
    GitRepository repository;
    TempDir away;

    Fixture()
    {
        // Gives every case one tracked file, which later shows up in the recorded entries beside
        // the untracked one.
        repo.commitFile(u"a.txt"_s, "alpha\n", u"first"_s);
        repository = runTask(service.open(repo.path()));
    }

    // Lists what lies under each backup root except the "objects" folder. Roots that are not real
    // folders are skipped, so the result is empty when no backup was ever started.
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

}  // namespace

TEST(BackupWorktreeShapes, UntrackedNamesAreRecordedByteForByteOrRefusedByName)
{
    struct Case {
        const char *name;
        QByteArray file;
        QString failure;  // empty: recorded and restored
    };
    // The byte order mark literal is split in two because the "b" of "bom" would otherwise be read
    // as a further hex digit of \xbf.
    const std::vector<Case> cases{
        {"not UTF-8", QByteArray("caf\xe9.txt"),
         u"A path that is not valid UTF-8 cannot be recorded in a backup: caf\\xe9.txt"_s},
        {"backslash", QByteArray("back\\slash.txt"), u"Unsupported backup path: back\\slash.txt"_s},
        {"tab", QByteArray("tab\there.txt"), QString()},
        {"line feed", QByteArray("two\nlines.txt"), QString()},
        {"byte order mark", QByteArray("\xef\xbb\xbf" "bom.txt"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new repository per case, so a backup or file of one case cannot show up in the next.
        Fixture f;
        writeRawName(f.repo.path(), c.file, "payload\n");
        if (!c.failure.isEmpty()) {
            // A refusal has to name the file and also leave no backup entry behind, which the next
            // check looks for.
            EXPECT_EQ(outcomeOf(f.store.beforeMutation(f.repository, u"Before reset"_s)), prefix + c.failure);
            EXPECT_TRUE(f.backupNames().isEmpty());
            continue;
        }
        const std::optional<RepositoryBackup> backup =
            runTask(f.store.beforeMutation(f.repository, u"Before reset"_s));
        ASSERT_TRUE(backup.has_value());
        QList<QByteArray> recorded;
        // Paths are encoded back to bytes before comparing, so a name altered on its way through
        // QString would show. The comparison depends on order: the unchanged tracked a.txt comes
        // first, then the odd name.
        for (const BackupEntry &entry : backup->entries(u"working"_s))
            recorded.append(encodePath(entry.path));
        EXPECT_EQ(recorded, (QList<QByteArray>{QByteArray("a.txt"), c.file}));
        // Restores outside the worktree, so the payload read back cannot be the file the test
        // wrote itself.
        const QString destination = f.away.file(u"copy"_s);
        runTask(f.store.restoreCopy(f.repository, *backup, destination));
        EXPECT_EQ(readRawName(destination, c.file), QByteArray("payload\n"));
    }
}
