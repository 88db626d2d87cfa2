/*
 * Tests how the history panel gets its commits: from the snapshot a repository model already
 * holds, and from further pages read with git log. Each test builds a real repository and runs Git
 * through a spawner that counts commands and can hold them back, then drives the bloc with reset,
 * requestPage, seek or search and looks at its data. The count of log commands tells a page that
 * was read from one the snapshot supplied, and holding log lets a test act while a page is under
 * way.
 */
#include "features/workbench/domain/history_panel_bloc.h"

#include "core/git/git_service.h"

#include "gated_spawner.h"
#include "history_repo.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace std::chrono_literals;

class HistoryBlocTest : public ::testing::Test {
protected:
    // The order matters: the commits must exist before the model is refreshed, and the bloc is
    // made on a model that already has its snapshot.
    void open(int commits)
    {
        head = importLinearHistory(repo, commits);
        service = std::make_unique<GitService>(&spawner);
        repository = runTask(service->open(repo.path()));
        model = std::make_unique<RepositoryModel>(service.get(), repository, false);
        refresh();
        // The refresh has read the log for the snapshot; clearing the counts here makes logs()
        // count only what the bloc causes.
        spawner.counts.clear();
        bloc = std::make_unique<HistoryPanelBloc>(model.get(), std::nullopt);
    }
    void refresh() { refreshModel(*model); }
    void page()
    {
        Future<void> next = bloc->requestPage();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return next.isCompleted(); }));
    }
    void TearDown() override
    {
        // Held commands go first, or closing and disposing could wait for a command that never
        // runs. The bloc, the model and the service then go in that order, each before the object
        // whose pointer it was given.
        spawner.release();
        if (bloc)
            runTask(bloc->close());
        bloc.reset();
        model.reset();
        if (service)
            runTask(service->dispose());
    }
    int logs() const { return spawner.count(QStringLiteral("log")); }
    const HistoryPanelData &data() const { return *bloc->data(); }
    bool idle() const { return !data().loading; }
    // The id of the commit with that message ("commit N").
    QString idOf(int n) { return repo.gitText({QStringLiteral("rev-parse"), QStringLiteral(":/^commit %1$").arg(n)}); }

    TestRepo repo;
    // Declared before the service, which is given its address, so it is destroyed after it.
    GatedSpawner spawner;
    std::unique_ptr<GitService> service;
    GitRepository repository;
    std::unique_ptr<RepositoryModel> model;
    std::unique_ptr<HistoryPanelBloc> bloc;
    QString head;
};

TEST_F(HistoryBlocTest, ASmallHistoryComesFromTheSnapshotWithoutGitLog)
{
    open(150);
    bloc->reset(model.get(), std::nullopt);
    EXPECT_EQ(data().commits.size(), 150);
    EXPECT_FALSE(data().more);
    EXPECT_FALSE(data().loading);
    EXPECT_EQ(data().commits.front().oid, head);
    // Asking for more reads nothing: there is no more.
    runTask(bloc->find(QStringLiteral("0000000")));
    EXPECT_EQ(logs(), 0);
    EXPECT_TRUE(bloc->matches(model.get(), std::nullopt));
}

TEST_F(HistoryBlocTest, AFullFirstPageReadsOneEmptyPageAndEnds)
{
    open(200);
    bloc->reset(model.get(), std::nullopt);
    EXPECT_EQ(data().commits.size(), 200);
    // A snapshot with exactly 200 commits cannot tell whether older ones exist, so more stays true
    // until a page comes back empty.
    EXPECT_TRUE(data().more);
    EXPECT_EQ(logs(), 0);
    page();
    EXPECT_EQ(logs(), 1);
    EXPECT_EQ(data().commits.size(), 200);
    EXPECT_FALSE(data().more);
    EXPECT_FALSE(data().error);
}

TEST_F(HistoryBlocTest, SeekingACommitBeyondTheLoadedPagesGivesUpAfterSixPages)
{
    open(1'500);
    bloc->reset(model.get(), std::nullopt);
    bloc->seek(idOf(1));  // the oldest: beyond 1,400
    ASSERT_TRUE(waitUntil([&] { return data().missing.has_value(); }));
    EXPECT_EQ(*data().missing, idOf(1));
    // 200 commits from the snapshot and six pages of 200 make 1,400.
    EXPECT_EQ(data().commits.size(), 1'400);
    EXPECT_EQ(logs(), 6);
    // One within reach is found and clears the mark.
    bloc->seek(idOf(200));
    ASSERT_TRUE(waitUntil([&] { return !data().missing.has_value(); }));
    // Commits 1500 down to 101 are loaded, so commit 200 is found without another read.
    EXPECT_EQ(logs(), 6);
}

TEST_F(HistoryBlocTest, ARefFilterEmptiesTheListAndReadsItsFirstPage)
{
    open(30);
    repo.git({QStringLiteral("branch"), QStringLiteral("old"), idOf(10)});
    refresh();
    spawner.counts.clear();
    // Set only after the refresh, which reads the log too and would otherwise wait forever.
    spawner.held = QStringLiteral("log");
    bloc->reset(model.get(), QStringLiteral("refs/heads/old"));
    // The snapshot's commits do not belong to the filtered view, so the list is empty and loading
    // until the first page arrives.
    EXPECT_TRUE(data().commits.isEmpty());
    EXPECT_TRUE(data().loading);
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 1; }));
    EXPECT_TRUE(spawner.lines.back().contains(QStringLiteral("refs/heads/old")));
    spawner.release();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // The branch points to commit 10, from which commits 10 down to 1 can be reached.
    EXPECT_EQ(data().commits.size(), 10);
    EXPECT_FALSE(data().more);
}

TEST_F(HistoryBlocTest, APageOfTheOldViewIsDroppedWhenASearchStarts)
{
    open(250);
    bloc->reset(model.get(), std::nullopt);
    const QString oldest = idOf(1);
    spawner.held = QStringLiteral("log");
    bloc->seek(oldest);
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 1; }));
    bloc->search(CommitSearch{CommitSearchField::message, QStringLiteral("commit 7")});
    // The search starts its own read without waiting for the held page of the seek, so two
    // commands wait now. Releasing them lets both results arrive, and the older one must be
    // ignored.
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 2; }));
    spawner.release();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // Leaves time for a late result of the old page to show up before the list is checked.
    nothingMoreWithin(30ms);
    // "commit 7" and "commit 7x" of 250: 1 + 10 matches, and none of the old page.
    EXPECT_EQ(data().commits.size(), 11);
    for (const GitCommit &commit : data().commits)
        EXPECT_TRUE(commit.subject.startsWith(u"commit 7")) << commit.subject.toStdString();
    EXPECT_FALSE(data().missing);
}

TEST_F(HistoryBlocTest, ARepeatedCommitIsListedOnceAtItsFirstPlace)
{
    open(450);
    bloc->reset(model.get(), std::nullopt);
    // The history grows by 10 between the pages: page two then starts 10 commits earlier.
    importLinearHistory(repo, 10, 451);
    page();
    // The snapshot gave commits 450 to 251. After the growth the next 200 are 260 to 61, of which
    // 260 to 251 are already listed, so 190 are added and index 200 holds commit 250.
    EXPECT_EQ(data().commits.size(), 390);
    QSet<QString> ids;
    for (const GitCommit &commit : data().commits)
        ids.insert(commit.oid);
    EXPECT_EQ(ids.size(), 390);
    EXPECT_EQ(data().commits[200].subject, QStringLiteral("commit 250"));
}

TEST_F(HistoryBlocTest, ANewCommitResetsTheViewToTheSnapshot)
{
    open(700);
    bloc->reset(model.get(), std::nullopt);
    page();
    page();
    ASSERT_EQ(data().commits.size(), 600);
    repo.commitFile(QStringLiteral("g.txt"), "new\n", QStringLiteral("newest"));
    refresh();
    // The refresh alone does not change the list; matches turns false to say that reset is needed,
    // and reset drops the extra pages.
    EXPECT_FALSE(bloc->matches(model.get(), std::nullopt));
    bloc->reset(model.get(), std::nullopt);
    EXPECT_EQ(data().commits.size(), 200);
    EXPECT_EQ(data().commits.front().subject, QStringLiteral("newest"));
}

TEST_F(HistoryBlocTest, AHistoryStillBeingReadShowsAsLoadingUntilTheWholeSnapshotLands)
{
    // Does the steps of open by hand, because open waits for the refresh to finish and here the
    // log is held in the middle of it.
    head = importLinearHistory(repo, 150);
    service = std::make_unique<GitService>(&spawner);
    repository = runTask(service->open(repo.path()));
    model = std::make_unique<RepositoryModel>(service.get(), repository, false);
    spawner.held = QStringLiteral("log");
    Future<void> read = model->refresh();
    // The model publishes a snapshot before its history is read and marks it with historyPending.
    ASSERT_TRUE(waitUntil([&] { return model->snapshot() && model->snapshot()->historyPending; }));
    EXPECT_FALSE(read.isCompleted());
    bloc = std::make_unique<HistoryPanelBloc>(model.get(), std::nullopt);
    bloc->reset(model.get(), std::nullopt);
    EXPECT_TRUE(data().commits.isEmpty());
    EXPECT_TRUE(data().loading);
    EXPECT_EQ(logs(), 1) << "only the snapshot's own read";

    spawner.release();
    ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
    EXPECT_FALSE(bloc->matches(model.get(), std::nullopt)) << "the whole snapshot replaces the pending view";
    bloc->reset(model.get(), std::nullopt);
    EXPECT_EQ(data().commits.size(), 150);
    EXPECT_EQ(data().commits.front().oid, head);
    EXPECT_FALSE(data().loading);
}

TEST_F(HistoryBlocTest, AFailedPageKeepsTheCommitsAndShowsItsSentence)
{
    open(20);
    bloc->search(CommitSearch{CommitSearchField::hash, QStringLiteral("xyz")});
    ASSERT_TRUE(waitUntil([&] { return idle() && data().error; }));
    EXPECT_EQ(*data().error, QStringLiteral("A commit hash has 4 to 64 hexadecimal characters (0-9, a-f)."));
    // Unlike an empty page, a failed one does not end the history, so more stays true.
    EXPECT_TRUE(data().more);
    // A search equal to the active one starts nothing.
    const int before = logs();
    bloc->search(CommitSearch{CommitSearchField::hash, QStringLiteral("xyz")});
    nothingMoreWithin(20ms);
    EXPECT_EQ(logs(), before);
}

TEST_F(HistoryBlocTest, ClosingReleasesThePageInFlight)
{
    open(20);
    spawner.held = QStringLiteral("log");
    bloc->reset(model.get(), QStringLiteral("refs/heads/main"));
    Future<void> page = bloc->requestPage();
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 1; }));
    // The log is still held here, so close has to complete the page's future itself or its waiters
    // would hang. TearDown calls close again, so a second call must work too.
    runTask(bloc->close());
    EXPECT_TRUE(page.isCompleted());
}

}  // namespace
}  // namespace quorl
