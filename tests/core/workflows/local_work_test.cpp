// What only this clone holds, against the real git: local-only branches and tags and their
// counts, the 200-ref cap, stashes, dirty, detached and prunable worktrees, and backup pins.

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/workflows/local_work.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct LocalWorkFixture : ::testing::Test {
    GitService service;
    TestRepo repo;
    // Holds the linked worktrees, which would show up as untracked files if they were placed
    // inside repo.
    TempDir outside;

    // Without tips, they are read from origin's tracking refs; a list replaces them, and an empty
    // list means that the remote has nothing.
    LocalWork read(std::optional<QStringList> tips = std::nullopt)
    {
        const GitRepository repository = runTask(service.open(repo.path()));
        return runTask(LocalWorkReads::localWork(service, repository, u"origin"_s, tips));
    }
    void track(const QString &branch, const QString &commit)
    {
        // Writes the tracking ref directly, so no remote or push is needed; the commit must
        // already be in repo.
        repo.git({u"update-ref"_s, u"refs/remotes/origin/"_s + branch, commit});
    }
};

TEST_F(LocalWorkFixture, EverythingOnTheRemoteIsEmpty)
{
    const QString base = repo.commitFile(u"a.txt"_s, "a", u"a"_s);
    // An annotated tag points at a tag object, which has to be followed to its commit before it
    // can be found on the remote.
    repo.git({u"tag"_s, u"-a"_s, u"-m"_s, u"v1"_s, u"v1"_s});
    repo.git({u"tag"_s, u"light"_s});
    track(u"main"_s, base);
    const LocalWork work = read();
    EXPECT_TRUE(work.isEmpty());
    EXPECT_EQ(work, LocalWork());
}

TEST_F(LocalWorkFixture, RefsNoRemoteTipReachesAreCounted)
{
    const QString base = repo.commitFile(u"a.txt"_s, "a", u"a"_s);
    track(u"main"_s, base);
    track(u"other"_s, base);
    // From here the history becomes a, b, c: main and old are at a, light at b, feature and
    // annotated at c.
    repo.git({u"switch"_s, u"-qc"_s, u"feature"_s});
    repo.commitFile(u"b.txt"_s, "b", u"b"_s);
    repo.commitFile(u"c.txt"_s, "c", u"c"_s);
    const QString middle = repo.gitText({u"rev-parse"_s, u"HEAD~1"_s});
    repo.git({u"tag"_s, u"-a"_s, u"-m"_s, u"annotated"_s, u"annotated"_s});
    repo.git({u"tag"_s, u"light"_s, u"HEAD~1"_s});
    repo.git({u"tag"_s, u"old"_s, base});
    repo.git({u"switch"_s, u"-q"_s, u"main"_s});

    struct Case {
        const char *label;
        std::optional<QStringList> tips;
        QList<LocalRefWork> branches;
        QList<LocalRefWork> tags;
    };
    // Counts are the commits that no tip reaches. With origin at a, feature has b and c, so 2, and
    // light has b, so 1; main and old have 0 and are left out. With b as the only tip, feature
    // drops to 1 and light disappears.
    const Case cases[] = {
        {"tips read from the remote", std::nullopt, {{2, u"feature"_s}}, {{2, u"annotated"_s}, {1, u"light"_s}}},
        {"given tips replace the remote's", QStringList{middle}, {{1, u"feature"_s}}, {{1, u"annotated"_s}}},
        // No tips at all: every ref counts its whole history.
        {"no tips", QStringList{},
         {{3, u"feature"_s}, {1, u"main"_s}},
         {{3, u"annotated"_s}, {2, u"light"_s}, {1, u"old"_s}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const LocalWork work = read(c.tips);
        EXPECT_EQ(work.branches, c.branches);
        EXPECT_EQ(work.tags, c.tags);
    }
}

TEST_F(LocalWorkFixture, OnlyTwoHundredLocalOnlyBranchesAreListed)
{
    const QString base = repo.commitFile(u"a.txt"_s, "a", u"a"_s);
    const QString local = repo.commitFile(u"b.txt"_s, "b", u"b"_s);
    track(u"main"_s, base);
    // Zero-padded names make the listing order the numeric one, with b000-on-remote right after
    // b000. The first 200 refs hold 50 that are on the remote, so a cap applied before filtering
    // would return 150 branches.
    QByteArray updates;
    // Branches named so that for-each-ref lists the ones the remote has in between.
    for (int i = 0; i < 250; ++i)
        updates += "create refs/heads/b" + QByteArray::number(i).rightJustified(3, '0') + ' ' + local.toUtf8() + '\n';
    for (int i = 0; i < 50; ++i)
        updates += "create refs/heads/b" + QByteArray::number(i).rightJustified(3, '0') + "-on-remote " + base.toUtf8()
                   + '\n';
    repo.git({u"update-ref"_s, u"--stdin"_s}, updates);
    const LocalWork work = read();
    ASSERT_EQ(work.branches.size(), 200);
    EXPECT_EQ(work.branches.first(), (LocalRefWork{1, u"b000"_s}));
    // main is a commit ahead of origin as well, but it sorts after the b names and falls beyond
    // the cap.
    EXPECT_EQ(work.branches.last(), (LocalRefWork{1, u"b199"_s}));
}

TEST_F(LocalWorkFixture, StashesWorktreesAndPins)
{
    const QString base = repo.commitFile(u"a.txt"_s, "a", u"a"_s);
    const QString old = repo.commitFile(u"old.txt"_s, "content long enough to be found as a rename\n", u"old"_s);
    track(u"main"_s, old);
    repo.write(u"a.txt"_s, "stashed");
    repo.git({u"stash"_s, u"-q"_s});
    repo.write(u"a.txt"_s, "stashed again");
    repo.git({u"stash"_s, u"push"_s, u"-q"_s, u"-m"_s, u"second"_s});

    // Main worktree: a rename counts once, plus an untracked file.
    repo.git({u"mv"_s, u"old.txt"_s, u"new.txt"_s});
    repo.write(u"untracked.txt"_s, "u");
    // Clean and detached at a commit main contains: not listed.
    const QString clean = outside.path() + u"/clean"_s;
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, clean, base});
    // Detached with two commits of its own.
    const QString away = outside.path() + u"/away"_s;
    // No commit is named, so it starts at HEAD, which origin's main contains; only the two commits
    // below count.
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, away});
    for (const QString &name : {u"x.txt"_s, u"y.txt"_s}) {
        outside.write(u"away/"_s + name, "new");
        git(away, {u"add"_s, name});
        git(away, {u"commit"_s, u"-qm"_s, name});
    }
    // A worktree whose folder is gone is prunable and skipped.
    const QString gone = outside.path() + u"/gone"_s;
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"gone"_s, gone});
    // Deleted without telling Git, so that the worktree's entry in the repository remains and can
    // be listed.
    removeTree(gone);
    repo.git({u"update-ref"_s, u"refs/quorl/backups/one"_s, base});
    repo.git({u"update-ref"_s, u"refs/quorl/backups/two"_s, base});

    const LocalWork work = read();
    // Newest first. The stash without a message gets Git's own text with the abbreviated commit.
    EXPECT_EQ(work.stashes, (QStringList{u"On main: second"_s, u"WIP on main: "_s + old.left(7) + u" old"_s}));
    // The numbers are changed paths, then commits of its own; the rename and the untracked file
    // make 2. canonicalPath matters where the temporary folder is reached through a symbolic link.
    const QList<LocalWorktreeWork> expected{
        {u"main"_s, 2, 0, QDir(repo.path()).canonicalPath()},
        {std::nullopt, 0, 2, QDir(away).canonicalPath()},
    };
    EXPECT_EQ(work.worktrees, expected);
    EXPECT_EQ(work.backups, 2);
    EXPECT_FALSE(work.isEmpty());
}

TEST_F(LocalWorkFixture, AFailingListingFails)
{
    repo.commitFile(u"a.txt"_s, "a", u"a"_s);
    // Opened while .git still exists, so that the failure comes from the listing and not from
    // open.
    const GitRepository repository = runTask(service.open(repo.path()));
    removeTree(repo.path() + u"/.git"_s);
    EXPECT_THROW(runTask(LocalWorkReads::localWork(service, repository, u"origin"_s)), GitFailure);
}

}  // namespace
