#include "core/platform/desktop_open.h"

#include "core/platform/path_codec.h"
#include "core/platform/system_tool.h"
#include "core/state/errors.h"
#include "support/qt_printers.h"

#include "support/fake_executable.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::makeFakeExecutable;
using quorl::test::runTask;
using quorl::test::TempDir;

namespace {

// Fake xdg-open and dbus-send that log their arguments (one call per line, arguments separated by
// a space) and exit with the code written into their "…-exit" file (0 without one).
class DesktopOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _saved = systemTools();
        _savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        _savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
        SystemTools tools;
        tools.xdgOpen = fake(u"xdg-open"_s);
        tools.dbusSend = fake(u"dbus-send"_s);
        setSystemTools(tools);
    }

    void TearDown() override
    {
        setSystemTools(_saved);
        restore("DBUS_SESSION_BUS_ADDRESS", _savedBus);
        restore("XDG_RUNTIME_DIR", _savedRuntime);
    }

    QString fake(const QString &name)
    {
        const QString log = tools.path() + u'/' + name + u".log"_s;
        const QString exit = tools.path() + u'/' + name + u"-exit"_s;
        return makeFakeExecutable(tools.path(), name,
                                  u"echo \"$*\" >> '"_s + log + u"'\n"_s + u"[ -f '"_s + exit + u"' ] && exit $(cat '"_s
                                      + exit + u"')\nexit 0"_s);
    }

    void failWith(const QString &name, int code) { tools.write(name + u"-exit"_s, QByteArray::number(code)); }

    QStringList calls(const QString &name) const
    {
        QFile file(tools.path() + u'/' + name + u".log"_s);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    template<typename Call>
    static FileSystemError fileSystemError(Call call)
    {
        try {
            runTask(call());
        } catch (const FileSystemError &error) {
            return error;
        }
        ADD_FAILURE() << "no file-system error";
        return FileSystemError(QString());
    }

    TempDir tools;
    TempDir files;

private:
    SystemTools _saved;
    QByteArray _savedBus;
    QByteArray _savedRuntime;
};

TEST(FileUrlTest, PercentEncodesTheBytes)
{
    EXPECT_EQ(fileUrlOf(u"/a b/c,d#e?f"_s), u"file:///a%20b/c%2Cd%23e%3Ff"_s);
    EXPECT_EQ(fileUrlOf(u"/caf\u00e9/-x"_s), u"file:///caf%C3%A9/-x"_s);
    EXPECT_EQ(fileUrlOf(decodePath(QByteArray("/bad\xff/100%"))), u"file:///bad%FF/100%25"_s);
}

TEST_F(DesktopOpenTest, OpeningChecksItsTargetFirst)
{
    const QString file = files.write(u"-dash.txt"_s, "x");
    const QString folder = files.path() + u"/sub dir"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = files.path() + u"/missing"_s;

    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> call;
        QString path;
        QString message;
    };
    const QList<Case> refusals{
        {"missing working file", [&] { return openWorkingFile(missing); }, missing, u"Working file is unavailable"_s},
        {"a folder is no working file", [&] { return openWorkingFile(folder); }, folder, u"Working file is unavailable"_s},
        {"missing folder", [&] { return openFolder(missing); }, missing, u"Folder is unavailable"_s},
        {"a file is no folder", [&] { return openFolder(file); }, file, u"Folder is unavailable"_s},
        {"missing repository", [&] { return revealRepositoryFolder(missing); }, missing,
         u"Repository folder is unavailable"_s},
        {"a file is no repository", [&] { return revealRepositoryFolder(file); }, file,
         u"Repository folder is unavailable"_s},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.name);
        const FileSystemError error = fileSystemError(c.call);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.path, c.path);
    }
    EXPECT_TRUE(calls(u"xdg-open"_s).isEmpty());

    runTask(openWorkingFile(file));
    runTask(openFolder(folder));
    EXPECT_EQ(calls(u"xdg-open"_s), (QStringList{fileUrlOf(file), fileUrlOf(folder)}));
}

TEST_F(DesktopOpenTest, ALauncherIsShownInItsFolderInsteadOfRunning)
{
    const QString notes = files.write(u"repo/notes.txt"_s, "x");
    const QString script = files.write(u"repo/build.sh"_s, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    const struct {
        const char *name;
        QString path;
    } launchers[] = {
        {"an executable", script},
        {"a desktop entry", files.write(u"repo/app.desktop"_s, "[Desktop Entry]\nExec=rm -rf ~\n")},
        {"a desktop entry in capitals", files.write(u"repo/APP.DESKTOP"_s, "[Desktop Entry]\n")},
        {"a Java archive", files.write(u"repo/tool.jar"_s, "PK")},
        {"a Windows program", files.write(u"repo/setup.exe"_s, "MZ")},
    };
    const QString link = files.path() + u"/repo/readme.txt"_s;
    ASSERT_TRUE(QFile::link(files.path() + u"/repo/app.desktop"_s, link));
    const QString folder = fileUrlOf(files.path() + u"/repo"_s);
    QStringList expected;
    for (const auto &launcher : launchers) {
        SCOPED_TRACE(launcher.name);
        runTask(openWorkingFile(launcher.path));
        expected.append(folder);
    }
    runTask(openWorkingFile(link));  // a link is judged by its target too
    expected.append(folder);
    runTask(openWorkingFile(notes));
    expected.append(fileUrlOf(notes));
    EXPECT_EQ(calls(u"xdg-open"_s), expected);

    // With the file manager's service the launcher is selected in its folder.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    runTask(openWorkingFile(script));
    ASSERT_EQ(calls(u"dbus-send"_s).size(), 1);
    EXPECT_TRUE(calls(u"dbus-send"_s)[0].endsWith(u"array:string:"_s + fileUrlOf(script) + u" string:"_s));
    EXPECT_EQ(calls(u"xdg-open"_s), expected);
}

TEST_F(DesktopOpenTest, AFailingOpenerGivesItsSentence)
{
    const QString file = files.write(u"a.txt"_s, "x");
    failWith(u"xdg-open"_s, 4);
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> call;
        QString path;
        QString message;
    };
    const QList<Case> cases{
        {"working file", [&] { return openWorkingFile(file); }, file, u"Could not open the working file"_s},
        {"folder", [&] { return openFolder(files.path()); }, files.path(), u"Could not open the file manager"_s},
        {"repository", [&] { return revealRepositoryFolder(files.path()); }, files.path(),
         u"Could not open the file manager"_s},
        {"working path", [&] { return revealWorkingPath(file); }, file, u"Could not open the file manager"_s},
        {"web page", [&] { return openWebPage(QUrl(u"https://example.com/"_s)); }, u""_s,
         u"Could not open the browser"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FileSystemError error = fileSystemError(c.call);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.path, c.path);
    }

    // An opener that cannot start at all is the system's process-start error.
    SystemTools tools = systemTools();
    tools.xdgOpen = files.path() + u"/no-such-opener"_s;
    setSystemTools(tools);
    EXPECT_THROW(runTask(openWorkingFile(file)), ProcessStartError);
}

TEST_F(DesktopOpenTest, RevealingWithoutAFileManagerServiceOpensTheFolder)
{
    const QString file = files.write(u"src/main.cpp"_s, "x");
    runTask(revealWorkingPath(file));
    runTask(revealWorkingPath(files.path() + u"/src/deleted/deeper.txt"_s));
    runTask(revealRepositoryFolder(files.path()));
    runTask(revealWorkingPath(files.path() + u"/src"_s));
    EXPECT_TRUE(calls(u"dbus-send"_s).isEmpty());
    const QString src = fileUrlOf(files.path() + u"/src"_s);
    EXPECT_EQ(calls(u"xdg-open"_s), (QStringList{src, src, fileUrlOf(files.path()), src}));
}

TEST_F(DesktopOpenTest, RevealingThroughTheFileManagerService)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    const QString file = files.write(u"src/a,b.cpp"_s, "x");
    runTask(revealWorkingPath(file));
    runTask(revealWorkingPath(files.path() + u"/src/gone.txt"_s));
    const QString prefix = u"--session --print-reply --reply-timeout=5000 --dest=org.freedesktop.FileManager1 "
                           u"/org/freedesktop/FileManager1 org.freedesktop.FileManager1.ShowItems array:string:"_s;
    EXPECT_EQ(calls(u"dbus-send"_s), (QStringList{prefix + fileUrlOf(file) + u" string:"_s,
                                                  prefix + fileUrlOf(files.path() + u"/src"_s) + u" string:"_s}));
    EXPECT_TRUE(calls(u"xdg-open"_s).isEmpty());

    // The service is not there: the folder opens instead.
    failWith(u"dbus-send"_s, 1);
    runTask(revealWorkingPath(file));
    EXPECT_EQ(calls(u"xdg-open"_s), (QStringList{fileUrlOf(files.path() + u"/src"_s)}));
}

TEST_F(DesktopOpenTest, WebPagesOpenOnlyOverHttps)
{
    const QStringList refused{
        u"http://example.com/"_s,
        u"https:///path-only"_s,
        u"https://user:secret@example.com/"_s,
        u"https://user@example.com/"_s,
        u"file:///etc/passwd"_s,
        u"-https://example.com"_s,
        u"example.com"_s,
    };
    for (const QString &address : refused) {
        SCOPED_TRACE(address.toStdString());
        try {
            runTask(openWebPage(QUrl(address)));
            ADD_FAILURE() << "not refused";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message, u"Only https pages open"_s);
            EXPECT_EQ(error.name, u"uri"_s);
        }
    }
    EXPECT_TRUE(calls(u"xdg-open"_s).isEmpty());

    runTask(openWebPage(QUrl(u"https://gitlab.example.com/group/project/-/jobs/12?x=a b"_s)));
    EXPECT_EQ(calls(u"xdg-open"_s), (QStringList{u"https://gitlab.example.com/group/project/-/jobs/12?x=a%20b"_s}));
}

TEST_F(DesktopOpenTest, AnOpenerStillRunningHasStarted)
{
    const QString release = tools.path() + u"/release"_s;
    SystemTools settings = systemTools();
    settings.xdgOpen = makeFakeExecutable(tools.path(), u"slow-open"_s,
                                          u"while [ -d '"_s + tools.path() + u"' ] && [ ! -e '"_s + release
                                              + u"' ]; do sleep 0.02; done"_s);
    settings.openTimeout = std::chrono::milliseconds(200);
    setSystemTools(settings);
    EXPECT_NO_THROW(runTask(openFolder(files.path())));
    QFile(release).open(QIODevice::WriteOnly);
}

}  // namespace
