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
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Answers every command at once with empty output, or with what the test scripts; status reads
// can be held until the test lets them go.
class ModelSpawner : public ProcessSpawner {
public:
    // Looked at when a status command starts, so clearing it does not free reads already held;
    // those wait for releaseAll().
    bool holdStatus = false;
    // One gate for each held status read. The coroutine awaits a future from its own completer
    // while this list holds a copy, so completing the copy ends the wait.
    std::vector<Completer<void>> held;
    // Counts status commands as they start, before any hold. It can therefore run ahead of the
    // model's readCount(), which moves once a read has ended.
    int statusCalls = 0;
    int namingCalls = 0;
    QByteArray status;
    QByteArray worktrees;
    QByteArray namedFiles;  // the answer of the configuration read that names files
    // While set, status answers with exit code 128 and this text on stderr. It is looked at after
    // the gate, so a held read fails or succeeds by what is set when it is released.
    std::optional<QByteArray> statusFailure;

    // Suspends just for a held status; everything else finishes within the call. That lets tests
    // check statusCalls straight after refresh() or setActive() without waiting. Commands not
    // named here get a default result with empty output.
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
            // Filled in after the wait, so a held read answers with the bytes set at release time,
            // not those set when it began.
            result.stdout = status;
            if (statusFailure) {
                result.exitCode = 128;
                result.stderr = *statusFailure;
            }
        } else if (subcommand == u"worktree") {
            result.stdout = worktrees;
        } else if (subcommand == u"config" && arguments.contains(u"--show-origin"_s)) {
            ++namingCalls;
            result.stdout = namedFiles;
        }
        co_return result;
    }
    QCoro::Task<> close() override { co_return; }

    void releaseAll()
    {
        // The list is moved out first because completing a gate can resume a read whose follow-up
        // pushes a new gate into held. Walking held itself could then use invalid iterators, or
        // free the follow-up read that a test still wants held.
        std::vector<Completer<void>> gates = std::move(held);
        held.clear();
        for (Completer<void> &gate : gates)
            gate.complete();
    }
};

// Hands out streams the test can fire, and records what was asked.
class FakeWatcher : public FileWatcher {
public:
    // Shared between the watches list and the stream's hooks, so the record outlives its stream.
    // The QPointer turns null when the model destroys the stream.
    struct Watch {
        QString path;
        WatchOptions options;
        QPointer<FileChangeStream> stream;
        bool listening = false;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Watch>> watches;

    // The caller owns the returned stream; the fake keeps a record and a weak pointer. A watch
    // counts as listening once the stream calls its listen hook, not when it is created.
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

    // Watches being listened to now: listened, not cancelled and with the stream still alive.
    // Ended ones stay in watches, so watches.size() tells how many were ever made while
    // live().size() tells how many are in force.
    std::vector<std::shared_ptr<Watch>> live() const
    {
        std::vector<std::shared_ptr<Watch>> out;
        for (const auto &w : watches)
            if (w->listening && !w->cancelled && w->stream)
                out.push_back(w);
        return out;
    }
};

// Writes bytes at path, making its folders.
void writeAt(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed assertion returns from this function alone; the calling test goes on, marked as
    // failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A main worktree: its Git folder and common folder are the same and lie inside the worktree. The
// fixture's spawner and watcher are fakes, so tests can use these paths without the folders
// existing.
const GitRepository mainRepository{u"/r"_s, u"/r/.git"_s, u"/r/.git"_s};

// Builds what git worktree list prints with NUL separators: each field ends in a NUL and one more
// NUL ends the record, so /r gives "worktree /r", NUL, "detached", NUL, NUL. The NULs are added as
// characters because a C string would end at them.
QByteArray worktreeList(const QStringList &paths)
{
    QByteArray out;
    for (const QString &path : paths)
        out += "worktree " + path.toUtf8() + '\0' + "detached" + '\0' + '\0';
    return out;
}

// The service points at the spawner and the watcher, so they are declared before it and destroyed
// after it. Models point at the service and their signal handler at this fixture, so a test
// declares its model after the fixture.
struct Fixture {
    ModelSpawner spawner;
    FakeWatcher watcher;
    GitService service{&spawner, &watcher};
    int notifications = 0;

    std::unique_ptr<RepositoryModel> model(bool active, GitRepository repository = mainRepository)
    {
        auto made = std::make_unique<RepositoryModel>(&service, repository, active);
        // An hour keeps the periodic read out of the tests' exact counts; a test about that read
        // sets a shorter interval itself.
        made->setRefreshInterval(1h);
        // Connected after construction, so notifications counts nothing the constructor may have
        // emitted.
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
    // The fake counts the status command before it suspends, so the next line can check at once
    // that one read is under way.
    Future<void> first = model->refresh();
    ASSERT_EQ(f.spawner.statusCalls, 1);
    std::vector<Future<void>> more;
    for (int i = 0; i < 10; ++i)
        more.push_back(model->refresh());
    EXPECT_FALSE(first.isCompleted());
    // holdStatus stays true, so this frees the first read alone and the follow-up is held by a new
    // gate. That leaves time to see that the ten later requests are still waiting; the second
    // releaseAll() ends them.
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
    // Gives a wrongly queued third read the time to show up before the count is checked.
    nothingMoreWithin(50ms);
    EXPECT_EQ(f.spawner.statusCalls, 2);
}

TEST(RepositoryModel, LoadingOnlyDuringTheFirstReadAndErrorsKeepTheSnapshot)
{
    Fixture f;
    auto model = f.model(false);
    std::vector<bool> loadingSeen;
    // Records loading() at each notification, so the test sees the order of states and not just
    // the last one.
    QObject::connect(model.get(), &RepositoryModel::changed, [&] { loadingSeen.push_back(model->loading()); });
    Future<void> first = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return first.isCompleted(); }));
    // The first read notified loading, then its end.
    ASSERT_GE(loadingSeen.size(), 2u);
    EXPECT_TRUE(loadingSeen.front());
    EXPECT_FALSE(loadingSeen.back());
    ASSERT_TRUE(model->snapshot());
    // The fake's status output is empty here, and a snapshot is still made from it, with this text
    // as its branch.
    EXPECT_EQ(model->snapshot()->branch, u"No commits yet"_s);

    loadingSeen.clear();
    f.spawner.statusFailure = "fatal: not a git repository";
    Future<void> failing = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return failing.isCompleted(); }));
    EXPECT_EQ(model->error(), u"fatal: not a git repository"_s);
    EXPECT_TRUE(model->snapshot());
    // Taken after the failed read, so the test leaves open whether a failure counts and checks
    // that the next good read adds exactly one.
    const int reads = model->readCount();
    for (bool loading : loadingSeen)
        EXPECT_FALSE(loading);

    f.spawner.statusFailure.reset();
    Future<void> again = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return again.isCompleted(); }));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->readCount(), reads + 1);
}

TEST(RepositoryModel, AnEqualReadHandsBackTheListsItHolds)
{
    Fixture f;
    auto model = f.model(false);
    // The length is given because the text holds NULs: each record, such as "? a.txt" and its NUL,
    // is 8 bytes, so two make 16. Without it the array would end at the first NUL.
    f.spawner.status = QByteArray("? a.txt\0? b.txt\0", 16);
    auto read = [&] {
        Future<void> done = model->refresh();
        return waitUntil([&] { return done.isCompleted(); });
    };
    ASSERT_TRUE(read());
    // This copy shares storage with the snapshot's list and keeps that storage alive.
    // isSharedWith() below thus tells a list that was kept from an equal one built anew, which a
    // comparison of contents could not.
    const QList<GitChange> held = model->snapshot()->changes;
    ASSERT_EQ(held.size(), 2);

    // A forced read that sees the same changes still counts, with the same list.
    const int reads = model->readCount();
    ASSERT_TRUE(read());
    EXPECT_EQ(model->readCount(), reads + 1);
    EXPECT_TRUE(model->snapshot()->changes.isSharedWith(held));

    f.spawner.status += QByteArray("? c.txt\0", 8);
    ASSERT_TRUE(read());
    EXPECT_FALSE(model->snapshot()->changes.isSharedWith(held));
    EXPECT_EQ(model->snapshot()->changes.size(), 3);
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
    // Turning the model on starts a read within the call, before any event loop turn.
    EXPECT_EQ(f.spawner.statusCalls, 1);
    ASSERT_EQ(f.watcher.live().size(), 1u);
    const int afterOn = f.notifications;
    EXPECT_GE(afterOn, 1);
    model->setActive(true);
    // Setting the state it already has is no change, so nothing is notified.
    EXPECT_EQ(f.notifications, afterOn);

    model->setActive(false);
    EXPECT_EQ(f.notifications, afterOn + 1);
    EXPECT_TRUE(f.watcher.live().empty());
    // The second argument leaves out the read on activation. The read that completes below is the
    // one started by the first activation: it still counts although the model was off in between,
    // and statusCalls stays at 1.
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
    // The signal names the common Git folder that changed. Another repository's folder starts no
    // read, while the model's own starts one at once, as long as the model is active.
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
    // A Git folder inside the worktree needs no watch of its own, so /r alone covers /r/.git. A
    // linked worktree's common folder lies outside it and is watched as well, even for /r/inner,
    // which is itself inside /r. In the last case /r/nested is excluded, but not /r itself, nor
    // /elsewhere, nor /rr, which merely shares the first letters of the path.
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
        // Left empty when the case lists no worktrees, which is the plan before a first read: just
        // the fixed agent folder is excluded.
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
        // Compares the lists in order, so the worktree's own watch has to come first.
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
    // Nothing has been read yet, so the nested worktree is still unknown and not excluded.
    EXPECT_EQ(f.watcher.live()[0]->options.exclude, QStringList{u"/r/.claude/worktrees"_s});
    EXPECT_TRUE(f.watcher.live()[0]->options.recursive);

    Future<void> read = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
    ASSERT_EQ(f.watcher.live().size(), 1u);
    EXPECT_EQ(f.watcher.live()[0]->options.exclude, (QStringList{u"/r/.claude/worktrees"_s, u"/r/nested"_s}));
    // Counts ended watches too, so an unchanged number after the next read proves that the watch
    // was kept and not replaced by an equal one.
    const size_t made = f.watcher.watches.size();

    // The same list again: the watch stays.
    read = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
    EXPECT_EQ(f.watcher.watches.size(), made);

    f.spawner.worktrees = worktreeList({u"/r"_s, u"/r/nested"_s, u"/r/second"_s});
    read = model->refresh();
    ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
    // The changed list brings a new set of exclusions; the old watch has to be gone by now, or two
    // would be live.
    ASSERT_EQ(f.watcher.live().size(), 1u);
    EXPECT_EQ(f.watcher.live()[0]->options.exclude,
              (QStringList{u"/r/.claude/worktrees"_s, u"/r/nested"_s, u"/r/second"_s}));

    // Turning the model on again starts with the exclusions the snapshot knows.
    model->setActive(false);
    model->setActive(true, false);
    ASSERT_EQ(f.watcher.live().size(), 1u);
    // The agent folder, /r/nested and /r/second, known from the held snapshot, as this activation
    // asked for no read.
    EXPECT_EQ(f.watcher.live()[0]->options.exclude.size(), 3);
}

TEST(RepositoryModel, FileActivitySettlesIntoOneRead)
{
    Fixture f;
    auto model = f.model(true);
    ASSERT_EQ(f.watcher.live().size(), 1u);
    // A weak pointer, so that the end of the test can see the model destroy the stream when it is
    // turned off.
    QPointer<FileChangeStream> stream = f.watcher.live()[0]->stream;
    for (int i = 0; i < 10; ++i)
        stream->deliverChange();
    // Events do not read at once: they wait for activity to settle, and the ten changes end in a
    // single read.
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
    // Captures the completer by value, and the copy shares its state with the test's own, so
    // firstDone.complete() ends the wait inside the action.
    std::function<QCoro::Task<>()> first = [firstDone]() -> QCoro::Task<> {
        Future<void> wait = firstDone.future();
        co_await wait;
    };
    std::function<QCoro::Task<>()> second = [secondDone]() -> QCoro::Task<> {
        Future<void> wait = secondDone.future();
        co_await wait;
    };
    // The action starts within the call and runs to its first wait, so busy() is true before the
    // task is awaited.
    QCoro::Task<> one = model->operate(first);
    EXPECT_TRUE(model->busy());
    QCoro::Task<> two = model->operate(second);
    firstDone.complete();
    // The second action still runs.
    EXPECT_TRUE(model->busy());
    secondDone.complete();
    // Checked before either task is awaited: busy ends with the last running action. The tasks are
    // run to their end afterwards.
    EXPECT_FALSE(model->busy());
    runTask(std::move(one));
    runTask(std::move(two));
    EXPECT_FALSE(model->busy());
    // A lower bound, because the refreshes after the two actions may share a read or make one
    // each.
    EXPECT_GE(model->readCount(), 1);
}

TEST(RepositoryModel, AFailedActionStillRefreshesAndPassesItsErrorOn)
{
    Fixture f;
    auto model = f.model(false);
    std::function<QCoro::Task<>()> failing = []() -> QCoro::Task<> {
        throw GitFailure(u"merge refused"_s, 1);
        // Cannot be reached, but it makes the lambda a coroutine, so the exception is carried by
        // the task and does not leave the call itself.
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
    // The count is already 1 when the error arrives, so operate() waits for its refresh to end
    // before it passes the error on.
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
    // Taken after operate() has started, so any notification of the busy state is already included
    // and later ones would show.
    const int notifications = f.notifications;
    model->dispose();
    done.complete();
    // The task still has to finish after dispose(), or its awaiter would hang.
    runTask(std::move(running));
    EXPECT_EQ(f.spawner.statusCalls, 0);
    EXPECT_EQ(f.notifications, notifications);
    // A disposed model hands back a completed future, so nobody waits for a read that will not
    // come.
    EXPECT_TRUE(model->refresh().isCompleted());
    EXPECT_EQ(f.spawner.statusCalls, 0);
    model->setActive(true);
    EXPECT_FALSE(model->active());
}

TEST(RepositoryModel, RealWatchesLeaveOutAgentAndNestedWorktrees)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    // Written before the model exists. This is a plain folder, not a worktree Git knows, so it is
    // kept out by the fixed exclusion; nested below is kept out because the snapshot lists it.
    repo.write(u".claude/worktrees/agent/file.txt"_s, "x\n");
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, repo.dir().file(u"nested"_s)});

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    RepositoryModel model(&service, repository, true);
    // With the periodic read an hour away, a rise in readCount() below has to come from the
    // watches.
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
    // The store's view does not offer the read count, the interval or operate(), so the test
    // reaches through to the live model for them.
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
    // operate() refreshes after its action. With status still held, that read would wait for a
    // release nobody makes and runTask() below would not return.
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
    // Taken after dispose(), so a notification made by disposing itself would not count against
    // the refresh.
    const int before = notifications;
    runTask(open->refresh());
    EXPECT_EQ(notifications, before);
}

// The 2-second read over fakes: left out while the watches listened and saw nothing and the stamped
// files kept their stamps; made as soon as one of those fails.
TEST(RepositoryModel, ThePeriodicReadIsLeftOutOnlyWhileNothingCanHaveChanged)
{
    // disturb makes one change once the model has settled; reads tells whether the periodic read
    // must then run again.
    struct Case {
        const char *name;
        std::function<void(const QString &root, FakeWatcher &)> disturb;
        bool reads;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const QString &, FakeWatcher &) {}, false},
        {"a watch event", [](const QString &, FakeWatcher &w) { w.live()[0]->stream->deliverChange(); }, true},
        {"a watch that failed",
         [](const QString &, FakeWatcher &w) {
             // A failed watch can no longer vouch that nothing changed, so the periodic read has
             // to come back although no file was touched.
             w.live()[0]->stream->deliverError(std::make_exception_ptr(FileSystemError(u"gone"_s)));
         },
         true},
        {"the index rewritten", [](const QString &root, FakeWatcher &) { writeAt(root + u"/.git/index"_s, "index 2"); },
         true},
        {"a packed reference", [](const QString &root, FakeWatcher &) { writeAt(root + u"/.git/packed-refs"_s, "x"); },
         true},
        {"a left-out folder made",
         [](const QString &root, FakeWatcher &) { QDir().mkpath(root + u"/.claude/worktrees"_s); }, true},
        {"a user ignore file",
         [](const QString &, FakeWatcher &) {
             writeAt(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/git/ignore"_s, "*.log\n");
         },
         true},
        {"a file the configuration names",
         [](const QString &root, FakeWatcher &) { writeAt(root + u"/../named-ignore"_s, "*.o\n"); }, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // One level below the temporary folder, so that root/../named-ignore still lies inside it.
        const QString root = dir.path() + u"/w"_s;
        dir.write(u"w/.git/index"_s, "index 1");
        dir.write(u"w/.git/HEAD"_s, "ref: refs/heads/main\n");
        // The file lies outside the case's temporary folder and would outlast it, so the case that
        // writes it would otherwise disturb later ones.
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/git/ignore"_s);
        Fixture f;
        // In Git's NUL-separated form: the origin, a NUL, then the key, a newline, the value and a
        // NUL. The relative value starts from the folder of the saying file, so ../../named-ignore
        // from root/.git is the same file that the last case writes as root/../named-ignore.
        f.spawner.namedFiles = "file:" + root.toUtf8() + "/.git/config" + '\0' + "core.excludesfile\n../../named-ignore"
                               + '\0';
        auto model = f.model(false, GitRepository{root, root + u"/.git"_s, root + u"/.git"_s});
        model->setRefreshInterval(20ms);
        model->setActive(true);
        // Settled: the named files learned and a read made after that; then ticks pass.
        ASSERT_TRUE(waitUntil([&] { return f.spawner.namingCalls >= 2 && model->readCount() >= 2; })) << c.name;
        nothingMoreWithin(200ms);
        const int calls = f.spawner.statusCalls;
        const int notifications = f.notifications;
        // About ten ticks of 20 ms, in which no status command may run.
        nothingMoreWithin(200ms);
        ASSERT_EQ(f.spawner.statusCalls, calls) << c.name;
        EXPECT_EQ(f.notifications, notifications) << c.name;
        // A read asked for that finds nothing changed neither counts nor notifies.
        const int reads = model->readCount();
        // Being asked for, this read does run the status command once. That is why the checks
        // after the disturbance compare with calls + 1.
        Future<void> asked = model->refresh();
        ASSERT_TRUE(waitUntil([&] { return asked.isCompleted(); })) << c.name;
        EXPECT_EQ(model->readCount(), reads) << c.name;
        EXPECT_EQ(f.notifications, notifications) << c.name;

        c.disturb(root, f.watcher);
        if (c.reads) {
            EXPECT_TRUE(waitUntil([&] { return f.spawner.statusCalls > calls + 1; }, 3s)) << c.name;
        } else {
            nothingMoreWithin(300ms);
            EXPECT_EQ(f.spawner.statusCalls, calls + 1) << c.name;
        }
        model->dispose();
    }
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/git/ignore"_s);
}

// Each change a full read would see reaches a live model with real watches and its periodic read,
// whatever watch or stamp reveals it.
TEST(RepositoryModel, EveryChangeAFullReadSeesReachesTheModel)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "alpha\n", u"first"_s);
    repo.commitFile(u"b.txt"_s, "bravo\n", u"second"_s);
    TempDir outside;
    const QString userIgnore = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/git/ignore"_s;
    QFile::remove(userIgnore);

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    RepositoryModel model(&service, repository, true);
    // Short enough for several periodic reads within the 8 seconds each step is given, so changes
    // the watches miss can still be found by their stamps.
    model.setRefreshInterval(100ms);
    Future<void> first = model.refresh();
    ASSERT_TRUE(waitUntil([&] { return first.isCompleted() && model.snapshot(); }));

    struct Step {
        const char *name;
        std::function<void()> change;
    };
    // The order matters, as the steps build on one another: a.txt is edited before it is staged
    // and committed, the excludes file is named before it is edited, and side is created before it
    // is checked out.
    const std::vector<Step> steps = {
        {"a tracked file edited keeping its size and its modification second",
         [&] {
             const QString file = repo.dir().file(u"a.txt"_s);
             struct stat before;
             ASSERT_EQ(::stat(file.toUtf8().constData(), &before), 0);
             repo.write(u"a.txt"_s, "ALPHA\n");
             // Puts the old access and modification times back after writing the same number of
             // bytes. Size and modification time then say nothing; the change time still moves, as
             // utimensat() cannot set it back.
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.toUtf8().constData(), times, 0), 0);
         }},
        {"a file staged", [&] { repo.git({u"add"_s, u"a.txt"_s}); }},
        {"the index touched", [&] { repo.git({u"update-index"_s, u"--really-refresh"_s}); }},
        {"an untracked file", [&] { repo.write(u"notes/new.log"_s, "new\n"); }},
        {"an ignore file outside the repository", [&] { writeAt(userIgnore, "*.log\n"); }},
        {"an excludes file the configuration names",
         [&] {
             // Starts out empty, so c.tmp shows as untracked; the next step writes *.tmp into it
             // and c.tmp disappears. Naming this file also replaces the user's default ignore
             // file, so *.log no longer applies.
             const QString named = outside.write(u"excludes"_s, "");
             repo.git({u"config"_s, u"core.excludesFile"_s, named});
             repo.write(u"c.tmp"_s, "c\n");
         }},
        {"the named excludes file edited", [&] { outside.write(u"excludes"_s, "*.tmp\n"); }},
        {"a commit", [&] { repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"third"_s}); }},
        {"a new branch", [&] { repo.git({u"branch"_s, u"side"_s}); }},
        {"a checkout", [&] { repo.git({u"checkout"_s, u"-q"_s, u"side"_s}); }},
        {"a stash",
         [&] {
             // The stash puts b.txt back as it was, so what remains to be noticed is the stash
             // entry itself.
             repo.write(u"b.txt"_s, "changed\n");
             repo.git({u"stash"_s, u"-q"_s});
         }},
        {"a tag", [&] { repo.git({u"tag"_s, u"v1"_s}); }},
    };
    // A second service makes the expected snapshot by a full read, independent of what the model's
    // own service and watches have noticed.
    GitService fresh;
    for (const Step &step : steps) {
        // Settled first, so that no read still under way from the last step hides a miss.
        nothingMoreWithin(600ms);
        step.change();
        const GitSnapshot expected = runTask(fresh.snapshot(repository));
        EXPECT_TRUE(waitUntil([&] { return model.snapshot() == expected; }, 8s)) << step.name;
    }
    model.dispose();
    QFile::remove(userIgnore);
}

TEST(ReadStamps, TheFilesTheConfigurationNames)
{
    struct Case {
        const char *name;
        // Holds NULs inside, so each case gives its length. In the last one the 31 bytes end after
        // the key, with no newline and no value, and the entry is dropped.
        QByteArray output;
        QStringList files;
    };
    const QString home = QDir::homePath();
    const std::vector<Case> cases = {
        {"none", "", {}},
        {"absolute", QByteArray("file:/etc/x/config\0core.excludesfile\n/srv/ignore\0", 49), {u"/srv/ignore"_s}},
        {"from the home folder", QByteArray("file:/h/.gitconfig\0core.attributesfile\n~/attrs\0", 47),
         {home + u"/attrs"_s}},
        {"relative: against the worktree and the saying file's folder",
         QByteArray("file:/h/.gitconfig\0include.path\nmore.inc\0", 41), {u"/w/more.inc"_s, u"/h/more.inc"_s}},
        {"a relative origin is in the worktree",
         QByteArray("file:.git/config\0includeif.onbranch:main.path\n../x.inc\0", 55), {u"/x.inc"_s, u"/w/x.inc"_s}},
        {"not from a file", QByteArray("command line:\0include.path\n/c.inc\0", 34), {u"/c.inc"_s}},
        {"an entry cut short", QByteArray("file:/h/.gitconfig\0include.path", 31), {}},
    };
    // A relative value yields two candidates, the worktree's first: more.inc from /h/.gitconfig
    // gives /w/more.inc and /h/more.inc. The origin .git/config is itself taken from /w, so
    // ../x.inc gives /x.inc from the worktree and /w/x.inc from /w/.git. An absolute value yields
    // one.
    for (const Case &c : cases)
        EXPECT_EQ(ReadStamps::namedFiles(c.output, u"/w"_s), c.files) << c.name;
}

TEST(ReadStamps, OnlyLocalFileSystemsAreTrustedToTheWatches)
{
    TempDir dir;
    EXPECT_TRUE(watchesSeeAllChanges(dir.path()));
    // The kernel makes up these files when they are read, so their contents change without a file
    // event. A path that does not exist gets the same answer, false.
    EXPECT_FALSE(watchesSeeAllChanges(u"/proc/self"_s));
    EXPECT_FALSE(watchesSeeAllChanges(dir.path() + u"/missing"_s));
}
