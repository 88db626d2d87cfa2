/*
 * Holds two ProcessSpawner implementations to one set of expectations, then tests the
 * worker-backed one and the child collection separately. The parameterized fixture makes a new
 * spawner for each test and closes it afterwards, while runShell takes one /bin/sh script through
 * to its SpawnResult. Limits, signals and pipes are observed from outside, through what the
 * scripts print and how they end. The worker tests hold children in a loop on flag files in a
 * temporary folder, so a worker is ended or closed while its runs are known to be in progress.
 */
#include "core/platform/child_collector.h"
#include "core/platform/direct_process_spawner.h"
#include "core/platform/isolate_process_spawner.h"

#include "support/fake_executable.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include "core/platform/path_codec.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The deterministic bytes `yes abcdefghi | head -c N` writes.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes;
    // Ten-byte lines are added until the size is reached or passed, and the surplus is cut off:
    // 100,001 builds 100,010 bytes and drops nine. Size 0 skips the loop and gives an empty array.
    while (bytes.size() < size)
        bytes += "abcdefghi\n";
    bytes.truncate(size);
    return bytes;
}

SpawnResult runShell(ProcessSpawner &spawner, const QString &script, SpawnOptions options = {},
                     std::chrono::milliseconds bound = 30s)
{
    // The bound is how long the test waits for the task. It is separate from options.timeout, the
    // spawner's own limit on the child, so a test of timeouts needs a bound well above the
    // timeout.
    return runTask(spawner.run(u"/bin/sh"_s, {u"-c"_s, script}, std::move(options)), bound);
}

struct SpawnerKind {
    const char *name;
    // A factory and not a spawner, because the fixture closes and destroys its instance after each
    // test.
    std::function<std::unique_ptr<ProcessSpawner>()> make;
};

// GoogleTest finds this through argument-dependent lookup and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const SpawnerKind &kind, std::ostream *out) { *out << kind.name; }

class ProcessSpawnerTest : public ::testing::TestWithParam<SpawnerKind> {
protected:
    void SetUp() override { spawner = GetParam().make(); }
    void TearDown() override
    {
        // The close has to run to its end before reset destroys the spawner it was called on.
        runTask(spawner->close(), 30s);
        spawner.reset();
    }

    std::unique_ptr<ProcessSpawner> spawner;
    TempDir dir;
};

struct OutputCase {
    const char *name;
    QString script;
    qint64 limit;
    qsizetype written;   // bytes the child writes to the stream under test
    // Chooses the stream that is compared with the pattern. The limit applies to standard output
    // alone, so a case on standard error can write 100,000 bytes against a limit of 10 and still
    // not be too large.
    bool toStderr;
    bool tooLarge;
};

TEST_P(ProcessSpawnerTest, KeepsOutputWithinItsLimits)
{
    const std::vector<OutputCase> cases = {
        {"exactly the limit", u"yes abcdefghi | head -c 100000"_s, 100'000, 100'000, false, false},
        {"one byte over the limit", u"yes abcdefghi | head -c 100001"_s, 100'000, 100'001, false, true},
        {"nothing with a zero limit", u"true"_s, 0, 0, false, false},
        {"one byte with a zero limit", u"printf a"_s, 0, 1, false, true},
        {"far over the limit", u"yes abcdefghi | head -c 5000000"_s, 1000, 5'000'000, false, true},
        {"large output within the default limit", u"yes abcdefghi | head -c 3000000"_s, 67'108'864, 3'000'000,
         false, false},
        {"standard error keeps its head", u"yes abcdefghi | head -c 100000 >&2"_s, 10, 100'000, true, false},
        {"standard error below its cap", u"printf 'abcdefghi\\n' >&2"_s, 10, 10, true, false},
    };
    // Standard output kept whole, or handed on piece by piece: the same bytes under the same limit.
    for (const OutputCase &c : cases)
        for (const bool handedOn : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (handedOn ? ", handed on" : ", kept"));
            SpawnOptions options;
            options.limit = c.limit;
            // The options are copied on their way to the spawner, and the reader with them.
            // Through the shared pointer every copy of the reader appends to the one array the
            // test looks at.
            auto pieces = std::make_shared<QByteArray>();
            if (handedOn)
                options.outputReader = [pieces](QByteArrayView piece) { pieces->append(piece); };
            SpawnResult result = runShell(*spawner, c.script, options);
            if (handedOn) {
                // With a reader set, the result itself must carry no output. The collected pieces
                // then take its place, so both modes go through the same checks below.
                EXPECT_TRUE(result.stdout.isEmpty());
                result.stdout = *pieces;
            }
            EXPECT_EQ(result.tooLarge, c.tooLarge);
            EXPECT_FALSE(result.timedOut);
            const QByteArray expected = pattern(c.written);
            if (c.toStderr) {
                // Standard error is cut at 65,536 bytes and keeps its beginning: 100,000 written
                // bytes leave the first 65,536, while ten bytes come back whole.
                EXPECT_EQ(result.stderr, expected.left(65'536));
                EXPECT_TRUE(result.stdout.isEmpty());
                EXPECT_EQ(result.exitCode, 0);
            } else if (c.tooLarge) {
                // Only whole chunks accepted before the one that crossed the limit.
                EXPECT_LE(result.stdout.size(), c.limit);
                EXPECT_TRUE(expected.startsWith(result.stdout));
            } else {
                EXPECT_EQ(result.stdout, expected);
                EXPECT_EQ(result.exitCode, 0);
            }
        }
}

TEST_P(ProcessSpawnerTest, FeedsStandardInput)
{
    {
        SCOPED_TRACE("no input: end of file at once");
        // cat would block for as long as its input stayed open, so reaching "done" shows that the
        // child saw the end of file.
        const SpawnResult result = runShell(*spawner, u"cat; echo done"_s);
        EXPECT_EQ(result.stdout, "done\n");
    }
    {
        SCOPED_TRACE("input is passed through");
        SpawnOptions options;
        options.input = "line one\nline two\n";
        EXPECT_EQ(runShell(*spawner, u"cat"_s, options).stdout, "line one\nline two\n");
    }
    {
        SCOPED_TRACE("large input larger than a pipe");
        SpawnOptions options;
        // Three million bytes are more than a pipe holds, and cat stops reading once its own
        // output pipe is full. Input must therefore be written while output is being read; writing
        // all of it first would leave both sides waiting for each other.
        options.input = pattern(3'000'000);
        EXPECT_EQ(runShell(*spawner, u"cat"_s, options).stdout, pattern(3'000'000));
    }
    {
        SCOPED_TRACE("a child that exits without reading its input");
        SpawnOptions options;
        // The child is gone long before ten million bytes fit through the pipe, so writing fails
        // partway. That failure must not hide the child's own exit code.
        options.input = pattern(10'000'000);
        const SpawnResult result = runShell(*spawner, u"exit 3"_s, options);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_FALSE(result.tooLarge);
    }
}

TEST_P(ProcessSpawnerTest, PassesArgumentsEnvironmentAndFolder)
{
    qputenv("QUORL_TEST_INHERITED", "inherited");
    qputenv("QUORL_TEST_REPLACED", "old");
    SpawnOptions options;
    // These entries are laid over the inherited environment: one replaces an existing value, one
    // is new, and QUORL_TEST_INHERITED has to come through although it is not listed.
    options.environment = {{u"QUORL_TEST_REPLACED"_s, u"new"_s}, {u"QUORL_TEST_ADDED"_s, u"added"_s}};
    options.workingDirectory = dir.path();
    const SpawnResult result = runShell(
        *spawner, u"printf '%s|%s|%s|%s' \"$QUORL_TEST_INHERITED\" \"$QUORL_TEST_REPLACED\" \"$QUORL_TEST_ADDED\" \"$(pwd -P)\""_s,
        options);
    // pwd -P prints the folder with symbolic links resolved, so the expected path is made
    // canonical too; the temporary folder may lie behind a link.
    EXPECT_EQ(result.stdout, "inherited|new|added|" + QDir(dir.path()).canonicalPath().toUtf8());

    // The key label of the encrypted files never reaches a child; a longer name that starts the
    // same does.
    qputenv("QUORL_KEY_LABEL", "a label that no child may read");
    qputenv("QUORL_KEY_LABEL_OTHER", "kept");
    // The form with "-unset" prints its fallback only when the variable is absent, so a label that
    // was merely blanked would show up as an empty field. The env listing after it lets the test
    // look for the value under any name.
    const SpawnResult withheld = runShell(*spawner, u"printf '%s|%s|' \"${QUORL_KEY_LABEL-unset}\" \"$QUORL_KEY_LABEL_OTHER\"; env"_s);
    qunsetenv("QUORL_KEY_LABEL");
    qunsetenv("QUORL_KEY_LABEL_OTHER");
    EXPECT_TRUE(withheld.stdout.startsWith("unset|kept|")) << withheld.stdout.left(40).toStdString();
    EXPECT_FALSE(withheld.stdout.contains("no child may read"));

    // No shell between the runner and the program; arguments are passed as they are, in bytes.
    const QString strange = u"a b;$(echo no) "_s + decodePath("\xff\xfe");
    // The program is given by bare name and found on the PATH. The command substitution, the blank
    // and the star must arrive literally, and the two bytes that are not valid UTF-8 must survive
    // the way through QString.
    const SpawnResult echoed = runTask(spawner->run(u"printf"_s, {u"%s|%s"_s, strange, u"*"_s}), 30s);
    EXPECT_EQ(echoed.stdout, "a b;$(echo no) \xff\xfe|*");

    EXPECT_EQ(runShell(*spawner, u"echo oops >&2; exit 7"_s).exitCode, 7);
    // The shell signals itself. A death by signal is reported as the negative signal number, which
    // keeps it apart from ordinary exit codes.
    const SpawnResult ended = runShell(*spawner, u"kill -USR1 $$"_s);
    EXPECT_EQ(ended.exitCode, -SIGUSR1);
}

TEST_P(ProcessSpawnerTest, ReportsChildrenThatCannotStart)
{
    // This script does run, as the last check of the test shows, so the case that uses it can fail
    // only because of its working folder.
    const QString script = makeFakeExecutable(dir.path(), u"tool"_s, u"echo ran"_s);
    struct StartCase {
        const char *name;
        QString executable;
        std::optional<QString> folder;
    };
    const std::vector<StartCase> cases = {
        {"missing absolute program", dir.file(u"missing-tool"_s), std::nullopt},
        {"missing program on the PATH", u"quorl-no-such-program"_s, std::nullopt},
        {"missing working folder", script, dir.file(u"gone"_s)},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions options;
        options.workingDirectory = c.folder;
        try {
            runTask(spawner->run(c.executable, {u"--flag"_s}, options), 30s);
            ADD_FAILURE() << "the run succeeded";
        } catch (const ProcessStartError &error) {
            // The error carries the program and arguments as the caller gave them. All three
            // causes end in the same message, a missing working folder included.
            EXPECT_EQ(error.executable, c.executable);
            EXPECT_EQ(error.arguments, QStringList{u"--flag"_s});
            EXPECT_EQ(error.message, u"No such file or directory"_s);
        }
    }
    EXPECT_EQ(runTask(spawner->run(script, {}), 30s).stdout, "ran\n");
}

// Each script prints "armed" once it has set itself up (its trap, its grandchild). The time limit
// starts short and grows only when the signal came before that, on a machine slow to start the shell;
// SIGKILL follows SIGTERM after a short grace.
SpawnResult runUntilEnded(ProcessSpawner &spawner, const QString &script, SpawnOptions options)
{
    options.killGrace = 200ms;
    SpawnResult result;
    // The limits tried are 100, 400, 1600 and 6400 ms, so there are at most four runs. If none of
    // them gets as far as "armed", the last result goes back and fails the caller's check on the
    // output. Even the longest limit with its grace stays below the 15 s bound.
    for (std::chrono::milliseconds limit = 100ms; limit <= 6400ms; limit *= 4) {
        options.timeout = limit;
        result = runShell(spawner, script, options, 15s);
        if (result.stdout == "armed\n")
            break;
    }
    return result;
}

TEST_P(ProcessSpawnerTest, EndsChildrenThatRunTooLong)
{
    struct EndCase {
        const char *name;
        QString script;
        int exitCode;
    };
    // In the last case the background sleep inherits the ignored SIGTERM before the shell restores
    // the default for itself. The shell then ends on SIGTERM while the sleep survives it and keeps
    // the pipes open. The expected code is still that of the direct child, -SIGTERM, however the
    // grandchild ends.
    const std::vector<EndCase> cases = {
        {"a child that stops on SIGTERM", u"echo armed; sleep 30"_s, -SIGTERM},
        {"a child that ignores SIGTERM gets SIGKILL", u"trap '' TERM; echo armed; while :; do sleep 1; done"_s, -SIGKILL},
        {"a grandchild that holds the pipes is ended with it", u"sleep 30 & echo armed; sleep 30"_s, -SIGTERM},
        {"a grandchild that ignores SIGTERM and holds the pipes",
         u"trap '' TERM; sleep 30 & trap - TERM; echo armed; sleep 30"_s, -SIGTERM},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SpawnResult result = runUntilEnded(*spawner, c.script, {});
        EXPECT_EQ(result.stdout, "armed\n");
        EXPECT_TRUE(result.timedOut);
        EXPECT_FALSE(result.tooLarge);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
    {
        SCOPED_TRACE("too much output from a child that ignores SIGTERM");
        SpawnOptions options;
        options.limit = 10;
        options.killGrace = 200ms;
        // Passing the output limit also begins with SIGTERM and goes on to SIGKILL after the grace
        // of 200 ms, but it sets tooLarge and not timedOut.
        const SpawnResult result = runShell(*spawner, u"trap '' TERM; yes"_s, options, 15s);
        EXPECT_TRUE(result.tooLarge);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, -SIGKILL);
    }
    {
        SCOPED_TRACE("no time limit: the runner waits");
        EXPECT_FALSE(runShell(*spawner, u"sleep 0.3; echo late"_s).timedOut);
    }
}

TEST_P(ProcessSpawnerTest, AChildThatReportsProgressIsEndedOnlyWhenItFallsSilent)
{
    struct ProgressCase {
        const char *name;
        QString script;
        bool reportsProgress;
        bool timedOut;
    };
    // 1.5 s of work with output every 0.1 s, against a limit of 0.5 s.
    const QString steady = u"for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do echo $i >&2; sleep 0.1; done; echo done"_s;
    // With reportsProgress the 500 ms measure silence and not the whole run: 15 steps of 0.1 s
    // take 1.5 s, yet no gap comes near the limit. Removing the redirection moves the numbers to
    // standard output, which shows that either stream counts as progress. The last case shows that
    // one early line does not lift the limit for good.
    const std::vector<ProgressCase> cases = {
        {"steady progress on standard error", steady, true, false},
        {"steady progress on standard output", QString(steady).replace(u" >&2"_s, QString()), true, false},
        {"the same run under a fixed limit", steady, false, true},
        {"progress, then silence", u"echo 1 >&2; sleep 30"_s, true, true},
    };
    for (const ProgressCase &c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions options;
        options.timeout = 500ms;
        options.reportsProgress = c.reportsProgress;
        const SpawnResult result = runShell(*spawner, c.script, options, 15s);
        EXPECT_EQ(result.timedOut, c.timedOut);
        if (!c.timedOut) {
            EXPECT_EQ(result.exitCode, 0);
        }
    }
    {
        SCOPED_TRACE("the end of a long progress report is kept");
        SpawnOptions options;
        options.reportsProgress = true;
        // With progress reporting, standard error keeps its end where an ordinary run keeps its
        // beginning, because the closing error message matters most. The script writes 200,017
        // bytes, of which the last 65,536 must remain, the final line among them.
        const SpawnResult result =
            runShell(*spawner, u"yes 'Receiving objects' | head -c 200000 >&2; echo 'fatal: early EOF' >&2; exit 128"_s, options);
        EXPECT_EQ(result.exitCode, 128);
        EXPECT_EQ(result.stderr.size(), 65'536);
        EXPECT_TRUE(result.stderr.endsWith("fatal: early EOF\n"));
    }
}

TEST_P(ProcessSpawnerTest, StopsWaitingForPipesHeldByAGrandchild)
{
    // The child exits at once; its background grandchild keeps both pipes open.
    const SpawnResult result = runShell(*spawner, u"sleep 60 & echo $!; echo err >&2"_s, {}, 15s);
    // The sleep lasts 60 s and the bound is 15 s, so a runner that waited for both pipes to close
    // would fail here. Output written before the child ended must still be there.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stderr, "err\n");
    const int grandchild = result.stdout.trimmed().toInt();
    // toInt gives 0 for text that is not a number, and kill with process id 0 would signal the
    // test's own process group. The assertion has to come before both calls to kill.
    ASSERT_GT(grandchild, 0);
    // Signal 0 delivers nothing and only reports whether the process exists. The SIGKILL after it
    // keeps the sleep from outliving the test by a minute.
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the runner left an ordinary run's grandchild alone";
    ::kill(grandchild, SIGKILL);
}

TEST_P(ProcessSpawnerTest, RunsChildrenAtTheSameTime)
{
    // The first child only ends once the second has run: a runner that ran them one after the
    // other, or blocked its thread, would never finish.
    const QString flag = dir.file(u"flag"_s);
    auto waiting = spawner->run(u"/bin/sh"_s, {u"-c"_s, u"while [ ! -e \"$1\" ] && [ -d \"${1%/*}\" ]; do sleep 0.01; done; echo first"_s,
                                              u"sh"_s, flag});
    auto second = spawner->run(u"/bin/sh"_s, {u"-c"_s, u"touch \"$1\"; echo second"_s, u"sh"_s, flag});
    EXPECT_EQ(runTask(std::move(second), 15s).stdout, "second\n");
    EXPECT_EQ(runTask(std::move(waiting), 15s).stdout, "first\n");
}

// The name is used both in failure messages and as the suffix of the test name, where GoogleTest
// accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runners, ProcessSpawnerTest,
                         ::testing::Values(SpawnerKind{"Direct", [] { return std::make_unique<DirectProcessSpawner>(); }},
                                           SpawnerKind{"Isolate", [] { return std::make_unique<IsolateProcessSpawner>(); }}),
                         [](const auto &info) { return std::string(info.param.name); });

// A child that marks that it started, then waits for a flag file (or for its folder to go); it prints
// its name when released.
QCoro::Task<SpawnResult> waitingRun(ProcessSpawner &spawner, const TempDir &dir, const QString &name)
{
    return spawner.run(u"/bin/sh"_s, {u"-c"_s, u"touch \"$1.started\"; while [ ! -e \"$1.go\" ] && [ -e \"$1.started\" ]; do sleep 0.01; done; echo \"$2\""_s,
                                      u"sh"_s, dir.file(name), name});
}

void release(const TempDir &dir, const QString &name)
{
    dir.write(name + u".go"_s, {});
}

bool started(const TempDir &dir, const QString &name)
{
    // The child's own shell creates this file, so its presence shows that the child is running and
    // not merely that a run was requested.
    return QFileInfo::exists(dir.file(name + u".started"_s));
}

// Turns the outcome of a task into a value: the exception it ended with, or null if it succeeded.
// expectLost treats null as a failure.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task), 30s);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void expectLost(std::exception_ptr error, const QString &message)
{
    // Rethrowing a null pointer is undefined, so this check must come first. ASSERT_TRUE returns
    // from this helper alone; the calling test carries on.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const ProcessSpawnerLost &lost) {
        EXPECT_EQ(lost.message, message);
        EXPECT_EQ(lost.toString(), u"ProcessSpawnerLost: "_s + message);
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
}

TEST(IsolateProcessSpawner, FailsPendingRunsWhenTheWorkerIsLostAndStartsANewOne)
{
    TempDir dir;
    IsolateProcessSpawner spawner;
    // Constructing the spawner starts no worker; the first run does.
    EXPECT_FALSE(spawner.hasWorker());
    auto first = waitingRun(spawner, dir, u"first"_s);
    auto second = waitingRun(spawner, dir, u"second"_s);
    // Both children must be running before the worker is ended, so that the loss meets two runs in
    // progress.
    ASSERT_TRUE(waitUntil([&] { return started(dir, u"first"_s) && started(dir, u"second"_s); }));
    EXPECT_TRUE(spawner.hasWorker());

    spawner.endWorkerForTesting();
    expectLost(failureOf(std::move(first)), ProcessSpawnerLost::stoppedMessage());
    expectLost(failureOf(std::move(second)), ProcessSpawnerLost::stoppedMessage());
    EXPECT_FALSE(spawner.hasWorker());
    // The flag files let any shell that is still in its loop finish.
    release(dir, u"first"_s);
    release(dir, u"second"_s);

    // The next run starts a fresh worker; ids go on counting.
    EXPECT_EQ(spawner.nextRunId(), 2);
    EXPECT_EQ(runTask(spawner.run(u"echo"_s, {u"again"_s}), 30s).stdout, "again\n");
    EXPECT_TRUE(spawner.hasWorker());
    EXPECT_EQ(spawner.nextRunId(), 3);

    // A worker lost while idle is replaced just the same.
    spawner.endWorkerForTesting();
    // With no pending run to fail, nothing can be awaited that would announce the loss, so the
    // test polls until the spawner has noticed it.
    ASSERT_TRUE(waitUntil([&] { return !spawner.hasWorker(); }));
    EXPECT_EQ(runTask(spawner.run(u"echo"_s, {u"once more"_s}), 30s).stdout, "once more\n");
    EXPECT_EQ(spawner.nextRunId(), 4);
    runTask(spawner.close(), 30s);
}

TEST(IsolateProcessSpawner, CloseWaitsForPendingRunsThenFailsTheRest)
{
    TempDir dir;
    IsolateProcessSpawner spawner;
    // The wait must leave time to release "quick", yet run out soon enough for "stuck" to fail
    // within the test's own bounds.
    spawner.setCloseWaitForTesting(3s);
    auto quick = waitingRun(spawner, dir, u"quick"_s);
    auto stuck = waitingRun(spawner, dir, u"stuck"_s);
    ASSERT_TRUE(waitUntil([&] { return started(dir, u"quick"_s) && started(dir, u"stuck"_s); }));

    // Calling close shuts the spawner to new runs at once, before the task is awaited, while the
    // two pending runs carry on. A second close during the wait must finish as well.
    auto closing = spawner.close();
    auto closingAgain = spawner.close();
    try {
        runTask(spawner.run(u"echo"_s, {}), 30s);
        ADD_FAILURE() << "a closed runner ran a command";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message, u"The process spawner is closed."_s);
    }
    release(dir, u"quick"_s);
    EXPECT_EQ(runTask(std::move(quick), 30s).stdout, "quick\n");
    // "stuck" is not released until the end of the test, so it fails when the close wait runs out,
    // with the closed message and not the one for a lost worker.
    expectLost(failureOf(std::move(stuck)), ProcessSpawnerLost::closedMessage());
    runTask(std::move(closing), 30s);
    runTask(std::move(closingAgain), 30s);
    EXPECT_FALSE(spawner.hasWorker());
    // Only the two accepted runs took an id; the refused one left the counter alone.
    EXPECT_EQ(spawner.nextRunId(), 2);
    release(dir, u"stuck"_s);
}

TEST(IsolateProcessSpawner, ClosesAtOnceWhenIdle)
{
    IsolateProcessSpawner spawner;
    runTask(spawner.close(), 5s);
    EXPECT_FALSE(spawner.hasWorker());
    EXPECT_THROW(runTask(spawner.run(u"echo"_s, {}), 5s), StateError);
    EXPECT_EQ(spawner.nextRunId(), 0);
}

TEST(ChildCollection, DiscardedOutputHasNoLimitAndTheIdNamesTheChildUntilItEnds)
{
    SpawnRequest request;
    request.executable = u"/bin/sh"_s;
    // head reads /dev/zero and leaves standard input to read, which succeeds only on a complete
    // line. Exit code 0 therefore shows that "go" arrived, and that 3,000,000 discarded bytes did
    // not trip the limit of 1024.
    request.arguments = {u"-c"_s, u"head -c 3000000 /dev/zero; read line"_s};
    request.input = QByteArray("go\n");
    request.limit = 1024;
    request.discardOutput = true;
    std::optional<SpawnResult> result;
    QObject *collection = startChildCollection(request, [&](ChildOutcome outcome) {
        result = std::get<SpawnResult>(std::move(outcome));
    });
    // Taken before the test waits for the outcome, while the collection still has a child to name.
    const qint64 id = runningChildId(collection);
    EXPECT_GT(id, 1);
    EXPECT_EQ(runningChildId(nullptr), -1);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_FALSE(result->tooLarge);
    EXPECT_TRUE(result->stdout.isEmpty());
}

}  // namespace
