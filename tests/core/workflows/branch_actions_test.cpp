// Branches made, renamed and deleted from reviewed plans, upstreams set and removed, a tracking
// branch switched to, and the first push of a branch to a local bare remote.

#include "workflow_fixture.h"

#include "core/git/git_failure.h"

#include "support/case_name.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// These sentences are shared by several cases and compared whole, so a change of wording in the
// program must be repeated here.
const QString remoteTrackingOnly = u"Choose a remote-tracking branch."_s;
const QString unfinished = u"Continue or abort the unfinished Git operation first."_s;

// Declared early because the callbacks below take the fixture by reference, which needs no
// complete type.
struct BranchFixture;

// A case's failure that does not depend on the fixture.
std::function<QString(BranchFixture &)> fixedFailure(QString text)
{
    // Captures a copy, because the callable sits in a static case table and runs long after this
    // call has returned.
    return [text](BranchFixture &) { return text; };
}

// Starts with main checked out, topic at the same commit as main, and an origin that has main but
// not topic. Its helpers wrap the workflow calls and return "succeeded" or the failure sentence,
// so tests can compare a single text.
struct BranchFixture : WorkflowFixture {
    BranchFixture()
    {
        repo.git({u"branch"_s, u"topic"_s});
        addOrigin();
    }

    // Checks topic out in a second worktree; returns its folder.
    QString linkTopic()
    {
        const QString folder = linked.file(u"wt"_s);
        repo.git({u"worktree"_s, u"add"_s, u"-q"_s, folder, u"topic"_s});
        return folder;
    }
    // The listing holds commit ids as well as names, so comparing two of them reveals a moved
    // branch too, not just one added or removed.
    QString localBranches() { return repo.gitText({u"for-each-ref"_s, u"refs/heads"_s}); }

    // Git fails here when no upstream is set. The tolerant call turns that into an empty text,
    // which tests use to mean "none".
    QString upstreamOf(const QString &branch)
    {
        return repo.tryGit({u"rev-parse"_s, u"--symbolic-full-name"_s, branch + u"@{upstream}"_s}).out.trimmed();
    }
    QString currentBranch() { return repo.gitText({u"branch"_s, u"--show-current"_s}); }
    bool hasBranch(const QString &name)
    {
        // Asks for the full reference name, so a tag with the same short name does not count as
        // the branch.
        return repo.tryGit({u"show-ref"_s, u"--verify"_s, u"--quiet"_s, u"refs/heads/"_s + name}).exitCode == 0;
    }
    // A commit on a new branch of origin, fetched; returns it.
    QString remoteBranch(const QString &name)
    {
        // The commit is made on a throwaway branch, so afterwards the name exists on origin and as
        // a remote-tracking branch but not as a local one. Main is checked out at the end.
        repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"scratch"_s});
        const QString commit = repo.commitFile(name + u".txt"_s, "remote\n", name);
        repo.git({u"push"_s, u"-q"_s, u"origin"_s, u"scratch:"_s + name});
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        // Comes after the switch, since Git does not delete the branch that is checked out, and
        // needs -D because the commit was never merged into main.
        repo.git({u"branch"_s, u"-q"_s, u"-D"_s, u"scratch"_s});
        repo.git({u"fetch"_s, u"-q"_s, u"origin"_s});
        return commit;
    }
    // An unfinished merge on main that stops on a conflict with topic.
    void conflictedMerge()
    {
        // Both branches change a.txt in different ways from their common commit, which guarantees
        // the conflict.
        repo.git({u"switch"_s, u"-q"_s, u"topic"_s});
        repo.commitFile(u"a.txt"_s, "topic\n", u"topic"_s);
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        repo.commitFile(u"a.txt"_s, "main\n", u"main"_s);
        // A conflicting merge exits with an error, so the tolerant call is needed. The repository
        // is left on main in the middle of the merge.
        repo.tryGit({u"merge"_s, u"topic"_s});
    }
    // The plan is made at this moment, with pins as the full reference names it records. A test
    // that needs the branch to move after the review has to build its plan separately.
    QString rename(const QString &branch, const QString &name, const QStringList &pins)
    {
        return failureOf(GitWorkflow::renameBranch(service, repository, branch, name, plan(pins)));
    }
    // The unmerged flag is the user's confirmation that commits may be lost, not a statement about
    // the branch.
    QString remove(const QString &branch, bool unmerged, const QStringList &pins)
    {
        return failureOf(GitWorkflow::deleteBranch(service, repository, branch, plan(pins), unmerged));
    }
    BranchDeletionPreview preview(const QString &branch)
    {
        return runTask(GitWorkflow::previewBranchDeletion(service, repository, branch));
    }
    QString track(const QString &name, const QString &remoteRef)
    {
        return failureOf(
            GitWorkflow::createTrackingBranch(service, services.backups(), repository, name, remoteRef, plan()));
    }

    // Holds the second worktree outside the repository, where it does not show up as untracked
    // files.
    TempDir linked;
};

// Plans pin full reference names, which keeps a branch apart from a tag of the same name.
QString pinOf(const QString &branch) { return u"refs/heads/"_s + branch; }

}  // namespace

TEST(Branches, ABranchIsMadeAtAResolvedCommit)
{
    BranchFixture f;
    const QString second = f.repo.commitFile(u"b.txt"_s, "b\n", u"second"_s);
    // One commit was added after the base, so HEAD~1 resolves to the base. The new branch is
    // created without being switched to.
    EXPECT_EQ(failureOf(GitWorkflow::branchFromCommit(f.service, f.repository, u"at-base"_s, u"HEAD~1"_s, f.plan())),
              u"succeeded"_s);
    EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"at-base"_s}), f.base);
    // Guards the check above: if both commits were the same, a branch made at HEAD would pass as
    // well.
    EXPECT_NE(f.base, second);
    EXPECT_EQ(f.currentBranch(), u"main"_s);
    EXPECT_TRUE(f.storedReasons().isEmpty()) << "branch actions take no backup of their own";

    const QString badName =
        failureOf(GitWorkflow::branchFromCommit(f.service, f.repository, u"bad..name"_s, u"HEAD"_s, f.plan()));
    EXPECT_TRUE(badName.contains(u"not a valid branch name"_s)) << badName.toStdString();
    // The name is fine but the commit does not resolve, and no branch may be left behind.
    const QString missing =
        failureOf(GitWorkflow::branchFromCommit(f.service, f.repository, u"fine"_s, u"nowhere"_s, f.plan()));
    EXPECT_NE(missing, u"succeeded"_s);
    EXPECT_FALSE(f.hasBranch(u"fine"_s));
}

TEST(Branches, UpstreamsAreSetAndRemoved)
{
    BranchFixture f;
    // Upstreams are given as full reference names, which is how a remote-tracking branch is told
    // from a local one below.
    EXPECT_EQ(failureOf(GitWorkflow::setUpstream(f.service, f.repository, u"topic"_s, u"refs/remotes/origin/main"_s,
                                                 f.plan())),
              u"succeeded"_s);
    EXPECT_EQ(f.upstreamOf(u"topic"_s), u"refs/remotes/origin/main"_s);
    EXPECT_EQ(failureOf(GitWorkflow::unsetUpstream(f.service, f.repository, u"topic"_s, f.plan())), u"succeeded"_s);
    EXPECT_EQ(f.upstreamOf(u"topic"_s), QString());

    // Only a remote-tracking branch that resolves is taken, and a missing one fails before Git's branch runs.
    f.spawner.clear();
    // The recorder was just cleared, so the count further down covers these two refusals and not
    // the successful calls before them.
    EXPECT_EQ(failureOf(GitWorkflow::setUpstream(f.service, f.repository, u"topic"_s, u"refs/heads/main"_s, f.plan())),
              remoteTrackingOnly);
    const QString missing = failureOf(
        GitWorkflow::setUpstream(f.service, f.repository, u"topic"_s, u"refs/remotes/origin/nowhere"_s, f.plan()));
    EXPECT_NE(missing, u"succeeded"_s);
    EXPECT_EQ(f.spawner.countSubcommand(u"branch"_s), 0);
    EXPECT_EQ(f.upstreamOf(u"topic"_s), QString());
}

TEST(Branches, ATrackingBranchIsCreatedAndSwitchedTo)
{
    BranchFixture f;
    const QString commit = f.remoteBranch(u"feature"_s);
    // feature adds a file of its own and leaves a.txt alone, so Git can carry this uncommitted
    // change across the switch.
    f.repo.write(u"a.txt"_s, "local change\n");
    EXPECT_EQ(f.track(u"feature"_s, u"refs/remotes/origin/feature"_s), u"succeeded"_s);
    EXPECT_EQ(f.currentBranch(), u"feature"_s);
    EXPECT_EQ(f.repo.head(), commit);
    EXPECT_EQ(f.upstreamOf(u"feature"_s), u"refs/remotes/origin/feature"_s);
    EXPECT_EQ(f.repo.read(u"a.txt"_s), "local change\n") << "local changes travel with the switch";
    // Unlike plain branch creation, this action switches the working tree, and so it takes one
    // backup first.
    EXPECT_EQ(f.storedReasons(), QStringList{u"Before tracking branch"_s});

    // The forced switch throws away the local change, so the steps below start from a clean main.
    f.repo.git({u"switch"_s, u"-q"_s, u"-f"_s, u"main"_s});
    EXPECT_EQ(f.track(u"other"_s, u"refs/heads/topic"_s), remoteTrackingOnly);
    EXPECT_EQ(f.currentBranch(), u"main"_s);
    EXPECT_FALSE(f.hasBranch(u"other"_s));

    // The arguments would now be acceptable, so the unfinished merge is the one reason left to
    // refuse.
    f.conflictedMerge();
    EXPECT_EQ(f.track(u"other"_s, u"refs/remotes/origin/feature"_s), unfinished);
    EXPECT_FALSE(f.hasBranch(u"other"_s));
}

TEST(Branches, ATrackingBranchFromADetachedHeadKeepsItsCommits)
{
    struct Case {
        int commits;
        bool backups;
        QString failure;
        QStringList reasons;
    };
    // The common end of the sentence. The cases put the commit count before it, which covers both
    // the singular and the plural form.
    const QString refused =
        u" that no branch, tag or remote contains. Create a branch there, or enable backups, before switching to feature."_s;
    // Commits made on a detached HEAD become unreachable once it moves. Without backups the switch
    // is therefore refused; with them it goes ahead after a single backup that names the detached
    // HEAD.
    const std::vector<Case> cases{
        {2, false, u"The detached HEAD has 2 commits"_s + refused, {}},
        {1, false, u"The detached HEAD has 1 commit"_s + refused, {}},
        {2, true, u"succeeded"_s, {u"Before leaving detached HEAD for feature"_s}},
    };
    for (const Case &c : cases) {
        BranchFixture f;
        f.remoteBranch(u"feature"_s);
        f.repo.git({u"switch"_s, u"-q"_s, u"--detach"_s});
        // Writes a different number each time, so there is a change to commit in every round.
        for (int i = 0; i < c.commits; ++i)
            f.repo.commitFile(u"detached.txt"_s, QByteArray::number(i), u"detached"_s);
        const QString head = f.repo.head();
        f.services.backups().backupsEnabled = c.backups;
        EXPECT_EQ(f.track(u"feature"_s, u"refs/remotes/origin/feature"_s), c.failure) << c.commits;
        EXPECT_EQ(f.storedReasons(), c.reasons) << c.commits << ": no second backup follows the kept commits";
        EXPECT_EQ(f.hasBranch(u"feature"_s), c.failure == u"succeeded") << c.commits;
        if (c.failure != u"succeeded") {
            // A refusal must leave HEAD on the detached commits, or they would be lost after all.
            EXPECT_EQ(f.repo.head(), head);
        }
    }
}

TEST(Branches, TheFirstPushReachesTheRemoteAndSetsTheUpstream)
{
    BranchFixture f;
    f.repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"fresh"_s});
    const QString commit = f.repo.commitFile(u"fresh.txt"_s, "fresh\n", u"fresh"_s);
    // No branch name is passed: the action pushes whatever is checked out. The empty last argument
    // means no account is chosen.
    EXPECT_EQ(failureOf(GitWorkflow::firstPush(f.service, f.repository, u"origin"_s, f.plan(), std::nullopt)),
              u"succeeded"_s);
    EXPECT_EQ(f.originText({u"rev-parse"_s, u"refs/heads/fresh"_s}), commit);
    EXPECT_EQ(f.upstreamOf(u"fresh"_s), u"refs/remotes/origin/fresh"_s);

    // Forgets the successful push, so the counts of zero below stand for the refused attempts
    // alone.
    f.spawner.clear();
    EXPECT_EQ(failureOf(GitWorkflow::firstPush(f.service, f.repository, u"nowhere"_s, f.plan(), std::nullopt)),
              u"Choose a configured remote."_s);
    // With a detached HEAD there is no current branch to push.
    f.repo.git({u"switch"_s, u"-q"_s, u"--detach"_s});
    const QString detached =
        failureOf(GitWorkflow::firstPush(f.service, f.repository, u"origin"_s, f.plan(), std::nullopt));
    EXPECT_NE(detached, u"succeeded"_s);
    EXPECT_EQ(f.spawner.countSubcommand(u"push"_s), 0);

    // An account whose key file is missing stops before anything is pushed.
    f.repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"keyed"_s});
    GitTransport transport;
    transport.label = u"Work"_s;
    // Points at a file that is never created, so the transport cannot be prepared.
    transport.sshKeyPath = f.repo.dir().file(u"missing-key"_s);
    EXPECT_NE(failureOf(GitWorkflow::firstPush(f.service, f.repository, u"origin"_s, f.plan(), transport)),
              u"succeeded"_s);
    EXPECT_EQ(f.spawner.countSubcommand(u"push"_s), 0);
}

TEST(Branches, TheFirstPushOfABranchThatSharesItsNameWithATag)
{
    BranchFixture f;
    f.repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"release"_s});
    const QString commit = f.repo.commitFile(u"release.txt"_s, "release\n", u"release"_s);
    // The tag sits on the base while the branch is one commit ahead. The short name "release" now
    // fits both, and Git calls that ambiguous in a push, so the branch has to be given by its full
    // name.
    f.repo.git({u"tag"_s, u"release"_s, f.base});
    EXPECT_EQ(failureOf(GitWorkflow::firstPush(f.service, f.repository, u"origin"_s, f.plan(), std::nullopt)),
              u"succeeded"_s);
    EXPECT_EQ(f.originText({u"rev-parse"_s, u"refs/heads/release"_s}), commit);
    // The listing shows that the tag was not pushed along with the branch.
    EXPECT_EQ(f.originText({u"for-each-ref"_s, u"--format=%(refname)"_s}), u"refs/heads/main\nrefs/heads/release"_s);
    EXPECT_EQ(f.upstreamOf(u"release"_s), u"refs/remotes/origin/release"_s);
    // A deletion's preview names the branch checked out, not Git's short form "heads/release".
    EXPECT_EQ(f.preview(u"topic"_s).currentBranch, u"release"_s);
}

namespace {

// Every action that takes a branch name refuses each of names and changes nothing, so one
// repository and one review of each kind serve every name.
void expectEveryActionRefuses(std::initializer_list<QString> names)
{
    // main is checked out, topic was before it.
    BranchFixture f;
    // The two switches make topic the previously checked-out branch, which is what "@{-1}" stands
    // for. Without them that name would resolve to nothing and the test would prove little.
    f.repo.git({u"switch"_s, u"-q"_s, u"topic"_s});
    f.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    // Both branches get an upstream, so "@{upstream}" and "@{u}" also name something real. It also
    // gives the "unset upstream" action something it could wrongly remove.
    f.repo.git({u"branch"_s, u"--set-upstream-to=origin/main"_s, u"topic"_s});
    f.repo.git({u"branch"_s, u"--set-upstream-to=origin/main"_s, u"main"_s});
    const QString branches = f.localBranches();
    const WorkflowPlan plain = f.plan();
    // Pins topic, so that the rename is refused for its new name and not for a missing review.
    const WorkflowPlan pinned = f.plan({pinOf(u"topic"_s)});
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString refused = u"'"_s + name + u"' is not a valid branch name: Git reads it as another branch."_s;
        // Filling the array runs the actions in the order written. The checks afterwards look at
        // their combined effect on the repository.
        const struct {
            const char *action;
            QString failure;
        } actions[] = {
            {"unset upstream", failureOf(GitWorkflow::unsetUpstream(f.service, f.repository, name, plain))},
            {"set upstream",
             failureOf(GitWorkflow::setUpstream(f.service, f.repository, name, u"refs/remotes/origin/main"_s, plain))},
            {"branch", failureOf(GitWorkflow::branchFromCommit(f.service, f.repository, name, u"HEAD"_s, plain))},
            {"rename to", failureOf(GitWorkflow::renameBranch(f.service, f.repository, u"topic"_s, name, pinned))},
            {"delete", failureOf(GitWorkflow::deleteBranch(f.service, f.repository, name, pinned, true))},
            {"create and switch", failureOf(f.service.checkout(f.repository, name, true))},
            {"switch", failureOf(f.service.checkout(f.repository, name, false))},
            {"track", f.track(name, u"refs/remotes/origin/main"_s)},
            {"add worktree", failureOf(f.service.addWorktree(f.repository, f.linked.file(u"wt"_s), name, false))},
        };
        for (const auto &a : actions) {
            const QString failure = a.failure;
            // Git's own sentence where it refuses the name itself, ours where it would read it.
            EXPECT_TRUE(failure == refused || failure.contains(u"not a valid branch name"_s))
                << a.action << ": " << failure.toStdString();
        }
        EXPECT_EQ(f.upstreamOf(u"topic"_s), u"refs/remotes/origin/main"_s);
        EXPECT_EQ(f.localBranches(), branches);
        EXPECT_EQ(f.currentBranch(), u"main"_s);
        // The setup's own branch and switch commands are not counted, as they go through the
        // repository helper. Zero means that the workflow refused the name before it started the
        // Git command that would have acted on it.
        EXPECT_EQ(f.spawner.countSubcommand(u"branch"_s), 0);
        EXPECT_EQ(f.spawner.countSubcommand(u"switch"_s), 0);
        EXPECT_EQ(f.spawner.countSubcommand(u"worktree"_s), 0);
    }
}

}  // namespace

TEST(Branches, NamesGitReadsAsAnotherBranchAreRefused)
{
    // "@{-1}" is topic to Git, "@" is HEAD.
    expectEveryActionRefuses({u"@{-1}"_s, u"@{-1}x"_s, u"@"_s, u"@{upstream}"_s, u"@{u}"_s});
}

// A name with a leading dash, placed on a Git command line, would be taken as an option; "-f"
// would force the action instead of naming a branch.
TEST(Branches, NamesThatLookLikeOptionsAreRefused) { expectEveryActionRefuses({u"-f"_s, u"--orphan"_s}); }

namespace {

// One row of the rename table. An empty setup leaves the fixture as built.
struct RenameCase {
    const char *name;
    std::function<void(BranchFixture &)> setup;
    QString branch;
    QString newName;
    QStringList pins;
    // A function rather than a text, because the worktree's folder is known only once the fixture
    // exists. "succeeded" stands for a rename that goes through.
    std::function<QString(BranchFixture &)> failure;

    // Makes GoogleTest print the case's name rather than the raw bytes of the struct.
    friend void PrintTo(const RenameCase &c, std::ostream *out) { *out << c.name; }
};
const QString differentName = u"Choose a different branch name."_s;
// Names are trimmed before they are compared, so "  topic " counts as the same name. The ghost row
// creates the tag refs/tags/refs/heads/ghost, which Git's short-name lookup also finds under
// "refs/heads/ghost", although no such branch exists. The rows without a setup differ in their
// names and pins alone.
const std::vector<RenameCase> renameCases{
    {"the same name", {}, u"topic"_s, u"topic"_s, {pinOf(u"topic"_s)}, fixedFailure(differentName)},
    {"the same name in spaces", {}, u"topic"_s, u"  topic "_s, {pinOf(u"topic"_s)}, fixedFailure(differentName)},
    {"an empty name", {}, u"topic"_s, u"  "_s, {pinOf(u"topic"_s)}, fixedFailure(differentName)},
    {"a branch the plan did not pin", {}, u"topic"_s, u"renamed"_s, {},
     fixedFailure(u"Review refs/heads/topic before changing it."_s)},
    {"a tag that only looks like the branch",
     [](BranchFixture &f) { f.repo.git({u"tag"_s, u"refs/heads/ghost"_s}); }, u"ghost"_s, u"renamed"_s,
     {pinOf(u"ghost"_s)}, fixedFailure(u"ghost is not a local branch."_s)},
    {"a name that is taken", [](BranchFixture &f) { f.repo.git({u"branch"_s, u"side"_s}); }, u"topic"_s,
     u"side"_s, {pinOf(u"topic"_s)}, fixedFailure(u"A branch named side already exists."_s)},
    {"a branch another worktree has", [](BranchFixture &f) { f.linkTopic(); }, u"topic"_s, u"renamed"_s,
     {pinOf(u"topic"_s)},
     [](BranchFixture &f) {
         return u"topic is checked out in "_s + f.linked.file(u"wt"_s) + u". Rename it from that worktree."_s;
     }},
    {"the current branch during a merge", [](BranchFixture &f) { f.conflictedMerge(); }, u"main"_s, u"trunk"_s,
     {pinOf(u"main"_s)}, fixedFailure(unfinished)},
    {"a renamed branch", {}, u"topic"_s, u" renamed "_s, {pinOf(u"topic"_s)}, fixedFailure(u"succeeded"_s)},
    {"the current branch", {}, u"main"_s, u"trunk"_s, {pinOf(u"main"_s)}, fixedFailure(u"succeeded"_s)},
};

}  // namespace

// Carries just the parameter. The repository fixture is built inside the test body, so each case
// gets a fresh one.
struct BranchRename : ::testing::TestWithParam<RenameCase> {};

TEST_P(BranchRename, ChecksNamesPinsAndWorktrees)
{
    const RenameCase &c = GetParam();
    BranchFixture f;
    // Calling an empty std::function would throw, so rows without a setup are skipped here.
    if (c.setup)
        c.setup(f);
    // Worked out after the setup and before the rename, while the fixture is in the state the
    // sentence describes.
    const QString expected = c.failure(f);
    const QString before = f.localBranches();
    EXPECT_EQ(f.rename(c.branch, c.newName, c.pins), expected) << c.name;
    if (expected == u"succeeded") {
        // " renamed " must end up as the branch "renamed".
        EXPECT_TRUE(f.hasBranch(c.newName.trimmed())) << c.name;
        EXPECT_FALSE(f.hasBranch(c.branch)) << c.name;
    } else {
        // The listing includes commit ids, so this also catches a refused rename that moved a
        // branch.
        EXPECT_EQ(f.localBranches(), before) << c.name;
    }
}

// Case names become test names and have to be unique within the suite. The table is defined above
// this line because globals in one source file are initialised in order and ValuesIn reads it at
// start-up.
INSTANTIATE_TEST_SUITE_P(Branches, BranchRename, ::testing::ValuesIn(renameCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(Branches, RenamingToAnInvalidNameKeepsTheBranch)
{
    BranchFixture f;
    // The branch is pinned and free, so the refusal can come from the new name alone.
    const QString invalid = f.rename(u"topic"_s, u"bad..name"_s, {pinOf(u"topic"_s)});
    EXPECT_TRUE(invalid.contains(u"not a valid branch name"_s)) << invalid.toStdString();
    EXPECT_TRUE(f.hasBranch(u"topic"_s));
}

TEST(Branches, ThePreviewTellsWhatADeletionWouldLose)
{
    BranchFixture f;
    // topic has no commits of its own, so HEAD contains it. Without an upstream,
    // mergedIntoUpstream is empty rather than false: unknown and not merged are kept apart.
    BranchDeletionPreview merged = f.preview(u"topic"_s);
    EXPECT_EQ(merged.commit, f.base);
    EXPECT_EQ(merged.currentBranch, u"main"_s);
    EXPECT_EQ(merged.upstream, std::nullopt);
    EXPECT_TRUE(merged.mergedIntoHead);
    EXPECT_EQ(merged.mergedIntoUpstream, std::nullopt);

    // Merged into its upstream only.
    f.remoteBranch(u"shipped"_s);
    // Starting from a remote-tracking branch makes Git set it as the upstream by default. The
    // commit is on origin but not on main, so the two merge answers differ, and the upstream's yes
    // is enough for merged().
    f.repo.git({u"branch"_s, u"shipped"_s, u"origin/shipped"_s});
    const BranchDeletionPreview shipped = f.preview(u"shipped"_s);
    EXPECT_EQ(shipped.upstream, u"refs/remotes/origin/shipped"_s);
    EXPECT_FALSE(shipped.mergedIntoHead);
    EXPECT_EQ(shipped.mergedIntoUpstream, true);
    EXPECT_TRUE(shipped.merged());

    // An upstream that no longer exists leaves HEAD to decide.
    f.repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"local"_s, u"--track"_s, u"origin/main"_s});
    f.repo.commitFile(u"local.txt"_s, "local\n", u"local"_s);
    f.repo.git({u"switch"_s, u"-q"_s, u"--detach"_s, u"main"_s});
    // Deletes the remote-tracking reference but leaves the branch's configuration, so the preview
    // still knows the upstream's name and has nothing to compare with. The extra commit on local
    // is not in the detached HEAD, hence not merged.
    f.repo.git({u"update-ref"_s, u"-d"_s, u"refs/remotes/origin/main"_s});
    const BranchDeletionPreview gone = f.preview(u"local"_s);
    EXPECT_EQ(gone.currentBranch, u"detached HEAD"_s);
    EXPECT_EQ(gone.upstream, u"refs/remotes/origin/main"_s);
    EXPECT_EQ(gone.mergedIntoUpstream, std::nullopt);
    EXPECT_FALSE(gone.mergedIntoHead);
    EXPECT_FALSE(gone.merged());
}

namespace {

// One row of the deletion table, laid out like the rename rows but with two flags for what the
// user did beforehand.
struct DeletionCase {
    const char *name;
    std::function<void(BranchFixture &)> setup;
    QString branch;
    // Passed on as the confirmation to discard commits. It is true in some rows whose branch is
    // fully merged.
    bool unmerged;
    // Whether the reviewed plan records the branch; an unpinned branch is refused even when it is
    // merged.
    bool pinned;
    std::function<QString(BranchFixture &)> failure;

    friend void PrintTo(const DeletionCase &c, std::ostream *out) { *out << c.name; }
};
// Puts topic one commit ahead of main and returns to main, so that topic is neither checked out
// nor merged.
const auto unmergedWork = [](BranchFixture &f) {
    f.repo.git({u"switch"_s, u"-q"_s, u"topic"_s});
    f.repo.commitFile(u"t.txt"_s, "t\n", u"work"_s);
    f.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
};
// The rows for the current branch and for another worktree pass the confirmation, which shows that
// it does not override those refusals. The unmerged branch appears twice, with the flag as the
// sole difference.
const std::vector<DeletionCase> deletionCases{
    {"a merged branch", {}, u"topic"_s, false, true, fixedFailure(u"succeeded"_s)},
    {"a plan that did not pin it", {}, u"topic"_s, false, false,
     fixedFailure(u"Review refs/heads/topic before changing it."_s)},
    {"the current branch", {}, u"main"_s, true, true, fixedFailure(u"Switch to another branch before deleting main."_s)},
    {"a branch another worktree has", [](BranchFixture &f) { f.linkTopic(); }, u"topic"_s, true, true,
     [](BranchFixture &f) {
         return u"topic is checked out in "_s + f.linked.file(u"wt"_s) + u". Remove that worktree first."_s;
     }},
    {"an unmerged branch", unmergedWork, u"topic"_s, false, true,
     fixedFailure(u"topic is not merged. Confirm an unmerged deletion to discard its commits."_s)},
    {"an unmerged branch, confirmed", unmergedWork, u"topic"_s, true, true, fixedFailure(u"succeeded"_s)},
    {"a branch merged into its upstream only",
     [](BranchFixture &f) {
         // Moves topic to a commit that origin has and main lacks, then makes that remote branch
         // its upstream. The deletion needs no confirmation because the commit stays reachable
         // from there.
         f.remoteBranch(u"shipped"_s);
         f.repo.git({u"branch"_s, u"-q"_s, u"-f"_s, u"topic"_s, u"origin/shipped"_s});
         f.repo.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/shipped"_s, u"topic"_s});
     },
     u"topic"_s, false, true, fixedFailure(u"succeeded"_s)},
};

}  // namespace

struct BranchDeletion : ::testing::TestWithParam<DeletionCase> {};

TEST_P(BranchDeletion, NeedsAPinAFreeBranchAndAConfirmationWhenUnmerged)
{
    const DeletionCase &c = GetParam();
    BranchFixture f;
    if (c.setup)
        c.setup(f);
    // Asked for after the setup, since the worktree row builds its sentence from the fixture's
    // folder.
    const QString expected = c.failure(f);
    const QStringList pins = c.pinned ? QStringList{pinOf(c.branch)} : QStringList();
    EXPECT_EQ(f.remove(c.branch, c.unmerged, pins), expected) << c.name;
    // One check for both outcomes: the branch is gone exactly when the deletion succeeded.
    EXPECT_EQ(f.hasBranch(c.branch), expected != u"succeeded") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Branches, BranchDeletion, ::testing::ValuesIn(deletionCases),
                         [](const auto &info) { return caseName(info.param.name); });

// A branch that moved after the review is refused by the plan.
TEST(Branches, ADeletionOfABranchThatMovedIsRefused)
{
    BranchFixture f;
    // Made before the branch moves, so the plan holds the old commit. A plan built after the move
    // would match, and the deletion would go through.
    const WorkflowPlan plan = f.plan({pinOf(u"topic"_s)});
    const QString elsewhere = f.remoteBranch(u"elsewhere"_s);
    // Stands in for a change made elsewhere between the review and the action.
    f.repo.git({u"branch"_s, u"-f"_s, u"topic"_s, elsewhere});
    // The unmerged deletion is confirmed here, so what stops it is the outdated pin: the
    // confirmation applies to the commits that were reviewed, not to those the branch has now.
    EXPECT_EQ(failureOf(GitWorkflow::deleteBranch(f.service, f.repository, u"topic"_s, plan, true)),
              u"The target reference changed. Review it again."_s);
    EXPECT_TRUE(f.hasBranch(u"topic"_s));
}
