#include "core/platform/system_tool.h"

#include "core/errors.h"
#include "core/platform/qt_printing.h"

#include "support/fake_executable.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::makeFakeExecutable;
using quorl::test::runTask;
using quorl::test::TempDir;

namespace {

ToolOptions capturing()
{
    ToolOptions options;
    options.captureOutput = true;
    return options;
}

TEST(SystemToolTest, ArgumentsAreBytesAndOutputIsCollected)
{
    TempDir dir;
    const QString tool = makeFakeExecutable(dir.path(), u"args"_s, uR"(printf '%s\0' "$@"; exit 3)"_s);
    const QList<QByteArray> arguments{"-t", "--", QByteArray("caf\xff\n.txt"), QByteArray(), "$HOME *"};
    const ToolRun run = runTask(runSystemTool(tool, arguments, capturing()));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, QByteArray("-t\0--\0caf\xff\n.txt\0\0$HOME *\0", 25));
}

TEST(SystemToolTest, EnvironmentAndUncapturedOutput)
{
    TempDir dir;
    const QString tool = makeFakeExecutable(dir.path(), u"env"_s, uR"(printf '%s|%s' "$LC_ALL" "$HOME")"_s);
    ToolOptions options = capturing();
    options.environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    const ToolRun run = runTask(runSystemTool(tool, {}, options));
    EXPECT_EQ(run.output, "C.UTF-8|" + qgetenv("HOME"));

    const ToolRun quiet = runTask(runSystemTool(tool, {}, ToolOptions()));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.output.isEmpty());
}

TEST(SystemToolTest, StartFailuresAndSignals)
{
    TempDir dir;
    EXPECT_THROW(runTask(runSystemTool(dir.path() + u"/missing"_s, {})), ProcessStartError);
    const QString notExecutable = dir.write(u"plain"_s, "echo hi\n");
    EXPECT_THROW(runTask(runSystemTool(notExecutable, {})), ProcessStartError);

    const QString killed = makeFakeExecutable(dir.path(), u"killed"_s, u"kill -TERM $$"_s);
    EXPECT_EQ(runTask(runSystemTool(killed, {})).exitCode, -15);
}

TEST(SystemToolTest, TimeOutsAndLimits)
{
    TempDir dir;
    const QString release = dir.path() + u"/release"_s;
    const QString waiting = makeFakeExecutable(
        dir.path(), u"waiting"_s, u"echo started; while [ ! -e '"_s + release + u"' ]; do sleep 0.02; done; echo released"_s);

    ToolOptions killing = capturing();
    killing.timeout = std::chrono::milliseconds(200);
    const ToolRun killed = runTask(runSystemTool(waiting, {}, killing));
    EXPECT_TRUE(killed.timedOut);
    EXPECT_EQ(killed.exitCode, -9);
    EXPECT_EQ(killed.output, "started\n");

    ToolOptions leaving;
    leaving.timeout = std::chrono::milliseconds(200);
    leaving.killOnTimeout = false;
    const ToolRun left = runTask(runSystemTool(waiting, {}, leaving));
    EXPECT_TRUE(left.timedOut);
    QFile(release).open(QIODevice::WriteOnly);

    const QString chatty = makeFakeExecutable(dir.path(), u"chatty"_s, u"while :; do echo 0123456789; done"_s);
    ToolOptions limited = capturing();
    limited.outputLimit = 100'000;
    const ToolRun large = runTask(runSystemTool(chatty, {}, limited));
    EXPECT_TRUE(large.tooLarge);
    EXPECT_LE(large.output.size(), 100'000);
}

TEST(SystemToolTest, ADescendantKeepingTheOutputOpenDoesNotHoldTheResult)
{
    TempDir dir;
    const QString release = dir.path() + u"/release"_s;
    const QString tool = makeFakeExecutable(
        dir.path(), u"spawner"_s,
        u"( while [ ! -e '"_s + release + u"' ]; do sleep 0.02; done ) & echo parent done"_s);
    const ToolRun run = runTask(runSystemTool(tool, {}, capturing()), std::chrono::seconds(20));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "parent done\n");
    QFile(release).open(QIODevice::WriteOnly);
}

}  // namespace
