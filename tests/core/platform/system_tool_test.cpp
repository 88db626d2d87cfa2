/*
 * Starts small scripts through launchOpener and checks what reaches them and what comes back:
 * arguments, standard streams, environment, and the way they end. Scripts leave their findings in
 * files of a temporary folder, as they get no pipes to report through. The result is an exit code,
 * a negative signal number, or no value when the opener outlasts the given patience; a failed
 * start throws.
 */
#include "core/platform/system_tool.h"

#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "support/qt_printers.h"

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

constexpr std::chrono::seconds patience(20);

TEST(LaunchOpenerTest, PassesBytesAndGivesNoPipes)
{
    TempDir dir;
    const QString log = dir.path() + u"/log"_s;
    // The links are read through $$, the script's own shell, since inside the substitution
    // standard output is a pipe. They are gathered before the arguments are written to the log.
    const QString opener = makeFakeExecutable(
        dir.path(), u"opener"_s,
        u"links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\nprintf '%s\\0' \"$@\" > '"_s + log
            + u"'\nprintf '%s\\n' \"$links\" >> '"_s + log + u"'\nexit 3"_s);
    const QStringList arguments{u"file:///a%20b"_s, decodePath(QByteArray("caf\xff\n")), u""_s, u"$HOME *"_s};
    EXPECT_EQ(runTask(launchOpener(opener, arguments, patience)), 3);
    const QByteArray expected = QByteArray("file:///a%20b") + '\0' + "caf\xff\n" + '\0' + '\0' + "$HOME *" + '\0'
                                + "/dev/null\n/dev/null\n/dev/null\n";
    EXPECT_EQ(dir.read(u"log"_s), expected);
}

TEST(LaunchOpenerTest, WithholdsTheKeyLabel)
{
    TempDir dir;
    const QString log = dir.path() + u"/log"_s;
    const QString opener = makeFakeExecutable(dir.path(), u"opener"_s, u"env > '"_s + log + u"'"_s);
    qputenv("QUORL_KEY_LABEL", "a label that no child may read");
    qputenv("QUORL_TEST_OPENER", "passed");
    EXPECT_EQ(runTask(launchOpener(opener, {}, patience)), 0);
    qunsetenv("QUORL_KEY_LABEL");
    qunsetenv("QUORL_TEST_OPENER");
    const QByteArray environment = dir.read(u"log"_s);
    // The second variable shows that the environment is passed on, so the missing label was
    // withheld on purpose.
    EXPECT_TRUE(environment.contains("QUORL_TEST_OPENER=passed\n"));
    EXPECT_FALSE(environment.contains("QUORL_KEY_LABEL"));
}

TEST(LaunchOpenerTest, EndingsAndStartFailures)
{
    TempDir dir;
    EXPECT_THROW(runTask(launchOpener(dir.path() + u"/missing"_s, {}, patience)), ProcessStartError);
    const QString notExecutable = dir.write(u"plain"_s, "echo hi\n");
    EXPECT_THROW(runTask(launchOpener(notExecutable, {}, patience)), ProcessStartError);
    const QString killed = makeFakeExecutable(dir.path(), u"killed"_s, u"kill -TERM $$"_s);
    // The script ends itself with SIGTERM, signal 15, which comes back negated.
    EXPECT_EQ(runTask(launchOpener(killed, {}, patience)), -15);
}

TEST(LaunchOpenerTest, AnOpenerStillRunningIsLeftRunning)
{
    TempDir dir;
    const QString release = dir.path() + u"/release"_s;
    const QString done = dir.path() + u"/done"_s;
    const QString waiting = makeFakeExecutable(
        dir.path(), u"waiting"_s,
        u"while [ ! -e '"_s + release + u"' ]; do sleep 0.02; done; touch '"_s + done + u"'"_s);
    // The script waits for a file that does not exist yet, so the 200 ms run out first. Creating
    // the file afterwards lets it go on, and the "done" file proves that it was not ended.
    EXPECT_EQ(runTask(launchOpener(waiting, {}, std::chrono::milliseconds(200))), std::nullopt);
    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_TRUE(quorl::test::waitUntil([&] { return QFile::exists(done); }));
}

}  // namespace
