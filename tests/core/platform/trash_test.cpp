/*
 * Exercises moveItemToTrash against a real file system, then the same move seen through a host's
 * answer. The fixture points XDG_DATA_HOME at a temporary folder for each test, so the expected
 * Trash paths are built from dataHome and the user's own Trash stays out of it. The tests go from
 * a plain move to a half-made Trash, then to refusals that must leave the item in place, and last
 * to the error codes of answerTrashItem.
 */
#include "core/platform/trash.h"

#include "core/platform/path_codec.h"
#include "core/platform/platform_services.h"
#include "core/platform/scripted_host.h"
#include "support/qt_printers.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::runTask;
using quorl::test::TempDir;

namespace {

// XDG_DATA_HOME in a fresh temporary folder (which does not hold a Trash yet), and the current
// folder somewhere the test can see what lands in it.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment and the current folder belong to the whole process, so both are kept
        // here and put back in TearDown, or later tests would inherit them.
        _savedDataHome = qgetenv("XDG_DATA_HOME");
        _savedCurrent = QDir::currentPath();
        // Only the path is formed; nothing creates "share", so the first move has to make the
        // whole chain of folders.
        dataHome = data.path() + u"/share"_s;
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        QDir::setCurrent(current.path());
    }

    void TearDown() override
    {
        QDir::setCurrent(_savedCurrent);
        // A variable that was unset comes back set but empty, which the XDG base directory rules
        // treat alike.
        qputenv("XDG_DATA_HOME", _savedDataHome);
    }

    static int modeOf(const QString &path)
    {
        struct stat info {};
        if (::stat(encodePath(path).constData(), &info) != 0)
            return -1;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits: a folder's
        // 040700 becomes 0700, while a sticky one gives 01700 and fails the comparison.
        return info.st_mode & 07777;
    }

    TempDir data;
    TempDir current;
    TempDir items;
    QString dataHome;

private:
    QByteArray _savedDataHome;
    QString _savedCurrent;
};

TEST_F(TrashTest, MovesIntoTheUsersTrashAndNotTheCurrentFolder)
{
    const QString file = items.write(u"notes/a file.txt"_s, "content");
    const auto location = moveItemToTrash(file);
    ASSERT_TRUE(location);
    // Only the last part of the path is kept, so "notes/" does not appear in the Trash.
    EXPECT_EQ(*location, dataHome + u"/Trash/files/a file.txt"_s);
    EXPECT_FALSE(QFile::exists(file));
    QFile moved(*location);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "content");
    QFile infoFile(dataHome + u"/Trash/info/a file.txt.trashinfo"_s);
    ASSERT_TRUE(infoFile.open(QIODevice::ReadOnly));
    const QByteArray trashInfo = infoFile.readAll();
    EXPECT_TRUE(trashInfo.contains("[Trash Info]"));
    EXPECT_TRUE(trashInfo.contains("Path="));

    for (const QString &part : {u"/Trash"_s, u"/Trash/files"_s, u"/Trash/info"_s})
        EXPECT_EQ(modeOf(dataHome + part), 0700) << part.toStdString();
    // Hidden entries are listed too, so a stray dot file in the current folder would also fail
    // this.
    EXPECT_TRUE(QDir(current.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // A second item of the same name gets a name of its own.
    const QString again = items.write(u"a file.txt"_s, "second");
    const auto second = moveItemToTrash(again);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *location);
    EXPECT_TRUE(QFile::exists(*second));
    EXPECT_TRUE(QFile::exists(*location));
}

TEST_F(TrashTest, FoldersAndExistingTrashes)
{
    ASSERT_TRUE(QDir().mkpath(dataHome + u"/Trash/files"_s));  // a Trash without "info"
    const QString folder = items.path() + u"/build"_s;
    items.write(u"build/out/a.o"_s, "x");
    const auto location = moveItemToTrash(folder);
    ASSERT_TRUE(location);
    EXPECT_TRUE(QFile::exists(*location + u"/out/a.o"_s));
    EXPECT_FALSE(QFile::exists(folder));
}

TEST_F(TrashTest, Refusals)
{
    // A Trash that is a file cannot be prepared.
    ASSERT_TRUE(QDir().mkpath(dataHome));
    QFile blocker(dataHome + u"/Trash"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString file = items.write(u"b.txt"_s, "b");
    EXPECT_THROW(moveItemToTrash(file), FileSystemError);
    EXPECT_TRUE(QFile::exists(file));
    // The blocking file has to go before the next cases, or they would fail because of it and
    // prove nothing about their own reason.
    ASSERT_TRUE(blocker.remove());

    try {
        moveItemToTrash(items.path() + u"/missing.txt"_s);
        FAIL() << "no error";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.path, items.path() + u"/missing.txt"_s);
        EXPECT_FALSE(error.message.isEmpty());
    }

    // A name that is not UTF-8 is refused and stays where it is.
    const QByteArray name = encodePath(items.path()) + "/caf\xff.txt";
    // Created from raw bytes, because 0xff can never occur in UTF-8 and the name must reach the
    // disk unchanged.
    const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString path = decodePath(name);
    EXPECT_THROW(moveItemToTrash(path), FileSystemError);
    EXPECT_EQ(::access(name.constData(), F_OK), 0);

}

TEST_F(TrashTest, HostAnswers)
{
    EXPECT_EQ(answerTrashItem(u"relative.txt"_s), MethodResponse::error(u"not_absolute"_s, u"Not an absolute path"_s));
    EXPECT_EQ(answerTrashItem(ChannelValue()), MethodResponse::error(u"not_absolute"_s, u"Not an absolute path"_s));
    // The bytes spell an absolute path, yet the type decides: only text is taken as a path.
    EXPECT_EQ(answerTrashItem(QByteArray("/tmp/x")),
              MethodResponse::error(u"not_absolute"_s, u"Not an absolute path"_s));
    const MethodResponse missing = answerTrashItem(items.path() + u"/missing"_s);
    EXPECT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().code, u"trash_failed"_s);

    // The app's moveToTrash against a host that answers with the Linux Trash.
    quorl::test::ScriptedHost host;
    host.answer(u"trashItem"_s, [](const MethodCall &call) { return answerTrashItem(call.arguments); });
    const QString file = items.write(u"c.txt"_s, "c");
    EXPECT_EQ(runTask(moveToTrash(file)), dataHome + u"/Trash/files/c.txt"_s);
    // The failure crosses the channel as an error response, so the caller sees PlatformError and
    // not the FileSystemError of a direct move.
    EXPECT_THROW(runTask(moveToTrash(items.path() + u"/missing"_s)), PlatformError);
}

}  // namespace
