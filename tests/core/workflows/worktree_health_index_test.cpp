/*
 * Exercises the wording of a worktree's state and the index that keeps such states fresh, first on
 * hand-built values and at the end on real Git worktrees. The index tests share one fixture whose
 * read function returns canned data, so a test can delay a read, make it fail or change its
 * answer. Control runs from track() or a changes signal of the service through a debounce to the
 * reads, and then to the refreshed signal, with changed emitted only when there is something new
 * to show. Time comes from a variable of the fixture, which lets hours pass without waiting.
 * Delays of tens of milliseconds do pass for real, so each timer has to fall inside the step it
 * interrupts.
 */
#include "core/git/git_service.h"
#include "core/workflows/worktree_health_index.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {

// A fixed point in time that the cases add idle periods to, so the expected words do not depend on
// the wall clock.
const Micros epoch{seconds(1'700'000'000)};

// Fields other than the path keep their defaults. In particular unpushed stays unset, which is
// different from a count of 0.
WorktreeHealth healthAt(QString path)
{
    WorktreeHealth health;
    health.path = std::move(path);
    return health;
}

TEST(WorktreeHealthWords, WordsAndSentenceOfEachKindOfWorktree)
{
    const DefaultBranch main{u"origin"_s, u"main"_s};
    struct Case {
        const char *name;
        WorktreeHealth health;
        QStringList words;
        std::optional<QString> sentence;
    };
    // The same unpushed count is worded differently here: on a detached HEAD the commits are "not
    // on any branch" instead of "not pushed".
    WorktreeHealth detached = healthAt(u"/w/d"_s);
    detached.detached = true;
    detached.unpushed = 1;
    detached.hasRemotes = true;
    detached.defaultBranch = main;
    detached.ownPathCount = 1;
    WorktreeHealth busy = healthAt(u"/w/b"_s);
    busy.unpushed = 2;
    busy.hasRemotes = true;
    busy.defaultBranch = main;
    busy.ownPathCount = 3;
    WorktreeHealth clean = healthAt(u"/w/c"_s);
    clean.unpushed = 0;
    clean.hasRemotes = true;
    clean.defaultBranch = main;
    // Differs from clean only in its two changes, and that alone removes both the word and the
    // sentence, since "In main" holds just for a worktree with nothing uncommitted.
    WorktreeHealth dirtyInMain = clean;
    dirtyInMain.changedCount = 2;
    // With remotes but no default branch the missing comparison is reported; the next case,
    // without remotes, stays silent.
    WorktreeHealth noDefault = healthAt(u"/w/n"_s);
    noDefault.hasRemotes = true;
    noDefault.unpushed = 0;
    WorktreeHealth alone = healthAt(u"/w/a"_s);
    // Copies busy and lowers both counts to 1 to check the singular "commit" and "file".
    WorktreeHealth oneEach = busy;
    oneEach.unpushed = 1;
    oneEach.ownPathCount = 1;
    const QList<Case> cases{
        {"detached", detached, {u"1 not on any branch"_s}, u"1 commit not on any branch, 1 file of its own against main."_s},
        {"busy", busy, {u"2 not pushed"_s}, u"2 commits no remote has, 3 files of its own against main."_s},
        {"clean", clean, {u"In main"_s}, u"Already in main: nothing here is missing from main."_s},
        {"changes on top of main", dirtyInMain, {}, std::nullopt},
        {"no default branch", noDefault, {u"No default branch"_s}, u"No default branch to compare with."_s},
        {"no remotes", alone, {}, std::nullopt},
        {"one of each", oneEach, {u"1 not pushed"_s}, u"1 commit no remote has, 1 file of its own against main."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // None of these healths has a commit or change time, so no "Untouched" word can join the
        // expected lists.
        EXPECT_EQ(worktreeHealthWords(c.health, epoch, false), c.words);
        EXPECT_EQ(worktreeHealthSentence(c.health), c.sentence);
    }
}

TEST(WorktreeHealthWords, UntouchedWordFollowsTheAgeAndTheAgent)
{
    struct Case {
        const char *name;
        bool changes;
        microseconds idle;
        bool active;
        std::optional<QString> word;
    };
    // Whole units are rounded down: 90 minutes give "1 hour" and 25 hours give "1 day". A dirty
    // worktree gets the word from one hour on, a clean one only from three days on, and an active
    // agent suppresses it.
    const QList<Case> cases{
        {"dirty for 90 minutes", true, minutes(90), false, u"Untouched 1 hour · review"_s},
        {"dirty with an agent", true, minutes(90), true, std::nullopt},
        {"dirty for 59 minutes", true, minutes(59), false, std::nullopt},
        {"dirty for 5 hours", true, hours(5), false, u"Untouched 5 hours · review"_s},
        {"dirty for 25 hours", true, hours(25), false, u"Untouched 1 day · review"_s},
        {"clean for 2 days", false, hours(48), false, std::nullopt},
        {"clean for 3 days", false, hours(72), false, u"Untouched 3 days · review"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorktreeHealth health = healthAt(u"/w/x"_s);
        health.changedCount = c.changes ? 1 : 0;
        // Only the commit time is set, so the idle period is measured from it even for the dirty
        // cases.
        health.lastCommit = epoch;
        const QStringList words = worktreeHealthWords(health, epoch + c.idle, c.active);
        // The untouched word is looked for at the end of the list. An empty list becomes nullopt,
        // because last() must not be called on it.
        EXPECT_EQ(words.isEmpty() ? std::optional<QString>() : std::optional<QString>(words.last()), c.word);
    }
    // Without a commit or change time there is nothing to measure from, so even 1000 hours produce
    // no word.
    WorktreeHealth never = healthAt(u"/w/never"_s);
    never.changedCount = 1;
    EXPECT_TRUE(worktreeHealthWords(never, epoch + hours(1000), false).isEmpty());
}

TEST(WorktreeHealthWords, OverlapWordsListTwoPathsAndCountTheRest)
{
    // Five shared paths show the cut: a and b are named and the other three become "(+3)". A
    // single path gets no suffix.
    const QList<WorktreeOverlap> overlaps{{u"feature"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}}, {u"fix"_s, {u"x"_s}}};
    EXPECT_EQ(worktreeOverlapWords(overlaps),
              (QStringList{u"Overlaps with feature: a, b (+3)"_s, u"Overlaps with fix: x"_s}));
}

// An index over a read of canned healths, each read taking `delay`; paths in `failing` fail.
struct CannedIndex : ::testing::Test {
    GitService service;
    // What a read returns for a path. A path without an entry still reads successfully, as a
    // health with default fields.
    QHash<QString, WorktreeHealth> canned;
    QSet<QString> failing;
    milliseconds delay{0};
    // Counts reads as they start, so failed and overtaken ones are included.
    int reads = 0;
    // The index's clock returns this member at each call, so assigning to it moves time for the
    // index that already exists.
    Micros now = epoch;
    // Declared last so that it is destroyed first: the index is built on service, and its clock
    // and read functions use the members above.
    std::unique_ptr<WorktreeHealthIndex> index;

    // A minute is far longer than the waits of these tests, so the periodic refresh stays out of
    // the way unless a test asks for a shorter interval.
    void SetUp() override { makeIndex(milliseconds(60'000)); }

    void makeIndex(milliseconds refreshInterval)
    {
        WorktreeHealthIndex::Options options;
        options.debounce = milliseconds(40);
        options.refreshInterval = refreshInterval;
        options.clock = [this] { return now; };
        // The path is taken by value, so the coroutine holds its own copy while it is suspended in
        // the sleep.
        options.read = [this](QString path) -> QCoro::Task<WorktreeHealth> {
            ++reads;
            if (delay.count() > 0) {
                const milliseconds wait = delay;
                co_await QCoro::sleepFor(wait);
            }
            // Failures and canned values are looked up after the wait, so a change made during the
            // delay still affects a read already under way.
            if (failing.contains(path))
                throw std::runtime_error("unreadable");
            WorktreeHealth health = canned.value(path, healthAt(path));
            co_return health;
        };
        index = std::make_unique<WorktreeHealthIndex>(service, options);
    }

    // Waits for the next applied refresh.
    bool refreshed(int ms = 5000)
    {
        // The spy sees only signals emitted from here on, so this has to be called before control
        // returns to the event loop. The result is false on a timeout.
        QSignalSpy spy(index.get(), &WorktreeHealthIndex::refreshed);
        return spy.wait(ms);
    }
    // True when no refresh ran within ms.
    bool quiet(int ms = 150)
    {
        // The generation is compared as well as the signal, so an index that advanced without
        // emitting would also be noticed. The wait ends early if a refresh does arrive.
        const quint64 before = index->generation();
        QSignalSpy spy(index.get(), &WorktreeHealthIndex::refreshed);
        spy.wait(ms);
        return spy.isEmpty() && index->generation() == before;
    }
};

TEST_F(CannedIndex, TrackingRefreshesAtOnceAndTheSameSetInAnotherOrderDoesNothing)
{
    canned[u"/a"_s].unpushed = 2;
    // operator[] inserted a default health with no path, so the path has to be filled in by hand.
    canned[u"/a"_s].path = u"/a"_s;
    index->track({u"/a"_s, u"/b"_s});
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(index->of(u"/a"_s)->unpushed, 2);
    EXPECT_TRUE(index->of(u"/b"_s).has_value());
    EXPECT_FALSE(index->of(u"/c"_s).has_value());

    const int readsBefore = reads;
    // Order and duplicates do not matter: {b, a, a} is the set already tracked, so no read starts.
    index->track({u"/b"_s, u"/a"_s, u"/a"_s});
    EXPECT_TRUE(quiet());
    EXPECT_EQ(reads, readsBefore);
}

TEST_F(CannedIndex, ADroppedPathLosesItsHealthAndOverlapsAtOnce)
{
    canned[u"/a"_s] = healthAt(u"/a"_s);
    canned[u"/a"_s].changedPaths = {u"shared.txt"_s};
    canned[u"/b"_s] = healthAt(u"/b"_s);
    canned[u"/b"_s].changedPaths = {u"shared.txt"_s};
    index->track({u"/a"_s, u"/b"_s});
    ASSERT_TRUE(refreshed());
    // The overlap comes from shared.txt appearing in the changed paths of both worktrees.
    ASSERT_EQ(index->overlapsOf(u"/a"_s).size(), 1);

    // There is no wait after this call: dropped paths must be gone when track() returns, not after
    // the next refresh.
    index->track({u"/a"_s});
    EXPECT_FALSE(index->of(u"/b"_s).has_value());
    EXPECT_TRUE(index->overlapsOf(u"/a"_s).isEmpty());
    EXPECT_TRUE(index->overlapsOf(u"/b"_s).isEmpty());

    index->track({});
    EXPECT_FALSE(index->of(u"/a"_s).has_value());
}

TEST_F(CannedIndex, ChangeEventsAreDebouncedAndIgnoredWhileNothingIsTracked)
{
    // Nothing is tracked yet, so the event must not even start a read.
    Q_EMIT service.changes(u"/somewhere/.git"_s);
    EXPECT_TRUE(quiet());
    EXPECT_EQ(reads, 0);

    index->track({u"/a"_s});
    ASSERT_TRUE(refreshed());
    const quint64 generation = index->generation();
    // The five signals are emitted without returning to the event loop, so they fall into one
    // debounce period and raise the generation by exactly one. The reported path is not a tracked
    // one, yet it still causes a refresh.
    for (int i = 0; i < 5; ++i)
        Q_EMIT service.changes(u"/other/.git"_s);
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(index->generation(), generation + 1);
    EXPECT_TRUE(quiet());
}

TEST_F(CannedIndex, AFailedReadKeepsWhatWasKnownAndNotifiesOnlyOnAChange)
{
    canned[u"/a"_s] = healthAt(u"/a"_s);
    canned[u"/a"_s].unpushed = 4;
    QSignalSpy changes(index.get(), &WorktreeHealthIndex::changed);
    index->track({u"/a"_s, u"/new"_s});
    ASSERT_TRUE(refreshed());
    // Two paths were learnt but changed was emitted once, so it is sent per refresh and not per
    // path.
    EXPECT_EQ(changes.size(), 1);

    // The canned count becomes 9 while reads of /a fail, so seeing 4 below proves that the old
    // health was kept and not replaced by an empty one.
    failing = {u"/a"_s};
    canned[u"/a"_s].unpushed = 9;
    Q_EMIT service.changes(u"/x"_s);
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(index->of(u"/a"_s)->unpushed, 4);
    EXPECT_EQ(changes.size(), 1);  // nothing new was learnt

    // A path never read successfully stays without health.
    failing = {u"/never"_s};
    index->track({u"/a"_s, u"/never"_s});
    ASSERT_TRUE(refreshed());
    EXPECT_FALSE(index->of(u"/never"_s).has_value());
    // Replacing the failing set made /a readable again, so its 9 arrives although /never fails in
    // the same refresh.
    EXPECT_EQ(index->of(u"/a"_s)->unpushed, 9);
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(CannedIndex, UntouchedWordsAreRepublishedWhenOnlyTimePasses)
{
    canned[u"/a"_s] = healthAt(u"/a"_s);
    canned[u"/a"_s].changedCount = 1;
    canned[u"/a"_s].lastChange = epoch;
    now = epoch + minutes(30);
    QSignalSpy changes(index.get(), &WorktreeHealthIndex::changed);
    index->track({u"/a"_s});
    ASSERT_TRUE(refreshed());
    ASSERT_EQ(changes.size(), 1);
    // Only 30 minutes have passed since the change, which is below the one hour limit.
    EXPECT_TRUE(worktreeHealthWords(*index->of(u"/a"_s), now, false).isEmpty());

    // Git reports nothing new, but the worktree has now been left alone for over an hour.
    now = epoch + minutes(90);
    Q_EMIT service.changes(u"/x"_s);
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(worktreeHealthWords(*index->of(u"/a"_s), now, false), QStringList{u"Untouched 1 hour · review"_s});

    // Within the same hour nothing is republished; the next hour is.
    now = epoch + minutes(100);
    Q_EMIT service.changes(u"/x"_s);
    ASSERT_TRUE(refreshed());
    // At 100 minutes the word still reads "1 hour", as it did at 90, so the refresh runs but
    // changed is not emitted.
    EXPECT_EQ(changes.size(), 2);
    // 125 minutes round down to 2 hours, so the word differs and is published again.
    now = epoch + minutes(125);
    Q_EMIT service.changes(u"/x"_s);
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(changes.size(), 3);
}

// No Git change at all: the periodic refresh alone brings the word once its hour has come.
TEST_F(CannedIndex, ThePeriodicRefreshAloneRepublishesTheUntouchedWord)
{
    // Replaces the index from SetUp, so it must come before the spy and track(), which attach to
    // the current one.
    makeIndex(milliseconds(50));
    canned[u"/a"_s] = healthAt(u"/a"_s);
    canned[u"/a"_s].changedCount = 1;
    canned[u"/a"_s].lastChange = epoch;
    now = epoch + minutes(30);
    QSignalSpy changes(index.get(), &WorktreeHealthIndex::changed);
    index->track({u"/a"_s});
    ASSERT_TRUE(refreshed());
    // The second refresh can only be a periodic one. It finds the same data and no untouched word,
    // so the count of changes stays at 1.
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(changes.size(), 1);
    now = epoch + minutes(61);
    // Waits for the signal count instead of one refresh, since a periodic refresh may come at any
    // moment around the clock change.
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(worktreeHealthWords(*index->of(u"/a"_s), now, false), QStringList{u"Untouched 1 hour · review"_s});
}

TEST_F(CannedIndex, AnOvertakenOrDisposedRefreshAppliesNothing)
{
    // Long enough for the 20 ms timer below to fire while the read of /old is still asleep.
    delay = milliseconds(100);
    canned[u"/old"_s] = healthAt(u"/old"_s);
    index->track({u"/old"_s});
    // While the first read waits, a new set is tracked: only the newer refresh applies.
    QTimer::singleShot(20, index.get(), [this] { index->track({u"/new"_s}); });
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(index->tracked(), QStringList{u"/new"_s});
    EXPECT_FALSE(index->of(u"/old"_s).has_value());
    EXPECT_TRUE(index->of(u"/new"_s).has_value());
    // 300 ms outlast the 100 ms read of /old, so a late result that was wrongly applied would show
    // up here.
    EXPECT_TRUE(quiet(300));

    // Disposed while a refresh awaits its read.
    canned[u"/new"_s].unpushed = 7;
    const int readsBefore = reads;
    QSignalSpy applied(index.get(), &WorktreeHealthIndex::refreshed);
    Q_EMIT service.changes(u"/x"_s);
    // The debounce takes 40 ms and the read another 100 ms, so 80 ms falls in the middle of the
    // read.
    QTimer::singleShot(80, index.get(), [this] { index->dispose(); });
    applied.wait(400);
    EXPECT_TRUE(applied.isEmpty());
    // One more read proves that dispose() hit a refresh in progress and not one still being
    // debounced.
    EXPECT_EQ(reads, readsBefore + 1);
    // The earlier read had no unpushed count, so an unset value shows that the 7 was dropped.
    EXPECT_FALSE(index->of(u"/new"_s)->unpushed.has_value());
    const int readsAfter = reads;
    // After dispose() both ways to start a refresh are dead, and the tracked list keeps its last
    // value.
    index->track({u"/z"_s});
    Q_EMIT service.changes(u"/x"_s);
    EXPECT_TRUE(quiet());
    EXPECT_EQ(reads, readsAfter);
    EXPECT_TRUE(index->tracked() == QStringList{u"/new"_s});
}

TEST_F(CannedIndex, ARefreshOfAnUntrackedSetDoesNotBringItBack)
{
    delay = milliseconds(100);
    index->track({u"/old"_s});
    QTimer::singleShot(30, index.get(), [this] { index->track({}); });
    QSignalSpy applied(index.get(), &WorktreeHealthIndex::refreshed);
    applied.wait(400);
    EXPECT_TRUE(applied.isEmpty());
    // The read did start before the set was emptied at 30 ms, so it is its result that was
    // discarded.
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(index->of(u"/old"_s).has_value());
}

// Real worktrees of one repository, read through the Git service.
TEST(WorktreeHealthIndexOnRepositories, ReadsEveryTrackedWorktreeAndItsOverlaps)
{
    GitService service;
    TestRepo repo;
    const QString base = repo.commitFile(u"shared.txt"_s, "base\n", u"base"_s);
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, u"/nonexistent/origin"_s});
    // Writes the remote-tracking ref directly, so base counts as pushed and as the default branch
    // without contacting the remote.
    repo.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, base});
    TempDir folders;
    const QString feature = folders.path() + u"/feature"_s;
    const QString fix = folders.path() + u"/fix"_s;
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature"_s, feature});
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"fix"_s, fix});
    // An empty commit adds one unpushed commit without touching a file, which keeps it apart from
    // the changed file counted below.
    git(feature, {u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"empty"_s});
    // The same file is left modified in both linked worktrees but not in the main one, so the
    // overlap is between feature and fix only.
    folders.write(u"feature/shared.txt"_s, "feature\n");
    folders.write(u"fix/shared.txt"_s, "fix\n");

    WorktreeHealthIndex::Options options;
    // Neither clock nor read is set, so the index uses its own instead of canned ones.
    options.debounce = milliseconds(20);
    WorktreeHealthIndex index(service, options);
    QSignalSpy refreshed(&index, &WorktreeHealthIndex::refreshed);
    index.track({repo.path(), feature, fix});
    ASSERT_TRUE(refreshed.wait(15'000));

    const std::optional<WorktreeHealth> main = index.of(repo.path());
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(worktreeHealthWords(*main, nowMicros(), true), QStringList{u"In main"_s});
    const std::optional<WorktreeHealth> ahead = index.of(feature);
    ASSERT_TRUE(ahead.has_value());
    EXPECT_EQ(ahead->unpushed, 1);
    EXPECT_EQ(ahead->changedCount, 1);
    EXPECT_EQ(index.overlapsOf(feature), (QList<WorktreeOverlap>{{u"fix"_s, {u"shared.txt"_s}}}));
    EXPECT_EQ(worktreeOverlapWords(index.overlapsOf(fix)), QStringList{u"Overlaps with feature: shared.txt"_s});

    // A commit run through the service announces a change; the index follows it.
    git(fix, {u"add"_s, u"shared.txt"_s});
    refreshed.clear();
    // The git helper ran outside the service, so the signal is emitted by hand.
    Q_EMIT service.changes(repo.path() + u"/.git"_s);
    ASSERT_TRUE(refreshed.wait(15'000));
    // Staging moves the change into the Git index but it is still one changed path, not two.
    EXPECT_EQ(index.of(fix)->changedCount, 1);
}

}  // namespace
