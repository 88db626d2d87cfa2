// The live repository model: reads in flight and queued, activation, watches and operate().

#include "core/git/git_service.h"
#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Answers every command at once with empty output, or with what the test scripts; status reads
// can be held until the test lets them go.
class ModelSpawner : public ProcessSpawner {
public:
    bool holdStatus = false;
    std::vector<Completer<void>> held;
    int statusCalls = 0;
    QByteArray worktrees;
    std::optional<QByteArray> statusFailure;

    QCoro::Task<SpawnResult> run(QString, QStringList arguments, SpawnOptions = {}) override
    {
        const QString subcommand = RecordingSpawner::subcommandOf(arguments);
        SpawnResult result;
        if (subcommand == u"status") {
            ++statusCalls;
            if (holdStatus) {
                Completer<void> gate;
                held.push_back(gate);
                Future<void> wait = gate.future();
                co_await wait;
            }
            if (statusFailure) {
                result.exitCode = 128;
                result.stderr = *statusFailure;
            }
        } else if (subcommand == u"worktree") {
            result.stdout = worktrees;
        }
        co_return result;
    }
    QCoro::Task<> close() override { co_return; }

    void releaseAll()
    {
        std::vector<Completer<void>> gates = std::move(held);
        held.clear();
        for (Completer<void> &gate : gates)
            gate.complete();
    }
};

// Hands out streams the test can fire, and records what was asked.
class FakeWatcher : public FileWatcher {
public:
    struct Watch {
        QString path;
        WatchOptions options;
        QPointer<FileChangeStream> stream;
        bool listening = false;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Watch>> watches;

    std::unique_ptr<FileChangeStream> changes(const QString &path, WatchOptions options) override
    {
        auto watch = std::make_shared<Watch>();
        watch->path = path;
        watch->options = options;
        FileChangeStream::Hooks hooks;
        hooks.listen = [watch](FileChangeStream &) { watch->listening = true; };
        hooks.cancel = [watch] { watch->cancelled = true; };
        auto stream = std::make_unique<FileChangeStream>(std::move(hooks));
        watch->stream = stream.get();
        watches.push_back(watch);
        return stream;
    }
    QCoro::Task<> close() override { co_return; }

    std::vector<std::shared_ptr<Watch>> live() const
    {
        std::vector<std::shared_ptr<Watch>> out;
        for (const auto &w : watches)
            if (w->listening && !w->cancelled && w->stream)
                out.push_back(w);
        return out;
    }
};

const GitRepository mainRepository{u"/r"_s, u"/r/.git"_s, u"/r/.git"_s};

QByteArray worktreeList(const QStringList &paths)
{
    QByteArray out;
    for (const QString &path : paths)
        out += "worktree " + path.toUtf8() + '\0' + "detached" + '\0' + '\0';
    return out;
}

struct Fixture {
    ModelSpawner spawner;
    FakeWatcher watcher;
    GitService service{&spawner, &watcher};
    int notifications = 0;

    std::unique_ptr<RepositoryModel> model(bool active, GitRepository repository = mainRepository)
    {
        auto made = std::make_unique<RepositoryModel>(&service, repository, active);
        made->setRefreshInterval(1h);
        QObject::connect(made.get(), &RepositoryModel::changed, [this] { ++notifications; });
        return made;
    }
};

}  // namespace

TEST(RepositoryModel, TenRefreshesDuringAReadCostOneMoreRead)
{
    Fixture f;
    auto model = f.model(false);
    f.spawner.holdStatus = true;
    Future<void> first = model->refresh();
    ASSERT_EQ(f.spawner.statusCalls, 1);
    std::vector<Future<void>> more;
    for (int i = 0; i < 10; ++i)
        more.push_back(model->refresh());
    EXPECT_FALSE(first.isCompleted());
    f.spawner.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return first.isCompleted(); }));
    EXPECT_EQ(model->readCount(), 1);
    // The follow-up read has started and holds every later request.
    ASSERT_TRUE(waitUntil([&] { return f.spawner.statusCalls == 2; }));
    for (const Future<void> &future : more)
        EXPECT_FALSE(future.isCompleted());
    f.spawner.releaseAll();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(more.begin(), more.end(), [](const Future<void> &future) { return future.isCompleted(); });
    }));
    EXPECT_EQ(model->readCount(), 2);
    nothingMoreWithin(50ms);
    EXPECT_EQ(f.spawner.statusCalls, 2);
}

TEST(RepositoryModel, LoadingOnlyDuringTheFirstReadAndErrorsKeepTheSnapshot)
{
    Fixture f;
    auto model = f.model(false);
    std::vector<bool> loadingSeen;
    QObject::connect(model.get(), &RepositoryModel::changed, [&] { loadingSeen.push_back(model->loading()); });
    Future<void> first = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return first.isCompleted(); }));
    // The first read notified loading, then its end.
    ASSERT_GE(loadingSeen.size(), 2u);
    EXPECT_TRUE(loadingSeen.front());
    EXPECT_FALSE(loadingSeen.back());
    ASSERT_TRUE(model->snapshot());
    EXPECT_EQ(model->snapshot()->branch, u"No commits yet"_s);

    loadingSeen.clear();
    f.spawner.statusFailure = "fatal: not a git repository";
    Future<void> failing = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return failing.isCompleted(); }));
    EXPECT_EQ(model->error(), u"fatal: not a git repository"_s);
    EXPECT_TRUE(model->snapshot());
    const int reads = model->readCount();
    for (bool loading : loadingSeen)
        EXPECT_FALSE(loading);

    f.spawner.statusFailure.reset();
    Future<void> again = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return again.isCompleted(); }));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->readCount(), reads + 1);
}

TEST(RepositoryModel, Activation)
{
    Fixture f;
    auto model = f.model(false);
    EXPECT_FALSE(model->active());
    EXPECT_TRUE(f.watcher.watches.empty());
    EXPECT_EQ(f.spawner.statusCalls, 0);

    model->setActive(true);
    EXPECT_TRUE(model->active());
    EXPECT_EQ(f.spawner.statusCalls, 1);
    ASSERT_EQ(f.watcher.live().size(), 1u);
    const int afterOn = f.notifications;
    EXPECT_GE(afterOn, 1);
    model->setActive(true);
    EXPECT_EQ(f.notifications, afterOn);

    model->setActive(false);
    EXPECT_EQ(f.notifications, afterOn + 1);
    EXPECT_TRUE(f.watcher.live().empty());
    model->setActive(true, false);
    ASSERT_TRUE(waitUntil([&] { return model->readCount() == 1; }));
    nothingMoreWithin(30ms);
    EXPECT_EQ(f.spawner.statusCalls, 1);
    model->setActive(false);
    model->setActive(true);
    EXPECT_EQ(f.spawner.statusCalls, 2);

    // Constructed active: watches and timer, but no read until asked.
    Fixture g;
    auto active = g.model(true);
    EXPECT_TRUE(active->active());
    EXPECT_EQ(g.spawner.statusCalls, 0);
    EXPECT_EQ(g.watcher.live().size(), 1u);
}

TEST(RepositoryModel, ChangesAnnouncedByTheService)
{
    Fixture f;
    auto model = f.model(true);
    Q_EMIT f.service.changes(u"/other/.git"_s);
    EXPECT_EQ(f.spawner.statusCalls, 0);
    Q_EMIT f.service.changes(mainRepository.commonDir);
    EXPECT_EQ(f.spawner.statusCalls, 1);
    ASSERT_TRUE(waitUntil([&] { return model->readCount() == 1; }));
    model->setActive(false);
    Q_EMIT f.service.changes(mainRepository.commonDir);
    EXPECT_EQ(f.spawner.statusCalls, 1);
}

TEST(RepositoryModel, WatchedFolders)
{
    struct Case {
        GitRepository repository;
        QStringList worktrees;
        QStringList folders;
        QStringList exclude;  // of the worktree folder
    };
    const std::vector<Case> cases = {
        {mainRepository, {}, {u"/r"_s}, {u"/r/.claude/worktrees"_s}},
        {GitRepository{u"/w"_s, u"/r/.git/worktrees/w"_s, u"/r/.git"_s}, {}, {u"/w"_s, u"/r/.git"_s},
         {u"/w/.claude/worktrees"_s}},
        {GitRepository{u"/r/inner"_s, u"/r/.git/worktrees/inner"_s, u"/r/.git"_s}, {}, {u"/r/inner"_s, u"/r/.git"_s},
         {u"/r/inner/.claude/worktrees"_s}},
        {GitRepository{u"/s"_s, u"/elsewhere/s.git"_s, u"/elsewhere/s.git"_s}, {}, {u"/s"_s, u"/elsewhere/s.git"_s},
         {u"/s/.claude/worktrees"_s}},
        {mainRepository,
         {u"/r"_s, u"/r/nested"_s, u"/rr"_s, u"/r/.claude/worktrees/agent"_s, u"/elsewhere"_s},
         {u"/r"_s},
         {u"/r/.claude/worktrees"_s, u"/r/nested"_s, u"/r/.claude/worktrees/agent"_s}},
    };
    for (const Case &c : cases) {
        std::optional<GitSnapshot> snapshot;
        if (!c.worktrees.isEmpty()) {
            snapshot.emplace();
            for (const QString &path : c.worktrees)
                snapshot->worktrees.append(GitWorktree{path, u"Detached HEAD"_s, false, false, {}, {}, false});
        }
        const auto plan = RepositoryModel::watchPlan(c.repository, snapshot);
        QStringList folders;
        for (const auto &watch : plan) {
            folders << watch.folder;
            if (watch.folder == c.repository.path) {
                EXPECT_EQ(watch.exclude, c.exclude) << c.repository.path.toStdString();
            } else {
                EXPECT_TRUE(watch.exclude.isEmpty());
            }
        }
        EXPECT_EQ(folders, c.folders) << c.repository.path.toStdString();
    }
}

TEST(RepositoryModel, NestedWorktreesLeaveTheWatchOnceKnownAndWhenTheListChanges)
{
    Fixture f;
    f.spawner.worktrees = worktreeList({u"/r"_s, u"/r/nested"_s, u"/elsewhere"_s});
    GitRepository linked{u"/r"_s, u"/r/.git"_s, u"/r/.git"_s};
    auto model = f.model(true, linked);
    ASSERT_EQ(f.watcher.live().size(), 1u);
    EXPECT_EQ(f.watcher.live()[0]->options.exclude, QStringList{u"/r/.claude/worktrees"_s});
    EXPECT_TRUE(f.watcher.live()[0]->options.recursive);

    Future<void> read = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
    ASSERT_EQ(f.watcher.live().size(), 1u);
    EXPECT_EQ(f.watcher.live()[0]->options.exclude, (QStringList{u"/r/.claude/worktrees"_s, u"/r/nested"_s}));
    const size_t made = f.watcher.watches.size();

    // The same list again: the watch stays.
    read = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
    EXPECT_EQ(f.watcher.watches.size(), made);

    f.spawner.worktrees = worktreeList({u"/r"_s, u"/r/nested"_s, u"/r/second"_s});
    read = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
    ASSERT_EQ(f.watcher.live().size(), 1u);
    EXPECT_EQ(f.watcher.live()[0]->options.exclude,
              (QStringList{u"/r/.claude/worktrees"_s, u"/r/nested"_s, u"/r/second"_s}));

    // Turning the model on again starts with the exclusions the snapshot knows.
    model->setActive(false);
    model->setActive(true, false);
    ASSERT_EQ(f.watcher.live().size(), 1u);
    EXPECT_EQ(f.watcher.live()[0]->options.exclude.size(), 3);
}

TEST(RepositoryModel, FileActivitySettlesIntoOneRead)
{
    Fixture f;
    auto model = f.model(true);
    ASSERT_EQ(f.watcher.live().size(), 1u);
    QPointer<FileChangeStream> stream = f.watcher.live()[0]->stream;
    for (int i = 0; i < 10; ++i)
        stream->deliverChange();
    EXPECT_EQ(f.spawner.statusCalls, 0);
    ASSERT_TRUE(waitUntil([&] { return model->readCount() == 1; }));
    nothingMoreWithin(400ms);
    EXPECT_EQ(f.spawner.statusCalls, 1);

    // A stream that ended with an error is left alone; nothing fails.
    stream->deliverError(std::make_exception_ptr(FileSystemError(u"gone"_s)));
    EXPECT_TRUE(model->active());

    // An inactive model ignores what its old streams might still say.
    model->setActive(false);
    EXPECT_TRUE(f.watcher.live().empty());
    EXPECT_FALSE(stream);
}

TEST(RepositoryModel, OperateCountsRunningActions)
{
    Fixture f;
    auto model = f.model(false);
    Completer<void> firstDone;
    Completer<void> secondDone;
    std::function<QCoro::Task<>()> first = [firstDone]() -> QCoro::Task<> {
        Future<void> wait = firstDone.future();
        co_await wait;
    };
    std::function<QCoro::Task<>()> second = [secondDone]() -> QCoro::Task<> {
        Future<void> wait = secondDone.future();
        co_await wait;
    };
    QCoro::Task<> one = model->operate(first);
    EXPECT_TRUE(model->busy());
    QCoro::Task<> two = model->operate(second);
    firstDone.complete();
    // The second action still runs.
    EXPECT_TRUE(model->busy());
    secondDone.complete();
    EXPECT_FALSE(model->busy());
    runTask(std::move(one));
    runTask(std::move(two));
    EXPECT_FALSE(model->busy());
    EXPECT_GE(model->readCount(), 1);
}

TEST(RepositoryModel, AFailedActionStillRefreshesAndPassesItsErrorOn)
{
    Fixture f;
    auto model = f.model(false);
    std::function<QCoro::Task<>()> failing = []() -> QCoro::Task<> {
        throw GitFailure(u"merge refused"_s, 1);
        co_return;
    };
    try {
        runTask(model->operate(failing));
        ADD_FAILURE();
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"merge refused"_s);
        EXPECT_EQ(e.exitCode, 1);
    }
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->readCount(), 1);
    EXPECT_EQ(f.spawner.statusCalls, 1);
}

TEST(RepositoryModel, DisposedDuringAnActionNeitherRefreshesNorNotifies)
{
    Fixture f;
    auto model = f.model(false);
    Completer<void> done;
    std::function<QCoro::Task<>()> action = [done]() -> QCoro::Task<> {
        Future<void> wait = done.future();
        co_await wait;
    };
    QCoro::Task<> running = model->operate(action);
    const int notifications = f.notifications;
    model->dispose();
    done.complete();
    runTask(std::move(running));
    EXPECT_EQ(f.spawner.statusCalls, 0);
    EXPECT_EQ(f.notifications, notifications);
    EXPECT_TRUE(model->refresh().isCompleted());
    EXPECT_EQ(f.spawner.statusCalls, 0);
    model->setActive(true);
    EXPECT_FALSE(model->active());
}

TEST(RepositoryModel, RealWatchesLeaveOutAgentAndNestedWorktrees)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    repo.write(u".claude/worktrees/agent/file.txt"_s, "x\n");
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, repo.dir().file(u"nested"_s)});

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    RepositoryModel model(&service, repository, true);
    model.setRefreshInterval(1h);
    Future<void> first = model.refresh();
    ASSERT_TRUE(waitUntil([&] { return first.isCompleted() && model.readCount() == 1; }));
    ASSERT_TRUE(model.snapshot());
    ASSERT_EQ(model.snapshot()->worktrees.size(), 2);
    nothingMoreWithin(400ms);  // lets the new watch settle
    const int reads = model.readCount();

    repo.write(u".claude/worktrees/agent/file.txt"_s, "changed\n");
    repo.write(u"nested/new.txt"_s, "new\n");
    nothingMoreWithin(700ms);
    EXPECT_EQ(model.readCount(), reads);

    // The Git folder of a main worktree is watched through the worktree.
    repo.git({u"branch"_s, u"side"_s});
    ASSERT_TRUE(waitUntil([&] { return model.readCount() > reads; }));
    const int later = model.readCount();
    repo.write(u"b.txt"_s, "b\n");
    ASSERT_TRUE(waitUntil([&] { return model.readCount() > later; }));
    model.dispose();
}

TEST(RepositoryModel, TheStoresViewDrivesTheLiveModel)
{
    Fixture f;
    std::unique_ptr<OpenRepositoryModel> open(LiveRepositoryModel::factory()(&f.service, mainRepository, false));
    auto &live = static_cast<LiveRepositoryModel &>(*open);
    live.model().setRefreshInterval(1h);
    int notifications = 0;
    QObject::connect(open.get(), &OpenRepositoryModel::changed, [&] { ++notifications; });
    EXPECT_EQ(open->repository(), mainRepository);
    EXPECT_FALSE(open->active());

    runTask(open->refresh());
    EXPECT_EQ(live.model().readCount(), 1);
    EXPECT_GT(notifications, 0);

    // Turning it on reads at once.
    f.spawner.holdStatus = true;
    open->setActive(true);
    EXPECT_TRUE(open->active());
    ASSERT_TRUE(waitUntil([&] { return f.spawner.held.size() == 1; }));
    f.spawner.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return live.model().readCount() == 2; }));
    f.spawner.holdStatus = false;

    Completer<void> gate;
    std::function<QCoro::Task<>()> action = [gate]() -> QCoro::Task<> {
        Future<void> wait = gate.future();
        co_await wait;
    };
    QCoro::Task<> running = live.model().operate(action);
    EXPECT_TRUE(open->busy());
    gate.complete();
    runTask(std::move(running));
    EXPECT_FALSE(open->busy());

    open->dispose();
    EXPECT_TRUE(live.model().isDisposed());
    const int before = notifications;
    runTask(open->refresh());
    EXPECT_EQ(notifications, before);
}
