// Stashes saved, listed, applied and popped by commit id through the guarded runner, the remotes
// listed, and two commits compared with renames found as Git's own diff finds them.

#include "workflow_fixture.h"

#include "core/git/git_failure.h"

#include "support/case_name.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Stashes are saved and applied in a real repository while the stack is changed between the steps,
// because a selector such as stash@{0} names a position and not an entry. An entry therefore
// carries its commit, and the tests check that the commit decides what is applied and dropped.
// Some changes are made between the review and the action, others by a hook that runs after a git
// command has ended. Where the entry's position became doubtful, the expected result is an applied
// stash whose entry was not dropped. Remote names and commit comparison are checked on the same
// fixture.
const QString notIdleSentence = u"Commit or stash local changes before this action."_s;
const QString unfinishedSentence = u"Continue or abort the unfinished Git operation first."_s;

struct StashFixture : WorkflowFixture {
    QList<StashEntry> stashes() { return runTask(GitWorkflow::stashes(service, repository)); }
    QString save(const QString &message) { return failureOf(GitWorkflow::createStash(service, repository, message, plan())); }
    QString apply(const StashEntry &entry, bool pop)
    {
        // The plan is taken at the moment of the call, so it matches the current checkout. A test
        // that needs an older plan calls applyStash itself.
        return failureOf(GitWorkflow::applyStash(service, repository, entry, plan(), pop));
    }
    // Changes a tracked file and adds an untracked one, then saves them as a stash.
    StashEntry saved(const QByteArray &content, const QString &message)
    {
        repo.write(u"a.txt"_s, content);
        repo.write(u"new.txt"_s, content);
        EXPECT_EQ(save(message), u"succeeded"_s);
        // The list starts with the newest entry, so the first one is the stash just saved.
        return stashes().first();
    }
    QStringList stashCommits()
    {
        QStringList commits;
        for (const StashEntry &entry : stashes())
            commits.append(entry.commit);
        return commits;
    }
};

}  // namespace

TEST(Stashes, SavedListedAndPoppedByCommitId)
{
    StashFixture f;
    EXPECT_TRUE(f.stashes().isEmpty());

    const StashEntry first = f.saved("first\n", QString());
    EXPECT_EQ(first.commit, f.repo.gitText({u"rev-parse"_s, u"stash@{0}"_s}));
    EXPECT_EQ(first.selector, u"stash@{0}"_s);
    // Git puts the branch before the message, so only the end of the subject is compared. An empty
    // message is replaced by this default text.
    EXPECT_TRUE(first.subject.endsWith(u"quorl saved changes"_s)) << first.subject.toStdString();
    // Untracked files are saved too, leaving a clean checkout.
    EXPECT_EQ(f.repo.gitText({u"status"_s, u"--porcelain"_s}), QString());
    EXPECT_EQ(f.storedReasons(), QStringList{u"Before saving stash"_s});

    const StashEntry second = f.saved("second\n", u"my work"_s);
    EXPECT_TRUE(second.subject.endsWith(u"my work"_s));
    const QList<StashEntry> listed = f.stashes();
    ASSERT_EQ(listed.size(), 2);
    // The older stash keeps its commit while its selector moves from stash@{0} to stash@{1}.
    EXPECT_EQ(listed[1].commit, first.commit);
    EXPECT_EQ(listed[1].selector, u"stash@{1}"_s);

    // The entry reviewed as stash@{0} is applied and dropped after another stash shifted it.
    // The stack is shared by the worktrees: one pushed in another shifts it without touching this one.
    const WorkflowPlan reviewed = f.plan();
    TempDir elsewhere;
    const QString linked = elsewhere.file(u"linked"_s);
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, linked});
    elsewhere.write(u"linked/a.txt"_s, "third\n");
    // The new stash becomes stash@{0} and moves the reviewed one to stash@{1}, although its entry
    // still says stash@{0}. Using the old selector would apply "third" and drop the wrong entry.
    git(linked, {u"stash"_s, u"push"_s, u"-q"_s, u"-m"_s, u"pushed after the review"_s});
    EXPECT_EQ(failureOf(GitWorkflow::applyStash(f.service, f.repository, second, reviewed, true)), u"succeeded"_s);
    EXPECT_EQ(f.repo.read(u"a.txt"_s), "second\n");
    EXPECT_EQ(f.repo.read(u"new.txt"_s), "second\n");
    // Three stashes minus the popped one leaves two: the one pushed from the other worktree and
    // the first.
    EXPECT_EQ(f.stashes().size(), 2);
    EXPECT_FALSE(f.stashCommits().contains(second.commit));
    EXPECT_TRUE(f.stashCommits().contains(first.commit));

    // Applying without pop keeps the entry; the index side is restored as well.
    f.repo.git({u"reset"_s, u"-q"_s, u"--hard"_s});
    f.repo.git({u"clean"_s, u"-qfd"_s});
    // The index gets "staged", and saved() then writes "unstaged" to the working file, so the two
    // sides of the stash differ and can be told apart after applying.
    f.repo.write(u"a.txt"_s, "staged\n");
    f.repo.git({u"add"_s, u"a.txt"_s});
    const StashEntry staged = f.saved("unstaged\n", u"staged"_s);
    EXPECT_EQ(f.apply(staged, false), u"succeeded"_s);
    // The :a.txt form reads the file from the index. Without restoring the index side, it would
    // still show the committed content.
    EXPECT_EQ(f.repo.gitText({u"show"_s, u":a.txt"_s}), u"staged"_s);
    EXPECT_EQ(f.repo.read(u"a.txt"_s), "unstaged\n");
    EXPECT_TRUE(f.stashCommits().contains(staged.commit));
}

TEST(Stashes, AnUnbornRepositoryHasNoStashesAndNoRemotes)
{
    // Nothing has been committed or stashed here, so there is no stash ref to read. Both calls
    // must give empty lists and not fail.
    TestRepo empty;
    CoreServices services;
    const GitRepository repository = runTask(services.git().open(empty.path()));
    EXPECT_TRUE(runTask(GitWorkflow::stashes(services.git(), repository)).isEmpty());
    EXPECT_TRUE(runTask(GitWorkflow::remoteNames(services.git(), repository)).isEmpty());
}

namespace {

// Each case prepares the repository, performs one action and returns its failure sentence. The
// apply count tells a refusal made before git stash apply from one reported after it.
struct StashRefusalCase {
    const char *name;
    std::function<QString(StashFixture &)> run;
    QString failure;
    const char *applyRuns;  // how many "stash apply" commands ran

    // GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const StashRefusalCase &c, std::ostream *out) { *out << c.name; }
};
const std::vector<StashRefusalCase> stashRefusalCases{
    {"nothing to save",
     [](StashFixture &f) { return f.save(u"empty"_s); }, u"No local changes to save."_s, "0"},
    {"saving during an unfinished merge",
     [](StashFixture &f) {
         // Both branches change a.txt, so the merge stops on a conflict and leaves an unfinished
         // operation. It runs through tryGit because a conflicting merge exits with an error.
         f.repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"topic"_s});
         f.repo.commitFile(u"a.txt"_s, "topic\n", u"topic"_s);
         f.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
         f.repo.commitFile(u"a.txt"_s, "main\n", u"main"_s);
         f.repo.tryGit({u"merge"_s, u"topic"_s});
         return f.save(QString());
     },
     unfinishedSentence, "0"},
    {"applying onto local changes",
     [](StashFixture &f) {
         const StashEntry entry = f.saved("saved\n", QString());
         // The edit is made after the stash was saved and before the plan is taken, so the local
         // change itself is refused and not a stale plan.
         f.repo.write(u"a.txt"_s, "local\n");
         return f.apply(entry, true);
     },
     notIdleSentence, "0"},
    {"applying a dropped stash",
     [](StashFixture &f) {
         const StashEntry entry = f.saved("saved\n", QString());
         f.repo.git({u"stash"_s, u"drop"_s, u"-q"_s});
         return f.apply(entry, true);
     },
     u"The selected stash no longer exists."_s, "0"},
    {"popping a stash dropped while it applied",
     [](StashFixture &f) {
         const StashEntry entry = f.saved("saved\n", QString());
         // The hook drops the entry once the apply command has ended. The changes are then already
         // in the checkout, so the result has to say that the stash was applied and cannot claim
         // that nothing happened.
         f.spawner.after = [&f](const QStringList &arguments) {
             if (arguments.contains(u"apply"_s))
                 f.repo.git({u"stash"_s, u"drop"_s, u"-q"_s});
         };
         return f.apply(entry, true);
     },
     u"Stash applied; its stack entry changed. Review the stash list."_s, "1"},
    {"popping a stash whose selector moved",
     [](StashFixture &f) {
         const StashEntry entry = f.saved("saved\n", QString());
         // The lambda keeps its own copy of this counter, because the hook stays installed after
         // this function has returned.
         int lists = 0;
         f.spawner.after = [&f, lists](const QStringList &arguments) mutable {
             // After the second listing, a new stash takes stash@{0} and moves the entry to
             // stash@{1}. Dropping by the selector just listed would delete the intruder, so the
             // entry is kept. The push has something to save only because the stash was already
             // applied.
             if (arguments.contains(u"list"_s) && ++lists == 2)
                 f.repo.git({u"stash"_s, u"push"_s, u"-q"_s, u"--include-untracked"_s, u"-m"_s, u"intruder"_s});
         };
         return f.apply(entry, true);
     },
     u"Stash applied; the stack changed, so its entry was retained."_s, "1"},
};

}  // namespace

struct StashRefusal : ::testing::TestWithParam<StashRefusalCase> {};

// In the last two cases the saved changes do reach the checkout; what holds for each case is the
// exact sentence, the number of applies and that the workflow runs no drop.
TEST_P(StashRefusal, LeavesTheStackAndTheCheckoutAsTheyWere)
{
    const StashRefusalCase &c = GetParam();
    StashFixture f;
    // Commands run while the fixture was built must not count towards the case.
    f.spawner.clear();
    const QString failure = c.run(f);
    EXPECT_EQ(failure, c.failure) << c.name;
    EXPECT_EQ(QString::number(f.spawner.count(u"apply"_s)), QString::fromLatin1(c.applyRuns)) << c.name;
    f.spawner.after = nullptr;
    // The drops made by the cases themselves go through f.repo and not the spawner, so a count
    // above zero could only come from the workflow.
    EXPECT_EQ(f.spawner.count(u"drop"_s), 0) << c.name << ": the stash is never dropped";
}

// GoogleTest accepts only letters, digits and underscores in these names, so the readable case
// names have to be converted.
INSTANTIATE_TEST_SUITE_P(Stashes, StashRefusal, ::testing::ValuesIn(stashRefusalCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(Stashes, AStashListThatIsNotUtf8IsAFormatError)
{
    StashFixture f;
    f.saved("changed\n", u"bad name"_s);
    // Git keeps a message's bytes as given; one that is not UTF-8 lands in the stash reflog.
    const QString log = u".git/logs/refs/stash"_s;
    QByteArray reflog = f.repo.read(log);
    // The byte 0xff cannot occur in UTF-8. The space after it also ends the hex escape, which
    // would otherwise take in following hex digits.
    reflog.replace("bad name", "bad \xff name");
    f.repo.write(log, reflog);
    EXPECT_EQ(failureOf(GitWorkflow::stashes(f.service, f.repository)), u"Git's stash list is not valid UTF-8."_s);
}

TEST(Remotes, ConfiguredRemotesAreListed)
{
    StashFixture f;
    f.addOrigin();
    // The second remote leads nowhere, which does not matter because listing names needs no
    // contact with it.
    f.repo.git({u"remote"_s, u"add"_s, u"upstream"_s, u"file:///nowhere"_s});
    EXPECT_EQ(runTask(GitWorkflow::remoteNames(f.service, f.repository)),
              (QStringList{u"origin"_s, u"upstream"_s}));
}

TEST(CompareChanges, RenamesAreFoundAsGitsOwnDiffFindsThem)
{
    StashFixture f;
    // Forty shared lines keep the edited file similar enough to count as a rename although its
    // first line changes and a last one is added.
    QByteArray longText;
    for (int i = 0; i < 40; ++i)
        longText += "line " + QByteArray::number(i) + "\n";
    f.repo.write(u"moved.txt"_s, longText);
    f.repo.write(u"edited-and-moved.txt"_s, "x\n" + longText);
    // The deleted and the added file share no line, so they stay a deletion and an addition and
    // are not paired as a rename.
    f.repo.write(u"deleted.txt"_s, "gone\n");
    const QString first = f.repo.commitAll(u"first"_s);
    f.repo.git({u"mv"_s, u"moved.txt"_s, u"moved-here.txt"_s});
    f.repo.git({u"mv"_s, u"edited-and-moved.txt"_s, u"partly.txt"_s});
    f.repo.write(u"partly.txt"_s, "y\n" + longText + "tail\n");
    f.repo.git({u"rm"_s, u"-q"_s, u"deleted.txt"_s});
    f.repo.write(u"added.txt"_s, "new\n");
    f.repo.write(u"a.txt"_s, "modified\n");
    const QString second = f.repo.commitAll(u"second"_s);

    // The revisions are given as names, but each change must carry the full commit ids they
    // resolve to.
    const QList<GitChange> changes =
        runTask(GitWorkflow::compareChanges(f.service, f.repository, u"HEAD~1"_s, u"main"_s));
    // The oracle: Git's diff with rename detection between the same commits.
    const QStringList oracle = QString::fromUtf8(f.repo.git({u"diff"_s, u"--find-renames"_s, u"--name-status"_s,
                                                             u"-z"_s, first, second}))
                                   .split(u'\0', Qt::SkipEmptyParts);
    // The changes are flattened into the field order of Git's -z output: status, old path for a
    // rename, then path. A rename gives three items and other changes two, so the lists can be
    // compared directly.
    QStringList seen;
    for (const GitChange &change : changes) {
        seen.append(change.status);
        if (change.oldPath)
            seen.append(*change.oldPath);
        seen.append(change.path);
        EXPECT_EQ(change.scope, ChangeScope::commit);
        EXPECT_EQ(change.beforeRef, first);
        EXPECT_EQ(change.afterRef, second);
        EXPECT_EQ(change.beforeAbsent, change.status == u"A") << change.path.toStdString();
        EXPECT_EQ(change.afterAbsent, change.status == u"D") << change.path.toStdString();
    }
    EXPECT_EQ(seen, oracle);
    // R100 marks the file moved without an edit. The check below wants the edited one as a rename
    // too, with a lower score and its old path.
    EXPECT_TRUE(seen.contains(u"R100"_s));
    EXPECT_TRUE(std::any_of(changes.cbegin(), changes.cend(), [](const GitChange &change) {
        return change.status.startsWith(u'R') && change.status != u"R100" && change.oldPath == u"edited-and-moved.txt";
    }));

    // An unknown revision has to fail and not give an empty comparison; the wording is left open.
    EXPECT_NE(failureOf(GitWorkflow::compareChanges(f.service, f.repository, u"nowhere"_s, u"main"_s)),
              u"succeeded"_s);
}
