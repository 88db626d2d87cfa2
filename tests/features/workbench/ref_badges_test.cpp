/*
 * Checks how branches, tags, worktrees and HEAD become badges on the commits they point to. The
 * fixture builds a real repository with a bare remote; a test changes it with git commands and
 * then calls badges(), which takes a new snapshot and turns it into lists keyed by commit id.
 * Tests compare the labels first, as they fix the kind and order of the badges, and then look at
 * tooltips, offers and refs. The last tests need no repository: they cover name shortening, a
 * snapshot made by hand, and the parsing and ages of commit dates.
 */
#include "features/workbench/domain/ref_badges.h"

#include "core/git/git_service.h"

#include "support/git_repo.h"
#include "support/run_task.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quorl {
namespace {

using namespace quorl::test;

// A repository with a bare "origin" whose main tracks origin/main.
class RefBadgesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = repo.commitFile(QStringLiteral("a.txt"), "1\n", QStringLiteral("first"));
        second = repo.commitFile(QStringLiteral("a.txt"), "2\n", QStringLiteral("second"));
        // Kept in the fixture because the remote is this folder; it must exist for as long as a
        // test may push or fetch.
        origin = std::make_unique<TempDir>();
        git(origin->path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare")});
        repo.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), origin->path()});
        // The push creates origin/main at the second commit, and -u makes it the upstream of main.
        // Both names therefore start on the same commit.
        repo.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("-u"), QStringLiteral("origin"),
                  QStringLiteral("main")});
        repository = runTask(service.open(repo.path()));
    }
    void TearDown() override { runTask(service.dispose()); }

    QHash<QString, QList<RefBadge>> badges()
    {
        // Read anew at each call, so git commands must come before badges(); lists obtained
        // earlier do not follow later changes.
        const GitSnapshot snapshot = runTask(service.snapshot(repository));
        return refBadges(snapshot, repository.path);
    }
    // Turns each badge into its kind and label, such as "tag:release", so one comparison covers
    // number, order, kind and text.
    static QStringList labels(const QList<RefBadge> &list)
    {
        QStringList out;
        for (const RefBadge &badge : list)
            out << badge.toString();
        return out;
    }

    TestRepo repo;
    std::unique_ptr<TempDir> origin;
    GitService service;
    GitRepository repository;
    QString first;
    QString second;
};

TEST_F(RefBadgesTest, AnUpstreamAtTheSameCommitJoinsTheHeadBadge)
{
    const auto all = badges();
    // Three names share the commit, HEAD, main and origin/main, yet they give a single badge: the
    // upstream is folded in because it is level with its branch.
    ASSERT_EQ(labels(all.value(second)), QStringList{QStringLiteral("head:HEAD → main ↔ origin/main")});
    const RefBadge head = all.value(second).front();
    EXPECT_EQ(head.tooltip, QStringLiteral("HEAD: this worktree is on main\nSame commit as origin/main"));
    EXPECT_EQ(head.fullRef, QStringLiteral("refs/heads/main"));
    EXPECT_EQ(head.offer, RefOffer::none);
    // Nothing points at the first commit, so looking it up gives an empty list.
    EXPECT_TRUE(all.value(first).isEmpty());
}

TEST_F(RefBadgesTest, AnUpstreamBehindShowsOnItsOwnCommitWithTheNote)
{
    // This commit is not pushed. main moves to the third commit while origin/main stays on the
    // second, so the upstream can no longer be folded in.
    const QString third = repo.commitFile(QStringLiteral("a.txt"), "3\n", QStringLiteral("third"));
    const auto all = badges();
    EXPECT_EQ(labels(all.value(third)), QStringList{QStringLiteral("head:HEAD → main")});
    ASSERT_EQ(labels(all.value(second)), QStringList{QStringLiteral("remote:origin/main")});
    const RefBadge remote = all.value(second).front();
    EXPECT_EQ(remote.tooltip, QStringLiteral("Remote-tracking branch\norigin/main\nTracked by main"));
    EXPECT_EQ(remote.offer, RefOffer::none);
    // The distance is counted from the upstream: only the third commit lies between origin/main
    // and main.
    EXPECT_EQ(remote.note, QStringLiteral("main is 1 ahead"));
}

TEST_F(RefBadgesTest, DetachedHeadAtATagShowsHeadThenTheTag)
{
    repo.git({QStringLiteral("tag"), QStringLiteral("release"), first});
    repo.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("--detach"), first});
    const auto all = badges();
    // HEAD comes before the tag, and its label names no branch because none is checked out.
    ASSERT_EQ(labels(all.value(first)), (QStringList{QStringLiteral("head:HEAD"), QStringLiteral("tag:release")}));
    EXPECT_EQ(all.value(first)[0].tooltip, QStringLiteral("Detached HEAD: this worktree is on no branch"));
    EXPECT_FALSE(all.value(first)[0].fullRef);
    EXPECT_EQ(all.value(first)[1].offer, RefOffer::none);
    EXPECT_EQ(all.value(first)[1].tooltip, QStringLiteral("Tag\nrelease"));
    // main (with its upstream folded in) now is a branch badge offering the switch.
    ASSERT_EQ(labels(all.value(second)), QStringList{QStringLiteral("branch:main ↔ origin/main")});
    // main is no longer checked out here, so its badge can offer a switch and carries the local
    // name to switch to.
    EXPECT_EQ(all.value(second)[0].offer, RefOffer::switchBranch);
    EXPECT_EQ(all.value(second)[0].localBranch, QStringLiteral("main"));
}

TEST_F(RefBadgesTest, ABranchInAnotherWorktreeOffersToOpenIt)
{
    TempDir other;
    const QString folder = other.path() + QStringLiteral("/feature-tree");
    repo.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("-b"),
              QStringLiteral("feature"), folder, first});
    const auto all = badges();
    ASSERT_EQ(labels(all.value(first)), QStringList{QStringLiteral("branch:feature")});
    const RefBadge feature = all.value(first).front();
    EXPECT_EQ(feature.offer, RefOffer::openWorktree);
    // The badge is for a local branch, but localBranch stays empty: the branch is in use in
    // another worktree, so the offer is to open that worktree instead of switching.
    EXPECT_FALSE(feature.localBranch);
    // The expected path is taken from the badge, as git may report the folder in a resolved form
    // that differs from the one passed in. The next check compares only the last part for the same
    // reason.
    EXPECT_TRUE(feature.tooltip.endsWith(QStringLiteral("\nChecked out in ") + feature.worktreePath.value_or(u"?"_qs)));
    EXPECT_TRUE(feature.worktreePath->endsWith(u"/feature-tree"));
}

TEST_F(RefBadgesTest, ARemoteBranchWithoutALocalOneOffersTracking)
{
    // Pushing a bare commit id to a full ref name creates the branch on the remote without making
    // a local one.
    repo.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"),
              first + QStringLiteral(":refs/heads/topic")});
    repo.git({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
    const auto all = badges();
    ASSERT_EQ(labels(all.value(first)), QStringList{QStringLiteral("remote:origin/topic")});
    EXPECT_EQ(all.value(first)[0].offer, RefOffer::track);
    EXPECT_EQ(all.value(first)[0].fullRef, QStringLiteral("refs/remotes/origin/topic"));
}

TEST_F(RefBadgesTest, ADetachedWorktreeIsNamedByItsFolder)
{
    TempDir other;
    const QString folder = other.path() + QStringLiteral("/tree-b");
    repo.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("--detach"),
              folder, first});
    const auto all = badges();
    // A detached worktree has no branch to show, so the last part of its path is the label.
    ASSERT_EQ(labels(all.value(first)), QStringList{QStringLiteral("worktree:tree-b")});
    EXPECT_EQ(all.value(first)[0].offer, RefOffer::openWorktree);
    EXPECT_TRUE(all.value(first)[0].tooltip.startsWith(u"Detached HEAD of the worktree at "));
}

TEST(RefBadgeNames, FolderNamesAndShortNames)
{
    // A trailing slash does not give an empty name, and backslashes separate folders too, whatever
    // system the test runs on.
    EXPECT_EQ(folderNameOf(QStringLiteral("/work/tree-b/")), QStringLiteral("tree-b"));
    EXPECT_EQ(folderNameOf(QStringLiteral("C:\\work\\tree-c")), QStringLiteral("tree-c"));
    EXPECT_EQ(shortRefName(QStringLiteral("refs/remotes/origin/main")), QStringLiteral("origin/main"));
    // A ref outside the known groups keeps its full name.
    EXPECT_EQ(shortRefName(QStringLiteral("refs/notes/x")), QStringLiteral("refs/notes/x"));
}

TEST(RefBadgeSnapshot, AFolderDifferingByATrailingSeparatorIsAnotherWorktree)
{
    GitSnapshot snapshot;
    snapshot.branch = QStringLiteral("main");
    snapshot.head = QStringLiteral("c1");
    // The two paths differ only in the final slash. The second must not be taken for the current
    // worktree, or its detached commit c2 would have no badge.
    snapshot.worktrees = {GitWorktree{QStringLiteral("/w/main"), QStringLiteral("main"), false, false,
                                      QStringLiteral("refs/heads/main"), QStringLiteral("c1"), true},
                          GitWorktree{QStringLiteral("/w/main/"), QStringLiteral("Detached HEAD"), false, false,
                                      std::nullopt, QStringLiteral("c2"), false}};
    const auto all = refBadges(snapshot, QStringLiteral("/w/main"));
    ASSERT_EQ(all.value(QStringLiteral("c2")).size(), 1);
    EXPECT_EQ(all.value(QStringLiteral("c2"))[0].label, QStringLiteral("main"));
}

TEST(CommitDateText, LabelsAndAges)
{
    const std::optional<CommitDate> date = CommitDate::tryParse(QStringLiteral("2025-12-31T23:30:00+14:00"));
    ASSERT_TRUE(date);
    // The label keeps the clock time as written, with its own offset. The same instant is 09:30 in
    // UTC, so a conversion would show another hour.
    EXPECT_EQ(date->label(), QStringLiteral("2025-12-31 23:30"));
    const Micros at = date->instant;
    using namespace std::chrono;
    // Ages round down: 59 seconds is still "now", and 6 days 23 hours is "6d". From exactly seven
    // days on the date is shown, as it is for a commit an hour in the future. The year is added
    // only when it differs from the one passed in, 2025 against 2026.
    const struct {
        Micros now;
        int year;
        const char *age;
    } cases[] = {
        {at + seconds(59), 2025, "now"},
        {at + minutes(59), 2025, "59m"},
        {at + hours(23), 2025, "23h"},
        {at + hours(6 * 24 + 23), 2025, "6d"},
        {at + hours(7 * 24), 2025, "Dec 31"},
        {at - hours(1), 2025, "Dec 31"},
        {at + hours(7 * 24), 2026, "Dec 31, 2025"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(date->age(c.now, c.year), QString::fromUtf8(c.age));
    // Rejected are a space in place of the T, plain words, a thirteenth month and empty text.
    for (const char *bad : {"2025-12-31 23:30:00+00:00", "yesterday", "2025-13-01T00:00:00Z", ""})
        EXPECT_FALSE(CommitDate::tryParse(QString::fromUtf8(bad))) << bad;
}

}  // namespace
}  // namespace quorl
