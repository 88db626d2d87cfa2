// Git output as text, and parsing off the UI thread.

#include "core/git/background.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"

#include "scripted_spawner.h"
#include "support/case_name.h"
#include "support/fake_executable.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <atomic>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

TEST(GitText, DecodesAndTrimsTheEnd)
{
    struct Case {
        SpawnResult spawn;
        bool optional;
        std::optional<QString> text;  // none: fails
    };
    const std::vector<Case> cases = {
        {exited(0, "word\n"), false, u"word"_s},
        {exited(0, " lead \t\r\n\n"), false, u" lead"_s},
        {exited(0, "bad \xff\xfe!"), false, u"bad \uFFFD\uFFFD!"_s},
        {exited(0, "caf\xc3\xa9\n"), false, u"café"_s},
        {exited(0, "x\xef\xbb\xbf"), false, u"x"_s},  // a trailing byte order mark is white space too
        {exited(0, ""), false, u""_s},
        {exited(1, "partial", "fatal: no"), true, u""_s},
        {exited(1, "partial", "fatal: no"), false, std::nullopt},
    };
    for (const Case &c : cases) {
        ScriptedSpawner spawner;
        GitService service(&spawner);
        spawner.answer(c.spawn);
        const std::string name = c.spawn.stdout.toStdString();
        if (c.text) {
            EXPECT_EQ(runTask(service.text(u"/r"_s, {u"status"_s}, c.optional)), *c.text) << name;
        } else {
            try {
                runTask(service.text(u"/r"_s, {u"status"_s}, c.optional));
                ADD_FAILURE() << name;
            } catch (const GitFailure &e) {
                EXPECT_EQ(e.message, u"fatal: no"_s);
                EXPECT_EQ(e.exitCode, 1);
            }
        }
    }

    ScriptedSpawner spawner;
    GitService service(&spawner);
    spawner.answer(exited(0, "out", "err\n"));
    EXPECT_EQ(runTask(service.textWithErrors(u"/r"_s, {u"push"_s})), u"outerr"_s);
    spawner.answer(exited(2, "out", "fatal: rejected"));
    EXPECT_THROW(runTask(service.textWithErrors(u"/r"_s, {u"push"_s})), GitFailure);
}

TEST(GitText, RealGit)
{
    TestRepo repo;
    const QString head = repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    GitService service;
    EXPECT_EQ(runTask(service.text(repo.path(), {u"rev-parse"_s, u"HEAD"_s})), head);
    EXPECT_EQ(runTask(service.text(repo.path(), {u"rev-parse"_s, u"--verify"_s, u"nothing"_s}, true)), u""_s);
    // Standard error of a successful command follows its output.
    const QString both = runTask(service.textWithErrors(
        repo.path(), {u"-c"_s, u"alias.both=!echo out; echo err >&2"_s, u"both"_s}));
    EXPECT_EQ(both, u"out\nerr"_s);
}

namespace {

struct Parsed {
    QStringList words;
    Qt::HANDLE thread = nullptr;
};

Parsed parseWords(QByteArray bytes)
{
    Parsed parsed;
    for (const QByteArray &word : bytes.split(' '))
        parsed.words.append(QString::fromUtf8(word));
    parsed.thread = QThread::currentThreadId();
    return parsed;
}

QStringList refuse(QByteArray bytes) { throw FormatError(u"Malformed output: "_s + QString::fromUtf8(bytes)); }

}  // namespace

TEST(Background, ParsesOnAnotherThreadAndPassesErrorsOn)
{
    const Parsed parsed = runTask(inBackground(parseWords, QByteArray("a b c")));
    EXPECT_EQ(parsed.words, (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_NE(parsed.thread, QThread::currentThreadId());

    try {
        runTask(inBackground(refuse, QByteArray("xyz")));
        FAIL();
    } catch (const FormatError &e) {
        EXPECT_EQ(e.message, u"Malformed output: xyz"_s);
    }

    // The main loop keeps running while a parse is under way: the parse waits for a timer of the
    // main thread.
    std::atomic<bool> released = false;
    auto waitForMain = [&released](int value) {
        while (!released.load())
            QThread::yieldCurrentThread();
        return value * 2;
    };
    QTimer::singleShot(0, [&released] { released = true; });
    EXPECT_EQ(runTask(inBackground(waitForMain, 21)), 42);

    // Several parses at once.
    QCoro::Task<Parsed> first = inBackground(parseWords, QByteArray("one"));
    QCoro::Task<Parsed> second = inBackground(parseWords, QByteArray("two"));
    EXPECT_EQ(runTask(std::move(second)).words, QStringList{u"two"_s});
    EXPECT_EQ(runTask(std::move(first)).words, QStringList{u"one"_s});
}

namespace {

// What the readers give for a repository, each time from a service of its own (nothing cached).
struct Readings {
    GitSnapshot snapshot;
    QStringList diffs;
    QList<QList<GitChange>> commitChanges;
    QList<GitCommit> pathHistory;  // the history searched by a path that a commit renamed
};

Readings readEverything(const QString &path)
{
    GitService service;
    const GitRepository repository = runTask(service.open(path));
    Readings readings;
    readings.snapshot = runTask(service.snapshot(repository));
    for (const GitChange &change : readings.snapshot.changes) {
        readings.diffs.append(runTask(service.diff(repository, change)));
        readings.diffs.append(QString::fromUtf8(runTask(service.workingDiff(repository, change))));
    }
    for (const GitCommit &commit : readings.snapshot.history) {
        const QList<GitChange> changes = runTask(service.commitChanges(repository, commit));
        for (const GitChange &change : changes)
            readings.diffs.append(runTask(service.diff(repository, change)));
        readings.commitChanges.append(changes);
    }
    const CommitSearch byPath{CommitSearchField::path, u"kept.txt"_s};
    readings.pathHistory = runTask(service.log(repository, 50, std::nullopt, byPath));
    return readings;
}

// HEAD rewritten with a signature header, so that a log that checks signatures runs gpg.program.
void signHead(TestRepo &repo)
{
    QByteArray commit = repo.git({u"cat-file"_s, u"commit"_s, u"HEAD"_s});
    const qsizetype committer = commit.indexOf("\ncommitter ");
    const qsizetype end = commit.indexOf('\n', committer + 1);
    commit.insert(end + 1, "gpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n -----END PGP SIGNATURE-----\n");
    const QString id = QString::fromLatin1(
        repo.git({u"hash-object"_s, u"-t"_s, u"commit"_s, u"-w"_s, u"--stdin"_s}, commit).trimmed());
    repo.git({u"update-ref"_s, u"HEAD"_s, id});
}

}  // namespace

namespace {

// A history with a rename, messages that are not ASCII and a signed HEAD; a staged rename, a staged
// change to a name that is not ASCII, two hunks of trailing white space and blank lines, a
// submodule with a change of its own and a stash. Made once per test program; each case reads a
// copy of it.
struct ReadersRepo {
    ReadersRepo()
    {
        gpg = makeFakeExecutable(tools.path(), u"gpg"_s,
                                 u"echo '[GNUPG:] GOODSIG 0 someone'; echo 'gpg: bad' >&2; exit 1"_s);
        external = makeFakeExecutable(tools.path(), u"external-diff"_s, u"echo 'not a diff'"_s);
        order = tools.write(u"order"_s, "old.txt\nlib\n");
        inner.commitFile(u"lib.txt"_s, "lib\n", u"lib"_s);
        repo.commitFile(u"a.txt"_s, "one\n\ntwo\nthree\n4\n5\n6\n7\n8\n9\nten\n", u"first"_s);
        repo.write(u"old.txt"_s, "moved\ncontent\n");
        repo.write(u"caf\u00e9.txt"_s, "x\n");
        repo.git({u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"add"_s, u"-q"_s, inner.path(), u"lib"_s});
        repo.commitAll(u"second \u00e9t\u00e9"_s);
        // A rename in the history, which a path search follows only when asked to.
        repo.git({u"mv"_s, u"old.txt"_s, u"kept.txt"_s});
        repo.commitAll(u"third: r\u00e9sum\u00e9"_s);
        signHead(repo);
        repo.write(u"a.txt"_s, "one\n\ntwo  \nthree\t\n4\n5\n6\n7\n8\n9\nten \nfive \n");
        repo.git({u"mv"_s, u"kept.txt"_s, u"new.txt"_s});
        repo.write(u"caf\u00e9.txt"_s, "y\n");
        repo.git({u"add"_s, u"caf\u00e9.txt"_s});
        repo.write(u"lib/lib.txt"_s, "changed in the submodule\n");
        // A stash, which status counts when asked to.
        repo.git({u"stash"_s, u"store"_s, u"-m"_s, u"kept"_s, repo.gitText({u"stash"_s, u"create"_s})});
    }
    static const ReadersRepo &made()
    {
        static const ReadersRepo once;
        return once;
    }

    TempDir tools;
    TestRepo inner;
    TestRepo repo;
    QString gpg;
    QString external;
    QString order;
};

// Settings that do not touch one another, set together; "{gpg}", "{external}" and "{order}" stand
// for the stand-ins' paths.
struct ReaderSettings {
    const char *label;
    QStringList settings;
};

struct ReadersConfiguration : ::testing::TestWithParam<ReaderSettings> {};

}  // namespace

TEST_P(ReadersConfiguration, ChangesNothingTheyRead)
{
    const ReadersRepo &made = ReadersRepo::made();
    TestRepo repo(TestRepo::CopyOf{made.repo});
    const Readings plain = readEverything(repo.path());
    ASSERT_EQ(plain.snapshot.history.size(), 3);
    ASSERT_EQ(plain.snapshot.changes.size(), 4);
    ASSERT_EQ(plain.pathHistory.size(), 1);
    EXPECT_EQ(plain.snapshot.history.front().subject, u"third: r\u00e9sum\u00e9"_s);

    for (QString setting : GetParam().settings) {
        setting.replace(u"{gpg}"_s, made.gpg).replace(u"{external}"_s, made.external).replace(u"{order}"_s, made.order);
        repo.git({u"config"_s, setting.section(u'=', 0, 0), setting.section(u'=', 1)});
    }
    const Readings read = readEverything(repo.path());
    EXPECT_EQ(read.diffs, plain.diffs);
    EXPECT_TRUE(read.snapshot == plain.snapshot);
    EXPECT_TRUE(read.commitChanges == plain.commitChanges);
    EXPECT_TRUE(read.pathHistory == plain.pathHistory);
}

INSTANTIATE_TEST_SUITE_P(
    GitReaders, ReadersConfiguration,
    ::testing::Values(
        ReaderSettings{"prefixes blank lines and no context",
                       {u"diff.noprefix=true"_s, u"diff.suppressBlankEmpty=true"_s, u"diff.context=0"_s,
                        u"diff.relative=true"_s, u"color.ui=always"_s, u"core.quotePath=true"_s}},
        ReaderSettings{"mnemonic prefixes and joined hunks",
                       {u"diff.mnemonicPrefix=true"_s, u"diff.context=1"_s, u"diff.interHunkContext=10"_s,
                        u"color.diff=always"_s, u"color.status=always"_s, u"diff.submodule=log"_s}},
        ReaderSettings{"order submodules programs and renames",
                       {u"diff.orderFile={order}"_s, u"diff.ignoreSubmodules=all"_s, u"diff.external={external}"_s,
                        u"diff.renames=copies"_s, u"status.renames=false"_s, u"status.showStash=true"_s}},
        ReaderSettings{"log encoding following and signatures",
                       {u"i18n.logOutputEncoding=ISO-8859-1"_s, u"log.follow=true"_s, u"log.showSignature=true"_s,
                        u"gpg.program={gpg}"_s, u"diff.renames=false"_s}}),
    [](const ::testing::TestParamInfo<ReaderSettings> &info) { return caseName(info.param.label); });
