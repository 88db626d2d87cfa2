// Worktree health against the real git: branch and detached HEAD, unpushed commits, the default
// branch among several remotes, the paths a branch owns against it, submodules, the path caps and
// when a worktree counts as forgotten.

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"
#include "core/workflows/worktree_health.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct HealthFixture : ::testing::Test {
    GitService service;
    TestRepo repo;

    // Runs the asynchronous read to its end, so the tests can use its result, or catch its
    // exception, like that of a plain call.
    WorktreeHealth health(const QString &path) { return runTask(WorktreeHealthReads::worktreeHealth(service, path)); }
    WorktreeHealth health() { return health(repo.path()); }
    std::optional<DefaultBranch> defaultBranch(TestRepo &in)
    {
        return runTask(WorktreeHealthReads::defaultBranch(service, in.path()));
    }
    void addRemote(const QString &name, const QString &branch, const QString &commit)
    {
        addRemoteTo(repo, name, branch, commit);
    }
    // A remote with a remote-tracking branch at commit; no network is involved.
    static void addRemoteTo(TestRepo &in, const QString &name, const QString &branch, const QString &commit)
    {
        // A non-zero exit means the remote does not exist yet. Adding it twice would fail, so
        // later calls for the same remote only create or move a branch ref.
        if (in.tryGit({u"remote"_s, u"get-url"_s, name}).exitCode != 0)
            in.git({u"remote"_s, u"add"_s, name, u"/nonexistent/"_s + name});
        in.git({u"update-ref"_s, u"refs/remotes/"_s + name + u'/' + branch, commit});
    }
};

// Sets access and modification time to whole seconds. It returns void because ASSERT_EQ needs
// that, and a failed assertion leaves only this helper, not the calling test.
void setModifiedTime(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, encodePath(path).constData(), times, 0), 0);
}

TEST_F(HealthFixture, UnbornBranchHasNoCommitFieldsEvenWithRemotes)
{
    repo.write(u"new.txt"_s, "x");
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, u"/nonexistent"_s});
    const WorktreeHealth read = health();
    EXPECT_EQ(read.path, repo.path());
    EXPECT_FALSE(read.detached);
    EXPECT_EQ(read.branch, u"main"_s);
    EXPECT_TRUE(read.hasRemotes);
    // With no commit at all the count is unset, not 0, which would say that everything is pushed.
    // The remote being configured does not change this.
    EXPECT_EQ(read.unpushed, std::nullopt);
    EXPECT_EQ(read.lastCommit, std::nullopt);
    EXPECT_EQ(read.defaultBranch, std::nullopt);
    // An untracked file counts as a change, and its modification time supplies lastChange even
    // though there is no commit.
    EXPECT_EQ(read.changedPaths, QStringList{u"new.txt"_s});
    EXPECT_TRUE(read.lastChange.has_value());
}

TEST_F(HealthFixture, DetachedHeadIsNamedByItsFolderAndNoRemotesGiveNoCounts)
{
    const QString first = repo.commitFile(u"a.txt"_s, "a", u"a"_s);
    repo.commitFile(u"a.txt"_s, "b", u"b"_s);
    repo.git({u"switch"_s, u"-q"_s, u"--detach"_s, first});
    // The trailing slash checks that the folder name is still found and does not come out empty.
    const WorktreeHealth read = health(repo.path() + u'/');
    EXPECT_TRUE(read.detached);
    EXPECT_EQ(read.branch, std::nullopt);
    EXPECT_EQ(read.name(), repo.path().section(u'/', -1));
    EXPECT_FALSE(read.hasRemotes);
    EXPECT_EQ(read.unpushed, std::nullopt);
    EXPECT_EQ(read.defaultBranch, std::nullopt);
    EXPECT_EQ(read.changedCount, 0);
    // %ct is the committer time in seconds since 1970, which is scaled to the microseconds of
    // Micros.
    const qint64 committed = repo.gitText({u"log"_s, u"-1"_s, u"--format=%ct"_s, first}).toLongLong();
    EXPECT_EQ(read.lastCommit, Micros(std::chrono::seconds(committed)));
    // The worktree has no changes, so the commit time is the only activity there is.
    EXPECT_EQ(read.lastActivity(), read.lastCommit);
}

TEST_F(HealthFixture, DefaultBranchPrefersOriginThenTheFirstListedRemote)
{
    struct Case {
        const char *label;
        QList<std::pair<QString, QString>> tracking;  // remote, branch, added in this order
        std::optional<QString> remoteHead;            // the remote HEAD of the chosen remote
        std::optional<DefaultBranch> expected;
    };
    // The remote is chosen before the branch: with upstream/main and origin/master the answer is
    // origin/master, although main is preferred over master within one remote. A remote HEAD beats
    // both names, and a branch called dev is not picked at all.
    const QList<Case> cases{
        {"only master", {{u"origin"_s, u"master"_s}}, std::nullopt, DefaultBranch{u"origin"_s, u"master"_s}},
        {"main before master", {{u"origin"_s, u"master"_s}, {u"origin"_s, u"main"_s}}, std::nullopt,
         DefaultBranch{u"origin"_s, u"main"_s}},
        {"remote HEAD wins", {{u"origin"_s, u"main"_s}, {u"origin"_s, u"trunk"_s}}, u"trunk"_s,
         DefaultBranch{u"origin"_s, u"trunk"_s}},
        {"origin listed second", {{u"upstream"_s, u"main"_s}, {u"origin"_s, u"master"_s}}, std::nullopt,
         DefaultBranch{u"origin"_s, u"master"_s}},
        {"no origin: first listed", {{u"zeta"_s, u"main"_s}, {u"alpha"_s, u"main"_s}}, std::nullopt, std::nullopt},
        {"neither main nor master", {{u"origin"_s, u"dev"_s}}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TestRepo fresh;
        // Every tracking branch of a case points at this one commit, so the choice can rest only
        // on names and the remote HEAD.
        const QString tip = fresh.commitFile(u"a.txt"_s, "a", u"a"_s);
        for (const auto &[remote, branch] : c.tracking)
            addRemoteTo(fresh, remote, branch, tip);
        // A copy, because the case without origin has its expectation filled in at run time; the
        // nullopt in its row is not the expected result.
        std::optional<DefaultBranch> expected = c.expected;
        if (c.remoteHead)
            fresh.git({u"symbolic-ref"_s, u"refs/remotes/origin/HEAD"_s, u"refs/remotes/origin/"_s + *c.remoteHead});
        if (!expected && QString(c.label).startsWith(u"no origin"_s)) {
            // Whichever remote Git lists first.
            const QString first = fresh.gitText({u"remote"_s}).section(u'\n', 0, 0);
            expected = DefaultBranch{first, u"main"_s};
        }
        EXPECT_EQ(defaultBranch(fresh), expected);
        if (expected) {
            EXPECT_EQ(expected->ref(), u"refs/remotes/"_s + expected->remote + u'/' + expected->branch);
        }
    }
}

TEST_F(HealthFixture, OwnPathsLeaveOutWhatTheDefaultBranchAlreadyHas)
{
    // This commit is the point where the two branches part. What happens after it decides which
    // paths belong to the branch.
    repo.commitFile(u"base.txt"_s, "base", u"base"_s);
    // The default branch moves on: one change the branch will repeat exactly, one of its own.
    repo.git({u"switch"_s, u"-qc"_s, u"upstream"_s});
    repo.write(u"same.txt"_s, "same");
    repo.write(u"theirs.txt"_s, "theirs");
    const QString upstream = repo.commitAll(u"upstream"_s);
    repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    repo.write(u"same.txt"_s, "same");
    repo.write(u"z mine.txt"_s, "mine");
    repo.write(u"a mine.txt"_s, "mine");
    repo.commitAll(u"mine"_s);
    repo.commitFile(u"later.txt"_s, "later", u"later"_s);
    addRemote(u"origin"_s, u"main"_s, upstream);
    // From here on the upstream commit is held only by the remote-tracking ref, as if it had been
    // made elsewhere.
    repo.git({u"branch"_s, u"-qD"_s, u"upstream"_s});

    const WorktreeHealth read = health();
    EXPECT_EQ(read.defaultBranch, (DefaultBranch{u"origin"_s, u"main"_s}));
    // The branch touched four files since the split, but same.txt has equal content on the default
    // branch and drops out. theirs.txt was changed only on the other side and is not listed
    // either. The result is sorted, not in commit order.
    EXPECT_EQ(read.ownPaths, (QStringList{u"a mine.txt"_s, u"later.txt"_s, u"z mine.txt"_s}));
    EXPECT_EQ(read.ownPathCount, 3);
    // Two commits, "mine" and "later", are missing from the remote. Repeating same.txt does not
    // reduce this, since commits are counted and not contents.
    EXPECT_EQ(read.unpushed, 2);

    // Once HEAD is contained in the default branch nothing is its own.
    addRemote(u"origin"_s, u"main"_s, repo.head());
    const WorktreeHealth merged = health();
    EXPECT_TRUE(merged.ownPaths.isEmpty());
    EXPECT_EQ(merged.ownPathCount, 0);
    EXPECT_EQ(merged.unpushed, 0);
}

TEST_F(HealthFixture, RenamesCountOnceAndSubmodulesNotAtAll)
{
    repo.commitFile(u"old name.txt"_s, "content that is long enough to be a rename\n", u"base"_s);
    TestRepo inner;
    inner.commitFile(u"in.txt"_s, "1", u"inner"_s);
    // Git refuses the file protocol for submodule clones by default, so it is allowed for this one
    // command.
    repo.git({u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"add"_s, u"-q"_s, inner.path(), u"sub"_s});
    repo.commitAll(u"sub"_s);
    // The default branch is fixed before the submodule moves, so the bump commit below is a real
    // difference that must still not count as an own path.
    addRemote(u"origin"_s, u"main"_s, repo.head());

    // On the branch: a new submodule commit; in the worktree: a dirty submodule and a rename.
    repo.write(u"sub/in.txt"_s, "2");
    // Commits inside the submodule, so that the next commit in the outer repository records the
    // new submodule commit.
    repo.git({u"-C"_s, u"sub"_s, u"commit"_s, u"-qam"_s, u"two"_s});
    repo.commitAll(u"bump"_s);
    repo.write(u"sub/in.txt"_s, "3");
    repo.git({u"mv"_s, u"old name.txt"_s, u"new name.txt"_s});
    repo.write(u"extra.txt"_s, "x");

    const WorktreeHealth read = health();
    // The rename appears once, under its new name, and the modified submodule is missing.
    EXPECT_EQ(read.changedPaths, (QStringList{u"new name.txt"_s, u"extra.txt"_s}));
    EXPECT_EQ(read.changedCount, 2);
    EXPECT_TRUE(read.ownPaths.isEmpty());
    EXPECT_EQ(read.ownPathCount, 0);
}

TEST_F(HealthFixture, OnlyTheFirstTwoHundredChangesAreKeptAndExamined)
{
    repo.commitFile(u"base.txt"_s, "base", u"base"_s);
    for (int i = 0; i < 250; ++i)
        setModifiedTime(repo.write(u"f%1.txt"_s.arg(i, 3, 10, QChar(u'0')), "x"), 1'000'000 + i);
    // The newest file sorts after the first 200.
    setModifiedTime(repo.path() + u"/f249.txt"_s, 2'000'000'000);
    const WorktreeHealth read = health();
    // The count covers all 250 changes even though only 200 paths are kept.
    EXPECT_EQ(read.changedCount, 250);
    ASSERT_EQ(read.changedPaths.size(), 200);
    EXPECT_EQ(read.changedPaths.last(), u"f199.txt"_s);
    // File i has the time 1,000,000 + i, so the newest of f000 to f199 gives 1,000,199. The much
    // later time of f249 is not seen because its path is beyond the cap.
    EXPECT_EQ(read.lastChange, Micros(std::chrono::seconds(1'000'199)));
}

TEST_F(HealthFixture, DeletionsWithoutACommitLeaveNoActivity)
{
    repo.write(u"gone.txt"_s, "x");
    repo.git({u"add"_s, u"gone.txt"_s});
    // The file is staged but no longer on disk, so the path is reported as changed while there is
    // no modification time to read.
    QFile::remove(repo.path() + u"/gone.txt"_s);
    const WorktreeHealth read = health();
    EXPECT_EQ(read.changedPaths, QStringList{u"gone.txt"_s});
    EXPECT_EQ(read.lastActivity(), std::nullopt);
    // The time passed is about 60 years after 1970. With no activity known the worktree is still
    // not forgotten, so a missing time is not treated as the oldest possible one.
    EXPECT_FALSE(read.forgotten(Micros(std::chrono::hours(24 * 365 * 60)), false));
}

TEST_F(HealthFixture, AFailingStatusReadFails)
{
    TempDir plain;
    // The folder exists but is not a repository. The failure must surface as an exception, since
    // an empty health would look like a worktree without changes.
    EXPECT_THROW(health(plain.path()), GitFailure);
}

TEST(WorktreeHealthValue, ForgottenAfterThreeDaysCleanOrOneHourDirty)
{
    using std::chrono::seconds;
    const Micros last{seconds(1'000'000)};
    struct Case {
        qint64 changed;
        qint64 idle;
        bool active;
        bool forgotten;
    };
    // Both limits are inclusive: 259,200 s is exactly three days and 3,600 s exactly one hour, and
    // one second less is not enough. An active agent prevents it in the clean and the dirty case
    // alike.
    const Case cases[] = {
        {0, 259'199, false, false}, {0, 259'200, false, true}, {1, 3'599, false, false},
        {1, 3'600, false, true},    {1, 999'999, true, false}, {0, 999'999, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.changed << " changes, " << c.idle << " s idle, active " << c.active);
        WorktreeHealth health;
        health.changedCount = c.changed;
        health.lastChange = last;
        EXPECT_EQ(health.forgotten(last + seconds(c.idle), c.active), c.forgotten);
    }
    // The later of the two times counts.
    WorktreeHealth both;
    // The commit is 10 s newer than the change, so it wins over lastChange.
    both.lastCommit = last + seconds(10);
    both.lastChange = last;
    EXPECT_EQ(both.lastActivity(), last + seconds(10));
}

TEST(WorktreeHealthValue, NameFallsBackToTheLastSegment)
{
    // Trailing separators are skipped and backslashes separate too. The root has no segment to
    // offer, so it is returned whole.
    const std::pair<QString, QString> cases[] = {
        {u"/a/b/wt"_s, u"wt"_s}, {u"/a/b/wt/"_s, u"wt"_s}, {u"C:\\w\\agent\\"_s, u"agent"_s}, {u"/"_s, u"/"_s}};
    for (const auto &[path, name] : cases) {
        WorktreeHealth health;
        health.path = path;
        EXPECT_EQ(health.name(), name) << path.toStdString();
    }
    WorktreeHealth onBranch;
    onBranch.path = u"/a/wt"_s;
    // A branch name takes precedence over the folder and is kept complete, not cut at its slash as
    // a path would be.
    onBranch.branch = u"feature/x"_s;
    EXPECT_EQ(onBranch.name(), u"feature/x"_s);
}

}  // namespace
