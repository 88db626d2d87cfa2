// The index file's stat data as a capture reads it: every index version and object format read as
// "ls-files --stage" lists it, the indexes that are left to Git, and the verdicts on working files.

#include "core/backups/backup_index.h"
#include "core/platform/path_codec.h"
#include "core/storage/crypto.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"

#include "backup_fixture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::backups;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct stat lstatOf(const QString &path)
{
    struct stat st {};
    // The expectation does not stop the test. After a failure the caller gets a zeroed structure.
    EXPECT_EQ(::lstat(encodePath(path).constData(), &st), 0);
    return st;
}

// The stat data of the index entry at path (not a gitlink).
std::optional<IndexStat> entryOf(TestRepo &repo, const IndexStats &stats, const QString &path)
{
    // The index statistics carry no paths, so an entry is found by its position in Git's own
    // listing, which has the same order.
    const QByteArray listing = repo.git({u"ls-files"_s, u"--stage"_s, u"-z"_s});
    qsizetype at = 0;
    for (const QByteArray &record : listing.split('\0')) {
        // Gitlinks have no entry in the statistics, so they must not advance the position. With
        // a.txt, a gitlink and z.txt in the listing, z.txt is entry 1, not 2.
        if (record.isEmpty() || record.startsWith("160000 "))
            continue;
        // A record reads "mode id stage", a tab, then the path. For a path in conflict the first
        // record matches, which is its lowest stage.
        if (decodePath(record.mid(record.indexOf('\t') + 1)) == path)
            return stats.entries.at(size_t(at));
        ++at;
    }
    return std::nullopt;
}

// Fills one index with the kinds of entry that are stored differently, rewrites it in each
// version, and holds the result against "ls-files --stage", so that Git itself is the reference.
TEST(BackupIndex, ReadsEveryVersionAsGitListsIt)
{
    struct Case {
        const char *name;
        QStringList init;
        int hashBytes;
        QString version;
    };
    // The object format sets the width of the ids inside each entry: 20 bytes for SHA-1 and 32 for
    // SHA-256. The reader is told the width by its caller.
    const std::vector<Case> cases = {
        {"version 2", {}, 20, u"2"_s},
        {"version 3", {}, 20, u"3"_s},
        {"version 4", {}, 20, u"4"_s},
        {"sha256, version 2", {u"--object-format=sha256"_s}, 32, u"2"_s},
        {"sha256, version 4", {u"--object-format=sha256"_s}, 32, u"4"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRepo repo(c.init);
        repo.write(u"a.txt"_s, "a\n");
        repo.write(u"deep/er/than/that/b.txt"_s, "b\n");
        repo.write(u"deep/er/c.txt"_s, "c\n");
        // This path has 200 + 1 + 200 + 7 = 408 bytes. Version 4 stores how many bytes of the
        // previous path to drop, and the entry after this one drops all 408, more than a single
        // length byte can hold (127).
        repo.write(QString(200, u'l') + u'/' + QString(200, u'o') + u"/ng.txt"_s, "long\n");
        repo.write(u"caf\u00e9.txt"_s, "accent\n");
        ASSERT_EQ(::symlink("a.txt", encodePath(repo.path() + u"/link"_s).constData()), 0);
        repo.commitAll(u"one"_s);
        repo.write(u"added.txt"_s, "intent\n");
        // Has to follow the commit, because committing everything would turn the intent to add
        // into an ordinary entry.
        repo.git({u"add"_s, u"-N"_s, u"added.txt"_s});
        const QString commit = repo.head();
        // A gitlink, and a path in conflict at stages 1 and 3.
        repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s, u"160000,"_s + commit + u",module"_s});
        const QString conflicted = repo.gitText({u"hash-object"_s, u"-w"_s, repo.path() + u"/a.txt"_s});
        // Both stages name the same blob, and stage 2 is left out. The path needs no file in the
        // worktree, since the entries are written straight into the index.
        repo.git({u"update-index"_s, u"--index-info"_s},
                 ("100644 " + conflicted + " 1\tz.txt\n100644 " + conflicted + " 3\tz.txt\n").toUtf8());
        // Comes last so that the whole index, with the entries added above, is rewritten in the
        // wanted version.
        repo.git({u"update-index"_s, u"--index-version"_s, c.version});

        const std::optional<IndexStats> stats = readIndexStats(repo.path() + u"/.git/index"_s, c.hashBytes);
        ASSERT_TRUE(stats.has_value());
        // The digest is taken over the raw listing with its gitlinks and NULs. The reader must
        // therefore rebuild the mode, id, stage and path of each entry exactly.
        EXPECT_EQ(stats->listingDigest, Digest::sha256(repo.git({u"ls-files"_s, u"--stage"_s, u"-z"_s})));
        const QByteArray listing = repo.git({u"ls-files"_s, u"--stage"_s, u"-z"_s});
        // Each record ends in one NUL. The entries set up above make ten records, one of them a
        // gitlink, which leaves nine.
        const qsizetype records = listing.count('\0') - listing.count("160000 ");
        EXPECT_EQ(qsizetype(stats->entries.size()), records);
        const auto entry = [&](const QString &path) { return entryOf(repo, *stats, path).value(); };
        EXPECT_EQ(entry(u"a.txt"_s).role, IndexStat::Role::plainFile);
        EXPECT_EQ(entry(u"caf\u00e9.txt"_s).role, IndexStat::Role::plainFile);
        EXPECT_EQ(entry(u"deep/er/than/that/b.txt"_s).size, 2u);
        EXPECT_EQ(entry(u"added.txt"_s).role, IndexStat::Role::flaggedFile);
        EXPECT_EQ(entry(u"link"_s).role, IndexStat::Role::other);
        // The mode is that of a plain file, but an entry in conflict does not describe the
        // worktree file, so it gets no plain role.
        EXPECT_EQ(entry(u"z.txt"_s).role, IndexStat::Role::other);
        const struct stat st = lstatOf(repo.path() + u"/a.txt"_s);
        // The index keeps 32 bits of the inode number, so the value from lstat is cut to the same
        // width before the comparison.
        EXPECT_EQ(entry(u"a.txt"_s).ino, quint32(st.st_ino));
        EXPECT_EQ(entry(u"a.txt"_s).mtimeNanoseconds, quint32(st.st_mtim.tv_nsec));
    }
}

TEST(BackupIndex, LeavesToGitWhatItCannotReadAsGitWould)
{
    TestRepo repo;
    repo.write(u"a.txt"_s, "a\n");
    repo.commitAll(u"one"_s);
    const QString index = repo.path() + u"/.git/index"_s;
    // Shows first that the untouched index can be read, so the refusals below come from the one
    // thing each of them changes.
    ASSERT_TRUE(readIndexStats(index, 20).has_value());
    EXPECT_FALSE(readIndexStats(repo.path() + u"/.git/none"_s, 20).has_value());
    EXPECT_FALSE(readIndexStats(index, 32).has_value()) << "ids of the other size";

    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // Writes the altered bytes to a file of their own and leaves the real index intact, because
    // Git still has to work with it for the split index below.
    const auto readsAs = [&](const QByteArray &content) {
        const QString other = repo.path() + u"/other-index"_s;
        QFile out(other);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();
        return readIndexStats(other, 20).has_value();
    };
    EXPECT_TRUE(readsAs(bytes));
    // Removes the 20-byte checksum at the end and 10 bytes before it.
    EXPECT_FALSE(readsAs(bytes.left(bytes.size() - 30))) << "cut short";
    // The header starts with "DIRC" and a version number of four bytes, highest byte first.
    // Replacing these 8 bytes changes the version to 7 and nothing else.
    EXPECT_FALSE(readsAs(QByteArray("DIRC\0\0\0\x07", 8) + bytes.mid(8))) << "an unknown version";
    // An extension is a name of four bytes and a length of four bytes, here 0, placed before the
    // final checksum. A name that starts with a lower-case letter marks one that a reader must
    // understand or give up on.
    EXPECT_FALSE(readsAs(bytes.left(bytes.size() - 20) + "link" + QByteArray(4, '\0') + bytes.right(20)))
        << "an extension that must be understood";
    // An upper-case first letter marks an optional extension. The old checksum is kept at the end
    // although the content has changed, and the read is still expected to succeed.
    EXPECT_TRUE(readsAs(bytes.left(bytes.size() - 20) + "ZZZZ" + QByteArray(4, '\0') + bytes.right(20)))
        << "one that may be ignored";

    // After this the index refers to a shared index file for part of its entries, so reading it
    // alone would give an incomplete list.
    repo.git({u"update-index"_s, u"--split-index"_s});
    EXPECT_FALSE(readIndexStats(index, 20).has_value());
}

// Stat data can prove a file unchanged or changed, and anything in between has to be doubtful so
// that its content is looked at. Calling a doubtful file unchanged would let a backup miss an
// edit.
TEST(BackupIndex, JudgesWhatGitJudgesFromStatDataAlone)
{
    struct Case {
        const char *name;
        std::function<void(TestRepo &)> change;
        WorktreeVerdict verdict;
        bool otherAsRecorded = true;  // the other file is still judged unchanged
    };
    // The recorded a.txt has 2 bytes. "longer" and its newline make 7, which settles the matter,
    // while "b" and its newline make 2 again and leave just the times to differ. A new time or
    // mode alone does not prove other content.
    const std::vector<Case> cases = {
        {"untouched", [](TestRepo &) {}, WorktreeVerdict::unchanged},
        {"another size", [](TestRepo &repo) { repo.write(u"a.txt"_s, "longer\n"); }, WorktreeVerdict::changed},
        {"the same size", [](TestRepo &repo) { repo.write(u"a.txt"_s, "b\n"); }, WorktreeVerdict::doubtful},
        {"touched", [](TestRepo &repo) { backdate(repo.path() + u"/a.txt"_s, 30); }, WorktreeVerdict::doubtful},
        {"made executable", [](TestRepo &repo) { ::chmod(encodePath(repo.path() + u"/a.txt"_s).constData(), 0755); },
         WorktreeVerdict::doubtful},
        {"replaced by a link",
         [](TestRepo &repo) {
             // The type of the entry differs from the recorded plain file, so no look at the
             // content is needed.
             QFile::remove(repo.path() + u"/a.txt"_s);
             ::symlink("b.txt", encodePath(repo.path() + u"/a.txt"_s).constData());
         },
         WorktreeVerdict::changed},
        {"written in the second of the index",
         [](TestRepo &repo) {
             const struct stat st = lstatOf(repo.path() + u"/a.txt"_s);
             // Gives the index the time of a.txt. A file that is not older than the index could
             // have been edited after Git recorded it without its time showing that. b.txt was
             // dated after a.txt, so it is not older than the index either, and its verdict is not
             // checked.
             const timespec times[2] = {st.st_mtim, st.st_mtim};
             ::utimensat(AT_FDCWD, encodePath(repo.path() + u"/.git/index"_s).constData(), times, 0);
         },
         WorktreeVerdict::doubtful, false},
        {"meant to be added",
         [](TestRepo &repo) {
             // Dropping the entry and adding it again by intent leaves a.txt in the index without
             // recorded content, so its stat data says nothing about the file.
             repo.git({u"rm"_s, u"-q"_s, u"--cached"_s, u"a.txt"_s});
             repo.git({u"add"_s, u"-N"_s, u"a.txt"_s});
         },
         WorktreeVerdict::doubtful},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRepo repo;
        repo.write(u"a.txt"_s, "a\n");
        repo.write(u"b.txt"_s, "b\n");
        repo.commitAll(u"one"_s);
        // Without this the files would be about as new as the index, and even the untouched case
        // could come out doubtful.
        settleIndex(repo);
        c.change(repo);
        // Read after the change, because some cases alter the index itself.
        const std::optional<IndexStats> stats = readIndexStats(repo.path() + u"/.git/index"_s, 20);
        ASSERT_TRUE(stats.has_value());
        const std::optional<IndexStat> entry = entryOf(repo, *stats, u"a.txt"_s);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(stats->verdict(*entry, lstatOf(repo.path() + u"/a.txt"_s)), c.verdict);
        if (c.otherAsRecorded) {
            // b.txt is untouched, so a change to one file must not spill over into the verdict on
            // another.
            EXPECT_EQ(stats->verdict(entryOf(repo, *stats, u"b.txt"_s).value(), lstatOf(repo.path() + u"/b.txt"_s)),
                      WorktreeVerdict::unchanged);
        }
    }
}

}  // namespace
