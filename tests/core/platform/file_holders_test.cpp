/*
 * Checks how open files are traced back to the processes holding them, first on fixed text and
 * then on live processes. The first tests feed path lists, lsof output and exit codes straight
 * into the parsing helpers. A fixture then swaps the configured lsof for a script, so the
 * arguments, exit codes and timeout can be controlled without the real program. The last tests
 * start child processes, wait until these hold their files, and ask the real lsof about them. They
 * skip themselves when lsof, or root in one case, is not available. The tool settings and the
 * current folder belong to the whole process, so tests that change them put them back.
 */
#include "core/platform/file_holders.h"

#include "core/platform/path_codec.h"
#include "core/platform/system_tool.h"
#include "support/qt_printers.h"

#include "support/fake_executable.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::makeFakeExecutable;
using quorl::test::runTask;
using quorl::test::TempDir;
using quorl::test::waitUntil;

namespace quorl {
// Has to live in the namespace of FileHolder, because GoogleTest finds PrintTo through the
// argument's namespace. The paths are added since toString gives the command and id alone.
void PrintTo(const FileHolder &holder, std::ostream *out)
{
    *out << holder.toString().toStdString() << " [" << holder.paths.join(u", "_s).toStdString() << ']';
}
}  // namespace quorl

namespace {

TEST(FileHoldersTest, Within)
{
    const QStringList paths{u"/a/b"_s, u"/x"_s};
    struct Case {
        QString name;
        bool expected;
    };
    // A match has to end at a slash or at the end of the name. With "/a/b" asked, "/a/b/c.txt" is
    // inside, while "/a/bc" merely shares the letters and the parent "/a" is outside. The name
    // lsof gives a deleted file, with its suffix after a space, does not match either.
    const QList<Case> cases{
        {u"/a/b"_s, true},      {u"/a/b/c.txt"_s, true}, {u"/a/b/c/d"_s, true}, {u"/a/bc"_s, false},
        {u"/a"_s, false},       {u"/x/y"_s, true},       {u"/xy"_s, false},     {u""_s, false},
        {u"/a/b (deleted)"_s, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileHolders::within(c.name, paths), c.expected) << c.name.toStdString();
    // An empty list contains nothing; it does not mean "everything".
    EXPECT_FALSE(FileHolders::within(u"/a/b"_s, {}));
}

TEST(FileHoldersTest, TextForm)
{
    EXPECT_EQ((FileHolder{4121, u"node"_s, {}, std::nullopt}).toString(), u"node (4121)"_s);
    // An empty command still leaves the space before the bracket.
    EXPECT_EQ((FileHolder{7, u""_s, {}, std::nullopt}).toString(), u" (7)"_s);
}

TEST(FileHoldersTest, ParsesTheFieldOutput)
{
    struct Case {
        const char *name;
        QByteArray output;
        QStringList paths;
        QList<FileHolder> expected;
    };
    // Passed as the app's own process id, so the block that starts with "p77" must vanish from the
    // result while the "p78" block stays.
    const qint64 own = 77;
    // In lsof's field output the first character of a line is its tag: p starts a process, c gives
    // its command, n a name. A name therefore belongs to the last p line before it. When that id
    // is no number, as in "pabc", the names after it are dropped rather than added to process 5
    // above it.
    const QList<Case> cases{
        {"below the asked path", "p10\ncvim\nf3\nn/a/b/c.txt\n", {u"/a/b"_s},
         {{10, u"vim"_s, {u"/a/b/c.txt"_s}, std::nullopt}}},
        {"a sibling with the same prefix", "p10\ncvim\nn/a/bc\n", {u"/a/b"_s}, {}},
        {"the path itself", "p10\ncvim\nn/a/b/c.txt\n", {u"/a/b/c.txt"_s},
         {{10, u"vim"_s, {u"/a/b/c.txt"_s}, std::nullopt}}},
        {"names sorted without duplicates", "p10\ncmake\nn/a/z\nn/a/a\nn/a/z\n", {u"/a"_s},
         {{10, u"make"_s, {u"/a/a"_s, u"/a/z"_s}, std::nullopt}}},
        {"holders sorted by process id", "p900\ncb\nn/a/1\np12\nca\nn/a/2\np4500\ncc\nn/a/3\n", {u"/a"_s},
         {{12, u"a"_s, {u"/a/2"_s}, std::nullopt},
          {900, u"b"_s, {u"/a/1"_s}, std::nullopt},
          {4500, u"c"_s, {u"/a/3"_s}, std::nullopt}}},
        {"a name before any process", "n/a/x\np5\ncsh\nn/a/y\n", {u"/a"_s}, {{5, u"sh"_s, {u"/a/y"_s}, std::nullopt}}},
        {"a process id that is no number", "p5\ncsh\nn/a/y\npabc\ncbad\nn/a/z\n", {u"/a"_s},
         {{5, u"sh"_s, {u"/a/y"_s}, std::nullopt}}},
        {"the app's own process", "p77\ncquorl\nn/a/own\np78\ncgit\nn/a/other\n", {u"/a"_s},
         {{78, u"git"_s, {u"/a/other"_s}, std::nullopt}}},
        {"a command set before the process is not kept", "cstale\np5\nn/a/y\n", {u"/a"_s},
         {{5, u""_s, {u"/a/y"_s}, std::nullopt}}},
        {"the command when the process was first added", "p5\ncone\nn/a/y\nctwo\nn/a/z\n", {u"/a"_s},
         {{5, u"one"_s, {u"/a/y"_s, u"/a/z"_s}, std::nullopt}}},
        {"empty lines and unknown tags", "\np5\n\nf12\ntREG\ncsh\nn/a/y", {u"/a"_s},
         {{5, u"sh"_s, {u"/a/y"_s}, std::nullopt}}},
        {"a process holding nothing asked is left out", "p5\ncsh\nn/elsewhere\n", {u"/a"_s}, {}},
        {"escaped bytes are decoded", "p5\ncsh\nn/a/caf\\xff\\nx\\tz\\\\q\n", {u"/a"_s},
         {{5, u"sh"_s, {decodePath(QByteArray("/a/caf\xff\nx\tz\\q"))}, std::nullopt}}},
        {"an escaped name matches an asked path with those bytes", "p5\ncsh\nn/caf\\xc3\\xa9/x\n", {u"/caf\u00e9"_s},
         {{5, u"sh"_s, {u"/caf\u00e9/x"_s}, std::nullopt}}},
        {"a control character", "p5\ncsh\nn/a/^Ax\n", {u"/a"_s},
         {{5, u"sh"_s, {QString::fromLatin1("/a/\x01x")}, std::nullopt}}},
        {"a caret printed as itself", "p5\ncsh\nn/^A/x\n", {u"/^A"_s}, {{5, u"sh"_s, {u"/^A/x"_s}, std::nullopt}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so the order of holders and of their paths is checked too. The
        // start time stays empty in each expected holder, because the text does not carry it and
        // parsing does not look it up.
        EXPECT_EQ(FileHolders::parseLsof(c.output, c.paths, own), c.expected);
    }
}

TEST(FileHoldersTest, UnescapesLsofNames)
{
    struct Case {
        QByteArray name;
        QList<QByteArray> readings;
    };
    // A backslash escape has one meaning, but a caret pair can be a control character or two plain
    // characters, so such a name gives two readings, the control characters first. "^a^" holds no
    // valid pair and keeps one reading. In "back\\\\x41" the doubled backslash is consumed first,
    // which leaves "x41" as plain text. The length 3 is given by hand because the NUL would
    // otherwise end the array early.
    const QList<Case> cases{
        {"/plain/name", {"/plain/name"}},
        {"/caf\xc3\xa9", {"/caf\xc3\xa9"}},
        {"\\x41\\x7f\\xFF", {QByteArray("A\x7f\xff")}},
        {"a\\nb\\tc\\rd\\be\\ff", {QByteArray("a\nb\tc\rd\be\ff")}},
        {"back\\\\x41", {"back\\x41"}},
        {"odd\\q and \\x4", {"odd\\q and \\x4"}},
        {"^[^?^@", {QByteArray("\x1b\x7f\0", 3), "^[^?^@"}},
        {"^a^", {"^a^"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unescapeLsofName(c.name), c.readings) << c.name.toStdString();
}

TEST(FileHoldersTest, OpenCheckExitCodes)
{
    struct Case {
        int exitCode;
        QByteArray output;
        std::optional<bool> expected;
    };
    // Code 0 needs a non-blank line to mean open, so " \n\n" gives false. Code 1 means not open
    // even when something was printed. Other codes, negative ones included, give no answer instead
    // of a false "not open".
    const QList<Case> cases{
        {0, "1234\n", true}, {0, "", false}, {0, " \n\n", false}, {1, "", false},
        {1, "1234\n", false}, {2, "", std::nullopt}, {-9, "", std::nullopt}, {-1, "", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lsofIsOpen(c.exitCode, c.output), c.expected) << c.exitCode << ' ' << c.output.toStdString();
}

// lsof replaced by a script: it logs its arguments and LC_ALL, prints the "out" file and exits with
// the code in the "exit" file.
class FakeLsofTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept so that TearDown can put back the settings, which outlive this fixture.
        _saved = systemTools();
        SystemTools tools = _saved;
        // The script writes one log line per run: LC_ALL, then the arguments, with "|" after each
        // value because printf repeats its format. Logging comes before the output and the exit,
        // so a run with a failing code is logged as well. Without an "out" or "exit" file it
        // prints nothing and ends with 0.
        tools.lsof = makeFakeExecutable(
            dir.path(), u"lsof"_s,
            u"d='"_s + dir.path() + u"'\nprintf '%s|' \"$LC_ALL\" \"$@\" >> \"$d/log\"; echo >> \"$d/log\"\n"
                                    u"[ -f \"$d/out\" ] && cat \"$d/out\"\n[ -f \"$d/exit\" ] && exit $(cat \"$d/exit\")\nexit 0"_s);
        setSystemTools(tools);
    }
    void TearDown() override { setSystemTools(_saved); }

    void script(const QByteArray &output, int exitCode)
    {
        // The script reads both files anew on each run, so a test can change the answer between
        // two calls without installing the script again.
        dir.write(u"out"_s, output);
        dir.write(u"exit"_s, QByteArray::number(exitCode));
    }
    QStringList log() const
    {
        QFile file(dir.path() + u"/log"_s);
        // The log does not exist before the first run, which counts as no runs.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    TempDir dir;

private:
    SystemTools _saved;
};

TEST_F(FakeLsofTest, RunsWithFixedArgumentsUnderAUtf8Locale)
{
    script("p5\ncsh\nn/a/y\n", 0);
    const auto holders = runTask(FileHolders::of({u"/a"_s}));
    ASSERT_TRUE(holders);
    EXPECT_EQ(holders->size(), 1);
    script("4242\n", 0);
    // The name looks like an option on purpose. The "--" before it in the logged arguments makes
    // lsof take it as a file name.
    EXPECT_EQ(runTask(fileIsOpen(u"-rf"_s)), true);
    // The asked path "/a" does not appear in the first line: lsof lists all it can see, and the
    // result is narrowed to the paths afterwards. The order of the two lines is the order of the
    // calls.
    EXPECT_EQ(log(), (QStringList{u"C.UTF-8|-nP|-w|-Fpcn|"_s, u"C.UTF-8|-t|--|-rf|"_s}));

    // No paths: nothing runs.
    EXPECT_EQ(runTask(FileHolders::of({})), QList<FileHolder>{});
    // Still the two earlier runs, which proves that the empty request started no process.
    EXPECT_EQ(log().size(), 2);
}

TEST_F(FakeLsofTest, ExitCodesAndOutput)
{
    // The same result means different things to the two callers. A full listing that fails with no
    // output is unknown, while for a single file code 1 is the normal answer for "not open".
    script("", 1);
    EXPECT_EQ(runTask(FileHolders::of({u"/a"_s})), std::nullopt);
    EXPECT_EQ(runTask(fileIsOpen(u"/a/x"_s)), false);

    // Code 1 together with output still counts as a listing, so one holder is parsed from it.
    script("p5\ncsh\nn/a/y\n", 1);
    const auto parsed = runTask(FileHolders::of({u"/a"_s}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), 1);

    // A successful run without output is a known empty list, not an unknown one.
    script("", 0);
    EXPECT_EQ(runTask(FileHolders::of({u"/a"_s})), QList<FileHolder>{});

    script("", 2);
    EXPECT_EQ(runTask(fileIsOpen(u"/a/x"_s)), std::nullopt);
}

TEST_F(FakeLsofTest, MissingOrHangingLsofIsUnknown)
{
    SystemTools tools = systemTools();
    // Nothing exists at this path, so starting the program fails. Both calls must report that as
    // unknown and not as "no holders".
    tools.lsof = dir.path() + u"/not-installed"_s;
    setSystemTools(tools);
    EXPECT_EQ(runTask(FileHolders::of({u"/a"_s})), std::nullopt);
    EXPECT_EQ(runTask(fileIsOpen(u"/a"_s)), std::nullopt);

    const QString release = dir.path() + u"/release"_s;
    // Prints the start of a process block and then loops until the release file appears, so the
    // call can end through the timeout alone. The partial output must not be taken for a finished
    // listing, which would give an empty list.
    tools.lsof = makeFakeExecutable(dir.path(), u"hanging"_s,
                                    u"echo p5; while [ ! -e '"_s + release + u"' ]; do sleep 0.02; done"_s);
    tools.lsofTimeout = std::chrono::milliseconds(200);
    setSystemTools(tools);
    EXPECT_EQ(runTask(FileHolders::of({u"/a"_s})), std::nullopt);
    EXPECT_EQ(runTask(fileIsOpen(u"/a"_s)), std::nullopt);
    // Creating the file ends the loop of any script that is still running.
    QFile(release).open(QIODevice::WriteOnly);
}

// A child that holds one file open: the only entry of its folder, opened as descriptor 3 by a shell
// that then becomes "sleep".
class Holder {
public:
    explicit Holder(const QString &folder)
    {
        process.setProgram(u"/bin/sh"_s);
        // The folder arrives as $1, with "sh" filling $0, so its characters need no quoting inside
        // the script. The "./" keeps a name such as "-held.txt" from being read as anything but a
        // path. The final exec keeps the process id, descriptor 3 and the current folder, which is
        // why lsof reports the folder along with the file.
        process.setArguments({u"-c"_s, u"cd \"$1\" || exit 1; for f in ./*; do exec 3<\"$f\"; done; exec sleep 600"_s,
                              u"sh"_s, folder});
        process.start();
    }
    ~Holder()
    {
        // The sleep would otherwise last ten minutes. Waiting after the kill lets the child be
        // collected before the QProcess goes.
        process.kill();
        process.waitForFinished(5000);
    }
    // Once it holds the file and runs sleep.
    bool ready()
    {
        // There is no usable id until the child has started.
        const qint64 id = pid();
        if (id <= 0)
            return false;
        QFile comm(u"/proc/"_s + QString::number(id) + u"/comm"_s);
        struct stat info {};
        const QByteArray fd = "/proc/" + QByteArray::number(id) + "/fd/3";
        // The name in comm turns from the shell's to "sleep" at the last exec, after the file was
        // opened. Checking both the name and descriptor 3 rules out a child whose cd or open
        // failed. The process id alone would be there too early.
        return comm.open(QIODevice::ReadOnly) && comm.readAll() == "sleep\n" && ::stat(fd.constData(), &info) == 0;
    }
    qint64 pid() const { return process.processId(); }

    QProcess process;
};

// Takes raw bytes so that names which are not UTF-8 reach the file system unchanged, and returns
// its argument so that a call can sit inside decodePath.
QByteArray createFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0)
        ::close(fd);
    return path;
}

bool haveLsof() { return ::access(encodePath(systemTools().lsof).constData(), X_OK) == 0; }

TEST(RealFileHoldersTest, FindsChildProcessesWhateverTheirFilesAreCalled)
{
    if (!haveLsof())
        GTEST_SKIP() << "lsof is not installed";
    TempDir dir;
    // These names cover what lsof prints in escaped form. The fifth contains a real caret followed
    // by "A", the last real control characters, so both readings of a caret pair are needed to
    // find the two files.
    const QList<QByteArray> names{
        "plain.txt",
        "caf\xc3\xa9 \xe2\x80\x8b.txt",  // UTF-8, with a zero-width space
        "caf\xff.bin",                   // not UTF-8
        "line\nfeed.txt",
        "tab\tand\\back^Aslash.txt",
        QByteArray("ctl\x01\x1b.txt"),
    };
    std::vector<std::unique_ptr<Holder>> holders;
    QStringList folders;
    QList<QString> files;
    // names, folders, files and holders are filled in step, so index i means the same child in all
    // four. Each file gets a folder of its own because a Holder expects a single entry.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray folder = encodePath(dir.path()) + "/holder" + QByteArray::number(i);
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
        files.append(decodePath(createFile(folder + '/' + names[i])));
        folders.append(decodePath(folder));
        holders.push_back(std::make_unique<Holder>(decodePath(folder)));
    }
    // The test process itself holds a file too, which is never listed.
    QFile own(dir.write(u"own/held.txt"_s, "x"));
    // This folder is asked about as well. If the test process were listed, the result would have
    // one entry more than there are holders and the size check below would fail.
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    folders.append(dir.path() + u"/own"_s);
    // Asking before the children are ready could list a shell, or miss a file not yet opened.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(holders.begin(), holders.end(), [](const auto &h) { return h->ready(); });
    }));

    const auto found = runTask(FileHolders::of(folders));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), holders.size());
    for (size_t i = 0; i < holders.size(); ++i) {
        SCOPED_TRACE(names[static_cast<qsizetype>(i)].toStdString());
        // Results are ordered by process id, which need not follow the order in which the children
        // were started, so each one is looked up by its id.
        const auto match = std::find_if(found->begin(), found->end(),
                                        [&](const FileHolder &h) { return h.processId == holders[i]->pid(); });
        ASSERT_NE(match, found->end());
        EXPECT_EQ(match->command, u"sleep"_s);
        // Its current folder is below the asked folder as well.
        EXPECT_EQ(match->paths, (QStringList{folders[static_cast<qsizetype>(i)], files[static_cast<qsizetype>(i)]}));
        EXPECT_EQ(match->startTime, processStartTime(holders[i]->pid()));
        // Two empty values would have compared equal above, so the presence of a start time is
        // checked separately.
        EXPECT_TRUE(match->startTime);
    }

    // Each file alone, and one nobody holds.
    EXPECT_EQ(runTask(fileIsOpen(files[2])), true);
    // Index 2 is the name that is not UTF-8 and index 3 the one with a line feed, the names most
    // likely to be lost between Qt strings and the command line.
    EXPECT_EQ(runTask(fileIsOpen(files[3])), true);
    EXPECT_EQ(runTask(fileIsOpen(decodePath(createFile(encodePath(dir.path()) + "/free\xff.txt")))), false);
    // A file that does not exist is reported as not open, not as unknown.
    EXPECT_EQ(runTask(fileIsOpen(dir.path() + u"/missing"_s)), false);
}

TEST(RealFileHoldersTest, ARelativePathBeginningWithADash)
{
    if (!haveLsof())
        GTEST_SKIP() << "lsof is not installed";
    TempDir dir;
    createFile(encodePath(dir.path()) + "/-held.txt");
    Holder holder(dir.path());
    ASSERT_TRUE(waitUntil([&] { return holder.ready(); }));
    const QString saved = QDir::currentPath();
    // The name has no folder part, so it resolves while the current folder is this one. The task
    // must finish before the old folder is restored, and the result is checked after that so that
    // a failure cannot skip the restoring.
    QDir::setCurrent(dir.path());
    const auto open = runTask(fileIsOpen(u"-held.txt"_s));
    QDir::setCurrent(saved);
    EXPECT_EQ(open, true);
}

TEST(RealFileHoldersTest, StopSignalsOnlyTheSameProcessOfTheUser)
{
    if (!haveLsof())
        GTEST_SKIP() << "lsof is not installed";
    TempDir dir;
    createFile(encodePath(dir.path()) + "/held.txt");
    Holder holder(dir.path());
    ASSERT_TRUE(waitUntil([&] { return holder.ready(); }));
    const auto found = runTask(FileHolders::of({dir.path()}));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1);
    const FileHolder &held = found->front();

    FileHolder reused = held;
    // Same id, different start time: stop must refuse, since ids are reused and the signal could
    // hit a stranger. The value is read directly because holders from a real listing carry a start
    // time.
    reused.startTime = *held.startTime + 1;  // the id now names a process that started later
    EXPECT_FALSE(FileHolders::stop(reused));
    FileHolder unchecked = held;
    // Without a start time the identity cannot be confirmed, and that counts as a refusal too.
    unchecked.startTime.reset();
    EXPECT_FALSE(FileHolders::stop(unchecked));
    // The start time is right here, so the refusal comes from the id being the app's own.
    EXPECT_FALSE(FileHolders::stop(FileHolder{::getpid(), u"self"_s, {}, processStartTime(::getpid())}));
    // Id 0 is no process to kill: the system call would signal the caller's whole process group.
    EXPECT_FALSE(FileHolders::stop(FileHolder{0, u"none"_s, {}, 1}));
    // Shows that the refused calls did not reach the child before the genuine one does.
    EXPECT_EQ(holder.process.state(), QProcess::Running);

    EXPECT_TRUE(FileHolders::stop(held));
    ASSERT_TRUE(waitUntil([&] { return holder.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(holder.process.exitStatus(), QProcess::CrashExit);  // ended by SIGTERM
    EXPECT_FALSE(FileHolders::stop(held));                          // gone
}

TEST(RealFileHoldersTest, StopLeavesOtherUsersProcessesAlone)
{
    // Changing to another user id in the child needs root.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another user";
    QProcess other;
    other.setProgram(u"/bin/sleep"_s);
    other.setArguments({u"600"_s});
    other.setChildProcessModifier([] {
        // Runs in the child before sleep starts. The group has to change first, because after
        // setuid the process no longer has the right to do it. _exit leaves at once, without
        // running the exit handlers copied from the test process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(127);
    });
    other.start();
    ASSERT_TRUE(other.waitForStarted());
    const qint64 id = other.processId();
    // Waits until /proc shows the new user, so that stop is not tried on a process still seen as
    // root's.
    ASSERT_TRUE(waitUntil([&] {
        QFile status(u"/proc/"_s + QString::number(id) + u"/status"_s);
        return status.open(QIODevice::ReadOnly) && status.readAll().contains("Uid:\t65534");
    }));
    // Id and start time are both correct, which leaves the different user as the reason to refuse,
    // even though root could send the signal.
    EXPECT_FALSE(FileHolders::stop(FileHolder{id, u"sleep"_s, {}, processStartTime(id)}));
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished(5000);
}

}  // namespace
