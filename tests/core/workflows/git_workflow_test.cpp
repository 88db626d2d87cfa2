// Reviewed actions against the real git: plans that stop holding, the guarded runner's order of
// guard, backup and action, and merge, rebase, cherry-pick and revert with the unfinished
// operations they leave and their continue, abort and skip.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/workflows/git_workflow.h"
#include "core/workflows/workflow_state.h"

#include "workflow_fixture.h"

#include "support/case_name.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "core/git/writes_support.h"
#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Tests compare these sentences in full with what failureOf returns, so rewording a message in the
// workflow code breaks them. failureOf returns "succeeded" for a task that ends without a failure.
const QString checkoutChanged = u"The checkout changed while reviewing this action. Review it again."_s;
const QString targetChanged = u"The target reference changed. Review it again."_s;
const QString notIdle = u"Commit or stash local changes before this action."_s;
const QString noOperation = u"No unfinished Git operation."_s;
const QString emptyCommit =
    u"The resolution leaves this commit with nothing to apply. Skip it to go on, or abort the operation."_s;

// A repository on main with "a.txt"; "topic" changes a.txt one way and main the other, so that
// every operation of topic's commit onto main stops on a conflict, and "side" adds "b.txt" only.
// Its repository, made once per test program and copied for each fixture.
struct ReviewedPlanSource {
    // topic, side and mainHead become three siblings on top of base, each one commit long. Their
    // ids are kept as strings because a test can move or delete the branches themselves.
    ReviewedPlanSource()
    {
        repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
        repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
        // Committed in base, so build/ is ignored on every branch; the cases about ignored files
        // depend on it.
        repo.write(u".gitignore"_s, "build/\n");
        repo.write(u"a.txt"_s, "base\n");
        base = repo.commitAll(u"base"_s);
        repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"topic"_s});
        topic = repo.commitFile(u"a.txt"_s, "topic\n", u"topic"_s);
        // The start point is given because topic is checked out here. Branching from topic would
        // carry its edit of a.txt along and make side conflict with main.
        repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"side"_s, base});
        side = repo.commitFile(u"b.txt"_s, "side\n", u"side"_s);
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        mainHead = repo.commitFile(u"a.txt"_s, "main\n", u"main"_s);
    }
    static const ReviewedPlanSource &standard()
    {
        // Built on the first call and then only read. Fixtures copy the commits instead of making
        // them again, so the ids stored here are valid in each copy.
        static const ReviewedPlanSource source;
        return source;
    }

    TestRepo repo;
    QString base;
    QString topic;
    QString side;
    QString mainHead;
};

// The backup hook and the signal connection hold this, and service refers to a member, so a
// fixture has to stay where it was built.
struct ReviewedPlanFixture {
    ReviewedPlanFixture()
        : repo(TestRepo::CopyOf{ReviewedPlanSource::standard().repo}), base(ReviewedPlanSource::standard().base),
          topic(ReviewedPlanSource::standard().topic), side(ReviewedPlanSource::standard().side),
          mainHead(ReviewedPlanSource::standard().mainHead)
    {
        repository = runTask(service.open(repo.path()));
        QObject::connect(&service, &GitService::changes, [this](const QString &dir) { changes.append(dir); });
        // Every backup is recorded with the HEAD it saw, then taken by the store.
        service.setBackupHook([this](GitRepository repository, QString reason) -> QCoro::Task<> {
            // The request is noted before the store runs, so a test sees it even when the store
            // keeps nothing. HEAD in the entry tells whether the action had already moved it.
            backups.append(reason + u" at "_s + repo.head());
            return takeBackup(&services.backups(), std::move(repository), std::move(reason));
        });
    }

    // Parameters are taken by value so that they live in the coroutine's frame until the store has
    // finished, after the hook lambda has returned.
    static QCoro::Task<> takeBackup(RepositoryBackups *backups, GitRepository repository, QString reason)
    {
        // The backup, or its absence, is dropped here. An exception from the store still leaves
        // through co_await and reaches whoever awaits the hook.
        QCoro::Task<std::optional<RepositoryBackup>> taking = backups->beforeMutation(repository, reason);
        co_await taking;
    }

    // A target whose operation stops on a conflict in a.txt: topic's commit, or for a revert
    // main's own edit, after a later edit of the same line.
    QString conflictTarget(GitOperation operation)
    {
        if (operation != GitOperation::revert)
            return u"topic"_s;
        // Undoing main's commit right away would apply cleanly. With "main again" on top, HEAD~1
        // is the commit that turned "base" into "main", and its undo looks for "main" where the
        // file now says otherwise. mainHead follows the new commit so that later HEAD checks stay
        // right.
        mainHead = repo.commitFile(u"a.txt"_s, "main again\n", u"again"_s);
        return u"HEAD~1"_s;
    }

    WorkflowPlan plan(const QStringList &refs = {})
    {
        return runTask(GitWorkflow::prepareWorkflow(service, repository, refs));
    }
    std::optional<GitOperation> operation() { return runTask(GitWorkflow::operation(service, repository)); }
    QString integrate(GitOperation operation, const QString &target)
    {
        // The review runs outside failureOf, so a refusal to prepare a plan ends the test with an
        // exception, and the returned text can only come from the action.
        const WorkflowPlan reviewed = plan({target});
        return failureOf(GitWorkflow::integrate(service, repository, operation, target, reviewed));
    }
    // Every call reviews afresh, since a plan made before the test edited a file would be refused
    // as outdated. With abort false the operation is continued.
    QString finish(bool abort) { return failureOf(GitWorkflow::finishOperation(service, repository, plan(), abort)); }
    QString skip() { return failureOf(GitWorkflow::skipOperationStep(service, repository, plan())); }
    // The reasons of the stored backups.
    QStringList storedReasons() { return storedBackupReasons(services.backups(), repository); }

    TestRepo repo;
    CoreServices services;
    GitService &service = services.git();
    GitRepository repository;
    QString base;
    QString topic;
    QString side;
    // The commit HEAD is expected to be at. Whatever adds a commit of its own to main has to
    // update it.
    QString mainHead;
    QStringList changes;
    // Requests to the hook as "reason at HEAD". storedReasons reads what the store really kept,
    // which can be less: a clean checkout is asked about but stores nothing.
    QStringList backups;
};

}  // namespace

// ---- plans and the guarded runner ----

TEST(ReviewedWorkflow, APlanHoldsOnlyWhileTheCheckoutAndItsReferencesDo)
{
    struct Case {
        const char *name;
        std::function<void(ReviewedPlanFixture &)> between;  // after the review, before the confirmation
        QString failure;
    };
    // Edits of the checkout and moves of the target fail with different sentences. For the moved
    // target, the branch goes from f.side to f.base while the checkout stays untouched and the
    // plan still holds f.side. A deleted target cannot be resolved at all, so Git's own error
    // comes through.
    const std::vector<Case> cases{
        {"nothing", [](ReviewedPlanFixture &) {}, u"succeeded"_s},
        {"an ignored file", [](ReviewedPlanFixture &f) { f.repo.write(u"build/x.o"_s, "x"); }, u"succeeded"_s},
        {"a file saved in the editor", [](ReviewedPlanFixture &f) { f.repo.write(u"a.txt"_s, "edited\n"); }, checkoutChanged},
        {"a new untracked file", [](ReviewedPlanFixture &f) { f.repo.write(u"new.txt"_s, "new\n"); }, checkoutChanged},
        {"the target moved", [](ReviewedPlanFixture &f) { f.repo.git({u"branch"_s, u"-f"_s, u"side"_s, f.base}); }, targetChanged},
        {"the target deleted", [](ReviewedPlanFixture &f) { f.repo.git({u"branch"_s, u"-D"_s, u"side"_s}); },
         u"fatal: Needed a single revision"_s},
        {"a saved pull written", [](ReviewedPlanFixture &f) { writeSavedPullJournal(f.repository, f.mainHead); }, reviewSentence()},
    };
    for (const Case &c : cases) {
        ReviewedPlanFixture f;
        const WorkflowPlan plan = f.plan({u"side"_s});
        EXPECT_EQ(plan.path, f.repository.path);
        // Taking the fingerprint again on an untouched checkout has to give the same value,
        // otherwise no plan could ever be confirmed.
        EXPECT_EQ(plan.fingerprint, runTask(WorkflowState::workflowFingerprint(f.service, f.repository)));
        EXPECT_EQ(plan.commitOf(u"side"_s), f.side);
        c.between(f);
        EXPECT_EQ(failureOf(GitWorkflow::integrate(f.service, f.repository, GitOperation::merge, u"side"_s, plan)),
                  c.failure)
            << c.name;
        const bool merged = c.failure == u"succeeded";
        // main and side have diverged, so a merge makes a commit whose first parent is mainHead.
        // After a refusal HEAD is still mainHead, its parent is base, and the comparison is false.
        EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"HEAD^1"_s}) == f.mainHead, merged) << c.name;
        EXPECT_EQ(f.changes.size(), merged ? 1 : 0) << c.name << ": a refusal posts nothing";
    }
}

TEST(ReviewedWorkflow, APlanOfAnotherWorktreeAndASavedPullAreRefused)
{
    ReviewedPlanFixture f;
    const WorkflowPlan plan = f.plan();
    TempDir elsewhere;
    const QString other = elsewhere.file(u"linked"_s);
    // The linked worktree has the same commit and the same common directory but another path,
    // which is enough to make the plan foreign to it.
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, other});
    const GitRepository linked = runTask(f.service.open(other));
    EXPECT_EQ(failureOf(GitWorkflow::finishOperation(f.service, linked, plan, true)), checkoutChanged);

    writeSavedPullJournal(f.repository, f.mainHead);
    EXPECT_EQ(failureOf(GitWorkflow::prepareWorkflow(f.service, f.repository)), reviewSentence());
    EXPECT_EQ(failureOf(GitWorkflow::integrate(f.service, f.repository, GitOperation::merge, u"side"_s, plan)), reviewSentence());
    EXPECT_TRUE(f.changes.isEmpty());
    EXPECT_TRUE(f.backups.isEmpty());
}

TEST(ReviewedWorkflow, TheBackupComesBetweenTwoChecksAndBeforeTheAction)
{
    ReviewedPlanFixture f;
    auto saved = [&f] { return runTask(GitWorkflow::stashes(f.service, f.repository)).size(); };
    // stash and branch take a fresh plan at each call, so edits made earlier in the test are part
    // of what was reviewed. Only a change that happens during the call can outdate it.
    auto stash = [&f] { return failureOf(GitWorkflow::createStash(f.service, f.repository, QString(), f.plan())); };
    auto branch = [&f](const QString &name, const QString &at) {
        return failureOf(GitWorkflow::branchFromCommit(f.service, f.repository, name, at, f.plan()));
    };
    f.repo.write(u"a.txt"_s, "local\n");
    EXPECT_EQ(stash(), u"succeeded"_s);
    EXPECT_EQ(saved(), 1);
    EXPECT_EQ(f.backups, QStringList{u"Before saving stash at "_s + f.mainHead});
    EXPECT_EQ(f.storedReasons(), QStringList{u"Before saving stash"_s});
    EXPECT_EQ(f.changes, QStringList{f.repository.commonDir});

    // A change made while the backup is written is caught by the second check.
    f.repo.write(u"a.txt"_s, "local again\n");
    f.service.setBackupHook([&f](GitRepository, QString) -> QCoro::Task<> {
        // Runs after the plan and the first check have seen "local again", so the checkout no
        // longer matches when the runner looks a second time. This hook also replaces the
        // fixture's, so f.backups stops growing.
        f.repo.write(u"a.txt"_s, "saved during the backup\n");
        co_return;
    });
    EXPECT_EQ(stash(), checkoutChanged);
    EXPECT_EQ(saved(), 1);
    EXPECT_EQ(f.changes.size(), 1);

    // A backup that refuses stops the action; an action without the runner's backup does not ask.
    f.service.setBackupHook([](GitRepository, QString) -> QCoro::Task<> {
        throw GitFailure(u"Backup failed; the operation was stopped. No room."_s);
        // Never reached, but it makes the lambda a coroutine. The exception is then stored in the
        // task and thrown where the task is awaited, not out of the hook call.
        co_return;
    });
    EXPECT_EQ(stash(), u"Backup failed; the operation was stopped. No room."_s);
    EXPECT_EQ(saved(), 1);
    EXPECT_EQ(f.changes.size(), 1);
    // The hook installed above still throws, so success here shows that creating a branch does not
    // call it. The uncommitted edit of a.txt does not hinder it either, being part of the reviewed
    // state.
    EXPECT_EQ(branch(u"kept"_s, u"side"_s), u"succeeded"_s);
    EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"kept"_s}), f.side);

    // A failing action still posts the change, and Git's failure passes unchanged.
    f.changes.clear();
    EXPECT_EQ(branch(u"kept"_s, f.base), u"fatal: a branch named 'kept' already exists"_s);
    EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"kept"_s}), f.side);
    EXPECT_EQ(f.changes, QStringList{f.repository.commonDir});
}

// ---- integrating ----

TEST(UnfinishedOperations, EachOperationRunsFromAPlan)
{
    struct Case {
        GitOperation operation;
        std::function<QString(ReviewedPlanFixture &)> target;
        std::function<void(ReviewedPlanFixture &)> check;
    };
    const std::vector<Case> cases{
        {GitOperation::merge, [](ReviewedPlanFixture &) { return u"side"_s; },
         [](ReviewedPlanFixture &f) {
             EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"HEAD^2"_s}), f.side);
             // The target was given as "side", yet the message names its id: Git receives the
             // reviewed commit, not the branch name, which could move in the meantime.
             EXPECT_EQ(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%s"_s}), u"Merge commit '"_s + f.side + u"'"_s);
         }},
        {GitOperation::rebase, [](ReviewedPlanFixture &) { return u"side"_s; },
         [](ReviewedPlanFixture &f) { EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"HEAD^1"_s}), f.side); }},
        {GitOperation::cherryPick, [](ReviewedPlanFixture &f) { return f.side; },
         [](ReviewedPlanFixture &f) {
             EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"HEAD^1"_s}), f.mainHead);
             EXPECT_EQ(f.repo.read(u"b.txt"_s), "side\n");
         }},
        {GitOperation::revert, [](ReviewedPlanFixture &f) { return f.mainHead; },
         [](ReviewedPlanFixture &f) {
             EXPECT_EQ(f.repo.read(u"a.txt"_s), "base\n");
             EXPECT_TRUE(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%s"_s}).startsWith(u"Revert"_s));
         }},
    };
    for (const Case &c : cases) {
        ReviewedPlanFixture f;
        const QString name = toName(c.operation);
        EXPECT_EQ(f.integrate(c.operation, c.target(f)), u"succeeded"_s) << name.toStdString();
        c.check(f);
        EXPECT_EQ(f.operation(), std::nullopt) << name.toStdString();
        EXPECT_EQ(f.changes.size(), 1) << name.toStdString();
        // The store was asked first; a clean checkout has nothing to keep.
        EXPECT_EQ(f.backups, QStringList{u"Before "_s + name + u" at "_s + f.mainHead});
        EXPECT_EQ(f.storedReasons(), QStringList());
    }
}

// One test per operation kind, named by it.
struct OperationKind : ::testing::TestWithParam<GitOperation> {};

namespace {

// GoogleTest accepts only letters, digits and underscores in parameter names and needs them unique
// within a suite.
std::string operationName(const ::testing::TestParamInfo<GitOperation> &info)
{
    return caseName(toName(info.param).toStdString());
}

}  // namespace

struct ConflictedOperation : OperationKind {};

TEST_P(ConflictedOperation, StaysUntilAbortEndsIt)
{
    const GitOperation operation = GetParam();
    ReviewedPlanFixture f;
    const std::string name = toName(operation).toStdString();
    EXPECT_NE(f.integrate(operation, f.conflictTarget(operation)), u"succeeded"_s) << name;
    EXPECT_EQ(f.operation(), operation) << name;
    EXPECT_EQ(f.changes.size(), 1) << name << ": the failed action still posts";

    // Continue is refused while a.txt is still in conflict, and the refusal leaves the operation
    // in place for the abort that follows.
    EXPECT_EQ(f.finish(false), u"Mark every conflict resolved before continuing."_s) << name;
    EXPECT_EQ(f.finish(true), u"succeeded"_s) << name;
    EXPECT_EQ(f.operation(), std::nullopt) << name;
    EXPECT_EQ(f.repo.head(), f.mainHead) << name;
    // The conflict leaves changes in the checkout, so unlike in EachOperationRunsFromAPlan the
    // store has something to keep.
    EXPECT_TRUE(f.storedReasons().contains(u"Before aborting operation"_s)) << name;
    EXPECT_EQ(f.finish(true), noOperation) << name;
    EXPECT_EQ(f.skip(), noOperation) << name;
}

INSTANTIATE_TEST_SUITE_P(UnfinishedOperations, ConflictedOperation,
                         ::testing::Values(GitOperation::merge, GitOperation::rebase, GitOperation::cherryPick,
                                           GitOperation::revert),
                         operationName);

// Continue with a real resolution.
struct ResolvedOperation : OperationKind {};

TEST_P(ResolvedOperation, ContinueMovesItOn)
{
    const GitOperation operation = GetParam();
    ReviewedPlanFixture f;
    const std::string name = toName(operation).toStdString();
    EXPECT_NE(f.integrate(operation, u"topic"_s), u"succeeded"_s) << name;
    f.repo.write(u"a.txt"_s, "resolved\n");
    // Staging the file is what marks its conflict as resolved for Git; without it continue would
    // be refused as in ConflictedOperation.
    f.repo.git({u"add"_s, u"a.txt"_s});
    // Each operation has a single step here: one merge to record, or one commit to replay or pick.
    // One continue therefore ends it.
    EXPECT_EQ(f.finish(false), u"succeeded"_s) << name;
    EXPECT_EQ(f.operation(), std::nullopt) << name;
    EXPECT_EQ(f.repo.read(u"a.txt"_s), "resolved\n") << name;
    EXPECT_EQ(f.repo.gitText({u"status"_s, u"--porcelain"_s}), QString()) << name;
    EXPECT_TRUE(f.storedReasons().contains(u"Before continuing operation"_s)) << name;
}

// revert is not listed: the body integrates topic directly, and conflictTarget uses that target
// only for the other three.
INSTANTIATE_TEST_SUITE_P(UnfinishedOperations, ResolvedOperation,
                         ::testing::Values(GitOperation::merge, GitOperation::rebase, GitOperation::cherryPick),
                         operationName);

// A resolution that equals the current commit leaves nothing to apply; skipping goes on.
struct EmptiedOperation : OperationKind {};

TEST_P(EmptiedOperation, SkipMovesItOn)
{
    const GitOperation operation = GetParam();
    ReviewedPlanFixture f;
    const std::string name = toName(operation).toStdString();
    EXPECT_NE(f.integrate(operation, f.conflictTarget(operation)), u"succeeded"_s) << name;
    // For both operations "ours" is the version in HEAD: "main" for the cherry-pick, "main again"
    // for the revert. Staging it ends the conflict with nothing left to commit.
    f.repo.git({u"checkout"_s, u"--ours"_s, u"a.txt"_s});
    f.repo.git({u"add"_s, u"a.txt"_s});
    const QByteArray kept = f.repo.read(u"a.txt"_s);
    {
        // A cherry-pick says so on Git's error output ("now empty"), a revert on its standard
        // output ("nothing to commit").
        const QString failure = f.finish(false);
        EXPECT_TRUE(failure.startsWith(emptyCommit + u'\n')) << name << failure.toStdString();
        EXPECT_TRUE(failure.contains(operation == GitOperation::cherryPick ? u"now empty"_s : u"nothing to commit"_s))
            << name << failure.toStdString();
        EXPECT_EQ(f.operation(), operation) << name;
    }
    EXPECT_EQ(f.skip(), u"succeeded"_s) << name;
    EXPECT_EQ(f.operation(), std::nullopt) << name;
    EXPECT_EQ(f.repo.read(u"a.txt"_s), kept) << name;
    EXPECT_EQ(f.repo.head(), f.mainHead) << name;
    EXPECT_TRUE(f.backups.last().startsWith(u"Before skipping a commit at "_s)) << name;
}

INSTANTIATE_TEST_SUITE_P(UnfinishedOperations, EmptiedOperation,
                         ::testing::Values(GitOperation::cherryPick, GitOperation::revert), operationName);

// A merge has nothing to skip, and Git is not asked.
TEST(UnfinishedOperations, AMergeHasNoCommitToSkip)
{
    ReviewedPlanFixture f;
    EXPECT_NE(f.integrate(GitOperation::merge, u"topic"_s), u"succeeded"_s);
    const int changes = int(f.changes.size());
    EXPECT_EQ(f.skip(), u"A merge has no commit to skip. Continue or abort it."_s);
    EXPECT_EQ(f.operation(), GitOperation::merge);
    // Refusals of an outdated plan post nothing, but this one does: it is raised after the runner
    // has started the action.
    EXPECT_EQ(f.changes.size(), changes + 1);
}

TEST(UnfinishedOperations, AnOperationThatLeavesNothingToCommitSaysWhy)
{
    // side's change already on main for the cherry-pick; main's change already undone for the revert.
    ReviewedPlanFixture pick;
    pick.repo.git({u"cherry-pick"_s, pick.side});
    pick.mainHead = pick.repo.head();
    const QString picked = pick.integrate(GitOperation::cherryPick, pick.side);
    EXPECT_TRUE(picked.contains(u"now empty"_s)) << picked.toStdString();
    // Git leaves an empty cherry-pick open, so it still has to be skipped or aborted. The revert
    // below ends by itself and leaves no operation.
    EXPECT_EQ(pick.operation(), GitOperation::cherryPick);

    ReviewedPlanFixture revert;
    const QString undone = revert.mainHead;
    revert.mainHead = revert.repo.commitFile(u"a.txt"_s, "base\n", u"undo"_s);
    const QString reverted = revert.integrate(GitOperation::revert, undone);
    EXPECT_TRUE(reverted.startsWith(u"The revert leaves nothing to commit: the commit's changes are already undone.\n"_s))
        << reverted.toStdString();
    EXPECT_TRUE(reverted.contains(u"nothing to commit"_s)) << reverted.toStdString();
    EXPECT_EQ(revert.operation(), std::nullopt);
    EXPECT_EQ(revert.repo.head(), revert.mainHead);
}

TEST(UnfinishedOperations, IntegratingNeedsAnIdleCleanCheckout)
{
    struct Case {
        const char *name;
        std::function<void(ReviewedPlanFixture &)> make;
        QString failure;
    };
    // For the unfinished merge, MERGE_HEAD is written by hand so that the checkout stays clean and
    // without conflicts; only the marker can cause that refusal.
    const std::vector<Case> cases{
        {"an untracked file", [](ReviewedPlanFixture &f) { f.repo.write(u"notes.txt"_s, "n\n"); }, notIdle},
        {"a staged edit",
         [](ReviewedPlanFixture &f) {
             f.repo.write(u"a.txt"_s, "staged\n");
             f.repo.git({u"add"_s, u"a.txt"_s});
         },
         notIdle},
        {"an unfinished merge", [](ReviewedPlanFixture &f) { f.repo.write(u".git/MERGE_HEAD"_s, f.side.toLatin1() + '\n'); },
         u"Continue or abort the unfinished Git operation first."_s},
        // The ignored folder "build" would take the target's tracked build/out.txt.
        {"an ignored folder the target needs",
         [](ReviewedPlanFixture &f) {
             f.repo.git({u"switch"_s, u"-q"_s, u"side"_s});
             f.repo.write(u"build/out.txt"_s, "tracked output\n");
             f.repo.git({u"add"_s, u"-f"_s, u"build/out.txt"_s});
             f.repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"output"_s});
             f.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
             // Switching to main removed the tracked build/out.txt. Now build/ holds only an
             // ignored file, which does not count as a local change, so the overlap has to be
             // found by comparing with the target.
             f.repo.write(u"build/cache.o"_s, "ignored\n");
         },
         u"An ignored file overlaps the target checkout: build. Move it before integrating."_s},
    };
    for (const Case &c : cases) {
        ReviewedPlanFixture f;
        c.make(f);
        const QString head = f.repo.head();
        EXPECT_EQ(f.integrate(GitOperation::merge, u"side"_s), c.failure) << c.name;
        EXPECT_EQ(f.repo.head(), head) << c.name;
    }
}

TEST(UnfinishedOperations, ARebaseMarkerWinsOverAMergeMarker)
{
    ReviewedPlanFixture f;
    EXPECT_EQ(f.operation(), std::nullopt);
    // The markers pile up, since none is removed between steps. Each new one must win over all
    // before it, so the list runs from the weakest to the strongest: after the third entry
    // REVERT_HEAD, CHERRY_PICK_HEAD and MERGE_HEAD all exist and the answer is merge.
    const std::vector<std::pair<QString, GitOperation>> markers{
        {u"REVERT_HEAD"_s, GitOperation::revert},
        {u"CHERRY_PICK_HEAD"_s, GitOperation::cherryPick},
        {u"MERGE_HEAD"_s, GitOperation::merge},
        {u"rebase-apply/next"_s, GitOperation::rebase},
    };
    for (const auto &[marker, operation] : markers) {
        f.repo.write(u".git/"_s + marker, "x\n");
        EXPECT_EQ(f.operation(), operation) << marker.toStdString();
    }
    // Git keeps a rebase in either of two folders, depending on its backend. With rebase-apply
    // gone and the three other markers still there, an empty rebase-merge has to be enough.
    QDir(f.repo.path() + u"/.git/rebase-apply"_s).removeRecursively();
    QDir().mkpath(f.repo.path() + u"/.git/rebase-merge"_s);
    EXPECT_EQ(f.operation(), GitOperation::rebase);
}

TEST(UnfinishedOperations, ARootCommitPickedIntoAPartialCloneIsDownloadedAgainstTheEmptyTree)
{
    TestRepo source;
    source.git({u"config"_s, u"uploadpack.allowFilter"_s, u"true"_s});
    source.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    // An orphan branch starts without a parent, so its first commit has no parent tree to compare
    // with.
    source.git({u"switch"_s, u"-q"_s, u"--orphan"_s, u"root"_s});
    const QString root = source.commitFile(u"r.txt"_s, "root\n", u"root"_s);
    source.git({u"switch"_s, u"-q"_s, u"main"_s});
    TempDir folder;
    const QString clone = folder.file(u"clone"_s);
    git(folder.path(), {u"clone"_s, u"-q"_s, u"--no-single-branch"_s, u"--filter=blob:none"_s,
                        u"file://"_s + source.path(), clone});
    git(clone, {u"config"_s, u"user.name"_s, u"Test"_s});
    git(clone, {u"config"_s, u"user.email"_s, u"test@example.com"_s});

    RecordingSpawner spawner;
    GitService service(&spawner);
    service.setContentTransport(GitService::ContentTransport(
        [](GitRepository) -> QCoro::Task<std::optional<GitTransport>> { co_return std::nullopt; }));
    const GitRepository repository = runTask(service.open(clone));
    const WorkflowPlan plan = runTask(GitWorkflow::prepareWorkflow(service, repository, {root}));
    spawner.calls.clear();
    runTask(GitWorkflow::integrate(service, repository, GitOperation::cherryPick, root, plan));
    QFile picked(clone + u"/r.txt"_s);
    ASSERT_TRUE(picked.open(QIODevice::ReadOnly));
    EXPECT_EQ(picked.readAll(), "root\n");

    const QString emptyTree = runTask(service.emptyTree(repository));
    bool fetched = false;
    bool fromEmptyTree = false;
    bool pickedAfterFetch = false;
    for (const RecordingSpawner::Call &call : spawner.calls) {
        fromEmptyTree = fromEmptyTree || call.arguments.contains(emptyTree);
        fetched = fetched || (call.arguments.contains(u"fetch"_s) && call.arguments.contains(u"--stdin"_s));
        // fetched is updated first and stays true, so this holds only if a cherry-pick comes after
        // a fetch in the recorded order.
        pickedAfterFetch = pickedAfterFetch || (fetched && call.arguments.contains(u"cherry-pick"_s));
    }
    EXPECT_TRUE(fromEmptyTree);
    EXPECT_TRUE(fetched);
    EXPECT_TRUE(pickedAfterFetch);
}
