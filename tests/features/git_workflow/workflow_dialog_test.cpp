// The Git actions dialog over a real repository, driven through its widgets: every tab's action,
// checked with the real git afterwards.

#include "workflow_dialog_fixture.h"

#include "features/git_workflow/presentation/comparison_dialog.h"
#include "features/git_workflow/presentation/conflict_dialog.h"
#include "features/git_workflow/presentation/partial_stage_dialog.h"
#include "shared/kit/app_select.h"
#include "support/qt_printers.h"
#include "support/shots.h"

#include <QListView>
#include <QProgressBar>
#include <QSignalSpy>
#include <QToolButton>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace workflow_dialog_tests {
namespace {

// Works the Git actions dialog the way a user does and compares the outcome with what git itself
// reports. Two plain tests check the review text and the filter for stageable files; the others
// open the dialog through the fixture, switch tab, type, click, answer the confirmation and wait
// for the run to settle. Edits made behind the dialog's back need a reread before the next click.
// The Tab values are handed to showTab as positions, so their order must match the order of the
// dialog's tabs. OperationTest runs one body over the table of operations that stop on a conflict.
enum Tab { branches, stashes, operations, conflicts, worktrees, connection, stageParts };

TEST(WorkflowDialogTexts, TheReviewNamesEachReferenceOrLeavesAnEmptyLine)
{
    GitSnapshot snapshot;
    snapshot.branch = u"main"_s;
    // A single change, which the text counts as "Local changes: 1".
    snapshot.changes = {GitChange{u"x"_s}};
    WorkflowPlan plan{u"/r"_s, u"f"_s, {}};
    // The plan names no commits, so the place of the reference lines is left as one empty line
    // before the backup sentence.
    EXPECT_EQ(WorkflowDialog::reviewMessage(u"/r"_s, snapshot, plan, false),
              u"/r\nCurrent branch: main\nLocal changes: 1\n\nAutomatic backups are disabled."_s);
    // With two references the empty line is replaced by one "name → commit" line for each, in the
    // plan's order, and the last argument switches the backup sentence.
    plan.commits = {{u"topic"_s, u"abc"_s}, {u"HEAD"_s, u"def"_s}};
    EXPECT_EQ(WorkflowDialog::reviewMessage(u"/r"_s, snapshot, plan, true),
              u"/r\nCurrent branch: main\nLocal changes: 1\ntopic → abc\nHEAD → def\nA recovery copy is saved "
              u"before changing local work."_s);
}

TEST(WorkflowDialogTexts, StagePartsListsOnlyModifiedTextFilesOfTheIndexAndTheWorkingTree)
{
    // Builds one row of the table below; old is given for the rename alone.
    auto change = [](QString path, ChangeScope scope, QString status, std::optional<QString> old = std::nullopt) {
        GitChange c{path};
        c.scope = scope;
        c.status = status;
        c.oldPath = old;
        return c;
    };
    // The two M rows of a.txt should pass. The others each fail for one reason: added, deleted,
    // renamed, conflicted, an image, untracked, or part of a commit.
    const QList<GitChange> all{
        change(u"a.txt"_s, ChangeScope::unstaged, u"M"_s),
        change(u"a.txt"_s, ChangeScope::staged, u"M"_s),
        change(u"b.txt"_s, ChangeScope::staged, u"A"_s),
        change(u"c.txt"_s, ChangeScope::unstaged, u"D"_s),
        change(u"d.txt"_s, ChangeScope::staged, u"R100"_s, u"e.txt"_s),
        change(u"f.txt"_s, ChangeScope::conflict, u"UU"_s),
        change(u"g.png"_s, ChangeScope::unstaged, u"M"_s),
        change(u"h.txt"_s, ChangeScope::untracked, u"?"_s),
        change(u"i.txt"_s, ChangeScope::commit, u"M"_s),
    };
    const QList<GitChange> rows = WorkflowDialog::stageableChanges(all);
    ASSERT_EQ(rows.size(), 2);
    // The same path comes back twice, once for each scope and in the order of the input, so the
    // scope tells the rows apart.
    EXPECT_EQ(rows[0].scope, ChangeScope::unstaged);
    EXPECT_EQ(rows[1].scope, ChangeScope::staged);
}

struct WorkflowDialogTest : ::testing::Test, WorkflowDialogFixture {};

TEST_F(WorkflowDialogTest, StashesAreSavedAppliedAndPopped)
{
    // One tracked and one untracked change, because the stash has to take both; the review counts
    // them as two.
    repo.write(u"file.txt"_s, "changed\n");
    repo.write(u"untracked.txt"_s, "u\n");
    open();
    tab(stashes);
    EXPECT_EQ(child<QLabel>(u"stashes-state"_s)->text(), u"No stashes"_s);
    saveShot(dialog, u"git-actions-stashes-empty"_s);
    type(u"stash-description-field"_s, u"Half done"_s);
    click(u"save-stash"_s);
    const auto [title, message] = answer(true);
    EXPECT_EQ(title, u"Save tracked and untracked changes"_s);
    EXPECT_TRUE(message.contains(u"Local changes: 2"_s)) << message.toStdString();
    expectIdle();
    // "main two" is the content at main's tip, so the stash put the file back to HEAD. The
    // untracked file must have gone as well.
    EXPECT_EQ(repo.read(u"file.txt"_s), "main two\n");
    EXPECT_FALSE(QFile::exists(repo.path() + u"/untracked.txt"_s));
    ASSERT_EQ(dialog->data().stashes.size(), 1);
    const StashEntry entry = dialog->data().stashes.first();
    EXPECT_TRUE(entry.subject.contains(u"Half done"_s));
    saveShot(dialog, u"git-actions-stashes"_s);

    // The button is named after the stash's commit, while the confirmation speaks of its position
    // in the list.
    click(u"apply-stash-"_s + entry.commit);
    EXPECT_EQ(answer(true).first, u"Apply stash@{0}"_s);
    expectIdle();
    EXPECT_EQ(repo.read(u"file.txt"_s), "changed\n");
    // Applying keeps the entry; popping further down removes it.
    EXPECT_EQ(dialog->data().stashes.size(), 1);

    // Pop wants a clean checkout: the applied changes go first.
    repo.git({u"checkout"_s, u"--"_s, u"file.txt"_s});
    // Checkout restores tracked files and leaves this one, which would stand in the way when the
    // pop brings it back.
    QFile::remove(repo.path() + u"/untracked.txt"_s);
    // Those edits went past the dialog, so the model must read the repository again before the pop
    // is judged.
    reread();
    click(u"pop-stash-"_s + entry.commit);
    EXPECT_EQ(answer(true).first, u"Apply and remove stash@{0} after success"_s);
    expectIdle();
    EXPECT_EQ(repo.read(u"file.txt"_s), "changed\n");
    EXPECT_EQ(repo.read(u"untracked.txt"_s), "u\n");
    // Asks git as well as the dialog's own list, so a stale list could not hide an entry that
    // stayed.
    EXPECT_TRUE(repo.gitText({u"stash"_s, u"list"_s}).isEmpty());
    EXPECT_TRUE(dialog->data().stashes.isEmpty());
}

TEST_F(WorkflowDialogTest, BranchesArePushedTrackedAndCreatedFromACommit)
{
    TempDir remoteDir;
    const QString bare = remoteDir.file(u"origin.git"_s);
    // A bare repository in a local folder serves as the remote, so pushing needs no network.
    git(remoteDir.path(), {u"init"_s, u"-q"_s, u"--bare"_s, bare});
    open();
    EXPECT_EQ(child<QLabel>(u"branches-remotes"_s)->text(),
              u"No remote configured. Add a remote in your Git configuration before pushing."_s);
    // Added after the dialog has opened, so that its first read finds no remote and shows the hint
    // checked above.
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, bare});
    // The next run's refresh finds the remote and chooses it.
    type(u"branch-name-field"_s, u"feature"_s);
    // HEAD~1 is "Main one", a commit other than the tip, so a branch created at HEAD by mistake
    // would be noticed.
    type(u"branch-target-field"_s, u"HEAD~1"_s);
    click(u"branch-from-commit"_s);
    const auto [title, message] = answer(true);
    EXPECT_EQ(title, u"Create branch feature"_s);
    const QString parent = repo.gitText({u"rev-parse"_s, u"HEAD~1"_s});
    // The review must show the name as typed together with the full hash it resolves to.
    EXPECT_TRUE(message.contains(u"HEAD~1 → "_s + parent)) << message.toStdString();
    EXPECT_TRUE(message.endsWith(u"Automatic backups are disabled."_s));
    expectIdle();
    EXPECT_EQ(repo.gitText({u"rev-parse"_s, u"refs/heads/feature"_s}), parent);
    EXPECT_EQ(dialog->data().remote, u"origin"_s);
    saveShot(dialog, u"git-actions-branches"_s);

    click(u"first-push"_s);
    EXPECT_EQ(answer(true).first, u"Push current branch to origin"_s);
    expectIdle();
    // The remote's main now equals the local tip. git returns raw output with a final newline,
    // hence the trim.
    EXPECT_EQ(git(bare, {u"rev-parse"_s, u"main"_s}).trimmed(), repo.head().toUtf8());
    // The first push has to record the upstream too, beyond sending the commits.
    EXPECT_EQ(repo.gitText({u"rev-parse"_s, u"--abbrev-ref"_s, u"main@{upstream}"_s}), u"origin/main"_s);

    type(u"branch-name-field"_s, u"feature"_s);
    // This ref exists since the push above, so the upstream cannot be set any earlier in the test.
    type(u"branch-target-field"_s, u"refs/remotes/origin/main"_s);
    click(u"set-upstream"_s);
    EXPECT_EQ(answer(true).first, u"Set upstream for feature"_s);
    expectIdle();
    EXPECT_EQ(repo.gitText({u"rev-parse"_s, u"--abbrev-ref"_s, u"feature@{upstream}"_s}), u"origin/main"_s);

    type(u"branch-name-field"_s, u"tracked"_s);
    click(u"create-tracking-branch"_s);
    EXPECT_EQ(answer(true).first, u"Create and switch to tracked"_s);
    expectIdle();
    // symbolic-ref names the branch HEAD is on, which shows that the new branch was checked out
    // and not just created.
    EXPECT_EQ(repo.gitText({u"symbolic-ref"_s, u"--short"_s, u"HEAD"_s}), u"tracked"_s);

    // A name Git refuses becomes the issue; the dialog works on.
    type(u"branch-name-field"_s, u"bad..name"_s);
    type(u"branch-target-field"_s, u"HEAD"_s);
    click(u"branch-from-commit"_s);
    answer(true);
    // settled is used in place of expectIdle because here an issue is the expected result.
    EXPECT_TRUE(settled().has_value());
    EXPECT_TRUE(child<QPushButton>(u"branch-from-commit"_s)->isEnabled());
}

TEST_F(WorkflowDialogTest, ACancelledConfirmationChangesNothingAndOnlyTheGitWorkIsBusy)
{
    open();
    type(u"branch-name-field"_s, u"never"_s);
    click(u"branch-from-commit"_s);
    ConfirmActionDialog *asked = waitDialog<ConfirmActionDialog>();
    ASSERT_TRUE(asked);
    // Waiting for the answer keeps the dialog (not the window or the repository) busy.
    EXPECT_TRUE(dialog->data().busy);
    // prompting marks the pause for an answer within a run, in which the dialog is busy but no Git
    // work is going on.
    EXPECT_TRUE(dialog->data().prompting);
    EXPECT_FALSE(windowBusy);
    EXPECT_FALSE(model->busy());
    // Looked up directly, since child waits for a visible widget and this one must be hidden.
    EXPECT_FALSE(dialog->findChild<QProgressBar *>(u"workflow-progress"_s)->isVisible());
    dialog->reject();  // cannot close meanwhile
    EXPECT_TRUE(dialog->isVisible());
    answer(false);
    expectIdle();
    // For a missing ref, rev-parse with -q prints nothing and exits with an error, hence tryGit
    // and the check for empty output.
    EXPECT_TRUE(repo.tryGit({u"rev-parse"_s, u"--verify"_s, u"-q"_s, u"refs/heads/never"_s}).out.isEmpty());
    // Busy while the review was gathered, idle from the question on. Cancelling adds no further
    // report.
    EXPECT_EQ(busyReports, (QList<bool>{true, false}));

    // The comparison is read busy and shown idle.
    busyReports.clear();
    // The reports were cleared first, so the pair expected below belongs to the comparison alone.
    click(u"compare"_s);
    ComparisonDialog *comparison = waitDialog<ComparisonDialog>();
    ASSERT_TRUE(comparison);
    EXPECT_EQ(comparison->title()->text(), u"Compare · 1 changed files"_s);
    EXPECT_FALSE(dialog->data().busy);
    EXPECT_FALSE(windowBusy);
    EXPECT_EQ(busyReports, (QList<bool>{true, false}));
    comparison->reject();
    // Wait until it has gone, so the comparison does not run on into the teardown.
    ASSERT_TRUE(waitUntil([] { return shownDialog<ComparisonDialog>() == nullptr; }));
}

// One unfinished operation: how it is started, how the test resolves it, how it ends.
struct OperationCase {
    // Used as the last part of the test's name, so it holds letters only.
    const char *name;
    QString button;
    // The text typed as the target. Together with label it makes the confirmation's title, such as
    // "Merge topic".
    QString target;
    QString label;
    // Settles the conflict with plain git. It is left empty where the operation is aborted or
    // skipped.
    std::function<void(TestRepo &)> resolve;
    QString finish;  // the button that ends it
    QString finishTitle;
    // What file.txt must hold in the working tree at the end.
    QByteArray fileAfter;
    // What else holds once it ended.
    std::function<void(TestRepo &)> after;
};

const std::vector<OperationCase> &operationCases()
{
    // Each case stops because file.txt was changed on both sides: topic holds "topic" where main
    // has gone from "base" to "main" and then "main two".
    static const std::vector<OperationCase> cases{
        {"MergeAborted",
         u"integrate-merge"_s,
         u"topic"_s,
         u"Merge"_s,
         {},
         u"abort-operation"_s,
         u"Abort merge"_s,
         "main two\n",
         {}},
        {"RebaseContinued", u"integrate-rebase"_s, u"topic"_s, u"Rebase"_s,
         [](TestRepo &r) {
             // The rebase stops while replaying "Main one" on topic. Resolving to "main" gives the
             // line that "Main two" expects to replace, so the second commit applies without
             // another stop and the file ends as "main two".
             r.write(u"file.txt"_s, "main\n");
             r.git({u"add"_s, u"file.txt"_s});
         },
         u"continue-operation"_s, u"Continue rebase"_s, "main two\n",
         [](TestRepo &r) {
             // Main's commits now follow topic's.
             EXPECT_EQ(r.tryGit({u"merge-base"_s, u"--is-ancestor"_s, u"topic"_s, u"HEAD"_s}).exitCode, 0);
         }},
        {"CherryPickSkipped",
         u"integrate-cherryPick"_s,
         u"topic~1"_s,
         u"Cherry-pick"_s,
         {},
         u"skip-operation"_s,
         u"Skip the commit the cherry-pick stopped on"_s,
         "main two\n",
         [](TestRepo &r) {
             // topic~1 is "Topic one", the single commit being picked, so skipping it must leave
             // HEAD where it began. The source repository keeps main as it was built and supplies
             // the hash to compare with.
             EXPECT_EQ(r.head().toUtf8(), git(workflowSource().path(), {u"rev-parse"_s, u"main"_s}).trimmed());
         }},
        {"RevertAborted",
         u"integrate-revert"_s,
         u"HEAD~1"_s,
         u"Revert"_s,
         {},
         u"abort-operation"_s,
         u"Abort revert"_s,
         "main two\n",
         [](TestRepo &r) {
             // Undoing "Main one" would turn "main" into "base", but the line already reads "main
             // two", so it conflicts. After the abort HEAD is back at main's tip.
             EXPECT_EQ(r.head().toUtf8(), git(workflowSource().path(), {u"rev-parse"_s, u"main"_s}).trimmed());
         }},
    };
    return cases;
}

// The parameter is an index into operationCases, so the range given at the instantiation has to
// cover that table.
struct OperationTest : WorkflowDialogTest, ::testing::WithParamInterface<std::size_t> {};

// Each operation stops on a conflict and is then continued, aborted or skipped.
TEST_P(OperationTest, StopsOnTheConflictAndEnds)
{
    const OperationCase &c = operationCases()[GetParam()];
    open();
    tab(operations);
    type(u"integrate-target-field"_s, c.target);
    click(c.button);
    EXPECT_EQ(answer(true).first, c.label + u' ' + c.target);
    // A conflict stops it with Git's sentence and leaves it unfinished.
    EXPECT_TRUE(settled().has_value());
    // The issue can be known before the unfinished operation has been read, so wait for it
    // separately.
    ASSERT_TRUE(waitUntil([&] { return dialog->data().currentOperation.has_value(); }));
    EXPECT_EQ(child<QLabel>(u"operation-text"_s)->text(), u"Unfinished operation: "_s + c.label);
    const bool merge = c.label == u"Merge";
    // Git's merge has no skip, unlike rebase, cherry-pick and revert, so the button and its text
    // must be absent for a merge, not just hidden.
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"skip-operation"_s) != nullptr, !merge);
    EXPECT_EQ(dialog->findChild<QLabel *>(u"skip-text"_s) != nullptr, !merge);
    if (merge) {
        saveShot(dialog, u"git-actions-operations"_s);
        // The conflicted path is listed in the Conflicts tab and opens the conflict dialog.
        tab(conflicts);
        click(u"conflict-file.txt"_s);
        ConflictDialog *resolving = waitDialog<ConflictDialog>();
        ASSERT_TRUE(resolving);
        EXPECT_FALSE(dialog->data().busy);
        saveShot(dialog, u"git-actions-conflicts"_s);
        // Stage 2 is Git's number for our side of a conflict, here "main two".
        auto *ours = resolving->findChild<QPushButton *>(u"use-stage-2"_s);
        ASSERT_TRUE(ours);
        QTest::mouseClick(ours, Qt::LeftButton);
        // Once resolved, the empty run reads the model again and the row is gone.
        ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLabel *>(u"no-conflicts"_s) != nullptr; }));
        expectIdle();
        EXPECT_EQ(dialog->findChild<QPushButton *>(u"conflict-file.txt"_s), nullptr);
        // The abort button is on the Operations tab, and click finds visible buttons alone.
        // Resolving the file did not conclude the merge, so it can still be aborted.
        tab(operations);
    }
    // An empty std::function tests false, and calling it would throw.
    if (c.resolve) {
        c.resolve(repo);
        // The conflict was settled outside the dialog, which must see the new state before
        // Continue is clicked.
        reread();
    }
    click(c.finish);
    EXPECT_EQ(answer(true).first, c.finishTitle);
    expectIdle();
    EXPECT_FALSE(dialog->data().currentOperation);
    // The label must be gone from the widget tree, not merely hidden.
    EXPECT_EQ(dialog->findChild<QLabel *>(u"operation-text"_s), nullptr);
    EXPECT_EQ(repo.read(u"file.txt"_s), c.fileAfter);
    if (c.after)
        c.after(repo);
}

// The end of the range is exclusive: 0 to 3, one for each of the four cases. A new case needs a
// larger end.
INSTANTIATE_TEST_SUITE_P(Operations, OperationTest, ::testing::Range<std::size_t>(0, 4),
                         [](const ::testing::TestParamInfo<std::size_t> &info) {
                             return std::string(operationCases()[info.param].name);
                         });

TEST_F(WorkflowDialogTest, ConflictsTabShowsTheMergeToolSettings)
{
    open();
    tab(conflicts);
    EXPECT_EQ(child<QLabel>(u"no-conflicts"_s)->text(), u"No unresolved conflicts."_s);
    EXPECT_EQ(child<QLabel>(u"merge-tool-status"_s)->text(), u"Conflicts use the built-in editor."_s);
    bool keyed = false;
    // The selects are found by the start of their name; what follows that prefix is left open.
    for (AppSelectBase *select : dialog->findChildren<AppSelectBase *>())
        keyed = keyed || select->objectName().startsWith(u"merge-repo-inherit-git-"_s);
    EXPECT_TRUE(keyed);
    // A repository choice of a tool that is not installed says the built-in editor is used.
    runTask(service.mergeTools().choose(u"meld"_s, repository));
    click(u"check-merge-tools"_s);
    ASSERT_TRUE(waitUntil([&] {
        // Looked up on each try, so the wait also works if the label is replaced while the tools
        // are read.
        auto *status = dialog->findChild<QLabel *>(u"merge-tool-status"_s);
        return status && status->text().endsWith(u" is chosen but not installed; the built-in editor is used."_s);
    }));
    auto *toggle = child<QToolButton>(u"install-merge-tools"_s);
    ASSERT_TRUE(toggle);
    // Opens the list of tools, because the install button must be visible before click can find
    // it.
    QTest::mouseClick(toggle, Qt::LeftButton);
    click(u"install-meld"_s);
    // Installing hands a web page to openWebPage, which the fixture records. Nothing is installed.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.first().scheme(), u"https"_s);
    saveShot(dialog, u"git-actions-merge-tools"_s);
}

TEST_F(WorkflowDialogTest, WorktreesOfferRemovalExceptForTheMainOwnAndLockedOnes)
{
    TempDir outside;
    const QString linked = outside.file(u"linked"_s);
    const QString locked = outside.file(u"locked"_s);
    // Each worktree gets a branch of its own, since Git refuses to check out one branch in two
    // worktrees.
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"linked"_s, linked});
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--lock"_s, u"-b"_s, u"locked"_s, locked});
    // The worktrees were added with plain git, so the model is refreshed before the dialog takes
    // its first read.
    reread();
    open();
    tab(worktrees);
    // The dialog announces a removal or a prune by signal, and the spies count those requests.
    QSignalSpy removals(dialog.data(), &WorkflowDialog::removeWorktreeRequested);
    QSignalSpy prunes(dialog.data(), &WorkflowDialog::pruneRequested);
    // The rows are named by the resolved path, which differs from the temporary one where that
    // folder lies behind a symbolic link.
    const QString realLinked = QFileInfo(linked).canonicalFilePath();
    const QString realLocked = QFileInfo(locked).canonicalFilePath();
    // child waits for the list to appear. Without that wait, the checks for absent buttons below
    // would also pass on a list not yet built.
    ASSERT_TRUE(child<QFrame>(u"worktree-"_s + realLinked));
    EXPECT_TRUE(dialog->findChild<QFrame *>(u"worktree-"_s + realLocked));
    // The opened repository is both the main worktree and the one in use, so it gets no remove
    // button.
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"remove-worktree-"_s + repository.path), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"remove-worktree-"_s + realLocked), nullptr);
    saveShot(dialog, u"git-actions-worktrees"_s);
    click(u"remove-worktree-"_s + realLinked);
    ASSERT_EQ(removals.size(), 1);
    EXPECT_EQ(removals.first().first().toString(), realLinked);
    click(u"prune-worktrees"_s);
    EXPECT_EQ(prunes.size(), 1);
}

TEST_F(WorkflowDialogTest, ConnectionReadsTheTransportReport)
{
    // The .invalid domain is reserved and does not resolve, so this remote cannot lead to a real
    // server.
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, u"https://example.invalid/team/repo.git"_s});
    open();
    tab(connection);
    click(u"inspect-transport"_s);
    expectIdle();
    ASSERT_TRUE(dialog->data().diagnostic.has_value());
    EXPECT_TRUE(dialog->data().diagnostic->contains(u"origin"_s)) << dialog->data().diagnostic->toStdString();
    EXPECT_EQ(child<QLabel>(u"transport-diagnostic"_s)->text(), *dialog->data().diagnostic);
    saveShot(dialog, u"git-actions-connection"_s);
    // The next run keeps the report until its own replaces it.
    tab(branches);
    type(u"branch-name-field"_s, u"x"_s);
    click(u"branch-from-commit"_s);
    // A cancelled run is enough to show that starting another action does not clear the report.
    answer(false);
    expectIdle();
    EXPECT_TRUE(dialog->data().diagnostic.has_value());
}

// Staging chosen lines of a Latin-1 file leaves in the index exactly what git apply --cached of
// the same lines leaves.
TEST_F(WorkflowDialogTest, StagePartsStagesChosenLinesOfALatin1FileByteForByte)
{
    QByteArray changed = latinText();
    changed.replace("caf\xe9 one", "CAF\xc9 ONE");
    changed.replace("d\xe9j\xe0 ten", "d\xe9j\xe0 TEN");
    changed.replace("four\n", "four\nf\xfcnf inserted\n");
    // Copied before the edit is written, so its index still matches the old text that the patch
    // below is made for.
    TestRepo oracle{TestRepo::CopyOf{repo}};
    repo.write(u"latin.txt"_s, changed);
    reread();
    open();
    tab(stageParts);
    // latin.txt is the one file changed so far, so the first entry is the one wanted.
    const GitChange change = WorkflowDialog::stageableChanges(model->snapshot()->changes).first();
    EXPECT_EQ(change.path, u"latin.txt"_s);
    saveShot(dialog, u"git-actions-stage-parts"_s);
    click(u"stage-parts-"_s + change.id());
    PartialStageDialog *picker = waitDialog<PartialStageDialog>();
    ASSERT_TRUE(picker);
    EXPECT_FALSE(dialog->data().busy);  // choosing lines blocks nothing
    EXPECT_FALSE(windowBusy);
    EXPECT_EQ(picker->windowTitle(), u"Stage parts · latin.txt"_s);
    // Tick the first line's removal and addition, and the inserted line; not the last change.
    QList<int> chosen;
    for (int index = 0; index < picker->lines().size(); ++index) {
        const DiffLine &line = picker->lines()[index];
        if ((line.kind == DiffLineKind::removed && line.oldLine == 1)
            || (line.kind == DiffLineKind::added && (line.newLine == 1 || line.newLine == 5)))
            chosen.append(index);
    }
    ASSERT_EQ(chosen.size(), 3);
    for (int index : chosen) {
        const QModelIndex row = picker->lineIndex(index);
        // The click needs a position inside the viewport, so the row is scrolled into view before
        // its rectangle is taken.
        picker->lineList()->scrollTo(row);
        const QRect box = picker->lineList()->visualRect(row);
        // Aims ten pixels in from the left edge of the row, so that the tick is set by the mouse
        // as a user would do it.
        QTest::mouseClick(picker->lineList()->viewport(), Qt::LeftButton, {},
                          QPoint(box.left() + 10, box.center().y()));
    }
    ASSERT_TRUE(waitUntil([&] { return picker->data().selected.size() == 3; }));
    EXPECT_EQ(picker->applyButton()->text(), u"Apply 3 selected lines"_s);
    saveShot(picker, u"partial-stage-dialog"_s);
    // picker is a plain pointer and may dangle once the dialog closes, so the wait looks at a
    // QPointer.
    QPointer<PartialStageDialog> watched(picker);
    QTest::mouseClick(picker->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !watched || !watched->isVisible(); }));
    // Earlier steps reported too, so just the last two entries are compared: busy for the apply,
    // then idle.
    EXPECT_EQ(busyReports.mid(busyReports.size() - 2), (QList<bool>{true, false}));

    // The same choice written by hand. The hunk spans five old lines, "one" to "five", and six new
    // ones, because the replacement keeps the count and the insertion adds one.
    const QByteArray patch =
        QByteArray("diff --git a/latin.txt b/latin.txt\n--- a/latin.txt\n+++ b/latin.txt\n")
        + "@@ -1,5 +1,6 @@\n-caf\xe9 one\n+CAF\xc9 ONE\n two\n th\xe9 three\n four\n+f\xfcnf inserted\n" + " five\n";
    // With --cached the patch goes to the index alone, and the dash reads it from standard input.
    oracle.git({u"apply"_s, u"--cached"_s, u"-"_s}, patch);
    const QByteArray expected = oracle.git({u"show"_s, u":latin.txt"_s});
    // The two index copies are compared as raw bytes, so a changed encoding or line ending would
    // fail.
    EXPECT_EQ(repo.git({u"show"_s, u":latin.txt"_s}), expected);
    EXPECT_EQ(repo.read(u"latin.txt"_s), changed);  // the working tree keeps every change
}

}  // namespace
}  // namespace workflow_dialog_tests
