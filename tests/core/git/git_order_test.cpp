// The per-repository order, the cross-process writer lock and repository-changing commands.

#include "core/git/git_service.h"
#include "core/settings/git_workspace.h"
#include "core/git/writer_lock.h"

#include "scripted_spawner.h"
#include "support/git_repo.h"
#include "support/run_task.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>

#include <cerrno>

#include <sys/file.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A repository record over a temporary folder (enough for the order and the lock).
GitRepository repositoryAt(const TempDir &dir) { return GitRepository{dir.path(), dir.path(), dir.path()}; }

const QString lockSentence = u"Another quorl process is changing this repository. Try again when it finishes."_s;

// Another process holding "quorl-writer" until release().
class OtherProcessLock {
public:
    // Returns only once the lock is really held, so a test can rely on it from the next line on.
    // Needs the flock program; throws if it does not start or the lock is not seen in time.
    explicit OtherProcessLock(const QString &commonDir) : _path(commonDir + u"/quorl-writer"_s)
    {
        // flock keeps the exclusive lock for as long as its command runs, and cat runs until its
        // input is closed.
        _process.start(u"flock"_s, {u"-x"_s, _path, u"cat"_s});
        if (!_process.waitForStarted())
            throw std::runtime_error("flock did not start");
        // A started process has not necessarily locked yet, so the file is probed until an attempt
        // finds it held. A probe that gets the lock first does no harm: flock has no -n here and
        // waits for it.
        const bool held = waitUntil([&] {
            auto probe = WriterLockFile::open(_path);
            return probe && probe->tryLock() == WriterLockFile::Attempt::held;
        });
        if (!held)
            throw std::runtime_error("the other process did not take the lock");
    }
    ~OtherProcessLock() { release(); }
    void release()
    {
        // Makes a second call harmless, as when a test releases early and the destructor follows.
        if (_process.state() == QProcess::NotRunning)
            return;
        // The end of input lets cat exit, then flock, and the lock goes with them. Waiting for the
        // exit means the lock is free when the caller goes on.
        _process.closeWriteChannel();
        _process.waitForFinished();
    }

private:
    QString _path;
    QProcess _process;
};

// Queues a read that adds one to *runs. The repository is taken by value because the coroutine may
// be detached and outlive the caller's variables; service and runs must stay alive until it ends.
QCoro::Task<> countedRead(GitService *service, GitRepository repository, int *runs)
{
    auto count = [runs]() -> QCoro::Task<> {
        ++*runs;
        co_return;
    };
    QCoro::Task<> read = service->exclusive(repository, std::move(count), false);
    co_await read;
}

// Queues an empty read and waits for it, so it finishes only after the actions queued earlier for
// the same repository.
QCoro::Task<> waitFor(GitService *service, GitRepository repository)
{
    auto nothing = []() -> QCoro::Task<> { co_return; };
    QCoro::Task<> wait = service->exclusive(repository, std::move(nothing), false);
    co_await wait;
}

// An action of outer that, after a Git run, waits for an action of inner, which waits for an
// action of last. Gives the refusal's message, or "ran".
QCoro::Task<QString> waitInside(GitService *service, GitRepository outer, GitRepository inner, GitRepository last)
{
    auto action = [service, outer, inner, last]() -> QCoro::Task<QString> {
        const QStringList status{u"status"_s};
        // The test holds this command's answer back, so the action is suspended and resumed before
        // it waits for another one. The refusal must therefore still recognise the action after a
        // resume.
        co_await service->run(outer.path, status);
        try {
            // This inner action waits in turn for one of last, giving a chain of three: outer,
            // inner, last.
            auto deeper = [service, last]() -> QCoro::Task<> { co_await waitFor(service, last); };
            QCoro::Task<> wait = service->exclusive(inner, std::move(deeper));
            co_await wait;
        } catch (const StateError &e) {
            // Catches a refusal from either level: of inner directly, or of last, whose error
            // passes out through the inner action.
            co_return e.message;
        }
        co_return u"ran"_s;
    };
    QCoro::Task<QString> run = service->exclusive(outer, std::move(action));
    co_return co_await run;
}

// Tells whether the writer lock is taken, even by this same process: flock locks belong to the
// open file, and the probe opens its own. Gives false when the lock file cannot be opened. A lock
// the probe gets itself must end with the probe, or the check would disturb what it measures.
bool lockHeldElsewhere(const QString &commonDir)
{
    auto probe = WriterLockFile::open(commonDir + u"/quorl-writer"_s);
    return probe && probe->tryLock() == WriterLockFile::Attempt::held;
}

}  // namespace

TEST(GitOrder, OneRepositoryAtATimeAlsoAfterFailuresOthersInParallel)
{
    // Commands get scripted answers here, so no real Git runs and plain temporary folders are
    // enough.
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a, b;
    const GitRepository ra = repositoryAt(a), rb = repositoryAt(b);
    // A linked worktree of repository a: same common folder, same chain.
    const GitRepository raLinked{u"/elsewhere"_s, a.path() + u"/worktrees/x"_s, a.path()};
    QStringList events;
    // Each one keeps an action suspended until the test completes it, which makes the order of
    // events fixed rather than a matter of timing.
    Completer<void> first, other;

    auto t1 = service.exclusive(ra, [&]() -> QCoro::Task<> {
        events << u"a1 start"_s;
        co_await first.future();
        events << u"a1 fails"_s;
        throw GitFailure(u"first failed"_s, 1);
    });
    // A read, as the last argument is false. It still has to wait its turn behind the write t1,
    // though it comes from another worktree.
    auto t2 = service.exclusive(
        raLinked,
        [&]() -> QCoro::Task<int> {
            events << u"a2 runs"_s;
            co_return 2;
        },
        false);
    auto t3 = service.exclusive(ra, [&]() -> QCoro::Task<QString> {
        events << u"a3 runs"_s;
        co_return u"three"_s;
    });
    auto tb = service.exclusive(rb, [&]() -> QCoro::Task<> {
        events << u"b start"_s;
        co_await other.future();
        events << u"b ends"_s;
    });
    // Both first actions start inside the call to exclusive(), before any event loop runs. a2 and
    // a3 wait behind a1, while b has its own chain.
    EXPECT_EQ(events, (QStringList{u"a1 start"_s, u"b start"_s}));
    other.complete();
    EXPECT_EQ(events, (QStringList{u"a1 start"_s, u"b start"_s, u"b ends"_s}));
    // Lets a1 throw. The two actions queued behind it must run all the same, in the order they
    // were queued.
    first.complete();
    try {
        runTask(std::move(t1));
        FAIL();
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"first failed"_s);
    }
    EXPECT_EQ(runTask(std::move(t2)), 2);
    EXPECT_EQ(runTask(std::move(t3)), u"three"_s);
    runTask(std::move(tb));
    EXPECT_EQ(events, (QStringList{u"a1 start"_s, u"b start"_s, u"b ends"_s, u"a1 fails"_s, u"a2 runs"_s, u"a3 runs"_s}));

    // The action's own error passes through as it is.
    struct Custom : std::exception {};
    // The unreachable co_return makes the lambda a coroutine, so the exception travels through its
    // task instead of leaving the plain call.
    EXPECT_THROW(runTask(service.exclusive(ra, []() -> QCoro::Task<> {
                     throw Custom();
                     co_return;
                 })),
                 Custom);
    // Plain runs take no part in the order.
    Completer<void> blocking;
    auto busy = service.exclusive(ra, [&]() -> QCoro::Task<> { co_await blocking.future(); });
    // The chain of ra is still blocked, so a run that queued in it would not finish within the
    // five seconds.
    runTask(service.run(ra.path, {u"log"_s}), 5s);
    blocking.complete();
    runTask(std::move(busy));
}

TEST(GitOrder, WaitingForALaterActionOfTheSameRepositoryIsRefused)
{
#ifdef NDEBUG
    // The refusal is expected in debug builds only. The skip also returns, because without the
    // refusal an action waiting for itself would never end.
    GTEST_SKIP() << "checked in debug builds";
#endif
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a, b;
    const GitRepository ra = repositoryAt(a), rb = repositoryAt(b);

    TempDir c;
    const GitRepository rc = repositoryAt(c);
    // Starts the nested waits with the first command held back, then lets that command finish with
    // exit code 0, and gives the refusal's message or "ran".
    auto check = [&](GitRepository outer, GitRepository inner, GitRepository last) {
        Completer<SpawnOutcome> gate = spawner.hold();
        QCoro::Task<QString> waiting = waitInside(&service, outer, inner, last);
        gate.complete(SpawnOutcome(exited(0)));
        return runTask(std::move(waiting));
    };
    const QString refused = u"An action of the repository "_s;
    // The action of a waits for another action of a, so the refusal comes at the first level and
    // rc is never reached.
    EXPECT_TRUE(check(ra, ra, rc).startsWith(refused + ra.commonDir));
    // a, then b inside it, then a again: a cycle through two repositories.
    EXPECT_TRUE(check(ra, rb, ra).startsWith(refused + ra.commonDir));
    // Here a is not repeated. The inner action of b waits for b, so the refusal names b.
    EXPECT_TRUE(check(ra, rb, rb).startsWith(refused + rb.commonDir));
    // Other repositories inside an action are fine.
    EXPECT_EQ(check(ra, rb, rc), u"ran"_s);

    // One action after another from the same caller, and work that a change listener starts,
    // are not waits of an action for itself.
    int listenerRuns = 0;
    // Each announced change starts a detached read of the same repository. It is queued while a
    // change is being handled, but no action waits for it, so it must not be refused.
    QObject::connect(&service, &GitService::changes, &service,
                     [&](const QString &) { detach(countedRead(&service, ra, &listenerRuns)); });
    runTask([&]() -> QCoro::Task<> {
        const QStringList commit{u"commit"_s};
        // The second command is queued only after the first has ended, so the two calls follow one
        // another and are not nested.
        co_await service.mutate(ra, commit);
        co_await service.mutate(ra, commit);
    }());
    // The reads are detached, so they may finish after the task above. Two commands give two
    // announcements and so two reads.
    EXPECT_TRUE(waitUntil([&] { return listenerRuns == 2; }));
}

TEST(GitOrder, WriterLockOfAnotherProcess)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a;
    const GitRepository ra = repositoryAt(a);
    OtherProcessLock other(ra.commonDir);

    // A read is not held back.
    bool read = false;
    // The other process holds the lock the whole time, so a read that asked for it would run into
    // the five-second limit.
    runTask(service.exclusive(ra, [&]() -> QCoro::Task<> {
        read = true;
        co_return;
    }, false), 5s);
    EXPECT_TRUE(read);

    // A write waits, then fails without running.
    service.setWriterLockWait(300ms);
    bool wrote = false;
    try {
        runTask(service.exclusive(ra, [&]() -> QCoro::Task<> {
            wrote = true;
            co_return;
        }));
        FAIL();
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, lockSentence);
        // Nothing was run that could have given an exit code.
        EXPECT_EQ(e.exitCode, std::nullopt);
    }
    EXPECT_FALSE(wrote);

    // A write that is waiting goes on once the other process lets go.
    service.setWriterLockWait(30s);
    // With 30 seconds allowed, the release below ends the wait and not the time limit.
    auto waiting = service.exclusive(ra, [&]() -> QCoro::Task<> {
        wrote = true;
        co_return;
    });
    // Gives a write that wrongly ignores the lock time to run and show itself.
    nothingMoreWithin(150ms);
    EXPECT_FALSE(wrote);
    other.release();
    runTask(std::move(waiting));
    EXPECT_TRUE(wrote);
}

TEST(GitOrder, WriterLockIsHeldOnlyDuringTheWrite)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a;
    const GitRepository ra = repositoryAt(a);
    bool heldInside = false;
    // The action looks at the lock from inside and then fails, so one call checks both that the
    // lock is held during a write and that an error releases it.
    EXPECT_THROW(runTask(service.exclusive(ra, [&]() -> QCoro::Task<> {
                     heldInside = lockHeldElsewhere(ra.commonDir);
                     throw GitFailure(u"failed"_s);
                     co_return;
                 })),
                 GitFailure);
    EXPECT_TRUE(heldInside);
    EXPECT_FALSE(lockHeldElsewhere(ra.commonDir));
    // The lock is on the open file, not in its existence: the file stays behind, empty, and does
    // not block later writes.
    EXPECT_TRUE(QFileInfo::exists(ra.commonDir + u"/quorl-writer"_s));
    EXPECT_EQ(QFileInfo(ra.commonDir + u"/quorl-writer"_s).size(), 0);

    // Reads take no lock.
    bool heldByRead = true;
    runTask(service.exclusive(ra, [&]() -> QCoro::Task<> {
        heldByRead = lockHeldElsewhere(ra.commonDir);
        co_return;
    }, false));
    EXPECT_FALSE(heldByRead);

    // A common folder that refuses the lock file still runs writes, without the lock.
    const GitRepository unwritable{a.path(), a.path(), a.file(u"missing/folder"_s)};
    bool ran = false;
    runTask(service.exclusive(unwritable, [&]() -> QCoro::Task<> {
        ran = true;
        co_return;
    }));
    EXPECT_TRUE(ran);
}

// A file system whose locks fail: flock reports the given error.
template<int code>
int failingLock(int, int)
{
    // Follows flock's convention of -1 with the reason in errno. The code is a template argument
    // so that each version is a plain function that fits lockCall.
    errno = code;
    return -1;
}

TEST(GitOrder, AFileSystemThatCannotLockIsSaidOnceAndWritesGoOn)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a, b, settings;
    // Made before the first write, since it has to be there to receive the service's message and
    // turn it into a notice.
    GitWorkspace workspace(&service, nullptr, settings.file(u"settings.secure"_s));
    QSignalSpy announced(&workspace, &GitWorkspace::changed);
    const GitRepository ra = repositoryAt(a), rb = repositoryAt(b);
    // Gives whether the action really ran, which shows that a failing lock did not stop the write.
    const auto write = [&](const GitRepository &repository) {
        bool ran = false;
        runTask(service.exclusive(repository, [&]() -> QCoro::Task<> {
            ran = true;
            co_return;
        }));
        return ran;
    };
    WriterLockFile::lockCall = failingLock<ENOLCK>;
    // Two writes to the same repository: the second must run too, but add nothing to the notice.
    const bool first = write(ra), second = write(ra);
    WriterLockFile::lockCall = failingLock<EOPNOTSUPP>;
    const bool other = write(rb);
    // lockCall is shared by all lock files in the process, so the real function is put back before
    // anything else is checked.
    WriterLockFile::lockCall = ::flock;
    EXPECT_TRUE(first && second && other);
    const QString sentence = u" cannot lock files, so changes there cannot be guarded against another quorl process."_s;
    // One sentence for each repository, joined by a newline, in the order the failures came.
    EXPECT_EQ(workspace.notice(), u"The file system of "_s + ra.commonDir + sentence + u"\nThe file system of "_s
                                      + rb.commonDir + sentence);
    // Three writes but two changes, as the second write to ra said nothing new.
    EXPECT_EQ(announced.count(), 2);
    // Where locks work, nothing is said.
    workspace.setNotice(std::nullopt);
    EXPECT_TRUE(write(ra));
    EXPECT_EQ(workspace.notice(), std::nullopt);
}

TEST(GitMutate, BackupForRiskySubcommandsOnly)
{
    struct Case {
        QStringList arguments;
        std::optional<QString> reason;
    };
    // Options before the subcommand must be skipped with their values: in "-c a=b -c c=d rebase
    // main" the subcommand is rebase. In "-c reset" the word reset is the value of -c, so there is
    // no subcommand and no backup.
    const std::vector<Case> cases = {
        {{u"reset"_s, u"--hard"_s}, u"Before reset"_s},
        {{u"restore"_s, u"a"_s}, u"Before restore"_s},
        {{u"rm"_s, u"a"_s}, u"Before rm"_s},
        {{u"-c"_s, u"merge.conflictStyle=diff3"_s, u"merge"_s, u"topic"_s}, u"Before merge"_s},
        {{u"-c"_s, u"a=b"_s, u"-c"_s, u"c=d"_s, u"rebase"_s, u"main"_s}, u"Before rebase"_s},
        {{u"cherry-pick"_s, u"abc"_s}, u"Before cherry-pick"_s},
        {{u"stash"_s, u"push"_s}, u"Before stash"_s},
        {{u"commit"_s, u"--file=-"_s}, std::nullopt},
        {{u"switch"_s, u"main"_s}, std::nullopt},
        {{u"-c"_s, u"a=b"_s}, std::nullopt},
        {{u"-c"_s}, std::nullopt},
        {{u"-c"_s, u"reset"_s}, std::nullopt},
        {{}, std::nullopt},
    };
    TempDir a;
    const GitRepository ra = repositoryAt(a);
    // A fresh spawner and service for each case keep the recorded calls and reasons apart.
    for (const Case &c : cases) {
        ScriptedSpawner spawner;
        GitService service(&spawner);
        std::vector<QString> reasons;
        service.setBackupHook([&](GitRepository repository, QString reason) -> QCoro::Task<> {
            EXPECT_EQ(repository, ra);
            reasons.push_back(reason);
            co_return;
        });
        runTask(service.mutate(ra, c.arguments));
        const std::string name = c.arguments.join(u' ').toStdString();
        if (c.reason)
            EXPECT_EQ(reasons, std::vector<QString>{*c.reason}) << name;
        else
            EXPECT_TRUE(reasons.empty()) << name;
        // The command runs once with or without a backup, even for an empty argument list.
        // Stopping here also protects the access to calls[0] below.
        ASSERT_EQ(spawner.calls.size(), 1u) << name;
        EXPECT_EQ(spawner.calls[0].options.workingDirectory, ra.path);
    }
}

TEST(GitMutate, AwaitsTheBackupRunsTheCommandAndAnnounces)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a;
    const GitRepository ra = repositoryAt(a);
    QSignalSpy announced(&service, &GitService::changes);
    Completer<void> backup;
    bool lockedDuringBackup = false;
    service.setBackupHook([&](GitRepository, QString) -> QCoro::Task<> {
        // Read inside the hook, because the backup has to happen under the same writer lock as the
        // command it protects.
        lockedDuringBackup = lockHeldElsewhere(ra.commonDir);
        co_await backup.future();
    });

    // Runs up to the hook within this call and stops there, so the next two checks see the state
    // during the backup.
    auto reset = service.mutate(ra, {u"reset"_s, u"--hard"_s}, {{u"EXTRA"_s, u"x"_s}}, QByteArray("in"));
    EXPECT_TRUE(lockedDuringBackup);
    EXPECT_TRUE(spawner.calls.empty());  // the command waits for the backup
    backup.complete();
    runTask(std::move(reset));
    ASSERT_EQ(spawner.calls.size(), 1u);
    const SpawnCall &call = spawner.calls[0];
    // The order matters to Git: its global options have to stand before the subcommand.
    EXPECT_EQ(call.arguments, (QStringList{u"--no-pager"_s} + GitService::pinnedSettings()
                               + QStringList{u"--literal-pathspecs"_s, u"reset"_s, u"--hard"_s}));
    // A changing command allows lazy fetching unless the caller says otherwise; the caller's own
    // variables are added beside it.
    EXPECT_EQ(call.options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);
    EXPECT_EQ(call.options.environment.value(u"EXTRA"_s), u"x"_s);
    EXPECT_EQ(call.options.input, QByteArray("in"));
    ASSERT_EQ(announced.size(), 1);
    // The signal carries the common folder, which linked worktrees share, not the path of one
    // worktree.
    EXPECT_EQ(announced[0][0].toString(), ra.commonDir);

    // The caller may keep lazy fetching off.
    runTask(service.mutate(ra, {u"commit"_s}, {{u"GIT_NO_LAZY_FETCH"_s, u"1"_s}}));
    // The caller's value wins over the default "0" seen above. A commit needs no backup, so the
    // hook plays no part here.
    EXPECT_EQ(spawner.calls[1].options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"1"_s);
    EXPECT_EQ(announced.size(), 2);
}

TEST(GitMutate, AnnouncesAfterFailuresToo)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a;
    const GitRepository ra = repositoryAt(a);
    QSignalSpy announced(&service, &GitService::changes);

    // Sets the answer for the next command: exit code 1 with this text as its error output, which
    // becomes the failure's message.
    spawner.answer(exited(1, {}, "error: merge failed"));
    try {
        runTask(service.mutate(ra, {u"commit"_s}));
        FAIL();
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"error: merge failed"_s);
        EXPECT_EQ(e.exitCode, 1);
    }
    EXPECT_EQ(announced.size(), 1);

    // A failed backup stops the command.
    service.setBackupHook([](GitRepository, QString) -> QCoro::Task<> {
        throw GitFailure(u"Backup failed; the operation was stopped. Disk full."_s);
        co_return;
    });
    try {
        runTask(service.mutate(ra, {u"stash"_s, u"push"_s}));
        FAIL();
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"Backup failed; the operation was stopped. Disk full."_s);
    }
    // Still only the commit from before: the stash never reached the spawner.
    EXPECT_EQ(spawner.calls.size(), 1u);
    // The change is announced even though the command did not run, so listeners hear of every
    // attempt that got as far as the backup.
    EXPECT_EQ(announced.size(), 2);
    EXPECT_EQ(announced[1][0].toString(), ra.commonDir);
    // The lock was taken before the backup, so a failing hook must release it as well.
    EXPECT_FALSE(lockHeldElsewhere(ra.commonDir));
}

TEST(GitMutate, DisposeWaitsThenClosesTheChanges)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    TempDir a;
    const GitRepository ra = repositoryAt(a);
    QSignalSpy announced(&service, &GitService::changes);
    // Keeps the command unfinished, so that dispose() has something to wait for.
    Completer<SpawnOutcome> gate = spawner.hold();
    auto pending = service.mutate(ra, {u"commit"_s});
    auto disposing = service.dispose();
    nothingMoreWithin(20ms);
    EXPECT_FALSE(disposing.isReady());
    gate.complete(SpawnOutcome(exited(0)));
    runTask(std::move(pending));
    runTask(std::move(disposing));
    // The announcement of the pending command still went out before the signal was closed.
    EXPECT_EQ(announced.size(), 1);
    EXPECT_TRUE(service.isClosed());

    // A closed service runs nothing more: its runner may already be gone.
    const std::size_t calls = spawner.calls.size();
    EXPECT_THROW(runTask(service.mutate(ra, {u"commit"_s})), GitFailure);
    // The refusal comes before anything is spawned, and it is not announced either.
    EXPECT_EQ(spawner.calls.size(), calls);
    EXPECT_EQ(announced.size(), 1);
}

TEST(GitMutate, RealCommit)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "one\n", u"first"_s);
    const QString before = repo.head();
    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    QSignalSpy announced(&service, &GitService::changes);
    repo.write(u"a.txt"_s, "two\n");
    runTask(service.mutate(repository, {u"add"_s, u"a.txt"_s}));
    // The name and address are given with -c so that the commit does not depend on the machine's
    // configuration. "--file=-" reads the message from the input, passed as the last argument.
    runTask(service.mutate(repository,
                           {u"-c"_s, u"user.name=Q"_s, u"-c"_s, u"user.email=q@example.com"_s, u"commit"_s, u"-q"_s,
                            u"--file=-"_s},
                           {}, QByteArray("second\n")));
    EXPECT_NE(repo.head(), before);
    EXPECT_EQ(repo.gitText({u"log"_s, u"-1"_s, u"--format=%s"_s}), u"second"_s);
    // One announcement for the add and one for the commit; the open came before the spy.
    EXPECT_EQ(announced.size(), 2);
    EXPECT_THROW(runTask(service.mutate(repository, {u"checkout"_s, u"no-such-branch"_s})), GitFailure);
    // A command that Git itself rejects is announced too, as it may have changed something before
    // failing.
    EXPECT_EQ(announced.size(), 3);
}
