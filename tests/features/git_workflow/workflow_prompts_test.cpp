// The shared workflow prompts and the comparison dialog, driven through their widgets over a real
// repository.

#include "features/git_workflow/presentation/comparison_dialog.h"
#include "features/git_workflow/presentation/workflow_prompts.h"

#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "features/workbench/presentation/diff_pane.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/theme/app_theme_builder.h"
#include "support/git_repo.h"
#include "support/run_task.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace workflow_prompts_tests {
namespace {

// Scans the application's top-level widgets, which include dialogs even when they have a parent,
// and returns the first one that is a D and visible. A closed dialog that still exists does not
// count, so null means that no such dialog is on screen.
template<typename D>
D *shown()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<D *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Polls shown() until it finds a dialog. If the wait runs out, the last lookup has left the
// pointer null, so callers assert on the result before they use it.
template<typename D>
D *waitShown()
{
    D *dialog = nullptr;
    waitUntil([&] { return (dialog = shown<D>()) != nullptr; });
    return dialog;
}

// The task runs on; its answer lands in the returned value.
template<typename T>
std::shared_ptr<std::optional<T>> started(QCoro::Task<T> task)
{
    // Shared between the caller and the running driver, because either may finish first. The outer
    // optional says whether the task has ended and the inner value is its answer, hence the double
    // dereference in the tests.
    auto out = std::make_shared<std::optional<T>>();
    // The driver captures nothing and takes everything as parameters. Parameters are moved into
    // the coroutine frame, while captures would die with this lambda when started() returns,
    // leaving a suspended coroutine reading freed memory.
    auto driver = [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
        T value = co_await t;
        *into = std::move(value);
    };
    detach(driver(std::move(task), out));
    return out;
}

// Gives each test a repository with two commits and a window that can own dialogs. The second
// commit renames a.txt to renamed.txt and adds b.txt, so comparing first with second gives two
// changes, one of them a rename.
struct PromptFixture : ::testing::Test {
    PromptFixture()
    {
        repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
        first = repo.head();
        repo.write(u"b.txt"_s, "b\n");
        // The content stays identical, so Git can pair the old and the new path as a rename
        // instead of reporting a deletion and an addition.
        repo.git({u"mv"_s, u"a.txt"_s, u"renamed.txt"_s});
        repo.git({u"add"_s, u"b.txt"_s});
        second = repo.commitAll(u"Second"_s);
        repository = runTask(service.open(repo.path()));
        model = std::make_unique<RepositoryModel>(&service, repository, false);
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(800, 600);
        window.show();
    }
    // Takes things down in order of dependence: dialogs first, since they may still use the model,
    // then the model, which was built with a pointer to the service, and last the service itself.
    ~PromptFixture() override
    {
        // A test that stops at a failed assertion can leave its dialog open. Deleting it here
        // keeps shown() in the next test from finding it.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget))
                delete dialog;
        model.reset();
        runTask(service.dispose());
    }

    TestRepo repo;
    QString first;
    QString second;
    GitService service;
    GitRepository repository;
    std::unique_ptr<RepositoryModel> model;
    QWidget window;
};

// Pins the order of the review lines: folder, current branch, number of local changes, one line
// for each planned commit, the backup sentence, then the detail. A plan without commits adds no
// line, not even an empty one.
TEST(WorkflowReviewText, ListsEachReferenceAndEndsWithTheDetail)
{
    GitSnapshot snapshot;
    snapshot.branch = u"main"_s;
    snapshot.changes = {GitChange{u"x"_s}, GitChange{u"y"_s}};
    WorkflowPlan plan{u"/r"_s, u"f"_s, {}};
    EXPECT_EQ(workflowReviewText(u"/r"_s, snapshot, plan, true, u"Detail."_s),
              u"/r\nCurrent branch: main\nLocal changes: 2\nA recovery copy is saved before changing local work.\n"
              u"Detail."_s);
    // One named reference adds the single line "topic → abc". Passing false this time also swaps
    // the recovery-copy sentence for the one saying backups are disabled.
    plan.commits = {{u"topic"_s, u"abc"_s}};
    EXPECT_EQ(workflowReviewText(u"/r"_s, snapshot, plan, false, u"Detail."_s),
              u"/r\nCurrent branch: main\nLocal changes: 2\ntopic → abc\nAutomatic backups are disabled.\nDetail."_s);
}

TEST(DetachedCommitsNotice, CountsAndBackupsChooseTheSentence)
{
    struct Case {
        int count;
        bool backups;
        std::optional<QString> notice;
    };
    // Zero and negative counts give no notice at all. Of the two that do, 1 takes the singular
    // "commit" and 3 the plural, while the flag decides between "will be kept" and "would be left
    // behind".
    const Case cases[] = {
        {0, true, std::nullopt},
        {-1, false, std::nullopt},
        {1, true,
         u"1 commit only this detached HEAD reaches will be kept by a recovery copy in Backups. Create a branch first "
         u"to keep them in your history."_s},
        {3, false,
         u"3 commits only this detached HEAD reaches would be left behind, and automatic backups are off. Create a "
         u"branch for them first."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(detachedCommitsNotice(c.count, c.backups), c.notice);
    }
}

TEST_F(PromptFixture, ConfirmingRunsTheActionWithTheReviewedPlanInsideOperate)
{
    std::optional<WorkflowPlan> seen;
    bool busy = false;
    // Held weakly, so the action can check that the model still exists before it asks whether it
    // is busy.
    QPointer<RepositoryModel> target = model.get();
    // Stores what it sees in locals by reference. They stay valid because the test waits for the
    // whole task to end before it returns.
    std::function<QCoro::Task<>(WorkflowPlan)> action = [&seen, &busy, target](WorkflowPlan plan) -> QCoro::Task<> {
        seen = plan;
        busy = target && target->busy();
        co_return;
    };
    auto ran =
        started(confirmWorkflow(&window, model.get(), u"Review it"_s, action, u"Last line."_s, {u"main"_s}, true));
    auto *dialog = waitShown<ConfirmActionDialog>();
    ASSERT_TRUE(dialog);
    auto *text = dialog->findChild<QLabel *>(u"workflow-review"_s);
    ASSERT_TRUE(text);
    // Only the name "main" was passed in, so finding the second commit's hash here shows that the
    // reference was resolved before the dialog opened.
    EXPECT_TRUE(text->text().contains(u"main → "_s + second));
    EXPECT_TRUE(text->text().endsWith(u"\nLast line."_s));
    // The model must stay free while the user is still reading. The action notes the busy flag
    // from inside its own run, and the last check expects it to be set there.
    EXPECT_FALSE(model->busy());
    QPushButton *confirm = dialog->findChild<QPushButton *>(u"confirm-workflow"_s);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), u"Confirm"_s);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ran->has_value(); }));
    EXPECT_TRUE(**ran);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->commitOf(u"main"_s), second);
    EXPECT_TRUE(busy);
}

// Covers two ways to end without a confirmation. Both answer false, and the shared counter at the
// end proves that neither ran the action.
TEST_F(PromptFixture, CancellingOrALostContextRunsNothing)
{
    int runs = 0;
    std::function<QCoro::Task<>(WorkflowPlan)> action = [&runs](WorkflowPlan) -> QCoro::Task<> {
        ++runs;
        co_return;
    };
    auto cancelled = started(confirmWorkflow(&window, model.get(), u"Review it"_s, action, u"Detail"_s, {}, false));
    auto *dialog = waitShown<ConfirmActionDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<QLabel *>(u"workflow-review"_s)->text().endsWith(u"disabled.\nDetail"_s));
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return cancelled->has_value(); }));
    EXPECT_FALSE(**cancelled);

    // The asking widget goes away while the plan is prepared: no dialog at all.
    auto *asker = new QWidget(&window);
    asker->show();
    auto gone = started(confirmWorkflow(asker, model.get(), u"Review it"_s, action, u"Detail"_s, {}, false));
    // The task has started but the event loop has not run since, so the asker disappears before a
    // dialog could be shown on it.
    delete asker;
    ASSERT_TRUE(waitUntil([&] { return gone->has_value(); }));
    EXPECT_FALSE(**gone);
    EXPECT_EQ(shown<ConfirmActionDialog>(), nullptr);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(model->busy());
}

// Text is trimmed first and then tested for emptiness: "  topic  " becomes "topic", while three
// spaces become nothing and answer with no value. The button and Enter both submit.
TEST_F(PromptFixture, TheBranchNameIsTrimmedAndBlanksAnswerNothing)
{
    struct Case {
        const char *name;
        QString typed;
        bool enter;
        std::optional<QString> answer;
    };
    const Case cases[] = {
        {"trimmed by the button", u"  topic  "_s, false, u"topic"_s},
        {"blank", u"   "_s, false, std::nullopt},
        {"by Enter", u"feature/x"_s, true, u"feature/x"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = started(askBranchName(&window, u"Review"_s, u"Create branch at 12345678"_s, u"start"_s));
        auto *dialog = waitShown<WorkflowPromptDialog>();
        ASSERT_TRUE(dialog);
        auto *field = dialog->findChild<QLineEdit *>(u"branch-name"_s);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), u"start"_s);
        field->setText(c.typed);
        if (c.enter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(dialog->findChild<QPushButton *>(u"confirm-branch-name"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
        // The answer is itself an optional, so this compares "no name" as well as a name. That the
        // task has ended was checked just before.
        EXPECT_EQ(**answer, c.answer);
        // Without this wait the next round's waitShown() could pick up the dialog that is still
        // closing.
        ASSERT_TRUE(waitUntil([&] { return shown<WorkflowPromptDialog>() == nullptr; }));
    }
    auto cancelled = started(askBranchName(&window, u"Review"_s, u"T"_s));
    auto *dialog = waitShown<WorkflowPromptDialog>();
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit *>(u"branch-name"_s)->setText(u"named"_s);
    // A name has been typed by now, yet cancelling must drop it and answer with no value.
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return cancelled->has_value(); }));
    EXPECT_EQ(**cancelled, std::nullopt);
}

// The folder is not made absolute or checked here: a relative path comes back relative. Only the
// surrounding blank goes, so "relative/place " is answered as "relative/place".
TEST_F(PromptFixture, TheWorktreeFolderComesBackAsTypedWithTheNoteShown)
{
    auto answer = started(askWorktreeFolder(&window, u"/tmp/x"_s, u"A note."_s, u"New worktree at 12345678"_s));
    auto *dialog = waitShown<WorkflowPromptDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel *>(u"worktree-folder-note"_s)->text(), u"A note."_s);
    auto *field = dialog->findChild<QLineEdit *>(u"worktree-folder"_s);
    EXPECT_EQ(field->text(), u"/tmp/x"_s);
    field->setText(u"relative/place "_s);
    QPushButton *confirm = dialog->findChild<QPushButton *>(u"confirm-worktree-folder"_s);
    EXPECT_EQ(confirm->text(), u"Create and open"_s);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, u"relative/place"_s);
}

TEST_F(PromptFixture, TheComparisonListsRenamesAndShowsOneFileAtATime)
{
    // The comparison gives back no value, so started(), which stores one in an optional, cannot be
    // used. A shared flag marks the end instead.
    auto done = std::make_shared<bool>(false);
    auto comparing = [](QPointer<QWidget> at, QPointer<RepositoryModel> m, QString from, QString to,
                        std::shared_ptr<bool> finished) -> QCoro::Task<> {
        QCoro::Task<> showing = showCommitComparison(at, m, from, to);
        co_await showing;
        *finished = true;
    };
    detach(comparing(&window, model.get(), first, second, done));
    auto *dialog = waitShown<ComparisonDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title()->text(), u"Compare · 2 changed files"_s);
    ASSERT_TRUE(dialog->fileSelect());
    const QStringList keys = dialog->fileSelect()->rowKeys();
    ASSERT_EQ(keys.size(), 2);
    // The test does not assume which of the two files is listed first, so it accepts the label
    // that matches the selected path.
    EXPECT_EQ(dialog->fileSelect()->displayText(),
              dialog->bloc().data()->selected->path == u"b.txt"_s ? u"b.txt"_s : u"a.txt → renamed.txt"_s);
    // A copy, because the selection it is compared with changes further down.
    const GitChange firstShown = *dialog->bloc().data()->selected;
    ASSERT_TRUE(dialog->diffPane());
    const qint64 version = dialog->bloc().state().version();
    dialog->bloc().select(firstShown);
    // Selecting the file already shown must not produce a new state, which would show as a higher
    // version.
    EXPECT_EQ(dialog->bloc().state().version(), version);

    // Choosing the other file makes a new pane for it.
    dialog->fileSelect()->openPopup();
    ASSERT_TRUE(dialog->fileSelect()->isPopupOpen());
    QTest::keyClick(dialog->fileSelect()->popup(), Qt::Key_Down);
    QTest::keyClick(dialog->fileSelect()->popup(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialog->bloc().data()->selected != firstShown; }));
    EXPECT_EQ(dialog->fileSelect()->displayText(), ComparisonDialog::optionLabel(*dialog->bloc().data()->selected));
    ASSERT_TRUE(dialog->diffPane());
    // Exactly one pane may remain. Two would mean that the pane of the previous file was left
    // behind in the dialog.
    EXPECT_EQ(dialog->findChildren<DiffPane *>().size(), 1);

    dialog->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }));
}

TEST_F(PromptFixture, AnEmptyComparisonSaysSo)
{
    // Built directly with an empty list of changes instead of through a comparison. The fixture's
    // destructor deletes it.
    auto *dialog = new ComparisonDialog(model.get(), {}, &window);
    dialog->show();
    EXPECT_EQ(dialog->title()->text(), u"Compare · 0 changed files"_s);
    auto *empty = dialog->findChild<QLabel *>(u"comparison-empty"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), u"No differences."_s);
    EXPECT_EQ(dialog->fileSelect(), nullptr);
    EXPECT_EQ(ComparisonDialog::titleText(1), u"Compare · 1 changed files"_s);
    // The new path comes first in the value but last in the label, which reads from old to new.
    GitChange renamed{u"new.txt"_s, u"old.txt"_s};
    EXPECT_EQ(ComparisonDialog::optionLabel(renamed), u"old.txt → new.txt"_s);
}

}  // namespace
}  // namespace workflow_prompts_tests
