// Save-and-pull killed with SIGKILL at its steps (some every run, the others in turn): a child
// process (this test program, run with the helper test below) stops at a chosen step and is killed
// there; a fresh service then reads the journal and retries the restore. Every kill must leave each
// local change either in the checkout or in the saved stash.

#include "save_and_pull_fixture.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

const char *const childRepository = "QUORL_PULL_CHILD_REPO";
const char *const childStop = "QUORL_PULL_CHILD_STOP";
const char *const childMark = "QUORL_PULL_CHILD_MARK";

}  // namespace

// Run only as the child of the kill test: a save-and-pull of QUORL_PULL_CHILD_REPO that, on
// reaching the step QUORL_PULL_CHILD_STOP ("step" or "step@phase"), writes QUORL_PULL_CHILD_MARK and
// waits to be killed.
TEST(SaveAndPullKillChild, DISABLED_RunsUntilKilled)
{
    const QString folder = qEnvironmentVariable(childRepository);
    const QStringList stop = qEnvironmentVariable(childStop).split(u'@');
    const QString mark = qEnvironmentVariable(childMark);
    ASSERT_FALSE(folder.isEmpty() || mark.isEmpty());
    CoreServices services;
    services.backups().backupsEnabled = true;
    const GitRepository repository = runTask(services.git().open(folder));
    const SavedPullPlan plan = runTask(services.savedPull().prepare(repository));
    services.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *record) {
        if (step != stop[0] || (stop.size() > 1 && (!record || record->phase() != stop[1])))
            return;
        QFile file(mark);
        if (file.open(QIODevice::WriteOnly))
            file.write("reached\n");
        file.close();
        for (;;)
            ::pause();
    };
    SavedPullControl control;
    runTask(services.savedPull().execute(repository, plan, &control, std::nullopt));
}

namespace {

// What a kill at one step leaves, and what the retry makes of it.
struct PullKillCase {
    const char *name;
    QString stop;
    QString phase;  // the journal the kill left; empty: none
    QString retry;  // "restored" or what the retry's failure says
    // What a git merge killed inside the fast-forward leaves besides: its index lock, and one
    // file of the target written.
    bool lockLeft = false;
    bool halfUpdated = false;
    // Run every time; the others take turns.
    bool always = false;

    friend void PrintTo(const PullKillCase &c, std::ostream *out) { *out << c.name; }
};

const QString pullKillRestored = u"restored"_s;
const QString pullKillBlocked =
    u"The checkout has changed or contains local work. Automatic restoration stopped. Review changes or recover into a new folder from Backups."_s;

const std::vector<PullKillCase> pullKillCases{
    {"before the backup", u"backup"_s, QString(), QString()},
    {"before the stash push", u"stash"_s, u"saving"_s,
     u"Cannot identify the saved stash. Use the backup; no stash was applied or removed."_s},
    {"after the stash push", u"pin"_s, u"saving"_s, pullKillRestored},
    {"at the clean check", u"clean@saving"_s, u"saving"_s, pullKillRestored},
    {"before the fast-forward", u"fast-forward"_s, u"updating"_s, pullKillRestored},
    {"as the fast-forward took the index lock", u"fast-forward"_s, u"updating"_s, pullKillBlocked, true},
    {"inside the fast-forward", u"fast-forward"_s, u"updating"_s, pullKillBlocked, true, true, true},
    {"after the fast-forward", u"clean@updating"_s, u"updating"_s, pullKillRestored},
    {"before the stash apply", u"apply"_s, u"restoring"_s, pullKillRestored},
    {"after the stash apply", u"journal@done"_s, u"restoring"_s, pullKillBlocked, false, false, true},
};

// Each run kills at the points marked always and at two of the others, in turn by the day, so
// that every point runs within a few days. QUORL_KILL_POINTS=all runs every point; a number runs
// the turn of that day.
constexpr qsizetype pointsInTurn = 2;

qint64 killTurn()
{
    const QByteArray chosen = qgetenv("QUORL_KILL_POINTS");
    if (chosen == "all")
        return -1;
    bool ok = false;
    const qint64 day = chosen.toLongLong(&ok);
    return ok && day >= 0 ? day : QDateTime::currentSecsSinceEpoch() / 86'400;
}

bool killedThisRun(const PullKillCase &c, qint64 turn)
{
    if (c.always || turn < 0)
        return true;
    std::vector<std::string_view> turns;
    for (const PullKillCase &other : pullKillCases)
        if (!other.always)
            turns.push_back(other.name);
    const qint64 count = qint64(turns.size());
    for (qint64 k = 0; k < pointsInTurn; ++k)
        if (turns[size_t((turn * pointsInTurn + k) % count)] == c.name)
            return true;
    return false;
}

}  // namespace

struct SaveAndPullKill : ::testing::TestWithParam<PullKillCase> {};

// Each kill point runs in its own test: a child stops there in its own repository and is killed.
TEST_P(SaveAndPullKill, LeavesEachChangeInTheCheckoutOrTheStash)
{
    const PullKillCase &c = GetParam();
    const QString &restored = pullKillRestored;
    SCOPED_TRACE(c.name);
    const qint64 turn = killTurn();
    if (!killedThisRun(c, turn)) {
        GTEST_SKIP() << "killed on another turn; this is turn " << turn << " (QUORL_KILL_POINTS=all runs every point)";
    }
    std::cout << "kill point \"" << c.name << "\" of turn " << (turn < 0 ? std::string("all") : std::to_string(turn))
              << "\n";
    TempDir scratch;
    PullRepo f;
    f.dirty();
    const CheckoutWork before = f.work();
    const QString mark = scratch.file(u"mark"_s);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childRepository), f.repo.path());
    environment.insert(QString::fromLatin1(childStop), c.stop);
    environment.insert(QString::fromLatin1(childMark), mark);
    environment.insert(u"TMPDIR"_s, scratch.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=SaveAndPullKillChild.*"_s});
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(mark) || child.state() == QProcess::NotRunning; },
                          std::chrono::seconds(60)));
    if (child.state() != QProcess::NotRunning)
        ::kill(pid_t(child.processId()), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }));

    ASSERT_TRUE(QFileInfo::exists(mark)) << "the child never reached its step: "
                                         << child.readAllStandardOutput().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    if (c.lockLeft)
        f.repo.write(u".git/index.lock"_s, QByteArray());
    if (c.halfUpdated)
        f.repo.write(u"shared.txt"_s, "two\n");

    CoreServices fresh;
    const std::optional<SavedPullRecord> journal = runTask(fresh.savedPull().read(f.repository));
    EXPECT_EQ(journal ? journal->phase() : QString(), c.phase);
    const qsizetype inCheckout = f.changedInCheckout().size();
    const qsizetype inStash = journal ? f.savedInStash(*journal).size() : 0;
    QString retry = u"none"_s;
    if (journal) {
        try {
            const SavedPullRecord record = runTask(fresh.savedPull().restoreSaved(f.repository, journal->id()));
            EXPECT_EQ(record.phase(), u"done"_s);
            retry = restored;
        } catch (const Failure &e) {
            retry = e.message;
            EXPECT_EQ(runTask(fresh.savedPull().read(f.repository))->phase(), u"attention"_s);
        }
        EXPECT_TRUE(retry.contains(c.retry)) << retry.toStdString();
        if (c.lockLeft) {
            // The refusal names the lock left behind and the stash that holds the work.
            EXPECT_TRUE(retry.contains(f.repository.gitDir + u"/index.lock"_s)) << retry.toStdString();
            const std::optional<SavedPullRecord> now = runTask(fresh.savedPull().read(f.repository));
            ASSERT_TRUE(now && now->stash());
            EXPECT_TRUE(retry.contains(*now->stash())) << retry.toStdString();
        }
    }

    QStringList kept = f.changedInCheckout();
    const qsizetype afterRetry = kept.size();
    if (journal)
        for (const QString &path : f.savedInStash(*journal))
            if (!kept.contains(path))
                kept.append(path);
    kept.sort();
    std::cout << "killed " << c.name << ": journal " << (journal ? c.phase.toStdString() : "none") << ", "
              << inCheckout << " of " << localPaths().size() << " changes in the checkout and " << inStash
              << " in the saved stash; retry " << (retry == restored || retry == u"none" ? retry : u"refused"_s).toStdString()
              << ", then " << afterRetry << " in the checkout; lost " << localPaths().size() - kept.size() << "\n";
    EXPECT_EQ(kept, localPaths()) << "no change may be lost";
    if (afterRetry == localPaths().size()) {
        EXPECT_EQ(f.work(), before);
    }
    if (c.lockLeft && !c.halfUpdated) {
        // Once the lock is gone, the retry restores.
        QFile::remove(f.repo.dir().file(u".git/index.lock"_s));
        EXPECT_EQ(runTask(fresh.savedPull().restoreSaved(f.repository, journal->id())).phase(), u"done"_s);
        EXPECT_EQ(f.work(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, SaveAndPullKill, ::testing::ValuesIn(pullKillCases),
                         [](const auto &info) { return caseName(info.param.name); });
