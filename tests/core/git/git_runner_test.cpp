// Running one Git command: the command line, the environment, the limits, and the sentence for
// every way a command can go wrong, in their order.

#include "core/git/git_service.h"
#include "core/state/describe_error.h"

#include "scripted_spawner.h"
#include "support/fake_executable.h"
#include "support/git_repo.h"
#include "support/run_task.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Flattens what a run gives, a result or an exception, into one value, so that a single table can
// describe both. The exit code stays empty for success and for failures that are not judged by an
// exit status, such as a time-out; the output is filled for success alone.
struct Outcome {
    QString kind;  // the caught type
    QString message;
    std::optional<int> exitCode;
    QByteArray output;
};

// Runs one command to its end and turns the exception into an Outcome. The first handler that
// matches decides the kind, so the order of the handlers matters. An exception of any other type
// passes through and fails the test.
Outcome outcomeOf(GitService &service, const QStringList &arguments, GitRunOptions options = {},
                  GitOutputMode mode = {})
{
    try {
        return Outcome{u"ok"_s, {}, std::nullopt, runTask(GitOutputReader(service).run(u"/repo"_s, arguments, options, mode))};
    } catch (const GitContentMissing &e) {
        return Outcome{u"GitContentMissing"_s, e.message, e.exitCode, {}};
    } catch (const GitFailure &e) {
        return Outcome{u"GitFailure"_s, e.message, e.exitCode, {}};
    } catch (const StateError &e) {
        return Outcome{u"StateError"_s, e.message, std::nullopt, {}};
    }
}

// The result carries output, error text and a failing code besides the flags. A sentence built
// from any of those instead of the flags would therefore show up as a wrong message.
SpawnResult flagged(bool timedOut, bool tooLarge, int code = -15)
{
    SpawnResult result = exited(code, "partial", "fatal: something");
    result.timedOut = timedOut;
    result.tooLarge = tooLarge;
    return result;
}

// The beginning of the message; the system's own reason is appended to it.
const QString startSentence = u"Cannot start Git. Install Git and make it available on PATH. "_s;
const QString lostSentence =
    u"quorl lost track of a Git command before it finished, so it may have run. Refresh before trying again."_s;
const QString timeoutSentence = u"Git timed out. Check credentials, signing prompts, hooks, or the remote connection."_s;
// This sentence and the next are followed by a line break and Git's trimmed error text, so the
// technical reason stays visible.
const QString missingSentence =
    u"This file version is not downloaded yet. The repository is a partial clone, which keeps earlier versions on its remote until they are opened."_s;
const QString promisorSentence =
    u"Git could not download file versions this partial clone keeps on its remote. Check the connection and try again."_s;

}  // namespace

TEST(GitRun, EveryOutcomeHasItsSentenceInOrder)
{
    struct Case {
        const char *name;
        // Holds either a finished result or an exception pointer, for a process that could not
        // start or was lost.
        SpawnOutcome spawn;
        QStringList arguments;
        GitRunOptions options;
        GitOutputMode mode;
        Outcome expected;
    };
    GitRunOptions optional;
    optional.optional = true;
    GitRunOptions twoMiB;
    // Exactly 2 × 1,048,576 bytes, so the message says 2 MiB.
    twoMiB.limit = 2'097'152;
    GitRunOptions small;
    // Less than one MiB. The message divides in whole numbers, 1,000,000 / 1,048,576 = 0, and so
    // speaks of 0 MiB.
    small.limit = 1'000'000;
    // Both texts come from partial clones but mean different things: here fetching was switched
    // off, below it was tried and failed. When both appear, this one decides and the result is
    // GitContentMissing.
    const QByteArray lazy = "fatal: lazy fetching disabled; some objects not available\n";
    const QByteArray promisor = "error: could not fetch abc from promisor remote\n";

    // The cases fix which reason wins. A time-out beats the output limit, and it is reported even
    // when the command is optional; an optional command that merely exits with 1 gives empty
    // output. An error text beats the generic sentence, which names the first argument as it
    // stands: "-c a=b merge" reads "Git -c failed (1).". Standard output serves as the reason for
    // a commit but not for rev-list. With diffExitCode set, 1 is a success and 2 still a failure.
    const std::vector<Case> cases = {
        {"start failure",
         std::make_exception_ptr(ProcessStartError(u"git"_s, {}, u"No such file or directory"_s, 2)),
         {u"status"_s}, {}, {}, {u"GitFailure"_s, startSentence + u"No such file or directory"_s, std::nullopt, {}}},
        {"lost command", std::make_exception_ptr(ProcessSpawnerLost(ProcessSpawnerLost::stoppedMessage())),
         {u"status"_s}, {}, {}, {u"GitFailure"_s, lostSentence, std::nullopt, {}}},
        {"other runner error passes", std::make_exception_ptr(StateError(u"The process spawner is closed."_s)),
         {u"status"_s}, {}, {}, {u"StateError"_s, u"The process spawner is closed."_s, std::nullopt, {}}},
        {"time-out wins over output limit", flagged(true, true), {u"log"_s}, {}, {},
         {u"GitFailure"_s, timeoutSentence, std::nullopt, {}}},
        {"time-out wins over exit status", flagged(true, false), {u"log"_s}, optional, {},
         {u"GitFailure"_s, timeoutSentence, std::nullopt, {}}},
        {"output limit in whole MiB", flagged(false, true), {u"log"_s}, twoMiB, {},
         {u"GitFailure"_s, u"Output exceeds the 2 MiB preview limit. Narrow the selection or use the terminal."_s,
          std::nullopt, {}}},
        {"output limit below 1 MiB", flagged(false, true), {u"log"_s}, small, {},
         {u"GitFailure"_s, u"Output exceeds the 0 MiB preview limit. Narrow the selection or use the terminal."_s,
          std::nullopt, {}}},
        {"default limit", flagged(false, true), {u"log"_s}, {}, {},
         {u"GitFailure"_s, u"Output exceeds the 64 MiB preview limit. Narrow the selection or use the terminal."_s,
          std::nullopt, {}}},
        {"lazy fetch", exited(128, {}, lazy), {u"cat-file"_s}, {}, {},
         {u"GitContentMissing"_s, missingSentence + u"\nfatal: lazy fetching disabled; some objects not available"_s,
          128, {}}},
        {"lazy fetch before promisor", exited(1, {}, lazy + promisor), {u"diff"_s}, {}, {},
         {u"GitContentMissing"_s, missingSentence + u'\n' + QString::fromUtf8(lazy + promisor).trimmed(), 1, {}}},
        {"promisor", exited(1, {}, promisor), {u"fetch"_s}, {}, {},
         {u"GitFailure"_s, promisorSentence + u"\nerror: could not fetch abc from promisor remote"_s, 1, {}}},
        {"error text trimmed", exited(128, {}, "  fatal: not a git repository \n\n"), {u"status"_s}, {}, {},
         {u"GitFailure"_s, u"fatal: not a git repository"_s, 128, {}}},
        {"malformed error bytes replaced", exited(1, {}, "bad \xff byte"), {u"status"_s}, {}, {},
         {u"GitFailure"_s, u"bad \uFFFD byte"_s, 1, {}}},
        {"silent failure names the command", exited(128), {u"status"_s, u"-z"_s}, {}, {},
         {u"GitFailure"_s, u"Git status failed (128)."_s, 128, {}}},
        {"silent failure behind configuration pairs", exited(1, {}, " \n"), {u"-c"_s, u"a=b"_s, u"merge"_s}, {}, {},
         {u"GitFailure"_s, u"Git -c failed (1)."_s, 1, {}}},
        {"a commit says why on standard output", exited(1, "On branch main\nnothing to commit, working tree clean\n"),
         {u"-c"_s, u"commit.gpgsign=false"_s, u"commit"_s, u"--file=-"_s}, {}, {},
         {u"GitFailure"_s, u"On branch main\nnothing to commit, working tree clean"_s, 1, {}}},
        {"a read's standard output is no reason", exited(1, "0123abc\n"), {u"rev-list"_s, u"HEAD"_s}, {}, {},
         {u"GitFailure"_s, u"Git rev-list failed (1)."_s, 1, {}}},
        {"optional failure is empty", exited(1, "ignored", "fatal: x"), {u"config"_s}, optional, {},
         {u"ok"_s, {}, std::nullopt, {}}},
        {"diff exit 1 counts as success", exited(1, "diff text", "warning"), {u"diff"_s}, {}, {.diffExitCode = true},
         {u"ok"_s, {}, std::nullopt, "diff text"}},
        {"diff exit 2 fails", exited(2, "x", "fatal: bad"), {u"diff"_s}, {}, {.diffExitCode = true},
         {u"GitFailure"_s, u"fatal: bad"_s, 2, {}}},
        {"with errors", exited(0, "out", "err"), {u"status"_s}, {}, {.withErrors = true},
         {u"ok"_s, {}, std::nullopt, "outerr"}},
        {"success is standard output", exited(0, "out", "err"), {u"status"_s}, {}, {},
         {u"ok"_s, {}, std::nullopt, "out"}},
    };
    for (const Case &c : cases) {
        // A new spawner and service for each case, so that no scripted answer or state carries
        // over into the next.
        ScriptedSpawner spawner;
        GitService service(&spawner);
        spawner.answer(c.spawn);
        const Outcome actual = outcomeOf(service, c.arguments, c.options, c.mode);
        EXPECT_EQ(actual.kind, c.expected.kind) << c.name;
        EXPECT_EQ(actual.message, c.expected.message) << c.name;
        EXPECT_EQ(actual.exitCode, c.expected.exitCode) << c.name;
        EXPECT_EQ(actual.output, c.expected.output) << c.name;
    }
}

TEST(GitRun, FailureReadsAsItsSentence)
{
    const GitFailure failure(u"Git status failed (128)."_s, 128);
    EXPECT_EQ(failure.toString(), u"Git status failed (128)."_s);
    // The user sees the sentence alone, with no type name or exit code added; the same holds for
    // the derived text below.
    EXPECT_EQ(describeError(std::make_exception_ptr(failure)), u"Git status failed (128)."_s);
    const GitContentMissing missing(u"Not here."_s, 1);
    EXPECT_EQ(describeError(std::make_exception_ptr(missing)), u"Not here."_s);
}

TEST(GitRun, CommandLineEnvironmentAndLimits)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    // Every option is set to a value that differs from its default, so one that got lost on the
    // way to the spawner would be noticed.
    const GitRunOptions options = GitRunOptions()
                                      .withEnvironment({{u"LC_ALL"_s, u"en_US.UTF-8"_s}, {u"EXTRA"_s, u"1"_s}})
                                      .withInput(QByteArray("message"))
                                      .withLimit(1234)
                                      .withTimeout(std::chrono::seconds(300));
    runTask(service.run(u"/work/repo"_s, {u"status"_s, u"-z"_s}, options));
    ASSERT_EQ(spawner.calls.size(), 1u);
    const SpawnCall &call = spawner.calls[0];
    EXPECT_EQ(call.executable, u"git"_s);
    // The order is part of the contract: the global options come before the command, because Git
    // reads what follows the command as the command's own arguments.
    EXPECT_EQ(call.arguments, (QStringList{u"--no-pager"_s, u"-c"_s, u"core.fsmonitor=false"_s}
                               + GitService::pinnedSettings()
                               + QStringList{u"--literal-pathspecs"_s, u"status"_s, u"-z"_s}));
    // The caller's two variables joined with the four the runner sets itself. The maps are
    // compared whole, so a variable too many fails as well.
    const QMap<QString, QString> expected{
        {u"GIT_TERMINAL_PROMPT"_s, u"0"_s}, {u"GCM_INTERACTIVE"_s, u"Never"_s}, {u"GIT_OPTIONAL_LOCKS"_s, u"0"_s},
        {u"LC_ALL"_s, u"en_US.UTF-8"_s},     {u"GIT_NO_LAZY_FETCH"_s, u"1"_s},   {u"EXTRA"_s, u"1"_s},
    };
    EXPECT_EQ(call.options.environment, expected);
    EXPECT_EQ(call.options.input, QByteArray("message"));
    EXPECT_EQ(call.options.limit, 1234);
    EXPECT_EQ(call.options.timeout, std::chrono::milliseconds(300'000));
    EXPECT_EQ(call.options.workingDirectory, u"/work/repo"_s);

    // The bare minimum, with no folder and no options, shows the defaults: 64 MiB of output, two
    // minutes and no input.
    runTask(service.run(std::nullopt, {u"version"_s}));
    EXPECT_EQ(spawner.calls[1].options.workingDirectory, std::nullopt);
    EXPECT_EQ(spawner.calls[1].options.limit, 67'108'864);
    EXPECT_EQ(spawner.calls[1].options.timeout, std::chrono::milliseconds(120'000));
    EXPECT_EQ(spawner.calls[1].options.input, std::nullopt);

    // An output reader is handed to the runner; output the runner kept whole reaches it all the same.
    QByteArray read;
    spawner.answer(exited(0, "whole output"));
    // The reader gets a view of each piece and has to copy the bytes, as the append does here,
    // because a view does not own them.
    const GitRunOptions reading = GitRunOptions().withOutputReader([&read](QByteArrayView piece) { read += piece; });
    // The output went to the reader, so the returned array is empty; the text is not delivered
    // twice.
    EXPECT_EQ(runTask(service.run(u"/work/repo"_s, {u"cat-file"_s}, reading)), QByteArray());
    EXPECT_TRUE(bool(spawner.calls[2].options.outputReader));
    EXPECT_EQ(read, QByteArray("whole output"));
}

TEST(GitRun, ArgumentHead)
{
    struct Case {
        QStringList arguments;
        QMap<QString, QString> environment;
        QStringList line;
    };
    // This value lets Git download missing objects, and commandLine takes it as the mark of a
    // writing command. Such a command does not get the core.fsmonitor=false pair that reads are
    // given.
    const QMap<QString, QString> writes{{u"GIT_NO_LAZY_FETCH"_s, u"0"_s}};
    const QStringList readHead
        = QStringList{u"--no-pager"_s, u"-c"_s, u"core.fsmonitor=false"_s} + GitService::pinnedSettings();
    const QStringList writeHead = QStringList{u"--no-pager"_s} + GitService::pinnedSettings();
    // What each case adds to the head: stash goes without --literal-pathspecs, while the other
    // commands, and even an empty list, get it. diff, log and show receive --no-ext-diff directly
    // after their name, once at most; diff-tree does not. To find the name, leading -c pairs are
    // skipped, so in "-c x=y log -p" the option lands between log and -p.
    const std::vector<Case> cases = {
        {{u"stash"_s, u"list"_s}, {}, readHead + QStringList{u"stash"_s, u"list"_s}},
        {{u"status"_s}, {}, readHead + QStringList{u"--literal-pathspecs"_s, u"status"_s}},
        {{}, {}, readHead + QStringList{u"--literal-pathspecs"_s}},
        {{u"stash"_s, u"push"_s}, writes, writeHead + QStringList{u"stash"_s, u"push"_s}},
        {{u"commit"_s, u"--file=-"_s}, writes,
         writeHead + QStringList{u"--literal-pathspecs"_s, u"commit"_s, u"--file=-"_s}},
        // Commands that print diffs never hand them to an external diff program.
        {{u"diff"_s, u"--cached"_s, u"--"_s, u"a"_s}, {},
         readHead + QStringList{u"--literal-pathspecs"_s, u"diff"_s, u"--no-ext-diff"_s, u"--cached"_s, u"--"_s, u"a"_s}},
        {{u"-c"_s, u"x=y"_s, u"log"_s, u"-p"_s}, {},
         readHead + QStringList{u"--literal-pathspecs"_s, u"-c"_s, u"x=y"_s, u"log"_s, u"--no-ext-diff"_s, u"-p"_s}},
        {{u"show"_s, u"HEAD"_s}, {}, readHead + QStringList{u"--literal-pathspecs"_s, u"show"_s, u"--no-ext-diff"_s, u"HEAD"_s}},
        {{u"diff"_s, u"--no-ext-diff"_s, u"--no-index"_s}, {},
         readHead + QStringList{u"--literal-pathspecs"_s, u"diff"_s, u"--no-ext-diff"_s, u"--no-index"_s}},
        {{u"diff-tree"_s, u"-r"_s}, {}, readHead + QStringList{u"--literal-pathspecs"_s, u"diff-tree"_s, u"-r"_s}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GitService::commandLine(c.arguments, c.environment), c.line) << c.arguments.join(u' ').toStdString();
}

// A lease has to be held from before the process starts until it ends, whether it succeeds or
// fails. The hooks count up and down, so anything but 0 at the end is a lease that was not
// returned.
TEST(GitRun, PromptLeaseCoversTheCommand)
{
    ScriptedSpawner spawner;
    GitService service(&spawner);
    int leases = 0;
    // A value the counter cannot show here, so a missed assignment would be noticed.
    int leasesAtSpawn = -1;
    service.setPromptLeaseHooks([&] { ++leases; }, [&] { --leases; });
    GitRunOptions prompting;
    // This variable is what makes a command one that may prompt; the last run below lacks it and
    // takes no lease.
    prompting.environment = {{u"QUORL_PROMPT_DIR"_s, u"/tmp/quorl-prompts-x"_s}};

    // The held answer keeps the command unfinished until the gate is completed, which leaves time
    // to look at the counter in between.
    Completer<SpawnOutcome> gate = spawner.hold();
    // The task starts running at once, not when it is awaited, so the lease is already taken when
    // the next line reads the counter.
    auto pending = service.run(u"/r"_s, {u"fetch"_s}, prompting);
    leasesAtSpawn = leases;
    gate.complete(SpawnOutcome(exited(128, {}, "fatal: no remote")));
    EXPECT_THROW(runTask(std::move(pending)), GitFailure);
    EXPECT_EQ(leasesAtSpawn, 1);
    // The command failed with an exception, and the lease was given back all the same.
    EXPECT_EQ(leases, 0);

    spawner.answer(exited(0));
    runTask(service.run(u"/r"_s, {u"fetch"_s}, prompting));
    EXPECT_EQ(leases, 0);

    gate = spawner.hold();
    auto plain = service.run(u"/r"_s, {u"status"_s});
    // Read while the command is still under way; afterwards a 0 could also mean a lease taken and
    // returned.
    EXPECT_EQ(leases, 0);
    gate.complete(SpawnOutcome(exited(0)));
    runTask(std::move(plain));
}

TEST(GitRun, RealGitFailures)
{
    GitService service;
    TempDir outside;
    // Git missing from the PATH.
    GitRunOptions noGit;
    // The folder is empty at this point, so no git can be found in it.
    noGit.environment = {{u"PATH"_s, outside.path()}};
    try {
        runTask(service.run(outside.path(), {u"version"_s}, noGit));
        FAIL() << "git ran without a PATH";
    } catch (const GitFailure &e) {
        EXPECT_TRUE(e.message.startsWith(startSentence)) << e.message.toStdString();
        // Longer than the fixed beginning, so the system's reason was appended. Its wording is not
        // compared, as it depends on the platform.
        EXPECT_GT(e.message.size(), startSentence.size());
        EXPECT_EQ(e.exitCode, std::nullopt);
    }
    // A silent failing Git.
    const QString fakeBin = outside.file(u"bin"_s);
    makeFakeExecutable(fakeBin, u"git"_s, u"exit 3"_s);
    GitRunOptions fake;
    // The fake's folder comes first and hides the real Git. The system folders stay on the path
    // because the later scripts call sleep and head.
    fake.environment = {{u"PATH"_s, fakeBin + u":/usr/bin:/bin"_s}};
    try {
        runTask(service.run(outside.path(), {u"gc"_s}, fake));
        FAIL() << "the fake git succeeded";
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"Git gc failed (3)."_s);
        EXPECT_EQ(e.exitCode, 3);
    }
    // A time limit that passes.
    makeFakeExecutable(fakeBin, u"git"_s, u"exec sleep 30"_s);
    // Far below the 30 seconds the fake sleeps. The exec makes the sleep take the place of the
    // shell, so stopping the process leaves no child running.
    fake.timeout = std::chrono::milliseconds(200);
    try {
        runTask(service.run(outside.path(), {u"fetch"_s}, fake));
        FAIL() << "the fake git was not stopped";
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, timeoutSentence);
    }
    // A transfer that reports progress runs on while it makes some, and is ended when it stalls; its
    // failure reads as a terminal would show it.
    fake.reportsProgress = true;
    // With progress reported, the limit counts from the last sign of life. The script below runs
    // for about 12 × 0.2 = 2.4 seconds, longer than the limit, but is silent for just 0.2 seconds
    // at a time and so reaches its own exit.
    fake.timeout = std::chrono::milliseconds(1000);
    makeFakeExecutable(fakeBin, u"git"_s,
                       u"for i in 1 2 3 4 5 6 7 8 9 10 11 12; do printf 'Receiving objects: %s%%\\r' $i >&2; sleep 0.2; done;"_s
                           u" printf '\\nfatal: early EOF\\n' >&2; exit 128"_s);
    // Each carriage return lets the next percentage overwrite the one before, as on a terminal. Of
    // the twelve only the last is left, followed by the fatal line.
    EXPECT_EQ(failureOf(service.run(outside.path(), {u"clone"_s}, fake)), u"Receiving objects: 12%\nfatal: early EOF"_s);
    // One line and then silence: the limit of 1000 ms passes without progress, and the message
    // gives it as 1 second.
    makeFakeExecutable(fakeBin, u"git"_s, u"echo 'Cloning into x...' >&2; exec sleep 30"_s);
    EXPECT_EQ(failureOf(service.run(outside.path(), {u"clone"_s}, fake)),
              u"Git stalled: it made no progress for 1 second. Check credentials, signing prompts, hooks, or the remote "
              "connection."_s);
    // Back to the plain limit on the whole run; the options object is reused for the last case.
    fake.reportsProgress = false;
    // Output over the limit.
    makeFakeExecutable(fakeBin, u"git"_s, u"head -c 3000000 /dev/zero"_s);
    // Generous, so that the size and not the time ends the command: the script writes 3,000,000
    // bytes against a limit of 2,097,152.
    fake.timeout = std::chrono::seconds(60);
    fake.limit = 2'097'152;
    try {
        runTask(service.run(outside.path(), {u"cat-file"_s}, fake));
        FAIL() << "the output limit did not apply";
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"Output exceeds the 2 MiB preview limit. Narrow the selection or use the terminal."_s);
    }
}
