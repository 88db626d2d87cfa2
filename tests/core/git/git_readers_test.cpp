// Git output as text, and parsing off the UI thread.

#include "core/git/background.h"
#include "core/git/git_service.h"

#include "scripted_spawner.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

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
